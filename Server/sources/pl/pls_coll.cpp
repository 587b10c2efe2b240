// The element operations of nested tables and varrays and the record field
// store: see pls_coll.h.
#include "pl/pls_coll.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "pl/interp.h"
#include "sql/plcoll_calls.h"

// Reads, stores, extends, trims, deletes and navigates the elements of nested tables and varrays,
// and stores record fields. Both containers use slots 1 to last, while count leaves out the slots
// marked VAR2_DELETED, so code that marks, revives, adds or trims slots must keep the two in step.
// Member reads hand out borrowed views, and assignments go through pc_store_cell, which moves or
// copies. Extending raises last first and then fills the new slots, whereas the single-value
// appends copy first. A mode or global flag picks the memory context that new values live in.
ZPVar const_null_var{};

namespace {

// Global values go to proc_gmem. Thread values go to the executor's coll_mem when it has one, and
// otherwise share the current context with local values.
MemCtx *pc_mode_mem(int mode) {
  if (mode == PLS_STO_GLOBAL) return proc_gmem;
  if (mode == PLS_STO_THREAD) {
    Executor *ex = thd_exec(curr_thd());
    if (ex->coll_mem != nullptr) return ex->coll_mem;
  }
  return curr_mem();
}
MemCtx *pc_append_mem(bool global) { return pc_mode_mem(global ? PLS_STO_GLOBAL : PLS_STO_THREAD); }

PlsTab *pc_need_tab(PlsTab *t) {
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  return t;
}
PlsVarray *pc_need_varray(PlsVarray *v) {
  if (v == nullptr) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  return v;
}

void pc_set_index(ZPVar *out, int32_t i) {
  pls_release_cell(out);
  out->len = 4;
  out->flags = VAR_NOTNULL;
  // Clears all eight bytes first, because the copy below fills only four of them.
  out->val.i8 = 0;
  std::memcpy(out->val.bytes, &i, 4);
}
void pc_set_null_result(ZPVar *out) { pls_release_cell(out); }

// A borrowed view of cell e in out: out keeps its own buffer and capacity.
void pc_view_of(ZPVar *out, const ZPVar *e) {
  // The ownership bit is masked out so that out never frees an object that still belongs to e. The
  // view holds only as long as the element keeps its value.
  out->len = e->len;
  out->flags = e->flags;
  out->flags2 = static_cast<uint8_t>(e->flags2 & ~VAR2_OWNS_OBJ);
  out->val = e->val;
}
// Releases what out owns but keeps nothing: out then takes a view.
void pc_drop_result(ZPVar *out) {
  // The object must be freed before val is overwritten, or its last pointer would be lost. A byte
  // buffer in out->buf is left alone, so the cell can use it again.
  if ((out->flags2 & VAR2_OWNS_OBJ) && (out->flags & VAR_OBJECT) && out->val.ptr != nullptr)
    free_obj(static_cast<PlsObj *>(out->val.ptr));
  out->flags2 = static_cast<uint8_t>(out->flags2 & ~VAR2_OWNS_OBJ);
  out->flags = 0;
  out->len = 0;
  out->val.i8 = 0;
}

// Contract: the store of one element or field by mode; in mode 0 a source
// that owns its value (composite with the owns bit, or bytes in its own
// buffer) moves into e and gives the ownership up.
void pc_store_cell(ZPVar *e, ZPVar *src, int mode) {
  // Releasing or copying rewrites flags2, so the field-set mark is saved here and put back on each
  // path.
  const uint8_t keep = static_cast<uint8_t>(e->flags2 & VAR2_FIELD_SET);
  if (var_is_null(src)) {
    pls_release_cell(e);
    e->flags2 = keep;
    return;
  }
  if (mode == PLS_STO_LOCAL) {
    // An object is owned when its bit says so. Bytes are owned only when val.ptr is the cell's own
    // buffer; a pointer to anywhere else is a view and has to be copied.
    const bool owns = (src->flags & VAR_OBJECT) ? (src->flags2 & VAR2_OWNS_OBJ) != 0
                                                : (src->flags & VAR_BYPTR) && src->buf != nullptr && src->val.ptr == src->buf;
    // Moving a cell onto itself would release the value before it was taken, so that case falls
    // through to the copy. Other modes copy as well, since a moved value would stay in the context
    // it was allocated from.
    if (owns && e != src) {
      pls_release_cell(e);
      std::memcpy(static_cast<void *>(e), src, sizeof(ZPVar));
      e->flags2 = static_cast<uint8_t>((src->flags2 & VAR2_OWNS_OBJ) | keep);
      // The memcpy handed buf and cap to e, so src must forget them or two cells would own one
      // buffer. Its val is untouched, which leaves src as a readable view of the moved value.
      src->buf = nullptr;
      src->cap = 0;
      src->flags2 = static_cast<uint8_t>(src->flags2 & ~VAR2_OWNS_OBJ);
      return;
    }
  }
  pls_copy_cell(pc_mode_mem(mode), e, src, mode == PLS_STO_GLOBAL);
  e->flags2 = static_cast<uint8_t>(e->flags2 | keep);
}

// Grows a table's chunks so that slots 1..new_last exist.
void pc_tab_grow(PlsTab *t, int64_t new_last, bool global) {
  if (new_last <= t->capacity) return;
  // Both counts round up to whole chunks: one slot more than two full chunks gives have = 2 and
  // need = 3.
  const int32_t have = (t->capacity + PLS_TAB_CHUNK - 1) / PLS_TAB_CHUNK;
  const int32_t need = static_cast<int32_t>((new_last + PLS_TAB_CHUNK - 1) / PLS_TAB_CHUNK);
  if (need > t->dir_size) {
    // At least doubles the directory, or jumps past a large need to a multiple of 100. From 100
    // entries, a need of 101 gives 200 and a need of 250 gives 300. Only this array of pointers is
    // replaced; the chunks stay put, so cell addresses remain valid.
    int32_t size = need >= 2 * t->dir_size ? (need + 100) / 100 * 100 : 2 * t->dir_size;
    MemCtx *dm = global ? proc_gmem : curr_mem();
    auto **dir = static_cast<ZPVar **>(mc_alloc0(dm, sizeof(ZPVar *) * static_cast<size_t>(size)));
    std::memcpy(dir, t->chunks, sizeof(ZPVar *) * static_cast<size_t>(t->dir_size));
    mc_free(t->chunks);
    t->chunks = dir;
    t->dir_size = size;
  }
  for (int32_t k = have; k < need; k++) {
    if (t->chunks[k] == nullptr) t->chunks[k] = pls_new_tab_chunk(global);
    // Capacity rises chunk by chunk, so if an allocation raises, it covers only chunks that exist.
    t->capacity += PLS_TAB_CHUNK;
  }
}

// The checked new last of an EXTEND by n: 73 for a negative n or a last
// beyond the 32-bit range (computed in 64 bits, so nothing wraps).
int64_t pc_extended_last(int32_t last, int32_t n) {
  if (n < 0) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  // For example, last 2147483640 extended by 10 gives 2147483650, which is refused.
  const int64_t nl = static_cast<int64_t>(last) + n;
  if (nl > INT32_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return nl;
}

void pc_fill_new(ZPVar *c, bool record, int members, bool global) {
  PlsObj *o = record ? reinterpret_cast<PlsObj *>(make_pls_record(members, global))
                     : reinterpret_cast<PlsObj *>(make_pls_object(members, global));
  pls_set_cell(c, o, global);
}

// Copies the source of EXTEND(n, i) into a new element c (the buffer rule
// of the copying appends); a NULL source leaves a composite form's new
// composite with its not-NULL flag cleared.
void pc_copy_into_new(ZPVar *c, const ZPVar *src, bool global) {
  if (var_is_null(src)) {
    // The value words stay as pc_fill_new left them, so the new record or object is still attached
    // to the NULL element. A plain new slot is already NULL.
    c->flags = static_cast<uint8_t>(c->flags & ~VAR_NOTNULL);
    return;
  }
  pls_copy_cell(pc_append_mem(global), c, src, global);
}

}  // namespace

// ---- reads and addresses -----------------------------------------------------------------

void get_pls_tab_member(PlsTab *t, int32_t i, ZPVar *out) {
  pc_need_tab(t);
  if (i < 1 || i > t->last) {
    pls_release_cell(out);
    zp_raise(ZP_ERROR, PLS_ERR_SUBSCRIPT, static_cast<int>(i));
  }
  ZPVar *e = pls_tab_slot(t, i);
  if (e->flags2 & VAR2_DELETED) zp_raise(ZP_ERROR, PLS_ERR_TAB_MEMBER, static_cast<int>(i));
  // Runs only after the element has passed its checks. A NULL element then returns at once, as the
  // dropped cell already reads as NULL.
  pc_drop_result(out);
  if (var_is_null(e)) return;
  pc_view_of(out, e);
}

void get_pls_varray_member(PlsVarray *v, int32_t i, ZPVar *out) {
  pc_need_varray(v);
  if (i < 1 || i > v->last) {
    pls_release_cell(out);
    zp_raise(ZP_ERROR, PLS_ERR_SUBSCRIPT, static_cast<int>(i));
  }
  ZPVar *e = pls_varray_slot(v, i);
  if (e->flags2 & VAR2_DELETED) {
    pls_release_cell(out);
    zp_raise(ZP_ERROR, PLS_ERR_VARRAY_MEMBER, static_cast<int>(i));
  }
  pc_drop_result(out);
  pc_view_of(out, e);
}

// An index outside 1..last yields the shared const_null_var instead of an error, so callers must
// treat the result as read-only. A deleted slot inside the range still raises.
ZPVar *nth_tab_member(PlsTab *t, int32_t i) {
  pc_need_tab(t);
  if (i < 1 || i > t->last) return &const_null_var;
  ZPVar *e = pls_tab_slot(t, i);
  if (e->flags2 & VAR2_DELETED) zp_raise(ZP_ERROR, PLS_ERR_TAB_MEMBER, static_cast<int>(i));
  return e;
}

ZPVar *nth_varray_member(PlsVarray *v, int32_t i) {
  pc_need_varray(v);
  if (i < 1 || i > v->last) return &const_null_var;
  ZPVar *e = pls_varray_slot(v, i);
  if (e->flags2 & VAR2_DELETED) zp_raise(ZP_ERROR, PLS_ERR_TAB_MEMBER, static_cast<int>(i));
  return e;
}

// ---- stores ------------------------------------------------------------------------------

void set_tab_member(PlsTab *t, int32_t i, ZPVar *src, int mode) {
  pc_need_tab(t);
  if (i < 1 || i > t->last) zp_raise(ZP_ERROR, PLS_ERR_SUBSCRIPT, static_cast<int>(i));
  ZPVar *e = pls_tab_slot(t, i);
  // Storing into a deleted slot revives it. The mark is cleared and count raised together, before
  // the store, so the two agree even if the store raises.
  if (e->flags2 & VAR2_DELETED) {
    e->flags2 = 0;
    t->count++;
  }
  pc_store_cell(e, src, mode);
}

void set_varray_member(PlsVarray *v, int32_t i, ZPVar *src, int mode) {
  pc_need_varray(v);
  if (i < 1 || i > v->last) zp_raise(ZP_ERROR, PLS_ERR_SUBSCRIPT, static_cast<int>(i));
  ZPVar *e = pls_varray_slot(v, i);
  if (e->flags2 & VAR2_DELETED) {
    e->flags2 = 0;
    v->count++;
  }
  pc_store_cell(e, src, mode);
}

// n counts from 0 and must lie within the record's fields; it is not checked here.
void set_rec_member(PlsRec *r, int n, ZPVar *src, int mode) {
  if (r == nullptr) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  ZPVar *f = &r->fields[n];
  pc_store_cell(f, src, mode);
  // Set after the store, because pc_store_cell only preserves a mark that was already there.
  // Storing NULL marks the field as set too.
  f->flags2 = static_cast<uint8_t>(f->flags2 | VAR2_FIELD_SET);
}

// ---- EXTEND and append ---------------------------------------------------------------------

void tab_append(PlsTab *t, int32_t n, bool global) {
  pc_need_tab(t);
  const int64_t nl = pc_extended_last(t->last, n);
  // Growing comes first, so a failed allocation leaves last and count as they were. The added
  // slots count as existing NULL elements, not deleted ones.
  pc_tab_grow(t, nl, global);
  t->last = static_cast<int32_t>(nl);
  t->count += n;
}

void varray_append(PlsVarray *v, int32_t n, bool) {
  pc_need_varray(v);
  const int64_t nl = pc_extended_last(v->last, n);
  // A varray has a fixed bound and no chunks to grow. With max_size 10 and last 8, extending by 3
  // would reach 11 and raises before anything changes.
  if (nl > v->max_size) zp_raise(ZP_ERROR, PLS_ERR_VARRAY_FULL);
  // Slots above last are empty: a cleared or trimmed varray shows NULLs.
  v->last = static_cast<int32_t>(nl);
  v->count += n;
}

void tab_append_r(PlsTab *t, int fields, int32_t n, bool global) {
  // The old last is read before the append moves it. From last 3, extending by 2 then builds
  // composites in slots 4 and 5.
  const int32_t from = pc_need_tab(t)->last;
  tab_append(t, n, global);
  for (int32_t i = from + 1; i <= t->last; i++) pc_fill_new(pls_tab_slot(t, i), true, fields, global);
}
void varray_append_r(PlsVarray *v, int fields, int32_t n, bool global) {
  const int32_t from = pc_need_varray(v)->last;
  varray_append(v, n, global);
  for (int32_t i = from + 1; i <= v->last; i++) pc_fill_new(pls_varray_slot(v, i), true, fields, global);
}
void tab_append_obj(PlsTab *t, int attrs, int32_t n, bool global) {
  const int32_t from = pc_need_tab(t)->last;
  tab_append(t, n, global);
  for (int32_t i = from + 1; i <= t->last; i++) pc_fill_new(pls_tab_slot(t, i), false, attrs, global);
}
void varray_append_obj(PlsVarray *v, int attrs, int32_t n, bool global) {
  const int32_t from = pc_need_varray(v)->last;
  varray_append(v, n, global);
  for (int32_t i = from + 1; i <= v->last; i++) pc_fill_new(pls_varray_slot(v, i), false, attrs, global);
}

namespace {

// EXTEND(n, i) of any form: form 0 plain, 1 records, 2 objects.
void pc_tab_copy_n(PlsTab *t, int form, int members, int32_t n, int32_t i, bool global) {
  // Reading the source before extending ties i to the old range: with last 3, i = 4 copies NULL
  // rather than one of the new elements. A deleted source raises before the table changes. This is
  // a plain copy of the words, so src owns nothing and must not be released.
  const ZPVar src = *nth_tab_member(t, i);  // the source cell's words; chunks never move
  const int32_t from = t->last;
  if (form == 1) tab_append_r(t, members, n, global);
  else if (form == 2) tab_append_obj(t, members, n, global);
  else tab_append(t, n, global);
  for (int32_t k = from + 1; k <= t->last; k++) pc_copy_into_new(pls_tab_slot(t, k), &src, global);
}
void pc_varray_copy_n(PlsVarray *v, int form, int members, int32_t n, int32_t i, bool global) {
  const ZPVar src = *nth_varray_member(v, i);
  const int32_t from = v->last;
  if (form == 1) varray_append_r(v, members, n, global);
  else if (form == 2) varray_append_obj(v, members, n, global);
  else varray_append(v, n, global);
  for (int32_t k = from + 1; k <= v->last; k++) pc_copy_into_new(pls_varray_slot(v, k), &src, global);
}

}  // namespace

void tab_append_copy(PlsTab *t, int32_t n, int32_t i, bool global) { pc_tab_copy_n(t, 0, 0, n, i, global); }
void varray_append_copy(PlsVarray *v, int32_t n, int32_t i, bool global) { pc_varray_copy_n(v, 0, 0, n, i, global); }
void tab_append_r_copy(PlsTab *t, int fields, int32_t n, int32_t i, bool global) {
  pc_tab_copy_n(t, 1, fields, n, i, global);
}
void varray_append_r_copy(PlsVarray *v, int fields, int32_t n, int32_t i, bool global) {
  pc_varray_copy_n(v, 1, fields, n, i, global);
}
void tab_append_obj_copy(PlsTab *t, int attrs, int32_t n, int32_t i, bool global) {
  pc_tab_copy_n(t, 2, attrs, n, i, global);
}
void varray_append_obj_copy(PlsVarray *v, int attrs, int32_t n, int32_t i, bool global) {
  pc_varray_copy_n(v, 2, attrs, n, i, global);
}

void append_tab_with_data(PlsTab *t, ZPVar *src, bool global) {
  pc_need_tab(t);
  const int64_t nl = pc_extended_last(t->last, 1);
  pc_tab_grow(t, nl, global);
  ZPVar *c = pls_tab_slot(t, static_cast<int32_t>(nl));
  // The copy goes into the slot above last, and last and count move only once it succeeds. src may
  // be an element of this same table, since growing does not move chunks.
  pls_copy_cell(pc_append_mem(global), c, src, global);
  t->last = static_cast<int32_t>(nl);
  t->count++;
}

void append_varray_with_data(PlsVarray *v, ZPVar *src, bool global) {
  pc_need_varray(v);
  // Comparing before adding 1 keeps the slot index within max_size.
  if (v->last >= v->max_size) zp_raise(ZP_ERROR, PLS_ERR_VARRAY_FULL);
  ZPVar *c = pls_varray_slot(v, v->last + 1);
  pls_copy_cell(pc_append_mem(global), c, src, global);
  v->last++;
  v->count++;
}

// ---- TRIM and DELETE -------------------------------------------------------------------

void tab_trim(PlsTab *t, int32_t n) {
  pc_need_tab(t);
  // n counts slots, deleted ones included. With last 5 and slot 5 deleted, count is 4; trimming 2
  // drops slots 5 and 4 and leaves last and count both at 3.
  if (n < 0 || n > t->last) zp_raise(ZP_ERROR, PLS_ERR_SUBSCRIPT, static_cast<int>(n));
  for (int32_t k = 0; k < n; k++) {
    ZPVar *e = pls_tab_slot(t, t->last - k);
    if (!(e->flags2 & VAR2_DELETED)) t->count--;
    pls_release_cell(e);
  }
  t->last -= n;
}

void varray_trim(PlsVarray *v, int32_t n) {
  pc_need_varray(v);
  if (n < 0 || n > v->last) zp_raise(ZP_ERROR, PLS_ERR_SUBSCRIPT, static_cast<int>(n));
  for (int32_t k = 0; k < n; k++) {
    ZPVar *e = pls_varray_slot(v, v->last - k);
    if (!(e->flags2 & VAR2_DELETED)) v->count--;
    pls_release_cell(e);
  }
  v->last -= n;
}

// Contract: DELETE of a varray empties it as clr_obj does (slots 1..last
// released, count = last = 0), so a deleted full varray can be extended
// again.
void del_varray_member(PlsVarray *v) {
  pc_need_varray(v);
  clr_obj(reinterpret_cast<PlsObj *>(v));
}

void del_tab_member1(PlsTab *t, int32_t i) {
  pc_need_tab(t);
  if (t->last == 0 || i < 1 || i > t->last) return;
  ZPVar *e = pls_tab_slot(t, i);
  // Returning here keeps a repeated delete from lowering count twice.
  if (e->flags2 & VAR2_DELETED) return;
  pls_release_cell(e);
  // The mark is written after the release so that it stands. last does not move: the slot stays as
  // a hole that set_tab_member can fill again.
  e->flags2 = VAR2_DELETED;
  t->count--;
}

void del_tab_member(PlsTab *t, int32_t m, int32_t n) {
  pc_need_tab(t);
  if (t->last == 0 || m > t->last || n < 0) return;
  // The range is clipped to the table, so with last 5, deleting -2 to 9 clears slots 1 to 5. A
  // reversed range such as 4 to 2 leaves the loop with nothing to do.
  const int32_t lo = m < 1 ? 1 : m, hi = n > t->last ? t->last : n;
  for (int32_t i = lo; i <= hi; i++) del_tab_member1(t, i);
}

// ---- EXISTS and navigation ------------------------------------------------------------------

bool tab_member_exist(PlsTab *t, int32_t i) {
  pc_need_tab(t);
  return i >= 1 && i <= t->last && !(pls_tab_slot(t, i)->flags2 & VAR2_DELETED);
}

bool varray_member_exist(PlsVarray *v, int32_t i) {
  pc_need_varray(v);
  return i >= 1 && i <= v->count && i <= v->last && !(pls_varray_slot(v, i)->flags2 & VAR2_DELETED);
}

namespace {

template <class C, class S>
void pc_first_from(C *c, int32_t from, ZPVar *out, S slot) {
  // When every element is deleted, last can still be large, so testing count avoids scanning a run
  // of holes.
  if (c->count <= 0) return pc_set_null_result(out);
  for (int32_t i = from < 1 ? 1 : from; i <= c->last; i++)
    if (!(slot(c, i)->flags2 & VAR2_DELETED)) return pc_set_index(out, i);
  pc_set_null_result(out);
}
template <class C, class S>
void pc_last_below(C *c, int32_t below, ZPVar *out, S slot) {
  if (c->count <= 0) return pc_set_null_result(out);
  // Clipping lets callers pass an index past the end. With last 5 and slots 4 and 5 deleted, a
  // search below 9 starts at 5 and returns 3.
  if (below > c->last + 1) below = c->last + 1;
  for (int32_t i = below - 1; i >= 1; i--)
    if (!(slot(c, i)->flags2 & VAR2_DELETED)) return pc_set_index(out, i);
  pc_set_null_result(out);
}
// Reads the raw 4-byte integer, so the caller must rule out a null pointer and a NULL value first.
int32_t pc_start_of(const ZPVar *start) {
  int32_t s;
  std::memcpy(&s, var_data(start), 4);
  return s;
}

}  // namespace

void tab_first(PlsTab *t, ZPVar *out) { pc_first_from(pc_need_tab(t), 1, out, pls_tab_slot); }
void tab_last(PlsTab *t, ZPVar *out) {
  pc_need_tab(t);
  pc_last_below(t, t->last + 1, out, pls_tab_slot);
}
void tab_next(PlsTab *t, int32_t i, ZPVar *out) {
  pc_need_tab(t);
  // Besides ending the walk, this test guarantees i is below last, so i + 1 cannot overflow. Index
  // 0 or a negative one starts from the first element, and i itself may be a deleted slot.
  if (i >= t->last) return pc_set_null_result(out);
  pc_first_from(t, i < 0 ? 1 : i + 1, out, pls_tab_slot);
}
void tab_prev(PlsTab *t, int32_t i, ZPVar *out) {
  pc_need_tab(t);
  if (i <= 1) return pc_set_null_result(out);
  pc_last_below(t, i, out, pls_tab_slot);
}
void tab_first_at(PlsTab *t, const ZPVar *start, ZPVar *out) {
  pc_need_tab(t);
  if (start == nullptr || var_is_null(start)) return pc_set_null_result(out);
  // Returns the first existing index at or after start, so start itself qualifies, unlike in
  // tab_next. A start below 1 searches from 1.
  pc_first_from(t, pc_start_of(start), out, pls_tab_slot);
}

void varray_first(PlsVarray *v, ZPVar *out) { pc_first_from(pc_need_varray(v), 1, out, pls_varray_slot); }
void varray_last(PlsVarray *v, ZPVar *out) {
  pc_need_varray(v);
  pc_last_below(v, v->last + 1, out, pls_varray_slot);
}
void varray_next(PlsVarray *v, int32_t i, ZPVar *out) {
  pc_need_varray(v);
  if (i >= v->last) return pc_set_null_result(out);
  pc_first_from(v, i < 0 ? 1 : i + 1, out, pls_varray_slot);
}
void varray_prev(PlsVarray *v, int32_t i, ZPVar *out) {
  pc_need_varray(v);
  // Nothing can precede index 1, so such requests give NULL. An i beyond last gives the last
  // existing element.
  if (i <= 1) return pc_set_null_result(out);
  pc_last_below(v, i, out, pls_varray_slot);
}
void varray_first_at(PlsVarray *v, const ZPVar *start, ZPVar *out) {
  pc_need_varray(v);
  if (start == nullptr || var_is_null(start)) return pc_set_null_result(out);
  pc_first_from(v, pc_start_of(start), out, pls_varray_slot);
}
