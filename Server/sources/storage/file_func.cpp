// The server file functions and their registry records; see file_func.h.
#include "storage/file_func.h"

#include <fcntl.h>
#include <strings.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/backup_file.h"
#include "storage/ctlfile.h"
#include "storage/mount.h"
#include "types/registry.h"
#include "types/zpvar.h"

namespace file_func {

namespace {

constexpr int kErrSysFile = 996;  // moving or deleting a system file

// Every file function is the administrator's: checked before any argument.
void need_admin() {
  if (curr_thd()->user_id != 1) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

void set_bool(ZPVar *r, bool b) {
  char c = b ? 1 : 0;
  var_set_bytes(r, &c, 1);
}

// The argument's text converted from the database character set to UTF-8,
// zero-terminated, in the current memory context. The C library sees the
// text up to its first zero byte, and so do the checks on it.
char *utf8_arg(const ZPVar *v) {
  if (v->len == 0) return mc_strdup(curr_mem(), "");
  Thd *thd = curr_thd();
  const CharSet *from = thd->work_cset ? thd->work_cset : &zp_charset_utf8_general_ci;
  return strconv(curr_mem(), from, &zp_charset_utf8_general_ci, static_cast<const char *>(var_data(v)),
                 static_cast<int>(v->len), nullptr);
}

// The argument's bytes as they are, zero-terminated.
char *raw_arg(const ZPVar *v) {
  char *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(v->len) + 1));
  std::memcpy(p, var_data(v), v->len);
  p[v->len] = 0;
  return p;
}

// The names of the system's own files: data, control, log and system files.
bool names_sys_file(const char *path) {
  static const char *const kMarks[] = {".SYS", ".DBF", ".CTL", ".LOG"};
  size_t n = std::strlen(path);
  for (const char *m : kMarks)
    for (size_t i = 0; i + 4 <= n; i++) {
      bool eq = true;
      for (size_t k = 0; k < 4 && eq; k++) {
        char c = path[i + k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        eq = c == m[k];
      }
      if (eq) return true;
    }
  return false;
}

void refuse_sys_name(const char *path) {
  if (names_sys_file(path)) zp_raise(ZP_ERROR, kErrSysFile, path);
}

// `inner` (a real path) lies at or below `outer` (a real path).
bool real_within(const char *inner, const char *outer) {
  size_t n = std::strlen(outer);
  if (n == 1) return true;
  return std::strncmp(inner, outer, n) == 0 && (inner[n] == 0 || inner[n] == '/');
}

// The real location of a machine path without following its last component
// (remove and rename act on a link itself, not on what it points to); false
// when its directory does not resolve.
bool real_location(const char *path, char *out) {
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  if (*base == 0 || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0)
    return realpath(path, out) != nullptr;
  char dir[PATH_MAX];
  if (!slash) {
    std::strcpy(dir, ".");
  } else {
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) n = 1;  // the root
    if (n >= sizeof dir) return false;
    std::memcpy(dir, path, n);
    dir[n] = 0;
  }
  char real[PATH_MAX];
  if (!realpath(dir, real)) return false;
  int w = std::snprintf(out, PATH_MAX, "%s%s%s", real, std::strcmp(real, "/") == 0 ? "" : "/", base);
  return w > 0 && w < PATH_MAX;
}

// True when the real path is a mount's directory or the work directory (the
// home the mounts hang from), or a directory that holds one of them:
// moving or removing it would take a database directory away.
bool holds_mount(const char *real) {
  char mreal[PATH_MAX];
  if (realpath(".", mreal) && real_within(mreal, real)) return true;
  MutexGuard lock(&ctl_op_lock);
  for (DirEntry *e = fir_mount; e; e = e->next)
    if (e->os_path && realpath(e->os_path, mreal) && real_within(mreal, real)) return true;
  return false;
}

// Contract: true when removing or renaming the machine path would touch the
// installation's setup files, the control file copy or a database
// directory: the path is named CTL.BAK (any letter case), lies in a SETUP
// directory (the work directory's or the program's), is a directory that
// holds one, or is or holds a mount's directory or the work directory.
bool guarded_path(const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (strcasecmp(slash ? slash + 1 : path, "CTL.BAK") == 0) return true;
  char real[PATH_MAX];
  if (!real_location(path, real)) return false;
  char setup[PATH_MAX], buf[PATH_MAX + 16];
  const char *dirs[2] = {"./SETUP", nullptr};
  if (install_dir[0]) {
    std::snprintf(buf, sizeof buf, "%s/../SETUP", install_dir);
    dirs[1] = buf;
  }
  for (const char *d : dirs)
    if (d && realpath(d, setup) && (real_within(real, setup) || real_within(setup, real))) return true;
  return holds_mount(real);
}

void refuse_guarded(const char *os_path, const char *shown) {
  if (guarded_path(os_path)) zp_raise(ZP_ERROR, kErrSysFile, shown);
}

// The converted path of argument i, with the checks of the deleting and
// renaming functions; null for a NULL argument.
char *checked_arg(SysFuncArgs *args, int i) {
  if (var_is_null(&args->args[i])) return nullptr;
  char *p = utf8_arg(&args->args[i]);
  refuse_sys_name(p);
  return p;
}

// The first argument converted, or null for NULL, after the caller check.
char *admin_path_arg(SysFuncArgs *args) {
  need_admin();
  if (var_is_null(&args->args[0])) return nullptr;
  return utf8_arg(&args->args[0]);
}

}  // namespace

