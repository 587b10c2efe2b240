// System parameters: reading, checking, locking and rewriting zept.ini, and
// online changes of single parameters.
#include "frame/params.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "charset/strfmt.h"
#include "frame/node_id.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "frame/session_state.h"

const char *opt_start_ini = nullptr;

bool g_cata_caps = true;
int g_sys_timez = 28800;
int64_t g_chunk_bytes = 8LL * 1024 * 1024;
int g_analyze_time_ms = 2 * 3600 * 1000;

namespace {

bool no_time_fmt(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int no_time_of_day(const char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_analyze_time(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

ParamCalls param_calls = {no_time_fmt, no_time_of_day, no_analyze_time};
int g_data_open_flags = 0;
int g_redo_open_flags = 0;
int64_t g_max_file_bytes = -1;
int g_task_fiber_num = 0;
int g_max_user_num = 0;
bool g_blk_crc = false;
CpuNumaInfo g_cpu_info;

namespace {

int h_cfg = -1;
pthread_mutex_t setup_mutex = PTHREAD_MUTEX_INITIALIZER;

bool ascii_ieq(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Compares two texts byte by byte after folding ASCII letters to upper case;
// a prefix sorts first.
int upper_cmp(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

GlobalVar *find_row(const char *name) {
  if (ascii_ieq(name, "g_max_loop_num")) name = "max_loop_num";
  for (int i = 0; i < g_var_num; i++)
    if (g_var[i].target && ascii_ieq(g_var[i].name, name)) return &g_var[i];
  return nullptr;
}

void range_text(const GlobalVar *row, char *buf, size_t size) {
  switch (row->range.type) {
    case 'i': ival_to_string(&row->range, buf, size); break;
    case 's': sval_to_string(&row->range, buf, size); break;
    case 'b': std::snprintf(buf, size, "%s", "true|false"); break;
    default: buf[0] = 0;
  }
}

[[noreturn]] void reject(const GlobalVar *row) {
  char range[1100];
  range_text(row, range, sizeof range);
  zp_raise(3, ERR_SYSVAR_ILLEGAL, row->name, range);
  __builtin_unreachable();
}

// Whether the value text is an optional "-" followed by decimal digits; a
// lone "-" reads as 0. The result is clamped to the 32-bit range.
bool parse_int(const char *v, int *out) {
  if (!*v) return false;
  const char *p = v;
  bool neg = *p == '-';
  if (neg) p++;
  long long x = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    if (x <= (long long)INT_MAX + 1) x = x * 10 + (*p - '0');
  }
  if (neg) x = -x;
  if (x > INT_MAX) x = INT_MAX;
  if (x < INT_MIN) x = INT_MIN;
  *out = (int)x;
  return true;
}

// Checks the value against the row and stores it; raises 1288 when the value
// is rejected.
void store_value(GlobalVar *row, const char *value) {
  switch (row->range.type) {
    case 'i': {
      int v;
      if (!parse_int(value, &v) || !check_ival(&row->range, v)) reject(row);
      *static_cast<int *>(row->target) = v;
      break;
    }
    case 'b': {
      int b = check_bval(value);
      if (b < 0) reject(row);
      *static_cast<bool *>(row->target) = b == 1;
      break;
    }
    case 's': {
      if (!check_sval(row, value)) reject(row);
      // Old copies stay valid for readers that still hold them.
      *static_cast<const char **>(row->target) = mc_strdup(&g_mem.head, value);
      break;
    }
    case 'f': {
      char *end;
      errno = 0;
      double d = std::strtod(value, &end);
      if (!*value || *end || errno) reject(row);
      *static_cast<double *>(row->target) = d;
      break;
    }
    default: break;
  }
}

// Applies one name/value pair at boot; unknown names are ignored.
void set_global_var(const char *name, const char *value) {
  if (ascii_ieq(name, "empty_str_as_null")) name = "def_empty_str_as_null";
  if (GlobalVar *row = find_row(name)) store_value(row, value);
}

// Applies an entry at boot; a rejected value ends the start with status 3.
// line > 0 names the line of zept.ini (path) the entry stands on.
bool apply_boot(const char *name, const char *value, int line = 0, const char *path = nullptr) {
  try {
    set_global_var(name, value);
    return true;
  } catch (ZPEx &) {
    char where[4200] = "";
    if (line > 0) std::snprintf(where, sizeof where, " (line %d of %s)", line, path);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "system parameter(%s=%s) error,startup fails%s", name, value,
                  where);
    std::printf("system parameter(%s=%s) error,startup fails%s\r\n", name, value, where);
    return false;
  }
}

// Stops the start on an entry of zept.ini that cannot be read as
// name = value: the file's path, the line and what is wrong.
bool reject_entry(const char *path, int line, const char *name, const char *what) {
  reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s line %d: %s '%s',startup fails", path, line, what, name);
  std::printf("%s line %d: %s '%s',startup fails\r\n", path, line, what, name);
  return false;
}

// Reads the file's entries and applies them; false when the start must stop.
// An entry is a name, "=" and a value, ended by ";", "#" or a carriage
// return; the rest of the line is skipped. Blanks outside double quotes are
// dropped, a double quote toggles quoting. What cannot be read as one entry
// stops the start with the line it stands on instead of being dropped or
// merged into another parameter: an entry that runs over a line feed or the
// end of the file, a second "=", a missing name or value, a name or value
// longer than its room. A file without any entry is refused as well (an
// empty zept.ini would otherwise start the server on every default).
bool read_file(int fd, const char *path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return true;
  size_t size = (size_t)st.st_size;
  char *data = static_cast<char *>(std::malloc(size + 1));
  if (!data) return true;
  size_t got = 0;
  lseek(fd, 0, SEEK_SET);
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  char name[SETUP_NAME_MAX], value[SETUP_VALUE_MAX];
  size_t nl = 0, vl = 0;
  int line = 1, entries = 0;
  bool in_value = false, quoted = false, skipping = false, ok = true;
  const char *bad = nullptr;  // what is wrong with the current entry
  for (size_t i = 0; i <= got && ok; i++) {
    bool at_end = i == got;
    char c = at_end ? 0 : data[i];
    if (skipping) {
      if (c == '\n') {
        skipping = false;
        line++;
      }
      continue;
    }
    bool started = nl || in_value || bad;
    if (at_end || c == '\n') {
      // A line feed or the end of the file inside an entry: not ended.
      if (started) {
        name[nl] = 0;
        ok = reject_entry(path, line, name, bad ? bad : "entry not ended by ';'");
      }
      line++;
      continue;
    }
    if (c == '\r' || (!quoted && (c == ';' || c == '#'))) {
      name[nl] = 0;
      value[vl] = 0;
      if (started) {
        if (!bad && !nl) bad = "entry without a name";
        if (!bad && !in_value) bad = "entry without '='";
        if (!bad && !vl) bad = "entry without a value";
        ok = bad ? reject_entry(path, line, name, bad) : apply_boot(name, value, line, path);
        entries++;
      }
      nl = vl = 0;
      in_value = quoted = false;
      bad = nullptr;
      skipping = true;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) continue;
    if (!quoted && c == '=') {
      if (in_value && !bad) bad = "a second '=' in the entry";
      in_value = true;
      continue;
    }
    if (in_value) {
      if (vl + 1 < sizeof value)
        value[vl++] = c;
      else if (!bad)
        bad = "value too long in the entry";
    } else {
      if (nl + 1 < sizeof name)
        name[nl++] = c;
      else if (!bad)
        bad = "name too long in the entry";
    }
  }
  std::free(data);
  if (ok && entries == 0) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "The file '%s' holds no parameter,startup fails", path);
    std::printf("The file '%s' holds no parameter,startup fails\r\n", path);
    ok = false;
  }
  return ok;
}

// Applies --start-ini; returns -1 when fine, else the exit status.
int apply_start_ini(const char *text) {
  if (!text) return -1;
  if (std::strchr(text, ' ')) {
    std::fprintf(stderr, "option '--start-ini' format error, %s.\n", "cannot contain the character ' '");
    return 255;
  }
  const char *p = text;
  while (*p) {
    const char *end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    const char *eq = static_cast<const char *>(std::memchr(p, '=', (size_t)(end - p)));
    size_t nlen = eq ? (size_t)(eq - p) : (size_t)(end - p);
    size_t vlen = eq ? (size_t)(end - eq - 1) : 0;
    if (!eq || nlen == 0 || vlen == 0) {
      std::fprintf(stderr, "option '--start-ini' format error.\n");
      return 255;
    }
    if (nlen >= SETUP_NAME_MAX) {
      std::fprintf(stderr, "option '--start-ini' format error, %s(%s%d).\n", "the option name is too long",
                   "greater than ", SETUP_NAME_MAX);
      return 255;
    }
    if (vlen >= SETUP_VALUE_MAX) {
      std::fprintf(stderr, "option '--start-ini' format error, %s(%s%d).\n", "the option value is too long",
                   "greater than ", SETUP_VALUE_MAX);
      return 255;
    }
    char name[SETUP_NAME_MAX], value[SETUP_VALUE_MAX];
    std::memcpy(name, p, nlen);
    name[nlen] = 0;
    std::memcpy(value, eq + 1, vlen);
    value[vlen] = 0;
    if (!apply_boot(name, value)) return 3;
    p = *end ? end + 1 : end;
  }
  return -1;
}

void derive_settings() {
  g_cata_caps = !cata_case_sensitive;
  ability_test();
  if (datafile_use_aio) write_back_thd_num = 1;
  g_data_open_flags = (datafile_write_through ? 0x1000 : 0) | (datafile_use_aio ? 0x2000 : 0);
  g_redo_open_flags = redo_write_through ? 0x1000 : 0;
  if (max_hash_mem > system_sga_mem) max_hash_mem = system_sga_mem;
  if (g_task_fiber_num < 4 * task_thd_num) g_task_fiber_num = 4 * task_thd_num;
  g_max_user_num = max_conn_num;
  if (use_std_nio && g_max_user_num > 1024) g_max_user_num = 1024;
  g_sys_timez = timez2sec(def_timezone);
  g_chunk_bytes = (int64_t)size_per_chunk * 1024 * 1024;
  g_analyze_time_ms = param_calls.time_of_day(analyze_time, 0);
  // A server writes and verifies block check values; tools and tests that
  // build a buffer pool without loading the setups choose for themselves.
  g_blk_crc = true;
}

void put(char *&p, char *end, const char *s) {
  size_t n = std::strlen(s);
  if (n > (size_t)(end - p)) n = (size_t)(end - p);
  std::memcpy(p, s, n);
  p += n;
}

}  // namespace

// ---- allowed-value lists and checks -----------------------------------------
int *make_ival_list(int count, ...) {
  int *list = static_cast<int *>(std::calloc(SETUP_LIST_MAX, sizeof(int)));
  if (!list) std::abort();
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; i++) {
    int v = va_arg(ap, int);
    if (i < SETUP_LIST_MAX) list[i] = v;
  }
  va_end(ap);
  return list;
}

char **make_sval_list(int count, ...) {
  char **list = static_cast<char **>(std::calloc(SETUP_LIST_MAX, sizeof(char *)));
  if (!list) std::abort();
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; i++) {
    const char *v = va_arg(ap, const char *);
    if (i < SETUP_LIST_MAX) list[i] = strdup(v);
  }
  va_end(ap);
  return list;
}

