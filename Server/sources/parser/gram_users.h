// Nodes of the user, role, schema, privilege and connection-rule statements:
// CREATE/ALTER USER, CREATE ROLE, GRANT/REVOKE ROLE, CREATE/ALTER SCHEMA,
// GRANT/REVOKE of object, column and system privileges and ALTER CONNECT
// POLICY. None of them carries a location: the location words stay zero.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"

#define ZP_USER_STMT_HEAD \
  ZP_LOC_HEAD;            \
  int32_t parallel;       \
  int32_t dml_flags

// One QUOTA clause. amount is KiB for the sized resources (MEMORY,
// TEMP_SPACE, UNDO_SPACE, SPACE), a count otherwise, -1 for UNLIMITED. It is
// kept in 64 bits so that a quota past the int32 KiB range reaches the
// executor whole and can be refused there instead of wrapping.
struct QuotaItem {
  NodeTag tag;
  char *resource;
  int64_t amount;
};

struct CreateUserStmt {
  ZP_USER_STMT_HEAD;
  char *user;
  char *login_alias;
  char *password;     // UTF-8 text of a literal, or the identifier as scanned
  char *valid_until;
  char *trust_ip;
  uint8_t password_expire;
  int32_t priority;
  int32_t account_lock;  // 1 LOCK, -1 UNLOCK, 0 absent
  List *default_roles;   // texts
  List *quotas;          // QuotaItem nodes
  char *encrypt_key;
  char *zone;
};

struct AlterUserStmt {
  ZP_USER_STMT_HEAD;
  char *user;
  char *new_name;
  char *login_alias;
  char *password;
  uint8_t password_expire;
  int32_t priority;
  int32_t account_lock;
  char *valid_until;
  char *trust_ip;
  List *quotas;
};

struct CreateRoleStmt {
  ZP_USER_STMT_HEAD;
  char *role;
  List *init_users;  // texts
};

// GRANT ROLE (direction 1) and REVOKE ROLE (direction -1).
struct AlterRoleStmt {
  ZP_USER_STMT_HEAD;
  char *role;
  int32_t direction;
  List *users;  // texts
};

struct CreateSchemaStmt {
  ZP_USER_STMT_HEAD;
  char *schema;
  char *owner;
  char *zone;
};

struct AlterSchemaStmt {
  ZP_USER_STMT_HEAD;
  char *schema;
  char *new_name;
  char *new_owner;
};

enum { GRANTEE_ROLE = 'R', GRANTEE_USER = 'U' };

struct Grantee {
  NodeTag tag;
  uint8_t grantee_kind;  // GRANTEE_ROLE or GRANTEE_USER
  char *name;
};

// One system privilege: its bits and, for the privileges on a kind of
// object (CREATE TABLE, SELECT ANY TABLE ...), the object kind code.
struct SysPrivItem {
  NodeTag tag;
  int32_t privilege;
  int32_t object_kind;
};

// Object privilege bits.
enum {
  PRIV_SELECT = 1, PRIV_UPDATE = 2, PRIV_INSERT = 4, PRIV_DELETE = 8, PRIV_REFERENCES = 16,
  PRIV_EXECUTE = 32, PRIV_INDEX = 64, PRIV_ALTER = 128, PRIV_DROP = 256, PRIV_TRIGGER = 512,
  PRIV_VACUUM = 1024, PRIV_ALL = -1
};

// GRANT/REVOKE of object privileges (object set) or system privileges
// (sys_privs set).
struct ChangeACLStmt {
  ZP_USER_STMT_HEAD;
  char *schema;
  char *object;
  uint8_t is_grant;
  uint8_t grant_option;
  int32_t object_kind;  // 0, 5 TABLE, 7 PROCEDURE, 8 SEQUENCE, 9 VIEW, 18 PACKAGE
  List *sys_privs;      // SysPrivItem nodes
  List *grantees;       // Grantee nodes
  int32_t privileges;   // object privilege bits; -1 ALL
  uint8_t cascade;
};

// GRANT/REVOKE of column privileges.
struct ChangeAttrACLStmt {
  ZP_USER_STMT_HEAD;
  char *table;
  uint8_t is_grant;
  uint8_t grant_option;
  List *columns;   // texts
  List *grantees;  // Grantee nodes
  int32_t privileges;
  uint8_t cascade;
};

// One LIMIT item of CREATE PROFILE: a record of two words, not a tree node
// (the first word holds the limit code where a node has its tag). Codes:
// 1 SESSION_PER_USER ... 17 PASSWORD_LOCK_TIME; value 0 DEFAULT, -1 UNLIMITED.
struct ProfileItem {
  int32_t limit_code;
  int32_t limit_value;
};

// CREATE PROFILE; the profile name is not kept.
struct CreateProfileStmt {
  ZP_USER_STMT_HEAD;
  List *limits;  // ProfileItem records
};

// ALTER CONNECT POLICY: one change of the rules deciding who may log in to
// which database from which addresses.
enum { CONN_RULE_ADD = 1, CONN_RULE_DROP = 2 };
enum { CONN_RULE_ENABLE = 1, CONN_RULE_DISABLE = 2, CONN_RULE_EVERY = 3 };

struct ConnectPolicyStmt {
  ZP_USER_STMT_HEAD;
  int32_t action;     // CONN_RULE_ADD or CONN_RULE_DROP
  int32_t rule_kind;  // CONN_RULE_ENABLE, CONN_RULE_DISABLE or CONN_RULE_EVERY
  char *user;
  char *database;     // "everydb" for every database
  char *addr_from;
  char *addr_to;
  uint8_t drop_all;
  int32_t node;
};

QuotaItem *make_quota(const char *resource, int64_t amount);
// A sized quota: n units of unit bytes, in KiB, computed in 64 bits.
QuotaItem *make_sized_quota(const char *resource, int32_t n, int32_t unit);
CreateUserStmt *make_create_user(char *user);
AlterUserStmt *make_alter_user(char *user);
CreateRoleStmt *make_create_role(char *role, List *init_users);
AlterRoleStmt *make_alter_role(char *role, int direction, List *users);
CreateSchemaStmt *make_create_schema(char *schema, char *owner);
AlterSchemaStmt *make_alter_schema(char *schema, char *new_name, char *new_owner);
Grantee *make_grantee(int kind, char *name);
SysPrivItem *make_sys_priv(int32_t privilege, int32_t object_kind);
ChangeACLStmt *make_change_acl(bool is_grant, int32_t privileges, List *sys_privs, List *grantees);
ChangeAttrACLStmt *make_change_attr_acl(bool is_grant, int32_t privileges, List *columns, char *table,
                                         List *grantees);
ConnectPolicyStmt *make_conn_policy(int action, int rule_kind, char *user, char *database);
// A REVOKE node (is_grant 0) naming only the object and its kind.
ChangeACLStmt *acl_object(int32_t object_kind, char *object);
ProfileItem *make_profile_item(int32_t code, int32_t value);
CreateProfileStmt *make_create_profile(List *limits);
