// Node identity and cluster set-up; the static values describe a single
// server (see the header).
#include "frame/node_id.h"

namespace {
// Filled statically, so looking up node 1 works even before clu_setup_single_node has run.
CluNode single_node[1] = {{1, NODE_ROLE_M | NODE_ROLE_S | NODE_ROLE_Q | NODE_ROLE_W, 1, 1, 1, NODE_ALIVE, 0, 0, 0, 0, 0, 0, {}}};
uint16_t single_stosrvs[2] = {1, 0};
}  // namespace

int my_node_id = 1;
int max_node_num = 1;
int msg_gate_num = 0;
int max_msg_size = 8192;

CluNode *clu_nodes = single_node;
int clu_node_num = 1;
MasterPair masters[1] = {{1, 0}};
int master_grp_num = 1;
int mirror_nid = 0;
uint16_t *stosrvs = single_stosrvs;
int stosrv_num = 1;
int stosrv_rnum = 1;
int sto_zones_num = 1;
volatile int deading_num = 0;
volatile int cluster_fault_level = 0;

CluNode *clu_node(int node) {
  // Ids start at 1 and node n sits at index n - 1; zero, negative ids and ids past clu_node_num
  // give null.
  if (node < 1 || node > clu_node_num || !clu_nodes) return nullptr;
  CluNode *n = &clu_nodes[node - 1];
  // An entry that carries another id than its position implies counts as no node.
  return n->node_id == node ? n : nullptr;
}

bool clu_node_alive(int node) {
  const CluNode *n = clu_node(node);
  return n && n->state == NODE_ALIVE;
}

bool clu_node_master_out(int node) {
  const CluNode *n = clu_node(node);
  // An unknown id gives false here and in clu_node_alive, so false alone does not prove that the
  // node exists.
  return n && (n->flags & NODE_MASTER_OUT) != 0;
}

bool clu_node_has_role(int node, uint32_t mask) {
  const CluNode *n = clu_node(node);
  // Every bit of mask must be set, not just one; a mask of 0 is true for any known node.
  return n && (n->flags & mask) == mask;
}

void clu_setup_single_node(uint8_t lpu, int64_t boot_time) {
  // Resets the whole entry first, so fields not assigned below keep nothing from an earlier call.
  single_node[0] = CluNode{};
  single_node[0].node_id = 1;
  single_node[0].flags = NODE_ROLE_M | NODE_ROLE_S | NODE_ROLE_Q | NODE_ROLE_W;
  single_node[0].rack = 1;
  single_node[0].lpu = lpu;
  single_node[0].store_weight = 1;
  single_node[0].state = NODE_ALIVE;
  single_node[0].boot_time = boot_time;
  clu_nodes = single_node;
  clu_node_num = 1;
  my_node_id = 1;
  max_node_num = 1;
  master_grp_num = 1;
  masters[0] = {1, 0};
  mirror_nid = 0;
  single_stosrvs[0] = 1;
  stosrvs = single_stosrvs;
  stosrv_num = 1;
  stosrv_rnum = 1;
  sto_zones_num = 1;
}
