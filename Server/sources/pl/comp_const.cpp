// Constants of a PL unit: the constant area and the constant instructions.
#include "pl/comp_const.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_nodes.h"
#include "pl/comp_errors.h"
#include "pl/compiler.h"
#include "pl/const_iface.h"
#include "sql/parse_expr.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/type_table.h"

namespace {


// Appends one entry of len data bytes (and the two bytes after it, zero)
// and returns its offset.
int32_t append_entry(Compiler *c, const void *data, int len) {
  if (len < 0) len = 0;
  uint32_t off = (c->const_len + 3u) & ~3u;
  if (off + static_cast<uint32_t>(len) + 16u >= c->const_capacity) {
    uint32_t cap = c->const_capacity + static_cast<uint32_t>(len) + PL_CONST_STEP;
    MemCtx *m = c->buf_mem ? c->buf_mem : curr_mem();
    c->consts = static_cast<char *>(c->consts ? mc_realloc(m, c->consts, cap) : mc_alloc0(m, cap));
    std::memset(c->consts + c->const_capacity, 0, cap - c->const_capacity);
    c->const_capacity = cap;
  }
  int32_t l = len;
  std::memcpy(c->consts + off, &l, 4);
  if (len > 0) std::memcpy(c->consts + off + 4, data, static_cast<size_t>(len));
  c->consts[off + 4 + len] = 0;
  c->consts[off + 5 + len] = 0;
  c->const_len = off + 4u + static_cast<uint32_t>(len) + 2u;
  return static_cast<int32_t>(off);
}

void emit_i64(Compiler *c, uint32_t op, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  emit_code(c, op);
  emit_code(c, static_cast<uint32_t>(u));
  emit_code(c, static_cast<uint32_t>(u >> 32));
}

void emit_double(Compiler *c, double d) {
  int64_t bits;
  std::memcpy(&bits, &d, 8);
  emit_i64(c, PLOP_CONST_D, bits);
}

void emit_float(Compiler *c, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  emit_op(c, PLOP_CONST_F, bits);
}

ConstNode *as_lit(Node *n) { return reinterpret_cast<ConstNode *>(n); }

ExprConst *lit_value(Node *lit) { return reinterpret_cast<ExprConst *>(parse_const(nullptr, lit)); }

// The literal cast to t with length word len; null when the cast leaves
// something that is not a constant.
ExprConst *lit_cast(Node *lit, TType *t, int32_t len) {
  Expr *e = cast_expr(parse_const(nullptr, lit), t, len);
  return e && e->tag == T_ExprConst ? reinterpret_cast<ExprConst *>(e) : nullptr;
}

TypeID const_tid(const ExprConst *k) { return k && k->type ? k->type->type_id : 0; }
bool const_null(const ExprConst *k) { return k == nullptr || var_is_null(&k->value); }
const char *const_bytes(const ExprConst *k) { return var_data(&k->value); }
int const_len(const ExprConst *k) { return static_cast<int>(k->value.len); }

// The integer of an integer-typed constant (TINYINT .. BIGINT).
int64_t const_int(const ExprConst *k) { return fixed_int_value(const_tid(k), const_bytes(k)); }

double const_real(const ExprConst *k) {
  const char *p = const_bytes(k);
  switch (const_tid(k)) {
    case TID_R4: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case TID_R8: {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    }
    case TID_NUM: return numeric2r8(reinterpret_cast<const Decimal *>(p), const_len(k));
    default: return static_cast<double>(const_int(k));
  }
}

bool is_int_tid(TypeID t) { return t >= TID_I1 && t <= TID_I8; }
bool is_num_tid(TypeID t) { return t >= TID_I1 && t <= TID_R8; }

// A 32-bit or 64-bit stored value (dates, times, intervals) as the
// instruction that pushes it.
void emit_fixed(Compiler *c, const ExprConst *k) {
  const char *p = const_bytes(k);
  if (const_len(k) >= 8) {
    int64_t v;
    std::memcpy(&v, p, 8);
    emit_i64(c, PLOP_CONST_L, v);
  } else {
    int32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(const_len(k) < 4 ? const_len(k) : 4));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(v));
  }
}

