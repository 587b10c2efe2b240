// The instructions on records, objects, nested tables and varrays:
// declarations and constructors, counts and navigation, member pointers,
// reads and writes, DELETE, EXISTS, EXTEND, TRIM and LIMIT, and the user
// session variables. Index-by tables have their own file.
//
// Operands are read bottom first: (coll, i) means i is the top slot. A
// result takes the place of the lowest operand. A collection operand is
// mostly a borrowed view of a variable; one the slot owns (a function's
// result used at once) is released only after its member has been read or
// copied, never before.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "pl/interp_coll.h"
#include "pl/interp_run.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "sql/plcoll_calls.h"
#include "types/array/array.h"
#include "types/numeric/decimal.h"
#include "types/sess_var.h"
#include "types/udt_flat.h"

namespace {

ZPVar *ic_at(PlRun &r, int k) { return &r.stack[r.top - k]; }

// The cell a reference operand names, else the operand itself.
ZPVar *ic_deref(ZPVar *v) { return (v->flags & VAR_REF) && v->val.ptr != nullptr ? static_cast<ZPVar *>(v->val.ptr) : v; }

// The composite an operand holds, or null (NULL, or not a composite). A
// composite cell carries the object flag; bytes held by pointer without it
// (a long scalar, a stored object or collection in its flat form) are no
// composite head to read.
PlsObj *ic_obj_of(ZPVar *v) {
  v = ic_deref(v);
  if (var_is_null(v) || !(v->flags & VAR_OBJECT) || v->val.ptr == nullptr) return nullptr;
  return static_cast<PlsObj *>(v->val.ptr);
}
bool ic_global_of(ZPVar *v) { return (ic_deref(v)->flags2 & VAR2_GLOBAL) != 0; }

int32_t ic_int_of(const ZPVar *v) {
  int32_t x = 0;
  std::memcpy(&x, var_data(v), 4);
  return x;
}

void ic_set_int(ZPVar *c, int32_t x) {
  pl_release(c);
  c->len = 4;
  c->flags = VAR_NOTNULL;
  std::memcpy(c->val.bytes, &x, 4);
}
void ic_set_bool(ZPVar *c, bool b) {
  pl_release(c);
  c->len = 1;
  c->flags = VAR_NOTNULL;
  c->val.bytes[0] = b ? 1 : 0;
}
void ic_set_ptr(ZPVar *c, ZPVar *member) {
  pl_release(c);
  c->flags = VAR_NOTNULL | VAR_BYPTR;
  c->val.ptr = member;
}

// Drops the k top operands, the lowest staying as the result slot.
void ic_drop_to(PlRun &r, int keep_from_top) {
  for (int i = 1; i < keep_from_top; i++) pl_release(ic_at(r, i));
  r.top -= keep_from_top - 1;
}

// The nested table or varray of an operand of the expected kind; a
// non-collection raises 1258. Null for a NULL operand.
template <class T>
T *ic_coll_as(PlRun &r, ZPVar *v, int32_t kind, int32_t p) {
  if (var_is_null(ic_deref(v))) return nullptr;
  PlsObj *o = ic_obj_of(v);
  if (o == nullptr || o->kind != kind) pl_raise(r, p, ERR_FUNC_10119);
  return reinterpret_cast<T *>(o);
}

// The result of a read: a view of member m in c (the container operand's
// cell). When c owns its container the member is copied first, so the
// result never shows freed memory.
void ic_view_into(ZPVar *c, const ZPVar *m) {
  if (c->flags2 & VAR2_OWNS_OBJ) {
    ZPVar copy{};
    pls_copy_cell(curr_mem(), &copy, m, false);
    pl_release(c);
    std::memcpy(static_cast<void *>(c), &copy, sizeof copy);
    return;
  }
  pl_release(c);
  if (var_is_null(m)) return;
  c->len = m->len;
  c->flags = m->flags;
  c->flags2 = static_cast<uint8_t>(m->flags2 & ~(static_cast<int>(VAR2_OWNS_OBJ) | VAR2_DELETED | VAR2_FIELD_SET));
  c->val = m->val;
}

// Fits value v in place to an element or member type: a text is cut to mod
// characters of the database's character set (963, or a notice when
// truncation warnings are on); a NUMERIC is rescaled to the precision word
// (73 on overflow). Other types are left alone.
void ic_fit_member(PlRun &r, ZPVar *v, int32_t type, int32_t mod, int32_t p) {
  if (var_is_null(v) || (v->flags & VAR_OBJECT)) return;
  if (type == TID_CHAR && mod > 0 && static_cast<int32_t>(v->len) > mod) {
    const CharSet *cs = r.thd->work_cset != nullptr ? r.thd->work_cset : &zp_charset_utf8_general_ci;
    const char *b = var_data(v);
    if (static_cast<int64_t>(cs->charset_ops->numchars(cs, b, b + v->len)) > mod) {
      if (!str_trunc_warning) pl_raise(r, p, ERR_STR_TOO_LONG);
      set_error(ZP_NOTICE, ERR_STR_TOO_LONG);
      v->len = static_cast<uint32_t>(strnlen(cs, b, static_cast<int>(v->len), mod));
    }
    return;
  }
  if (type == TID_NUM && mod >= 0 && (mod & 0xFFFF) != 0xFFFF) {
    const auto *num = reinterpret_cast<const Decimal *>(var_data(v));
    Decimal t;
    if (numeric_adj_scale(num, static_cast<int>(v->len), mod, &t) == DEC_OUT_OF_RANGE ||
        check_numeric(&t, dec_fix_len(&t), mod) != DEC_OK)
      pl_raise(r, p, ERR_DATA_LEN);
    const int n = dec_fix_len(&t);
    ZPVar nv{};
    pls_copy_cell(curr_mem(), &nv, v, false);
    pl_release(v);
    var_set_bytes(v, &t, static_cast<uint32_t>(n));
    v->len = static_cast<uint32_t>(n);
    v->flags |= VAR_NOTNULL;
    pl_release(&nv);
  }
}

// The variable cell of an INIT operand and its global flag (package
// variables live in proc_gmem).
ZPVar *ic_init_slot(PlRun &r, int32_t addr, int32_t p, bool *gbl) {
  ZPVar *s = pl_var_slot(r, addr, p);
  *gbl = (s->flags2 & VAR2_GLOBAL) != 0 || addr > 4095;
  pl_release(s);
  return s;
}

void ic_put_new(ZPVar *slot, PlsObj *o, bool gbl) { pls_set_cell(slot, o, gbl); }

// Stores value cell v into member cell m of a local container by the store
// rule (owned values move, borrowed composites are cloned, bytes copied),
// or, when the container is global, as a copy in proc_gmem.
void ic_store_member(ZPVar *m, ZPVar *v, bool gbl) {
  ZPVar *src = ic_deref(v);
  if (gbl) {
    pls_copy_cell(proc_gmem, m, src, true);
    return;
  }
  const uint8_t keep = static_cast<uint8_t>(m->flags2 & VAR2_FIELD_SET);
  const bool owns = (src->flags & VAR_OBJECT) ? (src->flags2 & VAR2_OWNS_OBJ) != 0
                                              : (src->flags & VAR_BYPTR) && src->buf != nullptr && src->val.ptr == src->buf;
  if (owns && !var_is_null(src) && m != src) {
    pls_release_cell(m);
    std::memcpy(static_cast<void *>(m), src, sizeof(ZPVar));
    m->flags2 = static_cast<uint8_t>((src->flags2 & VAR2_OWNS_OBJ) | keep);
    src->buf = nullptr;
    src->cap = 0;
    src->flags2 = static_cast<uint8_t>(src->flags2 & ~VAR2_OWNS_OBJ);
    return;
  }
  pls_copy_cell(curr_mem(), m, src, false);
  m->flags2 = static_cast<uint8_t>(m->flags2 | keep);
}

void ic_result_composite(PlRun &r, int32_t num, PlsObj *o, int32_t p) {
  // The values num slots below top are released; the result is their lowest.
  ZPVar *res;
  if (num == 0) {
    res = pl_push(r, p);
  } else {
    for (int32_t i = 0; i < num; i++) pl_release(&r.stack[r.top - num + i]);
    r.top -= num - 1;
    res = ic_at(r, 1);
  }
  pls_set_cell(res, o, false);
}

}  // namespace

