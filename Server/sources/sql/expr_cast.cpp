// Casts and type names: when a cast node is made, when an expression is
// left as it is, when a constant is converted at once, and how the
// grammar's type names resolve to types.
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/domain.h"
#include "catalog/schobj_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "catalog/view.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

bool is_udt_kind(TypeID id) { return id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE; }

[[noreturn]] void no_cast(TType *from, TType *to) {
  zp_raise(ZP_ERROR, ERR_TYPE_CONVER, from->name ? from->name : "", to->name ? to->name : "");
}

// Steps 2 to 5 of both cast forms: true when e is returned as it is (it
// raises 75 for two different user-defined composite types). query_form
// selects the rules of the shared form.
bool keep_uncast(const Expr *e, TType *s, TType *t, int len, bool query_form) {
  const TypeID sid = s->type_id, tid = t->type_id;
  if (tid == TID_BIN && !s->is_large && sid != TID_BIT && sid != TID_VARBIT) return true;
  if (tid == TID_BLOB && s->is_large) return true;
  if (is_udt_kind(tid) && is_udt_kind(sid)) {
    if (s->db_id == t->db_id && s->udt_id == t->udt_id) return true;
    no_cast(s, t);
  }
  if (sid == tid &&
      (e->typmod == len || len < 1 || (tid == TID_CHAR && e->typmod >= 1 && e->typmod <= len - 1)))
    return true;
  if (tid == s->base_type_id && (e->typmod == len || len < 1)) return true;
  if (query_form) return tid_is_array(sid) && tid == TID_ARRAY;
  return sid == TID_STREAM && (tid == TID_CLOB || tid == TID_BLOB);
}

bool is_null_type(const TType *s) { return s->type_id == TID_NULL; }

// An untyped NULL or parameter takes the target type (and the length when
// it has none yet).
Expr *retype(Expr *e, TType *t, int len) {
  e->type = t;
  if (len >= 1 && e->typmod < 1) e->typmod = len;
  return e;
}

// The cast node of q's shared expressions over the same operand to the
// same type id and length word, or null.
Expr *find_shared_cast(Query *q, Expr *e, TType *t, int len) {
  foreach_cell(c, q->shared_exprs) {
    Expr *x = static_cast<Expr *>(lfirst(c));
    if (x->tag != T_ExprCast || x->typmod != len || x->type == nullptr || x->type->type_id != t->type_id) continue;
    if (expr_same_operand(reinterpret_cast<ExprCast *>(x)->arg, e)) return x;
  }
  return nullptr;
}

// The default length word of a type name written without one.
int32_t default_length(TypeID id, bool no_default_len) {
  switch (id) {
    case TID_NUM: return num_modifier(12, 0);
    case TID_TIME:
    case TID_TZ: return 3;
    case TID_DT:
    case TID_DTZ: return 6;
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI: return num_modifier(9, 0);
    case TID_Y2M: return num_modifier(8, 0);
    case TID_D2H:
    case TID_H2M: return num_modifier(7, 0);
    case TID_D2M: return num_modifier(6, 0);
    case TID_D2S:
    case TID_H2S:
    case TID_M2S: return num_modifier(7, 6);
    case TID_S: return num_modifier(9, 6);
    case TID_CHAR: return no_default_len ? -1 : 1;
    case TID_BIT: return 1;
    default: return -1;
  }
}

// A domain of that name in database db (qualified or not): its base type
// with the domain's length word, or no type when there is none.
DType lookup_domain(int db, const char *name, Domain &dom) {
  DType r{0, nullptr, -1};
  if (name == nullptr) return r;
  dom = get_domain(db, name, false);
  if (dom.domain_id == 0 || dom.type_name == nullptr) return r;
  r.type = get_type(dom.type_name);
  r.modifier = dom.length_word;
  return r;
}

// A type descriptor made for a type name (TABLE OF, REF CURSOR).
template <class T>
T *new_type_desc(int tag, TypeID id, const char *name) {
  T *d = static_cast<T *>(mc_alloc0(curr_mem(), sizeof(T)));
  d->tag = tag;
  d->type_id = id;
  d->name = const_cast<char *>(name);
  return d;
}

