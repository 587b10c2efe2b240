// Calls of built-in functions: a name followed by an argument list (or a
// plain name) resolved against the function and aggregate registries, with
// the argument casts, defaults, folding over constants, sharing of equal
// calls within a query, GROUPING and GROUPING_ID.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/walkers.h"
#include "sql/analyze_call.h"
#include "sql/analyze_xml.h"
#include "sql/analyze_param.h"
#include "sql/analyze_select.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

// Error rows without a constant of their own.
constexpr int kErrTooFewArgs = 549;     // a missing argument has no default
constexpr int kErrNoArrayResult = 617;  // no array result type for the call
constexpr size_t kMaxIdent = 128;

namespace analyze_call {

TypeID tid(const Expr *e) { return (e != nullptr && e->type != nullptr) ? e->type->type_id : 0; }

bool ascii_ieq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
    int cb = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

bool is_const(const Expr *e) { return e != nullptr && e->tag == T_ExprConst; }
bool is_param(const Expr *e) { return e != nullptr && e->tag == T_ExprParam; }
// A typed parameter whose value the request carries (one group).
bool bindable(const Expr *e) { return is_param(e) && tid(e) != TID_NULL && req_params_bindable(); }
bool is_bound(const Expr *e) { return is_const(e) || bindable(e); }

// The request parameters registered on the outermost query before the
// arguments were analysed: a name that turns out to be no built-in call
// takes back what its arguments registered, so that the reading tried next
// registers them afresh.
struct ParamsMark {
  Query *root = nullptr;
  std::vector<void *> params;
  int32_t count = 0;
  explicit ParamsMark(Query *q) {
    if (q == nullptr) return;
    root = q;
    while (root->parent != nullptr) root = root->parent;
    foreach_cell(c, root->params) params.push_back(lfirst(c));
    count = root->param_count;
  }
  void restore() const {
    if (root == nullptr || root->param_count == count) return;
    List *l = nullptr;
    for (void *p : params) l = lappend(l, p);
    root->params = l;
    root->param_count = count;
  }
};

// The pending name error of the caller's resolution: cleared while the
// call is analysed, and back in place when the name turns out to be no
// built-in call, so that the caller reports the name error it found.
struct PendingError {
  int32_t level = 0, no = 0, code = 0;
  char msg[THD_ERR_MSG_LEN];
  PendingError() {
    Thd *t = curr_thd();
    if (t->err_level < 2) return;
    level = t->err_level;
    no = t->err_no;
    code = t->err_code;
    std::memcpy(msg, t->err_msg, sizeof msg);
    t->err_level = 0;
    t->err_no = 0;
    t->err_code = 0;
    t->err_msg[0] = '\0';
  }
  const ParamsMark *mark = nullptr;
  Expr *none() const {
    if (mark != nullptr) mark->restore();
    Thd *t = curr_thd();
    if (level != 0 && t->err_level < 2) {
      t->err_level = level;
      t->err_no = no;
      t->err_code = code;
      std::memcpy(t->err_msg, msg, sizeof msg);
    }
    return nullptr;
  }
};

// The analysed arguments of a call and what step 2 learns about them.
struct Args {
  std::vector<Expr *> e;
  std::vector<TType *> t;
  bool all_const = true;
  bool untyped_param = false;
};

// Step 2: false when the call is not a built-in call (named notation or an
// argument that analyses to nothing).
bool analyse_args(Query *q, List *raw, Args &a) {
  foreach_cell(c, raw) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (n != nullptr && n->tag == T_NamedArg) return false;
    Expr *e = parse_expr(q, n);
    if (e == nullptr) return false;
    if (is_param(e)) {
      if (!bindable(e)) a.all_const = false;
      if (q != nullptr && q->prepare_type != PREP_DIRECT && tid(e) == TID_NULL) {
        a.untyped_param = true;
        q->defer_plan = true;
      }
    } else if (!is_const(e)) {
      a.all_const = false;
    }
    a.e.push_back(e);
    a.t.push_back(e->type);
  }
  return true;
}

