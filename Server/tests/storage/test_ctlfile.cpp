// Control file: the record's bytes and checksum, the tablespace list, the
// start-up checks of the pair, repairs after a cut-short save, and saves.
#include <atomic>
#include <cstdint>
#include <thread>
#include <fcntl.h>
#include <vector>

#include "frame/codecs.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"
#include "test_mount_fixture.h"

namespace {

// Both names are relative, so the tests depend on the working directory that the StoreDir fixture
// sets up before a body runs.
const std::string CTL = "ZHOME/CATA/ZEPT.CTL";
const std::string BAK = "ZHOME/CATA/CTL.BAK";

// CRC-16/XMODEM bit by bit, independent of the table-driven one.
uint16_t crc_bitwise(const unsigned char *p, size_t n) {
  // The register starts at 0 and the result is not inverted at the end.
  uint16_t c = 0;
  for (size_t i = 0; i < n; i++) {
    // The byte goes into the upper eight bits because the loop below shifts left and tests bit 15.
    // The casts cut the promoted int back to 16 bits; without them the bits shifted out would stay
    // in play.
    c ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; b++) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
  }
  return c;
}

// Reads a field of the record by its byte offset, in the machine's own byte order. The copy
// through memcpy is needed because the string data carries no alignment promise for T. There is no
// bounds check: s must hold at least off + sizeof(T) bytes.
template <class T>
T at(const std::string &s, size_t off) {
  T v;
  std::memcpy(&v, s.data() + off, sizeof v);
  return v;
}

// Builds the expected bytes of a tablespace list without using the code under test. A text item is
// the letter S, a four-byte length and the characters with no terminator, so "<FILE>" takes 1 + 4
// + 6 = 11 bytes.
struct ListWriter {
  std::string s;
  void item(const std::string &t) {
    s += 'S';
    int32_t n = static_cast<int32_t>(t.size());
    s.append(reinterpret_cast<const char *>(&n), 4);
    s += t;
  }
  // Numbers have no tag and no length in the list, so the type T alone sets the width. Ids and
  // kinds must go in as int32_t and sizes as int64_t; a bare literal such as 10 would write four
  // bytes where the reader expects eight.
  template <class T>
  void num(T v) {
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
  }
};

