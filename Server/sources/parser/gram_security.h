// Nodes of the label-security policy statements (CREATE/ALTER POLICY, ALTER
// USER POLICY, ALTER TABLE POLICY; DROP POLICY builds a DropStmt), of AUDIT
// and NOAUDIT, and of the storage-zone statements (CREATE/ALTER/DROP ZONE).
// None of them carries a location: the location words stay zero. Every node
// is zeroed on allocation; a field a production does not name stays zero or
// null.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"
#include "parser/lexer.h"

#define ZP_SECURITY_STMT_HEAD \
  ZP_LOC_HEAD;                \
  int32_t parallel;           \
  int32_t dml_flags

// ---- label-security policies ---------------------------------------------------

// PolicyItem.action: the one change an item of CREATE/ALTER POLICY makes.
enum {
  POLICY_RENAME = 1,          // RENAME TO new_name
  POLICY_ADD_LEVEL = 2,       // ADD LEVEL level AS level_no
  POLICY_RENAME_LEVEL = 3,    // ALTER LEVEL level RENAME TO new_level
  POLICY_ADD_CATEGORY = 4,    // ADD CATEGORY category
  POLICY_RENAME_CATEGORY = 5, // ALTER CATEGORY category RENAME TO new_category
  POLICY_DROP_CATEGORY = 6,   // DROP CATEGORY category
  POLICY_DROP_LEVEL = 7,      // DROP LEVEL level
};

struct PolicyItem {
  NodeTag tag;
  int32_t action;  // POLICY_*
  char *rsv_name;  // never set by the grammar
  char *new_name;
  char *level;
  char *new_level;
  int32_t level_no;
  char *category;
  char *new_category;
};

// CREATE POLICY (T_CreatePolicyStmt) and ALTER POLICY (T_AlterPolicyStmt).
struct PolicyStmt {
  ZP_SECURITY_STMT_HEAD;
  char *name;
  List *items;  // PolicyItem nodes; null for CREATE POLICY name alone
};
typedef PolicyStmt CreatePolicyStmt;
typedef PolicyStmt AlterPolicyStmt;

// AlterUserPolicyStmt.action.
enum { USER_POLICY_ADD = 1, USER_POLICY_ALTER_LEVEL = 2, USER_POLICY_ALTER_CATEGORY = 3, USER_POLICY_DROP = 4 };

struct AlterUserPolicyStmt {
  ZP_SECURITY_STMT_HEAD;
  int32_t action;  // USER_POLICY_*
  char *policy;
  char *user;
  char *level;
  List *categories;  // category names (texts), or null
};

// AlterTabPolicyStmt.action.
enum { TAB_POLICY_ADD = 1, TAB_POLICY_ALTER = 2, TAB_POLICY_DROP = 3 };

struct AlterTabPolicyStmt {
  ZP_SECURITY_STMT_HEAD;
  int32_t action;  // TAB_POLICY_*
  char *table;
  char *policy;    // the policy name for ADD and DROP, the label column for ALTER
  char *column;    // the label column of ADD
  uint8_t hide;
  char *label;     // default label text of ADD (UTF-8)
};

// ---- audit -------------------------------------------------------------------------

// AuditStmt.scope, .action and .when.
enum { AUDIT_SCOPE_GLOBAL = 1, AUDIT_SCOPE_OBJECT = 2 };
enum { AUDIT_ACTION_AUDIT = 1, AUDIT_ACTION_NOAUDIT = 2 };
enum { AUDIT_WHEN_SUCCESS = 1, AUDIT_WHEN_FAILURE = 2, AUDIT_WHEN_ALWAYS = 3 };

