// The users of a database as the login and the session code use them.
//
// Until the catalog holds SYS_USERS the only user is the administrator
// SYSDBA of the database SYSTEM. Its password is never built in: a new system
// takes it from ZEPT_INIT_PASSWORD or generates one at random, and only a
// salted PBKDF2-HMAC-SHA256 digest of it is kept, in SETUP/sysusers.key.
#pragma once

#include <cstdint>

// A user's quotas and the session's counters: words 0 to 6 are limits (-1: no
// limit; word 6 is the session limit), 7 to 13 counters (word 10: the
// session's open cursors).
struct QuotaCtl {
  int32_t w[14];
};

enum {
  USER_ID_SYSDBA = 1,
  USER_ID_SSO = 2,
  USER_ID_AUDITOR = 3,
  DB_ID_SYSTEM = 1,
};

extern const char *const sysdba_name;  // "SYSDBA"

// Sets up the user store of the work directory (boot step). On a new system
// the administrator password is taken from ZEPT_INIT_PASSWORD or generated
// and printed once; only its digest is written.
void init_sys_users();
// Same with an explicit key-file path (tests).
void init_sys_users_at(const char *path);

// Checks a login: true when the user may log in with that password; fills
// the user id, the user byte and the quota record.
bool sys_check_login(int db_id, const char *user, const char *password, uint32_t peer_ip, int *user_id,
                     int8_t *user_byte, QuotaCtl *quota);
// Counts a new session of the user against its limit; false when reached.
bool check_session_quota(int db_id, const char *user);
// Gives a session back.
void dec_session_num(int db_id, const char *user);
// The user's id: 0 when there is no such user, -1 when the entry is unusable.
int get_user_id(int db_id, const char *user);
// The user's name in the current memory context, or null.
char *get_user_name(int db_id, int user_id);
uint64_t cache_get_usr_policy(int db_id, const char *user);
int cache_get_usr_encry_id(int db_id, const char *user);

// Database lookup for the login before the catalog exists: only SYSTEM (id
// 1) is known. Returns the id, or 0 when there is no such database.
int login_find_database(const char *name);
