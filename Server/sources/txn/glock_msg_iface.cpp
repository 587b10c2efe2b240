// Single-server stand-in of the cluster messaging (see the header).
#include "txn/glock_msg_iface.h"

#include <pthread.h>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "txn/glock.h"

int msg_data_size = 4096;

namespace {

BinMem msg_mem;
pthread_once_t msg_mem_once = PTHREAD_ONCE_INIT;

void init_msg_mem() { init_bin_mem(&msg_mem, 1u << 20, true, nullptr, 8); }

}  // namespace

MsgBuff *alloc_udp_lbuff(int) {
  pthread_once(&msg_mem_once, init_msg_mem);
  auto *b = static_cast<MsgBuff *>(mc_alloc0(&msg_mem.head, MSG_BUFF_HEAD + static_cast<size_t>(msg_data_size)));
  b->room = static_cast<uint32_t>(msg_data_size);
  return b;
}

void free_udp_buff(MsgBuff *b) {
  while (b) {
    MsgBuff *n = b->cont;
    mc_free(b);
    b = n;
  }
}

// Contract: only this node is reachable; a message to it is dispatched as
// the receiving side would (types 26 to 39 go to the global-lock queue,
// others are dropped).
void udp_post_msg(int node, MsgBuff *b) {
  for (MsgBuff *f = b; f; f = f->cont) msg_put<uint16_t>(msg_of(f), 6, static_cast<uint16_t>(self_node_id()));
  if (node != self_node_id()) {
    free_udp_buff(b);
    zp_raise(3, ERR_NODE_FAILED);
  }
  uint8_t type = msg_type(msg_of(b));
  if (type >= 26 && type <= 39)
    deliver_glock_msg(b);
  else
    free_udp_buff(b);
}

// Contract: every continuation repeats the 40-byte head of the message (the
// only messages that span buffers are the deadlock reports); the merged
// buffer holds the first fragment whole followed by the bytes after that head
// of each continuation, with the total length written into its header.
MsgBuff *merge_udp_buffs(MsgBuff *b) {
  if (!b->cont) return b;
  constexpr size_t head = 40;
  size_t total = msg_len(msg_of(b));
  for (MsgBuff *f = b->cont; f; f = f->cont) total += msg_len(msg_of(f)) - head;
  pthread_once(&msg_mem_once, init_msg_mem);
  auto *m = static_cast<MsgBuff *>(mc_alloc0(&msg_mem.head, MSG_BUFF_HEAD + total));
  m->room = static_cast<uint32_t>(total);
  char *out = msg_of(m);
  size_t pos = msg_len(msg_of(b));
  std::memcpy(out, msg_of(b), pos);
  for (MsgBuff *f = b->cont; f; f = f->cont) {
    size_t n = msg_len(msg_of(f)) - head;
    std::memcpy(out + pos, msg_of(f) + head, n);
    pos += n;
  }
  msg_put<uint32_t>(out, 16, static_cast<uint32_t>(total));
  free_udp_buff(b);
  return m;
}

int self_node_id() { return my_node_id; }

bool clu_node_configured(int node) { return node == self_node_id(); }

int glock_master_nid() { return self_node_id(); }

bool glock_joining_master(int) { return false; }

int glock_live_mirror() { return 0; }

void rfc_sync_own_glock(int, uint64_t, int32_t) {}
