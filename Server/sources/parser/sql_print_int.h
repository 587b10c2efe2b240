// The tree printers' shared machinery: the printing state over an XString
// with its fragment, name and literal writers, the dispatch that the plain
// printer (sql_print.cpp) fills and the verbose printer (sql_print_verb.cpp)
// extends, and the small helpers both use. Only the two printers include it.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "parser/nodes.h"

struct ConstNode;
struct ExprConst;
struct ExprSubLink;
struct Ident;
struct InsertStmt;
struct AliasNode;
struct Query;
struct Relation;
struct SelectStmt;
struct TabNode;
struct Typenam;
struct TType;
struct WindowExpr;

namespace sqlprint {

// ASCII letters compared without regard to case; 1 when equal.
int ascii_ieq(const char *a, const char *b);
// Whether the first 8 bytes of n spell INTERVAL (any case).
bool is_interval_name(const char *n);
// The type id of an interval type name (0 when unknown).
int32_t interval_tid(const char *name);
// The descriptor whose name follows a parameter or an array constant: the
// type id with bit 0x8000 cleared (ids up to 0xFFFF), a scalar, the REF
// CURSOR type, a scalar array or a user-defined type; null when none.
TType *param_type(int32_t tid);

// One printing of a tree into out. node() bounds the nesting and hands the
// node to dispatch(); every child goes back through node(), so a printer
// that overrides dispatch() sees every node of the tree.
struct Printer {
  XString &out;
  int depth = 0;

  explicit Printer(XString &o) : out(o) {}
  Printer(const Printer &) = delete;
  Printer &operator=(const Printer &) = delete;
  virtual ~Printer() = default;

  void put(const char *s) { out += s; }
  void putf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void num(int64_t v);
  // A quoted name (nothing for null).
  void name(const char *n);
  // A quoted string literal of the session character set, written as UTF-8
  // (len < 0: up to the terminator).
  void literal(const char *s, int len = -1);
  // The nodes of l with sep between them.
  void items(List *l, const char *sep = ",");
  void names(List *l);
  void node_name(Node *n);

  void node(Node *n);
  // The text of one non-null node.
  virtual void dispatch(Node *n);

  void raw_const(ConstNode *c);
  void typed_suffix(const char *type_name, int type_mod);
  void typenam(Typenam *t);
  void ident(Ident *id);
  void window(WindowExpr *w);
  void select(SelectStmt *s);
  void insert_src(InsertStmt *i, bool merge);
  void set_list(List *l);
  void alias_cols(AliasNode *a);
  bool xmltable(TabNode *t);
  void expr_const(ExprConst *e);
  void expr_sublink(ExprSubLink *s);
  void query(Query *q);
  void setop_input(Relation *r);
  void analysed(Node *n);
};

// The interval qualifier of type id tid under modifier mod (" YEAR(2) TO
// MONTH" ...); sec_default is SECOND's leading precision when none is given.
void interval_qualifier(Printer &p, int32_t tid, int mod, int sec_default);

}  // namespace sqlprint
