// The change-capture partition hash, the modify-log files (piece switch,
// end records, switch, flush and drop-database records, a torn last record,
// the last file of a directory, the definition cache), the receiver's
// controls (savepoint and command undo, a commit of an unknown transaction,
// the acknowledgement only once the records are written) and the
// change-sending lock (a pause waits for a sender; a dead requester's pause
// is freed). No catalog: the file numbers go to a recorder of the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/memctx.h"
#include "frame/node_id.h"
#include "services/capture/modi_log.h"
#include "services/capture/modi_msg.h"
#include "services/capture/modi_recv.h"
#include "services/capture/modi_send.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace capture_logs_test {

// A file that cannot be opened gives an empty string, the same as an empty file, so a size of 0
// does not prove that the file exists. The tests call stat where absence matters.
std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The length comes from the string and not from a terminator, so a cell can hold zero bytes. The
// hash test releases its cells with var_free.
ZPVar bytes_cell(const std::string &s) {
  ZPVar v{};
  var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
  return v;
}

TEST(CaptureKeyHash, PublishedValuesAndTheCarriedMultiplier) {
  init_mem_mgr();
  ZPVar abc = bytes_cell("abc"), ab = bytes_cell("ab"), c = bytes_cell("c"), hi = bytes_cell("\x80");
  const int32_t t2[2] = {TID_CHAR, TID_CHAR};
  const bool v2[2] = {true, true};
  const ZPVar *one[1] = {&abc};
  EXPECT_EQ(key_hash_cells(one, t2, v2, 1), 2969643692u);
  // 2969643692 divided by 8 leaves 4, so among 8 partitions this key falls in number 4.
  EXPECT_EQ(key_hash_cells(one, t2, v2, 1) % 8, 4u);
  const ZPVar *two[2] = {&ab, &c};
  // The cells "ab" and "c" must hash like the one cell "abc": the running state, multiplier
  // included, passes from column to column and the boundary adds nothing. Restarting it for the
  // second column would send such keys to another partition.
  EXPECT_EQ(key_hash_cells(two, t2, v2, 2), 2969643692u);
  const ZPVar *byte[1] = {&hi};
  // The byte 0x80 counts as the signed value -128, and 2^32 - 128 is 4294967168. Taken as unsigned
  // it would give 128, which also leaves 0 when divided by 8, so only the full value tells the two
  // apart.
  EXPECT_EQ(key_hash_cells(byte, t2, v2, 1), 4294967168u);
  EXPECT_EQ(key_hash_cells(byte, t2, v2, 1) % 8, 0u);
  // A NULL key column is skipped; a fixed CHAR loses its trailing zero
  // bytes, a NUMERIC down to two bytes.
  ZPVar null{}, padded = bytes_cell(std::string("abc\0\0", 5)), num = bytes_cell(std::string("ab\0\0", 4));
  const ZPVar *with_null[2] = {&null, &abc};
  EXPECT_EQ(key_hash_cells(with_null, t2, v2, 2), 2969643692u);
  // False marks the column as fixed length, which is what makes the five bytes of padded shrink to
  // "abc" before hashing.
  const bool fixed[1] = {false};
  const ZPVar *pad[1] = {&padded};
  EXPECT_EQ(key_hash_cells(pad, t2, fixed, 1), 2969643692u);
  // The four bytes "ab" and two zeros must hash like the two bytes "ab". The two hashes are
  // compared with each other, so no published number is needed here.
  const int32_t tn[1] = {TID_NUM};
  const ZPVar *n1[1] = {&num};
  const ZPVar *n2[1] = {&ab};
  EXPECT_EQ(key_hash_cells(n1, tn, v2, 1), key_hash_cells(n2, tn, v2, 1));
  for (ZPVar *v : {&abc, &ab, &c, &hi, &padded, &num}) var_free(v);
}

// ---- files ---------------------------------------------------------------------------

struct Recorded {
  // The list is static because the hook is a function without an object. It therefore outlives a
  // test, and SetUp has to clear it.
  static inline std::vector<std::string> calls;
  static void record(int db, int parti, int fno) {
    calls.push_back(std::to_string(db) + "/" + std::to_string(parti) + "/" + std::to_string(fno));
  }
};

