// Media errors on real data files: a failed read (io_fault_hook) becomes an
// event of the maintenance thread, and its reaction marks the space or the
// store, notifies the masters through a recording transport, or stops a
// single node with status 3 before anything is marked.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "frame/event.h"
#include "frame/sysvars.h"
#include "gstore_test_fixture.h"
#include "storage/media_err.h"

namespace media_err_test {

constexpr int kData = 259;  // DATA1

struct Sent {
  int node;
  std::vector<char> msg;
  uint32_t u32(size_t off) const {
    uint32_t v;
    std::memcpy(&v, msg.data() + off, 4);
    return v;
  }
};
std::vector<Sent> sent;
int checkpoints = 0;
int failing_kind = 0;

void record_post(int node, const char *msg, size_t len) { sent.push_back({node, std::vector<char>(msg, msg + len)}); }
void count_checkpoint() { checkpoints++; }
int fail_reads(int kind) { return kind == failing_kind ? EIO : 0; }

// Takes every queued event without handling it: the types, in order.
std::vector<int> drain_events() {
  std::vector<int> types;
  pthread_mutex_lock(&event_spin);
  SysEvent *ev = events_head;
  events_head = events_tail = nullptr;
  pthread_mutex_unlock(&event_spin);
  while (ev) {
    SysEvent *n = ev->next;
    types.push_back(ev->type);
    mc_free(ev);
    ev = n;
  }
  return types;
}

class MediaErr : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    drain_events();  // reports left by earlier cases
    saved_calls_ = media_err_calls;
    saved_mode_ = ioerr_report_mode;
    saved_max_nodes_ = max_node_num;
    media_err_calls.post_gsto_not = record_post;
    media_err_calls.checkpoint = count_checkpoint;
    sent.clear();
    checkpoints = 0;
    ioerr_report_mode = 1;
  }
  void TearDown() override {
    io_fault_hook = nullptr;
    drain_events();
    media_err_calls = saved_calls_;
    ioerr_report_mode = saved_mode_;
    max_node_num = saved_max_nodes_;
    GStoreSpaces::TearDown();
  }

  // A read of block blk of DATA1 through the buffer pool that fails with
  // EIO, then the maintenance thread's turn.
  static void fail_read(int32_t blk) {
    yield_buff(kData, blk);
    failing_kind = IO_DATA_READ;
    io_fault_hook = fail_reads;
    Buffer *b = lock_space_buff(kData, blk, BUF_S, 0);
    io_fault_hook = nullptr;
    EXPECT_EQ(b, nullptr);
    if (b) unlock_buff(b, 0, false);
    process_events();
  }
  static int32_t first_blk(const Store *s) { return static_cast<int32_t>(s->chunk_no) * blks_per_chunk(); }
  static bool marked(const Store *s) { return store_state(s) == 3 && (s->flag2 & STO_F2_MEDIA_ERR) != 0; }
  // The control file's record of DATA1: its id, negative when marked.
  static int32_t listed_id() {
    ctl_seek_space_info();
    int32_t id, kind;
    char *name;
    DataFile *files;
    int32_t found = 0;
    while (load_space_info(id, kind, name, files))
      if (name && std::strcmp(name, "DATA1") == 0) found = id;
    return found;
  }

  MediaErrCalls saved_calls_{};
  int saved_mode_ = 1, saved_max_nodes_ = 1;
};

TEST_F(MediaErr, ReadsAskTheFaultHook) {
  std::vector<char> buf(static_cast<size_t>(g_blk_size) * 4);
  failing_kind = IO_DATA_READ;
  io_fault_hook = fail_reads;
  EXPECT_FALSE(read_blk(kData, 200, buf.data(), g_blk_size));
  EXPECT_EQ(read_blk_run(kData, 200, 4, buf.data()), 0);
  failing_kind = IO_DATA_WRITE;  // other kinds leave reads alone
  EXPECT_TRUE(read_blk(kData, 200, buf.data(), g_blk_size));
  EXPECT_EQ(read_blk_run(kData, 200, 4, buf.data()), 4);
  io_fault_hook = nullptr;
  // Only read_blk reports; read_blk_run leaves that to the block reads.
  EXPECT_EQ(drain_events(), std::vector<int>{2});
}

