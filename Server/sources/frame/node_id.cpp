// A single node without a cluster set-up: node 0, one node, no message gates.
#include "frame/node_id.h"

int my_node_id = 0;
int max_node_num = 1;
int msg_gate_num = 0;
