// A data block damaged on disk is refused on read, never returned as data.
//
// BD_T and BD_OK get rows whose texts carry a marker unique to this run.
// The server is stopped cleanly and held down (zsql_e2e's server.hold); in
// the data files (home/SETUP/datafile.ini, placed by the mount table) the
// marker of one BD_T row is found and one byte of it overwritten, inside
// the rows area of its block, so the block's check value no longer
// matches. Once the server is back:
// - a scan of BD_T and a lookup of the damaged row fail with the block
//   error (329, "... 数据块 ... 错误") and no row carries the damaged text;
// - BD_OK, whose blocks are whole, reads back unchanged.
// It leaves the damaged table behind, so it runs after the other programs
// of this directory (their names sort before it).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kRows = 40;
constexpr int kDamaged = 17;

std::string marker(const std::string &kind, const std::string &salt, int id) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", id);
  return kind + "-" + salt + "-" + b;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The data files of the database in `home`: the #DATA_FILES lines of
// datafile.ini, with their first path part placed by the mount table.
std::vector<std::string> data_files(const Args &a) {
  std::map<std::string, std::string> mounts;
  for (const std::string &l : lines_of(read_file(a.root + "/SETUP/mount.ini"))) {
    std::string t = trim(l);
    size_t sp = t.find_first_of(" \t");
    if (t.empty() || t[0] != '/' || sp == std::string::npos) continue;
    mounts[t.substr(0, sp)] = trim(t.substr(sp));
  }
  std::vector<std::string> out;
  bool in_data = false;
  for (const std::string &l : lines_of(read_file(a.home + "/SETUP/datafile.ini"))) {
    std::string t = trim(l);
    if (!t.empty() && t[0] == '#') {
      in_data = t == "#DATA_FILES";
      continue;
    }
    if (!in_data || t.empty()) continue;
    size_t sl = t.find('/', 1);
    std::string head = sl == std::string::npos ? t : t.substr(0, sl);
    auto it = mounts.find(head);
    std::string dir = it == mounts.end() ? "." + head : it->second;
    out.push_back(a.home + "/" + dir + (sl == std::string::npos ? "" : t.substr(sl)));
  }
  return out;
}

int block_size(const Args &a) {
  std::string ini = read_file(a.root + "/SETUP/zept.ini");
  size_t p = ini.find("block_size");
  if (p == std::string::npos) return 8192;
  p = ini.find('=', p);
  return p == std::string::npos ? 8192 : std::atoi(ini.c_str() + p + 1);
}

// Overwrites the first byte of every copy of `text` in `path` with 'X';
// returns the file offsets changed.
std::vector<long> damage(const std::string &path, const std::string &text) {
  std::vector<long> at;
  std::string data = read_file(path);
  for (size_t p = data.find(text); p != std::string::npos; p = data.find(text, p + 1)) at.push_back(static_cast<long>(p));
  if (at.empty()) return at;
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) {
    fail("cannot open " + path + " to damage it");
    return {};
  }
  for (long off : at)
    if (pwrite(fd, "X", 1, off) != 1) fail("cannot write into " + path);
  fsync(fd);
  close(fd);
  return at;
}

bool has_text(const ZcReply &r, const std::string &text) {
  for (const ZcResultSet &s : r.sets)
    for (const auto &row : s.rows)
      for (const ZcValue &v : row)
        if (v.bytes.find(text) != std::string::npos) return true;
  return false;
}

bool is_block_error(const ZcReply &r) {
  return r.failed && r.error.find("数据块") != std::string::npos && r.error.find("错误") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "read_damaged_block", &a)) return 2;
  const std::string salt = std::to_string(getpid()) + "q" + std::to_string(time(nullptr) % 100000);
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  for (const char *t : {"BD_T", "BD_OK"}) {
    expect_ok(&c, std::string("CREATE TABLE ") + t + " (id INT PRIMARY KEY, tag VARCHAR(60))");
    std::string vals;
    for (int i = 1; i <= kRows; i++)
      vals += (i > 1 ? ", (" : "(") + std::to_string(i) + ", '" + marker(t[3] == 'T' ? "BDT" : "BDOK", salt, i) + "')";
    expect_ok(&c, std::string("INSERT INTO ") + t + " VALUES " + vals);
  }
  zc_close(&c);
  if (failures()) return 1;

  // A clean stop, held down until the damage is done.
  const std::string hold = a.root + "/server.hold";
  size_t ends;
  std::string st;
  if (!hold_and_stop(a, SIGTERM, &ends, &st)) return 1;
  expect(st.rfind("exit", 0) == 0, "the server stops on SIGTERM, ended with \"" + st + "\"");

  const std::string target = marker("BDT", salt, kDamaged);
  const int bs = block_size(a);
  std::vector<std::string> files = data_files(a);
  int copies = 0;
  for (const std::string &f : files)
    for (long off : damage(f, target)) {
      copies++;
      std::fprintf(stderr, "read_damaged_block: damaged %s at %ld (block %ld, byte %ld)\n", f.c_str(), off, off / bs,
                   off % bs);
      expect(off % bs >= 24, "the marker lies in the rows area of its block");
    }
  expect(copies > 0, "the row's marker is in a data file (" + std::to_string(files.size()) + " files searched)");
  unlink(hold.c_str());
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return 1;

  const std::string damaged = "X" + target.substr(1);
  ZcReply r;
  for (const std::string &q : std::vector<std::string>{"SELECT id, tag FROM BD_T", "SELECT tag FROM BD_T WHERE id = " + std::to_string(kDamaged),
                              "SELECT COUNT(*), MAX(tag) FROM BD_T"}) {
    if (!run(&c, q, &r)) break;
    expect(is_block_error(r), q + ": the block error (329) expected, got " +
                                  (r.failed ? r.error : std::to_string(r.sets.empty() ? 0 : r.sets[0].rows.size()) + " rows"));
    expect(!has_text(r, damaged), q + ": the damaged text was returned");
  }
  if (run(&c, "SELECT id, tag FROM BD_OK ORDER BY id", &r)) {
    bool same = !r.failed && !r.sets.empty() && r.sets[0].rows.size() == kRows;
    for (size_t i = 0; same && i < r.sets[0].rows.size(); i++)
      same = zc_value_text(r.sets[0].cols[1].type_id, r.sets[0].rows[i][1]) == marker("BDOK", salt, static_cast<int>(i) + 1);
    expect(same, "BD_OK reads back unchanged: " + r.error);
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