// A boolean is written true/false or on/off (any case), or 1/0 as in the
// settings of the integer switches beside it.
int check_bval(const char *v) {
  if (ascii_ieq(v, "true") || ascii_ieq(v, "on") || std::strcmp(v, "1") == 0) return 1;
  if (ascii_ieq(v, "false") || ascii_ieq(v, "off") || std::strcmp(v, "0") == 0) return 0;
  return -1;
}

bool check_ival(const GlobalVarRange *r, int v) {
  if (r->num > 0) {
    const int *list = static_cast<const int *>(r->list);
    int n = r->num < SETUP_LIST_MAX ? r->num : SETUP_LIST_MAX;
    for (int i = 0; i < n; i++)
      if (list[i] == v) return true;
    return false;
  }
  return v >= r->imin && v <= r->imax;
}

bool check_sval(const GlobalVar *row, const char *v) {
  if (std::strlen(v) > 128) return false;
  // zept.ini keeps the value between double quotes on one line: a quote or a
  // control character would end it early or start a line of its own, so a
  // SET could write other parameters into the file.
  for (const char *p = v; *p; ++p)
    if (*p == '"' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  if (ascii_ieq(row->name, "def_charset")) return load_charset(v) != nullptr;
  if (ascii_ieq(row->name, "def_timefmt")) {
    try {
      return param_calls.check_time_fmt(v);
    } catch (ZPEx &) {
      return false;  // an element the formatter refuses
    }
  }
  if (ascii_ieq(row->name, "def_timezone")) return check_timez(v) == 1;
  if (ascii_ieq(row->name, "analyze_time")) {
    try {
      param_calls.set_analyze_time(v);
    } catch (ZPEx &) {
      return false;
    }
    return true;
  }
  if (row->range.num > 0) {
    char *const *list = static_cast<char *const *>(row->range.list);
    int n = row->range.num < SETUP_LIST_MAX ? row->range.num : SETUP_LIST_MAX;
    for (int i = 0; i < n; i++)
      if (ascii_ieq(list[i], v)) return true;
    return false;
  }
  // A text without a list or bounds (a directory name) takes any value.
  if (row->range.smin == nullptr && row->range.smax == nullptr) return true;
  return upper_cmp(v, row->range.smin) >= 0 && upper_cmp(v, row->range.smax) <= 0;
}

// Appends the text to buf (size bytes, already holding len) as far as it
// fits; the result stays terminated.
static void append_text(char *buf, size_t size, size_t &len, const char *fmt, ...) {
  if (len + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf + len, size - len, fmt, ap);
  va_end(ap);
  if (n > 0) len = std::min(len + (size_t)n, size - 1);
}

void ival_to_string(const GlobalVarRange *r, char *buf, size_t size) {
  if (size == 0) return;
  buf[0] = 0;
  size_t len = 0;
  if (r->num <= 0) {
    append_text(buf, size, len, "[%d,%d]", r->imin, r->imax);
    return;
  }
  const int *list = static_cast<const int *>(r->list);
  append_text(buf, size, len, "{");
  for (int i = 0; i < r->num && i < SETUP_LIST_MAX; i++) append_text(buf, size, len, i ? ",%d" : "%d", list[i]);
  append_text(buf, size, len, "}");
}

void sval_to_string(const GlobalVarRange *r, char *buf, size_t size) {
  if (size == 0) return;
  buf[0] = 0;
  size_t len = 0;
  if (r->num <= 0) {
    append_text(buf, size, len, "[%s,%s]", r->smin, r->smax);
    return;
  }
  char *const *list = static_cast<char *const *>(r->list);
  append_text(buf, size, len, "{");
  for (int i = 0; i < r->num && i < SETUP_LIST_MAX; i++) append_text(buf, size, len, i ? ",%s" : "%s", list[i]);
  append_text(buf, size, len, "}");
}

const GlobalVar *find_setup(const char *name) { return find_row(name); }

void setup_value_text(const GlobalVar *row, char *buf, int size) {
  switch (row->range.type) {
    case 'i': std::snprintf(buf, (size_t)size, "%d", *static_cast<const int *>(row->target)); break;
    case 'b': std::snprintf(buf, (size_t)size, "%s", *static_cast<const bool *>(row->target) ? "true" : "false"); break;
    case 'f': std::snprintf(buf, (size_t)size, "%.17g", *static_cast<const double *>(row->target)); break;
    case 's': std::snprintf(buf, (size_t)size, "%s", *static_cast<const char *const *>(row->target)); break;
    default: buf[0] = 0;
  }
}

// ---- the file ---------------------------------------------------------------
int load_setups(const char *dir) {
  char path[4096];
  if (dir && *dir)
    std::snprintf(path, sizeof path, "%s/../SETUP/zept.ini", dir);
  else
    std::snprintf(path, sizeof path, "../SETUP/zept.ini");
  close_setups();
  struct stat st;
  if (stat(path, &st) != 0) {
    int fd = open(path, O_RDWR | O_NOATIME);
    if (fd < 0) fd = open(path, O_RDWR | O_CREAT | O_NOATIME, 0660);
    if (fd < 0) fd = open(path, O_RDWR | O_CREAT, 0660);
    if (fd < 0) {
      std::printf("Can not open or create file:%s.\r\n", "zept.ini");
    } else {
      h_cfg = fd;
      lock_region(fd, F_SETLK, F_WRLCK, 10, SEEK_SET, 100);
    }
  } else {
    int fd = open(path, O_RDWR | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR);
    if (fd < 0) {
      std::printf("Cann't open file:'%s'.\r\n", path);
      reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Cann't open file:'%s'.", path);
      return 3;
    }
    if (lock_region(fd, F_SETLK, F_WRLCK, 10, SEEK_SET, 100) == -1) {
      close(fd);
      std::printf("Another instance is running.\r\n");
      return 0;
    }
    h_cfg = fd;
    if (!read_file(fd, path)) return 3;
  }
  int rc = apply_start_ini(opt_start_ini);
  if (rc >= 0) return rc;
  try {
    derive_settings();
  } catch (ZPEx &) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", curr_thd()->err_msg);
    return 3;
  }
  save_setups();
  return -1;
}

