// The evaluator of executable expressions: see expr_eval.h. Parameters, IN
// lists, IF and GROUPING are in expr_param.cpp.
#include "executor/expr_eval.h"

#include <cstring>
#include <utility>

#include "catalog/proc_cata.h"
#include "catalog/tab_rownum.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/ejcreate_iface.h"
#include "executor/expr_param.h"
#include "executor/expr_array.h"
#include "executor/expr_udt.h"
#include "executor/scan.h"
#include "executor/sublk.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_cmp.h"
#include "types/json/json_fn.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/string/char_like.h"
#include "types/string/lob_type.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/xml/xml_sql.h"

namespace {

// Frees what a temporary cell owns, calling out only when it owns something.
inline void tmp_free(ZPVar *v) {
  if (v->buf || (v->flags2 & VAR2_OWNS_OBJ)) var_free(v);
}

// A temporary value cell: zero-filled, its owned buffer and object freed
// when it goes away, however the evaluation ends.
struct Tmp {
  ZPVar v{};
  Tmp() = default;
  Tmp(const Tmp &) = delete;
  Tmp &operator=(const Tmp &) = delete;
  ~Tmp() { tmp_free(&v); }
};

void set_null(ZPVar *r) { exec_clear_cell(r); }

// Stores n bytes at p as r's value: inline up to 8 bytes unless by_ptr, else
// by pointer (the bytes stay where they are); r is not NULL afterwards.
inline void put_ref(ZPVar *r, const char *p, uint32_t n, bool by_ptr) {
  exec_clear_cell(r);
  if (by_ptr || n > 8) {
    r->val.ptr = const_cast<char *>(p);
    r->flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    put_inline_bytes(r, p, n);
    r->flags = VAR_NOTNULL;
  }
  r->len = n;
}

// NULL written over a cell that owns no object: what set_null leaves.
inline void set_null_over(ZPVar *r) {
  r->len = 0;
  r->flags = 0;
  r->flags2 = 0;
  r->val.i8 = 0;
}

void put_i8(ZPVar *r, uint64_t v) {
  var_clear(r);
  std::memcpy(r->val.bytes, &v, 8);
  r->len = 8;
  r->flags = VAR_NOTNULL;
}

bool is_true(const ZPVar *v) { return !var_is_null(v) && static_cast<int8_t>(var_data(v)[0]) > 0; }
bool is_false(const ZPVar *v) { return !var_is_null(v) && var_data(v)[0] == 0; }
bool byte_nonzero(const ZPVar *v) { return !var_is_null(v) && var_data(v)[0] != 0; }
// The value's data address as the compare functions take it.
void *cmp_data(const ZPVar *v) { return const_cast<char *>(var_data(v)); }
bool oracle_mode() { return ix_compat_mode() == IX_COMPAT_ORACLE; }
// NULL, or in the ORACLE compatibility mode also an empty value.
bool null_or_empty(const ZPVar *v) { return var_is_null(v) || (v->len == 0 && oracle_mode()); }

// The result takes over a temporary's whole cell: the result's previous
// owned buffer and object are freed first.
void move_in(ZPVar *r, ZPVar *t) {
  var_free(r);
  var_move(r, t);
}

// The length of a stored NUMERIC value at p without its zero high
// magnitude bytes, as trim_len gives it: the preset lengths 8 and 9 of
// the common precisions (9 to 17 digits) and the short values of 3 to 7
// bytes in line, the others by trim_len.
int trim_len(TypeID type, const char *p, int len);
[[gnu::always_inline]] inline int num_trim_len(const char *p, int len) {
  if (len >= 3 && len <= 7) {
    // The value's bytes as one little-endian word, read by two copies that
    // overlap (never past the value), without its first 2 bytes.
    uint64_t w;
    if (len >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + len - 4, 4);
      w = lo | static_cast<uint64_t>(hi) << (8 * (len - 4));
    } else {
      uint16_t lo;
      std::memcpy(&lo, p, 2);
      w = lo | static_cast<uint64_t>(static_cast<uint8_t>(p[2])) << 16;
    }
    w &= ~0xFFFFull;
    return w == 0 ? 2 : (63 - __builtin_clzll(w)) / 8 + 1;
  }
  if (len == 8 || len == 9) {
    // The word ending at the value, without its flag byte, gives the
    // highest non-zero magnitude byte at once.
    uint64_t w;
    std::memcpy(&w, p + len - 8, 8);
    if (len == 8) w &= ~0xFFull;
    const int top = w == 0 ? 1 : len - 8 + (63 - __builtin_clzll(w)) / 8 + 1;
    return top < 2 ? 2 : top;
  }
  return trim_len(TID_NUM, p, len);
}

// Drops the trailing blanks and zero bytes of a CHAR value and the trailing
// zero bytes of a NUMERIC beyond its first 2 bytes.
// Eight bytes at a time while a whole word qualifies (all blanks or all
// zero bytes), then byte by byte; a NUMERIC ends at the highest non-zero
// byte of the first word that has one.
int trim_len(TypeID type, const char *p, int len) {
  if (type == TID_CHAR) {
    for (uint64_t w; len >= 8; len -= 8) {
      std::memcpy(&w, p + len - 8, 8);
      if (w != 0 && w != 0x2020202020202020ull) break;
    }
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) len--;
  } else if (type == TID_NUM) {
    if (len >= 3 && len <= 9) return num_trim_len(p, len);
    for (uint64_t w; len >= 10; len -= 8) {
      // The highest non-zero byte of the word ending at the value ends it;
      // that byte lies past the first 2.
      std::memcpy(&w, p + len - 8, 8);
      if (w != 0) return len - 8 + (63 - __builtin_clzll(w)) / 8 + 1;
    }
    while (len > 2 && p[len - 1] == 0) len--;
  }
  return len;
}

// A CHAR value in the target character set when the node's two character
// sets differ; else the bytes as they are (inline or by pointer).
void put_text(ZPVar *r, const char *p, int len, int src_cset, int dst_cset) {
  if (src_cset != dst_cset && len > 0) {
    const CharSet *from = charset_by_id(static_cast<uint32_t>(src_cset));
    const CharSet *to = charset_by_id(static_cast<uint32_t>(dst_cset));
    // Two records of one encoding hold the same bytes: converting between
    // them would only drop what does not decode.
    if (from && to && from->charset_ops != to->charset_ops) {
      var_clear(r);
      strconv(from, to, p, len, r);
      return;
    }
  }
  put_ref(r, p, static_cast<uint32_t>(len), false);
}

// Contract (column of a serialized row): a null row, a column at or beyond
// the row's count or a set NULL bit give NULL; with trim, CHAR and NUMERIC
// values are trimmed by the node's type. Values longer than 8 bytes point
// into the row. Returns false when the value is NULL.
inline bool srow_value(const SRow *row, int col, TypeID type, bool trim, ZPVar *r, const char **pp = nullptr,
                       int *plen = nullptr) {
  int len = 0;
  const char *p = row ? srow_col_if_set(row, col, &len) : nullptr;
  if (!p) {
    set_null(r);
    return false;
  }
  // Only CHAR and NUMERIC are trimmed; a NUMERIC whose last byte is not 0
  // has nothing to drop.
  if (trim && (type == TID_CHAR || (type == TID_NUM && len > 2 && p[len - 1] == 0))) len = trim_len(type, p, len);
  if (pp) {
    *pp = p;
    *plen = len;
    return true;
  }
  put_ref(r, p, static_cast<uint32_t>(len), false);
  return true;
}

// Column col of a record as a borrowed copy; NULL without a record or
// beyond its columns.
void record_value(const Record *rec, int col, ZPVar *r) {
  if (!rec || col < 0 || col >= rec->col_num || var_is_null(&rec->cols[col])) {
    set_null(r);
    return;
  }
  ev_borrow(r, &rec->cols[col]);
}

// Contract (column of the table row being processed, 891): the serialized
// current row is the source; without one the current values row, then the
// new row image; without any the result is NULL. In a serialized row CHAR
// drops trailing blanks and zero bytes and is converted between the node's
// character sets when they differ; NUMERIC drops trailing zero bytes down
// to 2; CLOB is by pointer, copied with the source character set in its
// fourth byte when the character sets differ; BLOB is always by pointer.
// Pseudo columns: ROWID the 16-byte ROWID in the result's own buffer (the
// record id of an index-organised row in its second word);
// ROWVER the row version; ROWPOS the row position; TRANID the current
// transaction id; ISDEL and #F store nothing.
[[gnu::noinline]] void eval_field(const EvFieldVal *e, ZPVar *r) {
  const CurRow &cr = cur_row();
  if (e->col_no < 0) {
    switch (e->col_no) {
      case -1: {
        ROWID id{cr.pos, cr.rec_id};
        var_clear(r);
        var_set_bytes(r, &id, sizeof id);
        return;
      }
      case -2:
        put_i8(r, cr.ver);
        return;
      case -3:
        put_i8(r, cr.pos);
        return;
      case -4: {
        TransCtl *c = curr_thd()->curr_trans;
        put_i8(r, c ? c->trans_id : 0);
        return;
      }
      default:
        return;
    }
  }
  const auto *row = reinterpret_cast<const SRow *>(cr.body);
  if (!row) {
    Thd *thd = curr_thd();
    record_value(thd->cur_values ? thd->cur_values : thd->new_rec, e->col_no, r);
    return;
  }
  const char *p = nullptr;
  int len = 0;
  if (!srow_value(row, e->col_no, e->type, true, r, &p, &len)) return;
  switch (e->type) {
    case TID_CHAR:
      put_text(r, p, len, e->src_cset, e->dst_cset);
      return;
    case TID_CLOB:
      if (e->src_cset != e->dst_cset && len > 3) {
        char *b = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
        std::memcpy(b, p, static_cast<size_t>(len));
        b[3] = static_cast<char>(e->src_cset);
        put_ref(r, b, static_cast<uint32_t>(len), true);
        return;
      }
      put_ref(r, p, static_cast<uint32_t>(len), true);
      return;
    case TID_BLOB:
      put_ref(r, p, static_cast<uint32_t>(len), true);
      return;
    default:
      put_ref(r, p, static_cast<uint32_t>(len), false);
  }
}

// A constant: NULL, or a borrowed copy of the node's value.
void eval_const(const EvConst *e, ZPVar *r) {
  if (var_is_null(&e->value)) {
    set_null(r);
    return;
  }
  exec_clear_cell(r);
  ev_borrow(r, &e->value);
}

// Contract: a column of the current serialized row that needs no more
// than a look at the row (not a pseudo column, a row published, not CLOB
// or BLOB, and CHAR only between the same character set) is put into r as
// eval_field puts it (NULL, or the bytes with a CHAR or NUMERIC trimmed)
// and true is returned; otherwise false and r is untouched. over: r owns
// no object, so it is written without being read.
template <bool over>
[[gnu::always_inline]] inline bool plain_row_col(const EvFieldVal *f, ZPVar *r) {
  const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
  if (f->col_no < 0 || !row || f->type == TID_CLOB || f->type == TID_BLOB) return false;
  // CHAR in line only when there is nothing to convert: the node's two
  // character sets are the same record.
  if (f->type == TID_CHAR && f->src_cset != f->dst_cset) return false;
  int len = 0;
  const char *p = srow_col_if_set(row, f->col_no, &len);
  if (!p) {
    if (over)
      set_null_over(r);
    else
      set_null(r);
    return true;
  }
  if (f->type == TID_CHAR)
    len = trim_len(TID_CHAR, p, len);
  else if (f->type == TID_NUM && len > 2 && p[len - 1] == 0)
    len = num_trim_len(p, len);
  if (over)
    put_ref_over(r, p, static_cast<uint32_t>(len));
  else
    put_ref(r, p, static_cast<uint32_t>(len), false);
  return true;
}

// Contract (output column of an operator, 899): NULL when the operator's
// no-current-row flag is set, it has no target values or there is no
// workspace; else a borrowed copy of its target value.
[[gnu::always_inline]] inline void scan_data_value(const EvScanData *e, ZPVar *r, char *ws) {
  if (!ws || !e->scan) {
    set_null(r);
    return;
  }
  const auto *st = reinterpret_cast<const OpState *>(ws + e->scan->ws_off);
  if (st->no_cur || !st->values || e->col_no < 0) {
    set_null(r);
    return;
  }
  ev_borrow(r, &st->values[e->col_no]);
}

[[gnu::noinline]] void eval_scan_data(const EvScanData *e, ZPVar *r, char *ws) { scan_data_value(e, r, ws); }

// ---- comparisons decided in place ----------------------------------------------
// A cmp_code holds the operator in its low three bits and the operands' kind
// above them (exec_cmp_code).
constexpr uint8_t CMP_EQ = 1, CMP_NE = 2, CMP_LT = 3, CMP_GT = 4, CMP_LE = 5, CMP_GE = 6, CMP_OP_MASK = 7;
constexpr uint8_t CMPK_I1 = 1 << 3, CMPK_I2 = 2 << 3, CMPK_I4 = 3 << 3, CMPK_I8 = 4 << 3, CMPK_NUM = 5 << 3,
                  CMPK_MASK = 7 << 3;
