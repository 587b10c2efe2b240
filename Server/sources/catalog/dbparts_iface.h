// Audit definitions, jobs and the recycle bin as the database registry
// calls them. The audit definitions (security/audit.cpp) define the first
// three; the others are stand-ins until those modules exist: the drops
// delete the database's rows.
#pragma once

// Loads the database's audit definitions into the audit cache.
void load_all_audits(int db);
// Drops the cached audit definitions of the database.
void cache_remove_db_audit(int db);
// Deletes every audit definition and rule of the database.
void drop_all_audits(int db);
// Deletes the database's jobs that are not system jobs.
void drop_all_job(int db);
// Deletes the database's recycle-bin rows.
void drop_db_recycle_objs(int db);
