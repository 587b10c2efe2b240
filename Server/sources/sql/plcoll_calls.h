// The collection and record operations of the interpreter that INTO binding
// uses (records, appends to varrays, nested tables and index-by tables),
// reached through plcoll_calls, which the interpreter fills at start-up
// (pls_install_calls); until then each refuses with "not supported" (245).
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct PlsObj;
struct MemCtx;

struct PlCollCalls {
  // Empties a record or collection in place.
  void (*clr)(PlsObj *obj);
  // A new record of n NULL field cells.
  PlsObj *(*make_record)(int n, bool in_gmem);
  // The field cells of a record.
  ZPVar *(*record_fields)(PlsObj *rec);
  // Appends a copy of value to a varray, nested table or index-by table.
  void (*append_varray)(PlsObj *coll, ZPVar *value, bool in_gmem);
  void (*append_tab)(PlsObj *coll, ZPVar *value, bool in_gmem);
  void (*append_itab)(PlsObj *coll, ZPVar *value, bool in_gmem);
  // Appends an empty record element of n fields to a collection of kind
  // coll_kind; its field cells, or null for another kind.
  ZPVar *(*append_new_rec)(PlsObj *coll, int32_t coll_kind, int n, bool in_gmem);
};
extern PlCollCalls plcoll_calls;

// The procedure global memory: the thread-safe arena of the values of PL
// variables that outlive a call (package variables). The interpreter sets
// it up at start-up (init_proc_env); null before.
extern MemCtx *proc_gmem;
