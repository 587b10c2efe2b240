// DML on tables of database links: the statement's text is sent to the
// remote database (DELETE, UPDATE, INSERT ... VALUES) or, for INSERT ...
// SELECT, a prepared INSERT is executed once per local source row with the
// row's values bound. Every statement opens a link session of its own; the
// remote statement runs in that connection's auto-commit and is never part
// of the local transaction. init_remote_dml installs these as the DML
// executors' remote calls (sql/dml_iface.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "types/zpvar.h"

class LinkSession;
struct RemoteTable;

// A new link session for rt's link, logged in (1167 naming the link when it
// cannot). The caller destroys it.
LinkSession *get_fdb_connect(RemoteTable *rt);

// Where the text after the link name starts in statement text stmt: the
// end of the link name token that follows the first '@' outside comments,
// string literals and quoted names. False when there is no such '@'.
bool remote_dml_tail(const char *stmt, size_t *pos);
// Whether stmt starts, after blanks and comments, with the word keyword
// (any letter case): the request is that DML statement itself.
bool remote_dml_starts_with(const char *stmt, const char *keyword);
// head + name (quoted where needed) + stmt from the tail to the end of
// its statement (a ';' outside comments and literals ends it); false when
// stmt has no link name.
bool remote_dml_text(const char *head, const char *name, const char *stmt, std::string *out);
// The prepared INSERT of INSERT ... SELECT: name, every column, one marker
// each ("INSERT INTO T(A,B) VALUES(?,?);").
std::string remote_insert_text(const char *name, const char *const *cols, int n);

// How one value is handed to the driver: C type, SQL type, column size,
// decimal digits, the bytes of the buffer and the length indicator (0: none,
// -1: NULL). 245 for a type without a binding.
struct RemoteBind {
  int16_t c_type;
  int16_t sql_type;
  uint64_t col_size;
  int16_t digits;
  std::string data;
  int64_t buf_len;
  int64_t ind;  // 0: no indicator; SQL_NULL_DATA (-1): NULL
  bool has_ind;
};
// v of type type_id (null or NULL: bound NULL) to a column that the remote
// driver calls unsigned or not.
RemoteBind remote_bind_of(ZPVar *v, int32_t type_id, bool is_unsigned);

void init_remote_dml();
