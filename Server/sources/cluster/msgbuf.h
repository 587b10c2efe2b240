// Cluster messages in memory: the 24-byte header every datagram starts
// with, the message buffer (a 48-byte buffer header followed by the
// datagram), the buffer pools, the chaining of several buffers into one long
// message and the joining of such a chain into one contiguous buffer.
//
// Buffers come from the message memory context: small ones hold a datagram
// of up to 464 bytes, large ones up to max_msg_size (8192 on a single node).
// Writers keep the payload of one buffer within msg_data_size
// (max_msg_size - 200) and continue in a new large buffer chained behind.
// Pool buffers cycle between a free list (one small list, one large list per
// gate) or the calling thread's cache and their users and are never given
// back; buffers beyond the quota (msg_buff_num per kind) are freed when
// returned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The names of the cluster messaging; txn keeps a stand-in of its own for
// the global locks under the same names until it uses these.
namespace clu {

// ---- the header (wire format) -----------------------------------------------------
struct Msg {
  uint16_t crc;        // CRC-16/XMODEM of the datagram with this field 0; 0 when off
  uint8_t type;        // message type
  uint8_t gates;       // high nibble: gate sent on; low nibble: window gate
  uint8_t resend;      // resend count
  uint8_t unused5;
  uint16_t source;     // sender's node id
  uint16_t target;     // receiver's node id
  uint16_t unused10;
  uint16_t frag_num;   // datagrams of the message (head only)
  uint16_t frag_idx;   // 0 for the head
  uint32_t length;     // this datagram's length, header included
  uint32_t sequence;   // 0 for a message delivered to its own node
};
static_assert(sizeof(Msg) == 24, "the message header is 24 bytes");

// Message types used on one node so far.
enum : uint8_t {
  MSG_EJE_DATA = 55,
  MSG_EJE_END = 56,
  MSG_EJE_RPT = 57,
  MSG_EJE_SIG = 58,
  MSG_EJE_CANCEL_RESP = 59,
  MSG_EJE_ERR = 60,
};

// ---- the buffer ----------------------------------------------------------------
enum : uint8_t {
  MSG_POOL_OTHER = 0,   // freed through its owner
  MSG_POOL_SMALL = 1,
  MSG_POOL_LARGE = 2,
  MSG_OVER_SMALL = 3,   // small buffer over quota
  MSG_OVER_LARGE = 4,   // large buffer over quota
};

enum : int {
  MSG_BUFF_HDR = 48,
  MSG_SMALL_DATA = 464,  // datagram room of a small buffer
  MSG_GATE_MAX = 16,
};

struct MsgBuff {
  uint64_t unused0;
  MsgBuff *free_next;   // free list or thread cache
  MsgBuff *next_frag;   // next buffer of the same message
  MsgBuff *queue_next;  // queue of received buffers (an ejector's input)
  uint64_t unused32;
  uint8_t pool_kind;
  uint8_t unused41;
  std::atomic<uint8_t> in_send;  // set while a thread is inside the send call
  uint8_t resend;
  uint8_t send_gate;    // low 4 bits
  uint8_t pool_gate;    // low 4 bits
  uint8_t unused46[2];

  char *data() { return reinterpret_cast<char *>(this) + MSG_BUFF_HDR; }
  Msg *msg() { return reinterpret_cast<Msg *>(data()); }
};
static_assert(sizeof(MsgBuff) == MSG_BUFF_HDR, "the buffer header is 48 bytes");

// The buffer holding a message that starts at m.
inline MsgBuff *buff_of(void *m) { return reinterpret_cast<MsgBuff *>(static_cast<char *>(m) - MSG_BUFF_HDR); }

// Payload capacity of one large buffer: max_msg_size - 200.
int msg_data_size();
// Quota of each pool kind (2048 on a single node).
extern int msg_buff_num;
// Whether the sender computes the CRC (off on a single node).
extern bool msg_have_crc;
// Live buffers by kind (pool and over quota).
extern std::atomic<int64_t> smsg_buff_num, lmsg_buff_num;

// Contract: a large buffer whose send gate is gate (negative: the calling
// thread's turn counter modulo the gate count, at least one gate). Takes the
// thread's cache first, then the gate's list (moving a second buffer into
// the cache), else a new block (over quota past msg_buff_num). Waits while
// the buffer is still inside a send. Never null; an exhausted context
// raises the memory error.
MsgBuff *alloc_udp_lbuff(int gate);
// A small buffer, same gate rule.
MsgBuff *alloc_udp_sbuff(int gate);
// Returns buff and every buffer chained behind it through next_frag.
void free_udp_buff(MsgBuff *buff);
// A new buffer (kind 0) holding the whole message of the chain at head: the
// head's datagram, then each continuation's payload behind its type's
// header; the chain is left to the caller.
MsgBuff *merge_udp_buffs(MsgBuff *head);
// The header size repeated by every continuation of a chained type; 0 for
// types that are never chained.
int msg_chain_hdr(uint8_t type);
// CRC-16/XMODEM; 0 for a length of 0 or less.
uint16_t msg_crc(const void *data, int len);
// Buffers in the calling thread's cache (tests).
int msg_thread_cache_count();

}  // namespace clu
