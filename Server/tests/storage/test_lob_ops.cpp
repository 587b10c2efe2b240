// The LOB store over global stores of kind 2 on one node: units and index
// units taken by length, reads and writes at the edges, growth and the
// stored length, deletion down to the last unit, a chain that grows by a
// global store, whole values in memory, other nodes and missing major
// copies, and the RPC steps through the in-process pipe.
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "gstore_test_fixture.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/lob_ops.h"
#include "test_lob_fixture.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/zpvar.h"

namespace lob_ops_test {

// n bytes of a seeded Mersenne-twister stream, independent of the server.
std::string pattern(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Data bytes of a unit and index entries with 8 KiB blocks (Python:
// L = (8192 - 12) // 4 = 2045; D = L - 16 = 2029; N = D // 8 = 253).
constexpr int D = 2029;
constexpr int N = 253;

class LobOpsTest : public lob_test::LobEnv {
 protected:
  // The global system space of master group 1 is space 1.
  void make_early_spaces() override {
    try {
      TFile gsys{"/CATA/GSYS1.SYS", -1, 8 * kMiB, kMiB};
      set_space_id_gen(1);
      create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
    } catch (const ZPEx &e) {
      FAIL() << "global system space: error " << e.number << " " << last_err_msg();
    }
  }
  void SetUp() override {
    LobEnv::SetUp();
    if (HasFatalFailure()) return;
    try {
      gstore_cache_reset();
      init_gstore_mgr();
      sys_init_gstores();
      lob_store_install();
      begin();
      head_ = create_gstore(0x100000077ULL, 1, 2, 0, 0);
    } catch (const ZPEx &e) {
      FAIL() << "gstores: error " << e.number << " " << last_err_msg();
    }
  }
  void TearDown() override {
    gstore_cache_reset();
    LobEnv::TearDown();
  }

  // The local store of a global store's major copy.
  static Store *major(uint32_t g) {
    GStore r;
    EXPECT_TRUE(get_gstore(g, r));
    return get_store(r.store_no[r.major_slot()]);
  }
  int32_t free_of(uint32_t g) { return free_units(major(g)); }
  static std::string read_all(LobCtl &c) {
    std::string out(c.len, '\0');
    out.resize(static_cast<size_t>(read_lob(c, 0, out.data(), static_cast<int>(c.len))));
    return out;
  }
  // The stored control record as a reader of the current transaction sees it.
  static LobCtl reopen(const LobCtl &c) {
    LobCtl r;
    open_lob(r, c.units[0], false);
    return r;
  }
  static std::vector<int64_t> poss(const LobCtl &c) {
    std::vector<int64_t> v(static_cast<size_t>(c.unit_num));
    get_lob_poss(&c, 0, v.data(), c.unit_num);
    return v;
  }
  // The control-record saves (redo 37) from pos on.
  static int ctl_saves(uint64_t pos) {
    int n = 0;
    for (auto &r : records(pos)) n += r.type == XT_LOB_CTL;
    return n;
  }

  // The data-unit undo items (109) in the current transaction's chain.
  static int data_undos() {
    TransCtl *b = curr_thd()->curr_trans;
    int n = 0;
    for (uint64_t p = static_cast<uint64_t>(b->last_undo_pos); p != ~0ull;) {
      uint64_t q = p;
      UndoItem *it = read_undo_item(q, b->trans_id);
      if (!it) break;
      n += it->h.type == UNDO_LOB_DATA;
      p = static_cast<uint64_t>(it->prev_pos);
      mc_free(it);
    }
    return n;
  }

  uint32_t head_ = 0;
};

// Units by length with 8 KiB blocks: 1909 bytes fit the first unit after
// the control record; 9 units fill the 8 direct entries and start the
// single-level index unit; 8 + N + 1 units (529450 bytes) start the
// two-level unit and one index unit under it. Deleting gives every unit
// back.
TEST_F(LobOpsTest, UnitsAndIndexUnitsByLengthAndDeleteGivesThemAllBack) {
  struct {
    int len;
    int units, index_units;
  } cases[] = {
      {0, 1, 0}, {1909, 1, 0}, {1910, 2, 0}, {8 * D - 120, 8, 0}, {8 * D - 119, 9, 1}, {529450, 262, 3},
  };
  int32_t fresh = free_of(head_);
  ASSERT_EQ(fresh, 508);
  unsigned seed = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    std::string data = pattern(static_cast<size_t>(c.len), seed++);
    LobCtl ctl;
    create_lob(ctl, head_, data.data(), c.len, 0);
    EXPECT_EQ(ctl.len, static_cast<uint32_t>(c.len));
    EXPECT_EQ(ctl.unit_num, c.units);
    EXPECT_EQ(fresh - free_of(head_), c.units + c.index_units);
    EXPECT_EQ(ctl.idx[0] != 0, c.units > 8);
    EXPECT_EQ(ctl.idx[1] != 0, c.units > 8 + N);
    EXPECT_EQ(ctl.idx[2], 0);
    std::vector<int64_t> p = poss(ctl);
    EXPECT_EQ(std::set<int64_t>(p.begin(), p.end()).size(), p.size()) << "distinct units";
    EXPECT_EQ(p.front(), ctl.units[0]);
    if (c.units > 8) {
      EXPECT_EQ(get_lob_meta_idx(ctl.idx[0], 0), p[8]);
    }
    if (c.units > 8 + N) {
      int64_t under = get_lob_meta_idx(ctl.idx[1], 0);
      EXPECT_NE(under, 0);
      EXPECT_EQ(get_lob_meta_idx(under, 0), p[8 + N]);
      EXPECT_EQ(get_lob_meta_idx(ctl.idx[1], 1), 0);
    }
    EXPECT_TRUE(read_all(ctl) == data);
    LobCtl r = reopen(ctl);
    EXPECT_EQ(std::memcmp(&r, &ctl, sizeof r), 0) << "the stored record is the caller's";
    if (c.len % 2) {
      delete_lob(ctl);
    } else {
      delete_lob(ctl.units[0]);
    }
    EXPECT_EQ(free_of(head_), fresh);
  }
}

TEST_F(LobOpsTest, ReadsAtTheEdges) {
  std::string data = pattern(5000, 7);
  LobCtl ctl;
  create_lob(ctl, head_, data.data(), 5000, 0);
  char buf[64];
  struct {
    uint32_t off;
    int len, got;
  } cases[] = {
      {5000, 10, 0}, {6000, 10, 0}, {4996, 10, 4}, {1900, 20, 20}, {0, 0, 0}, {0, -5, 0}, {1909 + D - 3, 6, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.off);
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(read_lob(ctl, c.off, buf, c.len), c.got);
    size_t from = c.off < 5000 ? c.off : 0;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(c.got)), data.substr(from, static_cast<size_t>(c.got)));
    EXPECT_EQ(buf[c.got], '#') << "nothing past the bytes read";
  }
  EXPECT_EQ(read_lob(ctl.units[0], 4996, buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), data.substr(4996));
}