// ---- declarations ----------------------------------------------------------------------------

void pl_op_init_tab(PlRun &r) {
  const int32_t p = r.ip + 3;
  bool gbl;
  ZPVar *s = ic_init_slot(r, r.code[r.ip + 1], p, &gbl);
  ic_put_new(s, reinterpret_cast<PlsObj *>(make_pls_tab(-1, gbl, r.code[r.ip + 2])), gbl);
  r.ip = p;
}

void pl_op_init_rec(PlRun &r) {
  const int32_t p = r.ip + 3;
  bool gbl;
  ZPVar *s = ic_init_slot(r, r.code[r.ip + 1], p, &gbl);
  ic_put_new(s, reinterpret_cast<PlsObj *>(make_pls_record(r.code[r.ip + 2], gbl)), gbl);
  r.ip = p;
}

void pl_op_init_object(PlRun &r) {
  const int32_t p = r.ip + 3;
  bool gbl;
  ZPVar *s = ic_init_slot(r, r.code[r.ip + 1], p, &gbl);
  ic_put_new(s, reinterpret_cast<PlsObj *>(make_pls_object(r.code[r.ip + 2], gbl)), gbl);
  r.ip = p;
}

void pl_op_init_varray(PlRun &r) {
  const int32_t p = r.ip + 4;
  bool gbl;
  ZPVar *s = ic_init_slot(r, r.code[r.ip + 1], p, &gbl);
  ic_put_new(s, reinterpret_cast<PlsObj *>(make_pls_varray(r.code[r.ip + 2], gbl, r.code[r.ip + 3])), gbl);
  r.ip = p;
}

// ---- constructors ------------------------------------------------------------------------------

void pl_op_build_tab(PlRun &r) {
  const int32_t num = r.code[r.ip + 1], p = r.ip + 3;
  PlsTab *t = make_pls_tab(-1, false, r.code[r.ip + 2]);
  ZPVar hold{};
  pls_set_cell(&hold, reinterpret_cast<PlsObj *>(t), false);  // freed with the slots on an error
  try {
    tab_append(t, num, false);
    for (int32_t j = 1; j <= num; j++) set_tab_member(t, j, &r.stack[r.top - num + j - 1], PLS_STO_LOCAL);
  } catch (...) {
    pl_release(&hold);
    throw;
  }
  ic_result_composite(r, num, reinterpret_cast<PlsObj *>(t), p);
  r.ip = p;
}

