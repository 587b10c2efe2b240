// The PL composite values: objects, records, varrays, nested tables and
// index-by tables, one family of heap structures whose first 32-bit word is
// the kind. A value cell (ZPVar) holds one by pointer: length 8, flags
// VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT, the value word the pointer; the
// second flag byte says whether the cell owns it (VAR2_OWNS_OBJ), whether it
// lives in the procedure global memory (VAR2_GLOBAL), and on collection
// element slots and record fields the deleted and set marks below.
//
// Every block of a value carries the owner header of frame/memctx.h, so
// free_obj runs in any context on any thread that owns the value. The same
// three operations also take the in-memory large-value descriptors (kinds
// 34, 40, 42, 43) that travel in cells the same way; any other first word
// is no composite (free and clear do nothing, clone gives null).
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct MemCtx;
struct TType;

// The kinds of the composite values (the first word of each).
enum : int32_t {
  PLS_OBJECT = 1001,
  PLS_RECORD = 1003,
  PLS_VARRAY = 1004,
  PLS_NTABLE = 1005,
  PLS_ITABLE = 1006,
};

// Second flag byte of an element slot or a record field, beside
// VAR2_OWNS_OBJ and VAR2_GLOBAL: the nested-table or varray element was
// deleted (the slot is otherwise zero); the record field was assigned.
enum : uint8_t { VAR2_DELETED = 0x08, VAR2_FIELD_SET = 0x02 };

// The flags of a cell holding a composite by pointer.
constexpr uint8_t VAR_COMPOSITE = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;

struct PlsObj {
  int32_t kind;
};

// A record (1003): count field cells inline behind the 8-byte head; fields
// count from 0. (The table layer's row record has the same size of head but
// keeps its column count in the first word; the two are different types.)
struct PlsRec {
  int32_t kind;
  int16_t count;
  int16_t pad_;
  ZPVar fields[];
};
static_assert(sizeof(PlsRec) == 8, "a record's fields follow an 8-byte head");

// An object (1001): count attributes, each a separately allocated cell, and
// their type ids (zero until the constructor fills them).
struct PlsObject {
  int32_t kind;
  int16_t count;
  int16_t pad_;
  int32_t *attr_types;
  ZPVar **attrs;
};

// A varray (1004): one block, max_size element slots inline; element i
// (from 1) is elems[i - 1]. Elements 1..last are in use, count of them not
// deleted.
struct PlsVarray {
  int32_t kind;
  int32_t elem_type;
  int32_t max_size;
  int32_t count;
  int32_t last;
  int32_t pad_;
  ZPVar elems[];
};
static_assert(sizeof(PlsVarray) == 24, "a varray's slots follow a 24-byte head");

// A nested table (1005): a chunk directory of dir_size pointers, each chunk
// PLS_TAB_CHUNK slots that never move, so an element's address stays valid
// while the table grows. capacity is the slots the allocated chunks cover.
constexpr int32_t PLS_TAB_CHUNK = 1000;
constexpr int32_t PLS_TAB_DIR0 = 100;
constexpr int32_t PLS_TAB_MAX_CAPACITY = 100000;
struct PlsTab {
  int32_t kind;
  int32_t elem_type;
  int32_t capacity;
  int32_t count;
  int32_t last;
  int32_t dir_size;
  ZPVar **chunks;
};

// An index-by table (1006): entries kept in ascending key order in an array
// of capacity pointers (1000 at creation); each entry is a separately
// allocated key cell and value cell, so a value's address stays valid until
// its entry is deleted. pos is the entry the last FIRST, LAST, NEXT or
// PRIOR gave (-1 none), a hint for the next step. order is the index-by
// module's own: how its keys compare (null until that module sets it).
struct ITabEntry {
  ZPVar key;
  ZPVar value;
};
constexpr int32_t PLS_ITAB_CAP0 = 1000;
struct PlsITab {
  int32_t kind;
  int32_t elem_type;
  int32_t capacity;
  int32_t count;
  int32_t key_type;
  int32_t pos;
  ITabEntry **entries;
  const void *order;
};

// ---- addressing -----------------------------------------------------------------

