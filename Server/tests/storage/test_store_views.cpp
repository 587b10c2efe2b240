// The tablespace, data-file, global-store and store views of this node, the
// global-store services 5 to 7 and SHOW GSTORES, over small fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "gstore_test_fixture.h"
#include "rpc_pipe_double.h"
#include "storage/buffer.h"
#include "storage/gstore_sync.h"
#include "storage/srow.h"
#include "storage/store_views.h"
#include "test_tmp_store_fixture.h"

namespace store_views_test {

// The rows a maker appended, read back by column.
struct Rows {
  MemCtx *ctx;
  XVector<SRow *> v;
  explicit Rows(MemCtx *c) : ctx(c) {}
  ~Rows() { v.clear(); }
  int size() const { return v.count; }
  const SRow *at(int r) const { return v[r]; }
  bool null(int r, int c) const { return srow_is_null(v[r], c); }
  int64_t num(int r, int c) const {
    int len = 0;
    const char *p = srow_col(v[r], c, &len);
    if (len == 1) return static_cast<int8_t>(*p);
    if (len == 4) {
      int32_t x;
      std::memcpy(&x, p, 4);
      return x;
    }
    int64_t x = 0;
    EXPECT_EQ(len, 8) << "column " << c;
    std::memcpy(&x, p, 8);
    return x;
  }
  std::string text(int r, int c) const {
    int len = 0;
    const char *p = srow_col(v[r], c, &len);
    return std::string(p, static_cast<size_t>(len));
  }
  // The first row whose column c holds x, -1 when none.
  int find(int c, int64_t x) const {
    for (int r = 0; r < size(); r++)
      if (!null(r, c) && num(r, c) == x) return r;
    return -1;
  }
};

template <class Maker>
void make(Rows &rows, Maker maker) {
  CurrMemScope in(rows.ctx);
  maker(rows.ctx, rows.v);
}

int raised(const std::function<void()> &f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// ---- tablespaces and data files -------------------------------------------------------

class SpaceViewTest : public GStoreSpaces {};

// The fixture's spaces in id order: the global system space shows "GSYS"
// whatever it was created as; sizes are whole MiB rounded toward zero, a
// maximum below 1 is shown as stored; a marked space still has its row.
TEST_F(SpaceViewTest, SpacesAndFilesShowKindNameAndSizes) {
  Tablespace *data = find_tablespace("DATA1");
  ASSERT_NE(data, nullptr);
  DataFile *f = data->files;
  const int64_t saved_size = f->size, saved_max = f->max_size, saved_step = f->step;
  f->size = kMiB + kMiB / 2;  // 1.5 MiB
  f->max_size = -1;
  f->step = 2 * kMiB + kMiB - 1;
  data->media_err = 1;

  Rows s(curr_mem());
  make(s, sys_spaces_rows_maker);
  ASSERT_EQ(s.size(), 3);
  struct Want {
    int id;
    const char *name, *type;
  } const want[] = {{1, "GSYS", "GSYS_SPACE"}, {LSYS_SPACE_ID, "LSYS1", "LSYS_SPACE"}, {data->id, "DATA1", "DATA_SPACE"}};
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(s.num(r, 0), my_node_id);
    EXPECT_EQ(s.num(r, 1), want[r].id);
    EXPECT_EQ(s.text(r, 2), want[r].name);
    EXPECT_EQ(s.num(r, 3), 1);
    EXPECT_EQ(s.text(r, 4), want[r].type);
    EXPECT_EQ(s.num(r, 5), r == 2 ? 1 : 0);
  }
  EXPECT_EQ(s.num(2, 6), data->chunk_num);
  EXPECT_EQ(s.num(2, 7), data->free_chunk_num);
  EXPECT_GT(s.num(2, 7), 0);
  EXPECT_EQ(s.num(1, 7), 0) << "no chunk bitmaps in the local system space";

  Rows d(curr_mem());
  make(d, sys_dfile_rows_maker);
  ASSERT_EQ(d.size(), 3);
  const int r = 2;
  EXPECT_EQ(d.num(r, 1), data->id);
  EXPECT_EQ(d.text(r, 2), "/DATA/DATA1.DBF");
  EXPECT_EQ(d.num(r, 3), 1);
  EXPECT_EQ(d.num(r, 4), -1);
  EXPECT_EQ(d.num(r, 5), 2);
  EXPECT_EQ(d.num(r, 6), 1);
  EXPECT_TRUE(d.null(r, 7));
  f->max_size = 3 * kMiB + kMiB / 2;
  Rows d2(curr_mem());
  make(d2, sys_dfile_rows_maker);
  EXPECT_EQ(d2.num(r, 4), 3);

  data->media_err = 0;
  f->size = saved_size;
  f->max_size = saved_max;
  f->step = saved_step;
}

// ---- global stores --------------------------------------------------------------------

class GStoreViewTest : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    table_.install(NODE_ROLE_S | NODE_ROLE_M);
    // Chain 201 -> 202 (head 201, tail 202) of table 7 in database 3, and
    // 203 with no copies.
    put(201, 202, 202, true, 2);
    put(202, 201, 0, false, 1);
    put(203, 0, 0, false, 0);
  }
  void TearDown() override {
    rpc_pipe_double::next_pipe() = nullptr;
    rpc_remote_begin = nullptr;
    table_.restore();
    GStoreSpaces::TearDown();
  }
  static void put(uint32_t n, uint32_t head_tail, uint32_t next, bool head, int copies) {
    GStore r{};
    r.gsto_no = n;
    r.head_tail_no = head_tail;
    r.next_no = next;
    r.set_is_head(head);
    r.set_split_num(3);
    r.obj_key = (3ULL << 32) | 7;
    r.encry_id = 4;
    r.zone_id = 0x85;  // zone 5, bit 7 not part of it
    r.lsn = 900 + n;
    if (copies >= 1) set_gstore_copies(r, {{1, 40 + n, GSTO_STA_MAJOR}});
    if (copies == 2) set_gstore_copies(r, {{1, 40 + n, GSTO_STA_MAJOR}, {2, 50 + n, GSTO_STA_COPY}});
    cache_set_gstore(r);
  }
  FakeNodeTable<2> table_;
};