void close_setups() {
  MutexGuard lk(&setup_mutex);
  if (h_cfg >= 0) close(h_cfg);  // closing releases the region lock
  h_cfg = -1;
}

void save_setups() {
  MutexGuard lk(&setup_mutex);
  if (h_cfg < 0) return;
  size_t cap = 64 * 1024;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) return;
  char *p = buf, *end = buf + cap;
  static const char dashes[] = "#---------------------------------------------------------------\r\n";
  put(p, end, dashes);
  put(p, end, "# ZeptDB 12.0.0\r\n");
  put(p, end, dashes);
  char value[SETUP_VALUE_MAX + 8];
  for (int i = 0; i < g_var_num; i++) {
    const GlobalVar *row = &g_var[i];
    if (!row->target) {
      put(p, end, "\r\n#");
      put(p, end, row->descri);
      put(p, end, "\r\n");
      continue;
    }
    put(p, end, "    ");
    put(p, end, row->name);
    put(p, end, " = ");
    setup_value_text(row, value, sizeof value);
    if (row->range.type == 's') put(p, end, "\"");
    put(p, end, value);
    if (row->range.type == 's') put(p, end, "\"");
    put(p, end, ";  ");
    put(p, end, row->descri);
    put(p, end, "\r\n");
  }
  size_t len = (size_t)(p - buf);
  if (pwrite(h_cfg, buf, len, 0) == (ssize_t)len) {
    fdatasync(h_cfg);
    if (ftruncate(h_cfg, (off_t)len) != 0) { /* write errors are ignored */ }
  }
  std::free(buf);
}

