// The defaults of the PL call table: "not supported" until the PL layer
// installs its calls.
#include "catalog/routine_call.h"

#include "frame/error.h"

namespace {

[[noreturn]] void pl_absent() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

PlCallHooks pl_call_hooks = {
    [](ProcDef *, const char *, const RoutineOwner *, MemCtx *) -> Procedure * { pl_absent(); },
    [](Procedure *, ZPVar *, int, ZPVar *, int) { pl_absent(); },
    [](Procedure *) { pl_absent(); },
    [](const Procedure *) -> List * { pl_absent(); },
    [](const Procedure *, int32_t *) -> TType * { pl_absent(); },
    [](const Procedure *) -> bool { pl_absent(); },
    [](Procedure *) { pl_absent(); },
    [](const Procedure *) -> List * { pl_absent(); },
};
