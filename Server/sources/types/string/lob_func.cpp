// SQL functions and operators on BLOB and CLOB values.
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast_funcs.h"
#include "types/registry.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/string/lob_type.h"

namespace {

// Implements length, comparison, equality and text search on large objects, then lists them in the
// tables handed to the registry. Each SQL function takes its descriptors from the argument cells
// with var_blob and answers NULL for NULL input where that applies. In-memory bytes are used in
// place, while stored objects are opened and read through the LOB store, either in steps or whole.
// lob_cmp is the shared core of COMPARE, = and <>. Buffers and loaded cells are temporary and are
// released before the result is returned.
constexpr uint32_t LOB_STEP = 65536;

void set_bool(ZPVar *r, bool b) {
  char c = b ? 1 : 0;
  var_set_bytes(r, &c, 1);
}

void set_int(ZPVar *r, int32_t i) { var_set_bytes(r, &i, 4); }

// NULL, or held by pointer with a null address.
bool lob_arg_null(const ZPVar *v) {
  // The flag test matters: without it an in-line cell, whose value is not an address, would be
  // judged by its bytes.
  return var_is_null(v) || ((v->flags & (VAR_BYPTR | VAR_OBJECT)) && !v->val.ptr);
}

int cmp_bytes(const char *a, const char *b, uint32_t n) {
  if (!n) return 0;
  // Two missing addresses count as equal and a single one as different, so memcmp never receives a
  // null pointer.
  if (!a || !b) return a == b ? 0 : 1;
  return std::memcmp(a, b, n);
}

int64_t stored_len(const Blob *b, LobCtl *ctl) {
  // The opened record stays with the caller, who needs it for the read_lob calls that follow.
  open_lob(ctl, b->ref.lob_id, 0);
  return ctl->len;
}

}  // namespace

// Returns 0 for equal contents. Different lengths give 1 whichever side is longer, so the sign
// carries an order only when the lengths agree and the bytes differ.
int lob_cmp(const Blob *a, const Blob *b) {
  bool as = blob_kind(a) == LOB_STORED, bs = blob_kind(b) == LOB_STORED;
  if (!as && !bs) {
    if (a->len != b->len) return 1;
    return cmp_bytes(blob_bytes(a), blob_bytes(b), a->len);
  }
  if (as && bs) {
    LobCtl ca{}, cb{};
    int64_t la = stored_len(a, &ca), lb = stored_len(b, &cb);
    if (la != lb) return 1;
    if (la == 0) return 0;
    // Two stored objects are compared in steps, so memory stays at two buffers of at most 65536
    // bytes. For 100000 bytes the rounds read 65536 and then 34464.
    uint32_t step = la < LOB_STEP ? static_cast<uint32_t>(la) : LOB_STEP;
    char *ba = static_cast<char *>(mc_alloc(curr_mem(), step));
    char *bb = static_cast<char *>(mc_alloc(curr_mem(), step));
    int r = 0;
    for (int64_t off = 0; off < la && r == 0; off += step) {
      int64_t n = la - off < step ? la - off : step;
      int64_t ga = read_lob(&ca, off, ba, n), gb = read_lob(&cb, off, bb, n);
      // Differing read counts mean different values; otherwise only the bytes really read are
      // compared, as the rest of the buffers is unset.
      if (ga != gb) r = 1;
      else r = cmp_bytes(ba, bb, static_cast<uint32_t>(ga > 0 ? ga : 0));
      if (ga <= 0) break;
    }
    mc_free(ba);
    mc_free(bb);
    return r;
  }
  const Blob *st = as ? a : b;
  const Blob *mem = as ? b : a;
  LobCtl c{};
  int64_t ls = stored_len(st, &c);
  // Checked before allocating, so a mismatch costs only the opening. Past this point the length
  // fits 32 bits, because it equals the len of the in-memory side.
  if (ls != static_cast<int64_t>(mem->len)) return 1;
  if (ls == 0) return 0;
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(ls)));
  int64_t got = read_lob(&c, 0, buf, ls);
  int r = got != ls ? 1 : cmp_bytes(buf, blob_bytes(mem), static_cast<uint32_t>(ls));
  // The buffer with the stored bytes is always the left operand of cmp_bytes. When the stored
  // object is argument b, the sign has to be turned round.
  if (r && !as) r = -r;  // keep the order of the arguments
  mc_free(buf);
  return r;
}

void lob_length(SysFuncArgs *a, ZPVar *result) {
  ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    var_set_null(result);
    return;
  }
  const Blob *b = var_blob(v);
  if (!b) {
    set_int(result, 0);
    return;
  }
  // The control record gives the present length of a stored object, which may differ from the one
  // noted in the descriptor.
  if (blob_kind(b) == LOB_STORED) {
    LobCtl c{};
    set_int(result, static_cast<int32_t>(stored_len(b, &c)));
    return;
  }
  set_int(result, static_cast<int32_t>(b->len));
}

