// The basic tablespaces of a new system and the undo tablespaces added to an
// existing one.
#include "storage/basic_space.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "frame/node_id.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/clu_calls.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "storage/tablespace.h"
#include "types/type_table.h"

namespace {

// Creates tablespaces of one file each: make_space checks the path and then hands a TFile to
// create_tablespace. The system spaces have fixed names under /CATA, while data, temporary and
// undo spaces go through make_spaces, which takes listed paths or generates them. A full creation
// runs in a fixed order, because the space id generator is set before the global spaces and again
// before the local ones. Failures end either in a raised error or in process exit with code 3.
constexpr int64_t kMiB = 1024 * 1024;
const char *const kIniPath = "./SETUP/datafile.ini";

int64_t sys_file_size() { return g_chunk_bytes > 8 * kMiB ? g_chunk_bytes : 8 * kMiB; }

// The two extra bytes hold a separator and the terminator. The result comes from the current
// memory context, and the caller releases it with mc_free.
char *join(const char *dir, const char *name) {
  size_t n = std::strlen(dir);
  bool sep = n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
  size_t len = n + std::strlen(name) + 2;
  char *p = static_cast<char *>(mc_alloc(curr_mem(), len));
  std::snprintf(p, len, sep ? "%s%s" : "%s/%s", dir, name);
  return p;
}

// The text is used as a format twice, so fmt must take exactly one string argument.
[[noreturn]] void start_fail(const char *fmt, const char *arg) {
  reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", fmt, arg);
  std::printf(fmt, arg);
  std::printf("\r\n");
  std::fflush(stdout);
  sys_exit(3);
}

// Checks a new file's path; false when a temporary space is to be skipped.
bool path_ok(const char *path, int kind) {
  int r = check_path(path);
  if (r == -1) {
    if (kind == SPACE_TEMP) return false;
    start_fail("file(%s) already exists,boot failed", path);
  }
  // A path that cannot be created stops the process only for a global system space; for other
  // kinds it raises an error.
  if (r == -2) {
    if (kind == SPACE_GSYS) start_fail("Create file(%s) failed", path);
    zp_raise(3, ERR_CRE_FILE);
  }
  return true;
}

// The directory of generated names, made sure of as mount name and with '/'.
void ensure_gen_dir(const char *mount) {
  // The directory is checked in both spellings, for example /DATA and /DATA/, and a failure of
  // either raises the error.
  char with_sep[64];
  std::snprintf(with_sep, sizeof with_sep, "%s/", mount);
  if (!check_db_dir(mount) || !check_db_dir(with_sep)) zp_raise(3, ERR_CRE_DIR, mount);
}

void make_space(const char *name, const char *path, int64_t max, int64_t size, int64_t step, int kind) {
  if (!path_ok(path, kind)) return;
  TFile f{path, max, size, step};
  create_tablespace(name, &f, 1, kind);
}

void make_spaces(const char *const *paths, int count, int kind, const char *prefix, const char *mount,
                 int64_t max, int64_t size) {
  // The second bound keeps a count taken from the parameters from reading past the 32 entries of a
  // BasicPaths section.
  for (int i = 0; i < count && i < BASIC_PATH_MAX; i++) {
    char name[32];
    // Numbering starts at 1: prefix DATA with i = 0 gives space DATA1 and, when no path is listed,
    // file /DATA/DATA1.DBF.
    std::snprintf(name, sizeof name, "%s%d", prefix, i + 1);
    const char *path = paths ? paths[i] : nullptr;
    char *gen = nullptr;
    if (!path) {
      ensure_gen_dir(mount);
      char file[48];
      std::snprintf(file, sizeof file, "%s.DBF", name);
      gen = join(mount, file);
      path = gen;
    }
    make_space(name, path, max, size, static_cast<int64_t>(def_file_step_size) * kMiB, kind);
    // Only a generated path is freed here; listed paths still belong to the caller's array.
    if (gen) mc_free(gen);
  }
}

// A parameter below 1 becomes -1; 2048 becomes 2147483648 bytes.
int64_t max_file_bytes() { return max_file_size < 1 ? -1 : static_cast<int64_t>(max_file_size) * kMiB; }

// Groups count from 1, the array from 0. A mirror_master of 0 means none and must not match a node
// id.
bool masters_group(int g) {
  const MasterPair &m = masters[g - 1];
  return m.master == my_node_id || (m.mirror_master != 0 && m.mirror_master == my_node_id);
}

}  // namespace