constexpr int kNotInPlace = -2;

// 10^0 to 10^18.
constexpr int64_t kNxPow10[19] = {1,
                                  10,
                                  100,
                                  1000,
                                  10000,
                                  100000,
                                  1000000,
                                  10000000,
                                  100000000,
                                  1000000000,
                                  10000000000,
                                  100000000000,
                                  1000000000000,
                                  10000000000000,
                                  100000000000000,
                                  1000000000000000,
                                  10000000000000000,
                                  100000000000000000,
                                  1000000000000000000};

// The value of an operand as a cell to read where it is: a constant's own
// cell, an operator output column's cell (NULL as scan_data_value gives
// it, in *tmp), a plain column of the current row read into *tmp as
// plain_row_col reads it, or a bound parameter of the node's own type (as
// param_view gives it); null for an operand of any other kind, which is
// then not evaluated here. These kinds have no side effects, so an operand
// looked at here and then evaluated by the general path gives the same.
[[gnu::always_inline]] inline const ZPVar *leaf_view(const Eval *e, ZPVar *tmp, char *ws) {
  switch (e->tag) {
    case T_EvConst:
      return &reinterpret_cast<const EvConst *>(e)->value;
    case T_EvScanData: {
      const auto *d = reinterpret_cast<const EvScanData *>(e);
      if (ws && d->scan && d->col_no >= 0) {
        const auto *st = reinterpret_cast<const OpState *>(ws + d->scan->ws_off);
        if (!st->no_cur && st->values) return &st->values[d->col_no];
      }
      set_null_over(tmp);
      return tmp;
    }
    case T_EvFieldVal:
      return plain_row_col<true>(reinterpret_cast<const EvFieldVal *>(e), tmp) ? tmp : nullptr;
    case T_ParamVal:
      return param_view(reinterpret_cast<const ParamVal *>(e), tmp);
    default:
      return nullptr;
  }
}

// Contract: whether the cast of the NUMERIC cell v (not NULL) into NUMERIC
// with modifier keeps its value exactly: a modifier without a scale half,
// or a scale at or above v's within the precision, as num_exact_adj and
// num_to_n's widening decide it. False for anything else (a narrowing
// scale, a precision it would not meet, a magnitude beyond 63 bits), which
// is then left to the cast, the only one that rounds or raises.
[[gnu::always_inline]] inline bool num_cast_keeps(const ZPVar *v, int32_t modifier) {
  if ((modifier & 0xFFFF) == 0xFFFF) return true;
  int64_t m;
  int sc;
  if (modifier <= 0xFFFF || !num_exact_cell(v, &m, &sc)) return false;
  const int s = modifier & 0xFFFF, p = static_cast<int>(static_cast<uint32_t>(modifier) >> 16);
  const int k = s - sc;
  if (s > DEC_MAX_PREC || k < 0 || k > 19) return false;
  if (p > DEC_MAX_PREC || p - k >= 19) return true;  // |m| < 2^63 < 10^19
  return p - k >= 0 && (m < 0 ? -m : m) < kNxPow10[p - k];
}

// The value of an operand as a cell to read where it is: what leaf_view
// reads, and a cast of such a NUMERIC operand into NUMERIC that keeps its
// value (num_cast_keeps), read as its operand's cell: the comparisons read
// here order NUMERIC cells by value whatever their scales, so the widened
// value and its operand order alike against anything. A NULL operand is
// the cast's NULL. Null for a cast that would change the value or raise,
// which the general path then evaluates.
[[gnu::always_inline]] inline const ZPVar *operand_view(const Eval *e, ZPVar *tmp, char *ws) {
  if (e->tag != T_EvCast) return leaf_view(e, tmp, ws);
  const auto *c = reinterpret_cast<const EvCast *>(e);
  if (c->from != TID_NUM || c->to != TID_NUM || c->arg == nullptr || c->arg->type != TID_NUM) return nullptr;
  const ZPVar *v = leaf_view(c->arg, tmp, ws);
  if (v == nullptr || var_is_null(v) || num_cast_keeps(v, c->typmod)) return v;
  return nullptr;
}

// The integer of width w (1, 2, 4 or 8 bytes) at p, as the integer
// comparison functions read their operands.
[[gnu::always_inline]] inline int64_t int_of_width(const char *p, uint8_t kind) {
  // The integer kinds 1 to 4 follow the order of the type ids TID_I1 to
  // TID_I8, which are two more.
  static_assert((CMPK_I1 >> 3) + 2 == TID_I1 && (CMPK_I2 >> 3) + 2 == TID_I2 && (CMPK_I4 >> 3) + 2 == TID_I4 &&
                (CMPK_I8 >> 3) + 2 == TID_I8);
  return fixed_int_value((kind >> 3) + 2, p);
}

// Whether comparison code `code`'s operator holds for an order c (below,
// at or above 0) of its two operands.
[[gnu::always_inline]] inline int cmp_holds(uint8_t code, int c) {
  switch (code & CMP_OP_MASK) {
    case CMP_EQ: return c == 0;
    case CMP_NE: return c != 0;
    case CMP_LT: return c < 0;
    case CMP_GT: return c > 0;
    case CMP_LE: return c <= 0;
    default: return c >= 0;
  }
}

// A truth decided in place into r: NULL for -1, else the boolean.
[[gnu::always_inline]] inline void put_truth(ZPVar *r, int t) {
  if (t < 0)
    var_set_null(r);
  else
    ix_set_bool(r, t != 0);
}

