// COMMAND.LOG, SLOWSQL.LOG, the parameter text of their rows and the masking
// of secret literals in logged statement texts.
#include "frame/cmdlog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/node_id.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/request.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/lexer.h"

int h_cmdlog = -1, h_slow_sql = -1;
pthread_mutex_t cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t slowsql_cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local const Request *thd_request = nullptr;

namespace {

const int kMaxSqlLog = 16384;

inline bool fd_open(int fd) { return fd > 0; }

void write_all(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // a row may be lost
    c += w;
    n -= (size_t)w;
  }
}

void write_str(int fd, const char *s) { write_all(fd, s, std::strlen(s)); }

void write_col(int fd, const char *s) {
  write_str(fd, s);
  write_all(fd, log_col_separator, (size_t)log_col_separator_len);
}

// Text from a client (names, statements, parameter values) with its control
// bytes escaped (log_escape), so it cannot end a row or a column.
void write_text(int fd, const char *s, size_t n) {
  char buf[1024];
  while (n > 0) {
    size_t take = n < sizeof buf / 4 ? n : sizeof buf / 4;
    write_all(fd, buf, log_escape(s, take, buf, sizeof buf));
    s += take;
    n -= take;
  }
}

int open_log(const char *path) {
  int fd = open(path, O_RDWR | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR);
  if (fd >= 0) {
    lseek(fd, 0, SEEK_END);
    return fd;
  }
  fd = open(path, O_RDWR | O_CREAT | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR | O_CREAT, 0660);
  if (fd < 0) return -1;
  write_all(fd, utf_mark, 3);
  return fd;
}

// Opens the file on first use and rotates it by size; called under its mutex.
void prepare_log(int *fd, const char *path, const char *arch_prefix, const struct tm *tm) {
  if (!fd_open(*fd)) *fd = open_log(path);
  if (!fd_open(*fd)) return;
  struct stat st;
  if (fstat(*fd, &st) == 0 && st.st_size >= (off_t)errlog_size * 1024 * 1024) {
    close(*fd);
    char name[128];
    std::snprintf(name, sizeof name, "%s_%02d_%02d_%02d_%02d_%02d_%02d.LOG", arch_prefix, tm->tm_year + 1900 - 2000,
                  tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    rename(path, name);
    *fd = open_log(path);
    log_prune_rotated(arch_prefix);
  }
}

// Cuts n to at most kMaxSqlLog bytes without splitting a UTF-8 character.
int utf8_cut(const char *s, int n) {
  if (n <= kMaxSqlLog) return n;
  int k = kMaxSqlLog;
  while (k > 0 && ((unsigned char)s[k] & 0xC0) == 0x80) k--;
  return k;
}

// The statement text as a log column: masked, converted to UTF-8, cut.
void write_sql_col(int fd, SessionState *dbc, const char *text, int len) {
  MemCtx *ctx = curr_mem();
  int mlen = 0;
  const CharSet *from = dbc->sess_cset ? dbc->sess_cset : &zp_charset_utf8_general_ci;
  const char *masked = mask_secrets_cs(ctx, from, text, len, &mlen);
  int ulen = 0;
  char *u = strconv(ctx, from, &zp_charset_utf8_general_ci, masked, mlen > 0 ? mlen : 0, &ulen);
  if (mlen == 0) ulen = 0;
  write_text(fd, u, (size_t)utf8_cut(u, ulen));
  write_all(fd, log_col_separator, (size_t)log_col_separator_len);
  mc_free(u);
  if (masked != text) mc_free(const_cast<char *>(masked));
}

void write_lead_cols(int fd, SessionState *dbc, const struct tm *tm) {
  char b[64];
  std::snprintf(b, sizeof b, "%lld", (long long)my_node_id);
  write_col(fd, b);
  std::snprintf(b, sizeof b, "%lld", (long long)dbc->db_id);
  write_col(fd, b);
  if (dbc->user_name[0])
    write_text(fd, dbc->user_name, std::strlen(dbc->user_name));
  else
    write_str(fd, "NULL");
  write_all(fd, log_col_separator, (size_t)log_col_separator_len);
  std::snprintf(b, sizeof b, "%lld", (long long)dbc->sess_id);
  write_col(fd, b);
  if (dbc->conn_kind == 1) {
    uint32_t ip = dbc->client_ip;
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    write_col(fd, b);
  } else {
    write_col(fd, "127.0.0.1");
  }
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  write_col(fd, b);
}

void local_now(struct tm *tm) {
  time_t now = time(nullptr);
  localtime_r(&now, tm);
}

}  // namespace

long long cmdlog_now_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