// Gives each test its own directory as the log root and two partitions that are ready for writing.
// The settings it changes are process-wide, so TearDown must undo them or the next test would
// write into a removed directory.
class CaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    // mkdtemp replaces the X letters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zp_capture_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    saved_root_ = modi_os_root;
    // Saved here and put back in TearDown, which lets a test set its own piece length without
    // restoring it.
    saved_len_ = modi_pice_len;
    modi_os_root = dir_;
    modi_record_max_fn = Recorded::record;
    Recorded::calls.clear();
    for (int j = 0; j < 2; j++) {
      init_modi_parti(&modi_partis[j]);
      modi_partis[j].major = true;
      modi_partis[j].active = true;
    }
    modi_thd_num = 2;
  }
  void TearDown() override {
    for (int j = 0; j < 2; j++) {
      for (ModiLog *l = modi_partis[j].logs; l != nullptr;) {
        // The next pointer is read before the close, so the walk never touches a log that has been
        // closed.
        ModiLog *n = l->next;
        modi_log_close(l);
        l = n;
      }
      modi_partis[j].logs = nullptr;
      modi_partis[j].active = false;
    }
    modi_os_root = saved_root_;
    modi_pice_len = saved_len_;
    modi_record_max_fn = nullptr;
    modi_thd_num = 0;
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // An item of ACTION action of database db with len data bytes.
  static ModiData *item(uint8_t action, int db, uint32_t len, int64_t tran = 7, uint8_t parti = 0) {
    ModiData *d = modi_item_new(len);
    d->hdr[RH_ACTION] = static_cast<char>(action);
    d->hdr[RH_PARTI] = static_cast<char>(parti);
    modi_wr<int64_t>(d->hdr, RH_TRAN, tran);
    modi_wr<int32_t>(d->hdr, RH_DB, db);
    // The file number and the offset are not set here: they are filled in when the record is
    // written. One item can therefore be written twice, as the reopening test does at offsets 0
    // and 80.
    modi_wr<uint16_t>(d->hdr, RH_SRC, static_cast<uint16_t>(my_node_id));
    std::memset(d->data, 'x', len);
    return d;
  }
  std::string file(int db, int parti, uint32_t fno) { return modi_data_path(db, parti, fno); }
  std::string dir_, saved_root_;
  int64_t saved_len_ = 0;
};

// The end record: 60 zero bytes but ACTION 127.
void expect_eof(const std::string &b, size_t at) {
  // A failed ASSERT leaves this helper but not the test that called it. The check also keeps
  // substr from being asked for a start beyond the end of the string.
  ASSERT_GE(b.size(), at + 60);
  std::string want(60, '\0');
  want[8] = static_cast<char>(127);
  EXPECT_EQ(b.substr(at, 60), want);
}

TEST_F(CaptureFiles, ARecordCrossingThePieceLengthStaysWholeThenTheNextFileBegins) {
  // With 200, the first record ends at 160 and leaves the file open. The second starts below the
  // limit and ends at 320, which is past it, so the end record follows at 320 and the third record
  // goes to file 1.
  modi_pice_len = 200;
  ModiLog *log = get_modify_log(3, 0);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(Recorded::calls, std::vector<std::string>{"3/0/0"});
  ModiData *a = item(1, 3, 100), *b = item(1, 3, 100), *c = item(1, 3, 10);
  ASSERT_TRUE(log->write_item(a));  // 160 bytes
  ASSERT_TRUE(log->write_item(b));  // to 320: whole, then the end record
  ASSERT_TRUE(log->write_item(c));
  const std::string f0 = slurp(file(3, 0, 0)), f1 = slurp(file(3, 0, 1));
  ASSERT_EQ(f0.size(), 320u + 60u);
  EXPECT_EQ(modi_rd<int64_t>(f0.data(), 160 + RH_FPOS), 160);
  EXPECT_EQ(modi_rd<uint32_t>(f0.data(), 160 + RH_LEN), 100u);
  expect_eof(f0, 320);
  // A header of 60 bytes and 10 bytes of data. Offsets start again at 0 in the new file.
  ASSERT_EQ(f1.size(), 70u);
  EXPECT_EQ(modi_rd<int64_t>(f1.data(), RH_FPOS), 0);
  EXPECT_EQ(modi_rd<uint32_t>(f1.data(), RH_FNO), 1u);
  EXPECT_EQ(Recorded::calls, (std::vector<std::string>{"3/0/0", "3/0/1"}));
  for (ModiData *d : {a, b, c}) modi_item_free(d);
}