// %TYPE: "table.column" split at its last dot; the column's type and scale
// word, or no type when the table or the column is unknown.
DType column_type_of(const char *text) {
  DType r{0, nullptr, -1};
  const char *dot = text ? std::strrchr(text, '.') : nullptr;
  if (dot == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_REF, text ? text : "");
  size_t tl = static_cast<size_t>(dot - text);
  char *tab = static_cast<char *>(mc_alloc(curr_mem(), tl + 1));
  std::memcpy(tab, text, tl);
  tab[tl] = '\0';
  Thd *thd = curr_thd();
  Table *t = open_table(thd->db_id, tab, LOCK_IS, -1);
  if (t == nullptr) {
    open_view(thd->db_id, tab, LOCK_IS, -1);
    return r;
  }
  int32_t col = get_field_no(t, dot + 1);
  if (col < 0 || col >= t->field_num || t->fields[col].deleted) return r;
  r.type = t->fields[col].type;
  r.modifier = t->fields[col].scale;
  return r;
}

}  // namespace

// cast_expr: an untyped NULL is retyped; a value the cast would not change
// (binary targets of small values, BLOB targets of large values, the same
// composite type, the same type and a fitting length, the storage type) is
// returned as it is; a pair without conversion raises 75; anything else is
// make_expr_cast.
Expr *cast_expr(Expr *e, TType *t, int len) {
  TType *s = e->type;
  if (s == nullptr || is_null_type(s)) return retype(e, t, len);
  if (keep_uncast(e, s, t, len, false)) return e;
  if (!can_convert(s, t)) no_cast(s, t);
  return make_expr_cast(e, t, len);
}

// The shared form: the NULL array type is retyped too (and left alone for
// an ARRAY target), any array cast to ARRAY is kept, and a new cast node is
// looked up in and added to q's shared expressions.
Expr *cast_expr(Query *q, Expr *e, TType *t, int len) {
  if (q == nullptr) return cast_expr(e, t, len);
  TType *s = e->type;
  if (s == nullptr || is_null_type(s) || s->type_id == TID_ARR_BASE + TID_NULL) {
    if (t->type_id == TID_ARRAY) return e;
    return retype(e, t, len);
  }
  if (keep_uncast(e, s, t, len, true)) return e;
  if (!can_convert(s, t)) no_cast(s, t);
  if (Expr *found = find_shared_cast(q, e, t, len)) return found;
  Expr *r = make_expr_cast(e, t, len);
  if (r->tag == T_ExprCast) q->shared_exprs = lappend(q->shared_exprs, r);
  return r;
}

// Contract: the steps of cast_expr and of make_expr_cast's constant case,
// the value converted from a copy of the constant's (the conversion may take
// over its source).
bool cast_const_value(Expr *e, TType *t, int len, ZPVar *value) {
  if (e->tag != T_ExprConst) return false;
  TType *s = e->type;
  if (s == nullptr || is_null_type(s) || keep_uncast(e, s, t, len, false)) return false;
  if (!can_convert(s, t)) no_cast(s, t);
  const ExprConst *src = reinterpret_cast<const ExprConst *>(e);
  if (var_is_null(&src->value)) return true;
  ZPVar tmp{};
  var_copy(&tmp, &src->value);
  if (!convert_data(&tmp, s->type_id, value, t->type_id, len)) no_cast(s, t);
  return true;
}

Expr *make_expr_cast(Expr *e, TType *t, int len) {
  switch (e->tag) {
    case T_ExprConst: {
      ExprConst *src = reinterpret_cast<ExprConst *>(e);
      ExprConst *c = make_const(t, len);
      c->tflags = src->tflags;
      if (!var_is_null(&src->value)) {
        // The conversion may take over its source: it gets a copy.
        ZPVar tmp{};
        var_copy(&tmp, &src->value);
        if (!convert_data(&tmp, src->type->type_id, &c->value, t->type_id, len)) no_cast(src->type, t);
      }
      return reinterpret_cast<Expr *>(c);
    }
    case T_ExprParam: {
      ExprParam *p = new_node<ExprParam>(T_ExprParam);
      *p = *reinterpret_cast<ExprParam *>(e);
      p->type = t;
      p->typmod = len;
      return reinterpret_cast<Expr *>(p);
    }
    case T_ExprSubLink: {
      ExprSubLink *s = reinterpret_cast<ExprSubLink *>(e);
      if (s->subquery != nullptr && s->subquery->targets != nullptr) {
        List *first = s->subquery->targets;
        first->data.ptr = make_expr_cast(static_cast<Expr *>(lfirst(first)), t, len);
      }
      e->type = t;
      e->typmod = len;
      return e;
    }
    default: {
      ExprCast *c = new_node<ExprCast>(T_ExprCast);
      c->arg = e;
      c->type = t;
      c->typmod = len;
      c->name = e->name;
      return reinterpret_cast<Expr *>(c);
    }
  }
}

