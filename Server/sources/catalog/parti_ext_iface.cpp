// Stand-in of the cluster call of an automatic partition; see
// parti_ext_iface.h.
#include "catalog/parti_ext_iface.h"

#include "frame/error.h"
#include "frame/node_id.h"

void rmc_extend_parti(XVector<unsigned short> &nodes, int, int, int, int, char *, char *, XVector<int> &,
                      XVector<unsigned int> &) {
  for (int i = 0; i < nodes.count; i++)
    if (nodes[i] != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
}
