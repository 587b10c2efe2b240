// The built-in routines of the dynamic SQL package, PUTLINE and SET_CONTEXT
// (rows of buildin_funcs): each takes the routine's arguments in declaration
// order and writes its result.
//
// Statement handles are ids of a registry kept per session: the handle text
// (16 upper-case hexadecimal digits) names an entry only while the session
// that made it holds it open; an unknown, closed or another session's handle
// is refused with 1124, so no text a caller writes can reach memory or
// another session's statement.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct SessionState;

// PUTLINE(text): an 'M' message with the text to the client (NULL as
// "NULL"); TRUE.
void bldin_putline(SysFuncArgs *args, ZPVar *result);
// SET_CONTEXT(namespace, attribute, value): the session context entry;
// 1179 for a NULL or empty argument; FALSE without a client connection.
void bldin_set_context(SysFuncArgs *args, ZPVar *result);
// EXEC_SQL(text): runs one statement or block; its error is raised again.
void bldin_exec_sql(SysFuncArgs *args, ZPVar *result);
// PRE_PARSE(text): 90 for a syntax error, else "TRUE".
void bldin_pre_parse(SysFuncArgs *args, ZPVar *result);
// PARA_NAME_CMP(name, name): BOOLEAN, names compared as the catalog does.
void bldin_para_name_cmp(SysFuncArgs *args, ZPVar *result);
// PARSE(text, OUT handle [, OUT parameters, OUT columns]): the statement
// kind (1 SELECT, 2 UPDATE, 3 INSERT, 4 DELETE, 7 MERGE, 0 other, -1 no
// text); more than one statement 245. Statements with parameter markers or
// result columns need the collection arguments: 245 until PL collections
// exist.
void bldin_parse(SysFuncArgs *args, ZPVar *result);
// BIND / BIND_BY_NAME(handle, position or name, type, value): 1229 for a
// parameter the statement does not have.
void bldin_bind(SysFuncArgs *args, ZPVar *result);
void bldin_bind_by_name(SysFuncArgs *args, ZPVar *result);
// EXECUTE(handle): the rows a DML statement changed.
void bldin_execute(SysFuncArgs *args, ZPVar *result);
// DEFINE_COLUMN, FETCH, GET(handle, ...): 1068 for a statement that is not
// a SELECT.
void bldin_define_column(SysFuncArgs *args, ZPVar *result);
void bldin_fetch(SysFuncArgs *args, ZPVar *result);
void bldin_get(SysFuncArgs *args, ZPVar *result);
// CLOSE_STMT(handle): 1; the handle is dead afterwards.
void bldin_close_stmt(SysFuncArgs *args, ZPVar *result);

// Drops every handle session sess_id holds (its end).
void pl_free_session_dynsql(int32_t sess_id);
