// The dump file container, read back by a parser of its own here (the
// header layout, the LZ4 blocks through liblz4 itself): the 64 KiB write
// buffer, a large compressed write as one block and the reader's staging of
// it, the keystream restarting per entry, deleting an entry, and the check
// entry that refuses a flipped byte anywhere (822 naming the entry), a cut
// file (1199) and a wrong key.
#include <dirent.h>
#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/backup_file.h"
#include "zp_raised.h"
#include "zp_work_dir.h"

namespace backup_file_test {

using zp_test::raised;

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const std::string &p, const std::string &bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

uint64_t le(const std::string &s, size_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[off + static_cast<size_t>(i)]);
  return v;
}

// The entries of a file as this test reads the layout: (offset, length,
// name, data).
struct Ent {
  size_t off, len;
  std::string name, data;
};
std::vector<Ent> entries(const std::string &f) {
  std::vector<Ent> out;
  for (size_t off = 0; off + 13 <= f.size();) {
    const size_t len = le(f, off, 8);
    EXPECT_EQ(f[off + 8], 'S');
    const size_t nl = le(f, off + 9, 4);
    if (len == 0 || off + len > f.size()) break;
    out.push_back({off, len, f.substr(off + 13, nl), f.substr(off + 13 + nl, len - 13 - nl)});
    off += len;
  }
  return out;
}

class BackupFile : public ::testing::Test {
 protected:
  void SetUp() override { wd_.enter("zp_bkfile"); }
  void TearDown() override { wd_.leave(); }
  std::string path(const char *n) { return wd_.dir + "/" + n; }
  // A committed file of the given entries (name, data) without a key; its
  // bytes.
  std::string committed(const char *file, const std::vector<std::pair<std::string, std::string>> &ents) {
    SimpleBackupFile *bf = bf_create(path(file).c_str());
    EXPECT_NE(bf, nullptr);
    if (bf == nullptr) return {};
    for (const auto &[n, d] : ents) {
      bf->entry_begin(n.c_str());
      bf->write_file(d.data(), static_cast<int64_t>(d.size()));
      bf->entry_end();
    }
    bf_commit(bf, nullptr, 0);
    bf_close(bf);
    return slurp(path(file));
  }
  // The entry the check names for file's bytes good with byte off XORed
  // by mask ("" when the check passes).
  std::string verify_flipped(const char *file, const std::string &good, size_t off, char mask) {
    std::string bad = good;
    bad[off] = static_cast<char>(bad[off] ^ mask);
    spit(path(file), bad);
    SimpleBackupFile *rd = bf_open(path(file).c_str());
    EXPECT_NE(rd, nullptr);
    if (rd == nullptr) return "<not opened>";
    const BfCheck chk = bf_read_check(rd);
    std::string named = bf_verify(rd, chk, nullptr, 0);
    bf_close(rd);
    return named;
  }
  ScopedWorkDir wd_;
};

TEST_F(BackupFile, BufferFillsThenFlushesAndLargeWritesGoAlone) {
  SimpleBackupFile *bf = bf_create(path("buf").c_str());
  ASSERT_NE(bf, nullptr);
  const std::string part = path("buf") + ".part";
  bf->entry_begin("E");
  const size_t head = slurp(part).size();
  EXPECT_EQ(head, 14u);
  std::string full(65536, 'a');
  bf->write_file(full.data(), 65536);
  EXPECT_EQ(slurp(part).size(), head) << "65536 bytes fill the buffer without a flush";
  bf->write_file("b", 1);
  EXPECT_EQ(slurp(part).size(), head + 65536) << "one more byte flushes the full buffer first";
  bf->entry_end();
  bf_commit(bf, nullptr, 0);
  bf_close(bf);
  EXPECT_NE(access(part.c_str(), F_OK), 0) << "the temporary name is gone";
  const std::vector<Ent> e = entries(slurp(path("buf")));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].name, "E");
  EXPECT_EQ(e[0].data, full + "b");
  EXPECT_EQ(e[1].name, BF_CHECK_ENTRY);
}

