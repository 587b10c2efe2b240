// The directory trees of BACKUP ... ALL NODE on disk, and kill -9 during
// them: a table directory holds META.INFO, table.sql, index.sql and this
// node's data file, whose rows number COUNT(*) and are enciphered under a
// password; a user without schemas gives its directory only; a server
// killed during a backup over a good tree leaves a tree that restores
// whole (the old one, or the new one when the reply came), and one killed
// during a restore leaves the table absent or whole. Run by zsql_e2e,
// which starts the server again after each kill.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

int64_t le(const std::string &s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return static_cast<int64_t>(v);
}

// The rows of an uncompressed data file, counted from its bytes: the
// attribute entry (second) after its fields holds the rows, each an i64
// length and that many bytes. -1 when the layout does not hold.
int64_t data_rows(const std::string &file) {
  const std::string s = read_file(file);
  size_t at = 0;
  for (int entry = 0; entry < 2; entry++) {
    if (at + 13 > s.size()) return -1;
    const int64_t len = le(s, at, 8);
    const int64_t name = le(s, at + 9, 4);
    if (entry == 0) {
      at += static_cast<size_t>(len);
      continue;
    }
    if (s.compare(at + 13, static_cast<size_t>(name), "Zept Dump Attr") != 0) return -1;
    size_t p = at + 13 + static_cast<size_t>(name);
    const size_t end = at + static_cast<size_t>(len);
    if (le(s, p, 4) != 0) return -1;  // keyed: not countable
    p += 4;
    if (le(s, p, 4) != 0) return -1;  // compressed
    p += 4;
    int64_t rows = 0;
    while (p + 8 <= end) {
      const int64_t n = le(s, p, 8);
      if (n <= 0 || p + 8 + static_cast<size_t>(n) > end) return -1;
      p += 8 + static_cast<size_t>(n);
      rows++;
    }
    return p == end ? rows : -1;
  }
  return -1;
}

