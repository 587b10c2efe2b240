// RESTORE TABLE, SCHEMA, USER, ALL TABLE and DATABASE from one dump file
// written by BACKUP (services/dump_format.h; the database form in
// services/restore_db.h).
#pragma once

struct ImportStmt;

// Contract: 1273 in a trigger; the session's work committed; SYSTEM goes
// to restore_sys (services/sysrestore.h), with ALL NODE too; the other
// ALL NODE forms to
// restore_allnode and restore_db_allnode (services/restore_allnode.h),
// in the same transaction frame; 168 without
// the RESTORE privilege of the database; the dump checked whole before
// anything is read from it (1199, 822, 835, 841, 1121). The restored tables
// are created, filled and indexed in one transaction, committed at the end:
// an error, or a crash before the commit, leaves none of them. A table
// entry's CREATE TABLE text must be exactly one CREATE TABLE of that table
// and each of its index texts one CREATE INDEX on it (71 otherwise); they
// run as the session's user.
void do_restore(ImportStmt *stmt);

// Installs RESTORE as the dispatcher's handler.
void init_restore();
