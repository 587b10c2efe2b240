// Reading captured changes back: the SQL text of change records built by
// hand after their published layout (inserts, updates, deletes, undo texts
// with and without the supplement, definition and control records, a
// short description, names that need quotes, an array literal), the
// reader over hand-written modify-log files (end records, a missing next
// file, a torn header waited for, an FPOS out of place, short data,
// large-object records, transactions still running or ended without a
// commit) and the poll's condition (a table of conditions over a header,
// and the refused ones).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../sql/ddl_fixture.h"
#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "services/capture/modi_filter.h"
#include "services/capture/modi_log.h"
#include "services/capture/modi_msg.h"
#include "services/capture/modi_read.h"
#include "services/capture/modi_scan.h"
#include "catalog/index.h"
#include "catalog/table_row.h"
#include "storage/record.h"
#include "services/capture/modi_sql.h"
#include "types/cast.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/zpvar.h"
#include "zp_raised.h"

namespace capture_poll_test {

using zp_test::raised;

// Little-endian pieces of a record's data.
struct Bytes {
  // The calls return the object itself, so a record is written as one chain in the order of its
  // bytes.
  std::string s;
  Bytes &u16(uint16_t v) {
    s.append(reinterpret_cast<const char *>(&v), 2);
    return *this;
  }
  Bytes &i32(int32_t v) {
    s.append(reinterpret_cast<const char *>(&v), 4);
    return *this;
  }
  Bytes &raw(const std::string &b) {
    s += b;
    return *this;
  }
  // A value after its type id: u16 length and the bytes.
  Bytes &val(uint16_t tid, const std::string &b) { return u16(tid).u16(static_cast<uint16_t>(b.size())).raw(b); }
  // A length of 0 stands for NULL. An empty text therefore cannot have length 0 and is shipped as
  // a single zero byte, as the case "an empty text" does.
  Bytes &null(uint16_t tid) { return u16(tid).u16(0); }
  Bytes &int4(int32_t v) { return val(TID_I4, std::string(reinterpret_cast<const char *>(&v), 4)); }
  // A keyed entry: column number, then the value.
  Bytes &col(uint16_t no) { return u16(no); }
};

// Exactly 16 bytes, with the length given because a ROWID is raw data without a terminator.
const std::string kRowid = std::string("ROWID-0123456789", 16);

std::string b64_rowid() {
  // 16 bytes become 24 base64 characters, which leaves room for the terminator that the return
  // into a string relies on.
  char t[32];
  base64_encode(kRowid.data(), 16, t);
  return t;
}

// Row record heads: the ROWID and the qualified name.
Bytes head(const std::string &qname) { return Bytes().raw(kRowid).u16(static_cast<uint16_t>(qname.size())).raw(qname); }

// Owns the column names that the description points to. The pointers refer to the strings in
// names, so a copy would still point into the first object; the tests hand it on by address.
struct Tab {
  std::vector<std::string> names;
  std::vector<char *> ptrs;
  ModiTable t{};
  Tab(const char *table, std::vector<std::string> cols) : names(std::move(cols)) {
    // Runs after names has its final content, since a later change to the vector could move the
    // strings.
    for (auto &n : names) ptrs.push_back(n.data());
    t.name = const_cast<char *>(table);
    t.col_num = static_cast<int32_t>(names.size());
    t.col_names = ptrs.data();
  }
};

class CaptureSqlText : public ddl_fixture::DdlTables {
 protected:
  std::pair<std::string, std::string> texts(const Tab *tab, int action, const Bytes &b, bool sup,
                                            const char *user = "U1") {
    // Returns the statement and its undo. A null tab stands for a table without a definition, and
    // sup says whether the supplement is wanted when the change is read.
    std::string sql, undo;
    modi_sql_texts(tab != nullptr ? &tab->t : nullptr, action, b.s.data(), static_cast<uint32_t>(b.s.size()), sup,
                   user, &sql, &undo);
    return {sql, undo};
  }
};

TEST_F(CaptureSqlText, RowRecordsAndTheirUndo) {
  Tab st("T", {"A", "B"});
  Tab kc("T", {"K", "C"});
  const std::string rid = "'" + b64_rowid() + "'";
  const std::string ab = "ab";
  // An insert carries a count and then its values. An update carries key entries and then set
  // entries, each group after its count, and a delete carries key entries. Updates and deletes end
  // with the old row, or with 0xFFFF in place of its count when no supplement was shipped.
  struct Case {
    const char *what;
    const Tab *tab;
    int action;
    Bytes data;
    bool sup;
    // The undo is empty when the supplement is not wanted or the record has none. The undo of an
    // insert finds its row by ROWID, as does that of an update, while the undo of a delete inserts
    // the old values again.
    std::string sql, undo;
  } cases[] = {
      {"insert of 1 and NULL", &st, MODI_INSERT, head("S.T").u16(2).int4(1).null(TID_CHAR), false,
       "INSERT INTO S.T ( A,B ) VALUES (1,null)", ""},
      {"its undo with the supplement", &st, MODI_INSERT, head("S.T").u16(2).int4(1).null(TID_CHAR), true,
       "INSERT INTO S.T ( A,B ) VALUES (1,null)", "DELETE FROM T WHERE ROWID=" + rid},
      {"a quote doubled", &st, MODI_INSERT, head("S.T").u16(2).int4(2).val(TID_CHAR, "it's"), false,
       "INSERT INTO S.T ( A,B ) VALUES (2,'it''s')", ""},
      {"an empty text", &st, MODI_INSERT, head("S.T").u16(2).int4(3).val(TID_CHAR, std::string(1, '\0')), false,
       "INSERT INTO S.T ( A,B ) VALUES (3,'')", ""},
      {"update: NULL key, column set to NULL, shipped without the supplement", &kc, MODI_UPDATE,
       head("S.T").u16(2).u16(1).col(0).null(TID_I4).u16(1).col(1).null(TID_CHAR).u16(0xFFFF), true,
       "UPDATE S.T SET C= null WHERE K IS NULL", ""},
      {"update with the supplement", &kc, MODI_UPDATE,
       head("S.T").u16(2).u16(1).col(0).int4(1).u16(1).col(1).val(TID_CHAR, "x").u16(2).col(0).int4(1).col(1).val(
           TID_CHAR, ab),
       true, "UPDATE S.T SET C='x' WHERE K=1", "UPDATE S.T SET K=1,C='ab' WHERE ROWID=" + rid},
      {"update with the supplement off at poll time", &kc, MODI_UPDATE,
       head("S.T").u16(2).u16(1).col(0).int4(1).u16(1).col(1).val(TID_CHAR, "x").u16(2).col(0).int4(1).col(1).val(
           TID_CHAR, ab),
       false, "UPDATE S.T SET C='x' WHERE K=1", ""},
      {"delete of two key columns", &kc, MODI_DELETE,
       head("S.T").u16(2).col(0).int4(1).col(1).val(TID_CHAR, ab).u16(0xFFFF), true,
       "DELETE FROM S.T WHERE K=1 AND C='ab'", ""},
      {"delete with the supplement", &kc, MODI_DELETE,
       head("S.T").u16(1).col(0).int4(1).u16(2).int4(1).val(TID_CHAR, ab), true, "DELETE FROM S.T WHERE K=1",
       "INSERT INTO S.T ( K,C ) VALUES (1,'ab')"},
  };
  for (const Case &c : cases) {
    const auto [sql, undo] = texts(c.tab, c.action, c.data, c.sup);
    EXPECT_EQ(sql, c.sql) << c.what;
    EXPECT_EQ(undo, c.undo) << c.what;
  }
}

TEST_F(CaptureSqlText, DefinitionsControlsAndShortOrBrokenRecords) {
  Tab one("T", {"A"});
  const std::string stmt = "CREATE TABLE S.T (A INT)";
  // The count in front bounds the statement to its 24 characters. The three numbers behind it must
  // not show up in the text.
  const Bytes def = Bytes().i32(static_cast<int32_t>(stmt.size())).raw(stmt).i32(8).i32(1).i32(2);
  EXPECT_EQ(texts(nullptr, MODI_CREATE, def, true).first, stmt);
  // A session-user record gives its own text followed by a statement that names the user passed to
  // texts().
  EXPECT_EQ(texts(nullptr, MODI_SESSION_USER, def, true).first, stmt + "SET SESSION AUTHORIZATION U1;");
  // These records steer the log and change no data, so they yield no text even though this one
  // carries a statement.
  for (int action : {MODI_FLUSH, MODI_DROP_DB, MODI_SWITCH}) {
    const auto [sql, undo] = texts(nullptr, action, def, true);
    EXPECT_EQ(sql, "") << action;
    EXPECT_EQ(undo, "") << action;
  }
  // A description with fewer columns than the record stops at its count.
  EXPECT_EQ(texts(&one, MODI_INSERT, head("S.T").u16(2).int4(7).int4(8), false).first,
            "INSERT INTO S.T ( A ) VALUES (7)");
  // A row change without a definition, data cut inside a value, a
  // statement length beyond the data, a column the definition lacks.
  EXPECT_EQ(texts(nullptr, MODI_INSERT, head("S.T").u16(1).int4(7), false).first, "");
  // The value says 4 bytes, but after the cut 2 are left. The result has to be empty, not a
  // statement with half a number.
  Bytes cut = head("S.T").u16(1).int4(7);
  cut.s.resize(cut.s.size() - 2);
  EXPECT_EQ(texts(&one, MODI_INSERT, cut, false).first, "");
  // The count says 1000 and 6 bytes follow, so reading by the count would run past the data.
  EXPECT_EQ(texts(nullptr, MODI_CREATE, Bytes().i32(1000).raw("CREATE"), false).first, "");
  // Column 5 does not exist in a description of one column. Nothing is produced, since a DELETE
  // without its key condition would hit more rows than the change did.
  EXPECT_EQ(texts(&one, MODI_DELETE, head("S.T").u16(1).col(5).int4(1).u16(0xFFFF), false).first, "");
}

TEST_F(CaptureSqlText, NamesThatAreNotPlainIdentifiersAreQuoted) {
  // The space, the leading digit and the quote character each force quoting, and the inner quote
  // is doubled. The characters $, # and _ behind a letter do not.
  Tab odd("my\"t", {"a b", "X$#_1", "1st"});
  const auto [sql, undo] =
      texts(&odd, MODI_INSERT, head("sch.ema.my\"t").u16(3).int4(1).int4(2).int4(3), true);
  // The schema part contains a dot itself, so the name is divided before my"t and not at the first
  // dot. Quoting the parts separately keeps "sch.ema" one name.
  EXPECT_EQ(sql, "INSERT INTO \"sch.ema\".\"my\"\"t\" ( \"a b\",X$#_1,\"1st\" ) VALUES (1,2,3)");
  EXPECT_EQ(undo, "DELETE FROM \"my\"\"t\" WHERE ROWID='" + b64_rowid() + "'");
  // A key condition names its column the same way.
  const auto del = texts(&odd, MODI_DELETE, head("S.T").u16(1).col(0).int4(1).u16(0xFFFF), false);
  EXPECT_EQ(del.first, "DELETE FROM S.T WHERE \"a b\"=1");
}

TEST_F(CaptureSqlText, ArrayLiteralDoublesItsQuotes) {
  // A text array read from its text form, shipped as a large value.
  ZPVar text{}, arr{};
  // The double quotes belong to the array's input form and are gone from the result. The
  // apostrophe is part of the element and must be doubled inside the SQL literal.
  const char *src = "{\"it's\",b}";
  var_set_bytes(&text, src, static_cast<uint32_t>(std::strlen(src)));
  ASSERT_TRUE(convert_data(&text, TID_CHAR, &arr, TID_ARR_BASE + TID_CHAR, -1));
  const Blob *b = var_blob(&arr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(blob_bytes(b), nullptr);
  // The image is copied with its length because it is binary, and it is copied while arr still
  // holds the blob.
  const std::string img(blob_bytes(b), b->len);
  Tab t("T", {"A"});
  Bytes rec = head("S.T").u16(1).u16(static_cast<uint16_t>(TID_ARR_BASE + TID_CHAR)).u16(4).i32(
      static_cast<int32_t>(img.size()));
  // For a large value the column itself holds just the 4-byte length, and the image comes after
  // the column.
  rec.raw(img);
  EXPECT_EQ(texts(&t, MODI_INSERT, rec, false).first, "INSERT INTO S.T ( A ) VALUES ('{it''s,b}')");
  var_free(&text);
  var_free(&arr);
}

// ---- the reader ----------------------------------------------------------------------

struct FileRec {
  // The order of the fields matters, since the tests fill them by position, for example {1,
  // MODI_INSERT, "r1", 99} for a record that claims offset 99.
  int64_t tran = 1;
  uint8_t action = MODI_INSERT;
  std::string data = "abcd";
  int64_t fpos = -1;  // -1: where it stands
  uint16_t lobs = 0;
};

// Writes log files byte by byte and reads them back with ModiReader. The records are for database
// 1, partition 0.
class CaptureReader : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_capture_poll_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    saved_root_ = modi_os_root;
    modi_os_root = dir_;
    saved_running_ = modi_trans_running_fn;
    // Says that no transaction is running, so the reader has nothing to wait for unless a test
    // puts in its own function.
    modi_trans_running_fn = [](uint64_t) { return false; };
    saved_tries_ = modi_read_data_tries;
    // The list of aborted transactions is shared by the process. It is cleared before and after a
    // test, so that a number noted in one does not hide records in another.
    modi_clear_aborted();
    ::mkdir((dir_ + "/DB00000001").c_str(), 0755);
  }
  void TearDown() override {
    modi_os_root = saved_root_;
    modi_trans_running_fn = saved_running_;
    modi_read_data_tries = saved_tries_;
    modi_clear_aborted();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(uint32_t fno) { return modi_data_path(1, 0, fno); }
  // Appends records (and an end record when ended) to file fno; returns
  // the offsets of the records.
  std::vector<int64_t> write(uint32_t fno, const std::vector<FileRec> &recs, bool ended = false) {
    std::string f;
    struct stat st;
    // Starts from the present size of the file, so a second call continues the offsets of the
    // first. A file that does not exist yet starts at 0.
    int64_t at = ::stat(path(fno).c_str(), &st) == 0 ? st.st_size : 0;
    std::vector<int64_t> offs;
    for (const FileRec &r : recs) {
      char h[MODI_REC_HDR] = {};
      modi_wr<int64_t>(h, RH_TRAN, r.tran);
      h[RH_ACTION] = static_cast<char>(r.action);
      modi_wr<int32_t>(h, RH_DB, 1);
      modi_wr<uint32_t>(h, RH_FNO, fno);
      modi_wr<int64_t>(h, RH_FPOS, r.fpos >= 0 ? r.fpos : at);
      modi_wr<uint16_t>(h, RH_LOBS, r.lobs);
      modi_wr<uint32_t>(h, RH_LEN, static_cast<uint32_t>(r.data.size()));
      offs.push_back(at);
      f.append(h, MODI_REC_HDR);
      f += r.data;
      // A record takes 60 bytes and its data: with "r1" in front, the second record stands at 62.
      at += MODI_REC_HDR + static_cast<int64_t>(r.data.size());
    }
    // The end record has no data, and its offset is not among those returned.
    if (ended) {
      char h[MODI_REC_HDR] = {};
      h[RH_ACTION] = static_cast<char>(MODI_EOF);
      f.append(h, MODI_REC_HDR);
    }
    append(fno, f);
    return offs;
  }
  void append(uint32_t fno, const std::string &bytes) {
    const int fd = ::open(path(fno).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    // The calls need the leading colons because this class has a write of its own, which would
    // hide the system call.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::string data_of(ModiData *d) { return d != nullptr ? std::string(d->data, item_len(d)) : "<none>"; }

  std::string dir_, saved_root_;
  bool (*saved_running_)(uint64_t) = nullptr;
  int saved_tries_ = 600;
};

// The records in file 0 stand at 0, 62 and 130, and the end record at 192. The reader passes over
// the large-object record and goes on to file 1 without a word to the caller.
TEST_F(CaptureReader, RecordsAcrossEndRecordsAndLargeObjects) {
  write(0, {{1, MODI_INSERT, "r1"}, {1, MODI_LOB, "LOBBYTES"}, {2, MODI_UPDATE, "r2"}}, true);
  write(1, {{3, MODI_DELETE, "r3"}});
  ModiReader r(1, 0, 0, 0);
  ASSERT_GE(r.fd, 0);
  EXPECT_EQ(data_of(r.read_item(false)), "r1");
  EXPECT_EQ(data_of(r.read_item(false)), "r2");
  ModiData *d = r.read_item(false);
  EXPECT_EQ(data_of(d), "r3");
  EXPECT_EQ(r.fno, 1u);
  EXPECT_EQ(r.off, MODI_REC_HDR + 2);
  // File 1 has no end record, so more may still come: the reader returns null here and does not
  // look for file 2.
  EXPECT_EQ(r.read_item(false), nullptr);
  // A start position is a record's offset or not.
  ModiReader at(1, 0, 0, MODI_REC_HDR + 2);
  EXPECT_TRUE(at.at_record());
  ModiReader inside(1, 0, 0, 7);
  EXPECT_FALSE(inside.at_record());
  // The bytes of a large object are read where its reference says.
  char buf[8];
  // 62 is the start of the record and 122 that of its bytes. The reader stands in file 1 by now
  // and must still fetch them from file 0.
  EXPECT_EQ(r.read_lob(buf, 0, MODI_REC_HDR + 2 + MODI_REC_HDR, 8), 8);
  // The buffer has no room for a terminator, hence the explicit length.
  EXPECT_EQ(std::string(buf, 8), "LOBBYTES");
}

TEST_F(CaptureReader, AMissingNextFileFailsAfterItsTries) {
  // The end record promises a file 1 that is never made.
  write(0, {{1, MODI_INSERT, "r1"}}, true);
  ModiReader r(1, 0, 0, 0);
  EXPECT_EQ(data_of(r.read_item(false)), "r1");
  // 20 tries, 10 ms apart here.
  const int saved_wait = modi_read_open_wait_ms;
  modi_read_open_wait_ms = 10;
  const auto t0 = std::chrono::steady_clock::now();
  // raised() catches the error and returns its code, so the wait below is put back whether or not
  // the reader fails.
  EXPECT_EQ(raised([&] { r.read_item(false); }), ERR_OPEN_FILE);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  modi_read_open_wait_ms = saved_wait;
  // 19 pauses of 10 ms make 190 ms. There is none after the last try.
  EXPECT_GE(s, 0.19) << "19 pauses between the 20 tries";
  // The message has to name the file that was expected: partition 0, file 1.
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "DB_00000000_00000001.DMF"), nullptr) << curr_thd()->err_msg;
}

TEST_F(CaptureReader, MisplacedAndShortRecordsAreErrors) {
  // The header claims offset 99 while the record stands at 0. Such a mismatch shows that the
  // position is not the start of a record, so its length cannot be relied on either.
  write(0, {{1, MODI_INSERT, "r1", 99}});
  {
    // The block ends this reader before the file is replaced; the later one opens the new file
    // from its start.
    ModiReader r(1, 0, 0, 0);
    EXPECT_EQ(raised([&] { r.read_item(false); }), ERR_OBJECT_ERROR);
    EXPECT_NE(std::strstr(curr_thd()->err_msg, "poll error data at pno:0,fno:0,fpos:0,rlen:60"), nullptr)
        << curr_thd()->err_msg;
  }
  ::unlink(path(0).c_str());
  // A header whose data never arrive in full.
  write(0, {{1, MODI_INSERT, "r1"}});
  std::string h;
  {
    char hh[MODI_REC_HDR] = {};
    modi_wr<int64_t>(hh, RH_TRAN, 2);
    hh[RH_ACTION] = MODI_INSERT;
    modi_wr<int64_t>(hh, RH_FPOS, MODI_REC_HDR + 2);
    // The header is whole and its offset of 62 is right, so the reader goes on to the data: 100
    // bytes announced, 9 present.
    modi_wr<uint32_t>(hh, RH_LEN, 100);
    h.assign(hh, MODI_REC_HDR);
  }
  append(0, h + "only-part");
  // Few tries keep the test short. TearDown puts the number back.
  modi_read_data_tries = 3;
  ModiReader r(1, 0, 0, 0);
  EXPECT_EQ(data_of(r.read_item(false)), "r1");
  EXPECT_EQ(raised([&] { r.read_item(false); }), ERR_OBJECT_ERROR);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "poll incomplete data at pno:0,fno:0,fpos:62"), nullptr)
      << curr_thd()->err_msg;
}

