// Stand-in: see rfc_iface.h.
#include "sql/rfc_iface.h"

#include <cstring>

#include "frame/error.h"
#include "frame/node_id.h"

namespace {
RfcHandler rfc_iface_handlers[RFC_FUNC_NUM];
}  // namespace

void rfc_register_handler(int func, RfcHandler fn) {
  if (func > 0 && func < RFC_FUNC_NUM) rfc_iface_handlers[func] = fn;
}

// Contract: node 0, a node not alive and every other node fail with 1125
// before anything runs; an unregistered function raises 245.
void rfc_call(int node, int func, const void *payload, uint32_t len) {
  if (node == 0 || !clu_node_alive(node) || node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
  RfcHandler fn = func > 0 && func < RFC_FUNC_NUM ? rfc_iface_handlers[func] : nullptr;
  if (fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  MsgRfc m{func, static_cast<uint16_t>(my_node_id), static_cast<const uint8_t *>(payload), len, 0};
  fn(&m);
}

void rfc_read(MsgRfc *m, void *out, uint32_t n) {
  if (m->len - m->at < n) zp_raise(3, ERR_NODE_FAILED);
  std::memcpy(out, m->data + m->at, n);
  m->at += n;
}
