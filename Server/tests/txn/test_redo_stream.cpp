// The redo stream: frames, seals, buffer boundaries, the thread cache,
// groups, commit waits, back-pressure and the write-failure rule.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_redo_fixture.h"
#include "txn/transctl.h"

using namespace redo_test;

namespace {

// Registers records, groups and commits, then checks positions, seals and bytes, both in the
// stream and in the redo file. A record of n bytes takes n + 4 in the stream, a u16 length before
// and after it, and registering returns the position where that frame begins. xlog_put_pos is the
// end of what is registered and xlog_wrt_pos the end of what is written, so tests flush before
// they read the file. Expected positions are absolute and count on each test starting with the
// stream at 0.
class RedoStream : public RedoLog {};

// The lengths include both ends of the accepted range, 8 and 65535. The frames begin at 0, 12, 40,
// 144 and 7148, and the stream ends at 72687.
TEST_F(RedoStream, RecordsAreFramedAndStampedAtGrowingPositions) {
  const int lens[] = {8, 24, 100, 7000, 65535};
  std::vector<std::vector<char>> recs;
  std::vector<uint64_t> pos;
  uint64_t expect = 0;
  for (int len : lens) {
    recs.push_back(make_rec(13, len, static_cast<char>('a' + len % 26)));
    pos.push_back(reg_redo_item(recs.back().data(), len));
    EXPECT_EQ(pos.back(), expect);
    // Registering writes the seal into the caller's buffer, so the buffer must be writable, and
    // the memcmp against the file further down compares sealed bytes.
    EXPECT_EQ(rec_stamp(recs.back().data()), xframe_check(expect, recs.back().data(), len)) << "sealed in place";
    expect += static_cast<uint64_t>(len) + 4;
  }
  EXPECT_EQ(xlog_put_pos, expect);
  flush_redo_log(0);
  EXPECT_GE(xlog_wrt_pos, expect);
  for (size_t i = 0; i < recs.size(); i++) {
    int len = lens[i];
    auto f = file_bytes(pos[i], static_cast<size_t>(len) + 4);
    uint16_t l1, l2;
    std::memcpy(&l1, f.data(), 2);
    std::memcpy(&l2, f.data() + 2 + len, 2);
    EXPECT_EQ(l1, len);
    EXPECT_EQ(l2, len);
    EXPECT_EQ(std::memcmp(f.data() + 2, recs[i].data(), static_cast<size_t>(len)), 0);
    EXPECT_EQ(stream_bytes(pos[i], len + 4), f);
  }
}

// The stamp is the sum of the position's high and low 32-bit words, cut to 32 bits: 5 + 7 = 12,
// while 0xFFFFFFFF + 2 wraps to 1. Positions below 4 GB stamp as themselves.
TEST_F(RedoStream, StampsFoldTheHighWordIn) {
  EXPECT_EQ(xpos_stamp(0x0000000500000007ull), 12u);
  EXPECT_EQ(xpos_stamp(0xFFFFFFFF00000002ull), 1u);
  EXPECT_EQ(xpos_stamp(123456), 123456u);
}

// The seal's CRC is CRC-32C: the check value of its catalogue entry and the
// test vectors of RFC 3720 (B.4), by the processor's instruction and by the
// table, whole and continued over pieces.
TEST(RedoSeal, Crc32cMatchesThePublishedVectors) {
  std::vector<unsigned char> zeros(32, 0), ones(32, 0xFF), up(32), down(32);
  for (int i = 0; i < 32; i++) {
    up[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    down[static_cast<size_t>(i)] = static_cast<unsigned char>(31 - i);
  }
  const std::string check = "123456789";
  struct Case {
    const void *data;
    size_t len;
    uint32_t want;
  } cases[] = {
      {check.data(), check.size(), 0xE3069283u}, {zeros.data(), 32, 0x8A9136AAu}, {ones.data(), 32, 0x62A8AB43u},
      {up.data(), 32, 0x46DD794Eu},              {down.data(), 32, 0x113FDB5Cu},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(xcrc32c(0, c.data, c.len), c.want);
    EXPECT_EQ(xcrc32c_portable(0, c.data, c.len), c.want);
    const char *p = static_cast<const char *>(c.data);
    // The first argument is the CRC so far, so a sum over two pieces must equal the sum over the
    // whole. For the 9-byte string the cuts fall at 1, 5 and 8, which gives pieces of uneven
    // length.
    for (size_t cut : {size_t{1}, size_t{5}, c.len - 1})
      EXPECT_EQ(xcrc32c(xcrc32c(0, p, cut), p + cut, c.len - cut), c.want) << cut;
  }
  // A record's seal CRC is that of its u16 length, its bytes 0 to 3 and its
  // bytes from 8 on, whatever the record's length leaves over a word.
  for (int len = 8; len <= 40; len++) {
    std::vector<char> r(static_cast<size_t>(len));
    for (int i = 0; i < len; i++) r[static_cast<size_t>(i)] = static_cast<char>(i * 37 + len);
    uint16_t l = static_cast<uint16_t>(len);
    std::vector<char> bytes(reinterpret_cast<char *>(&l), reinterpret_cast<char *>(&l) + 2);
    bytes.insert(bytes.end(), r.begin(), r.begin() + 4);
    bytes.insert(bytes.end(), r.begin() + 8, r.end());
    EXPECT_EQ(xframe_body_crc(r.data(), len), xcrc32c_portable(0, bytes.data(), bytes.size())) << len;
    // Changing bytes 4 to 7 must leave the CRC as it was. A record that already carries its seal
    // can then be checked against its own bytes, as the group and commit tests do.
    std::memset(r.data() + 4, 0x77, 4);
    EXPECT_EQ(xframe_body_crc(r.data(), len), xcrc32c_portable(0, bytes.data(), bytes.size())) << "bytes 4 to 7";
  }
}

TEST_F(RedoStream, FramesCrossBufferBoundaries) {
  // The leading length split over two buffers.
  pad_to(XBUFF_SIZE - 1);
  // The frame starts on the last byte of the first buffer: the low length byte of 300 (0x2C) ends
  // that buffer and the high byte (0x01) opens the next.
  auto r = make_rec(13, 300, 'x');
  EXPECT_EQ(reg_redo_item(r.data(), 300), static_cast<uint64_t>(XBUFF_SIZE - 1));
  // A record of 32764 bytes at a buffer start fills that buffer exactly.
  pad_to(3 * XBUFF_SIZE);
  auto big = make_rec(13, XBUFF_SIZE - 4, 'y');
  EXPECT_EQ(reg_redo_item(big.data(), XBUFF_SIZE - 4), static_cast<uint64_t>(3 * XBUFF_SIZE));
  auto next = make_rec(13, 40, 'z');
  EXPECT_EQ(reg_redo_item(next.data(), 40), static_cast<uint64_t>(4 * XBUFF_SIZE));
  flush_redo_log(0);
  auto f = file_bytes(XBUFF_SIZE - 1, 304);
  EXPECT_EQ(static_cast<uint8_t>(f[0]), 300 & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(f[1]), 300 >> 8);
  EXPECT_EQ(std::memcmp(f.data() + 2, r.data(), 300), 0);
  EXPECT_EQ(stream_bytes(XBUFF_SIZE - 1, 304), f);
  // These four bytes straddle the buffer boundary: the trailing length of the record that filled
  // its buffer, then the leading length of the one after it.
  auto g = file_bytes(4 * XBUFF_SIZE - 2, 4);
  uint16_t trail, lead;
  std::memcpy(&trail, g.data(), 2);
  std::memcpy(&lead, g.data() + 2, 2);
  EXPECT_EQ(trail, XBUFF_SIZE - 4);
  EXPECT_EQ(lead, 40);
}

TEST_F(RedoStream, ParkedUndoRedoReachesTheStreamStampedBeforeTheNextRecord) {
  XCache *c = thd_xcache();
  // While undo_writing is set, frames of this thread collect in its cache and registering returns
  // 0 instead of a position. The two frames take 44 + 64 = 108 bytes there.
  c->undo_writing = 1;
  auto a = make_rec(95, 40, 'a');
  auto b = make_rec(95, 60, 'b');
  EXPECT_EQ(reg_redo_item(a.data(), 40), 0u);
  EXPECT_EQ(reg_redo_item(b.data(), 60), 0u);
  EXPECT_EQ(c->len, 108);
  EXPECT_EQ(xlog_put_pos, 0u) << "parking takes no stream bytes";
  c->undo_writing = 0;
  // The cache belongs to one thread, so a record from another thread does not push these frames
  // out. It takes 0 to 24, and the parked frames must be sealed for where they land later, not for
  // where the stream stood when they were parked.
  std::thread([] {  // another thread's record goes first
    auto other = make_rec(13, 20, 'o');
    reg_redo_item(other.data(), 20);
  }).join();
  uint64_t base = xlog_put_pos;
  EXPECT_EQ(base, 24u);
  auto r = make_rec(13, 30, 'r');
  // Registered by the same thread: its cache goes first.
  EXPECT_EQ(reg_redo_item(r.data(), 30), base + 108);
  EXPECT_EQ(c->len, 0);
  EXPECT_EQ(xlog_put_pos, base + 108 + 34);
  flush_redo_log(0);
  auto f = file_bytes(base, 108 + 34);
  // Every frame carries the seal of the position it landed at.
  EXPECT_TRUE(sealed_at(f.data(), base));
  EXPECT_TRUE(sealed_at(f.data() + 44, base + 44));
  EXPECT_TRUE(sealed_at(f.data() + 108, base + 108));
  // Skips the 2-byte length and looks at byte 20 of the record, which holds the fill letter given
  // to make_rec.
  EXPECT_EQ(f[2 + 20], 'a');
  EXPECT_EQ(f[44 + 2 + 20], 'b');
  EXPECT_EQ(f[108 + 2 + 20], 'r');
}

// An undo item's frame parked by the thread must not reach the stream
// behind the change it takes back: a group (an index-organised page split
// placing a row whose undo item was just written) and a commit record go in
// behind the thread's parked frames.
TEST_F(RedoStream, ParkedUndoRedoGoesInFrontOfAGroupAndOfACommit) {
  XCache *c = thd_xcache();
  auto park = [&](char fill) {
    c->undo_writing = 1;
    auto u = make_rec(95, 40, fill);
    EXPECT_EQ(reg_redo_item(u.data(), 40), 0u);
    c->undo_writing = 0;
  };
  pad_to(500);
  park('u');
  auto r1 = make_rec(12, 20, '1');
  // A group gets pointers without lengths, so each record's size must follow from its type and
  // content. Type 12 gives 20 bytes.
  void *items[] = {r1.data()};
  uint64_t g = reg_xgroup(items, 1);
  EXPECT_EQ(g, 544u) << "the group begins behind the parked frame";
  EXPECT_EQ(c->len, 0);
  uint64_t end = xlog_put_pos;
  // Begin mark 28, one record 20 + 4, end mark 28: the group runs from 544 to 624. The next parked
  // frame then takes 624 to 668, and the commit follows it.
  EXPECT_EQ(end, 544u + 28 + 24 + 28);
  park('v');
  xlog_reg_commit(1, 7, 7, false);
  EXPECT_EQ(c->len, 0);
  EXPECT_EQ(xlog_put_pos, end + 44 + XCOMMIT_FRAME);
  flush_redo_log(0);
  auto f = file_bytes(500, static_cast<size_t>(xlog_put_pos - 500));
  EXPECT_TRUE(sealed_at(f.data(), 500));
  EXPECT_EQ(f[2 + 20], 'u');
  XGroupMark b;
  std::memcpy(&b, f.data() + 44 + 2, sizeof b);
  EXPECT_EQ(b.h.type, XT_GROUP_BEGIN);
  const size_t v = static_cast<size_t>(end - 500);
  EXPECT_TRUE(sealed_at(f.data() + v, end));
  EXPECT_EQ(f[v + 2 + 20], 'v');
  XTransCommit cm;
  std::memcpy(&cm, f.data() + v + 44 + 2, sizeof cm);
  EXPECT_EQ(cm.h.type, XT_TRANS_COMMIT);
  EXPECT_EQ(cm.trans_id, 7u);
  EXPECT_TRUE(sealed_at(f.data() + v + 44, end + 44));
}

TEST_F(RedoStream, CacheOverflowGoesOutFirstAndDropModeKeepsNothing) {
  XCache *c = thd_xcache();
  c->undo_writing = 1;
  auto a = make_rec(95, 2000, 'a');
  EXPECT_EQ(reg_redo_item(a.data(), 2000), 0u);
  auto b = make_rec(95, 100, 'b');
  // 2004 + 100 > 2043: written directly, behind the parked bytes.
  EXPECT_EQ(reg_redo_item(b.data(), 100), 2004u);
  EXPECT_EQ(c->len, 0);
  EXPECT_EQ(xlog_put_pos, 2004u + 104);
  // The cache is empty at this point, so the record would fit. It is this mode that discards it,
  // and the stream position must not move.
  cache_undo_wrt = 2;
  EXPECT_EQ(reg_redo_item(a.data(), 100), 0u);
  EXPECT_EQ(c->len, 0);
  EXPECT_EQ(xlog_put_pos, 2004u + 104) << "dropped";
  c->undo_writing = 0;
}

// 7 and 65536 lie just outside the accepted range; 65536 would not fit the u16 length either. The
// buffer holds only 8 bytes, so the refusal has to come before the record is read.
TEST_F(RedoStream, BadLengthsAreRefused) {
  auto r = make_rec(13, 8, 'a');
  for (int len : {0, 4, 7, 65536}) {
    try {
      reg_redo_item(r.data(), len);
      ADD_FAILURE() << "length " << len;
    } catch (const ZPEx &) {
    }
  }
  EXPECT_EQ(xlog_put_pos, 0u);
}

TEST_F(RedoStream, AGroupIsBeginRecordsEnd) {
  pad_to(1000);
  auto r1 = make_rec(12, 20, '1');
  auto r2 = make_rec(16, 36, '2');
  auto r3 = make_rec(45, 24, '3');
  void *items[] = {r1.data(), r2.data(), r3.data()};
  uint64_t p = reg_xgroup(items, 3);
  EXPECT_EQ(p, 1000u);
  // The total in both marks counts the framed records but not the marks: 24 + 40 + 28 = 92. The
  // end mark therefore begins at 1000 + 28 + 92 = 1120 and the stream ends at 1148.
  uint64_t sum = 24 + 40 + 28;
  uint64_t end = p + 28 + sum;
  EXPECT_EQ(xlog_put_pos, end + 28);
  flush_redo_log(0);
  auto f = file_bytes(p, static_cast<size_t>(end + 28 - p));
  XGroupMark b, e;
  std::memcpy(&b, f.data() + 2, sizeof b);
  std::memcpy(&e, f.data() + (end - p) + 2, sizeof e);
  EXPECT_EQ(b.h.type, XT_GROUP_BEGIN);
  EXPECT_EQ(e.h.type, XT_GROUP_END);
  EXPECT_EQ(b.grp_no, e.grp_no);
  EXPECT_EQ(b.total, static_cast<int32_t>(sum));
  EXPECT_EQ(e.total, static_cast<int32_t>(sum));
  EXPECT_EQ(b.h.stamp, xframe_check(p, &b, sizeof b));
  EXPECT_EQ(e.h.stamp, xframe_check(end, &e, sizeof e));
  EXPECT_TRUE(sealed_at(f.data() + 28 + 24, p + 28 + 24));
  // The next group gets the next number.
  uint64_t q = reg_xgroup(items, 1);
  flush_redo_log(0);
  XGroupMark b2;
  std::memcpy(&b2, file_bytes(q + 2, sizeof b2).data(), sizeof b2);
  EXPECT_EQ(b2.grp_no, b.grp_no + 1);
}

TEST_F(RedoStream, GroupedLengthsComeFromTheType) {
  // Each case gives up to two length fields to plant in the record, with offset 0 meaning none.
  // The size is a fixed part plus those lengths: type 41 gives 28 + 5 + 7 = 40.
  struct Case {
    int type;
    int off1, v1, off2, v2;
    int want;
  } cases[] = {
      {6, 0, 0, 0, 0, 160},    {7, 0, 0, 0, 0, 304},     {96, 0, 0, 0, 0, 176},  {12, 0, 0, 0, 0, 20},
      {41, 20, 5, 22, 7, 40},  {72, 24, 9, 0, 0, 41},    {44, 22, 3, 24, 4, 39}, {60, 22, 10, 0, 0, 38},
      {63, 20, 1, 24, 2, 35},  {64, 24, 100, 0, 0, 132}, {59, 0, 0, 0, 0, 64},   {76, 0, 0, 0, 0, 28},
  };
  for (const Case &c : cases) {
    auto r = make_rec(c.type, 64, 0);
    std::memset(r.data() + 8, 0, 56);
    // Type 64 keeps a 4-byte length where the others keep 2. Copying the first bytes of an int
    // works because the low bytes come first.
    if (c.off1) std::memcpy(r.data() + c.off1, &c.v1, c.type == 64 ? 4 : 2);
    if (c.off2) std::memcpy(r.data() + c.off2, &c.v2, 2);
    EXPECT_EQ(get_xsize(r.data()), c.want) << "type " << c.type;
  }
  auto bad = make_rec(19, 64, 0);
  // Size 0 means the type cannot go into a group; reg_xgroup turns that into an error.
  EXPECT_EQ(get_xsize(bad.data()), 0);
}

// The good record comes first on purpose: the sizes of all records must be known before the begin
// mark is registered, or a half-written group would stay in the stream.
TEST_F(RedoStream, AGroupWithAnUnsizedTypeWritesNothing) {
  auto ok = make_rec(12, 20, '1');
  auto bad = make_rec(19, 40, '2');
  void *items[] = {ok.data(), bad.data()};
  EXPECT_THROW(reg_xgroup(items, 2), ZPEx1);
  EXPECT_EQ(xlog_put_pos, 0u);
}

TEST_F(RedoStream, WithoutPersistencePositionsStillAdvance) {
  data_persistence = 2;
  auto r = make_rec(13, 96, 'q');
  EXPECT_EQ(reg_redo_item(r.data(), 96), 0u);
  EXPECT_EQ(xlog_put_pos, 100u);
  void *items[] = {r.data()};
  EXPECT_EQ(reg_xgroup(items, 1), 0u);
  EXPECT_EQ(xlog_put_pos, 128u);
  // A waiting commit must return here although nothing reaches the file. Its frame takes 44 bytes,
  // from 128 to 172.
  xlog_reg_commit(1, 5, 5, true);
  EXPECT_EQ(xlog_put_pos, 172u);
  flush_redo_log(0);
  EXPECT_EQ(xlog_wrt_pos, 172u);
  auto f = file_bytes(0, 172);
  EXPECT_EQ(f, std::vector<char>(172, 0)) << "nothing written";
}

TEST_F(RedoStream, SwitchingPersistenceBackContinuesTheStreamWhereItStands) {
  auto r = make_rec(13, 1000, 'a');
  reg_redo_item(r.data(), 1000);
  data_persistence = 2;
  for (int i = 0; i < 100; i++) reg_redo_item(r.data(), 1000);  // 100 KB without bytes
  // Flushing while persistence is still off brings the written position up to the registered one,
  // so the skipped range is not left for the writer once persistence is on again.
  flush_redo_log(0);
  data_persistence = 0;
  auto b = make_rec(13, 500, 'b');
  uint64_t p = reg_redo_item(b.data(), 500);
  // One written record and 100 skipped ones of 1004 bytes each put this frame at 101404.
  EXPECT_EQ(p, 101u * 1004);
  flush_redo_log(0);
  EXPECT_EQ(xlog_wrt_pos, p + 504);
  auto f = file_bytes(p, 504);
  EXPECT_TRUE(sealed_at(f.data(), p));
  EXPECT_EQ(f[2 + 100], 'b');
  EXPECT_EQ(stream_bytes(p, 504), f);
}

TEST_F(RedoStream, FlushAfterAPassReturnsAtOnce) {
  auto r = make_rec(13, 50, 'q');
  reg_redo_item(r.data(), 50);
  flush_redo_log(0);
  // Nothing registered since: no wait, whatever the writer does.
  pthread_mutex_lock(&x_wrt_lock);
  flush_redo_log(0);
  flush_redo_log(0);
  pthread_mutex_unlock(&x_wrt_lock);
}

TEST_F(RedoStream, AWaitingCommitReturnsOnceItsRecordIsOnDisk) {
  pad_to(500);
  // The arguments are root node, root transaction id, transaction id and whether to wait. With
  // true the file can be read straight afterwards, without a flush.
  xlog_reg_commit(3, 70, 71, true);
  EXPECT_GT(xlog_wrt_pos, 500u);
  auto f = file_bytes(500, 44);
  XTransCommit c;
  std::memcpy(&c, f.data() + 2, sizeof c);
  EXPECT_EQ(c.h.type, XT_TRANS_COMMIT);
  EXPECT_EQ(c.h.stamp, xframe_check(500, &c, sizeof c));
  EXPECT_EQ(c.root_node, 3);
  EXPECT_EQ(c.root_trans_id, 70u);
  EXPECT_EQ(c.trans_id, 71u);
  EXPECT_EQ(xlog_put_pos, 544u);
}

TEST_F(RedoStream, RegisteringWaitsForAFreeBufferWhenAllAwaitWriting) {
  // The pool holds 32 buffers; with the writer held, registering more than
  // that blocks until the writer releases some.
  pthread_mutex_lock(&x_wrt_lock);
  // Static, so that the lambdas can use them without captures. They keep their values between runs
  // in one process and are therefore reset before the thread starts.
  static std::atomic<bool> done;
  static std::atomic<Thd *> reg_thd;
  done = false;
  reg_thd = nullptr;
  std::thread t([] {
    reg_thd = curr_thd();
    auto r = make_rec(13, 60000, 'w');
    for (int i = 0; i < 40; i++) reg_redo_item(r.data(), 60000);
    done = true;
  });
  // The registering thread sleeps waiting for a free buffer (wait state 11).
  EXPECT_TRUE(eventually([] {
    Thd *thd = reg_thd.load();
    return thd && __atomic_load_n(&thd->working, __ATOMIC_RELAXED) == 11;
  }));
  EXPECT_FALSE(done.load());
  EXPECT_LE(xlog_put_pos, 32u * XBUFF_SIZE);
  // The pool holds 1048576 bytes. 17 frames of 60004 end at 1020068 and an 18th does not fit, so
  // the thread must stop less than one frame short of the limit.
  EXPECT_GT(xlog_put_pos, 32u * XBUFF_SIZE - 60004);
  pthread_mutex_unlock(&x_wrt_lock);
  t.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(xlog_put_pos, 40u * 60004);
  flush_redo_log(0);
  auto f = file_bytes(39u * 60004, 60004);
  EXPECT_EQ(f[2 + 100], 'w');
  EXPECT_TRUE(sealed_at(f.data(), 39u * 60004));
}

// A failed write is never reported durable: the waiting commit and the flush
// get an error, the written position stays, and the next good pass writes
// the same bytes again.
TEST_F(RedoStream, AFailedWriteIsNeverReportedDurable) {
  auto r = make_rec(13, 100, 'f');
  reg_redo_item(r.data(), 100);
  flush_redo_log(0);
  uint64_t before = xlog_wrt_pos;
  // Writing through a read-only descriptor fails, which gives a real write error without touching
  // the file.
  int ro = ::open(redo_path(1).c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  int good;
  {
    // The descriptor is swapped under the writer's lock so that no pass is using it at that
    // moment.
    MutexGuard pass(&x_wrt_lock);
    good = xlog_hfile[0];
    xlog_hfile[0] = ro;
  }
  EXPECT_THROW(xlog_reg_commit(1, 9, 9, true), ZPEx1);
  EXPECT_EQ(xlog_wrt_pos, before);
  EXPECT_TRUE(xlog_wrt_failed);
  EXPECT_THROW(flush_redo_log(0), ZPEx1);
  // The flush above left nothing unwritten, so the commit's frame begins exactly where the written
  // position stopped.
  uint64_t commit_pos = before;
  {
    MutexGuard pass(&x_wrt_lock);
    // The good descriptor goes back before the read-only one is closed, so the writer never holds
    // a closed one.
    xlog_hfile[0] = good;
  }
  ::close(ro);
  // The commit is not registered again. Its bytes were kept after the failure, and this pass alone
  // must bring them to disk and clear the failure flag.
  flush_redo_log(0);
  EXPECT_FALSE(xlog_wrt_failed);
  EXPECT_EQ(xlog_wrt_pos, xlog_put_pos);
  XTransCommit c;
  std::memcpy(&c, file_bytes(commit_pos + 2, sizeof c).data(), sizeof c);
  EXPECT_EQ(c.h.type, XT_TRANS_COMMIT);
  EXPECT_EQ(c.trans_id, 9u);
}

TEST_F(RedoStream, NothingIsLoggedOnceTheLogIsClosed) {
  close_log();
  auto r = make_rec(13, 20, 'c');
  try {
    reg_redo_item(r.data(), 20);
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
  }
  EXPECT_EQ(g_ctl_var.state, CTL_STATE_CLOSED);
  // The checkpoint position still equals the end of the stream, so the refused record took no
  // bytes.
  EXPECT_EQ(static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS), xlog_put_pos);
}

}  // namespace