void pl_op_build_varray(PlRun &r) {
  const int32_t size = r.code[r.ip + 1], num = r.code[r.ip + 2], p = r.ip + 4;
  PlsVarray *v = make_pls_varray(size, false, r.code[r.ip + 3]);
  ZPVar hold{};
  pls_set_cell(&hold, reinterpret_cast<PlsObj *>(v), false);
  try {
    varray_append(v, num, false);
    for (int32_t j = 1; j <= num; j++) set_varray_member(v, j, &r.stack[r.top - num + j - 1], PLS_STO_LOCAL);
  } catch (...) {
    pl_release(&hold);
    throw;
  }
  ic_result_composite(r, num, reinterpret_cast<PlsObj *>(v), p);
  r.ip = p;
}

void pl_op_build_rec(PlRun &r) {
  const int32_t fn = r.code[r.ip + 1], p = r.ip + 2;
  PlsRec *rec = make_pls_record(fn, false);
  for (int32_t j = 0; j < fn; j++) ic_store_member(&rec->fields[j], &r.stack[r.top - fn + j], false);
  ic_result_composite(r, fn, reinterpret_cast<PlsObj *>(rec), p);
  r.ip = p;
}

void pl_op_build_objcet(PlRun &r) {
  const int32_t fn = r.code[r.ip + 1], p = r.ip + 2;
  PlsObject *o = make_pls_object(fn, false);
  const int32_t base = r.top - 2 * fn;
  for (int32_t j = 0; j < fn; j++) {
    o->attr_types[j] = ic_int_of(&r.stack[base + fn + j]);
    ic_store_member(o->attrs[j], &r.stack[base + j], false);
  }
  for (int32_t j = fn; j < 2 * fn; j++) pl_release(&r.stack[base + j]);
  r.top -= fn;
  ic_result_composite(r, fn, reinterpret_cast<PlsObj *>(o), p);
  r.ip = p;
}

void pl_op_new_rec(PlRun &r) {
  const int32_t p = r.ip + 2;
  PlsRec *rec = make_pls_record(r.code[r.ip + 1], false);
  pls_set_cell(pl_push(r, p), reinterpret_cast<PlsObj *>(rec), false);
  r.ip = p;
}

void pl_op_new_obj(PlRun &r) {
  const int32_t p = r.ip + 2;
  PlsObject *o = make_pls_object(r.code[r.ip + 1], false);
  pls_set_cell(pl_push(r, p), reinterpret_cast<PlsObj *>(o), false);
  r.ip = p;
}

// ---- counts and navigation ------------------------------------------------------------------------

void pl_op_tab_count(PlRun &r) {
  const int32_t p = r.ip + 1;
  ZPVar *c = ic_at(r, 1);
  PlsTab *t = ic_coll_as<PlsTab>(r, c, PLS_NTABLE, p);
  if (t == nullptr) pl_raise(r, p, ERR_FUNC_10119);
  ic_set_int(c, t->count);
  r.ip = p;
}

void pl_op_varray_count(PlRun &r) {
  const int32_t p = r.ip + 1;
  ZPVar *c = ic_at(r, 1);
  PlsVarray *v = ic_coll_as<PlsVarray>(r, c, PLS_VARRAY, p);
  if (v == nullptr) pl_release(c);
  else ic_set_int(c, v->count);
  r.ip = p;
}

void pl_op_varray_limit(PlRun &r) {
  ZPVar *c = ic_at(r, 1);
  PlsObj *o = ic_obj_of(c);
  if (o != nullptr && o->kind == PLS_VARRAY) ic_set_int(c, reinterpret_cast<PlsVarray *>(o)->max_size);
  else pl_release(c);
  r.ip += 1;
}

void pl_op_tab_limit(PlRun &r) {
  pl_release(ic_at(r, 1));
  r.ip += 1;
}

namespace {

// FIRST and LAST (one operand), NEXT, PRIOR and first-ic_at (two): the index
// is computed into a cell of its own, then replaces the collection operand.
template <class T, int32_t K>
void ic_nav(PlRun &r, int operands, void (*one)(T *, ZPVar *), void (*two)(T *, int32_t, ZPVar *),
         void (*at_fn)(T *, const ZPVar *, ZPVar *)) {
  const int32_t p = r.ip + 1;
  ZPVar *c = ic_at(r, operands);
  T *t = ic_coll_as<T>(r, c, K, p);
  ZPVar out{};
  if (t != nullptr) {
    if (operands == 1) {
      one(t, &out);
    } else {
      ZPVar *x = ic_at(r, 1);
      if (at_fn != nullptr) at_fn(t, x, &out);
      else if (!var_is_null(x)) two(t, ic_int_of(x), &out);
    }
  }
  ic_drop_to(r, operands);
  pl_release(c);
  std::memcpy(static_cast<void *>(c), &out, sizeof out);
  r.ip = p;
}

}  // namespace

