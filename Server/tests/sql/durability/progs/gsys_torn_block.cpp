// A kill that tears the write of a gstore control block (GSYS1.SYS) leaves
// a database that starts again, with the gstores the roll-forward restores.
//
// A kill during the write of an 8 KiB block can leave the file with one
// memory page of the new image and one of the old: the block's check value
// (in its first page) then fails. The program copies the first blocks of
// GSYS1.SYS, creates tables (each takes gstore records from the free list,
// written through to the file), kills the server at once and, with the
// server held down, puts back the old second page of one block whose slots
// changed there, as such a torn write leaves it. After the restart the
// tables must exist and take rows; the server must not refuse to start
// over the block's check value. Exits 78 (skipped) when no created table
// changed a second page.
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

constexpr int kTables = 24;
constexpr int kBlocks = 64;  // blocks of GSYS1.SYS compared

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// GSYS1.SYS of the database in a.home, placed by the mount table.
std::string gsys_file(const Args &a) {
  for (const std::string &l : lines_of(read_file(a.root + "/SETUP/mount.ini"))) {
    std::string t = trim(l);
    if (t.rfind("/CATA", 0) == 0 && t.size() > 5 && (t[5] == ' ' || t[5] == '\t'))
      return a.home + "/" + trim(t.substr(5)) + "/GSYS1.SYS";
  }
  return a.home + "/ZHOME/CATA/GSYS1.SYS";
}

int block_size(const Args &a) {
  std::string ini = read_file(a.root + "/SETUP/zept.ini");
  size_t p = ini.find("block_size");
  if (p == std::string::npos) return 8192;
  p = ini.find('=', p);
  return p == std::string::npos ? 8192 : std::atoi(ini.c_str() + p + 1);
}

std::string table(int i) { return "gtb_t" + std::to_string(i); }

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "gsys_torn_block", &a)) return 2;
  const std::string path = gsys_file(a);
  const int bs = block_size(a);
  const size_t half = static_cast<size_t>(bs) / 2;
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
  for (int i = 0; i < kTables; i++) {
    ZcReply r;
    run(&c, "DROP TABLE " + table(i), &r);  // a leftover of an earlier run
  }
  const std::string before = read_file(path);
  if (before.size() < static_cast<size_t>(bs) * kBlocks) return fail("cannot read " + path), 1;
  for (int i = 0; i < kTables; i++) expect_ok(&c, "CREATE TABLE " + table(i) + " (id INT PRIMARY KEY, v VARCHAR(20))");
  zc_close(&c);
  if (failures()) return 1;

  const std::string hold = a.root + "/server.hold";
  size_t ends;
  std::string st;
  if (!hold_and_stop(a, SIGKILL, &ends, &st)) return 1;
  expect(st == "signal 9", "the server ended with \"" + st + "\", expected signal 9");

  // The first block whose second page changed gets its old second page back.
  const std::string after = read_file(path);
  int torn = -1;
  for (int b = 0; b < kBlocks && torn < 0 && after.size() >= before.size(); b++) {
    const size_t off = static_cast<size_t>(b) * static_cast<size_t>(bs);
    if (before.compare(off + half, half, after, off + half, half) != 0) torn = b;
  }
  if (torn >= 0) {
    const off_t off = static_cast<off_t>(torn) * bs + static_cast<off_t>(half);
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || pwrite(fd, before.data() + off, half, off) != static_cast<ssize_t>(half)) fail("cannot write " + path);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    std::fprintf(stderr, "gsys_torn_block: tore block %d of %s\n", torn, path.c_str());
  }
  unlink(hold.c_str());
  if (!connect_retry(&c, a, test_ms(120000) / 1000.0)) return fail("the server does not start again"), 1;
  for (int i = 0; i < kTables; i++) {
    expect_ok(&c, "INSERT INTO " + table(i) + " VALUES (1, 'one'), (2, 'two')");
    expect(scalar(&c, "SELECT COUNT(*) FROM " + table(i)) == "2", table(i) + " holds its two rows");
    expect_ok(&c, "DROP TABLE " + table(i));
  }
  zc_close(&c);
  if (torn < 0) {
    std::fprintf(stderr, "gsys_torn_block: no created table changed the second page of a control block\n");
    return failures() == 0 ? 78 : 1;
  }
  return failures() == 0 ? 0 : 1;
}
