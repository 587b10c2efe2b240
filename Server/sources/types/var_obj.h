// The copy and free of the objects value cells hold (VAR_OBJECT): the
// composite values of the procedural language and the in-memory large-value
// descriptors. The interpreter above fills var_obj_calls with its own copy
// and free at start-up (pls_install_calls); before that the large-value
// descriptors are copied and freed here and any other object raises "not
// supported".
#pragma once

struct MemCtx;
struct PlsObj;

// clone: a deep copy of obj made in ctx; free: frees obj and everything it
// owns.
struct VarObjCalls {
  PlsObj *(*clone)(MemCtx *ctx, const PlsObj *obj);
  void (*free)(PlsObj *obj);
};
extern VarObjCalls var_obj_calls;

inline PlsObj *var_clone_obj(MemCtx *ctx, const PlsObj *obj) { return var_obj_calls.clone(ctx, obj); }
inline void var_free_obj(PlsObj *obj) { var_obj_calls.free(obj); }
