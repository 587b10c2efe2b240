// The copy and free of the objects value cells hold (VAR_OBJECT): the
// composite values of the procedural language and the in-memory large-value
// descriptors. The interpreter above fills var_obj_calls with its own copy
// and free at start-up (pls_install_calls); before that the large-value
// descriptors are copied and freed here and any other object raises "not
// supported".
#pragma once

struct MemCtx;
struct PlsObj;
struct ZPVar;

// clone: a deep copy of obj made in ctx; free: frees obj and everything it
// owns.
struct VarObjCalls {
  PlsObj *(*clone)(MemCtx *ctx, const PlsObj *obj);
  void (*free)(PlsObj *obj);
};
extern VarObjCalls var_obj_calls;

inline PlsObj *var_clone_obj(MemCtx *ctx, const PlsObj *obj) { return var_obj_calls.clone(ctx, obj); }
inline void var_free_obj(PlsObj *obj) { var_obj_calls.free(obj); }

// The nested tables of objects that the table functions of the type modules
// return (XMLTABLE, XMLSEQUENCE): a table of objects, one per row, whose
// attributes are the row's cells. The interpreter fills obj_tab_calls with
// its own makers at start-up (pls_install_calls); before that each raises
// "not supported".
struct ObjTabCalls {
  // An empty nested table of objects (element type 1001) in the current
  // memory context with room for capacity rows.
  PlsObj *(*make)(int capacity);
  // Appends an object of n attributes to tab: attribute i gets the type id
  // types[i] (0 when types is null) and a copy of cells[i] (a NULL cell is
  // a NULL attribute).
  void (*append_object)(PlsObj *tab, const ZPVar *cells, const int *types, int n);
};
extern ObjTabCalls obj_tab_calls;