bool modify_setup(const char *name, const char *value) {
  char ip[32] = "";
  Thd *thd = curr_thd();
  if (thd->conn && thd->conn->conn_kind == 1) ip_to_str(thd->conn->client_ip, ip);
  GlobalVar *row = find_row(name);
  if (!row) return false;
  if (row->flag == 0) zp_raise(3, ERR_SYSVAR_CANNOT_MODIFY, row->name);
  if (!(row->flag & 2)) zp_raise(3, ERR_SYSVAR_1020, row->name);
  char old[SETUP_VALUE_MAX + 8];
  setup_value_text(row, old, sizeof old);
  store_value(row, value);
  char now[SETUP_VALUE_MAX + 8];
  setup_value_text(row, now, sizeof now);
  char text[800];
  switch (row->range.type) {
    case 'i':
      std::snprintf(text, sizeof text, " to %s;(old: %s, ip: %s)", now, old, ip);
      break;
    case 's':
      std::snprintf(text, sizeof text, " to '%s';(old: '%s', ip: %s)", now, old, ip);
      break;
    default:
      std::snprintf(text, sizeof text, "to %s; (old: %s, ip: %s)", now, old, ip);
      break;
  }
  reg_sys_trace("ALT_SYSVAR", "set %s %s", row->name, text);
  save_setups();
  return true;
}

