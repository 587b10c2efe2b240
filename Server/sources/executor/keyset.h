// Key sets: one index and one key range over its leading key columns.
//
// The union scan (executor/uniscan.h) holds one key set per disjunct of
// its condition, and the bitmap scan uses the same record as the leaf of
// its set tree. The bounds are IKeys (executor/exec_key.h) with room for
// every key column of the index; their counts are the number of leading
// key columns the range restricts, the other slots stay open (-1 in the
// low bound, 1 in the high bound).
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "parser/nodes.h"

struct Index;
struct MemCtx;

enum : int32_t { TAG_KEY_SET = 821 };

struct KeySet {
  NodeTag tag;       // TAG_KEY_SET
  int32_t index_id;  // the index searched
  Index *index;      // its handle; null in a plan rebuilt from a message (found by id)
  IKey *low;         // low bound
  IKey *high;        // high bound
};

// A key set over x in ctx (x's id and handle; handle null when keep_handle
// is false), with both bounds fully open over ncols slots and counts 0.
KeySet *key_set_new(MemCtx *ctx, Index *x, int ncols, bool keep_handle);

inline bool is_key_set(const void *n) { return n != nullptr && static_cast<int32_t>(static_cast<const Node *>(n)->tag) == TAG_KEY_SET; }