// The typed literal (or number text) k in its own type; false when it has
// no constant form.
bool emit_own(Compiler *c, const ExprConst *k) {
  TypeID t = const_tid(k);
  bool known = (t >= TID_I1 && t <= TID_NUM) || t == TID_R8 || (t >= TID_DATE && t <= TID_S);
  if (!known) return false;
  if (const_null(k)) {
    emit_op(c, PLOP_CONST_NULL);
    return true;
  }
  switch (t) {
    case TID_I1: emit_op(c, PLOP_CONST_I1, static_cast<uint32_t>(const_int(k))); return true;
    case TID_I2: emit_op(c, PLOP_CONST_I2, static_cast<uint32_t>(const_int(k))); return true;
    case TID_I4: emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(const_int(k))); return true;
    case TID_I8: emit_i64(c, PLOP_CONST_L, const_int(k)); return true;
    case TID_NUM:
      emit_op(c, PLOP_CONST_N,
              static_cast<uint32_t>(make_const_num(c, reinterpret_cast<const Decimal *>(const_bytes(k)), const_len(k))));
      return true;
    case TID_R8: emit_double(c, const_real(k)); return true;
    case TID_DATE:
    case TID_TIME:
    case TID_DT: emit_fixed(c, k); return true;
    case TID_TZ:
    case TID_DTZ: emit_op(c, PLOP_CONST_STR, static_cast<uint32_t>(make_const_str(c, const_bytes(k), const_len(k)))); return true;
    default:
      if (t >= TID_Y && t <= TID_S) {
        emit_fixed(c, k);
        return true;
      }
      return false;
  }
}

// Decimal text of a number constant, in buf (DEC_STR_SIZE bytes at least).
void number_text(const ExprConst *k, char *buf) {
  TypeID t = const_tid(k);
  if (is_int_tid(t)) {
    std::snprintf(buf, DEC_STR_SIZE, "%lld", static_cast<long long>(const_int(k)));
  } else if (t == TID_NUM) {
    numeric2str(reinterpret_cast<const Decimal *>(const_bytes(k)), const_len(k), buf);
  } else if (t == TID_R4) {
    float f;
    std::memcpy(&f, const_bytes(k), 4);
    float_to_shortest_decimal_buf(f, buf);
  } else {
    double_to_shortest_decimal_buf(const_real(k), buf);
  }
}

bool text_is(const char *s, const char *word) { return pl_word_eq(s, word); }

// The small integer targets: TINYINT, SMALLINT and INTEGER.
void small_int_as(Compiler *c, ConstNode *n, TypeID t) {
  int64_t lo = t == TID_I1 ? -128 : t == TID_I2 ? -32768 : INT32_MIN;
  int64_t hi = t == TID_I1 ? 127 : t == TID_I2 ? 32767 : INT32_MAX;
  uint32_t op = t == TID_I1 ? PLOP_CONST_I1 : t == TID_I2 ? PLOP_CONST_I2 : PLOP_CONST_I;
  switch (n->val.tag) {
    case T_String: {
      const char *s = n->val.val.str ? n->val.val.str : "";
      int st = 0, len = static_cast<int>(std::strlen(s));
      int64_t v = t == TID_I1 ? str2i1(s, len, &st) : t == TID_I2 ? str2i2(s, len, &st) : str2i4(s, len, &st);
      if (st == DEC_OUT_OF_RANGE) {
        add_parse_error(PLE_DATA_LEN);
      } else if (st == DEC_BAD_TEXT) {
        add_parse_error(PLE_DATA_FORMAT);
      } else {
        emit_op(c, op, static_cast<uint32_t>(v));
      }
      return;
    }
    case T_Integer: {
      int64_t v = n->val.val.ival;
      if (v < lo || v > hi)
        add_parse_error(PLE_DATA_LEN);
      else
        emit_op(c, op, static_cast<uint32_t>(v));
      return;
    }
    case T_Numeric: {
      // A number text is rounded down; the instruction is CONST_I whatever
      // the target width.
      double v = std::floor(std::strtod(n->val.val.str ? n->val.val.str : "0", nullptr));
      if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)))
        add_parse_error(PLE_DATA_LEN);
      else
        emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(static_cast<int32_t>(v)));
      return;
    }
    default: add_parse_error(PLE_CONST); return;
  }
}

void bool_as(Compiler *c, ConstNode *n) {
  switch (n->val.tag) {
    case T_Boolean: emit_op(c, PLOP_CONST_BOOL, static_cast<uint32_t>(static_cast<int8_t>(n->val.val.ival))); return;
    case T_Integer:
      if (n->val.val.ival == 0 || n->val.val.ival == 1)
        emit_op(c, PLOP_CONST_BOOL, static_cast<uint32_t>(n->val.val.ival));
      else
        add_parse_error(PLE_CONST);
      return;
    case T_String: {
      const char *s = n->val.val.str ? n->val.val.str : "";
      if (text_is(s, "TRUE") || text_is(s, "T"))
        emit_op(c, PLOP_CONST_BOOL, 1);
      else if (text_is(s, "FALSE") || text_is(s, "F") || text_is(s, "UNKNOW") || text_is(s, "U"))
        emit_op(c, PLOP_CONST_BOOL, 0);
      else
        add_parse_error(PLE_CONST);
      return;
    }
    default: add_parse_error(PLE_CONST); return;
  }
}