// Tests change process-wide settings and the global tablespace array. The fixture keeps the
// settings and puts them back, so that one test's chunk size or debug bits do not reach the next.
class CtlTest : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    saved_debug_ = debug_flag;
    saved_chunk_mib_ = size_per_chunk;
    saved_chunk_ = g_chunk_bytes;
  }
  void TearDown() override {
    // The array may point into spaces_, which dies with this object, or into a local array of a
    // test body that has already returned. It is cleared first so that nothing later in the
    // teardown can follow it.
    all_spaces = nullptr;
    all_space_num = 0;
    debug_flag = saved_debug_;
    size_per_chunk = saved_chunk_mib_;
    g_chunk_bytes = saved_chunk_;
    StoreDir::TearDown();
  }
  // Start-up of a new system that created tablespaces, then a restart.
  void make_database() {
    // False is the answer for a new database. The call also leaves both files open, which the save
    // below needs; closing them afterwards makes the next load_ctl start from what is on disk.
    ASSERT_FALSE(load_ctl());
    g_ctl_var.state = CTL_STATE_USED;
    ASSERT_TRUE(save_ctl_all());
    close_ctl_files();
  }
  static DataFile *file(const char *path, int64_t size, int64_t max, int64_t step, DataFile *next = nullptr) {
    DataFile *f = static_cast<DataFile *>(mc_alloc0(curr_mem(), sizeof(DataFile)));
    // The node keeps the caller's pointer and no copy of the text. The callers pass string
    // literals, so the path must not be written to or freed.
    f->path = const_cast<char *>(path);
    f->size = size;
    f->max_size = max;
    f->step = step;
    f->next = next;
    return f;
  }
  // A media_err other than 0 shows up in the saved list as a negative id: DATA1 with id 259 and
  // media_err 1 is written as -259.
  static Tablespace space(int id, int media_err, int kind, const char *name) {
    Tablespace t{};
    t.id = static_cast<uint16_t>(id);
    t.media_err = static_cast<uint8_t>(media_err);
    t.kind = static_cast<uint8_t>(kind);
    t.name = const_cast<char *>(name);
    return t;
  }
  void set_spaces() {
    // The four objects are static because all_spaces holds bare pointers to them. Their
    // initialisers run once per process, so the file chains are assigned anew on every call
    // instead of being part of the initialisers.
    static Tablespace gsys = space(1, 0, 0, "GSYS1");
    static Tablespace undo_sys = space(257, 0, 5, "UNDO_SYS");
    static Tablespace lsys = space(258, 0, 1, "LSYS1");
    static Tablespace data1 = space(259, 1, 2, "DATA1");
    gsys.files = file("/CATA/GSYS1.SYS", 8 << 20, -1, 8 << 20);
    undo_sys.files = file("/CATA/UNDO.SYS", 8 << 20, -1, 64 << 20);
    lsys.files = file("/CATA/LSYS1.SYS", 8 << 20, -1, 8 << 20);
    data1.files = file("/DATA/DATA1.DBF", 256 << 20, -1, 64 << 20, file("/DATA/DATA1_EXT1.DBF", 8 << 20, 1 << 30, 8 << 20));
    // The array is indexed by tablespace id, with null for ids not in use. The highest id here is
    // 259, hence 260 entries.
    spaces_.assign(260, nullptr);
    spaces_[1] = &gsys;
    spaces_[257] = &undo_sys;
    spaces_[258] = &lsys;
    spaces_[259] = &data1;
    all_spaces = spaces_.data();
    all_space_num = 260;
    make_data_files();
  }
  // The data files of the listed tablespaces, sparse, at their listed sizes:
  // the start checks a changed list against them.
  void make_data_files() {
    for (int id = 0; id < all_space_num; id++) {
      Tablespace *t = all_spaces[id];
      // Kind 0, here GSYS1, gets no file on disk. The saved list leaves it out as well, so the
      // start has nothing to compare for it.
      if (!t || t->kind == 0) continue;
      for (DataFile *f = t->files; f; f = f->next) {
        char *os = db_path_to_os_path(f->path);
        ASSERT_NE(os, nullptr);
        std::string dir(os);
        // Cuts the file name off to get the directory, which has to exist before the file can be
        // created in it.
        dir.resize(dir.rfind('/'));
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
        ASSERT_EQ(truncate_file(os, f->size), 0) << os;
        mc_free(os);
      }
    }
  }
  // Without O_TRUNC an existing file keeps its bytes and only its length is set, so
  // make_data_files can run again after a tablespace is added. Returns 0 on success and -1 when
  // the open or the resize fails.
  static int truncate_file(const char *path, int64_t size) {
    int fd = open(path, O_RDWR | O_CREAT, 0660);
    if (fd < 0) return -1;
    int r = ftruncate(fd, size);
    close(fd);
    return r;
  }
  // The tablespaces of the list as (id kind name: files...) lines.
  static std::string read_list() {
    // Goes back to the start of the list, as load_space_info hands out one tablespace per call and
    // moves on. Leaving this out would make a second read_list in the same test begin where the
    // first one stopped.
    ctl_seek_space_info();
    std::string out;
    int32_t id, kind;
    char *name;
    DataFile *files;
    while (load_space_info(id, kind, name, files)) {
      out += std::to_string(id) + " " + std::to_string(kind) + " " + (name ? name : "<null>") + ":";
      for (DataFile *f = files; f; f = f->next)
        out += " " + std::string(f->path ? f->path : "<null>") + "," + std::to_string(f->size) + "," +
               std::to_string(f->max_size) + "," + std::to_string(f->step);
      out += "\n";
    }
    return out;
  }
  std::vector<Tablespace *> spaces_;
  int saved_debug_ = 0, saved_chunk_mib_ = 0;
  int64_t saved_chunk_ = 0;
};