// Flags every parameter of a tree as a secret of query q.
char flag_params_visit(Expr *e, void *q, void *) {
  if (is_param(e)) flag_secret_param(static_cast<Query *>(q), e);
  return 1;
}

// GROUPING and GROUPING_ID are allowed in the select list, CONNECT BY,
// GROUP BY, HAVING and ORDER BY only; so are aggregates.
void check_grouping_stage(const Query *q) {
  const int s = q != nullptr ? q->stage : QSTAGE_DONE;
  if (s != QSTAGE_TARGETS && s != QSTAGE_GROUP && s != QSTAGE_ORDER) zp_raise(ZP_ERROR, ERR_19242);
}

Expr *grouping(Query *q, Expr *arg) {
  check_grouping_stage(q);
  foreach_cell(c, q->grouping_funcs) {
    Expr *g = static_cast<Expr *>(lfirst(c));
    if (g->tag == T_ExprGrouping && reinterpret_cast<ExprGrouping *>(g)->arg == arg) return g;
  }
  ExprGrouping *g = new_node<ExprGrouping>(T_ExprGrouping);
  g->type = get_type(TID_I4);
  g->typmod = -1;
  g->arg = arg;
  q->grouping_funcs = lappend(q->grouping_funcs, g);
  return reinterpret_cast<Expr *>(g);
}

Expr *grouping_id(Query *q, const std::vector<Expr *> &args) {
  check_grouping_stage(q);
  foreach_cell(c, q->grouping_funcs) {
    Expr *g = static_cast<Expr *>(lfirst(c));
    if (g->tag != T_ExprGroupingId) continue;
    List *have = reinterpret_cast<ExprGroupingId *>(g)->args;
    if (length(have) != static_cast<int>(args.size())) continue;
    size_t i = 0;
    bool same = true;
    foreach_cell(a, have) same = same && lfirst(a) == args[i++];
    if (same) return g;
  }
  ExprGroupingId *g = new_node<ExprGroupingId>(T_ExprGroupingId);
  g->type = get_type(TID_I4);
  g->typmod = -1;
  for (Expr *e : args) g->args = lappend(g->args, e);
  q->grouping_funcs = lappend(q->grouping_funcs, g);
  return reinterpret_cast<Expr *>(g);
}

bool is_nextval_call(const Expr *e) {
  return e != nullptr && e->tag == T_ExprFunc && reinterpret_cast<const ExprFunc *>(e)->func_name != nullptr &&
         cata_name_eq(reinterpret_cast<const ExprFunc *>(e)->func_name, "NEXTVAL");
}

// An aggregate call (steps 4 and 6): never over NEXTVAL (1297), only where
// aggregates may stand (1270); a serial-only aggregate marks the query. An
// UPDATE or DELETE collects it wherever it stands: its own analysis refuses
// any aggregate with 949 or 950.
Expr *aggregate_call(Query *q, Aggre *ag, Ident *call, const Args &a) {
  if (!a.e.empty() && is_nextval_call(a.e[0])) zp_raise(ZP_ERROR, ERR_SEQ_7018);
  if (q == nullptr || (q->kind != QRY_UPDATE && q->kind != QRY_DELETE)) check_grouping_stage(q);
  if (ag->flags & 0x01) q->serial_only = true;
  List *args = nullptr;
  for (Expr *e : a.e) args = lappend(args, e);
  return parse_aggr(q, ag, args, call != nullptr && call->star_arg != 0, call != nullptr && call->distinct_arg != 0,
                    call != nullptr ? call->within_group : nullptr);
}

// The element type that an array type id stands for: built-in ids below
// 80, the REF CURSOR type for 1008, none for the other ids up to 1013, a
// user-defined type otherwise.
TType *elem_of_array_id(int32_t id) {
  const int32_t base = (id % TID_ARR_BASE) & ~0x8000;
  if (base < 80) return get_type(base);
  if (base == TID_REFCUR) return SysTypeRefCur;
  if (base <= 1013) return nullptr;
  return get_udt(base, 0);
}

bool is_array_id(int32_t id) { return tid_is_array(id) || id == TID_ARRAY; }
bool is_small_int(int32_t id) { return id == TID_I1 || id == TID_I2; }

