// Compact dump of raw trees: every field a production can set is shown when
// it is not null or zero, so that a wrong tree gives a different line.
#include "gram_dump.h"

#include <map>
#include <string>

// Turns a raw tree into one line of text by walking it recursively. dump_node reads the tag of a
// node and either formats it in place or passes it to a helper, and the helpers call dump_node and
// dump_list again for their children. Tags its switch does not handle are looked up in a map that
// gram_dump_register fills, so that map must be filled before the first dump. A tag found in
// neither place comes out as "<tag N>". The texts are compared literally with expected ones, so a
// change of spacing, order or letters here changes what the tests must expect.
std::string str_or(const char *s) { return s ? s : "<null>"; }

// The cells hold plain C strings, not nodes. Such a list must come here and not to dump_list,
// which would read the first bytes of a string as a tag. A null list gives "[]".
std::string dump_names(const List *l) {
  std::string s = "[";
  for (const List *c = l; c; c = c->next) {
    if (c != l) s += ",";
    s += lfirst(c) ? static_cast<const char *>(lfirst(c)) : "-";
  }
  return s + "]";
}

namespace {

// Dumpers registered by the other files of this test program, by tag.
std::map<int, GramDumpFn> &extra_dumpers() {
  // The map is built on the first call. Registrations run from static initialisers of other files,
  // whose order between files is not fixed, so a plain global map might still be unbuilt when the
  // first one arrives.
  static std::map<int, GramDumpFn> m;
  return m;
}

// Walks the chain of parts through next. A name after the first part gets a dot, while a call or a
// parameter is appended without one: the parts A, B and a call with the constant 1 give "A.B(1)".
// A null chain gives an empty text.
std::string dump_ident(const Ident *i) {
  std::string out;
  bool first = true;
  for (; i; i = reinterpret_cast<const Ident *>(i->next)) {
    switch (i->part_kind) {
      case IDENT_NAME:
        if (!first) out += '.';
        out += str_or(i->name);
        break;
      case IDENT_CALL: {
        if (i->name) {  // a name part marked as a call part (XMLATTRIBUTES)
          out += (first ? "" : ".") + std::string(i->name) + "!";
          // Leaves the switch but not the loop, so first is still cleared below and the next name
          // gets its dot.
          break;
        }
        out += '(';
        if (i->distinct_arg) out += "DISTINCT ";
        if (i->star_arg) out += "*:";
        // dump_list puts its items in square brackets, which are swapped for round ones here:
        // "[1,2]" loses its first character, then pop_back takes the "]" off out. With no
        // arguments "[]" shrinks to nothing, so a starred call without arguments gives "(*:)".
        out += dump_list(i->args).substr(1);
        out.pop_back();
        out += ')';
        if (i->within_group) out += " WG" + dump_list(i->within_group);
        break;
      }
      case IDENT_PARAM:
        // Gives "?1" for an unnamed parameter 1 and "?1:X" when it also carries the name X.
        out += "?" + std::to_string(i->param_no);
        if (i->name) out += std::string(":") + i->name;
        break;
      default:
        out += "<part?>";
    }
    first = false;
  }
  return out;
}

// The letter or quotes around a value keep literals of different kinds apart even when their
// characters agree: 15 is an integer, N15 a numeric, '15' a string and X'15' a hex string. Quotes
// inside a string are not doubled.
std::string dump_const(const ConstNode *c) {
  std::string v;
  switch (c->val.tag) {
    case T_Boolean:
      // Three-valued: 1 is TRUE, 0 is FALSE and the remaining values are UNKNOWN.
      v = c->val.val.ival == 1 ? "TRUE" : c->val.val.ival == 0 ? "FALSE" : "UNKNOWN";
      break;
    case T_Integer: v = std::to_string(c->val.val.ival); break;
    // Here and for the three string kinds below, str is appended as a C string and must not be
    // null.
    case T_Numeric: v = std::string("N") + c->val.val.str; break;
    case T_String: v = std::string("'") + c->val.val.str + "'"; break;
    case T_HexString: v = std::string("X'") + c->val.val.str + "'"; break;
    case T_BitString: v = std::string("B'") + c->val.val.str + "'"; break;
    case T_Null: v = "NULL"; break;
    default: v = "<val?>";
  }
  // A typed literal puts its type in front of the value, for example {DATE,-1}'2020-01-01' for the
  // type name DATE with modifier -1.
  if (c->type_name) v = std::string("{") + c->type_name + "," + std::to_string(c->type_mod) + "}" + v;
  return v;
}

std::string dump_type(const Typenam *t) {
  std::string s;
  if (t->kind) s += "K" + std::to_string(t->kind) + ":";
  s += str_or(t->name);
  char buf[32];
  snprintf(buf, sizeof buf, "/%X", static_cast<unsigned>(t->type_mod));
  // The unset value of the modifier is -1, not 0, so a modifier of 0 is shown as "/0" and -1
  // leaves no trace. Others appear in hex, for example 655364 as "/A0004".
  if (t->type_mod != -1) s += buf;
  if (t->varying) s += " var";
  if (t->no_default_len) s += " nolen";
  if (t->charset) s += std::string(" cs=") + t->charset;
  // auto_when holds a character code; the cast makes it appear as that character instead of a
  // number.
  if (t->auto_time) s += std::string(" auto=") + static_cast<char>(t->auto_when);
  if (t->array_bounds) s += " " + dump_list(t->array_bounds);
  if (t->elem_type) s += " of " + dump_node(t->elem_type);
  if (t->key_type) s += " by " + dump_node(t->key_type);
  if (t->max_elems) s += " max=" + std::to_string(t->max_elems);
  return s;
}

// Logical operators and null tests are written like calls, the rest infix in parentheses, so
// nesting can be read without knowing precedence. NOT takes its operand from right, but the two
// null tests take theirs from left.
std::string dump_op(const OpNode *o) {
  std::string s;
  switch (o->op_kind) {
    case OP_AND: return "AND(" + dump_node(o->left) + "," + dump_node(o->right) + ")";
    case OP_OR: return "OR(" + dump_node(o->left) + "," + dump_node(o->right) + ")";
    case OP_NOT: return "NOT(" + dump_node(o->right) + ")";
    case OP_ISNULL: return "ISNULL(" + dump_node(o->left) + ")";
    case OP_NOTNULL: return "NOTNULL(" + dump_node(o->left) + ")";
    default: break;
  }
  s = "(";
  // A prefix operator has no left operand and drops out here: a minus before 5 gives "(- 5)",
  // while A minus 5 gives "(A - 5)".
  if (o->left) s += dump_node(o->left) + " ";
  s += str_or(o->op_name);
  // The right operand is dumped without a test, so a missing one shows as "-" instead of
  // vanishing.
  s += " " + dump_node(o->right);
  if (o->escape) s += " ESC " + dump_node(o->escape);
  if (o->outer_join) s += " OJ" + std::to_string(o->outer_join);
  if (o->call_form) s += " CF";
  return s + ")";
}

// Starts with the separating space, so that callers can append the result directly to what they
// have.
std::string field(const char *name, const std::string &v) { return std::string(" ") + name + "=" + v; }

// A set operation shows its number and its two arms, each dumped in full through dump_node; a
// plain query shows its target list instead. The clauses after that are common to both, so a sort
// list or limit on a whole union appears after the R arm, outside the braces of either arm.
std::string dump_select(const SelectStmt *s) {
  std::string o = "SELECT{";
  if (s->set_op) {
    o += "op" + std::to_string(s->set_op) + (s->set_all ? " ALL" : "");
    o += field("L", dump_node(s->larg)) + field("R", dump_node(s->rarg));
    if (s->corresponding) o += field("corr", dump_names(s->corresponding));
  } else {
    // GramTest::expr cuts off the head "SELECT{[" and the last two characters to get at a single
    // expression. The target list must therefore come directly after the brace, and a query with
    // nothing but targets must add nothing more before the closing brace.
    o += dump_list(s->target_list);
  }
  if (s->hint) o += field("hint", s->hint);
  if (s->bulk) o += " BULK";
  if (s->into_list) o += field("into", dump_list(s->into_list));
  if (s->distinct) o += " DISTINCT";
  if (s->with_list) o += field("with", dump_list(s->with_list));
  if (s->from_list) o += field("from", dump_list(s->from_list));
  if (s->where_clause) o += field("where", dump_node(s->where_clause));
  if (s->connect_by) o += field("cb", dump_node(s->connect_by));
  if (s->start_with) o += field("sw", dump_node(s->start_with));
  if (s->start_first) o += " sf";
  if (s->nocycle) o += " nocycle";
  if (s->keep_cond) o += field("keep", dump_node(s->keep_cond));
  if (s->group_list) o += field("group", dump_list(s->group_list));
  if (s->having) o += field("having", dump_node(s->having));
  if (s->sort_list) o += field("sort", dump_list(s->sort_list));
  if (s->offset) o += field("offset", dump_node(s->offset));
  if (s->limit) o += field("limit", dump_node(s->limit));
  if (s->limit_comma) o += " comma";
  if (s->for_update) o += field("fu", dump_names(s->for_update));
  // One flag guards three numbers, so zeros among them are still shown once snapshot is set.
  if (s->snapshot)
    o += " snap=" + std::to_string(s->snap_no) + "," + std::to_string(s->snap_after) + "," +
         std::to_string(s->snap_start);
  return o + "}";
}

// A null alias gives an empty text, which lets callers append the result without a test. With
// column names the result looks like " AS X[A,B]".
std::string dump_alias(const AliasNode *a) {
  if (a == nullptr) return "";
  std::string s = std::string(" AS ") + str_or(a->name);
  if (a->col_names) s += dump_names(a->col_names);
  return s;
}

std::string dump_window(const WindowExpr *w) {
  std::string s = "OVER(";
  // The function goes in front of the text begun above: a call ROW_NUMBER with partition column A
  // gives "ROW_NUMBER() OVER(P[A])". Without func the text starts with "OVER(".
  if (w->func) s = dump_node(w->func) + " " + s;
  if (w->partition_by) s += "P" + dump_list(w->partition_by);
  if (w->order_by) s += "O" + dump_list(w->order_by);
  // The flags are a bit set and are printed in hex, so that single bits can be read off the
  // digits.
  if (w->frame_flags) {
    char buf[32];
    snprintf(buf, sizeof buf, "F%X", static_cast<unsigned>(w->frame_flags));
    s += buf;
  }
  if (w->win_start_offset) s += " so=" + std::to_string(w->win_start_offset);
  if (w->win_end_offset) s += " eo=" + std::to_string(w->win_end_offset);
  if (w->start_expr) s += " se=" + dump_node(w->start_expr);
  if (w->end_expr) s += " ee=" + dump_node(w->end_expr);
  return s + ")";
}

}  // namespace

