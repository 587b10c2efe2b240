// Stand-ins of the drop operations of the object kinds whose subsystems are
// not part of the server yet (triggers), and of the
// services DROP DATABASE calls on a single node. Each drop refuses with
// "not supported" (245); the single-node services return at once.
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
// No change-capture registration exists on a single node.
void drop_all_modify_info(int db_id);
