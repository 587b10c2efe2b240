// ERROR.LOG, EVENT.LOG and TRACE.LOG.
#include "frame/logfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "charset/charset.h"
#include "charset/cs_handlers.h"
#include "charset/strconv.h"
#include "charset/strfmt.h"
#include "frame/node_id.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "frame/zpvar_rec.h"

int h_error_log = -1, h_event_log = -1, h_trace_log = -1;
pthread_mutex_t err_mutex = PTHREAD_MUTEX_INITIALIZER;
const char utf_mark[3] = {'\xEF', '\xBB', '\xBF'};
const char log_col_separator[2] = {'\x1F', '\x09'};
const int log_col_separator_len = 2;
const char log_row_separator[3] = {'\x1E', '\x0D', '\x0A'};
const int log_row_separator_len = 3;

namespace {

enum { LOG_ERROR, LOG_EVENT, LOG_TRACE };
const char *const log_path[3] = {"./ZPLOG/ERROR.LOG", "./ZPLOG/EVENT.LOG", "./ZPLOG/TRACE.LOG"};
const char *const log_stem[3] = {"./ZPLOG/ERROR", "./ZPLOG/EVENT", "./ZPLOG/TRACE"};
int *const log_fd[3] = {&h_error_log, &h_event_log, &h_trace_log};

// The statement column of ERROR.LOG is cut to this many bytes: a client that
// keeps failing long statements must not fill the disk, and SYS_ERROR_LOG
// reads the column as VARCHAR(512).
enum { SQL_STR_MAX = 512 };

inline bool fd_open(int fd) { return fd > 0; }

int open_log(int which) {
  int fd = open(log_path[which], O_RDWR | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(log_path[which], O_RDWR, 0660);
  if (fd < 0) {
    mkdir("./ZPLOG", 0770);
    fd = open(log_path[which], O_RDWR | O_CREAT | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = open(log_path[which], O_RDWR | O_CREAT, 0660);
  }
  if (fd < 0) return -1;
  if (which == LOG_ERROR && lseek(fd, 0, SEEK_END) == 0) {
    if (write(fd, utf_mark, 3) != 3) { /* a lost mark is not fatal */ }
  }
  lseek(fd, 0, SEEK_END);
  return fd;
}

// A row under construction, in a fixed buffer; text beyond it is cut. Texts
// from callers go in through text() and padded(), which escape control bytes;
// add() is for the row's own bytes (separators, numbers, times).
struct RowBuf {
  char *buf;
  size_t cap;
  size_t len = 0;
  void add(const char *s, size_t n) {
    if (n > cap - len) n = cap - len;
    std::memcpy(buf + len, s, n);
    len += n;
  }
  void add(const char *s) { add(s, std::strlen(s)); }
  void text(const char *s, size_t n) { len += log_escape(s, n, buf + len, cap - len); }
  void text(const char *s) { text(s, std::strlen(s)); }
  void blanks(size_t n) {
    while (n-- && len < cap) buf[len++] = ' ';
  }
  void col() { add(log_col_separator, log_col_separator_len); }
  // The value then blanks up to width w; at least 2 blanks after a value of
  // w - 2 bytes or more. A null value is w blanks.
  void padded(const char *v, size_t w) {
    if (!v) {
      blanks(w);
      return;
    }
    size_t raw = std::strlen(v);
    size_t n = log_escaped_len(v, raw);
    text(v, raw);
    blanks(n + 2 <= w ? w - n : 2);
  }
  void end() { add(log_row_separator, log_row_separator_len); }
};

void time_col(RowBuf &r, const struct tm &tm) {
  char t[40];
  std::snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d  ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  r.add(t);
}

void local_now(struct tm *tm) {
  time_t now = time(nullptr);
  localtime_r(&now, tm);
}

// Called with err_mutex held: rotates the file when it has reached errlog_size
// MiB, then writes the row.
void write_row_locked(int which, const struct tm &tm, const char *row, size_t len) {
  int fd = *log_fd[which];
  if (!fd_open(fd)) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size >= (off_t)errlog_size * 1024 * 1024) {
    close(fd);
    char name[64];
    std::snprintf(name, sizeof name, "%s_%02d_%02d_%02d_%02d_%02d_%02d.LOG", log_stem[which],
                  tm.tm_year + 1900 - 2000, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    rename(log_path[which], name);
    fd = open(log_path[which], O_CREAT | O_RDWR | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = open(log_path[which], O_CREAT | O_RDWR, 0660);
    *log_fd[which] = fd;
    if (fd < 0) return;
    if (which == LOG_ERROR && lseek(fd, 0, SEEK_END) == 0) {
      if (write(fd, utf_mark, 3) != 3) { /* a lost mark is not fatal */ }
    }
    lseek(fd, 0, SEEK_END);
    log_prune_rotated(log_stem[which]);
  }
  if (write(fd, row, len) < 0) { /* a lost row is not reported */ }
}

void write_row(int which, const struct tm &tm, const char *row, size_t len) {
  pthread_mutex_lock(&err_mutex);
  write_row_locked(which, tm, row, len);
  pthread_mutex_unlock(&err_mutex);
}

// Cuts n bytes of UTF-8 text to at most max bytes without splitting a
// character.
size_t utf8_cut(const char *s, size_t n, size_t max) {
  if (n <= max) return n;
  size_t k = max;
  while (k > 0 && ((unsigned char)s[k] & 0xC0) == 0x80) k--;
  return k;
}

// Free text and statement text on their way into a log row: every secret
// literal (mask_secrets) is replaced before the row is built. The masked form
// is either the text itself or a C-heap copy owned here. When masking cannot
// be done (no memory, or a memory error raised while masking came back into
// the error log) the text is dropped rather than written in the clear.
thread_local bool masking_now = false;

struct MaskedText {
  const char *p = "";
  size_t n = 0;
  char *owned = nullptr;
  // stmt (UTF-8, may be null): the statement a message is about, whose
  // secrets the message hides too where it quotes them (mask_secrets_quoting).
  MaskedText(const char *s, size_t len, const char *stmt = nullptr, size_t stmt_len = 0) {
    if (!s || len == 0) return;
    if (masking_now || len > 0x7FFFFFFF || stmt_len > 0x7FFFFFFF) return;
    masking_now = true;
    LinkMem scratch;
    init_link_mem(&scratch, false, nullptr);
    try {
      int mlen = 0;
      const char *m = stmt ? mask_secrets_quoting(&scratch.head, s, (int)len, stmt, (int)stmt_len, &mlen)
                           : mask_secrets(&scratch.head, s, (int)len, &mlen);
      if (m == s) {
        p = s;
        n = len;
      } else if ((owned = static_cast<char *>(std::malloc((size_t)mlen + 1))) != nullptr) {
        std::memcpy(owned, m, (size_t)mlen);
        owned[mlen] = 0;
        p = owned;
        n = (size_t)mlen;
      }
    } catch (ZPEx &) {
    }
    clear_link_mem(&scratch.head);
    masking_now = false;
  }
  explicit MaskedText(const char *s) : MaskedText(s, s ? std::strlen(s) : 0) {}
  ~MaskedText() { std::free(owned); }
  MaskedText(const MaskedText &) = delete;
  MaskedText &operator=(const MaskedText &) = delete;
};

void ip_text(uint32_t ip, char *out, size_t n) {
  std::snprintf(out, n, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

}  // namespace

size_t log_escape(const char *s, size_t n, char *out, size_t cap) {
  static const char hexd[] = "0123456789ABCDEF";
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x20 || c == 0x7F) {
      if (cap - o < 4) break;
      out[o++] = '\\';
      out[o++] = 'x';
      out[o++] = hexd[c >> 4];
      out[o++] = hexd[c & 15];
    } else {
      if (o == cap) break;
      out[o++] = (char)c;
    }
  }
  return o;
}

size_t log_escaped_len(const char *s, size_t n) {
  size_t o = n;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x20 || c == 0x7F) o += 3;
  }
  return o;
}

namespace {
// "_dd_dd_dd_dd_dd_dd.LOG" after the prefix (each group two or more digits).
bool rotated_suffix(const char *p) {
  for (int g = 0; g < 6; g++) {
    if (*p++ != '_') return false;
    int d = 0;
    while (*p >= '0' && *p <= '9') p++, d++;
    if (d < 2) return false;
  }
  return std::strcmp(p, ".LOG") == 0;
}
}  // namespace

void log_prune_rotated(const char *stem) {
  const char *slash = std::strrchr(stem, '/');
  std::string dir = slash ? std::string(stem, (size_t)(slash - stem)) : std::string(".");
  const char *base = slash ? slash + 1 : stem;
  size_t blen = std::strlen(base);
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (std::strncmp(e->d_name, base, blen) == 0 && rotated_suffix(e->d_name + blen)) names.push_back(e->d_name);
  closedir(d);
  size_t keep = errlog_keep_num > 0 ? (size_t)errlog_keep_num : 1;
  if (names.size() <= keep) return;
  // The names carry the rotation time as fixed-width fields, so the name
  // order is the time order (a field that grew wider sorts by its width).
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (size_t i = 0; i + keep < names.size(); i++) unlink((dir + "/" + names[i]).c_str());
}

void init_err_mgr() {
  pthread_mutex_lock(&err_mutex);
  for (int i = 0; i < 3; i++) {
    if (fd_open(*log_fd[i])) close(*log_fd[i]);
    *log_fd[i] = open_log(i);
  }
  pthread_mutex_unlock(&err_mutex);
}

void close_err_mgr() {
  pthread_mutex_lock(&err_mutex);
  for (int i = 0; i < 3; i++) {
    if (fd_open(*log_fd[i])) close(*log_fd[i]);
    *log_fd[i] = -1;
  }
  pthread_mutex_unlock(&err_mutex);
}

void err_level_name(int level, char out[9]) {
  static const char *const names[10] = {nullptr,    "NOTICE  ", "USEREX  ", "ERROR   ", "ABORT   ",
                                        "DLOCK   ", nullptr,    "SYSEX   ", "NETER   ", "MEMER   "};
  if (level >= 0 && level < 10 && names[level]) {
    std::memcpy(out, names[level], 9);
    return;
  }
  char t[16];
  int n = std::snprintf(t, sizeof t, "L%02d", level);
  if (n > 8) n = 8;
  std::memset(out, ' ', 8);
  std::memcpy(out, t, n);
  out[8] = 0;
}

void reg_err_log(int level, int number, int code, const char *message) {
  if (!fd_open(h_error_log) || number == ERR_CMD_ENDED || err_is_muted(number)) return;
  if (level == 1 ? error_level < 3 : (level == 2 || level == 3) ? error_level < 2 : error_level < 1)
    return;
  Thd *thd = curr_thd();
  SessionState *dbc = thd->conn;

  // The statement text on one line, cut to SQL_STR_MAX bytes. This runs on the
  // error path itself, so it takes plain heap memory that cannot raise.
  char *sql = nullptr;
  size_t sql_len = 0;
  if (dbc) {
    pthread_mutex_lock(&thd->mutex);
    if (thd->stmt_text) {
      // The statement is in the session's character set; the column is UTF-8.
      const char *src = thd->stmt_text;
      size_t n = std::strlen(src);
      const CharSet *from = dbc->sess_cset;
      if (from && from->charset_ops != &zp_charset_utf8_handler) {
        size_t cap = strconv_bound(from, &zp_charset_utf8_general_ci, n);
        sql = static_cast<char *>(std::malloc(cap));
        int out = 0;
        try {
          if (sql && strconv(from, &zp_charset_utf8_general_ci, src, (int)n, sql, (int)cap, &out) == sql)
            sql_len = (size_t)out;
        } catch (ZPEx &) {
        }
      } else {
        sql = static_cast<char *>(std::malloc(n + 1));
        if (sql) {
          std::memcpy(sql, src, n);
          sql_len = n;
        }
      }
    }
    pthread_mutex_unlock(&thd->mutex);
  }
  // The message first: it is masked with the statement's secrets, which the
  // statement column loses to its own masking below.
  MaskedText msg(message, message ? std::strlen(message) : 0, sql ? sql : "", sql ? sql_len : 0);
  if (dbc) {
    if (sql && sql_len > 0) {
      MaskedText m(sql, sql_len);
      if (m.owned) {
        std::free(sql);
        sql = m.owned;
        sql_len = m.n;
        m.owned = nullptr;
      } else if (m.p != sql) {
        sql_len = 0;  // could not be masked: not written
      }
    }
    sql_len = utf8_cut(sql, sql_len, SQL_STR_MAX);
    if (sql) sql[sql_len] = 0;
    for (size_t i = 0; i < sql_len; i++)
      if (sql[i] == '\r' || sql[i] == '\t' || sql[i] == '\n') sql[i] = ' ';
  }

  struct tm tm;
  local_now(&tm);
  size_t cap = 2048 + 4 * sql_len;
  char stack_row[2560];
  char *row = cap <= sizeof stack_row ? stack_row : static_cast<char *>(std::malloc(cap));
  if (!row) {
    std::free(sql);
    return;
  }
  RowBuf r{row, cap};
  char t[64];
  std::snprintf(t, sizeof t, "%d", my_node_id);
  r.add(t);
  r.col();
  char lv[9];
  err_level_name(level, lv);
  r.add(lv, 8);
  r.col();
  std::snprintf(t, sizeof t, "%d", number);
  r.add(t);
  r.col();
  std::snprintf(t, sizeof t, "%d", code);
  r.add(t);
  r.col();
  time_col(r, tm);
  r.col();
  if (dbc) {
    if (dbc->conn_kind == 1)
      ip_text(dbc->client_ip, t, sizeof t);
    else
      std::strcpy(t, "127.0.0.1");
    r.padded(t, 18);
    r.col();
    r.padded(dbc->user_name, 12);
    r.col();
    if (thd->db_id) {
      std::snprintf(t, sizeof t, "%d", thd->db_id);
      r.padded(t, 18);
    } else {
      r.blanks(18);
    }
    r.col();
  } else {
    for (int i = 0; i < 3; i++) {
      r.blanks(19);
      r.col();
    }
  }
  r.text(msg.p, msg.n);
  if (sql) {
    r.col();
    r.text(sql, sql_len);
  }
  r.end();
  write_row(LOG_ERROR, tm, r.buf, r.len);
  if (row != stack_row) std::free(row);
  std::free(sql);
}

void reg_sys_event(const char *type, const char *db_name, const char *obj_name, const char *fmt, ...) {
  if (!fd_open(h_event_log)) return;
  struct tm tm;
  local_now(&tm);
  char text[128];
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    zp_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
  }
  char row[1024];
  RowBuf r{row, sizeof row};
  char t[32];
  std::snprintf(t, sizeof t, "%d ", my_node_id);
  r.add(t);
  r.col();
  r.padded(type, 12);
  r.col();
  time_col(r, tm);
  r.col();
  r.padded(db_name, 10);
  r.col();
  r.padded(obj_name, 10);
  if (fmt) {
    r.col();
    MaskedText m(text);
    r.text(m.p, m.n);
  }
  r.end();
  write_row(LOG_EVENT, tm, r.buf, r.len);
}

