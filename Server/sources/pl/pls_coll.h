// The element operations of the positional collections, nested tables
// (PlsTab) and varrays (PlsVarray), and the field store of a record: read,
// store, EXTEND in its forms, append, TRIM, DELETE, EXISTS, FIRST, LAST,
// NEXT, PRIOR and the first index from a start. Every check comes before
// any change, so an error leaves the collection as it was. Errors are
// raised at level 3 (zp_raise); a null collection raises 1258.
#pragma once

#include <cstdint>

#include "pl/pls_obj.h"

// The error numbers of these operations that have no constant of their own.
enum : int {
  PLS_ERR_TAB_MEMBER = 806,     // table member %d holds no data
  PLS_ERR_VARRAY_MEMBER = 807,  // array member %d holds no data
  PLS_ERR_VARRAY_FULL = 810,    // extension beyond the array's limit
  PLS_ERR_SUBSCRIPT = 1042,     // subscript %d out of range
};

// Store modes: 0 the current context (an owning source moves), 1 proc_gmem
// (the cell gets the global bit), 2 the interpreter's collection memory.
enum : int { PLS_STO_LOCAL = 0, PLS_STO_GLOBAL = 1, PLS_STO_THREAD = 2 };

// An always-empty cell: the address of an element outside 1..last.
extern ZPVar const_null_var;

// Reads element i as a borrowed view into out (1042 outside 1..last; 806
// deleted table element, 807 deleted varray element).
void get_pls_tab_member(PlsTab *t, int32_t i, ZPVar *out);
void get_pls_varray_member(PlsVarray *v, int32_t i, ZPVar *out);
// The element's own cell; &const_null_var outside 1..last; 806 deleted.
ZPVar *nth_tab_member(PlsTab *t, int32_t i);
ZPVar *nth_varray_member(PlsVarray *v, int32_t i);
// Stores src into element i (1042 outside 1..last); a deleted element
// comes back. mode as above.
void set_tab_member(PlsTab *t, int32_t i, ZPVar *src, int mode);
void set_varray_member(PlsVarray *v, int32_t i, ZPVar *src, int mode);
// Stores src into field n (from 0) and sets the field's set mark.
void set_rec_member(PlsRec *r, int n, ZPVar *src, int mode);

// A new last element holding a copy of src (810 for a full varray).
void append_tab_with_data(PlsTab *t, ZPVar *src, bool global);
void append_varray_with_data(PlsVarray *v, ZPVar *src, bool global);
// EXTEND(n): n new NULL elements (73 for a negative n or a last beyond the
// 32-bit range; 810 beyond a varray's limit).
void tab_append(PlsTab *t, int32_t n, bool global);
void varray_append(PlsVarray *v, int32_t n, bool global);
// EXTEND(n) of new empty records of `fields` fields or objects of `attrs`.
void tab_append_r(PlsTab *t, int fields, int32_t n, bool global);
void varray_append_r(PlsVarray *v, int fields, int32_t n, bool global);
void tab_append_obj(PlsTab *t, int attrs, int32_t n, bool global);
void varray_append_obj(PlsVarray *v, int attrs, int32_t n, bool global);
// EXTEND(n, i): n copies of element i (NULLs when i is outside 1..last).
void tab_append_copy(PlsTab *t, int32_t n, int32_t i, bool global);
void varray_append_copy(PlsVarray *v, int32_t n, int32_t i, bool global);
void tab_append_r_copy(PlsTab *t, int fields, int32_t n, int32_t i, bool global);
void varray_append_r_copy(PlsVarray *v, int fields, int32_t n, int32_t i, bool global);
void tab_append_obj_copy(PlsTab *t, int attrs, int32_t n, int32_t i, bool global);
void varray_append_obj_copy(PlsVarray *v, int attrs, int32_t n, int32_t i, bool global);
// TRIM(n): removes the last n elements (1042 for n outside 0..last).
void tab_trim(PlsTab *t, int32_t n);
void varray_trim(PlsVarray *v, int32_t n);
// DELETE: a varray is emptied; a table loses element i, or m..n.
void del_varray_member(PlsVarray *v);
void del_tab_member1(PlsTab *t, int32_t i);
void del_tab_member(PlsTab *t, int32_t m, int32_t n);
// EXISTS(i).
bool tab_member_exist(PlsTab *t, int32_t i);
bool varray_member_exist(PlsVarray *v, int32_t i);
// FIRST, LAST, NEXT(i), PRIOR(i) and the first index not below start:
// an INTEGER index or NULL written into out after releasing it.
void tab_first(PlsTab *t, ZPVar *out);
void tab_last(PlsTab *t, ZPVar *out);
void tab_next(PlsTab *t, int32_t i, ZPVar *out);
void tab_prev(PlsTab *t, int32_t i, ZPVar *out);
void tab_first_at(PlsTab *t, const ZPVar *start, ZPVar *out);
void varray_first(PlsVarray *v, ZPVar *out);
void varray_last(PlsVarray *v, ZPVar *out);
void varray_next(PlsVarray *v, int32_t i, ZPVar *out);
void varray_prev(PlsVarray *v, int32_t i, ZPVar *out);
void varray_first_at(PlsVarray *v, const ZPVar *start, ZPVar *out);