// Counts bytes, not characters, and takes them from the descriptor without opening a stored
// object.
void clob_blen(SysFuncArgs *a, ZPVar *result) {
  ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    var_set_null(result);
    return;
  }
  const Blob *b = var_blob(v);
  set_int(result, b ? static_cast<int32_t>(b->len) : 0);
}

// Counts characters, so the text itself is needed: three characters of two bytes each give 3 here
// and 6 from clob_blen.
void clob_len(SysFuncArgs *a, ZPVar *result) {
  ZPVar *v = &a->args[0];
  if (var_is_null(v)) {
    var_set_null(result);
    return;
  }
  const Blob *b = var_blob(v);
  if (!b || b->len == 0) {
    set_int(result, 0);
    return;
  }
  // Zeroed because var_free below also runs when nothing was loaded. It owns the bytes p points at
  // for a stored object, so it is freed only after counting.
  ZPVar loaded{};
  const char *p;
  size_t len;
  if (blob_kind(b) == LOB_STORED) {
    load_lob_data(b, &loaded);
    p = var_is_null(&loaded) ? nullptr : var_data(&loaded);
    len = loaded.len;
  } else {
    p = blob_bytes(b);
    len = b->len;
  }
  const CharSet *cs = str_db_cset();
  int32_t n = p ? static_cast<int32_t>(cs->charset_ops->numchars(cs, p, p + len)) : 0;
  var_free(&loaded);
  set_int(result, n);
}

void lob_compare(SysFuncArgs *a, ZPVar *result) {
  if (lob_arg_null(&a->args[0]) || lob_arg_null(&a->args[1])) {
    var_set_null(result);
    return;
  }
  const Blob *x = var_blob(&a->args[0]), *y = var_blob(&a->args[1]);
  // Cells without a descriptor: two of them compare as 0, one against a real value as 1.
  if (!x || !y) {
    set_int(result, x == y ? 0 : 1);
    return;
  }
  if (x->len != y->len) {
    set_int(result, 1);
    return;
  }
  set_int(result, lob_cmp(x, y));
}

void create_empty_lob(SysFuncArgs *, ZPVar *result) {
  // An empty value is not NULL: it is an owned descriptor of length 0 whose one-byte block holds a
  // zero.
  var_set_blob(result, blob_new_owned(curr_mem(), nullptr, 0, 1));
}

void blob_isnull(SysFuncArgs *a, ZPVar *result) { set_bool(result, var_is_null(&a->args[0])); }

namespace {

void lob_eq_ne(SysFuncArgs *a, ZPVar *result, bool want_eq) {
  if (lob_arg_null(&a->args[0]) || lob_arg_null(&a->args[1])) {
    var_set_null(result);
    return;
  }
  const Blob *x = var_blob(&a->args[0]), *y = var_blob(&a->args[1]);
  bool eq = (x && y) ? lob_cmp(x, y) == 0 : x == y;
  // One routine serves both operators: for differing values eq is false, which gives false for =
  // and true for <>.
  set_bool(result, eq == want_eq);
}

}  // namespace

void lob_equ(SysFuncArgs *a, ZPVar *result) { lob_eq_ne(a, result, true); }
void lob_ne(SysFuncArgs *a, ZPVar *result) { lob_eq_ne(a, result, false); }

void clob_contain_str(SysFuncArgs *a, ZPVar *result) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) {
    var_set_null(result);
    return;
  }
  const Blob *b = var_blob(&a->args[0]);
  if (!b) {
    set_bool(result, false);
    return;
  }
  ZPVar text{};
  load_lob_data(b, &text);
  // An empty stored object loads as NULL; treating it as empty text keeps the answer true or
  // false.
  const char *t = var_is_null(&text) ? "" : var_data(&text);
  size_t tl = var_is_null(&text) ? 0 : text.len;
  const ZPVar *s = &a->args[1];
  // Two bytes for the surrounding percent signs, plus one in the allocation for the final zero:
  // "ab" gives pl 4, the pattern %ab% and 5 bytes.
  size_t pl = s->len + 2;
  char *pat = static_cast<char *>(mc_alloc(curr_mem(), pl + 1));
  pat[0] = '%';
  std::memcpy(pat + 1, var_data(s), s->len);
  pat[pl - 1] = '%';
  pat[pl] = 0;
  const CharSet *cs = str_db_cset();
  int r = cs->collation_ops->wildcmp(cs, t, t + tl, pat, pat + pl, 0, '_', '%');
  mc_free(pat);
  // Released only after the match, since t may point into this cell.
  var_free(&text);
  set_bool(result, r == 0);
}