// Ties both CRC routines to the same known value. The later tests lean on this when they use the
// bitwise routine as the judge of checksums in the files.
TEST(CtlCrc, MatchesThePublishedCheckValue) {
  EXPECT_EQ(crc("123456789", 9), 0x31C3);
  EXPECT_EQ(crc_bitwise(reinterpret_cast<const unsigned char *>("123456789"), 9), 0x31C3);
}

TEST_F(CtlTest, FirstStartWritesTwoEqualFreshFiles) {
  size_per_chunk = 8;
  EXPECT_FALSE(load_ctl());
  std::string a = read_file(CTL);
  ASSERT_EQ(a.size(), 128u);
  EXPECT_EQ(a, read_file(BAK));
  const unsigned char *u = reinterpret_cast<const unsigned char *>(a.data());
  // Read as a little-endian number these four bytes are 0x00B8A1E6, or 12100070, the format_no
  // that the dump script prints.
  EXPECT_EQ(std::vector<int>(u, u + 4), (std::vector<int>{0xE6, 0xA1, 0xB8, 0x00}));
  // The text has 13 characters, and the explicit length of 14 takes its closing zero byte into the
  // comparison. The next line checks that the rest of the banner, up to byte 31, is zero too.
  EXPECT_EQ(a.substr(4, 14), std::string("ZeptDB 12.0.0\0", 14));
  EXPECT_EQ(a.substr(18, 14), std::string(14, '\0'));
  EXPECT_EQ(at<int64_t>(a, 32), 1);  // TRANS_ID
  EXPECT_EQ(at<int64_t>(a, 40), 0);  // CHKPT_XPOS
  EXPECT_EQ(at<int32_t>(a, 76), 0);  // state: new
  EXPECT_GT(at<int64_t>(a, 96), 0);
  // Offset 104 holds LAST_T. On a file that has been written for the first time it equals the time
  // stored at offset 96.
  EXPECT_EQ(at<int64_t>(a, 96), at<int64_t>(a, 104));
  // The checksum covers bytes 0 to 111 and sits right behind them, so it never includes itself.
  EXPECT_EQ(at<uint16_t>(a, 112), crc_bitwise(u, 112));
  // The chunk size in force goes into the record in memory.
  EXPECT_EQ(g_ctl_var.CHUNK_SIZE, 8 << 20);
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("Perform control file checksum..."), std::string::npos);

  // The new database is made: the record and the list reach both files.
  set_spaces();
  g_ctl_var.state = CTL_STATE_USED;
  ASSERT_TRUE(save_ctl_all());
  std::string b = read_file(CTL);
  EXPECT_EQ(b, read_file(BAK));
  EXPECT_EQ(at<int32_t>(b, 68), 8 << 20);
  EXPECT_EQ(at<int32_t>(b, 76), 1);
  EXPECT_EQ(at<uint16_t>(b, 112), crc_bitwise(reinterpret_cast<const unsigned char *>(b.data()), 112));

  ListWriter w;
  w.item("<TABLESPACES>");
  // Writes one expected tablespace entry: id, kind and name, then for each file its path, size,
  // maximum and step. The tuple's int64_t members widen arguments such as 8 << 20, so num writes
  // eight bytes for each of them.
  auto space = [&](int32_t id, int32_t kind, const char *name, std::vector<std::tuple<const char *, int64_t, int64_t, int64_t>> fs) {
    w.item("<TABLESPACE>");
    w.num(id);
    w.num(kind);
    w.item(name);
    for (auto &[p, s, m, st] : fs) {
      w.item("<FILE>");
      w.item(p);
      w.num(s);
      w.num(m);
      w.num(st);
      w.item("</FILE>");
    }
    w.item("</TABLESPACE>");
  };
  // GSYS1 is in the array but not expected here, because a tablespace of kind 0 is not saved in
  // the list.
  space(257, 5, "UNDO_SYS", {{"/CATA/UNDO.SYS", 8 << 20, -1, 64 << 20}});
  space(258, 1, "LSYS1", {{"/CATA/LSYS1.SYS", 8 << 20, -1, 8 << 20}});
  space(-259, 2, "DATA1", {{"/DATA/DATA1.DBF", 256 << 20, -1, 64 << 20}, {"/DATA/DATA1_EXT1.DBF", 8 << 20, 1 << 30, 8 << 20}});
  w.item("</TABLESPACES>");
  // The list starts directly behind the 128-byte record. Comparing the whole remainder also proves
  // that no byte follows the closing item.
  EXPECT_EQ(b.substr(128), w.s);
}

