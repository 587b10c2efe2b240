// The split of a full bitmap let into two global stores and the bitmap let
// build service (29) that writes the moved and the bulk-built leaves.
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/rpc_pipe.h"

namespace {

// Size of the separator made from a closed leaf's first row, with its slot
// (a sentinel gives the 14-byte sentinel separator, any other row its
// length less the 6 bytes of bitmap the separator drops).
int bmps_sep_len(const char *leaf, int) {
  if (blk_tup_num(leaf) == 0) return 0;
  const char *r = blk_tup(leaf, 0);
  if (rd16(r, BMP_LHDR) == 0) return BMP_NL_SENTINEL_LEN + 4;
  return abs16(rd16(r, 16)) - 6 + 4;
}

void bmps_rebuild(Store *s, int k, int sep_total, bool log) {
  bmplet_rebuild_nlblks(s, static_cast<uint8_t>(k), sep_total, log);
}

Btlet *bmps_make(const char *row, uint32_t gsto_no, int k) {
  return reinterpret_cast<Btlet *>(make_bmplet(reinterpret_cast<const BmpLRow *>(row), gsto_no, k));
}

void bmps_apply(Index *x, int part, uint32_t g, Btlet *let, GStore &first, GStore &second) {
  add_new_split_bmplet(x, part, g, reinterpret_cast<Bmplet *>(let), first, second);
}

}  // namespace

// Service 29: see serve_build_leaves; leaves of kind 8, the non-leaf levels
// by bmplet_rebuild_nlblks.
void serve_build_bmp(RpcPipe *p) { serve_build_leaves(p, BMP_LEAF, bmps_sep_len, bmps_rebuild); }

RpcPipe *rpc_build_bmp(uint16_t node, uint32_t sto, int n, bool log) {
  return idx_begin_build(node, RPC_BUILD_BMP, sto, n, log);
}

void bmpidx_register_services() { btidx_register_services(); }

// Contract: as split_btlet, over service 29 (logged): whole leaves from the
// start of the let's chain go to the first global store until at least half
// of the bytes its rows take are sent, the rest to the second; the second's
// descriptor comes from its first row.
Bmplet *split_bmplet(uint16_t, uint32_t sto, GStore &first, GStore &second, int k, const uint16_t *) {
  return reinterpret_cast<Bmplet *>(split_let_leaves(sto, first, second, k, rpc_build_bmp, bmps_make));
}

// Contract: the cluster split protocol of B-tree lets, step for step, with
// the bitmap page split and the debug line "sys_split_bmplet".
void sys_split_bmplet(int db_id, int table_id, int index_id, int part, unsigned head, unsigned g, unsigned split,
                      int copy_num, int n, uint16_t *types) {
  idx_split_let(db_id, table_id, index_id, part, head, g, split, copy_num, "sys_split_bmplet", true,
                [&](uint16_t node, uint32_t sto, GStore &g1, GStore &g2) {
                  return reinterpret_cast<Btlet *>(split_bmplet(node, sto, g1, g2, n, types));
                },
                bmps_apply);
}

void split_tmp_bmplet(Index *x, int part, uint32_t g) {
  idx_split_tmp_let(
      x, part, g,
      [&](uint16_t node, uint32_t sto, GStore &g1, GStore &g2) {
        return reinterpret_cast<Btlet *>(split_bmplet(node, sto, g1, g2, x->key_num, x->key_types));
      },
      bmps_apply);
}