void bigint_as(Compiler *c, Node *lit) {
  ExprConst *k = lit_value(lit);
  TypeID t = const_tid(k);
  if (const_null(k)) {
    emit_op(c, PLOP_CONST_NULL);
    return;
  }
  if (is_int_tid(t)) {
    emit_i64(c, PLOP_CONST_L, const_int(k));
  } else if (t == TID_NUM) {
    int st = 0;
    int64_t v = numeric2i8(reinterpret_cast<const Decimal *>(const_bytes(k)), const_len(k), &st);
    emit_i64(c, PLOP_CONST_L, v);
    if (st == DEC_OUT_OF_RANGE) add_parse_error(PLE_DATA_LEN);
  } else if (t == TID_R4 || t == TID_R8) {
    double v = const_real(k);
    if (v >= -9.223372036854776e18 && v < 9.223372036854776e18)
      emit_i64(c, PLOP_CONST_L, static_cast<int64_t>(v));
    else
      add_parse_error(PLE_DATA_LEN);
  } else if (t == TID_CHAR) {
    int st = 0;
    int64_t v = str2i8(const_bytes(k), const_len(k), &st);
    if (st == DEC_OUT_OF_RANGE)
      add_parse_error(PLE_DATA_LEN);
    else if (st == DEC_BAD_TEXT)
      add_parse_error(PLE_DATA_FORMAT);
    else
      emit_i64(c, PLOP_CONST_L, v);
  } else {
    add_parse_error(PLE_CONST);
  }
}

void numeric_as(Compiler *c, Node *lit, int32_t prec) {
  ExprConst *k = lit_value(lit);
  TypeID t = const_tid(k);
  if (const_null(k)) {
    emit_op(c, PLOP_CONST_NULL);
    return;
  }
  Decimal d{};
  int len = DEC_MAX_LEN, st = DEC_OK;
  if (t == TID_I1 || t == TID_I2 || t == TID_I4) {
    st = i42numeric(static_cast<int32_t>(const_int(k)), &d, prec);
  } else if (t == TID_I8) {
    st = i82numeric(const_int(k), &d, prec);
  } else if (t == TID_NUM) {
    if (prec > 0) {
      st = numeric_adj_scale(reinterpret_cast<const Decimal *>(const_bytes(k)), const_len(k), prec, &d);
    } else {
      len = const_len(k);
      std::memcpy(&d, const_bytes(k), static_cast<size_t>(len > DEC_MAX_LEN ? DEC_MAX_LEN : len));
    }
  } else if (t == TID_R4) {
    float f;
    std::memcpy(&f, const_bytes(k), 4);
    st = r42numeric(f, &d, prec);
  } else if (t == TID_R8) {
    st = r82numeric(const_real(k), &d, prec);
  } else if (t == TID_CHAR) {
    st = str2numeric(const_bytes(k), const_len(k), &d, prec);
  } else {
    add_parse_error(PLE_CONST);
    return;
  }
  // A value that does not fit the precision is refused rather than stored
  // as whatever the conversion left behind.
  if (st == DEC_BAD_TEXT) {
    add_parse_error(PLE_DATA_FORMAT);
    return;
  }
  if (st != DEC_OK) {
    add_parse_error(PLE_DATA_LEN);
    return;
  }
  emit_op(c, PLOP_CONST_N, static_cast<uint32_t>(make_const_num(c, &d, len)));
}

void real_as(Compiler *c, Node *lit, TypeID target) {
  ExprConst *k = lit_value(lit);
  if (const_null(k)) {
    emit_op(c, PLOP_CONST_NULL);
    return;
  }
  if (!is_num_tid(const_tid(k))) {
    add_parse_error(PLE_CONST);
    return;
  }
  if (target == TID_R4)
    emit_float(c, static_cast<float>(const_real(k)));
  else
    emit_double(c, const_real(k));
}

// CHAR and CLOB targets: numbers become their decimal text.
void text_as(Compiler *c, Node *lit, TypeID target) {
  ExprConst *k = lit_value(lit);
  uint32_t op = target == TID_CLOB ? PLOP_CONST_CLOB : PLOP_CONST_STR;
  TypeID t = const_tid(k);
  if (t == TID_CHAR || t == TID_NULL) {
    if (const_null(k))
      emit_op(c, PLOP_CONST_NULL);
    else
      emit_op(c, op, static_cast<uint32_t>(make_const_str(c, const_bytes(k), const_len(k))));
    return;
  }
  if (!is_num_tid(t) || (target == TID_CLOB && t == TID_NUM)) {
    add_parse_error(PLE_CONST);
    return;
  }
  char buf[DEC_STR_SIZE + 8];
  number_text(k, buf);
  emit_op(c, op, static_cast<uint32_t>(make_const_str(c, buf)));
}