void open_command_log() {
  h_cmdlog = -1;
  pthread_mutex_init(&cmd_log_mutex, nullptr);
}

void open_slowsql_log() {
  h_slow_sql = -1;
  pthread_mutex_init(&slowsql_cmd_log_mutex, nullptr);
}

void close_command_log() {
  pthread_mutex_lock(&cmd_log_mutex);
  if (fd_open(h_cmdlog)) close(h_cmdlog);
  h_cmdlog = -1;
  pthread_mutex_unlock(&cmd_log_mutex);
}

void close_slowsql_log() {
  pthread_mutex_lock(&slowsql_cmd_log_mutex);
  if (fd_open(h_slow_sql)) close(h_slow_sql);
  h_slow_sql = -1;
  pthread_mutex_unlock(&slowsql_cmd_log_mutex);
}

void stop_command_log() { close_command_log(); }

bool command_log_open() { return fd_open(h_cmdlog); }

void reg_command_log(SessionState *dbc, const char *text, int len) {
  if (!text || !dbc || len == 2) return;
  struct tm tm;
  local_now(&tm);
  pthread_mutex_lock(&cmd_log_mutex);
  prepare_log(&h_cmdlog, "./ZPLOG/COMMAND.LOG", "./ZPLOG/COMMAND", &tm);
  if (fd_open(h_cmdlog)) {
    try {
      write_lead_cols(h_cmdlog, dbc, &tm);
      write_sql_col(h_cmdlog, dbc, text, len);
      reg_command_paras(h_cmdlog);
    } catch (...) {
      pthread_mutex_unlock(&cmd_log_mutex);
      throw;
    }
  }
  pthread_mutex_unlock(&cmd_log_mutex);
}

void reg_slowsql_command(SessionState *dbc, const char *text, long long start_us) {
  if (slow_sql_time <= 0 || !text || !dbc) return;
  int len = (int)std::strlen(text);
  if (len == 2) return;
  long long elapsed = (cmdlog_now_us() - start_us) / 1000;
  if (elapsed <= 0 || elapsed < slow_sql_time) return;
  struct tm tm;
  local_now(&tm);
  pthread_mutex_lock(&slowsql_cmd_log_mutex);
  prepare_log(&h_slow_sql, "./ZPLOG/SLOWSQL.LOG", "./ZPLOG/SLOWSQL", &tm);
  if (fd_open(h_slow_sql)) {
    try {
      write_lead_cols(h_slow_sql, dbc, &tm);
      char b[32];
      std::snprintf(b, sizeof b, "%lld", elapsed);
      write_col(h_slow_sql, b);
      write_sql_col(h_slow_sql, dbc, text, len);
      reg_command_paras(h_slow_sql);
    } catch (...) {
      pthread_mutex_unlock(&slowsql_cmd_log_mutex);
      throw;
    }
  }
  pthread_mutex_unlock(&slowsql_cmd_log_mutex);
}

// ---- the parameter text -------------------------------------------------------
namespace {

struct Out {
  char *buf;
  int size, len;
  void put(const char *s, int n) {
    for (int i = 0; i < n && len < size - 1; i++) buf[len++] = s[i];
    buf[len < size ? len : size - 1] = 0;
  }
  void put(const char *s) { put(s, (int)std::strlen(s)); }
  void fmt(const char *f, ...) __attribute__((format(printf, 2, 3))) {
    char t[512];
    va_list ap;
    va_start(ap, f);
    int n = std::vsnprintf(t, sizeof t, f, ap);
    va_end(ap);
    if (n > (int)sizeof t - 1) n = (int)sizeof t - 1;
    if (n > 0) put(t, n);
  }
};

int64_t int_value(const ZPVar &v) { return v.val.i8; }

// The type tag a parameter's value is printed under (null: the type id).
const char *param_type_tag(int32_t type_id) {
  switch (type_id) {
    case 2: return "B";
    case 3: return "I1";
    case 4: return "I2";
    case 5: return "I4";
    case 6: return "I8";
    case 8: return "R4";
    case 9: return "R8";
    case 30: return "S";
    default: return nullptr;
  }
}

}  // namespace

