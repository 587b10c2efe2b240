// The ROWID type module: descriptor, client output, change-log literal,
// comparison operators, MIN and MAX, ROWIDTOCHAR, ROWPOS_TO_ROWID_STR and
// the casts between ROWID and CHAR.
//
// A ROWID value is the 16-byte row address of table storage: one
// little-endian word (store << 32 | block << 16 | slot), then the record id
// of an index-organised row. Users always see it as base64 text.
#include "types/system/rowid_type.h"

#include <cstring>

#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/string/binary_type.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace {

constexpr int kRowidLen = 16;

void set_bool(ZPVar *r, bool b) {
  var_clear(r);
  r->len = 1;
  r->val.bytes[0] = b ? 1 : 0;
  r->flags |= VAR_NOTNULL;
}

// Byte order over the left length; a shorter right value orders first
// once the common bytes are equal (never reads past either value).
int bytes_cmp(const char *a, int alen, const char *b, int blen) {
  int n = alen < blen ? alen : blen;
  int c = std::memcmp(a, b, static_cast<size_t>(n > 0 ? n : 0));
  if (c || alen <= blen) return c;
  return 1;
}

// Compares the two operands; false when either is NULL (result made NULL).
bool operands(SysFuncArgs *a, ZPVar *r, int *cmp) {
  const ZPVar *l = &a->args[0], *rt = &a->args[1];
  if (var_is_null(l) || var_is_null(rt)) {
    var_set_null(r);
    return false;
  }
  *cmp = bytes_cmp(var_data(l), static_cast<int>(l->len), var_data(rt), static_cast<int>(rt->len));
  return true;
}

// Writes the base64 text of len bytes as a string result of at least 36
// characters' room.
void base64_result(const void *bytes, int len, ZPVar *r) {
  int room = 4 * ((len + 2) / 3);
  if (room < 36) room = 36;
  // A row address encodes into a few dozen bytes: the stack holds it.
  char local[72];
  bool small = room + 1 <= static_cast<int>(sizeof local);
  char *tmp = small ? local : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(room) + 1));
  int n = base64_encode(bytes, len, tmp);
  var_set_bytes(r, tmp, static_cast<uint32_t>(n));
  if (!small) mc_free(tmp);
}

struct RiState {
  char v[kRowidLen];
  char has;
};
static_assert(sizeof(RiState) == RI_AGG_STATE, "ROWID aggregate state is 17 bytes");

// Folds a value into a MIN (want < 0) or MAX (want > 0) state.
void ri_accum(void *st, ZPVar *v, int want) {
  if (var_is_null(v)) return;
  RiState *s = static_cast<RiState *>(st);
  char val[kRowidLen] = {0};
  std::memcpy(val, var_data(v), v->len < kRowidLen ? v->len : kRowidLen);
  if (!s->has) {
    std::memcpy(s->v, val, kRowidLen);
    s->has = 1;
    return;
  }
  int c = std::memcmp(val, s->v, kRowidLen);
  if ((want < 0 && c < 0) || (want > 0 && c > 0)) std::memcpy(s->v, val, kRowidLen);
}

void ri_merge(void *st, void *other, int want) {
  RiState *s = static_cast<RiState *>(st);
  const RiState *o = static_cast<const RiState *>(other);
  if (!o->has) return;
  if (!s->has) {
    std::memcpy(s, o, sizeof(RiState));
    return;
  }
  int c = std::memcmp(s->v, o->v, kRowidLen);
  if ((want < 0 && c > 0) || (want > 0 && c < 0)) std::memcpy(s->v, o->v, kRowidLen);
}

void ri_result(void *st, ZPVar *r) {
  RiState *s = static_cast<RiState *>(st);
  if (!s->has) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, s->v, kRowidLen);
}

}  // namespace

// ---- slots --------------------------------------------------------------------

// A missing value orders after every value; otherwise the byte comparison's
// own result is returned (not folded to -1 and 1).
int ri_cmp(const char *a, int alen, const char *b, int blen) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return bytes_cmp(a, alen, b, blen);
}

void rowid_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v) || v->len == 0) {
    send_len(dbc, 0);
    return;
  }
  int n = 0;
  char *text = base64_encode(var_data(v), static_cast<int>(v->len), &n);
  send_len(dbc, static_cast<uint32_t>(n));
  dbc_send(dbc, text, n);
  mc_free(text);
}