TEST_F(BackupFile, CompressedLargeWriteIsOneBlockServedFromStaging) {
  std::string raw(40000, '\0');
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<char>((i * 7) % 251);
  SimpleBackupFile *bf = bf_create(path("z").c_str());
  ASSERT_NE(bf, nullptr);
  bf->set_compress_mode(1);
  bf->entry_begin("Z");
  bf->write_file(raw.data(), static_cast<int64_t>(raw.size()));
  bf->entry_end();
  bf->set_compress_mode(0);
  bf_commit(bf, nullptr, 0);
  bf_close(bf);
  const std::vector<Ent> e = entries(slurp(path("z")));
  ASSERT_EQ(e.size(), 2u);
  const std::string &d = e[0].data;
  const int c = static_cast<int>(le(d, 0, 4)), r = static_cast<int>(le(d, 4, 4));
  EXPECT_EQ(r, 40000);
  ASSERT_EQ(static_cast<size_t>(c) + 8, d.size()) << "one block";
  std::string back(40000, '\0');
  EXPECT_EQ(LZ4_decompress_safe(d.data() + 8, back.data(), c, r), 40000);
  EXPECT_EQ(back, raw);

  SimpleBackupFile *rd = bf_open(path("z").c_str());
  ASSERT_NE(rd, nullptr);
  rd->set_compress_mode(1);
  ASSERT_TRUE(rd->to_entry("z")) << "names compare without ASCII case";
  std::string got(40000, '\0');
  EXPECT_EQ(rd->read_file(got.data(), 100), 100);
  // The rest comes from the staging buffer: the file is not read again.
  ASSERT_EQ(truncate(path("z").c_str(), 0), 0);
  EXPECT_EQ(rd->read_file(got.data() + 100, 39900), 39900);
  EXPECT_EQ(got, raw);
  EXPECT_EQ(rd->read_file(got.data(), 1), 0);
  bf_close(rd);
}

TEST_F(BackupFile, KeystreamRestartsPerEntryAndDeleteMovesEntriesDown) {
  SimpleBackupFile *bf = bf_create(path("k").c_str());
  ASSERT_NE(bf, nullptr);
  bf->set_encrypt_mode(1, "Key-of-the-test", 15);
  const std::string plain(5000, 'p');
  for (const char *n : {"A", "B", "C"}) {
    bf->entry_begin(n);
    bf->write_file(plain.data(), static_cast<int64_t>(plain.size()));
    bf->entry_end();
  }
  const std::vector<Ent> before = entries(slurp(path("k") + ".part"));
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0].data, before[1].data) << "two equal entries are enciphered alike";
  EXPECT_NE(before[0].data, plain);
  const size_t size = slurp(path("k") + ".part").size();
  bf->delete_entry("A");
  const std::string after_del = slurp(path("k") + ".part");
  EXPECT_EQ(after_del.size(), size - before[0].len);
  const std::vector<Ent> after = entries(after_del);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].name, "B");
  EXPECT_EQ(after[1].name, "C");
  bf_commit(bf, "Key-of-the-test", 15);
  bf_close(bf);

  SimpleBackupFile *rd = bf_open(path("k").c_str());
  ASSERT_NE(rd, nullptr);
  const BfCheck chk = bf_read_check(rd);
  EXPECT_TRUE(chk.keyed);
  EXPECT_EQ(bf_verify(rd, chk, "Key-of-the-test", 15), "");
  EXPECT_EQ(bf_verify(rd, chk, "Key-of-the-tesT", 15), BF_CHECK_ENTRY) << "a wrong key fails the check";
  rd->set_encrypt_mode(1, "Key-of-the-test", 15);
  ASSERT_TRUE(rd->to_entry("C"));
  std::string got(5000, '\0');
  EXPECT_EQ(rd->read_file(got.data(), 5000), 5000);
  EXPECT_EQ(got, plain);
  bf_close(rd);
}

// Every byte of the file counts: a flip in any entry's header or data is
// found and named; a file cut anywhere is incomplete.
TEST_F(BackupFile, CheckEntryRefusesFlippedBytesAndCutFiles) {
  std::vector<std::pair<std::string, std::string>> ents;
  for (const char *n : {"Zept Dump File", "Zept Dump Attr", "S.T"}) ents.emplace_back(n, n);
  const std::string good = committed("c", ents);
  const std::vector<Ent> e = entries(good);
  ASSERT_EQ(e.size(), 4u);
  for (size_t k = 0; k < 3; k++) {
    // the last byte of the name, then the last data byte
    for (size_t off : {e[k].off + 12 + e[k].name.size(), e[k].off + e[k].len - 1})
      EXPECT_EQ(verify_flipped("c", good, off, 0x20), e[k].name) << "byte " << off;
  }
  {
    std::string bad = good;
    bad[e[3].off + e[3].len - 1] ^= 1;  // the check's own value
    spit(path("c"), bad);
    SimpleBackupFile *rd = bf_open(path("c").c_str());
    const BfCheck chk = bf_read_check(rd);
    EXPECT_EQ(bf_verify(rd, chk, nullptr, 0), BF_CHECK_ENTRY);
    bf_close(rd);
  }
  for (size_t cut : {good.size() - 1, e[3].off, e[2].off + 20, size_t{5}}) {
    spit(path("c"), good.substr(0, cut));
    SimpleBackupFile *rd = bf_open(path("c").c_str());
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(raised([&] { bf_read_check(rd); }), 1199) << "cut at " << cut;
    bf_close(rd);
  }
  spit(path("c"), good);
  SimpleBackupFile *rd = bf_open(path("c").c_str());
  const BfCheck chk = bf_read_check(rd);
  EXPECT_FALSE(chk.keyed);
  EXPECT_EQ(bf_verify(rd, chk, nullptr, 0), "");
  bf_close(rd);
}