// CAST(x AS t) and x::t: the target type by name (an array marker asks for
// the array type of the name); CHAR without a written length is CHAR(1)
// except in the MYSQL mode; the analysed operand is cast by the unshared
// rules, and a cast node the query already holds for the same operand, type
// and length is that node.
Expr *parse_typecast(Query *q, Node *n) {
  CastNode *c = reinterpret_cast<CastNode *>(n);
  Typenam *tn = c->type;
  const char *name = tn->name ? tn->name : "";
  TType *t = tn->array_bounds ? get_arr_type(name) : get_type(name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, name);
  int32_t len = tn->type_mod;
  if (t->type_id == TID_CHAR && len == -1 && !tn->no_default_len) {
    Thd *thd = curr_thd();
    if (thd->conn == nullptr || thd->conn->compat_mode != CMODE_MYSQL) len = 1;
  }
  Expr *e = parse_expr(q, c->expr);
  Expr *r = cast_expr(e, t, len);
  // The same written cast of the same operand is one node of the query, as
  // the casts the analyser adds are: GROUP BY CAST(a AS T) then names the
  // very node that the select list, HAVING and ORDER BY hold, also inside
  // larger expressions (UPPER(CAST(a AS T))), which the grouping rule and
  // the planner match by identity.
  if (q == nullptr || r->tag != T_ExprCast) return r;
  if (Expr *found = find_shared_cast(q, e, r->type, r->typmod)) return found;
  q->shared_exprs = lappend(q->shared_exprs, r);
  return r;
}

// parse_typenam: a resolved name keeps its result. A plain name is a type
// (with its default length when none was written), else a domain; RECORD
// and %ROWTYPE belong to the PL compiler, which is not built yet (245);
// TABLE OF and REF CURSOR get descriptors of their own; %TYPE is the type
// of a table column. Nothing found gives a null type, never an error.
DType parse_typenam(int db, Typenam *tn, Domain &dom) {
  DType r{0, nullptr, -1};
  if (tn->resolved != nullptr) {
    r.type = tn->resolved;
    r.modifier = tn->type_mod;
    return r;
  }
  dom = Domain{};
  switch (tn->kind) {
    case TYPENAM_PLAIN: {
      r.type = tn->array_bounds ? get_arr_type(tn->name) : get_type(tn->name);
      if (r.type != nullptr) {
        r.modifier = tn->type_mod != -1 ? tn->type_mod : default_length(r.type->type_id, tn->no_default_len);
      } else {
        r = lookup_domain(db, tn->name, dom);
      }
      break;
    }
    case TYPENAM_RECORD:
    case TYPENAM_ROWTYPE: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    case TYPENAM_TABLE: {
      Typenam *elem = reinterpret_cast<Typenam *>(tn->elem_type);
      Domain edom;
      DType et = elem ? parse_typenam(db, elem, edom) : DType{0, nullptr, -1};
      if (et.type == nullptr) return r;
      TTableType *d = new_type_desc<TTableType>(TT_TAG_TABLE, TID_NTABLE, nullptr);
      d->elem_type = et.type;
      d->elem_modifier = et.modifier;
      r.type = d;
      break;
    }
    case TYPENAM_REF_CURSOR: r.type = new_type_desc<TCursorType>(TT_TAG_CURSOR, TID_REFCUR, "REFCUR"); break;
    case TYPENAM_TYPE: r = column_type_of(tn->name); break;
    default: r = lookup_domain(db, tn->name, dom); break;
  }
  if (r.type != nullptr) {
    tn->resolved = r.type;
    tn->kind = r.type->type_id;
    tn->type_mod = r.modifier;
  }
  return r;
}
