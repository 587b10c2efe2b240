// The workload's B-tree index over the B-tree lets of the storage layer.
#include "crashtest_index.h"

#include "frame/memctx.h"
#include "storage/btlet.h"
#include "types/ttype.h"

namespace {
// Insert, lookup and check all pass this one list, so they treat the key column alike.
const uint16_t kKeyTypes[1] = {TID_I8};

// The caller owns the returned row and releases it with mc_free.
char *leaf_row(uint64_t pos, int64_t k) {
  const char *v[1] = {reinterpret_cast<const char *>(&k)};
  int l[1] = {8};
  return make_bt_lrow(pos, 1, v, l);
}
}  // namespace

// Sets up the root page, so it must precede the first insert.
void ct_index_format(Store *idx) { btlet_init_root_page(idx, true, false); }

void ct_index_insert(Store *idx, uint64_t pos, int64_t key) {
  char *leaf = leaf_row(pos, key);
  btlet_insert(idx, leaf, kKeyTypes, 1);
  mc_free(leaf);
}

// Builds the row that ct_index_insert would build for this pair.
bool ct_index_has(Store *idx, uint64_t pos, int64_t key) {
  char *leaf = leaf_row(pos, key);
  bool found = check_irow_exist(idx, leaf, kKeyTypes, 1) != 0;
  mc_free(leaf);
  return found;
}

int ct_index_check(Store *idx) { return btlet_check_irows(idx, kKeyTypes, 1); }