TEST_F(CtlTest, AnIndependentReaderParsesTheFile) {
  // The script needs an interpreter, so the test is skipped rather than failed on a machine
  // without one.
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  ASSERT_FALSE(load_ctl());
  set_spaces();
  g_ctl_var.state = CTL_STATE_USED;
  // Values that differ from each other and from zero make a mix-up of two neighbouring fields
  // visible in the dump.
  g_ctl_var.NEXT_DB_ID = 5;
  g_ctl_var.rec_id = 77;
  ASSERT_TRUE(save_ctl_all());
  std::string cmd = std::string("python3 ") + ZP_SOURCE_DIR + "/scripts/ctl_dump.py " + CTL + " > dump.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("dump.txt");
  EXPECT_EQ(read_file("dump.txt"),
            "format_no=12100070\n"
            "banner=ZeptDB 12.0.0\n"
            "TRANS_ID=1 CHKPT_XPOS=0 RESTORE_XPOS=0 REPAIR_XPOS=0\n"
            "CHUNK_SIZE=" + std::to_string(g_ctl_var.CHUNK_SIZE) + " LAST_XFN=0 state=1 NEXT_DB_ID=5 rec_id=77\n"
            "times_ordered=1\n"
            "crc=ok\n"
            "tablespace id=257 kind=5 name=UNDO_SYS\n"
            "  file /CATA/UNDO.SYS size=8388608 max_size=-1 step=67108864\n"
            "tablespace id=258 kind=1 name=LSYS1\n"
            "  file /CATA/LSYS1.SYS size=8388608 max_size=-1 step=8388608\n"
            "tablespace id=-259 kind=2 name=DATA1\n"
            "  file /DATA/DATA1.DBF size=268435456 max_size=-1 step=67108864\n"
            "  file /DATA/DATA1_EXT1.DBF size=8388608 max_size=1073741824 step=8388608\n");
}

TEST_F(CtlTest, AnExistingDatabaseLoadsWithItsTablespaces) {
  set_spaces();
  make_database();
  // Empties the array in memory, so the tablespaces read below can only come from the file.
  all_spaces = nullptr;
  all_space_num = 0;
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(read_list(),
            "257 5 UNDO_SYS: /CATA/UNDO.SYS,8388608,-1,67108864\n"
            "258 1 LSYS1: /CATA/LSYS1.SYS,8388608,-1,8388608\n"
            "-259 2 DATA1: /DATA/DATA1.DBF,268435456,-1,67108864 /DATA/DATA1_EXT1.DBF,8388608,1073741824,8388608\n");
  // A later save with fewer tablespaces cuts the file to the new list.
  static Tablespace only = space(258, 0, 1, "LSYS1");
  // These sizes match no data file. That does not matter here, as a save writes the list as given
  // and only the start compares it with the disk; three different numbers show that no two fields
  // are swapped.
  only.files = file("/CATA/LSYS1.SYS", 1, 2, 3);
  Tablespace *one[259] = {};
  one[258] = &only;
  all_spaces = one;
  all_space_num = 259;
  ASSERT_TRUE(save_ctl_all());
  EXPECT_EQ(read_file(CTL), read_file(BAK));
  EXPECT_EQ(read_list(), "258 1 LSYS1: /CATA/LSYS1.SYS,1,2,3\n");
}