// Which event a failed block I/O queues.
TEST_F(MediaErr, ReportChoosesSpaceOrBlockError) {
  int32_t bpc = blks_per_chunk();
  struct Case {
    int mode;
    int32_t space, blk;
    std::vector<int> events;
  } cases[] = {
      {1, kData, 5 * bpc + 3, {2}},  // space mode
      {0, kData, 5 * bpc + 3, {8}},  // block mode
      {0, kData, 3, {2}},            // the first chunk holds the bitmaps
      {0, kData, 16 * bpc, {}},      // no file holds the block
      {0, 300, 1, {}},               // no such space
  };
  for (const Case &c : cases) {
    ioerr_report_mode = c.mode;
    report_space_error(c.space, c.blk);
    EXPECT_EQ(drain_events(), c.events) << c.mode << " " << c.blk;
  }
  get_space(kData)->media_err = 1;
  report_space_error(kData, 5 * bpc);
  EXPECT_TRUE(drain_events().empty()) << "a marked space reports nothing";
  get_space(kData)->media_err = 0;
}

// One node: no other copy exists, so the server stops with status 3 after
// the event; nothing is marked, and the control file keeps the space sound.
TEST_F(MediaErr, OneNodeStopsWithStatus3BeforeMarking) {
  max_node_num = 1;
  Store *s = create_store(7, 0, 1, 0, 0, 0, kData);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(save_ctl_all());
  ASSERT_EQ(listed_id(), kData);
  for (int mode : {1, 0}) {
    ioerr_report_mode = mode;
    EXPECT_EXIT(fail_read(first_blk(s) + 2), ::testing::ExitedWithCode(3), "") << mode;
  }
  std::string events = read_file("ZPLOG/EVENT.LOG");
  EXPECT_NE(events.find("MEDIA_ERR"), std::string::npos);
  EXPECT_NE(events.find("DATA1 media error."), std::string::npos);
  EXPECT_EQ(listed_id(), kData) << "the control file holds no mark";
  EXPECT_FALSE(marked(s));
}

// Spaces whose loss no copy can make good stop every node.
TEST_F(MediaErr, SystemSpacesStopEveryNode) {
  max_node_num = 3;
  sparse_space(UNDO_SYS_ID, SPACE_USYS, "USYS", {{kMiB, kMiB}});
  for (int id : {1, static_cast<int>(LSYS_SPACE_ID), static_cast<int>(UNDO_SYS_ID)}) {
    EXPECT_EXIT(on_space_error_batch(id, 1), ::testing::ExitedWithCode(3), "") << id;
    EXPECT_EXIT(on_block_error(id, 200), ::testing::ExitedWithCode(3), "") << id;
    EXPECT_EQ(get_space(id)->media_err, 0);
  }
}

// A node of a three-node cluster; node 1 masters the only group, node 2 is
// its mirror.
class ClusterMediaErr : public MediaErr {
 protected:
  void SetUp() override {
    MediaErr::SetUp();
    if (HasFatalFailure()) return;
    table_.install(NODE_ROLE_S, NODE_ROLE_M);
    table_.nodes[1].flags |= NODE_ROLE_M;
    saved_masters_ = masters[0];
    saved_my_ = my_node_id;
    masters[0] = {1, 2};
    my_node_id = 3;
    max_node_num = 3;
  }
  void TearDown() override {
    masters[0] = saved_masters_;
    my_node_id = saved_my_;
    table_.restore();
    MediaErr::TearDown();
  }
  // Space mode: the space and every store in it are marked and saved with
  // redo, the gstore copies are listed to master in kind-6 notices of as
  // many pairs as fit, and a checkpoint is forced; a second error finds the
  // space marked and does nothing.
  void space_error_case(int master) {
    media_err_calls.msg_room = GSTO_NOT_HEAD + 2 * 8;  // two pairs a notice
    Store *s[3];
    for (int i = 0; i < 3; i++) ASSERT_NE(s[i] = create_store(11 + i, 0, 1, 0, 0, 0, kData), nullptr);
    Store *member = append_store(s[0], kData);
    ASSERT_NE(member, nullptr);
    uint64_t redo = xlog_put_pos;
    fail_read(first_blk(s[1]) + 1);
    EXPECT_NE(get_space(kData)->media_err, 0);
    for (Store *x : {s[0], s[1], s[2], member}) EXPECT_TRUE(marked(x)) << x->sto_no;
    EXPECT_GT(xlog_put_pos, redo);
    EXPECT_EQ(listed_id(), -kData);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<uint32_t> pairs;
    for (const Sent &m : sent) {
      EXPECT_EQ(m.node, master);
      EXPECT_EQ(static_cast<uint8_t>(m.msg[2]), MSG_GSTO_NOT);
      EXPECT_EQ(m.u32(16), m.msg.size());
      EXPECT_EQ(m.u32(24), 6u);
      EXPECT_EQ(m.u32(28), m.msg.size() - GSTO_NOT_HEAD);
      for (size_t off = GSTO_NOT_HEAD; off < m.msg.size(); off += 4) pairs.push_back(m.u32(off));
    }
    EXPECT_EQ(sent[0].msg.size(), GSTO_NOT_HEAD + 16u);
    EXPECT_EQ(pairs, (std::vector<uint32_t>{11, s[0]->sto_no, 12, s[1]->sto_no, 13, s[2]->sto_no}));
    EXPECT_EQ(checkpoints, 1);

    sent.clear();
    report_space_error(kData, first_blk(s[2]));
    on_space_error_batch(kData, first_blk(s[2]));
    process_events();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(checkpoints, 1);
  }