// The array type of the element's base id; null when it has none.
TType *array_of(TType *elem) {
  if (elem == nullptr) return nullptr;
  const int32_t base = elem->type_id;
  if (base >= 80 || base < 0) return nullptr;
  return get_type(TID_ARR_BASE + base);
}

// The element type of the contributions: their common array type, else the
// first one that is not an array type; null when there is none.
TType *element_of(const std::vector<TType *> &contrib) {
  if (contrib.empty()) return nullptr;
  TType *e = get_common_array_type(contrib.data(), static_cast<int>(contrib.size()));
  if (e != nullptr && e->type_id != TID_ARRAY) return e;
  for (TType *t : contrib)
    if (t != nullptr && !is_array_id(t->type_id)) return t;
  return nullptr;
}

// The call text of error 617: name(type,type,...).
const char *call_text(const char *name, const Args &a) {
  std::string s = name;
  s += "(";
  for (size_t i = 0; i < a.e.size(); i++) {
    const Expr *e = a.e[i];
    s += (e != nullptr && e->type != nullptr && e->type->name != nullptr) ? e->type->name : "?";
    if (i + 1 < a.e.size()) s += ",";
  }
  s += ")";
  return mc_strdup(curr_mem(), s.c_str());
}

// Step 11, the rule of a call node: variadic functions take the element
// types of array arguments (TINYINT and SMALLINT as INTEGER); every
// argument of TINYINT or SMALLINT is brought to INTEGER and every
// argument's type contributes. 617 when no array type can be formed.
TType *array_call_result(Query *q, Method *m, const char *name, Args &a, TypeID *types, int ntypes) {
  std::vector<TType *> contrib;
  if (m->param_num < 0) {
    for (int i = 0; i < ntypes; i++) {
      const int32_t id = types[i];
      if (is_array_id(id)) {
        if (TType *t = elem_of_array_id(id)) contrib.push_back(t);
      } else if (is_small_int(id)) {
        contrib.push_back(get_type(TID_I4));
        types[i] = TID_I4;
      } else if (TType *t = get_type(id)) {
        contrib.push_back(t);
      }
    }
  }
  // The argument is cast, not retyped: it may be a column reference that
  // other parts of the query share.
  // An array argument contributes its element type.
  for (size_t i = 0; i < a.e.size(); i++) {
    if (is_small_int(tid(a.e[i]))) a.e[i] = cast_expr(q, a.e[i], get_type(TID_I4), -1);
    if (a.e[i]->type == nullptr) continue;
    if (tid_is_array(tid(a.e[i]))) {
      if (TType *t = elem_of_array_id(tid(a.e[i]))) contrib.push_back(t);
    } else {
      contrib.push_back(a.e[i]->type);
    }
  }
  TType *elem = element_of(contrib);
  if (elem == nullptr) return get_type(TID_ARRAY);
  TType *r = array_of(elem);
  if (r == nullptr) zp_raise(ZP_ERROR, kErrNoArrayResult, call_text(name, a));
  return r;
}

// Step 11, the rule of a folded call: variadic functions take array,
// ARRAY, TINYINT and SMALLINT arguments; fixed-count ones the arguments
// that are no arrays. Nothing is cast; no contribution gives ARRAY.
TType *array_fold_result(Method *m, const Args &a) {
  std::vector<TType *> contrib;
  for (Expr *e : a.e) {
    const int32_t id = tid(e);
    if (m->param_num < 0) {
      if (is_array_id(id)) {
        if (TType *t = elem_of_array_id(id)) contrib.push_back(t);
      } else if (is_small_int(id)) {
        contrib.push_back(get_type(TID_I4));
      }
    } else if (!is_array_id(id) && e->type != nullptr) {
      contrib.push_back(e->type);
    }
  }
  TType *r = array_of(element_of(contrib));
  return r != nullptr ? r : get_type(TID_ARRAY);
}

