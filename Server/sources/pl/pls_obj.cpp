// The PL composite values: constructors, free_obj, clr_obj, clone_obj,
// append_set_new_rec and init_type (see pls_obj.h).
#include "pl/pls_obj.h"

#include <pthread.h>

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "pl/interp.h"
#include "pl/pls_coll.h"
#include "pl/pls_itab.h"
#include "sql/plcoll_calls.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/var_obj.h"

namespace {

// With proc_gmem unset a global request raises instead of falling back to the current context, so
// memory marked global cannot come from a shorter-lived place.
MemCtx *po_obj_mem(bool global) {
  if (!global) return curr_mem();
  if (proc_gmem == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return proc_gmem;
}

// Rounds up, and never below one chunk: 0 slots give 1, PLS_TAB_CHUNK slots give 1, PLS_TAB_CHUNK
// + 1 give 2. The 64-bit parameter keeps the rounding sum from overflowing near the top of the
// 32-bit range.
int32_t po_chunks_for(int64_t slots) {
  int64_t c = (slots + PLS_TAB_CHUNK - 1) / PLS_TAB_CHUNK;
  return static_cast<int32_t>(c < 1 ? 1 : c);
}

// Kinds accepted here are treated as a Blob by free_obj and clone_obj; clr_obj leaves them
// untouched.
bool po_is_lob_kind(int32_t k) { return k == 34 || k == 40 || k == 42 || k == 43; }

// Element types 1..6 (NULL to BIGINT) never own a buffer or a composite.
bool po_elems_plain(int32_t elem_type) { return elem_type >= 1 && elem_type <= 6; }

// Walks to last, not count, because deleted elements still occupy slots below last. The chunks
// themselves stay allocated.
void po_release_slots_tab(PlsTab *t) {
  for (int32_t i = 1; i <= t->last; i++) pls_release_cell(pls_tab_slot(t, i));
}

// The copy rule of clone_obj for one cell; deleted slots stay deleted.
void po_clone_cell(MemCtx *ctx, ZPVar *d, const ZPVar *s, bool gbl) {
  // d is overwritten without a release, so it must own nothing on entry. The clearing also matters
  // to pls_copy_cell, which releases its target before filling it.
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  // Only the mark crosses over; a deleted slot gets no global bit even in a global clone.
  if (s->flags2 & VAR2_DELETED) {
    d->flags2 = VAR2_DELETED;
    return;
  }
  pls_copy_cell(ctx, d, s, gbl);
  // pls_copy_cell keeps the target's own field-set mark, which was just zeroed, so the source's
  // mark has to be added afterwards.
  d->flags2 = static_cast<uint8_t>(d->flags2 | (s->flags2 & VAR2_FIELD_SET));
}

// The context of the chunks of nested tables outside proc_gmem. Every
// request is one chunk; a freed chunk is kept (up to kChunkStash of them)
// for the next table, so a unit that builds and drops large tables again
// and again reuses resident memory instead of faulting in fresh pages on
// every run. Thread-safe: a table may be freed on another thread than the
// one that grew it.
constexpr uint32_t kChunkRaw = 8 + sizeof(ZPVar) * PLS_TAB_CHUNK;
// Bounds the memory the stash can hold on to; a chunk freed while it is full goes back through
// top_mem_free.
constexpr int32_t kChunkStash = 1024;
// head must stay the first member: the callbacks receive a MemCtx pointer and cast it straight to
// ChunkMem. mu guards stash and held.
struct ChunkMem {
  MemCtx head;
  pthread_mutex_t mu;
  // Head of a singly linked list threaded through the freed blocks themselves, each keeping its
  // link at byte offset 8.
  char *stash;
  int32_t held;
};

void *po_chunk_alloc(MemCtx *ctx, uint32_t size) {
  auto *m = reinterpret_cast<ChunkMem *>(ctx);
  // The size arriving here must equal kChunkRaw exactly, its extra 8 bytes included. A change to
  // the chunk size or to those leading bytes has to keep both sides in step, or no chunk can be
  // allocated.
  if (size != kChunkRaw) return nullptr;  // only chunks come from here
  pthread_mutex_lock(&m->mu);
  char *b = m->stash;
  if (b != nullptr) {
    // Unlinks the head: the link lies behind the first 8 bytes and must be read under the lock,
    // before another thread can take the same block.
    std::memcpy(&m->stash, b + 8, sizeof(char *));
    m->held--;
  }
  pthread_mutex_unlock(&m->mu);
  // An empty stash falls through to top_mem_alloc after the unlock, so the mutex is not held
  // during that call. A reused block still carries its old cells and link; nothing is cleared
  // here.
  return b != nullptr ? b : top_mem_alloc(size);
}
// Chunks have a single size, so there is no other size to resize one to.
void *po_chunk_realloc(MemCtx *, void *, uint32_t) { return nullptr; }
// Pushes the block at the head, so the chunk freed last is reused first. Setting b to null records
// that the stash took it; otherwise it is released after the unlock.
void po_chunk_free(MemCtx *ctx, void *blk) {
  auto *m = reinterpret_cast<ChunkMem *>(ctx);
  char *b = static_cast<char *>(blk);
  pthread_mutex_lock(&m->mu);
  if (m->held < kChunkStash) {
    std::memcpy(b + 8, &m->stash, sizeof(char *));
    m->stash = b;
    m->held++;
    b = nullptr;
  }
  pthread_mutex_unlock(&m->mu);
  if (b != nullptr) top_mem_free(b);
}
// A reset gives nothing back: chunks in use must each be freed through mc_free.
void po_chunk_reset(MemCtx *) {}

// One instance serves the whole process. The initializer is positional, so it must follow the
// member order of MemCtx and ChunkMem.
MemCtx *po_chunk_mem() {
  static ChunkMem m = {{po_chunk_alloc, po_chunk_realloc, po_chunk_free, po_chunk_reset, po_chunk_reset,
                        po_chunk_alloc, nullptr, 108},
                       PTHREAD_MUTEX_INITIALIZER,
                       nullptr,
                       0};
  return &m.head;
}

}  // namespace

// A non-global chunk does not come from the current context, even though the table's header and
// directory do. It therefore goes back only when free_obj or clr_obj frees it, not when the
// current context goes away.
ZPVar *pls_new_tab_chunk(bool global) {
  MemCtx *m = global ? po_obj_mem(true) : po_chunk_mem();
  return static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * static_cast<size_t>(PLS_TAB_CHUNK)));
}

