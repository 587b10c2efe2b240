// Index-by tables: keeping, ordering and finding the entries, and every
// operation on them (store, reads, references, the creating accessors, the
// appends under the next integer key, EXISTS, FIRST, LAST, NEXT, PRIOR, the
// first key from a start, DELETE).
#include "pl/pls_itab.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl/interp.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric_type.h"
#include "types/string/char_type.h"
#include "types/ttype.h"

extern MemCtx *proc_gmem;

namespace {

constexpr uint8_t kItGlobal = 0x01;  // second flag byte: the value lives in proc_gmem

template <class T>
inline T it_get(const ZPVar *v) {
  T x{};
  std::memcpy(&x, var_data(v), sizeof(T));
  return x;
}

template <class T>
inline int it_order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The memory of non-global collections: the executor's, or the current
// context before the thread ever ran PL.
MemCtx *it_coll_mem() {
  Executor *ex = thd_exec(curr_thd());
  return ex->coll_mem != nullptr ? ex->coll_mem : curr_mem();
}

inline void it_check(const PlsITab *t) {
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_FUNC_10119);
}

// Binary search for key: true with *at the index of its entry; false with
// *at the insertion point (the index of the smallest key above it, or
// count). INTEGER keys, the common case, compare inline.
bool it_search(const PlsITab *t, const ZPVar *key, int32_t *at_out) {
  int32_t lo = 0, hi = t->count - 1;
  if (t->key_type == TID_I4) {
    const int32_t k = it_get<int32_t>(key);
    if (hi >= 0) {
      // Dense keys (1..n, the common case): the entry of k sits at k minus
      // the first key; one probe instead of a search.
      const int64_t at = int64_t{k} - it_get<int32_t>(&t->entries[0]->key);
      if (at >= 0 && at <= hi && it_get<int32_t>(&t->entries[at]->key) == k) {
        *at_out = static_cast<int32_t>(at);
        return true;
      }
    }
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t e = it_get<int32_t>(&t->entries[mid]->key);
      if (e == k) {
        *at_out = mid;
        return true;
      }
      if (e < k)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  } else {
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int c = itab_key_cmp(t->key_type, &t->entries[mid]->key, key);
      if (c == 0) {
        *at_out = mid;
        return true;
      }
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  *at_out = lo;
  return false;
}

// The entry of key through the pos hint, else a search; -1 when missing
// (*ins then the insertion point).
int32_t it_find(const PlsITab *t, const ZPVar *key, int32_t *ins = nullptr) {
  if (t->pos >= 0 && t->pos < t->count) {
    const ZPVar *at = &t->entries[t->pos]->key;
    if (t->key_type == TID_I4 ? it_get<int32_t>(at) == it_get<int32_t>(key) : itab_key_cmp(t->key_type, at, key) == 0)
      return t->pos;
  }
  int32_t at;
  if (it_search(t, key, &at)) return at;
  if (ins) *ins = at;
  return -1;
}

// A borrowed view of cell in out: length, flags and value word, without the
// owns-object bit; out keeps its own buffer and capacity.
inline void it_view(ZPVar *out, const ZPVar *cell) {
  out->len = cell->len;
  out->flags = cell->flags;
  out->flags2 = static_cast<uint8_t>(cell->flags2 & ~VAR2_OWNS_OBJ);
  out->val = cell->val;
}
inline void it_null(ZPVar *out) {
  out->len = 0;
  out->flags = 0;
  out->flags2 = 0;
  out->val.i8 = 0;
}

// Whether the cell owns what it holds (a composite, or bytes in its buffer).
inline bool it_owning(const ZPVar *src) {
  if (src->flags & VAR_OBJECT) return (src->flags2 & VAR2_OWNS_OBJ) != 0;
  return (src->flags & VAR_BYPTR) && src->buf != nullptr && src->val.ptr == src->buf;
}

// Stores src into the value cell dst by the store mode (see itab.h).
void it_store_value(ZPVar *dst, ZPVar *src, int mode) {
  const bool gbl = mode == 1;
  if (var_is_null(src)) {
    pls_release_cell(dst);
  } else if (mode == 0 && it_owning(src)) {
    pls_release_cell(dst);
    std::memcpy(static_cast<void *>(dst), src, sizeof(ZPVar));
    src->buf = nullptr;
    src->cap = 0;
    src->flags2 = static_cast<uint8_t>(src->flags2 & ~VAR2_OWNS_OBJ);
  } else if (!(src->flags & (VAR_OBJECT | VAR_BYPTR)) && dst->buf == nullptr && !(dst->flags2 & VAR2_OWNS_OBJ)) {
    // an inline scalar over a cell owning nothing: the common case
    dst->len = src->len;
    dst->flags = src->flags;
    dst->val = src->val;
  } else {
    MemCtx *ctx = gbl ? proc_gmem : (mode == 2 ? it_coll_mem() : curr_mem());
    pls_copy_cell(ctx, dst, src, gbl);
  }
  dst->flags2 = static_cast<uint8_t>(gbl ? (dst->flags2 | kItGlobal) : (dst->flags2 & ~kItGlobal));
}

// Makes room for one more pointer (the array doubles in ctx; the old one is
// freed through its own header, so it may come from any context).
void it_grow(PlsITab *t, MemCtx *ctx) {
  if (t->count < t->capacity) return;
  const int64_t cap = t->capacity > 0 ? int64_t{t->capacity} * 2 : PLS_ITAB_CAP0;
  if (cap > INT32_MAX) raise_mem_err(64);
  ITabEntry **a = static_cast<ITabEntry **>(mc_alloc0(ctx, sizeof(ITabEntry *) * static_cast<size_t>(cap)));
  if (t->count > 0) std::memcpy(a, t->entries, sizeof(ITabEntry *) * static_cast<size_t>(t->count));
  mc_free(t->entries);
  t->entries = a;
  t->capacity = static_cast<int32_t>(cap);
}

// Opens the array at index at for e.
void it_insert_at(PlsITab *t, int32_t at, ITabEntry *e) {
  if (at < t->count)
    std::memmove(&t->entries[at + 1], &t->entries[at], sizeof(ITabEntry *) * static_cast<size_t>(t->count - at));
  t->entries[at] = e;
  t->count++;
}

// A new zero entry holding a copy of key, from ctx.
ITabEntry *it_new_entry(MemCtx *ctx, const ZPVar *key) {
  ITabEntry *e = static_cast<ITabEntry *>(mc_alloc0(ctx, sizeof(ITabEntry)));
  if (!(key->flags & (VAR_OBJECT | VAR_BYPTR))) {
    e->key.len = key->len;
    e->key.flags = key->flags;
    e->key.val = key->val;
  } else {
    pls_copy_cell(ctx, &e->key, key, false);
    e->key.flags2 = 0;
  }
  return e;
}

void it_free_entry(ITabEntry *e) {
  pls_release_cell(&e->key);
  pls_release_cell(&e->value);
  mc_free(e);
}

inline void it_refuse_null_key(const ZPVar *key) {
  if (var_is_null(key)) zp_raise(ZP_ERROR, ERR_TYPE_17098);
}

// The entry of key, made with an empty value when missing: the array in
// proc_gmem when global, else in the collection memory, the entry likewise.
ITabEntry *it_entry_for(PlsITab *t, const ZPVar *key, bool global) {
  int32_t ins = 0;
  const int32_t at = it_find(t, key, &ins);
  if (at >= 0) return t->entries[at];
  MemCtx *ctx = global ? proc_gmem : it_coll_mem();
  it_grow(t, ctx);
  ITabEntry *e = it_new_entry(ctx, key);
  it_insert_at(t, ins, e);
  return e;
}

// The creating accessors: the composite under key, made by make when the
// key is missing or its value NULL.
template <class Make>
void it_composite(PlsITab *t, bool global, const ZPVar *key, ZPVar *out, Make make) {
  it_check(t);
  it_refuse_null_key(key);
  ITabEntry *e = it_entry_for(t, key, global);
  if (var_is_null(&e->value) || var_pls_obj(&e->value) == nullptr) {
    const bool gbl = global || (e->value.flags2 & kItGlobal) != 0;
    pls_release_cell(&e->value);
    PlsObj *obj;
    {
      CurrMemScope in(gbl ? proc_gmem : it_coll_mem());
      obj = make(gbl);
    }
    pls_set_cell(&e->value, obj, gbl);
  }
  it_view(out, &e->value);
}

// The key of the next append: the last key + 1, or 1.
int32_t it_next_int_key(const PlsITab *t) {
  if (t->key_type != TID_I4) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (t->count == 0) return 1;
  const int32_t last = it_get<int32_t>(&t->entries[t->count - 1]->key);
  if (last == INT32_MAX) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return last + 1;
}

ITabEntry *it_append_entry(PlsITab *t, bool global) {
  const int32_t k = it_next_int_key(t);
  MemCtx *ctx = global ? proc_gmem : it_coll_mem();
  it_grow(t, ctx);
  ITabEntry *e = static_cast<ITabEntry *>(mc_alloc0(ctx, sizeof(ITabEntry)));
  e->key.len = 4;
  e->key.flags = VAR_NOTNULL;
  std::memcpy(e->key.val.bytes, &k, 4);
  t->entries[t->count++] = e;
  return e;
}

inline void it_key_out(PlsITab *t, int32_t at, ZPVar *out) {
  if (at < 0 || at >= t->count) {
    t->pos = -1;
    it_null(out);
    return;
  }
  t->pos = at;
  it_view(out, &t->entries[at]->key);
}

}  // namespace

