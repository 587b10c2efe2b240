// The DDL bracket: the transaction sequence every DDL handler wraps its work
// in. The session's open transaction is committed first, the statement runs
// in a writing transaction of its own, which is committed before the global
// stores queued for dropping go; the session's transaction is then opened
// again. On an error the statement's work is rolled back, the queued drops
// are forgotten, and the error is raised again unchanged.
#pragma once

#include <cstdint>

#include "frame/error.h"

struct CharSet;
struct Thd;

struct DdlBracket {
  bool was_open;       // the session had an open transaction
  bool was_read_only;  // ... begun read-only and not written yet
};

// Steps before the work: 1273 inside a trigger, the thread's last error
// cleared, the open transaction committed and a writing one begun. An
// error of the begin takes the failure path and is raised.
DdlBracket ddl_bracket_begin();
// After the work: commit, drop the queued stores, re-open the session's
// transaction. An error takes the failure path and is raised.
void ddl_bracket_commit(const DdlBracket &b);
// The failure path without the raise: queued drops forgotten, rollback,
// commit, re-open. The thread's error slot keeps the error that failed the
// statement.
void ddl_bracket_abort(const DdlBracket &b);

// Runs work in the bracket; the work raises to fail the statement.
template <class Work>
void run_in_ddl_bracket(Work &&work) {
  DdlBracket b = ddl_bracket_begin();
  try {
    work();
  } catch (ZPEx &) {
    ddl_bracket_abort(b);
    throw;
  }
  ddl_bracket_commit(b);
}

// The audit step of a handler inside the bracket: when auditing is on, the
// thread compiles nothing and the system is in service, the audit
// definition of (def_db, session user, def_obj, action) gives the mode; a
// non-zero mode registers the record of the session's database with the
// handler's two object numbers (written on success, failure or both).
void ddl_audit(int action, int def_db, int def_obj, int obj1, int obj2, const char *name, int obj_kind,
               int operation);

// After the bracket's commit: the statement text to the command log when
// reg_ddl is on (secrets masked).
void ddl_log_command();

// The lock time-out of a DDL statement's WAIT value: n above 0 gives n ms
// capped at 300000; WAIT, NOWAIT and no clause give ddl_timeout.
int ddl_wait_ms(int wait);

// Whether user holds the database administrator's privileges in db: the
// system (-1), the administrator, or a user holding the whole DB_ADMIN mask.
bool ddl_user_is_dba(int db, int user);

// The thread's database, schema, user and character set, put back however
// the scope ends (a handler that runs as another user or in another schema).
struct ThdScope {
  Thd *t;
  int32_t db, schema, user;
  const CharSet *cset;
  explicit ThdScope(Thd *thd);
  ~ThdScope();
  ThdScope(const ThdScope &) = delete;
  ThdScope &operator=(const ThdScope &) = delete;
};