// The functions that give a new value, or act again, at every call even
// with the same arguments (random values, shuffles and samples, new
// identifiers, the running clock, a pause, files changed): two calls
// written in one query are two draws. Functions that are only kept from
// being evaluated ahead of execution (the session's clock or user, week
// numbers) give one value per row and stay shareable.
constexpr const char *kDrawnFuncs[] = {
    "RANDOM",  "RANDOM_NORMAL", "SETSEED",   "ARRAY_SHUFFLE",   "ARRAY_SAMPLE",    "RANDOM_BYTES",
    "GUID",    "NEWID",         "SYS_GUID",  "SYS_UUID",        "UUID",            "GEN_RANDOM_UUID",
    "SLEEP",   "CLOCK_TIMESTAMP", "TIMEOFDAY", "SM2_KEY_GEN",   "SM2_ENCRYPT",     "SM2_SIGN",
    "NEXTVAL", "DROP_FILE",     "DROP_OS_FILE", "RENAME_FILE", "RENAME_OS_FILE",
};

bool is_drawn_func(const char *name) {
  for (const char *n : kDrawnFuncs)
    if (ascii_ieq(name, n)) return true;
  return false;
}

// Step 12: the shared call of the same name and argument count whose
// arguments match pairwise (the same node, equal constants by type id,
// length word and bytes, or the same parameter). A call of a function
// that draws anew at each call is shared only where GROUP BY, HAVING or
// ORDER BY repeats a select-list item (the target node itself), so that
// the rows are grouped or sorted by the value they show; anywhere else
// each written call keeps its own node and draws on its own.
Expr *find_shared_call(Query *q, const char *name, int argc, const std::vector<Expr *> &args) {
  if (q == nullptr) return nullptr;
  const bool drawn = is_drawn_func(name);
  if (drawn && q->stage != QSTAGE_GROUP && q->stage != QSTAGE_ORDER) return nullptr;
  foreach_cell(c, q->shared_exprs) {
    Expr *x = static_cast<Expr *>(lfirst(c));
    if (x->tag != T_ExprFunc) continue;
    ExprFunc *f = reinterpret_cast<ExprFunc *>(x);
    if (f->func_kind != 0 || f->argc != argc || !cata_name_eq(f->func_name, name)) continue;
    if (drawn && !member(x, q->targets)) continue;
    if (length(f->args) != static_cast<int>(args.size())) continue;
    size_t i = 0;
    bool same = true;
    foreach_cell(a, f->args) same = same && expr_same_operand(static_cast<Expr *>(lfirst(a)), args[i++]);
    if (same) return x;
  }
  return nullptr;
}

// Step 10: the sequence name of NEXTVAL is split at "." into a schema and
// a sequence name (279 for a third part, 305 for a part of 128 bytes or
// more, 280 for an unknown schema). The split works on a copy sized to the
// text. The sequence is opened under its object lock (S); null when there
// is none.
Expr *nextval_call(Query *q, const ExprConst *c) {
  if (var_is_null(&c->value)) zp_raise(ZP_ERROR, OBJ_NAME_ERR, "");
  const char *data = var_data(&c->value);
  const size_t len = c->value.len;
  char *text = static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  std::memcpy(text, data, len);
  text[len] = '\0';
  char *dot = std::strchr(text, '.');
  const char *schema = nullptr;
  const char *name = text;
  if (dot != nullptr) {
    *dot = '\0';
    schema = text;
    name = dot + 1;
    if (std::strchr(name, '.') != nullptr) zp_raise(ZP_ERROR, OBJ_NAME_ERR, text);
  }
  if ((schema != nullptr && std::strlen(schema) >= kMaxIdent) || std::strlen(name) >= kMaxIdent)
    zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(kMaxIdent));
  const int db = curr_thd()->db_id;
  int schema_id = -1;
  if (schema != nullptr) {
    schema_id = get_schema_id(db, schema);
    if (schema_id == 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema);
  }
  Sequence *s = open_sequence(db, schema_id, name, 1);
  if (s == nullptr) return nullptr;
  return seq_next_expr(q, s, "NEXTVAL");
}

