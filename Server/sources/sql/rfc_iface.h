// Remote function calls (RFC) as the statistics modules make them: a
// synchronous call of a numbered handler on one node with a payload of
// host-order fields. Stand-in until the cluster messaging exists: a call to
// this node runs the handler here over the encoded payload (so the payload
// keeps its wire form), and a call to node 0, to a node that is not alive or
// to any other node raises 1125, as for a dead node.
#pragma once

#include <cstdint>

// One call as its handler receives it: the function number, the calling
// node and the payload, read in order from at.
struct MsgRfc {
  int32_t func;
  uint16_t from_node;
  const uint8_t *data;
  uint32_t len;
  uint32_t at;
};

typedef void (*RfcHandler)(MsgRfc *m);
enum { RFC_FUNC_NUM = 256 };

// Registers the handler of a function number (1 to 255).
void rfc_register_handler(int func, RfcHandler fn);
// Calls func on node with len bytes of payload and waits for the reply (no
// value); the handler's error is raised here with its level and number.
void rfc_call(int node, int func, const void *payload, uint32_t len);
// Reads n bytes of the payload; a payload that is too short raises 1125.
void rfc_read(MsgRfc *m, void *out, uint32_t n);
