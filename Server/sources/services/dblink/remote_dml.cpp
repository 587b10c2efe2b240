// Remote DML over database links: see remote_dml.h.
#include "services/dblink/remote_dml.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <strings.h>

#include <cstring>
#include <vector>

#include "catalog/remote_table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "services/dblink/fdb_session.h"
#include "sql/dml_iface.h"
#include "sql/plan_insert.h"
#include "storage/expr_iface.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_calendar.h"
#include "types/numeric/decimal.h"
#include "types/ttype.h"

namespace {

// Bytes from 0x80 up count as name characters, so a name written in a multi-byte character set is
// not cut in the middle of a character.
bool name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#' || c >= 0x80;
}

// Frees a link session on every way out.
struct DmlLinkHold {
  // Owned by the holder. get_fdb_connect sets it to null to hand the session on, and deleting null
  // then does nothing.
  LinkSession *s;
  ~DmlLinkHold() { delete s; }
};

const CharSet *sess_set() {
  const Thd *t = curr_thd();
  return t->sess_cset != nullptr ? t->sess_cset : &zp_charset_utf8_general_ci;
}

// text in the session's character set, as UTF-8 (a copy the caller frees).
char *to_utf8(const std::string &text) {
  int n = 0;
  return strconv(curr_mem(), sess_set(), &zp_charset_utf8_general_ci, text.data(), static_cast<int>(text.size()), &n);
}

// The cast is not checked at run time, so these functions may be called only for tables that
// really are RemoteTable objects.
RemoteTable *remote_of(Table *t) { return static_cast<RemoteTable *>(t); }

const char *name_of(const RemoteTable *rt) { return rt->full_name != nullptr ? rt->full_name : rt->name; }

