// Data files: creation with normalised sizes (all or nothing), opening, disk
// numbers, growth, truncation, attribute changes and block I/O (plain and
// scattered reads).
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "frame/params.h"
#include "frame/sysvars.h"
#include "storage/datafile.h"
#include "test_mount_fixture.h"

namespace {

constexpr int64_t MiB = 1024 * 1024;

// Length of the file as the system reports it, or -1 when it cannot be examined, so a missing file
// never passes for an empty one.
int64_t os_size(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t os_allocated(const std::string &p) {
  struct stat st;
  // st_blocks counts units of 512 bytes whatever the block size of the file system is. A result
  // below the file's length means that parts of it have no disk space behind them.
  return stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// Sets parameters for one test and puts them back.
class DataFileTest : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    // TearDown reads the three values back by position, so the order here and there must match.
    saved_ = {def_data_space_size, def_file_step_size, data_file_append_mode};
    saved_chunk_ = g_chunk_bytes;
    // The sizes expected in these tests rest on a chunk of 8 MiB.
    g_chunk_bytes = 8 * MiB;
  }
  void TearDown() override {
    def_data_space_size = saved_[0];
    def_file_step_size = saved_[1];
    data_file_append_mode = saved_[2];
    g_chunk_bytes = saved_chunk_;
    StoreDir::TearDown();
  }
  std::array<int, 3> saved_{};
  int64_t saved_chunk_ = 0;
};


TEST_F(DataFileTest, CreatesFilesWithSizesAndStepsInWholeChunks) {
  def_data_space_size = 16;  // the default size, kept small for the test
  def_file_step_size = 64;
  // Sizes and steps are rounded down to whole chunks but never below one: 10 MiB becomes 8, a step
  // of 20 becomes 16, and sizes of 3 or 0 become 8. A value of -1 takes the default parameter
  // instead.
  struct Case {
    int64_t size, max, step;
    int64_t want_size, want_step;
  } cases[] = {
      {-1, -1, -1, 16 * MiB, 64 * MiB},
      {10 * MiB, -1, 3 * MiB, 8 * MiB, 8 * MiB},
      {3 * MiB, 0, 20 * MiB, 8 * MiB, 16 * MiB},
      {0, -1, -1, 8 * MiB, 64 * MiB},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string path = "/DATA/F" + std::to_string(i++) + ".DBF";
    // TFile takes the maximum before the size, unlike the table above. The normalised size and
    // step are written back into it, which is what the checks below read.
    TFile d{path.c_str(), c.max, c.size, c.step};
    ASSERT_EQ(create_data_files(&d, 1), 1) << path;
    EXPECT_EQ(d.size, c.want_size) << path;
    EXPECT_EQ(d.step, c.want_step) << path;
    std::string os = "ZHOME" + path;
    EXPECT_EQ(os_size(os), c.want_size) << path;
    EXPECT_GE(os_allocated(os), c.want_size) << path;  // zero-filled, not sparse
  }
}

TEST_F(DataFileTest, CreationIsAllOrNothing) {
  write_file("ZHOME/DATA/C.DBF", "already here");
  // The clash comes last in the array, so the two definitions before it show whether anything of a
  // failed call stays behind.
  TFile defs[3] = {{"/DATA/A.DBF", -1, 8 * MiB, -1}, {"/DATA/B.DBF", -1, 8 * MiB, -1},
                   {"/DATA/C.DBF", -1, 8 * MiB, -1}};
  EXPECT_EQ(raised([&] { create_data_files(defs, 3); }), ERR_FILE_EXIST);
  EXPECT_NE(last_err_msg().find("/DATA/C.DBF"), std::string::npos);
  EXPECT_FALSE(exists("ZHOME/DATA/A.DBF"));
  EXPECT_FALSE(exists("ZHOME/DATA/B.DBF"));
  EXPECT_EQ(read_file("ZHOME/DATA/C.DBF"), "already here");

  // A size of 3 MiB alone would be raised to one chunk. Here the maximum of 4 MiB lies below that
  // chunk, so no valid size is left and D.DBF must not remain either.
  TFile small[2] = {{"/DATA/D.DBF", -1, 8 * MiB, -1}, {"/DATA/E.DBF", 4 * MiB, 3 * MiB, -1}};
  EXPECT_EQ(raised([&] { create_data_files(small, 2); }), ERR_FILE_TOO_SMALL);
  EXPECT_FALSE(exists("ZHOME/DATA/D.DBF"));

  TFile unmapped[2] = {{"/DATA/G.DBF", -1, 8 * MiB, -1}, {"/NOWHERE/H.DBF", -1, 8 * MiB, -1}};
  EXPECT_EQ(raised([&] { create_data_files(unmapped, 2); }), ERR_PATH);
  EXPECT_FALSE(exists("ZHOME/DATA/G.DBF"));

  // The path maps to a place on disk but its directory does not exist. Creating data files does
  // not create directories, so this is a creation error and not a path error.
  TFile nodir[1] = {{"/DATA/missing/dir/I.DBF", -1, 8 * MiB, -1}};
  EXPECT_EQ(raised([&] { create_data_files(nodir, 1); }), ERR_CRE_FILE);

  // /DATA and /data lead to the same directory, so the second definition runs into the file of the
  // first. That file was made by this very call and has to be removed again.
  TFile twice[2] = {{"/DATA/J.DBF", -1, 8 * MiB, -1}, {"/data/J.DBF", -1, 8 * MiB, -1}};
  EXPECT_EQ(raised([&] { create_data_files(twice, 2); }), ERR_FILE_EXIST);
  EXPECT_FALSE(exists("ZHOME/DATA/J.DBF"));
}

TEST_F(DataFileTest, PathChecks) {
  write_file("ZHOME/DATA/X.DBF", "");
  // check_path answers -1 for an existing file, 1 for one that could be created and -2 when the
  // directory is missing or the path is not mapped. check_path_error uses other numbers: 0 for
  // existing, -1 for missing and -2 for unmapped.
  EXPECT_EQ(check_path("/DATA/X.DBF"), -1);
  EXPECT_EQ(check_path("/DATA/Y.DBF"), 1);
  EXPECT_FALSE(exists("ZHOME/DATA/Y.DBF"));  // the probe leaves nothing behind
  EXPECT_EQ(check_path("/DATA/nodir/Y.DBF"), -2);
  EXPECT_EQ(check_path("/NOWHERE/Y.DBF"), -2);
  EXPECT_EQ(check_path_error("/DATA/X.DBF"), 0);
  EXPECT_EQ(check_path_error("/DATA/Y.DBF"), -1);
  EXPECT_EQ(check_path_error("/NOWHERE/Y.DBF"), -2);
  EXPECT_TRUE(check_db_dir("/DATA/newdir/"));
  EXPECT_TRUE(exists("ZHOME/DATA/newdir"));
  EXPECT_EQ(raised([] { check_db_dir("/NOWHERE"); }), ERR_PATH);
  write_file("plainfile", "");
  EXPECT_FALSE(check_dir("plainfile"));
}

TEST_F(DataFileTest, DiskNumbersFollowTheFirstPathComponent) {
  int a = get_disk_no("/disk_a/x/1.dbf");
  EXPECT_EQ(get_disk_no("/disk_a/y/2.dbf"), a);
  EXPECT_EQ(get_disk_no("/DISK_A/3.dbf"), a);
  int b = get_disk_no("/disk_b/1.dbf");
  EXPECT_NE(b, a);
  EXPECT_EQ(get_disk_no("C:\\data\\1.dbf"), get_disk_no("c:/other"));
  EXPECT_EQ(get_disk_no("nosep"), 0);
  // A component of 300 characters must still be compared without regard to case and get one number
  // for both spellings.
  std::string longname = "/" + std::string(300, 'L') + "/f";
  int l = get_disk_no(longname.c_str());
  EXPECT_EQ(get_disk_no(("/" + std::string(300, 'l') + "/g").c_str()), l);

  TFile d[2] = {{"/DATA/A.DBF", -1, 8 * MiB, -1}, {"/TEMP/B.DBF", -1, 8 * MiB, -1}};
  ASSERT_EQ(create_data_files(d, 2), 2);
  DataFile *fa = open_data_file("/DATA/A.DBF", -1, 8 * MiB, 0);
  DataFile *fb = open_data_file("/TEMP/B.DBF", -1, 8 * MiB, 0);
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  // The database paths start with different components, yet the numbers are equal. The number is
  // therefore taken from the path on disk and not from the database path.
  EXPECT_EQ(fa->disk_no, fb->disk_no);  // both under ./ZHOME
  EXPECT_EQ(fa->size, 8 * MiB);
  // 8 MiB in 1024 blocks gives 8192 bytes per block.
  EXPECT_EQ(fa->blk_num, 1024);
  EXPECT_STREQ(fa->path, "/DATA/A.DBF");
  close_data_file(fa);
  close_data_file(fb);
  EXPECT_EQ(open_data_file("/DATA/NONE.DBF", -1, 0, 0), nullptr);
  EXPECT_EQ(open_data_file("/NOWHERE/A.DBF", -1, 0, 0), nullptr);
}

TEST_F(DataFileTest, GrowsByStepUpToTheMaximum) {
  // Here the size comes before the maximum, the reverse of the order in TFile. The file may grow
  // from 8 to 20 MiB in steps of 8, so the second step has room for only 4.
  DataFile *f = create_data_file("/DATA/G.DBF", 8 * MiB, 20 * MiB, 8 * MiB, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(append_data_file(f, 0), 8 * MiB);
  EXPECT_EQ(f->size, 16 * MiB);
  EXPECT_EQ(f->blk_num, 2048);
  EXPECT_EQ(append_data_file(f, 0), 4 * MiB);  // only up to the maximum
  EXPECT_EQ(os_size("ZHOME/DATA/G.DBF"), 20 * MiB);
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("datafile:/DATA/G.DBF append insufficient  extended size 4194304"),
            std::string::npos);
  EXPECT_EQ(append_data_file(f, 0), 0);  // at its maximum: nothing changes
  EXPECT_EQ(os_size("ZHOME/DATA/G.DBF"), 20 * MiB);
  // The length is given in MiB, while the size kept in the DataFile is in bytes.
  trunc_data_file(f, 8);
  EXPECT_EQ(f->size, 8 * MiB);
  EXPECT_EQ(os_size("ZHOME/DATA/G.DBF"), 8 * MiB);
  // A second argument other than 0 is the length to reach and not the amount to add: going from 8
  // to 12 MiB returns 4 MiB.
  EXPECT_EQ(append_data_file(f, 12), 4 * MiB);  // to a given size in MiB
  delete_data_file(f);
  EXPECT_FALSE(exists("ZHOME/DATA/G.DBF"));
}

TEST_F(DataFileTest, AppendModeDecidesBetweenZerosAndTruncation) {
  // With mode 1 only the large growth leaves a hole; 64 MiB is still backed by disk space. With
  // mode 0 even 130 MiB is fully allocated.
  struct Case {
    int mode;
    int64_t grow;
    bool sparse;
  } cases[] = {{1, 200 * MiB, true}, {1, 64 * MiB, false}, {0, 130 * MiB, false}};
  for (const Case &c : cases) {
    data_file_append_mode = c.mode;
    int fd = open("grow.dbf", O_CREAT | O_RDWR | O_TRUNC, 0660);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zp_append_file(fd, c.grow), 0);
    EXPECT_EQ(os_size("grow.dbf"), c.grow);
    EXPECT_EQ(os_allocated("grow.dbf") < c.grow, c.sparse) << c.mode << " " << c.grow;
    // The argument is the wanted total length. One that is already exceeded counts as success and
    // changes nothing.
    EXPECT_EQ(zp_append_file(fd, 1), 0);  // never shrinks
    EXPECT_EQ(os_size("grow.dbf"), c.grow);
    close(fd);
    unlink("grow.dbf");
  }
  EXPECT_EQ(zp_append_file(-1, MiB), -1);
}

