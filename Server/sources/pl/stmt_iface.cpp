// Stand-ins of the statement compilers not built yet (embedded and dynamic
// SQL, PIPE ROW, exceptions, cursors): a unit that needs one is refused
// with "not supported" (245) at that statement. Calls, parameters, RETURN
// and nested procedures are comp_call.cpp's.
#include "frame/error.h"
#include "pl/comp_stmt.h"

namespace {
[[noreturn]] void not_built() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
}  // namespace

void compile_create_table(Compiler *, Node *) { not_built(); }
void compile_sess_vars(Compiler *, Node *) { not_built(); }
void compile_sql(Compiler *, Node *) { not_built(); }
void compile_forall(Compiler *, Node *) { not_built(); }
void compile_pipe_row(Compiler *, Node *) { not_built(); }
void compile_throw(Compiler *, Node *) { not_built(); }
void compile_open_cursor(Compiler *, Node *) { not_built(); }
void compile_close_cursor(Compiler *, Node *) { not_built(); }
void compile_fetch(Compiler *, Node *) { not_built(); }
void compile_exception_def(Compiler *, Node *) { not_built(); }
void compile_handlers(Compiler *, List *) { not_built(); }
void compile_cursordef(Compiler *, Node *) { not_built(); }