TEST_F(CaptureReader, AHalfWrittenRecordIsWaitedFor) {
  write(0, {{1, MODI_INSERT, "r1"}});
  char hh[MODI_REC_HDR] = {};
  modi_wr<int64_t>(hh, RH_TRAN, 2);
  hh[RH_ACTION] = MODI_INSERT;
  modi_wr<int64_t>(hh, RH_FPOS, MODI_REC_HDR + 2);
  modi_wr<uint32_t>(hh, RH_LEN, 2);
  const std::string h(hh, MODI_REC_HDR);
  // Only 20 of the 60 header bytes are there at first, too few to hold the record's length. The
  // reader may neither fail nor take this for the end of the log.
  append(0, h.substr(0, 20));
  ModiReader r(1, 0, 0, 0);
  EXPECT_EQ(data_of(r.read_item(false)), "r1");
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The other 40 bytes and the data arrive in one write while the main thread is reading.
    append(0, h.substr(20) + "r2");
  });
  EXPECT_EQ(data_of(r.read_item(false)), "r2");
  rest.join();
}

TEST_F(CaptureReader, OnlyCommittedTransactionsComeOut) {
  write(0, {{5, MODI_INSERT, "a5"}, {6, MODI_INSERT, "a6"}, {5, MODI_UPDATE, "b5"}, {7, MODI_INSERT, "a7"}});
  // These are static because the hook is a plain function, so its lambda cannot capture anything.
  // They keep their values after the test and are set again below.
  static std::atomic<int> looks{0};
  static std::atomic<bool> seven_runs{true};
  looks = 0;
  seven_runs = true;
  modi_trans_running_fn = [](uint64_t tid) {
    looks++;
    return tid == 7 && seven_runs.load();
  };
  const uint64_t gone = 6;
  // Transaction 6 is not running either, so without this note its record would count as committed.
  modi_note_aborted(&gone, 1);
  ModiReader r(1, 0, 0, 0);
  int64_t skipped = 0;
  // The records stand at 0, 62, 124 and 186. The caller sees those at 0 and 124, and the 62 bytes
  // between them are reported as skipped.
  EXPECT_EQ(data_of(r.read_item(false, &skipped)), "a5");
  EXPECT_EQ(data_of(r.read_item(false, &skipped)), "b5");
  EXPECT_EQ(skipped, MODI_REC_HDR + 2) << "the record of transaction 6 is passed over";
  std::thread ends([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seven_runs = false;
  });
  // Transaction 7 still runs when this read begins. The reader has to wait until the thread clears
  // the flag, since handing the row out earlier could show a change that is rolled back later.
  EXPECT_EQ(data_of(r.read_item(false)), "a7");
  ends.join();
  // The list is on disk: read back, it still names 6.
  modi_clear_aborted();
  EXPECT_FALSE(modi_tid_aborted(6));
  // The clearing above empties the list in memory, so an answer that 6 is aborted can come from
  // the stored copy alone.
  modi_load_aborted();
  EXPECT_TRUE(modi_tid_aborted(6));
  EXPECT_FALSE(modi_tid_aborted(5));
}