void reg_sys_trace(const char *type, const char *fmt, ...) {
  if (!fd_open(h_trace_log)) return;
  struct tm tm;
  local_now(&tm);
  char text[256];
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    zp_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
  }
  Thd *thd = _curr_thd;
  int db = thd ? thd->db_id : 0;
  char row[1536];
  RowBuf r{row, sizeof row};
  char t[32];
  std::snprintf(t, sizeof t, "%d ", my_node_id);
  r.add(t);
  r.col();
  if (db) {
    std::snprintf(t, sizeof t, "%d", db);
    r.padded(t, 10);
  } else {
    r.blanks(10);
  }
  r.col();
  r.padded(type, 12);
  r.col();
  time_col(r, tm);
  if (fmt) {
    r.col();
    MaskedText m(text);
    r.text(m.p, m.n);
  }
  r.end();
  write_row(LOG_TRACE, tm, r.buf, r.len);
}

void debug_printf(const char *name, const char *fmt, ...) {
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  zp_vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::printf("%s %s\r\n", name, text);
}

bool flush_error_log_file() {
  pthread_mutex_lock(&err_mutex);
  bool ok = fd_open(h_error_log);
  if (ok) fdatasync(h_error_log);
  pthread_mutex_unlock(&err_mutex);
  return ok;
}

