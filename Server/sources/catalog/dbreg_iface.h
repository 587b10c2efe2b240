// Registration of a database's SYS_DATABASES row, as the bootstrap writes it.
//
// Stand-in until the database registry exists: it writes the row the
// registry writes (no check of the name, set or zone; the limits, switches
// and counters as given) and nothing else.
#pragma once

// Inserts the SYS_DATABASES row of a new database in the caller's
// transaction; "DEFAULT" (any case) as time zone stores def_timezone.
// Returns the result of the row insertion.
int reg_database(int db_id, const char *name, int owner_id, char *charset, const char *time_zone,
                 const char *comments, int max_user_num, int max_dbc_num, int max_size, int max_tab_num,
                 int max_view_num, int max_seq_num, int max_trig_num, int max_proc_num, int max_pack_num,
                 int max_udt_num, int max_job_num, bool enable_encry, bool enable_policy, bool enable_audit,
                 unsigned char sto_zone, int encry_id);