// A write past the length lands at it; one that ends inside the units the
// LOB holds allocates nothing and saves no control record; one that grows
// the LOB allocates, registers and saves the unit count at once, while the
// stored length moves only with trunc_lob.
TEST_F(LobOpsTest, WritesAppendFillAndGrow) {
  std::string want = pattern(100, 11);
  LobCtl ctl;
  create_lob(ctl, head_, want.data(), 100, 0);
  int32_t free0 = free_of(head_);

  EXPECT_EQ(write_lob(ctl, 500, "abc", 3, 0), 3);
  want += "abc";
  EXPECT_EQ(ctl.len, 103u);

  uint64_t from = xlog_put_pos;
  std::string fill = pattern(1806, 12);  // up to the last byte of the first unit
  EXPECT_EQ(write_lob(ctl, 103, fill.data(), 1806, 0), 1806);
  want += fill;
  EXPECT_EQ(ctl.len, 1909u);
  EXPECT_EQ(free_of(head_), free0);
  EXPECT_EQ(ctl_saves(from), 0);
  EXPECT_EQ(reopen(ctl).len, 100u);
  EXPECT_TRUE(read_all(ctl) == want);

  // over old bytes and on into 10 new units: 21000 + 120 bytes need 11;
  // only the bytes over the old unit keep their former contents for undo
  from = xlog_put_pos;
  int undos = data_undos();
  std::string grow = pattern(21000 - 1000, 13);
  EXPECT_EQ(write_lob(ctl, 1000, grow.data(), 20000, 0), 20000);
  want.replace(1000, std::string::npos, grow);
  EXPECT_EQ(ctl.unit_num, 11);
  EXPECT_EQ(ctl.len, 21000u);
  EXPECT_EQ(free0 - free_of(head_), 10 + 1);
  EXPECT_EQ(ctl_saves(from), 1);
  EXPECT_EQ(data_undos() - undos, 1);
  LobCtl stored = reopen(ctl);
  EXPECT_EQ(stored.unit_num, 11);
  EXPECT_EQ(stored.idx[0], ctl.idx[0]);
  EXPECT_EQ(stored.len, 1909u);
  EXPECT_TRUE(read_all(ctl) == want);
  trunc_lob(ctl, 21000, 0);
  stored = reopen(ctl);
  EXPECT_EQ(stored.len, 21000u);
  EXPECT_TRUE(read_all(stored) == want);

  delete_lob(ctl);
  EXPECT_EQ(free_of(head_), free0 + 1);
}