inline int32_t pls_kind(const void *obj) { return obj != nullptr ? static_cast<const PlsObj *>(obj)->kind : 0; }
// The composite a cell holds, or null (NULL cell, no object, null pointer).
inline PlsObj *var_pls_obj(const ZPVar *v) {
  return (v->flags & (VAR_NOTNULL | VAR_OBJECT)) == (VAR_NOTNULL | VAR_OBJECT) ? static_cast<PlsObj *>(v->val.ptr)
                                                                             : nullptr;
}
// Slot of element i (1..capacity) of a nested table, of a varray (1..max_size).
inline ZPVar *pls_tab_slot(PlsTab *t, int32_t i) {
  const uint32_t k = static_cast<uint32_t>(i - 1);
  return &t->chunks[k / PLS_TAB_CHUNK][k % PLS_TAB_CHUNK];
}
inline ZPVar *pls_varray_slot(PlsVarray *v, int32_t i) { return &v->elems[i - 1]; }
inline ZPVar *pls_rec_fields(PlsRec *r) { return r->fields; }

// Makes cell c hold obj by pointer, owning it; gbl sets the global bit.
inline void pls_set_cell(ZPVar *c, PlsObj *obj, bool gbl) {
  c->len = 8;
  c->flags = VAR_COMPOSITE;
  c->flags2 = static_cast<uint8_t>(VAR2_OWNS_OBJ | (gbl ? 0x01 : 0));
  c->val.ptr = obj;
}

// ---- constructors ------------------------------------------------------------------
// Each takes its blocks from proc_gmem when global, else from the current
// memory context, all zero-filled. Errors are raised at level 3.

// An empty nested table; capacity -1 is 1000, above 100000 raises 1294.
PlsTab *make_pls_tab(int capacity, bool global, int elem_type);
// An empty varray of max_size slots; a negative limit raises 1265.
PlsVarray *make_pls_varray(int max_size, bool global, int elem_type);
// An empty index-by table (note: key type first).
PlsITab *make_pls_itab(int key_type, bool global, int elem_type);
// A record of n NULL fields.
PlsRec *make_pls_record(int n, bool global);
// An object of n NULL attributes; n outside 0..32767 raises 1265.
PlsObject *make_pls_object(int n, bool global);

// A zeroed chunk of PLS_TAB_CHUNK slots for a nested table: from proc_gmem
// when global, else from the chunk memory that keeps freed chunks for
// reuse.
ZPVar *pls_new_tab_chunk(bool global);

// ---- the three operations the server relies on ------------------------------------------

// Releases v and everything it owns; null does nothing.
void free_obj(PlsObj *v);
// Empties v in place, keeping its identity: records and objects keep their
// members as NULLs; collections drop their elements (a nested table keeps
// chunk 0 only); null does nothing.
void clr_obj(PlsObj *v);
// A deep copy of v from ctx sharing no block with v; every copied element,
// field and attribute cell gets the global bit exactly when ctx is
// proc_gmem. Null gives null.
PlsObj *clone_obj(MemCtx *ctx, const PlsObj *v);

// Releasing one cell by the rule of the whole server: its owned buffer, else
// the composite it owns, then the cell is zeroed.
void pls_release_cell(ZPVar *c);
// Copies src into dst (released first) in ctx: composites cloned, long
// scalars into dst's own buffer; gbl gives dst the global bit.
void pls_copy_cell(MemCtx *ctx, ZPVar *dst, const ZPVar *src, bool gbl);

// Appends one element holding a new record of n fields to coll (kind 1004,
// 1005 or 1006 as the caller says) and returns the record; other kinds give
// null, a null collection raises 1258.
PlsRec *append_set_new_rec(PlsObj *coll, int kind, int n, bool global);

// Reads one serialised type description from words[pos] on (a TypeID, or
// 1003, n and n member descriptions), advances pos past it, and returns its
// descriptor (records made in proc_gmem); null for an unknown id.
TType *init_type(const int32_t *words, int &pos);

// Installs these operations where the layers below reach them: the value
// cells' object copy and free (types/var_obj.h) and the collection calls of
// INTO binding (sql/plcoll_calls.h). Called by init_proc_env.
void pls_install_calls();
