// The LOB columns of table rows over a table defined as CREATE TABLE defines
// one (ID INTEGER, B BLOB, C CLOB, each LOB column with a LOB store of its
// own): the stored forms of new values, copies and shared ids, the upload
// from the client, updates that keep the row's LOB, refused descriptors,
// and the freeing of LOBs no committed row names (rollbacks, and releases
// that wait for older snapshots).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/heap_table.h"
#include "catalog/lob_cells.h"
#include "catalog/table_row.h"
#include "frame/session_state.h"
#include "storage/heap_change.h"
#include "storage/lob_layout.h"
#include "storage/lob_ops.h"
#include "storage/loblet.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "txn/savepoint.h"
#include "txn/undo_apply.h"
#include "types/string/lob_desc.h"
#include "test_table_fixture.h"

namespace lobcells_test {

using table_test::col;
using table_test::TabDef;

using table_test::error_of;
using table_test::Raised;

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + i / 251) & 0xFF);
  return s;
}

std::string be32(uint32_t x) {
  char b[4] = {static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8), static_cast<char>(x)};
  return std::string(b, 4);
}

// A client connection: what the server sends is kept, reads come from in.
struct FakeClient {
  SessionState sess{};
  std::string out, in;
  size_t pos = 0;
  int flushes = 0;
  static FakeClient *of(SessionState *s) { return static_cast<FakeClient *>(s->user_data); }
  static void send(SessionState *s, const void *p, int n) { of(s)->out.append(static_cast<const char *>(p), n); }
  static void flush(SessionState *s) { of(s)->flushes++; }
  static void read(SessionState *s, void *p, int n) {
    FakeClient *c = of(s);
    if (n < 0 || c->pos + static_cast<size_t>(n) > c->in.size()) zp_raise(ZP_NETER, ERR_NET_RECV, "end of input");
    std::memcpy(p, c->in.data() + c->pos, static_cast<size_t>(n));
    c->pos += static_cast<size_t>(n);
  }
  FakeClient() {
    static const DBCOps ops = {send, flush};
    static const DBCReqOps req = {read, nullptr, nullptr, nullptr};
    sess.ops = &ops;
    sess.req_ops = &req;
    sess.user_data = this;
  }
  // Chunks of the given sizes and bytes, then the closing 0.
  void chunks(const std::vector<std::string> &parts) {
    for (const std::string &p : parts) in += be32(static_cast<uint32_t>(p.size())) + p;
    in += be32(0);
  }
};

// The thread's connection for a scope.
struct ConnScope {
  Thd *t;
  SessionState *saved;
  explicit ConnScope(SessionState *s) : t(curr_thd()), saved(t->conn) { t->conn = s; }
  ~ConnScope() { t->conn = saved; }
};

