// Splits of the let kinds that do not exist yet: full-text and R-tree
// lets, and the addition of a split's new let to such an index's list.
// Each raises "not supported" (245) until its let kind is built.
#pragma once

#include <cstdint>

struct Ftlet;
struct Rtlet;
struct GStore;
struct Index;

Ftlet *split_ftlet(uint16_t node, uint32_t sto, GStore &first, GStore &second);
Rtlet *split_rtlet(uint16_t node, uint32_t sto, GStore &first, GStore &second);
void add_new_split_ftlet(Index *x, int part, uint32_t g, Ftlet *let, GStore &first, GStore &second);
void add_new_split_rtlet(Index *x, int part, uint32_t g, Rtlet *let, GStore &first, GStore &second);
