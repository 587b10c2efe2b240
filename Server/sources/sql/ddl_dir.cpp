// CREATE / DROP / SHOW DIRECTORY. See ddl_dir.h.
#include "sql/ddl_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/auth_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "sql/ddl_bracket.h"
#include "storage/mount.h"
#include "types/reply.h"
#include "types/ttype.h"

namespace {

constexpr int kDirObjKind = 20;    // directory
constexpr int kDirObjSpace = 2;    // tablespace
constexpr int kDirActCreate = 10;
constexpr int kDirActDrop = 32;
constexpr int kDirActBackup = 41;
constexpr int kDirActRestore = 42;
constexpr int kDirErrPathName = 494;   // "路径名错误"
constexpr int kDirErrRootSub = 495;    // "不允许在数据库根目录下创建子目录"
constexpr int kDirErrExists = 496;     // "目录已存在"
constexpr int kDirAllNodes = -1;
constexpr mode_t kDirMode = 0770;

// Contract (all three statements, before anything else): a number above the
// node count or one the cluster set-up does not describe gives 1274 with the
// number, a described node that is not alive 1125; numbers below 1 pass.
void dir_check_node(int node) {
  if (node < 1) return;
  if (node > max_node_num || clu_node(node) == nullptr) zp_raise(ZP_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
  if (!clu_node_alive(node)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
}

// Whether the statement acts on this node alone. Another node, or every
// live node, would be reached through the cluster's remote directory calls,
// which this server does not have: a statement for another node, or for all
// nodes while another one is alive, is refused (245) rather than carried out
// here alone. ON ALL NODE on a server without other live nodes is this node.
void dir_check_local(int node) {
  if (node == kDirAllNodes) {
    for (int n = 1; n <= clu_node_num; n++)
      if (n != my_node_id && clu_node_alive(n)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return;
  }
  if (node >= 1 && node != my_node_id) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void dir_check_auth(int action) {
  Thd *thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, kDirObjKind, action)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// A path must start with '/' (494) and name something below a mount: a
// further '/' after the first character, else error `root_err`.
void dir_check_shape(const char *path, int root_err) {
  if (path == nullptr || path[0] != '/') zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kDirErrPathName));
  if (std::strchr(path + 1, '/') == nullptr) zp_raise(ZP_ERROR, root_err);
}

// The path with repeated and trailing '/' dropped and "." and ".." applied
// (1389 above the root; "/" when nothing is left), in the current context.
char *dir_normalize(const char *path) {
  size_t n = std::strlen(path);
  char *s = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    if (path[i] == '/' && k > 0 && s[k - 1] == '/') continue;
    s[k++] = path[i];
  }
  while (k > 1 && s[k - 1] == '/') k--;
  s[k] = 0;
  const char *norm;
  try {
    norm = normalized_db_path(s);
  } catch (ZPEx &) {
    mc_free(s);
    throw;
  }
  if (norm == s) return s;
  mc_free(s);
  char *out = const_cast<char *>(norm);
  if (out[0] == 0) {
    mc_free(out);
    out = mc_strdup(curr_mem(), "/");
  }
  return out;
}

// The path's last component with its leading '/' names a mount-table entry
// that is not a directory or is a system entry.
bool dir_names_mount(const char *path) {
  const char *last = std::strrchr(path, '/');
  const DirEntry *m = last ? find_dir(last) : nullptr;
  return m != nullptr && (!m->is_dir || m->is_sys);
}

// CREATE DIRECTORY on this node: 336 without a mapping, 496 when the path
// exists, 494 when a parent is missing, 43 for any other failure.
void dir_make_here(const char *path) {
  char *os = db_path_to_os_path(path);
  if (os == nullptr) zp_raise(ZP_ERROR, ERR_PATH);
  if (mkdir(os, kDirMode) != 0) {
    int e = errno;
    mc_free(os);
    if (e == EEXIST) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kDirErrExists));
    if (e == ENOENT) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kDirErrPathName));
    zp_raise(ZP_ERROR, ERR_CRE_DIR, path);
  }
  // The mode is the directory's own, whatever the process's file-mode mask;
  // should the change fail, the directory keeps the mask's mode.
  int fd = open(os, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    (void)fchmod(fd, kDirMode);
    close(fd);
  }
  mc_free(os);
}