TEST_F(CaptureFiles, ARunOfRowRecordsStopsAtThePieceLength) {
  modi_pice_len = 200;
  ModiLog *log = get_modify_log(3, 0);
  ASSERT_NE(log, nullptr);
  ModiData *rows[3] = {item(1, 3, 100), item(2, 3, 100), item(3, 3, 10)};
  int taken = 0;
  ASSERT_TRUE(log->write_rows(rows, 3, &taken));
  // The records end at 160 and 320, and 320 is past 200, so the third row is left to the caller.
  // The count is per call, and the caller must go on from rows + taken or it would lose or repeat
  // rows.
  EXPECT_EQ(taken, 2) << "the run goes on past the record that reached the piece length";
  ASSERT_TRUE(log->write_rows(rows + 2, 1, &taken));
  EXPECT_EQ(taken, 1);
  const std::string f0 = slurp(file(3, 0, 0)), f1 = slurp(file(3, 0, 1));
  ASSERT_EQ(f0.size(), 320u + 60u);
  EXPECT_EQ(modi_rd<int64_t>(f0.data(), 160 + RH_FPOS), 160);
  EXPECT_EQ(static_cast<uint8_t>(f0[160 + RH_ACTION]), 2);
  expect_eof(f0, 320);
  ASSERT_EQ(f1.size(), 70u);
  EXPECT_EQ(modi_rd<uint32_t>(f1.data(), RH_FNO), 1u);
  for (ModiData *d : rows) modi_item_free(d);
}

// A switch ends the current file, a flush leaves only its transaction number in the log, and a
// drop ends the file and closes the log for good.
TEST_F(CaptureFiles, SwitchFlushAndDropDatabaseRecords) {
  ModiLog *log = get_modify_log(3, 1);
  ASSERT_NE(log, nullptr);
  ModiData *sw = item(MODI_SWITCH, 3, 4, 9, 1), *fl = item(MODI_FLUSH, 3, 4, 42, 1), *dr = item(MODI_DROP_DB, 3, 4, 9, 1);
  ASSERT_TRUE(log->write_item(sw));
  std::string f0 = slurp(file(3, 1, 0));
  // The switch record is itself stored, 60 bytes and 4 of data, and the end record comes after it.
  ASSERT_EQ(f0.size(), 64u + 60u);
  expect_eof(f0, 64);
  ASSERT_TRUE(log->write_item(fl));
  EXPECT_EQ(slurp(file(3, 1, 1)).size(), 0u) << "a flush record is never written";
  // The number is taken from the flush record's transaction field, set to 42 above.
  EXPECT_EQ(log->flushed_tid, 42);
  ASSERT_TRUE(log->write_item(dr));
  std::string f1 = slurp(file(3, 1, 1));
  ASSERT_EQ(f1.size(), 64u + 60u);
  expect_eof(f1, 64);
  struct stat st;
  EXPECT_NE(stat(file(3, 1, 2).c_str(), &st), 0) << "a dropped database's log begins no file";
  EXPECT_FALSE(log->write_item(sw)) << "the closed log takes no record";
  for (ModiData *d : {sw, fl, dr}) modi_item_free(d);
}