// A file of several megabytes has its entries' check values computed
// together: each value still belongs to its own entry, so a flip in any
// one of them names that entry and no other.
TEST_F(BackupFile, LargeFileChecksNameTheFlippedEntry) {
  std::vector<std::pair<std::string, std::string>> ents;
  std::string data(1 << 20, '\0');
  uint32_t x = 12345;
  for (const char *n : {"D0", "D1", "D2", "D3", "D4", "D5", "D6"}) {
    for (char &c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    ents.emplace_back(n, data);
  }
  const std::string good = committed("l", ents);
  const std::vector<Ent> e = entries(good);
  ASSERT_EQ(e.size(), 8u);
  for (size_t k : {size_t{0}, size_t{3}, size_t{6}})
    EXPECT_EQ(verify_flipped("l", good, e[k].off + e[k].len / 2, 0x04), e[k].name) << "flip in entry " << k;
  // The untouched file (a flip of no bit) passes.
  EXPECT_EQ(verify_flipped("l", good, 0, 0), "");
}

// A writer that fails before its commit leaves the last good file alone and
// no temporary file behind.
TEST_F(BackupFile, AbandonedWriterKeepsTheOldFile) {
  spit(path("old"), "the old dump");
  SimpleBackupFile *bf = bf_create(path("old").c_str());
  ASSERT_NE(bf, nullptr);
  bf->entry_begin("X");
  bf->write_file("new", 3);
  bf->entry_end();
  bf_close(bf);
  EXPECT_EQ(slurp(path("old")), "the old dump");
  EXPECT_NE(access((path("old") + ".part").c_str(), F_OK), 0);
  EXPECT_EQ(bf_open(path("none").c_str()), nullptr);
}

// A commit over an existing file replaces it whole, and the file it
// replaced is let go (its last descriptor closed, off the committing
// thread): no descriptor of the process keeps its space.
TEST_F(BackupFile, CommitReplacesTheOldFileAndLetsItGo) {
  spit(path("old"), std::string(100000, 'o'));
  struct stat old_st{};
  ASSERT_EQ(stat(path("old").c_str(), &old_st), 0);
  const std::string bytes = committed("old", {{"N", "new"}});
  ASSERT_EQ(entries(bytes).size(), 2u);
  EXPECT_EQ(entries(bytes)[0].data, "new");
  auto held = [&] {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return false;
    bool found = false;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
      struct stat st{};
      const std::string fd = std::string("/proc/self/fd/") + e->d_name;
      if (stat(fd.c_str(), &st) == 0 && st.st_dev == old_st.st_dev && st.st_ino == old_st.st_ino) found = true;
    }
    closedir(d);
    return found;
  };
  for (int i = 0; i < 500 && held(); i++) usleep(10000);
  EXPECT_FALSE(held()) << "a descriptor of the replaced file stays open";
}