void pl_op_tab_first(PlRun &r) { ic_nav<PlsTab, PLS_NTABLE>(r, 1, tab_first, nullptr, nullptr); }
void pl_op_tab_last(PlRun &r) {
  // The common case: the last element exists and the operand is a view.
  ZPVar *c = ic_at(r, 1);
  if ((c->flags & (VAR_NOTNULL | VAR_OBJECT | VAR_REF)) == (VAR_NOTNULL | VAR_OBJECT) && c->val.ptr != nullptr &&
      !(c->flags2 & VAR2_OWNS_OBJ) && c->buf == nullptr) {
    auto *t = static_cast<PlsTab *>(c->val.ptr);
    if (t->kind == PLS_NTABLE && t->count > 0 && !(pls_tab_slot(t, t->last)->flags2 & VAR2_DELETED)) {
      ic_set_int(c, t->last);
      r.ip += 1;
      return;
    }
  }
  ic_nav<PlsTab, PLS_NTABLE>(r, 1, tab_last, nullptr, nullptr);
}
void pl_op_tab_next(PlRun &r) { ic_nav<PlsTab, PLS_NTABLE>(r, 2, nullptr, tab_next, nullptr); }
void pl_op_tab_prev(PlRun &r) { ic_nav<PlsTab, PLS_NTABLE>(r, 2, nullptr, tab_prev, nullptr); }
void pl_op_tab_first_at(PlRun &r) { ic_nav<PlsTab, PLS_NTABLE>(r, 2, nullptr, nullptr, tab_first_at); }
void pl_op_varray_first(PlRun &r) { ic_nav<PlsVarray, PLS_VARRAY>(r, 1, varray_first, nullptr, nullptr); }
void pl_op_varray_last(PlRun &r) { ic_nav<PlsVarray, PLS_VARRAY>(r, 1, varray_last, nullptr, nullptr); }
void pl_op_varray_next(PlRun &r) { ic_nav<PlsVarray, PLS_VARRAY>(r, 2, nullptr, varray_next, nullptr); }
void pl_op_varray_prev(PlRun &r) { ic_nav<PlsVarray, PLS_VARRAY>(r, 2, nullptr, varray_prev, nullptr); }
void pl_op_varray_first_at(PlRun &r) { ic_nav<PlsVarray, PLS_VARRAY>(r, 2, nullptr, nullptr, varray_first_at); }

// ---- member pointers -----------------------------------------------------------------------------

namespace {

ZPVar *ic_varray_slot(PlsVarray *v, int32_t k) { return pls_varray_slot(v, k); }

// Replaces the collection on the stack (below its subscript) by a pointer to
// element k, marked global when the collection is; a NULL collection or
// subscript leaves NULL; a subscript outside 1..last raises the subscript
// error.
template <class T, int KIND, ZPVar *(*SLOT)(T *, int32_t)>
void ic_member_ptr(PlRun &r) {
  const int32_t p = r.ip + 1;
  ZPVar *c = ic_at(r, 2), *i = ic_at(r, 1);
  T *t = var_is_null(i) ? nullptr : ic_coll_as<T>(r, c, KIND, p);
  if (t == nullptr) {
    ic_drop_to(r, 2);
    pl_release(c);
    r.ip = p;
    return;
  }
  const int32_t k = ic_int_of(i);
  if (k < 1 || k > t->last) pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(k));
  ZPVar *m = SLOT(t, k);
  const bool gbl = ic_global_of(c);
  m->flags2 = static_cast<uint8_t>((m->flags2 & ~VAR2_GLOBAL) | (gbl ? VAR2_GLOBAL : 0));
  ic_drop_to(r, 2);
  ic_set_ptr(c, m);
  r.ip = p;
}

}  // namespace

void pl_op_get_tab_member_ptr(PlRun &r) { ic_member_ptr<PlsTab, PLS_NTABLE, nth_tab_member>(r); }
void pl_op_get_varray_member_ptr(PlRun &r) { ic_member_ptr<PlsVarray, PLS_VARRAY, ic_varray_slot>(r); }

namespace {

// The member cell fno of a record or object operand, or null.
ZPVar *ic_member_cell(ZPVar *c, int32_t fno) {
  PlsObj *o = ic_obj_of(c);
  if (o == nullptr || fno < 0) return nullptr;
  if (o->kind == PLS_RECORD) {
    auto *rec = reinterpret_cast<PlsRec *>(o);
    return fno < rec->count ? &rec->fields[fno] : nullptr;
  }
  if (o->kind == PLS_OBJECT) {
    auto *ob = reinterpret_cast<PlsObject *>(o);
    return fno < ob->count ? ob->attrs[fno] : nullptr;
  }
  return nullptr;
}

void ic_member_ptr(PlRun &r) {
  ZPVar *c = ic_at(r, 1);
  ZPVar *m = ic_member_cell(c, r.code[r.ip + 1]);
  if (m == nullptr) {
    pl_release(c);
  } else {
    m->flags2 = static_cast<uint8_t>((m->flags2 & ~VAR2_GLOBAL) | (ic_global_of(c) ? VAR2_GLOBAL : 0));
    ic_set_ptr(c, m);
  }
  r.ip += 2;
}

// The member view m of the flat stored form that operand c holds (a row's
// column, a trigger's :NEW field: bytes, no PL composite) replaces c:
// copied out first when c owns the bytes m views.
void ic_flat_view_into(ZPVar *c, const ZPVar &m) {
  if (c->buf != nullptr && !var_is_null(&m) && (m.flags & VAR_BYPTR)) {
    ZPVar copy{};
    pls_copy_cell(curr_mem(), &copy, &m, false);
    pl_release(c);
    std::memcpy(static_cast<void *>(c), &copy, sizeof copy);
    return;
  }
  pl_release(c);
  if (var_is_null(&m)) return;
  c->len = m.len;
  c->flags = m.flags;
  c->val = m.val;
}

// The flat stored form an operand holds (itself or through a reference),
// or null: a value held without the object flag whose kind byte names
// kind (an object, varray or nested table).
const ZPVar *ic_flat_of(ZPVar *c, int32_t kind) {
  const ZPVar *v = ic_deref(c);
  if (var_is_null(v) || (v->flags & VAR_OBJECT) || v->len < 1 || get_udt_type(var_data(v)) != kind) return nullptr;
  return v;
}

void ic_member_get(PlRun &r) {
  ZPVar *c = ic_at(r, 1);
  const int32_t fno = r.code[r.ip + 1];
  ZPVar *m = ic_member_cell(c, fno);
  if (m != nullptr) {
    ic_view_into(c, m);
  } else if (const ZPVar *f = r.code[r.ip] == PLOP_GET_OBJ_MEMBER ? ic_flat_of(c, TID_OBJECT) : nullptr) {
    // Attribute fno of a stored object: a form that does not fit its
    // length raises 71; an attribute beyond its count gives NULL.
    ZPVar m{};
    get_object_field(var_data(f), f->len, fno, &m);
    ic_flat_view_into(c, m);
  } else {
    pl_release(c);
  }
  r.ip += 2;
}

}  // namespace

