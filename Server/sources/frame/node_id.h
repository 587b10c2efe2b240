// This node's identity in the cluster, as the frame reads it. The cluster
// layer owns and sets these values once it exists.
#pragma once

#include <cstdint>

extern int my_node_id;    // this node's number
extern int max_node_num;  // number of nodes in the cluster set-up (1 alone)
extern int msg_gate_num;  // number of message gates of the cluster layer