TEST_F(CtlTest, TheListReaderIsTolerantAndSkipsTablespacesWithoutFiles) {
  ASSERT_FALSE(load_ctl());
  ListWriter w;
  w.item("<TABLESPACES>");
  // An unknown item between the entries is skipped and does not end the list.
  w.item("<JUNK>");
  w.item("<TABLESPACE>");  // no files: reported, the next one still loads
  w.num<int32_t>(260);
  w.num<int32_t>(2);
  w.item("EMPTY");
  w.item("</TABLESPACE>");
  w.item("<TABLESPACE>");  // files without their closing item
  w.num<int32_t>(261);
  w.num<int32_t>(4);
  w.item("TEMP1");
  w.item("<FILE>");
  w.item("/TEMP/TEMP1.DBF");
  w.num<int64_t>(10);
  w.num<int64_t>(-1);
  w.num<int64_t>(20);
  // A wrong item in place of the file's end costs nothing: the file already read is kept, and the
  // next one is chained behind it.
  w.item("<NOT_FILE_END>");
  w.item("<FILE>");
  w.item("/TEMP/TEMP1_2.DBF");
  w.num<int64_t>(30);
  w.num<int64_t>(40);
  w.num<int64_t>(50);
  w.item("</FILE>");
  w.item("</TABLESPACE>");
  w.s += 'X';  // not an item: the list ends here
  // This entry is complete and would load in any other place. It must not appear in the result,
  // which shows that reading stopped at the stray byte and did not search for the next item.
  w.item("<TABLESPACE>");
  w.num<int32_t>(262);
  w.num<int32_t>(3);
  w.item("UNDO1");
  w.item("<FILE>");
  w.item("/UNDO/U.DBF");
  w.num<int64_t>(1);
  w.num<int64_t>(2);
  w.num<int64_t>(3);
  w.item("</FILE>");
  w.item("</TABLESPACE>");
  std::string rec = read_file(CTL);
  // load_ctl is not called again after this write. The bytes therefore meet only the list reader
  // and not the start-up checks, which treat a broken list as damage.
  write_file(CTL, rec + w.s);
  EXPECT_EQ(read_list(),
            "261 4 TEMP1: /TEMP/TEMP1.DBF,10,-1,20 /TEMP/TEMP1_2.DBF,30,40,50\n");
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("tablespace(260,EMPTY) has no data file"), std::string::npos);
}

TEST_F(CtlTest, ChunkSizeOfTheFileWins) {
  size_per_chunk = 8;
  g_chunk_bytes = 8 << 20;
  ASSERT_FALSE(load_ctl());
  // The record now says 16 MiB while the parameter still says 8. The load has to bring both
  // globals into line with the record: size_per_chunk counts MiB and g_chunk_bytes counts bytes.
  g_ctl_var.CHUNK_SIZE = 16 << 20;
  ASSERT_TRUE(save_ctl());
  close_ctl_files();
  load_ctl();
  EXPECT_EQ(size_per_chunk, 16);
  EXPECT_EQ(g_chunk_bytes, 16 << 20);
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("Reset system variable size_per_chunk to initial value 16"),
            std::string::npos);
}

TEST_F(CtlTest, MissingBackupIsRecreatedFromTheControlFile) {
  set_spaces();
  make_database();
  std::string before = read_file(CTL);
  ASSERT_EQ(unlink(BAK.c_str()), 0);
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(read_file(BAK), before);
}

TEST_F(CtlTest, MissingControlFileStopsTheStart) {
  make_database();
  ASSERT_EQ(unlink(CTL.c_str()), 0);
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run and
  // changes to globals in the child are lost. The log and control files are on disk, which is why
  // the parent can check them afterwards.
  EXPECT_EXIT(load_ctl(), ::testing::ExitedWithCode(3), "");
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("database control file is found to be missing"), std::string::npos);
  EXPECT_FALSE(exists(CTL));  // the copy is not used by itself
}

TEST_F(CtlTest, DamagedRecordStopsTheStartUnlessTheCheckIsOff) {
  make_database();
  std::string a = read_file(CTL);
  // Byte 40 is the lowest byte of CHKPT_XPOS. Flipping its first bit turns the stored 0 into 1,
  // the value expected further down once the load goes through without the check.
  a[40] ^= 0x01;
  write_file(CTL, a);
  EXPECT_EXIT(load_ctl(), ::testing::ExitedWithCode(3), "");
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG")
                .find("do control file crc-check failed, it's recommended to get valid information from CTL.BAK file"),
            std::string::npos);
  EXPECT_EQ(read_file(CTL), a);  // left for the administrator
  // Bit 8 of debug_flag turns the checksum test off. TearDown restores the flag.
  debug_flag |= 8;
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(g_ctl_var.CHKPT_XPOS, 1);
}