class LobCells : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    saved_delay_ = undo_delay_free;
    undo_delay_free = 0;
  }
  void TearDown() override {
    // The queue outlives the case; its entries name stores of this case.
    for (const TabDef &d : defined_) forget_released_lobs(obj_key(d));
    undo_delay_free = saved_delay_;
    TableEnv::TearDown();
  }
  int saved_delay_ = 0;
  std::vector<TabDef> defined_;
  uint32_t lob_b_ = 0, lob_c_ = 0;

  // ID INTEGER, B BLOB, C CLOB with a LOB store per LOB column.
  Table *lob_table(int id = 3001, const char *name = "LT") {
    TabDef d;
    d.table_id = id;
    d.name = name;
    d.cols = {col("ID", "INTEGER", -1, true), col("B", "BLOB"), col("C", "CLOB")};
    define_table(d);
    TransCtl *b = begin();
    lob_b_ = create_gstore(obj_key(d), 1, 2, 0, 0);
    lob_c_ = create_gstore(obj_key(d), 1, 2, 0, 0);
    commit(b);
    add_row("SYS_LOBS", {{"DB_ID", d.db}, {"TABLE_ID", id}, {"PARTI_NO", 0}, {"COL_NO", 1}, {"LOB_GSTOS", static_cast<int>(lob_b_)}});
    add_row("SYS_LOBS", {{"DB_ID", d.db}, {"TABLE_ID", id}, {"PARTI_NO", 0}, {"COL_NO", 2}, {"LOB_GSTOS", static_cast<int>(lob_c_)}});
    defined_.push_back(d);
    Table *t = load(d);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(t->lob_num, 2);
    return t;
  }

  // A cell holding n bytes in memory (an owned descriptor).
  static ZPVar mem_cell(const std::string &bytes, bool changed = false) {
    ZPVar v{};
    var_set_blob(&v, blob_new_owned(curr_mem(), bytes.data(), static_cast<uint32_t>(bytes.size())));
    if (changed) v.flags2 |= 0x02;
    return v;
  }
  // A cell holding a descriptor of the given kind bytes and 8-byte reference.
  static ZPVar desc_cell(uint8_t k0, uint8_t k1, uint32_t len, int64_t ref, bool changed = false) {
    auto *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
    b->kind[0] = k0;
    b->kind[1] = k1;
    b->len = len;
    b->ref.lob_id = ref;
    ZPVar v{};
    var_set_blob(&v, b);
    if (changed) v.flags2 |= 0x02;
    return v;
  }
  static ZPVar client_cell(const char handle[8], bool changed = false) {
    ZPVar v = desc_cell(LOB_CLIENT, 0, 0, 0, changed);
    std::memcpy(static_cast<Blob *>(v.val.ptr)->ref.data, handle, 8);
    return v;
  }
  static const Blob *blob_of(const Record *r, int i) { return var_blob(&r->cols[i]); }
  static int64_t id_of(const Record *r, int i) {
    const Blob *b = blob_of(r, i);
    return b != nullptr && blob_kind(b) == LOB_STORED ? b->ref.lob_id : 0;
  }
  Record *row_of(Table *t, int32_t id, ZPVar b, ZPVar c = ZPVar{}) {
    Record *r = record(t);
    r->cols[0] = i4(id);
    r->cols[1] = b;
    r->cols[2] = c;
    return r;
  }
  // The whole of LOB id as the current transaction sees it.
  static std::string lob_bytes(int64_t id) {
    LobCtl ctl{};
    open_lob(ctl, id, false);
    std::string out(ctl.len, '\0');
    if (ctl.len > 0) out.resize(static_cast<size_t>(read_lob(ctl, 0, out.data(), static_cast<int>(ctl.len))));
    return out;
  }
  // Free units of the LOB store g (its bit map's count, block 0).
  static int32_t free_units(uint32_t g) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = rowop_major_store(g, node, sto);
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return -1;
    BlkHold h(lock_store_blk(s, 0, BUF_S));
    int32_t v;
    std::memcpy(&v, h.data() + LOB_MAP_FREE, 4);
    return v;
  }
  // The stored row at id read back as a record (cells point into img).
  static Record *stored_row(Table *t, ROWID id, ZPVar *img) {
    load_table_ai_row(t, id, img);
    if (var_is_null(img)) return nullptr;
    Row *row = reinterpret_cast<Row *>(const_cast<char *>(var_data(img)));
    SRow *sr = row_srow(row);
    Record *r = make_record(curr_mem(), srow_col_num(sr));
    srow2vars(sr, r->cols);
    return r;
  }
  // Inserts one committed row with a B value of n pattern bytes; the LOB id
  // (0 for an in-row value) in *lob.
  ROWID insert_committed(Table *t, int32_t key, size_t n, int64_t *lob) {
    TransCtl *b = begin();
    Record *r = row_of(t, key, mem_cell(pattern(n, key)));
    ROWID id = insert_table_row(t, r, 0);
    *lob = id_of(r, 1);
    commit(b);
    return id;
  }
};

// ---- stored forms ----------------------------------------------------------------------

struct FormCase {
  const char *what;
  int n;          // bytes of the value; -1 NULL, -2 a cell without descriptor
  bool in_row;    // the column allows values in its row
  bool null_out;  // the cell stays NULL
  uint32_t kind;  // kind after the conversion
  uint32_t len;   // the cell's length after it
};