// Bits of AuditStmt.items (statement, system and object items).
enum : uint32_t {
  AUDIT_SYSARGS = 0x1,
  AUDIT_LOGIN = 0x2,  // LOGIN and CONNECT
  AUDIT_DATABASE = 0x4,
  AUDIT_USER = 0x8,
  AUDIT_ROLE = 0x10,
  AUDIT_SCHEMA = 0x20,
  AUDIT_TABLE = 0x40,
  AUDIT_VIEW = 0x80,
  AUDIT_INDEX = 0x100,
  AUDIT_PROCEDURE = 0x200,
  AUDIT_TRIGGER = 0x400,
  AUDIT_SEQUENCE = 0x800,
  AUDIT_GRANT = 0x1000,
  AUDIT_REVOKE = 0x2000,
  AUDIT_AUDIT = 0x4000,
  AUDIT_NOAUDIT = 0x8000,
  AUDIT_INSERT = 0x10000,
  AUDIT_UPDATE = 0x20000,
  AUDIT_DELETE = 0x40000,
  AUDIT_SELECT = 0x80000,
  AUDIT_LOCK = 0x100000,
  AUDIT_EXECUTE = 0x200000,
  AUDIT_POLICY = 0x400000,
  AUDIT_USER_POLICY = 0x800000,
  AUDIT_TABLE_POLICY = 0x1000000,
  AUDIT_TABLESPACE = 0x2000000,
  AUDIT_PACKAGE = 0x4000000,
  AUDIT_TYPE = 0x8000000,
  AUDIT_LINK = 0x10000000,
  AUDIT_SYNONYM = 0x20000000,
  AUDIT_STORAGE_ZONE = 0x80000000u,
};

struct AuditStmt {
  ZP_SECURITY_STMT_HEAD;
  int32_t scope;   // AUDIT_SCOPE_*
  int32_t action;  // AUDIT_ACTION_*
  // Or-ed AUDIT_* bits; -1 for ALL ON an object. STORAGE ZONE is the sign
  // bit: read the field as uint32_t when testing bits.
  int32_t items;
  char *rsv_name;  // never set by the grammar
  List *users;     // BY user names (texts), or null
  char *object;    // object name of object items, parts joined by '.'
  int32_t when;    // AUDIT_WHEN_*
};

// ---- storage zones -------------------------------------------------------------------

struct CreateZoneStmt {
  ZP_SECURITY_STMT_HEAD;
  char *name;
  char *nodes;    // the node list text as written
  char *comment;  // COMMENT text, null when absent
  uint8_t local;  // trailing LOCAL
};

// AlterZoneStmt.action.
enum { ZONE_RENAME = 0, ZONE_ADD_NODE = 1, ZONE_DROP_NODE = 2, ZONE_ALTER_COMMENT = 3,
       ZONE_DISABLE_NODE = 4, ZONE_ENABLE_NODE = 5 };

struct AlterZoneStmt {
  ZP_SECURITY_STMT_HEAD;
  uint8_t action;  // ZONE_*
  char *name;
  char *new_name;
  int32_t node_id;
  char *comment;
  uint8_t cascade;
};

struct DropZoneStmt {
  ZP_SECURITY_STMT_HEAD;
  char *name;
};

// ---- builders of the grammar's actions ---------------------------------------------

// CREATE POLICY (tag T_CreatePolicyStmt) or ALTER POLICY (T_AlterPolicyStmt).
PolicyStmt *make_policy(NodeTag tag, char *name, List *items);
PolicyItem *policy_rename(char *new_name);
// A level item: ADD LEVEL level AS level_no, ALTER LEVEL level RENAME TO
// new_level, DROP LEVEL level.
PolicyItem *policy_level(int action, char *level, char *new_level, int32_t level_no);
// A category item: ADD / DROP CATEGORY category, ALTER CATEGORY category
// RENAME TO new_category.
PolicyItem *policy_category(int action, char *category, char *new_category);
AlterUserPolicyStmt *make_user_policy(int action, char *policy, char *user, char *level, List *categories);
AlterTabPolicyStmt *make_tab_policy(int action, char *table, char *policy, uint8_t hide);

// An audit item's bit as the int32 value of AuditStmt.items (STORAGE ZONE
// becomes the sign bit), and two sets or-ed together.
inline int32_t audit_bit(uint32_t bit) { return static_cast<int32_t>(bit); }
inline int32_t audit_bits_or(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
// The node of object items: items (-1 for ALL) ON object, scope 2.
AuditStmt *make_obj_audit(int32_t items, char *object);
// Completes an AUDIT / NOAUDIT: obj is the node of object items, or null for
// statement and system items (a new node of scope 1 with items is made).
AuditStmt *make_audit(AuditStmt *obj, int32_t action, int32_t items, List *users, int32_t when);

CreateZoneStmt *make_create_zone(char *name, char *nodes, char *comment, uint8_t local);
AlterZoneStmt *make_alter_zone(uint8_t action, char *name);
// ADD / DROP / DISABLE / ENABLE NODE n of ALTER ZONE.
AlterZoneStmt *alter_zone_node(uint8_t action, char *name, int32_t node_id, uint8_t cascade);
DropZoneStmt *make_drop_zone(char *name);
