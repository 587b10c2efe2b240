// The built-in routines of the dynamic SQL package, PUTLINE and SET_CONTEXT,
// and the sessions' registry of statement handles (see pl/bldin_dynsql.h).
#include "pl/bldin_dynsql.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pl/bldin_funcs.h"
#include "pl/interp.h"
#include "sql/dispatch.h"
#include "sql/plcoll_calls.h"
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

struct DynStmt {
  const SessionState *sess;  // the session that made it (null: a thread without one)
  int32_t kind;      // the PARSE result code
  std::string text;  // UTF-8
};

std::mutex reg_mutex;
std::unordered_map<uint64_t, DynStmt> *registry;
uint64_t next_handle = 1;

// The owner of the calling thread's handles: its session record (a
// session's handles go with it, so a record reused later starts with none).
const SessionState *my_session() { return curr_thd()->conn; }

// Registers a statement of the calling session; its handle id.
uint64_t reg_add(int32_t kind, std::string text) {
  std::lock_guard<std::mutex> g(reg_mutex);
  if (registry == nullptr) registry = new std::unordered_map<uint64_t, DynStmt>();
  const uint64_t id = next_handle++;
  registry->emplace(id, DynStmt{my_session(), kind, std::move(text)});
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

// A copy of the calling session's open statement of handle argument a;
// 1124 for a NULL, malformed, unknown, closed or foreign handle.
DynStmt reg_get(const ZPVar *a) {
  const uint64_t id = decode_handle(a);
  std::lock_guard<std::mutex> g(reg_mutex);
  if (id == 0 || registry == nullptr) zp_raise(ZP_ERROR, ERR_DYNSQL_NO_STMT);
  auto it = registry->find(id);
  if (it == registry->end() || it->second.sess != my_session()) zp_raise(ZP_ERROR, ERR_DYNSQL_NO_STMT);
  return it->second;
}

// ---- statements ----------------------------------------------------------------------------

// Whether UTF-8 text holds a parameter marker ('?', ':name', ':n') outside
// literals, quoted names and comments.
bool has_markers(const char *s) {
  for (const char *p = s; *p;) {
    if (*p == '\'' || *p == '"') {
      const char q = *p++;
      while (*p && !(*p == q && p[1] != q)) p += (*p == q) ? 2 : 1;
      if (*p) p++;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') p++;
    } else if (p[0] == '/' && p[1] == '*') {
      const char *e = std::strstr(p + 2, "*/");
      p = e != nullptr ? e + 2 : p + std::strlen(p);
    } else if (*p == '?') {
      return true;
    } else if (*p == ':' && (p[1] == '_' || (p[1] >= '0' && p[1] <= '9') || (p[1] >= 'A' && p[1] <= 'Z') ||
                             (p[1] >= 'a' && p[1] <= 'z') || (static_cast<unsigned char>(p[1]) >= 0x80))) {
      return true;
    } else {
      p++;
    }
  }
  return false;
}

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

// Contract: the text is parsed in an arena of its own; one statement only
// (245 for more); a kind other than the five DML kinds prepares nothing.
// Until PL collections exist a statement whose parameters or result columns
// would fill the collection arguments is refused with 245 rather than
// prepared without them.
void bldin_parse(SysFuncArgs *args, ZPVar *result) {
  char *text = arg_utf8(&args->args[0]);
  if (text == nullptr) {
    set_i4(result, -1);
    return;
  }
  MemCtx *m = &create_link_mem(curr_mem(), true)->head;
  int32_t kind = -1;
  bool refuse = false;
  try {
    CurrMemScope scope(m);
    List *stmts = parse_str(text, 0, 0);
    if (length(stmts) > 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (stmts != nullptr) {
      Node *n = static_cast<Node *>(lfirst(stmts));
      kind = kind_of(n);
      refuse = kind == 1 || (kind != 0 && (has_markers(text) || has_returning(n)));
    }
  } catch (...) {
    destroy_mem_ctx(m);
    mc_free(text);
    throw;
  }
  destroy_mem_ctx(m);
  if (refuse) {
    mc_free(text);
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (kind > 0) {
    const uint64_t id = reg_add(kind, std::string(text));
    char hex[17];
    for (int i = 0; i < 16; i++) hex[i] = "0123456789ABCDEF"[(id >> (60 - 4 * i)) & 0xF];
    hex[16] = 0;
    if (args->argc > 1) set_out_text(out_target(&args->args[1]), hex, 16);
  }
  mc_free(text);
  set_i4(result, kind);
}

// A statement PARSE accepts has no parameters: every position and name is
// unknown.
void bldin_bind(SysFuncArgs *args, ZPVar *result) {
  reg_get(&args->args[0]);
  set_i4(result, -1);
  zp_raise(ZP_ERROR, ERR_DYNSQL_NO_BIND);
}

void bldin_bind_by_name(SysFuncArgs *args, ZPVar *result) {
  reg_get(&args->args[0]);
  set_i4(result, -1);
  zp_raise(ZP_ERROR, ERR_DYNSQL_NO_BIND);
}

// Contract: the statement runs as the session's own statement would (its
// objects locked and its rights checked by the statement's execution); its
// error is raised again; the result is the rows it changed.
void bldin_execute(SysFuncArgs *args, ZPVar *result) {
  if (var_is_null(&args->args[0])) set_i4(result, -1);
  DynStmt st = reg_get(&args->args[0]);
  if (!exec_sql(st.text.c_str(), 0)) zp_raise0();
  Thd *t = curr_thd();
  set_i4(result, t->conn != nullptr ? t->conn->row_count : 0);
}

void bldin_define_column(SysFuncArgs *args, ZPVar *) {
  DynStmt st = reg_get(&args->args[0]);
  if (st.kind != 1) zp_raise(ZP_ERROR, ERR_DYNSQL_NOT_SELECT);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_fetch(SysFuncArgs *args, ZPVar *) {
  DynStmt st = reg_get(&args->args[0]);
  if (st.kind != 1) zp_raise(ZP_ERROR, ERR_DYNSQL_NOT_SELECT);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_get(SysFuncArgs *args, ZPVar *) {
  DynStmt st = reg_get(&args->args[0]);
  if (st.kind != 1) zp_raise(ZP_ERROR, ERR_DYNSQL_NOT_SELECT);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_close_stmt(SysFuncArgs *args, ZPVar *result) {
  reg_get(&args->args[0]);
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
