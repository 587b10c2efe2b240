// Stand-ins of the interpreter's collection and record operations that INTO
// binding uses, until the interpreter exists. No PL record or collection
// value can be made before then, so each refuses with "not supported" (245).
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct PlsObj;

// Empties a collection.
void clr_obj(PlsObj *obj);
// A new record of n NULL field cells.
PlsObj *make_record(int n, bool in_gmem);
// The field cells of a record.
ZPVar *record_fields(PlsObj *rec);
// Appends a copy of value to a varray, nested table or index-by table.
void append_varray_with_data(PlsObj *coll, ZPVar *value, bool in_gmem);
void append_tab_with_data(PlsObj *coll, ZPVar *value, bool in_gmem);
void append_itab_with_data(PlsObj *coll, ZPVar *value, bool in_gmem);
// Appends an empty record element of n fields; its field cells, or null.
ZPVar *append_set_new_rec(PlsObj *coll, int32_t coll_kind, int n, bool in_gmem);
// The procedure global memory: the thread-safe arena of the values of PL
// variables that outlive a call (package variables). The interpreter sets
// it up at start-up (init_proc_env); null before.
struct MemCtx;
extern MemCtx *proc_gmem;