// The background writer and the write-back in runs change where and when
// the work is done, never the bytes: one script of writes, entry ends,
// in-place rewrites and deletions, under each mode of compression and
// cipher, gives the same file with and without them, with one thread
// and with units compressed side by side on several.
TEST_F(BackupFile, BackgroundWriterWritesTheSameBytes) {
  std::string big(1 << 20, '\0'), mid(40000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 31 + i / 977) % 253);
  for (size_t i = 0; i < mid.size(); i++) mid[i] = static_cast<char>((i * 7) % 251);
  const char *key = "Key-of-the-test";
  auto script = [&](const char *file, bool cipher, bool compress, int background) {
    SimpleBackupFile *bf = bf_create(path(file).c_str());
    EXPECT_NE(bf, nullptr);
    if (bf == nullptr) return std::string();
    bf->entry_begin("H");
    bf->write_file("0000000000", 10);
    bf->entry_end();
    if (cipher) bf->set_encrypt_mode(1, key, 15);
    if (compress) bf->set_compress_mode(1);
    if (background > 0) {
      bf->set_writeback_step(8192);
      bf->begin_background_writer(background);
    }
    for (const char *n : {"A", "B", "C"}) {
      bf->entry_begin(n);
      for (int i = 0; i < 1500; i++) bf->write_file(mid.data() + i, 100 + i % 50);
      bf->write_file(mid.data(), static_cast<int64_t>(mid.size()));
      bf->write_file(big.data(), static_cast<int64_t>(big.size()));
      bf->write_file("tail", 4);
      bf->entry_end();
    }
    bf->delete_entry("B");
    bf->entry_begin("D");
    bf->write_file(big.data() + 5, 70000);
    bf->entry_end();
    if (background > 0) bf->end_background_writer();
    bf->set_encrypt_mode(0, nullptr, 0);
    bf->set_compress_mode(0);
    bf->first_entry();
    bf->to_entry_begin();
    bf->write_file("1234567890", 10);
    bf->flush();
    const std::string bytes = slurp(path(file) + ".part");
    bf_close(bf);
    return bytes;
  };
  for (const auto &[cipher, compress] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(testing::Message() << "cipher " << cipher << ", compression " << compress);
    const std::string plain = script("fg", cipher, compress, 0);
    ASSERT_GT(plain.size(), 1000u);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << threads << " background threads");
      const std::string bg = script("bg", cipher, compress, threads);
      EXPECT_TRUE(plain == bg) << plain.size() << " against " << bg.size() << " bytes";
      const std::vector<Ent> e = entries(bg);
      ASSERT_EQ(e.size(), 4u);
      EXPECT_EQ(e[0].data, "1234567890");
      EXPECT_EQ(e[3].name, "D");
    }
  }
}

// Threads under the lowest priority are held here until the test lets
// them go (at most 20 s): they stand for threads that get no processor.
std::atomic<bool> g_let_go{true};
void hold_back() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!g_let_go.load() && std::chrono::steady_clock::now() < until) usleep(1000);
}

// The background writer's threads and the commit's check helpers run only
// where no other thread wants a processor, so on a busy machine they may
// get none. Held back, the owner takes their work over after a short wait:
// the writes and the commit each end in a fraction of a second instead of
// waiting for them (20 s here), and the file has the same bytes.
TEST_F(BackupFile, HeldBackThreadsLeaveTheWorkToTheOwner) {
  // Bytes LZ4 shrinks only to about two thirds, so that the file is large
  // enough for the check to use its helpers.
  std::string data(2 << 20, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < data.size(); i++) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>('a' + (x >> 16) % 24);
  }
  const char *key = "Key-of-the-test";
  double write_secs = 0, commit_secs = 0;
  auto write = [&](const char *file, bool background) {
    SimpleBackupFile *bf = bf_create(path(file).c_str());
    EXPECT_NE(bf, nullptr);
    if (bf == nullptr) return;
    bf->set_encrypt_mode(1, key, 15);
    bf->set_compress_mode(1);
    if (background) bf->begin_background_writer(4);
    const auto t0 = std::chrono::steady_clock::now();
    for (const char *n : {"A", "B", "C", "D"}) {
      bf->entry_begin(n);
      for (size_t at = 0; at < data.size(); at += 1000)
        bf->write_file(data.data() + at, static_cast<int64_t>(std::min<size_t>(1000, data.size() - at)));
      bf->entry_end();
    }
    write_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_let_go = true;  // the writer's threads may end
    if (background) bf->end_background_writer();
    g_let_go = !background;  // the check's helpers are held back
    const auto t1 = std::chrono::steady_clock::now();
    bf_commit(bf, key, 15);
    commit_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    g_let_go = true;
    bf_close(bf);
  };
  write("alone", false);
  g_let_go = false;
  bf_idle_thread_hook = hold_back;
  write("held", true);
  bf_idle_thread_hook = nullptr;
  EXPECT_LT(write_secs, 10.0) << "the writes waited for the held threads";
  EXPECT_LT(commit_secs, 10.0) << "the commit waited for the held helpers";
  const std::string a = slurp(path("alone")), b = slurp(path("held"));
  EXPECT_GT(a.size(), size_t{4} << 20);
  EXPECT_TRUE(a == b) << a.size() << " against " << b.size() << " bytes";
}