// Step 9: the handler run over the constant values into a constant of the
// result type.
Expr *fold_call(Query *q, Method *m, TType *ret, const Args &a, TypeID *types, int argc) {
  std::vector<ZPVar> vals(static_cast<size_t>(argc));
  for (int i = 0; i < argc; i++) {
    Expr *e = a.e[static_cast<size_t>(i)];
    ExprConst *k = reinterpret_cast<ExprConst *>(is_const(e) ? e : param2const(q, e));
    vals[static_cast<size_t>(i)] = ZPVar{};
    var_copy(&vals[static_cast<size_t>(i)], &k->value);
  }
  ExprConst *c = make_const(ret, -1);
  SysFuncArgs sa{argc, types, vals.data()};
  struct Release {
    std::vector<ZPVar> &v;
    ~Release() {
      for (ZPVar &x : v) var_free(&x);
    }
  } release{vals};
  m->func(&sa, &c->value);
  c->typmod = -1;
  return reinterpret_cast<Expr *>(c);
}

// Contract (step 13): the result type of a record or table function, made
// for this call: the record type (the element of the table type) gets one
// member per result column of the function (its name, a copy of its type)
// and, for XMLTABLE, one CHAR member per column of the call's COLUMNS
// clause, named as written there; every length word -1. The record type is
// named "recod_func" (type id 1001), a table type "table_func" (1005).
TType *record_call_result(const Method *m, const Ident *call) {
  MemCtx *ctx = curr_mem();
  TType *ret = get_type(m->ret_type);
  if (ret == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, m->ret_type);
  const bool table = ret->type_id == TID_NTABLE;
  TObject *rec = static_cast<TObject *>(table ? static_cast<TTableType *>(ret)->elem_type : ret);
  List *xml_cols = nullptr;
  if (cata_name_eq(m->name, "XMLTABLE") && call != nullptr && call->col_alias != nullptr &&
      call->col_alias->tag == T_AliasNode)
    xml_cols = reinterpret_cast<AliasNode *>(call->col_alias)->col_names;
  int n = length(xml_cols);
  for (const MthdCol *c = m->cols; c != nullptr; c = c->next) n++;
  rec->members = static_cast<TMember *>(mc_alloc0(ctx, sizeof(TMember) * static_cast<size_t>(n > 0 ? n : 1)));
  int k = 0;
  for (const MthdCol *c = m->cols; c != nullptr; c = c->next, k++) {
    TType *t = get_type(c->type_name);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, c->type_name);
    rec->members[k].name = mc_strdup(ctx, c->col_name != nullptr ? c->col_name : "");
    rec->members[k].type = clone_type(ctx, t);
    rec->members[k].modifier = -1;
  }
  foreach_cell(c, xml_cols) {
    const char *col = static_cast<const char *>(lfirst(c));
    rec->members[k].name = mc_strdup(ctx, col != nullptr ? col : "");
    rec->members[k].type = clone_type(ctx, get_type(TID_CHAR));
    rec->members[k].modifier = -1;
    k++;
  }
  rec->member_count = k;
  rec->name = mc_strdup(ctx, "recod_func");
  rec->type_id = TID_OBJECT;
  if (table) {
    ret->name = mc_strdup(ctx, "table_func");
    ret->type_id = TID_NTABLE;
  }
  return ret;
}

}  // namespace analyze_call

using namespace analyze_call;

