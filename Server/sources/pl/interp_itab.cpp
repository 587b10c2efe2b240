// The index-by table instructions: INIT_ITAB, BUILD_ITAB, the navigation
// and count rows (ITAB_COUNT .. ITAB_PREV, ITAB_LIMIT), the member pointer,
// reads and writes (GET_ITAB_MEMBER_PTR, GET_ITAB_*_MEMBER, SET_ITAB_MEMBER,
// GET_UDT_ITAB_MEMBER), DELETE and EXISTS.
//
// The table operand is the cell of the collection (a NULL cell or a value
// that is no index-by table gives NULL, FALSE for EXISTS, and nothing for
// the writes). A result that views the table is made independent when the
// operand owned the table (a function result indexed at once): the table
// is freed only after its member has been copied out.
#include <cstring>

#include "pl/interp_member_ops.h"
#include "pl/pls_itab.h"
#include "types/zpvar.h"

extern MemCtx *proc_gmem;

namespace {

constexpr uint8_t kItopGlobal = 0x01;

// The table operand in slot c: the table (null when none), whether the
// cell owned it (then the cell gives it up) and the cell's global bit.
struct ItopArg {
  PlsITab *t;
  PlsObj *owned;
  bool global;
};
ItopArg itop_take(ZPVar *c) {
  ItopArg a{nullptr, nullptr, (c->flags2 & kItopGlobal) != 0};
  PlsObj *o = var_pls_obj(c);
  if (o == nullptr || o->kind != PLS_ITABLE) return a;
  a.t = reinterpret_cast<PlsITab *>(o);
  if (c->flags2 & VAR2_OWNS_OBJ) {
    a.owned = o;
    c->flags2 = static_cast<uint8_t>(c->flags2 & ~VAR2_OWNS_OBJ);
  }
  return a;
}

// Writes view into dst (released first); when the table goes away with the
// operand the view is copied first, then the table is freed.
void itop_finish(ZPVar *dst, const ZPVar &view, PlsObj *owned) {
  pl_release(dst);
  if (owned != nullptr && !var_is_null(&view) && (view.flags & (VAR_BYPTR | VAR_OBJECT))) {
    pls_copy_cell(curr_mem(), dst, &view, false);
  } else {
    dst->len = view.len;
    dst->flags = view.flags;
    dst->flags2 = view.flags2;
    dst->val = view.val;
  }
  if (owned != nullptr) free_obj(owned);
}

// The operation of a row: done when the table and every key are present.
// n: stack operands (table first); the result replaces the table operand.
template <class Op>
void itop_row(PlRun &r, int32_t n, int32_t words, Op op) {
  const int32_t low = r.top - n;
  ZPVar *c = &r.stack[low];
  ItopArg a = itop_take(c);
  ZPVar view{};
  bool keys_ok = true;
  for (int32_t i = 1; i < n; i++) keys_ok = keys_ok && !var_is_null(&r.stack[low + i]);
  if (a.t != nullptr && keys_ok) {
    try {
      op(a, &r.stack[low + 1], &view);
    } catch (...) {
      if (a.owned != nullptr) c->flags2 |= VAR2_OWNS_OBJ;  // the slot owns it again for the release
      throw;
    }
  }
  pl_release_range(r, low + 1, r.top);
  itop_finish(c, view, a.owned);
  r.top = low + 1;
  r.ip += 1 + words;
}

inline void itop_put_int(ZPVar *v, int32_t x) {
  v->len = 4;
  v->flags = VAR_NOTNULL;
  std::memcpy(v->val.bytes, &x, 4);
}
inline void itop_put_bool(ZPVar *v, bool b) {
  v->len = 1;
  v->flags = VAR_NOTNULL;
  v->val.bytes[0] = b ? 1 : 0;
}

}  // namespace