// Contract: the order (below, at or above 0) of two non-NULL NUMERIC
// cells, as numeric_order gives it. Two of one scale held in line (at most
// 8 bytes: the short values, the columns read in place) are ordered by
// their signed mantissas, read as words without the call; the rest by
// numeric_order.
[[gnu::always_inline]] inline int num_cells_order(const ZPVar *a, const ZPVar *b) {
  int64_t x, y;
  int sx, sy;
  if (((a->flags | b->flags) & VAR_BYPTR) == 0 && a->len >= 1 && b->len >= 1 && num_exact_cell(a, &x, &sx) &&
      num_exact_cell(b, &y, &sy) && sx == sy)
    return (x > y) - (x < y);
  return numeric_order(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
}

// The truth of comparison code `code` over two operand cells: 1 TRUE, 0
// FALSE, -1 NULL when either is NULL, as the operator's function answers.
[[gnu::always_inline]] inline int cmp_cells(uint8_t code, const ZPVar *a, const ZPVar *b) {
  if (var_is_null(a) || var_is_null(b)) return -1;
  const uint8_t kind = code & CMPK_MASK;
  int c;
  if (kind == CMPK_NUM) {
    c = num_cells_order(a, b);
  } else {
    const int64_t x = int_of_width(var_data(a), kind), y = int_of_width(var_data(b), kind);
    c = (x > y) - (x < y);
  }
  return cmp_holds(code, c);
}

// same_row_int_cmp over the header of a row of `count` values with one-byte
// (or, wide, two-byte) slots: columns ia and ib compared by code.
template <bool wide>
[[gnu::always_inline]] inline int same_row_int_cmp_at(const uint8_t *b, uint32_t count, uint32_t ia, uint32_t ib,
                                                      uint8_t code) {
  if (ia >= count || ib >= count || ((b[2 + ia / 8] >> (ia % 8)) & 1) || ((b[2 + ib / 8] >> (ib % 8)) & 1))
    return -1;
  const uint8_t *sl = b + 2 + (count + 7) / 8;
  const char *data = reinterpret_cast<const char *>(sl + (wide ? 2 * count : count));
  auto slot = [sl](uint32_t k) -> uint32_t { return wide ? (sl[2 * k] << 8 | sl[2 * k + 1]) : sl[k]; };
  const uint32_t sa = ia == 0 ? 0 : slot(ia), ea = slot(ia + 1 < count ? ia + 1 : 0);
  const uint32_t sb = ib == 0 ? 0 : slot(ib), eb = slot(ib + 1 < count ? ib + 1 : 0);
  const uint32_t w = 1u << (((code & CMPK_MASK) >> 3) - 1);  // CMPK_I1 .. CMPK_I8: 1, 2, 4, 8 bytes
  if (ea - sa != w || eb - sb != w) return kNotInPlace;
  const int64_t x = width_int_value(data + sa, static_cast<int>(w)), y = width_int_value(data + sb, static_cast<int>(w));
  return cmp_holds(code, (x > y) - (x < y));
}

// Contract: the truth of the comparison e, of an integer kind (the date
// and time kinds among them) between two columns of the current row (both
// operands EvFieldVal), as cmp_cells gives it over the cells plain_row_col
// reads: the row's header is walked once for both columns and the values
// are read as integers where they lie. kNotInPlace, with nothing read into
// any cell, when a column is not one plain_row_col reads (no row, a pseudo
// column, CHAR, CLOB or BLOB) or a stored value's length is not its kind's
// width; the general path then reads them. A filter such as
// l_receiptdate > l_commitdate is this, row after row.
[[gnu::noinline]] int same_row_int_cmp(const EvOper *e) {
  const uint8_t code = e->cmp_code, kind = code & CMPK_MASK;
  if (kind == CMPK_NUM || kind == 0) return kNotInPlace;
  const auto *fa = reinterpret_cast<const EvFieldVal *>(e->left);
  const auto *fb = reinterpret_cast<const EvFieldVal *>(e->right);
  const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
  auto plain = [](const EvFieldVal *f) {
    return f->col_no >= 0 && f->type != TID_CLOB && f->type != TID_BLOB && f->type != TID_CHAR;
  };
  if (!row || !plain(fa) || !plain(fb)) return kNotInPlace;
  const uint8_t *b = srow_bytes(row);
  const uint32_t count = b[1] * 4u + (b[0] >> 6) + ((b[0] & 0x10) ? 1024u : 0u);
  const auto ia = static_cast<uint32_t>(fa->col_no), ib = static_cast<uint32_t>(fb->col_no);
  return (b[0] & SROW_WIDE) ? same_row_int_cmp_at<true>(b, count, ia, ib, code)
                            : same_row_int_cmp_at<false>(b, count, ia, ib, code);
}

// Contract: the truth of the comparison e (an operator with a cmp_code,
// two operands) over its operands read in place, as cmp_cells gives it; no
// error is possible. kNotInPlace, with nothing evaluated, when an operand
// is of a kind operand_view does not read.
[[gnu::always_inline]] inline int cmp_in_place(const EvOper *e, char *ws) {
  if (e->left->tag == T_EvFieldVal && e->right->tag == T_EvFieldVal) {
    const int t = same_row_int_cmp(e);
    if (t != kNotInPlace) return t;
  }
  ZPVar ta, tb;
  const ZPVar *a = operand_view(e->left, &ta, ws);
  if (a == nullptr) return kNotInPlace;
  const ZPVar *b = operand_view(e->right, &tb, ws);
  if (b == nullptr) return kNotInPlace;
  return cmp_cells(e->cmp_code, a, b);
}

// A between_code holds the operands' kind (as a cmp_code's) and whether the
// lower (BTW_LOW_IN) and upper (BTW_HIGH_IN) bounds are included.
constexpr uint8_t BTW_LOW_IN = 1, BTW_HIGH_IN = 2;

// ---- a column against constants decoded at build -----------------------------------
// The width in bytes of an integer kind (CMPK_I1 .. CMPK_I8: 1, 2, 4, 8).
[[gnu::always_inline]] inline int int_kind_width(uint8_t kind) { return 1 << (((kind & CMPK_MASK) >> 3) - 1); }

// Contract: the column f of the current row as a comparison of kind `kind`
// reads it: 1 with its integer, or its NUMERIC mantissa and scale, in *v
// and *scale; 0 for NULL as plain_row_col finds it (no value set, a column
// beyond the row's); kNotInPlace without a serialized row, or for stored
// bytes of another width than the kind's, a NUMERIC with the overflow mark
// or beyond 63 bits: the general path then reads it. A NUMERIC of the
// preset lengths 8 and 9 is read as words where it lies, without the trim
// of its zero high bytes (they add nothing to the magnitude).
[[gnu::always_inline]] inline int col_cmp_read(const EvFieldVal *f, uint8_t kind, int64_t *v, int *scale) {
  const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
  if (row == nullptr || f->col_no < 0) return kNotInPlace;
  int len = 0;
  const char *p = srow_col_if_set(row, f->col_no, &len);
  if (p == nullptr) return 0;
  if (kind != CMPK_NUM) {
    if (len != int_kind_width(kind)) return kNotInPlace;
    *v = int_of_width(p, kind);
    *scale = 0;
    return 1;
  }
  uint64_t m;
  uint8_t flag;
  if (len == 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    flag = static_cast<uint8_t>(w);
    m = w >> 8;
  } else if (len == 9) {
    flag = static_cast<uint8_t>(p[0]);
    std::memcpy(&m, p + 1, 8);
    if ((m >> 63) != 0) return kNotInPlace;
  } else {
    return num_exact_of(p, len, v, scale) ? 1 : kNotInPlace;
  }
  if ((flag & DEC_OVF) != 0) return kNotInPlace;
  *v = (flag & DEC_NEG) != 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  *scale = flag & DEC_SCALE_MASK;
  return 1;
}

// The order (below, at or above 0) of v / 10^vs against k / 10^ks into *c
// for two different scales; false when aligning them would leave 63 bits.
[[gnu::noinline]] bool scaled_order_aligned(int64_t v, int vs, int64_t k, int ks, int *c) {
  const int d = vs < ks ? ks - vs : vs - ks;
  if (d > 18 || __builtin_mul_overflow(vs < ks ? v : k, kNxPow10[d], vs < ks ? &v : &k)) return false;
  *c = (v > k) - (v < k);
  return true;
}

// The order of v / 10^vs against k / 10^ks into *c, as scaled_order_aligned;
// a column of the constant's scale (the usual case) compares its mantissas.
[[gnu::always_inline]] inline bool scaled_order(int64_t v, int vs, int64_t k, int ks, int *c) {
  if (__builtin_expect(vs != ks, 0)) return scaled_order_aligned(v, vs, k, ks, c);
  *c = (v > k) - (v < k);
  return true;
}

// Whether the node col_cmp decided for still has its column and constant
// where the preparation found them: a parallel copy may put a constant in
// place of a column (or fold the constant's cast).
[[gnu::always_inline]] inline bool col_cmp_shape(const Eval *col, const Eval *k) {
  return col->tag == T_EvFieldVal && (k->tag == T_EvConst || k->tag == T_EvCast);
}

// Contract: the truth of the comparison e prepared in col_cmp, from the
// column's stored bytes against the decoded constant, as cmp_cells gives
// it over the same values: 1 TRUE, 0 FALSE, -1 NULL (the column NULL);
// kNotInPlace when col_cmp_read does not read the column, or the scales
// cannot be aligned in 63 bits.
[[gnu::always_inline]] inline int col_cmp_truth(const EvOper *e) {
  const ColConstCmp &k = e->col_cmp;
  const Eval *col = k.col_right ? e->right : e->left;
  if (!col_cmp_shape(col, k.col_right ? e->left : e->right)) return kNotInPlace;
  int64_t v;
  int s, c;
  const int r = col_cmp_read(reinterpret_cast<const EvFieldVal *>(col), e->cmp_code & CMPK_MASK, &v, &s);
  if (r != 1) return r == 0 ? -1 : kNotInPlace;
  if (!scaled_order(v, s, k.lo, k.lo_scale, &c)) return kNotInPlace;
  return cmp_holds(k.op, c);
}

// Contract: the truth of the BETWEEN call e prepared in col_cmp, as
// between_in_place gives it over the same values; kNotInPlace as
// col_cmp_truth.
[[gnu::always_inline]] inline int col_between_truth(const EvFuncall *e) {
  const ColConstCmp &k = e->col_cmp;
  const Eval *col = e->args[0];
  if (!col_cmp_shape(col, e->args[1]) || !col_cmp_shape(col, e->args[2])) return kNotInPlace;
  int64_t v;
  int s, cl, ch;
  const int r = col_cmp_read(reinterpret_cast<const EvFieldVal *>(col), e->between_code & CMPK_MASK, &v, &s);
  if (r != 1) return r == 0 ? -1 : kNotInPlace;
  if (!scaled_order(v, s, k.lo, k.lo_scale, &cl) || !scaled_order(v, s, k.hi, k.hi_scale, &ch)) return kNotInPlace;
  const bool above = (k.op & BTW_LOW_IN) != 0 ? cl >= 0 : cl > 0;
  const bool below = (k.op & BTW_HIGH_IN) != 0 ? ch <= 0 : ch < 0;
  return above && below ? 1 : 0;
}

// Contract: the truth of the BETWEEN call e (a between_code, value, low,
// high) over its operands read in place, as the BETWEEN functions answer:
// -1 (NULL) when any operand is NULL, else 1 when the value lies above the
// low bound (or on it, when included) and below the high one (or on it),
// else 0; low above high gives 0. kNotInPlace, with nothing evaluated, when
// an operand is of a kind operand_view does not read.
[[gnu::always_inline]] inline int between_in_place(const EvFuncall *e, char *ws) {
  if (e->col_cmp.op != 0) {
    const int k = col_between_truth(e);
    if (k != kNotInPlace) return k;
  }
  ZPVar tx, tl, th;
  const ZPVar *x = operand_view(e->args[0], &tx, ws);
  if (x == nullptr) return kNotInPlace;
  const ZPVar *lo = operand_view(e->args[1], &tl, ws);
  if (lo == nullptr) return kNotInPlace;
  const ZPVar *hi = operand_view(e->args[2], &th, ws);
  if (hi == nullptr) return kNotInPlace;
  if (var_is_null(x) || var_is_null(lo) || var_is_null(hi)) return -1;
  const uint8_t code = e->between_code, kind = code & CMPK_MASK;
  int cl, ch;  // value against the low and the high bound
  if (kind == CMPK_NUM) {
    // In the function's argument order: the low bound against the value.
    cl = -num_cells_order(lo, x);
    ch = num_cells_order(x, hi);
  } else {
    const int64_t v = int_of_width(var_data(x), kind), l = int_of_width(var_data(lo), kind),
                  h = int_of_width(var_data(hi), kind);
    cl = (v > l) - (v < l);
    ch = (v > h) - (v < h);
  }
  const bool above = (code & BTW_LOW_IN) != 0 ? cl >= 0 : cl > 0;
  const bool below = (code & BTW_HIGH_IN) != 0 ? ch <= 0 : ch < 0;
  return above && below ? 1 : 0;
}

// ---- NUMERIC comparisons in machine integers -------------------------------------
// A NUMERIC value as a mantissa and its scale: v / 10^scale.
struct NxVal {
  int64_t v;
  int scale;
};
constexpr int kNxNot = -1, kNxNull = 0, kNxVal = 1;
constexpr int kNxDepth = 8;

// Contract: the value of e, a NUMERIC expression built only of constants
// and columns read in place (leaf_view), casts into NUMERIC of such an
// integer or of such a NUMERIC expression, and MOD of two of them, computed
// exactly in machine integers as the cast and MOD functions compute it:
// kNxVal with *x, or kNxNull for NULL. kNxNot when any part is of another
// kind, leaves 63 bits, or would take a path of its own (a cast that
// narrows, rounds or fails its precision, MOD by zero or of two scales):
// the general path then evaluates the whole expression. Nothing read here
// has side effects or can fail, so that evaluating it again there gives
// the same. A filter such as MOD(a, 1000) = 7 over a BIGINT column is
// CAST(MOD(CAST(a AS NUMERIC), 1000) AS NUMERIC(38,6)) = 7.000000: this
// computes it without a cell per step.
int nx_value(const Eval *e, char *ws, NxVal *x, int depth) {
  if (depth > kNxDepth) return kNxNot;
  switch (e->tag) {
    case T_EvConst:
    case T_EvScanData:
    case T_EvFieldVal: {
      if (e->type != TID_NUM) return kNxNot;
      ZPVar t;
      const ZPVar *c = leaf_view(e, &t, ws);
      if (c == nullptr) return kNxNot;
      if (var_is_null(c)) return kNxNull;
      return num_exact_cell(c, &x->v, &x->scale) ? kNxVal : kNxNot;
    }
    case T_EvCast: {
      const auto *c = reinterpret_cast<const EvCast *>(e);
      if (c->to != TID_NUM || c->arg == nullptr) return kNxNot;
      NxVal in{};
      if (c->from == TID_NUM) {
        const int k = nx_value(c->arg, ws, &in, depth + 1);
        if (k != kNxVal) return k;
        return num_exact_adj(in.v, in.scale, c->typmod, &x->v, &x->scale) ? kNxVal : kNxNot;
      }
      // An integer into NUMERIC without a modifier keeps its value at
      // scale 0 (iN_to_num); the smallest BIGINT is left to it. With a
      // modifier of a precision and a scale (an integer constant compared
      // with a NUMERIC(p,s) column) the cast scales it in machine integers
      // as the checked conversion does when its precision holds; a value
      // the precision refuses, and a modifier without a precision or
      // without a scale, are left to the cast.
      if (c->from < TID_I1 || c->from > TID_I8 || c->arg->type != c->from) return kNxNot;
      const bool widen = c->typmod > 0xFFFF && (c->typmod & 0xFFFF) != 0xFFFF;
      if (c->typmod != -1 && !widen) return kNxNot;
      ZPVar t;
      const ZPVar *v = leaf_view(c->arg, &t, ws);
      if (v == nullptr) return kNxNot;
      if (var_is_null(v)) return kNxNull;
      const int64_t i = fixed_int_value(c->from, var_data(v));
      if (i == INT64_MIN) return kNxNot;
      if (widen) return num_exact_adj(i, 0, c->typmod, &x->v, &x->scale) ? kNxVal : kNxNot;
      x->v = i;
      x->scale = 0;
      return kNxVal;
    }
    case T_EvFuncall: {
      const auto *f = reinterpret_cast<const EvFuncall *>(e);
      if (f->user_func || f->func == nullptr || f->argc != 2 ||
          static_cast<const Method *>(f->func)->func != numeric_mod_n)
        return kNxNot;
      // Both arguments first, as the call computes both before it looks
      // at NULL; the remainder of the truncating division has the sign of
      // the dividend, as numeric_mod_n's.
      NxVal a{}, b{};
      const int ka = nx_value(f->args[0], ws, &a, depth + 1);
      if (ka == kNxNot) return kNxNot;
      const int kb = nx_value(f->args[1], ws, &b, depth + 1);
      if (kb == kNxNot) return kNxNot;
      if (ka == kNxNull || kb == kNxNull) return kNxNull;
      if (a.scale != b.scale || b.v == 0) return kNxNot;
      // A 32-bit division is several times faster where both operands fit.
      if (a.v >= 0 && b.v > 0 && ((a.v | b.v) >> 32) == 0)
        x->v = static_cast<uint32_t>(a.v) % static_cast<uint32_t>(b.v);
      else
        x->v = a.v % b.v;
      x->scale = a.scale;
      return kNxVal;
    }
    default:
      return kNxNot;
  }
}

// Contract: the truth of the NUMERIC comparison e (a cmp_code of kind
// CMPK_NUM) over its operands computed by nx_value, as cmp_cells gives it:
// 1 TRUE, 0 FALSE, -1 NULL; kNotInPlace when either operand is not
// computed there, or their scales cannot be aligned in 63 bits.
[[gnu::always_inline]] inline int nx_compare(const EvOper *e, char *ws) {
  NxVal a{}, b{};
  const int ka = nx_value(e->left, ws, &a, 0);
  if (ka == kNxNot) return kNotInPlace;
  const int kb = nx_value(e->right, ws, &b, 0);
  if (kb == kNxNot) return kNotInPlace;
  if (ka == kNxNull || kb == kNxNull) return -1;
  if (a.scale != b.scale) {
    NxVal &lo = a.scale < b.scale ? a : b;
    const int d = a.scale < b.scale ? b.scale - a.scale : a.scale - b.scale;
    if (d > 18 || __builtin_mul_overflow(lo.v, kNxPow10[d], &lo.v)) return kNotInPlace;
  }
  const int c = (a.v > b.v) - (a.v < b.v);
  return cmp_holds(e->cmp_code, c);
}

// Contract: the truth of the comparison e (an operator with a cmp_code):
// of constants and columns decided from their bytes, of NUMERIC casts and
// MOD over them in machine integers; 1 TRUE, 0 FALSE, -1 NULL, or
// kNotInPlace with nothing evaluated.
[[gnu::always_inline]] inline int oper_truth_in_place(const EvOper *e, char *ws) {
  if (e->col_cmp.op != 0) {
    const int k = col_cmp_truth(e);
    if (k != kNotInPlace) return k;
  }
  int t = cmp_in_place(e, ws);
  if (t == kNotInPlace && (e->cmp_code & CMPK_MASK) == CMPK_NUM) t = nx_compare(e, ws);
  return t;
}

// Evaluates an operand of an operator, a function, a cast or a boolean
// node. Constants, columns of the current table row, operator and function
// calls and casts are by far the most common operands: they are evaluated
// here directly, so that each caller branches on its own operands' kinds
// instead of every operand going through the one shared dispatch (a CASE
// too, the usual operand of the cast an aggregate puts on its input); a column that
// needs more than a look at the row (pseudo columns, no serialized row,
// CHAR, CLOB and BLOB) goes to eval_field, an operator's output column (the
// operands of expressions above a scan or a join) to eval_scan_data,
// everything else to the dispatch.
// The values are exactly the dispatch's. r owns no object (every caller's
// cell is new or emptied by exec_clear_cell), so that a constant or a column is
// written over it without reading it first.
void eval_oper(const EvOper *e, ZPVar *r, char *ws);
void eval_funcall(const EvFuncall *e, ZPVar *r, char *ws);
void eval_cast(const EvCast *e, ZPVar *r, char *ws);
void eval_case(const EvCase *e, ZPVar *r, char *ws);
[[gnu::always_inline]] inline void eval_operand(Eval *e, ZPVar *r, char *ws) {
  if (e->tag == T_EvOper) {
    eval_oper(reinterpret_cast<const EvOper *>(e), r, ws);
    return;
  }
  if (e->tag == T_EvFuncall) {
    eval_funcall(reinterpret_cast<const EvFuncall *>(e), r, ws);
    return;
  }
  if (e->tag == T_EvConst) {
    const ZPVar &v = reinterpret_cast<const EvConst *>(e)->value;
    if (var_is_null(&v))
      set_null_over(r);
    else
      ev_borrow(r, &v);
    return;
  }
  if (e->tag == T_EvFieldVal) {
    const auto *f = reinterpret_cast<const EvFieldVal *>(e);
    if (!plain_row_col<true>(f, r)) eval_field(f, r);
    return;
  }
  if (e->tag == T_EvScanData) {
    scan_data_value(reinterpret_cast<const EvScanData *>(e), r, ws);
    return;
  }
  if (e->tag == T_EvCast) {
    eval_cast(reinterpret_cast<const EvCast *>(e), r, ws);
    return;
  }
  if (e->tag == T_EvCase) {
    eval_case(reinterpret_cast<const EvCase *>(e), r, ws);
    return;
  }
  exec_compute_expr(e, r, ws);
}

// Contract (column of the index row under test, 892): the column's bytes in
// the leaf entry; CHAR trimmed and converted as for a table column, NUMERIC
// trimmed; a column stored as NULL gives NULL and no entry gives NULL.
[[gnu::noinline]] void eval_idx(const EvIdxVal *e, ZPVar *r) {
  const char *ent = curr_index_row;
  if (!ent || e->col_no < 0 || e->col_no >= e->key_count) {
    set_null(r);
    return;
  }
  int len = 0;
  const char *p = irow_col(ent, BT_LHDR, e->key_count, e->col_no, &len);
  if (!p) {
    set_null(r);
    return;
  }
  len = trim_len(e->type, p, len);
  if (e->type == TID_CHAR)
    put_text(r, p, len, e->src_cset, e->dst_cset);
  else
    put_ref(r, p, static_cast<uint32_t>(len), false);
}

// The 8-byte parent address a hierarchy row keeps in its column 0 (0 at a
// root).
const SRow *parent_row(const SRow *row) {
  ZPVar t{};
  const char *p = nullptr;
  int len = 0;
  if (!srow_value(row, 0, 0, false, &t, &p, &len) || len < 8) return nullptr;
  uint64_t a;
  std::memcpy(&a, p, 8);
  return reinterpret_cast<const SRow *>(static_cast<uintptr_t>(a));
}

// Contract (CONNECT_BY_ROOT, 897): follows the parent links from the
// current hierarchy row up to the root and reads the column of the root,
// or computes the argument expression with the root as the current
// hierarchy row (which is the current row again after).
[[gnu::noinline]] void eval_conn_root(const EvConnRoot *e, ZPVar *r, char *ws) {
  Thd *thd = curr_thd();
  const SRow *&slot = thd_ltree_row(thd, e->depth, 1);
  const SRow *cur = slot, *row = cur;
  if (row)
    for (const SRow *up = parent_row(row); up; up = parent_row(up)) row = up;
  if (e->arg == nullptr) {
    srow_value(row, e->col_no, e->type, false, r);
    return;
  }
  struct Restore {
    const SRow *&slot;
    const SRow *row;
    ~Restore() { slot = row; }
  } restore{slot, cur};
  slot = row;
  exec_compute_expr(e->arg, r, ws);
}

// Contract (SYS_CONNECT_BY_PATH, 898): the separator followed by the
// path value for every row from the root down to the current hierarchy
// row, joined in that order; a NULL value adds the separator alone and the
// path is NULL only when every piece is. The path value is the column's, or
// with an argument expression that expression computed with each row of the
// path as the current hierarchy row (which is the current row again after).
[[gnu::noinline]] void eval_conn_path(const EvConnPath *e, ZPVar *r, char *ws) {
  Thd *thd = curr_thd();
  const SRow *&slot = thd_ltree_row(thd, e->depth, 1);
  const SRow *cur = slot;
  int depth = 0;
  for (const SRow *x = cur; x; x = parent_row(x)) depth++;
  if (depth == 0) {
    set_null(r);
    return;
  }
  const SRow **chain = static_cast<const SRow **>(mc_alloc(curr_mem(), sizeof(SRow *) * depth));
  ZPVar *vals = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * depth));
  int i = depth;
  for (const SRow *x = cur; x; x = parent_row(x)) chain[--i] = x;
  struct Restore {
    const SRow *&slot;
    const SRow *row;
    ZPVar *vals;
    const SRow **chain;
    int n;
    ~Restore() {
      slot = row;
      for (int k = 0; k < n; k++) var_free(&vals[k]);
      mc_free(vals);
      mc_free(chain);
    }
  } restore{slot, cur, vals, chain, depth};
  size_t total = 0;
  bool any = false;
  const bool has_sep = !var_is_null(&e->separator);
  for (i = 0; i < depth; i++) {
    if (has_sep) total += e->separator.len, any = true;
    if (e->arg != nullptr) {
      slot = chain[i];
      exec_compute_expr(e->arg, &vals[i], ws);
    } else {
      const char *p = nullptr;
      int len = 0;
      ZPVar t{};
      if (srow_value(chain[i], e->col_no, 0, false, &t, &p, &len)) put_ref(&vals[i], p, static_cast<uint32_t>(len), true);
    }
    if (!var_is_null(&vals[i])) total += vals[i].len, any = true;
  }
  slot = cur;
  if (!any) {
    set_null(r);
    return;
  }
  char *out = static_cast<char *>(mc_alloc(curr_mem(), total + 1));
  size_t at = 0;
  for (i = 0; i < depth; i++) {
    if (has_sep) {
      std::memcpy(out + at, var_data(&e->separator), e->separator.len);
      at += e->separator.len;
    }
    if (!var_is_null(&vals[i])) {
      std::memcpy(out + at, var_data(&vals[i]), vals[i].len);
      at += vals[i].len;
    }
  }
  out[at] = 0;
  var_clear(r);
  var_set_bytes(r, out, static_cast<uint32_t>(at));
  mc_free(out);
}