// TO_BLOB(text): the hexadecimal text decoded into a BLOB, as the CHAR-to-BLOB
// cast does.
void to_blob(SysFuncArgs *a, ZPVar *result) { str2blob(&a->args[0], -1, result); }

// ---- registration ---------------------------------------------------------------

namespace {

MthdParam p_blob = {"BLOB", nullptr, nullptr, 0, nullptr};
MthdParam p_lob_char = {"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_clob = {"CLOB", nullptr, nullptr, 0, nullptr};
// Two-parameter lists are chained: this entry is the first parameter and links to p_blob as the
// second, so the one-parameter entry serves both uses.
MthdParam p_blob2 = {"BLOB", &p_blob, nullptr, 0, nullptr};
MthdParam p_clob2 = {"CLOB", &p_clob, nullptr, 0, nullptr};

#define LOB_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
// Entries may share a SQL name and differ by parameter type, as LENGTH does for BLOB and CLOB.
Method lob_mthds[] = {
    LOB_FN("LENGTH", "INTEGER", 1, &p_blob, lob_length),
    LOB_FN("LEN", "INTEGER", 1, &p_blob, lob_length),
    LOB_FN("LENGTHB", "INTEGER", 1, &p_blob, lob_length),
    LOB_FN("LENGTH", "INTEGER", 1, &p_clob, clob_len),
    LOB_FN("LEN", "INTEGER", 1, &p_clob, clob_len),
    LOB_FN("LENGTHB", "INTEGER", 1, &p_clob, clob_blen),
    LOB_FN("BLENGTH", "INTEGER", 1, &p_clob, clob_blen),
    LOB_FN("BLEN", "INTEGER", 1, &p_clob, clob_blen),
    LOB_FN("COMPARE", "INTEGER", 2, &p_blob2, lob_compare),
    LOB_FN("COMPARE", "INTEGER", 2, &p_clob2, lob_compare),
    LOB_FN("EMPTY_BLOB", "BLOB", 0, nullptr, create_empty_lob),
    LOB_FN("EMPTY_CLOB", "CLOB", 0, nullptr, create_empty_lob),
    LOB_FN("ISNULL", "BOOLEAN", 1, &p_blob, blob_isnull),
    LOB_FN("TO_BLOB", "BLOB", 1, &p_lob_char, to_blob),
};
#undef LOB_FN
constexpr int kLobMthdNum = sizeof lob_mthds / sizeof lob_mthds[0];
// Filled by hand although its size follows lob_mthds: a method added above without a pointer here
// would leave a null slot at the end.
Method *const lob_mthd_ptrs[kLobMthdNum] = {
    &lob_mthds[0], &lob_mthds[1], &lob_mthds[2], &lob_mthds[3],  &lob_mthds[4],
    &lob_mthds[5], &lob_mthds[6], &lob_mthds[7], &lob_mthds[8],  &lob_mthds[9],
    &lob_mthds[10], &lob_mthds[11], &lob_mthds[12], &lob_mthds[13],
};

extern Operator lob_ops[5];
#define LOB_OP(sym, l, r, ret, comm, neg, fn) \
  Operator{sym, l, r, ret, nullptr, nullptr, nullptr, comm, neg, fn, 0, 0}
// The links go by position, so moving a row means changing them. = and <> are each their own
// commutator and each other's negator; CONTAINS has neither.
Operator lob_ops[5] = {
    LOB_OP("=", "BLOB", "BLOB", "BOOLEAN", &lob_ops[0], &lob_ops[1], lob_equ),
    LOB_OP("<>", "BLOB", "BLOB", "BOOLEAN", &lob_ops[1], &lob_ops[0], lob_ne),
    LOB_OP("=", "CLOB", "CLOB", "BOOLEAN", &lob_ops[2], &lob_ops[3], lob_equ),
    LOB_OP("<>", "CLOB", "CLOB", "BOOLEAN", &lob_ops[3], &lob_ops[2], lob_ne),
    LOB_OP("CONTAINS", "CLOB", "CHAR", "BOOLEAN", nullptr, nullptr, clob_contain_str),
};
#undef LOB_OP
Operator *const lob_op_ptrs[5] = {&lob_ops[0], &lob_ops[1], &lob_ops[2], &lob_ops[3], &lob_ops[4]};

}  // namespace

const RegContrib lob_reg_contrib = {"lob", lob_mthd_ptrs, kLobMthdNum, lob_op_ptrs, 5, nullptr, 0};
