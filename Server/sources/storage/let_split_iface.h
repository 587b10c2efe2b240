// Splits of the let kinds that do not exist yet: full-text and
// R-tree lets. Each raises "not supported" (245) until its let kind is built.
#pragma once

#include <cstdint>

struct Ftlet;
struct Rtlet;
struct GStore;

Ftlet *split_ftlet(uint16_t node, uint32_t sto, GStore &first, GStore &second);
Rtlet *split_rtlet(uint16_t node, uint32_t sto, GStore &first, GStore &second);
