// ODBC link sessions: see fdb_session.h.
#include "services/dblink/fdb_session.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/timez.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

constexpr SQLLEN kLobBuf = 655361;   // large objects: up to 655360 bytes
constexpr SQLLEN kBinBuf = 60001;    // BINARY
constexpr SQLLEN kNumBuf = 64;       // NUMERIC text
constexpr int64_t kFdbUnknownRows = 16777216;

bool odbc_ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// A statement handle dropped when it goes out of scope, unless released.
struct StmtHold {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~StmtHold() {
    if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

SQLHSTMT new_stmt(Connect_t *c) {
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!odbc_ok(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(c->dbc), &h)))
    zp_raise(ZP_ERROR, ERR_REMOTE_CONNECT, c->dsn != nullptr ? c->dsn : "");
  return h;
}

// Replaces the session's current statement by h (the previous one is
// dropped: a result reads only the current statement).
void set_current(Connect_t *c, SQLHSTMT h) {
  if (c->stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(c->stmt));
  c->stmt = h;
}

// Succeeds (with the driver's information passed on as a notice) or
// raises 1323.
void check(Connect_t *c, SQLHSTMT h, SQLRETURN r) {
  if (r == SQL_SUCCESS) return;
  if (r == SQL_SUCCESS_WITH_INFO) {
    fdb_info(c, h);
    return;
  }
  fdb_raise(c, h);
}

const CharSet *work_set() {
  const Thd *t = curr_thd();
  return t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci;
}

void fdb_cell_bytes(ZPVar *v, const void *p, uint32_t n) {
  var_set_bytes(v, p, n);
  v->len = n;
  v->flags |= VAR_NOTNULL;
}

// The working set takes fetched UTF-8 text as it is.
bool work_set_is_utf8() {
  const CharSet *to = work_set();
  return to == &zp_charset_utf8_general_ci || to->charset_ops == zp_charset_utf8_general_ci.charset_ops;
}

// Text of n bytes in UTF-8 into the cell, in the working set.
void cell_text(ZPVar *v, const char *p, SQLLEN n) {
  const CharSet *to = work_set();
  if (to == &zp_charset_utf8_general_ci || to->charset_ops == zp_charset_utf8_general_ci.charset_ops)
    fdb_cell_bytes(v, p, static_cast<uint32_t>(n));
  else
    strconv(&zp_charset_utf8_general_ci, to, p, static_cast<int>(n), v);
}

void cell_lob(ZPVar *v, char *b, SQLLEN n, bool text) {
  uint32_t len = static_cast<uint32_t>(n);
  const CharSet *to = work_set();
  if (text && to != &zp_charset_utf8_general_ci && to->charset_ops != zp_charset_utf8_general_ci.charset_ops) {
    int out = 0;
    char *conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, to, b, static_cast<int>(n), &out);
    mc_free(b);
    b = conv;
    len = static_cast<uint32_t>(out);
  }
  Blob *d = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(d, LOB_OWNED);
  d->len = len;
  d->ref.ptr = b;
  var_set_blob(v, d);
}

// A buffer from the current memory context, freed unless released.
struct Buf {
  char *p;
  explicit Buf(size_t n) : p(static_cast<char *>(mc_alloc(curr_mem(), n))) {}
  ~Buf() {
    if (p != nullptr) mc_free(p);
  }
  char *release() {
    char *r = p;
    p = nullptr;
    return r;
  }
};

