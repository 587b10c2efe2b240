// Stand-ins of the statement compilers not built yet (exceptions): a unit
// that needs one is refused with "not supported" (245) at that statement.
// PIPE ROW is comp_pipe.cpp's. Calls, parameters, RETURN and nested procedures are
// comp_call.cpp's; embedded SQL, cursors, dynamic SQL and FORALL are
// comp_sql*.cpp's, comp_cursor.cpp's and comp_dyn.cpp's.
#include "frame/error.h"
#include "pl/comp_stmt.h"

namespace {
[[noreturn]] void not_built() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
}  // namespace

void compile_throw(Compiler *, Node *) { not_built(); }
void compile_exception_def(Compiler *, Node *) { not_built(); }
void compile_handlers(Compiler *, List *) { not_built(); }
