// Builders of the label-security policy, audit and storage-zone statements.
// See gram_security.h.
#include "parser/gram_security.h"

#include "parser/gram_build.h"

// Allocates and fills the nodes for policy, audit and storage-zone statements, storing the
// arguments as given. Policy items are built first and handed to make_policy as a list. An audit
// on an object goes through make_obj_audit and then make_audit, while other audits start in
// make_audit. Node changes of a zone build on make_alter_zone.
PolicyStmt *make_policy(NodeTag tag, char *name, List *items) {
  PolicyStmt *p = new_node<PolicyStmt>(tag);
  p->name = name;
  p->items = items;
  return p;
}

PolicyItem *policy_rename(char *new_name) {
  PolicyItem *i = new_node<PolicyItem>(T_PolicyItem);
  i->action = POLICY_RENAME;
  i->new_name = new_name;
  return i;
}

// Serves three actions, so arguments an action does not use are passed as null or 0. ADD LEVEL
// uses level and level_no, a rename uses level and new_level, and a drop uses level alone.
PolicyItem *policy_level(int action, char *level, char *new_level, int32_t level_no) {
  PolicyItem *i = new_node<PolicyItem>(T_PolicyItem);
  i->action = action;
  i->level = level;
  i->new_level = new_level;
  i->level_no = level_no;
  return i;
}

PolicyItem *policy_category(int action, char *category, char *new_category) {
  PolicyItem *i = new_node<PolicyItem>(T_PolicyItem);
  i->action = action;
  i->category = category;
  i->new_category = new_category;
  return i;
}

AlterUserPolicyStmt *make_user_policy(int action, char *policy, char *user, char *level, List *categories) {
  AlterUserPolicyStmt *p = new_node<AlterUserPolicyStmt>(T_AlterUserPolicyStmt);
  p->action = action;
  p->policy = policy;
  p->user = user;
  p->level = level;
  p->categories = categories;
  return p;
}

// The label column and default label of ADD are not parameters and stay null until set on the
// returned node.
AlterTabPolicyStmt *make_tab_policy(int action, char *table, char *policy, uint8_t hide) {
  AlterTabPolicyStmt *p = new_node<AlterTabPolicyStmt>(T_AlterTabPolicyStmt);
  p->action = action;
  p->table = table;
  p->policy = policy;
  p->hide = hide;
  return p;
}

AuditStmt *make_obj_audit(int32_t items, char *object) {
  AuditStmt *a = new_node<AuditStmt>(T_AuditStmt);
  a->scope = AUDIT_SCOPE_OBJECT;
  a->items = items;
  a->object = object;
  return a;
}

// With a non-null obj the items argument is ignored: an obj built with items -1 keeps -1 and its
// object scope, even if items is 0 here. The node is completed in place and returned, not copied.
AuditStmt *make_audit(AuditStmt *obj, int32_t action, int32_t items, List *users, int32_t when) {
  AuditStmt *a = obj;
  if (a == nullptr) {
    a = new_node<AuditStmt>(T_AuditStmt);
    a->scope = AUDIT_SCOPE_GLOBAL;
    a->items = items;
  }
  a->action = action;
  a->users = users;
  a->when = when;
  return a;
}

CreateZoneStmt *make_create_zone(char *name, char *nodes, char *comment, uint8_t local) {
  CreateZoneStmt *z = new_node<CreateZoneStmt>(T_CreateZoneStmt);
  z->name = name;
  z->nodes = nodes;
  z->comment = comment;
  z->local = local;
  return z;
}

// new_name and comment stay null, so a rename or comment change has to set them on the result.
// Action 0 is ZONE_RENAME, so a zeroed action does not mean "unset".
AlterZoneStmt *make_alter_zone(uint8_t action, char *name) {
  AlterZoneStmt *z = new_node<AlterZoneStmt>(T_AlterZoneStmt);
  z->action = action;
  z->name = name;
  return z;
}

AlterZoneStmt *alter_zone_node(uint8_t action, char *name, int32_t node_id, uint8_t cascade) {
  AlterZoneStmt *z = make_alter_zone(action, name);
  z->node_id = node_id;
  z->cascade = cascade;
  return z;
}

DropZoneStmt *make_drop_zone(char *name) {
  DropZoneStmt *z = new_node<DropZoneStmt>(T_DropZoneStmt);
  z->name = name;
  return z;
}