// Growth by allocation (or in large zero pieces where the file system
// cannot allocate): a file whose size is no multiple of a piece or of a
// block keeps its bytes and reads as zeros up to exactly the new length.
TEST_F(DataFileTest, GrowthFromAnUnevenSizeIsZeroedToTheExactLength) {
  data_file_append_mode = 0;
  int fd = open("uneven.dbf", O_CREAT | O_RDWR | O_TRUNC, 0660);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "abc", 3, 0), 3);
  // 3 MiB plus 5000 bytes is 3150728, a multiple of neither a 4096-byte block nor a MiB, so
  // rounding at either end of the growth would show.
  const int64_t target = 3 * MiB + 5000;
  ASSERT_EQ(zp_append_file(fd, target), 0);
  EXPECT_EQ(os_size("uneven.dbf"), target);
  // Filled with x beforehand, so a byte that the read did not deliver cannot pass for a zero.
  std::string got(static_cast<size_t>(target), 'x');
  ASSERT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(target));
  EXPECT_EQ(got.substr(0, 3), "abc");
  EXPECT_EQ(got.find_first_not_of('\0', 3), std::string::npos);
  close(fd);
  unlink("uneven.dbf");
}

TEST_F(DataFileTest, ChangedDefinitionsApplyToAnOpenFile) {
  DataFile *f = create_data_file("/DATA/C.DBF", 8 * MiB, 16 * MiB, 8 * MiB, 0);
  ASSERT_NE(f, nullptr);
  // In a change, a maximum of 0 and a step of -1 mean keep the present value. The new size of 24
  // MiB exceeds the old maximum of 16, so the maximum is lifted along with it.
  TFile grow{"/DATA/C.DBF", 0, 24 * MiB, -1};
  EXPECT_TRUE(chg_data_file_attr(f, &grow));
  EXPECT_EQ(f->size, 24 * MiB);
  EXPECT_EQ(os_size("ZHOME/DATA/C.DBF"), 24 * MiB);
  EXPECT_EQ(f->max_size, 24 * MiB);  // an old maximum never lies below the size
  EXPECT_EQ(f->step, 8 * MiB);
  // A maximum of 10 MiB is below the present size and is raised to 24. The size of 0 leaves the
  // file's length alone, while the step does change.
  TFile lower{"/DATA/C.DBF", 10 * MiB, 0, 16 * MiB};
  chg_data_file_attr(f, &lower);
  EXPECT_EQ(f->max_size, 24 * MiB);
  EXPECT_EQ(f->step, 16 * MiB);
  // Any negative maximum is stored as -1, which stands for no limit. The change after it shows
  // that 0 keeps this setting too.
  TFile unlimited{"/DATA/C.DBF", -5, 0, -1};
  chg_data_file_attr(f, &unlimited);
  EXPECT_EQ(f->max_size, -1);
  TFile keep{"/DATA/C.DBF", 0, 0, -1};
  chg_data_file_attr(f, &keep);
  EXPECT_EQ(f->max_size, -1);
  close_data_file(f);
}