// A two-operand call: fill puts the operands into the two zeroed cells,
// the operator's function answers into r, and both cells are freed after
// it, also when filling or the call raises.
template <class Fill>
inline void call_two(const EvOper *e, ZPVar *cells, ZPVar *r, Fill fill) {
  try {
    fill();
    SysFuncArgs block{2, nullptr, cells};
    e->fn(&block, r);
  } catch (...) {
    tmp_free(&cells[0]);
    tmp_free(&cells[1]);
    throw;
  }
  tmp_free(&cells[0]);
  tmp_free(&cells[1]);
}

// Contract (operator call): the present operands are evaluated in the order
// left, right, third into zeroed cells packed from the first; the operator
// function decides about NULL operands; the cells are freed afterwards. A
// LIKE with a prepared pattern evaluates the text alone and lets the
// program judge it, unless the program declines.
void eval_oper_call(const EvOper *e, ZPVar *r, char *ws);
[[gnu::noinline]] void eval_oper(const EvOper *e, ZPVar *r, char *ws) {
  if (e->cmp_code != 0) {
    const int t = oper_truth_in_place(e, ws);
    if (t != kNotInPlace) {
      put_truth(r, t);
      return;
    }
  }
  eval_oper_call(e, r, ws);
}

// The operator call of eval_oper, apart so that a comparison decided in
// place does not set up its cells and unwinding.
[[gnu::noinline]] void eval_oper_call(const EvOper *e, ZPVar *r, char *ws) {
  ZPVar cells[3];
  if (e->like == nullptr && e->left && e->right && !e->third) {
    // Two operands, by far the most common form: the same steps without
    // the count of present operands.
    cells[0] = ZPVar{};
    cells[1] = ZPVar{};
    call_two(e, cells, r, [&] {
      eval_operand(e->left, &cells[0], ws);
      eval_operand(e->right, &cells[1], ws);
    });
    return;
  }
  int n = 0;
  if (e->like && e->left) {
    // The prepared pattern judges the text; the constant operands need no
    // evaluation. It declines when the session's character set changed.
    cells[0] = ZPVar{};
    eval_operand(e->left, &cells[0], ws);
    bool done = false;
    try {
      done = like_run(e->like, &cells[0], r);
    } catch (...) {
      tmp_free(&cells[0]);
      throw;
    }
    if (done) {
      tmp_free(&cells[0]);
      return;
    }
    n = 1;
  }
  try {
    if (e->left && n == 0) {
      cells[n] = ZPVar{};
      eval_operand(e->left, &cells[n++], ws);
    }
    if (e->right) {
      cells[n] = ZPVar{};
      eval_operand(e->right, &cells[n++], ws);
    }
    if (e->third) {
      cells[n] = ZPVar{};
      eval_operand(e->third, &cells[n++], ws);
    }
    SysFuncArgs block{n, nullptr, cells};
    e->fn(&block, r);
  } catch (...) {
    for (int i = 0; i < n; i++) tmp_free(&cells[i]);
    throw;
  }
  for (int i = 0; i < n; i++) tmp_free(&cells[i]);
}

}  // namespace

void exec_oper_given(const EvOper *e, int side, const ZPVar *given, ZPVar *r, char *ws) {
  ZPVar cells[2]{};
  call_two(e, cells, r, [&] {
    if (side == 0) {
      ev_borrow(&cells[0], given);
      eval_operand(e->right, &cells[1], ws);
    } else {
      eval_operand(e->left, &cells[0], ws);
      ev_borrow(&cells[1], given);
    }
  });
}

void exec_compute_item(Eval *e, ZPVar *r, char *ws) {
  // The usual items go straight to what the dispatch would call for them.
  switch (e->tag) {
    case T_EvScanData:
      scan_data_value(reinterpret_cast<const EvScanData *>(e), r, ws);
      return;
    case T_EvCase:
      eval_case(reinterpret_cast<const EvCase *>(e), r, ws);
      return;
    case T_EvOper:
      eval_oper(reinterpret_cast<const EvOper *>(e), r, ws);
      return;
    case T_EvCast:
      eval_cast(reinterpret_cast<const EvCast *>(e), r, ws);
      return;
    case T_EvFuncall:
      eval_funcall(reinterpret_cast<const EvFuncall *>(e), r, ws);
      return;
    default:
      exec_compute_expr(e, r, ws);
  }
}

