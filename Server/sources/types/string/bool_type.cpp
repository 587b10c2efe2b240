// The BOOLEAN type module: descriptor, slots, the casts between BOOLEAN and
// the integer, NUMERIC, CHAR and BINARY types, and its SQL functions.
#include "types/string/bool_type.h"

#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace {

inline uint8_t byte_of(const ZPVar *v) { return static_cast<uint8_t>(var_data(v)[0]); }

// NULL, or a value without bytes, counts as NULL for the casts that say so.
inline bool null_or_empty(const ZPVar *v) { return var_is_null(v) || v->len == 0; }

// True when any of the value's bytes is non-zero (an integer of any width).
bool any_byte_set(const char *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i]) return true;
  return false;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when the k characters at w are a prefix of word, a lower-case ASCII
// word of n letters (letter case ignored); a w longer than the word is not.
// Setting bit 0x20 maps exactly the two cases of a letter onto its
// lower-case form.
inline bool prefix_of(const char *w, int k, const char *word, int n) {
  if (k > n) return false;
  for (int i = 0; i < k; ++i)
    if ((w[i] | 0x20) != word[i]) return false;
  return true;
}

// Reads a truth value from text. Returns 1 or 0, or -1 when the text is none
// of the accepted words. Rules: blanks around the word are dropped; the first
// character chooses the word (true, yes, false, no, on, off, 1, 0) and the
// text must be a prefix of it; "on" and "off" need at least two characters,
// "1" and "0" exactly one.
int parse_truth(const char *p, int len) {
  while (len > 0 && is_blank(*p)) ++p, --len;
  while (len > 0 && is_blank(p[len - 1])) --len;
  if (len == 0) return -1;
  switch (lower(p[0])) {
    case 't': return prefix_of(p, len, "true", 4) ? 1 : -1;
    case 'y': return prefix_of(p, len, "yes", 3) ? 1 : -1;
    case 'f': return prefix_of(p, len, "false", 5) ? 0 : -1;
    case 'n': return prefix_of(p, len, "no", 2) ? 0 : -1;
    case 'o':
      if (len < 2) return -1;
      if (prefix_of(p, len, "on", 2)) return 1;
      return prefix_of(p, len, "off", 3) ? 0 : -1;
    case '1': return len == 1 ? 1 : -1;
    case '0': return len == 1 ? 0 : -1;
    default: return -1;
  }
}

void text_to_bool(const ZPVar *src, ZPVar *out) {
  if (null_or_empty(src)) return var_set_null(out);
  int b = parse_truth(var_data(src), static_cast<int>(src->len));
  if (b < 0) {
    var_set_null(out);
    zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    return;
  }
  bool_set(out, static_cast<uint8_t>(b));
}

void int_to_bool(const ZPVar *src, ZPVar *out) {
  if (null_or_empty(src)) return var_set_null(out);
  uint32_t n = src->len > 8 ? 8 : src->len;
  bool_set(out, any_byte_set(var_data(src), n) ? 1 : 0);
}

}  // namespace

// ---- slots ------------------------------------------------------------------------

int bool_cmp(const char *a, int, const char *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
  return x > y ? 1 : (x == y ? 0 : -1);
}

void bool_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  uint8_t b = byte_of(v);
  char c = b == 1 ? 'T' : (b == 0 ? 'F' : 'U');
  send_len(dbc, 1);
  dbc_send(dbc, &c, 1);
}

void bool_in(ZPVar *text, int n, ZPVar *out) { str_to_bool(text, n, out); }
void bool_out(ZPVar *v, int n, ZPVar *out) { bool_to_str(v, n, out); }

void bool_import(const char *text, int, int len, int, ZPVar *out) {
  if (len <= 0) return var_set_null(out);
  bool t = (len == 4 && prefix_of(text, 4, "true", 4)) || (len == 1 && lower(text[0]) == 't');
  bool_set(out, t ? 1 : 0);
}

void bool_modify(XString *out, const char **cursor, int) {
  uint8_t b = static_cast<uint8_t>(**cursor);
  *cursor += 1;
  *out += b == 1 ? "'T'" : "'F'";
}

void bool_restore(const char *bytes, ZPVar *out, int len, const CharSet *) {
  // An image without a byte has no value to restore.
  if (len == 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  if (static_cast<unsigned>(len) > 1) set_error(ZP_NOTICE, ERR_DATA_FORMAT);
  bool_set(out, static_cast<uint8_t>(bytes[0]));
}

TType *make_type_bool() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "BOOLEAN");
  t->type_id = TID_BOOL;
  t->fixed_size = 1;
  t->compare = bool_cmp;
  t->output = bool_output;
  t->in = bool_in;
  t->out = bool_out;
  t->import = bool_import;
  t->modify = bool_modify;
  t->restore = bool_restore;
  return t;
}

