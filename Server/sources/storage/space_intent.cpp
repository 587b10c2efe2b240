// The intent file of new data files. See space_intent.h.
#include "storage/space_intent.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/tablespace.h"

namespace {

constexpr const char *kIntentDir = "/CATA";
constexpr const char *kIntentPrefix = "SPACE_";
constexpr const char *kIntentSuffix = ".INT";

std::atomic<int> si_next{1};

// The OS path of intent file n (a copy in the current context), or null
// when the catalog directory is not mounted.
char *si_os_path(int n) {
  std::string db = std::string(kIntentDir) + "/" + kIntentPrefix + std::to_string(n) + kIntentSuffix;
  return db_path_to_os_path(db.c_str());
}

// Syncs the directory that holds os_path, so that a creation or removal
// of the entry survives a crash.
void si_sync_dir(const char *os_path) {
  std::string dir(os_path);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

bool si_held_by_open_space(const char *db_path) {
  for (int i = 0; i < all_space_num; i++) {
    Tablespace *t = get_space(i);
    if (t == nullptr) continue;
    for (DataFile *f = t->files; f; f = f->next)
      if (f->path != nullptr && std::strcmp(f->path, db_path) == 0) return true;
  }
  return false;
}

// Removes the files an intent file lists that no open tablespace holds,
// then the intent file.
void si_recover_one(const std::string &os) {
  int fd = open(os.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::string text;
  char buf[4096];
  for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(r));
  close(fd);
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string path = text.substr(at, nl - at);
    at = nl + 1;
    if (path.empty() || si_held_by_open_space(path.c_str())) continue;
    char *file = nullptr;
    try {
      file = db_path_to_os_path(path.c_str());
    } catch (const ZPEx &) {
      continue;
    }
    if (file != nullptr && unlink(file) == 0) {
      reg_sys_event("SYS_START", "SYSTEM", "", "data file %s of an unfinished tablespace change removed", path.c_str());
      si_sync_dir(file);
    }
    mc_free(file);
  }
  if (unlink(os.c_str()) == 0) si_sync_dir(os.c_str());
}

}  // namespace

int space_intent_begin(const TFile *files, int n) {
  std::string text;
  for (int i = 0; i < n; i++)
    if (files[i].path != nullptr) text += std::string(files[i].path) + "\n";
  const int id = si_next.fetch_add(1);
  char *os = si_os_path(id);
  if (os == nullptr) zp_raise(3, ERR_PATH);
  int fd = open(os, O_CREAT | O_TRUNC | O_WRONLY, 0660);
  bool ok = fd >= 0 && write_full_at(fd, text.data(), text.size(), 0) && fdatasync(fd) == 0;
  if (fd >= 0) close(fd);
  if (ok) si_sync_dir(os);
  else unlink(os);
  mc_free(os);
  if (!ok) zp_raise(3, ERR_CRE_FILE);
  return id;
}

void space_files_sync(const TFile *files, int n) {
  for (int i = 0; i < n; i++) {
    char *os = nullptr;
    try {
      os = db_path_to_os_path(files[i].path);
    } catch (const ZPEx &) {
      continue;
    }
    if (os == nullptr) continue;
    int fd = open(os, O_RDONLY);
    if (fd >= 0) {
      (void)fdatasync(fd);
      close(fd);
    }
    si_sync_dir(os);
    mc_free(os);
  }
}

void space_intent_end(int intent) {
  char *os = si_os_path(intent);
  if (os == nullptr) return;
  if (unlink(os) == 0) si_sync_dir(os);
  mc_free(os);
}

// Contract: runs once at boot, single-threaded, after the tablespaces are
// open, the redo rolled forward and the overflow stores loaded; without an
// intent file it changes nothing.
void space_intent_recover() {
  const std::string dir_db = kIntentDir;
  char *dir = db_path_to_os_path(dir_db.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  if (DIR *d = opendir(dir)) {
    const size_t np = std::strlen(kIntentPrefix), ns = std::strlen(kIntentSuffix);
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > np + ns && name.compare(0, np, kIntentPrefix) == 0 &&
          name.compare(name.size() - ns, ns, kIntentSuffix) == 0)
        found.push_back(std::string(dir) + "/" + name);
    }
    closedir(d);
  }
  mc_free(dir);
  for (const std::string &f : found) si_recover_one(f);
  if (!found.empty()) release_unopened_ov_stores();
}
