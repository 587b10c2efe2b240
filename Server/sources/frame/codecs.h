// Byte-level codecs and hashes shared by the whole server: Base64 (plain and
// line-wrapped), the 16-bit CRC, the integer hashes and the two MD5 digests.
// All routines are pure functions of their arguments and constant tables.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A value of type T read in host byte order from bytes that may be
// unaligned (records inside blocks, redo and undo items).
template <class T>
inline T load_host(const char *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes v in host byte order to bytes that may be unaligned.
template <class T>
inline void store_host(char *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The standard 64-character alphabet; '=' pads.
extern const char base64_table[65];
// Alphabet position of each character code below 128, negative for others.
extern const int8_t (&base64_lookup)[128];
// CRC-16 table of the polynomial 0x1021 (low 16 bits of each word).
extern const uint32_t (&crctttab)[256];

// ---- Base64 -----------------------------------------------------------------

// Encodes len bytes into out, NUL-terminated; returns 4 * ceil(len / 3).
int base64_encode(const void *data, int len, char *out);
// The same into a new block of the current context; *out_len (when given)
// receives the number of characters.
char *base64_encode(const void *data, int len, int *out_len);
// Decodes up to len characters into out, stopping at a NUL or the first '=';
// characters outside the alphabet are skipped. Writes a zero byte after the
// decoded bytes and returns their number. out needs 3 bytes per 4 alphabet
// characters plus one.
int base64_decode(const char *text, int len, char *out);
// The same into a new block of the current context; null when a '=' stands
// first or second in a group, or the text is not a whole number of groups.
char *base64_decode(const char *text, int len, int *out_len);

// Encodes with a line feed after every 76 characters (also at the very end
// when a full last group fills the last line); returns the characters
// written, no terminator.
int base64_encode_lf(const void *data, int len, char *out);
// Room needed by base64_encode_lf.
int base64_encode_lf_len(const void *data, int len);
// Decodes exactly len characters, skipping blanks and line breaks; raises
// ERR_BASE64_DEC_ERROR on malformed text. Returns the number of bytes.
int base64_decode_lf(const char *text, int len, char *out);
// Room needed by base64_decode_lf.
int base64_decode_lf_len(const char *text, int len);

// ---- checksums and hashes ---------------------------------------------------

// CRC-16/XMODEM of len bytes; 0 when len <= 0.
uint16_t crc(const void *data, int len);
// The word hash of hash partitioning and the executor's hash tables; chain
// several keys by passing the previous result as the seed. The magnitude of
// the result is below 1315423911.
int32_t tag_hash(int32_t seed, const void *data, int len);
// tag_hash of the 8 bytes of x as this (little-endian) machine stores
// them, in line: the routing of integer keys hashes one per row.
inline int32_t tag_hash8(int32_t seed, int64_t x) {
  static_assert(std::endian::native == std::endian::little);
  const auto u = static_cast<uint64_t>(x);
  uint32_t h = static_cast<uint32_t>(seed) * 37u ^ static_cast<uint32_t>(u);
  h = h * 37u ^ static_cast<uint32_t>(u >> 32);
  return static_cast<int32_t>(h) % 1315423911;
}
// Hash of a stored decimal value (scale byte, then little-endian magnitude)
// that gives equal values of different scales the same hash.
int32_t num_hash(int32_t seed, const void *dec, int len);
// num_hash of the NUMERIC value v / 10^scale (scale 0 to 63) without its
// bytes: the hash of every NUMERIC cell of that value.
int32_t num_hash_exact(int32_t seed, int64_t v, int scale);
// Writes the canonical form of a stored decimal value into out (room for 17
// bytes): the value at its smallest scale (trailing fractional zeros
// removed), a zero positive at scale 0, at its minimal length (at least 2).
// Values that compare equal have the same form. Returns its length, never
// more than len; -1 (out untouched) for a length no stored decimal has.
int num_canon(const void *dec, int len, unsigned char *out);
// 64-bit string hash.
int64_t RSHash(const void *data, int len);
// 32-bit hash of a 32-bit key.
uint32_t hash_bytes_uint32(uint32_t k);
// The final mix of the 32-bit hash over its three words a, b, c; returns c.
uint32_t hash_final32(uint32_t a, uint32_t b, uint32_t c);
// Two 32-bit words mixed with every word started at 0xdeadbeef: the buffer
// pool's block hash and the SQL function GET_HASH.
inline uint32_t hash_uint32_pair(uint32_t x, uint32_t y) {
  return hash_final32(x + 0xdeadbeefu, y + 0xdeadbeefu, 0xdeadbeefu);
}
// hash_bytes_uint32 of the 32-bit word at p; len is not used.
uint32_t uint32_hash(const void *p, size_t len);

// ---- digests ----------------------------------------------------------------

// The server's own digest: the MD5 steps carried out on 64-bit words. Stored
// password digests depend on it; it differs from MD5.
void str_md5(const void *data, int len, unsigned char out[16]);
// The MD5 digest.
void str_md5_new(const void *data, int len, unsigned char out[16]);