// A name as the remote catalog keeps it: the select of the description
// sends a plain name (capitals, digits, '_', '$', '#') without quotes, and
// a database that folds such names to lower case (SQL_IDENTIFIER_CASE)
// keeps it in lower case; other names, and names on other databases, as
// they are. Looked up in that form, the catalog is asked once: a driver
// that finds nothing under the name as given asks again in the folded
// case.
std::string catalog_case(Connect_t *c, const char *name) {
  if (name == nullptr) return std::string();
  std::string out(name);
  if (!remote_plain_ident(name)) return out;
  SQLUSMALLINT ic = 0;
  if (!odbc_ok(SQLGetInfo(static_cast<SQLHDBC>(c->dbc), SQL_IDENTIFIER_CASE, &ic, sizeof ic, nullptr)) ||
      ic != SQL_IC_LOWER)
    return out;
  for (char &ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// The C type and byte width of a fetch kind read as one fixed-size value
// (an integer or a float); false for every other kind.
bool fixed_kind(int kind, SQLSMALLINT *ctype, uint8_t *width) {
  switch (kind) {
    case SQL_INTEGER: *ctype = SQL_C_LONG; *width = 4; return true;
    case SQL_SMALLINT: *ctype = SQL_C_SHORT; *width = 2; return true;
    case SQL_BIGINT: *ctype = SQL_C_SBIGINT; *width = 8; return true;
    case SQL_DOUBLE: *ctype = SQL_C_DOUBLE; *width = 8; return true;
    case SQL_FLOAT: case SQL_REAL: *ctype = SQL_C_FLOAT; *width = 4; return true;
    case SQL_TINYINT: *ctype = SQL_C_TINYINT; *width = 1; return true;
    default: return false;
  }
}

// The fetch kind of f from its SQL type, local type and unsigned flag,
// with the C type and width of a kind read as one fixed-size value.
void set_fetch_kind(FieldInfo_t &f, bool is_unsigned) {
  f.fetch_kind = fdb_fetch_kind(f.sql_type, f.type_id, is_unsigned);
  SQLSMALLINT ctype = 0;
  uint8_t width = 0;
  if (!fixed_kind(f.fetch_kind, &ctype, &width)) ctype = 0, width = 0;
  f.fixed_ctype = ctype;
  f.fixed_width = width;
  f.is_text = f.fetch_kind == SQL_CHAR || f.fetch_kind == SQL_VARCHAR || f.fetch_kind == SQL_WCHAR ||
              f.fetch_kind == SQL_WVARCHAR;
}

// Frees a record of a result and the values of its cells.
void free_cells(Record *rec) {
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
}

int32_t fix_year(int32_t y) { return y <= 0 ? y + 1 : y; }

int server_offset_secs() { return g_sys_timez; }

// The buffer a text column is fetched into: four bytes a character of its
// size and a zero byte, or the large-object size for a size not given.
SQLLEN text_cap(const FieldInfo_t &f) {
  return f.col_size > 0 && f.col_size < kLobBuf / 4 ? 4 * static_cast<SQLLEN>(f.col_size) + 1 : kLobBuf;
}

// A text the driver cut in buf (cap bytes, its first cap - 1 fetched): all
// of it, the rest read on through buf, up to the large-object limit (57
// beyond it).
std::string text_rest(Connect_t *c, SQLHSTMT h, SQLUSMALLINT i, char *buf, SQLLEN cap) {
  std::string all(buf, static_cast<size_t>(cap - 1));
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN r = SQLGetData(h, i, SQL_C_CHAR, buf, cap, &ind);
    if (r == SQL_NO_DATA) break;
    if (!odbc_ok(r)) fdb_raise(c, h);
    if (ind == SQL_NULL_DATA) break;
    all.append(buf, ind == SQL_NO_TOTAL || ind >= cap ? static_cast<size_t>(cap - 1) : static_cast<size_t>(ind));
    if (all.size() > static_cast<size_t>(kLobBuf - 1)) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
    if (r == SQL_SUCCESS) break;
  }
  return all;
}

// Contract: a text column (from 1) read with no character-set conversion
// (the working set is UTF-8) straight into the cell's own buffer, kept
// from the row before (the value there released) and grown to the
// column's fetch size; stored as fetch_value stores it, a text the driver
// cut read on as there; NULL leaves the cell NULL; an error raises 1323.
// Each text cell of a row then costs no allocation of its own.
void fetch_text(Connect_t *c, SQLHSTMT h, const FieldInfo_t &f, SQLUSMALLINT i, ZPVar *v) {
  if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
  v->len = 0;
  v->flags = 0;
  v->flags2 = 0;
  v->val.i8 = 0;
  const SQLLEN cap = text_cap(f);
  if (v->buf == nullptr || v->cap < static_cast<uint32_t>(cap)) {
    if (v->buf != nullptr) mc_free(v->buf);
    v->buf = nullptr;
    v->cap = 0;
    v->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(cap)));
    v->cap = static_cast<uint32_t>(cap);
  }
  SQLLEN ind = 0;
  const SQLRETURN r = SQLGetData(h, i, SQL_C_CHAR, v->buf, cap, &ind);
  if (r == SQL_NO_DATA) return;
  if (!odbc_ok(r)) fdb_raise(c, h);
  if (ind == SQL_NULL_DATA) return;
  if (ind == SQL_NO_TOTAL || ind >= cap) {
    std::string all = text_rest(c, h, i, v->buf, cap);
    fdb_cell_bytes(v, all.data(), static_cast<uint32_t>(all.size()));
    return;
  }
  // The bytes are in the cell's buffer already: var_set_bytes keeps them
  // there (or moves a short value into the cell).
  fdb_cell_bytes(v, v->buf, static_cast<uint32_t>(ind));
}

