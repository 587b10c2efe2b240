// The database registry: the SYS_DATABASES row of every database, the
// in-memory record DBInfo read from it (cached while the database is
// online), switching a database on- and offline, and dropping a database
// with everything it holds.
#pragma once

#include <cstdint>

struct CharSet;

// A database's settings. Names are as long as their columns allow (128
// bytes and the terminating NUL).
struct DBInfo {
  int32_t db_id;
  int32_t owner_id;
  char name[129];
  char charset_name[129];  // CHAR_SET after the substitutions of a read
  char time_zone[129];     // TIME_ZONE after the substitution of a read
  const CharSet *charset;  // never null: UTF-8 when the name is empty or unknown
  bool online;
  bool reg_modify;
  int32_t encry_id;
};

// Inserts the SYS_DATABASES row of a new database in the caller's
// transaction and returns 1, the one row inserted. A null or
// "DEFAULT" charset takes def_charset, a null or "DEFAULT" time zone
// def_timezone; an unknown character set raises 860, an unknown time zone
// 155 (an empty text of either is stored empty).
int reg_database(int db_id, const char *name, int owner_id, char *charset, const char *time_zone,
                 const char *comments, int max_user_num, int max_dbc_num, int max_size, int max_tab_num,
                 int max_view_num, int max_seq_num, int max_trig_num, int max_proc_num, int max_pack_num,
                 int max_udt_num, int max_job_num, bool enable_encry, bool enable_policy, bool enable_audit,
                 unsigned char sto_zone, int encry_id);

// Fills info with the database's record: false (info untouched) when there
// is no such database. Names compare without regard to letter case.
bool get_db_info(const char *name, DBInfo &info);
bool get_db_info(int db_id, DBInfo &info);
inline bool get_db_info(const char *name, DBInfo *info) { return get_db_info(name, *info); }
inline bool get_db_info(int db_id, DBInfo *info) { return get_db_info(db_id, *info); }
// The character set of database db_id, or null when there is no such database.
const CharSet *get_db_charset(int db_id);

// Sets ONLINE of the database and drops what the caches hold of it (its
// sessions closed when it goes offline, and again afterwards); false when
// the database or its row does not exist.
bool set_database_online(const char *name, bool online);
// The same for ALTER DATABASE: only the sessions and the cached record go.
bool set_db_online_alter(const char *name, bool online);
// Removes the database and everything in it, in the caller's transaction.
bool drop_database(int db_id);

// Work of the session layer that the registry starts; installed by that
// layer at start (without it there are no sessions to close).
struct DbRegCalls {
  void (*close_sessions)(int db);  // every client session of the database
};
extern DbRegCalls dbreg_calls;

// The registry's lock key (class 0x12, value 1): loads of database records
// and loads of tables of database 1 exclude each other.
constexpr uint64_t DBREG_LOCK_ID = 0x1200000000000001ull;