TEST_F(DataFileTest, BlockIoIsPositionalAndReportsFailures) {
  TFile d{"/DATA/B.DBF", -1, 8 * MiB, -1};
  ASSERT_EQ(create_data_files(&d, 1), 1);
  DataFile *f = open_data_file("/DATA/B.DBF", -1, 8 * MiB, 0);
  ASSERT_NE(f, nullptr);
  std::string a(2 * DATA_BLK_SIZE, 'a'), back(2 * DATA_BLK_SIZE, 0);
  // The second block gets a running pattern and the first stays all a, so blocks written in the
  // wrong order or to the wrong place would not compare equal.
  for (int i = 0; i < DATA_BLK_SIZE; i++) a[DATA_BLK_SIZE + i] = static_cast<char>(i);
  EXPECT_TRUE(write_file_blk(f, 7, a.data(), 2));
  EXPECT_TRUE(read_file_blk(f, 7, back.data(), 2));
  EXPECT_EQ(a, back);
  std::string disk = read_file("ZHOME/DATA/B.DBF");
  EXPECT_EQ(disk.substr(7 * DATA_BLK_SIZE, 2 * DATA_BLK_SIZE), a);
  EXPECT_EQ(disk[7 * DATA_BLK_SIZE - 1], 0);
  // Block 1023 is the last of the 1024 in the file. A request for two blocks can be met only by
  // half, and that counts as a failure.
  EXPECT_FALSE(read_file_blk(f, 1023, back.data(), 2));  // runs past the end
  close(f->fd);
  // Swaps in a read-only descriptor for the same file so that the write fails. The old one is
  // closed first, as f would lose its only reference to it; close_data_file then deals with the
  // new one.
  f->fd = open("ZHOME/DATA/B.DBF", O_RDONLY);
  EXPECT_FALSE(write_file_blk(f, 0, a.data(), 1));
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("datafile:/DATA/B.DBF write error"), std::string::npos);
  close_data_file(f);
}