TEST_F(LobCells, NewValuesTakeTheirStoredForm) {
  Table *t = lob_table();
  LobSto *ls = &t->lob_stos[0];
  const std::vector<FormCase> cases = {
      {"511 bytes stay in the row", 511, true, false, LOB_INLINE, 519},
      {"512 bytes go to the LOB store", 512, true, false, LOB_STORED, 16},
      {"an empty value stays in the row", 0, true, false, LOB_INLINE, 8},
      {"NULL stays NULL and keeps 16 bytes", -1, true, true, 0, 16},
      {"a cell without a descriptor becomes an empty in-row value", -2, true, false, LOB_INLINE, 8},
      {"511 bytes go to the store when the column keeps none in its row", 511, false, false, LOB_STORED, 16},
  };
  for (const FormCase &c : cases) {
    SCOPED_TRACE(c.what);
    ls->flag = c.in_row ? 1 : 0;
    TransCtl *b = begin();
    const std::string data = c.n >= 0 ? pattern(static_cast<size_t>(c.n), 3) : std::string();
    ZPVar v{};
    if (c.n >= 0) v = mem_cell(data);
    if (c.n == -2) {
      v.flags = VAR_NOTNULL;  // four plain bytes
      v.len = 4;
    }
    Record *r = row_of(t, 1, v);
    try_insert_blob(t, r, 0);
    EXPECT_EQ(var_is_null(&r->cols[1]), c.null_out);
    EXPECT_EQ(r->cols[1].len, c.len);
    if (!c.null_out) {
      const Blob *d = blob_of(r, 1);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(blob_kind(d), c.kind);
      EXPECT_EQ(r->cols[1].flags & 0x0B, 0x0B);
      EXPECT_EQ(r->cols[1].flags2 & 0x04, 0x04);
      if (c.kind == LOB_STORED) {
        EXPECT_EQ(d->len, data.size());
        EXPECT_EQ(lob_bytes(d->ref.lob_id), data);
        EXPECT_EQ(lob_addr_gsto(static_cast<uint64_t>(d->ref.lob_id)), lob_b_);
      } else if (c.n >= 0) {
        EXPECT_EQ(std::string(d->ref.data, d->len), data);
      }
    }
    // The row stores and reads back with the same descriptor.
    ROWID id = insert_table_row(t, r, 0);
    ZPVar img{};
    Record *back = stored_row(t, id, &img);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(var_is_null(&back->cols[1]), c.null_out);
    if (!c.null_out) {
      EXPECT_EQ(std::string(var_data(&back->cols[1]), back->cols[1].len),
                std::string(static_cast<const char *>(r->cols[1].val.ptr), r->cols[1].len));
    }
    var_free(&img);
    rollback(b);
  }
  ls->flag = 1;
}

TEST_F(LobCells, ALobOfAnotherRowIsCopiedUnlessTheBulkFormSharesIt) {
  Table *t = lob_table();
  int64_t src = 0;
  insert_committed(t, 1, 3000, &src);
  ASSERT_NE(src, 0);
  TransCtl *b = begin();
  Record *copy = row_of(t, 2, desc_cell(LOB_STORED, 0, 3000, src));
  try_insert_blob(t, copy, 0);
  const int64_t got = id_of(copy, 1);
  EXPECT_NE(got, 0);
  EXPECT_NE(got, src) << "two rows never share a LOB";
  EXPECT_EQ(blob_of(copy, 1)->len, 3000u);
  EXPECT_EQ(lob_bytes(got), pattern(3000, 1));
  Record *shared = row_of(t, 3, desc_cell(LOB_STORED, 0, 3000, src));
  try_insert_mblob(t, shared, 0);
  EXPECT_EQ(id_of(shared, 1), src);
  rollback(b);
}

TEST_F(LobCells, ARefusedDescriptorRaises71) {
  Table *t = lob_table();
  TransCtl *b = begin();
  const std::vector<std::pair<const char *, ZPVar>> cells = {
      {"in-row kind with byte 1 set", desc_cell(LOB_INLINE, 1, 0, 0)},
      {"an unknown kind", desc_cell(0x41, 0, 0, 0)},
  };
  for (const auto &[what, v] : cells) {
    SCOPED_TRACE(what);
    Record *r = row_of(t, 1, v);
    EXPECT_EQ(error_of([&] { try_insert_blob(t, r, 0); }).number, 71);
    Record *u = record(t);
    u->cols[1] = v;
    u->cols[1].flags2 |= 0x02;
    EXPECT_EQ(error_of([&] { try_update_blob(t, nullptr, u, 0); }).number, 71);
  }
  rollback(b);
}

// ---- the upload --------------------------------------------------------------------------------

