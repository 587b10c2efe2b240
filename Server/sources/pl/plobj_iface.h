// Composite values of the procedural language, as far as the containers copy
// and free them.
//
// The interpreter is not part of the server yet: these calls raise "not
// supported" until it replaces them. No such value exists before then.
#pragma once

struct MemCtx;
struct PlsObj;

// A deep copy of obj made in ctx.
PlsObj *clone_obj(MemCtx *ctx, const PlsObj *obj);
// Frees obj and everything it owns.
void free_obj(PlsObj *obj);