void read_datafile_ini(const char *path, BasicPaths *out) {
  // Cleared before the open, so that an unreadable file yields zero counts and null paths.
  std::memset(out, 0, sizeof *out);
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return;
  // Paths that precede any section heading count as data files.
  const char **sec = out->data;
  int *num = &out->data_num;
  for (char *tok; (tok = read_text(fd)) != nullptr;) {
    if (strcasecmp(tok, "#DATA_FILES") == 0) {
      sec = out->data;
      num = &out->data_num;
    } else if (strcasecmp(tok, "#TEMP_FILES") == 0) {
      sec = out->temp;
      num = &out->temp_num;
    } else if (strcasecmp(tok, "#UNDO_FILES") == 0) {
      sec = out->undo;
      num = &out->undo_num;
    } else if (*num < BASIC_PATH_MAX) {
      // The stored token stays allocated, since out now points at it; the continue skips the
      // mc_free that headings and surplus paths reach.
      sec[(*num)++] = tok;
      continue;
    }
    mc_free(tok);
  }
  ::close(fd);
}

void create_gsys_spaces() {
  set_space_id_gen(1);
  for (int g = 1; g <= master_grp_num; g++) {
    // Only groups whose master or mirror master is this node get a file, so the number of spaces
    // created differs between nodes.
    if (!masters_group(g)) continue;
    if (!check_db_dir("/CATA")) {
      const char *dir = find_path_map("/CATA");
      reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "Create data dir(%s) failed", dir ? dir : "/CATA");
      sys_exit(3);
    }
    char file[32], name[32];
    std::snprintf(file, sizeof file, "GSYS%d.SYS", g);
    std::snprintf(name, sizeof name, "GSYS%d", g);
    char *path = join("/CATA", file);
    make_space(name, path, -1, sys_file_size(), sys_file_size(), SPACE_GSYS);
    mc_free(path);
  }
}

void create_lsys_spaces() {
  char *path = join("/CATA", "LSYS1.SYS");
  make_space("LSYS1", path, -1, sys_file_size(), sys_file_size(), SPACE_LSYS);
  mc_free(path);
}

void create_undo_sys_space() {
  char *path = join("/CATA", "UNDO.SYS");
  make_space("UNDO_SYS", path, -1, sys_file_size(), -1, SPACE_USYS);
  mc_free(path);
}

void create_data_spaces(const char *const *paths, int count) {
  make_spaces(paths, count, SPACE_DATA, "DATA", "/DATA", max_file_bytes(),
              static_cast<int64_t>(def_data_space_size) * kMiB);
}

void create_temp_spaces(const char *const *paths, int count) {
  make_spaces(paths, count, SPACE_TEMP, "TEMP", "/TEMP", max_file_bytes(),
              static_cast<int64_t>(def_temp_space_size) * kMiB);
}

void create_undo_data_spaces(const char *const *paths, int count) {
  // Undo files always get -1 as maximum, whatever max_file_size says, unlike data and temporary
  // files.
  make_spaces(paths, count, SPACE_UNDO, "UNDO", "/UNDO", -1, static_cast<int64_t>(def_undo_space_size) * kMiB);
}

void create_basic_tablespaces() {
  BasicPaths p;
  read_datafile_ini(kIniPath, &p);
  // A section that lists any file overrides the parameter: two listed files with a parameter of 4
  // give two spaces. With none listed, the paths are null and names are generated.
  int nd = p.data_num ? p.data_num : init_data_space_num;
  int nt = p.temp_num ? p.temp_num : init_temp_space_num;
  int nu = p.undo_num ? p.undo_num : init_undo_space_num;
  create_gsys_spaces();
  // Set again after the global spaces, so the local ones start from the same id however many
  // groups this node masters.
  set_space_id_gen(LSYS_SPACE_ID);
  create_lsys_spaces();
  create_undo_sys_space();
  create_data_spaces(p.data, nd);
  create_temp_spaces(p.temp, nt);
  create_undo_data_spaces(p.undo, nu);
}

void create_undo_tablespaces() {
  // The /UNDO mount has to be in place before the undo spaces below, whose generated paths start
  // with it.
  const char *dir = find_path_map("/UNDO");
  if (dir) {
    check_dir(dir);
  } else {
    check_dir("./ZHOME/UNDO");
    add_mount("/UNDO", "./ZHOME/UNDO");
  }
  BasicPaths p;
  read_datafile_ini(kIniPath, &p);
  create_undo_sys_space();
  create_undo_data_spaces(p.undo, p.undo_num ? p.undo_num : init_undo_space_num);
}
