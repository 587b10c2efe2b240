// Opening the system catalog at start, creating the system database of a
// new system, and running SQL text on the system's behalf.
#pragma once

struct CharSet;

// Opens the system tables and, when SYS_USERS of database 1 has no row,
// creates the system database: its SYS_DATABASES row, its built-in users,
// roles and grants (one transaction), then runs zept_init.sql. An existing
// system runs zept_init.sql again only when reload_scripts is set.
void init_system_database(bool reload_scripts);
// Opens the system tables in a transaction of the calling thread's own,
// committed when they are open and rolled back on an error; nothing when
// they are open already.
void open_system_tables_committed();
// Runs the pieces of zept_init.sql (in the program's directory) in database
// 1, schema 1, as the system.
void run_init_scripts();
// Runs each piece of buf (NUL-terminated) that ends with the separator
// "\r\n/\r\n" through run_script_sql in charset; text after the last
// separator is not run. buf is changed in place.
void run_script_text(char *buf, const CharSet *charset);
// Runs the first statement of text (in charset) in an autonomous
// transaction; an error of the statement rolls it back, is logged by the
// raiser and is not passed on.
void run_script_sql(const char *text, const CharSet *charset);

// Create the audit-result table SYS_AUDIT_RESULTS of database db in the
// security officer's schema (2) or the auditor's schema (3), as the system;
// a failure of the statement is logged and not passed on.
void init_syssso_audit_result(int db);
void init_sysauditor_audit_result(int db);

// The statement runner of run_script_sql: installed by the statement
// dispatcher; until then each statement is refused with 245. Tests install
// their own to see the pieces.
extern void (*script_stmt_runner)(const char *text);
