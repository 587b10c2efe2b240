// Index-by tables (PlsITab, kind 1006): the PL associative array. Entries
// (a key cell and a value cell in one block that never moves) are kept in
// one pointer array sorted by key, found by binary search and opened up by a
// block move on insertion. INTEGER keys arriving in ascending order are
// appended without a search, and the pos hint makes FIRST/NEXT loops and
// repeated access to one key constant-time.
//
// Keys compare by the key type (itab_key_cmp): the integer widths, DATE,
// TIME, DATETIME, INTERVAL DAY TO SECOND, NUMERIC, FLOAT and DOUBLE (NaN
// above every number), CHAR in the database collation. Any other key type
// finds no key (the compiler refuses such tables when they are declared).
//
// Store modes: 1 allocates the entry and its data from proc_gmem and marks
// the value global; 2 takes both from the executor's collection memory;
// 0 takes the entry from the collection memory and the data from the
// current context, and moves a value the source cell owns instead of
// copying it. Every operation given a null table raises 1258.
#pragma once

#include <cstdint>
#include <cstring>

#include "pl/interp.h"
#include "pl/pls_obj.h"
#include "types/ttype.h"

// The order of key a against key b (negative, 0, positive) for key_type.
int itab_key_cmp(int32_t key_type, const ZPVar *a, const ZPVar *b);
// Whether key_type is one the key comparison orders.
bool itab_key_type_ok(int32_t key_type);

// The value cell of key k in a table keyed by INTEGER, or null when k is
// missing: one probe for dense keys (the entry of k at k minus the first
// key), else the binary search.
inline ZPVar *itab_int_value(const PlsITab *t, int32_t k) {
  auto key_at = [t](int32_t i) {
    int32_t x;
    std::memcpy(&x, var_data(&t->entries[i]->key), 4);
    return x;
  };
  int32_t lo = 0, hi = t->count - 1;
  if (hi < 0) return nullptr;
  const int64_t at = int64_t{k} - key_at(0);
  if (at >= 0 && at <= hi && key_at(static_cast<int32_t>(at)) == k) return &t->entries[at]->value;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t e = key_at(mid);
    if (e == k) return &t->entries[mid]->value;
    if (e < k)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// The plain read of GET_ITAB_MEMBER on the value stack: slot c views (does
// not own) a table keyed by INTEGER that is no package variable's, and
// c + 1 holds a present INTEGER key owning nothing. When the key is found,
// c becomes a borrowed view of its value, c + 1 is zeroed, and the answer
// is true; otherwise (another case, a missing key) nothing changes.
inline bool itab_read_int_slots(ZPVar *c) {
  const ZPVar *k = c + 1;
  PlsObj *o = var_pls_obj(c);
  if (o == nullptr || o->kind != PLS_ITABLE || ((c->flags2 | k->flags2) & (VAR2_OWNS_OBJ | static_cast<uint8_t>(VAR2_GLOBAL))) ||
      c->buf != nullptr || k->buf != nullptr || var_is_null(k) || (k->flags & (VAR_BYPTR | VAR_OBJECT)))
    return false;
  const PlsITab *t = reinterpret_cast<const PlsITab *>(o);
  if (t->key_type != TID_I4) return false;
  int32_t key;
  std::memcpy(&key, k->val.bytes, 4);
  const ZPVar *v = itab_int_value(t, key);
  if (v == nullptr) return false;
  // Read before the slots are written: the value may be a copy's only
  // source.
  const uint32_t len = v->len;
  const uint8_t flags = v->flags;
  const uint8_t flags2 = static_cast<uint8_t>(v->flags2 & ~VAR2_OWNS_OBJ);
  const auto val = v->val;
  std::memset(static_cast<void *>(c), 0, 2 * sizeof(ZPVar));
  c->len = len;
  c->flags = flags;
  c->flags2 = flags2;
  c->val = val;
  return true;
}

// Stores a copy of value under key (an entry is made when missing); a NULL
// key raises 1299.
void set_itab_member(PlsITab *t, ZPVar *key, ZPVar *value, int mode);

// The plain store of SET_ITAB_MEMBER on the value stack: slot c views (does
// not own) a table keyed by INTEGER that is no package variable's, c + 1
// holds a present INTEGER key and c + 2 an inline value, none of the three
// owning anything. Then the value is stored under the key as mode 0 stores
// it, the three slots are zeroed and the answer is true; in every other
// case nothing changes and the answer is false. Making a new entry may
// raise 64 (memory) before any slot changes.
bool itab_store_int_slots(ZPVar *c);
// A borrowed view of the value of key in out; a missing key raises 9.
void get_itab_member(PlsITab *t, const ZPVar *key, ZPVar *out);
// The SQL-side read: a view, or NULL (out released) when the key is missing.
void get_pls_itab_member(PlsITab *t, const ZPVar *key, ZPVar *out);
// A view of an object value, or out cleared to NULL without a release.
void get_itab_udt_member(PlsITab *t, const ZPVar *key, ZPVar *out);
// out becomes a reference to the value cell of key (flags not-NULL and
// by-pointer, length 0, the second flag byte 1 when global); a missing key
// gets an entry with a NULL value. A NULL key raises 1299.
void get_itab_member_addr(PlsITab *t, const ZPVar *key, ZPVar *out, bool global);
// Views of the composite under key, made empty first when the key is
// missing or its value NULL (in proc_gmem when global).
void get_itab_varr_member(PlsITab *t, bool global, int max_size, int elem_type, const ZPVar *key, ZPVar *out);
void get_itab_tab_member(PlsITab *t, bool global, int elem_type, const ZPVar *key, ZPVar *out);
void get_itab_itab_member(PlsITab *t, bool global, int key_type, int elem_type, const ZPVar *key, ZPVar *out);
void get_itab_obj_member(PlsITab *t, bool global, int attrs, const ZPVar *key, ZPVar *out);
void get_itab_rec_member(PlsITab *t, bool global, int fields, const ZPVar *key, ZPVar *out);
// Appends a copy of value, or a new empty record of fields fields, under
// the last key + 1 (1 when empty), without a search; a table not keyed by
// INTEGER raises 245.
void append_itab_with_data(PlsITab *t, ZPVar *value, bool global);
PlsRec *itab_append_r(PlsITab *t, int fields, bool global);
bool itab_member_exist(PlsITab *t, const ZPVar *key);
// FIRST, LAST, NEXT(k), PRIOR(k) and the first key at or above a start: a
// borrowed view of the key in out, or NULL; they set pos (-1 for NULL).
// NEXT and PRIOR of a key not in the table give NULL.
void itab_first(PlsITab *t, ZPVar *out);
void itab_last(PlsITab *t, ZPVar *out);
void itab_next(PlsITab *t, const ZPVar *key, ZPVar *out);
void itab_prev(PlsITab *t, const ZPVar *key, ZPVar *out);
void itab_first_at(PlsITab *t, const ZPVar *start, ZPVar *out);
// DELETE: k1 and k2 null: every entry; k2 null: the entry of k1; both: the
// entries from k1 to k2 (nothing when k1 is above k2 or no key lies
// between).
void del_itab_member(PlsITab *t, const ZPVar *k1, const ZPVar *k2);
// Doubles the entry array when it is full (proc_gmem in mode 1, the
// collection memory otherwise).
void itab_insure_size(PlsITab *t, int mode);