// ---- the condition ---------------------------------------------------------------------

TEST_F(CaptureReader, Conditions) {
  char h[MODI_REC_HDR] = {};
  modi_wr<int64_t>(h, RH_TRAN, 1000);
  h[RH_ACTION] = MODI_INSERT;
  h[RH_PARTI] = 3;
  modi_wr<uint16_t>(h, RH_SRC, 1);
  modi_wr<int32_t>(h, RH_DB, 1);
  // 2026-01-02 03:04:05 in microseconds of the server clock.
  const int64_t t = (int64_t{20455} * 86400 + 3 * 3600 + 4 * 60 + 5) * 1000000;
  modi_wr<int64_t>(h, RH_DTIME, t);
  // Ten microseconds later than the other time, just enough for the comparison of the two columns
  // to hold.
  modi_wr<int64_t>(h, RH_CTIME, t + 10);
  modi_wr<uint32_t>(h, RH_FNO, 2);
  modi_wr<int64_t>(h, RH_FPOS, 4096);
  modi_wr<int32_t>(h, RH_OBJ, 77);
  // Conditions follow SQL's three-valued logic. ACTION = NULL is unknown, NOT of it is still
  // unknown, and neither lets the record pass. BETWEEN includes its upper end, as partition 3
  // shows, and a date without a time means midnight.
  struct Case {
    const char *cond;
    bool pass;
  } cases[] = {
      {"ACTION=1", true},
      {"action = 2", false},
      {"ACTION IN (2, 3)", false},
      {"ACTION NOT IN (2, 3) AND OBJ_ID = 77", true},
      {"TRAN_ID + 1 = 1001 AND FPOS / 1024 = 4", true},
      {"PARTI_NO BETWEEN 1 AND 3 OR FNO < 0", true},
      {"NOT (SRC_NID = 1)", false},
      {"ACTION = NULL", false},
      {"NOT (ACTION = NULL)", false},
      {"ACTION IS NOT NULL", true},
      {"\"DB_ID\" = 1", true},
      {"COMMIT_TIME > DILIVER_TIME", true},
      {"DILIVER_TIME = '2026-01-02 03:04:05'", true},
      {"DILIVER_TIME < '2026-01-02'", false},
      {"-OBJ_ID = -77 AND 7 % 4 = 3", true},
  };
  for (const Case &c : cases) {
    std::shared_ptr<ModiFilter> f;
    ASSERT_EQ(raised([&] { f = modi_filter_compile(c.cond); }), 0) << c.cond << ": " << curr_thd()->err_msg;
    EXPECT_EQ(modi_filter_check(f.get(), h), c.pass) << c.cond;
  }
  // Both are valid expressions, but a number and a text cannot decide whether a record passes, so
  // they get an error code different from the malformed conditions below.
  EXPECT_EQ(raised([] { modi_filter_compile("TRAN_ID+1"); }), ERR_MUST_BOOL);
  EXPECT_EQ(raised([] { modi_filter_compile("'x'"); }), ERR_MUST_BOOL);
  // A condition has to be one expression over the header's columns. Subqueries, further
  // statements, comments, unknown or qualified columns, unfinished text and values of the wrong
  // type are refused when it is compiled, before a record is looked at.
  for (const char *bad : {"ACTION IN (SELECT 1 FROM T)", "ACTION=1; DROP TABLE T", "ACTION=1;", "TABLE_ID = 1",
                          "ACTION = 'x'", "ACTION = 1 AND", "(ACTION = 1", "ACTION + TRUE = 1", "",
                          "ACTION = 1 -- x", "SYS_TABLES.ACTION = 1"}) {
    EXPECT_EQ(raised([&] { modi_filter_compile(bad); }), ERR_FUNC_ARG_NO) << bad;
    EXPECT_NE(std::strstr(curr_thd()->err_msg, "3"), nullptr) << bad;
  }
  // The divisor depends on the record, so compiling succeeds. With ACTION 1 it becomes 0, and the
  // error appears in the check.
  std::shared_ptr<ModiFilter> div = modi_filter_compile("FPOS / (ACTION - 1) = 0");
  EXPECT_EQ(raised([&] { modi_filter_check(div.get(), h); }), ERR_DIV_ZERO);
}

}  // namespace capture_poll_test