namespace {

// Whether a result that points at bytes it does not own may go on pointing
// at them once the argument cells are released: they lie within the
// by-pointer value of an argument cell that owns nothing (no buffer, no
// object), so they are that argument's source's (a row, a constant, a
// parameter, an operand's result that it borrowed in turn) and stay as
// long as a borrowed argument would.
bool lent_from_borrowed(const ZPVar *out, const ZPVar *cells, int n) {
  const char *p = static_cast<const char *>(out->val.ptr);
  for (int i = 0; i < n; i++) {
    const ZPVar &c = cells[i];
    // By pointer, and neither an object nor a reference to another cell
    // (flag 0x04 of PL cells).
    if ((c.flags & 0x07) != VAR_BYPTR || c.buf != nullptr || (c.flags2 & VAR2_OWNS_OBJ)) continue;
    const char *b = static_cast<const char *>(c.val.ptr);
    if (p >= b && p + out->len <= b + c.len) return true;
  }
  return false;
}

// Whether the bytes of one of the n cells lie in r's owned buffer.
bool args_in_buffer(const ZPVar *cells, int n, const ZPVar *r) {
  const char *lo = r->buf, *hi = r->buf + r->cap;
  for (int i = 0; i < n; i++) {
    const char *p = var_data(&cells[i]);
    if (p >= lo && p < hi) return true;
  }
  return false;
}

// Contract (a package function whose body is one built-in handler that
// reads only its IN arguments, StoredProc::direct_fn): the value and the
// errors the interpreter's run of that body gives, without the run. As an
// entry of the interpreter does, a stale error of the thread (level above
// 1) and the error position are cleared first; the handler reads the
// argument cells (such a handler neither changes nor keeps them) and fills
// a NULL result, whose owned buffer (taken over from r, if r had one) is
// room for its bytes as the result rule uses it. A result that owns its
// bytes (or is NULL or empty)
// moves into r, and so does one that points into the bytes an argument
// borrowed (lent_from_borrowed); one that lies inline or points at other
// bytes it does not own (an argument's own buffer) is copied, as the
// return of the run copies it. A NULL constant argument (a parameter's
// default) is a zeroed cell, as its evaluation would leave it. The handler
// needs no user, schema, frame or transaction state of a run
// (bldin_args_only), and SQL checked the caller's EXECUTE right when it
// analysed the call.
[[gnu::noinline]] void eval_direct_call(SysFuncFn fn, const EvFuncall *e, int n, ZPVar *r, char *ws) {
  // Each cell is cleared just before its argument is computed (as
  // eval_funcall does: a block fill of all of them costs more than most
  // handlers' own work).
  ZPVar small[12];
  ZPVar *cells = n <= 12 ? small : static_cast<ZPVar *>(mc_alloc(curr_mem(), sizeof(ZPVar) * n));
  ZPVar out{};
  int ready = 0;  // the cells up to the last one evaluated (the others own nothing)
  auto release = [&] {
    for (int i = 0; i < ready; i++) tmp_free(&cells[i]);
    if (cells != small) mc_free(cells);
  };
  try {
    for (int i = 0; i < n; i++) {
      Eval *arg = e->args[i];
      cells[i] = ZPVar{};
      if (arg->tag == T_EvConst && var_is_null(&reinterpret_cast<const EvConst *>(arg)->value)) continue;
      ready = i + 1;
      eval_operand(arg, &cells[i], ws);
    }
    Thd *t = curr_thd();
    if (t->err_level > 1) {
      t->err_level = t->err_no = t->err_code = 0;
      t->err_msg[0] = 0;
    }
    t->parse_pos = 0;
    // The buffer r owns (a cell kept from row to row) is the result's room:
    // the handler writes into it instead of into a new block, and r's old
    // value, about to be replaced, is let go now; not while an argument's
    // bytes lie in it.
    if (r->buf != nullptr && !(r->flags2 & VAR2_OWNS_OBJ) && !args_in_buffer(cells, ready, r)) {
      out.buf = r->buf;
      out.cap = r->cap;
      r->buf = nullptr;
      r->cap = 0;
      var_set_null(r);
    }
    SysFuncArgs block{n, nullptr, cells};
    fn(&block, &out);
    if (!(out.len == 0 || ((out.flags & VAR_BYPTR) && out.buf != nullptr && out.val.ptr == out.buf) ||
          ((out.flags & (VAR_BYPTR | VAR_OBJECT)) == VAR_BYPTR && out.val.ptr != out.buf &&
           !(out.flags2 & VAR2_OWNS_OBJ) && lent_from_borrowed(&out, cells, n)))) {
      ZPVar value{};
      const uint8_t keep = out.flags & (VAR_NOTNULL | VAR_OBJECT);
      var_set_bytes(&value, var_data(&out), out.len);
      value.flags = static_cast<uint8_t>((value.flags & VAR_BYPTR) | keep);
      var_free(&out);
      out = value;
    }
  } catch (...) {
    var_free(&out);
    release();
    throw;
  }
  release();
  var_free(r);
  std::memcpy(static_cast<void *>(r), &out, sizeof(ZPVar));
}

// Contract (a stored function, 902 with the user flag): the arguments are
// evaluated in order into zeroed cells, one per formal parameter, and the
// routine runs through the PL layer's call with them; its value is the
// result. A routine closed since the statement was analysed (replaced,
// dropped, invalidated) is refused with 794 before anything runs.
[[gnu::noinline]] void eval_user_funcall(const EvFuncall *e, ZPVar *r, char *ws) {
  auto *sp = static_cast<StoredProc *>(e->func);
  if (!sp->valid || sp->proc == nullptr) zp_raise(ZP_ERROR, ERR_ROUTINE_UNUSABLE, sp->name != nullptr ? sp->name : "");
  const int n = e->argc > 0 ? e->argc : 0;
  if (SysFuncFn fn = __atomic_load_n(&sp->direct_fn, __ATOMIC_ACQUIRE); fn != nullptr && n == sp->param_num) {
    eval_direct_call(fn, e, n, r, ws);
    return;
  }
  ZPVar small[8] = {};
  ZPVar *cells = n <= 8 ? small : static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * n));
  auto release = [&] {
    for (int i = 0; i < n; i++) var_free(&cells[i]);
    if (cells != small) mc_free(cells);
  };
  try {
    for (int i = 0; i < n; i++) exec_compute_expr(e->args[i], &cells[i], ws);
    routine_calls.run(sp, cells, n, r, true);
  } catch (...) {
    release();
    throw;
  }
  release();
}

// Contract (built-in function call, 902 without the user flag): the
// arguments are evaluated in order into zeroed cells; the Method's function
// gets the count, the argument type ids and the cells; NULL arguments are
// passed as they are. A stored function goes to eval_user_funcall.
[[gnu::noinline]] void eval_funcall(const EvFuncall *e, ZPVar *r, char *ws) {
  if (e->between_code != 0) {
    // A BETWEEN of constants and columns: decided from their bytes.
    const int t = between_in_place(e, ws);
    if (t != kNotInPlace) {
      put_truth(r, t);
      return;
    }
  }
  if (!e->func) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (e->user_func) {
    eval_user_funcall(e, r, ws);
    return;
  }
  const int n = e->argc > 0 ? e->argc : 0;
  // The byte length of a binary value cast to BLOB (LENGTH, LEN, LENGTHB
  // of a RAW or BINARY): that cast takes the bytes as they are, so the
  // length is the operand's own, and the descriptor the cast would make
  // (and free again) for each row is not made.
  if (n == 1 && static_cast<Method *>(e->func)->func == lob_length && e->args[0]->tag == T_EvCast) {
    const auto *c = reinterpret_cast<const EvCast *>(e->args[0]);
    if (c->from == TID_BIN && c->to == TID_BLOB) {
      // The operand goes into r itself, whose buffer it may use.
      eval_operand(c->arg, r, ws);
      if (var_is_null(r)) {
        var_set_null(r);
      } else {
        const int32_t len = static_cast<int32_t>(r->len);
        var_set_bytes(r, &len, 4);
      }
      return;
    }
  }
  // Each cell is cleared just before its argument is computed: the call
  // runs once per row, and clearing all eight up front (a block fill)
  // cost more than most functions' own work.
  ZPVar small[8];
  ZPVar *cells = n <= 8 ? small : static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * n));
  int ready = 0;  // the cells cleared so far
  auto release = [&] {
    for (int i = 0; i < ready; i++) tmp_free(&cells[i]);
    if (cells != small) mc_free(cells);
  };
  try {
    for (int i = 0; i < n; i++) {
      cells[i] = ZPVar{};
      ready = i + 1;
      eval_operand(e->args[i], &cells[i], ws);
    }
    SysFuncArgs block{n, e->arg_types, cells};
    static_cast<Method *>(e->func)->func(&block, r);
  } catch (...) {
    release();
    throw;
  }
  release();
}

// A JSON_VALUE clause whose DEFAULT value, when there is one, is a
// constant: computing it can neither fail nor change anything.
inline bool json_clause_plain(const Eval *clause) {
  if (clause == nullptr) return true;
  const Eval *def = reinterpret_cast<const EvJsonDef *>(clause)->value;
  return def == nullptr || def->tag == T_EvConst;
}

// Contract (JSON_VALUE, 949): document, path and the DEFAULT values given
// are evaluated first; the six cells go to json_value with the operands'
// type ids, the RETURNING type (the node's) and its modifier (option).
// A JSON document with a constant CHAR path, an integer RETURNING type and
// constant clauses is first offered to json_value_int_text, which answers
// the plain-integer values straight from the stored text (the same result;
// the clauses, which such a value never takes, are then not computed).
[[gnu::noinline]] void eval_json_value(const JsonValueNode *e, ZPVar *r, char *ws) {
  const bool int_text = e->doc->type == TID_JSON && e->path->tag == T_EvConst && e->path->type == TID_CHAR &&
                        (e->type == TID_I4 || e->type == TID_I8 || e->type == TID_I2 || e->type == TID_I1) &&
                        json_clause_plain(e->on_empty) && json_clause_plain(e->on_error);
  ZPVar cells[6];
  cells[0] = ZPVar{};
  int ready = 1;  // the cells cleared so far
  auto release = [&] {
    for (int i = 0; i < ready; i++) tmp_free(&cells[i]);
  };
  try {
    eval_operand(e->doc, &cells[0], ws);
    if (int_text && json_value_int_text(&cells[0], &reinterpret_cast<const EvConst *>(e->path)->value, e->type, r)) {
      release();
      return;
    }
    for (int i = 1; i < 6; i++) cells[i] = ZPVar{};
    ready = 6;
    exec_compute_expr(e->path, &cells[1], ws);
    const Eval *clauses[2] = {e->on_empty, e->on_error};
    for (int k = 0; k < 2; k++) {
      const Eval *def = clauses[k] != nullptr ? reinterpret_cast<const EvJsonDef *>(clauses[k])->value : nullptr;
      char flag = def == nullptr ? 1 : 0;
      var_set_bytes(&cells[2 + 2 * k], &flag, 1);
      if (def != nullptr) exec_compute_expr(const_cast<Eval *>(def), &cells[3 + 2 * k], ws);
    }
    json_value(cells, e->doc->type, e->path->type, e->type, e->option, r);
  } catch (...) {
    release();
    throw;
  }
  release();
}

// Contract (MEMBER OF, 950): the JSON array side, the value side and the
// value side's type id go to json_member_of.
[[gnu::noinline]] void eval_json_member_of(const JsonMemberOfNode *e, ZPVar *r, char *ws) {
  ZPVar cells[3] = {};
  try {
    exec_compute_expr(e->doc, &cells[0], ws);
    exec_compute_expr(e->value, &cells[1], ws);
    const int32_t vt = e->value->type;
    var_set_bytes(&cells[2], &vt, 4);
    json_member_of(cells, r);
  } catch (...) {
    for (ZPVar &c : cells) tmp_free(&c);
    throw;
  }
  for (ZPVar &c : cells) tmp_free(&c);
}

const char *type_name_of(TypeID id) {
  TType *t = get_type(id);
  return t && t->name ? t->name : "UNKNOWN";
}

// Contract (cast, 904): the operand, NULL or not, is converted from the
// node's source type to its target type with its modifier; a pair of types
// without a conversion raises 75 naming both. A pair of the cast matrix
// other than BINARY to a LOB (which may hand over the temporary's buffer)
// calls its conversion directly: what convert_temp_data would call, after
// two look-ups of the matrix and two calls, on every row of a filter.
[[gnu::noinline]] void eval_cast(const EvCast *e, ZPVar *r, char *ws) {
  Tmp t;
  eval_operand(e->arg, &t.v, ws);
  if (TypeConvFn fn = convert_func(e->from, e->to); fn != nullptr && fn != bin2lob) {
    fn(&t.v, e->typmod, r);
    return;
  }
  if (!convert_temp_data(&t.v, e->from, r, e->to, e->typmod))
    zp_raise(ZP_ERROR, ERR_TYPE_CONVER, type_name_of(e->from), type_name_of(e->to));
}

// Contract (XMLCAST, 905): NULL stays NULL; otherwise the text content of
// the operand's document converted to the node's type and modifier.
[[gnu::noinline]] void eval_xmlcast(const EvCast *e, ZPVar *r, char *ws) {
  Tmp t;
  exec_compute_expr(e->arg, &t.v, ws);
  if (var_is_null(&t.v)) {
    set_null(r);
    return;
  }
  xmlcast_value(&t.v, e->to, e->typmod, r);
}

// Contract (boolean test, 908): IS [NOT] TRUE / FALSE / UNKNOWN over the
// operand's NULL flag and value byte (a negative byte is UNKNOWN, as NULL
// is); a test outside 0..5 leaves the result untouched.
[[gnu::noinline]] void eval_bool_test(const EvBoolTest *e, ZPVar *r, char *ws) {
  Tmp t;
  eval_operand(e->arg, &t.v, ws);
  const bool null = var_is_null(&t.v) || static_cast<int8_t>(var_data(&t.v)[0]) < 0;
  const bool nz = !null && byte_nonzero(&t.v);
  bool v;
  switch (e->test) {
    case 0: v = !null && nz; break;
    case 1: v = !(!null && nz); break;
    case 2: v = !null && !nz; break;
    case 3: v = !(!null && !nz); break;
    case 4: v = null; break;
    case 5: v = !null; break;
    default: return;
  }
  ev_put_bool(r, v);
}

// Contract (IS NULL 909, IS NOT NULL 910): NULL is NULL; a value of length 0
// also counts as NULL when def_empty_str_as_null is on.
[[gnu::noinline]] void eval_null_test(const EvUnary *e, ZPVar *r, char *ws, bool want_null) {
  Tmp t;
  eval_operand(e->arg, &t.v, ws);
  bool null = var_is_null(&t.v) || (def_empty_str_as_null && t.v.len == 0);
  ev_put_bool(r, want_null ? null : !null);
}

// Contract (AND): a left operand that is FALSE decides without evaluating
// the right; otherwise FALSE on the right gives FALSE, TRUE on both TRUE,
// anything else NULL. Both operands share one temporary.
void eval_and(const EvBinary *e, ZPVar *r, char *ws);
void eval_or(const EvBinary *e, ZPVar *r, char *ws);

// An operand of AND or OR: a nested AND or OR (a filter of several
// conditions is a chain of them) is evaluated here rather than through the
// dispatch; every other kind as eval_operand evaluates it.
[[gnu::always_inline]] inline void eval_bool_operand(Eval *x, ZPVar *r, char *ws) {
  if (x->tag == T_EvAnd)
    eval_and(reinterpret_cast<const EvBinary *>(x), r, ws);
  else if (x->tag == T_EvOr)
    eval_or(reinterpret_cast<const EvBinary *>(x), r, ws);
  else
    eval_operand(x, r, ws);
}