// INIT_ITAB addr member key: the variable becomes a new empty table (in
// proc_gmem for a package variable, which keeps its global bit).
void pl_op_init_itab(PlRun &r) {
  const int32_t addr = r.code[r.ip + 1];
  ZPVar *s = pl_var_slot(r, addr, r.ip + 4);
  const bool global = addr > 4095 || (s->flags2 & kItopGlobal) != 0;
  PlsITab *t = make_pls_itab(r.code[r.ip + 3], global, r.code[r.ip + 2]);
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
  pls_set_cell(s, reinterpret_cast<PlsObj *>(t), global);
  r.ip += 4;
}

// BUILD_ITAB num member key: the num values below become the table's
// values under the keys 1..num; the table replaces the lowest of them.
void pl_op_build_itab(PlRun &r) {
  const int32_t num = r.code[r.ip + 1];
  PlsITab *t = make_pls_itab(r.code[r.ip + 3], false, r.code[r.ip + 2]);
  const int32_t low = r.top - num;
  try {
    for (int32_t j = 0; j < num; j++) append_itab_with_data(t, &r.stack[low + j], false);
  } catch (...) {
    free_obj(reinterpret_cast<PlsObj *>(t));
    throw;
  }
  pl_release_range(r, low, r.top);
  pls_set_cell(&r.stack[low], reinterpret_cast<PlsObj *>(t), false);
  r.top = low + 1;
  r.ip += 4;
  pl_check_top(r, r.ip);
}

void pl_op_itab_count(PlRun &r) {
  itop_row(r, 1, 0, [](ItopArg &a, ZPVar *, ZPVar *out) { itop_put_int(out, a.t->count); });
}
void pl_op_itab_first(PlRun &r) {
  itop_row(r, 1, 0, [](ItopArg &a, ZPVar *, ZPVar *out) { itab_first(a.t, out); });
}
void pl_op_itab_last(PlRun &r) {
  itop_row(r, 1, 0, [](ItopArg &a, ZPVar *, ZPVar *out) { itab_last(a.t, out); });
}
void pl_op_itab_first_at(PlRun &r) {
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *out) { itab_first_at(a.t, k, out); });
}
void pl_op_itab_next(PlRun &r) {
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *out) { itab_next(a.t, k, out); });
}
void pl_op_itab_prev(PlRun &r) {
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *out) { itab_prev(a.t, k, out); });
}
// LIMIT of an index-by table is NULL.
void pl_op_itab_limit(PlRun &r) {
  itop_row(r, 1, 0, [](ItopArg &, ZPVar *, ZPVar *) {});
}

// A pointer to the value of key k, its entry made when missing.
void pl_op_get_itab_member_ptr(PlRun &r) {
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *out) { get_itab_member_addr(a.t, k, out, a.global); });
}

// The value of key k; a missing key raises 9 (no data found).
void pl_op_get_itab_member(PlRun &r) {
  // An INTEGER key found in a table the slot views: its value replaces
  // the table operand, as the general path below leaves it.
  if (itab_read_int_slots(&r.stack[r.top - 2])) {
    r.top -= 1;
    r.ip += 1;
    return;
  }
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *out) { get_itab_member(a.t, k, out); });
}
void pl_op_get_itab_udt_member(PlRun &r) {
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *out) { get_itab_udt_member(a.t, k, out); });
}
void pl_op_get_itab_rec_member(PlRun &r) {
  const int32_t fn = r.code[r.ip + 1];
  itop_row(r, 2, 1, [fn](ItopArg &a, ZPVar *k, ZPVar *out) { get_itab_rec_member(a.t, a.global, fn, k, out); });
}
void pl_op_get_itab_obj_member(PlRun &r) {
  const int32_t fn = r.code[r.ip + 1];
  itop_row(r, 2, 1, [fn](ItopArg &a, ZPVar *k, ZPVar *out) { get_itab_obj_member(a.t, a.global, fn, k, out); });
}
void pl_op_get_itab_varray_member(PlRun &r) {
  const int32_t size = r.code[r.ip + 1], member = r.code[r.ip + 2];
  itop_row(r, 2, 2, [size, member](ItopArg &a, ZPVar *k, ZPVar *out) {
    get_itab_varr_member(a.t, a.global, size, member, k, out);
  });
}
void pl_op_get_itab_tab_member(PlRun &r) {
  const int32_t type = r.code[r.ip + 1];
  itop_row(r, 2, 1, [type](ItopArg &a, ZPVar *k, ZPVar *out) { get_itab_tab_member(a.t, a.global, type, k, out); });
}
void pl_op_get_itab_itab_member(PlRun &r) {
  const int32_t member = r.code[r.ip + 1], key = r.code[r.ip + 2];
  itop_row(r, 2, 2, [member, key](ItopArg &a, ZPVar *k, ZPVar *out) {
    get_itab_itab_member(a.t, a.global, key, member, k, out);
  });
}

