// Builders of the session and transaction statements.
#include "parser/gram_session.h"

#include <cstring>

#include "frame/name_dots.h"

VariableSetStmt *make_var_set(const char *variable, const char *value, int scope, int node) {
  VariableSetStmt *s = new_node<VariableSetStmt>(T_VariableSetStmt);
  // The casts only drop const to fit the node's plain char pointers. The strings are not copied,
  // so they must outlive the node, and a literal passed here must not be written through it.
  s->variable = const_cast<char *>(variable);
  s->value = const_cast<char *>(value);
  s->set_scope = scope;
  s->node = node;
  return s;
}

char *single_name(char *text) {
  // Null skips the conversion, since strlen needs a real string, and comes back as null.
  if (text != nullptr) cata_name_from_user(text, std::strlen(text));
  return text;
}

VariableShowStmt *make_var_show(const char *variable) {
  VariableShowStmt *s = new_node<VariableShowStmt>(T_VariableShowStmt);
  s->variable = const_cast<char *>(variable);
  return s;
}

TransactionStmt *make_trans(int kind, char *savepoint) {
  TransactionStmt *t = new_node<TransactionStmt>(T_TransactionStmt);
  t->trans_kind = kind;
  t->savepoint = savepoint;
  return t;
}

LoginStmt *make_login(char *database, char *user, char *password) {
  LoginStmt *l = new_node<LoginStmt>(T_LoginStmt);
  l->database = database;
  l->user = user;
  l->password = password;
  return l;
}

ListenStmt *make_listen(NodeTag tag, char *channel) {
  // LISTEN and UNLISTEN share this struct, so the caller's tag is all that tells the two
  // statements apart.
  ListenStmt *l = new_node<ListenStmt>(tag);
  l->channel = channel;
  return l;
}