// Contract: the truth of x, an operand of AND or OR: 1 when the cell it
// gives is TRUE (is_true), 0 when FALSE (is_false), -1 otherwise (NULL, an
// UNKNOWN byte). A comparison or BETWEEN of constants and columns (the
// usual conditions of a filter) is decided in place without the cell or
// the call; any other operand is evaluated into *cell (emptied).
// in_place_truth gives that decision, or kNotInPlace for any other operand.
[[gnu::always_inline]] inline int in_place_truth(Eval *x, char *ws) {
  if (x->tag == T_EvOper) {
    const auto *o = reinterpret_cast<const EvOper *>(x);
    if (o->cmp_code != 0) return oper_truth_in_place(o, ws);
  } else if (x->tag == T_EvFuncall) {
    const auto *f = reinterpret_cast<const EvFuncall *>(x);
    if (f->between_code != 0) return between_in_place(f, ws);
  }
  return kNotInPlace;
}

[[gnu::always_inline]] inline int bool_operand_truth(Eval *x, ZPVar *cell, char *ws) {
  const int t = in_place_truth(x, ws);
  if (t != kNotInPlace) return t;
  eval_bool_operand(x, cell, ws);
  return is_true(cell) ? 1 : (is_false(cell) ? 0 : -1);
}

// The truth of x as bool_operand_truth gives it for an operand that is not
// decided in place: evaluated into a cell of its own.
[[gnu::noinline]] int cell_truth(Eval *x, char *ws) {
  Tmp t;
  eval_bool_operand(x, &t.v, ws);
  return is_true(&t.v) ? 1 : (is_false(&t.v) ? 0 : -1);
}

int cond_truth(Eval *e, char *ws);

// The truth of an operand of a chain that cond_truth walks: a nested AND or
// OR by cond_truth, a comparison or BETWEEN decided in place, any other
// operand in a cell of its own.
[[gnu::always_inline]] inline int chain_operand_truth(Eval *x, char *ws) {
  if (x->tag == T_EvAnd || x->tag == T_EvOr) return cond_truth(x, ws);
  const int t = in_place_truth(x, ws);
  return t != kNotInPlace ? t : cell_truth(x, ws);
}

// Contract: the truth of the condition e as bool_operand_truth gives it
// (1 TRUE, 0 FALSE, -1 otherwise), with AND and OR taken apart here in the
// order and with the short cuts of eval_and and eval_or (the right operand
// is evaluated unless the left decides), so that a filter of comparisons
// needs no cell at any level. A chain of one kind down the left operands
// (a filter of n conditions, ((a AND b) AND c) AND ...) is walked without
// a call per level: its operands are taken in the same order, the first
// that decides (FALSE for AND, TRUE for OR) ends it, and otherwise the
// result is the common truth of them all, or -1 where they differ.
[[gnu::noinline]] int cond_truth(Eval *e, char *ws) {
  const NodeTag tag = e->tag;
  if (tag != T_EvAnd && tag != T_EvOr) {
    // A comparison or BETWEEN decided in place needs no cell: the cell and
    // its release are set up only for the other operands.
    const int t = in_place_truth(e, ws);
    return t != kNotInPlace ? t : cell_truth(e, ws);
  }
  constexpr int kSpine = 32;
  const EvBinary *spine[kSpine];
  int n = 0;
  Eval *x = e;
  while (x->tag == tag && n < kSpine) {
    spine[n] = reinterpret_cast<const EvBinary *>(x);
    x = spine[n++]->left;
  }
  const int decides = tag == T_EvAnd ? 0 : 1;
  int acc = chain_operand_truth(x, ws);
  if (acc == decides) return acc;
  while (n > 0) {
    const int t = chain_operand_truth(spine[--n]->right, ws);
    if (t == decides) return t;
    if (t != acc) acc = -1;
  }
  return acc;
}

[[gnu::noinline]] void eval_and(const EvBinary *e, ZPVar *r, char *ws) {
  Tmp t;
  const int left = bool_operand_truth(e->left, &t.v, ws);
  if (left == 0) {
    ev_put_bool(r, false);
    return;
  }
  exec_clear_cell(&t.v);
  const int right = bool_operand_truth(e->right, &t.v, ws);
  if (right == 0)
    ev_put_bool(r, false);
  else if (left == 1 && right == 1)
    ev_put_bool(r, true);
  else
    set_null(r);
}

// Contract (OR): a left operand that is TRUE decides without evaluating the
// right; otherwise TRUE on the right gives TRUE, FALSE on both FALSE,
// anything else NULL.
[[gnu::noinline]] void eval_or(const EvBinary *e, ZPVar *r, char *ws) {
  Tmp t;
  const int left = bool_operand_truth(e->left, &t.v, ws);
  if (left == 1) {
    ev_put_bool(r, true);
    return;
  }
  exec_clear_cell(&t.v);
  const int right = bool_operand_truth(e->right, &t.v, ws);
  if (right == 1)
    ev_put_bool(r, true);
  else if (left == 0 && right == 0)
    ev_put_bool(r, false);
  else
    set_null(r);
}

// Contract (NOT): NULL stays NULL, an UNKNOWN byte (negative) stays UNKNOWN;
// else TRUE for 0 and FALSE for any other byte.
[[gnu::noinline]] void eval_not(const EvUnary *e, ZPVar *r, char *ws) {
  Tmp t;
  eval_operand(e->arg, &t.v, ws);
  if (var_is_null(&t.v)) {
    set_null(r);
    return;
  }
  // UNKNOWN stays UNKNOWN: the row tests of sub-links give it as the
  // negative byte, which NOT keeps, so NOT (x IN (...)) answers as x NOT IN
  // (...) does also where the value is shown rather than filtered.
  const int8_t b = static_cast<int8_t>(var_data(&t.v)[0]);
  ev_put_bool(r, b == 0);
  if (b < 0) r->val.bytes[0] = static_cast<uint8_t>(-1);
}

// Contract (larger 914, smaller 915 of two values): both are evaluated and
// compared as they are (NULL with length 0); ties give the second. The
// chosen temporary moves into the result.
[[gnu::noinline]] void eval_min_max(const EvMinMax *e, ZPVar *r, char *ws, bool larger) {
  Tmp a, b;
  exec_compute_expr(e->left, &a.v, ws);
  exec_compute_expr(e->right, &b.v, ws);
  int c = e->cmp(cmp_data(&a.v), static_cast<int>(a.v.len), cmp_data(&b.v), static_cast<int>(b.v.len));
  bool first = larger ? c >= 1 : c < 0;
  move_in(r, first ? &a.v : &b.v);
}

// Contract (COALESCE, 916): the first argument that is not NULL (nor empty
// in the ORACLE compatibility mode) moves into the result and the rest is
// not evaluated; none gives NULL.
[[gnu::noinline]] void eval_coalesce(const EvCoalesce *e, ZPVar *r, char *ws) {
  Tmp t;
  for (int i = 0; i < e->argc; i++) {
    exec_clear_cell(&t.v);
    exec_compute_expr(e->args[i], &t.v, ws);
    if (!null_or_empty(&t.v)) {
      move_in(r, &t.v);
      return;
    }
  }
  set_null(r);
}

// Contract (LEAST 917, GREATEST 918): any argument that is NULL (or empty
// in the ORACLE mode) makes the result NULL; otherwise the least or
// greatest by the node's compare, ties keeping the earlier argument.
[[gnu::noinline]] void eval_least_greatest(const EvLeastGreatest *e, ZPVar *r, char *ws, bool greatest) {
  if (e->argc <= 0) {
    set_null(r);
    return;
  }
  exec_compute_expr(e->args[0], r, ws);
  if (null_or_empty(r)) {
    set_null(r);
    return;
  }
  Tmp t;
  for (int i = 1; i < e->argc; i++) {
    exec_clear_cell(&t.v);
    exec_compute_expr(e->args[i], &t.v, ws);
    if (null_or_empty(&t.v)) {
      set_null(r);
      return;
    }
    int c = e->cmp(cmp_data(&t.v), static_cast<int>(t.v.len), cmp_data(r), static_cast<int>(r->len));
    if (greatest ? c >= 1 : c < 0) move_in(r, &t.v);
  }
}

// Contract (CASE, 932): the first WHEN whose condition's value byte is
// exactly 1 gives its result; none gives the ELSE value, or NULL without
// one. A condition that compares constants and columns is decided in place
// (cmp_in_place: TRUE is the byte 1); the others are computed as the
// operands of AND and OR are (the common kinds without the dispatch), into
// the emptied temporary. The result and ELSE values are computed as items.
[[gnu::noinline]] void eval_case(const EvCase *e, ZPVar *r, char *ws) {
  Tmp t;
  for (WhenNode *w = e->whens; w; w = w->next) {
    Eval *c = w->cond;
    if (c->tag == T_EvOper && reinterpret_cast<const EvOper *>(c)->cmp_code != 0) {
      const int truth = cmp_in_place(reinterpret_cast<const EvOper *>(c), ws);
      if (truth == 1) {
        exec_compute_item(w->result, r, ws);
        return;
      }
      if (truth != kNotInPlace) continue;
    }
    exec_clear_cell(&t.v);
    eval_bool_operand(c, &t.v, ws);
    if (!var_is_null(&t.v) && var_data(&t.v)[0] == 1) {
      exec_compute_item(w->result, r, ws);
      return;
    }
  }
  if (e->else_val)
    exec_compute_item(e->else_val, r, ws);
  else
    set_null(r);
}

// Contract (NVL, NVL2; 933): a NULL operand gives the value-when-NULL; a
// not-NULL one gives the value-when-not-NULL when present, else itself.
// Only the chosen alternative is evaluated.
[[gnu::noinline]] void eval_nvl(const EvNvl *e, ZPVar *r, char *ws) {
  Tmp t;
  exec_compute_expr(e->arg, &t.v, ws);
  if (var_is_null(&t.v)) {
    var_free(&t.v);
    exec_compute_expr(e->if_null, r, ws);
  } else if (e->if_not_null) {
    var_free(&t.v);
    exec_compute_expr(e->if_not_null, r, ws);
  } else {
    move_in(r, &t.v);
  }
}

// Contract (ROWNUM, 928): the low 32 bits of the operator's row count in
// the workspace; a worker's copy reads the worker's counter (245 without
// the parallel area's call); without either NULL.
[[gnu::noinline]] void eval_rownum(const EvRownum *e, ZPVar *r, char *ws) {
  if (e->scan && ws) {
    const auto *st = reinterpret_cast<const OpState *>(ws + e->scan->ws_off);
    ev_put_i4(r, static_cast<int32_t>(st->rows));
    return;
  }
  if (e->worker) {
    if (ej_rownum_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    ev_put_i4(r, ej_rownum_fn(e->worker));
    return;
  }
  set_null(r);
}

}  // namespace

// Contract (dispatch): tags outside 890..950 and the tags without an
// executable layout (907, 929, 942 to 946, 948) leave the result as it is.
// The kinds of the cursor, composite, collection, array and
// XML modules, user function calls and table row counts raise 245 until
// those modules exist.
bool (*cursor_rowid_fn)(Cursor *c, int tab_no, ZPVar *out) = nullptr;

bool exec_filter_true(Eval *e, char *ws) { return cond_truth(e, ws) == 1; }

namespace {

// Adds the conditions of the AND e to o in the order of evaluation; false
// when one is not a prepared comparison or BETWEEN, or there are too many.
bool order_collect(Eval *e, ExecFilterOrder *o, int depth) {
  if (e == nullptr || depth > 32) return false;
  if (e->tag == T_EvAnd) {
    const auto *b = reinterpret_cast<const EvBinary *>(e);
    return order_collect(b->left, o, depth + 1) && order_collect(b->right, o, depth + 1);
  }
  const bool prepared = (e->tag == T_EvOper && reinterpret_cast<const EvOper *>(e)->col_cmp.op != 0) ||
                        (e->tag == T_EvFuncall && reinterpret_cast<const EvFuncall *>(e)->between_code != 0 &&
                         reinterpret_cast<const EvFuncall *>(e)->col_cmp.op != 0);
  if (!prepared || o->n >= kExecOrderMax) return false;
  o->cond[o->n++] = e;
  return true;
}

// The first rows of each window of kOrderWindow judge every condition.
constexpr uint32_t kOrderWindow = 65536, kOrderSample = 1024;

}  // namespace

void exec_filter_order_open(Eval *e, ExecFilterOrder *o) {
  *o = ExecFilterOrder{};
  if (e == nullptr || e->tag != T_EvAnd) return;
  if (!order_collect(e, o, 0) || o->n < 2) o->n = 0;
}