// ---- the modify-data scan ---------------------------------------------------------------

namespace capture_poll_test {

// Searches a table of six rows by column values. A is the primary key, C is ten times A, and B is
// "odd" or "even" apart from row 3, where it is NULL.
class CaptureMDScan : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    ddl("CREATE TABLE MT (A INTEGER PRIMARY KEY, B VARCHAR(10), C INTEGER)");
    TransCtl *b = begin();
    Table *t = open("MT");
    ASSERT_NE(t, nullptr);
    for (int i = 1; i <= 6; i++) {
      Record *r = make_record(curr_mem(), t->field_num);
      set_field_i4(r, t, "A", i);
      // Leaving the field unset in row 3 is what makes it NULL.
      if (i != 3) set_field_str(r, t, "B", i % 2 ? "odd" : "even");
      set_field_i4(r, t, "C", i * 10);
      insert_table_row(t, r, 0);
    }
    commit(b);
  }
  void TearDown() override {
    // The hook and the wait are process-wide, and a hook left behind would raise errors in later
    // tests.
    mdscan_attempt_fn = nullptr;
    mdscan_retry_ms = 3000;
    DdlTables::TearDown();
  }
  static ZPVar i4(int32_t v) {
    ZPVar x{};
    var_set_bytes(&x, &v, 4);
    return x;
  }
  static ZPVar text(const char *s) {
    ZPVar x{};
    var_set_bytes(&x, s, static_cast<uint32_t>(std::strlen(s)));
    return x;
  }
  // The A values of the rows a search on (cols, vals) finds, one at most.
  std::string found(Table *t, std::vector<int> cols, std::vector<ZPVar> vals, bool *indexed = nullptr) {
    // The columns are given by number, counted from 0, with one value for each. The index is
    // chosen here in the constructor, so it can be checked before the search begins.
    MDScan s(0, t, static_cast<int>(cols.size()), cols.data(), vals.data(), false);
    if (indexed != nullptr) *indexed = s.index != nullptr && s.index->is_primary;
    if (!s.scan_begin()) return "";
    int32_t a = 0;
    // The first value of the row is A, an integer of 4 bytes.
    std::memcpy(&a, var_data(&s.values()[0]), 4);
    return std::to_string(a);
  }
};