// One value of column i (from 1) of kind `kind` into v (left NULL when the
// driver gives NULL); the kinds of fixed-size integers and floats are
// fetch_fixed's.
void fetch_value(Connect_t *c, SQLHSTMT h, const FieldInfo_t &f, SQLUSMALLINT i, int kind, ZPVar *v) {
  SQLLEN ind = 0;
  SQLRETURN r;
  auto get = [&](SQLSMALLINT ctype, void *p, SQLLEN n) {
    r = SQLGetData(h, i, ctype, p, n, &ind);
    if (r == SQL_NO_DATA) {
      ind = SQL_NULL_DATA;
      return;
    }
    if (!odbc_ok(r)) fdb_raise(c, h);
  };
  switch (kind) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: {
      const SQLLEN cap = text_cap(f);
      Buf b(static_cast<size_t>(cap));
      get(SQL_C_CHAR, b.p, cap);
      if (ind == SQL_NULL_DATA) return;
      SQLLEN n = ind;
      if (n == SQL_NO_TOTAL || n >= cap) {
        std::string all = text_rest(c, h, i, b.p, cap);
        cell_text(v, all.data(), static_cast<SQLLEN>(all.size()));
        return;
      }
      cell_text(v, b.p, n);
      return;
    }
    case SQL_NUMERIC: case SQL_DECIMAL: {
      char s[kNumBuf];
      SQLLEN cap = f.col_size > 0 && f.col_size + 4 < kNumBuf ? static_cast<SQLLEN>(f.col_size) + 4 : kNumBuf;
      get(SQL_C_CHAR, s, cap);
      if (ind == SQL_NULL_DATA) return;
      if (ind == SQL_NO_TOTAL || ind >= cap) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      Decimal d{};
      int st = str2numeric(s, static_cast<int>(ind), &d, f.modifier > 0 ? f.modifier : -1);
      if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
      if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      fdb_cell_bytes(v, &d, static_cast<uint32_t>(dec_fix_len(&d)));
      return;
    }
    // Integers and floats are read by fetch_fixed (FDBResult::fill).
    case SQL_BIT: {
      unsigned char x = 0;
      get(SQL_C_BIT, &x, 1);
      if (ind == SQL_NULL_DATA) return;
      uint8_t b = x != 0;
      fdb_cell_bytes(v, &b, 1);
      return;
    }
    case SQL_DATETIME: case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIME: case 95: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (kind == SQL_TYPE_DATE) {
        SQL_DATE_STRUCT d{};
        get(SQL_C_TYPE_DATE, &d, sizeof d);
        if (ind == SQL_NULL_DATA) return;
        tagDateTime tm{};
        tm.year = fix_year(d.year);
        tm.month = d.month;
        tm.day = d.day;
        int32_t days = tm2date(&tm);
        fdb_cell_bytes(v, &days, 4);
        return;
      }
      get(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts);
      if (ind == SQL_NULL_DATA) return;
      if (kind == SQL_TYPE_TIME) {
        int32_t ms = static_cast<int32_t>(ts.hour * 3600000 + ts.minute * 60000 + ts.second * 1000 + ts.fraction / 1000000);
        fdb_cell_bytes(v, &ms, 4);
        return;
      }
      tagDateTime tm{};
      tm.year = fix_year(ts.year);
      tm.month = ts.month;
      tm.day = ts.day;
      tm.secs = ts.hour * 3600 + ts.minute * 60 + ts.second;
      tm.usec = static_cast<int32_t>(ts.fraction / 1000);
      int64_t us = tm2dt(&tm);
      if (kind != 95) {
        fdb_cell_bytes(v, &us, 8);
        return;
      }
      // A timestamp with time zone arrives as the server's local time.
      const int off = server_offset_secs();
      uint8_t cellv[10];
      int64_t utc = us - static_cast<int64_t>(off) * 1000000;
      int16_t zone = static_cast<int16_t>(off / 60);
      std::memcpy(cellv, &utc, 8);
      std::memcpy(cellv + 8, &zone, 2);
      fdb_cell_bytes(v, cellv, 10);
      return;
    }
    case 94: {
      char s[64];
      get(SQL_C_CHAR, s, sizeof s);
      if (ind == SQL_NULL_DATA) return;
      int32_t val = 0;
      int16_t zone = 0;
      try {
        TimezText t = str2timez(s, 6);
        zone = c->db_type == 2 && t.has_zone ? t.zone : static_cast<int16_t>(server_offset_secs() / 60);
        val = t.local_ms - zone * 60000;
      } catch (...) {
        val = 0;
        zone = 0;
      }
      uint8_t cellv[6];
      std::memcpy(cellv, &val, 4);
      std::memcpy(cellv + 4, &zone, 2);
      fdb_cell_bytes(v, cellv, 6);
      return;
    }
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY: {
      const bool text = kind != SQL_LONGVARBINARY;
      Buf b(static_cast<size_t>(kLobBuf));
      get(text ? SQL_C_CHAR : SQL_C_BINARY, b.p, kLobBuf);
      if (ind == SQL_NULL_DATA) return;
      if (ind == SQL_NO_TOTAL || ind > kLobBuf - 1 || (text && r == SQL_SUCCESS_WITH_INFO && ind >= kLobBuf - 1))
        zp_raise(ZP_ERROR, ERR_LOB_WRITE);
      cell_lob(v, b.release(), ind, text);
      return;
    }
    case SQL_BINARY: case SQL_VARBINARY: {
      Buf b(static_cast<size_t>(kBinBuf));
      get(SQL_C_BINARY, b.p, kBinBuf);
      if (ind == SQL_NULL_DATA) return;
      if (ind == SQL_NO_TOTAL || ind > kBinBuf) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
      fdb_cell_bytes(v, b.p, static_cast<uint32_t>(ind));
      return;
    }
    default:
      break;
  }
  if (kind >= 101 && kind <= 113) {
    SQL_INTERVAL_STRUCT iv{};
    if (kind == 106) {
      // INTERVAL SECOND comes as text; its parser is not reached from here.
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
    get(static_cast<SQLSMALLINT>(kind), &iv, sizeof iv);
    if (ind == SQL_NULL_DATA) return;
    const auto &ym = iv.intval.year_month;
    const auto &ds = iv.intval.day_second;
    int64_t x = 0;
    bool wide = false;
    switch (kind) {
      case 101: x = ym.year; break;
      case 102: x = ym.month; break;
      case 103: x = ds.day; break;
      case 104: x = ds.hour; break;
      case 105: x = ds.minute; break;
      case 107: x = static_cast<int64_t>(ym.year) * 12 + ym.month; break;
      case 108: x = static_cast<int64_t>(ds.day) * 24 + ds.hour; break;
      case 109: x = static_cast<int64_t>(ds.day) * 1440 + ds.hour * 60 + ds.minute; break;
      case 111: x = static_cast<int64_t>(ds.hour) * 60 + ds.minute; break;
      case 110: case 112: case 113:
        wide = true;
        x = static_cast<int64_t>(ds.day) * 86400000000LL + static_cast<int64_t>(ds.hour) * 3600000000LL +
            static_cast<int64_t>(ds.minute) * 60000000LL + static_cast<int64_t>(ds.second) * 1000000LL + ds.fraction / 1000;
        break;
      default: return;
    }
    if (iv.interval_sign == SQL_TRUE) x = -x;
    if (wide) {
      fdb_cell_bytes(v, &x, 8);
    } else {
      int32_t y = static_cast<int32_t>(x);
      fdb_cell_bytes(v, &y, 4);
    }
  }
}

}  // namespace