// pivot_check_aggr_func: the aggregate of a PIVOT clause. An argument in
// named notation or an unnamed "?" argument raises 578; the aggregate of
// that name for the first argument's type, taking at least as many
// arguments as given, else null; then the checks and placement of any
// aggregate call. A pending name error is dropped. The request parameters the
// arguments registered are taken back: the rewritten select list analyses
// the arguments again, and the parameters of the clause's source, already
// registered, stay.
Expr *pivot_check_aggr_func(Query *q, Ident *id) {
  PendingError pending;
  ParamsMark mark(q);
  struct Restore {
    const ParamsMark &m;
    ~Restore() { m.restore(); }
  } restore{mark};
  Ident *call = (id != nullptr && id->next != nullptr && id->next->tag == T_Ident &&
                 reinterpret_cast<Ident *>(id->next)->part_kind == IDENT_CALL)
                    ? reinterpret_cast<Ident *>(id->next)
                    : nullptr;
  if (id == nullptr || id->name == nullptr || call == nullptr) return nullptr;
  Args a;
  foreach_cell(c, call->args) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (n != nullptr && n->tag == T_NamedArg) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    if (n != nullptr && n->tag == T_Ident && reinterpret_cast<Ident *>(n)->part_kind == IDENT_PARAM &&
        reinterpret_cast<Ident *>(n)->name == nullptr)
      zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
  if (!analyse_args(q, call->args, a) || a.e.empty()) return nullptr;
  Aggre *ag = get_aggregate(id->name, a.t[0]);
  if (ag == nullptr || ag->extra_param_num + 1 < static_cast<int>(a.e.size())) return nullptr;
  return aggregate_call(q, ag, call, a);
}

