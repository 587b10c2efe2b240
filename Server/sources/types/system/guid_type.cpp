// The GUID type module: descriptor, order, client output, import, change-log
// literal, restore, the = and <> operators, UPPER and LOWER, the casts from
// CHAR and BINARY and to CHAR, and the generators SYS_GUID, NEWID,
// GEN_RANDOM_UUID, UUID and SYS_UUID.
//
// A value is 16 bytes in the cell's owned buffer, in the order in which they
// were written or parsed. Its text is 32 upper-case hexadecimal digits, two
// per byte in byte order, high guid_nibble first.
#include "types/system/guid_type.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/string/char_type.h"
#include "types/system/sys_ids.h"
#include "types/type_table.h"

namespace {

constexpr int kGuidLen = 16;

// The little-endian 64-bit word at p (one load on a little-endian host).
uint64_t guid_le64(const unsigned char *p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

void guid_set_bool(ZPVar *r, bool b) {
  var_clear(r);
  r->len = 1;
  r->val.bytes[0] = b ? 1 : 0;
  r->flags |= VAR_NOTNULL;
}

void guid_set(ZPVar *r, const unsigned char *g) { var_set_bytes(r, g, kGuidLen); }

// The 16 bytes of a GUID argument (a shorter value is padded with zeros).
void guid_bytes_of(const ZPVar *v, unsigned char out[16]) {
  std::memset(out, 0, kGuidLen);
  std::memcpy(out, var_data(v), v->len < kGuidLen ? v->len : kGuidLen);
}

void guid_text_result(SysFuncArgs *a, ZPVar *r, bool lower) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    var_set_null(r);
    return;
  }
  unsigned char g[kGuidLen];
  guid_bytes_of(v, g);
  char t[40];
  int n = guid_text(g, t, false);
  if (lower)
    for (int i = 0; i < n; i++)
      if (t[i] >= 'A' && t[i] <= 'F') t[i] = static_cast<char>(t[i] - 'A' + 'a');
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

void guid_dashed_result(const unsigned char *g, ZPVar *r) {
  char t[40];
  int n = guid_text(g, t, true);
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

int guid_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- text forms ---------------------------------------------------------------

int guid_text(const unsigned char *guid, char *out, bool dashed) {
  static const char kHex[] = "0123456789ABCDEF";
  int n = 0;
  for (int i = 0; i < kGuidLen; i++) {
    if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) out[n++] = '-';
    out[n++] = kHex[guid[i] >> 4];
    out[n++] = kHex[guid[i] & 0x0F];
  }
  out[n] = 0;
  return n;
}

// A text with fewer than 32 digits is refused like one with more: a GUID
// never has bytes the text did not give.
void guid_parse(const char *text, int len, unsigned char out[16]) {
  std::memset(out, 0, kGuidLen);
  int digits = 0;
  for (int i = 0; i < len; i++) {
    if (text[i] == '-') continue;
    int x = guid_nibble(text[i]);
    if (x < 0 || digits == 2 * kGuidLen) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    out[digits / 2] = static_cast<unsigned char>(digits % 2 ? out[digits / 2] | x : x << 4);
    digits++;
  }
  if (digits != 2 * kGuidLen) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

// ---- slots --------------------------------------------------------------------

// A missing value orders after every value.
int guid_cmp(const char *a, int, const char *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  const auto *l = reinterpret_cast<const unsigned char *>(a);
  const auto *r = reinterpret_cast<const unsigned char *>(b);
  for (int half = 0; half < 2; half++) {
    const uint64_t x = guid_le64(l + 8 * half), y = guid_le64(r + 8 * half);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

void guid_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  unsigned char g[kGuidLen];
  guid_bytes_of(v, g);
  char t[40];
  int n = guid_text(g, t, false);
  send_len(dbc, static_cast<uint32_t>(n));
  dbc_send(dbc, t, n);
}

// IMPORT text: empty gives NULL; otherwise the digits as for a cast, without
// its length rule.
void guid_import(const char *text, int, int len, int, ZPVar *out) {
  if (text == nullptr || len <= 0) {
    var_set_null(out);
    return;
  }
  unsigned char g[kGuidLen];
  guid_parse(text, len, g);
  guid_set(out, g);
}

void guid_modify(XString *out, const char **cursor, int) {
  char t[40];
  guid_text(reinterpret_cast<const unsigned char *>(*cursor), t, false);
  *out += "'";
  *out += t;
  *out += "'";
  *cursor += kGuidLen;
}

void guid_restore(const char *bytes, ZPVar *out, int len, const CharSet *) {
  var_set_bytes(out, bytes, static_cast<uint32_t>(len > 0 ? len : 0));
}

// ---- operators and functions --------------------------------------------------

void guid_e_cmp(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *l = &a->args[0], *rt = &a->args[1];
  if (var_is_null(l) || var_is_null(rt)) {
    var_set_null(r);
    return;
  }
  guid_set_bool(r, l->len == rt->len && std::memcmp(var_data(l), var_data(rt), l->len) == 0);
}

void guid_ne_cmp(SysFuncArgs *a, ZPVar *r) {
  guid_e_cmp(a, r);
  if (!var_is_null(r)) r->val.bytes[0] = r->val.bytes[0] ? 0 : 1;
}

void guid_upper(SysFuncArgs *a, ZPVar *r) { guid_text_result(a, r, false); }
void guid_lower(SysFuncArgs *a, ZPVar *r) { guid_text_result(a, r, true); }

namespace {

// The kernel's random bytes of one thread, taken 64 identifiers at a time:
// one getrandom call per block instead of one per identifier (the call's
// fixed cost is most of an identifier's). Bytes handed out are cleared.
struct RandomBlock {
  unsigned char bytes[64 * kGuidLen];
  size_t next = sizeof bytes;
};
thread_local RandomBlock t_random;

// Contract: 16 bytes of getrandom(2) output no one else got; a failing
// source raises 1409 and hands out nothing.
void random_guid_bytes(unsigned char out[16]) {
  RandomBlock &b = t_random;
  if (b.next >= sizeof b.bytes) {
    size_t got = 0;
    while (got < sizeof b.bytes) {
      const ssize_t n = getrandom(b.bytes + got, sizeof b.bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
      got += static_cast<size_t>(n);
    }
    b.next = 0;
  }
  std::memcpy(out, b.bytes + b.next, kGuidLen);
  std::memset(b.bytes + b.next, 0, kGuidLen);
  b.next += kGuidLen;
}

}  // namespace

// Version 4 (byte 6 high guid_nibble 4) and the standard variant (byte 8 high
// bits 10) over 16 bytes of the system's random source.
void create_guid_v4(unsigned char out[16]) {
  random_guid_bytes(out);
  out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40);
  out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80);
}

void get_sys_guid(SysFuncArgs *, ZPVar *r) {
  unsigned char g[kGuidLen];
  create_guid_v4(g);
  guid_set(r, g);
}

void get_uuid_v4(SysFuncArgs *, ZPVar *r) {
  unsigned char g[kGuidLen];
  create_guid_v4(g);
  guid_dashed_result(g, r);
}

void get_sys_uuid(SysFuncArgs *, ZPVar *r) {
  uint8_t g[kGuidLen];
  sys_id_calls.alloc_guid(g);
  guid_dashed_result(g, r);
}

// ---- casts --------------------------------------------------------------------

// CHAR to GUID: 32 digits, plain or dashed (36 characters).
void str2guid(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) {
    var_set_null(r);
    return;
  }
  if (src->len != 32 && src->len != 36) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  unsigned char g[kGuidLen];
  guid_parse(var_data(src), static_cast<int>(src->len), g);
  guid_set(r, g);
}

void bin_to_guid(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) {
    var_set_null(r);
    return;
  }
  if (src->len != kGuidLen) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  guid_set(r, reinterpret_cast<const unsigned char *>(var_data(src)));
}

// GUID to CHAR: the 32 digits, cut to a positive target length shorter than
// them (notice or error 963 as for every cut text).
void guid2str(ZPVar *src, int n, ZPVar *r) {
  if (var_is_null(src)) {
    var_set_null(r);
    return;
  }
  unsigned char g[kGuidLen];
  guid_bytes_of(src, g);
  char t[40];
  int len = guid_text(g, t, false);
  if (n > 0 && n < len) {
    str_trunc_notice();
    len = n;
  }
  var_set_bytes(r, t, static_cast<uint32_t>(len));
}

// ---- descriptor ---------------------------------------------------------------

TType *make_type_guid() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "GUID");
  t->type_id = TID_GUID;
  t->fixed_size = kGuidLen;
  t->compare = guid_cmp;
  t->output = guid_output;
  t->import = guid_import;
  t->modify = guid_modify;
  t->restore = guid_restore;
  return t;
}