// Targets read through a cast of the literal: dates, times, intervals,
// GUID and bit strings.
void cast_as(Compiler *c, Node *lit, TType *type, int32_t len) {
  ExprConst *k = lit_cast(lit, type, len);
  if (const_null(k)) {
    add_parse_error(PLE_CONST);
    return;
  }
  switch (type->type_id) {
    case TID_TZ:
    case TID_DTZ: emit_op(c, PLOP_CONST_STR, static_cast<uint32_t>(make_const_str(c, const_bytes(k), const_len(k)))); return;
    case TID_GUID: emit_op(c, PLOP_CONST_GUID, static_cast<uint32_t>(make_const_str(c, const_bytes(k), const_len(k)))); return;
    case TID_BIT:
    case TID_VARBIT:
      emit_op(c, PLOP_CONST_BIT,
              static_cast<uint32_t>(make_const_bit(c, reinterpret_cast<const unsigned char *>(const_bytes(k)), const_len(k))));
      return;
    default: emit_fixed(c, k); return;
  }
}

}  // namespace

int32_t make_const_num(Compiler *c, const Decimal *d, int len) { return append_entry(c, d, len); }
int32_t make_const_str(Compiler *c, const char *text) {
  return append_entry(c, text, text ? static_cast<int>(std::strlen(text)) : 0);
}
int32_t make_const_str(Compiler *c, const char *bytes, int len) { return append_entry(c, bytes, len); }
int32_t make_const_utfstr(Compiler *c, const char *text, int len) {
  if (len < 1) len = text ? static_cast<int>(std::strlen(text)) : 0;
  return append_entry(c, text, len);
}
int32_t make_const_bit(Compiler *c, const unsigned char *bytes, int len) { return append_entry(c, bytes, len); }

// The literal in its own type: booleans CONST_BOOL, integers CONST_I, number
// texts by their parsed type, strings CONST_STR (typed strings by the type
// written before them), hexadecimal strings CONST_BIN, bit strings
// CONST_BIT with their bit count as length, NULL CONST_NULL; MAXVALUE and
// typed literals without a constant form give an empty DType and no code.
DType compile_const(Compiler *c, Node *lit) {
  ConstNode *n = as_lit(lit);
  DType r{0, nullptr, -1};
  switch (n->val.tag) {
    case T_Boolean:
      emit_op(c, PLOP_CONST_BOOL, static_cast<uint32_t>(static_cast<int8_t>(n->val.val.ival)));
      r.type = get_type(TID_BOOL);
      return r;
    case T_Integer:
      if (n->type_name == nullptr) {
        emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(n->val.val.ival));
        r.type = get_type(TID_I4);
        return r;
      }
      break;
    case T_String:
      if (n->type_name == nullptr) {
        if (n->val.val.str == nullptr) {
          emit_op(c, PLOP_CONST_NULL);
        } else {
          emit_op(c, PLOP_CONST_STR, static_cast<uint32_t>(make_const_str(c, n->val.val.str)));
        }
        r.type = get_type(TID_CHAR);
        return r;
      }
      break;
    case T_Null:
      emit_op(c, PLOP_CONST_NULL);
      r.type = get_type(TID_NULL);
      return r;
    case T_Numeric:
    case T_HexString:
    case T_BitString: break;
    default: return r;
  }
  ExprConst *k = lit_value(lit);
  TypeID t = const_tid(k);
  if (n->val.tag == T_HexString) {
    if (const_null(k))
      emit_op(c, PLOP_CONST_NULL);
    else
      emit_op(c, PLOP_CONST_BIN, static_cast<uint32_t>(make_const_str(c, const_bytes(k), const_len(k))));
    r.type = get_type(TID_BIN);
    return r;
  }
  if (n->val.tag == T_BitString && t == TID_BIT) {
    if (const_null(k)) {
      emit_op(c, PLOP_CONST_NULL);
    } else {
      emit_op(c, PLOP_CONST_BIT,
              static_cast<uint32_t>(make_const_bit(c, reinterpret_cast<const unsigned char *>(const_bytes(k)), const_len(k))));
    }
    r.type = get_type(TID_BIT);
    r.modifier = k->typmod;
    return r;
  }
  // Number texts and typed literals: the parsed type decides. FLOAT and the
  // types without a constant form write nothing.
  if (t == TID_R4 || t == TID_CHAR || !emit_own(c, k)) return r;
  r.type = k->type;
  return r;
}

