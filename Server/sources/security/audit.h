// Audit definitions (SYS_AUDIT_DEFS) with their cache, and the audit records
// of statements and logins (SYS_AUDIT_RESULTS of the auditor's schema).
//
// A definition is a row per (database, user, object): user 0 stands for
// every user, object 0 for a statement kind. Its AUDIT_MASK holds two bits
// per audit action a: bit 2a audits a success, bit 2a+1 a failure.
//
// Records are registered while a statement runs (audit_reg) and written
// when it ends (audit_stmt_end): those of a success once it has succeeded,
// those of a failure after its rollback, always in a transaction of their
// own, so that no later rollback of the session takes them away.
#pragma once

#include <cstdint>

// Audit modes: on success, on failure.
enum { AUDIT_MODE_OK = 1, AUDIT_MODE_FAIL = 2 };
// The ACTION of a login record.
constexpr int kAuditLoginRecord = 44;

// Widens (or inserts) the definition of (db, user, obj) by mode under every
// action of mask; the auditor's result table is created when missing. The
// cache takes it at commit.
void create_audit(int db, int user, int obj, uint32_t mask, int mode);
// Takes the actions of mask out of the definition of (db, user, obj); a
// definition left without actions is deleted.
void drop_audit(int db, int user, int obj, uint32_t mask, int mode);
// The audit mode (AUDIT_MODE_* bits) of action for user on obj (0: the
// statement kind): the union of the user's own definition and that of every
// user, on obj and, for an object, on the statement kind too (a statement
// audit applies whatever object the statement names); 0 when not audited.
// From the committed definitions.
int find_audit_def(int db, int user, int obj, int action);
// Registers a record of the running statement for the session's user
// (obj1 the schema, obj2 the object), written at the statement's end on
// success (mode bit 1) or failure (mode bit 2). One record per action,
// object and database.
void audit_reg(int action, int db, int obj1, int obj2, const char *name, int obj_kind, int operation, int mode);

// Forgets the records registered so far (a new request).
void audit_stmt_begin();
// Writes the records registered for the outcome and forgets all of them:
// ok, or failed with err (the error text, may be null). The statement text
// is masked like the logs'. A failure to write is traced, not raised.
void audit_stmt_end(bool ok, const char *err);
// Whether records wait for audit_stmt_end.
bool audit_pending();
// Waits until the records the request wrote are on disk when the session
// commits strictly; called once per request, before its reply.
void audit_make_durable();

// A login of user_id to db: when LOGIN is audited for the user, a record
// (ACTION 44) is written at once in a transaction of its own.
void audit_login(int db, int user_id, const char *user_name, bool ok, uint32_t ip, const char *err);

// Deletes the audit definitions on the object (caller's transaction).
void del_obj_audits(int db, int obj_id);
// Deletes every audit definition and rule of the database.
void drop_all_audits(int db);
// Loads the database's audit definitions into the cache (again): the
// committed rows are read at the next look-up.
void load_all_audits(int db);
// Drops the cached audit definitions of the database.
void cache_remove_db_audit(int db);
