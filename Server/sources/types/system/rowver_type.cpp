// The ROWVERSION type module: descriptor, client output, change-log literal,
// the comparison operators, the four range tests, ISNULL and DBTS.
//
// A value is an unsigned 64-bit number in the cell's inline bytes (length
// 8). The type has no compare slot: a sort or index key of this type is
// refused (237).
#include "types/system/rowver_type.h"

#include <cstdio>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/string/char_type.h"
#include "types/system/sys_ids.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {

uint64_t rv_no_trans_id() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void rv_no_alloc_guid(uint8_t *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

uint64_t rv_value_of(const ZPVar *v) {
  uint64_t x = 0;
  std::memcpy(&x, v->val.bytes, 8);
  return x;
}

void rv_set_bool(ZPVar *r, bool b) {
  var_clear(r);
  r->len = 1;
  r->val.bytes[0] = b ? 1 : 0;
  r->flags |= VAR_NOTNULL;
}

// Reads the first n arguments; false (result NULL) when one is NULL.
bool rv_args_of(SysFuncArgs *a, ZPVar *r, int n, uint64_t *out) {
  for (int i = 0; i < n; i++) {
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return false;
    }
    out[i] = rv_value_of(&a->args[i]);
  }
  return true;
}

}  // namespace

SysIdCalls sys_id_calls = {rv_no_trans_id, rv_no_alloc_guid};

void rowver_set(ZPVar *r, uint64_t v) {
  var_clear(r);
  std::memcpy(r->val.bytes, &v, 8);
  r->len = 8;
  r->flags |= VAR_NOTNULL;
}

// ---- slots --------------------------------------------------------------------

// The unsigned decimal digits of the value after a 4-byte big-endian length;
// NULL is the length 0 alone.
void rowver_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  char t[24];
  int n = std::snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(rv_value_of(v)));
  send_len(dbc, static_cast<uint32_t>(n));
  dbc_send(dbc, t, n);
}

// ROWVERSION columns are neither loaded from IMPORT text nor rebuilt from a
// backup: the row's writer gives the value.
void rowver_import(const char *, int, int, int, ZPVar *out) { var_set_null(out); }
void rowver_restore(const char *, ZPVar *out, int, const CharSet *) { var_set_null(out); }

// The change-log literal is the signed decimal form of the 8 bytes (values
// from 2^63 up appear negative, as the replaying side reads them back).
void rowver_modify(XString *out, const char **cursor, int len) {
  int64_t x = 0;
  std::memcpy(&x, *cursor, 8);
  char t[24];
  std::snprintf(t, sizeof t, "%lld", static_cast<long long>(x));
  *out += t;
  *cursor += len;
}

// ---- operators and range tests ------------------------------------------------

#define ZP_RV_OP(name, test)                \
  void name(SysFuncArgs *a, ZPVar *r) {     \
    uint64_t x[2];                          \
    if (!rv_args_of(a, r, 2, x)) return;       \
    const uint64_t l = x[0], rt = x[1];     \
    rv_set_bool(r, test);                      \
  }
ZP_RV_OP(rowver_e_cmp, l == rt)
ZP_RV_OP(rowver_ne_cmp, l != rt)
ZP_RV_OP(rowver_g_cmp, l > rt)
ZP_RV_OP(rowver_ge_cmp, l >= rt)
ZP_RV_OP(rowver_l_cmp, l < rt)
ZP_RV_OP(rowver_le_cmp, l <= rt)
#undef ZP_RV_OP

#define ZP_RV_BETWEEN(name, low_test, high_test) \
  void name(SysFuncArgs *a, ZPVar *r) {          \
    uint64_t x[3];                               \
    if (!rv_args_of(a, r, 3, x)) return;            \
    const uint64_t v = x[0], lo = x[1], hi = x[2]; \
    rv_set_bool(r, (low_test) && (high_test));      \
  }
ZP_RV_BETWEEN(rowvar_between00, lo < v, v < hi)
ZP_RV_BETWEEN(rowvar_between01, lo <= v, v < hi)
ZP_RV_BETWEEN(rowvar_between10, lo < v, v <= hi)
ZP_RV_BETWEEN(rowvar_between11, lo <= v, v <= hi)
#undef ZP_RV_BETWEEN

void rowver_isnull(SysFuncArgs *a, ZPVar *r) { rv_set_bool(r, var_is_null(&a->args[0])); }

// ---- DBTS ---------------------------------------------------------------------

// Read when called, never folded: the id of the transaction the calling
// thread works in (every statement runs in one, and its id is given when it
// begins, before it writes anything).
void get_dbts(SysFuncArgs *, ZPVar *r) {
  const uint64_t id = sys_id_calls.trans_id();
  if (id == 0) {
    var_set_null(r);
    return;
  }
  rowver_set(r, id);
}

Method mtd_dbts = {"DBTS", "ROWVERSION", 0, nullptr, get_dbts, 0, MTHD_NO_PREEVAL | MTHD_SESSION_DEP, nullptr, 0};

// ---- descriptor ---------------------------------------------------------------

TType *make_type_rowver() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "ROWVERSION");
  t->type_id = TID_ROWVER;
  t->fixed_size = 8;
  t->output = rowver_output;
  t->import = rowver_import;
  t->modify = rowver_modify;
  t->restore = rowver_restore;
  return t;
}