char *map_db_path(const char *path) {
  // Depth of the path at each "..", against the depth of the mount that
  // covers the path as it is written.
  int depth = 0, lowest = INT_MAX;
  for (const char *p = path; *p;) {
    const char *q = p;
    while (*q && *q != '/') q++;
    size_t n = static_cast<size_t>(q - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      if (--depth < 0) return nullptr;
      if (depth < lowest) lowest = depth;
    } else if (n > 0 && !(n == 1 && p[0] == '.')) {
      depth++;
    }
    p = *q ? q + 1 : q;
  }
  if (lowest != INT_MAX) {
    // Mounts are looked up on the path up to its first "..".
    const char *cut = std::strstr(path, "/..");
    while (cut && cut[3] != 0 && cut[3] != '/') cut = std::strstr(cut + 1, "/..");
    size_t keep = cut ? static_cast<size_t>(cut - path) : std::strlen(path);
    char *head = static_cast<char *>(mc_alloc(curr_mem(), keep + 1));
    std::memcpy(head, path, keep);
    head[keep] = 0;
    const char *norm = normalized_db_path(head);
    DirEntry *m = find_dir(norm);
    int mdepth = 0;
    if (m)
      for (const char *p = m->db_path; *p; p++)
        if (*p != '/' && (p == m->db_path || p[-1] == '/')) mdepth++;
    if (norm != head) mc_free(const_cast<char *>(norm));
    mc_free(head);
    if (!m || lowest < mdepth) return nullptr;
  }
  return db_path_to_os_path(path);
}

void dir_exists(SysFuncArgs *args, ZPVar *result) {
  char *p = admin_path_arg(args);
  char *os = p ? map_db_path(p) : nullptr;
  set_bool(result, os != nullptr);
  mc_free(os);
  mc_free(p);
}

void get_os_path(SysFuncArgs *args, ZPVar *result) {
  char *p = admin_path_arg(args);
  char *os = p ? map_db_path(p) : nullptr;
  if (os)
    var_set_bytes(result, os, static_cast<uint32_t>(std::strlen(os)));
  else
    var_set_null(result);
  mc_free(os);
  mc_free(p);
}

void file_exists(SysFuncArgs *args, ZPVar *result) {
  char *p = admin_path_arg(args);
  char *os = p ? map_db_path(p) : nullptr;
  struct stat st;
  set_bool(result, os && stat(os, &st) == 0);
  mc_free(os);
  mc_free(p);
}

void os_file_exists(SysFuncArgs *args, ZPVar *result) {
  char *p = admin_path_arg(args);
  struct stat st;
  set_bool(result, p && stat(p, &st) == 0);
  mc_free(p);
}

void file_len(SysFuncArgs *args, ZPVar *result) {
  need_admin();
  var_set_null(result);
  if (var_is_null(&args->args[0])) return;
  char *p = raw_arg(&args->args[0]);
  char *os = map_db_path(p);
  mc_free(p);
  if (!os) return;
  int fd = open(os, O_RDWR | O_NOATIME | O_CLOEXEC);
  mc_free(os);
  if (fd < 0) return;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  close(fd);
  if (!ok) return;
  int64_t size = static_cast<int64_t>(st.st_size);
  var_set_bytes(result, &size, 8);
}

void drop_file(SysFuncArgs *args, ZPVar *result) {
  need_admin();
  char *p = checked_arg(args, 0);
  if (!p) return set_bool(result, false);
  char *os = map_db_path(p);
  if (os) refuse_guarded(os, p);
  set_bool(result, os && remove(os) == 0);
  mc_free(os);
  mc_free(p);
}

void drop_os_file(SysFuncArgs *args, ZPVar *result) {
  need_admin();
  char *p = checked_arg(args, 0);
  if (!p) return set_bool(result, false);
  refuse_guarded(p, p);
  set_bool(result, remove(p) == 0);
  mc_free(p);
}