TEST_F(CaptureMDScan, KeysIndexesAndNulls) {
  TransCtl *b = begin();
  Table *t = open("MT");
  // Starts as false, and idx below as true, so the call has to change them for the checks to hold.
  bool pk = false;
  EXPECT_EQ(found(t, {0}, {i4(4)}, &pk), "4");
  EXPECT_TRUE(pk) << "the primary-key column uses the primary-key index";
  EXPECT_EQ(found(t, {0}, {i4(9)}, &pk), "");
  // A first column that leads no index: a sequential scan.
  bool idx = true;
  // C = 50 and B = "odd" meet in row 5. Both conditions count, although no index helps with the
  // first.
  EXPECT_EQ(found(t, {2, 1}, {i4(50), text("odd")}, &idx), "5");
  EXPECT_FALSE(idx);
  {
    // The two vectors live only to the end of this declaration, so the scan is not begun and just
    // its choice of index is looked at.
    MDScan s(0, t, 1, std::vector<int>{1}.data(), std::vector<ZPVar>{text("odd")}.data(), false);
    EXPECT_EQ(s.index, nullptr);
  }
  // NULL matches IS NULL only.
  ZPVar null{};
  EXPECT_EQ(found(t, {1}, {null}), "3");
  // Row 1 has "odd" in B and row 3 has another A, so no row meets both conditions.
  EXPECT_EQ(found(t, {1, 0}, {null, i4(1)}), "");
  commit(b);
}

