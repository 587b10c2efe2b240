// Prepared statements of a session: PREPARE name AS statement, "? name"
// (EXECUTE) and DEALLOCATE. The session's list (SessionState::prepares, cells in the
// session memory) holds entries of three kinds that share a head (tag,
// name, text, read-only flag), so that it is searched by name whatever the
// kind:
//  - a stored plan (PreparedPlan, the tag of its plan root, 884 to 889): a
//    DML statement planned once; every EXECUTE asks its rights again, locks
//    its objects and prepares it again from its text when one changed;
//  - a PreparedText (880): a DML statement planned at every EXECUTE;
//  - a PreparedCommand (882): any other statement, kept as a tree and run
//    through the statement dispatcher.
// Additions and removals take the session's mutex of the prepared-statement
// mutex table; the session views take it to read the list.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct AuthChk;
struct SessionState;
struct DMLNode;
struct DeallocateStmt;
struct ExePrepareStmt;
struct List;
struct MemCtx;
struct Node;
struct PrepareStmt;
struct Query;

enum { PREP_TEXT_TAG = 880, PREP_COMMAND_TAG = 882 };

struct PrepEntry {
  int32_t tag;
  char *name;  // UTF-8
  char *text;  // the whole PREPARE request, UTF-8
  uint8_t read_only;
};

struct PreparedText : PrepEntry {};

struct PreparedCommand : PrepEntry {
  MemCtx *mem;  // holds the statement copy
  Node *stmt;
};

// A stored plan. It lives in its own context (record, name, text, rights
// tree and the plan) and outlives its entry while cursors run it: one
// reference for the list, one per cursor; the last one frees it.
struct PreparedPlan : PrepEntry {
  MemCtx *mem;
  DMLNode *plan;
  std::atomic<int64_t> ref_count;
  int64_t prep_time;  // microseconds; objects changed since make it stale
  int32_t lock_wait;  // milliseconds, negative: no limit
  uint8_t for_update;
  AuthChk *auth;      // the statement's access checks, asked at each EXECUTE
};

inline bool prep_is_plan(const PrepEntry *e) { return e->tag != PREP_TEXT_TAG && e->tag != PREP_COMMAND_TAG; }

// The mutex of entry (session id mod 128) guards that session's list.
enum { PREP_MUTEX_NUM = 128 };
extern pthread_mutex_t prep_mutex[PREP_MUTEX_NUM];
inline pthread_mutex_t *prep_mutex_of(int32_t session_id) {
  return &prep_mutex[static_cast<uint32_t>(session_id) % PREP_MUTEX_NUM];
}

// PREPARE: the new entry, appended to the session's list. 544 for a name
// the session has, 1118 past max_prepare_num. A SELECT's columns go to the
// client ('A'), and the parameters ('$') of a DML statement that has any.
PrepEntry *prepare_stmt(PrepareStmt *stmt);
// Analyses the inner statement (handed back through q) and plans it in ctx
// when the rules allow (prepare_reuse, or a re-preparation); the plan or
// null. auth gets the plan's rights tree, allocated in ctx.
DMLNode *parse_and_plan_prepare(PrepareStmt *stmt, Query *&q, MemCtx *ctx, bool reprepare, AuthChk **auth);
// Plans q in ctx when every parameter has a type and the analysis did not
// defer its plan; else null.
DMLNode *try_plan_prepare(Query *q, MemCtx *ctx, AuthChk **auth);
// "? name": runs the entry (547 for an unknown name, 1218 for a command
// with request parameters, 168 when the current user lacks a right the
// stored plan needs).
void dml_prepare_call(ExePrepareStmt *stmt);
// DEALLOCATE name (546 for an unknown name).
void deallocate(DeallocateStmt *stmt);
// Releases every entry of the session (its end, a change of database).
void close_all_prepares(SessionState *dbc);
// Prepares the stored plan's entry again from its text, in place; the new
// entry, or null when no plan can be made (the entry stays as it was).
PreparedPlan *reprepare_stmt(PreparedPlan *stale);
// Puts fresh, with name and the old entry's text, in place of the entry of
// cell; the old one loses the list's reference.
void replace_pstmt(List *cell, PreparedPlan *fresh, const char *name);
// Gives back one reference of a stored plan (atomically); the last frees
// the plan and the record.
void release_stored_plan(PreparedPlan *pp);

// Whether user may do everything tree asks for in database db (a null tree
// asks nothing).
bool eval_access_auth(int db, int user, const AuthChk *tree);
