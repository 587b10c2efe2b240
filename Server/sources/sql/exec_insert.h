// INSERT execution: the rows of an InsertNode (its VALUES rows or the rows
// of its source query) built column by column (values, defaults, identity
// values, DEFAULT ON NULL), counted against the transaction's change limit,
// stored through the table layer, and announced to the client by their
// generated-key messages; the batch variant runs the one VALUES row once
// per parameter row of the request.
#pragma once

#include <cstdint>

struct SessionState;
struct InsertNode;
struct Record;
struct ROWID;
struct Table;

// Executes an INSERT into a table. Errors are raised; rows inserted before
// an error stay in the transaction until the caller rolls the statement
// back.
void do_insert_table(InsertNode *root);
// The batch variant: once per parameter row of the request (the thread's
// batch row count, which it sets to 0). On an error at batch row k the
// client gets 'U' with k, then the error.
void do_bulk_insert_table(InsertNode *root);
// The generated-key message 'I' of the row rec just inserted at rowid:
// the Base64 text of the ROWID's 16 bytes and, from protocol 302, the key
// column (-1: none) and its value as a 64-bit integer. A key value that is
// no integer of 64 bits is announced as key column -1.
// key_type is the key column's type id.
void send_auto_inc_pk_val(SessionState *dbc, Record *rec, ROWID rowid, int key_col, int32_t key_type);

// With IDENTITY_MODE above 0, identity column col of the row given NULL
// (or, in mode 2, zero) takes a generated value instead; true when it did.
// Every statement that inserts rows applies it to the values it computed;
// recording the session's last insert id is the caller's business.
bool insert_identity_rule(Table *t, Record *rec, int col);

// The filling of a column's default, identity or sequence value into a
// row cell (the table layer's get_default_val); tests put a double here.
extern void (*insert_default_val)(Table *t, Record *rec, int col);
// Maintenance mode: the system tables take rows from every user.
extern bool g_sys_maint_mode;
