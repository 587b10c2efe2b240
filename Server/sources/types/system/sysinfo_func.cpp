// Who and where the caller is, the session's last error, the version, the
// node's directories and GET_TYPE_SPACE; see sysinfo_func.h.
#include "types/system/sysinfo_func.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "charset/strfmt.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/int_type.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

char *schema_name_missing(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
char *user_name_missing(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
char *db_name_missing(int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
char *dir_missing(int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
DType type_missing(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
bool trans_missing(int64_t *, int64_t *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int64_t clock_missing() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

constexpr int kTypeTextMax = 128;
constexpr int kExtCodeMax = 99999;
constexpr double kPi = 3.141592653589793;

// A copy of the value's bytes with a terminating zero byte, in the current
// memory context.
char *arg_text(const ZPVar *v) {
  const int n = static_cast<int>(v->len);
  char *s = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  std::memcpy(s, var_data(v), static_cast<size_t>(n));
  s[n] = 0;
  return s;
}

// Sets a CHAR result of a name held in the catalog (UTF-8), freeing it.
// A catalog name as the result, its quoted dots shown.
void set_name(ZPVar *r, char *name) {
  if (name == nullptr) {
    var_set_null(r);
    return;
  }
  cata_name_to_user(name, std::strlen(name));
  sysinfo::set_utf8_text(r, name);
  mc_free(name);
}

// GET_WORK_PATH and GET_INSTALL_PATH: the node id must be one of the
// cluster's (1 .. max_node_num), else 1274; the mount table answers, asking
// another node over the cluster.
void node_path(SysFuncArgs *a, ZPVar *r, char *(*dir_of)(int)) {
  if (var_is_null(&a->args[0])) {
    var_set_null(r);
    return;
  }
  const int node = static_cast<int>(ix_get(&a->args[0], 4));
  if (node < 1 || node > max_node_num) zp_raise(ZP_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
  char *dir = dir_of(node);
  sysinfo::set_text(r, dir != nullptr ? dir : "", dir != nullptr ? static_cast<int>(std::strlen(dir)) : 0);
  if (dir != nullptr) mc_free(dir);
}

}  // namespace

SysinfoCalls sysinfo_calls = {schema_name_missing, user_name_missing, db_name_missing, dir_missing,
                              dir_missing,         type_missing,      trans_missing,   clock_missing};

namespace sysinfo {

SessionState *session() {
  Thd *t = _curr_thd;
  return t != nullptr ? t->conn : nullptr;
}

void set_text(ZPVar *r, const char *text, int n) {
  var_clear(r);
  SetData(r, text, n);
}

void set_utf8_text(ZPVar *r, const char *utf8) {
  if (utf8 == nullptr) {
    var_set_null(r);
    return;
  }
  const int n = static_cast<int>(std::strlen(utf8));
  const CharSet *db = str_db_cset();
  if (cset_same_encoding(db, &zp_charset_utf8_general_ci)) {
    set_text(r, utf8, n);
    return;
  }
  int out = 0;
  char *conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, db, utf8, n, &out);
  set_text(r, conv, out);
  mc_free(conv);
}

void set_i4(ZPVar *r, int32_t v) {
  var_clear(r);
  ix_set_int(r, v, 4);
}

}  // namespace sysinfo

using sysinfo::session;
using sysinfo::set_i4;

// ---- ids ------------------------------------------------------------------------------

void get_sys_userid(SysFuncArgs *, ZPVar *r) {
  SessionState *s = session();
  if (s == nullptr) return var_set_null(r);
  set_i4(r, s->login_user_id);
}

void uid(SysFuncArgs *, ZPVar *r) {
  SessionState *s = session();
  if (s == nullptr) return var_set_null(r);
  set_i4(r, s->user_id);
}

void get_curr_userid(SysFuncArgs *, ZPVar *r) { set_i4(r, curr_thd()->user_id); }

void is_sys_dba(SysFuncArgs *, ZPVar *r) {
  var_clear(r);
  ix_set_bool(r, curr_thd()->user_id == 1);
}

void get_curr_dbid(SysFuncArgs *, ZPVar *r) { set_i4(r, curr_thd()->db_id); }

void get_curr_schema_id(SysFuncArgs *, ZPVar *r) { set_i4(r, curr_thd()->schema_id); }

void get_curr_nodeid(SysFuncArgs *, ZPVar *r) { set_i4(r, my_node_id); }

void get_max_node_num(SysFuncArgs *, ZPVar *r) { set_i4(r, max_node_num); }

void get_store_node_num(SysFuncArgs *, ZPVar *r) { set_i4(r, stosrv_num); }

void get_gather_node_num(SysFuncArgs *, ZPVar *r) {
  int n = 0;
  for (int i = 1; i <= clu_node_num; i++)
    if (clu_node_has_role(i, NODE_ROLE_G)) n++;
  set_i4(r, n);
}

void get_boot_time(SysFuncArgs *, ZPVar *r) {
  const CluNode *n = clu_node(my_node_id);
  if (n == nullptr) return var_set_null(r);
  var_clear(r);
  dt_set(r, n->boot_time);
}

void get_uptime(SysFuncArgs *, ZPVar *r) {
  const CluNode *n = clu_node(my_node_id);
  if (n == nullptr) return var_set_null(r);
  var_clear(r);
  ix_set_int(r, (sys_time_us - n->boot_time) / 1000000, 8);
}

void get_pi(SysFuncArgs *, ZPVar *r) {
  var_clear(r);
  var_set_bytes(r, &kPi, 8);
}

void get_version(SysFuncArgs *, ZPVar *r) {
  sysinfo::set_text(r, zp_version_text, static_cast<int>(std::strlen(zp_version_text)));
}

// ---- names ----------------------------------------------------------------------------

// CURRENT_SCHEMA: the name of the session's current schema in the thread's
// database, else the name of the user of that id (a user's own schema has
// the user's id), else NULL; NULL outside a database or a session.
void get_curr_schema(SysFuncArgs *, ZPVar *r) {
  SessionState *s = session();
  const int db = curr_thd()->db_id;
  if (s == nullptr || db == 0) return var_set_null(r);
  char *name = sysinfo_calls.schema_name(db, s->schema_id);
  if (name == nullptr) name = sysinfo_calls.user_name(db, s->schema_id);
  set_name(r, name);
}

void get_curr_user(SysFuncArgs *, ZPVar *r) {
  SessionState *s = session();
  if (s == nullptr) return var_set_null(r);
  char name[sizeof s->cur_user_name + 1];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof s->cur_user_name), s->cur_user_name);
  cata_name_to_user(name, std::strlen(name));
  sysinfo::set_utf8_text(r, name);
}

void get_sys_user(SysFuncArgs *, ZPVar *r) {
  SessionState *s = session();
  if (s == nullptr) return var_set_null(r);
  char name[sizeof s->user_name + 1];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof s->user_name), s->user_name);
  cata_name_to_user(name, std::strlen(name));
  sysinfo::set_utf8_text(r, name);
}

void get_curr_ip(SysFuncArgs *, ZPVar *r) {
  SessionState *s = session();
  if (s == nullptr) return var_set_null(r);
  char ip[16];
  const char *end = ip_to_str(s->client_ip, ip);
  sysinfo::set_text(r, ip, static_cast<int>(end - ip));
}

// CURRENT_DB: NULL outside a database; an empty text when the database's
// record cannot be had.
void get_curr_dbname(SysFuncArgs *, ZPVar *r) {
  const int db = curr_thd()->db_id;
  if (db == 0) return var_set_null(r);
  char *name = sysinfo_calls.db_name(db);
  if (name == nullptr) return sysinfo::set_text(r, "", 0);
  set_name(r, name);
}

// ---- the session's last error -----------------------------------------------------------

namespace {

// The error SQLCODE and SQLERRM tell: the thread's recorded error while it
// has one (the error a PL handler is running for, or a notice of the
// running request; the request's start clears it), else the error that
// ended the session's last request. level 0: none.
struct LastErr {
  int level = 0;
  int code = 0;
  const char *msg = "";
};

LastErr last_err() {
  LastErr e;
  Thd *t = curr_thd();
  if (t != nullptr && t->err_level > 0) {
    e.level = t->err_level;
    const ErrInfo *row = t->err_code == 0 ? err_row(t->err_no) : nullptr;
    e.code = row != nullptr ? row->code : t->err_code;
    e.msg = t->err_msg;
    return e;
  }
  SessionState *s = session();
  if (s != nullptr && s->last_err_level > 0) {
    e.level = s->last_err_level;
    e.code = s->last_err_code;
    e.msg = s->last_err_msg;
  }
  return e;
}

}  // namespace

// SQLCODE: the external code of the last error (above), 0 when there is
// none (and in a thread without a session).
void get_err_code(SysFuncArgs *, ZPVar *r) {
  if (session() == nullptr) return set_i4(r, 0);
  const LastErr e = last_err();
  set_i4(r, e.level > 0 ? e.code : 0);
}

// SQLERRM: NULL without a last error; otherwise its message ("System
// running normally." when it has none).
void get_err_str(SysFuncArgs *, ZPVar *r) {
  if (session() == nullptr) return var_set_null(r);
  const LastErr e = last_err();
  if (e.level <= 0) return var_set_null(r);
  sysinfo::set_utf8_text(r, e.msg[0] ? e.msg : "System running normally.");
}

// SQLERRM(code): "ERR-%05d: message" for an external code of 0 to 99999
// (else NULL, as in a thread without a session). Code 0 stands for the code
// of the last error. Its own message is used only for that code (when it
// has at least 2 characters); any other code takes the text of its row in
// the error table, or an empty text without a row.
void get_err_str_by_code(SysFuncArgs *a, ZPVar *r) {
  SessionState *s = session();
  if (s == nullptr || var_is_null(&a->args[0])) return var_set_null(r);
  int code = static_cast<int>(ix_get(&a->args[0], 4));
  if (code < 0 || code > kExtCodeMax) return var_set_null(r);
  const LastErr e = last_err();
  const bool failed = e.level > 0;
  const int own = failed ? e.code : 0;
  if (code == 0) code = own;
  const bool is_own = failed && code == own;
  const ErrInfo *row = get_sys_err_info_by_code(code);
  const char *msg = "";
  if (is_own && (row == nullptr || std::strlen(e.msg) >= 2))
    msg = e.msg;
  else if (row != nullptr && row->msg != nullptr)
    msg = row->msg;
  const int need = std::snprintf(nullptr, 0, "ERR-%05d: %s", code, msg);
  char *text = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(need) + 1));
  std::snprintf(text, static_cast<size_t>(need) + 1, "ERR-%05d: %s", code, msg);
  sysinfo::set_utf8_text(r, text);
  mc_free(text);
}

// ---- directories and type lengths ----------------------------------------------------------

void get_work_path(SysFuncArgs *a, ZPVar *r) { node_path(a, r, sysinfo_calls.work_dir); }

void get_install_path(SysFuncArgs *a, ZPVar *r) { node_path(a, r, sysinfo_calls.install_dir); }

// GET_TYPE_SPACE: NULL for a NULL or empty text, 578 above 128 bytes;
// otherwise the text, mapped through the type-name map, is analysed as a
// type: 0 for a type held as a large object, else its preset storage
// length for the length word.
void get_type_space(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0];
  if (var_is_null(v) || v->len == 0) return var_set_null(r);
  if (v->len > kTypeTextMax) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  char *text = arg_text(v);
  const DType t = sysinfo_calls.type_of_text(xlateSqlType(text));
  mc_free(text);
  if (t.type == nullptr) return var_set_null(r);
  set_i4(r, t.type->is_large ? 0 : get_preset_dlen(t.type, t.modifier));
}
