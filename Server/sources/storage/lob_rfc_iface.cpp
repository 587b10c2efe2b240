// Stand-in of the remote LOB calls: the node messaging is not built, so a
// call to another node fails as for a dead node (1125); nothing is changed
// and no result is made up.
#include "storage/lob_rfc_iface.h"

#include "frame/error.h"

namespace {
[[noreturn]] void lobrfc_no_node() { zp_raise(ZP_ERROR, ERR_NODE_FAILED); }
}  // namespace

int rfc_loblet_open_lob(int, uint32_t, int64_t, LobCtl &, bool) { lobrfc_no_node(); }
int rfc_loblet_save_lob_ctl(int, uint32_t, LobCtl *, int) { lobrfc_no_node(); }
int rfc_loblet_init_meta(int, uint32_t, int64_t) { lobrfc_no_node(); }
int rfc_loblet_get_lob_meta_idx(int, uint32_t, int64_t, int, int64_t &out) {
  out = 0;
  lobrfc_no_node();
}
int rfc_loblet_get_lob_idx(int, uint32_t, int64_t, int, int64_t *, int) { lobrfc_no_node(); }
int rfc_loblet_reg_lob_idx(int, uint32_t, int64_t, int, const int64_t *, int) { lobrfc_no_node(); }
int rfc_loblet_alloc_blks(int, uint32_t, int64_t *, int, int &got) {
  got = 0;
  lobrfc_no_node();
}
int rfc_loblet_free_blks(int, uint32_t, const int64_t *, int) { lobrfc_no_node(); }
