// The session package's handlers (see bldin_session.h).
#include "pl/bldin_session.h"

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"
#include "sql/dispatch.h"
#include "txn/transctl.h"

namespace {

constexpr int kErrTransNotRoot = 38, kErrOwnTrans = 45, kErrOwnSession = 55;

// Contract: the session must work in database 1 (188) as user 1 (168); both
// arguments must be given (578) and the node (the low 16 bits of the first)
// must be 1 to the cluster's node count (578). Returns the node.
int kill_target_node(SysFuncArgs *a) {
  bldin_need_sysdba();
  if (bldin_null(a, 0) || bldin_null(a, 1)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int node = bldin_i4(a, 0) & 0xFFFF;
  if (node == 0 || node > max_node_num) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  return node;
}

// Another node is reached by remote call, which the cluster messaging does
// not carry yet.
[[noreturn]] void remote_kill() { zp_raise(ZP_ERROR, ERR_NODE_FAILED); }

void kill_local_session(SysFuncArgs *a, void (*service)(int32_t)) {
  const int node = kill_target_node(a);
  if (node != my_node_id) remote_kill();
  const int32_t id = bldin_i4(a, 1);
  const Thd *t = curr_thd();
  if (t->conn != nullptr && t->conn->sess_id == id) zp_raise(ZP_ERROR, kErrOwnSession);
  if (service == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  service(id);
}

}  // namespace

// Contract: as kill_target_node; the caller's own transaction raises 45,
// an id that is no active root transaction 38; the transaction's work is
// stopped and the request running it rolls it back.
void bldin_kill_trans(SysFuncArgs *a, ZPVar *) {
  const int node = kill_target_node(a);
  if (node != my_node_id) remote_kill();
  const uint64_t id = static_cast<uint64_t>(bldin_i8(a, 1));
  const Thd *t = curr_thd();
  if (t->curr_trans != nullptr && t->curr_trans->trans_id == id) zp_raise(ZP_ERROR, kErrOwnTrans);
  if (interrupt_root_trans_id(id) != 1) zp_raise(ZP_ERROR, kErrTransNotRoot);
}

void bldin_kill_session(SysFuncArgs *a, ZPVar *) { kill_local_session(a, dispatch_services.close_session); }
void bldin_kill_session_trans(SysFuncArgs *a, ZPVar *) { kill_local_session(a, dispatch_services.abort_session); }