// ---- casts ------------------------------------------------------------------------

void str_to_bool(ZPVar *src, int, ZPVar *out) { text_to_bool(src, out); }

void bool_to_str(ZPVar *src, int n, ZPVar *out) {
  if (var_is_null(src)) return var_set_null(out);
  const char *w = byte_of(src) ? "true" : "false";
  str_cast_store(out, w, static_cast<int>(std::strlen(w)), n);
}

void bool_to_i1(ZPVar *src, int, ZPVar *out) {
  if (null_or_empty(src)) return var_set_null(out);
  ix_set_int(out, static_cast<int8_t>(byte_of(src)), 1);
}

void i1_to_bool(ZPVar *src, int, ZPVar *out) { int_to_bool(src, out); }
void i2_to_bool(ZPVar *src, int, ZPVar *out) { int_to_bool(src, out); }
void i4_to_bool(ZPVar *src, int, ZPVar *out) { int_to_bool(src, out); }
void i8_to_bool(ZPVar *src, int, ZPVar *out) { int_to_bool(src, out); }

// Any non-zero byte of the magnitude (after the sign-and-scale byte) makes a
// non-zero number, fractions included.
void num_to_bool(ZPVar *src, int, ZPVar *out) {
  if (var_is_null(src)) return var_set_null(out);
  bool nz = src->len > 1 && any_byte_set(var_data(src) + 1, src->len - 1);
  bool_set(out, nz ? 1 : 0);
}

void bin_to_bool(ZPVar *src, int, ZPVar *out) {
  if (var_is_null(src)) return var_set_null(out);
  if (src->len != 1) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  bool_set(out, byte_of(src));
}

// ---- SQL functions ------------------------------------------------------------------

void bool_equ_bool(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return var_set_null(r);
  bool_set(r, byte_of(&a->args[0]) == byte_of(&a->args[1]) ? 1 : 0);
}

void bool_ne_bool(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return var_set_null(r);
  bool_set(r, byte_of(&a->args[0]) != byte_of(&a->args[1]) ? 1 : 0);
}

void bool_isnull(SysFuncArgs *a, ZPVar *r) { bool_set(r, var_is_null(&a->args[0]) ? 1 : 0); }

void bool_is_true(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  bool_set(r, byte_of(&a->args[0]));
}

void bool_is_false(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  bool_set(r, byte_of(&a->args[0]) == 0 ? 1 : 0);
}

void num_to_boolean(SysFuncArgs *a, ZPVar *r) { int_to_bool(&a->args[0], r); }

void str_to_boolean(SysFuncArgs *a, ZPVar *r) { text_to_bool(&a->args[0], r); }

void bool2str(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0])) return var_set_null(r);
  if (byte_of(&a->args[0]) == 1)
    SetData(r, "TRUE", 4);
  else
    SetData(r, "FALSE", 5);
}

// ---- registration -------------------------------------------------------------------

namespace {

MthdParam p_bool{"BOOLEAN", nullptr, nullptr, 0, nullptr};
MthdParam p_i8{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};

#define BOOL_FN(sql, ret, param, fn) Method{sql, ret, 1, param, fn, 0, 0, nullptr, 0}
Method bool_mthds[] = {
    BOOL_FN("ISNULL", "BOOLEAN", &p_bool, bool_isnull),
    BOOL_FN("IS_TRUE", "BOOLEAN", &p_bool, bool_is_true),
    BOOL_FN("IS_FALSE", "BOOLEAN", &p_bool, bool_is_false),
    BOOL_FN("TO_BOOLEAN", "BOOLEAN", &p_i8, num_to_boolean),
    BOOL_FN("TO_BOOLEAN", "BOOLEAN", &p_char, str_to_boolean),
    BOOL_FN("TO_CHAR", "CHAR", &p_bool, bool2str),
};
#undef BOOL_FN

// = and <> carry no commutator and no negator.
#define BOOL_OP(sym, fn) \
  Operator{sym, "BOOLEAN", "BOOLEAN", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
Operator bool_ops[] = {BOOL_OP("=", bool_equ_bool), BOOL_OP("<>", bool_ne_bool)};
#undef BOOL_OP

Method *const bool_mthd_ptrs[] = {&bool_mthds[0], &bool_mthds[1], &bool_mthds[2],
                                  &bool_mthds[3], &bool_mthds[4], &bool_mthds[5]};
Operator *const bool_op_ptrs[] = {&bool_ops[0], &bool_ops[1]};
static_assert(sizeof bool_mthd_ptrs / sizeof bool_mthd_ptrs[0] == sizeof bool_mthds / sizeof bool_mthds[0]);

}  // namespace

const RegContrib bool_reg_contrib = {"BOOLEAN", bool_mthd_ptrs, 6, bool_op_ptrs, 2, nullptr, 0};