// A head shows itself and its tail, a member its head and tail 0; a record
// without copies is in neither view. SYS_GSTORES (service 6 of this node)
// shows replication clock and flag 0, the local cache's view NULL.
TEST_F(GStoreViewTest, HeadAndMemberRowsFromTheCacheAndFromService6) {
  Rows l(curr_mem()), g(curr_mem());
  make(l, sys_lgstores_rows_maker);
  make(g, sys_gstores_rows_maker);
  for (Rows *v : {&l, &g}) {
    const bool rep = v == &g;
    SCOPED_TRACE(rep ? "SYS_GSTORES" : "SYS_LGSTORES");
    EXPECT_EQ(v->find(0, 203), -1);
    int h = v->find(0, 201), m = v->find(0, 202);
    ASSERT_GE(h, 0);
    ASSERT_GE(m, 0);
    EXPECT_EQ(v->num(h, 1), 201);
    EXPECT_EQ(v->num(h, 2), 202);
    EXPECT_EQ(v->num(m, 1), 201);
    EXPECT_EQ(v->num(m, 2), 0);
    EXPECT_EQ(v->num(h, 3), 202);
    EXPECT_EQ(v->num(h, 4), 3);                                     // split count
    EXPECT_EQ(v->num(h, 5), GSTO_STA_MAJOR | GSTO_STA_COPY << 2);  // copy states
    EXPECT_EQ(v->num(h, 6), 2);
    EXPECT_EQ(v->num(h, 7), 1);
    EXPECT_EQ(v->num(h, 8), 2);
    EXPECT_EQ(v->num(h, 9), 0);
    EXPECT_EQ(v->num(h, 10), 241);
    EXPECT_EQ(v->num(h, 11), 251);
    EXPECT_EQ(v->num(h, 13), 1101);  // LSN, 8 bytes
    EXPECT_EQ(v->num(h, 14), 3);     // database
    EXPECT_EQ(v->num(h, 15), 7);     // object
    EXPECT_EQ(v->num(h, 16), 4);
    EXPECT_EQ(v->num(h, 17), 5);
    EXPECT_EQ(v->num(h, 18), my_node_id);
    EXPECT_EQ(v->null(h, 19), !rep);
    EXPECT_EQ(v->null(h, 20), !rep);
    if (rep) {
      EXPECT_EQ(v->num(h, 20), 0);
    }
    for (int r = 0; r < v->size(); r++) EXPECT_NE(v->num(r, 6), 0) << "row " << r;
  }
  EXPECT_EQ(l.size(), g.size());
}

