// The built-in routines of the dynamic SQL package, PUTLINE and SET_CONTEXT,
// and the sessions' registry of statement handles (see pl/bldin_dynsql.h).
#include "pl/bldin_dynsql.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/nodes.h"
#include "parser/expr_names.h"
#include "parser/expr_nodes.h"
#include "parser/parse.h"
#include "pl/bldin_funcs.h"
#include "pl/interp.h"
#include "pl/interp_sql.h"
#include "pl/pls_obj.h"
#include "sql/dispatch.h"
#include "sql/plan_entry.h"
#include "sql/plan_iface.h"
#include "sql/plan_lock.h"
#include "sql/prepare.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "sql/plcoll_calls.h"
#include "types/cast.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// ---- values --------------------------------------------------------------------------------

void set_i4(ZPVar *r, int32_t v) {
  std::memcpy(r->val.bytes, &v, 4);
  r->len = 4;
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}

void set_bool(ZPVar *r, bool v) {
  r->val.i8 = 0;
  r->val.bytes[0] = v ? 1 : 0;
  r->len = 1;
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}

const CharSet *sess_cs(const Thd *t) { return t->sess_cset != nullptr ? t->sess_cset : &zp_charset_utf8_general_ci; }

// A text argument converted from the session character set to UTF-8,
// NUL-terminated in the current context; null for a NULL argument.
char *arg_utf8(const ZPVar *a) {
  if (var_is_null(a)) return nullptr;
  char *copy = static_cast<char *>(mc_alloc0(curr_mem(), a->len + 2));
  std::memcpy(copy, var_data(a), a->len);
  Thd *t = curr_thd();
  if (sess_cs(t) == &zp_charset_utf8_general_ci) return copy;
  char *out = strconv(curr_mem(), sess_cs(t), &zp_charset_utf8_general_ci, copy, static_cast<int>(a->len), nullptr);
  mc_free(copy);
  return out;
}

// The caller's variable an OUT argument refers to (the argument itself when
// it is no reference).
ZPVar *out_target(ZPVar *a) { return (a->flags & VAR_REF) ? static_cast<ZPVar *>(a->val.ptr) : a; }

// Writes a text into the caller's variable, in the procedure global memory
// when the variable is a package variable.
void set_out_text(ZPVar *v, const char *s, uint32_t n) {
  const uint8_t global = v->flags2 & VAR2_GLOBAL;
  if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
  if (n <= 8) {
    std::memcpy(v->val.bytes, s, n);
    v->flags = VAR_NOTNULL;
  } else {
    MemCtx *ctx = global ? proc_gmem : curr_mem();
    char *b = static_cast<char *>(mc_alloc(ctx, n + 1));
    std::memcpy(b, s, n);
    b[n] = 0;
    if (v->buf != nullptr) mc_free(v->buf);
    v->buf = b;
    v->cap = n + 1;
    v->val.ptr = b;
    v->flags = VAR_NOTNULL | VAR_BYPTR;
  }
  v->len = n;
  v->flags2 = global;
}

// ---- the handle registry -------------------------------------------------------------------

// A parameter marker of a statement (in marker order): its name as the
// parameter table shows it (":a", or ":n" for an unnamed one), the type
// and modifier the analysis gave it, and the value BIND gave it (the bytes
// of a value of type bound_tid; unbound: NULL).
struct DynParam {
  std::string name;
  std::string marker;  // the name of a named marker as the text has it, else empty
  int32_t tid = 0;
  int32_t mod = -1;
  bool bound = false;
  bool null = true;
  int32_t bound_tid = 0;
  std::string bytes;
};

// A result column of a SELECT.
struct DynColumn {
  std::string name;
  int32_t tid = 0;
  int32_t mod = -1;
};

// The stored plan of a data-change handle, made as PREPARE makes one: in
// a context of its own, with the rights tree of the statement, for the
// database, user and schema it was made for (names resolve by them).
struct DynPlan {
  MemCtx *mem = nullptr;
  DMLNode *plan = nullptr;
  AuthChk *auth = nullptr;
  int32_t db = 0, user = 0, schema = 0;
  DynPlan() = default;
  DynPlan(const DynPlan &) = delete;
  DynPlan &operator=(const DynPlan &) = delete;
  ~DynPlan() {
    if (plan != nullptr) free_dml_root(plan);
    if (mem != nullptr) destroy_mem_ctx(mem);
  }
};

