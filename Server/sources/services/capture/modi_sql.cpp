// SQL text of change records; see modi_sql.h.
#include "services/capture/modi_sql.h"

#include <cstring>
#include <utility>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "frame/sysvars.h"
#include "services/capture/modi_log.h"
#include "services/capture/modi_msg.h"
#include "types/reply.h"
#include "types/string/char_type.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace msql {

// A bounded reader of a record's data.
struct Cur {
  const char *p;
  const char *end;
  bool ok = true;
  bool u16(uint16_t *v) {
    if (!ok || end - p < 2) return ok = false;
    std::memcpy(v, p, 2);
    p += 2;
    return true;
  }
  bool skip(size_t n) {
    if (!ok || static_cast<size_t>(end - p) < n) return ok = false;
    p += n;
    return true;
  }
};

// The descriptor of a type id as a change record names it, or null.
TType *type_of(int32_t tid) {
  if (tid >= 2 && tid < SYS_DTYPE_SLOTS) return sys_dtypes[tid];
  if (tid_is_array(tid)) {
    const int32_t e = tid % 10000;
    return e >= 0 && e < SYS_DTYPE_SLOTS ? sys_arr_dtypes[e] : nullptr;
  }
  if (tid == TID_REFCUR) return SysTypeRefCur;
  if (tid >= 1014) {
    Thd *t = curr_thd();
    ThdErrSave saved(t);
    try {
      return get_type(tid);
    } catch (ZPEx &) {
      saved.restore(t);
      return nullptr;
    }
  }
  return nullptr;
}

