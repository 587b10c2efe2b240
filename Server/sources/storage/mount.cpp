// The mount table and the mapping between database paths and OS paths.
#include "storage/mount.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/node_id.h"
#include "frame/guard.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "storage/clu_calls.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "types/type_table.h"

DirEntry *fir_mount = nullptr;
char *mount_file_path = nullptr;

const StdMount std_mounts[STD_MOUNT_NUM] = {
    {"/ZPLOG", "./ZPLOG"},      {"/CATA", "./ZHOME/CATA"}, {"/DATA", "./ZHOME/DATA"},
    {"/TEMP", "./ZHOME/TEMP"},  {"/REDO", "./ZHOME/REDO"}, {"/BACKUP", "./BACKUP"},
    {"/ARCH", "./ZHOME/ARCH"},  {"/UNDO", "./ZHOME/UNDO"},
};

namespace {

// Serialises appends to the mount file (never held with ctl_op_lock).
pthread_mutex_t mount_file_lock = PTHREAD_MUTEX_INITIALIZER;


MemCtx *cata() { return &cata_mem.head; }

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The first n bytes equal ignoring ASCII letter case.
bool prefix_ieq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

// Mount name `name` covers database path `path`.
bool mount_covers(const char *name, const char *path) {
  size_t n = std::strlen(name);
  if (std::strlen(path) < n || !prefix_ieq(name, path, n)) return false;
  return path[n] == 0 || path[n] == '/';
}

char *concat(MemCtx *ctx, const char *a, const char *b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  char *s = static_cast<char *>(mc_alloc(ctx, la + lb + 1));
  std::memcpy(s, a, la);
  std::memcpy(s + la, b, lb + 1);
  return s;
}

void free_entry(DirEntry *e) {
  mc_free(e->db_path);
  mc_free(e->os_path);
  mc_free(e);
}

void list_append(DirList *list, DirEntry *e) {
  e->next = nullptr;
  if (list->last)
    list->last->next = e;
  else
    list->first = e;
  list->last = e;
  list->num++;
}

// Whether OS path `full` stays inside the directory `base` once symbolic
// links are resolved. The deepest existing part of `full` is resolved; a
// component that exists but does not resolve (a dangling link) is refused,
// since creating a file through it would land wherever the link points.
bool stays_in_mount(const char *base, const char *full) {
  char rb[PATH_MAX], rt[PATH_MAX], tmp[PATH_MAX];
  if (!realpath(base, rb)) return true;  // no mount directory: nothing below it
  size_t lf = std::strlen(full);
  if (lf >= sizeof tmp) return false;
  std::memcpy(tmp, full, lf + 1);
  for (;;) {
    if (realpath(tmp, rt)) break;
    struct stat st;
    if (lstat(tmp, &st) == 0) return false;  // exists yet unresolvable
    char *p = std::strrchr(tmp, '/');
    if (!p || p == tmp) return true;
    *p = 0;
  }
  size_t lb = std::strlen(rb);
  if (lb == 1) return true;  // the mount is the root directory
  return std::strncmp(rt, rb, lb) == 0 && (rt[lb] == 0 || rt[lb] == '/');
}

// Appends "\r\n" name "      " os_dir to the mount file.
void append_mount_line(const char *name, const char *os_dir) {
  int fd = open_noatime(mount_file_path, O_RDWR, 0660);
  if (fd < 0) {
    reg_sys_trace("IO_ERR", "open mount file %s failed(errno:%d)", mount_file_path, errno);
    return;
  }
  size_t ln = std::strlen(name), ld = std::strlen(os_dir);
  char *line = static_cast<char *>(mc_alloc(curr_mem(), ln + ld + 9));
  std::memcpy(line, "\r\n", 2);
  std::memcpy(line + 2, name, ln);
  std::memcpy(line + 2 + ln, "      ", 6);
  std::memcpy(line + 8 + ln, os_dir, ld);
  size_t len = ln + ld + 8;
  struct stat st;
  pthread_mutex_lock(&mount_file_lock);
  bool ok = fstat(fd, &st) == 0 && write_full_at(fd, line, len, st.st_size) && fdatasync(fd) == 0;
  pthread_mutex_unlock(&mount_file_lock);
  if (!ok) reg_sys_trace("IO_ERR", "write mount file %s failed(errno:%d)", mount_file_path, errno);
  mc_free(line);
  close(fd);
}

// ---- removal of a directory tree ----------------------------------------------

// A directory the removal must not touch, by identity.
struct DirKey {
  dev_t dev;
  ino_t ino;
};

// Deeper trees than this are left in place: every level holds a descriptor.
constexpr int kDropDepthMax = 256;

// The real path of `inner` lies at or below the real path `outer`.
bool real_within(const char *inner, const char *outer) {
  size_t n = std::strlen(outer);
  if (n == 1) return true;  // the root holds everything
  return std::strncmp(inner, outer, n) == 0 && (inner[n] == 0 || inner[n] == '/');
}

// The directories a removal keeps: every mount's directory and the working
// directory (the home the mounts hang from). Returns how many are in *keys
// (an array of the current context the caller frees), and sets *holds when
// one of them lies at or below the real directory `real_top`.
int protected_dirs(const char *real_top, DirKey **keys, bool *holds) {
  MemCtx *ctx = curr_mem();
  int n = 0;
  char **dirs;
  {
    MutexGuard lock(&ctl_op_lock);
    for (DirEntry *e = fir_mount; e; e = e->next) n++;
    dirs = static_cast<char **>(mc_alloc(ctx, sizeof(char *) * static_cast<size_t>(n + 1)));
    int i = 0;
    for (DirEntry *e = fir_mount; e; e = e->next) dirs[i++] = mc_strdup(ctx, e->os_path);
  }
  dirs[n] = mc_strdup(ctx, ".");
  *keys = static_cast<DirKey *>(mc_alloc(ctx, sizeof(DirKey) * static_cast<size_t>(n + 1)));
  *holds = false;
  int k = 0;
  char real[PATH_MAX];
  for (int i = 0; i <= n; i++) {
    struct stat st;
    if (realpath(dirs[i], real) != nullptr && stat(real, &st) == 0) {
      if (real_within(real, real_top)) *holds = true;
      (*keys)[k++] = DirKey{st.st_dev, st.st_ino};
    }
    mc_free(dirs[i]);
  }
  mc_free(dirs);
  return k;
}

bool is_kept(const struct stat &st, const DirKey *keys, int nkeys) {
  for (int i = 0; i < nkeys; i++)
    if (keys[i].dev == st.st_dev && keys[i].ino == st.st_ino) return true;
  return false;
}

// Removes every entry of the open directory fd (which it takes over and
// closes); the directory itself stays. Works through descriptors only, so no
// symbolic link is ever followed: a link is removed like a file. A
// directory on another device than `dev`, a kept one, or one past the depth
// bound stays with its contents. False when anything stayed.
bool clear_dir_fd(int fd, dev_t dev, const DirKey *keys, int nkeys, int depth) {
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent *de = readdir(d)) {
    const char *name = de->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(dirfd(d), name, 0) != 0 && errno != ENOENT) ok = false;
      continue;
    }
    if (st.st_dev != dev || is_kept(st, keys, nkeys) || depth >= kDropDepthMax) {
      ok = false;
      continue;
    }
    int sub = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now;
    if (sub < 0 || fstat(sub, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      if (sub >= 0) close(sub);  // replaced between the look and the open
      ok = false;
      continue;
    }
    if (!clear_dir_fd(sub, dev, keys, nkeys, depth + 1) || unlinkat(dirfd(d), name, AT_REMOVEDIR) != 0) ok = false;
  }
  closedir(d);
  return ok;
}

