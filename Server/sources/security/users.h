// The users of a database as the login, the sessions and the privilege
// checks use them: a cache of SYS_USERS by (database, name).
//
// Passwords are kept only as verifiers (security/pwd_verifier.h). The first
// password of the administrator SYSDBA of a new system comes from
// ZEPT_INIT_PASSWORD, else from the line of an existing SETUP/sysusers.key,
// else it is generated and printed once; its verifier is written to
// SETUP/sysusers.key before it is printed, so that a start that dies before
// the system database is committed finds the same password again.
#pragma once

#include <cstdint>

#include "security/pwd_verifier.h"

struct List;

// A user's quotas and the session's counters: words 0 to 6 are limits (-1: no
// limit) in the order MEMORY, TEMP_SPACE, UNDO_SPACE, CURSOR, IO, PROC,
// SESSION; words 7 to 13 the running counts in the same order (word 10: the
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

// The administrator's first password verifier for a new system, from
// ZEPT_INIT_PASSWORD, the key file at path or a generated password (printed
// once as "SYSDBA initial password: ..."). A key file that exists but cannot
// be read whole stops the start (status 3).
void init_sys_users_at(const char *path, uint8_t verifier[PWD_VERIFIER_LEN]);
// Same with the work directory's SETUP/sysusers.key.
void init_sys_users(uint8_t verifier[PWD_VERIFIER_LEN]);

// Checks a login against the user cache (loading the database's users on a
// miss): the user exists and is no role, is not locked, its password is not
// expired, its validity has begun and not ended, the peer's address is one
// its TRUST_IP admits, it has a verifier and the password matches. Fills
// the user id, the user byte (PRIORITY) and the quota record. May raise.
// peer_ip is the IPv4 address in host order, 0 for a peer that is no IPv4
// peer (admitted only by an empty or "ANY" rule).
bool sys_check_login(int db_id, const char *user, const char *password, uint32_t peer_ip, int *user_id,
                     int8_t *user_byte, QuotaCtl *quota);
// Counts a new session of the user against its SESSION_QUOTA; false when the
// limit is reached (nothing counted then).
bool check_session_quota(int db_id, const char *user);
// Gives a session back.
void dec_session_num(int db_id, const char *user);
// The user's id: 0 when there is no such user, -1 when the entry is unusable
// (no stored password, or a start time still ahead).
int get_user_id(int db_id, const char *user);
// Installs get_user_id as the catalog's look-up of a user id
// (catalog/auth_iface.h); done at load time and by load_db_users.
void install_user_id_call();
// The user's (or role's) name in the current memory context, or null.
char *get_user_name(int db_id, int user_id);
uint64_t cache_get_usr_policy(int db_id, const char *user);
int cache_get_usr_encry_id(int db_id, const char *user);
void cache_set_user_encry(int db_id, int user_id, int encry_id);

// Loads (again) the users and roles of the database from SYS_USERS into the
// cache; the open-session counts of users that stay (by id, so also across
// a rename) are kept.
void load_db_users(int db_id);
// Drops the cached users of the database.
void cache_rmv_db_users(int db_id);

// A SYS_USERS row as the built-in users are written (init_sys_auths); the
// verifier may be null (no password: logins refused until one is set).
void insert_user_row(int db_id, int user_id, const char *name, bool is_role, const uint8_t *verifier);
// The SYS_USERS row of a new role (no cache entry: see security/auth_txn.h).
void insert_role_row(int db_id, int role_id, const char *name);
// Deletes the user's or role's SYS_USERS row in the caller's transaction.
void delete_user_row(int db_id, int user_id);
// The trusted-address rule of a TRUST_IP text: any address, or up to four
// ranges of host-order IPv4 addresses. False for a text that is no valid
// rule (an item that is no address or range, a range whose first address
// is above its last, more than four ranges); an item of at most two
// characters after the last comma is ignored, as the format check does.
struct UserTrust {
  bool any = true;
  int count = 0;
  uint32_t lo[4] = {}, hi[4] = {};
};
bool parse_trust_ip(const char *text, UserTrust *rule);
bool trust_admits(const UserTrust &rule, uint32_t peer_ip);

// The open sessions of a user: installed by the session layer (its count
// of the sessions of the database and user); until then the sessions
// counted by check_session_quota.
typedef int (*UserSessionsFn)(int db_id, int user_id);
void install_user_sessions(UserSessionsFn fn);
// What a committed rename tells the open sessions of the user: installed by
// the session layer (the login name its sessions carry); none until then.
typedef void (*UserRenamedFn)(int db_id, int user_id, const char *new_name);
void install_user_renamed(UserRenamedFn fn);

// Sets the verifier of an existing user (row and cache) in the caller's
// transaction; false when there is no such user.
bool set_user_password(int db_id, const char *user, const char *password);

// ---- user definition services ---------------------------------------------
// Creates a user: refuses a name used by a schema (271) or by a user or role
// (157), a password over 127 characters (1290) or, with check_rules,
// breaking the password rules of security/pwd_rules.h (1430, 1428, 1427,
// 1426), an unknown role (159); a password given as a digest is not
// accepted (245: passwords are kept only as verifiers). valid_from 0 = now,
// valid_until 0 = valid_from + 36500 days (microseconds, local time);
// priority 0 or above 3 gives 3. Writes the SYS_USERS row, the role
// memberships of roles (texts) and, at commit, the cache entry. Returns the
// new user id (at least 101).
int sys_create_user(int db, const char *name, const char *alias, const char *password, int priority,
                    bool check_rules, List *roles, bool pwd_is_digest, int64_t valid_from, int64_t valid_until,
                    bool locked, bool expired, const char *trust_ip, const QuotaCtl *quota, int zone, int encry_id);
// Changes a user; null / 0 / -2 quota words leave a field unchanged. lock:
// above 0 lock, below 0 unlock. Refuses an unknown user or a role (158), a
// new name in use (271, 157), a new password breaking the password rules
// (1430, 1428, 1427, 1426) or equal to the old one (160),
// and for user ids below 10 renaming, expiring, locking or shortening the
// validity (1203).
void sys_alter_user(int db, const char *name, const char *new_name, const char *alias, const char *password,
                    int64_t valid_from, int64_t valid_until, int priority, int lock, bool expire,
                    const char *trust_ip, const QuotaCtl *quota);
// Drops a user (errors 158, 161, 272, 273, 274, 1263, 276) with its objects
// (or, with keep_objects, gives them to the database owner), synonyms,
// recycle bin, grants, memberships, schema and SYS_USERS row.
void sys_drop_user(int db, const char *name, bool keep_objects, int cascade);
// The id of the role of that name (letter case ignored), 0 when no role has
// it.
int get_role_id(int db, const char *name);
// Open sessions of the user counted by check_session_quota.
int user_session_count(int db, int user_id);
