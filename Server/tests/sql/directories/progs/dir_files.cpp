// What CREATE and DROP DIR do to the files of the server's home: run by
// zsql_e2e (arguments there). Everything it makes lies in the home.
//
// 1. CREATE DIR makes a directory of mode 0770; one below a regular file
//    fails (never reported as made).
// 2. DROP DIR of a regular file fails and the file stays.
// 3. DROP DIR removes a tree with its files and sub-directories; symbolic
//    links in it go, while the directory and file they point to (outside the
//    tree) keep their contents.
// 4. A path whose last component is a symbolic link is refused (one that
//    leads out of the mount as leaving the database directories) and the
//    link and its target stay; '/BACKUP/../DATA/.' leaves the data mount
//    as it was.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void write_text(const std::string &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

void check_create(ZcConn *c, const std::string &backup) {
  expect_ok(c, "CREATE DIR '/BACKUP/f_mode'");
  struct stat st;
  expect(stat((backup + "/f_mode").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0770,
         "CREATE DIR: /BACKUP/f_mode is not a directory of mode 0770");
  write_text(backup + "/f_plain.txt", "plain");
  expect_error(c, "CREATE DIR '/BACKUP/f_plain.txt/x'", "E3014");
  expect(!exists(backup + "/f_plain.txt/x"), "a directory below a file");
}

void check_drop(ZcConn *c, const Args &a, const std::string &backup) {
  expect_error(c, "DROP DIR '/BACKUP/f_plain.txt'", "E19067");
  expect(std::ifstream(backup + "/f_plain.txt").good(), "DROP DIR of a file removed the file");

  // A tree with links to a directory and a file outside it.
  const std::string keep = a.home + "/f_keep";
  mkdir(keep.c_str(), 0770);
  write_text(keep + "/precious", "p");
  expect_ok(c, "CREATE DIR '/BACKUP/f_tree'");
  expect_ok(c, "CREATE DIR '/BACKUP/f_tree/s'");
  expect_ok(c, "CREATE DIR '/BACKUP/f_tree/s/deeper'");
  write_text(backup + "/f_tree/a.txt", "a");
  write_text(backup + "/f_tree/s/deeper/c.txt", "c");
  expect(symlink(keep.c_str(), (backup + "/f_tree/s/to_dir").c_str()) == 0, "symlink to_dir");
  expect(symlink((keep + "/precious").c_str(), (backup + "/f_tree/to_file").c_str()) == 0, "symlink to_file");
  expect_ok(c, "DROP DIR '/BACKUP/f_tree'");
  expect(!exists(backup + "/f_tree"), "DROP DIR left /BACKUP/f_tree");
  expect(std::ifstream(keep + "/precious").good() && names_in(keep).size() == 3,
         "DROP DIR reached through a link: the directory outside lost files");

  // The statement's own path is a link: refused, nothing removed.
  expect(symlink((backup + "/f_mode").c_str(), (backup + "/f_link").c_str()) == 0, "symlink f_link");
  write_text(backup + "/f_mode/inside", "i");
  expect_error(c, "DROP DIR '/BACKUP/f_link'", "E19067");
  expect(exists(backup + "/f_link") && exists(backup + "/f_mode/inside"), "DROP DIR of a link removed something");
  // A link out of the mount: the path leaves the database directories.
  expect(symlink(keep.c_str(), (backup + "/f_out").c_str()) == 0, "symlink f_out");
  expect_error(c, "DROP DIR '/BACKUP/f_out'", "E3120");
  expect(exists(backup + "/f_out") && std::ifstream(keep + "/precious").good(), "DROP DIR of a link out removed something");

  const std::string data = a.home + "/ZHOME/DATA";
  const std::set<std::string> before = names_in(data);
  expect(before.size() > 2, "the data mount is empty");
  expect_error(c, "DROP DIR '/BACKUP/../DATA/.'", "E19067");
  expect(names_in(data) == before, "DROP DIR '/BACKUP/../DATA/.' changed the data mount");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "dir_files", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  const std::string backup = a.home + "/BACKUP";
  check_create(&c, backup);
  check_drop(&c, a, backup);
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