TEST_F(CtlTest, RecordWithoutChecksumLoads) {
  make_database();
  std::string a = read_file(CTL);
  // Both files get the same bytes. With the zero checksum in only one of them the load would be
  // refused, as ZeroCrcIsCheckedAndAnOldRecordGetsItsCrc shows.
  a[112] = a[113] = 0;
  a[80] = 9;  // NEXT_DB_ID
  write_file(CTL, a);
  write_file(BAK, a);
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(g_ctl_var.NEXT_DB_ID, 9);
}

TEST_F(CtlTest, ASaveCutShortIsRepairedFromTheWholeCopy) {
  set_spaces();
  make_database();
  std::string whole = read_file(CTL);
  // ZEPT.CTL cut inside its list: the copy replaces it.
  write_file(CTL, whole.substr(0, whole.size() - 30));
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(read_file(CTL), whole);
  close_ctl_files();
  // A newer ZEPT.CTL whose list is followed by the tail of an older, longer
  // one (cut before the file was shortened): the copy replaces it too.
  write_file(CTL, whole + std::string("S\x05\0\0\0<OLD>", 10));
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(read_file(CTL), whole);
  close_ctl_files();
  // CTL.BAK cut short: rewritten from ZEPT.CTL.
  write_file(BAK, whole.substr(0, 60));
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(read_file(BAK), whole);
}

TEST_F(CtlTest, AFailedSaveIsReportedAndLeavesTheCopyWhole) {
  make_database();
  ASSERT_TRUE(load_ctl());
  std::string bak = read_file(BAK);
  int rw = ctl_hfile[0];
  // A read-only descriptor makes the write to ZEPT.CTL fail while the file itself stays in order.
  // The writable one is kept in rw and put back below, so the same open pair can be used for a
  // good save.
  ctl_hfile[0] = open(CTL.c_str(), O_RDONLY);
  g_ctl_var.NEXT_DB_ID = 1234;
  EXPECT_FALSE(save_ctl());
  EXPECT_FALSE(save_ctl_all());
  // The copy is untouched because a save writes ZEPT.CTL first and does not go on to CTL.BAK when
  // that fails. One whole file is thus left at any time.
  EXPECT_EQ(read_file(BAK), bak);
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("control file ZEPT.CTL write failed"), std::string::npos);
  close(ctl_hfile[0]);
  ctl_hfile[0] = rw;
  EXPECT_TRUE(save_ctl());
  EXPECT_EQ(read_file(BAK), read_file(CTL));
  // The failed saves did not lose the new value: it stayed in g_ctl_var and reaches both files
  // with the next good save.
  EXPECT_EQ(at<int32_t>(read_file(BAK), 80), 1234);
  close_ctl_files();
  EXPECT_FALSE(save_ctl());  // nothing open: an error, not a silent success
}

TEST_F(CtlTest, LastSaveTimeNeverMovesBack) {
  ASSERT_FALSE(load_ctl());
  // No clock reading comes near this number, so a save that simply stored the current time would
  // write a smaller one and fail the check.
  g_ctl_var.LAST_T = INT64_MAX - 1;
  ASSERT_TRUE(save_ctl());
  EXPECT_EQ(at<int64_t>(read_file(CTL), 104), INT64_MAX - 1);
}

