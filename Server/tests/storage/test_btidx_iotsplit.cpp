// Splits of full iotlets into two prepared global stores through the
// iotlet copy build (service 30): whole leaves until half the row bytes,
// one stream per live copy, the idle-writer mark on every moved row, and the
// failures that leave the full let untouched.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "btlet_test_fixture.h"
#include "iot_rows_fixture.h"
#include "frame/node_id.h"
#include "gstore_test_fixture.h"
#include "rpc_pipe_double.h"
#include "storage/gstore.h"
#include "storage/iotlet.h"
#include "storage/iotlet_split.h"
#include "storage/let_split_iface.h"

namespace iotlet_split_test {

using namespace btfix;

const uint16_t kI8[1] = {TID_I8};
const uint16_t kKeyCols[1] = {0x0302};  // the table's key column list; only its first byte travels

using iot_rows::key_of;
using iot_rows::key_row;

struct Leaf {
  std::vector<int64_t> keys;  // the sentinel left out
  int rows = 0;               // the sentinel counted
  int bytes = 0;              // the rows and their slot entries
  std::vector<uint64_t> writers;
};

class IotSplit : public BtletEnv {
 protected:
  void SetUp() override {
    BtletEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_node_ = my_node_id;
    my_node_id = 1;
    nodes_.install(0);
    nodes_.nodes[2].state = 0;  // node 3 is dead
    iotlet_register_services();
  }
  void TearDown() override {
    rpc_pipe_double::next_pipe() = nullptr;
    rpc_remote_begin = nullptr;
    nodes_.restore();
    my_node_id = saved_node_;
    BtletEnv::TearDown();
  }

  Store *new_store() {
    Store *s = create_store(7, 0, 1, 0, 0, 0, kData);
    EXPECT_NE(s, nullptr);
    return s;
  }
  // An iotlet of n rows of keys 0 .. n-1 with payloads of len bytes.
  Store *full_let(int n, int len) {
    Store *s = new_store();
    s->flag1 |= 1;  // unlogged: the imports write nothing
    uint64_t rowid[2];
    for (int64_t k = 0; k < n; k++) {
      auto row = key_row(k, len);
      EXPECT_EQ(import_iot_row(s, row.data(), kI8, 1, rowid), 0);
    }
    s->flag1 &= ~1;
    return s;
  }
  static GStore target(uint32_t g, std::initializer_list<std::array<uint32_t, 3>> copies) {
    GStore r{};
    r.gsto_no = g;
    set_gstore_copies(r, copies);
    return r;
  }
  // The leaves along the chain from block 0.
  static std::vector<Leaf> leaves(const Store *s) {
    std::vector<Leaf> out;
    for (int b = 0; b >= 0;) {
      auto p = page(s, b);
      EXPECT_EQ(blk_kind(p.data()), IOT_LEAF);
      Leaf l;
      l.rows = blk_tup_num(p.data());
      for (int i = 0; i < l.rows; i++) {
        l.bytes += slot_length(blk_slot(p.data(), i)) + 4;
        const char *r = blk_tup(p.data(), i);
        if (brow_sentinel(r)) continue;
        l.keys.push_back(key_of(r));
        uint64_t w = 0;
        for (int j = 0; j < 6; j++) w = w << 8 | static_cast<uint8_t>(r[14 + j]);
        l.writers.push_back(w);
      }
      out.push_back(l);
      int next = blk_next_blk(p.data());
      b = next <= 0 ? -1 : next;
    }
    return out;
  }
  static std::vector<int64_t> keys(const std::vector<Leaf> &ls) {
    std::vector<int64_t> k;
    for (auto &l : ls) k.insert(k.end(), l.keys.begin(), l.keys.end());
    return k;
  }

