// The statement compilers that compile_stmt dispatches to and that the
// unit layout calls (handlers, nested procedures, parameters), for the
// statement kinds compiled outside the spine.
#pragma once

#include "types/ttype.h"

struct Compiler;
struct List;
struct Node;
struct ProcDef;
struct PlUnit;

// Blocks, labels and control statements.
void compile_stmt_block(Compiler *c, Node *stmt);
void compile_label(Compiler *c, Node *stmt);
void compile_ifelse(Compiler *c, Node *stmt);
void compile_loop(Compiler *c, Node *stmt);
void compile_for(Compiler *c, Node *stmt);
void compile_case_stmt(Compiler *c, Node *stmt);
void compile_goto(Compiler *c, Node *stmt);
void compile_break(Compiler *c, Node *stmt);
void compile_continue(Compiler *c, Node *stmt);
// Embedded SQL.
void compile_dmlstmt(Compiler *c, Node *stmt);
void compile_select(Compiler *c, Node *stmt);
void compile_create_table(Compiler *c, Node *stmt);
void compile_sess_vars(Compiler *c, Node *stmt);
void compile_sql(Compiler *c, Node *stmt);
// A request parameter's value as a constant instruction (comp_sql_ddl.cpp);
// no type (and no code) for a type without a constant form.
struct ZPParam;
DType compile_qry_param(Compiler *c, const ZPParam *p);
// Dynamic SQL, calls and FORALL.
void compile_execute(Compiler *c, Node *stmt);
void compile_forall(Compiler *c, Node *stmt);
// Calls, returns and parameters.
void compile_return(Compiler *c, Node *stmt);
void compile_pipe_row(Compiler *c, Node *stmt);
// Compiles a formal parameter of unit u; the frame slots it takes.
int compile_param(Compiler *c, PlUnit *u, Node *arg);
// Compiles a nested procedure laid out from the current code address.
void compile_subproc(Compiler *c, PlUnit *parent, ProcDef *def, int number);
// Exceptions.
void compile_throw(Compiler *c, Node *stmt);
void compile_exception_def(Compiler *c, Node *decl);
void compile_handlers(Compiler *c, List *handlers);
// Cursors.
void compile_cursordef(Compiler *c, Node *decl);
void compile_open_cursor(Compiler *c, Node *stmt);
void compile_close_cursor(Compiler *c, Node *stmt);
void compile_fetch(Compiler *c, Node *stmt);