// Fields of the record move on under other locks while it is saved (the
// next transaction id at every transaction start): every saved record still
// carries the CRC of its own bytes.
TEST_F(CtlTest, ARecordChangedWhileItIsSavedCarriesItsOwnChecksum) {
  ASSERT_FALSE(load_ctl());
  std::atomic<bool> stop{false};
  std::thread starts([&] {
    for (int64_t id = 1000; !stop.load(std::memory_order_relaxed); id++)
      __atomic_store_n(&g_ctl_var.TRANS_ID, id, __ATOMIC_RELAXED);
  });
  int bad = 0;
  for (int i = 0; i < 200; i++) {
    // Leaves the loop instead of using an ASSERT, which would return from the test with the thread
    // still running. Destroying a std::thread that has not been joined ends the whole process.
    if (!save_ctl()) break;
    for (const std::string &f : {CTL, BAK}) {
      std::string r = read_file(f);
      if (at<uint16_t>(r, 112) != crc_bitwise(reinterpret_cast<const unsigned char *>(r.data()), 112)) bad++;
    }
  }
  stop = true;
  starts.join();
  EXPECT_EQ(bad, 0);
}

// A record whose CRC field is 0 is checked like any other: only one that is
// the same in both files (written before every record carried its CRC) loads,
// and is then rewritten once with its CRC.
TEST_F(CtlTest, ZeroCrcIsCheckedAndAnOldRecordGetsItsCrc) {
  make_database();
  std::string a = read_file(CTL);
  a[112] = a[113] = 0;
  a[80] = 9;
  // Only ZEPT.CTL is changed here, so the two records differ and the zero checksum counts as a
  // mismatch. Once CTL.BAK gets the same bytes below, the same record is accepted.
  write_file(CTL, a);
  EXPECT_EXIT(load_ctl(), ::testing::ExitedWithCode(3), "");
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("do control file crc-check failed"), std::string::npos);

  write_file(BAK, a);
  EXPECT_TRUE(load_ctl());
  std::string now = read_file(CTL);
  EXPECT_EQ(at<uint16_t>(now, 112), crc_bitwise(reinterpret_cast<const unsigned char *>(now.data()), 112));
  // Rules out that the field and the computed value agree merely because both are zero.
  EXPECT_NE(at<uint16_t>(now, 112), 0);
  EXPECT_EQ(read_file(BAK), now);
  EXPECT_EQ(at<int32_t>(now, 80), 9);
}

// An empty, short or zero-filled ZEPT.CTL is damage, never a new database:
// an intact copy takes its place; with the copy damaged too the start stops
// naming both files.
TEST_F(CtlTest, EmptyShortOrZeroFilledControlFileIsDamage) {
  set_spaces();
  make_database();
  std::string whole = read_file(CTL);
  // The last case keeps a complete list behind a zero-filled record. The list alone does not save
  // the file; the whole of it is replaced from the copy.
  struct Case {
    std::string bytes;
    const char *what;
  } cases[] = {{"", "empty"}, {whole.substr(0, 60), "short"}, {std::string(128, '\0'), "zero-filled"},
               {std::string(128, '\0') + whole.substr(128), "zero-filled"}};
  for (const Case &c : cases) {
    write_file(CTL, c.bytes);
    EXPECT_TRUE(load_ctl()) << c.what;
    EXPECT_EQ(read_file(CTL), whole) << c.what;
    EXPECT_NE(read_file("ZPLOG/EVENT.LOG")
                  .find(std::string("control file ZEPT.CTL is damaged (") + c.what + "); restored from CTL.BAK"),
              std::string::npos)
        << c.what;
    // The next round must open the files afresh, since load_ctl is what examines them.
    close_ctl_files();
  }
  write_file(CTL, "");
  write_file(BAK, std::string(128, '\0'));
  EXPECT_EXIT(load_ctl(), ::testing::ExitedWithCode(3),
              "");
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG")
                .find("control file ZEPT.CTL is damaged (empty) and CTL.BAK is damaged (zero-filled)"),
            std::string::npos);
  EXPECT_EQ(read_file(CTL), "");
}

