// CREATE USER, ALTER USER, CREATE ROLE, GRANT/REVOKE ROLE, DROP and ABORT SESSION:
// the checks of the statement, the caller's authority and the rules of the
// built-in roles; the catalog work is the user services' (security/users.h,
// security/auths.h).
#pragma once

struct CreateUserStmt;
struct AlterUserStmt;
struct CreateRoleStmt;
struct AlterRoleStmt;
struct DropSessionStmt;
struct AbortSessionStmt;

void ddl_cre_user(CreateUserStmt *stmt);
void ddl_alt_user(AlterUserStmt *stmt);
void ddl_cre_role(CreateRoleStmt *stmt);
void ddl_alt_role(AlterRoleStmt *stmt);
void ddl_kill_session(DropSessionStmt *stmt);
void ddl_abort_session(AbortSessionStmt *stmt);
// Ships the definition record of a user or role statement (action 8
// created, 10 dropped, obj_id the principal's id) when the database is
// registered as a modify source.
void ddl_user_modi_send(int action, int db, int obj_id);

// Whether text is a valid trusted-address text: "ANY" (any case), empty, or
// comma-separated items, each a dotted IPv4 address or a range "a-b" with
// a not above b; an item of at most two characters after the last comma
// is accepted unread. At most four ranges. The text is cut with NUL bytes
// while it is read; every separator is put back before the return.
bool check_ipstr_format(char *text);
