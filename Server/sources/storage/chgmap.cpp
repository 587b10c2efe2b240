// The changed-block map; see chgmap.h.
#include "storage/chgmap.h"

#include <atomic>

#include "storage/tablespace.h"

namespace {

// A block number is cut into a stretch index, a word in the stretch and a bit in the word. Block
// 300000 is in stretch 1 (300000 >> 18), word 591 (37856 >> 6), bit 32. The 8192 stretches of a
// space cover every non-negative int32_t, so a non-negative block number needs no further range
// check.
constexpr int kSegShift = 18;  // blocks of a stretch
constexpr int32_t kSegBlks = 1 << kSegShift;
constexpr int kSegWords = kSegBlks / 64;
constexpr int kSegs = 1 << (31 - kSegShift);

struct SpaceMap {
  std::atomic<std::atomic<uint64_t> *> seg[kSegs];
};

std::atomic<SpaceMap *> g_maps[SPACE_MAX];
std::atomic<bool> g_whole{false};

// Threads may race to fill the slot. The loser's failed exchange loads the winner's pointer into
// p, so it deletes its own copy and returns the one in use. The object is zeroed before it is
// published.
template <typename T>
T *make_once(std::atomic<T *> &slot) {
  T *p = slot.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  T *n = new T[1]();
  if (slot.compare_exchange_strong(p, n, std::memory_order_acq_rel)) return n;
  delete[] n;
  return p;
}

std::atomic<uint64_t> *seg_of(int32_t space_id, int32_t blk_sn, bool make) {
  if (space_id < 0 || space_id >= SPACE_MAX || blk_sn < 0) return nullptr;
  std::atomic<SpaceMap *> &ms = g_maps[space_id];
  SpaceMap *m = make ? make_once(ms) : ms.load(std::memory_order_acquire);
  if (m == nullptr) return nullptr;
  std::atomic<std::atomic<uint64_t> *> &ss = m->seg[blk_sn >> kSegShift];
  if (!make) return ss.load(std::memory_order_acquire);
  std::atomic<uint64_t> *s = ss.load(std::memory_order_acquire);
  if (s != nullptr) return s;
  auto *n = new std::atomic<uint64_t>[kSegWords]();
  if (ss.compare_exchange_strong(s, n, std::memory_order_acq_rel)) return n;
  delete[] n;
  return s;
}

}  // namespace

void chgmap_note(int32_t space_id, int32_t blk_sn) {
  std::atomic<uint64_t> *s = seg_of(space_id, blk_sn, true);
  if (s == nullptr) return;
  const int32_t w = (blk_sn & (kSegBlks - 1)) >> 6;
  const uint64_t bit = uint64_t{1} << (blk_sn & 63);
  // The plain look first spares an atomic write to a shared word when the bit is already set.
  if ((s[w].load(std::memory_order_relaxed) & bit) == 0) s[w].fetch_or(bit, std::memory_order_release);
}

void chgmap_clear(int32_t space_id, int32_t blk_sn) {
  std::atomic<uint64_t> *s = seg_of(space_id, blk_sn, false);
  if (s == nullptr) return;
  const int32_t w = (blk_sn & (kSegBlks - 1)) >> 6;
  s[w].fetch_and(~(uint64_t{1} << (blk_sn & 63)), std::memory_order_release);
}

int32_t chgmap_next(int32_t space_id, int32_t from, int32_t end) {
  if (space_id < 0 || space_id >= SPACE_MAX || from < 0) return -1;
  SpaceMap *m = g_maps[space_id].load(std::memory_order_acquire);
  if (m == nullptr) return -1;
  // The position is 64 bits wide because the step past the last stretch reaches 2^31, which
  // int32_t cannot hold.
  for (int64_t b = from; b < end;) {
    std::atomic<uint64_t> *s = m->seg[b >> kSegShift].load(std::memory_order_acquire);
    if (s == nullptr) {
      b = ((b >> kSegShift) + 1) << kSegShift;
      continue;
    }
    const int64_t w = (b & (kSegBlks - 1)) >> 6;
    // Bits below the start are masked off: from block 70, bits 0 to 5 of word 1 are ignored.
    const uint64_t bits = s[w].load(std::memory_order_acquire) & (~uint64_t{0} << (b & 63));
    if (bits != 0) {
      const int64_t hit = (b & ~int64_t{63}) + __builtin_ctzll(bits);
      // The word may reach past end, so a hit there counts as none.
      return hit < end ? static_cast<int32_t>(hit) : -1;
    }
    b = (b & ~int64_t{63}) + 64;
  }
  return -1;
}

bool chgmap_whole() { return g_whole.load(std::memory_order_acquire); }

void chgmap_set_whole() { g_whole.store(true, std::memory_order_release); }