TEST_F(LobOpsTest, RefusedWritesAndLengthsChangeNothing) {
  LobCtl ctl;
  create_lob(ctl, head_, "0123456789", 10, 0);
  int32_t free0 = free_of(head_);
  uint64_t from = xlog_put_pos;
  // the end of a write past 2^32 - 1 (the caller's copy claims that much)
  LobCtl huge = ctl;
  huge.len = 0xFFFFFFF0u;
  EXPECT_EQ(err_of([&] { write_lob(huge, 0xFFFFFFF0u, "0123456789abcdef", 16, 0); }), ERR_LOB_WRITE);
  EXPECT_EQ(err_of([&] { write_lob(ctl, 0, "x", -1, 0); }), ERR_LOB_WRITE);
  // a length the one unit cannot hold: 2029 - 120 = 1909 bytes
  EXPECT_EQ(err_of([&] { trunc_lob(ctl, 1910, 0); }), ERR_INVALID_LOB);
  EXPECT_EQ(err_of([&] { trunc_lob(ctl.units[0], 1910, 0); }), ERR_INVALID_LOB);
  EXPECT_EQ(ctl.len, 10u);
  EXPECT_EQ(free_of(head_), free0);
  EXPECT_EQ(ctl_saves(from), 0);
  EXPECT_EQ(reopen(ctl).len, 10u);
  // shorter and back: the unit stays
  trunc_lob(ctl.units[0], 4, 0);
  EXPECT_EQ(reopen(ctl).len, 4u);
  trunc_lob(ctl, 1909, 0);
  EXPECT_EQ(reopen(ctl).len, 1909u);
  EXPECT_EQ(free_of(head_), free0);
  char buf[8];
  EXPECT_EQ(read_lob(ctl, 0, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // a negative length is refused before any unit is taken
  EXPECT_EQ(err_of([&] { create_lob(ctl, head_, nullptr, -3, 0); }), ERR_LOB_WRITE);
  EXPECT_EQ(free_of(head_), free0);
}

// 600 data units and 4 index units: the head's store hands out its 508
// units, a global store appended to the chain the rest; the bytes read back
// unchanged and deleting empties both stores again.
TEST_F(LobOpsTest, ALobThatFillsItsStoreContinuesInAnAppendedGlobalStore) {
  int len = 600 * D - 120;
  std::string data = pattern(static_cast<size_t>(len), 21);
  LobCtl ctl;
  create_lob(ctl, head_, data.data(), len, 0);
  uint32_t next = get_next_gstore(head_, nullptr);
  ASSERT_NE(next, 0u);
  EXPECT_EQ(get_tail_gstore(head_, nullptr), next);
  EXPECT_EQ(free_of(head_), 0);
  EXPECT_EQ(free_of(next), 508 - 92 - 4);
  std::vector<int64_t> p = poss(ctl);
  EXPECT_EQ(lob_addr_gsto(static_cast<uint64_t>(p[507])), head_);
  EXPECT_EQ(lob_addr_gsto(static_cast<uint64_t>(p[508])), next);
  EXPECT_EQ(lob_addr_gsto(static_cast<uint64_t>(ctl.idx[1])), next);
  EXPECT_TRUE(read_all(ctl) == data);
  // a read across the two stores: position 508 starts at byte 508 D - 120
  const int at = 508 * D - 120 - 1000;
  std::string mid(2000, '\0');
  ASSERT_EQ(read_lob(ctl, at, mid.data(), 2000), 2000);
  EXPECT_TRUE(mid == data.substr(at, 2000));
  delete_lob(ctl);
  EXPECT_EQ(free_of(head_), 508);
  EXPECT_EQ(free_of(next), 508);
}

// Units freed in the chain's earlier stores are taken again before a
// global store is appended: the first time the tail is full every earlier
// store is tried (frees made before a start), afterwards those that got
// frees since.
TEST_F(LobOpsTest, FreedUnitsOfEarlierStoresAreUsedBeforeTheChainGrows) {
  auto chain = [&] {
    std::vector<uint32_t> v;
    for (uint32_t g = head_; g != 0; g = get_next_gstore(g, nullptr)) v.push_back(g);
    return v;
  };
  auto frees = [&] {
    int32_t n = 0;
    for (uint32_t g : chain()) n += free_of(g);
    return n;
  };
  LobCtl a, b;
  std::string da = pattern(600 * D - 120, 31), db = pattern(2000 * D - 120, 32);
  create_lob(a, head_, da.data(), static_cast<int>(da.size()), 0);
  create_lob(b, head_, db.data(), static_cast<int>(db.size()), 0);
  const std::vector<uint32_t> grown = chain();
  ASSERT_GE(grown.size(), 5u);
  delete_lob(a);
  ASSERT_EQ(free_of(head_), 508);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "every earlier store tried" : "the stores freed into since");
    const int32_t room = frees();
    const int units = room - 20;  // data units; the index units take a few more
    std::string dc = pattern(static_cast<size_t>(units) * D - 120, 40 + round);
    LobCtl c;
    create_lob(c, head_, dc.data(), static_cast<int>(dc.size()), 0);
    EXPECT_EQ(chain(), grown) << "no global store appended";
    EXPECT_EQ(free_of(head_), 0);
    EXPECT_TRUE(read_all(c) == dc);
    delete_lob(c);
    EXPECT_EQ(frees(), room);
  }
  EXPECT_TRUE(read_all(b) == db);
}

