// Literal constants: every grammar literal becomes a constant whose value
// is already converted to the literal's type.
#include <cfloat>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/type_table.h"

namespace {

Expr *as_expr(ExprConst *c) { return reinterpret_cast<Expr *>(c); }

void set_value(ExprConst *c, const void *p, uint32_t n) { var_set_bytes(&c->value, p, n); }

// A value that points at text owned by someone else (the literal).
void set_pointed(ExprConst *c, const char *text, uint32_t n) {
  if (n <= 8) {
    set_value(c, text, n);
    return;
  }
  c->value.val.ptr = const_cast<char *>(text);
  c->value.len = n;
  c->value.flags = VAR_NOTNULL | VAR_BYPTR;
}

ExprConst *char_const(const char *text) {
  ExprConst *c = make_const(get_type(TID_CHAR), 0);
  uint32_t n = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  set_pointed(c, text ? text : "", n);
  c->typmod = static_cast<int32_t>(n);
  return c;
}

template <class T>
ExprConst *int_const(TypeID id, T v) {
  ExprConst *c = make_const(get_type(id), 0);
  set_value(c, &v, sizeof v);
  return c;
}

// The number of an integer literal in the smallest integer type holding it.
ExprConst *small_int_const(int32_t v) {
  if (v >= -128 && v <= 127) return int_const(TID_I1, static_cast<int8_t>(v));
  if (v >= -32768 && v <= 32767) return int_const(TID_I2, static_cast<int16_t>(v));
  return int_const(TID_I4, v);
}

ExprConst *double_const(double v) { return int_const(TID_R8, v); }

// A decimal text as NUMERIC in its stored form, or beyond NUMERIC's range
// (or 38 digits) as DOUBLE; negate flips the sign (a zero stays positive).
ExprConst *numeric_const(const char *text, bool negate) {
  int len = static_cast<int>(std::strlen(text));
  Decimal d;
  int st = str2numeric(text, len, &d, -1);
  if (st == DEC_OUT_OF_RANGE) {
    double v = atof_zp(text, len);
    return double_const(negate ? -v : v);
  }
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  int n = dec_fix_len(&d);
  d.flag &= static_cast<uint8_t>(~DEC_OVF);
  if (negate) {
    d.flag ^= DEC_NEG;
    n = dec_fix_len(&d);  // a zero keeps its positive sign
  }
  ExprConst *c = make_const(get_type(TID_NUM), 0);
  set_value(c, &d, static_cast<uint32_t>(n));
  return c;
}

// A FLOAT or DOUBLE from decimal text, with the checks of the validating
// reader: malformed text raises 71, a value beyond the type's range 73.
ExprConst *real_const(TypeID id, const char *text) {
  double v = atof_zp(text, static_cast<int>(std::strlen(text)));
  if (id == TID_R8) return double_const(v);
  if (v > FLT_MAX || v < -FLT_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return int_const(TID_R4, static_cast<float>(v));
}

ExprConst *int_text_const(TypeID id, const char *text) {
  int len = static_cast<int>(std::strlen(text)), st = 0;
  ExprConst *c;
  switch (id) {
    case TID_I1: c = int_const(id, str2i1(text, len, &st)); break;
    case TID_I2: c = int_const(id, str2i2(text, len, &st)); break;
    case TID_I4: c = int_const(id, str2i4(text, len, &st)); break;
    default: c = int_const(id, str2i8(text, len, &st)); break;
  }
  if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  return c;
}

bool true_text(const char *s) {
  if ((s[0] == 'T' || s[0] == 't') && s[1] == '\0') return true;
  static const char kTrue[] = "TRUE";
  for (int i = 0; i < 5; i++) {
    char ch = s[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (ch != kTrue[i]) return false;
  }
  return true;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// The bytes of a hexadecimal text (an odd count gets a leading zero
// half-byte) in a block of the current context; *n their number.
char *hex_bytes(const char *text, uint32_t *n) {
  size_t digits = std::strlen(text);
  for (size_t i = 0; i < digits; i++)
    if (hex_digit(text[i]) < 0) zp_raise(ZP_ERROR, ERR_HEX_STR);
  *n = static_cast<uint32_t>((digits + 1) / 2);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), *n + 1));
  size_t i = 0, o = 0;
  if (digits % 2) out[o++] = static_cast<char>(hex_digit(text[i++]));
  for (; i < digits; i += 2) out[o++] = static_cast<char>(hex_digit(text[i]) << 4 | hex_digit(text[i + 1]));
  return out;
}

void check_bits(const char *text) {
  for (const char *p = text; *p; ++p)
    if (*p != '0' && *p != '1') zp_raise(ZP_ERROR, ERR_BIT_STR);
}

// The BIT layout of a bit text: a 4-byte big-endian bit count, then the
// bits packed eight to a byte, right-aligned (the last digit is the lowest
// bit of the last byte).
char *bit_layout(const char *text, uint32_t *n) {
  uint32_t bits = static_cast<uint32_t>(std::strlen(text)), bytes = (bits + 7) / 8;
  *n = 4 + bytes;
  char *out = static_cast<char *>(mc_alloc0(curr_mem(), *n + 1));
  out[0] = static_cast<char>(bits >> 24);
  out[1] = static_cast<char>(bits >> 16);
  out[2] = static_cast<char>(bits >> 8);
  out[3] = static_cast<char>(bits);
  for (uint32_t i = 0; i < bits; i++) {
    uint32_t from_end = bits - 1 - i;  // bit position counted from the last digit
    if (text[i] == '1') out[4 + bytes - 1 - from_end / 8] |= static_cast<char>(1 << (from_end % 8));
  }
  return out;
}

// A FLOAT or DOUBLE whose memory bytes are given in text order by groups
// of eight bits (first digit the highest bit).
ExprConst *bits_real(TypeID id, const char *text) {
  size_t want = id == TID_R8 ? 64 : 32;
  if (std::strlen(text) != want) zp_raise(ZP_ERROR, CONST_ERR);
  char bytes[8];
  for (size_t b = 0; b < want / 8; b++) {
    int v = 0;
    for (size_t i = 0; i < 8; i++) v = v << 1 | (text[b * 8 + i] - '0');
    bytes[b] = static_cast<char>(v);
  }
  ExprConst *c = make_const(get_type(id), 0);
  set_value(c, bytes, static_cast<uint32_t>(want / 8));
  return c;
}

ExprConst *hex_const(TType *t, const char *text) {
  uint32_t n = 0;
  char *bytes = hex_bytes(text, &n);
  if (t == nullptr) {
    ExprConst *c = make_const(get_type(TID_BIN), 0);
    set_value(c, bytes, n);
    return c;
  }
  switch (t->type_id) {
    case TID_R8:
    case TID_R4: {
      if (std::strlen(text) != (t->type_id == TID_R8 ? 16u : 8u)) zp_raise(ZP_ERROR, CONST_ERR);
      ExprConst *c = make_const(t, 0);
      set_value(c, bytes, n);
      return c;
    }
    case TID_CHAR: {
      ExprConst *c = make_const(t, 0);
      set_value(c, bytes, n);
      return c;
    }
    default: zp_raise(ZP_ERROR, CONST_ERR);
  }
}

ExprConst *bit_const(TType *t, const char *text) {
  check_bits(text);
  // An untyped bit string is a BIT value of as many bits as it has digits.
  if (t == nullptr) t = get_type(TID_BIT);
  switch (t->type_id) {
    case TID_R8:
    case TID_R4: return bits_real(t->type_id, text);
    case TID_BIT:
    case TID_CHAR: {
      uint32_t n = 0;
      char *bytes = bit_layout(text, &n);
      ExprConst *c = make_const(t, 0);
      set_value(c, bytes, n);
      return c;
    }
    default: zp_raise(ZP_ERROR, CONST_ERR);
  }
}

// The constant of text read by the type's text input under length word
// mod, as a cast from CHAR would read it.
ExprConst *text_input_const(TType *t, const char *text, int32_t mod) {
  if (t->in == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ExprConst *c = make_const(t, 0);
  ZPVar src{};
  src.val.ptr = const_cast<char *>(text ? text : "");
  src.len = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  src.flags = VAR_NOTNULL | VAR_BYPTR;
  t->in(&src, mod, &c->value);
  return c;
}

// A string literal typed by the type name written before it, with the
// length word the grammar gave it.
ExprConst *typed_string(TType *t, const char *text, int32_t type_mod) {
  switch (t->type_id) {
    case TID_BOOL: {
      ExprConst *c = make_const(t, 0);
      uint8_t b = true_text(text) ? 1 : 0;
      set_value(c, &b, 1);
      return c;
    }
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8: return int_text_const(t->type_id, text);
    case TID_NUM: return numeric_const(text, false);
    case TID_R4:
    case TID_R8: return real_const(t->type_id, text);
    case TID_CHAR: return char_const(text);
    case TID_DATE:
    case TID_TIME:
    case TID_DT:
    case TID_DTZ: return text_input_const(t, text, -1);
    default:
      // TIME WITH TIME ZONE and interval texts are read by the type's text
      // input under the literal's length word (an interval literal's
      // declared precisions, the fraction digits of a time).
      if (t->type_id == TID_TZ || (t->type_id >= TID_Y && t->type_id <= TID_S))
        return text_input_const(t, text, type_mod);
      return make_const(t, 0);  // any other type: a NULL of that type
  }
}

// An integer literal typed by an interval unit.
ExprConst *typed_int(TType *t, int32_t v) {
  switch (t->type_id) {
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI: return int_const(t->type_id, v);
    case TID_S: return int_const(t->type_id, static_cast<int64_t>(v) * 1000000);
    default: return make_const(t, 0);
  }
}

// The length word of a literal's constant: the byte length of a CHAR, the
// bit count of a BIT, otherwise 0.
void set_length_word(ExprConst *c) {
  c->typmod = 0;
  if (c->type == nullptr || var_is_null(&c->value)) return;
  if (c->type->type_id == TID_CHAR) {
    c->typmod = static_cast<int32_t>(c->value.len);
  } else if (c->type->type_id == TID_BIT && c->value.len >= 4) {
    const unsigned char *d = reinterpret_cast<const unsigned char *>(var_data(&c->value));
    c->typmod = static_cast<int32_t>(static_cast<uint32_t>(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3]);
  }
}

}  // namespace

// The constant of a grammar literal, by its value kind: booleans, integers
// in the smallest integer type, decimals as NUMERIC (DOUBLE beyond it),
// strings as CHAR or converted to the type written before them, hexadecimal
// strings as BINARY (or the bytes of a FLOAT, DOUBLE or CHAR), bit strings
// as BIT (or typed FLOAT, DOUBLE or CHAR), NULL of the NULL type. An unknown type name
// raises 70; any other kind (MAXVALUE) 303.
Expr *parse_const(Query *, Node *lit) {
  ConstNode *n = reinterpret_cast<ConstNode *>(lit);
  const NodeTag kind = n->val.tag;
  const char *text = n->val.val.str;
  TType *typed = nullptr;
  if (n->type_name != nullptr && kind != T_Boolean && kind != T_Numeric && kind != T_Null) {
    typed = get_type(n->type_name);
    if (typed == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, n->type_name);
  }
  ExprConst *c;
  switch (kind) {
    case T_Boolean: {
      // 1 TRUE, 0 FALSE; any other byte (a comparison with a plain NULL
      // literal gives 255) is the unknown truth value, a NULL BOOLEAN.
      c = make_const(get_type(TID_BOOL), 0);
      const uint8_t b = static_cast<uint8_t>(n->val.val.ival);
      if (b == 0 || b == 1) set_value(c, &b, 1);
      break;
    }
    case T_Integer: c = typed ? typed_int(typed, n->val.val.ival) : small_int_const(n->val.val.ival); break;
    case T_Numeric: c = numeric_const(text, false); break;
    case T_String: c = typed ? typed_string(typed, text, n->type_mod) : char_const(text); break;
    case T_HexString: c = hex_const(typed, text); break;
    case T_BitString: c = bit_const(typed, text); break;
    case T_Null: c = make_const(get_type(TID_NULL), 0); break;
    default: zp_raise(ZP_ERROR, CONST_ERR);
  }
  set_length_word(c);
  return as_expr(c);
}

// The constant of -literal: an integer becomes INTEGER whatever its size, a
// decimal or string text NUMERIC with the sign flipped (DOUBLE beyond
// NUMERIC); other kinds raise 303.
Expr *parse_neg_const(Query *, Node *lit) {
  ConstNode *n = reinterpret_cast<ConstNode *>(lit);
  switch (n->val.tag) {
    case T_Integer: return as_expr(int_const(TID_I4, static_cast<int32_t>(-static_cast<int64_t>(n->val.val.ival))));
    case T_Numeric:
    case T_String: return as_expr(numeric_const(n->val.val.str ? n->val.val.str : "", true));
    default: zp_raise(ZP_ERROR, CONST_ERR);
  }
}