void pl_op_get_rec_member_ptr(PlRun &r) { ic_member_ptr(r); }
void pl_op_get_obj_member_ptr(PlRun &r) { ic_member_ptr(r); }
void pl_op_get_rec_member(PlRun &r) { ic_member_get(r); }
void pl_op_get_obj_member(PlRun &r) { ic_member_get(r); }

// ---- reads and writes -------------------------------------------------------------------------------

namespace {

// Element i of a nested table or varray (kind) that operand c holds in its
// flat stored form (a trigger's :NEW.t(2)) replaces c: true when c holds
// one. An index outside 1..count raises 1042.
bool ic_flat_elem_into(PlRun &r, ZPVar *c, const ZPVar *i, int32_t kind) {
  const ZPVar *f = ic_flat_of(c, kind);
  if (f == nullptr) return false;
  ZPVar m{};
  if (kind == TID_NTABLE)
    get_ttable_field(var_data(f), f->len, ic_int_of(i), &m);
  else
    get_varray_field(var_data(f), f->len, ic_int_of(i), &m);
  ic_drop_to(r, 2);
  ic_flat_view_into(c, m);
  r.ip += 1;
  return true;
}

}  // namespace

void pl_op_get_tab_member(PlRun &r) {
  const int32_t p = r.ip + 1;
  ZPVar *c = ic_at(r, 2), *i = ic_at(r, 1);
  if (!var_is_null(i) && ic_flat_elem_into(r, c, i, TID_NTABLE)) return;
  PlsTab *t = var_is_null(i) ? nullptr : ic_coll_as<PlsTab>(r, c, PLS_NTABLE, p);
  if (t == nullptr) {
    ic_drop_to(r, 2);
    pl_release(c);
    r.ip = p;
    return;
  }
  const int32_t k = ic_int_of(i);
  if (k < 1 || k > t->last) pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(k));
  ZPVar *m = pls_tab_slot(t, k);
  if (m->flags2 & VAR2_DELETED) pl_raise(r, p, PLS_ERR_TAB_MEMBER, static_cast<int>(k));
  ic_drop_to(r, 2);
  ic_view_into(c, m);
  r.ip = p;
}

void pl_op_get_varray_member(PlRun &r) {
  const int32_t p = r.ip + 1;
  ZPVar *c = ic_at(r, 2), *i = ic_at(r, 1);
  if (var_is_null(i)) pl_raise(r, p, ERR_TYPE_17098);
  if (ic_flat_elem_into(r, c, i, TID_VARRAY)) return;
  PlsVarray *v = ic_coll_as<PlsVarray>(r, c, PLS_VARRAY, p);
  if (v == nullptr) {
    ic_drop_to(r, 2);
    pl_release(c);
    r.ip = p;
    return;
  }
  const int32_t k = ic_int_of(i);
  if (k < 1 || k > v->last) pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(k));
  ZPVar *m = pls_varray_slot(v, k);
  if (m->flags2 & VAR2_DELETED) pl_raise(r, p, PLS_ERR_VARRAY_MEMBER, static_cast<int>(k));
  ic_drop_to(r, 2);
  ic_view_into(c, m);
  r.ip = p;
}

namespace {

template <class T, int32_t K>
void ic_set_elem(PlRun &r, void (*store)(T *, int32_t, ZPVar *, int)) {
  const int32_t p = r.ip + 2, mod = r.code[r.ip + 1];
  ZPVar *c = ic_at(r, 3), *i = ic_at(r, 2), *v = ic_at(r, 1);
  if (!var_is_null(ic_deref(c)) && !var_is_null(i)) {
    T *t = ic_coll_as<T>(r, c, K, p);
    const int32_t k = ic_int_of(i);
    if (k < 1 || k > t->last) pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(k));
    ic_fit_member(r, v, t->elem_type, mod, p);
    store(t, k, v, ic_global_of(c) ? PLS_STO_GLOBAL : PLS_STO_LOCAL);
  }
  pl_release(v);
  pl_release(i);
  pl_release(c);
  r.top -= 3;
  r.ip = p;
}

}  // namespace

