// Stand-in: the masters' listener table and the calls that reach it come with
// the cluster's change notification. A single node has nobody to register
// with, so the registrations do nothing, the own registry lists nobody, and
// a master on another node cannot be asked.
#include "catalog/listener_iface.h"

#include "frame/error.h"
#include "frame/node_id.h"

void reg_listener(int, int) {}
void unreg_listener(int, int) {}

void get_listen_tab(unsigned short, int, int, XVector<unsigned short> &) {}

void rfc_get_listen_tab(unsigned short master, int db, int obj, XVector<unsigned short> &out) {
  if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  get_listen_tab(static_cast<unsigned short>(my_node_id), db, obj, out);
}