// A list that is well formed but says something no save makes, or that the
// data files contradict, is never copied over the intact CTL.BAK.
TEST_F(CtlTest, WellFormedDamagedListIsNotCopiedOverTheCopy) {
  set_spaces();
  make_database();
  std::string whole = read_file(CTL);
  // Swaps the first occurrence of one byte string for another. Each pair used below has the same
  // length, so the length prefixes and all later offsets stay valid and the list remains well
  // formed.
  auto patched = [&](const std::string &from, const std::string &to) {
    std::string s = whole;
    size_t at_ = s.find(from);
    EXPECT_NE(at_, std::string::npos) << from;
    s.replace(at_, from.size(), to);
    return s;
  };
  ListWriter big;
  // 1 << 40 is 1 TiB, while the file on disk has 256 MiB. The size follows the path directly in
  // the list, so path and size together pick out exactly this field.
  big.num<int64_t>(int64_t(1) << 40);
  ListWriter listed;
  listed.num<int64_t>(256 << 20);
  ListWriter id7;
  // Id and kind are matched together as eight bytes, which pins the place down to the head of the
  // DATA1 entry.
  id7.num<int32_t>(7);
  id7.num<int32_t>(2);
  ListWriter id259;
  id259.num<int32_t>(-259);
  id259.num<int32_t>(2);
  // All three changes lie behind the record, outside the 112 bytes that the checksum covers. The
  // record passes, and only the comparison with CTL.BAK and the data files can notice them.
  struct Case {
    std::string ctl;
    const char *why;
  } cases[] = {
      {patched("/DATA/DATA1.DBF", "/DATA/DATA9.DBF"), "data file /DATA/DATA1.DBF of tablespace DATA1 became /DATA/DATA9.DBF"},
      {patched("/DATA/DATA1.DBF" + listed.s, "/DATA/DATA1.DBF" + big.s), "data file /DATA/DATA1.DBF of tablespace DATA1 has"},
      {patched(id259.s, id7.s), "tablespace DATA1 (id 259) is missing"},
  };
  for (const Case &c : cases) {
    write_file(CTL, c.ctl);
    EXPECT_EXIT(load_ctl(), ::testing::ExitedWithCode(3), "");
    std::string ev = read_file("ZPLOG/TRACE.LOG");
    EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("control file ZEPT.CTL differs from CTL.BAK and does not match the data files ("), std::string::npos);
    EXPECT_NE(ev.find(c.why), std::string::npos) << c.why << "\n" << ev;
    // The refused start must leave both files as they were: the good list in the copy, and the
    // damaged one for inspection.
    EXPECT_EQ(read_file(BAK), whole);
    EXPECT_EQ(read_file(CTL), c.ctl);
  }
  // A copy the data files contradict does not replace a damaged ZEPT.CTL.
  write_file(CTL, "");
  // With ZEPT.CTL empty there is no second list to compare, so the copy is measured against the
  // disk alone. It names DATA9.DBF, which was never created, and is therefore refused.
  write_file(BAK, patched("/DATA/DATA1.DBF", "/DATA/DATA9.DBF"));
  EXPECT_EXIT(load_ctl(), ::testing::ExitedWithCode(3), "");
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG")
                .find("control file ZEPT.CTL is damaged (empty) and CTL.BAK does not match the data files (data "
                      "file /DATA/DATA9.DBF of tablespace DATA1 is missing)"),
            std::string::npos);
  EXPECT_EQ(read_file(CTL), "");
}

// What a save cut between the two files leaves: ZEPT.CTL with a tablespace
// more, its file on disk. That list goes to CTL.BAK.
TEST_F(CtlTest, ANewerListThatTheDataFilesConfirmIsCopied) {
  set_spaces();
  make_database();
  std::string old = read_file(CTL);
  static Tablespace data2 = space(260, 0, 2, "DATA2");
  data2.files = file("/DATA/DATA2.DBF", 64 << 20, -1, 64 << 20);
  spaces_.push_back(&data2);
  // push_back may move the vector's storage, so the global pointer has to be taken again. The new
  // entry lands at index 260, which is also its id.
  all_spaces = spaces_.data();
  all_space_num = 261;
  make_data_files();
  ASSERT_TRUE(load_ctl());
  ASSERT_TRUE(save_ctl_all());
  close_ctl_files();
  std::string newer = read_file(CTL);
  // Puts the earlier copy back beside the newer ZEPT.CTL. This is the state after a save that
  // finished the first file and never reached the second.
  write_file(BAK, old);
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(read_file(BAK), newer);
}
}  // namespace