// Contract: the OS directory `os` goes with everything below it, unless it
// is not a directory itself (a link included: DROP_DIR_NOT_DIR), does not
// exist (DROP_DIR_ABSENT), or is or holds a protected directory
// (DROP_DIR_HOLDS_MOUNT); those three checks come before anything is
// removed.
DropDirEnd remove_os_dir(const char *os) {
  struct stat st;
  if (lstat(os, &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? DROP_DIR_ABSENT : DROP_DIR_FAILED;
  if (!S_ISDIR(st.st_mode)) return DROP_DIR_NOT_DIR;
  char real[PATH_MAX];
  if (realpath(os, real) == nullptr) return DROP_DIR_FAILED;
  DirKey *keys = nullptr;
  bool holds = false;
  int nkeys = protected_dirs(real, &keys, &holds);
  DropDirEnd end = DROP_DIR_HOLDS_MOUNT;
  if (!holds) {
    end = DROP_DIR_FAILED;
    int fd = open(os, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now;
    if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
      close(fd);
      fd = -1;
    }
    if (fd >= 0 && clear_dir_fd(fd, st.st_dev, keys, nkeys, 0) && rmdir(os) == 0) end = DROP_DIR_DONE;
  }
  mc_free(keys);
  return end;
}

}  // namespace

void load_mount_info(const char *dir) {
  char *path;
  if (dir)
    path = concat(cata(), dir, "/../SETUP/mount.ini");
  else if (mount_file_path)
    path = mc_strdup(cata(), mount_file_path);
  else
    path = mc_strdup(cata(), "../SETUP/mount.ini");
  {
    MutexGuard lock(&ctl_op_lock);
    mc_free(mount_file_path);
    mount_file_path = path;
  }
  int fd = open_noatime(path, O_RDWR, 0660);
  if (fd < 0) {
    fd = open_noatime(path, O_RDWR | O_CREAT, 0660);
    if (fd < 0)
      reg_sys_trace("IO_ERR", "create mount file %s failed(errno:%d)", path, errno);
    else
      close(fd);
    return;
  }
  DirEntry *head = nullptr, *tail = nullptr;
  for (;;) {
    char *name = read_text(fd);
    if (!name) break;
    char *os = read_text(fd);
    if (!os) {  // a last token without partner is ignored
      mc_free(name);
      break;
    }
    DirEntry *e = static_cast<DirEntry *>(mc_alloc0(cata(), sizeof(DirEntry)));
    e->db_path = mc_strdup(cata(), name);
    e->os_path = mc_strdup(cata(), os);
    e->is_dir = 1;
    e->is_sys = 1;
    mc_free(name);
    mc_free(os);
    if (tail)
      tail->next = e;
    else
      head = e;
    tail = e;
  }
  close(fd);
  DirEntry *old;
  {
    MutexGuard lock(&ctl_op_lock);
    old = fir_mount;
    fir_mount = head;
  }
  while (old) {
    DirEntry *n = old->next;
    free_entry(old);
    old = n;
  }
}

void add_mount(const char *name, const char *os_dir) {
  if (!mount_file_path) return;
  DirEntry *e = static_cast<DirEntry *>(mc_alloc0(cata(), sizeof(DirEntry)));
  e->db_path = mc_strdup(cata(), name);
  e->os_path = mc_strdup(cata(), os_dir);
  {
    MutexGuard lock(&ctl_op_lock);
    DirEntry **pp = &fir_mount;
    while (*pp) pp = &(*pp)->next;
    *pp = e;
  }
  append_mount_line(name, os_dir);
}

void save_mount() {
  for (const StdMount &m : std_mounts) add_mount(m.name, m.def_dir);
}

bool init_std_mounts() {
  for (int i = 0; i < STD_MOUNT_NUM; i++) {
    const StdMount &m = std_mounts[i];
    const char *os = find_path_map(m.name);
    if (os) {
      if (!check_dir(os)) return false;
    } else {
      if (!check_dir(m.def_dir)) return false;
      add_mount(m.name, m.def_dir);
    }
    if (i == 0 && !check_dir("./ZHOME")) return false;
  }
  return true;
}

const char *find_path_map(const char *name) {
  MutexGuard lock(&ctl_op_lock);
  for (DirEntry *e = fir_mount; e; e = e->next)
    if (std::strcmp(e->db_path, name) == 0) return e->os_path;
  return nullptr;
}

DirEntry *find_dir(const char *path) {
  MutexGuard lock(&ctl_op_lock);
  for (DirEntry *e = fir_mount; e; e = e->next)
    if (mount_covers(e->db_path, path)) return e;
  return nullptr;
}

const char *normalized_db_path(const char *path) {
  size_t len = std::strlen(path);
  if (len < 2) return path;
  bool dots = false;
  for (size_t i = 0; i + 1 < len; i++)
    if (path[i] == '.' && (path[i + 1] == '.' || path[i + 1] == '/')) {
      dots = true;
      break;
    }
  if (!dots) return path;
  // Kept components as (start, length) pairs over the original text.
  MemCtx *ctx = curr_mem();
  size_t *starts = static_cast<size_t *>(mc_alloc(ctx, sizeof(size_t) * (len + 1)));
  size_t *lens = static_cast<size_t *>(mc_alloc(ctx, sizeof(size_t) * (len + 1)));
  size_t kept = 0;
  for (size_t i = 0; i <= len;) {
    size_t j = i;
    while (j < len && path[j] != '/') j++;
    size_t n = j - i;
    if (n == 0 || (n == 1 && path[i] == '.')) {
      // dropped
    } else if (n == 2 && path[i] == '.' && path[i + 1] == '.') {
      if (kept == 0) {
        mc_free(starts);
        mc_free(lens);
        zp_raise(3, ERR_INVALID_PATH, path);
      }
      kept--;
    } else {
      starts[kept] = i;
      lens[kept] = n;
      kept++;
    }
    i = j + 1;
  }
  size_t total = 0;
  for (size_t k = 0; k < kept; k++) total += lens[k] + 1;
  char *out = static_cast<char *>(mc_alloc(ctx, total + 1));
  char *p = out;
  for (size_t k = 0; k < kept; k++) {
    *p++ = '/';
    std::memcpy(p, path + starts[k], lens[k]);
    p += lens[k];
  }
  *p = 0;
  mc_free(starts);
  mc_free(lens);
  return out;
}

char *db_path_to_os_path(const char *path) {
  const char *norm = normalized_db_path(path);
  char *res = nullptr;
  char *base = nullptr;
  {
    MutexGuard lock(&ctl_op_lock);
    for (DirEntry *e = fir_mount; e; e = e->next) {
      if (!mount_covers(e->db_path, norm)) continue;
      res = concat(curr_mem(), e->os_path, norm + std::strlen(e->db_path));
      base = mc_strdup(curr_mem(), e->os_path);
      break;
    }
  }
  if (norm != path) mc_free(const_cast<char *>(norm));
  if (!res) return nullptr;
  bool inside = stays_in_mount(base, res);
  mc_free(base);
  if (!inside) {
    mc_free(res);
    zp_raise(3, ERR_INVALID_PATH, path);
  }
  return res;
}

char *os_path_to_db_path(const char *path) {
  MutexGuard lock(&ctl_op_lock);
  size_t lp = std::strlen(path);
  for (DirEntry *e = fir_mount; e; e = e->next) {
    size_t n = std::strlen(e->os_path);
    if (lp < n || !prefix_ieq(e->os_path, path, n)) continue;
    char c = path[n];
    if (c != 0 && c != '/' && c != '\\') continue;
    return concat(curr_mem(), e->db_path, path + n);
  }
  return nullptr;
}

char *make_path_name(const char *dir, const char *name) {
  size_t ld = std::strlen(dir), ln = std::strlen(name);
  bool slash = ld > 0 && dir[ld - 1] == '/';
  char *s = static_cast<char *>(mc_alloc(curr_mem(), ld + ln + 2));
  std::memcpy(s, dir, ld);
  if (!slash) s[ld++] = '/';
  std::memcpy(s + ld, name, ln + 1);
  return s;
}

DirList *get_dirs(const char *path) {
  if (!path || path[0] != '/') return nullptr;
  MemCtx *ctx = curr_mem();
  char *s = mc_strdup(ctx, path);
  size_t L = std::strlen(s);
  if (L > 1 && s[L - 1] == '/') s[--L] = 0;
  if (std::strcmp(s, "/..") == 0) {
    mc_free(s);
    return nullptr;
  }
  if (L > 3 && std::strcmp(s + L - 3, "/..") == 0) {
    s[L - 3] = 0;
    char *p = std::strrchr(s, '/');
    if (p == s)
      s[1] = 0;
    else if (p)
      *p = 0;
  } else if (L > 1 && s[L - 1] == '.') {
    s[--L] = 0;
  }
  L = std::strlen(s);
  if (L > 1 && s[L - 1] == '/') s[--L] = 0;

  DirList *list = static_cast<DirList *>(mc_alloc0(ctx, sizeof(DirList)));
  if (std::strcmp(s, "/") == 0) {
    mc_free(s);
    MutexGuard lock(&ctl_op_lock);
    for (DirEntry *m = fir_mount; m; m = m->next) {
      DirEntry *e = static_cast<DirEntry *>(mc_alloc0(ctx, sizeof(DirEntry)));
      e->db_path = mc_strdup(ctx, m->db_path);
      e->os_path = mc_strdup(ctx, m->os_path);
      e->is_dir = m->is_dir;
      e->is_sys = m->is_sys;
      list_append(list, e);
    }
    return list;
  }
  char *os;
  try {
    os = db_path_to_os_path(s);
  } catch (...) {
    mc_free(s);
    mc_free(list);
    throw;
  }
  mc_free(s);
  DIR *d = os ? opendir(os) : nullptr;
  if (!d) {
    mc_free(os);
    mc_free(list);
    return nullptr;
  }
  while (struct dirent *de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    DirEntry *e = static_cast<DirEntry *>(mc_alloc0(ctx, sizeof(DirEntry)));
    e->os_path = make_path_name(os, de->d_name);
    struct stat st;
    e->is_dir = (lstat(e->os_path, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
    e->db_path = os_path_to_db_path(e->os_path);
    std::strncpy(e->name, de->d_name, sizeof e->name - 1);
    list_append(list, e);
  }
  closedir(d);
  mc_free(os);
  return list;
}

DropDirEnd drop_dir(const char *path) {
  char *os = db_path_to_os_path(path);
  if (!os) return DROP_DIR_ABSENT;
  DropDirEnd end = remove_os_dir(os);
  mc_free(os);
  return end;
}

char *build_arch_path(int arch_mode, int file_no) {
  const char *dir = find_path_map("/ARCH");
  if (!dir) return nullptr;
  char name[64];
  std::snprintf(name, sizeof name, "REDO_M%d_N%03d_%05d.ARH", arch_mode, my_node_id, file_no);
  char *d = concat(curr_mem(), dir, "/");
  char *res = concat(curr_mem(), d, name);
  mc_free(d);
  return res;
}

char *cata_install_dir(int node) {
  if (node == my_node_id) return mc_strdup(curr_mem(), install_dir);
  if (node < 1 || node > max_node_num || !clu_node_alive(node)) zp_raise(3, ERR_NODE_FAILED);
  return rpc_get_install_dir(node);
}

char *cata_work_dir(int node) {
  char *dir = cata_install_dir(node);
  if (!dir) return nullptr;
  char *a = std::strrchr(dir, '/'), *b = std::strrchr(dir, '\\');
  char *cut = a > b ? a : b;
  if (cut) *cut = 0;
  return dir;
}