// Whether the session's user may see directory listings: outside a database
// anyone; inside one, a user who may create tablespaces, back up or restore.
bool dir_may_list() {
  Thd *thd = curr_thd();
  if (thd->db_id == 0) return true;
  return sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, kDirObjSpace, kDirActCreate) ||
         sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, kDirActBackup) ||
         sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, kDirActRestore);
}

void dir_free_list(DirList *list) {
  for (DirEntry *e = list->first; e;) {
    DirEntry *next = e->next;
    mc_free(e->db_path);
    mc_free(e->os_path);
    mc_free(e);
    e = next;
  }
  mc_free(list);
}

}  // namespace

// Contract: node check, privilege (kind 20, action 10), path shape (494,
// 495), then the directory is made on this node with mode 0770. The file
// system change is not undone by a later failure of the bracket.
void ddl_cre_dir(CreateDirStmt *stmt) {
  run_in_ddl_bracket([&] {
    dir_check_node(stmt->node);
    dir_check_auth(kDirActCreate);
    dir_check_shape(stmt->path, kDirErrRootSub);
    dir_check_local(stmt->node);
    dir_make_here(stmt->path);
  });
}

// Contract: node check, privilege (kind 20, action 32), path shape on the
// normalized path (494, 245; 1389 above the root), then on this node: a last
// component naming a system mount or a mount that is no directory → 245; no
// mapping or nothing there → done without change; anything but a directory
// (a symbolic link included: it is refused, not followed) → 245; a
// directory that is, or holds, a mount's directory or the home → 245;
// otherwise the tree is removed without following links, and an entry that
// cannot be removed fails the statement (336) with the rest removed.
void ddl_drop_dir(DropDirStmt *stmt) {
  run_in_ddl_bracket([&] {
    dir_check_node(stmt->node);
    dir_check_auth(kDirActDrop);
    if (stmt->path == nullptr || stmt->path[0] != '/') zp_raise(ZP_ERROR, static_cast<ZPErrNo>(kDirErrPathName));
    char *path = dir_normalize(stmt->path);
    try {
      dir_check_shape(path, ERR_NO_SUPPORT);
      dir_check_local(stmt->node);
      if (dir_names_mount(path)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      switch (drop_dir(path)) {
        case DROP_DIR_DONE:
        case DROP_DIR_ABSENT: break;
        case DROP_DIR_NOT_DIR:
        case DROP_DIR_HOLDS_MOUNT: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        case DROP_DIR_FAILED: zp_raise(ZP_ERROR, ERR_PATH);
      }
    } catch (ZPEx &) {
      mc_free(path);
      throw;
    }
    mc_free(path);
  });
}

// Contract: node check (no byte before it), the five-column header, then
// the rows of this node's entries when the user may list directories (none
// otherwise). A path that cannot be listed raises 336 after the header.
void ddl_show_dir(ShowDirStmt *stmt) {
  dir_check_node(stmt->node);
  SessionState *dbc = curr_thd()->conn;
  if (dbc == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  dir_check_local(stmt->node);
  static const ReplyCol cols[5] = {{"NODEID", TID_I4, -1, 0},
                                   {"DB_PATH", TID_CHAR, -1, 0},
                                   {"OS_PATH", TID_CHAR, -1, 0},
                                   {"IS_DIR", TID_BOOL, -1, 0},
                                   {"IS_SYS", TID_BOOL, -1, 0}};
  reply_header(dbc, cols, 5);
  if (!dir_may_list()) return;
  DirList *list = get_dirs(stmt->path);
  if (list == nullptr) zp_raise(ZP_ERROR, ERR_PATH);
  try {
    for (DirEntry *e = list->first; e; e = e->next) {
      reply_byte(dbc, 'R');
      reply_i32_value(dbc, my_node_id);
      reply_text(dbc, e->db_path);
      reply_text(dbc, e->os_path);
      reply_bool_value(dbc, e->is_dir != 0);
      reply_bool_value(dbc, e->is_sys != 0);
    }
  } catch (ZPEx &) {
    dir_free_list(list);
    throw;
  }
  dir_free_list(list);
}
