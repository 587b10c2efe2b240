// Copying the gstore records from the other master at a master's join:
// the serving side's stream, and the client's growth and record choice by
// mode, over byte-queue pipes.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/node_id.h"
#include "gstore_test_fixture.h"
#include "rpc_pipe_double.h"
#include "storage/gstore_sync.h"
#include "storage/tablespace.h"

namespace gsync_test {

template <class T>
void put_bytes(std::vector<char> &v, const T &x) {
  const char *c = reinterpret_cast<const char *>(&x);
  v.insert(v.end(), c, c + sizeof x);
}

// The served stream split into its parts.
struct Stream {
  int32_t chunks = 0;
  std::vector<GStore> recs;
  bool ended = false;  // a zero record closed it
};

Stream parse(const std::vector<char> &out) {
  Stream s;
  size_t at = 0;
  if (out.size() < 4) return s;
  std::memcpy(&s.chunks, out.data(), 4);
  at = 4;
  while (at + sizeof(GStore) <= out.size()) {
    GStore r;
    std::memcpy(&r, out.data() + at, sizeof r);
    at += sizeof r;
    if (r.gsto_no == 0) {
      s.ended = at == out.size();
      break;
    }
    s.recs.push_back(r);
  }
  return s;
}

// A peer's stream: chunk count, records, the zero record.
std::vector<char> stream_of(int32_t chunks, const std::vector<GStore> &recs) {
  std::vector<char> v;
  put_bytes(v, chunks);
  for (const GStore &r : recs) put_bytes(v, r);
  put_bytes(v, GStore{});
  return v;
}

GStore cached(uint32_t n) {
  GStore r{};
  EXPECT_TRUE(cache_get_gstore(n, r));
  return r;
}

class GStoreSyncTest : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    table_.install(NODE_ROLE_S | NODE_ROLE_M);
  }
  void TearDown() override {
    rpc_pipe_double::next_pipe() = nullptr;
    table_.restore();
    GStoreSpaces::TearDown();
  }
  // A record of the free list made a chain head with the given lsn.
  static GStore used(uint32_t n, uint64_t lsn) {
    GStore r{};
    r.gsto_no = n;
    r.set_is_head(true);
    r.head_tail_no = n;
    r.obj_key = 0x100000007ULL;
    r.set_store_num(1);
    r.set_store_sta(0, GSTO_STA_MAJOR);
    r.node_id[0] = 1;
    r.store_no[0] = 40;
    r.lsn = lsn;
    return r;
  }
  FakeNodeTable<2> table_;
  CluNode (&nodes_)[2] = table_.nodes;
};

TEST_F(GStoreSyncTest, ServesChunkCountEveryRecordInUseAndAZeroRecord) {
  rpc_pipe_double::Pipe p;
  put_bytes(p.in, int32_t{0});
  put_bytes(p.in, uint16_t{99});
  serve_sync_gstores(&p);
  Stream s = parse(p.out);
  EXPECT_EQ(s.chunks, get_space(1)->chunk_num);
  ASSERT_TRUE(s.ended);
  ASSERT_EQ(s.recs.size(), static_cast<size_t>(GSTO_BATCH_RECS));  // batch 0, every number in use
  EXPECT_EQ(s.recs[0].gsto_no, 1u);
  EXPECT_EQ(s.recs[0].next_no, 201u);
  EXPECT_TRUE(p.in.empty());  // the acknowledgement was read
  EXPECT_GE(p.flushes, 1);

  // A group whose space is not held here: an empty stream, still closed by
  // the acknowledgement.
  rpc_pipe_double::Pipe none;
  put_bytes(none.in, int32_t{5});
  put_bytes(none.in, uint16_t{99});
  serve_sync_gstores(&none);
  Stream e = parse(none.out);
  EXPECT_EQ(e.chunks, 0);
  EXPECT_TRUE(e.ended);
  EXPECT_TRUE(e.recs.empty());
  EXPECT_TRUE(none.in.empty());
}

// Mode 1 keeps a local record newer than the received one; mode 2 takes
// every record. Both grow the space to the peer's size first and end with
// the index sent, the acknowledgement 99 and the call stopped.
TEST_F(GStoreSyncTest, ModesChooseWhichRecordsToTake) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    GStore local_newer = used(202, 7);
    sys_save_gstore(local_newer, false);
    Tablespace *sp = get_space(1);
    int32_t want = sp->chunk_num + 1;
    rpc_pipe_double::Pipe p;
    p.in = stream_of(want, {used(201, 5), used(202, 1)});
    rpc_pipe_double::next_pipe() = &p;
    sync_all_gstores(2, mode);
    EXPECT_EQ(p.node, 2);
    EXPECT_EQ(p.service, RPC_SYNC_GSTORES);
    EXPECT_TRUE(p.stopped);
    EXPECT_TRUE(p.in.empty());
    std::vector<char> sent;
    put_bytes(sent, int32_t{0});
    put_bytes(sent, uint16_t{99});
    EXPECT_EQ(p.out, sent);
    EXPECT_EQ(sp->chunk_num, want);
    EXPECT_EQ(cached(201).lsn, 5u);
    EXPECT_EQ(cached(201).store_no[0], 40u);
    EXPECT_EQ(cached(202).lsn, mode == 1 ? 7u : 1u);
    // The taken record reached its slot: a reload of the space finds it.
    gstore_cache_reset();
    init_gstore_mgr();
    sys_load_all_gstores();
    EXPECT_EQ(cached(201).lsn, 5u);
  }
}

TEST_F(GStoreSyncTest, NothingIsAskedOfADeadOrMissingNode) {
  rpc_pipe_double::next_pipe() = nullptr;  // a call would raise
  nodes_[1].state = 0;
  EXPECT_NO_THROW(sync_all_gstores(2, 2));
  EXPECT_NO_THROW(sync_all_gstores(0, 1));
  nodes_[1].state = NODE_ALIVE;
  EXPECT_THROW(sync_all_gstores(2, 2), ZPEx);  // a failed call reaches the boot
}

}  // namespace gsync_test