  FakeNodeTable<3> nodes_;
  int saved_node_ = 1;
};

// The first global store gets whole leaves until half the bytes of the rows
// (sentinel and slot entries counted) are sent; the second gets the rest
// and the descriptor names its first key. The local copy and the copy on
// live node 2 get the same stream, the copy on dead node 3 none; every
// moved row carries writer 1; both new lets take inserts in key order, and
// the full let leaves the major state.
TEST_F(IotSplit, WholeLeavesToEveryLiveCopy) {
  Store *old = full_let(3000, 100);
  auto src = leaves(old);
  ASSERT_GE(src.size(), 3u);
  int total = 0;
  for (auto &l : src) total += l.bytes;
  size_t want_first = 0;
  for (int sent = 0; sent < total / 2;) sent += src[want_first++].bytes;

  Store *a = new_store(), *b = new_store(), *dead = new_store(), *replay = new_store();
  rpc_pipe_double::Pipe remote;
  remote.in = {0, 0};  // node 2's reply to the first stream
  rpc_pipe_double::next_pipe() = &remote;
  GStore first = target(40, {{1, a->sto_no, 1}, {2, replay->sto_no, 0}, {3, dead->sto_no, 0}});
  GStore second = target(41, {{1, b->sto_no, 1}});
  Btlet *d = split_iotlet(1, old->sto_no, first, second, 1, kKeyCols);
  ASSERT_NE(d, nullptr);

  // The build packs the rows into its own leaves: the first store holds the
  // rows of the source's first leaves, the second the rest.
  auto la = leaves(a), lb = leaves(b);
  EXPECT_EQ(keys(la), keys(std::vector<Leaf>(src.begin(), src.begin() + static_cast<long>(want_first))));
  std::vector<int64_t> all = keys(la), kb = keys(lb);
  all.insert(all.end(), kb.begin(), kb.end());
  EXPECT_EQ(all, keys(src));
  for (auto *ls : {&la, &lb})
    for (auto &l : *ls)
      for (uint64_t w : l.writers) ASSERT_EQ(w, 1u);
  auto b0 = page(b, 0);
  Btlet *expect = make_iotlet(blk_tup(b0.data(), 0), 41, 1);
  EXPECT_EQ(d->gsto_no, 41u);
  ASSERT_EQ(d->len, expect->len);
  EXPECT_EQ(std::memcmp(d, expect, static_cast<size_t>(d->len)), 0);
  EXPECT_EQ(key_of(blk_tup(b0.data(), 0)), src[want_first].keys.front());
  mc_free(expect);
  mc_free(d);
  EXPECT_EQ(store_state(get_store(old->sto_no)), 2);
  EXPECT_EQ(dead->hot_blk, -1) << "a copy on a dead node is not built";

  // Node 2's stream: head (its store, k, the key list's first byte), then
  // idle-writer rows; replayed into a local build it makes the same let.
  ASSERT_GE(remote.out.size(), 8u);
  uint32_t sto;
  std::memcpy(&sto, remote.out.data(), 4);
  EXPECT_EQ(sto, replay->sto_no);
  EXPECT_EQ(remote.out[4], 1);
  EXPECT_EQ(remote.out[5], 0x02);
  int16_t tag;
  std::memcpy(&tag, remote.out.data() + 6, 2);
  EXPECT_EQ(tag, -1);
  EXPECT_TRUE(remote.stopped);
  RpcPipe *p = rpc_begin(my_node_id, RPC_BUILD_IOT);
  rpc_send(p, remote.out.data(), remote.out.size());
  rpc_flush(p);
  uint16_t reply = 1;
  rpc_read(p, &reply, 2);
  rpc_stop(p);
  EXPECT_EQ(reply, 0);
  EXPECT_EQ(keys(leaves(replay)), keys(la));

  // Both halves take inserts where their keys belong (a key already held
  // is refused there).
  uint64_t rowid[2];
  for (int64_t k : {-3L, 7L}) {
    auto row = key_row(k, 100);
    ASSERT_EQ(insert_iot_row(a, row.data(), kI8, 1, rowid, 2), k < 0 ? 0 : 12);
  }
  for (int64_t k : {src[want_first].keys.front() + 1, 999999L}) {
    auto row = key_row(k, 100);
    ASSERT_EQ(insert_iot_row(b, row.data(), kI8, 1, rowid, 2), k == 999999L ? 0 : 12);
  }
  auto ka = keys(leaves(a));
  kb = keys(leaves(b));
  EXPECT_TRUE(std::is_sorted(ka.begin(), ka.end()));
  EXPECT_TRUE(std::is_sorted(kb.begin(), kb.end()));
  EXPECT_EQ(ka.size() + kb.size(), 3002u);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

// A let whose low keys hold long rows in nearly full leaves and whose high
// keys hold as many short rows (and the reverse): half of its rows are
// nearly all of its bytes, more than a build, which fills its leaves to two
// thirds, puts into one chunk. The split halves the bytes instead: both new
// lets hold their rows in key order with room left for inserts.
TEST_F(IotSplit, LongAndShortRowsSplitByBytes) {
  constexpr int kLong = 1000, kShort = 1000, kLongLen = 740, kShortLen = 1;
  for (bool long_first : {true, false}) {
    SCOPED_TRACE(long_first ? "long rows at the low keys" : "long rows at the high keys");
    Store *old = new_store();
    old->flag1 |= 1;  // unlogged: the imports write nothing
    const int64_t long_at = long_first ? 0 : kShort, short_at = long_first ? kLong : 0;
    uint64_t rowid[2];
    // The even keys of the long rows, then the odd ones: each leaf the first
    // pass left half full takes the rows between its keys without a split.
    for (int odd = 0; odd < 2; odd++)
      for (int64_t k = odd; k < kLong; k += 2) {
        auto row = key_row(long_at + k, kLongLen);
        ASSERT_EQ(import_iot_row(old, row.data(), kI8, 1, rowid), 0) << k;
      }
    for (int64_t k = 0; k < kShort; k++) {
      auto row = key_row(short_at + k, kShortLen);
      ASSERT_EQ(import_iot_row(old, row.data(), kI8, 1, rowid), 0) << k;
    }
    old->flag1 &= ~1;
    const int long_bytes = static_cast<int>(key_row(0, kLongLen).size()) + 4;
    ASSERT_GT(kLong * long_bytes, blks_per_chunk() * (bt_usable() * 2 / 3))
        << "the long rows need more than a chunk at two thirds a leaf";
    auto src = keys(leaves(old));

    Store *a = new_store(), *b = new_store();
    GStore first = target(40, {{1, a->sto_no, 1}}), second = target(41, {{1, b->sto_no, 1}});
    Btlet *d = nullptr;
    try {
      d = split_iotlet(1, old->sto_no, first, second, 1, kKeyCols);
    } catch (const ZPEx &e) {
      FAIL() << "the split raised " << e.number;
    }
    ASSERT_NE(d, nullptr);
    mc_free(d);
    std::vector<int64_t> all = keys(leaves(a)), kb = keys(leaves(b));
    EXPECT_FALSE(all.empty());
    EXPECT_FALSE(kb.empty());
    all.insert(all.end(), kb.begin(), kb.end());
    EXPECT_EQ(all, src);
    for (Store *s : {a, b}) EXPECT_LT(s->hot_blk, blks_per_chunk() - BT_RESERVE_BLKS);
    EXPECT_EQ(store_state(get_store(old->sto_no)), 2);
    EXPECT_EQ(curr_thd()->held_num, 0);
  }
}

// Failures leave the full let whole and major, its lock released: a target
// without a live copy (847), a let of a single leaf (47), an active writer
// announced to the build (245), and the let kinds that do not exist yet.
TEST_F(IotSplit, FailuresLeaveTheLetWhole) {
  Store *one = full_let(10, 100);
  Store *big = full_let(3000, 100);
  Store *a = new_store(), *b = new_store();
  GStore ok1 = target(40, {{1, a->sto_no, 1}}), ok2 = target(41, {{1, b->sto_no, 1}});
  GStore dead = target(42, {{3, b->sto_no, 1}});
  struct Case {
    const char *what;
    Store *let;
    GStore *first, *second;
    int err;
  } cases[] = {
      {"second target on a dead node", big, &ok1, &dead, ERR_STORE_SWITCHING},
      {"first target on a dead node", big, &dead, &ok2, ERR_STORE_SWITCHING},
      {"one leaf", one, &ok1, &ok2, ERR_DISK_SPACE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    int got = 0;
    try {
      split_iotlet(1, c.let->sto_no, *c.first, *c.second, 1, kKeyCols);
    } catch (const ZPEx &e) {
      got = e.number;
    }
    EXPECT_EQ(got, c.err);
    EXPECT_EQ(store_state(get_store(c.let->sto_no)), 1);
    EXPECT_EQ(curr_thd()->held_num, 0);
  }

  // A row announced with its writer's root node needs a proxy transaction.
  RpcPipe *p = rpc_begin(my_node_id, RPC_BUILD_IOT);
  uint32_t sto = a->sto_no;
  uint8_t k = 1, key0 = 0;
  int16_t tag = 2;
  rpc_send(p, &sto, 4);
  rpc_send(p, &k, 1);
  rpc_send(p, &key0, 1);
  rpc_send(p, &tag, 2);
  rpc_flush(p);
  uint16_t reply;
  int got = 0;
  try {
    rpc_read(p, &reply, 2);
  } catch (const ZPEx &e) {
    got = e.number;
  }
  rpc_abort(p);
  EXPECT_EQ(got, ERR_NO_SUPPORT);

  GStore g1{}, g2{};
  EXPECT_THROW(split_ftlet(1, a->sto_no, g1, g2), ZPEx);
  EXPECT_THROW(split_rtlet(1, a->sto_no, g1, g2), ZPEx);
}

}  // namespace iotlet_split_test