// Whole values: the cell form of the types layer (through the installed
// calls), the buffer form and LobDPtr, which makes the cell own the bytes.
TEST_F(LobOpsTest, WholeValuesInMemory) {
  std::string big = pattern(3000, 31);
  LobCtl empty, five, large;
  create_lob(empty, head_, nullptr, 0, 0);
  create_lob(five, head_, "hello", 5, 0);
  create_lob(large, head_, big.data(), 3000, 0);
  auto stored = [](const LobCtl &c) {
    Blob b{};
    blob_set_kind(&b, LOB_STORED);
    b.len = c.len;
    b.ref.lob_id = c.units[0];
    return b;
  };
  Blob be = stored(empty), b5 = stored(five), bl = stored(large);
  Blob *inl = blob_new_inline(curr_mem(), "world", 5);

  ZPVar v{};
  var_set_bytes(&v, "junk", 4);
  EXPECT_EQ(load_lob_data(&be, &v), 0);
  EXPECT_TRUE(var_is_null(&v));
  EXPECT_EQ(load_lob_data(&b5, &v), 5);
  EXPECT_FALSE(var_is_null(&v));
  EXPECT_EQ(v.flags & VAR_BYPTR, 0) << "5 bytes are held in-line";
  EXPECT_EQ(std::string(var_data(&v), v.len), "hello");
  EXPECT_EQ(load_lob_data(inl, &v), 5);
  EXPECT_EQ(v.flags & VAR_BYPTR, 0);
  EXPECT_EQ(std::string(var_data(&v), v.len), "world");
  EXPECT_EQ(load_lob_data(&bl, &v), 3000);
  EXPECT_TRUE(std::string(var_data(&v), v.len) == big);
  EXPECT_EQ(var_data(&v)[3000], 0);
  var_free(&v);

  EXPECT_EQ(load_lob_data(&be), nullptr);
  char *p = load_lob_data(&bl);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::string(p, 3000) == big);
  EXPECT_EQ(p[3000], 0);
  mc_free(p);
  p = load_lob_data(inl);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "world");
  mc_free(p);

  ZPVar cell{};
  var_set_blob(&cell, blob_clone(curr_mem(), &be));
  EXPECT_EQ(LobDPtr(&cell), nullptr);
  EXPECT_EQ(blob_kind(var_blob(&cell)), LOB_STORED) << "an empty LOB leaves the cell as it was";
  var_set_blob(&cell, blob_clone(curr_mem(), &bl));
  char *bytes = LobDPtr(&cell);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::string(bytes, 3000) == big);
  EXPECT_EQ(cell.len, 16u);
  EXPECT_EQ(cell.flags, 0x0B);
  EXPECT_EQ(cell.flags2, 0x04);
  Blob *nb = var_blob(&cell);
  EXPECT_EQ(blob_kind(nb), LOB_OWNED);
  EXPECT_EQ(nb->len, 3000u);
  EXPECT_EQ(nb->ref.ptr, bytes);
  EXPECT_EQ(LobDPtr(&cell), bytes) << "now an in-memory descriptor";
  var_free(&cell);
  mc_free(inl);
}

