// What change capture writes to the modify-log files, read back with the
// programs' own reader (modi_reader.h):
// - registering a table ships one "load meta" definition (into the meta
//   files too), a second registration nothing;
// - the committed inserts, updates and deletes of the registered table are
//   in the data files with FPOS equal to their offset, FNO their file and a
//   commit time; a rolled-back transaction, the work undone by ROLLBACK TO
//   SAVEPOINT, a failed statement inside a transaction and the changes of a
//   session with DISABLE_BINLOG leave no record; a table not registered
//   ships nothing;
// - a registration or unregistration rolled back leaves capture as it was;
// - with the database registered, CREATE USER and CREATE DATABASE LINK
//   leave their passwords in no file, and a view's definition ships;
// - a schema registered while its table is open ships that table's rows
//   from then on, and the definition and rows of a table created in it;
// - SWITCH_FILE ends every partition's file with an end record, the next
//   begins at file 1 and SYS_MODIFY_LOGS says MAX_FILE_NO 1.
#include <map>
#include <set>

#include "modi_reader.h"
#include "../../progs/prog_util.h"

using namespace prog;
using namespace modi_reader;

namespace {

constexpr int kParts = 8;  // modify_log_parti_num's default
constexpr int kDb = 1;     // the fixture's sessions work in the system database

struct Seen {
  std::set<int32_t> inserted, updated, deleted;
  int load_meta = 0;
  std::vector<Rec> all;
};

Seen scan(const Args &a, int table_id, int unreg_id) {
  Seen s;
  for (int p = 0; p < kParts; p++) {
    std::string bad;
    std::vector<Rec> recs = read_log(a, kDb, p, &bad);
    if (!bad.empty()) fail(bad);
    for (const Rec &r : recs) {
      s.all.push_back(r);
      expect(r.fpos == r.offset, "partition " + std::to_string(p) + ": FPOS " + std::to_string(r.fpos) +
                                     " of the record at " + std::to_string(r.offset));
      expect(r.fno == r.file, "partition " + std::to_string(p) + ": FNO " + std::to_string(r.fno) + " in file " +
                                  std::to_string(r.file));
      expect(r.parti == p, "a record of partition " + std::to_string(r.parti) + " in the log of " + std::to_string(p));
      if (r.action == 8 && r.data.find("load meta") != std::string::npos && r.obj == table_id) s.load_meta++;
      // Definition and control records carry the caller's object id.
      if (r.action >= 8) continue;
      // Other files of the directory register tables of their own.
      if (r.obj == unreg_id) fail("a row record (ACTION " + std::to_string(r.action) + ") of FS.UT, not registered");
      if (r.obj != table_id) continue;
      expect(r.ctime != 0, "a row record without a commit time");
      int32_t id = 0;
      std::string name;
      if (r.action == 1) {
        expect(insert_first_int(r, &id, &name), "an insert record that does not parse");
        expect(name == "FS.FT", "the insert record names \"" + name + "\"");
        s.inserted.insert(id);
      } else {
        expect(key_first_int(r, &id), "an update or delete record that does not parse");
        (r.action == 2 ? s.updated : s.deleted).insert(id);
      }
    }
  }
  return s;
}

std::string ids(const std::set<int32_t> &s) {
  std::string t;
  for (int32_t v : s) t += std::to_string(v) + " ";
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "modi_files", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE SCHEMA FS");
  expect_ok(&c, "CREATE TABLE FS.FT (ID INT PRIMARY KEY, V VARCHAR(20), N NUMERIC(10,2))");
  expect_ok(&c, "CREATE TABLE FS.UT (ID INT PRIMARY KEY)");
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('FS', 'FT')");
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('FS', 'FT')");
  const int table_id = std::atoi(scalar(&c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'FT'").c_str());

  // Committed work.
  expect_ok(&c, "BEGIN");
  for (int i = 1; i <= 6; i++)
    expect_ok(&c, "INSERT INTO FS.FT VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', 1.5)");
  expect_ok(&c, "UPDATE FS.FT SET V = 'w' WHERE ID = 2");
  expect_ok(&c, "DELETE FROM FS.FT WHERE ID = 3");
  expect_ok(&c, "INSERT INTO FS.UT VALUES (1)");
  expect_ok(&c, "COMMIT");
  // Rolled back.
  expect_ok(&c, "BEGIN");
  expect_ok(&c, "INSERT INTO FS.FT VALUES (100, 'r', NULL)");
  expect_ok(&c, "ROLLBACK");
  // A savepoint undone and a failed statement inside a committed transaction.
  expect_ok(&c, "BEGIN");
  expect_ok(&c, "INSERT INTO FS.FT VALUES (200, 'k', NULL)");
  expect_ok(&c, "SAVEPOINT s");
  expect_ok(&c, "INSERT INTO FS.FT VALUES (201, 'u', NULL)");
  expect_ok(&c, "ROLLBACK TO SAVEPOINT s");
  ZcReply r;
  run(&c, "INSERT INTO FS.FT SELECT 202, 'f', NULL UNION ALL SELECT 1, 'dup', NULL", &r);
  expect(r.failed, "the duplicate key insert succeeded");
  expect_ok(&c, "COMMIT");
  // Capture switched off for the session.
  {
    ZcConn d;
    if (!connect_retry(&d, a, 60)) return 1;
    expect_ok(&d, "SET DISABLE_BINLOG ON");
    expect_ok(&d, "INSERT INTO FS.FT VALUES (300, 'off', NULL)");
    zc_close(&d);
  }
  // Registrations rolled back take their capture with them: FS.FT stays
  // captured, FS.UT uncaptured.
  expect_ok(&c, "BEGIN");
  expect_ok(&c, "CALL ZP_CAPTURE.DROP_MODIFY_SOURCE('FS', 'FT')");
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('FS', 'UT')");
  expect_ok(&c, "ROLLBACK");
  expect_ok(&c, "INSERT INTO FS.FT VALUES (7, 'after', NULL)");
  expect_ok(&c, "INSERT INTO FS.UT VALUES (2)");
  expect(scalar(&c, "SELECT FLUSH_MODIFY_LOG()") == "true", "FLUSH_MODIFY_LOG() is not true");

  const int unreg_id = std::atoi(scalar(&c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'UT'").c_str());
  Seen s = scan(a, table_id, unreg_id);
  // One definition record, copied into every partition's log.
  expect(s.load_meta == kParts, "load meta records of the table: " + std::to_string(s.load_meta) + ", expected " +
                                    std::to_string(kParts));
  expect(ids(s.inserted) == "1 2 3 4 5 6 7 200 ", "inserted keys in the files: " + ids(s.inserted));
  expect(ids(s.updated) == "2 ", "updated keys in the files: " + ids(s.updated));
  expect(ids(s.deleted) == "3 ", "deleted keys in the files: " + ids(s.deleted));
  {
    std::string meta = read_file(db_dir(a, kDb) + "/META/DB_000.meta");
    bool ended = false;
    std::string bad;
    // The meta files hold the definition records only.
    for (int p = 0; p < kParts; p++) {
      char n[32];
      std::snprintf(n, sizeof n, "/META/DB_%03X.meta", p);
      std::vector<Rec> m = read_file_recs(db_dir(a, kDb) + n, 0, &ended, &bad);
      for (const Rec &rec : m) expect(rec.action == 8 || rec.action == 9, "a meta record of ACTION " + std::to_string(rec.action));
    }
    expect(meta.find("load meta") != std::string::npos, "the meta file of partition 0 lacks the table's definition");
    if (!bad.empty()) fail(bad);
  }

  // A schema registered while its table is open: the open table's rows ship
  // from then on; a table created in it ships its definition and its rows;
  // unregistered, the schema's rows ship no more.
  expect_ok(&c, "CREATE SCHEMA GS");
  expect_ok(&c, "CREATE TABLE GS.G1 (ID INT PRIMARY KEY)");
  expect_ok(&c, "INSERT INTO GS.G1 VALUES (1)");
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('GS', NULL)");
  expect_ok(&c, "INSERT INTO GS.G1 VALUES (2)");
  expect_ok(&c, "CREATE TABLE GS.G2 (ID INT PRIMARY KEY)");
  expect_ok(&c, "INSERT INTO GS.G2 VALUES (3)");
  expect_ok(&c, "CALL ZP_CAPTURE.DROP_MODIFY_SOURCE('GS', NULL)");
  expect_ok(&c, "INSERT INTO GS.G1 VALUES (4)");
  expect(scalar(&c, "SELECT FLUSH_MODIFY_LOG()") == "true", "FLUSH_MODIFY_LOG() after the schema is not true");
  {
    std::map<std::string, std::set<int32_t>> rows;
    bool g2_defined = false;
    for (int p = 0; p < kParts; p++) {
      std::string bad;
      for (const Rec &r : read_log(a, kDb, p, &bad)) {
        int32_t v = 0;
        std::string name;
        if (r.action == 1 && insert_first_int(r, &v, &name)) rows[name].insert(v);
        if (r.action == 8 && r.data.find("CREATE TABLE GS.G2") != std::string::npos &&
            r.data.find(std::string("\x02\0G2", 4)) != std::string::npos)
          g2_defined = true;
      }
      if (!bad.empty()) fail(bad);
    }
    expect(ids(rows["GS.G1"]) == "2 ", "GS.G1 rows in the files: " + ids(rows["GS.G1"]));
    expect(ids(rows["GS.G2"]) == "3 ", "GS.G2 rows in the files: " + ids(rows["GS.G2"]));
    expect(g2_defined, "no definition record with the description of GS.G2");
  }

  // The database registered: passwords of statements stay out of the files.
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('*', NULL)");
  expect_ok(&c, "CREATE USER CAP_U IDENTIFIED BY 'Cap-Secret-71'");
  run(&c, "CREATE DATABASE LINK CAP_L CONNECT TO 'd@127.0.0.1:1' USER 'u' IDENTIFIED BY 'Cap-Secret-72'", &r);
  expect_ok(&c, "ALTER USER CAP_U IDENTIFIED BY 'Cap-Secret-73'");
  expect_ok(&c, "CREATE VIEW CAP_V AS SELECT ID FROM FS.FT");
  expect_ok(&c, "CALL ZP_CAPTURE.SWITCH_FILE()");
  expect(scalar(&c, "SELECT FLUSH_MODIFY_LOG()") == "true", "FLUSH_MODIFY_LOG() after the switch is not true");
  std::vector<std::string> files;
  all_files(modi_root(a), &files);
  for (const std::string &f : files) {
    const std::string b = read_file(f);
    for (const char *secret : {"Cap-Secret-71", "Cap-Secret-72", "Cap-Secret-73"})
      expect(b.find(secret) == std::string::npos, f + " holds the password " + secret);
  }
  {
    // The view of the registered database has its definition record.
    std::string bad;
    bool view = false;
    for (const Rec &rec : read_log(a, kDb, 0, &bad))
      view = view || (rec.action == 8 && rec.data.find("CAP_V") != std::string::npos);
    expect(view, "no definition record of CREATE VIEW CAP_V");
    if (!bad.empty()) fail(bad);
  }
  for (int p = 0; p < kParts; p++) {
    bool ended = false;
    std::string bad;
    read_file_recs(data_file(a, kDb, p, 0), 0, &ended, &bad);
    expect(ended, "file 0 of partition " + std::to_string(p) + " has no end record after SWITCH_FILE");
    expect(exists(data_file(a, kDb, p, 1)), "partition " + std::to_string(p) + " has no file 1 after SWITCH_FILE");
    if (!bad.empty()) fail(bad);
  }
  expect(scalar(&c, "SELECT MAX(MAX_FILE_NO) || ',' || MIN(MAX_FILE_NO) || ',' || COUNT(*) FROM SYS_MODIFY_LOGS "
                    "WHERE DB_ID = 1") == "1,1,8",
         "SYS_MODIFY_LOGS after SWITCH_FILE: " +
             scalar(&c, "SELECT MAX(MAX_FILE_NO) || ',' || MIN(MAX_FILE_NO) || ',' || COUNT(*) FROM SYS_MODIFY_LOGS "
                        "WHERE DB_ID = 1"));
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