bool itab_key_type_ok(int32_t kt) {
  switch (kt) {
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_DATE:
    case TID_TIME:
    case TID_I8:
    case TID_DT:
    case TID_D2S:
    case TID_NUM:
    case TID_R4:
    case TID_R8:
    case TID_CHAR: return true;
    default: return false;
  }
}

int itab_key_cmp(int32_t kt, const ZPVar *a, const ZPVar *b) {
  switch (kt) {
    case TID_I1: return it_order(it_get<int8_t>(a), it_get<int8_t>(b));
    case TID_I2: return it_order(it_get<int16_t>(a), it_get<int16_t>(b));
    case TID_I4:
    case TID_DATE:
    case TID_TIME: return it_order(it_get<int32_t>(a), it_get<int32_t>(b));
    case TID_I8:
    case TID_DT:
    case TID_D2S: return it_order(it_get<int64_t>(a), it_get<int64_t>(b));
    case TID_NUM:
      return numeric_cmp(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
    case TID_R4: return float_cmp(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
    case TID_R8: return double_cmp(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
    case TID_CHAR: return str_cmp(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
    default: return 1;  // no order: the entry is above every probe
  }
}

void itab_insure_size(PlsITab *t, int mode) {
  it_check(t);
  it_grow(t, mode == 1 ? proc_gmem : it_coll_mem());
}

void set_itab_member(PlsITab *t, ZPVar *key, ZPVar *value, int mode) {
  it_check(t);
  it_refuse_null_key(key);
  const bool gbl = mode == 1;
  if (t->count > 0 && t->key_type == TID_I4) {
    // ascending INTEGER keys: compared with the last key only
    ITabEntry *last = t->entries[t->count - 1];
    const int32_t k = it_get<int32_t>(key), lk = it_get<int32_t>(&last->key);
    if (k == lk) {
      it_store_value(&last->value, value, mode);
      return;
    }
    if (k > lk) {
      MemCtx *ectx = gbl ? proc_gmem : it_coll_mem();
      it_grow(t, ectx);
      ITabEntry *e = it_new_entry(ectx, key);
      t->entries[t->count++] = e;
      it_store_value(&e->value, value, mode);
      return;
    }
  }
  int32_t at;
  if (t->count > 0 && it_search(t, key, &at)) {
    it_store_value(&t->entries[at]->value, value, mode);
    return;
  }
  if (t->count == 0) at = 0;
  MemCtx *ectx = gbl ? proc_gmem : it_coll_mem();
  it_grow(t, ectx);
  ITabEntry *e = it_new_entry(ectx, key);
  it_insert_at(t, at, e);
  it_store_value(&e->value, value, mode);
}

bool itab_store_int_slots(ZPVar *c) {
  ZPVar *k = c + 1, *v = c + 2;
  PlsObj *o = var_pls_obj(c);
  if (o == nullptr || o->kind != PLS_ITABLE || ((c->flags2 | k->flags2) & (VAR2_OWNS_OBJ | kItGlobal)) ||
      (v->flags2 & VAR2_OWNS_OBJ) || c->buf != nullptr || k->buf != nullptr || v->buf != nullptr || var_is_null(k) ||
      ((k->flags | v->flags) & (VAR_BYPTR | VAR_OBJECT)))
    return false;
  auto *t = reinterpret_cast<PlsITab *>(o);
  if (t->key_type != TID_I4) return false;
  set_itab_member(t, k, v, 0);
  // Slot by slot: one 96-byte clear becomes a slow string store.
  std::memset(static_cast<void *>(c), 0, sizeof(ZPVar));
  std::memset(static_cast<void *>(k), 0, sizeof(ZPVar));
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  return true;
}

void get_itab_member(PlsITab *t, const ZPVar *key, ZPVar *out) {
  it_check(t);
  const int32_t at = it_find(t, key);
  if (at < 0) zp_raise(ZP_ERROR, ERR_NO_DATA_FOUND);
  it_view(out, &t->entries[at]->value);
}

void get_pls_itab_member(PlsITab *t, const ZPVar *key, ZPVar *out) {
  it_check(t);
  int32_t at;
  if (!it_search(t, key, &at)) {
    pls_release_cell(out);
    return;
  }
  it_view(out, &t->entries[at]->value);
}

void get_itab_udt_member(PlsITab *t, const ZPVar *key, ZPVar *out) {
  it_check(t);
  const int32_t at = it_find(t, key);
  if (at < 0) {
    std::memset(static_cast<void *>(out), 0, sizeof(ZPVar));
    return;
  }
  it_view(out, &t->entries[at]->value);
}

void get_itab_member_addr(PlsITab *t, const ZPVar *key, ZPVar *out, bool global) {
  it_check(t);
  it_refuse_null_key(key);
  ITabEntry *e = it_entry_for(t, key, global);
  out->len = 0;
  out->flags = VAR_NOTNULL | VAR_BYPTR;
  out->flags2 = global ? 1 : 0;
  out->val.ptr = &e->value;
}

void get_itab_varr_member(PlsITab *t, bool global, int max_size, int elem_type, const ZPVar *key, ZPVar *out) {
  it_composite(t, global, key, out,
               [&](bool g) { return reinterpret_cast<PlsObj *>(make_pls_varray(max_size, g, elem_type)); });
}
void get_itab_tab_member(PlsITab *t, bool global, int elem_type, const ZPVar *key, ZPVar *out) {
  it_composite(t, global, key, out, [&](bool g) { return reinterpret_cast<PlsObj *>(make_pls_tab(-1, g, elem_type)); });
}
void get_itab_itab_member(PlsITab *t, bool global, int key_type, int elem_type, const ZPVar *key, ZPVar *out) {
  it_composite(t, global, key, out,
               [&](bool g) { return reinterpret_cast<PlsObj *>(make_pls_itab(key_type, g, elem_type)); });
}
void get_itab_obj_member(PlsITab *t, bool global, int attrs, const ZPVar *key, ZPVar *out) {
  it_composite(t, global, key, out, [&](bool g) { return reinterpret_cast<PlsObj *>(make_pls_object(attrs, g)); });
}
void get_itab_rec_member(PlsITab *t, bool global, int fields, const ZPVar *key, ZPVar *out) {
  it_composite(t, global, key, out, [&](bool g) { return reinterpret_cast<PlsObj *>(make_pls_record(fields, g)); });
}

void append_itab_with_data(PlsITab *t, ZPVar *value, bool global) {
  it_check(t);
  ITabEntry *e = it_append_entry(t, global);
  if (!var_is_null(value)) {
    MemCtx *ctx = global ? proc_gmem : it_coll_mem();
    pls_copy_cell(ctx, &e->value, value, global);
  }
  e->value.flags2 = static_cast<uint8_t>(global ? (e->value.flags2 | kItGlobal) : (e->value.flags2 & ~kItGlobal));
}

PlsRec *itab_append_r(PlsITab *t, int fields, bool global) {
  it_check(t);
  ITabEntry *e = it_append_entry(t, global);
  PlsRec *rec;
  {
    CurrMemScope in(global ? proc_gmem : it_coll_mem());
    rec = make_pls_record(fields, global);
  }
  pls_set_cell(&e->value, reinterpret_cast<PlsObj *>(rec), global);
  return rec;
}

bool itab_member_exist(PlsITab *t, const ZPVar *key) {
  it_check(t);
  int32_t at;
  return it_search(t, key, &at);
}

void itab_first(PlsITab *t, ZPVar *out) {
  it_check(t);
  it_key_out(t, t->count > 0 ? 0 : -1, out);
}

void itab_last(PlsITab *t, ZPVar *out) {
  it_check(t);
  it_key_out(t, t->count - 1, out);
}

void itab_next(PlsITab *t, const ZPVar *key, ZPVar *out) {
  it_check(t);
  const int32_t at = it_find(t, key);
  it_key_out(t, at < 0 ? -1 : at + 1, out);
}

void itab_prev(PlsITab *t, const ZPVar *key, ZPVar *out) {
  it_check(t);
  const int32_t at = it_find(t, key);
  it_key_out(t, at < 0 ? -1 : at - 1, out);
}

void itab_first_at(PlsITab *t, const ZPVar *start, ZPVar *out) {
  it_check(t);
  int32_t at;
  it_search(t, start, &at);
  it_key_out(t, at, out);
}

void del_itab_member(PlsITab *t, const ZPVar *k1, const ZPVar *k2) {
  it_check(t);
  if (t->count == 0) return;
  if (k1 == nullptr) {
    for (int32_t i = 0; i < t->count; i++) {
      it_free_entry(t->entries[i]);
      t->entries[i] = nullptr;
    }
    t->count = 0;
    return;
  }
  int32_t first, last;
  if (k2 == nullptr) {
    if (!it_search(t, k1, &first)) return;
    last = first;
  } else {
    it_search(t, k1, &first);  // k1's entry, or the smallest key above it
    int32_t hi;
    last = it_search(t, k2, &hi) ? hi : hi - 1;  // k2's entry, or the largest below
    if (first >= t->count || last < 0 || first > last) return;
  }
  for (int32_t i = first; i <= last; i++) it_free_entry(t->entries[i]);
  const int32_t n = last - first + 1;
  if (last + 1 < t->count)
    std::memmove(&t->entries[first], &t->entries[last + 1], sizeof(ITabEntry *) * static_cast<size_t>(t->count - last - 1));
  for (int32_t i = t->count - n; i < t->count; i++) t->entries[i] = nullptr;
  t->count -= n;
}