// Runs the rewritten text head + name + tail on a session of its own;
// the rows the remote database reports changed.
// The text sent is cut from the request's text, so the request must be
// this statement itself: a statement inside a PL block or a routine (whose
// text is the block's) is refused (245) rather than send a piece of the
// block.
void check_own_text(const Thd *thd, const char *keyword) {
  // A missing text is refused in the same way as one that starts with another keyword.
  if (thd->stmt_text == nullptr || !remote_dml_starts_with(thd->stmt_text, keyword)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// Shared path of DELETE and UPDATE. Bound parameters and foreign texts are refused before a
// connection is opened, whereas rtable_insert logs in first. The session lives for this one
// statement and is deleted by hold on return or on an error.
int64_t run_text(RemoteTable *rt, const char *head, const char *keyword) {
  Thd *thd = curr_thd();
  if (thd->bound_param_num > 0) zp_raise(ZP_ERROR, ERR_DBLINK_2047);
  check_own_text(thd, keyword);
  DmlLinkHold hold{get_fdb_connect(rt)};
  std::string text;
  // remote_dml_text answers false when the statement has no '@' outside comments and quotes. There
  // is then no link name to cut at, and the table is reported as missing.
  if (thd->stmt_text == nullptr || !remote_dml_text(head, name_of(rt), thd->stmt_text, &text))
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name_of(rt));
  char *u = to_utf8(text);
  try {
    hold.s->ExecuteDml(u);
  } catch (...) {
    // The converted text is a plain allocation that hold does not cover, so it is freed on the
    // error path as well as on the normal one.
    mc_free(u);
    throw;
  }
  mc_free(u);
  // The cast relies on make_link_session, which makes an FDBSession for every kind but 1. The kind
  // has to be tested before last_row_count is read.
  return rt->db_type == 1 ? 0 : static_cast<FDBSession *>(hold.s)->last_row_count;
}

// The parsed node is not used: the remote database gets the statement's own text and works out the
// condition itself.
int64_t rtable_delete(DeleteNode *, Table *t) { return run_text(remote_of(t), "DELETE FROM ", "DELETE"); }
int64_t rtable_update(UpdateNode *, Table *t) { return run_text(remote_of(t), "UPDATE ", "UPDATE"); }

void put_raw(RemoteBind &b, const void *p, size_t n) { b.data.assign(static_cast<const char *>(p), n); }

// Splits an interval held as one signed count into ODBC's separate fields. The unit of x depends
// on tid: months for TID_Y2M, hours for TID_D2H, minutes for TID_D2M and TID_H2M, microseconds for
// the kinds that end in seconds. The sign goes into interval_sign and the fields hold the
// magnitude, so -14 months becomes sign true, year 1, month 2.
SQL_INTERVAL_STRUCT interval_of(int32_t tid, int64_t x) {
  SQL_INTERVAL_STRUCT iv{};
  iv.interval_sign = x < 0 ? SQL_TRUE : SQL_FALSE;
  const uint64_t u = x < 0 ? static_cast<uint64_t>(-x) : static_cast<uint64_t>(x);
  auto &ym = iv.intval.year_month;
  auto &ds = iv.intval.day_second;
  switch (tid) {
    case TID_Y2M: iv.interval_type = SQL_IS_YEAR_TO_MONTH; ym.year = u / 12; ym.month = u % 12; break;
    case TID_D2H: iv.interval_type = SQL_IS_DAY_TO_HOUR; ds.day = u / 24; ds.hour = u % 24; break;
    // 1501 minutes gives day 1, hour 1 (the remaining 61 / 60) and minute 1.
    case TID_D2M: iv.interval_type = SQL_IS_DAY_TO_MINUTE; ds.day = u / 1440; ds.hour = (u % 1440) / 60; ds.minute = u % 60; break;
    case TID_H2M: iv.interval_type = SQL_IS_HOUR_TO_MINUTE; ds.hour = u / 60; ds.minute = u % 60; break;
    default: {
      if (tid == TID_D2S) {
        iv.interval_type = SQL_IS_DAY_TO_SECOND;
        ds.day = u / 86400000000ULL;
        ds.hour = (u % 86400000000ULL) / 3600000000ULL;
      } else if (tid == TID_H2S) {
        iv.interval_type = SQL_IS_HOUR_TO_SECOND;
        ds.hour = u / 3600000000ULL;
      } else if (tid == TID_M2S) {
        iv.interval_type = SQL_IS_MINUTE_TO_SECOND;
      } else {
        iv.interval_type = SQL_IS_SECOND;
      }
      // With seconds as the only field nothing is carried into minutes: 90 seconds stays 90.
      if (tid == TID_S) {
        ds.second = u / 1000000ULL;
      } else {
        // In TID_M2S minutes are the leading field and may pass 59, so 75 minutes stays 75. The
        // other kinds have already put whole hours elsewhere and keep only the remaining 15.
        ds.minute = tid == TID_M2S ? u / 60000000ULL : (u % 3600000000ULL) / 60000000ULL;
        ds.second = (u % 60000000ULL) / 1000000ULL;
      }
      // ODBC counts the fraction in nanoseconds, the value in microseconds: 1500000 gives second 1
      // and fraction 500000000.
      ds.fraction = (u % 1000000ULL) * 1000;
      break;
    }
  }
  return iv;
}

// The result serves as both the C type and the SQL type of a binding, because ODBC gives the two
// sets of interval codes the same values. The cases must match the interval_type chosen in
// interval_of.
int16_t interval_code(int32_t tid) {
  switch (tid) {
    case TID_Y2M: return SQL_C_INTERVAL_YEAR_TO_MONTH;
    case TID_D2H: return SQL_C_INTERVAL_DAY_TO_HOUR;
    case TID_D2M: return SQL_C_INTERVAL_DAY_TO_MINUTE;
    case TID_H2M: return SQL_C_INTERVAL_HOUR_TO_MINUTE;
    case TID_D2S: return SQL_C_INTERVAL_DAY_TO_SECOND;
    case TID_H2S: return SQL_C_INTERVAL_HOUR_TO_SECOND;
    case TID_M2S: return SQL_C_INTERVAL_MINUTE_TO_SECOND;
    default: return SQL_C_INTERVAL_SECOND;
  }
}

// The calendar here has a year 0, the ODBC value does not: 2024 stays 2024, 0 becomes -1 and -43
// becomes -44.
int16_t odbc_year(int32_t y) { return static_cast<int16_t>(y > 0 ? y : y - 1); }

std::string utf8_of(const char *p, size_t n) {
  int out = 0;
  char *u = strconv(curr_mem(), sess_set(), &zp_charset_utf8_general_ci, p, static_cast<int>(n), &out);
  // Built from the converted byte count rather than up to a zero byte, since the length may change
  // in conversion and the value may hold zero bytes.
  std::string s(u, static_cast<size_t>(out));
  mc_free(u);
  return s;
}

// Contract: opens the session, then refuses bound parameters (1325, after
// the login) and texts without a link name (191); VALUES goes as text; a
// source is read locally and each row bound to the prepared INSERT of every
// remote column (a native link: 1327 before anything is prepared). The
// rows executed before an error stay. Answers the rows inserted.
int64_t rtable_insert(InsertNode *root, Table *t) {
  RemoteTable *rt = remote_of(t);
  Thd *thd = curr_thd();
  DmlLinkHold hold{get_fdb_connect(rt)};
  if (thd->bound_param_num > 0) zp_raise(ZP_ERROR, ERR_DBLINK_2047);
  check_own_text(thd, "INSERT");
  size_t pos = 0;
  if (thd->stmt_text == nullptr || !remote_dml_tail(thd->stmt_text, &pos))
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name_of(rt));
  // Without a row source the statement is a VALUES insert, which the remote database can evaluate
  // from the text alone.
  if (root->root == nullptr) {
    std::string text;
    remote_dml_text("INSERT INTO ", name_of(rt), thd->stmt_text, &text);
    char *u = to_utf8(text);
    try {
      hold.s->ExecuteDml(u);
    } catch (...) {
      mc_free(u);
      throw;
    }
    mc_free(u);
    return rt->db_type == 1 ? 0 : static_cast<FDBSession *>(hold.s)->last_row_count;
  }
  if (rt->db_type == 1) zp_raise(ZP_ERROR, ERR_DBLINK_2049);
  const int n = rt->field_num;
  std::vector<const char *> names(static_cast<size_t>(n > 0 ? n : 1));
  for (int i = 0; i < n; i++) names[static_cast<size_t>(i)] = rt->fields[i].name;
  std::string text = remote_insert_text(name_of(rt), names.data(), n);
  // Kind 1 has been refused above, so the session is an FDBSession and the cast holds.
  Connect_t *c = static_cast<FDBSession *>(hold.s)->conn;
  fdb_settle(c);
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(c->dbc), &h)))
    zp_raise(ZP_ERROR, ERR_REMOTE_CONNECT, c->dsn != nullptr ? c->dsn : "");
  // The connection keeps one statement handle. The old one is freed only once the new one has been
  // allocated, so a failed allocation leaves c->stmt as it was.
  if (c->stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(c->stmt));
  c->stmt = h;
  SQLPrepare(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
  // One expression per target column, evaluated against the workspace for each source row. Entry i
  // belongs to remote column i.
  Eval **vals = static_cast<Eval **>(lfirst(root->value_rows));
  Scan *src = root->root;
  // The size is rounded up to a multiple of 16, so 20 becomes 32. A length of zero still gets 16
  // bytes.
  char *ws = ws_alloc(curr_mem(), root->ws_len > 0 ? (root->ws_len + 15) & ~15 : 16);
  // SQLBindParameter stores addresses, and the driver reads through them only in SQLExecute. Both
  // vectors therefore get their full size here and must not grow or go away while rows are being
  // sent.
  std::vector<RemoteBind> binds(static_cast<size_t>(n > 0 ? n : 1));
  std::vector<SQLLEN> inds(static_cast<size_t>(n > 0 ? n : 1));
  int64_t rows = 0;
  bool begun = false;
  try {
    src->init(ws);
    // Set only after init has returned, so an error inside init does not lead to stop on a source
    // that was never started.
    begun = true;
    if (src->begin(ws)) {
      while (src->next(ws)) {
        for (int i = 0; i < n; i++) {
          RemoteBind &b = binds[static_cast<size_t>(i)];
          // The prepared INSERT names every remote column, so a column the statement gives no
          // value for must still be bound, here as NULL.
          if (i >= root->col_num || vals[i] == nullptr) {
            b = RemoteBind{SQL_C_NUMERIC, SQL_NUMERIC, 0, 0, {}, 0, SQL_NULL_DATA, true};
          } else {
            ZPVar v{};
            try {
              compute_expr(vals[i], &v, ws);
              b = remote_bind_of(&v, vals[i]->type, rt->col_unsigned != nullptr && rt->col_unsigned[i] != 0);
            } catch (...) {
              var_free(&v);
              throw;
            }
            // Possible before the execute because remote_bind_of has copied the value into b.data.
            var_free(&v);
          }
          inds[static_cast<size_t>(i)] = static_cast<SQLLEN>(b.ind);
          // Bound again for each row, since assigning b can move its data and change its type.
          // ODBC numbers parameters from 1. A null indicator pointer tells the driver that the
          // value is not NULL and that text ends at its zero byte.
          SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.c_type, b.sql_type, b.col_size,
                           b.digits, b.data.empty() ? nullptr : b.data.data(), static_cast<SQLLEN>(b.buf_len),
                           b.has_ind ? &inds[static_cast<size_t>(i)] : nullptr);
        }
        SQLRETURN r = SQLExecute(h);
        // Success with diagnostics still counts as an inserted row unless fdb_info raises. Any
        // other code than plain success goes to fdb_raise.
        if (r == SQL_SUCCESS_WITH_INFO) fdb_info(c, h);
        else if (r != SQL_SUCCESS) fdb_raise(c, h);
        rows++;
        // Updated after each row, so when a later row fails the connection already shows how many
        // were executed.
        if (thd->conn != nullptr) thd->conn->row_count = static_cast<int32_t>(rows);
      }
    }
  } catch (...) {
    // The source is stopped before its workspace is freed, because stop still takes the workspace.
    // c->stmt is cleared so that the connection does not keep a dropped handle.
    if (begun) src->stop(ws);
    SQLFreeStmt(h, SQL_DROP);
    c->stmt = nullptr;
    mc_free(ws);
    throw;
  }
  // Reached also when begin answered false and no row was read; the result is then 0.
  src->stop(ws);
  src->clean(ws);
  SQLFreeStmt(h, SQL_DROP);
  c->stmt = nullptr;
  mc_free(ws);
  return rows;
}

}  // namespace

