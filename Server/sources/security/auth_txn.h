// Which transaction changed the users, roles, memberships or grants of a
// database, so that the caches over those rows stay those of committed rows.
//
// Every service that writes SYS_USERS, SYS_ROLE_MEMBERS, SYS_ACLS or
// SYS_AUDIT_DEFS rows calls auth_note_change(db) in its transaction. When that transaction
// commits, the database's user cache and privilege snapshot are dropped and
// rebuilt from the committed rows on their next use; when it rolls back, the
// caches stay as they are. Until its end the changing transaction does not
// use the caches of that database: its checks and look-ups read the rows
// (auth_changed_here), which hold its own changes. Its commit hooks run
// before the others see its rows: until they do, no privilege snapshot
// built from rows is shared, and once they do (at the next look-up, before
// any client has the commit's acknowledgement) both caches are dropped
// again, so every check after the acknowledgement reads the new rows.
#pragma once

#include <cstdint>

// Marks db changed by the calling thread's transaction (hooks at its end are
// registered once per transaction).
void auth_note_change(int db);
// Whether the calling thread's current transaction changed db's users,
// roles, memberships or grants.
bool auth_changed_here(int db);

// Whether a committed change has not yet been seen by every transaction: a
// cache built from rows meanwhile may hold the old ones and is not kept.
bool auth_commit_in_flight();

// The privilege epoch: a number that changes whenever the privilege snapshot
// of any database is dropped, that is after every committed change of
// users, roles, memberships or grants. 0 while any transaction holds such a
// change or one is in flight: then no answer of a check may be kept. A
// caller may keep a passed check while the epoch it was made under is still
// the current one and not 0.
uint64_t auth_check_epoch();

// What the end of a changing transaction calls for each database on commit
// (and once more when the commit is seen by all): the user cache
// (users.cpp), the privilege snapshot (auths.cpp) and the audit
// definitions (audit.cpp) of db are reloaded on their next use.
void users_cache_stale(int db);
void auths_cache_stale(int db);
void audits_cache_stale(int db);
