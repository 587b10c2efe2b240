// BACKUP SYSTEM on the fixture's server: an offline full backup closes the
// other sessions, reports its steps and writes a finished header; a full
// backup with APPEND TO and one by a user other than the administrator are
// refused with nothing written; an INCREMENT appended right after the full
// one copies no data block, one after an UPDATE only some; an INCREMENT
// onto a file whose header numbers are zeros is refused; an ONLINE backup
// carries the redo range; a backup outside the system database and a
// second one while one runs are refused. The file layout is parsed here. Run by zsql_e2e.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

uint64_t le(const std::string &f, size_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(f[off + static_cast<size_t>(i)]);
  return v;
}

struct Entry {
  std::string name;
  size_t data = 0, len = 0;
};

std::vector<Entry> entries_of(const std::string &f) {
  std::vector<Entry> out;
  for (size_t off = 0; off + 13 <= f.size();) {
    const uint64_t l = le(f, off, 8);
    const uint32_t nl = static_cast<uint32_t>(le(f, off + 9, 4));
    if (l == 0 || off + l > f.size()) break;
    out.push_back({f.substr(off + 13, nl), off + 13 + nl, static_cast<size_t>(l) - 13 - nl});
    off += static_cast<size_t>(l);
  }
  return out;
}

// The data blocks a data-file entry of a data space (kind 2) holds: the
// records after its head and, for a first file, its first chunk.
struct DataEntry {
  int kind = -1;
  int index = -1;
  size_t body = 0;  // bytes after the head
};

DataEntry data_entry(const std::string &f, const Entry &e) {
  DataEntry d;
  if (e.len < 32) return d;
  d.kind = static_cast<int>(le(f, e.data, 4));
  d.index = static_cast<int>(le(f, e.data + 16, 4));
  d.body = e.len - 32;
  return d;
}

void write_bytes(const std::string &p, const std::string &b) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << b;
}