// ROWID columns are neither loaded from IMPORT text nor rebuilt from a backup.
void ri_import(const char *, int, int, int, ZPVar *out) { var_set_null(out); }
void ri_restore(const char *, ZPVar *out, int, const CharSet *) { var_set_null(out); }

void ri_modify(XString *out, const char **cursor, int len) {
  if (len < 0) len = 0;
  int n = 0;
  char *text = base64_encode(*cursor, len, &n);
  *out += "'";
  *out += text;
  *out += "'";
  mc_free(text);
  *cursor += len;
}

// ---- operators ----------------------------------------------------------------

#define ZP_RI_OP(name, test)                 \
  void name(SysFuncArgs *a, ZPVar *r) {      \
    int c;                                   \
    if (operands(a, r, &c)) set_bool(r, test); \
  }
ZP_RI_OP(rowid_e_cmp, c == 0)
ZP_RI_OP(rowid_ne_cmp, c != 0)
ZP_RI_OP(rowid_g_cmp, c > 0)
ZP_RI_OP(rowid_ge_cmp, c >= 0)
ZP_RI_OP(rowid_l_cmp, c < 0)
ZP_RI_OP(rowid_le_cmp, c <= 0)
#undef ZP_RI_OP

// ---- MIN and MAX --------------------------------------------------------------

void ri_min_ini(void *st) { std::memset(st, 0, RI_AGG_STATE); }
void ri_min(void *st, ZPVar *v) { ri_accum(st, v, -1); }
void ri_min_final(void *) {}
void ri_min_merge(void *st, void *other) { ri_merge(st, other, -1); }
void ri_min_result(void *st, ZPVar *r) { ri_result(st, r); }
void ri_max_ini(void *st) { std::memset(st, 0, RI_AGG_STATE); }
void ri_max(void *st, ZPVar *v) { ri_accum(st, v, 1); }
void ri_max_final(void *) {}
void ri_max_merge(void *st, void *other) { ri_merge(st, other, 1); }
void ri_max_result(void *st, ZPVar *r) { ri_result(st, r); }

// ---- functions ----------------------------------------------------------------

void rowid2char(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    var_set_null(r);
    return;
  }
  base64_result(var_data(v), static_cast<int>(v->len), r);
}

// The heap-row address at a BIGINT row position: the position as the first
// word, a zero record id.
void rowpos2rowidstr(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    var_set_null(r);
    return;
  }
  uint64_t pos = 0;
  std::memcpy(&pos, var_data(v), v->len < 8 ? v->len : 8);
  unsigned char addr[kRowidLen] = {0};
  for (int i = 0; i < 8; ++i) addr[i] = static_cast<unsigned char>(pos >> (8 * i));
  base64_result(addr, kRowidLen, r);
}

// ---- casts --------------------------------------------------------------------

// ROWID to CHAR: the base64 text, cut to a positive target length shorter
// than it (notice or error 963 as for every cut text).
void rowid_to_str(ZPVar *src, int n, ZPVar *r) {
  if (var_is_null(src)) {
    var_set_null(r);
    return;
  }
  int len = 0;
  char *text = base64_encode(var_data(src), static_cast<int>(src->len), &len);
  if (n > 0 && n < len) {
    str_trunc_notice();
    len = n;
  }
  var_set_bytes(r, text, static_cast<uint32_t>(len));
  mc_free(text);
}

// CHAR to ROWID: the first 31 bytes of the text are base64-decoded; the value
// is always 16 bytes, and what the text does not fill is zero. Malformed text
// raises nothing.
void str_to_rowid(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) {
    var_set_null(r);
    return;
  }
  char text[32];
  uint32_t tl = src->len < 31 ? src->len : 31;
  std::memcpy(text, var_data(src), tl);
  text[tl] = 0;
  char bytes[kRowidLen + 8] = {0};  // 31 characters decode to at most 23 bytes and a NUL
  base64_decode(text, static_cast<int>(tl), bytes);
  var_set_bytes(r, bytes, kRowidLen);
}

// ---- descriptor ---------------------------------------------------------------

TType *make_type_rowid() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "ROWID");
  t->type_id = TID_ROWID;
  t->fixed_size = 24;  // the text length; every value is 16 bytes
  t->compare = ri_cmp;
  t->output = rowid_output;
  t->import = ri_import;
  t->modify = ri_modify;
  t->restore = ri_restore;
  return t;
}