// A fault hook returns the errno to report for this kind of I/O, or 0 to let the call go ahead.
int fail_reads(int kind) { return kind == IO_DATA_READ ? EIO : 0; }

// The scattered read fills its buffers in turn from the offset on, each
// across the preadv calls a long vector needs, and stops at the end of the
// file; the fault hook fails it before any read.
TEST_F(DataFileTest, ScatteredReadFillsEachBufferInTurnUpToTheEnd) {
  const std::string path = dir_ + "/scatter.bin";
  std::string disk(10000, 0);
  // i * 7 alone would repeat every 256 bytes. The added i / 256 shifts each such stretch, so data
  // read from an offset wrong by 256 is noticed.
  for (size_t i = 0; i < disk.size(); i++) disk[i] = static_cast<char>(i * 7 + i / 256);
  {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(write(fd, disk.data(), disk.size()), static_cast<ssize_t>(disk.size()));
    close(fd);
  }
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GT(fd, 0);
  // In the second case 1000 bytes remain from offset 9000 on: the first part takes 600, the second
  // 400, and the third gets none.
  struct Case {
    int64_t off;
    std::vector<size_t> lens;
    int64_t want;  // bytes read
  } cases[] = {
      {0, {3000, 1, 4096}, 7097},      // whole parts, one of one byte
      {9000, {600, 600, 600}, 1000},   // the file ends inside the second part
      {10000, {100}, 0},               // at the end: nothing
  };
  for (const Case &c : cases) {
    std::vector<std::string> bufs;
    // The filler marks the bytes that the read must leave alone, namely those past the end of the
    // file.
    for (size_t n : c.lens) bufs.emplace_back(n, '\x5A');
    // The vector of addresses is built only after all buffers exist. Adding to bufs can move its
    // strings, and the one-byte string may hold its data inside the object, so an address taken
    // earlier could go stale.
    std::vector<struct iovec> iov;
    for (std::string &b : bufs) iov.push_back({b.data(), b.size()});
    EXPECT_EQ(io_readv_at(IO_DATA_READ, fd, iov.data(), static_cast<int>(iov.size()), c.off), c.want) << c.off;
    // Runs on across the buffers without a reset, since each one continues in the file where the
    // one before it ended.
    int64_t at = c.off;
    for (const std::string &b : bufs)
      for (size_t i = 0; i < b.size(); i++, at++) {
        const char want = at < static_cast<int64_t>(disk.size()) ? disk[static_cast<size_t>(at)] : '\x5A';
        ASSERT_EQ(b[i], want) << "offset " << c.off << " byte " << at;
      }
  }
  io_fault_hook = fail_reads;
  char one = 0;
  struct iovec v = {&one, 1};
  errno = 0;
  EXPECT_EQ(io_readv_at(IO_DATA_READ, fd, &v, 1, 0), -1);
  EXPECT_EQ(errno, EIO);
  // The hook is global, so it has to be removed before other tests do their reads.
  io_fault_hook = nullptr;
  close(fd);
  unlink(path.c_str());
}

}  // namespace