void pl_op_set_tab_member(PlRun &r) {
  // The common case: an inline scalar of up to 8 bytes stored into an
  // element that holds nothing of its own, through a view of a local table.
  ZPVar *c = ic_at(r, 3), *i = ic_at(r, 2), *v = ic_at(r, 1);
  if ((c->flags & (VAR_NOTNULL | VAR_OBJECT | VAR_REF)) == (VAR_NOTNULL | VAR_OBJECT) && c->val.ptr != nullptr &&
      !(c->flags2 & (static_cast<int>(VAR2_OWNS_OBJ) | VAR2_GLOBAL)) && c->buf == nullptr && i->buf == nullptr && v->buf == nullptr &&
      (i->flags & VAR_NOTNULL) && (v->flags & (VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT)) == VAR_NOTNULL && v->len <= 8) {
    auto *t = static_cast<PlsTab *>(c->val.ptr);
    const int32_t k = ic_int_of(i);
    if (t->kind == PLS_NTABLE && k >= 1 && k <= t->last && t->elem_type != TID_CHAR && t->elem_type != TID_NUM) {
      ZPVar *e = pls_tab_slot(t, k);
      if (e->buf == nullptr && !(e->flags2 & (static_cast<int>(VAR2_OWNS_OBJ) | VAR2_DELETED))) {
        e->len = v->len;
        e->flags = VAR_NOTNULL;
        e->flags2 = 0;
        e->val = v->val;
        std::memset(static_cast<void *>(c), 0, 3 * sizeof(ZPVar));
        r.top -= 3;
        r.ip += 2;
        return;
      }
    }
  }
  ic_set_elem<PlsTab, PLS_NTABLE>(r, set_tab_member);
}
void pl_op_set_varray_member(PlRun &r) { ic_set_elem<PlsVarray, PLS_VARRAY>(r, set_varray_member); }

void pl_op_set_rec_member(PlRun &r) {
  const int32_t p = r.ip + 2, fno = r.code[r.ip + 1];
  ZPVar *c = ic_at(r, 2), *v = ic_at(r, 1);
  PlsObj *o = ic_obj_of(c);
  if (o != nullptr && o->kind == PLS_RECORD && fno >= 0 && fno < reinterpret_cast<PlsRec *>(o)->count) {
    ZPVar *f = &reinterpret_cast<PlsRec *>(o)->fields[fno];
    if (var_is_null(ic_deref(v))) pls_release_cell(f);
    else ic_store_member(f, v, ic_global_of(c));
    f->flags2 = static_cast<uint8_t>(f->flags2 | VAR2_FIELD_SET);
  }
  pl_release(v);
  pl_release(c);
  r.top -= 2;
  r.ip = p;
}

void pl_op_set_obj_member(PlRun &r) {
  const int32_t p = r.ip + 3, fno = r.code[r.ip + 1], mod = r.code[r.ip + 2];
  ZPVar *c = ic_at(r, 2), *v = ic_at(r, 1);
  PlsObj *o = ic_obj_of(c);
  if (o != nullptr && o->kind == PLS_OBJECT && fno >= 0 && fno < reinterpret_cast<PlsObject *>(o)->count) {
    auto *ob = reinterpret_cast<PlsObject *>(o);
    ZPVar *f = ob->attrs[fno];
    if (var_is_null(ic_deref(v))) {
      pls_release_cell(f);
    } else {
      ic_fit_member(r, v, ob->attr_types[fno], mod, p);
      ic_store_member(f, v, ic_global_of(c));
    }
  }
  pl_release(v);
  pl_release(c);
  r.top -= 2;
  r.ip = p;
}

// ---- DELETE, EXISTS, EXTEND, TRIM --------------------------------------------------------------

namespace {

// The collection operand (lowest of n) and its operands above it; a NULL
// among them skips the operation. Gives the collection or null (skip).
template <class T, int32_t K>
T *ic_method_target(PlRun &r, int n, bool non_coll_skips) {
  ZPVar *c = ic_at(r, n);
  for (int k = 1; k < n; k++)
    if (var_is_null(ic_at(r, k))) return nullptr;
  if (var_is_null(ic_deref(c))) return nullptr;
  PlsObj *o = ic_obj_of(c);
  if (o == nullptr || o->kind != K) {
    if (non_coll_skips) return nullptr;
    pl_raise(r, r.ip + pl_op_words(static_cast<uint32_t>(r.code[r.ip])), ERR_FUNC_10119);
  }
  return reinterpret_cast<T *>(o);
}

// Ends a method: every operand released, the collection slot left NULL.
void ic_method_done(PlRun &r, int n, int32_t words) {
  for (int k = 1; k <= n; k++) pl_release(ic_at(r, k));
  r.top -= n - 1;
  r.ip += words;
}

int32_t ic_count_arg(PlRun &r, int k, int32_t p) {
  const int32_t n = ic_int_of(ic_at(r, k));
  if (n < 0) pl_raise(r, p, ERR_DATA_LEN);
  return n;
}

}  // namespace

void pl_op_del_tab_member(PlRun &r) {
  if (PlsTab *t = ic_method_target<PlsTab, PLS_NTABLE>(r, 1, false)) del_tab_member(t, 1, t->last);
  ic_method_done(r, 1, 1);
}
void pl_op_del_tab_member1(PlRun &r) {
  if (PlsTab *t = ic_method_target<PlsTab, PLS_NTABLE>(r, 2, false)) del_tab_member1(t, ic_int_of(ic_at(r, 1)));
  ic_method_done(r, 2, 1);
}
void pl_op_del_tab_member2(PlRun &r) {
  if (PlsTab *t = ic_method_target<PlsTab, PLS_NTABLE>(r, 3, false)) del_tab_member(t, ic_int_of(ic_at(r, 2)), ic_int_of(ic_at(r, 1)));
  ic_method_done(r, 3, 1);
}
void pl_op_del_varray_member(PlRun &r) {
  if (PlsVarray *v = ic_method_target<PlsVarray, PLS_VARRAY>(r, 1, false)) del_varray_member(v);
  ic_method_done(r, 1, 1);
}