int format_command_paras(const Request *req, char *buf, int size) {
  Out o{buf, size, 0};
  if (size > 0) buf[0] = 0;
  if (!req || req->groups <= 0 || req->per_group <= 0 || !req->params) return 0;
  o.fmt(" {PN=%d,GN=%d ", req->per_group, req->groups);
  const CharSet *work = curr_thd()->work_cset ? curr_thd()->work_cset : &zp_charset_utf8_general_ci;
  for (int i = 0; i < req->per_group; i++) {
    const ZPParam &p = req->params[i];
    const ZPVar &v = p.value;
    bool null = !(v.flags & 0x08);
    int n = i + 1;
    if (!null && secret_param_is(i)) {
      if (const char *tag = param_type_tag(p.type_id)) o.fmt("<%d,%s,******>", n, tag);
      else o.fmt("<%d,TID:%d,******>", n, p.type_id);
      continue;
    }
    switch (p.type_id) {
      case 2:
        if (null) o.fmt("<%d,B,NULL>", n);
        else o.fmt("<%d,B,%s>", n, (v.val.i8 & 0xFF) ? "T" : "F");
        break;
      case 3:
        if (null) o.fmt("<%d,I1,NULL>", n);
        else o.fmt("<%d,I1,%lld>", n, (long long)(int8_t)int_value(v));
        break;
      case 4:
        if (null) o.fmt("<%d,I2,NULL>", n);
        else o.fmt("<%d,I2,%lld>", n, (long long)(int16_t)int_value(v));
        break;
      case 5:
        if (null) o.fmt("<%d,I4,NULL>", n);
        else o.fmt("<%d,I4,%lld>", n, (long long)(int32_t)int_value(v));
        break;
      case 6:
        if (null) o.fmt("<%d,I8,NULL>", n);
        else o.fmt("<%d,I8,%lld>", n, (long long)int_value(v));
        break;
      case 8: {
        if (null) {
          o.fmt("<%d,R4,NULL>", n);
        } else {
          float f;
          std::memcpy(&f, v.val.bytes, sizeof f);
          o.fmt("<%d,R4,%f>", n, (double)f);
        }
        break;
      }
      case 9:
        if (null) o.fmt("<%d,R8,NULL>", n);
        else o.fmt("<%d,R8,%g>", n, v.val.f8);
        break;
      case 30: {
        o.fmt("<%d,S,", n);
        if (null) {
          o.put("NULL>");
          break;
        }
        const char *data = var_data(&v);
        int ulen = 0;
        char *u = strconv(curr_mem(), work, &zp_charset_utf8_general_ci, data ? data : "", data ? (int)v.len : 0,
                          &ulen);
        if (!data || v.len == 0) ulen = 0;
        o.put("'");
        o.put(u, ulen);
        o.put("'>");
        mc_free(u);
        break;
      }
      default:
        if (null) o.fmt("<%d,TID:NULL>", n);
        else o.fmt("<%d,TID:%d>", n, p.type_id);
    }
  }
  o.put("}");
  return o.len;
}

void reg_command_paras(int fd) {
  const Request *req = thd_request;
  if (req && req->groups > 0 && req->per_group > 0 && req->params) {
    int size = 64 + req->per_group * 48 + 16384;
    char *buf = static_cast<char *>(mc_alloc(curr_mem(), (size_t)size));
    int n = format_command_paras(req, buf, size);
    write_text(fd, buf, (size_t)n);
    mc_free(buf);
  }
  write_all(fd, log_row_separator, (size_t)log_row_separator_len);
}

bool flush_command_log_file() {
  pthread_mutex_lock(&cmd_log_mutex);
  bool ok = fd_open(h_cmdlog);
  if (ok) fdatasync(h_cmdlog);
  pthread_mutex_unlock(&cmd_log_mutex);
  return ok;
}

void flush_command_log(SysFuncArgs *, ZPVar *result) {
  bool ok = flush_command_log_file();
  result->len = 1;
  result->flags = VAR_NOTNULL;
  result->val.i8 = 0;
  result->val.bytes[0] = ok ? 1 : 0;
}

