// Request parameters: "?" and ":name" placeholders resolved against the
// parameter block of the current request (first group only), registered
// once per statement on the outermost query, and folded into constants.
#include "sql/analyze_param.h"

#include <cstring>

#include "catalog/table.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/request.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "sql/expr_make.h"
#include "types/cast.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrNamedNoValue = 533;    // named parameter without a value
constexpr int kErrNumberNoValue = 534;   // positional parameter without a value
constexpr int kErrNamedNotSent = 605;    // named request parameter not passed
constexpr int kErrNumberBelowOne = 606;  // parameter number below 1
constexpr int kErrNumberNotSent = 622;   // positional request parameter not passed

namespace analyze_param {

Query *root_of(Query *q) {
  while (q->parent != nullptr) q = q->parent;
  return q;
}

// The first group of the current request's parameters and its size (0 when
// the request carries none).
const ZPParam *first_group(int &count) {
  const Request *r = thd_request;
  count = 0;
  if (r == nullptr || r->groups <= 0 || r->per_group <= 0 || r->params == nullptr) return nullptr;
  count = r->per_group;
  return r->params;
}

// A type id as the client sends it: bit 0x8000 is a flag below 0x10000.
int32_t entry_type_id(const ZPParam &p) {
  return p.type_id < 0x10000 ? (p.type_id & ~0x8000) : p.type_id;
}

const ZPParam *find_named(const ZPParam *group, int count, const char *name) {
  for (int i = 0; i < count; i++)
    if (group[i].name != nullptr && cata_name_eq(group[i].name, name)) return &group[i];
  return nullptr;
}

bool named(const ExprParam *p) { return p->param_name != nullptr && *p->param_name; }

TType *type_or_null(int32_t id) {
  TType *t = param_type_of_id(id);
  return t != nullptr ? t : get_type(TID_NULL);
}

const char *type_name_of_id(int32_t id) {
  TType *t = param_type_of_id(id);
  return (t != nullptr && t->name != nullptr) ? t->name : "?";
}

}  // namespace analyze_param

using namespace analyze_param;

bool req_params_bindable() {
  const Request *r = thd_request;
  return r != nullptr && r->groups == 1 && r->per_group >= 1 && r->params != nullptr;
}

// Ids below 80 are the built-in types, 1008 the REF CURSOR type, other ids
// up to 1013 name none; 10000 to 19999 are arrays of the built-in type of
// the id minus 10000; anything else is a user-defined type.
TType *param_type_of_id(int32_t id) {
  if (id >= 0 && id < 80) return get_type(id);
  if (id == TID_REFCUR) return SysTypeRefCur;
  if (id >= 0 && id <= 1013) return nullptr;
  if (id >= TID_ARR_BASE && id < 2 * TID_ARR_BASE) return id - TID_ARR_BASE < 80 ? get_type(id) : nullptr;
  return get_udt(id, 0);
}

// parse_qry_param:
//  1. only an identifier node of the parameter kind is a parameter (631);
//  2. a named parameter is typed by the request parameter of its name when
//     the statement runs at once or values were sent (605 when none has
//     that name); a statement prepared without values leaves it untyped;
//  3. a positional parameter below 1 raises 606; it is typed by the value
//     at its position under the same condition (622 beyond the values);
//  4. it is registered on the outermost query unless a parameter of the
//     same name (named) or position (positional) already is; the new
//     expression is returned either way.
Expr *parse_qry_param(Query *q, Node *n) {
  if (n == nullptr || n->tag != T_Ident || reinterpret_cast<Ident *>(n)->part_kind != IDENT_PARAM)
    zp_raise(ZP_ERROR, ERR_EXPR_KIND);
  Ident *id = reinterpret_cast<Ident *>(n);
  int count = 0;
  const ZPParam *group = first_group(count);
  const bool typed = (q == nullptr || q->prepare_type == PREP_DIRECT) || count > 0;
  ExprParam *p = new_node<ExprParam>(T_ExprParam);
  p->type = get_type(TID_NULL);
  p->typmod = -1;
  p->param_no = id->param_no - 1;
  Query *root = q != nullptr ? root_of(q) : nullptr;
  if (id->name != nullptr && *id->name) {
    p->param_name = id->name;
    if (typed) {
      const ZPParam *e = find_named(group, count, id->name);
      if (e == nullptr) zp_raise(ZP_ERROR, kErrNamedNotSent, id->name);
      p->type = type_or_null(entry_type_id(*e));
    }
    if (root != nullptr)
      foreach_cell(c, root->params) {
        const ExprParam *r = static_cast<const ExprParam *>(lfirst(c));
        if (named(r) && cata_name_eq(r->param_name, p->param_name)) return reinterpret_cast<Expr *>(p);
      }
  } else {
    if (id->param_no < 1) zp_raise(ZP_ERROR, kErrNumberBelowOne);
    if (typed) {
      if (p->param_no >= count) zp_raise(ZP_ERROR, kErrNumberNotSent, static_cast<int>(id->param_no));
      p->type = type_or_null(entry_type_id(group[p->param_no]));
    }
    if (root != nullptr)
      foreach_cell(c, root->params) {
        const ExprParam *r = static_cast<const ExprParam *>(lfirst(c));
        if (!named(r) && r->param_no == p->param_no) return reinterpret_cast<Expr *>(p);
      }
  }
  if (q != nullptr) {
    add_query_param(q, p);
    if (secret_span_covers(id->start_offset, id->end_offset)) flag_secret_param(q, reinterpret_cast<Expr *>(p));
  }
  return reinterpret_cast<Expr *>(p);
}

