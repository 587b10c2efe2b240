// Message buffers and their pools: see msgbuf.h.
#include "cluster/msgbuf.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "frame/memctx.h"
#include "frame/node_id.h"

namespace clu {

// Hands out message buffers and takes them back, recycling them to spare the memory context. A
// large buffer comes from the calling thread's cache, then from its gate's list, then from a new
// block; a small one from the single shared list or a new block. The pool kind stamped on a new
// block decides where free_udp_buff later sends it. Each list has its own mutex, while the cache
// needs none because it is thread-local.
int msg_buff_num = 2048;
bool msg_have_crc = false;
std::atomic<int64_t> smsg_buff_num{0}, lmsg_buff_num{0};

namespace {

BinMem msg_mem_rec;
std::once_flag msg_mem_once;

std::mutex small_mutex;
MsgBuff *free_sms_buffs = nullptr;
std::mutex large_mutex[MSG_GATE_MAX];
MsgBuff *free_lms_buffs[MSG_GATE_MAX] = {};

// The calling thread's cache of large buffers and its turn counter.
struct ThreadCache {
  MsgBuff *head = nullptr;
  uint8_t count = 0;
  uint32_t turn = 0;
};
thread_local ThreadCache t_cache;

MemCtx *msg_mem() {
  // The first allocation may come from several threads at once; call_once lets one set up the
  // context while the others wait.
  std::call_once(msg_mem_once, [] { init_bin_mem(&msg_mem_rec, 4u << 20, true, nullptr, 113); });
  return &msg_mem_rec.head;
}

// Clamps the count to 1 through MSG_GATE_MAX, so the modulo never divides by zero and the result
// always fits the list arrays.
int gate_count() { return msg_gate_num > 0 ? (msg_gate_num < MSG_GATE_MAX ? msg_gate_num : MSG_GATE_MAX) : 1; }

int resolve_gate(int gate) {
  // The counter is unsigned, so wrapping around cannot give a negative gate. With 4 gates, turn 5
  // picks gate 1.
  if (gate < 0) gate = static_cast<int>(t_cache.turn++ % static_cast<uint32_t>(gate_count()));
  return gate % gate_count();
}

void wait_not_in_send(MsgBuff *b) {
  while (b->in_send.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MsgBuff *new_block(size_t datagram) {
  void *p = mc_alloc(msg_mem(), MSG_BUFF_HDR + datagram);
  auto *b = static_cast<MsgBuff *>(p);
  // Only the header is cleared; the datagram area holds leftover bytes until the caller writes it.
  // Zero also makes the block MSG_POOL_OTHER until a pool claims it.
  std::memset(static_cast<void *>(b), 0, MSG_BUFF_HDR);
  return b;
}

// Clears the header but the pool kind and pool gate.
void reset_header(MsgBuff *b) {
  // Saved across the clearing because free_udp_buff needs both to find the buffer's home list.
  const uint8_t kind = b->pool_kind, pgate = b->pool_gate;
  std::memset(static_cast<void *>(b), 0, MSG_BUFF_HDR);
  b->pool_kind = kind;
  b->pool_gate = pgate;
}

}  // namespace

int msg_data_size() { return max_msg_size - 200; }

int msg_thread_cache_count() { return t_cache.count; }

MsgBuff *alloc_udp_lbuff(int gate) {
  gate = resolve_gate(gate);
  MsgBuff *b = nullptr;
  if (t_cache.head != nullptr) {
    // A cached buffer may belong to another gate's pool. Only send_gate follows the request;
    // pool_gate keeps its home.
    b = t_cache.head;
    t_cache.head = b->free_next;
    b->free_next = nullptr;
    t_cache.count--;
  } else {
    std::unique_lock<std::mutex> g(large_mutex[gate]);
    b = free_lms_buffs[gate];
    if (b == nullptr) {
      // Unlocked before allocating, so other threads can use this gate's list meanwhile.
      g.unlock();
      b = new_block(static_cast<size_t>(max_msg_size));
      // fetch_add returns the old count, so live includes this buffer. With a quota of 2048, the
      // 2049th live buffer is marked over quota.
      const int64_t live = lmsg_buff_num.fetch_add(1) + 1;
      b->pool_kind = live > msg_buff_num ? MSG_OVER_LARGE : MSG_POOL_LARGE;
      b->pool_gate = static_cast<uint8_t>(gate);
    } else {
      free_lms_buffs[gate] = b->free_next;
      MsgBuff *second = free_lms_buffs[gate];
      if (second != nullptr) {
        free_lms_buffs[gate] = second->free_next;
        second->free_next = nullptr;
        // The cache is empty on this path, so overwriting its head loses nothing.
        t_cache.head = second;
        t_cache.count = 1;
      }
      b->free_next = nullptr;
    }
  }
  // Must come before the reset, which would wipe the in_send flag being waited on.
  wait_not_in_send(b);
  reset_header(b);
  b->send_gate = static_cast<uint8_t>(gate);
  return b;
}

MsgBuff *alloc_udp_sbuff(int gate) {
  gate = resolve_gate(gate);
  MsgBuff *b = nullptr;
  {
    std::lock_guard<std::mutex> g(small_mutex);
    b = free_sms_buffs;
    if (b != nullptr) free_sms_buffs = b->free_next;
  }
  if (b == nullptr) {
    b = new_block(MSG_SMALL_DATA);
    const int64_t live = smsg_buff_num.fetch_add(1) + 1;
    b->pool_kind = live > msg_buff_num ? MSG_OVER_SMALL : MSG_POOL_SMALL;
  }
  b->free_next = nullptr;
  b->send_gate = static_cast<uint8_t>(gate);
  return b;
}

void free_udp_buff(MsgBuff *buff) {
  while (buff != nullptr) {
    // Read first, because the buffer may be freed or its link cleared below.
    MsgBuff *next = buff->next_frag;
    switch (buff->pool_kind) {
      case MSG_POOL_OTHER:
        mc_free(buff);
        break;
      case MSG_POOL_SMALL: {
        buff->next_frag = nullptr;
        std::lock_guard<std::mutex> g(small_mutex);
        buff->free_next = free_sms_buffs;
        free_sms_buffs = buff;
        break;
      }
      case MSG_POOL_LARGE:
        buff->next_frag = nullptr;
        // The cache holds at most four buffers; a fifth goes back to the list of the gate it was
        // created for.
        if (t_cache.count > 3) {
          const int pg = buff->pool_gate & 0x0F;
          std::lock_guard<std::mutex> g(large_mutex[pg]);
          buff->free_next = free_lms_buffs[pg];
          free_lms_buffs[pg] = buff;
        } else {
          buff->free_next = t_cache.head;
          t_cache.head = buff;
          t_cache.count++;
        }
        break;
      case MSG_OVER_SMALL:
      case MSG_OVER_LARGE: {
        // The kind is read before mc_free, since the header is gone when the counter is chosen.
        const bool small = buff->pool_kind == MSG_OVER_SMALL;
        wait_not_in_send(buff);
        mc_free(buff);
        (small ? smsg_buff_num : lmsg_buff_num).fetch_sub(1);
        break;
      }
      default:
        std::fputs("msg free err\r", stdout);
        break;
    }
    buff = next;
  }
}

int msg_chain_hdr(uint8_t type) {
  switch (type) {
    case 35:
      return 40;
    case 46:
    case 47:
    case 49:
    case 50:
    case 52:
    case 53:
      return 48;
    case MSG_EJE_DATA:
      return 42;
    case 62:
      return 56;
    default:
      return 0;
  }
}

// Contract: total = H(head type) + the sum over the chain of (length - H);
// the copy keeps the head's header with the total as its length.
MsgBuff *merge_udp_buffs(MsgBuff *head) {
  const int hh = msg_chain_hdr(head->msg()->type);
  int64_t total = hh;
  for (MsgBuff *b = head; b != nullptr; b = b->next_frag) {
    const int h = msg_chain_hdr(b->msg()->type);
    // Three type 55 datagrams of 8000, 8000 and 1000 bytes give 42 + 7958 + 7958 + 958 = 16916.
    total += static_cast<int64_t>(b->msg()->length) - h;
  }
  MsgBuff *out = new_block(static_cast<size_t>(total));
  std::memcpy(out->data(), head->data(), head->msg()->length);
  out->msg()->length = static_cast<uint32_t>(total);
  // Taken from the original head, because the copy's length already holds the total.
  size_t at = head->msg()->length;
  for (MsgBuff *b = head->next_frag; b != nullptr; b = b->next_frag) {
    const int h = msg_chain_hdr(b->msg()->type);
    const size_t n = b->msg()->length - static_cast<uint32_t>(h);
    std::memcpy(out->data() + at, b->data() + h, n);
    at += n;
  }
  return out;
}

uint16_t msg_crc(const void *data, int len) {
  static const auto table = [] {
    struct T {
      uint16_t v[256];
    } t{};
    for (int i = 0; i < 256; i++) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      // Shifts out one bit per round and folds in the polynomial when the top bit was set. For i =
      // 1, seven shifts reach 0x8000 and the eighth leaves 0x1021.
      for (int k = 0; k < 8; k++) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      t.v[i] = c;
    }
    return t;
  }();
  if (len <= 0) return 0;
  uint16_t crc = 0;
  const auto *p = static_cast<const uint8_t *>(data);
  for (int i = 0; i < len; i++) crc = static_cast<uint16_t>((crc << 8) ^ table.v[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

}  // namespace clu