// parse_sys_func, in this order:
//  1. a pending name error is cleared (and put back when the name is no
//     built-in call, which also takes back the request parameters its
//     arguments registered);
//  2. the arguments are analysed (null for named notation or an argument
//     that gives nothing), noting whether all are constants or bindable
//     parameters and whether an untyped parameter appears in a prepared
//     statement (which defers its plan); a parameter given as a key of
//     ENCRYPT or DECRYPT is flagged as secret;
//  3. GROUPING(x) and GROUPING_ID(...) are shared per query (1270 outside
//     the select list, CONNECT BY, GROUP BY, HAVING and ORDER BY);
//  4. one argument: an aggregate of that name is an aggregate call;
//  5. the function by name and argument types (976 when ambiguous, unless
//     an untyped parameter makes the first best do);
//  6. no function: an aggregate with extra arguments, else null;
//  7. arguments cast to the declared types;
//  8. missing arguments from their defaults (549 without one);
//  9. calls over constants folded unless the function forbids it;
// 10. NEXTVAL over a constant name;
// 11. the result type (ARRAY results take their element type from the
//     arguments);
// 12. an equal call of the query is shared;
// 13. else a new call node joins the query's shared expressions.
Expr *parse_sys_func(Query *q, Ident *id) {
  if (id == nullptr || id->name == nullptr) return nullptr;
  PendingError pending;
  ParamsMark mark(q);
  pending.mark = &mark;
  const char *name = id->name;
  Ident *call = (id->next != nullptr && id->next->tag == T_Ident &&
                 reinterpret_cast<Ident *>(id->next)->part_kind == IDENT_CALL)
                    ? reinterpret_cast<Ident *>(id->next)
                    : nullptr;
  Args a;
  if (call != nullptr && call->args != nullptr && !analyse_args(q, call->args, a)) return pending.none();
  const int given = static_cast<int>(a.e.size());

  // The parameters inside a key, password or private-key argument, at any
  // depth, are secrets: the logs print their values masked.
  // (The name is looked up once for the first 32 arguments.)
  if (q != nullptr && given > 0) {
    const int nlen = static_cast<int>(std::strlen(name));
    const uint32_t secret = secret_arg_mask(name, nlen, given < 32 ? given : 32);
    for (int i = secret != 0 ? 0 : 32; i < given; i++)
      if (i < 32 ? ((secret >> i) & 1u) != 0 : secret_arg_is(name, nlen, i + 1))
        traver_expr(a.e[static_cast<size_t>(i)], flag_params_visit, q, nullptr);
  }

  if (given > 0) {
    if (ascii_ieq(name, "GROUPING") && given == 1) return grouping(q, a.e[0]);
    if (ascii_ieq(name, "GROUPING_ID")) return grouping_id(q, a.e);
    if (given == 1) {
      Aggre *ag = get_aggregate(name, a.t[0]);
      if (ag != nullptr && ag->extra_param_num >= 0) {
        if (Expr *r = aggregate_call(q, ag, call, a)) return r;
      }
    }
  }

  // NEXTVAL over a sequence name (step 10); its two-integer form is the
  // call node itself.
  if (given == 1 && cata_name_eq(name, "NEXTVAL")) {
    if (!a.all_const) return pending.none();
    if (!is_const(a.e[0])) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    Expr *e = nextval_call(q, reinterpret_cast<ExprConst *>(a.e[0]));
    return e != nullptr ? e : pending.none();
  }
  // The two-integer form written in a statement names a sequence by its ids:
  // only a sequence of the session's database, with the same privilege
  // check as its name, and only over constants.
  if (given == 2 && cata_name_eq(name, "NEXTVAL")) {
    int64_t ids[2] = {};
    for (int i = 0; i < 2; i++) {
      const Expr *e = a.e[static_cast<size_t>(i)];
      if (!is_const(e)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      const ZPVar &v = reinterpret_cast<const ExprConst *>(e)->value;
      if (var_is_null(&v)) return pending.none();
      const TypeID t = tid(e);
      if (t == TID_I1 && v.len == 1) {
        int8_t x = 0;
        std::memcpy(&x, var_data(&v), 1);
        ids[i] = x;
      } else if (t == TID_I2 && v.len == 2) {
        int16_t x = 0;
        std::memcpy(&x, var_data(&v), 2);
        ids[i] = x;
      } else if (t == TID_I4 && v.len == 4) {
        int32_t x = 0;
        std::memcpy(&x, var_data(&v), 4);
        ids[i] = x;
      } else if (t == TID_I8 && v.len == 8) {
        std::memcpy(&ids[i], var_data(&v), 8);
      } else {
        zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      }
    }
    const int db = curr_thd()->db_id;
    if (ids[0] != db || ids[1] <= 0 || ids[1] > INT32_MAX) return pending.none();
    Sequence *s = open_sequence(db, static_cast<int>(ids[1]), 1);
    if (s == nullptr) return pending.none();
    return seq_next_expr(q, s, "NEXTVAL");
  }
  Method *m = get_method(name, a.t.data(), given, a.untyped_param);
  if (m == nullptr) {
    if (given < 2) return pending.none();
    Aggre *ag = get_aggregate(name, a.t[0]);
    if (ag == nullptr || ag->extra_param_num + 1 < given) return pending.none();
    if (Expr *r = aggregate_call(q, ag, call, a)) return r;
    return pending.none();
  }

  // Step 7: casts to the declared argument types.
  const int declared = m->param_num < 0 ? given : m->param_num;
  const int ntypes = declared > given ? declared : given;
  TypeID *types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * static_cast<size_t>(ntypes + 1)));
  const MthdParam *d = m->params;
  bool all_const = a.all_const;
  for (int i = 0; i < given; i++) {
    Expr *&e = a.e[static_cast<size_t>(i)];
    TType *want = d != nullptr ? (d->type != nullptr ? d->type : get_type(d->type_name)) : nullptr;
    const char *have_name = e->type != nullptr ? e->type->name : nullptr;
    if (want != nullptr && (have_name == nullptr || d->type_name == nullptr || !type_name_eq(have_name, d->type_name))) {
      e = cast_expr(q, e, want, -1);
      if (curr_thd()->err_level >= 2) zp_raise0();
      if (!is_bound(e)) all_const = false;
    }
    types[i] = tid(e);
    if (d != nullptr && m->param_num >= 0) d = d->next;
  }

  // The values of the XML constructors that are not markup are escaped.
  bool xml_known;
  if (xml_escape_args(q, m, a.e, types, &xml_known)) all_const = xml_known;

  // Step 8: defaults of the missing arguments.
  int argc = given;
  if (m->param_num >= 0) {
    for (; argc < declared && d != nullptr; d = d->next, argc++) {
      if (d->def_value == nullptr && !d->def_is_null) zp_raise(ZP_ERROR, kErrTooFewArgs);
      ExprConst *c = make_const(get_type(TID_CHAR), -1);
      if (d->def_value != nullptr) var_set_text(&c->value, d->def_value);
      Expr *e = reinterpret_cast<Expr *>(c);
      TType *want = d->type != nullptr ? d->type : get_type(d->type_name);
      if (want != nullptr && !type_name_eq(d->type_name, "CHAR")) e = cast_expr(q, e, want, -1);
      a.e.push_back(e);
      a.t.push_back(e->type);
      types[argc] = tid(e);
    }
    if (argc < declared) zp_raise(ZP_ERROR, kErrTooFewArgs);
  }

  const bool nextval = cata_name_eq(name, "NEXTVAL");
  // A record or table function's result type is made for the call (step
  // 13) before any folding, so that a folded call has its columns too.
  const bool record_result =
      m->ret_type != nullptr && (cata_name_eq(m->ret_type, "record") || cata_name_eq(m->ret_type, "table"));
  TType *ret = record_result ? record_call_result(m, call) : get_type(m->ret_type);

  // Step 9: folding.
  if (argc > 0 && all_const && !nextval && !(m->options & MTHD_NO_PREEVAL)) {
    if (ret != nullptr && ret->type_id == TID_ARRAY) ret = array_fold_result(m, a);
    if (ret == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, m->ret_type);
    return fold_call(q, m, ret, a, types, argc);
  }


  // Step 11: the result type.
  if (ret == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, m->ret_type);
  if (ret->type_id == TID_ARRAY) ret = array_call_result(q, m, name, a, types, argc);

  // Step 12: sharing. A record or table call keeps its own result type:
  // two XMLTABLE calls over the same paths may name their columns apart.
  if (!record_result)
    if (Expr *found = find_shared_call(q, name, argc, a.e)) return found;

  // Step 13: a new call node.
  ExprFunc *f = new_node<ExprFunc>(T_ExprFunc);
  f->typmod = -1;
  f->type = ret;
  f->func_name = const_cast<char *>(name);
  f->argc = argc;
  f->arg_types = types;
  for (Expr *e : a.e) f->args = lappend(f->args, e);
  f->func = m;
  f->func_kind = 0;
  if (q != nullptr) {
    q->shared_exprs = lappend(q->shared_exprs, f);
    // A fact of the session fixed for the statement is computed by the
    // query's thread for a parallel plan's workers.
    if ((m->options & MTHD_SESSION_DEP) && !(m->options & MTHD_STMT_CONST)) q->serial_only = true;
  }
  return reinterpret_cast<Expr *>(f);
}

