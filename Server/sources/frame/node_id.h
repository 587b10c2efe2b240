// This node's identity in the cluster and the cluster set-up every area
// reads: the node table, the master groups and the storage nodes. The
// cluster layer fills them when it loads its set-up; the static values are
// those of a single server without a cluster set-up (node 1, its own master,
// storage and worker node).
#pragma once

#include <cstdint>

extern int my_node_id;    // this node's number
extern int max_node_num;  // number of nodes in the cluster set-up (1 alone)
extern int msg_gate_num;  // number of message gates of the cluster layer
extern int max_msg_size;  // largest cluster message in bytes (8192 alone)

// Role and status bits of a node record.
constexpr uint32_t NODE_ROLE_M = 0x01;       // master
constexpr uint32_t NODE_MASTER_OUT = 0x02;   // master that handed its role to its partner
constexpr uint32_t NODE_ROLE_S = 0x04;       // storage server
constexpr uint32_t NODE_ROLE_Q = 0x08;       // target of change-capture calls
constexpr uint32_t NODE_ROLE_W = 0x10;       // worker (offers processing elements)
constexpr uint32_t NODE_ROLE_G = 0x20;       // gather node of change capture

// Node states.
constexpr uint8_t NODE_UNDETECTED = 0;
constexpr uint8_t NODE_ALIVE = 2;
constexpr uint8_t NODE_DEAD = 3;
constexpr uint8_t NODE_INVALID = 4;

// One message gate of a node, as the cluster set-up configures it.
struct CluGate {
  uint64_t ip;       // IPv4 address in network byte order (upper half 0)
  uint16_t port;     // UDP port in network byte order
  int16_t miss;      // seconds without an answer to gate probes
  uint8_t active;    // the gate answers and may carry traffic
  const char *host;  // host name when configured by name, else null
};
enum { CLU_GATE_MAX = 16 };

struct CluNode {
  int32_t node_id;       // 0 in an empty slot
  uint32_t flags;        // NODE_ROLE_* and NODE_MASTER_OUT
  int8_t rack;
  uint8_t lpu;           // processing-element slots
  int8_t store_weight;   // share of the node when copies are placed
  uint8_t state;         // NODE_* state
  uint8_t repair;        // rolled its redo forward at start
  uint8_t zone_flags;    // 0x04: disabled in its storage zone
  int32_t store_num;     // load figures
  int32_t major_num;
  int32_t cpu_load;
  int64_t boot_time;     // microseconds
  CluGate gates[CLU_GATE_MAX];  // the first msg_gate_num are configured
};

struct MasterPair {
  uint16_t master;         // first master of the group
  uint16_t mirror_master;  // second master of the group (0 none)
};

extern CluNode *clu_nodes;       // node n at index n - 1, clu_node_num records
extern int clu_node_num;         // highest node number with a record
extern MasterPair masters[1];    // per master group
extern int master_grp_num;       // number of master groups
extern int mirror_nid;           // the other master of this node's group (0 none)
extern uint16_t *stosrvs;        // node numbers with the storage role
extern int stosrv_num;           // length of stosrvs
extern int stosrv_rnum;          // storage nodes alive
extern int sto_zones_num;        // number of storage zones
extern volatile int deading_num;          // nonzero while a node death is handled
extern volatile int cluster_fault_level;  // above 0: every other node failed, read-only

// The record of node n, null when n is outside the table or its slot empty.
CluNode *clu_node(int node);
// Whether node n is alive.
bool clu_node_alive(int node);
// Whether node n has handed its master role to the other master of its group.
bool clu_node_master_out(int node);
// Whether node n carries every role bit of mask.
bool clu_node_has_role(int node, uint32_t mask);

// Sets up a single server: node 1 alive with roles M, S, Q and W, the given
// LPU and boot time, its own master (masters {1, 0}, no mirror), the only
// storage node and one storage zone.
void clu_setup_single_node(uint8_t lpu, int64_t boot_time);