// A major copy on another node: every step that reaches it fails as for a
// dead node (1125). A global store without a major copy opens as all zeros.
// A store that keeps refusing as not the major copy ends in 847, not in an
// endless retry.
TEST_F(LobOpsTest, OtherNodesAndMissingMajorCopies) {
  FakeNodeTable<2> nodes;
  nodes.install(NODE_ROLE_S, NODE_ROLE_M);
  auto record = [](uint32_t n, std::initializer_list<std::array<uint32_t, 3>> copies) {
    GStore r{};
    r.gsto_no = n;
    r.head_tail_no = n;
    r.set_is_head(true);
    r.set_store_type(2);
    set_gstore_copies(r, copies);
    r.rec_crc = gstore_crc(r);
    cache_set_gstore(r);
  };
  const uint32_t far = gsto_number(1, 300), none = gsto_number(1, 301);
  record(far, {{2, 7, GSTO_STA_MAJOR}});
  record(none, {{1, 8, GSTO_STA_COPY}});
  LobCtl remote{};
  remote.len = 50;
  remote.unit_num = 1;
  remote.units[0] = static_cast<int64_t>(lob_addr(far, 1, 0));
  char buf[16];
  struct {
    const char *what;
    std::function<void()> f;
  } calls[] = {
      {"open", [&] { LobCtl c; open_lob(c, remote.units[0], false); }},
      {"read", [&] { read_lob(remote, 0, buf, 10); }},
      {"write", [&] { write_lob(remote, 0, "x", 1, 0); }},
      {"trunc", [&] { trunc_lob(remote, 10, 0); }},
      {"delete", [&] { delete_lob(remote); }},
      {"create", [&] { LobCtl c; create_lob(c, far, "x", 1, 0); }},
      {"index", [&] { get_lob_meta_idx(remote.units[0], 0); }},
  };
  for (const auto &c : calls) EXPECT_EQ(err_of(c.f), ERR_NODE_FAILED) << c.what;

  LobCtl z;
  std::memset(&z, 0x55, sizeof z);
  open_lob(z, static_cast<int64_t>(lob_addr(none, 1, 0)), false);
  const LobCtl zero{};
  EXPECT_EQ(std::memcmp(&z, &zero, sizeof z), 0);
  EXPECT_EQ(read_lob(static_cast<int64_t>(lob_addr(none, 1, 0)), 0, buf, 10), 0);
  EXPECT_EQ(get_lob_meta_idx(static_cast<int64_t>(lob_addr(none, 1, 0)), 3), 0);
  nodes.restore();

  LobCtl ctl;
  create_lob(ctl, head_, "abc", 3, 0);
  Store *s = major(head_);
  int saved = major_retry_num;
  major_retry_num = 2;
  set_store_state(s->sto_no, GSTO_STA_COPY);
  EXPECT_EQ(err_of([&] { LobCtl c; open_lob(c, ctl.units[0], false); }), ERR_STORE_SWITCHING);
  set_store_state(s->sto_no, GSTO_STA_MAJOR);
  major_retry_num = saved;
  EXPECT_EQ(read_lob(ctl.units[0], 0, buf, 3), 3);
}

