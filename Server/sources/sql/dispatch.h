// The statement dispatcher: every parsed statement that is neither
// transaction control nor an anonymous block reaches its handler through
// run_command; exec_sql runs an SQL text from inside the server through it.
#pragma once

#include <cstdint>

struct SessionState;
struct DMLNode;
struct MemCtx;
struct Node;
struct Query;
struct VariableSetStmt;

// Dispatches one statement by its tag. Returns nothing; every failure is
// raised and left to the caller, which rolls the statement back.
void run_command(Node *stmt);
// Executes a planned DML statement (send: rows go to the client); the
// result of a query's execution, false for the other statements.
bool exec_dml(DMLNode *root, bool send);
// Parses text (mode as parse_str: 0 statements; 1, another dialect, is
// refused) and runs its first statement only. True when it ran without an
// error; false with the error left in the thread's error slot. The caller's
// transaction is not committed by the inner statement.
bool exec_sql(const char *text, int dialect);
// The statement runner of the bootstrap script: parses text and runs its
// first statement (90 when it holds none).
void run_script_stmt(const char *text);

// SET of a variable that is not one of the built-in session settings: a
// session setting, a system variable or a server parameter (68 for none).
// SHOW of a name: session settings, then the system variables, then the
// server parameters (68 for a name that is none of them).
void set_variable(SessionState *dbc, VariableSetStmt *stmt);
void show_variable(SessionState *dbc, const char *name);

// The planner and DML-layer entries the dispatcher calls: planning, the
// plan text (EXPLAIN, EXPLAIN VERBOSE) and the release of a plan root.
// Tests record them.
struct DmlCalls {
  DMLNode *(*plan)(MemCtx *ctx, Query *q);
  void (*explain)(DMLNode *root);
  void (*explain_verbose)(DMLNode *root);
  void (*free_root)(DMLNode *root);
};
extern DmlCalls dml_calls;

// Services of the session and server layers, which sit above this one: the
// request handler installs them when the server starts. Tests install their
// own. Until installed: one active session, fault level 0, no built-in
// session setting, and 245 (before anything changes) for the others.
struct DispatchServices {
  int (*active_sessions)();              // sessions active in the cluster
  void (*close_db_sessions)(int db_id);  // every session of a database ends
  void (*login_database)(const char *db, const char *user, const char *password);
  // SET / SHOW of a built-in session setting: 0 when the name is none.
  int (*set_builtin_var)(SessionState *dbc, const char *name, char *value, bool lenient);
  int (*show_builtin_var)(SessionState *dbc, const char *name);
  void (*exit_server)(int status);  // ends the server: 1 restart, 3 stop
  int (*fault_level)();             // above 0: the cluster is degraded to read-only
  void (*show_threads)(SessionState *dbc);  // SHOW THD_STATUS: the server's threads
  void (*close_session)(int32_t id);        // ends the session of that id, if any, stopping its work
  void (*abort_session)(int32_t id);        // stops that session's work and transaction, keeps it
  void (*connect_policy)(Node *stmt);       // ALTER CONNECT POLICY
};
extern DispatchServices dispatch_services;

// An anonymous PL block that exec_sql meets: the request layer installs its
// block runner when the server starts; until then such a block raises 245.
extern void (*exec_block_hook)(Node *block);

// EXECUTE / CALL of a stored routine and EXECUTE IMMEDIATE (node 737): the
// handler the server installs when it starts; until then they raise 245.
extern void (*execute_stmt_hook)(Node *stmt);

// The TRACE statement of the PL debugger (node 741): the handler the PL
// layer installs when the server starts; until then it raises 245.
extern void (*trace_stmt_hook)(Node *stmt);

// IMPORT and LOAD TABLE (ImportStmt kinds 5 and 6): the handler the services
// layer installs when the server starts; until then they raise 245.
extern void (*import_stmt_hook)(Node *stmt);
// RESTORE (ImportStmt kinds 0 to 4) and BACKUP (BackupStmt kinds 0 to 4,
// after the dispatcher's privilege check): the handlers the services layer
// installs when the server starts; until then they raise 245. Both commit
// and begin the session's transactions themselves.
extern void (*restore_stmt_hook)(Node *stmt);
extern void (*backup_stmt_hook)(Node *stmt);
// EXPORT TABLE and EXPORT DATABASE (BackupStmt kinds 7 and 6), after the
// dispatcher's privilege check, inside one command: the handler the services
// layer installs when the server starts; until then they raise 245.
extern void (*export_stmt_hook)(Node *stmt);
