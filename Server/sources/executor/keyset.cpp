// Key sets: see keyset.h.
#include "executor/keyset.h"

#include "catalog/index.h"
#include "frame/memctx.h"

KeySet *key_set_new(MemCtx *ctx, Index *x, int ncols, bool keep_handle) {
  auto *k = static_cast<KeySet *>(mc_alloc0(ctx, sizeof(KeySet)));
  k->tag = static_cast<NodeTag>(TAG_KEY_SET);
  k->index_id = x != nullptr ? static_cast<int32_t>(x->index_id) : 0;
  k->index = keep_handle ? x : nullptr;
  ikey_open_ranges(ctx, 1, ncols, &k->low, &k->high);
  k->low->num = 0;
  k->high->num = 0;
  return k;
}