const char *fdb_error_text(Connect_t *c, void *stmt, char *buf) {
  buf[0] = 0;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLSMALLINT n = 0;
  SQLRETURN r = SQLError(static_cast<SQLHENV>(c->env), static_cast<SQLHDBC>(c->dbc),
                         static_cast<SQLHSTMT>(stmt), state, &native, reinterpret_cast<SQLCHAR *>(buf), 512, &n);
  if (r == SQL_NO_DATA || !odbc_ok(r) || buf[0] == 0) {
    std::snprintf(buf, 512, "%s", "Drive Execute ERROR");
  }
  buf[511] = 0;
  return buf;
}

void fdb_raise(Connect_t *c, void *stmt) {
  char buf[512];
  zp_raise(ZP_ERROR, ERR_DBLINK_2045, static_cast<const char *>(fdb_error_text(c, stmt, buf)));
}

void fdb_info(Connect_t *c, void *stmt) {
  char buf[512];
  zp_notice(ERR_DBLINK_2045, static_cast<const char *>(fdb_error_text(c, stmt, buf)));
}

const char *fdb_type_name(int16_t dt, const char *tn, bool uns) {
  auto is = [&](const char *s) { return tn != nullptr && std::strcmp(tn, s) == 0; };
  switch (dt) {
    case SQL_CHAR: case SQL_VARCHAR:
      if (is("BOOLEAN") || is("bool")) return "BOOLEAN";
      if (is("timetz")) return "TIME WITH TIME ZONE";
      return "CHAR";
    case SQL_NUMERIC: case SQL_DECIMAL: return "NUMERIC";
    case SQL_INTEGER: {
      static const char *const kNames[] = {"INTERVAL YEAR", "INTERVAL MONTH", "INTERVAL DAY", "INTERVAL HOUR",
                                           "INTERVAL MINUTE", "INTERVAL SECOND", "INTERVAL YEAR TO MONTH",
                                           "INTERVAL DAY TO HOUR", "INTERVAL DAY TO MINUTE", "INTERVAL DAY TO SECOND",
                                           "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
                                           "INTERVAL MINUTE TO SECOND", "DATETIME WITH TIME ZONE",
                                           "TIME WITH TIME ZONE"};
      for (const char *n : kNames)
        if (is(n)) return n;
      return uns ? "BIGINT" : "INTEGER";
    }
    case SQL_SMALLINT: return uns ? "INTEGER" : "SMALLINT";
    case SQL_FLOAT: case SQL_REAL: return is("float8") ? "DOUBLE" : "FLOAT";
    case SQL_DOUBLE: return "DOUBLE";
    case SQL_DATETIME: case SQL_TYPE_TIMESTAMP:
      if (is("DATETIME WITH TIME ZONE") || is("timestamptz") || (tn != nullptr && std::strstr(tn, "WITH TIME ZONE")))
        return "DATETIME WITH TIME ZONE";
      return "DATETIME";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TYPE_TIME: return is("TIME WITH TIME ZONE") ? "TIME WITH TIME ZONE" : "TIME";
    case SQL_BIGINT: return uns ? "NUMERIC" : "BIGINT";
    case SQL_TINYINT: return uns ? "SMALLINT" : "TINYINT";
    case SQL_BIT: return "BOOLEAN";
    case SQL_BINARY: case SQL_VARBINARY: return "BINARY";
    case SQL_LONGVARBINARY: return "BLOB";
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return "CLOB";
    default: return "CHAR";
  }
}

int32_t fdb_modifier(int16_t dt, int64_t size, int16_t digits, bool uns) {
  if (dt == SQL_NUMERIC || dt == SQL_DECIMAL) return static_cast<int32_t>(digits + size * 65536);
  if (dt == SQL_BIGINT && uns) return static_cast<int32_t>(size * 65536);
  return static_cast<int32_t>(size);
}

