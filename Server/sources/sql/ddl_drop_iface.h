// The drop operations DROP reaches for triggers (sql/ddl_trigger.cpp) and
// types (sql/ddl_type.cpp), and the services DROP DATABASE calls on a
// single node (the job hook; change capture returns at once).
#pragma once

#include "catalog/sequence.h"

void drop_trigger(int db, const char *name, int table_id, bool if_exists);
// DROP TYPE of the current schema's type name (sql/ddl_type.cpp); level 1
// or less checks the DROP right.
void drop_udt(int db, const char *name, int level);
void enable_trigger(int db, const char *name, bool enable);

// Disables every enabled job of the database and takes it out of the
// schedule queue: the job scheduler (services layer) installs
// set_all_job_disable_fn when the server starts; nothing before that.
void set_all_job_disable(int db_id);
extern void (*set_all_job_disable_fn)(int db_id);
// Deletes the database's change-capture rows (modify logs, subscribers,
// stream positions): change capture (services layer) installs
// drop_all_modify_info_fn at start-up; nothing before that.
void drop_all_modify_info(int db_id);
extern void (*drop_all_modify_info_fn)(int db_id);
