// Builders of the user, role, schema, privilege and connection-rule
// statements. See gram_users.h.
#include "parser/gram_users.h"

#include "frame/memctx.h"
#include "parser/gram_build.h"

QuotaItem *make_quota(const char *resource, int64_t amount) {
  QuotaItem *q = new_node<QuotaItem>(T_QuotaItem);
  // The cast only drops const to fit the field. The node keeps the caller's pointer rather than a
  // copy, so the text must outlive the node and, if it is a string literal, must not be written
  // through it.
  q->resource = const_cast<char *>(resource);
  q->amount = amount;
  return q;
}

QuotaItem *make_sized_quota(const char *resource, int32_t n, int32_t unit) {
  // The unit is reduced to KiB first, so it should be a multiple of 1024: a remainder is dropped
  // and a smaller unit yields 0. For example, n = 3 with a unit of 1048576 gives 3 * 1024 = 3072.
  // Widening n before the multiplication keeps large products out of 32-bit arithmetic.
  return make_quota(resource, static_cast<int64_t>(n) * (unit / 1024));
}

CreateUserStmt *make_create_user(char *user) {
  CreateUserStmt *c = new_node<CreateUserStmt>(T_CreateUserStmt);
  c->user = user;
  return c;
}

AlterUserStmt *make_alter_user(char *user) {
  AlterUserStmt *a = new_node<AlterUserStmt>(T_AlterUserStmt);
  a->user = user;
  return a;
}

CreateRoleStmt *make_create_role(char *role, List *init_users) {
  CreateRoleStmt *c = new_node<CreateRoleStmt>(T_CreateRoleStmt);
  c->role = role;
  c->init_users = init_users;
  return c;
}

AlterRoleStmt *make_alter_role(char *role, int direction, List *users) {
  AlterRoleStmt *a = new_node<AlterRoleStmt>(T_AlterRoleStmt);
  a->role = role;
  a->direction = direction;
  a->users = users;
  return a;
}

CreateSchemaStmt *make_create_schema(char *schema, char *owner) {
  CreateSchemaStmt *c = new_node<CreateSchemaStmt>(T_CreateSchemaStmt);
  c->schema = schema;
  c->owner = owner;
  return c;
}

AlterSchemaStmt *make_alter_schema(char *schema, char *new_name, char *new_owner) {
  AlterSchemaStmt *a = new_node<AlterSchemaStmt>(T_AlterSchemaStmt);
  a->schema = schema;
  a->new_name = new_name;
  a->new_owner = new_owner;
  return a;
}

Grantee *make_grantee(int kind, char *name) {
  Grantee *g = new_node<Grantee>(T_Grantee);
  // Narrows to the one-byte field, which both 'R' and 'U' fit; a kind above 255 would lose its
  // high bits.
  g->grantee_kind = static_cast<uint8_t>(kind);
  g->name = name;
  return g;
}

SysPrivItem *make_sys_priv(int32_t privilege, int32_t object_kind) {
  SysPrivItem *s = new_node<SysPrivItem>(T_SysPrivItem);
  s->privilege = privilege;
  s->object_kind = object_kind;
  return s;
}

// Takes no schema, object, object kind, grant option or cascade; those fields stay as new_node
// leaves them until set on the returned node.
ChangeACLStmt *make_change_acl(bool is_grant, int32_t privileges, List *sys_privs, List *grantees) {
  ChangeACLStmt *c = new_node<ChangeACLStmt>(T_ChangeACLStmt);
  c->is_grant = is_grant ? 1 : 0;
  c->privileges = privileges;
  c->sys_privs = sys_privs;
  c->grantees = grantees;
  return c;
}

ChangeAttrACLStmt *make_change_attr_acl(bool is_grant, int32_t privileges, List *columns, char *table,
                                         List *grantees) {
  ChangeAttrACLStmt *c = new_node<ChangeAttrACLStmt>(T_ChangeAttrACLStmt);
  c->is_grant = is_grant ? 1 : 0;
  c->privileges = privileges;
  c->columns = columns;
  c->table = table;
  c->grantees = grantees;
  return c;
}

ConnectPolicyStmt *make_conn_policy(int action, int rule_kind, char *user, char *database) {
  ConnectPolicyStmt *c = new_node<ConnectPolicyStmt>(T_ConnectPolicyStmt);
  c->action = action;
  c->rule_kind = rule_kind;
  c->user = user;
  c->database = database;
  return c;
}

ChangeACLStmt *acl_object(int32_t object_kind, char *object) {
  // These arguments are only a starting point: a grant has to set is_grant on the returned node,
  // and the privileges and grantees have to be filled in as well.
  ChangeACLStmt *c = make_change_acl(false, 0, nullptr, nullptr);
  c->object_kind = object_kind;
  c->object = object;
  return c;
}

ProfileItem *make_profile_item(int32_t code, int32_t value) {
  // Allocated directly because new_node needs a tag and this record has none. Both words are
  // assigned below, so no field is left unset.
  ProfileItem *p = static_cast<ProfileItem *>(mc_alloc(curr_mem(), sizeof(ProfileItem)));
  p->limit_code = code;
  p->limit_value = value;
  return p;
}

CreateProfileStmt *make_create_profile(List *limits) {
  CreateProfileStmt *c = new_node<CreateProfileStmt>(T_CreateProfileStmt);
  // The elements are untagged, so code walking this list must cast them to ProfileItem and never
  // dispatch on a node tag.
  c->limits = limits;
  return c;
}