Expr *make_seq_expr(Query *q, Sequence *s, const char *name) {
  Method *m = nullptr;
  {
    TType *i4 = get_type(TID_I4);
    TType *const arg_types[2] = {i4, i4};
    m = get_method("NEXTVAL", arg_types, 2, true);
  }
  if (m == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * 3));
  types[0] = types[1] = TID_I4;
  ExprFunc *f = new_node<ExprFunc>(T_ExprFunc);
  f->typmod = -1;
  f->type = get_type(TID_I8);
  f->func_name = const_cast<char *>(name);
  f->argc = 2;
  f->arg_types = types;
  for (int32_t v : {s->head.db_id, s->head.obj_id}) {
    ExprConst *c = make_const(get_type(TID_I4), -1);
    std::memcpy(c->value.val.bytes, &v, sizeof v);
    c->value.len = sizeof v;
    c->value.flags = VAR_NOTNULL;
    f->args = lappend(f->args, c);
  }
  f->func = m;
  f->func_kind = 0;
  if (q != nullptr) {
    q->shared_exprs = lappend(q->shared_exprs, f);
    q->seq_calls = lappend(q->seq_calls, f);
    q->serial_only = true;
    // Every enclosing level draws too: a scan there must not hold its block
    // while the draw writes the sequence's row (plan_tree.cpp).
    for (Query *p = q; p != nullptr; p = p->parent) p->draws_seq = true;
  }
  return reinterpret_cast<Expr *>(f);
}

Expr *seq_next_expr(Query *q, Sequence *s, const char *name) {
  Thd *thd = curr_thd();
  constexpr int8_t kObjSeq = 8;
  constexpr int kActUse = 2;
  if (!sys_check_auth(s->head.db_id, thd->user_id, s->head.obj_id, s->head.schema_id, s->head.owner_id, kObjSeq,
                      kActUse))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  return make_seq_expr(q, s, name);
}
