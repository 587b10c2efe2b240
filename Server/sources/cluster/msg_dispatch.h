// Message dispatch on this node: every message a node posts to itself goes
// to msg_handler1 on the posting thread. The ejector messages (types 55 to
// 60) reach the handlers the parallel layer installs (eje_msg_calls); a
// type without a handler here is queued for the second-level dispatcher
// (task kind 2), which reports it with "MsgErr(%d) \r\n" and frees it.
//
// Only this node is reachable: the gates, send windows and other nodes
// belong to the cluster's transport, which does not exist yet; a post to
// another node frees the message and raises "node failed" (1125).
#pragma once

#include <cstdint>

#include "cluster/msgbuf.h"

// The names of the cluster messaging; txn keeps a stand-in of its own for
// the global locks under the same names until it uses these.
namespace clu {

// The handlers of the ejector messages. deliver_data takes the buffer over;
// the others only read the message, which the dispatcher then frees.
struct EjeMsgCalls {
  void (*deliver_data)(MsgBuff *buff);
  void (*on_end)(Msg *m);
  void (*on_receipt)(Msg *m);
  void (*on_signal)(Msg *m);
  void (*on_cancel_resp)(Msg *m);
  void (*on_error)(Msg *m);
};
// Installed by the parallel layer at start-up; null members drop the message.
extern EjeMsgCalls eje_msg_calls;

enum { TASK_MSG_HANDLER2 = 2 };

// First-level dispatch of a complete message (with its continuation chain),
// which the dispatcher owns.
void msg_handler1(MsgBuff *buff);
// Second-level dispatch (task kind 2).
void msg_handler2(MsgBuff *buff);
// Installs msg_handler2 as the body of task kind 2.
void init_msg_dispatch();
// Contract: sends the message chain to node. To this node: stamps source,
// target and sequence 0 and dispatches it on the calling thread (the caller
// must hold no lock a handler takes). To any other node: frees the chain
// and raises 1125.
void udp_post_msg(uint16_t node, MsgBuff *chain);

}  // namespace clu