// ---- cells ------------------------------------------------------------------------------

void pls_release_cell(ZPVar *c) {
  // A borrowed view has VAR_OBJECT without the owns bit, so its composite is left to the real
  // owner. For an owned one, free_obj releases the nested cells in turn, which makes the release
  // recursive.
  if ((c->flags2 & VAR2_OWNS_OBJ) && c->val.ptr != nullptr && (c->flags & VAR_OBJECT))
    free_obj(static_cast<PlsObj *>(c->val.ptr));
  if (c->buf != nullptr) mc_free(c->buf);
  // Clears every mark too (field set, deleted, global) and leaves the cell NULL, so releasing it
  // again finds nothing to free.
  std::memset(static_cast<void *>(c), 0, sizeof *c);
}

// Contract: dst is released first; a NULL src leaves dst NULL (global bit
// still set by gbl). Composites are cloned into ctx, long bytes into a
// fresh buffer of len + 1 bytes from ctx followed by a zero byte.
void pls_copy_cell(MemCtx *ctx, ZPVar *dst, const ZPVar *src, bool gbl) {
  // Saved first because the release below zeroes flags2. The deleted mark is not kept, which is
  // how storing into a deleted element brings it back.
  const uint8_t keep = static_cast<uint8_t>(dst->flags2 & VAR2_FIELD_SET);
  // Has to precede the release, which would otherwise destroy the value being copied.
  if (dst == src) return;
  ZPVar s = *src;  // src may live in a block that releasing dst frees
  pls_release_cell(dst);
  dst->flags2 = static_cast<uint8_t>(keep | (gbl ? VAR2_GLOBAL : 0));
  if (var_is_null(&s)) return;
  if (s.flags & VAR_OBJECT) {
    dst->len = s.len;
    // A composite cell with a null pointer is copied as such and does not get the owns bit, since
    // there is nothing to free.
    dst->val.ptr = s.val.ptr != nullptr ? clone_obj(ctx, static_cast<const PlsObj *>(s.val.ptr)) : nullptr;
    dst->flags = VAR_COMPOSITE;
    if (dst->val.ptr != nullptr) dst->flags2 |= VAR2_OWNS_OBJ;
    return;
  }
  const char *data = var_data(&s);
  // The length alone decides the form, so a short value held by pointer becomes inline. A 3-byte
  // string fills the first three bytes of w and leaves the other five zero; length 0 gives an
  // empty value that is still not NULL.
  if (s.len <= 8) {
    int64_t w = 0;
    if (s.len) std::memcpy(&w, data, s.len);
    dst->val.i8 = w;
    dst->flags = VAR_NOTNULL;
  } else {
    // A 9-byte value takes a 10-byte buffer, with cap 10 and len 9. buf and val.ptr both point at
    // it, which is how the store routines recognise bytes a cell owns.
    char *b = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(s.len) + 1));
    std::memcpy(b, data, s.len);
    b[s.len] = 0;
    dst->buf = b;
    dst->cap = s.len + 1;
    dst->val.ptr = b;
    dst->flags = VAR_NOTNULL | VAR_BYPTR;
  }
  dst->len = s.len;
}

