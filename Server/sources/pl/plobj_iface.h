// Composite values of the procedural language (objects, records,
// collections) and the in-memory large-value descriptors that cells hold as
// objects, as far as value cells and containers copy and free them.
//
// The interpreter is not part of the server yet. Until it replaces these
// calls, the only objects that exist are large-value descriptors, which they
// handle; any other object raises "not supported". They are the value cells'
// object copy and free (var_obj_calls, types/var_obj.h), installed by
// install_plobj_calls.
#pragma once

struct MemCtx;
struct PlsObj;

// A deep copy of obj made in ctx.
PlsObj *clone_obj(MemCtx *ctx, const PlsObj *obj);
// Frees obj and everything it owns.
void free_obj(PlsObj *obj);

// Installs clone_obj and free_obj as the value cells' object copy and free;
// done once at load time.
void install_plobj_calls();