TEST_F(CaptureFiles, ReopeningAppendsAfterTheLastWholeRecord) {
  ModiLog *log = modi_log_open(4, 0, 0);
  ASSERT_NE(log, nullptr);
  ModiData *a = item(1, 4, 20);
  ASSERT_TRUE(log->write_item(a));
  modi_log_close(log);
  {
    // A crash in the middle of the next record's write.
    int fd = open(file(4, 0, 0).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // The tail is a full header with 10 of its 20 data bytes, so the file is 80 + 70 = 150 bytes
    // long when it is opened again.
    std::string torn(a->hdr, MODI_REC_HDR);
    torn.append(a->data, 10);
    ASSERT_EQ(write(fd, torn.data(), torn.size()), 70);
    close(fd);
  }
  log = modi_log_open(4, 0, 0);
  ASSERT_NE(log, nullptr);
  // The length must stop at the end of the whole record and not at the file size of 150. The next
  // record then starts at 80 and the file ends at 160; put after the torn bytes it would end at
  // 230, and a reader would meet half a record on the way.
  EXPECT_EQ(log->len, 80);
  ASSERT_TRUE(log->write_item(a));
  const std::string f = slurp(file(4, 0, 0));
  ASSERT_EQ(f.size(), 160u);
  EXPECT_EQ(modi_rd<int64_t>(f.data(), 80 + RH_FPOS), 80);
  modi_log_close(log);
  modi_item_free(a);
}

TEST_F(CaptureFiles, TheLastFileOfADirectoryIgnoresLetterCase) {
  ASSERT_EQ(get_mlog_file_len(1, 1, 0), 0);  // makes the directory
  const std::string d = dir_ + "/DB00000001/";
  // The file number in the name is hexadecimal, so 0000000A is file 10. It wins over file 2, and
  // file 15 does not count because it belongs to partition 2.
  std::ofstream(d + "DB_00000001_0000000A.DMF") << std::string(33, 'a');
  std::ofstream(d + "db_00000001_00000002.dmf") << "b";
  std::ofstream(d + "DB_00000002_0000000F.DMF") << "other partition";
  // Starts at a value no file can have, so a call that leaves the length alone would show.
  int64_t len = -5;
  EXPECT_EQ(get_log_last_finfo(1, 1, &len), 10);
  EXPECT_EQ(len, 33);
  // Partition 3 has no file in an existing directory and database 77 has no directory at all. Both
  // give -1.
  EXPECT_EQ(get_log_last_finfo(1, 3, &len), -1);
  EXPECT_EQ(get_log_last_finfo(77, 1, &len), -1);
  EXPECT_EQ(len, 0);
}

// A definition record of table 55 (database 3): text, then the description.
ModiData *definition(uint32_t fno, int64_t fpos, const char *col) {
  std::string d;
  // The lambdas append to d by reference, so whatever text d holds at the time of the call
  // receives the bytes.
  auto i32 = [&](int32_t v) { d.append(reinterpret_cast<const char *>(&v), 4); };
  auto u16 = [&](uint16_t v) { d.append(reinterpret_cast<const char *>(&v), 2); };
  i32(9);
  d += "load meta";
  std::string desc;
  {
    std::string keep;
    // The description is built in d while the text waits in keep, because its size has to be known
    // before it is written. For a column name of one letter the description is 22 bytes and the
    // whole record's data 4 + 9 + 2 + 22 = 37.
    keep.swap(d);
    i32(3);
    i32(2);
    i32(55);
    u16(1);
    d += "T";
    u16(1);
    u16(0);
    u16(static_cast<uint16_t>(std::strlen(col)));
    d += col;
    desc.swap(d);
    d.swap(keep);
  }
  u16(static_cast<uint16_t>(desc.size()));
  d += desc;
  ModiData *m = modi_item_new(static_cast<uint32_t>(d.size()));
  std::memcpy(m->data, d.data(), d.size());
  m->hdr[RH_ACTION] = static_cast<char>(MODI_CREATE);
  modi_wr<int32_t>(m->hdr, RH_DB, 3);
  modi_wr<int32_t>(m->hdr, RH_OBJ, 55);
  modi_wr<uint32_t>(m->hdr, RH_FNO, fno);
  modi_wr<int64_t>(m->hdr, RH_FPOS, fpos);
  return m;
}

// A row must be read with the definition that was in force where the row stands, so the lookup
// takes the latest one at or before the row's position.
TEST(CaptureDefinitions, TheDefinitionValidAtAPosition) {
  ModiData *v1 = definition(2, 100, "A"), *v2 = definition(2, 500, "B");
  cache_add_ddl_modi_log(v1);
  cache_add_ddl_modi_log(v2);
  // The file number is compared before the offset: 1/900 lies before 2/100 and finds nothing,
  // while 3/0 lies after 2/500 and finds B. A row at the very offset of a definition already uses
  // it.
  struct Case {
    uint32_t fno;
    int64_t fpos;
    const char *col;  // null: none
  } cases[] = {{2, 99, nullptr}, {1, 900, nullptr}, {2, 100, "A"}, {2, 499, "A"}, {2, 500, "B"}, {3, 0, "B"}};
  for (const Case &c : cases) {
    ModiData *row = modi_item_new(0);
    modi_wr<int32_t>(row->hdr, RH_DB, 3);
    modi_wr<int32_t>(row->hdr, RH_OBJ, 55);
    modi_wr<uint32_t>(row->hdr, RH_FNO, c.fno);
    modi_wr<int64_t>(row->hdr, RH_FPOS, c.fpos);
    const ModiTable *t = cache_get_ddl_modi_log(row);
    if (c.col == nullptr) {
      EXPECT_EQ(t, nullptr) << c.fno << "/" << c.fpos;
    } else {
      ASSERT_NE(t, nullptr) << c.fno << "/" << c.fpos;
      ASSERT_EQ(t->col_num, 1);
      EXPECT_STREQ(t->col_names[0], c.col);
    }
    modi_item_free(row);
  }
  modi_item_free(v1);
  modi_item_free(v2);
}

// ---- the receiver ----------------------------------------------------------------------

struct Acks {
  // Entries read node:transaction, with ":failed" added for a commit that could not be written.
  static inline std::vector<std::string> seen;
  static void ack(int node, int64_t tran, bool failed) {
    seen.push_back(std::to_string(node) + ":" + std::to_string(tran) + (failed ? ":failed" : ""));
  }
};

// Drives the receiver by direct calls. No writer thread is started here, so a test decides when a
// partition writes by calling modi_writer_round.
class CaptureReceiver : public CaptureFiles {
 protected:
  void SetUp() override {
    CaptureFiles::SetUp();
    init_modi_log_hash_tab(64);
    saved_ack_ = modi_ack_fn;
    modi_ack_fn = Acks::ack;
    Acks::seen.clear();
  }
  void TearDown() override {
    modi_ack_fn = saved_ack_;
    CaptureFiles::TearDown();
  }
  static ModiData *row(int64_t tran, int sp, int cmd, uint8_t parti = 0) {
    ModiData *d = item(1, 3, 8, tran, parti);
    // Replaces the node number that item() put in. It has to equal the node in ctl(), since a
    // transaction is looked up by node and number together.
    modi_wr<uint16_t>(d->hdr, RH_SRC, 2);
    d->sp_no = sp;
    d->cmd_no = cmd;
    return d;
  }
  // The value is the command number or the savepoint number for the two undo kinds. The time 1234
  // ends up in the header of the records that a commit writes.
  static ModiMsg *ctl(int64_t tran, uint8_t kind, int32_t value) {
    ModiMsg *m = modi_msg_new(MODI_CTL_LEN);
    m->buf[MSG_OFF_CLASS] = static_cast<char>(MSG_MODI_CTL);
    modi_wr<int64_t>(m->buf, MC_TRAN, tran);
    modi_wr<int64_t>(m->buf, MC_TIME, 1234);
    m->buf[MC_KIND] = static_cast<char>(kind);
    modi_wr<uint16_t>(m->buf, MC_NODE, 2);
    modi_wr<int32_t>(m->buf, MC_VALUE, value);
    return m;
  }
  void (*saved_ack_)(int, int64_t, bool) = nullptr;
};

TEST_F(CaptureReceiver, UndoOfASavepointAndOfACommand) {
  // Savepoints 0, 1, 2; commands 5, 6, 6.
  reg_modi_item(row(100, 0, 5));
  reg_modi_item(row(100, 1, 6));
  reg_modi_item(row(100, 2, 6));
  reg_modi_item(row(100, 2, 7));
  EXPECT_EQ(modi_held_item_count(2, 100, 0), 4);
  // Drops the row of command 7, the last one registered.
  modi_handle_msg(ctl(100, MODI_CTL_UNDO_CMD, 7));
  EXPECT_EQ(modi_held_item_count(2, 100, 0), 3);
  // Undoing savepoint 1 also takes the rows of the later savepoint 2, which leaves the row of
  // savepoint 0.
  modi_handle_msg(ctl(100, MODI_CTL_UNDO_SP, 1));
  EXPECT_EQ(modi_held_item_count(2, 100, 0), 1);
  modi_handle_msg(ctl(100, MODI_CTL_ROLLBACK, 0));
  // -1 means that the transaction is no longer held, which differs from 0 rows held.
  EXPECT_EQ(modi_held_item_count(2, 100, 0), -1);
  EXPECT_TRUE(Acks::seen.empty());
}

TEST_F(CaptureReceiver, ACommitIsAcknowledgedOnceItsRecordsAreWritten) {
  modi_handle_msg(ctl(555, MODI_CTL_COMMIT, 0));
  EXPECT_EQ(Acks::seen, std::vector<std::string>{"2:555"}) << "an unknown transaction is answered at once";
  Acks::seen.clear();
  // One row for partition 0 and two for partition 1, so the commit depends on two separate writes.
  reg_modi_item(row(200, 0, 1, 0));
  reg_modi_item(row(200, 0, 1, 1));
  reg_modi_item(row(200, 0, 2, 1));
  modi_handle_msg(ctl(200, MODI_CTL_COMMIT, 1));
  EXPECT_TRUE(Acks::seen.empty()) << "answered before the records were written";
  EXPECT_EQ(modi_held_item_count(2, 200, 0), -1);
  // A round returns the number of records it wrote. The first one finishes only partition 0, and
  // the answer must wait for the last partition: given earlier, it would promise changes that are
  // not in the file yet.
  EXPECT_EQ(modi_writer_round(0, 0), 1);
  EXPECT_TRUE(Acks::seen.empty()) << "answered before partition 1 was written";
  EXPECT_EQ(modi_writer_round(1, 0), 2);
  EXPECT_EQ(Acks::seen, std::vector<std::string>{"2:200"});
  const std::string f = slurp(file(3, 1, 0));
  // Each record is 60 + 8 = 68 bytes, so the second one starts at 68.
  ASSERT_EQ(f.size(), 2u * 68u);
  EXPECT_EQ(modi_rd<int64_t>(f.data(), RH_CTIME), 1234) << "the commit time of the control";
  EXPECT_EQ(modi_rd<int64_t>(f.data(), 68 + RH_FPOS), 68);
}

TEST_F(CaptureReceiver, AFailedWriteFailsTheCommit) {
  reg_modi_item(row(300, 0, 1, 0));
  ModiLog *log = get_modify_log(3, 0);
  ASSERT_NE(log, nullptr);
  // The data file is gone under the log: its write fails.
  close(log->fd);
  // Writes to /dev/full fail for lack of space although the open succeeds. The log has to be
  // fetched before this, so that the round finds it already open with the replaced descriptor.
  log->fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(log->fd, 0);
  modi_handle_msg(ctl(300, MODI_CTL_COMMIT, 1));
  modi_writer_round(0, 0);
  EXPECT_EQ(Acks::seen, std::vector<std::string>{"2:300:failed"});
  // If the length grew, the next record would carry an offset at which it does not stand.
  EXPECT_EQ(log->len, 0) << "a failed write leaves the length";
}

// ---- the change-sending lock -------------------------------------------------------------

TEST(CaptureLock, APauseWaitsForASenderAndADeadRequesterIsFreed) {
  init_mem_mgr();
  init_modi_sender();
  // Shows how far the pausing thread has come: 1 before the pause, 2 once it is granted, 3 once it
  // is freed.
  std::atomic<int> step{0};
  modi_lock_shared("test sender");
  std::thread pauser([&] {
    step = 1;
    pause_modi_send(77);  // node 77 is not alive
    step = 2;
    check_unlock_wlock();
    step = 3;
  });
  while (step.load() < 1) std::this_thread::yield();
  // The wait starts after step 1 is seen, and gives a pause that does not wait the time to reach
  // step 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(step.load(), 1) << "the pause did not wait for the sender";
  modi_unlock();
  pauser.join();
  EXPECT_EQ(step.load(), 3);
  EXPECT_EQ(req_pause_nid, 0);
  // Taking the shared lock again would hang if the pause had left the exclusive lock behind.
  modi_lock_shared("after the pause");
  modi_unlock();
}

}  // namespace capture_logs_test