TEST_F(CaptureMDScan, UpdateAndRemoveTheRowFound) {
  TransCtl *b = begin();
  Table *t = open("MT");
  {
    // Named variables keep the search values alive until scan_begin, which runs after the
    // constructor has returned.
    std::vector<int> cols{0};
    std::vector<ZPVar> vals{i4(2)};
    MDScan s(0, t, 1, cols.data(), vals.data(), true);
    ASSERT_TRUE(s.scan_begin());
    // The new record holds the complete row, unchanged key included, and replaces the one on which
    // the scan stands. Calling update or remove therefore needs a successful scan_begin first.
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "A", 2);
    set_field_str(r, t, "B", "changed");
    set_field_i4(r, t, "C", 21);
    s.update(r);
  }
  {
    std::vector<int> cols{0};
    std::vector<ZPVar> vals{i4(6)};
    MDScan s(0, t, 1, cols.data(), vals.data(), true);
    ASSERT_TRUE(s.scan_begin());
    s.remove();
  }
  commit(b);
  // The checks run in a new transaction on a table opened again, so they see what was committed.
  b = begin();
  t = open("MT");
  EXPECT_EQ(found(t, {2}, {i4(21)}), "2");
  EXPECT_EQ(found(t, {1}, {text("changed")}), "2");
  // The old value 20 must find nothing: the changed row replaces the former one and does not stand
  // beside it.
  EXPECT_EQ(found(t, {2}, {i4(20)}), "");
  EXPECT_EQ(found(t, {0}, {i4(6)}), "");
  EXPECT_EQ(found(t, {0}, {i4(5)}), "5");
  commit(b);
}

