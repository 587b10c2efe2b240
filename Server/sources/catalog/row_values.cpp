// Value checks and normalisation of row cells: see row_values.h.
#include "catalog/row_values.h"

#include <cstring>
#include <string>

#include "catalog/row_hooks_iface.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "types/array/array.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/string/char_type.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kMaxVarLen = 59999;
constexpr int kMaxBits = 60000;
constexpr int kErrDataLen = 1212;

// Replaces the value of v by n bytes from p (copied first: p may lie in
// v's own buffer).
void set_value(ZPVar *v, const char *p, int n) {
  std::string copy(p, static_cast<size_t>(n));
  var_set_bytes(v, copy.data(), static_cast<uint32_t>(n));
  v->len = static_cast<uint32_t>(n);
  v->flags |= VAR_NOTNULL;
}

// Contract: trailing 0x00 and 0x20 bytes go; a value of more characters
// than the declared length (when positive) is cut to that many characters
// of the database character set, with warning 1213 (str_trunc_warning on)
// or error 1213. A varying value over 59999 bytes raises 1213. A fixed
// column of storage length L: insert keeps a value of L bytes or more at
// length L, else (and always on update) the value is padded with 0x00 to L.
void check_string(Table *t, int col, ZPVar *v, bool insert) {
  Field &f = t->fields[col];
  const char *b = var_data(v);
  int len = static_cast<int>(v->len);
  while (len > 0 && (b[len - 1] == ' ' || b[len - 1] == '\0')) len--;
  int decl = f.scale;
  if (decl > 0 && len > decl) {
    const CharSet *cs = str_db_cset();
    int bytes = static_cast<int>(cs->charset_ops->charpos(cs, b, b + len, static_cast<size_t>(decl)));
    if (bytes < len) {
      if (!str_trunc_warning) zp_raise(ZP_ERROR, ERR_STR_TRUNC, col + 1, f.name);
      set_error(1, ERR_STR_TRUNC, col + 1, f.name);
      len = bytes;
    }
  }
  if (f.varying) {
    if (len > kMaxVarLen) zp_raise(ZP_ERROR, ERR_STR_TRUNC, col + 1, f.name);
    v->len = static_cast<uint32_t>(len);
    return;
  }
  int L = f.stored_len;
  if (L <= 0) {
    v->len = static_cast<uint32_t>(len);
    return;
  }
  if (insert && len >= L) {
    v->len = static_cast<uint32_t>(L);
    return;
  }
  if (len > L) len = L;
  std::string padded(static_cast<size_t>(L), '\0');
  std::memcpy(padded.data(), b, static_cast<size_t>(len));
  set_value(v, padded.data(), L);
}

// Contract: a value whose scale differs from the column's is rescaled
// (1212 when it cannot be) and kept in its shortest form, a zero without
// its sign; on update it is then padded to the column's storage length.
// check_numeric follows in every case: precision exceeded raises 1212.
void check_num(Table *t, int col, ZPVar *v, bool insert) {
  Field &f = t->fields[col];
  const auto *d = reinterpret_cast<const Decimal *>(var_data(v));
  int len = static_cast<int>(v->len);
  if (len < 1) zp_raise(ZP_ERROR, kErrDataLen, col + 1, f.name);
  int col_scale = f.scale & 0xFF;
  if (f.scale != -1 && dec_scale(d) != col_scale) {
    Decimal out{};
    if (numeric_adj_scale(d, len, f.scale, &out) != DEC_OK) zp_raise(ZP_ERROR, kErrDataLen, col + 1, f.name);
    int n = dec_fix_len(&out);
    set_value(v, reinterpret_cast<const char *>(&out), n);
    d = reinterpret_cast<const Decimal *>(var_data(v));
    len = n;
  }
  if (check_numeric(d, len, f.scale) == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, kErrDataLen, col + 1, f.name);
  if (!insert && f.stored_len > len) pad_value(v, f.stored_len);
}

uint32_t bit_count(const ZPVar *v) {
  if (v->len < 4) return 0;
  const auto *b = reinterpret_cast<const unsigned char *>(var_data(v));
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Contract: a varying bit string within its declared length stays; longer
// than 60000 bits raises 1212, else it is cut to the declared length. A
// fixed one of the declared count only takes the column's byte length; any
// other count is converted to the declared length.
void check_bits(Table *t, int col, ZPVar *v) {
  Field &f = t->fields[col];
  uint32_t bits = bit_count(v);
  auto decl = static_cast<uint32_t>(f.scale);
  if (f.varying || (f.type != nullptr && f.type->type_id == TID_VARBIT)) {
    if (bits <= decl) return;
    if (bits > static_cast<uint32_t>(kMaxBits)) zp_raise(ZP_ERROR, kErrDataLen, col + 1, f.name);
    ZPVar out{};
    bit_to_varbit(v, f.scale, &out);
    set_value(v, var_data(&out), static_cast<int>(out.len));
    var_free(&out);
    return;
  }
  if (bits == decl) {
    if (f.stored_len > 0) v->len = static_cast<uint32_t>(f.stored_len);
    return;
  }
  ZPVar out{};
  bit_to_bit(v, f.scale, &out);
  set_value(v, var_data(&out), static_cast<int>(out.len));
  var_free(&out);
}

}  // namespace

void pad_value(ZPVar *v, int len) {
  int n = static_cast<int>(v->len);
  if (n >= len) return;
  std::string padded(static_cast<size_t>(len), '\0');
  std::memcpy(padded.data(), var_data(v), static_cast<size_t>(n));
  set_value(v, padded.data(), len);
}

void normalise_value(Table *t, int col, ZPVar *v, bool insert) {
  Field &f = t->fields[col];
  int id = f.type != nullptr ? f.type->type_id : 0;
  if (tid_is_array(id)) {
    // An array value is a large-value descriptor, which the row's LOB step
    // stores; a NUMERIC[] value is first fitted to the column's precision
    // and scale.
    if (id == TID_ARR_BASE + TID_NUM && f.scale > 0) num_array_adj_scale(v, f.scale);
    return;
  }
  if (v->flags & VAR_OBJECT) {
    // A BLOB, CLOB, JSON, XML, PATH or POLYGON value is a descriptor, which
    // the row's LOB step converts; other objects are composite values.
    if (id != TID_BLOB && id != TID_CLOB && id != TID_JSON && id != TID_XML && id != TID_PATH && id != TID_POLYGON)
      check_object_value(t, col, v);
    return;
  }
  switch (id) {
    case TID_CHAR:
      check_string(t, col, v, insert);
      break;
    case TID_BIT:
    case TID_VARBIT:
      check_bits(t, col, v);
      break;
    case TID_NUM:
      check_num(t, col, v, insert);
      break;
    case TID_BIN:
      if (static_cast<int>(v->len) > kMaxVarLen) zp_raise(ZP_ERROR, ERR_STR_TRUNC, col + 1, f.name);
      break;
    case TID_OBJECT:
    case TID_VARRAY:
    case TID_NTABLE:
      check_object_value(t, col, v);
      break;
    default:
      break;
  }
}