// SYS_GSTORES asks the active master of the session database's group: a
// master that cannot be reached fails the query with 1125.
TEST_F(GStoreViewTest, AnUnreachableGroupMasterFailsSysGstores) {
  masters[0] = {2, 0};
  Rows g(curr_mem());
  EXPECT_EQ(raised([&] { make(g, sys_gstores_rows_maker); }), ERR_NODE_FAILED);
  EXPECT_EQ(g.size(), 0);
  masters[0] = {1, 0};
}

// Record 0 of the group comes first, then its free chain; an empty chain
// leaves record 0 alone, and a number that is not cached ends the walk.
TEST_F(GStoreViewTest, FreeGstoresAreRecordZeroAndItsChain) {
  GStore a = *cache_get_gstore(1, 0);
  struct Case {
    uint32_t first;  // the anchor's next
    uint32_t tail;   // 205's next
    std::vector<int64_t> want;
  } const cases[] = {
      {0, 0, {1}},
      {204, 0, {1, 204}},
      {205, 0, {1, 205}},
      {205, gsto_number(1, 7 * GSTO_BATCH_RECS), {1, 205}},  // a batch never made
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    a.next_no = c.first;
    cache_set_gstore(a);
    GStore r5{};
    r5.gsto_no = 205;
    r5.next_no = c.tail;
    cache_set_gstore(r5);
    GStore r4{};
    r4.gsto_no = 204;
    cache_set_gstore(r4);
    Rows f(curr_mem());
    make(f, sys_free_gstores_rows_maker);
    ASSERT_EQ(f.size(), static_cast<int>(c.want.size()));
    for (int r = 0; r < f.size(); r++) EXPECT_EQ(f.num(r, 0), c.want[r]);
    EXPECT_TRUE(f.null(0, 19));
  }
}

// Service 7 streams a chain from its head through the next fields; the
// default load of another node's chain goes through it and without a
// transport fails with 1125.
TEST_F(GStoreViewTest, Service7StreamsAChainAndService6SkipsUnusedRecords) {
  rpc_pipe_double::Pipe p;
  uint32_t head = 201;
  p.in.assign(reinterpret_cast<char *>(&head), reinterpret_cast<char *>(&head) + 4);
  serve_load_gstores(&p);
  ASSERT_EQ(p.out.size(), 3 * sizeof(GStore));
  std::vector<uint32_t> nos;
  for (size_t at = 0; at < p.out.size(); at += sizeof(GStore)) {
    GStore r;
    std::memcpy(&r, p.out.data() + at, sizeof r);
    nos.push_back(r.gsto_no);
  }
  EXPECT_EQ(nos, (std::vector<uint32_t>{201, 202, 0}));

  std::vector<uint32_t> loaded;
  static std::vector<uint32_t> *sink;
  sink = &loaded;
  pipe_load_gstores(my_node_id, 201, [](GStore &r) { sink->push_back(r.gsto_no); });
  EXPECT_EQ(loaded, (std::vector<uint32_t>{201, 202}));
  EXPECT_EQ(raised([] { pipe_load_gstores(2, 201, [](GStore &) {}); }), ERR_NODE_FAILED);

  rpc_pipe_double::Pipe six;
  serve_get_gstores(&six);
  ASSERT_EQ(six.out.size() % sizeof(GStore), 0u);
  GStore last;
  std::memcpy(&last, six.out.data() + six.out.size() - sizeof last, sizeof last);
  EXPECT_EQ(last.gsto_no, 0u);
  for (size_t at = 0; at + sizeof(GStore) < six.out.size(); at += sizeof(GStore)) {
    GStore r;
    std::memcpy(&r, six.out.data() + at, sizeof r);
    EXPECT_NE(r.store_num(), 0) << r.gsto_no;
    EXPECT_NE(r.gsto_no, 203u);
  }
  // Service 5 is served too (the copy to a joining master).
  EXPECT_EQ(rpc_service(RPC_SYNC_GSTORES), &serve_sync_gstores);
}