// Makes a session for the table's link and logs it in. The caller owns the result and must delete
// it.
LinkSession *get_fdb_connect(RemoteTable *rt) {
  // The maker is null until init_dblink has installed it.
  if (link_session_calls.make == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  DmlLinkHold hold{link_session_calls.make(rt->db_type)};
  remote_login(hold.s, rt->db_id, rt);
  LinkSession *s = hold.s;
  // Ownership passes to the caller only after the login. If remote_login raises, hold still has
  // the session and deletes it.
  hold.s = nullptr;
  return s;
}

namespace {

// Steps over blanks and comments from i.
size_t skip_blanks(const char *s, size_t i, size_t n) {
  // Repeats because blanks and comments may follow each other in any order. It returns at the
  // first character that starts neither.
  for (;;) {
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
    if (i + 1 < n && s[i] == '-' && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') i++;
    } else if (i + 1 < n && s[i] == '/' && s[i + 1] == '*') {
      const char *e = std::strstr(s + i + 2, "*/");
      // A block comment that is never closed swallows the rest of the text.
      i = e != nullptr ? static_cast<size_t>(e - s) + 2 : n;
    } else {
      return i;
    }
  }
}

// The end of the statement that starts the text: its first ';' outside
// comments, literals and quoted names, or the text's end.
size_t statement_end(const char *s, size_t from) {
  const size_t n = std::strlen(s);
  size_t i = from;
  while (i < n) {
    const char ch = s[i];
    // Only a comment start is handed to skip_blanks, which then always moves forward. A single '-'
    // or '/' is an ordinary character.
    if ((ch == '-' && i + 1 < n && s[i + 1] == '-') || (ch == '/' && i + 1 < n && s[i + 1] == '*')) {
      i = skip_blanks(s, i, n);
    } else if (ch == '\'' || ch == '"') {
      // A doubled quote is stepped over as a pair and does not end the literal. In 'a'';b' the ';'
      // is therefore still inside, and the scan goes on after the last quote.
      i++;
      while (i < n && !(s[i] == ch && (i + 1 >= n || s[i + 1] != ch))) i += s[i] == ch ? 2 : 1;
      if (i < n) i++;
    } else if (ch == ';') {
      // The ';' itself is not part of the statement, so later statements of the same request are
      // not sent.
      return i;
    } else {
      i++;
    }
  }
  return n;
}

}  // namespace

bool remote_dml_starts_with(const char *s, const char *keyword) {
  const size_t n = std::strlen(s), k = std::strlen(keyword);
  const size_t i = skip_blanks(s, 0, n);
  // The keyword must end where the word ends, in either letter case: "delete from" matches DELETE,
  // "DELETED" does not.
  return i + k <= n && strncasecmp(s + i, keyword, k) == 0 && (i + k == n || !name_char(static_cast<unsigned char>(s[i + k])));
}

// Contract: comments ("--" to the line's end, "/* */"), '...' literals and
// "..." names are stepped over; the first '@' left is followed by blanks
// and the link name (a quoted name or a run of name characters); the tail
// starts right after it, so a line break, a tab, a '(' or a blank there
// all stay in the tail.
bool remote_dml_tail(const char *s, size_t *pos) {
  size_t i = 0;
  const size_t n = std::strlen(s);
  while (i < n) {
    const char ch = s[i];
    if (ch == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') i++;
    } else if (ch == '/' && i + 1 < n && s[i + 1] == '*') {
      const char *e = std::strstr(s + i + 2, "*/");
      // Without a closing mark the scan jumps to the end, so an '@' inside an open comment is
      // never taken for a link.
      i = e != nullptr ? static_cast<size_t>(e - s) + 2 : n;
    } else if (ch == '\'' || ch == '"') {
      i++;
      while (i < n) {
        if (s[i] == ch) {
          if (i + 1 < n && s[i + 1] == ch) {
            // Two quotes in a row stand for one inside the literal or name, so the scan stays
            // inside.
            i += 2;
            continue;
          }
          break;
        }
        i++;
      }
      // Steps over the closing quote. For an unclosed one i passes n, which just ends the outer
      // loop.
      i++;
    } else if (ch == '@') {
      i++;
      while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
      if (i < n && s[i] == '"') {
        // In a quoted link name any character may occur, and a doubled '"' belongs to the name.
        i++;
        while (i < n && !(s[i] == '"' && (i + 1 >= n || s[i + 1] != '"'))) i += s[i] == '"' ? 2 : 1;
        if (i < n) i++;
      } else {
        while (i < n && name_char(static_cast<unsigned char>(s[i]))) i++;
      }
      *pos = i;
      // For DELETE FROM T@LNK WHERE A=1 the '@' is at 13 and the position is 17, so the tail is "
      // WHERE A=1".
      return true;
    } else {
      i++;
    }
  }
  // The position is left unset here, so callers must test the result before using it.
  return false;
}

// Builds head, remote table name and tail. Whatever stood before the link name is dropped, which
// is why the head has to repeat the verb. On false, out is unchanged.
bool remote_dml_text(const char *head, const char *name, const char *stmt, std::string *out) {
  size_t pos = 0;
  if (!remote_dml_tail(stmt, &pos)) return false;
  char ident[1100] = {};
  remote_put_ident(ident, 1024, name, true);
  *out = head;
  *out += ident;
  // The scan for the end starts at the tail, which lies outside comments and quotes, as
  // statement_end expects.
  out->append(stmt + pos, statement_end(stmt, pos) - pos);
  return true;
}

// Columns A and B give "(A,B) VALUES(?,?);" after the table name. The placeholders follow the
// order of cols, and rtable_insert binds them by that order.
std::string remote_insert_text(const char *name, const char *const *cols, int n) {
  char ident[1100] = {};
  remote_put_ident(ident, 1024, name, true);
  std::string t = "INSERT INTO ";
  t += ident;
  t += "(";
  for (int i = 0; i < n; i++) {
    if (i > 0) t += ",";
    t += cols[i];
  }
  t += ") VALUES(";
  for (int i = 0; i < n; i++) t += i > 0 ? ",?" : "?";
  t += ");";
  return t;
}

// Contract: the binding table of the remote INSERT; a NULL is bound as
// NULL whatever its type; text and bytes are copied, BINARY and BLOB with
// their byte count as length (a zero byte inside stays).
RemoteBind remote_bind_of(ZPVar *v, int32_t tid, bool uns) {
  // The starting point is text without an indicator. The cases below change only what differs, so
  // a NULL keeps the character types.
  RemoteBind b{SQL_C_CHAR, SQL_CHAR, 0, 0, {}, 0, 0, false};
  if (v == nullptr || var_is_null(v)) {
    b.ind = SQL_NULL_DATA;
    b.has_ind = true;
    return b;
  }
  const char *p = var_data(v);
  // For fixed-size values. buf_len stays 0 because ODBC takes the size of such a C type from the
  // type itself.
  auto num = [&](int16_t ct, int16_t st, size_t len) {
    b.c_type = ct;
    b.sql_type = st;
    put_raw(b, p, len);
  };
  switch (tid) {
    case TID_BOOL: num(SQL_C_BIT, SQL_BIT, 1); return b;
    case TID_I1: num(SQL_C_TINYINT, SQL_TINYINT, 1); return b;
    // uns changes only the C type, since ODBC has no separate SQL type codes for unsigned
    // integers.
    case TID_I2: num(uns ? SQL_C_USHORT : SQL_C_SSHORT, SQL_SMALLINT, 2); return b;
    case TID_I4: num(uns ? SQL_C_ULONG : SQL_C_SLONG, SQL_INTEGER, 4); return b;
    case TID_I8: num(uns ? SQL_C_UBIGINT : SQL_C_SBIGINT, SQL_BIGINT, 8); return b;
    case TID_R4: num(SQL_C_FLOAT, SQL_FLOAT, 4); return b;
    case TID_R8: num(SQL_C_DOUBLE, SQL_DOUBLE, 8); return b;
    case TID_Y: case TID_MON: case TID_D: case TID_H: case TID_MI: num(SQL_C_LONG, SQL_INTEGER, 4); return b;
    // Sent as decimal text for the driver to convert, so no digits pass through a floating type.
    // The length includes the zero byte: "12.5" gives 5.
    case TID_NUM: {
      char s[DEC_STR_SIZE + 8] = {};
      numeric2str(reinterpret_cast<const Decimal *>(p), static_cast<int>(v->len), s);
      b.sql_type = SQL_NUMERIC;
      b.data.assign(s, std::strlen(s) + 1);
      b.buf_len = static_cast<int64_t>(b.data.size());
      return b;
    }
    case TID_DATE: {
      int32_t days;
      std::memcpy(&days, p, 4);
      tagDateTime tm{};
      date2tm(days, &tm);
      SQL_DATE_STRUCT d{odbc_year(tm.year), static_cast<SQLUSMALLINT>(tm.month), static_cast<SQLUSMALLINT>(tm.day)};
      b.c_type = SQL_C_DATE;
      b.sql_type = SQL_DATE;
      put_raw(b, &d, sizeof d);
      b.buf_len = 6;
      return b;
    }
    case TID_TIME: {
      int32_t ms;
      std::memcpy(&ms, p, 4);
      SQL_TIMESTAMP_STRUCT ts{};
      // The value counts milliseconds of the day: 45296789 gives 12:34:56 and a fraction of
      // 789000000 nanoseconds.
      ts.hour = static_cast<SQLUSMALLINT>(ms / 3600000);
      ts.minute = static_cast<SQLUSMALLINT>((ms % 3600000) / 60000);
      ts.second = static_cast<SQLUSMALLINT>((ms % 60000) / 1000);
      ts.fraction = static_cast<SQLUINTEGER>(ms % 1000) * 1000000;
      b.c_type = SQL_C_TIMESTAMP;
      b.sql_type = SQL_TIME;
      b.col_size = 21;
      b.digits = 1;
      put_raw(b, &ts, sizeof ts);
      return b;
    }
    case TID_DT: case TID_DTZ: {
      int64_t us;
      std::memcpy(&us, p, 8);
      int16_t zone = 0;
      if (tid == TID_DTZ) {
        std::memcpy(&zone, p + 8, 2);
        // The zone, in minutes, follows the 8-byte time. Adding it turns the stored time into the
        // local time that is printed beside the offset: 330 adds five and a half hours.
        us += static_cast<int64_t>(zone) * 60000000;
      }
      tagDateTime tm{};
      dt2tm(us, &tm);
      if (tid == TID_DT) {
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = odbc_year(tm.year);
        ts.month = static_cast<SQLUSMALLINT>(tm.month);
        ts.day = static_cast<SQLUSMALLINT>(tm.day);
        ts.hour = static_cast<SQLUSMALLINT>(tm.secs / 3600);
        ts.minute = static_cast<SQLUSMALLINT>((tm.secs % 3600) / 60);
        ts.second = static_cast<SQLUSMALLINT>(tm.secs % 60);
        ts.fraction = static_cast<SQLUINTEGER>(tm.usec) * 1000;
        b.c_type = SQL_C_TIMESTAMP;
        b.sql_type = SQL_TIMESTAMP;
        b.col_size = 21;
        b.digits = 1;
        put_raw(b, &ts, sizeof ts);
        return b;
      }
      // This kind goes as text because the ODBC timestamp structure has no field for a zone. Year
      // 0 is written as 0001 with " BC" at the end.
      const bool bc = tm.year <= 0;
      char s[96];
      // Dividing a negative offset would put a sign on both parts. With the magnitude, -330 prints
      // as -05:30.
      const int az = zone < 0 ? -zone : zone;
      std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d.%06d%s%c%02d:%02d%s", bc ? 1 - tm.year : tm.year,
                    tm.month, tm.day, tm.secs / 3600, (tm.secs % 3600) / 60, tm.secs % 60, tm.usec, bc ? " " : "",
                    zone > 0 ? '+' : '-', az / 60, az % 60, bc ? " BC" : "");
      b.data.assign(s, std::strlen(s) + 1);
      b.buf_len = static_cast<int64_t>(b.data.size());
      return b;
    }
    case TID_Y2M: case TID_D2H: case TID_D2M: case TID_H2M: case TID_D2S: case TID_H2S: case TID_M2S: case TID_S: {
      int64_t x = 0;
      // Shorter interval values hold 4 bytes. They are read as signed and widened, so a negative
      // count stays negative.
      if (v->len >= 8) {
        std::memcpy(&x, p, 8);
      } else {
        int32_t y;
        std::memcpy(&y, p, 4);
        x = y;
      }
      SQL_INTERVAL_STRUCT iv = interval_of(tid, x);
      b.c_type = b.sql_type = interval_code(tid);
      put_raw(b, &iv, sizeof iv);
      b.buf_len = 28;
      return b;
    }
    case TID_CHAR: {
      b.data = utf8_of(p, v->len);
      // The zero byte ends the text for the driver, as no indicator gives its length. Here buf_len
      // includes it.
      b.data.push_back(0);
      b.buf_len = static_cast<int64_t>(b.data.size());
      return b;
    }
    case TID_CLOB: {
      ZPVar s{};
      clob2str(v, 0, &s);
      b.data = utf8_of(var_data(&s), s.len);
      var_free(&s);
      // Taken before the zero byte is added, so unlike for TID_CHAR the length covers the text
      // only.
      b.buf_len = static_cast<int64_t>(b.data.size());
      b.data.push_back(0);
      b.sql_type = SQL_LONGVARCHAR;
      return b;
    }
    case TID_BIN: {
      b.c_type = SQL_C_BINARY;
      b.sql_type = SQL_VARBINARY;
      put_raw(b, p, v->len);
      b.buf_len = v->len;
      // The indicator carries the byte count; without it the driver would look for a zero byte as
      // the end.
      b.ind = v->len;
      b.has_ind = true;
      return b;
    }
    case TID_BLOB: {
      ZPVar s{};
      lob2bin(v, 0, &s);
      // The bytes are copied before the temporary value is freed, so the binding does not depend
      // on it.
      b.data.assign(var_data(&s), s.len);
      var_free(&s);
      b.c_type = SQL_C_BINARY;
      b.sql_type = SQL_LONGVARBINARY;
      b.buf_len = static_cast<int64_t>(b.data.size());
      b.ind = b.buf_len;
      b.has_ind = true;
      return b;
    }
    default:
      // A type without a case stops the statement rather than being sent in a guessed form.
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

// Connects the three handlers to the hooks for remote tables. init_dblink calls this right after
// it installs the session maker that they need.
void init_remote_dml() {
  remote_dml_calls.del = rtable_delete;
  remote_dml_calls.upd = rtable_update;
  remote_dml_calls.ins = rtable_insert;
}