int fdb_fetch_kind(int16_t st, int32_t tid, bool uns) {
  switch (st) {
    case SQL_CHAR:
      if (tid == TID_TZ) return 94;
      if (tid == TID_DTZ) return 95;
      if (tid == TID_BOOL) return SQL_TINYINT;
      return st;
    case SQL_VARCHAR:
      if (tid == TID_BOOL) return SQL_TINYINT;
      if (tid == TID_TZ) return 94;
      return st;
    case SQL_FLOAT: return tid == TID_R8 ? SQL_DOUBLE : st;
    case SQL_TYPE_TIME: {
      static const int kCodes[13] = {101, 107, 102, 103, 108, 104, 109, 111, 105, 110, 112, 113, 106};
      if (tid >= TID_Y && tid <= TID_S) return kCodes[tid - TID_Y];
      return st;
    }
    case SQL_TYPE_TIMESTAMP: return tid == TID_DTZ ? 95 : st;
    case SQL_BIGINT: return uns ? SQL_NUMERIC : st;
    default: return st;
  }
}

bool fdb_time_zone_sql(int db_type, int off, char *buf) {
  const int a = off < 0 ? -off : off;
  const char sign = off < 0 ? '-' : '+';
  if (db_type == 3) {
    std::snprintf(buf, 64, "ALTER SESSION SET TIME_ZONE = '%c%02d:%02d'", sign, a / 3600, (a % 3600) / 60);
    return true;
  }
  if (db_type == 7) {
    // An interval is read east-positive, unlike a POSIX zone name.
    std::snprintf(buf, 64, "SET TIME ZONE INTERVAL '%c%02d:%02d' HOUR TO MINUTE", sign, a / 3600, (a % 3600) / 60);
    return true;
  }
  buf[0] = 0;
  return false;
}

FDBSession::FDBSession() {
  conn = static_cast<Connect_t *>(mc_alloc0(curr_mem(), sizeof(Connect_t)));
}

FDBSession::~FDBSession() {
  if (conn == nullptr) return;
  if (conn->stmt != nullptr) SQLFreeStmt(static_cast<SQLHSTMT>(conn->stmt), SQL_DROP);
  if (conn->dbc != nullptr) {
    if (conn->connected) SQLDisconnect(static_cast<SQLHDBC>(conn->dbc));
    SQLFreeConnect(static_cast<SQLHDBC>(conn->dbc));
  }
  if (conn->env != nullptr) SQLFreeEnv(static_cast<SQLHENV>(conn->env));
  mc_free(conn);
}

bool FDBSession::Login(const char *, short, const char *, const char *, const char *, const char *) { return false; }

// Contract: SQLConnect with the data source, user and password (the
// password is not kept); a refusal with a diagnostic raises 1323 with the
// driver's text, information on success is a notice; any other failure
// answers false. DB_TYPE 3 then sets the session's formats and time zone
// (this server's offset); DB_TYPE 7's time zone is owed to the first
// statement that reads or changes rows (fdb_settle).
bool FDBSession::Login(char *dsn, char *user, char *password, const char *, int db_type) {
  // Drivers load the driver manager's installer library, which keeps its
  // ini texts for the process and loses them (about 1.5 KB) each time the
  // last connection unloads the driver: it stays loaded instead.
  static void *const keep_installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  (void)keep_installer;
  Connect_t *c = conn;
  c->dsn = dsn;
  c->user = user;
  c->db_type = db_type;
  SQLHENV env = SQL_NULL_HENV;
  if (!odbc_ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  c->env = env;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!odbc_ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return false;
  c->dbc = dbc;
  static char empty[1] = {0};
  SQLRETURN r = SQLConnect(dbc, reinterpret_cast<SQLCHAR *>(dsn != nullptr ? dsn : empty), SQL_NTS,
                           reinterpret_cast<SQLCHAR *>(user != nullptr ? user : empty), SQL_NTS,
                           reinterpret_cast<SQLCHAR *>(password != nullptr ? password : empty), SQL_NTS);
  if (r == SQL_ERROR) fdb_raise(c, nullptr);
  if (!odbc_ok(r)) return false;
  c->connected = true;
  if (r == SQL_SUCCESS_WITH_INFO) fdb_info(c, nullptr);
  if (db_type == 3) {
    static const char *const kSet[] = {
        "ALTER SESSION SET NLS_LANGUAGE='AMERICAN'", "ALTER SESSION SET NLS_DATE_FORMAT = 'SYYYY-MM-DD'",
        "ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'SYYYY-MM-DD HH24:MI:SSXFF'",
        "ALTER SESSION SET NLS_TIMESTAMP_TZ_FORMAT = 'SYYYY-MM-DD HH24:MI:SSXFF TZH:TZM'"};
    for (const char *s : kSet) ExecuteDml(const_cast<char *>(s));
  }
  // A timestamp with time zone is fetched as the remote session's local
  // time and taken as this server's (fetch kind 95): the remote session
  // gets this server's offset where its driver hands over local times.
  // DB_TYPE 3 sets it with its formats; DB_TYPE 7's waits for the first
  // statement that needs it, so that a session that only describes a
  // table (the one of a remote DELETE's analysis) does not send it.
  char tz[64];
  if (db_type == 3 && fdb_time_zone_sql(db_type, server_offset_secs(), tz)) ExecuteDml(tz);
  c->tz_owed = db_type != 3 && fdb_time_zone_sql(db_type, server_offset_secs(), tz);
  return true;
}

// Contract: the owed time-zone statement, once, on a new current
// statement; an error raises 1323 and nothing is owed after it.
void fdb_settle(Connect_t *c) {
  if (!c->tz_owed) return;
  c->tz_owed = false;
  char tz[64];
  if (!fdb_time_zone_sql(c->db_type, server_offset_secs(), tz)) return;
  SQLHSTMT h = new_stmt(c);
  set_current(c, h);
  check(c, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(tz), SQL_NTS));
}

