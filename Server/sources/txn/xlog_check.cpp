// The check value that seals every redo frame: a CRC-32C (Castagnoli) of
// the frame's length and record bytes, combined with the frame's position
// stamp. A kill or a power loss can cut the writer's write between two
// pages (or sectors) of a frame; the bytes behind the cut are then still
// those of an older lap of the redo files, and only a value over all of the
// frame's bytes tells the frame from a complete one.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "txn/xlog.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

// The reflected CRC-32C table, for processors without the instruction.
struct Crc32cTab {
  uint32_t v[256];
  constexpr Crc32cTab() : v() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
      v[i] = c;
    }
  }
};
constexpr Crc32cTab kTab;

uint32_t crc_bytes_tab(uint32_t c, const unsigned char *p, size_t n) {
  while (n--) c = kTab.v[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc_bytes_hw(uint32_t c, const unsigned char *p, size_t n) {
  uint64_t c64 = c;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c64 = _mm_crc32_u64(c64, w);
    p += 8;
    n -= 8;
  }
  c = static_cast<uint32_t>(c64);
  if (n & 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    c = _mm_crc32_u32(c, w);
    p += 4;
  }
  if (n & 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    c = _mm_crc32_u16(c, w);
    p += 2;
  }
  if (n & 1) c = _mm_crc32_u8(c, *p);
  return c;
}

// The frame's CRC in one pass: the length, record bytes 0 to 3, then the
// record from byte 8 (the instruction takes little-endian words, as the
// byte-wise CRC takes the bytes in stream order).
__attribute__((target("sse4.2"))) uint32_t frame_crc_hw(const unsigned char *r, size_t len) {
  uint32_t c = _mm_crc32_u16(~0u, static_cast<uint16_t>(len));
  uint32_t head;
  std::memcpy(&head, r, 4);
  c = _mm_crc32_u32(c, head);
  return ~crc_bytes_hw(c, r + 8, len - 8);
}
#endif

}  // namespace

uint32_t xcrc32c(uint32_t crc, const void *data, size_t len) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2")) return ~crc_bytes_hw(~crc, p, len);
#endif
  return ~crc_bytes_tab(~crc, p, len);
}

uint32_t xcrc32c_portable(uint32_t crc, const void *data, size_t len) {
  return ~crc_bytes_tab(~crc, static_cast<const unsigned char *>(data), len);
}

// Contract: len is the record length (at least 8); bytes 4 to 7 of the
// record, where the sealed value is kept, are left out, so the value can be
// computed before the frame has its position and checked in place.
uint32_t xframe_body_crc(const void *rec, int len) {
  const char *r = static_cast<const char *>(rec);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2"))
    return frame_crc_hw(reinterpret_cast<const unsigned char *>(r), static_cast<size_t>(len));
#endif
  uint16_t l = static_cast<uint16_t>(len);
  uint32_t c = xcrc32c(0, &l, 2);
  c = xcrc32c(c, r, 4);
  return xcrc32c(c, r + 8, static_cast<size_t>(len) - 8);
}