// ---- SHOW GSTORES -----------------------------------------------------------------------

std::vector<unsigned char> sent;
void cap_send(SessionState *, const void *p, int n) {
  auto *c = static_cast<const unsigned char *>(p);
  sent.insert(sent.end(), c, c + n);
}
void cap_flush(SessionState *) {}

struct Reader {
  size_t at = 0;
  int32_t i32() {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(sent[at]) << 24 | sent[at + 1] << 16 |
                                     sent[at + 2] << 8 | sent[at + 3]);
    at += 4;
    return x;
  }
  std::string bytes(int n) {
    std::string s(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at) + n);
    at += static_cast<size_t>(n);
    return s;
  }
};

// Twelve INTEGER columns (CHAR under RESULT = CHAR, modifier -1, flags 0),
// then one row per record with copies: number, head-or-tail, next, split
// count, states, copy count, nodes and stores.
TEST_F(GStoreViewTest, ShowGstoresHeaderAndRows) {
  static const DBCOps ops = {cap_send, cap_flush};
  for (int as_char : {0, 1}) {
    SCOPED_TRACE(as_char);
    SessionState dbc{};
    dbc.ops = &ops;
    dbc.db_id = 1;
    dbc.proto_ver = 302;
    dbc.result_char = static_cast<uint8_t>(as_char);
    sent.clear();
    send_gstores_info(&dbc);
    Reader r;
    ASSERT_EQ(r.bytes(1), "A");
    ASSERT_EQ(r.i32(), 12);
    const char *names[] = {"GSTO_NO",  "HEAD_NO",  "NEXT_NO",  "SPLIT_NUM", "STORE_STA", "STORE_NUM",
                           "NODE_ID1", "NODE_ID2", "NODE_ID3", "STORE_NO1", "STORE_NO2", "STORE_NO3"};
    for (const char *n : names) {
      EXPECT_EQ(r.bytes(r.i32()), n);
      EXPECT_EQ(r.i32(), as_char ? 30 : 5);
      EXPECT_EQ(r.i32(), -1);
      EXPECT_EQ(r.i32(), 0);
    }
    bool seen = false;
    while (r.at < sent.size()) {
      ASSERT_EQ(r.bytes(1), "R");
      std::vector<int64_t> v;
      for (int c = 0; c < 12; c++) {
        int32_t len = r.i32();
        if (as_char) {
          v.push_back(std::stoll(r.bytes(len)));
        } else {
          ASSERT_EQ(len, 4);
          v.push_back(r.i32());
        }
      }
      EXPECT_NE(v[0], 203);
      if (v[0] == 202) {
        seen = true;
        EXPECT_EQ(v, (std::vector<int64_t>{202, 201, 0, 3, 1, 1, 1, 0, 0, 242, 0, 0}));
      }
    }
    EXPECT_TRUE(seen);
  }
}

// ---- local stores -----------------------------------------------------------------------

class StoreViewTest : public TmpStoreEnv {};