// Cells must be null or point to nodes, since dump_node reads a tag from what they point to. A
// null element keeps its place as "-", so [A,-] differs from [A].
std::string dump_list(const List *l) {
  std::string s = "[";
  for (const List *c = l; c; c = c->next) {
    if (c != l) s += ",";
    s += dump_node(lfirst(c));
  }
  return s + "]";
}

// Takes an untyped pointer because list cells are untyped. The tag is read first and decides the
// cast, so a node with a wrong tag would be read with the wrong layout. Null gives "-", which
// keeps the position of a missing child visible in forms with a fixed number of operands.
std::string dump_node(const void *p) {
  if (p == nullptr) return "-";
  const Node *n = static_cast<const Node *>(p);
  switch (n->tag) {
    case T_Ident: return dump_ident(reinterpret_cast<const Ident *>(n));
    case T_IdentArray: {
      std::string s = "ARR ";
      // Follows the chain of subscripts and joins the pieces without a separator, since the
      // brackets already divide them: A with 1 followed by B with 2 gives "ARR A[1]B[2]".
      for (auto a = reinterpret_cast<const IdentArray *>(n); a;
           a = reinterpret_cast<const IdentArray *>(a->next_subscript))
        s += str_or(a->id.name) + dump_list(a->id.args);
      return s;
    }
    case T_NamedArg: {
      auto a = reinterpret_cast<const NamedArg *>(n);
      return std::string(a->name) + "=>" + dump_node(a->value);
    }
    case T_ConstNode: return dump_const(reinterpret_cast<const ConstNode *>(n));
    // A bare integer value gets an I, so that I5 is not mistaken for 5, the dump of an integer
    // constant node.
    case T_Integer: return "I" + std::to_string(intVal(reinterpret_cast<const Value *>(n)));
    case T_Typenam: return dump_type(reinterpret_cast<const Typenam *>(n));
    case T_OpNode: return dump_op(reinterpret_cast<const OpNode *>(n));
    case T_BoolTestNode: {
      auto b = reinterpret_cast<const BoolTestNode *>(n);
      return "BT" + std::to_string(b->test) + "(" + dump_node(b->expr) + ")";
    }
    case T_SubLinkNode: {
      auto s = reinterpret_cast<const SubLinkNode *>(n);
      std::string o = "SUBLINK" + std::to_string(s->sublink_kind);
      if (s->op_name) o += std::string(" ") + s->op_name;
      if (s->match_type) o += " m" + std::to_string(s->match_type);
      if (s->left_exprs) o += " " + dump_list(s->left_exprs);
      return o + " " + dump_node(s->subselect);
    }
    case T_InListNode: {
      auto i = reinterpret_cast<const InListNode *>(n);
      return std::string(i->not_in ? "NOTIN(" : "IN(") + dump_node(i->expr) + "," + dump_list(i->values) + ")";
    }
    case T_VInListNode: {
      auto v = reinterpret_cast<const VInListNode *>(n);
      std::string rows;
      // Each cell of rows is itself a list without a tag, so it goes straight to dump_list and not
      // through dump_node. Columns A and B against the rows (1,2) and (3,4) give
      // "VIN([A,B],[1,2][3,4])".
      for (const List *c = v->rows; c; c = c->next) rows += dump_list(static_cast<const List *>(lfirst(c)));
      return std::string(v->not_in ? "VNOTIN(" : "VIN(") + dump_list(v->exprs) + "," + rows + ")";
    }
    case T_BetweenNode: {
      auto b = reinterpret_cast<const BetweenNode *>(n);
      return std::string(b->not_between ? "NOTBETWEEN(" : "BETWEEN(") + dump_node(b->expr) + "," +
             dump_node(b->low) + "," + dump_node(b->high) + ")";
    }
    case T_PriorNode: return "PRIOR(" + dump_node(reinterpret_cast<const PriorNode *>(n)->expr) + ")";
    case T_MemberOfNode: {
      auto m = reinterpret_cast<const MemberOfNode *>(n);
      return "MEMBEROF(" + dump_node(m->value) + "," + dump_node(m->array) + ")";
    }
    case T_CastNode:
    case T_XmlCastNode: {
      auto c = reinterpret_cast<const CastNode *>(n);
      return std::string(n->tag == T_CastNode ? "CAST(" : "XMLCAST(") + dump_node(c->expr) + " AS " +
             dump_node(c->type) + ")";
    }
    case T_CoalesceNode: return "COALESCE" + dump_list(reinterpret_cast<const ArgsNode *>(n)->args);
    case T_LeastNode: return "LEAST" + dump_list(reinterpret_cast<const ArgsNode *>(n)->args);
    case T_GreatestNode: return "GREATEST" + dump_list(reinterpret_cast<const ArgsNode *>(n)->args);
    case T_CursorAttrNode: {
      auto c = reinterpret_cast<const CursorAttrNode *>(n);
      return dump_node(c->cursor) + "%" + c->attr;
    }
    case T_UserVarNode: return std::string("@") + reinterpret_cast<const UserVarNode *>(n)->name;
    case T_ArrayExpr: return "ARRAY" + dump_list(reinterpret_cast<const ArrayExpr *>(n)->elements);
    case T_WindowExpr: return dump_window(reinterpret_cast<const WindowExpr *>(n));
    case T_CaseNode: {
      auto c = reinterpret_cast<const CaseNode *>(n);
      // A CASE without an operand starts with "CASE(-", for example "CASE(- W (A = 1) T 2 E 3)".
      std::string s = "CASE(" + dump_node(c->arg);
      for (const List *w = c->whens; w; w = w->next) {
        auto cw = static_cast<const CaseWhenNode *>(lfirst(w));
        s += " W " + dump_node(cw->cond) + " T " + dump_node(cw->result);
      }
      if (c->default_expr) s += " E " + dump_node(c->default_expr);
      return s + ")";
    }
    case T_NvlNode: {
      auto v = reinterpret_cast<const NvlNode *>(n);
      // The third place is filled in both spellings, so a call without if_not_null ends in ",-)".
      return std::string(v->is_ifnull ? "IFNULL(" : "NVL(") + dump_node(v->arg) + "," + dump_node(v->if_null) +
             "," + dump_node(v->if_not_null) + ")";
    }
    case T_IfExprNode: {
      auto f = reinterpret_cast<const IfExprNode *>(n);
      return "IF(" + dump_node(f->cond) + "," + dump_node(f->then_expr) + "," + dump_node(f->else_expr) + ")";
    }
    case T_JsonValueExpr: {
      auto j = reinterpret_cast<const JsonValueExpr *>(n);
      return "JSON_VALUE(" + dump_node(j->expr) + "," + dump_node(j->path) + "," + dump_node(j->ret_type) +
             ",E:" + dump_node(j->on_empty) + ",R:" + dump_node(j->on_error) + ")";
    }
    case T_JsonBehaviorNode: return "B(" + dump_node(reinterpret_cast<const JsonBehaviorNode *>(n)->default_val) + ")";
    case T_JsonArrayAggNode: {
      auto j = reinterpret_cast<const JsonArrayAggNode *>(n);
      return "JSON_ARRAYAGG(" + dump_node(j->expr) + "," + dump_node(j->window) + ")";
    }
    case T_JsonObjectAggNode: {
      auto j = reinterpret_cast<const JsonObjectAggNode *>(n);
      return "JSON_OBJECTAGG(" + dump_node(j->key) + "," + dump_node(j->value) + "," + dump_node(j->window) + ")";
    }
    case T_AliasNode: {
      auto a = reinterpret_cast<const AliasNode *>(n);
      return std::string(str_or(a->name)) + (a->col_names ? dump_names(a->col_names) : "");
    }
    case T_TargetNode: {
      auto t = reinterpret_cast<const TargetNode *>(n);
      return dump_node(t->expr) + (t->alias ? std::string(" AS ") + t->alias : "");
    }
    case T_TabNode: {
      auto t = reinterpret_cast<const TabNode *>(n);
      // A table without a name is taken as a table function and shown by its expression.
      std::string s = t->name ? t->name : "TABLE(" + dump_node(t->func_expr) + ")";
      if (t->db_link) s += std::string("@") + t->db_link;
      if (t->parti_clip)
        s += std::string(t->parti_clip->level ? " SUBPART" : " PART") + dump_names(t->parti_clip->names);
      return s + dump_alias(t->alias);
    }
    case T_JoinNode: {
      auto j = reinterpret_cast<const JoinNode *>(n);
      std::string s = "JOIN" + std::to_string(j->join_type) + (j->natural ? "N" : "") + "(" + dump_node(j->left) +
                      "," + dump_node(j->right);
      if (j->using_cols) s += " USING" + dump_names(j->using_cols);
      if (j->on_cond) s += " ON " + dump_node(j->on_cond);
      // The alias stands after the closing parenthesis because it names the whole join; aliases of
      // the two sides are inside.
      return s + ")" + dump_alias(j->alias);
    }
    case T_SubQryNode: {
      auto q = reinterpret_cast<const SubQryNode *>(n);
      return "SUBQ(" + dump_node(q->subselect) + ")" + dump_alias(q->alias);
    }
    case T_SortByNode: {
      auto s = reinterpret_cast<const SortByNode *>(n);
      return dump_node(s->expr) + " " + s->order_op + (s->nulls_order ? " N" + std::to_string(s->nulls_order) : "");
    }
    case T_GroupSetNode: {
      auto g = reinterpret_cast<const GroupSetNode *>(n);
      return "GS" + std::to_string(g->group_kind) + dump_list(g->items);
    }
    case T_SelectStmt: return dump_select(reinterpret_cast<const SelectStmt *>(n));
    default: break;
  }
  // Each case above returns, so only tags without a case get here. Registering a tag that has a
  // case has no effect.
  auto it = extra_dumpers().find(n->tag);
  if (it != extra_dumpers().end()) return it->second(n);
  // a list element that is a name string: printable bytes are shown as text
  return "<tag " + std::to_string(n->tag) + ">";
}

// A second registration of a tag replaces the first. The result is true so that calls can
// initialise a static constant and be chained with &&.
bool gram_dump_register(int tag, GramDumpFn fn) {
  extra_dumpers()[tag] = fn;
  return true;
}