TEST_F(CaptureMDScan, ANodeFailureRunsTheSearchAgain) {
  // Static because the hook is a plain function without captures; set to 0 again below in case the
  // test is repeated.
  static int attempts = 0;
  attempts = 0;
  mdscan_retry_ms = 10;
  mdscan_attempt_fn = [](int attempt) {
    // Attempts count from 0. The first fails with a node failure and the second goes through,
    // which makes 2.
    attempts = attempt + 1;
    if (attempt == 0) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  };
  TransCtl *b = begin();
  Table *t = open("MT");
  EXPECT_EQ(found(t, {0}, {i4(1)}), "1");
  EXPECT_EQ(attempts, 2);
  // Any other error passes on.
  mdscan_attempt_fn = [](int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); };
  // Only the node failure is tried again here. Repeating after this error would never end, since
  // the hook raises it at each attempt.
  EXPECT_EQ(raised([&] { found(t, {0}, {i4(1)}); }), ERR_NO_SUPPORT);
  commit(b);
}

}  // namespace capture_poll_test

// ---- the poll's rows over hand-written files ----------------------------------------------

#include "../types/test_lob_dbc.h"
#include "frame/sysvars.h"
#include "catalog/systab.h"
#include "services/capture/modi_catalog.h"
#include "services/capture/modi_poll.h"