bool plain_ident(const char *s, size_t n) {
  if (n == 0) return false;
  if (s[0] >= '0' && s[0] <= '9') return false;
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '#' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

const char *col_name(const ModiTable *tab, uint16_t no) {
  if (tab == nullptr || no >= tab->col_num || tab->col_names == nullptr) return nullptr;
  return tab->col_names[no];
}

void ident(XString *out, const char *name) { modi_append_ident(out, name, name != nullptr ? std::strlen(name) : 0); }

// The qualified name of the record: the schema part and the table part
// each as an identifier. The table part is the definition's name when the
// text ends with it, else what follows the first '.'.
void qualified(XString *out, const ModiTable *tab, const char *p, size_t n) {
  size_t cut = n;
  if (tab != nullptr && tab->name != nullptr) {
    const size_t tn = std::strlen(tab->name);
    if (tn + 1 <= n && std::memcmp(p + n - tn, tab->name, tn) == 0 && p[n - tn - 1] == '.') cut = n - tn - 1;
  }
  if (cut == n) {
    const void *dot = std::memchr(p, '.', n);
    if (dot != nullptr) cut = static_cast<size_t>(static_cast<const char *>(dot) - p);
  }
  if (cut == n) {
    modi_append_ident(out, p, n);
    return;
  }
  modi_append_ident(out, p, cut);
  *out += ".";
  modi_append_ident(out, p + cut + 1, n - cut - 1);
}

// One value after its type id: u16 length and the bytes.
bool value(XString *out, Cur &c, uint16_t tid) {
  uint16_t n = 0;
  if (!c.u16(&n)) return false;
  if (!bin2str(out, tid, &c.p, n, c.end)) return c.ok = false;
  return true;
}

// K entries of column number, type id and value, each written by form:
// " name=lit" / " name IS NULL" joined by " AND" (key conditions), or
// "name=lit" / "name= null" joined by "," (assignments).
bool entries(XString *out, Cur &c, const ModiTable *tab, bool cond) {
  uint16_t k = 0;
  if (!c.u16(&k)) return false;
  for (uint16_t i = 0; i < k; i++) {
    uint16_t no = 0, tid = 0, n = 0;
    if (!c.u16(&no) || !c.u16(&tid)) return false;
    const char *name = col_name(tab, no);
    if (name == nullptr) return c.ok = false;
    if (i > 0) *out += cond ? " AND" : ",";
    if (cond) *out += " ";
    ident(out, name);
    const char *save = c.p;
    if (!c.u16(&n)) return false;
    if (n == 0) {
      *out += cond ? " IS NULL" : "= null";
      continue;
    }
    c.p = save;
    *out += "=";
    if (!value(out, c, tid)) return false;
  }
  return true;
}

void col_list(XString *out, const ModiTable *tab) {
  for (int i = 0; i < tab->col_num; i++) {
    if (i > 0) *out += ",";
    ident(out, tab->col_names[i] != nullptr ? tab->col_names[i] : "");
  }
}

void rowid_text(XString *out, const char *rowid) {
  char b64[32];
  base64_encode(rowid, 16, b64);
  *out += "'";
  *out += b64;
  *out += "'";
}

std::string take(XString &x) {
  char *s = x.tostr();
  std::string r(s, static_cast<size_t>(x.len));
  mc_free(s);
  return r;
}

// Contract: the texts of a row record (ACTION 1 to 3) over its layout;
// false when the data end early or name a column the definition lacks (the
// caller then sends both empty).
bool row_texts(const ModiTable *tab, int action, Cur &c, bool supplement, XString *sql, XString *undo,
               bool *has_undo) {
  *has_undo = false;
  const char *rowid = c.p;
  if (!c.skip(16)) return false;
  uint16_t nl = 0;
  if (!c.u16(&nl)) return false;
  const char *qname = c.p;
  if (!c.skip(nl)) return false;
  if (action == MODI_INSERT) {
    uint16_t cols = 0;
    if (!c.u16(&cols)) return false;
    *sql += "INSERT INTO ";
    qualified(sql, tab, qname, nl);
    *sql += " ( ";
    col_list(sql, tab);
    *sql += " ) VALUES (";
    for (int i = 0; i < tab->col_num && i < cols; i++) {
      uint16_t tid = 0;
      if (c.p >= c.end) break;
      if (!c.u16(&tid)) return false;
      if (i > 0) *sql += ",";
      if (!value(sql, c, tid)) return false;
    }
    *sql += ")";
    if (supplement) {
      *has_undo = true;
      *undo += "DELETE FROM ";
      ident(undo, tab->name);
      *undo += " WHERE ROWID=";
      rowid_text(undo, rowid);
    }
    return true;
  }
  if (action == MODI_UPDATE) {
    uint16_t cols = 0;
    if (!c.u16(&cols)) return false;
    XString where;
    if (!entries(&where, c, tab, true)) return false;
    *sql += "UPDATE ";
    qualified(sql, tab, qname, nl);
    *sql += " SET ";
    if (!entries(sql, c, tab, false)) return false;
    *sql += " WHERE";
    char *w = where.tostr();
    *sql += w;
    mc_free(w);
    uint16_t sup = 0xFFFF;
    if (!supplement || c.p >= c.end || !c.u16(&sup) || sup == 0xFFFF) return c.ok = true;
    c.p -= 2;
    *undo += "UPDATE ";
    qualified(undo, tab, qname, nl);
    *undo += " SET ";
    if (!entries(undo, c, tab, false)) return true;
    *undo += " WHERE ROWID=";
    rowid_text(undo, rowid);
    *has_undo = true;
    return true;
  }
  // Delete.
  *sql += "DELETE FROM ";
  qualified(sql, tab, qname, nl);
  *sql += " WHERE";
  if (!entries(sql, c, tab, true)) return false;
  uint16_t sup = 0xFFFF;
  if (!supplement || c.p >= c.end || !c.u16(&sup) || sup == 0xFFFF) return c.ok = true;
  *undo += "INSERT INTO ";
  qualified(undo, tab, qname, nl);
  *undo += " ( ";
  col_list(undo, tab);
  *undo += " ) VALUES (";
  for (int i = 0; i < sup && i < tab->col_num; i++) {
    uint16_t tid = 0;
    if (!c.u16(&tid)) return true;
    if (i > 0) *undo += ",";
    if (!value(undo, c, tid)) return true;
  }
  *undo += ")";
  *has_undo = true;
  return true;
}

}  // namespace msql

void modi_append_ident(XString *out, const char *name, size_t n) {
  if (msql::plain_ident(name, n)) {
    out->append(name, n);
    return;
  }
  *out += "\"";
  const char *run = name;
  for (size_t i = 0; i < n; i++)
    if (name[i] == '"') {
      out->append(run, static_cast<size_t>(name + i + 1 - run));
      *out += "\"";
      run = name + i + 1;
    }
  out->append(run, static_cast<size_t>(name + n - run));
  *out += "\"";
}