// ---- masking of secret literals -------------------------------------------------
namespace {

struct Tok {
  int start, end;  // the token's bytes
  char kind;       // 'w' word, 'n' number, 's' string literal, 'q' quoted name, 'p' punctuation
  LitSpan lit;     // for 's' and 'q': where the content lies
};

// The next token at or after *pos, cut where the lexer cuts it (the literals
// by the lexer's own scanner, lex_scan_literal); false at the end of the
// text. cs is the text's character set (null: UTF-8).
bool next_tok(const char *s, int len, int *pos, Tok *t, const CharSet *cs) {
  int i = *pos;
  for (;;) {
    if (i >= len || s[i] == '\0') return false;
    if (unsigned n = lex_mb_len(cs, s + i, s + len)) {
      if ((unsigned char)s[i] != 0xA1) break;
      i += (int)n;  // a full-width space
      continue;
    }
    if (lex_is_space(s[i])) {
      i++;
      continue;
    }
    if (i + 1 < len && s[i] == '-' && s[i + 1] == '-') {
      while (i < len && s[i] != '\n') i++;
      continue;
    }
    if (i + 1 < len && s[i] == '/' && s[i + 1] == '*') {
      i += 2;
      while (i + 1 < len && !(s[i] == '*' && s[i + 1] == '/')) i++;
      i = i + 2 <= len ? i + 2 : len;
      continue;
    }
    break;
  }
  t->start = i;
  char c = s[i];
  unsigned mb = lex_mb_len(cs, s + i, s + len);
  if (!mb && lex_scan_literal(s, len, i, cs, backslash_escapes, &t->lit)) {
    t->kind = t->lit.kind == LIT_DQUOTE ? 'q' : 's';
    i = t->lit.end;
  } else if (mb || lex_is_letter(c) || (cs == nullptr && (unsigned char)c >= 0x80)) {
    i += mb ? (int)mb : 1;
    while (i < len) {
      char e = s[i];
      if (lex_is_letter(e) || lex_is_digit(e)) {
        if ((e == 'q' || e == 'Q') && i + 1 < len && s[i + 1] == '\'') break;
        i++;
      } else if (unsigned n = lex_mb_len(cs, s + i, s + len)) {
        if ((unsigned char)e == 0xA1) break;
        i += (int)n;
      } else if (cs == nullptr && (unsigned char)e >= 0x80) {
        i++;
      } else {
        break;
      }
    }
    t->kind = 'w';
  } else if (lex_is_digit(c) || (c == '.' && i + 1 < len && lex_is_digit(s[i + 1]))) {
    // Digits, one fraction, an exponent and a D or F suffix, as the lexer
    // reads a number.
    bool dot = c == '.', exp = false;
    i += dot ? 2 : 1;
    while (i < len) {
      char e = s[i];
      if (lex_is_digit(e)) {
        i++;
      } else if (e == '.' && !dot && !exp && !(i + 1 < len && s[i + 1] == '.' && !(i + 2 < len && s[i + 2] == '.'))) {
        dot = true;
        i++;
      } else if ((e == 'e' || e == 'E') && !exp) {
        exp = true;
        i++;
        if (i < len && (s[i] == '+' || s[i] == '-')) i++;
      } else if (e == 'd' || e == 'D' || e == 'f' || e == 'F') {
        i++;
        break;
      } else {
        break;
      }
    }
    t->kind = 'n';
  } else {
    i++;
    t->kind = 'p';
  }
  t->end = i;
  *pos = i;
  return true;
}

bool word_is(const char *s, const Tok &t, const char *w) {
  int n = (int)std::strlen(w);
  if (t.kind != 'w' || t.end - t.start != n) return false;
  for (int i = 0; i < n; i++)
    if (std::toupper((unsigned char)s[t.start + i]) != w[i]) return false;
  return true;
}

// The bytes of a token that are replaced: the content of a literal or quoted
// name (all of it to the end of the text when it is not closed), or the
// whole word.
void secret_range(const Tok &t, int *a, int *b) {
  if (t.kind == 's' || t.kind == 'q') {
    *a = t.lit.body;
    *b = t.lit.body_end;
  } else {
    *a = t.start;
    *b = t.end;
  }
}

}  // namespace