void move_file(SysFuncArgs *args, ZPVar *result) {
  need_admin();
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) return set_bool(result, false);
  char *from = checked_arg(args, 0);
  char *to = checked_arg(args, 1);
  char *os_from = map_db_path(from);
  char *os_to = map_db_path(to);
  if (os_from) refuse_guarded(os_from, from);
  if (os_to) refuse_guarded(os_to, to);
  set_bool(result, os_from && os_to && rename(os_from, os_to) == 0);
  mc_free(os_to);
  mc_free(os_from);
  mc_free(to);
  mc_free(from);
}

void move_os_file(SysFuncArgs *args, ZPVar *result) {
  need_admin();
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) return set_bool(result, false);
  char *from = checked_arg(args, 0);
  char *to = checked_arg(args, 1);
  refuse_guarded(from, from);
  refuse_guarded(to, to);
  set_bool(result, rename(from, to) == 0);
  mc_free(to);
  mc_free(from);
}

const char *container_kind(BackupFile *bf) {
  const char *name = bf->first_entry();
  const char *sp = name ? std::strchr(name, ' ') : nullptr;
  if (!sp) return "unknown";
  if (strncasecmp(sp, " Dump File", 9) == 0) {
    char tag = 0;
    if (bf->read_file(&tag, 1) != 1 || tag != 'S') zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    uint32_t n = 0;
    if (bf->read_file(&n, 4) != 4) n = 0;
    char chunk[4096];
    for (uint64_t left = n; left > 0;) {
      int64_t want = left < sizeof chunk ? static_cast<int64_t>(left) : static_cast<int64_t>(sizeof chunk);
      int64_t got = bf->read_file(chunk, want);
      if (got <= 0) break;
      left -= static_cast<uint64_t>(got);
    }
    return bf->to_entry("$SYS_TABLES") ? "db_exp" : "tab_exp";
  }
  if (strncasecmp(sp, " Backup File", 10) == 0) return "sys_back";
  return "unknown";
}

void test_backf_type(SysFuncArgs *args, ZPVar *result) {
  char *p = admin_path_arg(args);
  if (!p) return var_set_null(result);
  char *os = map_db_path(p);
  const char *kind = "unknown";
  if (os) {
    BackupFile *bf = bf_open(os);
    mc_free(os);
    if (bf) {
      try {
        kind = container_kind(bf);
      } catch (...) {
        bf_close(bf);
        mc_free(p);
        throw;
      }
      bf_close(bf);
    }
  }
  mc_free(p);
  var_set_text(result, kind);
}

namespace {

// Never run ahead of execution: the analyser must not touch files while it
// folds constants (an EXPLAIN would delete), nor keep a stale answer.
constexpr int32_t kLive = MTHD_NO_PREEVAL;

MthdParam p_c2{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_c1{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_cc{"CHAR", &p_c2, nullptr, 0, nullptr};

Method file_mthds[] = {
    {"DIR_EXISTS", "BOOLEAN", 1, &p_c1, dir_exists, -1, kLive, nullptr, 0},
    {"OS_PATH", "CHAR", 1, &p_c1, get_os_path, -1, kLive, nullptr, 0},
    {"FILE_EXISTS", "BOOLEAN", 1, &p_c1, file_exists, -1, kLive, nullptr, 0},
    {"OS_FILE_EXISTS", "BOOLEAN", 1, &p_c1, os_file_exists, -1, kLive, nullptr, 0},
    {"FILELEN", "BIGINT", 1, &p_c1, file_len, -1, kLive, nullptr, 0},
    {"DROP_FILE", "BOOLEAN", 1, &p_c1, drop_file, -1, kLive, nullptr, 0},
    {"DROP_OS_FILE", "BOOLEAN", 1, &p_c1, drop_os_file, -1, kLive, nullptr, 0},
    {"RENAME_FILE", "BOOLEAN", 2, &p_cc, move_file, -1, kLive, nullptr, 0},
    {"RENAME_OS_FILE", "BOOLEAN", 2, &p_cc, move_os_file, -1, kLive, nullptr, 0},
    {"BACKFILE_TYPE", "CHAR", 1, &p_c1, test_backf_type, -1, kLive, nullptr, 0},
};
constexpr int kFileMthdNum = sizeof file_mthds / sizeof file_mthds[0];

Method *const file_mthd_ptrs[kFileMthdNum] = {&file_mthds[0], &file_mthds[1], &file_mthds[2], &file_mthds[3],
                                              &file_mthds[4], &file_mthds[5], &file_mthds[6], &file_mthds[7],
                                              &file_mthds[8], &file_mthds[9]};

}  // namespace
}  // namespace file_func

extern const RegContrib file_func_reg_contrib;
const RegContrib file_func_reg_contrib = {"server files", file_func::file_mthd_ptrs, file_func::kFileMthdNum,
                                          nullptr, 0, nullptr, 0};