// ---- constructors ------------------------------------------------------------------------

PlsTab *make_pls_tab(int capacity, bool global, int elem_type) {
  // A negative capacity means the default of one chunk; only one above the maximum is an error.
  if (capacity < 0) capacity = PLS_TAB_CHUNK;
  if (capacity > PLS_TAB_MAX_CAPACITY) zp_raise(ZP_ERROR, ERR_IN_PARAM_EXCEED, PLS_TAB_MAX_CAPACITY);
  MemCtx *m = po_obj_mem(global);
  auto *t = static_cast<PlsTab *>(mc_alloc0(m, sizeof(PlsTab)));
  const int32_t n = po_chunks_for(capacity);
  t->kind = PLS_NTABLE;
  t->elem_type = elem_type;
  // The directory gets at least PLS_TAB_DIR0 entries; those past the first n stay null until the
  // table grows.
  t->dir_size = PLS_TAB_DIR0 > n ? PLS_TAB_DIR0 : n;
  t->chunks = static_cast<ZPVar **>(mc_alloc0(m, sizeof(ZPVar *) * static_cast<size_t>(t->dir_size)));
  for (int32_t k = 0; k < n; k++) t->chunks[k] = pls_new_tab_chunk(global);
  // The capacity is what the chunks cover, so growing never allocates a
  // chunk that exists already (a capacity of 0 still has chunk 0).
  t->capacity = n * PLS_TAB_CHUNK;
  return t;
}

// Header and all max_size slots form one block, so the full limit is paid for at once and elements
// never move. count and last start at 0 from the zeroed block.
PlsVarray *make_pls_varray(int max_size, bool global, int elem_type) {
  if (max_size < 0) zp_raise(ZP_ERROR, ERR_UDT_17096, "VARRAY", 2147483647);
  const size_t bytes = sizeof(PlsVarray) + sizeof(ZPVar) * static_cast<size_t>(max_size);
  // Tested before allocating, so an oversized limit raises the memory error instead of sending the
  // allocator a request above its maximum.
  if (bytes > MC_MAX_REQ) raise_mem_err(64);
  auto *v = static_cast<PlsVarray *>(mc_alloc0(po_obj_mem(global), bytes));
  v->kind = PLS_VARRAY;
  v->elem_type = elem_type;
  v->max_size = max_size;
  return v;
}