namespace capture_poll_test {

// What the client would receive from a poll, split into rows of values, messages and the number of
// columns from the header.
struct PollOut {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> messages;
  int cols = 0;
};

uint32_t rd_be32(const std::string &s, size_t &p) {
  // With fewer than 4 bytes left the result is 0 and p stays where it is.
  if (p + 4 > s.size()) return 0;
  const auto *u = reinterpret_cast<const unsigned char *>(s.data() + p);
  p += 4;
  // The first byte is the highest: 00 00 00 0F gives 15. The bytes are widened as unsigned, or one
  // of 0x80 and above would spread its sign over the others.
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

// The header (protocol 302), then 'R' rows of 15 values and 'M' messages.
PollOut parse(const std::string &s) {
  PollOut o;
  size_t p = 0;
  if (s.empty() || s[p++] != 'A') return o;
  o.cols = static_cast<int>(rd_be32(s, p));
  for (int i = 0; i < o.cols; i++) {
    // The length is read first, which moves p past its 4 bytes, and is added afterwards. For the
    // first column, a name of 5 bytes takes p from 5 to 9 and then to 14, and the 12 fixed bytes
    // below take it to 26.
    p += rd_be32(s, p);
    p += 12;
  }
  while (p < s.size()) {
    const char k = s[p++];
    if (k == 'M') {
      const uint32_t n = rd_be32(s, p);
      o.messages.push_back(s.substr(p, n));
      p += n;
    } else if (k == 'R') {
      std::vector<std::string> row;
      for (int i = 0; i < 15; i++) {
        const uint32_t n = rd_be32(s, p);
        row.push_back(s.substr(p, n));
        p += n;
      }
      o.rows.push_back(row);
    } else {
      // The length of an unknown part cannot be told, so reading stops and keeps what it has.
      break;
    }
  }
  return o;
}

// Runs the poll function itself against a file with three records, a subscriber in the catalog and
// a connection that collects the output.
class CapturePollCall : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    char tmpl[] = "/tmp/zp_capture_call_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    saved_root_ = modi_os_root;
    modi_os_root = dir_;
    saved_num_ = modi_thd_num;
    modi_thd_num = 1;
    saved_len_ = modi_pice_len;
    // So large that the end of a piece plays no part in these tests.
    modi_pice_len = int64_t{1} << 30;
    saved_running_ = modi_trans_running_fn;
    modi_trans_running_fn = [](uint64_t) { return false; };
    saved_ignore_ = ignore_when_meta_err;
    ::mkdir((dir_ + "/DB00000001").c_str(), 0755);
    // The subscriber SUBC of user 1.
    TransCtl *b = begin();
    Table *st = get_sys_table(0, "SYS_SUBSCRIBERS");
    ASSERT_NE(st, nullptr);
    Record *r = make_record(curr_mem(), st->field_num);
    // The row is stored under the current database, where the poll looks for the name SUBC.
    set_field_i4(r, st, "DB_ID", curr_thd()->db_id);
    set_field_i4(r, st, "USER_ID", 1);
    set_field_i4(r, st, "SUBS_ID", 7001);
    set_field_str(r, st, "SUBS_NAME", "SUBC");
    ASSERT_EQ(raised([&] { insert_table_row(st, r, 0); }), 0) << curr_thd()->err_msg;
    commit(b);
    // A large object's record, then a row change of a table without a
    // definition that refers to it, then a row change of another such table.
    std::string f;
    auto rec = [&](int64_t tran, uint8_t action, int32_t obj, const std::string &data, uint16_t lobs) {
      char h[MODI_REC_HDR] = {};
      modi_wr<int64_t>(h, RH_TRAN, tran);
      h[RH_ACTION] = static_cast<char>(action);
      modi_wr<int32_t>(h, RH_DB, 1);
      // Takes the size before the record is added, which is the place where it will stand, so the
      // reader's check of the offset passes.
      modi_wr<int64_t>(h, RH_FPOS, static_cast<int64_t>(f.size()));
      modi_wr<int32_t>(h, RH_OBJ, obj);
      modi_wr<uint16_t>(h, RH_LOBS, lobs);
      modi_wr<uint32_t>(h, RH_LEN, static_cast<uint32_t>(data.size()));
      const int64_t at = static_cast<int64_t>(f.size());
      f.append(h, MODI_REC_HDR);
      f += data;
      return at;
    };
    // This record is 65 bytes long, so the row change that refers to it stands at 65, the position
    // that the message in the test names. That one is 60 + 47 = 107 bytes, so the last record
    // stands at 172.
    const int64_t lob_at = rec(9, MODI_LOB, 556, "HELLO", 0);
    Bytes ref;
    // A reference gives the object's length, 5, and ends with the 8-byte offset of its record. It
    // comes after the values of the row, and the count of 1 in the header announces it.
    ref.i32(5).i32(0);
    ref.s.append(reinterpret_cast<const char *>(&lob_at), 8);
    rec(9, MODI_INSERT, 556, head("S.L").u16(1).int4(1).s + ref.s, 1);
    rec(10, MODI_INSERT, 555, head("S.N").u16(1).int4(2).s, 0);
    const int fd = ::open(modi_data_path(1, 0, 0).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    ::close(fd);
  }
  void TearDown() override {
    modi_os_root = saved_root_;
    modi_thd_num = saved_num_;
    modi_pice_len = saved_len_;
    modi_trans_running_fn = saved_running_;
    ignore_when_meta_err = saved_ignore_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The base class goes last, once nothing points to this test's directory any more.
    DdlTables::TearDown();
  }
  static ZPVar text(const char *s) {
    ZPVar x{};
    var_set_bytes(&x, s, static_cast<uint32_t>(std::strlen(s)));
    return x;
  }
  static ZPVar i8(int64_t v) {
    ZPVar x{};
    var_set_bytes(&x, &v, 8);
    return x;
  }
  // One poll of partition 0 from file 0, offset 0 in mode; *err its error.
  PollOut call(int mode, int *err) {
    lobtest::TestConn conn;
    Thd *t = curr_thd();
    SessionState *saved = t->conn;
    // The connection is a local object, so the thread must get its own back before this function
    // returns. The error of a failed poll is caught by raised(), so the commit and the restoring
    // run in that case too.
    t->conn = &conn.dbc;
    // The third argument stays NULL, so no condition filters the records.
    ZPVar args[8] = {text("SUBC"), i8(0), {}, i8(1 << 20), i8(0), i8(0), i8(0), i8(mode)};
    TypeID types[8] = {TID_CHAR, TID_I8, TID_CHAR, TID_I8, TID_I8, TID_I8, TID_I8, TID_I8};
    SysFuncArgs a{8, types, args};
    TransCtl *b = begin();
    ZPVar result{};
    *err = raised([&] { bldin_poll_modify_data(&a, &result); });
    commit(b);
    t->conn = saved;
    return parse(conn.out);
  }
  std::string dir_, saved_root_;
  int saved_num_ = 0, saved_ignore_ = 2;
  int64_t saved_len_ = 0;
  bool (*saved_running_)(uint64_t) = nullptr;
};

TEST_F(CapturePollCall, RowsWithoutADefinitionAndLargeObjects) {
  int err = 0;
  // 1: the rows go out with empty SQL, the first miss also as a message;
  // the large object's own record is no row of its own, but the row that
  // refers to it is followed by one with the object's bytes.
  ignore_when_meta_err = 1;
  PollOut o = call(0, &err);
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  EXPECT_EQ(o.cols, 15);
  ASSERT_EQ(o.rows.size(), 3u);
  EXPECT_EQ(o.rows[0][13], "");
  EXPECT_EQ(o.rows[0][14], "");
  EXPECT_EQ(o.rows[1][12], "HELLO") << "the large object's row";
  size_t at = 0;
  // The value is a 4-byte number in network order, not text, and is read with the same helper as
  // the lengths.
  EXPECT_EQ(rd_be32(o.rows[1][11], at), 5u) << "DAT_LEN of the object";
  EXPECT_EQ(o.rows[2][13], "");
  ASSERT_GE(o.messages.size(), 1u);
  // A search that may match at position 0 only, so it tests how the message begins. The offset 65
  // is that of the row change and not of the large object's record.
  EXPECT_EQ(o.messages[0].rfind("table meta info not found,tabid=556 pos(pno:0,fno:0,fpos:65)", 0), 0u)
      << o.messages[0];
  // 2: left out.
  ignore_when_meta_err = 2;
  o = call(0, &err);
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  // Both row changes lack a definition, and the large object goes with the row that refers to it,
  // so nothing remains.
  EXPECT_EQ(o.rows.size(), 0u);
  // Mode 2 needs no definition: the records' data.
  o = call(2, &err);
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  ASSERT_EQ(o.rows.size(), 3u);
  // The value is the record's data exactly as written to the file. The setting is still 2 here, so
  // the rows would have been left out if this mode looked for a definition.
  EXPECT_EQ(o.rows[2][12], head("S.N").u16(1).int4(2).s);
  EXPECT_EQ(o.rows[2][13], "");
  // 0: an error naming the table and the position.
  ignore_when_meta_err = 0;
  o = call(0, &err);
  EXPECT_EQ(err, ERR_OBJECT_ERROR);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "table meta info not found,tabid=556"), nullptr) << curr_thd()->err_msg;
}

}  // namespace capture_poll_test
