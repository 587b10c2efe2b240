// USERENV and SYS_CONTEXT: facts of the caller's session as text.
#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strfmt.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/numeric/int_sysfunc.h"
#include "types/system/sysinfo_func.h"
#include "types/zpvar.h"

namespace {

// The privilege check that asks for the whole administrator mask on the
// database (object 0).
constexpr int kActDbAdmin = 43;
constexpr int kUserSysdba = 1;

enum Param { P_SESSIONID, P_SESSION_USER, P_SESSION_USERID, P_SID, P_CURRENT_USER, P_CURRENT_USERID,
             P_LANG, P_LANGUAGE, P_IP_ADDRESS, P_ISDBA, P_PID, P_NONE };

// The parameter names.
const struct {
  const char *name;
  Param p;
} kParams[] = {
    {"sessionid", P_SESSIONID},       {"session_user", P_SESSION_USER}, {"session_userid", P_SESSION_USERID},
    {"SID", P_SID},                   {"current_user", P_CURRENT_USER}, {"current_userid", P_CURRENT_USERID},
    {"LANG", P_LANG},                 {"LANGUAGE", P_LANGUAGE},         {"IP_ADDRESS", P_IP_ADDRESS},
    {"ISDBA", P_ISDBA},               {"PID", P_PID},
};

// The parameter a text names (n bytes, the whole name, letter case
// ignored), or P_NONE.
Param param_of(const char *text, int n) {
  for (const auto &e : kParams)
    if (static_cast<int>(std::strlen(e.name)) == n && strncasecmp(e.name, text, static_cast<size_t>(n)) == 0)
      return e.p;
  return P_NONE;
}

// ISDBA: SYSDBA, or a user holding the administrator's privileges on the
// thread's database.
bool session_is_dba(const SessionState *s) {
  if (s->user_id == kUserSysdba) return true;
  const Thd *t = curr_thd();
  return int_auth_calls.check_auth(t->db_id, t->user_id, 0, 0, 0, 0, kActDbAdmin);
}

// The decimal text of v (std::to_chars: no format parsing per row).
void set_num(ZPVar *r, long v) {
  char buf[24];
  const char *end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  sysinfo::set_text(r, buf, static_cast<int>(end - buf));
}

void set_cstr(ZPVar *r, const char *s) { sysinfo::set_text(r, s, static_cast<int>(std::strlen(s))); }

// USERENV of the parameter text (n bytes) for the session; 1223 for a name
// that is not one of the list. Texts go out as stored, without conversion.
void userenv_of(SessionState *s, const char *text, int n, ZPVar *r) {
  switch (param_of(text, n)) {
    case P_SESSIONID:
    case P_SID: return set_num(r, s->sess_id);
    case P_SESSION_USER:
    case P_CURRENT_USER: {
      const size_t len = strnlen(s->cur_user_name, sizeof s->cur_user_name);
      if (len == 0) return var_set_null(r);
      return sysinfo::set_text(r, s->cur_user_name, static_cast<int>(len));
    }
    case P_SESSION_USERID:
    case P_CURRENT_USERID: return set_num(r, s->user_id);
    case P_LANG: return set_cstr(r, s->db_charset != nullptr ? s->db_charset->charset_name : "");
    case P_LANGUAGE: {
      char buf[sizeof s->timezone_name + 160];
      const int len = std::snprintf(buf, sizeof buf, "%.*s.%s", static_cast<int>(sizeof s->timezone_name),
                                    s->timezone_name, s->db_charset != nullptr ? s->db_charset->charset_name : "");
      return sysinfo::set_text(r, buf, len < static_cast<int>(sizeof buf) ? len : static_cast<int>(sizeof buf) - 1);
    }
    case P_PID: return set_num(r, static_cast<long>(getpid()));
    case P_IP_ADDRESS: {
      char ip[16];
      const char *end = ip_to_str(s->client_ip, ip);
      return sysinfo::set_text(r, ip, static_cast<int>(end - ip));
    }
    case P_ISDBA: return set_cstr(r, session_is_dba(s) ? "TRUE" : "FALSE");
    case P_NONE: break;
  }
  zp_raise(ZP_ERROR, SYSINFO_ERR_USERENV);
}

}  // namespace

// USERENV(parameter): NULL without a session or for a NULL parameter.
void get_userenv(SysFuncArgs *a, ZPVar *r) {
  SessionState *s = sysinfo::session();
  const ZPVar *p = &a->args[0];
  if (s == nullptr || var_is_null(p)) return var_set_null(r);
  userenv_of(s, var_data(p), static_cast<int>(p->len), r);
}

// SYS_CONTEXT(namespace, parameter): the namespace USERENV (any case) is
// USERENV's; any other is looked up among the entries the session set for
// itself (letter case ignored): the value as stored, NULL when not set.
void sys_context(SysFuncArgs *a, ZPVar *r) {
  SessionState *s = sysinfo::session();
  const ZPVar *ns = &a->args[0], *attr = &a->args[1];
  if (s == nullptr || var_is_null(ns)) return var_set_null(r);
  const int ns_len = static_cast<int>(ns->len);
  if (ns_len == 7 && strncasecmp(var_data(ns), "userenv", 7) == 0) {
    if (var_is_null(attr)) return var_set_null(r);
    return userenv_of(s, var_data(attr), static_cast<int>(attr->len), r);
  }
  if (var_is_null(attr)) return var_set_null(r);
  const int attr_len = static_cast<int>(attr->len);
  for (const SessCtxEntry *e = s->context_list; e != nullptr; e = e->next) {
    if (e->name_space == nullptr || e->attribute == nullptr) continue;
    if (static_cast<int>(std::strlen(e->name_space)) != ns_len ||
        strncasecmp(e->name_space, var_data(ns), static_cast<size_t>(ns_len)) != 0)
      continue;
    if (static_cast<int>(std::strlen(e->attribute)) != attr_len ||
        strncasecmp(e->attribute, var_data(attr), static_cast<size_t>(attr_len)) != 0)
      continue;
    if (e->value == nullptr) return var_set_null(r);
    return set_cstr(r, e->value);
  }
  var_set_null(r);
}