namespace {

// The secret spans noted for the calling thread's request text, sorted and
// merged, with a copy of the text in which the secret bytes are blanked: a
// text to be logged is recognised as (a part of) that request when it lies at
// the same address and its bytes outside the spans are the same. Nothing is
// read at base itself, which may be gone by then.
struct NotedSpans {
  const char *base = nullptr;
  int len = 0;
  char *copy = nullptr;
  SecretSpan *v = nullptr;
  int n = 0;
  bool lost = false;
  ~NotedSpans() {
    std::free(v);
    std::free(copy);
  }
};
thread_local NotedSpans t_spans;

// A growing array of byte ranges in ctx.
struct Ranges {
  MemCtx *ctx;
  SecretSpan *v = nullptr;
  int n = 0, cap = 0;
  void add(int a, int b) {
    if (n == cap) {
      int nc = cap ? cap * 2 : 16;
      SecretSpan *nv = static_cast<SecretSpan *>(mc_alloc(ctx, sizeof(SecretSpan) * (size_t)nc));
      if (n) std::memcpy(nv, v, sizeof(SecretSpan) * (size_t)n);
      if (v) mc_free(v);
      v = nv;
      cap = nc;
    }
    v[n++] = {a, b};
  }
};

// Sorts spans by start and merges overlapping and touching ones; returns the
// new count.
int merge_spans(SecretSpan *r, int m) {
  std::sort(r, r + m, [](const SecretSpan &x, const SecretSpan &y) { return x.start < y.start; });
  int k = 0;
  for (int i = 0; i < m; i++) {
    if (k > 0 && r[i].start <= r[k - 1].end) {
      if (r[i].end > r[k - 1].end) r[k - 1].end = r[i].end;
    } else {
      r[k++] = r[i];
    }
  }
  return k;
}

// True when the bytes of text (at offset off of the noted request) outside
// the secret spans are those of the noted request.
bool same_request_bytes(const NotedSpans &ns, const char *text, int off, int len) {
  int pos = off, end = off + len;
  for (int i = 0; i <= ns.n && pos < end; i++) {
    int gap_end = i < ns.n ? ns.v[i].start : ns.len;
    if (gap_end > end) gap_end = end;
    if (gap_end > pos && std::memcmp(text + (pos - off), ns.copy + pos, (size_t)(gap_end - pos)) != 0)
      return false;
    if (i < ns.n && ns.v[i].end > pos) pos = ns.v[i].end;
  }
  return true;
}

// Adds the noted spans that fall inside text.
void add_noted_spans(const char *text, int len, Ranges *r) {
  const NotedSpans &ns = t_spans;
  if (ns.base == nullptr) return;
  uintptr_t b = (uintptr_t)ns.base, t = (uintptr_t)text;
  if (t < b || t + (uintptr_t)len > b + (uintptr_t)ns.len) return;
  int off = (int)(t - b);
  if (ns.lost) {
    r->add(0, len);
    return;
  }
  if (!same_request_bytes(ns, text, off, len)) return;
  for (int i = 0; i < ns.n; i++) {
    int a = ns.v[i].start - off, e = ns.v[i].end - off;
    if (e < 0 || a > len) continue;
    r->add(a < 0 ? 0 : a, e > len ? len : e);
  }
}

}  // namespace

void secret_spans_clear() {
  NotedSpans &ns = t_spans;
  std::free(ns.v);
  std::free(ns.copy);
  ns.v = nullptr;
  ns.copy = nullptr;
  ns.base = nullptr;
  ns.len = ns.n = 0;
  ns.lost = false;
}

void secret_spans_note(const char *base, int len, const SecretSpan *spans, int n) {
  secret_spans_clear();
  if (base == nullptr || len <= 0 || n == 0) return;
  NotedSpans &ns = t_spans;
  ns.base = base;
  ns.len = len;
  ns.lost = true;  // until everything is kept
  if (n < 0) return;
  ns.v = static_cast<SecretSpan *>(std::malloc(sizeof(SecretSpan) * (size_t)n));
  ns.copy = static_cast<char *>(std::malloc((size_t)len));
  if (ns.v == nullptr || ns.copy == nullptr) return;
  int m = 0;
  for (int i = 0; i < n; i++) {
    int a = spans[i].start < 0 ? 0 : spans[i].start, e = spans[i].end > len ? len : spans[i].end;
    if (a <= len && e >= a) ns.v[m++] = {a, e};
  }
  ns.n = merge_spans(ns.v, m);
  std::memcpy(ns.copy, base, (size_t)len);
  for (int i = 0; i < ns.n; i++) std::memset(ns.copy + ns.v[i].start, 0, (size_t)(ns.v[i].end - ns.v[i].start));
  ns.lost = false;
}

bool secret_span_covers(int start, int end) {
  const NotedSpans &ns = t_spans;
  if (ns.base == nullptr || start < 0 || end < start) return false;
  if (ns.lost) return end <= ns.len;
  for (int i = 0; i < ns.n; i++)
    if (ns.v[i].start <= start && end <= ns.v[i].end) return true;
  return false;
}

namespace {
// Positions of the current request's parameters in secret places.
thread_local int t_secret_params[64];
thread_local int t_secret_param_n = 0;
thread_local bool t_secret_params_lost = false;
}  // namespace

void secret_param_note(int pos) {
  if (pos < 0 || secret_param_is(pos)) return;
  if (t_secret_param_n == static_cast<int>(sizeof t_secret_params / sizeof t_secret_params[0])) {
    t_secret_params_lost = true;  // too many to keep: every value is masked
    return;
  }
  t_secret_params[t_secret_param_n++] = pos;
}

void secret_params_clear() {
  t_secret_param_n = 0;
  t_secret_params_lost = false;
}

bool secret_param_is(int pos) {
  if (t_secret_params_lost) return true;
  for (int i = 0; i < t_secret_param_n; i++)
    if (t_secret_params[i] == pos) return true;
  return false;
}