void pl_op_tab_member_exist(PlRun &r) {
  ZPVar *c = ic_at(r, 2), *i = ic_at(r, 1);
  PlsObj *o = ic_obj_of(c);
  const bool yes = o != nullptr && o->kind == PLS_NTABLE && !var_is_null(i) &&
                   tab_member_exist(reinterpret_cast<PlsTab *>(o), ic_int_of(i));
  ic_drop_to(r, 2);
  ic_set_bool(c, yes);
  r.ip += 1;
}
void pl_op_varray_member_exist(PlRun &r) {
  ZPVar *c = ic_at(r, 2), *i = ic_at(r, 1);
  PlsObj *o = ic_obj_of(c);
  const bool yes = o != nullptr && o->kind == PLS_VARRAY && !var_is_null(i) &&
                   varray_member_exist(reinterpret_cast<PlsVarray *>(o), ic_int_of(i));
  ic_drop_to(r, 2);
  ic_set_bool(c, yes);
  r.ip += 1;
}

// Nested-table EXTEND: form 0 plain, 1 records, 2 objects; with_n and
// with_i say which operands follow the collection.
namespace {

void ic_tab_extend(PlRun &r, int form, bool with_n, bool with_i) {
  const int n_ops = 1 + (with_n ? 1 : 0) + (with_i ? 1 : 0);
  const int32_t words = pl_op_words(static_cast<uint32_t>(r.code[r.ip]));
  const int32_t p = r.ip + words;
  const int32_t fn = words > 1 ? r.code[r.ip + 1] : 0;
  if (PlsTab *t = ic_method_target<PlsTab, PLS_NTABLE>(r, n_ops, false)) {
    const bool gbl = ic_global_of(ic_at(r, n_ops));
    const int32_t n = with_n ? ic_count_arg(r, with_i ? 2 : 1, p) : 1;
    if (with_i) {
      const int32_t i = ic_int_of(ic_at(r, 1));
      if (i < 1 || i > t->last) pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(i));
      if (form == 1) tab_append_r_copy(t, fn, n, i, gbl);
      else if (form == 2) tab_append_obj_copy(t, fn, n, i, gbl);
      else tab_append_copy(t, n, i, gbl);
    } else if (form == 1) {
      tab_append_r(t, fn, n, gbl);
    } else if (form == 2) {
      tab_append_obj(t, fn, n, gbl);
    } else {
      tab_append(t, n, gbl);
    }
  }
  ic_method_done(r, n_ops, words);
}

void ic_varray_extend(PlRun &r, int form, bool with_n, bool with_i) {
  const int n_ops = 1 + (with_n ? 1 : 0) + (with_i ? 1 : 0);
  const int32_t words = pl_op_words(static_cast<uint32_t>(r.code[r.ip]));
  const int32_t p = r.ip + words;
  const int32_t fn = words > 1 ? r.code[r.ip + 1] : 0;
  if (PlsVarray *v = ic_method_target<PlsVarray, PLS_VARRAY>(r, n_ops, false)) {
    const bool gbl = ic_global_of(ic_at(r, n_ops));
    int32_t n = 1;
    if (with_n) {
      n = ic_count_arg(r, with_i ? 2 : 1, p);
      // Beyond the limit the count itself is out of range.
      if (static_cast<int64_t>(n) > static_cast<int64_t>(v->max_size) - v->last)
        pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(n));
    }
    if (with_i) {
      const int32_t i = ic_int_of(ic_at(r, 1));
      if (i < 1 || i > v->last) pl_raise(r, p, PLS_ERR_SUBSCRIPT, static_cast<int>(i));
      if (form == 1) varray_append_r_copy(v, fn, n, i, gbl);
      else if (form == 2) varray_append_obj_copy(v, fn, n, i, gbl);
      else varray_append_copy(v, n, i, gbl);
    } else if (form == 1) {
      varray_append_r(v, fn, n, gbl);
    } else if (form == 2) {
      varray_append_obj(v, fn, n, gbl);
    } else {
      varray_append(v, n, gbl);
    }
  }
  ic_method_done(r, n_ops, words);
}

}  // namespace

void pl_op_append_tab(PlRun &r) {
  // The common case: room in the allocated chunks, a view operand.
  ZPVar *c = ic_at(r, 1);
  if ((c->flags & (VAR_NOTNULL | VAR_OBJECT | VAR_REF)) == (VAR_NOTNULL | VAR_OBJECT) && c->val.ptr != nullptr &&
      !(c->flags2 & VAR2_OWNS_OBJ) && c->buf == nullptr) {
    auto *t = static_cast<PlsTab *>(c->val.ptr);
    if (t->kind == PLS_NTABLE && t->last < t->capacity) {
      t->last++;
      t->count++;
      std::memset(static_cast<void *>(c), 0, sizeof(ZPVar));
      r.ip += 1;
      return;
    }
  }
  ic_tab_extend(r, 0, false, false);
}
void pl_op_append_tab_r(PlRun &r) { ic_tab_extend(r, 1, false, false); }
void pl_op_append_tab_n(PlRun &r) { ic_tab_extend(r, 0, true, false); }
void pl_op_append_tab_n_copy(PlRun &r) { ic_tab_extend(r, 0, true, true); }
void pl_op_append_tab_nr(PlRun &r) { ic_tab_extend(r, 1, true, false); }
void pl_op_append_tab_nr_copy(PlRun &r) { ic_tab_extend(r, 1, true, true); }
void pl_op_append_tab_obj(PlRun &r) { ic_tab_extend(r, 2, false, false); }
void pl_op_append_tab_nobj(PlRun &r) { ic_tab_extend(r, 2, true, false); }
void pl_op_append_tab_nobj_copy(PlRun &r) { ic_tab_extend(r, 2, true, true); }
void pl_op_append_varray(PlRun &r) { ic_varray_extend(r, 0, false, false); }
void pl_op_append_varray_r(PlRun &r) { ic_varray_extend(r, 1, false, false); }
void pl_op_append_varray_n(PlRun &r) { ic_varray_extend(r, 0, true, false); }
void pl_op_append_varray_n_copy(PlRun &r) { ic_varray_extend(r, 0, true, true); }
void pl_op_append_varray_nr(PlRun &r) { ic_varray_extend(r, 1, true, false); }
void pl_op_append_varray_nr_copy(PlRun &r) { ic_varray_extend(r, 1, true, true); }
void pl_op_append_varray_obj(PlRun &r) { ic_varray_extend(r, 2, false, false); }
void pl_op_append_varray_nobj(PlRun &r) { ic_varray_extend(r, 2, true, false); }
void pl_op_append_varray_nobj_copy(PlRun &r) { ic_varray_extend(r, 2, true, true); }