bool exec_filter_order_true(Eval *e, ExecFilterOrder *o, char *ws) {
  const int n = o->n;
  if (n <= 0) return cond_truth(e, ws) == 1;
  const uint32_t at = o->rows++ % kOrderWindow;
  if (at < kOrderSample) {
    int t[kExecOrderMax];
    for (int i = 0; i < n; i++) {
      t[i] = in_place_truth(o->cond[i], ws);
      if (t[i] == kNotInPlace) return cond_truth(e, ws) == 1;
    }
    bool all = true;
    for (int i = 0; i < n; i++) {
      if (t[i] != 1) {
        o->not_true[i]++;
        all = false;
      }
    }
    if (at == kOrderSample - 1) {
      // Most often not TRUE first; ties keep their order.
      for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && o->not_true[j] > o->not_true[j - 1]; j--) {
          std::swap(o->cond[j], o->cond[j - 1]);
          std::swap(o->not_true[j], o->not_true[j - 1]);
        }
      for (int i = 0; i < n; i++) o->not_true[i] = 0;
    }
    return all;
  }
  for (int i = 0; i < n; i++) {
    const int t = in_place_truth(o->cond[i], ws);
    if (t == 1) continue;
    return t == kNotInPlace ? cond_truth(e, ws) == 1 : false;
  }
  return true;
}

