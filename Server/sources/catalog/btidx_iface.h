// Opening the B-tree index tree (the lets) of one index partition. Stand-in
// until the B-tree index storage exists.
#pragma once

#include <cstdint>

struct IndexDef;

// Opens the tree of partition parti of idx over its global store gsto_no;
// false when it cannot be opened.
bool open_btidx_parti(IndexDef *idx, int parti, uint32_t gsto_no);
