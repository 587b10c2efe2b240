// Splits of the let kinds whose page splits live apart from their index
// files: R-tree lets (built in rtidx.cpp) and full-text lets (built in
// ftidx_list.cpp).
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