// SYS_STORES lists the stores of a global store; the delayed and dropped
// stores appear in their list's view, read from the control blocks, in
// list order.
TEST_F(StoreViewTest, LiveDelayedAndDroppedStoresInTheirViews) {
  Store *a = create_store(5, 0, 1, 0, 0, 0, 259);
  Store *b = create_store(6, 0, 1, 0, 0, 0, 259);
  Store *c = create_store(7, 0, 1, 0, 0, 0, 259);
  Store *d = create_store(8, 0, 1, 0, 0, 0, 259);
  a->row_num = 3;
  a->mirror_nid[1] = 9;
  a->flag2 |= STO_F2_MEDIA_ERR;
  save_store_ctl(a, false, false);
  delay_drop_store(b->sto_no);
  drop_store(d->sto_no);
  drop_store(c->sto_no);

  Rows s(curr_mem());
  make(s, sys_stores_rows_maker);
  int r = s.find(1, a->sto_no);
  ASSERT_GE(r, 0);
  EXPECT_EQ(s.find(1, c->sto_no), -1) << "a dropped store has no global store";
  EXPECT_EQ(s.num(r, 0), my_node_id);
  EXPECT_EQ(s.num(r, 4), 5);
  EXPECT_EQ(s.num(r, 5), a->chunk_no);
  EXPECT_EQ(s.num(r, 6), g_blk_size);
  EXPECT_EQ(s.num(r, 7), kMiB / g_blk_size);
  EXPECT_EQ(s.num(r, 8), 259);
  EXPECT_EQ(s.num(r, 9), a->hot_blk);
  EXPECT_EQ(s.num(r, 12), 1);
  EXPECT_EQ(s.num(r, 15), 9);
  EXPECT_EQ(s.num(r, 18), 3);
  EXPECT_EQ(s.num(r, 21), 0);
  EXPECT_EQ(s.num(r, 22), 1);
  for (int i = 0; i < s.size(); i++) EXPECT_NE(s.num(i, 4), 0);

  Rows dl(curr_mem()), dr(curr_mem());
  make(dl, sys_delay_stores_rows_maker);
  make(dr, sys_dropped_stores_rows_maker);
  ASSERT_EQ(dl.size(), 1);
  EXPECT_EQ(dl.num(0, 1), b->sto_no);
  EXPECT_EQ(dl.num(0, 21), 1) << "delayed-drop bit";
  EXPECT_EQ(dl.num(0, 12), 2);
  ASSERT_EQ(dr.size(), 2);
  EXPECT_EQ(dr.num(0, 1), d->sto_no);
  EXPECT_EQ(dr.num(1, 1), c->sto_no);
  EXPECT_EQ(dr.num(1, 12), 3);

  free_dropped_stores(0, true);
  Rows fr(curr_mem());
  make(fr, sys_free_stores_rows_maker);
  ASSERT_GE(fr.size(), 2);
  EXPECT_GE(fr.find(1, c->sto_no), 0);
  EXPECT_GE(fr.find(1, d->sto_no), 0);
}

// A list whose chain names a store beyond the local system space: the block
// cannot be read, error 328, and the space mutex is free again.
TEST_F(StoreViewTest, AnUnreadableListBlockRaises328) {
  const int64_t beyond = space_blk_count(sys_space_id) * sto_recs_per_blk() + 5;
  Store *anchor = store_rec(STO_ANCHOR_FREE);
  const uint32_t saved = anchor->next_no;
  anchor->next_no = static_cast<uint32_t>(beyond);
  save_store_ctl(anchor, false, false);
  Rows f(curr_mem());
  EXPECT_EQ(raised([&] { make(f, sys_free_stores_rows_maker); }), ERR_SBLK_ERROR);
  EXPECT_EQ(pthread_mutex_trylock(&sys_space->mutex), 0);
  pthread_mutex_unlock(&sys_space->mutex);
  EXPECT_EQ(curr_thd()->held_num, 0);
  anchor->next_no = saved;
  save_store_ctl(anchor, false, false);
}

}  // namespace store_views_test