// SET_ITAB_MEMBER (coll, k, v): v stored under k; a NULL key raises 1299;
// a NULL table or a value that is no index-by table stores nothing.
void pl_op_set_itab_member(PlRun &r) {
  const int32_t low = r.top - 3;
  ZPVar *c = &r.stack[low];
  if (itab_store_int_slots(c)) {
    r.top = low;
    r.ip += 1;
    return;
  }
  ItopArg a = itop_take(c);
  if (a.t != nullptr) {
    try {
      set_itab_member(a.t, &r.stack[low + 1], &r.stack[low + 2], a.global ? 1 : 0);
    } catch (...) {
      if (a.owned != nullptr) c->flags2 |= VAR2_OWNS_OBJ;
      throw;
    }
  }
  pl_release_range(r, low + 1, r.top);
  pl_release(c);
  if (a.owned != nullptr) free_obj(a.owned);
  r.top = low;
  r.ip += 1;
}

// GET_UDT_ITAB_MEMBER member key (ref): the table the referenced variable
// holds, made empty first when the variable is NULL; a view of it.
void pl_op_get_udt_itab_member(PlRun &r) {
  ZPVar *c = &r.stack[r.top - 1];
  if (var_is_null(c) || !(c->flags & VAR_REF)) {
    pl_release(c);
    r.ip += 3;
    return;
  }
  ZPVar *var = static_cast<ZPVar *>(c->val.ptr);
  if (var_is_null(var)) {
    const bool gbl = (var->flags2 & kItopGlobal) != 0;
    PlsITab *t = make_pls_itab(r.code[r.ip + 2], gbl, r.code[r.ip + 1]);
    pls_release_cell(var);
    pls_set_cell(var, reinterpret_cast<PlsObj *>(t), gbl);
  }
  std::memset(static_cast<void *>(c), 0, sizeof(ZPVar));
  c->len = var->len;
  c->flags = var->flags;
  c->flags2 = static_cast<uint8_t>(var->flags2 & ~VAR2_OWNS_OBJ);
  c->val = var->val;
  r.ip += 3;
}

void pl_op_del_itab_member(PlRun &r) {
  itop_row(r, 1, 0, [](ItopArg &a, ZPVar *, ZPVar *) { del_itab_member(a.t, nullptr, nullptr); });
}
void pl_op_del_itab_member1(PlRun &r) {
  itop_row(r, 2, 0, [](ItopArg &a, ZPVar *k, ZPVar *) { del_itab_member(a.t, k, nullptr); });
}
void pl_op_del_itab_member2(PlRun &r) {
  itop_row(r, 3, 0, [](ItopArg &a, ZPVar *k, ZPVar *) { del_itab_member(a.t, &k[0], &k[1]); });
}
// EXISTS(k): FALSE for a NULL table or key.
void pl_op_itab_member_exist(PlRun &r) {
  const int32_t low = r.top - 2;
  ZPVar *c = &r.stack[low];
  ItopArg a = itop_take(c);
  const bool found = a.t != nullptr && !var_is_null(&r.stack[low + 1]) && itab_member_exist(a.t, &r.stack[low + 1]);
  pl_release_range(r, low + 1, r.top);
  pl_release(c);
  if (a.owned != nullptr) free_obj(a.owned);
  itop_put_bool(c, found);
  r.top = low + 1;
  r.ip += 1;
}
