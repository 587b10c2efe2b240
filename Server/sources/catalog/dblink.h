// Database links: the SYS_DBLINKS rows that name another database (another
// server of this system or a foreign database through ODBC) with its
// address and login, the supported kinds of remote database, and the drops
// of one link, of a user's private links and of all links of a database.
//
// A link's password is stored sealed under the server's link key (a 0600
// file in SETUP), comes out only deciphered for opening the link, and is
// NULL when the link has none.
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct CreateLinkStmt;
struct MemCtx;
struct SRow;

// A supported kind of remote database.
struct DbLinkType {
  int32_t type_id;
  const char *name;
  const char *alias;
  const char *first_version;
  const char *last_version;
};
extern const DbLinkType dblink_sp_type[9];

// The type id of a type name of CREATE DATABASE LINK: 1 without a name (or
// an empty one), else the row whose name equals it regardless of ASCII
// case, else the last row whose alias does; error 90 when none.
int dblink_type_id(const char *type_name);

// Whether database db has a link of that name (catalog name rule).
bool check_db_link(int db, const char *name);
// Registers a link owned by the current user (0 when public). address is
// "database@host:port" (split in place) or null. Raises 261 for a name in
// use, 287 for a malformed or unresolvable address, 140 for a host that
// resolves to 255.255.255.255, 141 for this server's own address and port,
// 305 for a password longer than a stored password may be.
void reg_db_link(int db, const char *name, char *address, const char *user, const char *password,
                 const char *connect_str, int db_type, bool is_public);
// CREATE DATABASE LINK's work inside the caller's DDL transaction: 168
// unless the current user may create links (privilege 10 of object class
// 12), the type by name (dblink_type_id), then reg_db_link with a copy of
// the address, so the statement's tree is left as parsed.
void cre_db_link(int db, const CreateLinkStmt *st);
// Drops one link for the current user: 331 when none; 168 for a public link
// when public_forbidden is set and for another user's private link.
void drop_db_link(int db, const char *name, bool public_forbidden);
// Drops the private links of a user (public ones stay).
void drop_db_links_user_private(int db, int user_id);
// Drops every link of a database.
void drop_all_db_link(int db);
// The deciphered password of a link into out (cap bytes, NUL-terminated);
// its length, -1 when the link or its password does not exist. Raises 1121
// when the stored value does not open under this server's key.
int get_db_link_password(int db, const char *name, char *out, int cap);
// The nine rows of SYS_DBLINK_SP_TYPES, made in ctx.
void sys_dblink_sp_types_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);

// Where the link key lives; tests point it elsewhere (and may forget the
// loaded key).
extern const char *dblink_key_path;
void dblink_forget_key();