// Contract: NULL (n = 0) is "null"; an empty value (n = 1, one zero byte)
// of a text type the empty literal; NUMERIC its decimal text as shipped,
// kept only when it is a number; large objects and arrays read their own
// count through their literal function, which must stay within end; any
// other type's literal function gets the n bytes and the cursor ends after
// them whatever the function advanced; a type without one writes "null".
bool bin2str(XString *out, int32_t tid, const char **cursor, int n, const char *end) {
  const char *p = *cursor;
  if (n < 0 || end - p < n) return false;
  if (n == 0) {
    *out += "null";
    return true;
  }
  if (tid == TID_NUM) {
    bool num = true;
    for (int i = 0; i < n && num; i++) {
      const char ch = p[i];
      num = (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+' || ch == 'E' || ch == 'e';
    }
    if (num) out->append(p, static_cast<size_t>(n));
    else *out += "null";
    *cursor = p + n;
    return true;
  }
  TType *t = msql::type_of(tid);
  if (t == nullptr || t->modify == nullptr) {
    *out += "null";
    *cursor = p + n;
    return true;
  }
  if (t->is_large || tid_is_array(tid)) {
    // u16 4, then the object's own 32-bit count and its bytes.
    if (n != 4) {
      *out += "null";
      *cursor = p + n;
      return true;
    }
    int32_t m = 0;
    std::memcpy(&m, p, 4);
    if (m < 0 || end - p - 4 < m) return false;
    const char *c = p;
    t->modify(out, &c, m);
    *cursor = p + 4 + m;
    return true;
  }
  if (n == 1 && p[0] == 0 && (tid == TID_CHAR || tid == TID_BIN)) {
    *out += "''";
    *cursor = p + 1;
    return true;
  }
  const char *c = p;
  t->modify(out, &c, n);
  *cursor = p + n;
  return true;
}

// Contract: row records need the definition (none: both empty);
// definition records (8 to 16, 19, 20) give their statement text, 14 with
// the session-authorization statement of user appended; every other ACTION
// gives two empty texts. A record whose data end early gives what was
// built before the end for an undo, nothing for the statement.
namespace msql {

// Both texts into s and u (left empty when absent).
void build(const ModiTable *tab, int action, const char *data, uint32_t len, bool supplement, const char *user,
           XString *s, XString *u) {
  Cur c{data, data + len};
  if (action >= MODI_INSERT && action <= MODI_DELETE) {
    if (tab == nullptr) return;
    XString ts, tu;
    bool has_undo = false;
    if (!row_texts(tab, action, c, supplement, &ts, &tu, &has_undo)) return;
    std::swap(s->pages, ts.pages);
    std::swap(s->len, ts.len);
    std::swap(s->cap, ts.cap);
    if (has_undo) {
      std::swap(u->pages, tu.pages);
      std::swap(u->len, tu.len);
      std::swap(u->cap, tu.cap);
    }
    return;
  }
  if ((action >= 8 && action <= 16) || action == 19 || action == 20) {
    if (len < 4) return;
    int32_t n = 0;
    std::memcpy(&n, data, 4);
    if (n < 0 || static_cast<uint32_t>(n) > len - 4) return;
    s->append(data + 4, static_cast<size_t>(n));
    if (action == MODI_SESSION_USER) {
      *s += "SET SESSION AUTHORIZATION ";
      *s += user != nullptr ? user : "";
      *s += ";";
    }
  }
}

}  // namespace msql

void modi_sql_texts(const ModiTable *tab, int action, const char *data, uint32_t len, bool supplement,
                    const char *user, std::string *sql, std::string *undo) {
  XString s, u;
  msql::build(tab, action, data, len, supplement, user, &s, &u);
  *sql = s.len > 0 ? msql::take(s) : std::string();
  *undo = u.len > 0 ? msql::take(u) : std::string();
}

namespace msql {

// A text as a client value: its pages as they stand when the client's set
// is the database's, else converted.
void send_text(SessionState *dbc, const XString &s) {
  if (s.len == 0) {
    reply_i32(dbc, 0);
    return;
  }
  const CharSet *from = str_db_cset();
  const CharSet *to = reply_client_cset(dbc);
  if (from == nullptr || to == nullptr || cset_same_encoding(from, to)) {
    reply_i32(dbc, s.len);
    int left = s.len;
    for (int i = 0; left > 0; i++) {
      const int n = left < XSTR_PAGE ? left : XSTR_PAGE;
      dbc_send(dbc, s.pages[i], n);
      left -= n;
    }
    return;
  }
  char *flat = s.tostr();
  int n = 0;
  char *conv = strconv(curr_mem(), from, to, flat, s.len, &n);
  reply_i32(dbc, n);
  dbc_send(dbc, conv, n);
  mc_free(conv);
  mc_free(flat);
}

}  // namespace msql

void send_modi_sql(SessionState *dbc, const ModiTable *tab, int action, const char *data, uint32_t len) {
  XString s, u;
  msql::build(tab, action, data, len, log_supplement, dbc != nullptr ? dbc->user_name : "", &s, &u);
  msql::send_text(dbc, s);
  msql::send_text(dbc, u);
}
