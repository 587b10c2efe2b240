// Stand-in of the cluster messaging the cluster-wide locks and the global
// deadlock checker use, until the cluster layer exists: a single server that
// is its own lock master, with no mirror master. A message to this node is
// dispatched at once into its receiving queue; a message to any other node
// raises error 1125, as for a node that is not alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A message buffer: the message begins MSG_BUFF_HEAD bytes into it with the
// 24-byte cluster header (u8 type at 2, u16 source node at 6, u32 total
// length at 16); a long message links its continuation buffers.
struct MsgBuff {
  MsgBuff *next;  // link in a receiving queue
  MsgBuff *cont;  // the next fragment of a long message
  uint32_t room;  // bytes available for the message
};
constexpr size_t MSG_BUFF_HEAD = 48;
constexpr size_t MSG_HEAD_SIZE = 24;
static_assert(sizeof(MsgBuff) <= MSG_BUFF_HEAD, "the buffer head fits before the message");

// The usable size of one message buffer.
extern int msg_data_size;

inline char *msg_of(MsgBuff *b) { return reinterpret_cast<char *>(b) + MSG_BUFF_HEAD; }
template <class T>
inline void msg_put(char *m, size_t off, T v) {
  std::memcpy(m + off, &v, sizeof v);
}
template <class T>
inline T msg_get(const char *m, size_t off) {
  T v;
  std::memcpy(&v, m + off, sizeof v);
  return v;
}
inline uint8_t msg_type(const char *m) { return msg_get<uint8_t>(m, 2); }
inline uint16_t msg_src_node(const char *m) { return msg_get<uint16_t>(m, 6); }
inline uint32_t msg_len(const char *m) { return msg_get<uint32_t>(m, 16); }
// Fills the header fields the lock messages set.
inline void msg_set_head(char *m, uint8_t type, uint32_t len) {
  msg_put<uint8_t>(m, 2, type);
  msg_put<uint32_t>(m, 16, len);
}

// A zeroed buffer for sending on a gate.
MsgBuff *alloc_udp_lbuff(int gate);
// Sends the message of buffer b (the buffer then belongs to the message
// layer); the source node is set here. Raises 1125 (level 3) for a node that
// is not reachable.
void udp_post_msg(int node, MsgBuff *b);
// Gives a buffer chain back.
void free_udp_buff(MsgBuff *b);
// Joins a chain of continuation buffers into one buffer holding the whole
// message (b itself when it has no continuation); the chain is given back.
MsgBuff *merge_udp_buffs(MsgBuff *b);

// This node's id as the lock messages carry it (my_node_id).
int self_node_id();
// Whether node is a node of the cluster set-up (cluster.ini).
bool clu_node_configured(int node);
// The active lock master: the active master of the first master group.
int glock_master_nid();
// Whether node is the other master of this node's group and is loading the
// grants from this one while it joins.
bool glock_joining_master(int node);
// The mirror master when it is known and alive, else 0.
int glock_live_mirror();
// RFC 152: copies one grant to the mirror master; nothing without a live
// mirror.
void rfc_sync_own_glock(int node, uint64_t id, int32_t mode);