struct DynStmt {
  const SessionState *sess;  // the session that made it (null: a thread without one)
  int32_t kind;      // the PARSE result code
  std::string text;  // UTF-8
  std::vector<DynParam> params;
  std::vector<DynColumn> columns;
  Cursor *cursor = nullptr;  // a SELECT's rows since its last EXECUTE (the session's cursor)
  std::shared_ptr<DynPlan> plan;  // a data change's plan, kept between EXECUTEs
  bool text_only = false;         // no plan can be kept: planned at every EXECUTE
};

std::mutex reg_mutex;
std::unordered_map<uint64_t, DynStmt> *registry;
uint64_t next_handle = 1;

// The owner of the calling thread's handles: its session record (a
// session's handles go with it, so a record reused later starts with none).
const SessionState *my_session() { return curr_thd()->conn; }

// Registers a statement of the calling session; its handle id.
uint64_t reg_add(DynStmt st) {
  std::lock_guard<std::mutex> g(reg_mutex);
  if (registry == nullptr) registry = new std::unordered_map<uint64_t, DynStmt>();
  const uint64_t id = next_handle++;
  st.sess = my_session();
  registry->emplace(id, std::move(st));
  return id;
}

// The handle id a text names: exactly 16 hexadecimal digits first (upper
// or lower case), else 0.
uint64_t decode_handle(const ZPVar *a) {
  if (var_is_null(a) || a->len < 16) return 0;
  const char *s = var_data(a);
  uint64_t v = 0;
  for (int i = 0; i < 16; i++) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return 0;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// The calling session's open statement of handle argument a; 1124 for a
// NULL, malformed, unknown, closed or foreign handle. Only its session uses
// a statement, and only CLOSE (by that session) or the session's end
// removes it, so the record stays while the caller uses it.
DynStmt *reg_get(const ZPVar *a) {
  const uint64_t id = decode_handle(a);
  std::lock_guard<std::mutex> g(reg_mutex);
  if (id == 0 || registry == nullptr) zp_raise(ZP_ERROR, ERR_DYNSQL_NO_STMT);
  auto it = registry->find(id);
  if (it == registry->end() || it->second.sess != my_session()) zp_raise(ZP_ERROR, ERR_DYNSQL_NO_STMT);
  return &it->second;
}

// ---- statements ----------------------------------------------------------------------------

int32_t kind_of(const Node *n) {
  switch (n->tag) {
    case T_SelectStmt: return 1;
    case T_UpdateStmt: return 2;
    case T_InsertStmt: return 3;
    case T_DeleteStmt: return 4;
    case T_MergeIntoStmt: return 7;
    default: return 0;
  }
}

bool has_returning(const Node *n) {
  switch (n->tag) {
    case T_UpdateStmt: return reinterpret_cast<const UpdateStmt *>(n)->returning != nullptr;
    case T_DeleteStmt: return reinterpret_cast<const DeleteStmt *>(n)->returning != nullptr;
    case T_InsertStmt: return reinterpret_cast<const InsertStmt *>(n)->returning != nullptr;
    default: return false;
  }
}

bool names_eq(const char *a, const char *b) { return g_cata_caps ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0; }

}  // namespace

