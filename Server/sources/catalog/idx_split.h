// Index-let splits that reach a table while it is being opened. A split
// notice finds no open index on such a table yet: it is kept on the table
// as a cached split (IdxSplit), in arrival order, under the table-id mutex
// (__op_mutex2[table id & 0x7F], the mutex under which the loader registers
// and publishes the table). Each partition load drops the cached splits of
// its chain, which the fresh load already reflects; once every index is
// open the loader applies the rest.
#pragma once

#include <cstdint>

#include "storage/gstore.h"

struct Btlet;
struct Index;
struct Table;

// One cached split, in the memory context of the table being opened.
struct IdxSplit {
  int32_t db_id;
  uint32_t index_id;
  int32_t parti_no;  // position in the index's partis
  uint32_t gsto_no;  // the let the notice is about
  GStore gstore1;    // its record after the split; its head names the chain
  GStore gstore2;    // the record of the new let's store
  Btlet *let;        // copy of the new let's descriptor (any let kind, Btlet's shape)
};

// Drops the cached splits of the store chain whose head is head_gsto
// (trace "remove_cached_idxlets ...", tag IDX_SPLIT, one line per split).
// Takes the table-id mutex itself.
void remove_cached_idxlets(Table *table, unsigned head_gsto);
// Applies every cached split to the table's open index, in arrival order,
// then drops them all; the caller holds the table-id mutex.
void merge_cached_idxlets(Table *table);

// The split notice of this node (installed as btidx_split_notice): the open
// index to add the new let to, or null; a notice for a table that is being
// opened becomes a cached split on it.
Index *on_idx_split_notice(int db_id, int table_id, int index_id, int part, uint32_t g, const Btlet *let,
                           size_t let_len, const GStore &g1, const GStore &g2);
