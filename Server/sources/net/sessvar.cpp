// The built-in session settings: the table of their names, the login text
// parser, SET and SHOW.
#include "net/sessvar.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <sys/time.h>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/systab_cols.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/reply.h"
#include "net/session.h"
#include "net/sysrows.h"
#include "net/thd_views.h"
#include "security/auths.h"
#include "security/users.h"
#include "txn/transctl.h"

// Turns names and texts of session settings into typed fields, first from the login text and later
// by SET, and turns them back into text for SHOW and SYS_VARS. A name is looked up in one table
// that gives a token, and the login parser, SET and SHOW each switch on that token. The login
// parser writes a separate login record and mostly tolerates bad values, while SET writes the
// session itself and mostly raises. Settings that the running thread keeps its own copy of are
// written to both, if the thread serves that session.
const char *const compatible_map_str[4] = {"NONE", "ORACLE", "MYSQL", "POSTGRESQL"};

// These range texts fill the allowed-values column of the SYS_VARS rows. The parsers below do not
// read them, so changing one changes no check; set_bool, for example, also takes ON and OFF.
#define CS_LIST "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets"
#define ISO_LIST "{READ COMMITTE,REPEATABLE READ,SERIALIZABLE}"
#define TF "{true,false}"
#define VER_LIST "{201,301,302,303}"

// The array size is fixed by session_var_num: 32 tokens plus 4 synonyms make 36 rows. With fewer
// rows than that the rest would be zero-filled, and get_session_var_token would compare against a
// null name. A new token also needs a case in the switches: without one the login skips it, SET
// accepts it without effect and SHOW returns 0.
const SessionVarDef session_var_tab[session_var_num] = {
    {"DATABASE", 1, "", 0, "库名"},
    {"USER", 2, "", 0, "用户名"},
    {"SESSION_USER", 2, "", 0, "同USER"},
    {"PASSWORD", 3, "", 0, "密码"},
    {"ENCRYPTOR", 4, "", 0, "加密字(预留暂未使用)"},
    {"CHAR_SET", 5, CS_LIST, 0, "字符集,默认使用zept.ini的def_charset"},
    {"CLIENT_ENCODING", 5, CS_LIST, 0, "CHAR_SET"},
    {"TIME_ZONE", 6, "[GMT-12:59,GMT+14:59]", 0, "时区,默认使用zept.ini的def_timezone(预留暂未使用)"},
    {"TIME_FORMAT", 7, "YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.", 0, "时间格式,默认使用zept.ini的def_timefmt"},
    {"ISO_LEVEL", 8, ISO_LIST, 0, "事务隔离级别,默认使用zept.ini的def_iso_level"},
    {"SESSION_ISO_LEVEL", 8, ISO_LIST, 0, "同ISO_LEVEL"},
    {"LOCK_TIMEOUT", 9, "", 0, "加锁超时时间(单位:ms,0表示无限等候,预留暂未使用)"},
    {"AUTO_COMMIT", 10, TF, 0, "是否自动提交,默认使用zept.ini的def_auto_commit"},
    {"STRICT_COMMIT", 11, TF, 0, "是否严格提交,默认使用zept.ini的strictly_commit"},
    {"VERSION", 12, VER_LIST, 1, "协议版本,默认使用201"},
    {"DRIVER_VERSION", 13, VER_LIST, 1, "用于查看通讯协议版本"},
    {"RESULT", 14, "{CHAR}", 0, "按字符串返回数据字段类型值,默认按类型返回"},
    {"LANGUAGE", 15, "", 0, "存储过程语言(预留暂未使用)"},
    {"RETURN_ROWID", 16, TF, 0, "无统计的查询是否返回ROWID,默认false不返回"},
    {"RETURN_SCHEMA", 17, TF, 0, "是否返回模式名,默认false不返回"},
    {"RETURN_CURSOR_ID", 18, TF, 0, "是否游标方式取结果集,默认false直接返回结果集"},
    {"LOB_RET", 19, "{DESCRIPTOR,true,false}", 0, "是否描述符方式取大对象数据,默认false直接返回数据"},
    {"EMPTY_STR_AS_NULL", 20, TF, 0, "是否将空串作空值处理,默认使用zept.ini的empty_str_as_null"},
    {"OPTIMIZER_MODE", 21, "{FIRST_ROWS(N),ALL_ROWS}", 0, "优化模式,默认使用zept.ini的def_optimize_mode"},
    {"COMPATIBLE_MODE", 22, "{NONE,ORACLE,MYSQL,POSTGRESQL}", 0, "兼容模式"},
    {"FILTER_POLICY", 23, "{0,1,2,3}", 0,
     "当前会话安全策略标志(0/1:忽略高密级,0表示聚合查询不忽略;2/3:读取高密级报错,2表示聚合查询不报错)"},
    {"TRANS_READONLY", 24, TF, 0, "当前会话是否只执行只读事务"},
    {"SCHEMA", 25, "", 0, "当前会话的默认模式(连接串上设置无效)"},
    {"CURRENT_SCHEMA", 25, "", 0, "同SCHEMA"},
    {"DEBUG_PIPE", 26, "", 0, "将当前会话设置为调试会话(预留暂未使用)"},
    {"CURSORS", 27, "", 1, "当前会话上游标信息"},
    {"SESSION_CMDSTR", 28, "", 1, "当前会话正在执行的SQL语句"},
    {"DISABLE_BINLOG", 29, TF, 0, "当前会话禁用binlog日志记载"},
    {"IDENTITY_MODE", 30, "{DEFAULT,NULL_AS_AUTO_INCREMENT,ZERO_AS_AUTO_INCREMENT}", 0,
     "自增列模式(0:DEFAULT;1:NULL值自增; 2:0和NULL值自增)"},
    {"APP_NAME", 31, "", 0, "客户端应用程序名"},
    {"KEYWORD_FILTER", 32, "", 0, "列表中关键字做标识符处理"},
};

