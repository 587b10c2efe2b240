// The mount table: maps the first component of a database path (a mount
// name such as /DATA) to a directory of the operating system. Loaded from
// SETUP/mount.ini at start-up; every file of the server is opened through it.
#pragma once

#include <cstdint>

// One mount, or one entry of a directory listing. Zero-filled when made.
struct DirEntry {
  DirEntry *next;   // next mount, or next entry of a listing
  char *db_path;    // mount name, or database path of a listed entry (null
                    // when the entry's OS path maps back to no mount)
  char *os_path;    // OS directory of a mount, or OS path of a listed entry
  char name[522];   // bare file name of a listed entry (empty for mounts)
  uint8_t is_dir;
  uint8_t is_sys;   // 1 for a mount read from the mount file
};

// A directory listing, chained through DirEntry::next, in the caller's
// current memory context.
struct DirList {
  DirEntry *first;
  DirEntry *last;
  int32_t num;
};

extern DirEntry *fir_mount;     // the mount list
extern char *mount_file_path;   // OS path of mount.ini, null until loaded

// The standard mounts, in the order they are made sure of at start-up.
struct StdMount {
  const char *name;
  const char *def_dir;
};
enum { STD_MOUNT_NUM = 8 };
extern const StdMount std_mounts[STD_MOUNT_NUM];

void load_mount_info(const char *dir);
void add_mount(const char *name, const char *os_dir);
void save_mount();
// Start-up: every standard mount gets its directory (./ZHOME after /ZPLOG);
// a mount missing from the file is created with its default directory and
// appended to the file. False when a directory cannot be made.
bool init_std_mounts();

const char *find_path_map(const char *name);
DirEntry *find_dir(const char *path);
// The path itself when nothing changes, else a new string; error 1389 when
// ".." climbs above the root.
const char *normalized_db_path(const char *path);
// Null when no mount covers the path; error 1389 when the path leaves the
// database directories (by "..", or by a symbolic link out of its mount).
char *db_path_to_os_path(const char *path);
char *os_path_to_db_path(const char *path);
char *make_path_name(const char *dir, const char *name);
DirList *get_dirs(const char *path);

// How drop_dir ended.
enum DropDirEnd {
  DROP_DIR_DONE,         // the directory and everything below it are gone
  DROP_DIR_ABSENT,       // no mapping, or nothing at the mapped path
  DROP_DIR_NOT_DIR,      // the mapped path is a file, a symbolic link or
                         // anything else but a directory: left alone
  DROP_DIR_HOLDS_MOUNT,  // the directory is, or holds, a mount's directory
                         // or the working directory: left alone
  DROP_DIR_FAILED,       // an entry could not be removed; what could be
                         // removed is gone
};
// Removes the directory a database path maps to with everything below it:
// files first, sub-directories depth-first, then the directory. Symbolic
// links are removed, never followed, and a directory of another file system
// mounted below is left in place (DROP_DIR_FAILED). Error 1389 when the path
// leaves the database directories.
DropDirEnd drop_dir(const char *path);
char *build_arch_path(int arch_mode, int file_no);
char *cata_install_dir(int node);
char *cata_work_dir(int node);