void exec_compute_expr(Eval *e, ZPVar *result, char *ws) {
  // The tags without a layout leave the result as it is: they are tested
  // under default, after the switch, so the common tags pay no range test.
  const int tag = e->tag;
  Thd *thd;
  switch (tag) {
    case T_EvSetSubCol: {
      const auto *x = reinterpret_cast<const EvSetSubCol *>(e);
      srow_value(curr_thd()->set_sub_row, x->col_no, e->type, true, result);
      return;
    }
    case T_EvFieldVal: {
      // A plain column in line (a scan's target columns come this way, row
      // after row); the others through eval_field.
      const auto *f = reinterpret_cast<const EvFieldVal *>(e);
      if (!plain_row_col<false>(f, result)) eval_field(f, result);
      return;
    }
    case T_EvIdxVal:
      eval_idx(reinterpret_cast<const EvIdxVal *>(e), result);
      return;
    case T_EvNewData:
    case T_EvOldData:
      thd = curr_thd();
      record_value(tag == T_EvNewData ? thd->new_rec : thd->old_rec,
                   reinterpret_cast<const EvRowData *>(e)->col_no, result);
      return;
    case T_EvPriorCol: {
      const auto *c = reinterpret_cast<const EvColNo *>(e);
      srow_value(thd_ltree_row(curr_thd(), c->depth, 0), c->col_no, e->type, false, result);
      return;
    }
    case T_EvLtreeCol: {
      const auto *c = reinterpret_cast<const EvColNo *>(e);
      srow_value(thd_ltree_row(curr_thd(), c->depth, 1), c->col_no, e->type, false, result);
      return;
    }
    case T_EvConnRoot:
      eval_conn_root(reinterpret_cast<const EvConnRoot *>(e), result, ws);
      return;
    case T_EvConnPath:
      eval_conn_path(reinterpret_cast<const EvConnPath *>(e), result, ws);
      return;
    case T_EvScanData:
      eval_scan_data(reinterpret_cast<const EvScanData *>(e), result, ws);
      return;
    case T_EvInputCol: {
      const auto *x = reinterpret_cast<const EvInputCol *>(e);
      thd = curr_thd();
      const SRow *row = x->input_no == 1   ? thd->input_row1
                        : x->input_no == 2 ? thd->input_row2
                                           : reinterpret_cast<const SRow *>(cur_row().body);
      srow_value(row, x->col_no, e->type, false, result);
      return;
    }
    case T_EvFuncall:
      eval_funcall(reinterpret_cast<const EvFuncall *>(e), result, ws);
      return;
    case T_EvCast:
      eval_cast(reinterpret_cast<const EvCast *>(e), result, ws);
      return;
    case T_EvXmlCast:
      eval_xmlcast(reinterpret_cast<const EvCast *>(e), result, ws);
      return;
    case T_EvOper:
      eval_oper(reinterpret_cast<const EvOper *>(e), result, ws);
      return;
    case T_EvBoolTest:
      eval_bool_test(reinterpret_cast<const EvBoolTest *>(e), result, ws);
      return;
    case T_EvIsNull:
    case T_EvIsNotNull:
      eval_null_test(reinterpret_cast<const EvUnary *>(e), result, ws, tag == T_EvIsNull);
      return;
    case T_EvAnd:
      eval_and(reinterpret_cast<const EvBinary *>(e), result, ws);
      return;
    case T_EvOr:
      eval_or(reinterpret_cast<const EvBinary *>(e), result, ws);
      return;
    case T_EvNot:
      eval_not(reinterpret_cast<const EvUnary *>(e), result, ws);
      return;
    case T_EvMax:
    case T_EvMin:
      eval_min_max(reinterpret_cast<const EvMinMax *>(e), result, ws, tag == T_EvMax);
      return;
    case T_EvCoalesce:
      eval_coalesce(reinterpret_cast<const EvCoalesce *>(e), result, ws);
      return;
    case T_EvLeast:
    case T_EvGreatest:
      eval_least_greatest(reinterpret_cast<const EvLeastGreatest *>(e), result, ws, tag == T_EvGreatest);
      return;
    case T_EvRownum:
      eval_rownum(reinterpret_cast<const EvRownum *>(e), result, ws);
      return;
    case T_EvCase:
      eval_case(reinterpret_cast<const EvCase *>(e), result, ws);
      return;
    case T_EvNvl:
      eval_nvl(reinterpret_cast<const EvNvl *>(e), result, ws);
      return;
    case T_IfNode:
      compute_if(reinterpret_cast<IfNode *>(e), result, ws);
      return;
    case T_EvConst:
      eval_const(reinterpret_cast<const EvConst *>(e), result);
      return;
    case T_ParamVal:
      get_param_data(reinterpret_cast<ParamVal *>(e), result);
      return;
    case T_InNode:
      compute_expr_in(reinterpret_cast<InNode *>(e), result, ws);
      return;
    case T_VInNode:
      compute_expr_vin(reinterpret_cast<VInNode *>(e), result, ws);
      return;
    case T_EvGrouping:
    case T_EvGroupingId:
      compute_grouping(reinterpret_cast<EvGrouping *>(e), result, ws);
      return;
    case T_SubLk:
      reinterpret_cast<SubLk *>(e)->eval(ws, result);
      return;
    case T_EvSublkRef: {
      // Column N of the sub-link's candidate row; NULL without one.
      const auto *x = reinterpret_cast<const EvSublkRef *>(e);
      const SRow *row = ws && x->sublk ? x->sublk->wksp(ws)->cur_row : nullptr;
      srow_value(row, x->col_no, e->type, false, result);
      return;
    }
    case T_EvCountStar: {
      // The stored row count of the table as this transaction sees it.
      const auto *c = reinterpret_cast<const EvCountStar *>(e);
      const int64_t n = get_table_row_num(c->db_id, c->tab_id, true);
      var_clear(result);
      result->val.i8 = n;
      result->len = 8;
      result->flags = VAR_NOTNULL;
      return;
    }
    case T_CursorData: {
      // The ROWID of a cursor's table at its current row (positioned
      // UPDATE and DELETE); other cursor columns need PL cursors.
      const auto *c = reinterpret_cast<const CursorData *>(e);
      if (c->col_no != -1 || cursor_rowid_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      var_clear(result);
      if (!cursor_rowid_fn(c->cursor, c->tab_no, result)) set_null(result);
      return;
    }
    case T_JsonValueNode:
      eval_json_value(reinterpret_cast<const JsonValueNode *>(e), result, ws);
      return;
    case T_JsonMemberOfNode:
      eval_json_member_of(reinterpret_cast<const JsonMemberOfNode *>(e), result, ws);
      return;
    default:
      if (tag < 890 || tag > 950 || tag == 907 || tag == 929 || (tag >= 942 && tag <= 946) || tag == 948) return;
      // 903 constructors, 920 attributes, 922, 924, 925 elements and 947
      // objects of user-defined types.
      if (eval_udt_node(e, result, ws)) return;
      // 926 array subscripts and 927 ARRAY constructors.
      if (eval_array_node(e, result, ws)) return;
      // 901 cursor columns other than ROWID, 919, 921, 923 row, cursor
      // and index-by values.
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

uint8_t exec_cmp_code(void (*fn)(SysFuncArgs *, ZPVar *)) {
  struct Entry {
    OperFn fn;
    uint8_t code;
  };
  static const Entry kCodes[] = {
#define ZP_CMP_CODES(P, S, K)                                                                    \
  {P##_e_cmp_##S, K + CMP_EQ}, {P##_ne_cmp_##S, K + CMP_NE}, {P##_l_cmp_##S, K + CMP_LT},      \
      {P##_g_cmp_##S, K + CMP_GT}, {P##_le_cmp_##S, K + CMP_LE}, {P##_ge_cmp_##S, K + CMP_GE}
      ZP_CMP_CODES(tiny, t, CMPK_I1), ZP_CMP_CODES(short, s, CMPK_I2), ZP_CMP_CODES(int, i, CMPK_I4),
      ZP_CMP_CODES(long, l, CMPK_I8), ZP_CMP_CODES(numeric, n, CMPK_NUM),
#undef ZP_CMP_CODES
  // DATE and TIME order as their 4-byte day and millisecond counts, DATETIME
  // as its 8-byte microseconds (dt_cmp's keys), so that they compare as the
  // integers of those widths; DATETIME WITH TIME ZONE orders by an instant
  // read out of its bytes and is not among them.
#define ZP_DT_CMP_CODES(P, K)                                                                 \
  {P##_e_cmp, K + CMP_EQ}, {P##_ne_cmp, K + CMP_NE}, {P##_l_cmp, K + CMP_LT}, {P##_g_cmp, K + CMP_GT}, \
      {P##_le_cmp, K + CMP_LE}, {P##_ge_cmp, K + CMP_GE}
      ZP_DT_CMP_CODES(date, CMPK_I4), ZP_DT_CMP_CODES(time, CMPK_I4), ZP_DT_CMP_CODES(datetime, CMPK_I8),
#undef ZP_DT_CMP_CODES
  };
  for (const Entry &x : kCodes)
    if (x.fn == fn) return x.code;
  return 0;
}

int exec_num_exact(const Eval *e, char *ws, int64_t *v, int *scale) {
  NxVal x{};
  const int k = nx_value(e, ws, &x, 0);
  if (k == kNxVal) {
    *v = x.v;
    *scale = x.scale;
    return 1;
  }
  return k == kNxNull ? 0 : -1;
}

bool exec_num_mod_of(const Eval *e, ExecNumMod *m) {
  if (e == nullptr || e->tag != T_EvFuncall || (e->type & 0x7FFF) != TID_NUM) return false;
  const auto *f = reinterpret_cast<const EvFuncall *>(e);
  if (f->user_func || f->func == nullptr || f->argc != 2 || f->args == nullptr ||
      static_cast<const Method *>(f->func)->func != numeric_mod_n)
    return false;
  const Eval *a = f->args[0], *b = f->args[1];
  if (a == nullptr || b == nullptr || a->tag != T_EvCast || b->tag != T_EvConst || b->type != TID_NUM) return false;
  const auto *c = reinterpret_cast<const EvCast *>(a);
  if (c->to != TID_NUM || c->typmod != -1 || c->arg == nullptr || c->arg->tag != T_EvScanData ||
      c->from < TID_I1 || c->from > TID_I8 || c->arg->type != c->from)
    return false;
  const ZPVar *k = &reinterpret_cast<const EvConst *>(b)->value;
  int64_t d = 0;
  int scale = 0;
  if (var_is_null(k) || !num_exact_cell(k, &d, &scale) || scale != 0 || d <= 0) return false;
  m->col = c->arg;
  m->from = c->from;
  m->div = d;
  m->inv = (d >> 32) == 0 ? UINT64_MAX / static_cast<uint64_t>(d) + 1 : 0;
  return true;
}

int exec_num_mod_value(const ExecNumMod &m, char *ws, int64_t *v) {
  ZPVar t;
  const ZPVar *c = leaf_view(m.col, &t, ws);
  if (var_is_null(c)) return 0;
  const int64_t a = fixed_int_value(m.from, var_data(c));
  if (a == INT64_MIN) return -1;
  // The remainder of the truncating division, as nx_value computes it; for
  // a dividend and divisor below 2^32 as (inv * a mod 2^64) * div / 2^64,
  // exact for every such pair (inv is 0 for 1, giving 0).
  if (a >= 0 && ((static_cast<uint64_t>(a) | static_cast<uint64_t>(m.div)) >> 32) == 0)
    *v = static_cast<int64_t>(
        (static_cast<unsigned __int128>(m.inv * static_cast<uint64_t>(a)) * static_cast<uint64_t>(m.div)) >> 64);
  else
    *v = a % m.div;
  return 1;
}

uint8_t exec_between_code(void (*fn)(SysFuncArgs *, ZPVar *)) {
  struct Entry {
    OperFn fn;
    uint8_t code;
  };
  static const Entry kCodes[] = {
#define ZP_BTW_CODES(N, K)                                                                 \
  {N##_between00, K}, {N##_between01, K + BTW_HIGH_IN}, {N##_between10, K + BTW_LOW_IN}, \
      {N##_between11, K + BTW_LOW_IN + BTW_HIGH_IN}
      ZP_BTW_CODES(i1, CMPK_I1), ZP_BTW_CODES(i2, CMPK_I2), ZP_BTW_CODES(i4, CMPK_I4),
      ZP_BTW_CODES(i8, CMPK_I8), ZP_BTW_CODES(num, CMPK_NUM),
      // The date and time kinds as their integers, as in exec_cmp_code.
      ZP_BTW_CODES(date, CMPK_I4), ZP_BTW_CODES(time, CMPK_I4), ZP_BTW_CODES(dt, CMPK_I8),
#undef ZP_BTW_CODES
  };
  for (const Entry &x : kCodes)
    if (x.fn == fn) return x.code;
  return 0;
}

namespace {

// Whether c is a column col_cmp_read reads for kind: of the current row,
// not a pseudo column, NUMERIC for the NUMERIC kind and of an integer,
// date or time type for the others.
bool col_cmp_column(const Eval *c, uint8_t kind) {
  if (c == nullptr || c->tag != T_EvFieldVal) return false;
  const auto *f = reinterpret_cast<const EvFieldVal *>(c);
  if (f->col_no < 0 || f->type == TID_CHAR || f->type == TID_CLOB || f->type == TID_BLOB) return false;
  return (kind == CMPK_NUM) == (f->type == TID_NUM);
}

// Contract: the constant operand c of a comparison of kind `kind` decoded
// for col_cmp into *v and *scale: a constant of the kind's width (scale
// 0), or for NUMERIC a constant or a cast of a constant into NUMERIC as
// nx_value computes it (which reads no row). False for NULL, a cast that
// would round or raise, and any other operand.
bool col_cmp_const(const Eval *c, uint8_t kind, int64_t *v, int8_t *scale) {
  if (c == nullptr) return false;
  if (kind != CMPK_NUM) {
    if (c->tag != T_EvConst) return false;
    const ZPVar *x = &reinterpret_cast<const EvConst *>(c)->value;
    if (var_is_null(x) || static_cast<int>(x->len) != int_kind_width(kind)) return false;
    *v = int_of_width(var_data(x), kind);
    *scale = 0;
    return true;
  }
  if (c->tag == T_EvCast) {
    const Eval *arg = reinterpret_cast<const EvCast *>(c)->arg;
    if (arg == nullptr || arg->tag != T_EvConst) return false;
  } else if (c->tag != T_EvConst) {
    return false;
  }
  NxVal x{};
  if (nx_value(c, nullptr, &x, 0) != kNxVal || x.scale > DEC_SCALE_MASK) return false;
  *v = x.v;
  *scale = static_cast<int8_t>(x.scale);
  return true;
}

}  // namespace

void exec_prep_col_cmp(EvOper *e) {
  e->col_cmp = ColConstCmp{};
  const uint8_t kind = e->cmp_code & CMPK_MASK;
  if (kind == 0 || e->left == nullptr || e->right == nullptr || e->third != nullptr) return;
  const bool right = !col_cmp_column(e->left, kind);
  const Eval *col = right ? e->right : e->left, *k = right ? e->left : e->right;
  ColConstCmp p{};
  if (!col_cmp_column(col, kind) || !col_cmp_const(k, kind, &p.lo, &p.lo_scale)) return;
  uint8_t op = e->cmp_code & CMP_OP_MASK;
  // Constant-operator-column read with the column first: the order turns.
  if (right) {
    static constexpr uint8_t kTurned[7] = {0, CMP_EQ, CMP_NE, CMP_GT, CMP_LT, CMP_GE, CMP_LE};
    op = kTurned[op];
  }
  p.op = op;
  p.col_right = right ? 1 : 0;
  e->col_cmp = p;
}

void exec_prep_col_between(EvFuncall *e) {
  e->col_cmp = ColConstCmp{};
  const uint8_t kind = e->between_code & CMPK_MASK;
  if (kind == 0 || e->argc != 3 || e->args == nullptr) return;
  ColConstCmp p{};
  if (!col_cmp_column(e->args[0], kind) || !col_cmp_const(e->args[1], kind, &p.lo, &p.lo_scale) ||
      !col_cmp_const(e->args[2], kind, &p.hi, &p.hi_scale))
    return;
  // between_code's bound bits with a kind bit, so that op is never 0.
  p.op = e->between_code;
  e->col_cmp = p;
}

const Eval *exec_case_pick_key(const Eval *e, uint8_t *kind) {
  if (e == nullptr || e->tag != T_EvCase) return nullptr;
  const auto *c = reinterpret_cast<const EvCase *>(e);
  const WhenNode *w = c->whens;
  if (w == nullptr || w->next != nullptr || w->cond == nullptr || w->cond->tag != T_EvOper) return nullptr;
  const auto *o = reinterpret_cast<const EvOper *>(w->cond);
  if (o->cmp_code == 0 || o->right == nullptr || o->right->tag != T_EvConst || o->left == nullptr) return nullptr;
  const NodeTag k = o->left->tag;
  if (k != T_EvScanData && k != T_EvFieldVal) return nullptr;
  *kind = o->cmp_code & CMPK_MASK;
  return o->left;
}

CasePicks *exec_case_picks_plan(MemCtx *ctx, Eval *const *items, int n) {
  auto *p = static_cast<CasePicks *>(mc_alloc0(ctx, sizeof(CasePicks)));
  p->picks = static_cast<CasePick *>(mc_alloc0(ctx, sizeof(CasePick) * static_cast<size_t>(n)));
  p->n = n;
  for (int i = 0; i < n; i++) {
    const auto *c = reinterpret_cast<const EvCase *>(items[i]);
    const auto *o = reinterpret_cast<const EvOper *>(c->whens->cond);
    CasePick &k = p->picks[i];
    k.item = c;
    k.value = &reinterpret_cast<const EvConst *>(o->right)->value;
    k.code = o->cmp_code;
    k.null_value = var_is_null(k.value) ? 1 : 0;
    p->kind = o->cmp_code & CMPK_MASK;
    if (p->kind != CMPK_NUM && !k.null_value) k.ival = int_of_width(var_data(k.value), p->kind);
    if (c->else_val) p->any_else = 1;
    p->code = i == 0 || p->code == o->cmp_code ? o->cmp_code : 0;
  }
  return p;
}

// The truth of comparison code `code` over two integers.
[[gnu::always_inline]] inline bool int_cmp_holds(uint8_t code, int64_t x, int64_t y) {
  switch (code & CMP_OP_MASK) {
    case CMP_EQ: return x == y;
    case CMP_NE: return x != y;
    case CMP_LT: return x < y;
    case CMP_GT: return x > y;
    case CMP_LE: return x <= y;
    default: return x >= y;
  }
}

void exec_case_picks(const CasePicks *p, ZPVar *cells, char *ws) {
  // The key as the first pick's condition reads it; every pick's own key
  // is the same tree, of a kind without side effects, so it reads the same.
  ZPVar tk;
  const CasePick *picks = p->picks;
  const auto *first = reinterpret_cast<const EvOper *>(picks[0].item->whens->cond);
  const ZPVar *key = operand_view(first->left, &tk, ws);
  if (key == nullptr) {
    // A column that needs more than a look at the row (no serialized row,
    // a pseudo column): each pick as it stands.
    for (int i = 0; i < p->n; i++) {
      if (i > 0) exec_clear_cell(&cells[i]);
      eval_case(picks[i].item, &cells[i], ws);
    }
    return;
  }
  const bool key_null = var_is_null(key);
  const bool ints = p->kind != CMPK_NUM;
  const int64_t kv = ints && !key_null ? int_of_width(var_data(key), p->kind) : 0;
  if (ints && p->code == (p->kind | CMP_EQ) && !p->any_else) {
    // The pivot's form: every cell NULL but those of the picks whose
    // constant equals the key, whose results are computed in order.
    for (int i = 1; i < p->n; i++) exec_clear_cell(&cells[i]);
    if (key_null) return;
    for (int i = 0; i < p->n; i++)
      if (picks[i].ival == kv && !picks[i].null_value) exec_compute_item(picks[i].item->whens->result, &cells[i], ws);
    return;
  }
  for (int i = 0; i < p->n; i++) {
    const CasePick &k = picks[i];
    ZPVar *cell = &cells[i];
    if (i > 0) exec_clear_cell(cell);
    // TRUE needs both operands; a NULL constant or key leaves the WHEN
    // unknown, as cmp_cells answers.
    bool hit = false;
    if (!key_null && !k.null_value)
      hit = ints ? int_cmp_holds(k.code, kv, k.ival) : cmp_cells(k.code, key, k.value) == 1;
    if (hit)
      exec_compute_item(k.item->whens->result, cell, ws);
    else if (k.item->else_val)
      exec_compute_item(k.item->else_val, cell, ws);
  }
}

void exec_compute_row(Eval *const *items, int n, ZPVar *cells, char *ws) {
  const SRow *row = nullptr;
  bool looked = false;  // row is the current row's body, its header in h when open
  bool open = false;
  SRowCols h;
  for (int i = 0; i < n; i++) {
    ZPVar *c = &cells[i];
    var_set_null(c);
    Eval *e = items[i];
    if (e->tag == T_EvFieldVal) {
      const auto *f = reinterpret_cast<const EvFieldVal *>(e);
      if (!looked) {
        row = reinterpret_cast<const SRow *>(cur_row().body);
        looked = true;
      }
      // plain_row_col's columns: a published row, no pseudo column, CLOB or
      // BLOB, CHAR only between the same character set.
      if (row && f->col_no >= 0 && f->type != TID_CLOB && f->type != TID_BLOB &&
          !(f->type == TID_CHAR && f->src_cset != f->dst_cset)) {
        if (!open) {
          srow_cols_open(row, &h);
          open = true;
        }
        int len = 0;
        const char *p = srow_cols_get(&h, f->col_no, &len);
        if (!p) {
          set_null_over(c);
          continue;
        }
        if (f->type == TID_CHAR)
          len = trim_len(TID_CHAR, p, len);
        else if (f->type == TID_NUM && len > 2 && p[len - 1] == 0)
          len = num_trim_len(p, len);
        put_ref_over(c, p, static_cast<uint32_t>(len));
        continue;
      }
    }
    exec_compute_expr(e, c, ws);
    // Whatever an item of another kind did, the next column looks at the
    // current row again.
    looked = open = false;
  }
}

bool exec_row_plan(Eval *const *items, int n, ExecRowCol *cols) {
  for (int i = 0; i < n; i++) {
    const Eval *e = items[i];
    if (!e || e->tag != T_EvFieldVal) return false;
    const auto *f = reinterpret_cast<const EvFieldVal *>(e);
    // plain_row_col's columns: no pseudo column, CLOB or BLOB, CHAR only
    // between the same character set.
    if (f->col_no < 0 || f->type == TID_CLOB || f->type == TID_BLOB) return false;
    if (f->type == TID_CHAR && f->src_cset != f->dst_cset) return false;
    cols[i].col = static_cast<uint32_t>(f->col_no);
    cols[i].trim = f->type == TID_CHAR ? ROWCOL_CHAR : (f->type == TID_NUM ? ROWCOL_NUM : ROWCOL_PLAIN);
  }
  return true;
}

namespace {

// The values of a row whose slots are one byte (narrow) or two (wide),
// read as srow_cols_get reads them.
template <bool wide>
[[gnu::always_inline]] inline void read_row_cols(const uint8_t *b, uint32_t count, const ExecRowCol *cols, int n,
                                                 ZPVar *cells) {
  const uint32_t nb = (count + 7) / 8;
  const uint8_t *sl = b + 2 + nb;
  const char *data = reinterpret_cast<const char *>(sl + (wide ? 2 * count : count));
  auto slot = [sl](uint32_t k) -> uint32_t { return wide ? (sl[2 * k] << 8 | sl[2 * k + 1]) : sl[k]; };
  for (int k = 0; k < n; k++) {
    ZPVar *c = &cells[k];
    if (c->flags2 & VAR2_OWNS_OBJ) [[unlikely]]
      var_clear(c);
    const uint32_t i = cols[k].col;
    if (i >= count || ((b[2 + i / 8] >> (i % 8)) & 1)) {
      set_null_over(c);
      continue;
    }
    const uint32_t start = i == 0 ? 0 : slot(i);
    const uint32_t end = slot(i + 1 < count ? i + 1 : 0);
    const char *p = data + start;
    int len = static_cast<int>(end - start);
    if (cols[k].trim == ROWCOL_CHAR) [[unlikely]]
      len = trim_len(TID_CHAR, p, len);
    else if (cols[k].trim == ROWCOL_NUM && len > 2 && p[len - 1] == 0)
      len = num_trim_len(p, len);
    put_ref_over(c, p, static_cast<uint32_t>(len));
  }
}

}  // namespace

void exec_read_row(Eval *const *items, const ExecRowCol *cols, int n, ZPVar *cells, char *ws) {
  const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
  if (!row) return exec_compute_row(items, n, cells, ws);
  const uint8_t *b = srow_bytes(row);
  const uint32_t count = b[1] * 4u + (b[0] >> 6) + ((b[0] & 0x10) ? 1024u : 0u);
  if (b[0] & SROW_WIDE)
    read_row_cols<true>(b, count, cols, n, cells);
  else
    read_row_cols<false>(b, count, cols, n, cells);
}