// Contract: a new current statement runs sql; an error raises 1323,
// information is a notice; the rows it changed are kept.
bool FDBSession::ExecuteDml(char *sql) {
  fdb_settle(conn);
  SQLHSTMT h = new_stmt(conn);
  set_current(conn, h);
  last_row_count = 0;
  SQLRETURN r = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
  if (r == SQL_NO_DATA) return true;  // a searched change that reached no row
  check(conn, h, r);
  SQLLEN n = 0;
  if (odbc_ok(SQLRowCount(h, &n)) && n > 0) last_row_count = n;
  return true;
}

// Contract: a new current statement runs sql; ok is set only for
// SQL_SUCCESS (or information); SQL_NO_DATA leaves it 0 and goes on; the
// result columns are described.
LinkResult *FDBSession::DirectExcute(char *sql) {
  Result_t *res = static_cast<Result_t *>(mc_alloc0(curr_mem(), sizeof(Result_t)));
  try {
    fdb_settle(conn);
    SQLHSTMT h = new_stmt(conn);
    set_current(conn, h);
    SQLRETURN r = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
      if (r == SQL_SUCCESS_WITH_INFO) fdb_info(conn, h);
      res->ok = 1;
    } else if (r == SQL_ERROR || r == SQL_INVALID_HANDLE) {
      fdb_raise(conn, h);
    }
    SQLSMALLINT n = 0;
    SQLNumResultCols(h, &n);
    res->col_num = n;
    if (n > 0) {
      res->fields = static_cast<FieldInfo_t *>(mc_alloc0(curr_mem(), sizeof(FieldInfo_t) * static_cast<size_t>(n)));
      for (SQLSMALLINT i = 0; i < n; i++) {
        FieldInfo_t &f = res->fields[i];
        SQLSMALLINT nl = 0, dt = 0, dg = 0, nu = 0;
        SQLULEN sz = 0;
        SQLDescribeCol(h, static_cast<SQLUSMALLINT>(i + 1), reinterpret_cast<SQLCHAR *>(f.name), sizeof f.name, &nl,
                       &dt, &sz, &dg, &nu);
        f.name[sizeof f.name - 1] = 0;
        f.name_len = nl;
        f.sql_type = dt;
        f.col_size = static_cast<int64_t>(sz);
        f.digits = dg;
        f.nullable = nu;
        set_fetch_kind(f, false);
      }
    }
  } catch (...) {
    if (res->fields != nullptr) mc_free(res->fields);
    mc_free(res);
    throw;
  }
  return new FDBResult(conn, res);
}