// pos starts at 0 with no entries; it_find uses the hint only when it is below count, so this
// start value matches nothing.
PlsITab *make_pls_itab(int key_type, bool global, int elem_type) {
  MemCtx *m = po_obj_mem(global);
  auto *t = static_cast<PlsITab *>(mc_alloc0(m, sizeof(PlsITab)));
  t->kind = PLS_ITABLE;
  t->elem_type = elem_type;
  t->key_type = key_type;
  t->capacity = PLS_ITAB_CAP0;
  t->entries = static_cast<ITabEntry **>(mc_alloc0(m, sizeof(ITabEntry *) * PLS_ITAB_CAP0));
  return t;
}

PlsRec *make_pls_record(int n, bool global) {
  // The upper bound is what the int16_t count can hold.
  if (n < 0 || n > 32767) zp_raise(ZP_ERROR, ERR_UDT_17096, "RECORD", 32767);
  auto *r = static_cast<PlsRec *>(mc_alloc0(po_obj_mem(global), sizeof(PlsRec) + sizeof(ZPVar) * static_cast<size_t>(n)));
  r->kind = PLS_RECORD;
  r->count = static_cast<int16_t>(n);
  return r;
}

PlsObject *make_pls_object(int n, bool global) {
  if (n < 0 || n > 32767) zp_raise(ZP_ERROR, ERR_UDT_17096, "OBJECT", 32767);
  MemCtx *m = po_obj_mem(global);
  auto *o = static_cast<PlsObject *>(mc_alloc0(m, sizeof(PlsObject)));
  o->kind = PLS_OBJECT;
  o->count = static_cast<int16_t>(n);
  // With no attributes the arrays still get one element, so neither request is for zero bytes.
  o->attr_types = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(n ? n : 1)));
  o->attrs = static_cast<ZPVar **>(mc_alloc0(m, sizeof(ZPVar *) * static_cast<size_t>(n ? n : 1)));
  // Each attribute is a separate block, unlike a record's fields, which sit inside the record.
  // free_obj therefore frees the cells one by one.
  for (int i = 0; i < n; i++) o->attrs[i] = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar)));
  return o;
}

// ---- free, clear, clone ------------------------------------------------------------------

void free_obj(PlsObj *v) {
  if (v == nullptr) return;
  switch (v->kind) {
    case PLS_ITABLE: {
      auto *t = reinterpret_cast<PlsITab *>(v);
      for (int32_t i = 0; i < t->count; i++) {
        ITabEntry *e = t->entries[i];
        if (e == nullptr) continue;
        pls_release_cell(&e->key);
        pls_release_cell(&e->value);
        mc_free(e);
      }
      mc_free(t->entries);
      mc_free(t);
      return;
    }
    case PLS_RECORD: {
      auto *r = reinterpret_cast<PlsRec *>(v);
      for (int i = 0; i < r->count; i++) pls_release_cell(&r->fields[i]);
      mc_free(r);
      return;
    }
    case PLS_OBJECT: {
      auto *o = reinterpret_cast<PlsObject *>(v);
      for (int i = 0; i < o->count; i++) {
        if (o->attrs[i] == nullptr) continue;
        pls_release_cell(o->attrs[i]);
        mc_free(o->attrs[i]);
      }
      mc_free(o->attr_types);
      mc_free(o->attrs);
      mc_free(o);
      return;
    }
    case PLS_VARRAY: {
      auto *a = reinterpret_cast<PlsVarray *>(v);
      // Plain elements own nothing, so the walk over the slots can be skipped before the block is
      // freed.
      if (!po_elems_plain(a->elem_type))
        for (int32_t i = 1; i <= a->last; i++) pls_release_cell(pls_varray_slot(a, i));
      mc_free(a);
      return;
    }
    case PLS_NTABLE: {
      auto *t = reinterpret_cast<PlsTab *>(v);
      // Must come before the chunks are freed, because the cells to release live in them.
      if (!po_elems_plain(t->elem_type)) po_release_slots_tab(t);
      // Covers the whole directory and skips the null entries of chunks never allocated or already
      // dropped.
      for (int32_t k = 0; k < t->dir_size; k++)
        if (t->chunks[k] != nullptr) mc_free(t->chunks[k]);
      mc_free(t->chunks);
      mc_free(t);
      return;
    }
    default:
      // Any other kind is left alone, with no error.
      if (po_is_lob_kind(v->kind)) blob_free(reinterpret_cast<Blob *>(v));
      return;
  }
}

