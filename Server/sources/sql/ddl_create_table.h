// CREATE TABLE: the statement checks, the catalog rows of the table, its
// columns, partitions, constraints and implicit key indexes, its global
// stores, and the reload of the new definition; session-local external
// tables are kept in the session only.
#pragma once

struct CreateTabStmt;

// The CREATE TABLE statement: do_create_table in the DDL bracket, then the
// command-log row.
void ddl_create_table(CreateTabStmt *stmt);
// Creates the table in the caller's transaction or raises; the thread's
// database, schema, user and character set are as before when it returns
// or raises; the stores a failing statement created are dropped before the
// error passes on.
void do_create_table(CreateTabStmt *stmt);