void pl_op_trim_tab(PlRun &r) {
  if (PlsTab *t = ic_method_target<PlsTab, PLS_NTABLE>(r, 1, true)) tab_trim(t, 1);
  ic_method_done(r, 1, 1);
}
void pl_op_trim_tab_n(PlRun &r) {
  if (PlsTab *t = ic_method_target<PlsTab, PLS_NTABLE>(r, 2, false)) {
    const int32_t n = ic_int_of(ic_at(r, 1));
    if (n < 0) pl_raise(r, r.ip + 1, ERR_DATA_LEN);
    if (n > t->last) pl_raise(r, r.ip + 1, PLS_ERR_SUBSCRIPT, static_cast<int>(n));
    tab_trim(t, n);
  }
  ic_method_done(r, 2, 1);
}
void pl_op_trim_varray(PlRun &r) {
  if (PlsVarray *v = ic_method_target<PlsVarray, PLS_VARRAY>(r, 1, false)) varray_trim(v, 1);
  ic_method_done(r, 1, 1);
}
void pl_op_trim_varray_n(PlRun &r) {
  if (PlsVarray *v = ic_method_target<PlsVarray, PLS_VARRAY>(r, 2, false)) {
    const int32_t n = ic_int_of(ic_at(r, 1));
    if (n < 0) pl_raise(r, r.ip + 1, ERR_DATA_LEN);
    if (n > v->last) pl_raise(r, r.ip + 1, PLS_ERR_SUBSCRIPT, static_cast<int>(n));
    varray_trim(v, n);
  }
  ic_method_done(r, 2, 1);
}

// ---- user session variables ------------------------------------------------------------------------

// (v, name, t): the session variable of that name takes v of TypeID t.
void pl_op_set_sess_var(PlRun &r) {
  ZPVar *v = ic_at(r, 3), *name = ic_at(r, 2), *t = ic_at(r, 1);
  if (!var_is_null(name)) {
    char buf[256];
    const uint32_t n = name->len < sizeof buf - 1 ? name->len : static_cast<uint32_t>(sizeof buf - 1);
    std::memcpy(buf, var_data(name), n);
    buf[n] = 0;
    update_variable(buf, ic_deref(v), var_is_null(t) ? 0 : ic_int_of(t));
  }
  pl_release(t);
  pl_release(name);
  pl_release(v);
  r.top -= 3;
  r.ip += 1;
}

// (name) -> the session variable's value, NULL when there is none.
void pl_op_get_sess_var(PlRun &r) {
  ZPVar *c = ic_at(r, 1);
  SessVar *sv = nullptr;
  if (!var_is_null(c) && r.thd->conn != nullptr)
    sv = get_session_var(r.thd->conn, var_data(c), static_cast<int>(c->len), 0);
  pl_release(c);
  if (sv != nullptr && !var_is_null(&sv->value)) pls_copy_cell(curr_mem(), c, &sv->value, false);
  r.ip += 1;
}

// ---- SQL ARRAY values --------------------------------------------------------------------------

// (N values) -> an ARRAY of NDIMS dimensions D1..D6 (lower bounds 1) of
// ELEM_TID elements, as a large-value descriptor the result cell owns. A
// NULL value is a NULL element.
void pl_op_build_array(PlRun &r) {
  const int32_t n = r.code[r.ip + 1], ndims = r.code[r.ip + 2], elem = r.code[r.ip + 3];
  const int32_t p = r.ip + 10;
  if (ndims < 0 || ndims > 6 || n < 0) pl_raise(r, p, ERR_DATA_LEN);
  int32_t dims[6], lbs[6];
  for (int k = 0; k < 6; k++) {
    dims[k] = r.code[r.ip + 4 + k];
    lbs[k] = 1;
  }
  ZPVar *values = &r.stack[r.top - n];
  bool *nulls = n > 0 ? static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n))) : nullptr;
  for (int32_t i = 0; i < n; i++) nulls[i] = var_is_null(&values[i]);
  char *arr = construct_md_array(values, nulls, ndims, dims, lbs, elem);
  if (nulls != nullptr) mc_free(nulls);
  ZPVar *res;
  if (n == 0) {
    res = pl_push(r, p);
  } else {
    for (int32_t i = 0; i < n; i++) pl_release(&values[i]);
    r.top -= n - 1;
    res = ic_at(r, 1);
  }
  set_arraytype_to_blob(arr, res);
  r.ip = p;
}