// add_query_param: appended when its position is not below the count of
// registered parameters, otherwise inserted before the first registered
// parameter of a greater position.
void add_query_param(Query *q, ExprParam *p) {
  Query *root = root_of(q);
  if (p->param_no >= root->param_count) {
    root->params = lappend(root->params, p);
  } else {
    List *out = nullptr;
    bool placed = false;
    foreach_cell(c, root->params) {
      ExprParam *r = static_cast<ExprParam *>(lfirst(c));
      if (!placed && r->param_no > p->param_no) {
        out = lappend(out, p);
        placed = true;
      }
      out = lappend(out, r);
    }
    if (!placed) out = lappend(out, p);
    root->params = out;
  }
  root->param_count++;
}

// param2const: the entry is the first one of p's name (named), else the one
// at p's position; a negative position without a name match raises 533
// (named) or 534; a position beyond the values sent gives a NULL constant
// of p's type. A value of p's type id is taken over without a copy (the
// constant never frees it); object and collection types, and values of
// types without a conversion (ids of 80 and up that are no arrays), must
// match p's type id exactly; anything else is converted (75 on failure).
Expr *param2const(Query *, Expr *e) {
  ExprParam *p = reinterpret_cast<ExprParam *>(e);
  int count = 0;
  const ZPParam *group = first_group(count);
  const ZPParam *entry = nullptr;
  const int32_t pos = p->param_no;
  if (named(p)) entry = find_named(group, count, p->param_name);
  if (entry == nullptr && pos >= 0 && pos < count) entry = &group[pos];
  if (entry == nullptr) {
    if (pos < 0) {
      if (named(p)) zp_raise(ZP_ERROR, kErrNamedNoValue, p->param_name);
      zp_raise(ZP_ERROR, kErrNumberNoValue, static_cast<int>(pos + 1));
    }
    return reinterpret_cast<Expr *>(make_const(p->type, p->typmod));
  }
  ExprConst *c = make_const(p->type, p->typmod);
  const int32_t declared = p->type != nullptr ? p->type->type_id : TID_NULL;
  const int32_t from = entry_type_id(*entry);
  const bool is_array = from >= TID_ARR_BASE && from < 2 * TID_ARR_BASE;
  const bool exact = declared == TID_OBJECT || declared == TID_VARRAY || declared == TID_NTABLE ||
                     (from >= 80 && !is_array);
  const char *decl_name = (p->type != nullptr && p->type->name != nullptr) ? p->type->name : "?";
  if (exact && from != declared) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, type_name_of_id(from), decl_name);
  if (from == declared) {
    c->value.len = entry->value.len;
    c->value.flags = entry->value.flags;
    c->value.val = entry->value.val;
    c->value.cap = 0;
    c->value.buf = nullptr;
    c->value.flags2 = static_cast<uint8_t>(entry->value.flags2 & ~VAR2_OWNS_OBJ);
    return reinterpret_cast<Expr *>(c);
  }
  ZPVar src{};
  var_copy(&src, &entry->value);
  bool ok = false;
  try {
    ok = convert_data(&src, from, &c->value, declared, -1);
  } catch (const ZPEx &) {
    ok = false;
  }
  var_free(&src);
  if (!ok) zp_raise(ZP_ERROR, ERR_TYPE_CONVER, type_name_of_id(from), decl_name);
  return reinterpret_cast<Expr *>(c);
}

void flag_secret_param(Query *q, Expr *e) {
  if (q == nullptr || e == nullptr || e->tag != T_ExprParam) return;
  const int32_t pos = reinterpret_cast<ExprParam *>(e)->param_no;
  if (pos < 0) return;
  Query *root = root_of(q);
  if (!int_member(pos, root->secret_params)) root->secret_params = lappendi(root->secret_params, pos);
  secret_param_note(pos);
}

void note_query_secret_params(Query *q) {
  if (q == nullptr) return;
  foreach_cell(c, root_of(q)->secret_params) secret_param_note(lfirsti(c));
}