void show_setups(SessionState *dbc) {
  // Names and descriptions go out in UTF-8 until the connection layer converts
  // to the session character set.
  for (int i = 0; i < g_var_num; i++) {
    const GlobalVar *row = &g_var[i];
    if (!row->target) continue;
    const char *vals[4] = {row->name, "T", row->flag ? "R/W" : "R", row->descri};
    dbc_send(dbc, "R", 1);
    for (const char *v : vals) {
      uint32_t n = (uint32_t)std::strlen(v);
      unsigned char len[4] = {(unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8),
                              (unsigned char)n};
      dbc_send(dbc, len, 4);
      dbc_send(dbc, v, (int)n);
    }
  }
}

// ---- small helpers ----------------------------------------------------------
void check_ident_length_func(int count, int limit, int len1, ...) {
  if (count < 2) return;
  if (len1 >= limit) zp_raise(3, NAME_TOO_LONG, limit);
  va_list ap;
  va_start(ap, len1);
  for (int i = 2; i < count; i++) {
    int len = va_arg(ap, int);
    if (len >= limit) {
      va_end(ap);
      zp_raise(3, NAME_TOO_LONG, limit);
    }
  }
  va_end(ap);
}

void ajust_task_sched_grp(unsigned gates) {
  int groups = max_node_num < 2 ? tcp_thd_num + 1 : (int)gates + tcp_thd_num;
  g_task_sched_grp = groups;
  if (task_thd_num < 4 * groups) task_thd_num = 4 * groups;
  if (task_thd_num > 256 * groups) task_thd_num = 256 * groups;
  save_setups();
}

