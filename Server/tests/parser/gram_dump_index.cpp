// Dumps of the index, view, sequence and trigger nodes for the grammar
// tests. Fields with a meaningful zero or a default (index type, parallel
// numbers, wait, partitioning scope, create mode) are always shown; the
// others when set. Partitioning clauses belong to the storage clauses and
// are shown by their tag only.
#include <string>

#include "gram_dump.h"
#include "parser/gram_index.h"

namespace {

// Formats the index, view, sequence and trigger nodes, and registers each formatter under its tag
// when the program starts. From then on dump_node reaches these functions through its map, and
// they call dump_node and dump_list for nested expressions and lists. The small helpers at the top
// add their own leading space, and those for optional values return nothing for null, so the
// pieces can be joined without further tests.
std::string num(int v) { return std::to_string(v); }

// Tests the pointer and not the text, so an option given as an empty string still shows, as in "
// filter=''", and differs from one not given.
std::string opt_text(const char *label, const char *s) {
  return s ? std::string(" ") + label + "='" + s + "'" : "";
}

// Tells which kind of clause is attached, or that there is none. Differences inside the clause do
// not change the dump.
std::string tag_of(const char *label, const void *n) {
  return n ? std::string(" ") + label + "=<" + num(node_tag(n)) + ">" : "";
}

std::string par(int p, int p2) { return " par=" + num(p) + "," + num(p2); }

std::string dump_index_elem(const void *p) {
  auto e = static_cast<const IndexElem *>(p);
  std::string s = str_or(e->column);
  if (e->args) {
    std::string a = dump_list(e->args);
    // Swaps the square brackets of the list for round ones: column NAME with argument 10 gives
    // "[10]", then "NAME(10)". The list text has at least its two brackets, so size minus 2 cannot
    // go below zero.
    s += "(" + a.substr(1, a.size() - 2) + ")";
  }
  if (e->descending) s += " DESC";
  return s;
}

// Keys that are IndexElem nodes come back to dump_index_elem through dump_list and the registered
// map. With index I, table T, key A and the other fields zero or null, the line is "INDEX{I ON
// T[A] type=<null> scope=0 par=0,0 wait=0}".
std::string dump_index(const void *p) {
  auto i = static_cast<const IndexStmt *>(p);
  std::string s = "INDEX{";
  if (i->unique) s += "UNIQUE ";
  if (i->if_not_exists) s += "IFNE ";
  s += str_or(i->index) + " ON " + str_or(i->table) + dump_list(i->keys);
  s += " type=" + str_or(i->index_type);
  s += opt_text("voc", i->vocable_table) + opt_text("filter", i->filter) + opt_text("lexer", i->lexer);
  if (i->every_n) s += " every=" + num(i->every_n);
  s += " scope=" + num(i->parti_scope);
  s += tag_of("part", i->partitioning) + tag_of("sub", i->subpartitioning);
  if (i->online) s += " ONLINE";
  if (i->dml_flags) s += " dml=" + num(i->dml_flags);
  return s + par(i->parallel, i->parallel2) + " wait=" + num(i->wait) + "}";
}

// k tells which form of the statement was parsed. The optional fields follow in a fixed order, so
// one set by the wrong form shows up as an extra piece.
std::string dump_alter_index(const void *p) {
  auto a = static_cast<const AlterIndexStmt *>(p);
  std::string s = "ALTERINDEX{" + str_or(a->index) + " k=" + num(a->alter_kind);
  if (a->new_name) s += " to=" + std::string(a->new_name);
  if (a->partition) s += " part=" + std::string(a->partition);
  if (a->parti_kind) s += " pk=" + num(a->parti_kind);
  if (a->parti_values) s += " vals=" + dump_list(a->parti_values);
  return s + " wait=" + num(a->wait) + "}";
}

std::string dump_extend(const void *p) {
  auto e = static_cast<const ExtendStmt *>(p);
  std::string s = "EXTEND{" + str_or(e->index);
  if (e->where_clause) s += " where=" + dump_node(e->where_clause);
  return s + "}";
}

std::string dump_reindex(const void *p) {
  auto r = static_cast<const ReindexStmt *>(p);
  std::string s = "REINDEX{k=" + num(r->reindex_kind) + " " + str_or(r->name);
  if (r->partition) s += " part=" + std::string(r->partition);
  if (r->force) s += " FORCE";
  if (r->fast) s += " FAST";
  if (r->online) s += " ONLINE";
  return s + par(r->parallel, r->parallel2) + " wait=" + num(r->wait) + "}";
}

std::string dump_view(const void *p) {
  auto v = static_cast<const ViewStmt *>(p);
  std::string s = "VIEW{m=" + num(v->create_mode) + " ";
  if (v->if_not_exists) s += "IFNE ";
  s += str_or(v->view);
  // Columns are dumped as nodes here, unlike the update columns of a trigger, which are plain
  // strings and go through dump_names.
  if (v->columns) s += dump_list(v->columns);
  // A view without a query shows " AS -".
  s += " AS " + dump_node(v->query);
  if (v->view_option) s += " opt=" + num(v->view_option);
  return s + opt_text("comment", v->comment) + "}";
}

// The options are read directly as SeqOption and have no registered dumper, so the list must not
// go to dump_list. Each shows its code and, if present, its value as text: code 1 with value 5 and
// then code 3 without one give "[1:5,3]". A value of "0" still shows, because the pointer is
// tested.
std::string seq_options(const List *l) {
  std::string s = "[";
  for (const List *c = l; c; c = c->next) {
    auto o = static_cast<const SeqOption *>(lfirst(c));
    if (c != l) s += ",";
    s += num(o->code);
    if (o->value) s += std::string(":") + o->value;
  }
  return s + "]";
}

std::string dump_create_seq(const void *p) {
  auto q = static_cast<const CreateSeqStmt *>(p);
  std::string s = "SEQ{";
  if (q->if_not_exists) s += "IFNE ";
  s += str_or(q->sequence) + " " + seq_options(q->options);
  return s + opt_text("comment", q->comment) + "}";
}

std::string dump_alter_seq(const void *p) {
  auto q = static_cast<const AlterSeqStmt *>(p);
  return "ALTERSEQ{" + str_or(q->sequence) + " " + seq_options(q->options) + "}";
}

std::string dump_trigger(const void *p) {
  auto t = static_cast<const CreateTrigStmt *>(p);
  std::string s = "TRIG{m=" + num(t->create_mode) + " ";
  if (t->if_not_exists) s += "IFNE ";
  s += str_or(t->trigger) + " lang=" + str_or(t->language) + " class=" + str_or(t->object_class);
  if (t->table) s += " ON " + std::string(t->table);
  s += " t=" + num(t->timing) + " e=" + num(t->events);
  if (t->update_cols) s += " cols=" + dump_names(t->update_cols);
  if (t->new_alias) s += " new=" + std::string(t->new_alias);
  if (t->old_alias) s += " old=" + std::string(t->old_alias);
  s += " row=" + num(t->row_level);
  if (t->when_cond) s += " when=" + dump_node(t->when_cond);
  // For declarations, body and handlers just the number of elements is shown, so a two-statement
  // body gives " body=2" whatever the statements are. A test that cares about their contents must
  // look at the nodes themselves.
  if (t->declarations) s += " decl=" + num(length(t->declarations));
  if (t->body) s += " body=" + num(length(t->body));
  if (t->handlers) s += " handlers=" + num(length(t->handlers));
  return s + opt_text("comment", t->comment) + "}";
}

// The event bits come first, then the columns if there are some, for example "EV{4 [A,B]}".
std::string dump_trig_event(const void *p) {
  auto e = static_cast<const TriggerEvent *>(p);
  return "EV{" + num(e->events) + (e->columns ? " " + dump_names(e->columns) : "") + "}";
}

// Both names are shown even when null, so it is visible which of the two was given.
std::string dump_trig_alias(const void *p) {
  auto a = static_cast<const TriggerRefAlias *>(p);
  return "REF{new=" + str_or(a->new_alias) + " old=" + str_or(a->old_alias) + "}";
}

// The constant exists for its initialiser, which makes the calls. The chain goes on because
// gram_dump_register returns true; a false result would leave the tags after it unregistered, and
// their nodes would come out as "<tag N>".
const bool registered_index = gram_dump_register(T_IndexElem, dump_index_elem) &&
                        gram_dump_register(T_IndexStmt, dump_index) &&
                        gram_dump_register(T_AlterIndexStmt, dump_alter_index) &&
                        gram_dump_register(T_ExtendStmt, dump_extend) &&
                        gram_dump_register(T_ReindexStmt, dump_reindex) &&
                        gram_dump_register(T_ViewStmt, dump_view) &&
                        gram_dump_register(T_CreateSeqStmt, dump_create_seq) &&
                        gram_dump_register(T_AlterSeqStmt, dump_alter_seq) &&
                        gram_dump_register(T_CreateTrigStmt, dump_trigger) &&
                        gram_dump_register(T_TriggerEvent, dump_trig_event) &&
                        gram_dump_register(T_TriggerRefAlias, dump_trig_alias);

}  // namespace