void flush_error_log(SysFuncArgs *, ZPVar *result) {
  bool ok = flush_error_log_file();
  result->len = 1;
  result->flags = VAR_NOTNULL;
  result->val.i8 = 0;
  result->val.bytes[0] = ok ? 1 : 0;
}

// ---- the crash event --------------------------------------------------------
namespace {
// Async-signal-safe decimal text.
size_t sig_itoa(long v, char *out) {
  char t[24];
  size_t n = 0;
  bool neg = v < 0;
  unsigned long u = neg ? 0UL - (unsigned long)v : (unsigned long)v;
  do {
    t[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  size_t k = 0;
  if (neg) out[k++] = '-';
  while (n) out[k++] = t[--n];
  return k;
}
void sig_2d(char *p, int v) {
  p[0] = (char)('0' + v / 10 % 10);
  p[1] = (char)('0' + v % 10);
}
}  // namespace

long g_crash_tz_offset = 0;  // seconds east of UTC, cached outside handlers

void reg_crash_event(const char *text) {
  if (!fd_open(h_event_log)) return;
  if (pthread_mutex_trylock(&err_mutex) != 0) return;
  char row[512];
  RowBuf r{row, sizeof row};
  char t[32];
  size_t n = sig_itoa(my_node_id, t);
  t[n++] = ' ';
  r.add(t, n);
  r.col();
  r.padded("EXCEPTION", 12);
  r.col();
  // Civil time from the epoch, shifted by the cached zone offset.
  long s = (long)time(nullptr) + g_crash_tz_offset;
  long days = s / 86400, rem = s % 86400;
  if (rem < 0) rem += 86400, days--;
  long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y++;
  char ts[24];
  std::memcpy(ts, "0000-00-00 00:00:00  ", 21);
  sig_2d(ts, (int)(y / 100));
  sig_2d(ts + 2, (int)(y % 100));
  sig_2d(ts + 5, (int)m);
  sig_2d(ts + 8, (int)d);
  sig_2d(ts + 11, (int)(rem / 3600));
  sig_2d(ts + 14, (int)(rem / 60 % 60));
  sig_2d(ts + 17, (int)(rem % 60));
  r.add(ts, 21);
  r.col();
  r.blanks(10);
  r.col();
  r.blanks(10);
  r.col();
  r.add(text);
  r.end();
  if (write(h_event_log, r.buf, r.len) < 0) { /* nothing more can be done */ }
  pthread_mutex_unlock(&err_mutex);
}