double seconds_of(ZcConn *c, const std::string &sql) {
  auto t0 = std::chrono::steady_clock::now();
  ok(c, sql);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs sql on a session of its own and kills the server after delay
// seconds; true when its reply (success) came before the kill.
bool kill_during(const Args &a, const std::string &sql, double delay) {
  ZcConn w;
  if (!connect_retry(&w, a, 60)) return false;
  std::atomic<bool> replied{false};
  std::thread t([&] {
    ZcReply r;
    if (zc_query(&w, sql, &r) && !r.failed) replied.store(true);
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server pid");
  } else {
    kill(pid, SIGKILL);
    if (wait_exit(a, ends + 1, 60).empty()) fail("the server did not end after SIGKILL");
  }
  t.join();
  zc_close(&w);
  return replied.load();
}

std::string count_of(ZcConn *c, const std::string &table) {
  ZcReply r;
  if (!run(c, "SELECT COUNT(*), SUM(A) FROM " + table, &r)) return "?";
  if (r.failed) return r.error.find("E5021") != std::string::npos ? "absent" : r.error;
  if (r.sets.empty() || r.sets[0].rows.size() != 1) return "?";
  return zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]) + "/" +
         zc_value_text(r.sets[0].cols[1].type_id, r.sets[0].rows[0][1]);
}

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    fail("cannot write " + path);
    return;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("short write of " + path);
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "allnode", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  const std::string mount = a.home + "/BACKUP";

  // The files of a table directory; the rows of the data file.
  ok(&c, "CREATE TABLE ANP (A INT PRIMARY KEY, B VARCHAR(40))");
  ok(&c, "INSERT INTO ANP VALUES (1, 'plain-marker-text')");
  for (int n = 1; n < 300; n *= 2)
    ok(&c, "INSERT INTO ANP SELECT A + " + std::to_string(n) + ", B FROM ANP WHERE A + " + std::to_string(n) +
               " <= 300");
  ok(&c, "CREATE INDEX ANP_B ON ANP (B)");
  ok(&c, "BACKUP TABLE ANP TO '/BACKUP/anp' NOCOMPRESS ALL NODE");
  const std::string dir = mount + "/anp/TABLE$ANP";
  const std::set<std::string> want = {"META.INFO", "table.sql", "index.sql", "data_0001_000000.exp"};
  expect(names_in(dir) == want, "the table directory does not hold exactly its four files");
  expect(names_in(mount + "/anp") == std::set<std::string>{"TABLE$ANP"}, "the backup left more than its tree");
  expect(data_rows(dir + "/data_0001_000000.exp") == 300,
         "data file rows: " + std::to_string(data_rows(dir + "/data_0001_000000.exp")));
  expect(scalar(&c, "SELECT COUNT(*) FROM ANP") == "300", "ANP rows");
  expect(read_file(dir + "/data_0001_000000.exp").find("plain-marker-text") != std::string::npos,
         "a plain data file does not hold the rows' text");
  expect(read_file(dir + "/table.sql").find("CREATE TABLE") != std::string::npos, "table.sql holds no CREATE TABLE");
  expect(read_file(dir + "/index.sql").find("ANP_B") != std::string::npos, "index.sql does not name ANP_B");

  // A flipped byte in a data file: the restore is refused, no table made.
  {
    const std::string f = dir + "/data_0001_000000.exp";
    std::string bytes = read_file(f);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    std::string copy = mount + "/anp_bad";
    mkdir(copy.c_str(), 0770);
    copy += "/TABLE$ANP";
    mkdir(copy.c_str(), 0770);
    for (const char *n : {"META.INFO", "table.sql", "index.sql"}) write_file(copy + "/" + n, read_file(dir + "/" + n));
    write_file(copy + "/data_0001_000000.exp", bytes);
    expect_error(&c, "RESTORE TABLE ANP RENAME TO ANP_BAD FROM '/BACKUP/anp_bad/TABLE$ANP' ALL NODE", "E30822");
    expect(scalar(&c, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'ANP_BAD'") == "0",
           "a refused restore left ANP_BAD");
  }

  // A schema tree with a file and an unfinished tree beside its table
  // directory: both are passed over.
  ok(&c, "CREATE SCHEMA ANPS");
  ok(&c, "CREATE TABLE ANPS.T (A INT)");
  ok(&c, "INSERT INTO ANPS.T VALUES (1), (2)");
  ok(&c, "BACKUP SCHEMA ANPS TO '/BACKUP/anp_s' ALL NODE");
  write_file(mount + "/anp_s/SCHEMA$ANPS/notes.txt", "not a tree");
  const std::string ghost = mount + "/anp_s/SCHEMA$ANPS/TABLE$GHOST.part";
  mkdir(ghost.c_str(), 0770);
  ok(&c, "RESTORE SCHEMA ANPS RENAME TO ANPS2 FROM '/BACKUP/anp_s/SCHEMA$ANPS' ALL NODE");
  expect(scalar(&c, "SELECT COUNT(*) FROM ANPS2.T") == "2", "ANPS2.T rows");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'GHOST%'") == "0",
         "the unfinished tree was restored");

  // Under a password the rows of the data file are enciphered too.
  ok(&c, "BACKUP TABLE ANP TO '/BACKUP/anp_enc' ENCRYPTOR IS 'Anp-pw-1234' NOCOMPRESS ALL NODE");
  const std::string enc = read_file(mount + "/anp_enc/TABLE$ANP/data_0001_000000.exp");
  expect(!enc.empty() && enc.find("plain-marker-text") == std::string::npos,
         "an enciphered data file holds the rows' text");
  expect(read_file(mount + "/anp_enc/TABLE$ANP/META.INFO").find("SYSDBA.ANP") != std::string::npos,
         "META.INFO has no entry SYSDBA.ANP");

  // A role owns no schema: its directory alone. A new user owns the empty
  // schema of its name: one empty schema directory.
  ok(&c, "CREATE ROLE ANPR");
  ok(&c, "BACKUP USER ANPR TO '/BACKUP/anp_u' ALL NODE");
  expect(names_in(mount + "/anp_u") == std::set<std::string>{"USER$ANPR"}, "BACKUP USER made more than USER$ANPR");
  for (const std::string &n : names_in(mount + "/anp_u/USER$ANPR")) fail("USER$ANPR holds " + n);
  ok(&c, "CREATE USER ANPU IDENTIFIED BY 'Qx_pw_98765'");
  ok(&c, "BACKUP USER ANPU TO '/BACKUP/anp_u' ALL NODE");
  expect(names_in(mount + "/anp_u/USER$ANPU") == std::set<std::string>{"SCHEMA$ANPU"},
         "USER$ANPU does not hold exactly SCHEMA$ANPU");
  for (const std::string &n : names_in(mount + "/anp_u/USER$ANPU/SCHEMA$ANPU")) fail("SCHEMA$ANPU holds " + n);

  // A backup killed over a good tree: the tree restores whole.
  ok(&c, "CREATE TABLE AKT (A INT PRIMARY KEY, B VARCHAR(200))");
  ok(&c, "INSERT INTO AKT VALUES (1, REPEAT('b', 200))");
  for (int n = 1; n < 1000; n *= 2)
    ok(&c, "INSERT INTO AKT SELECT A + " + std::to_string(n) + ", B FROM AKT WHERE A + " + std::to_string(n) +
               " <= 1000");
  ok(&c, "BACKUP TABLE AKT TO '/BACKUP/an_kt' ALL NODE");
  const std::string small = count_of(&c, "AKT");
  for (int n = 1000; n < 40000; n *= 2)
    ok(&c, "INSERT INTO AKT SELECT A + " + std::to_string(n) + ", B FROM AKT WHERE A + " + std::to_string(n) +
               " <= 40000");
  const std::string full = count_of(&c, "AKT");

  // A running ALL NODE table backup is listed: the table (model 4) under
  // the statement's path and this node's data file (model 5) under its
  // directory. Backups are repeated until a look falls inside one.
  {
    ZcConn w;
    if (!connect_retry(&w, a, 60)) return 1;
    std::atomic<bool> finished{false};
    std::thread t([&] {
      for (int i = 0; i < 200 && !finished.load(); i++) {
        ZcReply r;
        zc_query(&w, "BACKUP TABLE AKT TO '/BACKUP/an_list' ALL NODE", &r);
        if (r.failed) fail("BACKUP TABLE AKT: " + r.error);
      }
      finished.store(true);
    });
    bool table_seen = false, file_seen = false;
    while (!finished.load() && !(table_seen && file_seen)) {
      ZcReply r;
      if (!run(&c, "SELECT NODEID, TYPE, MODEL, PATH FROM SYS_ALL_RESTORES", &r) || r.failed) break;
      if (r.sets.empty()) continue;
      const ZcResultSet &rs = r.sets[0];
      for (const auto &row : rs.rows) {
        const std::string key = zc_value_text(rs.cols[0].type_id, row[0]) + "," +
                                zc_value_text(rs.cols[1].type_id, row[1]) + "," +
                                zc_value_text(rs.cols[2].type_id, row[2]);
        const std::string path = zc_value_text(rs.cols[3].type_id, row[3]);
        if (key == "1,1,4" && path == "/BACKUP/an_list") table_seen = true;
        if (key == "1,1,5" && path == "/BACKUP/an_list/TABLE$AKT.part") file_seen = true;
      }
    }
    finished.store(true);
    t.join();
    zc_close(&w);
    expect(table_seen && file_seen, "SYS_ALL_RESTORES did not list the table and its data file");
    expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES after the backups");
  }
  const double backup_s = seconds_of(&c, "BACKUP TABLE AKT TO '/BACKUP/an_kt_probe' ALL NODE");
  zc_close(&c);
  const bool backup_done = kill_during(a, "BACKUP TABLE AKT TO '/BACKUP/an_kt' ALL NODE", backup_s / 2);
  if (!connect_retry(&c, a, 180)) return 1;
  ok(&c, "RESTORE TABLE AKT RENAME TO AKT_OLD FROM '/BACKUP/an_kt/TABLE$AKT' ALL NODE");
  const std::string got = count_of(&c, "AKT_OLD");
  expect(got == full || (!backup_done && got == small), "the tree after a killed BACKUP restores " + got);
  ok(&c, "DROP TABLE AKT_OLD");
  // The next backup over it starts afresh and finishes whole.
  ok(&c, "BACKUP TABLE AKT TO '/BACKUP/an_kt' ALL NODE");
  expect(names_in(mount + "/an_kt") == std::set<std::string>{"TABLE$AKT"}, "a backup after the kill left a second tree");

  // A restore killed half way: the table is absent or whole.
  const double restore_s = seconds_of(&c, "RESTORE TABLE AKT RENAME TO AKT_PROBE FROM '/BACKUP/an_kt/TABLE$AKT' ALL NODE");
  ok(&c, "DROP TABLE AKT_PROBE");
  zc_close(&c);
  const bool restore_done =
      kill_during(a, "RESTORE TABLE AKT RENAME TO AKT_NEW FROM '/BACKUP/an_kt/TABLE$AKT' ALL NODE", restore_s / 2);
  if (!connect_retry(&c, a, 180)) return 1;
  const std::string after = count_of(&c, "AKT_NEW");
  if (restore_done)
    expect(after == full, "AKT_NEW after its acknowledged restore: " + after);
  else
    expect(after == "absent" || after == full, "AKT_NEW after a killed restore: " + after);
  if (after == "absent") ok(&c, "RESTORE TABLE AKT RENAME TO AKT_NEW FROM '/BACKUP/an_kt/TABLE$AKT' ALL NODE");
  expect(count_of(&c, "AKT_NEW") == full, "AKT_NEW restored again: " + count_of(&c, "AKT_NEW"));
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES is not empty");
  for (const char *t : {"AKT", "AKT_NEW", "ANP"}) ok(&c, std::string("DROP TABLE ") + t);
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