void bldin_putline(SysFuncArgs *args, ZPVar *result) {
  Thd *t = curr_thd();
  SessionState *s = t->conn;
  if (s != nullptr && s->ops != nullptr) {
    const ZPVar *a = &args->args[0];
    const char *bytes = "NULL";
    int n = 4;
    char *conv = nullptr;
    if (!var_is_null(a)) {
      bytes = var_data(a);
      n = static_cast<int>(a->len);
      const CharSet *client = s->sess_cset != nullptr ? s->sess_cset : sess_cs(t);
      if (client != sess_cs(t) && n > 0) {
        int out = 0;
        conv = strconv(curr_mem(), sess_cs(t), client, bytes, n, &out);
        bytes = conv;
        n = out;
      }
    }
    if (n < 0) n = 0;
    const unsigned char head[5] = {'M', static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    try {
      dbc_send(s, head, 5);
      if (n > 0) dbc_send(s, bytes, n);
      dbc_flush(s);
    } catch (...) {
      if (conv != nullptr) mc_free(conv);
      throw;
    }
    if (conv != nullptr) mc_free(conv);
  }
  set_bool(result, true);
}

void bldin_set_context(SysFuncArgs *args, ZPVar *result) {
  Thd *t = curr_thd();
  SessionState *s = t->conn;
  if (s == nullptr) {
    set_bool(result, false);
    return;
  }
  for (int i = 0; i < 3; i++)
    if (var_is_null(&args->args[i]) || args->args[i].len == 0) zp_raise(ZP_ERROR, ERR_ROUTINE_ARGS_NULL);
  char *ns = arg_utf8(&args->args[0]);
  char *attr = arg_utf8(&args->args[1]);
  char *value = arg_utf8(&args->args[2]);
  MemCtx *m = s->session_mem != nullptr ? s->session_mem : curr_mem();
  SessCtxEntry *e = s->context_list;
  while (e != nullptr && !(strcasecmp(e->name_space, ns) == 0 && strcasecmp(e->attribute, attr) == 0)) e = e->next;
  if (e != nullptr) {
    if (e->value != nullptr) mc_free(e->value);
    e->value = mc_strdup(m, value);
  } else {
    e = static_cast<SessCtxEntry *>(mc_alloc0(m, sizeof(SessCtxEntry)));
    e->name_space = mc_strdup(m, ns);
    e->attribute = mc_strdup(m, attr);
    e->value = mc_strdup(m, value);
    e->next = s->context_list;
    s->context_list = e;
  }
  set_bool(result, true);
}

void bldin_exec_sql(SysFuncArgs *args, ZPVar *result) {
  set_i4(result, 0);
  char *text = arg_utf8(&args->args[0]);
  if (text == nullptr) return;
  const bool ok = exec_sql(text, 0);
  mc_free(text);
  if (!ok) zp_raise0();
}

void bldin_pre_parse(SysFuncArgs *args, ZPVar *result) {
  char *text = arg_utf8(&args->args[0]);
  if (text != nullptr) {
    MemCtx *m = &create_link_mem(curr_mem(), true)->head;
    try {
      CurrMemScope scope(m);
      parse_str(text, 0, 0);
    } catch (...) {
      destroy_mem_ctx(m);
      mc_free(text);
      throw;
    }
    destroy_mem_ctx(m);
    mc_free(text);
  }
  bldin_set_str(result, "TRUE", 4);
}

void bldin_para_name_cmp(SysFuncArgs *args, ZPVar *result) {
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  std::string a(var_data(&args->args[0]), args->args[0].len);
  char *b = arg_utf8(&args->args[1]);
  set_bool(result, b != nullptr && names_eq(a.c_str(), b));
  if (b != nullptr) mc_free(b);
}

namespace {

// The thread's host binding, request parameters and statement origin set
// aside for the length of the scope: the text is analysed as a statement of
// its own, its markers its own.
struct OwnStatement {
  Thd *t;
  int32_t num;
  BoundParam *params;
  int32_t batch;
  const Request *request;
  int32_t origin;
  explicit OwnStatement(Thd *th)
      : t(th), num(th->bound_param_num), params(th->bound_params), batch(th->batch_rows), request(thd_request),
        origin(th->stmt_origin) {
    t->bound_param_num = 0;
    t->bound_params = nullptr;
    t->batch_rows = 0;
    thd_request = nullptr;
    t->stmt_origin = 0;
  }
  ~OwnStatement() {
    t->bound_param_num = num;
    t->bound_params = params;
    t->batch_rows = batch;
    thd_request = request;
    t->stmt_origin = origin;
  }
};

// Contract: the parameter markers of n in position order (a marker's
// position from the analysis; a named marker shows as ":name", an unnamed
// one as ":position") and, for a SELECT, its result columns.
void describe(Node *n, DynStmt &st) {
  OwnStatement own(curr_thd());
  Query *q = analyse_dml_stmt(n, PREP_PLANNED, nullptr);
  if (q == nullptr) return;
  foreach_cell(c, q->params) {
    const auto *p = static_cast<const ExprParam *>(lfirst(c));
    if (p->param_no < 0) continue;
    const size_t at = static_cast<size_t>(p->param_no);
    if (st.params.size() <= at) st.params.resize(at + 1);
    DynParam &d = st.params[at];
    if (p->param_name != nullptr && p->param_name[0] != '\0') {
      d.marker = p->param_name;
      d.name = p->param_name[0] == ':' ? std::string(p->param_name) : ":" + std::string(p->param_name);
    }
    d.tid = p->type != nullptr ? p->type->type_id : TID_NULL;
    d.mod = p->typmod;
  }
  for (size_t i = 0; i < st.params.size(); i++)
    if (st.params[i].name.empty()) st.params[i].name = ":" + std::to_string(i + 1);
  if (st.kind != 1) return;
  foreach_cell(c, q->targets) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    const char *name = get_expr_name(e, true);
    st.columns.push_back(DynColumn{name != nullptr ? name : "", e->type != nullptr ? e->type->type_id : TID_NULL,
                                   e->typmod});
  }
}

// A text field of a description record.
void set_text_field(ZPVar *f, const std::string &s, bool global) {
  ZPVar v;
  std::memset(static_cast<void *>(&v), 0, sizeof v);
  v.len = static_cast<uint32_t>(s.size());
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  v.val.ptr = const_cast<char *>(s.data());
  pls_copy_cell(global ? proc_gmem : curr_mem(), f, &v, global);
}

void set_int_field(ZPVar *f, int32_t x, bool global) {
  pls_release_cell(f);
  std::memcpy(f->val.bytes, &x, 4);
  f->len = 4;
  f->flags = VAR_NOTNULL;
  f->flags2 = global ? VAR2_GLOBAL : 0;
}

// Contract: OUT argument a becomes a nested table of rows records of
// nfields fields each (fill writes row i's fields), in the procedure global
// memory when the caller's variable is a package variable; without rows
// it becomes NULL. Its previous value is released first.
template <class Fill>
void fill_desc_table(ZPVar *a, size_t rows, int nfields, Fill fill) {
  ZPVar *v = out_target(a);
  const bool global = (v->flags2 & VAR2_GLOBAL) != 0;
  pls_release_cell(v);
  v->flags2 = global ? VAR2_GLOBAL : 0;
  if (rows == 0) return;
  PlsTab *t = make_pls_tab(static_cast<int>(rows), global, PLS_RECORD);
  ZPVar hold;
  std::memset(static_cast<void *>(&hold), 0, sizeof hold);
  pls_set_cell(&hold, reinterpret_cast<PlsObj *>(t), global);
  try {
    for (size_t i = 0; i < rows; i++) {
      PlsRec *r = append_set_new_rec(reinterpret_cast<PlsObj *>(t), PLS_NTABLE, nfields, global);
      fill(i, r->fields);
    }
  } catch (...) {
    pls_release_cell(&hold);
    throw;
  }
  std::memcpy(static_cast<void *>(v), &hold, sizeof hold);
}

// The host pairs (value, TypeID) of a statement's parameters: the bound
// values (views of the statement's own bytes), NULL of the analysed type
// for one not bound.
std::vector<ZPVar> host_pairs(const DynStmt &st) {
  std::vector<ZPVar> pairs(2 * st.params.size());
  for (ZPVar &v : pairs) std::memset(static_cast<void *>(&v), 0, sizeof v);
  for (size_t i = 0; i < st.params.size(); i++) {
    const DynParam &p = st.params[i];
    ZPVar *v = &pairs[2 * i];
    if (p.bound && !p.null) {
      v->len = static_cast<uint32_t>(p.bytes.size());
      // Text goes by pointer whatever its length, as the SQL layer's
      // parameter values do.
      if (p.bytes.size() <= 8 && p.bound_tid != TID_CHAR) {
        std::memcpy(v->val.bytes, p.bytes.data(), p.bytes.size());
        v->flags = VAR_NOTNULL;
      } else {
        v->val.ptr = const_cast<char *>(p.bytes.data());
        v->flags = VAR_NOTNULL | VAR_BYPTR;
      }
    }
    const int32_t tid = p.bound ? p.bound_tid : (p.tid > TID_NULL ? p.tid : TID_CHAR);
    set_i4(&pairs[2 * i + 1], tid);
  }
  return pairs;
}

// Contract: the value of a VARCHAR argument converted to type tid (361
// when text cannot become it); NULL binds NULL.
void bind_value(DynParam &p, int32_t tid, ZPVar *val) {
  if (tid <= TID_NULL) tid = TID_CHAR;
  p.bound = true;
  p.bound_tid = tid;
  p.null = var_is_null(val);
  p.bytes.clear();
  if (p.null) return;
  if (tid == TID_CHAR) {
    p.bytes.assign(var_data(val), val->len);
    return;
  }
  if (!can_convert(TID_CHAR, -1, tid, -1)) zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(tid));
  ZPVar out;
  std::memset(static_cast<void *>(&out), 0, sizeof out);
  struct Free {
    ZPVar *v;
    ~Free() { var_free(v); }
  } guard{&out};
  if (!convert_data(val, TID_CHAR, &out, tid, -1)) zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(tid));
  p.null = var_is_null(&out);
  if (!p.null) p.bytes.assign(var_data(&out), out.len);
}