TEST_F(LobCells, ClientChunksAreAppendedUntilTheZeroLength) {
  Table *t = lob_table();
  struct UploadCase {
    const char *what;
    std::vector<std::string> parts;
  };
  const std::vector<UploadCase> cases = {
      {"chunks of 3 and 5 bytes", {"abc", "defgh"}},
      {"no chunk at all", {}},
      {"a chunk above the 1 MiB read piece", {pattern((1u << 20) * 2 + 777, 5), "z"}},
  };
  const char handle[8] = {'H', 'A', 'N', 'D', 'L', 'E', '0', '1'};
  for (const UploadCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string want;
    for (const std::string &p : c.parts) want += p;
    FakeClient client;
    client.chunks(c.parts);
    TransCtl *b = begin();
    Record *r = row_of(t, 1, client_cell(handle));
    {
      ConnScope scope(&client.sess);
      try_insert_blob(t, r, 0);
    }
    EXPECT_EQ(client.out, std::string("S") + std::string(handle, 8));
    EXPECT_GE(client.flushes, 1);
    EXPECT_EQ(client.pos, client.in.size()) << "every byte the client sent is read";
    const Blob *d = blob_of(r, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(blob_kind(d), LOB_STORED);
    EXPECT_EQ(d->len, want.size());
    EXPECT_TRUE(lob_bytes(d->ref.lob_id) == want);
    rollback(b);
  }
}

// ---- updates --------------------------------------------------------------------------------

TEST_F(LobCells, AnUpdateKeepsTheRowsLobAndItsNewLength) {
  Table *t = lob_table();
  const char handle[8] = {'U', 'P', 'L', 'O', 'A', 'D', '0', '2'};
  struct UpdCase {
    const char *what;
    bool upload;
    std::string value;
    bool marked;  // the cell carries the changed mark (the catalog's writers set none)
  };
  const std::vector<UpdCase> cases = {
      {"10 bytes in memory", false, "0123456789", true},
      {"4 bytes from the client", true, "wxyz", true},
      {"a new value without the changed mark", false, "unmarked", false},
  };
  int key = 10;
  for (const UpdCase &c : cases) {
    SCOPED_TRACE(c.what);
    int64_t lob = 0;
    ROWID id = insert_committed(t, ++key, 5000, &lob);
    ASSERT_NE(lob, 0);
    TransCtl *b = begin();
    ZPVar img{};
    Record *old = stored_row(t, id, &img);
    ASSERT_NE(old, nullptr);
    Record *rec = record(t);
    rec->cols[1] = c.upload ? client_cell(handle, c.marked) : mem_cell(c.value, c.marked);
    FakeClient client;
    client.chunks({c.value});
    {
      ConnScope scope(&client.sess);
      update_table_row(t, id, old, rec, false, 0);
    }
    EXPECT_EQ(id_of(rec, 1), lob) << "the row keeps its LOB id";
    EXPECT_EQ(blob_of(rec, 1)->len, c.value.size());
    EXPECT_EQ(rec->cols[1].flags2 & 0x02, 0x02) << "the changed mark stays";
    EXPECT_EQ(lob_bytes(lob), c.value);
    var_free(&img);
    commit(b);
    begin();
    EXPECT_EQ(lob_bytes(lob), c.value);
    ZPVar img2{};
    Record *back = stored_row(t, id, &img2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(id_of(back, 1), lob);
    EXPECT_EQ(blob_of(back, 1)->len, c.value.size());
    var_free(&img2);
  }
}

// ---- freeing ----------------------------------------------------------------------------------

TEST_F(LobCells, ARolledBackRowChangeFreesTheLobItMade) {
  Table *t = lob_table();
  struct RbCase {
    const char *what;
    std::function<void(TransCtl *)> undo;
  };
  const std::vector<RbCase> cases = {
      {"ROLLBACK", [&](TransCtl *b) { rollback(b); }},
      {"ROLLBACK TO SAVEPOINT",
       [&](TransCtl *b) {
         rollback_trans_to("SP1");
         commit(b);
       }},
      {"a failed statement",
       [&](TransCtl *b) {
         tx_model->rollback_cmd(static_cast<uint32_t>(b->cmd_id));
         commit(b);
       }},
  };
  int key = 0;
  for (const RbCase &c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t before = free_units(lob_b_);
    TransCtl *b = begin();
    create_savepoint("SP1");
    ++key;
    Record *r = row_of(t, key, mem_cell(pattern(20000, key)));
    insert_table_row(t, r, 0);
    const int64_t made = id_of(r, 1);
    ASSERT_NE(made, 0);
    EXPECT_LT(free_units(lob_b_), before);
    c.undo(b);
    EXPECT_EQ(free_units(lob_b_), before);
    EXPECT_EQ(released_lob_count(), 0);
  }
}

// A kill while a row's LOB is being made: the boot rollback of the open
// transaction gives back every unit the making took, wherever the kill
// fell, and only those. The stale case takes a unit whose old control
// record (of a LOB deleted before) names units another LOB holds now: the
// rollback must not follow it. The noted case is a kill after the undo
// item and before the taking was logged: the unit was never taken.
TEST_F(LobCells, ALobMadeAsTheProcessIsKilledLeavesNoUnitTaken) {
  Table *t = lob_table();
  const int d = lob_unit_data(g_blk_size);
  const char handle[8] = {'H', 'A', 'N', 'D', 'L', 'E', '0', '2'};
  struct KillCase {
    const char *what;
    // Runs in the open transaction; returns the units it leaves taken.
    std::function<int(TransCtl *)> make;
    std::function<void()> after;  // further checks after the rollback
  };
  LobCtl other{};
  std::string other_bytes;
  const std::vector<KillCase> cases = {
      {"a LOB made whole, with an index unit",
       [&](TransCtl *) {
         Record *r = row_of(t, 1, mem_cell(pattern(static_cast<size_t>(d) * 12, 1)));
         try_insert_blob(t, r, 0);
         EXPECT_NE(id_of(r, 1), 0);
         return 14;
       },
       nullptr},
      {"a LOB uploaded from the client, grown by its writes",
       [&](TransCtl *) {
         FakeClient client;
         client.chunks({pattern(static_cast<size_t>(d) * 3, 2), pattern(static_cast<size_t>(d) * 2, 3)});
         Record *r = row_of(t, 2, client_cell(handle));
         ConnScope scope(&client.sess);
         try_insert_blob(t, r, 0);
         EXPECT_NE(id_of(r, 1), 0);
         return 6;
       },
       nullptr},
      {"units taken, their control record not written, one of them stale",
       [&](TransCtl *b) {
         // A deleted LOB of four units leaves its control record behind.
         TransCtl *x = begin();
         LobCtl gone{};
         create_lob(gone, lob_b_, pattern(static_cast<size_t>(d) * 3, 4).data(), d * 3, 2);
         EXPECT_EQ(gone.unit_num, 4);
         delete_lob(gone);
         commit(x);
         bind_trans(b);
         int64_t first = 0;
         {
           LobTakeScope scope;
           EXPECT_EQ(alloc_lob_blks(lob_b_, &first, 1), 1);
         }
         EXPECT_EQ(first, gone.units[0]) << "the stale unit is taken again";
         // Another transaction's LOB takes the deleted one's other units.
         x = begin();
         other_bytes = pattern(static_cast<size_t>(d) * 2, 5);
         create_lob(other, lob_b_, other_bytes.data(), static_cast<int>(other_bytes.size()), 2);
         EXPECT_EQ(std::vector<int64_t>(other.units, other.units + 3),
                   std::vector<int64_t>(gone.units + 1, gone.units + 4));
         commit(x);
         bind_trans(b);
         return 1;
       },
       [&] {
         TransCtl *x = begin();
         EXPECT_TRUE(lob_bytes(other.units[0]) == other_bytes) << "the other LOB is whole";
         delete_lob(other);
         commit(x);
       }},
      {"units noted, their taking not logged",
       [&](TransCtl *b) {
         LobCtl probe{};
         TransCtl *x = begin();
         create_lob(probe, lob_b_, nullptr, 0, 2);
         delete_lob(probe);
         commit(x);
         bind_trans(b);
         const uint64_t u = static_cast<uint64_t>(probe.units[0]);
         LobTakeScope scope;
         lob_note_taken(u, static_cast<uint8_t>(1u << lob_map_bit(lob_addr_blk(u), lob_addr_unit(u))));
         return 0;
       },
       nullptr},
  };
  for (const KillCase &c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t before = free_units(lob_b_);
    TransCtl *b = begin();
    const int taken = c.make(b);
    const int32_t at_kill = free_units(lob_b_);
    if (!c.after) {
      EXPECT_EQ(at_kill, before - taken);
    }
    // The kill: the boot rollback of the open transaction.
    XVector<Trans> tab;
    load_uncommited_trans(tab);
    ASSERT_EQ(tab.count, 1);
    bind_trans(b);
    undo_log_rollback(tab);
    tab.clear();
    EXPECT_EQ(free_units(lob_b_), at_kill + taken);
    b->last_undo_pos = -1;
    rollback(b);
    if (c.after) c.after();
    EXPECT_EQ(free_units(lob_b_), before);
  }
}

TEST_F(LobCells, AReleasedLobIsFreedAfterTheCommitOnceOlderSnapshotsEnded) {
  Table *t = lob_table();
  const int32_t empty = free_units(lob_b_);
  int64_t lob = 0;
  ROWID id = insert_committed(t, 1, 20000, &lob);
  const int32_t with_row = free_units(lob_b_);
  ASSERT_LT(with_row, empty);
  // A REPEATABLE READ reader whose snapshot still sees the row.
  TransCtl *reader = take_trans_ctl();
  reader->iso_level = 2;
  bind_trans(reader);
  tx_model->begin_command(true);
  TransCtl *b = begin();
  EXPECT_EQ(delete_table_row(t, id, nullptr, 0), 0);
  EXPECT_EQ(released_lob_count(), 0) << "released only at the commit";
  commit(b);
  EXPECT_EQ(released_lob_count(), 1);
  begin();
  EXPECT_EQ(reap_released_lobs(my_sys_tick), 0) << "the reader may still read the old row";
  EXPECT_EQ(free_units(lob_b_), with_row);
  bind_trans(reader);
  EXPECT_EQ(lob_bytes(lob), pattern(20000, 1));
  tx_model->commit_trans(reader);
  give_back_trans_ctl(reader);
  begin();
  EXPECT_EQ(reap_released_lobs(my_sys_tick), 1);
  EXPECT_EQ(free_units(lob_b_), empty);
  EXPECT_EQ(released_lob_count(), 0);
}

TEST_F(LobCells, AReleaseTakenBackKeepsTheLob) {
  Table *t = lob_table();
  struct RelCase {
    const char *what;
    std::function<void(Table *, ROWID, TransCtl *)> change;
    int queued;  // released LOBs after the commit
  };
  const std::vector<RelCase> cases = {
      {"a delete rolled back to its savepoint",
       [](Table *tt, ROWID id, TransCtl *) {
         create_savepoint("SP2");
         delete_table_row(tt, id, nullptr, 0);
         rollback_trans_to("SP2");
       },
       0},
      {"a delete of a failed statement",
       [](Table *tt, ROWID id, TransCtl *b) {
         delete_table_row(tt, id, nullptr, 0);
         tx_model->rollback_cmd(static_cast<uint32_t>(b->cmd_id));
       },
       0},
      {"a delete whose caller gives only the key's old value",
       [](Table *tt, ROWID id, TransCtl *) {
         Record *old = make_record(curr_mem(), tt->field_num);
         old->cols[0] = i4(0);
         delete_table_row(tt, id, old, 0);
       },
       1},
      {"an update to NULL that commits",
       [](Table *tt, ROWID id, TransCtl *) {
         Record *rec = make_record(curr_mem(), tt->field_num);
         rec->cols[1].flags2 = 0x02;
         update_table_row(tt, id, nullptr, rec, false, 0);
       },
       1},
      {"an update to an in-row value that commits",
       [](Table *tt, ROWID id, TransCtl *) {
         Record *rec = make_record(curr_mem(), tt->field_num);
         var_set_blob(&rec->cols[1], blob_new_inline(curr_mem(), "tiny", 4));
         rec->cols[1].len = 12;
         rec->cols[1].flags2 |= 0x02;
         update_table_row(tt, id, nullptr, rec, false, 0);
       },
       1},
  };
  int key = 100;
  for (const RelCase &c : cases) {
    SCOPED_TRACE(c.what);
    int64_t lob = 0;
    ROWID id = insert_committed(t, ++key, 9000, &lob);
    TransCtl *b = begin();
    c.change(t, id, b);
    commit(b);
    EXPECT_EQ(released_lob_count(), c.queued);
    begin();
    if (c.queued == 0) {
      EXPECT_EQ(lob_bytes(lob), pattern(9000, key)) << "the row still names its LOB";
    } else {
      EXPECT_EQ(reap_released_lobs(my_sys_tick), 1);
    }
    EXPECT_EQ(released_lob_count(), 0);
  }
}

TEST_F(LobCells, AnEmptiedTableLeavesTheQueue) {
  Table *t = lob_table();
  int64_t lob = 0;
  ROWID id = insert_committed(t, 1, 9000, &lob);
  TransCtl *b = begin();
  delete_table_row(t, id, nullptr, 0);
  commit(b);
  ASSERT_EQ(released_lob_count(), 1);
  const int32_t held = free_units(lob_b_);
  forget_released_lobs(obj_key(defined_.back()));
  EXPECT_EQ(released_lob_count(), 0);
  begin();
  EXPECT_EQ(reap_released_lobs(my_sys_tick), 0);
  EXPECT_EQ(free_units(lob_b_), held) << "the truncation, not the queue, frees its units";
}

// TRUNCATE PARTITION takes out only the releases of the partition's LOB
// store chains: here the chain of column B stands for the emptied
// partition, that of C for another one, whose LOB is still freed.
TEST_F(LobCells, EmptyingOneChainLeavesTheOthersReleasesQueued) {
  Table *t = lob_table();
  const int32_t empty_c = free_units(lob_c_);
  TransCtl *b = begin();
  Record *r = row_of(t, 1, mem_cell(pattern(9000, 1)), mem_cell(pattern(9000, 2)));
  ROWID id = insert_table_row(t, r, 0);
  commit(b);
  b = begin();
  delete_table_row(t, id, nullptr, 0);
  commit(b);
  ASSERT_EQ(released_lob_count(), 2);
  const int32_t held_b = free_units(lob_b_);
  forget_released_lobs(obj_key(defined_.back()), &lob_b_, 1);
  EXPECT_EQ(released_lob_count(), 1);
  begin();
  EXPECT_EQ(reap_released_lobs(my_sys_tick), 1);
  EXPECT_EQ(free_units(lob_c_), empty_c);
  EXPECT_EQ(free_units(lob_b_), held_b);
}

// The queue outlives a restart through its file: releases committed before
// it are queued again at the start, a LOB freed before it is not freed a
// second time, and neither are the releases TRUNCATE took out. A torn last
// record is left aside.
TEST_F(LobCells, ReleasesQueuedBeforeARestartAreFreedAfterIt) {
  struct FileClose {
    ~FileClose() { close_released_lobs(); }
  } closer;
  load_released_lobs();
  Table *t = lob_table();
  const int32_t empty = free_units(lob_b_);
  std::vector<ROWID> ids;
  for (int k = 1; k <= 3; k++) {
    int64_t lob = 0;
    ids.push_back(insert_committed(t, k, 9000, &lob));
  }
  TransCtl *b = begin();
  delete_table_row(t, ids[0], nullptr, 0);
  delete_table_row(t, ids[1], nullptr, 0);
  commit(b);
  b = begin();
  delete_table_row(t, ids[2], nullptr, 0);
  commit(b);
  ASSERT_EQ(released_lob_count(), 3);

  const std::string file = dir_ + "/ZHOME/CATA/LOB_FREE.LST";
  write_file(file, read_file(file) + std::string(20, '\x5A'));  // a torn record
  load_released_lobs();  // the restart: the queue is the file's
  EXPECT_EQ(released_lob_count(), 3);
  begin();
  EXPECT_EQ(reap_released_lobs(my_sys_tick), 3);
  EXPECT_EQ(free_units(lob_b_), empty);
  load_released_lobs();
  EXPECT_EQ(released_lob_count(), 0) << "freed LOBs are not queued again";

  int64_t lob = 0;
  ROWID id = insert_committed(t, 9, 9000, &lob);
  b = begin();
  delete_table_row(t, id, nullptr, 0);
  commit(b);
  ASSERT_EQ(released_lob_count(), 1);
  forget_released_lobs(obj_key(defined_.back()));
  load_released_lobs();
  EXPECT_EQ(released_lob_count(), 0) << "TRUNCATE's releases are gone from the file";
}

}  // namespace lobcells_test