// Contract: v keeps its address and kind. A varray and a nested table
// release and zero slots 1..last (every slot in use, deleted or not, so no
// value above count is left behind); a nested table then keeps chunk 0 only.
void clr_obj(PlsObj *v) {
  if (v == nullptr) return;
  switch (v->kind) {
    case PLS_ITABLE: {
      auto *t = reinterpret_cast<PlsITab *>(v);
      for (int32_t i = 0; i < t->count; i++) {
        ITabEntry *e = t->entries[i];
        if (e == nullptr) continue;
        pls_release_cell(&e->key);
        pls_release_cell(&e->value);
        mc_free(e);
        t->entries[i] = nullptr;
      }
      // The pointer array and its capacity stay for the next fill; only the entries are gone.
      t->count = 0;
      t->pos = 0;
      return;
    }
    case PLS_RECORD: {
      auto *r = reinterpret_cast<PlsRec *>(v);
      // The field-set marks vanish with the values, while the number of fields stays.
      for (int i = 0; i < r->count; i++) pls_release_cell(&r->fields[i]);
      return;
    }
    case PLS_OBJECT: {
      auto *o = reinterpret_cast<PlsObject *>(v);
      for (int i = 0; i < o->count; i++)
        if (o->attrs[i] != nullptr) pls_release_cell(o->attrs[i]);
      return;
    }
    case PLS_VARRAY: {
      auto *a = reinterpret_cast<PlsVarray *>(v);
      // Unlike free_obj, plain element types are not skipped here: the slots will be used again
      // and must read as zero.
      for (int32_t i = 1; i <= a->last; i++) pls_release_cell(pls_varray_slot(a, i));
      a->count = a->last = 0;
      return;
    }
    case PLS_NTABLE: {
      auto *t = reinterpret_cast<PlsTab *>(v);
      if (t->last > 0) po_release_slots_tab(t);
      for (int32_t k = 1; k < t->dir_size; k++) {
        if (t->chunks[k] == nullptr) continue;
        mc_free(t->chunks[k]);
        t->chunks[k] = nullptr;
      }
      t->count = t->last = 0;
      // Must match the chunks that remain; a larger value would let the table hand out slots in
      // chunks just freed.
      t->capacity = PLS_TAB_CHUNK;
      return;
    }
    default: return;
  }
}