// Contract: the columns of an empty SELECT of the table, typed from the
// ODBC catalog (SQLColumns) by DATA_TYPE, TYPE_NAME and the unsigned flag;
// a column the catalog does not describe takes the SELECT's own
// description; a type name without a local type raises 70. Then the row
// count of a COUNT(*).
void FDBSession::MakeRemoteTableFields(RemoteTable *rt) {
  Connect_t *c = conn;
  char name[1100] = {};
  remote_put_ident(name, 1024, rt->name, false);
  char sql[1200];
  std::snprintf(sql, sizeof sql, "select * from %s where 1=2", name);
  SQLSMALLINT n = 0;
  struct Col {
    std::string name, type_name;
    SQLSMALLINT dt = 0, digits = 0;
    SQLULEN size = 0;
    bool uns = false, described = false;
  };
  std::vector<Col> cols;
  // The select stays open until the catalog has answered: its own type
  // description (type, size, digits, type name) is asked only for a column
  // the catalog does not describe, as a driver may read its catalog once
  // more to give it.
  StmtHold sel;
  {
    sel.h = new_stmt(c);
    SQLRETURN r = SQLExecDirect(sel.h, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
    if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) fdb_raise(c, sel.h);
    r = SQLNumResultCols(sel.h, &n);
    if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) fdb_raise(c, sel.h);
    cols.resize(static_cast<size_t>(n > 0 ? n : 0));
    for (SQLSMALLINT i = 0; i < n; i++) {
      Col &k = cols[static_cast<size_t>(i)];
      SQLCHAR nm[130] = {};
      SQLSMALLINT nl = 0;
      SQLDescribeCol(sel.h, static_cast<SQLUSMALLINT>(i + 1), nm, sizeof nm, &nl, nullptr, nullptr, nullptr, nullptr);
      k.name = reinterpret_cast<char *>(nm);
      SQLLEN v = 0;
      if (odbc_ok(SQLColAttribute(sel.h, static_cast<SQLUSMALLINT>(i + 1), SQL_COLUMN_UNSIGNED, nullptr, 0, nullptr, &v)))
        k.uns = v != 0;
    }
  }
  {
    StmtHold s;
    s.h = new_stmt(c);
    char cname[130] = {}, tname[130] = {};
    SQLSMALLINT dt = 0, digits = 0;
    SQLINTEGER size = 0;
    SQLLEN i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0;
    std::string schema_name = catalog_case(c, rt->remote_schema), table_name = catalog_case(c, rt->name);
    SQLCHAR *schema = rt->remote_schema != nullptr ? reinterpret_cast<SQLCHAR *>(schema_name.data()) : nullptr;
    SQLRETURN r = SQLColumns(s.h, nullptr, 0, schema, static_cast<SQLSMALLINT>(schema != nullptr ? SQL_NTS : 0),
                             reinterpret_cast<SQLCHAR *>(table_name.data()), SQL_NTS, nullptr, 0);
    if (r == SQL_SUCCESS) {
      SQLBindCol(s.h, 4, SQL_C_CHAR, cname, 129, &i1);
      SQLBindCol(s.h, 5, SQL_C_SSHORT, &dt, 0, &i2);
      SQLBindCol(s.h, 6, SQL_C_CHAR, tname, 129, &i3);
      SQLBindCol(s.h, 7, SQL_C_SLONG, &size, 0, &i4);
      SQLBindCol(s.h, 9, SQL_C_SSHORT, &digits, 0, &i5);
      for (size_t j = 0; j < cols.size(); j++) {
        digits = 0;
        size = 0;
        tname[0] = 0;
        r = SQLFetch(s.h);
        if (r == SQL_NO_DATA) break;
        if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) fdb_raise(c, s.h);
        Col &k = cols[j];
        k.dt = dt;
        k.type_name = tname;
        k.size = static_cast<SQLULEN>(size > 0 ? size : 0);
        k.digits = i5 == SQL_NULL_DATA ? 0 : digits;
        k.described = true;
      }
    }
  }
  for (SQLSMALLINT i = 0; i < n; i++) {
    Col &k = cols[static_cast<size_t>(i)];
    if (k.described) continue;
    SQLCHAR nm[130] = {};
    SQLSMALLINT nl = 0, nu = 0;
    SQLDescribeCol(sel.h, static_cast<SQLUSMALLINT>(i + 1), nm, sizeof nm, &nl, &k.dt, &k.size, &k.digits, &nu);
    SQLCHAR tn[130] = {};
    SQLSMALLINT tl = 0;
    if (odbc_ok(SQLColAttribute(sel.h, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_TYPE_NAME, tn, sizeof tn, &tl, nullptr)))
      k.type_name = reinterpret_cast<char *>(tn);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, sel.h);
  sel.h = SQL_NULL_HSTMT;
  rt->field_num = n;
  rt->fields = static_cast<Field *>(mc_alloc0(rt->mem, sizeof(Field) * static_cast<size_t>(n > 0 ? n : 1)));
  rt->col_unsigned = static_cast<uint8_t *>(mc_alloc0(rt->mem, static_cast<size_t>(n > 0 ? n : 1)));
  for (SQLSMALLINT i = 0; i < n; i++) {
    const Col &k = cols[static_cast<size_t>(i)];
    Field &f = rt->fields[i];
    f.name = mc_strdup(rt->mem, k.name.c_str());
    const char *tn = fdb_type_name(k.dt, k.type_name.c_str(), k.uns);
    f.type_name = mc_strdup(rt->mem, tn);
    f.type = get_type(tn);
    if (f.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, f.type_name);
    f.scale = fdb_modifier(k.dt, static_cast<int64_t>(k.size), k.digits, k.uns);
    f.varying = k.dt == SQL_VARCHAR || f.type->type_id == TID_CHAR;
    f.is_lob = f.type->type_id == TID_CLOB || f.type->type_id == TID_BLOB;
    f.stored_len = get_preset_dlen(f.type, f.scale);
    rt->col_unsigned[i] = k.uns ? 1 : 0;
  }
  char full[1100] = {};
  remote_put_ident(full, 1024, rt->full_name != nullptr ? rt->full_name : rt->name, true);
  std::snprintf(sql, sizeof sql, "select count(*) from %s", full);
  rt->record_num = kFdbUnknownRows;
  StmtHold s;
  s.h = new_stmt(c);
  SQLRETURN r = SQLExecDirect(s.h, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
  if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) fdb_raise(c, s.h);
  if (r == SQL_SUCCESS && SQLFetch(s.h) == SQL_SUCCESS) {
    SQLBIGINT cnt = 0;
    SQLLEN ind = 0;
    if (SQLGetData(s.h, 1, SQL_C_SBIGINT, &cnt, 0, &ind) == SQL_SUCCESS && ind != SQL_NULL_DATA) rt->record_num = cnt;
  }
}

// Moves the current statement to its next row: false at the end (or after
// a fetch that is neither a row nor an error); an error raises 1323.
bool FDBResult::fetch_next() {
  if (res == nullptr || conn->stmt == nullptr) return false;
  SQLHSTMT h = static_cast<SQLHSTMT>(conn->stmt);
  // The column count of a statement does not change between its rows: it
  // is asked once per statement handle.
  if (res->counted != h) {
    SQLSMALLINT n = 0;
    if (!odbc_ok(SQLNumResultCols(h, &n))) return false;
    res->counted = h;
    res->fetch_cols = res->col_num < n ? res->col_num : n;
  }
  SQLRETURN r = SQLFetch(h);
  if (r == SQL_ERROR) {
    res->ok = 0;
    fdb_raise(conn, h);
  }
  return odbc_ok(r);
}