  FakeNodeTable<3> table_;
  MasterPair saved_masters_{};
  int saved_my_ = 1;
};

TEST_F(ClusterMediaErr, SpaceErrorNotifiesTheGroupsMaster) { space_error_case(1); }

// The first master has handed its role over (flag 2): its mirror is told.
TEST_F(ClusterMediaErr, SpaceErrorNotifiesTheMirrorOfAMasterOut) {
  table_.nodes[0].flags |= NODE_MASTER_OUT;
  space_error_case(2);
}

// Block mode: the head store owning the chunk is marked and its master told
// (kind 4: gstore, node, store); a store after the head escalates to the
// whole space.
TEST_F(ClusterMediaErr, BlockErrorMarksTheHeadStoreOrEscalates) {
  ioerr_report_mode = 0;
  Store *head = create_store(21, 0, 1, 0, 0, 0, kData);
  Store *other = create_store(22, 0, 1, 0, 0, 0, kData);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(other, nullptr);
  Store *member = append_store(head, kData);
  ASSERT_NE(member, nullptr);
  ASSERT_GT(head->chunk_no, 0u);

  fail_read(first_blk(head) + 4);
  EXPECT_TRUE(marked(head));
  EXPECT_FALSE(marked(other));
  EXPECT_FALSE(marked(member));
  EXPECT_EQ(get_space(kData)->media_err, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].node, 1);
  EXPECT_EQ(sent[0].msg.size(), 44u);
  EXPECT_EQ(sent[0].u32(24), 4u);
  EXPECT_EQ(sent[0].u32(32), 21u);
  EXPECT_EQ(sent[0].u32(36), 3u);
  EXPECT_EQ(sent[0].u32(40), head->sto_no);
  EXPECT_EQ(checkpoints, 0);

  sent.clear();
  fail_read(first_blk(member));
  EXPECT_NE(get_space(kData)->media_err, 0);
  EXPECT_TRUE(marked(other));
  EXPECT_TRUE(marked(member));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].u32(24), 6u);
  EXPECT_EQ(sent[0].msg.size(), GSTO_NOT_HEAD + 16u) << "the head, already marked, is listed too";
  EXPECT_EQ(sent[0].u32(32), 21u);
  EXPECT_EQ(sent[0].u32(40), 22u);
  EXPECT_EQ(checkpoints, 1);
}

TEST_F(ClusterMediaErr, BitmapChunkIsASpaceErrorAndAnUnownedChunkOnlyTraces) {
  ioerr_report_mode = 0;
  Store *s = create_store(31, 0, 1, 0, 0, 0, kData);
  ASSERT_NE(s, nullptr);
  int32_t unowned = 15 * blks_per_chunk() + 7;
  fail_read(unowned);
  EXPECT_EQ(get_space(kData)->media_err, 0);
  EXPECT_FALSE(marked(s));
  EXPECT_TRUE(sent.empty());
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("space DATA1,blk:" + std::to_string(unowned) + " media error."),
            std::string::npos);

  fail_read(2);
  EXPECT_NE(get_space(kData)->media_err, 0);
  EXPECT_TRUE(marked(s));
  EXPECT_EQ(checkpoints, 1);
}

// A store block that cannot be had: the copy (the chain's head store) is
// reported invalid to the acting master; alone, the node only traces.
TEST_F(ClusterMediaErr, StoreErrorReportsTheChainsCopy) {
  Store *head = create_store(41, 0, 1, 0, 0, 0, kData);
  ASSERT_NE(head, nullptr);
  Store *member = append_store(head, kData);
  ASSERT_NE(member, nullptr);
  report_store_error(member->sto_no, 3);
  process_events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].u32(24), 4u);
  EXPECT_EQ(sent[0].u32(32), 41u);
  EXPECT_EQ(sent[0].u32(40), head->sto_no);
  EXPECT_FALSE(marked(head)) << "only the master decides";

  sent.clear();
  max_node_num = 1;
  report_store_error(member->sto_no, 3);
  process_events();
  EXPECT_TRUE(sent.empty());
}

}  // namespace media_err_test