PlsObj *clone_obj(MemCtx *ctx, const PlsObj *v) {
  if (v == nullptr) return nullptr;
  // The target context alone decides the global mark, so a clone into proc_gmem marks its cells at
  // every nesting level.
  const bool gbl = ctx == proc_gmem;
  switch (v->kind) {
    case PLS_OBJECT: {
      auto *s = reinterpret_cast<const PlsObject *>(v);
      auto *o = static_cast<PlsObject *>(mc_alloc0(ctx, sizeof(PlsObject)));
      const size_t n = static_cast<size_t>(s->count ? s->count : 1);
      o->kind = PLS_OBJECT;
      o->count = s->count;
      o->attr_types = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * n));
      std::memcpy(o->attr_types, s->attr_types, sizeof(int32_t) * static_cast<size_t>(s->count));
      o->attrs = static_cast<ZPVar **>(mc_alloc0(ctx, sizeof(ZPVar *) * n));
      for (int i = 0; i < s->count; i++) {
        o->attrs[i] = static_cast<ZPVar *>(mc_alloc0(ctx, sizeof(ZPVar)));
        // A missing source attribute still gets an empty cell in the clone, so the clone's attrs
        // holds no null pointers.
        if (s->attrs[i] != nullptr) po_clone_cell(ctx, o->attrs[i], s->attrs[i], gbl);
      }
      return reinterpret_cast<PlsObj *>(o);
    }
    case PLS_RECORD: {
      auto *s = reinterpret_cast<const PlsRec *>(v);
      auto *r = static_cast<PlsRec *>(mc_alloc0(ctx, sizeof(PlsRec) + sizeof(ZPVar) * static_cast<size_t>(s->count)));
      r->kind = PLS_RECORD;
      r->count = s->count;
      for (int i = 0; i < s->count; i++) po_clone_cell(ctx, &r->fields[i], &s->fields[i], gbl);
      return reinterpret_cast<PlsObj *>(r);
    }
    case PLS_VARRAY: {
      auto *s = reinterpret_cast<const PlsVarray *>(v);
      const size_t bytes = sizeof(PlsVarray) + sizeof(ZPVar) * static_cast<size_t>(s->max_size);
      auto *a = static_cast<PlsVarray *>(mc_alloc0(ctx, bytes));
      if (po_elems_plain(s->elem_type)) {
        // Plain elements hold no pointers to owned memory, so header and slots can be copied as
        // bytes. The loop after it only resets flags2, so that the source's global bit does not
        // cross over; deleted slots keep their mark.
        std::memcpy(static_cast<void *>(a), s, bytes);
        for (int32_t i = 1; i <= a->last; i++) {
          ZPVar *c = pls_varray_slot(a, i);
          if (!(c->flags2 & VAR2_DELETED)) c->flags2 = static_cast<uint8_t>(gbl ? VAR2_GLOBAL : 0);
        }
        return reinterpret_cast<PlsObj *>(a);
      }
      // Brings over the limit, count and last only; the slots are still zero and are filled one at
      // a time, slot i being elems[i - 1].
      std::memcpy(static_cast<void *>(a), s, sizeof(PlsVarray));
      for (int32_t i = 1; i <= s->last; i++)
        po_clone_cell(ctx, pls_varray_slot(a, i), &s->elems[i - 1], gbl);
      return reinterpret_cast<PlsObj *>(a);
    }
    case PLS_NTABLE: {
      auto *s = reinterpret_cast<const PlsTab *>(v);
      auto *t = static_cast<PlsTab *>(mc_alloc0(ctx, sizeof(PlsTab)));
      std::memcpy(static_cast<void *>(t), s, sizeof(PlsTab));
      // Sized by last rather than by the source's capacity, so unused chunks are not reproduced:
      // last = PLS_TAB_CHUNK + 1 gives two chunks even if the source has ten.
      const int32_t c = po_chunks_for(s->last);
      if (t->dir_size < c) t->dir_size = c;
      // Replaces the source's directory pointer that the header copy brought in; left in place,
      // both tables would free the same chunks.
      t->chunks = static_cast<ZPVar **>(mc_alloc0(ctx, sizeof(ZPVar *) * static_cast<size_t>(t->dir_size)));
      for (int32_t k = 0; k < c; k++)
        t->chunks[k] = static_cast<ZPVar *>(mc_alloc0(ctx, sizeof(ZPVar) * static_cast<size_t>(PLS_TAB_CHUNK)));
      t->capacity = c * PLS_TAB_CHUNK;
      auto *src = const_cast<PlsTab *>(s);
      for (int32_t i = 1; i <= s->last; i++) po_clone_cell(ctx, pls_tab_slot(t, i), pls_tab_slot(src, i), gbl);
      return reinterpret_cast<PlsObj *>(t);
    }
    case PLS_ITABLE: {
      auto *s = reinterpret_cast<const PlsITab *>(v);
      auto *t = static_cast<PlsITab *>(mc_alloc0(ctx, sizeof(PlsITab)));
      std::memcpy(static_cast<void *>(t), s, sizeof(PlsITab));
      t->entries = static_cast<ITabEntry **>(mc_alloc0(ctx, sizeof(ITabEntry *) * static_cast<size_t>(s->capacity)));
      for (int32_t i = 0; i < s->count; i++) {
        auto *e = static_cast<ITabEntry *>(mc_alloc0(ctx, sizeof(ITabEntry)));
        // Keys are copied without the global bit even in a global clone; only values carry it.
        // Going in index order keeps the entries sorted, so no comparison is needed.
        pls_copy_cell(ctx, &e->key, &s->entries[i]->key, false);
        po_clone_cell(ctx, &e->value, &s->entries[i]->value, gbl);
        t->entries[i] = e;
      }
      return reinterpret_cast<PlsObj *>(t);
    }
    default:
      if (po_is_lob_kind(v->kind)) {
        void *copy = blob_clone(ctx, reinterpret_cast<const Blob *>(v));
        return static_cast<PlsObj *>(copy);
      }
      return nullptr;
  }
}