const char *mask_secret_spans(MemCtx *ctx, const char *text, int len, const SecretSpan *spans, int n,
                              int *out_len) {
  *out_len = len;
  if (!text || n <= 0) return text;
  SecretSpan *r = static_cast<SecretSpan *>(mc_alloc(ctx, sizeof(SecretSpan) * (size_t)n));
  int m = 0;
  for (int i = 0; i < n; i++) {
    int a = spans[i].start < 0 ? 0 : spans[i].start, b = spans[i].end > len ? len : spans[i].end;
    if (a > len || b < a) continue;
    r[m++] = {a, b};
  }
  int k = merge_spans(r, m);
  if (k == 0) {
    mc_free(r);
    return text;
  }
  static const char stars[] = "******";
  char *out = static_cast<char *>(mc_alloc(ctx, (size_t)len + (size_t)k * 6 + 1));
  int o = 0, from = 0;
  for (int i = 0; i < k; i++) {
    std::memcpy(out + o, text + from, (size_t)(r[i].start - from));
    o += r[i].start - from;
    std::memcpy(out + o, stars, 6);
    o += 6;
    from = r[i].end;
  }
  std::memcpy(out + o, text + from, (size_t)(len - from));
  o += len - from;
  out[o] = 0;
  *out_len = o;
  mc_free(r);
  return out;
}

const char *mask_secrets(MemCtx *ctx, const char *text, int len, int *out_len) {
  return mask_secrets_cs(ctx, nullptr, text, len, out_len);
}