namespace {

// Works in place on a to z and leaves all other bytes and the length alone, so the caller must own
// writable text.
void upper_ascii(char *s) {
  for (; *s; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

bool ieq(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Login numbers: blanks, an optional '-', digits up to the first other byte.
int login_int(const char *s) {
  while (*s == ' ') s++;
  // The sign is read once, after the blanks; a text with no digit behind it gives 0.
  bool neg = *s == '-';
  if (neg) s++;
  // The loop bound keeps v far below the 64-bit limit however many digits come; the clamp then
  // brings it into int range. "3000000000" gives 2147483647, "-3000000000" gives -2147483647 and
  // "12ms" gives 12.
  long long v = 0;
  while (*s >= '0' && *s <= '9' && v < 100000000000LL) v = v * 10 + (*s++ - '0');
  if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  return (int)(neg ? -v : v);
}

// Any other word, "1" and "YES" included, counts as false without an error; set_bool is the strict
// counterpart for SET.
bool login_bool(const char *s) { return ieq(s, "TRUE") || ieq(s, "ON"); }

// DEFAULT and unknown names both give 0 here, whereas SET of IDENTITY_MODE raises for an unknown
// name.
int identity_of(const char *s) {
  if (ieq(s, "NULL_AS_AUTO_INCREMENT")) return 1;
  if (ieq(s, "ZERO_AS_AUTO_INCREMENT")) return 2;
  return 0;
}

bool set_bool(const char *v) {
  if (ieq(v, "TRUE") || ieq(v, "ON")) return true;
  if (ieq(v, "FALSE") || ieq(v, "OFF")) return false;
  zp_raise(ZP_ERROR, ERR_VAR_NOT_BOOL);
  return false;
}

// Strict counterpart of login_int: a sign, a blank or a trailing letter raises, so the result is
// never negative.
int set_int(const char *v) {
  long long n = 0;
  for (const char *p = v; *p; p++) {
    // Testing n before it grows keeps the multiplication within 64 bits. This test cannot see the
    // last digit's effect, so the one after the loop is needed too: "2147483648" passes here on
    // every digit and is refused there.
    if (*p < '0' || *p > '9' || n > 0x7FFFFFFF) zp_raise(ZP_ERROR, ERR_VAR_NOT_INT);
    n = n * 10 + (*p - '0');
  }
  if (n > 0x7FFFFFFF) zp_raise(ZP_ERROR, ERR_VAR_NOT_INT);
  return (int)n;
}

// Null passes through, so a field the login left out stays null. Otherwise the result is a new
// string from the current memory context, no longer part of the login text.
char *to_utf8(const CharSet *cs, const char *s) {
  if (!s) return nullptr;
  return strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, s, -1, nullptr);
}

// Makes the session act as another user of the same database. Every check comes before the first
// write, so a refused switch leaves the session as it was. The value may be changed to upper case
// in place.
void set_user(DBC *dbc, char *value) {
  if (std::strlen(value) > 127) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  if (g_cata_caps) upper_ascii(value);
  int uid = get_user_id(dbc->db_id, value);
  if (uid <= 0) zp_raise(ZP_ERROR, ERR_USER_ROLE_NO_EXIST, value);
  // Refuses accounts that get_user_status reports as past their time (1), locked (2) or expired
  // (3), each with its own error.
  switch (get_user_status(dbc->db_id, uid)) {
    case 1: zp_raise(ZP_ERROR, ERR_18062); break;
    case 2: zp_raise(ZP_ERROR, ERR_18063); break;
    case 3: zp_raise(ZP_ERROR, ERR_18064); break;
    default: break;
  }
  // These two accounts cannot be the target for anyone, not even for a session that logged in as
  // one of them.
  if (uid == USER_ID_SSO || uid == USER_ID_AUDITOR) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  // The security officer may become only policy operators, the auditor only
  // audit operators; anyone else must be the administrator or hold its whole
  // mask, and may not become an audit or policy operator.
  const int login = dbc->login_user_id;
  // check_auth takes the mask by pointer, so each call gets its own copy and starts from the full
  // set of bits.
  auto holds = [&](int user, uint64_t bits) {
    uint64_t mask = bits;
    return check_auth(dbc->db_id, user, 0, 0, &mask);
  };
  if (login == USER_ID_SSO) {
    if (!holds(uid, AUTH_POLICY_OPER)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  } else if (login == USER_ID_AUDITOR) {
    if (!holds(uid, AUTH_AUDIT_OPER)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  } else {
    // The rights tested are those of the user who logged in, not of the current one. An
    // administrator who has switched to a plain user can therefore switch again.
    if (login != USER_ID_SYSDBA && !holds(login, AUTH_DB_ADMIN)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    // The uid != login test lets a session return to its own login user even if that user holds
    // one of these operator rights.
    if (uid != login && (holds(uid, AUTH_AUDIT_OPER) || holds(uid, AUTH_POLICY_OPER)))
      zp_raise(ZP_ERROR, ERR_AUTH_EXCLUSIVE);
  }
  std::snprintf(dbc->cur_user_name, sizeof dbc->cur_user_name, "%s", value);
  // The default schema follows the user, so an earlier SET SCHEMA is lost here. Policy and
  // encryption id are then reloaded for the new user as well.
  dbc->user_id = dbc->schema_id = uid;
  dbc->policy = cache_get_usr_policy(dbc->db_id, value);
  dbc->encry_id = cache_get_usr_encry_id(dbc->db_id, value);
  Thd *thd = curr_thd();
  // The thread holds its own user and schema ids; without this the rest of the running request
  // would still see the old ones there.
  if (thd->conn == dbc) thd->user_id = thd->schema_id = uid;
}

// Guards settings that need a database: an id of 0 or below means the session has none.
void need_sys_db(const DBC *dbc) {
  if (dbc->db_id <= 0) zp_raise(ZP_ERROR, ERR_NO_SYS_DB);
}

}  // namespace

// Cuts words out of the text in place by writing zeros over separators, quotes and word ends.
// "USER='A B' X=1" yields USER, then A B, then X, then 1. Quotes keep blanks and '=' inside a
// word, and there is no escape for a quote. Since runs of '=' and blanks are skipped together, an
// empty value has to be written as two quotes.
char *get_next_word(char **cursor) {
  char *p = *cursor;
  while (*p == '=' || *p == ' ') *p++ = 0;
  if (!*p) {
    *cursor = p;
    // Null means the text is used up. An empty quoted word is returned as a non-null empty string,
    // so callers can tell the two apart.
    return nullptr;
  }
  char *w;
  if (*p == '\'') {
    *p++ = 0;
    w = p;
    while (*p && *p != '\'') p++;
  } else {
    w = p;
    while (*p && *p != '=' && *p != ' ') p++;
  }
  // Steps past the closing separator or quote, but not past the final zero, so a further call
  // stays inside the text.
  if (*p) *p++ = 0;
  *cursor = p;
  return w;
}

// Ignores case; synonyms come out as one token, so SCHEMA and CURRENT_SCHEMA both give 25. Null
// gives 0, like an unknown name.
int get_session_var_token(const char *name) {
  if (!name) return 0;
  for (const auto &v : session_var_tab)
    if (ieq(v.name, name)) return v.token;
  return 0;
}

// The result is the index into compatible_map_str: "mysql" gives 2. The search starts at 1 because
// NONE and unknown names share the answer 0. The text must not be null.
int parse_compat_mode(const char *t) {
  for (int i = 1; i < 4; i++)
    if (ieq(t, compatible_map_str[i])) return i;
  return 0;
}

// 0 stands for ALL_ROWS, any other result is the row count of FIRST_ROWS. "FIRST_ROWS(10)" leaves
// "(10)" after the 10-character prefix, the brackets are dropped and 10 is returned; with no
// number the count is 1.
int parse_opti_mode(const char *text) {
  if (text && strncasecmp(text, "FIRST_ROWS", 10) == 0) {
    char rest[10];
    int n = 0;
    // At most 9 characters are kept, which leaves room for the closing zero in rest.
    for (const char *p = text + 10; *p && n < 9; p++)
      if (*p != '(' && *p != ')') rest[n++] = *p;
    rest[n] = 0;
    if (n == 0) return 1;
    return login_int(rest);
  }
  if (text && ieq(text, "ALL_ROWS")) return 0;
  zp_raise(ZP_ERROR, ERR_BAD_VAR);
  return 0;
}

// Server defaults are filled in first and the key/value pairs then overwrite them, so the last of
// repeated keys wins. The text must end in a zero byte, as the tokenizer does not look at length.
// Fields that are not converted at the end point into the text, which must live as long as they
// are used.
void split_login(char *text, int length, SessionParam *p) {
  std::memset(p, 0, sizeof *p);
  p->version = 100;
  p->opt_mode = def_optimize_mode;
  p->opt_level = def_optimize_level;
  p->auto_commit = def_auto_commit;
  p->strict_commit = strictly_commit;
  p->empty_str_as_null = def_empty_str_as_null;
  p->compat_mode = def_compatible_mode ? parse_compat_mode(def_compatible_mode) : 0;
  p->identity_mode = def_identity_mode;
  // A short text, or one whose first word is neither LOGIN nor HELLO, returns the defaults with
  // version 100 and null text fields.
  if (length <= 15) return;
  char *cur = text;
  char *first = get_next_word(&cur);
  if (!first || (!ieq(first, "LOGIN") && !ieq(first, "HELLO"))) return;
  for (;;) {
    char *key = get_next_word(&cur);
    if (!key) break;
    char *val = get_next_word(&cur);
    // A key without a value ends the parsing; what was read before it stays.
    if (!val) break;
    switch (get_session_var_token(key)) {
      case 1: p->database = val; break;
      case 2:
        if (g_cata_caps) upper_ascii(val);
        p->user = val;
        break;
      case 3: p->password = val; break;
      case 4: p->encryptor = val; break;
      case 5: upper_ascii(val); p->charset = val; break;
      case 6: upper_ascii(val); p->timezone = val; break;
      case 7:
        // A format of 32 bytes or more is dropped without an error, and the empty field then takes
        // the server's default below.
        if (std::strlen(val) < sizeof p->time_format)
          std::snprintf(p->time_format, sizeof p->time_format, "%s", val);
        break;
      case 8: upper_ascii(val); p->iso_level = val; break;
      case 9: p->lock_timeout = login_int(val); break;
      case 12: p->version = login_int(val); break;
      case 10: p->auto_commit = login_bool(val); break;
      case 11: p->strict_commit = login_bool(val); break;
      case 16: p->return_rowid = login_bool(val); break;
      case 17: p->return_schema = login_bool(val); break;
      case 18: p->return_cursor_id = login_bool(val); break;
      case 20: p->empty_str_as_null = login_bool(val); break;
      case 29: p->binlog_off = login_bool(val); break;
      case 14: p->result_char = ieq(val, "CHAR"); break;
      case 15: p->language = 0; break;
      case 19: p->lob_ret = ieq(val, "DESCRIPTOR") || login_bool(val); break;
      // Unlike most values here, an invalid optimizer mode raises out of the login parser.
      case 21: p->opt_mode = parse_opti_mode(val); break;
      case 22: p->compat_mode = parse_compat_mode(val); break;
      case 25: p->schema = val; break;
      case 30: p->identity_mode = identity_of(val); break;
      case 31: p->app_name = val; break;
      case 32: p->keyword_filter = val; break;
      // Unknown keys, and settings that the login does not take such as TRANS_READONLY, are
      // skipped together with their value, so the next pair is still read correctly.
      default: break;
    }
  }
  if (!p->charset) p->charset = mc_strdup(curr_mem(), def_charset ? def_charset : "UTF8");
  // The character set can come anywhere in the text, so checking and converting the fields has to
  // wait until all pairs are read.
  const CharSet *cs = load_charset(p->charset);
  if (!cs) {
    // An unknown character set clears the whole record, defaults included, so version is then 0
    // and not 100.
    std::memset(p, 0, sizeof *p);
    return;
  }
  for (const char *f : {p->database, p->user, p->password, p->encryptor, p->schema, p->app_name}) {
    int n = f ? (int)std::strlen(f) : 0;
    if (n > 0 && strwlen(cs, f, n) != n) p->bad_text = 1;
  }
  // Conversion is skipped for a bad record, which leaves its text fields in the bytes the client
  // sent.
  if (p->bad_text) return;
  p->database = to_utf8(cs, p->database);
  p->user = to_utf8(cs, p->user);
  p->password = to_utf8(cs, p->password);
  p->encryptor = to_utf8(cs, p->encryptor);
  if (!p->time_format[0]) std::snprintf(p->time_format, sizeof p->time_format, "%s", def_timefmt ? def_timefmt : "");
}

// Contract: the user's SYS_USERS row in the database, read by name: 1 when
// its UNTIL_TIME has passed, else 2 when LOCKED, else 3 when EXPIRED, else
// 0; 0 also without a row. The cursor is released before the answer.
int get_user_status(int db_id, int user_id) {
  char *name = get_user_name(db_id, user_id);
  if (!name) return 0;
  ZPVar key = cata_str_key(name);
  int status = 0;
  {
    CScanHold s(cscan_new(curr_mem(), db_id, cata_sys_table(SYSTAB_USERS), "USER_NAME", &key, false));
    if (s->begin() && s->next()) {
      struct timeval tv;
      gettimeofday(&tv, nullptr);
      // Microseconds of local time: the zone offset g_sys_timez is added in seconds before
      // scaling, so that the value compares with UNTIL_TIME. A null UNTIL_TIME sets no limit.
      int64_t now = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
      if (!cata_test_null(s.get(), "UNTIL_TIME") && get_field_i8(s.get(), "UNTIL_TIME") < now)
        status = 1;
      else if (get_field_bool(s.get(), "LOCKED"))
        status = 2;
      else if (get_field_bool(s.get(), "EXPIRED"))
        status = 3;
    }
  }
  // The scan key was built from name, so name is released after the block above has ended the
  // scan.
  mc_free(name);
  return status;
}

// Returns 1 for a known setting and raises for a value it refuses. lenient covers unknown names
// alone; a setting that cannot be modified raises either way. Some branches change value to upper
// case in place, so it must be writable.
int set_session_builtin_var(DBC *dbc, const char *name, char *value, bool lenient) {
  int tok = get_session_var_token(name);
  if (!value) value = const_cast<char *>("");
  Thd *thd = curr_thd();
  switch (tok) {
    case 0:
      if (lenient) return 0;
      zp_raise(ZP_ERROR, ERR_SESSION_VAR, name);
      break;
    // This list decides what SET refuses, not the read_only flag of the table: DATABASE has 0
    // there and is still refused. A new read-only setting must be added here too.
    case 1: case 3: case 12: case 13: case 27: case 28:
      zp_raise(ZP_ERROR, ERR_SYSVAR_CANNOT_MODIFY, name);
      break;
    case 2: set_user(dbc, value); break;
    case 4: break;
    case 5: {
      // The name is checked and its character set loaded before any field changes, so the stored
      // name and sess_cset stay a matching pair.
      if (!check_charset(value)) zp_raise(ZP_ERROR, ERR_NO_CHAR_SET, value);
      const CharSet *cs = load_charset(value);
      if (!cs) zp_raise(ZP_ERROR, ERR_NO_CHAR_SET, value);
      upper_ascii(value);
      std::snprintf(dbc->charset_name, sizeof dbc->charset_name, "%s", value);
      dbc->sess_cset = cs;
      if (thd->conn == dbc) thd->sess_cset = cs;
      break;
    }
    case 6:
      need_sys_db(dbc);
      upper_ascii(value);
      if (!check_timez(value)) zp_raise(ZP_ERROR, ERR_TIME_ERR, value);
      std::snprintf(dbc->timezone_name, sizeof dbc->timezone_name, "%s", value);
      break;
    case 7:
      need_sys_db(dbc);
      // Same limit as at login, 31 bytes and the closing zero, but here a longer format is an
      // error.
      if (std::strlen(value) > 31) zp_raise(ZP_ERROR, NAME_TOO_LONG, 31);
      std::snprintf(dbc->time_format, sizeof dbc->time_format, "%s", value);
      if (thd->conn == dbc) std::snprintf(thd->time_fmt, sizeof thd->time_fmt, "%s", value);
      break;
    case 8: {
      int lv = set_int(value);
      if (lv > 3) zp_raise(ZP_ERROR, ERR_ISOLATION_LEVEL);
      dbc->iso_level = lv;
      // Level 0 is the one SHOW calls READ ONLY, so the flag follows the level: setting level 2
      // also undoes an earlier TRANS_READONLY.
      dbc->trans_readonly = lv == 0;
      break;
    }
    case 9: dbc->lock_timeout = set_int(value); break;
    case 10: dbc->auto_commit = set_bool(value); break;
    case 11: dbc->strict_commit = set_bool(value); break;
    case 14: dbc->result_char = ieq(value, "CHAR"); break;
    case 15:
      if (ieq(value, "TSQL")) zp_raise(ZP_ERROR, ERR_NOT_SUPPORT_TSQL);
      if (!ieq(value, "PL/SQL")) zp_raise(ZP_ERROR, ERR_PL_LANG_NAME, value);
      dbc->language = 0;
      break;
    case 16: dbc->return_rowid = set_bool(value); break;
    case 17: dbc->return_schema = set_bool(value); break;
    case 18: dbc->return_cursor_id = set_bool(value); break;
    case 19: dbc->lob_ret = set_bool(value); break;
    case 20: dbc->empty_str_as_null = set_bool(value); break;
    case 29: dbc->binlog_off = set_bool(value); break;
    case 21: dbc->opt_mode = parse_opti_mode(value); break;
    case 22: dbc->compat_mode = (uint8_t)parse_compat_mode(value); break;
    case 23: dbc->filter_policy = set_int(value); break;
    case 24: {
      // The mode cannot change once the session's transaction has an id. This is tested before the
      // value, so inside such a transaction even an invalid value gets this error.
      if (dbc->trans && dbc->trans->trans_id != 0) zp_raise(ZP_ERROR, ERR_SET_TRANS_FIRST);
      dbc->trans_readonly = set_bool(value);
      break;
    }
    case 25: {
      need_sys_db(dbc);
      // DEFAULT is the schema whose id is the current user's id.
      int sid = dbc->user_id;
      if (!ieq(value, "DEFAULT")) {
        sid = get_schema_id(dbc->db_id, value);
        if (sid <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, value);
      }
      dbc->schema_id = sid;
      if (thd->conn == dbc) thd->schema_id = sid;
      break;
    }
    case 26: {
      // Only the administrator may make its own session the debugging one.
      if (dbc->login_user_id != USER_ID_SYSDBA) zp_raise(ZP_ERROR, ERR_NO_AUTH);
      // dbc_unlink_locked clears g_dbg_dbc under the mutex of the session's receive thread, so the
      // same one is taken here. A thread number outside 0 to 63 falls back to 0, which keeps the
      // index within net_mutex.
      int i = dbc->recv_thread >= 0 && dbc->recv_thread < NET_MAX_THDS ? dbc->recv_thread : 0;
      pthread_mutex_lock(&net_mutex[i]);
      if (ieq(value, "TRUE") || ieq(value, "ON"))
        g_dbg_dbc = dbc;
      else if (g_dbg_dbc == dbc)
        g_dbg_dbc = nullptr;
      pthread_mutex_unlock(&net_mutex[i]);
      break;
    }
    case 30: {
      if (ieq(value, "NULL_AS_AUTO_INCREMENT"))
        dbc->identity_mode = 1;
      else if (ieq(value, "ZERO_AS_AUTO_INCREMENT"))
        dbc->identity_mode = 2;
      else if (ieq(value, "DEFAULT_IDENTITY_MODE") || ieq(value, "DEFAULT"))
        dbc->identity_mode = 0;
      else
        zp_raise(ZP_ERROR, ERR_INVALID_IDENTITY_MODE, value);
      break;
    }
    case 31:
      // Names are cut at 127 bytes without an error. memcpy copies no closing zero, so the
      // clearing before it is what ends the string.
      std::memset(dbc->app_name, 0, sizeof dbc->app_name);
      std::memcpy(dbc->app_name, value, std::min<size_t>(std::strlen(value), 127));
      break;
    case 32: {
      // An empty value leaves the present list in place instead of clearing it.
      if (!*value) break;
      // The list must outlast this request, so it goes into the session's memory context when
      // there is one.
      MemCtx *m = dbc->session_mem ? dbc->session_mem : curr_mem();
      size_t n = std::strlen(value);
      // Three extra bytes hold two commas and the closing zero: "DATE,USER" (9 bytes) becomes
      // ",DATE,USER," in 12. Every word, the first and last included, then stands between commas;
      // SHOW returns the list in this form.
      char *s = static_cast<char *>(mc_alloc(m, n + 3));
      s[0] = ',';
      std::memcpy(s + 1, value, n);
      s[n + 1] = ',';
      s[n + 2] = 0;
      // The old list is freed after the new one is complete, so keyword_filter does not point to
      // freed memory while the new one is being built.
      if (dbc->keyword_filter) mc_free(dbc->keyword_filter);
      dbc->keyword_filter = s;
      break;
    }
    default: break;
  }
  return 1;
}

// Sends the value to the client and returns the token. Most values come from the session record,
// not from the thread's copies.
int show_session_builtin_var(DBC *dbc, const char *name) {
  int tok = get_session_var_token(name);
  char buf[64];
  switch (tok) {
    case 0: case 12: return 0;
    // Known names for which nothing is sent here; the caller gets the token alone and can tell
    // them from unknown names, which give 0.
    case 1: case 3: case 4: return tok;
    case 2: {
      need_sys_db(dbc);
      // Looks up the current user id, so after SET USER this shows the new user and not the one
      // who logged in.
      char *n = get_user_name(dbc->db_id, dbc->user_id);
      if (!n) zp_raise(ZP_ERROR, ERR_SESSION_VAR, name);
      send_str_var(dbc, name, n);
      break;
    }
    case 5: send_str_var(dbc, name, dbc->charset_name); break;
    case 6: send_str_var(dbc, name, dbc->timezone_name); break;
    case 7: send_str_var(dbc, name, dbc->time_format); break;
    case 8: {
      static const char *const lv[] = {"READ ONLY", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
      if (dbc->iso_level >= 0 && dbc->iso_level <= 3) send_str_var(dbc, name, lv[dbc->iso_level]);
      break;
    }
    case 9: send_int_var(dbc, name, dbc->lock_timeout); break;
    case 23: send_int_var(dbc, name, dbc->filter_policy); break;
    case 10: send_bool_var(dbc, name, dbc->auto_commit); break;
    case 11: send_bool_var(dbc, name, dbc->strict_commit); break;
    case 16: send_bool_var(dbc, name, dbc->return_rowid); break;
    case 17: send_bool_var(dbc, name, dbc->return_schema); break;
    case 18: send_bool_var(dbc, name, dbc->return_cursor_id); break;
    case 19: send_bool_var(dbc, name, dbc->lob_ret); break;
    case 20: send_bool_var(dbc, name, dbc->empty_str_as_null); break;
    case 29: send_bool_var(dbc, name, dbc->binlog_off); break;
    case 13: send_int_var(dbc, name, dbc->proto_ver); break;
    case 14: send_str_var(dbc, name, dbc->result_char ? "CHAR" : "DEFAULT"); break;
    case 15: send_str_var(dbc, name, dbc->language == 1 ? "TSQL" : "PL/SQL"); break;
    case 21:
      if (dbc->opt_mode == 0)
        send_str_var(dbc, name, "ALL_ROWS");
      else {
        // Written in the form parse_opti_mode reads, so a shown value can be given back to SET: 10
        // is shown as FIRST_ROWS(10).
        std::snprintf(buf, sizeof buf, "FIRST_ROWS(%d)", dbc->opt_mode);
        send_str_var(dbc, name, buf);
      }
      break;
    // The bound keeps the index inside the four names; a value outside them is shown as NONE.
    case 22: send_str_var(dbc, name, compatible_map_str[dbc->compat_mode < 4 ? dbc->compat_mode : 0]); break;
    case 24: send_bool_var(dbc, name, dbc->trans_readonly); break;
    case 25: {
      need_sys_db(dbc);
      // A schema id without a schema row is a user's own schema.
      char *n = get_schema_name(dbc->db_id, dbc->schema_id);
      if (n == nullptr) n = get_user_name(dbc->db_id, dbc->schema_id);
      send_str_var(dbc, name, n ? n : "");
      break;
    }
    case 26: send_bool_var(dbc, name, g_dbg_dbc == dbc); break;
    case 27: send_cursors_info(dbc); break;
    case 28:
      // The statements of other sessions: administrators only (checked
      // there, before anything is sent).
      send_conn_sql_cmd(dbc);
      break;
    case 30:
      send_str_var(dbc, name, dbc->identity_mode == 1   ? "NULL_AS_AUTO_INCREMENT"
                              : dbc->identity_mode == 2 ? "ZERO_AS_AUTO_INCREMENT"
                                                        : "DEFAULT");
      break;
    case 31: send_str_var(dbc, name, dbc->app_name); break;
    case 32: send_str_var(dbc, name, dbc->keyword_filter ? dbc->keyword_filter : ""); break;
    default: return 0;
  }
  return tok;
}

// Contract: one SYS_VARS row per session_var_tab row in table order: node,
// name, value NULL, "R" or "R/W", not global, effect 3, the allowed values
// (empty when none), position 3 and the description in the character set of
// the request's database (UTF-8 without a session).
void append_session_var_rows(MemCtx *ctx, XVector<SRow *> &rows) {
  ZPVar vals[9] = {};
  // vals is reused for all rows and vals[2], the value column, is not filled in the loop, so this
  // one pass keeps it null in each row.
  for (ZPVar &v : vals) var_set_null(&v);
  Thd *thd = curr_thd();
  const CharSet *to = thd->conn && thd->conn->db_charset ? thd->conn->db_charset : &zp_charset_utf8_general_ci;
  for (const SessionVarDef &d : session_var_tab) {
    row_i4(&vals[0], my_node_id);
    row_text(&vals[1], d.name);
    row_text(&vals[3], d.read_only ? "R" : "R/W");
    row_bool(&vals[4], false);
    row_i4(&vals[5], 3);
    row_text(&vals[6], d.range ? d.range : "");
    row_i4(&vals[7], 3);
    char *descri = d.descri ? strconv(curr_mem(), &zp_charset_utf8_general_ci, to, d.descri, -1, nullptr) : nullptr;
    row_text(&vals[8], descri);
    rows.add(row_make(ctx, vals, 9));
    // vals[8] is set from descri, so the text is freed only after row_make has built the row.
    if (descri) mc_free(descri);
  }
}
