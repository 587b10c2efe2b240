// Nodes of the session and transaction statements: SET and SHOW of session
// variables, SET of user variables, SET CONSTRAINTS, transaction control,
// USE / LOGOUT DATABASE, DROP and ABORT SESSION, NOTIFY / LISTEN / UNLISTEN.
// Every statement node starts with the common statement head (tag, location
// words, parallel, dml_flags); the grammar fills the location words of the
// session-kill statements only, the statement list those of every statement.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"

#define ZP_SESS_STMT_HEAD \
  ZP_LOC_HEAD;       \
  int32_t parallel;  \
  int32_t dml_flags

// VariableSetStmt.set_scope
enum { SET_SCOPE_PLAIN = 0, SET_SCOPE_SESSION = 3 };

struct VariableSetStmt {
  ZP_SESS_STMT_HEAD;
  char *variable;
  char *value;
  int32_t set_scope;
  int32_t node;  // -1 every node, 0 this node, else a node number
};

struct VariableShowStmt {
  ZP_SESS_STMT_HEAD;
  char *variable;
};

struct VarListSetStmt {
  ZP_SESS_STMT_HEAD;
  List *items;  // UserVarNode with name and value
};

struct ConstraintsSetStmt {
  ZP_SESS_STMT_HEAD;
  List *constraints;  // names; null for ALL
  uint8_t deferred;   // 1 DEFERRED, 0 IMMEDIATE
};

enum {
  TRANS_BEGIN = 6,
  TRANS_COMMIT = 7,
  TRANS_ROLLBACK = 8,
  TRANS_SAVEPOINT = 9,
  TRANS_RELEASE = 10,
};

struct TransactionStmt {
  ZP_SESS_STMT_HEAD;
  int32_t trans_kind;
  char *savepoint;
};

struct LoginStmt {
  ZP_SESS_STMT_HEAD;
  char *database;
  char *user;
  char *password;  // UTF-8
};

struct LogoutStmt {
  ZP_SESS_STMT_HEAD;
};

struct DropSessionStmt {
  ZP_SESS_STMT_HEAD;
  int32_t session_id;
  uint8_t immediate;
};

struct AbortSessionStmt {
  ZP_SESS_STMT_HEAD;
  int32_t session_id;
};

struct NotifyStmt {
  ZP_SESS_STMT_HEAD;
  char *channel;
  char *payload;  // UTF-8
};

// ListenStmt and UnlistenStmt ("*" for every channel).
struct ListenStmt {
  ZP_SESS_STMT_HEAD;
  char *channel;
};

VariableSetStmt *make_var_set(const char *variable, const char *value, int scope, int node);
// A string that names one object (SET SESSION AUTHORIZATION 'name'): its
// '.' belongs to the name, so it takes the stored form of a quoted name's
// dot, in place; the text itself is returned.
char *single_name(char *text);
VariableShowStmt *make_var_show(const char *variable);
TransactionStmt *make_trans(int kind, char *savepoint);
LoginStmt *make_login(char *database, char *user, char *password);
ListenStmt *make_listen(NodeTag tag, char *channel);