namespace {

// The functions whose arguments carry keys, passwords or private keys, and
// which arguments these are (1-based): bit i - 1 of args for argument i, and
// every argument from `from` on when from > 0. Sorted by name. A function
// that is not listed but whose name holds ENCRYPT or DECRYPT counts as
// taking its key after the data: every argument but the first.
struct SecretArgs {
  const char *name;
  uint32_t args;
  int from;
};
const SecretArgs kSecretArgs[] = {
    {"AES_DECRYPT", 1u << 1, 0},        // (data, key, mode, iv, kdf, salt, kdf_arg)
    {"AES_ENCRYPT", 1u << 1, 0},        // the same
    {"BLDIN_DECRYPT1", 1u << 2, 0},     // (data, type, key, iv)
    {"BLDIN_DECRYPT_LOB", 1u << 3, 0},  // (dest, source, type, key, iv)
    {"BLDIN_ENCRYPT1", 1u << 2, 0},
    {"BLDIN_ENCRYPT_LOB", 1u << 3, 0},
    {"BLDIN_LOB_HMAC", 1u << 2, 0},     // (data, kind, key)
    {"BLDIN_RAW_HMAC", 1u << 2, 0},
    {"MAC", 1u << 2, 0},                // the cryptography package's MAC(data, kind, key)
    {"MAC_LOB", 1u << 2, 0},
    {"SM2_DECRYPT", 1u << 0, 0},        // (private key, ciphertext)
    {"SM2_ENCRYPT", 0, 0},              // (public key, plaintext): nothing secret
    {"SM2_SIGN", 1u << 0, 0},           // (private key, digest) or (private key, public key, id, message)
    {"SM4_CBC_DECRYPT", 1u << 0, 0},    // (key, iv, data)
    {"SM4_CBC_ENCRYPT", 1u << 0, 0},
    {"SM4_GCM_DECRYPT", 1u << 0, 0},    // (key, iv, aad, data)
    {"SM4_GCM_ENCRYPT", 1u << 0, 0},
};
const SecretArgs kCipherFamily = {"", 0, 2};

bool name_ieq(const char *a, int n, const char *b) {
  int i = 0;
  for (; i < n && b[i]; i++)
    if (std::toupper((unsigned char)a[i]) != b[i]) return false;
  return i == n && b[i] == 0;
}

bool name_has(const char *a, int n, const char *w) {
  int m = (int)std::strlen(w);
  for (int k = 0; k + m <= n; k++) {
    int i = 0;
    while (i < m && std::toupper((unsigned char)a[k + i]) == w[i]) i++;
    if (i == m) return true;
  }
  return false;
}

// The secret arguments of the function named by the n bytes at name, or null
// when it takes none.
const SecretArgs *secret_args_of(const char *name, int n) {
  for (const SecretArgs &s : kSecretArgs)
    if (name_ieq(name, n, s.name)) return s.args || s.from ? &s : nullptr;
  if (name_has(name, n, "ENCRYPT") || name_has(name, n, "DECRYPT")) return &kCipherFamily;
  return nullptr;
}

bool secret_pos(const SecretArgs *s, int pos) {
  if (s == nullptr || pos < 1) return false;
  if (s->from > 0 && pos >= s->from) return true;
  return pos <= 32 && (s->args >> (pos - 1)) & 1u;
}

// The name a token gives when a '(' follows it: the content of a quoted name,
// or the trailing run of identifier bytes of a word (a message may run its
// own text into the name, and a qualified name's parts are words of their
// own).
void call_name(const char *s, const Tok &t, const char **name, int *n) {
  if (t.kind == 'q') {
    *name = s + t.lit.body;
    *n = t.lit.body_end - t.lit.body;
    return;
  }
  int a = t.end;
  while (a > t.start && (lex_is_letter(s[a - 1]) || lex_is_digit(s[a - 1]) || s[a - 1] == '#')) a--;
  *name = s + a;
  *n = t.end - a;
}

// One open parenthesis of the scan: the call it belongs to (null for a plain
// parenthesis or a call without secrets), the argument the scan is in, and
// where that argument began.
struct Paren {
  const SecretArgs *fn;
  int arg;
  int arg_start;
};

// Cuts text into tokens as the lexer does and finds what is secret in it:
// into lits the bytes of every secret literal (a literal of IDENTIFIED BY, of
// a key clause, of ENCRYPTOR IS, after PASSWORD, and every literal or number inside a secret
// argument of a call, at any depth), into args (when not null) the extent of
// every secret argument.
void scan_secrets(const CharSet *cs, const char *text, int len, Ranges *lits, Ranges *args) {
  auto add = [&](const Tok &t) {
    int a, b;
    secret_range(t, &a, &b);
    if (b > a || t.kind == 'w') lits->add(a, b);
  };
  Tok prev{0, 0, 'p', {}}, t;
  int pos = 0;
  // 0 nothing; 1 the next literal or word is a secret; 2 the next string
  // literal is a secret (after PASSWORD, skipping '=', IS and BY).
  int want = 0;
  // An ENCRYPTOR name was seen: its BY clause gives the key.
  bool encryptor = false;
  // The open parentheses, and how many of them are in a secret argument.
  Paren *stack = nullptr;
  int depth = 0, cap = 0, secret_open = 0;
  while (next_tok(text, len, &pos, &t, cs)) {
    char c = t.kind == 'p' ? text[t.start] : 0;
    if (want == 1 && (t.kind == 'w' || t.kind == 's' || t.kind == 'q')) {
      add(t);
      want = 0;
    } else if (want == 2) {
      if (t.kind == 's' || t.kind == 'q') {
        add(t);
        want = 0;
      } else if (c != '=' && !word_is(text, t, "IS") && !word_is(text, t, "BY")) {
        want = 0;
      }
    } else if (word_is(text, t, "BY") &&
               (word_is(text, prev, "IDENTIFIED") || word_is(text, prev, "ENCRYPT") || encryptor)) {
      want = 1;
      encryptor = false;
    } else if (word_is(text, t, "IS") && word_is(text, prev, "ENCRYPTOR")) {
      // ENCRYPTOR IS 'password' of BACKUP, EXPORT and RESTORE.
      want = 1;
      encryptor = false;
    } else if (word_is(text, t, "PASSWORD") || word_is(text, t, "PASSWD")) {
      want = 2;
    } else if (word_is(text, t, "ENCRYPTOR")) {
      encryptor = true;
    } else if (c == ';') {
      encryptor = false;
    }
    if (secret_open > 0 && (t.kind == 's' || t.kind == 'q' || t.kind == 'n')) add(t);
    if (c == '(') {
      const SecretArgs *fn = nullptr;
      if (prev.kind == 'w' || prev.kind == 'q') {
        const char *name;
        int n;
        call_name(text, prev, &name, &n);
        fn = secret_args_of(name, n);
      }
      if (depth == cap) {
        int nc = cap ? cap * 2 : 16;
        Paren *ns = static_cast<Paren *>(mc_alloc(lits->ctx, sizeof(Paren) * (size_t)nc));
        if (depth) std::memcpy(ns, stack, sizeof(Paren) * (size_t)depth);
        if (stack) mc_free(stack);
        stack = ns;
        cap = nc;
      }
      stack[depth++] = {fn, 1, t.end};
      if (secret_pos(fn, 1)) secret_open++;
    } else if ((c == ',' || c == ')') && depth > 0) {
      Paren &p = stack[depth - 1];
      if (secret_pos(p.fn, p.arg)) {
        secret_open--;
        if (args) args->add(p.arg_start, t.start);
      }
      if (c == ')') {
        depth--;
      } else {
        p.arg++;
        p.arg_start = t.end;
        if (secret_pos(p.fn, p.arg)) secret_open++;
      }
    }
    prev = t;
  }
  // A call the text leaves open: its secret arguments run to the end.
  for (int i = 0; args && i < depth; i++)
    if (secret_pos(stack[i].fn, stack[i].arg)) args->add(stack[i].arg_start, len);
  if (stack) mc_free(stack);
}

}  // namespace

