// Message dispatch on this node: see msg_dispatch.h.
#include "cluster/msg_dispatch.h"

#include <cstdio>

#include "frame/error.h"
#include "frame/event.h"
#include "frame/node_id.h"
#include "frame/taskpool.h"

namespace clu {

EjeMsgCalls eje_msg_calls = {};

namespace {

void handler2_task(void *data) { msg_handler2(static_cast<MsgBuff *>(data)); }

template <class F>
void read_and_free(F f, MsgBuff *buff) {
  struct Free {
    MsgBuff *b;
    ~Free() { free_udp_buff(b); }
  } guard{buff};
  if (f != nullptr) f(buff->msg());
}

}  // namespace

void init_msg_dispatch() { task_handler_tab[TASK_MSG_HANDLER2] = handler2_task; }

// Contract: the ejector types go to their installed handlers (55 hands the
// buffer over, 56 to 60 are freed after their handler); every other type is
// queued for the second level at the head of the queue, keyed by the gate
// it was sent on.
void msg_handler1(MsgBuff *buff) {
  Msg *m = buff->msg();
  switch (m->type) {
    case MSG_EJE_DATA:
      if (eje_msg_calls.deliver_data != nullptr)
        eje_msg_calls.deliver_data(buff);
      else
        free_udp_buff(buff);
      return;
    case MSG_EJE_END:
      read_and_free(eje_msg_calls.on_end, buff);
      return;
    case MSG_EJE_RPT:
      read_and_free(eje_msg_calls.on_receipt, buff);
      return;
    case MSG_EJE_SIG:
      read_and_free(eje_msg_calls.on_signal, buff);
      return;
    case MSG_EJE_CANCEL_RESP:
      read_and_free(eje_msg_calls.on_cancel_resp, buff);
      return;
    case MSG_EJE_ERR:
      read_and_free(eje_msg_calls.on_error, buff);
      return;
    default:
      add_task(TASK_MSG_HANDLER2, buff, 2, static_cast<unsigned>(m->gates >> 4));
      return;
  }
}

void msg_handler2(MsgBuff *buff) {
  std::printf(get_xmsg("MsgErr(%d) \r\n", false), static_cast<int>(buff->msg()->type));
  std::fflush(stdout);
  free_udp_buff(buff);
}

void udp_post_msg(uint16_t node, MsgBuff *chain) {
  if (node != static_cast<uint16_t>(my_node_id)) {
    free_udp_buff(chain);
    zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  }
  for (MsgBuff *b = chain; b != nullptr; b = b->next_frag) {
    Msg *m = b->msg();
    m->source = node;
    m->target = node;
    m->sequence = 0;
    if (msg_have_crc) {
      m->crc = 0;
      m->crc = msg_crc(m, static_cast<int>(m->length));
    } else {
      m->crc = 0;
    }
  }
  msg_handler1(chain);
}

}  // namespace clu
