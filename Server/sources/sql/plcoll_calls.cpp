// The refusals plcoll_calls holds before the interpreter installs its own
// operations: see plcoll_calls.h.
#include "sql/plcoll_calls.h"

#include "frame/error.h"

namespace {

void no_clr(PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
PlsObj *no_record(int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
ZPVar *no_fields(PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_append(PlsObj *, ZPVar *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
ZPVar *no_new_rec(PlsObj *, int32_t, int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

PlCollCalls plcoll_calls = {no_clr, no_record, no_fields, no_append, no_append, no_append, no_new_rec};
MemCtx *proc_gmem = nullptr;