namespace {

bool ascii_word_byte(char c) { return lex_is_letter(c) || lex_is_digit(c); }

// Every place where the n secret bytes at sec stand in text (UTF-8) as a
// piece of its own, into rs: a message may run a quoted value into its
// words ("...(KEY-1)...", a value between two non-ASCII words), so a
// place counts unless it merely continues an ASCII word or number on
// either side (k_7 inside k_77), which would be a coincidence, not a quote.
// A number ends where a letter follows, as the lexer reads it (99 in 99x).
void add_quoted_secret(const char *text, int len, const char *sec, int n, Ranges *rs) {
  if (n <= 0 || n > len) return;
  bool number = true;
  for (int i = 0; i < n && number; i++) number = lex_is_digit(sec[i]);
  const bool word_start = ascii_word_byte(sec[0]), word_end = ascii_word_byte(sec[n - 1]);
  for (int a = 0; a + n <= len;) {
    const void *hit = memmem(text + a, (size_t)(len - a), sec, (size_t)n);
    if (hit == nullptr) return;
    const int at = (int)(static_cast<const char *>(hit) - text), end = at + n;
    const bool glued_before = word_start && at > 0 && ascii_word_byte(text[at - 1]);
    const bool glued_after =
        word_end && end < len && (number ? lex_is_digit(text[end]) : ascii_word_byte(text[end]));
    if (!glued_before && !glued_after) {
      rs->add(at, end);
      a = end;
    } else {
      a = at + 1;
    }
  }
}

}  // namespace

bool secret_arg_is(const char *name, int n, int pos) { return secret_pos(secret_args_of(name, n), pos); }

uint32_t secret_arg_mask(const char *name, int n, int count) {
  const SecretArgs *s = count > 0 ? secret_args_of(name, n) : nullptr;
  uint32_t m = 0;
  if (s == nullptr) return 0;
  for (int pos = 1; pos <= count && pos <= 32; pos++)
    if (secret_pos(s, pos)) m |= 1u << (pos - 1);
  return m;
}

int secret_arg_extents(MemCtx *ctx, const CharSet *cs, const char *text, int len, SecretSpan **out) {
  *out = nullptr;
  if (!text || len <= 0) return 0;
  Ranges lits{ctx}, args{ctx};
  scan_secrets(cs, text, len, &lits, &args);
  if (lits.v) mc_free(lits.v);
  *out = args.v;
  return args.n;
}

const char *mask_secrets_quoting(MemCtx *ctx, const char *text, int len, const char *stmt, int stmt_len,
                                 int *out_len) {
  if (len < 0) len = text ? (int)std::strlen(text) : 0;
  *out_len = len;
  if (!text || len == 0) return text;
  Ranges rs{ctx};
  scan_secrets(nullptr, text, len, &rs, nullptr);
  if (stmt && stmt_len > 0) {
    Ranges hidden{ctx};
    scan_secrets(nullptr, stmt, stmt_len, &hidden, nullptr);
    add_noted_spans(stmt, stmt_len, &hidden);
    for (int i = 0; i < hidden.n; i++) {
      const char *sec = stmt + hidden.v[i].start;
      const int n = hidden.v[i].end - hidden.v[i].start;
      add_quoted_secret(text, len, sec, n, &rs);
      // A message shows a quoted value with its doubled quotes single.
      for (const char q : {'\'', '"'}) {
        const char pair[2] = {q, q};
        if (n < 2 || memmem(sec, (size_t)n, pair, 2) == nullptr) continue;
        char *single = static_cast<char *>(mc_alloc(ctx, (size_t)n));
        int m = 0;
        for (int k = 0; k < n; k++) {
          single[m++] = sec[k];
          if (sec[k] == q && k + 1 < n && sec[k + 1] == q) k++;
        }
        add_quoted_secret(text, len, single, m, &rs);
        mc_free(single);
      }
    }
    if (hidden.v) mc_free(hidden.v);
  }
  if (rs.n == 0) return text;
  const char *out = mask_secret_spans(ctx, text, len, rs.v, rs.n, out_len);
  mc_free(rs.v);
  return out;
}

const char *mask_secrets_cs(MemCtx *ctx, const CharSet *cs, const char *text, int len, int *out_len) {
  if (len < 0) len = text ? (int)std::strlen(text) : 0;
  *out_len = len;
  if (!text || len == 0) return text;
  Ranges rs{ctx};
  scan_secrets(cs, text, len, &rs, nullptr);
  add_noted_spans(text, len, &rs);
  if (rs.n == 0) return text;
  const char *out = mask_secret_spans(ctx, text, len, rs.v, rs.n, out_len);
  mc_free(rs.v);
  return out;
}