// The RPC steps against this node's services (the pipe is served in
// process): allocation through service 31, writes and reads through 32 and
// 33; a replica copy answers 1132.
TEST_F(LobOpsTest, RpcStepsThroughTheInProcessPipe) {
  Store *s = major(head_);
  std::vector<int64_t> got(150);
  int n = -1;
  EXPECT_EQ(rpc_loblet_alloc_blks(my_node_id, s->sto_no, got.data(), 150, n), 0);
  ASSERT_EQ(n, 150);
  for (int i = 0; i < 150; i++)
    EXPECT_EQ(got[static_cast<size_t>(i)], static_cast<int64_t>(lob_addr(head_, 1 + i / 4, i % 4))) << i;
  EXPECT_EQ(free_of(head_), 508 - 150);

  std::string data = pattern(3000, 41);
  int64_t units[2] = {got[0] | 120, got[1]};
  int written = -1;
  EXPECT_EQ(rpc_loblet_write_data(my_node_id, s->sto_no, units, 2, data.data(), 3000, written, 0), 0);
  EXPECT_EQ(written, 3000);
  std::string back(3000, '\0');
  EXPECT_EQ(rpc_loblet_read_data(my_node_id, s->sto_no, units, 2, back.data(), 3000), 3000);
  EXPECT_TRUE(back == data);

  set_store_state(s->sto_no, GSTO_STA_COPY);
  EXPECT_EQ(rpc_loblet_alloc_blks(my_node_id, s->sto_no, got.data(), 5, n), LOB_NOT_MAJOR);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(rpc_loblet_write_data(my_node_id, s->sto_no, units, 2, data.data(), 10, written, 0), LOB_NOT_MAJOR);
  EXPECT_EQ(written, 0);
  set_store_state(s->sto_no, GSTO_STA_MAJOR);
  EXPECT_EQ(free_of(head_), 508 - 150);
  EXPECT_EQ(err_of([&] { rpc_loblet_alloc_blks(2, s->sto_no, got.data(), 5, n); }), ERR_NODE_FAILED);
}

}  // namespace lob_ops_test
