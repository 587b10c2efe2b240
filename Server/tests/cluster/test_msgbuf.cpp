// Message buffers on one node: the CRC, the joining of chains, the pools'
// quota and the thread cache, and the dispatch of a post to this node.
#include <gtest/gtest.h>

#include <cstring>

#include "cluster/msg_dispatch.h"
#include "cluster/msgbuf.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"

using namespace clu;

namespace msgbuf_test {

TEST(MsgBuf, CrcIsXmodem) {
  EXPECT_EQ(msg_crc("abc", 3), 0x9DD6);
  EXPECT_EQ(msg_crc("abc", 0), 0);
  EXPECT_EQ(msg_crc("123456789", 9), 0x31C3);
}

MsgBuff *filled(uint8_t type, uint32_t len, char fill) {
  MsgBuff *b = alloc_udp_lbuff(0);
  std::memset(b->data(), fill, len);
  b->msg()->type = type;
  b->msg()->length = len;
  return b;
}

// An RFC reply of three datagrams (1000, 500 and 300 bytes, each
// continuation repeating the 48-byte call header) joins to 1704 bytes.
TEST(MsgBuf, JoinSkipsRepeatedHeaders) {
  init_mem_mgr();
  MsgBuff *h = filled(47, 1000, 'a');
  h->next_frag = filled(47, 500, 'b');
  h->next_frag->next_frag = filled(47, 300, 'c');
  MsgBuff *m = merge_udp_buffs(h);
  EXPECT_EQ(m->msg()->length, 1704u);
  EXPECT_EQ(m->data()[999], 'a');
  EXPECT_EQ(m->data()[1000], 'b');
  EXPECT_EQ(m->data()[1000 + 452], 'c');
  EXPECT_EQ(m->pool_kind, MSG_POOL_OTHER);
  free_udp_buff(m);
  free_udp_buff(h);
}

// Buffers beyond the quota are freed when returned and the live count falls
// back; the thread's cache keeps at most four pool buffers.
TEST(MsgBuf, QuotaAndThreadCache) {
  init_mem_mgr();
  const int saved = msg_buff_num;
  const int64_t live0 = lmsg_buff_num.load();
  msg_buff_num = static_cast<int>(live0) + 2;
  MsgBuff *b[6];
  for (auto &x : b) x = alloc_udp_lbuff(0);
  int over = 0;
  for (auto *x : b) over += x->pool_kind == MSG_OVER_LARGE ? 1 : 0;
  EXPECT_GE(over, 1);
  const int64_t live = lmsg_buff_num.load();
  for (auto *x : b) free_udp_buff(x);
  EXPECT_EQ(lmsg_buff_num.load(), live - over);
  EXPECT_LE(msg_thread_cache_count(), 4);
  msg_buff_num = saved;
}

int seen_signal = 0;
void count_signal(Msg *m) { seen_signal += m->type == MSG_EJE_SIG ? 1 : 0; }

// A post to this node reaches its handler on the posting thread; a post to
// another node fails with 1125.
TEST(MsgBuf, PostToThisNodeDispatchesAtOnce) {
  init_mem_mgr();
  if (my_node_id == 0) my_node_id = 1;
  const EjeMsgCalls saved = eje_msg_calls;
  eje_msg_calls = EjeMsgCalls{};
  eje_msg_calls.on_signal = count_signal;
  seen_signal = 0;
  MsgBuff *b = alloc_udp_sbuff(-1);
  std::memset(b->data(), 0, 48);
  b->msg()->type = MSG_EJE_SIG;
  b->msg()->length = 48;
  udp_post_msg(static_cast<uint16_t>(my_node_id), b);
  EXPECT_EQ(seen_signal, 1);
  MsgBuff *other = alloc_udp_sbuff(-1);
  other->msg()->type = MSG_EJE_SIG;
  other->msg()->length = 48;
  try {
    udp_post_msg(static_cast<uint16_t>(my_node_id + 1), other);
    ADD_FAILURE() << "a post to another node succeeded";
  } catch (ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NODE_FAILED);
  }
  eje_msg_calls = saved;
}

}  // namespace msgbuf_test