void ajust_size_per_chunk(int bytes) {
  if (bytes == size_per_chunk * 1024 * 1024) return;
  size_per_chunk = bytes / (1024 * 1024);
  g_chunk_bytes = bytes;
  save_setups();
  reg_sys_trace("ALT_SYSVAR", "Reset system variable size_per_chunk to initial value %d", size_per_chunk);
}

void get_cpu_info() {
  std::printf("CPU info:\r\n");
  std::memset(&g_cpu_info, 0, sizeof g_cpu_info);
  FILE *f = popen("lscpu -b -e=cpu,node 2>/dev/null", "r");
  if (!f) {
    std::printf("\tUnable to  read CPU info\r\n");
    return;
  }
  char line[256];
  bool header = true;
  while (std::fgets(line, sizeof line, f)) {
    if (header) {
      header = false;
      continue;
    }
    int cpu, node;
    if (std::sscanf(line, "%d %d", &cpu, &node) != 2) continue;
    if (node < 0 || node > 15 || cpu < 0 || cpu >= 64) continue;
    int &n = g_cpu_info.cpu_num[node];
    if (n < 64) g_cpu_info.cpus[node][n++] = cpu;
    g_cpu_info.cpu_total++;
  }
  if (pclose(f) != 0 && g_cpu_info.cpu_total == 0) std::printf("\tUnable to  read CPU info\r\n");
  for (int i = 0; i < 16; i++) {
    if (!g_cpu_info.cpu_num[i]) continue;
    g_cpu_info.node_num++;
    std::printf("\tNode %d:", i);
    for (int k = 0; k < g_cpu_info.cpu_num[i]; k++) std::printf(" %d", g_cpu_info.cpus[i][k]);
    std::printf("\r\n");
  }
}

void ability_test() {
  std::printf("Resource limit:\r\n");
  struct Lim {
    int res;
    const char *fmt;
    bool mib;
  };
  static const Lim lims[] = {
      {RLIMIT_NOFILE, "\tFile number:     hard limit=%d,soft limit=%d\r\n", false},
      {RLIMIT_FSIZE, "\tFile size(M):    hard limit=%d,soft limit=%d\r\n", true},
      {RLIMIT_DATA, "\tData memory(M):  hard limit=%d,soft limit=%d\r\n", true},
      {RLIMIT_RSS, "\tResident(M):     hard limit=%d,soft limit=%d\r\n", true},
      {RLIMIT_AS, "\tProc's total memory(M): hard limit=%d,soft limit=%d\r\n", true},
  };
  auto shown = [](rlim_t v, bool mib) -> int {
    if (v == RLIM_INFINITY) return -1;
    if (mib) v /= 1024 * 1024;
    return v > (rlim_t)INT_MAX ? INT_MAX : (int)v;
  };
  for (const Lim &l : lims) {
    struct rlimit rl;
    if (getrlimit(l.res, &rl) != 0) continue;
    std::printf(l.fmt, shown(rl.rlim_max, l.mib), shown(rl.rlim_cur, l.mib));
    if (l.res == RLIMIT_FSIZE) g_max_file_bytes = rl.rlim_max == RLIM_INFINITY ? -1 : (int64_t)rl.rlim_max;
    rl.rlim_cur = rl.rlim_max;
    setrlimit(l.res, &rl);
  }
  struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_CORE, &core);
}

int lock_test(int fd, int type, long start, int whence, long len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = (short)type;
  fl.l_start = start;
  fl.l_whence = (short)whence;
  fl.l_len = len;
  if (fcntl(fd, F_GETLK, &fl) < 0) return -1;
  if (fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}

int lock_region(int fd, int cmd, int type, long start, int whence, long len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = (short)type;
  fl.l_start = start;
  fl.l_whence = (short)whence;
  fl.l_len = len;
  return fcntl(fd, cmd, &fl);
}
