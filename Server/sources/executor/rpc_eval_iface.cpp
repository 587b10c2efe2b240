// Stand-in of the expression wire format: see rpc_eval_iface.h.
#include "executor/rpc_eval_iface.h"

#include <cstdint>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/rpc_pipe.h"

// Contract: the null tree is the i16 0; a column node (891) is its header
// and fields, its column expression written as a sub-tree; every other kind
// raises 245 before anything of it is written.
void rpc_send_eval(char *ws, RpcPipe *p, const Eval *tree, bool eval_refs) {
  if (!tree) {
    rpc_put<int16_t>(p, 0);
    return;
  }
  if (tree->tag != T_EvFieldVal) zp_raise(3, ERR_NO_SUPPORT);
  const auto *f = reinterpret_cast<const EvFieldVal *>(tree);
  rpc_put<int16_t>(p, static_cast<int16_t>(f->tag));
  rpc_put<int16_t>(p, static_cast<int16_t>(f->type));
  rpc_put<int16_t>(p, static_cast<int16_t>(f->col_no));
  rpc_put<int32_t>(p, f->typmod);
  rpc_send_eval(ws, p, f->col_expr, eval_refs);
  rpc_put<int32_t>(p, f->src_cset);
  rpc_put<int32_t>(p, f->dst_cset);
}

// Contract: the type id is widened with sign; a tag other than 0 and 891
// raises 245 (the rest of the stream cannot be read).
Eval *rpc_read_eval(RpcPipe *p) {
  int16_t tag = rpc_get<int16_t>(p);
  if (tag == 0) return nullptr;
  int16_t type = rpc_get<int16_t>(p);
  if (tag != T_EvFieldVal) zp_raise(3, ERR_NO_SUPPORT);
  auto *f = static_cast<EvFieldVal *>(mc_alloc0(curr_mem(), sizeof(EvFieldVal)));
  f->tag = T_EvFieldVal;
  f->type = static_cast<TypeID>(type);
  f->col_no = rpc_get<int16_t>(p);
  f->typmod = rpc_get<int32_t>(p);
  f->col_expr = rpc_read_eval(p);
  f->src_cset = rpc_get<int32_t>(p);
  f->dst_cset = rpc_get<int32_t>(p);
  return reinterpret_cast<Eval *>(f);
}