bool has_message(const ZcReply &r, const std::string &m) {
  for (const std::string &x : r.messages)
    if (x == m) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "sys_backup", &a)) return 2;
  ZcConn c, other;
  if (!open_session(&c, a) || !open_session(&other, a)) return 1;
  ok(&c, "CREATE TABLE SB (A INT PRIMARY KEY, B VARCHAR(100))");
  for (int k = 0; k < 3; k++)
    ok(&c, "INSERT INTO SB SELECT LEVEL + " + std::to_string(k * 1000) +
               ", REPEAT('b', 100) FROM DUAL CONNECT BY LEVEL <= 1000");
  ok(&c, "COMMIT");
  expect(scalar(&other, "SELECT COUNT(*) FROM SB") == "3000", "the other session reads");

  // Offline full backup.
  ZcReply r;
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/sys1' NOCOMPRESS", &r);
  expect(!r.messages.empty() && r.messages.front() == "prepare system backup,close other db connection",
         "the first message announces the closing");
  expect(has_message(r, "create new backup file,start backing up entire system"), "the create message");
  expect(!r.messages.empty() && r.messages.back() == "backup system finish", "the last message");
  ZcReply o;
  expect(!zc_query(&other, "SELECT 1 FROM DUAL", &o) || o.failed, "the other session was closed");
  zc_close(&other);
  const std::string full = read_file(a.home + "/BACKUP/sys1");
  const std::vector<Entry> fe = entries_of(full);
  if (fe.size() < 5) {
    fail("the backup has " + std::to_string(fe.size()) + " entries");
    return 1;
  }
  expect(fe[0].name == "Zept Backup File", "header entry first");
  expect(full.compare(fe[0].data, 18, std::string("S\x0d\x00\x00\x00ZeptDB 12.0.0", 18)) == 0, "version S-text");
  for (int i = 0; i < 3; i++) expect(le(full, fe[0].data + 18 + 8 * i, 8) != 0, "header number " + std::to_string(i));
  expect(fe[1].name == "Zept Dump Attr" && fe[2].name == "$CtlInfo", "attribute and control entries");
  expect(fe.back().name == "$CHECK", "the check entry last");
  size_t full_body = 0;
  int data_files = 0;
  for (const Entry &e : fe) {
    if (e.name.empty() || e.name[0] == '$' || e.name.rfind("Zept ", 0) == 0) continue;
    const DataEntry d = data_entry(full, e);
    expect(d.kind == 0 || d.kind == 1 || d.kind == 2 || d.kind == 5, e.name + " kind " + std::to_string(d.kind));
    if (d.kind == 2) {
      full_body += d.body;
      data_files++;
    }
  }
  expect(data_files > 0, "data-file entries of data spaces");
  for (const Entry &e : fe) expect(e.name != "$XLOG", "an offline backup has no redo entry");

  // Refusals leave the file as it was.
  expect_error(&c, "BACKUP SYSTEM APPEND TO '/BACKUP/sys1'", "E30829");
  expect_error(&c, "BACKUP SYSTEM TO '/BACKUP/../sys1'", "E");
  ok(&c, "CREATE USER SBU IDENTIFIED BY 'Pass-word-9'");
  ok(&c, "GRANT BACKUP TO SBU");
  {
    ZcConn u;
    if (login_user(&u, a, "SBU", "Pass-word-9")) {
      expect_error(&u, "BACKUP SYSTEM TO '/BACKUP/sys_u'", "E18012");
      zc_close(&u);
    }
  }
  expect(read_file(a.home + "/BACKUP/sys1") == full, "refusals leave the file alone");

  // Another database than the system one: the administrator is refused.
  ok(&c, "CREATE DATABASE SBD");
  {
    ZcConn d;
    if (open_session(&d, a) && ok(&d, "USE SBD")) expect_error(&d, "BACKUP SYSTEM TO '/BACKUP/sys_d'", "E18012");
    zc_close(&d);
  }

  // One system backup at a time: an ONLINE one waits for a transaction
  // that writes (held open here), and meanwhile a second is refused before
  // it opens its file (an append to a missing file answers E30831 only
  // while no backup runs). The writer's commit lets the first one end.
  {
    ZcConn w, b;
    if (ok(&c, "CREATE TABLE SBW (A INT)") && open_session(&w, a) && open_session(&b, a) &&
        ok(&w, "SET AUTO_COMMIT OFF") && ok(&w, "INSERT INTO SBW VALUES (1)")) {
      std::atomic<bool> done{false};
      ZcReply br;
      // The probes below hold the flag for a moment too: the first backup
      // is sent again while one of them is what it met.
      std::thread first([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(20000));
        do {
          br = ZcReply{};
          if (!zc_query(&b, "BACKUP SYSTEM TO '/BACKUP/sys_on1' ONLINE", &br)) break;
        } while (br.failed && br.error.find("E31178") != std::string::npos && std::chrono::steady_clock::now() < until);
        done = true;
      });
      bool refused = false;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(20000));
      while (!refused && !done.load() && std::chrono::steady_clock::now() < end) {
        ZcReply r;
        if (!zc_query(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sys_none' ONLINE", &r)) break;
        refused = r.failed && r.error.find("E31178") != std::string::npos;
        if (!refused && (!r.failed || r.error.find("E30831") == std::string::npos)) {
          fail("the second backup: " + (r.failed ? r.error : std::string("succeeded")));
          break;
        }
      }
      expect(refused, "a second system backup while one runs is refused with E31178");
      ok(&w, "COMMIT");
      first.join();
      expect(!br.failed, "the first backup ends once the writer commits: " + br.error);
    }
    zc_close(&w);
    zc_close(&b);
  }

  // INCREMENT right after: heads and first chunks only.
  ok(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sys1' NOCOMPRESS", &r);
  expect(has_message(r, "open backup file,start backing up system increment data"), "the append message");
  const std::string inc1 = read_file(a.home + "/BACKUP/sys1");
  const std::vector<Entry> ie = entries_of(inc1);
  int ctls = 0;
  size_t inc_body = 0;
  for (const Entry &e : ie) {
    if (e.name == "$CtlInfo") ctls++;
    if (e.data < full.size() - 200 || e.name.empty() || e.name[0] == '$' || e.name.rfind("Zept ", 0) == 0) continue;
    const DataEntry d = data_entry(inc1, e);
    if (d.kind != 2) continue;
    inc_body += d.body;
    if (d.index > 0) expect(d.body == 0, e.name + ": an unchanged later file holds " + std::to_string(d.body));
  }
  expect(ctls == 2, "two control entries after one append");
  for (int i = 0; i < 3; i++) expect(le(inc1, ie[0].data + 18 + 8 * i, 8) != 0, "appended header number");

  // After an update only the changed blocks.
  ok(&c, "UPDATE SB SET B = REPEAT('c', 100) WHERE A <= 1000");
  ok(&c, "COMMIT");
  ok(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sys1' NOCOMPRESS");
  const std::string inc2 = read_file(a.home + "/BACKUP/sys1");
  size_t inc2_body = 0;
  for (const Entry &e : entries_of(inc2)) {
    if (e.data < inc1.size() - 200 || e.name.empty() || e.name[0] == '$' || e.name.rfind("Zept ", 0) == 0) continue;
    const DataEntry d = data_entry(inc2, e);
    if (d.kind == 2) inc2_body += d.body;
  }
  expect(inc2_body > inc_body, "the update's blocks are copied");
  expect(inc2_body < full_body, "an increment copies less than the full backup: " + std::to_string(inc2_body) +
                                    " of " + std::to_string(full_body));

  // An unfinished header: refused, the file untouched.
  std::string zeros = full;
  for (int i = 0; i < 24; i++) zeros[fe[0].data + 18 + static_cast<size_t>(i)] = 0;
  write_bytes(a.home + "/BACKUP/sys_zero", zeros);
  expect_error(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sys_zero'", "E31199");
  expect(read_file(a.home + "/BACKUP/sys_zero") == zeros, "the unfinished file is left alone");
  write_bytes(a.home + "/BACKUP/sys_tab", "no backup");
  expect_error(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sys_tab'", "E");
  expect_error(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/sys_nofile'", "E30831");

  // Online, with a password: the redo entry comes last before the check.
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/sys_on' ONLINE ENCRYPTOR IS 'Online-pw-1' NOCOMPRESS", &r);
  expect(r.messages.empty() || r.messages.front() != "prepare system backup,close other db connection",
         "an online backup closes nothing");
  const std::vector<Entry> oe = entries_of(read_file(a.home + "/BACKUP/sys_on"));
  expect(oe.size() >= 2 && oe[oe.size() - 2].name == "$XLOG", "the redo entry of an online backup");
  expect(read_file(a.home + "/BACKUP/sys_on").find("Online-pw-1") == std::string::npos, "no password in clear");
  expect(scalar(&c, "SELECT COUNT(*) FROM SB WHERE B = REPEAT('c', 100)") == "1000", "the server works on");

  // SIGKILL while a full backup over the file is being written, offline
  // and plain, or online and compressed (its units written by a thread of
  // their own): the file stays the last good one and the server starts
  // again.
  const struct {
    const char *sql;
    off_t written;  // the temporary file holds this much when the kill comes
  } kills[] = {{"BACKUP SYSTEM TO '/BACKUP/sys1' NOCOMPRESS", 1000000}, {"BACKUP SYSTEM TO '/BACKUP/sys1' ONLINE", 65536}};
  for (const auto &k : kills) {
    ZcConn w;
    if (!open_session(&w, a)) break;
    const size_t ends = exit_count(a);
    // What the kill before left is not this backup's.
    const std::string part = a.home + "/BACKUP/sys1.part";
    unlink(part.c_str());
    std::thread t([&] {
      ZcReply wr;
      zc_query(&w, k.sql, &wr);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(30000));
    struct stat st;
    while ((stat(part.c_str(), &st) != 0 || st.st_size < k.written) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t pid = server_pid(a);
    if (pid > 0) kill(pid, SIGKILL);
    expect(!wait_exit(a, ends + 1, 60).empty(), std::string("the server ends after SIGKILL: ") + k.sql);
    t.join();
    zc_close(&w);
    expect(read_file(a.home + "/BACKUP/sys1") == inc2, std::string("a killed backup leaves the last good file: ") + k.sql);
    zc_close(&c);
    if (connect_retry(&c, a, test_ms(60000) / 1000.0))
      expect(scalar(&c, "SELECT COUNT(*) FROM SB") == "3000", "the server works after the kill");
  }
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