namespace {

// Empties a cell of the row before for the next row, as var_free does; a
// cell without a buffer or an owned object (a number, a NULL) is reset in
// place, which is most cells of a scan.
inline void release_cell(ZPVar *v) {
  if (v->buf != nullptr || (v->flags2 & VAR2_OWNS_OBJ)) {
    var_free(v);
    return;
  }
  v->len = 0;
  v->flags = 0;
  v->cap = 0;
  v->flags2 = 0;
  v->val.i8 = 0;
}

// Contract: column i (from 1) of a fixed-size kind (its C type and width)
// straight into the cell's own bytes, as fetch_value stores it, the
// cell's value of the row before released first; a NULL leaves the cell
// NULL; an error raises 1323. Rows of integers are the common case of a
// scan, and this spares them the general conversion's work per value.
inline void fetch_fixed(Connect_t *c, SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT ctype, uint8_t width, ZPVar *v) {
  release_cell(v);
  int64_t x = 0;
  SQLLEN ind = 0;
  const SQLRETURN r = SQLGetData(h, i, ctype, &x, width, &ind);
  if (r == SQL_NO_DATA) return;
  if (!odbc_ok(r)) fdb_raise(c, h);
  if (ind == SQL_NULL_DATA) return;
  // x was zeroed before the driver wrote its width bytes: the cell's
  // eight value bytes are x's, the value in the first width of them.
  v->val.i8 = x;
  v->len = width;
  v->flags = VAR_NOTNULL;
}

}  // namespace

// The cells of the fetched row into rec (col_num cells), each cell's value
// of the row before released first (a text cell read without conversion
// keeps its buffer for the next value); the cells past the driver's
// columns stay NULL; on an error rec is freed.
void FDBResult::fill(Record *rec) {
  SQLHSTMT h = static_cast<SQLHSTMT>(conn->stmt);
  const FieldInfo_t *fields = res->fields;
  const int n = res->fetch_cols;
  ZPVar *cells = rec->cols;
  int utf8 = -1;  // whether the working set is UTF-8, asked at the first text column
  try {
    for (int i = 0; i < n; i++) {
      const FieldInfo_t &f = fields[i];
      const auto col = static_cast<SQLUSMALLINT>(i + 1);
      if (f.fixed_width != 0) {
        fetch_fixed(conn, h, col, f.fixed_ctype, f.fixed_width, &cells[i]);
        continue;
      }
      if (f.is_text && utf8 < 0) utf8 = work_set_is_utf8() ? 1 : 0;
      if (f.is_text && utf8 == 1) {
        fetch_text(conn, h, f, col, &cells[i]);
        continue;
      }
      release_cell(&cells[i]);
      fetch_value(conn, h, f, col, f.fetch_kind, &cells[i]);
    }
    for (int i = n; i < rec->col_num; i++) release_cell(&cells[i]);
  } catch (...) {
    free_cells(rec);
    throw;
  }
}

// Contract: the next row of the current statement, each cell converted by
// its column's fetch kind, or null at the end (or after a failed fetch).
Record *FDBResult::GetNextRecord() {
  if (!fetch_next()) return nullptr;
  Record *rec = make_record(curr_mem(), res->col_num);
  for (int i = 0; i < rec->col_num; i++) var_set_null(&rec->cols[i]);
  fill(rec);
  return rec;
}

// Contract: as GetNextRecord, in the record of prev (a row of this result),
// each cell's value released as the row is read; prev is freed (its cells
// first) at the end of the rows, on an error, and when its cell count is
// not the result's.
Record *FDBResult::GetNextRecordInto(Record *prev) {
  if (prev == nullptr || res == nullptr || prev->col_num != res->col_num) return LinkResult::GetNextRecordInto(prev);
  bool more = false;
  try {
    more = fetch_next();
  } catch (...) {
    free_cells(prev);
    throw;
  }
  if (!more) {
    free_cells(prev);
    return nullptr;
  }
  fill(prev);
  return prev;
}

FDBResult::~FDBResult() {
  if (res == nullptr) return;
  if (res->fields != nullptr) mc_free(res->fields);
  mc_free(res);
}

int32_t FDBResult::GetFieldNumber() { return res != nullptr ? res->col_num : 0; }
const char *FDBResult::GetColName(int) { return nullptr; }
const char *FDBResult::GetColTypeName(int) { return nullptr; }
int32_t FDBResult::GetColPreciScale(int) { return 0; }
int32_t FDBResult::GetEffectNum() { return 0; }
int32_t FDBResult::GetResultType() { return 4; }
const char *FDBResult::GetErrInfo() { return nullptr; }
bool FDBResult::ResultIsOk() { return res != nullptr && res->ok != 0; }

void FDBResult::SetFieldParam(int n, const Field *fields) {
  if (res == nullptr || fields == nullptr) return;
  const int k = n < res->col_num ? n : res->col_num;
  for (int i = 0; i < k; i++) {
    if (fields[i].type == nullptr) continue;
    FieldInfo_t &f = res->fields[i];
    f.type_id = fields[i].type->type_id;
    f.modifier = fields[i].scale;
    // An unsigned BIGINT is described as NUMERIC: the fetch reads its text.
    f.is_unsigned = f.sql_type == SQL_BIGINT && f.type_id == TID_NUM;
    set_fetch_kind(f, f.is_unsigned != 0);
  }
}