int32_t arg_i4(const ZPVar *a) {
  int32_t x = 0;
  if (!var_is_null(a)) std::memcpy(&x, var_data(a), 4);
  return x;
}

// The position BIND and the column functions take, checked against 1..n.
bool in_range(const ZPVar *a, size_t n, int32_t *pos) {
  *pos = arg_i4(a);
  return !var_is_null(a) && *pos >= 1 && static_cast<size_t>(*pos) <= n;
}

}  // namespace

// Contract: the text is parsed in an arena of its own; one statement only
// (245 for more); a kind other than the five DML kinds prepares nothing and
// leaves the OUT arguments alone. The statement is analysed on its own to
// learn its parameters and (a SELECT) its columns, which the 4-argument
// form returns as PARAM_DESC and COLUMN_DESC tables. RETURNING is refused
// (245).
void bldin_parse(SysFuncArgs *args, ZPVar *result) {
  char *text = arg_utf8(&args->args[0]);
  if (text == nullptr) {
    set_i4(result, -1);
    return;
  }
  MemCtx *m = &create_link_mem(curr_mem(), true)->head;
  int32_t kind = -1;
  DynStmt st{};
  try {
    CurrMemScope scope(m);
    List *stmts = parse_str(text, 0, 0);
    if (length(stmts) > 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (stmts != nullptr) {
      Node *n = static_cast<Node *>(lfirst(stmts));
      kind = kind_of(n);
      if (kind != 0 && has_returning(n)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      st.kind = kind;
      if (kind > 0) describe(n, st);
    }
  } catch (...) {
    destroy_mem_ctx(m);
    mc_free(text);
    throw;
  }
  destroy_mem_ctx(m);
  if (kind > 0) {
    st.text = text;
    if (args->argc > 3) {
      fill_desc_table(&args->args[2], st.params.size(), 5, [&](size_t i, ZPVar *f) {
        const DynParam &p = st.params[i];
        const bool g = (out_target(&args->args[2])->flags2 & VAR2_GLOBAL) != 0;
        set_text_field(&f[0], p.name, g);
        set_int_field(&f[1], static_cast<int32_t>(i + 1), g);
        set_int_field(&f[2], p.tid, g);
        set_int_field(&f[3], p.mod, g);
        set_int_field(&f[4], 0, g);
      });
      fill_desc_table(&args->args[3], st.columns.size(), 6, [&](size_t i, ZPVar *f) {
        const DynColumn &c = st.columns[i];
        const bool g = (out_target(&args->args[3])->flags2 & VAR2_GLOBAL) != 0;
        set_text_field(&f[0], c.name, g);
        set_int_field(&f[1], c.tid, g);
        set_int_field(&f[2], c.mod, g);
        set_int_field(&f[3], 0, g);
        set_int_field(&f[4], 0, g);
        set_int_field(&f[5], 0, g);
      });
    }
    const uint64_t id = reg_add(std::move(st));
    char hex[17];
    for (int i = 0; i < 16; i++) hex[i] = "0123456789ABCDEF"[(id >> (60 - 4 * i)) & 0xF];
    hex[16] = 0;
    if (args->argc > 1) set_out_text(out_target(&args->args[1]), hex, 16);
  }
  mc_free(text);
  set_i4(result, kind);
}

// Contract: position 1..parameter count (else -1 and 1229); the value is
// kept converted to the TypeID given (361 when the text cannot become it)
// until bound again.
void bldin_bind(SysFuncArgs *args, ZPVar *result) {
  DynStmt *st = reg_get(&args->args[0]);
  int32_t pos = 0;
  if (!in_range(&args->args[1], st->params.size(), &pos)) {
    set_i4(result, -1);
    zp_raise(ZP_ERROR, ERR_DYNSQL_NO_BIND);
  }
  bind_value(st->params[static_cast<size_t>(pos - 1)], arg_i4(&args->args[2]), &args->args[3]);
  set_i4(result, 0);
}

// Contract: ":name" or "name" (the catalog's letter-case rule), or a
// position written as a number (":2", "2"); an unknown name gives -1 and
// 1229.
void bldin_bind_by_name(SysFuncArgs *args, ZPVar *result) {
  DynStmt *st = reg_get(&args->args[0]);
  char *name = arg_utf8(&args->args[1]);
  if (name == nullptr) {
    set_i4(result, -1);
    zp_raise(ZP_ERROR, ERR_DYNSQL_NO_BIND);
  }
  std::string want = name[0] == ':' ? name + 1 : name;
  mc_free(name);
  char *end = nullptr;
  const long n = std::strtol(want.c_str(), &end, 10);
  DynParam *p = nullptr;
  if (end != nullptr && *end == '\0' && n != 0) {
    if (n >= 1 && static_cast<size_t>(n) <= st->params.size()) p = &st->params[static_cast<size_t>(n - 1)];
  } else {
    for (DynParam &q : st->params)
      if (q.name.size() > 1 && names_eq(q.name.c_str() + 1, want.c_str())) {
        p = &q;
        break;
      }
  }
  if (p == nullptr) {
    set_i4(result, -1);
    zp_raise(ZP_ERROR, ERR_DYNSQL_NO_BIND);
  }
  bind_value(*p, arg_i4(&args->args[2]), &args->args[3]);
  set_i4(result, 0);
}

namespace {

constexpr int kDynPlanMemTag = 108;

// Contract: the plan of a data change's text for the thread's database,
// user and schema, made as PREPARE makes a stored plan: analysed without
// values (a bound value never becomes a constant of the plan), its rights
// tree kept. Null when the rules of stored plans keep none (a marker the
// analysis leaves untyped, a plan that waits for values, prepare_reuse
// off) or when the text does not plan: the error passes on when raise is
// set, else the text path reports it (the thread's error slot is left as
// it was).
std::shared_ptr<DynPlan> make_plan(const std::string &text, bool raise) {
  Thd *t = curr_thd();
  auto p = std::make_shared<DynPlan>();
  p->mem = &create_bin_mem(&g_mem.head, 8192, true, kDynPlanMemTag)->head;
  p->db = t->db_id;
  p->user = t->user_id;
  p->schema = t->schema_id;
  MemCtx *arena = &create_link_mem(curr_mem(), true)->head;
  ThdErrSave errs(t);
  try {
    CurrMemScope scope(arena);
    OwnStatement own(t);
    std::string copy = text;
    List *stmts = parse_str(copy.data(), 0, 0);
    Node *n = stmts != nullptr ? static_cast<Node *>(lfirst(stmts)) : nullptr;
    if (n != nullptr) {
      PrepareStmt ps{};
      ps.tag = T_PrepareStmt;
      ps.stmt = n;
      Query *q = nullptr;
      // The time taken before the analysis: an object changed while the
      // statement was planned counts as changed after it.
      const int64_t stamp = sys_time_us;
      p->plan = parse_and_plan_prepare(&ps, q, p->mem, false, &p->auth);
      if (p->plan != nullptr) {
        p->plan->change_stamp = stamp;
        p->plan->lock_wait = q != nullptr ? q->lock_wait : -1;
        p->plan->upd_lock = 0;
      }
    }
  } catch (const ZPEx &e) {
    destroy_mem_ctx(arena);
    if (raise || e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
    errs.restore(t);
    return nullptr;
  }
  destroy_mem_ctx(arena);
  if (p->plan == nullptr) return nullptr;
  return p;
}

// Contract: runs a data-change handle through its kept plan, as a stored
// plan of PREPARE runs: the current user's rights asked again every time
// (168), the plan's objects locked, and the plan made again when one of
// them changed since, or when the database, user or schema is no longer
// the plan's. False when no plan can be kept (nothing has run; the caller
// plans the text). A value bound as another type than its marker's is
// converted as it is read, as for a stored plan of PREPARE. The statement runs as a command of its own, as
// exec_sql runs one, with the bound values as its parameters.
bool run_kept_plan(DynStmt &st, ZPVar *pairs, int pn, const std::vector<const char *> &names) {
  if (st.text_only) return false;
  Thd *t = curr_thd();
  if (st.plan != nullptr && (st.plan->db != t->db_id || st.plan->user != t->user_id || st.plan->schema != t->schema_id))
    st.plan.reset();
  if (st.plan == nullptr) {
    st.plan = make_plan(st.text, false);
    if (st.plan == nullptr) {
      st.text_only = true;
      return false;
    }
  }
  if (dispatch_services.fault_level != nullptr && dispatch_services.fault_level() > 0)
    zp_raise(ZP_ERROR, ERR_CLU_READ_ONLY);
  const char *saved_text = t->stmt_text;
  MemCtx *saved_mem = t->curr_mem;
  BinMem *arena = create_bin_mem(saved_mem, 8192, false, 103);
  TransCtl *c = t->curr_trans;
  if (c != nullptr) c->cmd_id++;
  const bool begun = c != nullptr && c->stmt_begun != 0;
  struct Restore {
    Thd *t;
    const char *text;
    MemCtx *mem;
    BinMem *arena;
    bool begun;
    ~Restore() {
      if (begun && t->curr_trans != nullptr) t->curr_trans->stmt_begun = 1;
      {
        MutexGuard g(&t->mutex);
        t->stmt_text = text;
      }
      t->curr_mem = mem;
      destroy_mem_ctx(&arena->head);
    }
  } restore{t, saved_text, saved_mem, arena, begun};
  StmtSnapScope own_snapshot(nullptr);
  t->curr_mem = &arena->head;
  {
    MutexGuard g(&t->mutex);
    t->stmt_text = st.text.c_str();
  }
  if (begun) c->stmt_begun = 0;
  PlHostBind bind(pairs, pn);
  for (int i = 0; i < pn; i++) bind.set_name(i, names[static_cast<size_t>(i)]);
  tx_model->begin_command(false);
  // An object changed since the plan was made (or is gone): planned
  // again, as PREPARE plans (without this execution's values), before the
  // rights are asked, so that they are asked of the objects as they stand;
  // after the locks it is checked once more. A text that no longer plans
  // reports its error; one that keeps no plan any more is planned at every
  // EXECUTE.
  auto fresh_plan = [&]() {
    st.plan.reset();
    std::shared_ptr<DynPlan> fresh;
    {
      OwnStatement own(t);
      fresh = make_plan(st.text, true);
    }
    if (fresh == nullptr) {
      st.text_only = true;
      return false;
    }
    st.plan = fresh;
    return true;
  };
  if (check_objs_cache_change(st.plan->plan) && !fresh_plan()) return false;
  if (!eval_access_auth(t->db_id, t->user_id, st.plan->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  lock_dml_objs(st.plan->plan);
  if (check_objs_cache_change(st.plan->plan)) {
    if (!fresh_plan()) return false;
    if (!eval_access_auth(t->db_id, t->user_id, st.plan->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    lock_dml_objs(st.plan->plan);
  }
  std::shared_ptr<DynPlan> running = st.plan;  // kept while it runs, whatever the handle does
  exec_dml(running->plan, true);
  tx_model->end_command();
  return true;
}

}  // namespace

// Contract: the statement runs as the session's own statement would (its
// objects locked and its rights checked by the statement's execution) with
// the bound values as its parameters; its error is raised again. A data
// change gives the rows it changed; a SELECT starts its rows afresh (the
// cursor of an earlier EXECUTE is closed) and gives 0.
void bldin_execute(SysFuncArgs *args, ZPVar *result) {
  if (var_is_null(&args->args[0])) set_i4(result, -1);
  DynStmt *st = reg_get(&args->args[0]);
  std::vector<ZPVar> pairs = host_pairs(*st);
  const int pn = static_cast<int>(st->params.size());
  // Named markers find their values by name.
  std::vector<const char *> names(st->params.size());
  for (size_t i = 0; i < names.size(); i++)
    names[i] = st->params[i].marker.empty() ? nullptr : st->params[i].marker.c_str();
  if (st->kind == 1) {
    if (st->cursor != nullptr) pl_cursor_close(st->cursor);
    st->cursor = nullptr;
    st->cursor = pl_open_session_cursor(st->text.data(), pairs.data(), pn, names.data());
    set_i4(result, 0);
    return;
  }
  if (!run_kept_plan(*st, pairs.data(), pn, names)) {
    PlHostBind bind(pairs.data(), pn);
    for (int i = 0; i < pn; i++) bind.set_name(i, names[static_cast<size_t>(i)]);
    if (!exec_sql(st->text.c_str(), 0)) zp_raise0();
  }
  Thd *t = curr_thd();
  set_i4(result, t->conn != nullptr ? t->conn->row_count : 0);
}

// Contract: a SELECT's column position 1..count (1069), convertible to the
// TypeID and precision given (else -1 and 361); 1. Nothing is stored.
void bldin_define_column(SysFuncArgs *args, ZPVar *result) {
  DynStmt *st = reg_get(&args->args[0]);
  if (st->kind != 1) zp_raise(ZP_ERROR, ERR_DYNSQL_NOT_SELECT);
  int32_t pos = 0;
  if (!in_range(&args->args[1], st->columns.size(), &pos)) zp_raise(ZP_ERROR, ERR_DYNSQL_NO_COLUMN, pos);
  const DynColumn &c = st->columns[static_cast<size_t>(pos - 1)];
  const int32_t tid = arg_i4(&args->args[2]);
  if (!can_convert(c.tid, c.mod, tid, arg_i4(&args->args[3]))) {
    set_i4(result, -1);
    zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(tid));
  }
  set_i4(result, 1);
}

// Contract: 1 with the next row current, 0 when there is none (also before
// EXECUTE, and on every call after the last row); a scan error is raised.
void bldin_fetch(SysFuncArgs *args, ZPVar *result) {
  DynStmt *st = reg_get(&args->args[0]);
  if (st->kind != 1) zp_raise(ZP_ERROR, ERR_DYNSQL_NOT_SELECT);
  if (st->cursor == nullptr || !pl_cursor_listed(st->cursor)) {
    st->cursor = nullptr;
    set_i4(result, 0);
    return;
  }
  set_i4(result, pl_cursor_fetch(st->cursor) ? 1 : 0);
}

// Contract: column position 1..count (else -1 and 1069) of the current row,
// converted to the TypeID and precision given (361 when it cannot be); the
// package's COLUMN_VALUE returns text, so the converted value is handed
// back as text. No current row: NULL.
void bldin_get(SysFuncArgs *args, ZPVar *result) {
  DynStmt *st = reg_get(&args->args[0]);
  if (st->kind != 1) zp_raise(ZP_ERROR, ERR_DYNSQL_NOT_SELECT);
  int32_t pos = 0;
  if (!in_range(&args->args[1], st->columns.size(), &pos)) {
    set_i4(result, -1);
    zp_raise(ZP_ERROR, ERR_DYNSQL_NO_COLUMN, pos);
  }
  Cursor *c = st->cursor;
  if (c == nullptr || !pl_cursor_listed(c) || pos > pl_cursor_columns(c)) return;
  int32_t tid = arg_i4(&args->args[2]);
  if (tid <= TID_NULL) tid = TID_CHAR;
  ZPVar v, text;
  std::memset(static_cast<void *>(&v), 0, sizeof v);
  std::memset(static_cast<void *>(&text), 0, sizeof text);
  struct Free {
    ZPVar *a, *b;
    ~Free() {
      var_free(a);
      var_free(b);
    }
  } guard{&v, &text};
  pl_cursor_column(c, pos - 1, tid, arg_i4(&args->args[3]), &v);
  if (var_is_null(&v)) return;
  if (tid == TID_CHAR) {
    bldin_set_str(result, var_data(&v), static_cast<int>(v.len));
    return;
  }
  if (!convert_data(&v, tid, &text, TID_CHAR, -1)) zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(TID_CHAR));
  if (!var_is_null(&text)) bldin_set_str(result, var_data(&text), static_cast<int>(text.len));
}

void bldin_close_stmt(SysFuncArgs *args, ZPVar *result) {
  DynStmt *st = reg_get(&args->args[0]);
  if (st->cursor != nullptr) pl_cursor_close(st->cursor);
  const uint64_t id = decode_handle(&args->args[0]);
  {
    std::lock_guard<std::mutex> g(reg_mutex);
    registry->erase(id);
  }
  set_i4(result, 1);
}

void pl_free_session_dynsql(const SessionState *sess) {
  std::lock_guard<std::mutex> g(reg_mutex);
  if (registry == nullptr) return;
  for (auto it = registry->begin(); it != registry->end();)
    it = it->second.sess == sess ? registry->erase(it) : std::next(it);
}
