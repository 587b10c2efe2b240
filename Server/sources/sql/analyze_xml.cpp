// The XML expression forms: XMLCAST (folded into a constant when its
// operand is known, otherwise one node on the query's shared expressions)
// and the escaping of constructor arguments: a value that is not markup
// already gets an escaping call around it (folded at once when constant),
// so XMLELEMENT, XMLFOREST and XMLATTRIBUTES never turn data into markup.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "sql/analyze_param.h"
#include "sql/analyze_xml.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/xml/xml_sql.h"

extern Method xml_escape_content_mthd;
extern Method xml_escape_attr_mthd;

namespace {

TypeID tid_of(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : 0; }

bool known(const Expr *e) {
  return e->tag == T_ExprConst || (e->tag == T_ExprParam && tid_of(e) != TID_NULL && req_params_bindable());
}

bool is_func(const Expr *e, SysFuncFn fn) {
  return e->tag == T_ExprFunc && reinterpret_cast<const ExprFunc *>(e)->func_kind == 0 &&
         reinterpret_cast<const ExprFunc *>(e)->func != nullptr &&
         static_cast<const Method *>(reinterpret_cast<const ExprFunc *>(e)->func)->func == fn;
}

// Markup already: an XML value, or a call of a constructor, XMLAGG,
// XMLQUERY or EXTRACT.
bool is_markup(const Expr *e) {
  if (tid_of(e) == TID_XML) return true;
  if (is_func(e, xml_element) || is_func(e, xml_forest) || is_func(e, xml_query) || is_func(e, xml_extract))
    return true;
  if (e->tag == T_ExprAggr) {
    const AggrNode *a = reinterpret_cast<const ExprAggr *>(e)->aggr;
    return a != nullptr && a->aggre != nullptr && a->aggre->result == xmlagg_result;
  }
  return false;
}

// Values whose text is digits, signs, points and exponents only: nothing
// to escape.
bool plain_number(const Expr *e) {
  switch (tid_of(e)) {
    case TID_I1: case TID_I2: case TID_I4: case TID_I8: case TID_NUM: case TID_R4: case TID_R8:
      return true;
    default:
      return false;
  }
}

Expr *escaped(Query *q, Expr *e, bool attr) {
  Method *m = attr ? &xml_escape_attr_mthd : &xml_escape_content_mthd;
  TType *ch = get_type(TID_CHAR);
  TypeID *types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * 2));
  types[0] = tid_of(e);
  if (known(e)) {
    const auto *k = reinterpret_cast<const ExprConst *>(e->tag == T_ExprConst ? e : param2const(q, e));
    ZPVar v{};
    var_copy(&v, &k->value);
    ExprConst *c = make_const(ch, -1);
    SysFuncArgs sa{1, types, &v};
    try {
      m->func(&sa, &c->value);
    } catch (...) {
      var_free(&v);
      throw;
    }
    var_free(&v);
    return reinterpret_cast<Expr *>(c);
  }
  ExprFunc *f = new_node<ExprFunc>(T_ExprFunc);
  f->typmod = -1;
  f->type = ch;
  f->func_name = const_cast<char *>(m->name);
  f->argc = 1;
  f->arg_types = types;
  f->args = lappend(nullptr, e);
  f->func = m;
  f->func_kind = 0;
  return reinterpret_cast<Expr *>(f);
}

}  // namespace

bool xml_escape_args(Query *q, const Method *m, std::vector<Expr *> &args, TypeID *types, bool *all_known) {
  int first, step;
  bool attr = false;
  if (m->func == xml_element) {
    first = 2;
    step = 1;
  } else if (m->func == xml_forest) {
    first = 1;
    step = 2;
  } else if (m->func == xml_attributes) {
    first = 1;
    step = 2;
    attr = true;
  } else {
    return false;
  }
  bool still_known = true;
  for (size_t i = static_cast<size_t>(first); i < args.size(); i += static_cast<size_t>(step)) {
    Expr *&e = args[i];
    if ((!attr && is_markup(e)) || plain_number(e)) continue;
    e = escaped(q, e, attr);
    types[i] = TID_CHAR;
  }
  for (Expr *e : args) still_known = still_known && known(e);
  *all_known = still_known;
  return true;
}

Expr *xmlcast(const ZPVar *value, TType *target, int modifier) {
  ExprConst *c = make_const(target, modifier);
  xmlcast_value(value, target->type_id, modifier, &c->value);
  return reinterpret_cast<Expr *>(c);
}

// Contract: the target type by name first (70); CHAR without a written
// length is CHAR(1) outside the MYSQL mode; an operand that is not XML
// raises 1437; a known operand folds into a constant; a parameter operand
// shares the node an earlier XMLCAST of it made.
Expr *parse_xmlcast(Query *q, Node *n) {
  CastNode *c = reinterpret_cast<CastNode *>(n);
  Typenam *tn = c->type;
  const char *name = tn != nullptr && tn->name ? tn->name : "";
  TType *t = get_type(name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, name);
  int32_t len = tn->type_mod;
  if (t->type_id == TID_CHAR && len == -1 && !tn->no_default_len) {
    Thd *thd = curr_thd();
    if (thd->conn == nullptr || thd->conn->compat_mode != CMODE_MYSQL) len = 1;
  }
  Expr *e = parse_expr(q, c->expr);
  if (tid_of(e) != TID_XML) zp_raise(ZP_ERROR, ERR_XMLCAST_TYPE);
  if (known(e)) {
    const auto *k = reinterpret_cast<const ExprConst *>(e->tag == T_ExprConst ? e : param2const(q, e));
    Expr *r = xmlcast(&k->value, t, len);
    r->type = t;
    return r;
  }
  if (q != nullptr && e->tag == T_ExprParam) {
    foreach_cell(cell, q->shared_exprs) {
      Expr *x = static_cast<Expr *>(lfirst(cell));
      if (x->tag == T_ExprXmlCast && reinterpret_cast<ExprCast *>(x)->arg == e && x->type == t && x->typmod == len)
        return x;
    }
  }
  ExprCast *x = new_node<ExprCast>(T_ExprXmlCast);
  x->arg = e;
  x->type = t;
  x->typmod = len;
  x->name = e->name;
  if (q != nullptr) q->shared_exprs = lappend(q->shared_exprs, x);
  return reinterpret_cast<Expr *>(x);
}