// ---- appending a record, type descriptions -------------------------------------------------

PlsRec *append_set_new_rec(PlsObj *coll, int kind, int n, bool global) {
  // kind is the caller's word and is not compared with the collection here; po_coll_append_new_rec
  // makes that comparison first. The record returned belongs to the collection.
  if (coll == nullptr) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  switch (kind) {
    case PLS_NTABLE: {
      auto *t = reinterpret_cast<PlsTab *>(coll);
      tab_append_r(t, n, 1, global);
      return static_cast<PlsRec *>(pls_tab_slot(t, t->last)->val.ptr);
    }
    case PLS_VARRAY: {
      auto *a = reinterpret_cast<PlsVarray *>(coll);
      varray_append_r(a, n, 1, global);
      return static_cast<PlsRec *>(pls_varray_slot(a, a->last)->val.ptr);
    }
    case PLS_ITABLE: return itab_append_r(reinterpret_cast<PlsITab *>(coll), n, global);
    default: return nullptr;
  }
}

// Contract: a record description is 1003, n and n member descriptions; any
// other word is a TypeID (bit 15 of a word up to 65535 cleared first). The
// record descriptor and its members come from proc_gmem: the byte code that
// holds the description is shared by every session.
TType *init_type(const int32_t *words, int &pos) {
  // pos is shared by all levels of the recursion and ends just past the description: for 1003, 2,
  // a, 1003, 1, b it moves from 0 to 6. Members must therefore be read strictly in order.
  int32_t t = words[pos++];
  if (t == TID_RECORD) {
    const int32_t n = words[pos++];
    MemCtx *m = po_obj_mem(true);
    auto *r = static_cast<TRecordType *>(mc_alloc0(m, sizeof(TRecordType)));
    r->type_id = TID_RECORD;
    r->base_type_id = TID_RECORD;
    r->member_count = n;
    r->members = static_cast<TMember *>(mc_alloc0(m, sizeof(TMember) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; i++) {
      r->members[i].type = init_type(words, pos);
      r->members[i].modifier = -1;
    }
    return r;
  }
  if (t < 0) return nullptr;
  // For example 32774 (0x8006) becomes 6 and is then found among the system types.
  if (t <= 65535) t &= ~0x8000;
  if (t <= 79) return sys_dtypes[t];
  if (t == TID_REFCUR) return SysTypeRefCur;
  if (t <= 1013) return nullptr;
  // 10004 selects entry 4 of the array types; 10080 to 19999 give null. What remains, 1014 to 9999
  // and 20000 upward, goes to get_udt.
  if (t >= 10000 && t <= 19999) return t - 10000 <= 79 ? sys_arr_dtypes[t - 10000] : nullptr;
  return get_udt(t, 0);
}

// ---- the calls of the layers below --------------------------------------------------------

namespace {

PlsObj *po_coll_make_record(int n, bool global) { return reinterpret_cast<PlsObj *>(make_pls_record(n, global)); }
ZPVar *po_coll_record_fields(PlsObj *rec) {
  // The kind is tested before the cast in each of these adapters, since the structures behind
  // PlsObj have different layouts.
  if (pls_kind(rec) != PLS_RECORD) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  return reinterpret_cast<PlsRec *>(rec)->fields;
}
void po_coll_append_varray(PlsObj *c, ZPVar *v, bool g) {
  if (pls_kind(c) != PLS_VARRAY) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  append_varray_with_data(reinterpret_cast<PlsVarray *>(c), v, g);
}
void po_coll_append_tab(PlsObj *c, ZPVar *v, bool g) {
  if (pls_kind(c) != PLS_NTABLE) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  append_tab_with_data(reinterpret_cast<PlsTab *>(c), v, g);
}
void po_coll_append_itab(PlsObj *c, ZPVar *v, bool g) {
  if (pls_kind(c) != PLS_ITABLE) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  append_itab_with_data(reinterpret_cast<PlsITab *>(c), v, g);
}
ZPVar *po_coll_append_new_rec(PlsObj *c, int32_t kind, int n, bool g) {
  // A null collection passes this test on purpose, so that append_set_new_rec raises its error for
  // it.
  if (c != nullptr && pls_kind(c) != kind) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  PlsRec *r = append_set_new_rec(c, kind, n, g);
  return r != nullptr ? r->fields : nullptr;
}

// The table functions' nested tables: objects appended one row at a time.
PlsObj *po_obj_tab_make(int capacity) {
  return reinterpret_cast<PlsObj *>(make_pls_tab(capacity, false, PLS_OBJECT));
}
// Contract: the object is complete before it joins the table (the table
// then owns it); when anything fails first, it is freed and the table is
// left as it was.
void po_obj_tab_append(PlsObj *tab, const ZPVar *cells, const int *types, int n) {
  if (pls_kind(tab) != PLS_NTABLE) zp_raise(ZP_ERROR, ERR_FUNC_10119);
  PlsObject *o = make_pls_object(n, false);
  ZPVar cell{};
  // From here the local cell owns the object, so the handler can free it, with the attributes
  // copied so far, through one release.
  pls_set_cell(&cell, reinterpret_cast<PlsObj *>(o), false);
  try {
    for (int i = 0; i < n; i++) {
      o->attr_types[i] = types != nullptr ? types[i] : 0;
      pls_copy_cell(curr_mem(), o->attrs[i], &cells[i], false);
    }
    PlsTab *t = reinterpret_cast<PlsTab *>(tab);
    // The new element is made first, so that last is a valid index for the store that follows.
    tab_append(t, 1, false);
    set_tab_member(t, t->last, &cell, PLS_STO_LOCAL);  // moves the object in
  } catch (...) {
    pls_release_cell(&cell);
    throw;
  }
  // After the move the cell no longer owns the object, so this release does not touch what the
  // table now holds.
  pls_release_cell(&cell);
}

}  // namespace

// Fills the function tables through which lower layers reach this code without depending on it.
// The initializers are positional, so their order must match the members of each structure.
void pls_install_calls() {
  var_obj_calls = VarObjCalls{clone_obj, free_obj};
  obj_tab_calls = ObjTabCalls{po_obj_tab_make, po_obj_tab_append};
  plcoll_calls = PlCollCalls{clr_obj,           po_coll_make_record,   po_coll_record_fields, po_coll_append_varray,
                             po_coll_append_tab,   po_coll_append_itab,   po_coll_append_new_rec};
}