// A unit the background writer cannot write is raised by the next
// operation that waits for it; the temporary file goes with the writer.
TEST_F(BackupFile, BackgroundWriteFailureIsRaisedByTheNextWait) {
  SimpleBackupFile *bf = bf_create(path("fail").c_str());
  ASSERT_NE(bf, nullptr);
  bf->begin_background_writer();
  bf->entry_begin("A");
  // The descriptor turns read-only under the writer: its next write fails.
  const int ro = open(path("fail.part").c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  ASSERT_EQ(dup2(ro, bf->fd()), bf->fd());
  close(ro);
  const std::string big(100000, 'x');
  bf->write_file(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(raised([&] { bf->entry_end(); }), 834);
  EXPECT_EQ(raised([&] { bf->write_file(big.data(), static_cast<int64_t>(big.size())); }), 834)
      << "a failed writer takes no more units";
  EXPECT_EQ(raised([&] { bf->end_background_writer(); }), 834);
  bf_close(bf);
  EXPECT_NE(access(path("fail.part").c_str(), F_OK), 0);
}

}  // namespace backup_file_test

// ---- the row image of a table entry -------------------------------------------------

#include "../sql/ddl_fixture.h"
#include "catalog/table.h"
#include "services/dump_format.h"
#include "storage/record.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace backup_rows_test {

class DumpRows : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    wd_.enter("zp_bkrows");
    ddl("CREATE TABLE bk_rows (a INTEGER, v VARCHAR(40000), c CLOB)");
    b_ = begin();
    t_ = open("BK_ROWS");
    rec_ = make_record(curr_mem(), t_->field_num);
  }
  void TearDown() override {
    if (t_ != nullptr) t_->fields[1].deleted = false;
    commit(b_);
    wd_.leave();
    DdlTables::TearDown();
  }
  // The image dump_put_row writes for rec_.
  std::string image() {
    const std::string p = wd_.dir + "/rows";
    SimpleBackupFile *bf = bf_create(p.c_str());
    bf->entry_begin("R");
    dump_put_row(bf, t_, rec_);
    bf->entry_end();
    const std::string part = backup_file_test::slurp(p + ".part");
    bf_close(bf);
    return part.substr(14);
  }
  void set(int a, const std::string &v) {
    var_set_bytes(&rec_->cols[0], &a, 4);
    var_set_bytes(&rec_->cols[1], v.data(), static_cast<uint32_t>(v.size()));
    var_set_null(&rec_->cols[2]);
  }
  ScopedWorkDir wd_;
  TransCtl *b_ = nullptr;
  Table *t_ = nullptr;
  Record *rec_ = nullptr;
};

// The null map's two bits per live column and the length prefixes; the
// image decodes back into the same values.
TEST_F(DumpRows, LengthPrefixesNullBitsAndADroppedColumn) {
  using backup_file_test::le;
  struct Case {
    size_t vlen;
    unsigned char map;
    int prefix;
  } const cases[] = {{32767, 0x10, 2}, {32768, 0x18, 4}, {0, 0x10, 2}};
  for (const Case &k : cases) {
    set(7, std::string(k.vlen, 'x'));
    const std::string img = image();
    const size_t body = 1 + 2 + 4 + static_cast<size_t>(k.prefix) + k.vlen;
    ASSERT_EQ(img.size(), 8 + body) << k.vlen;
    EXPECT_EQ(le(img, 0, 8), body);
    EXPECT_EQ(static_cast<unsigned char>(img[8]), k.map) << k.vlen;
    EXPECT_EQ(le(img, 9, 2), 4u);
    EXPECT_EQ(le(img, 11, 4), 7u);
    EXPECT_EQ(le(img, 15, k.prefix), k.vlen);
    Record *back = make_record(curr_mem(), t_->field_num);
    dump_row_to_record(t_, img.data() + 8, static_cast<int64_t>(body), back, str_db_cset());
    EXPECT_EQ(back->cols[0].len, 4u);
    EXPECT_EQ(std::string(var_data(&back->cols[1]), back->cols[1].len), std::string(k.vlen, 'x'));
    EXPECT_TRUE(var_is_null(&back->cols[2])) << "the last NULL CLOB has its bit and no bytes";
  }
  // A dropped middle column: a map of two columns, the CLOB's NULL bit next
  // to the first column's.
  t_->fields[1].deleted = true;
  set(9, "gone");
  const std::string img = image();
  ASSERT_EQ(img.size(), 8u + 1 + 2 + 4);
  EXPECT_EQ(static_cast<unsigned char>(img[8]), 0x04);
  Record *back = make_record(curr_mem(), t_->field_num);
  dump_row_to_record(t_, img.data() + 8, 7, back, str_db_cset());
  EXPECT_TRUE(var_is_null(&back->cols[1]));
  EXPECT_EQ(zp_test::raised([&] { dump_row_to_record(t_, img.data() + 8, 6, back, str_db_cset()); }),
            ERR_DATA_FORMAT)
      << "an image shorter than its values";
}

}  // namespace backup_rows_test