DType compile_neg_const(Compiler *c, Node *lit) {
  ExprConst *k = reinterpret_cast<ExprConst *>(parse_neg_const(nullptr, lit));
  if (!emit_own(c, k)) return DType{0, nullptr, -1};
  return DType{0, k->type, -1};
}

// The literal as a value of target (type id T, length word P), by T; see
// the header for the error policy.
void compile_const_as(Compiler *c, Node *lit, DType target) {
  ConstNode *n = as_lit(lit);
  if (n->val.tag == T_Null || target.type == nullptr) {
    emit_op(c, PLOP_CONST_NULL);
    return;
  }
  TypeID t = target.type->type_id;
  int32_t p = target.modifier;
  if (t > 79 && !tid_is_array(t)) {
    add_parse_error(PLE_NOT_BASIC, target.type->name ? target.type->name : "");
    return;
  }
  switch (t) {
    case TID_BOOL: bool_as(c, n); return;
    case TID_I1:
    case TID_I2:
    case TID_I4: small_int_as(c, n, t); return;
    case TID_I8: bigint_as(c, lit); return;
    case TID_NUM: numeric_as(c, lit, p); return;
    case TID_R4:
    case TID_R8: real_as(c, lit, t); return;
    case TID_DATE:
    case TID_TIME:
    case TID_TZ:
    case TID_DT:
    case TID_DTZ: cast_as(c, lit, target.type, -1); return;
    case TID_GUID: {
      ExprConst *k = lit_value(lit);
      if (const_tid(k) != TID_CHAR) {
        add_parse_error(PLE_CONST);
        return;
      }
      cast_as(c, lit, target.type, -1);
      return;
    }
    case TID_CHAR:
    case TID_CLOB: text_as(c, lit, t); return;
    case TID_BIN:
    case TID_BLOB: {
      ExprConst *k = lit_value(lit);
      if (t == TID_BLOB && const_tid(k) != TID_BIN) {
        add_parse_error(PLE_CONST);
        return;
      }
      if (const_null(k))
        emit_op(c, PLOP_CONST_NULL);
      else
        emit_op(c, t == TID_BLOB ? PLOP_CONST_BLOB : PLOP_CONST_STR,
                static_cast<uint32_t>(make_const_str(c, const_bytes(k), const_len(k))));
      return;
    }
    case TID_BIT:
    case TID_VARBIT: {
      ExprConst *k = lit_cast(lit, target.type, p);
      if (const_null(k)) {
        emit_op(c, PLOP_CONST_NULL);
        return;
      }
      emit_op(c, PLOP_CONST_BIT,
              static_cast<uint32_t>(make_const_bit(c, reinterpret_cast<const unsigned char *>(const_bytes(k)), const_len(k))));
      return;
    }
    case TID_JSON:
    case TID_XML: {
      ExprConst *k = lit_value(lit);
      if (const_tid(k) != TID_CHAR) {
        add_parse_error(PLE_CONST);
        return;
      }
      if (const_null(k)) {
        emit_op(c, PLOP_CONST_NULL);
        return;
      }
      int out_len = 0;
      const char *text = t == TID_JSON ? pl_json_const_text(const_bytes(k), const_len(k), &out_len)
                                       : pl_xml_const_text(const_bytes(k), const_len(k), &out_len);
      if (text == nullptr) {
        // Text the XML check refuses becomes NULL; JSON refuses by raising.
        emit_op(c, PLOP_CONST_NULL);
        return;
      }
      emit_op(c, t == TID_JSON ? PLOP_CONST_JSON : PLOP_CONST_XML, static_cast<uint32_t>(make_const_str(c, text, out_len)));
      return;
    }
    default: break;
  }
  if (t >= TID_Y && t <= TID_S) {
    cast_as(c, lit, target.type, p);
    return;
  }
  if (tid_is_array(t)) {
    if (n->val.tag != T_String) {
      add_parse_error(PLE_NOT_BASIC, target.type->name ? target.type->name : "");
      return;
    }
    int out_len = 0;
    const char *bytes = pl_array_const_bytes(lit, target.type, &out_len);
    if (bytes == nullptr) {
      emit_op(c, PLOP_CONST_NULL);
      return;
    }
    emit_op(c, PLOP_CONST_ARRAY, static_cast<uint32_t>(make_const_str(c, bytes, out_len)));
    return;
  }
  add_parse_error(PLE_NO_CONST, target.type->name ? target.type->name : "");
}
