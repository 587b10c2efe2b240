// The table-row operations over tables defined as CREATE TABLE defines them:
// the value checks of new and changed rows, the protection bits, the store
// routing with its hot-spot ring, the bounded retries against a store that
// is not the major copy, index entries, file-table frames and the loaders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/heap_table.h"
#include "catalog/row_values.h"
#include "catalog/tab_insctl.h"
#include "catalog/table_row.h"
#include "catalog/trigger.h"
#include "catalog/trig_run.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/heap_read.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "txn/lock.h"
#include "test_rowops_util.h"

namespace rowops_test {

using table_test::col;
using table_test::num_scale;
using table_test::TabDef;

class TableRows : public RowEnv {
 protected:
  // Two plain tables T1 and T2, defined and loaded.
  std::pair<Table *, Table *> two_tables() {
    TabDef d1 = plain_def(1001, "T1"), d2 = plain_def(1002, "T2");
    define_table(d1);
    define_table(d2);
    Table *t1 = load(d1);
    return {t1, load(d2)};
  }
};

// s padded with zero bytes to the stored length of CHAR(5): five UTF-8
// characters.
std::string char5(const std::string &s) { return s + std::string(15 - s.size(), '\0'); }

// ---- values ------------------------------------------------------------------------

// One value check: column (type, scale), given bytes, expected bytes or the
// error number.
struct ValueCase {
  const char *what;
  table_test::ColDef column;
  std::string given;
  std::string want;  // the normalised bytes when err is 0
  int err;
};

TEST_F(TableRows, InsertValuesAreTrimmedPaddedRescaledOrRefused) {
  const std::string n15{'\x01', '\x0F'};            // 1.5 at scale 1
  const std::string n150{'\x02', '\x96'};           // 1.50 at scale 2, shortest form
  const std::string negzero{'\x81', '\x00'};        // -0.0 at scale 1
  const std::string zero2{'\x02', '\x00'};          // 0.00 without a sign
  const std::string n1250{'\x02', '\xE2', '\x04'};  // 12.50: 1250 = 0x04E2
  const std::vector<ValueCase> cases = {
      {"CHAR(5) pads with zero bytes", col("C", "CHAR", 5), "ab   ", char5("ab"), 0},
      {"VARCHAR(5) drops trailing blanks", col("C", "VARCHAR", 5), "ab  ", "ab", 0},
      {"VARCHAR(5) refuses six characters", col("C", "VARCHAR", 5), "abcdef", "", 1213},
      {"VARCHAR(2) counts characters, not bytes", col("C", "VARCHAR", 2), "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", 0},
      {"VARCHAR(2) refuses three characters", col("C", "VARCHAR", 2), "\xC3\xA9\xC3\xA9\xC3\xA9", "", 1213},
      {"NUMERIC(10,2) rescales 1.5", col("N", "NUMERIC", num_scale(10, 2)), n15, n150, 0},
      {"NUMERIC(10,2) drops the sign of zero", col("N", "NUMERIC", num_scale(10, 2)), negzero, zero2, 0},
      {"NUMERIC(3,2) refuses 12.50", col("N", "NUMERIC", num_scale(3, 2)), n1250, "", 1212},
  };
  int id = 2001;
  std::vector<std::string> names;
  names.reserve(cases.size());
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.what);
    TabDef d;
    d.table_id = id++;
    names.push_back("VALS" + std::to_string(id));
    d.name = names.back().c_str();
    d.cols = {c.column};
    define_table(d);
    Table *t = load(d);
    ASSERT_NE(t, nullptr);
    Record *r = record(t);
    r->cols[0] = cell(c.given);
    int got = error_of([&] { check_insert_record(t, r); }).number;
    EXPECT_EQ(got, c.err);
    if (c.err == 0) {
      EXPECT_EQ(bytes_of(&r->cols[0]), c.want);
    }
  }
}

TEST_F(TableRows, OverlongStringIsCutWithAWarningWhenAsked) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  bool saved = str_trunc_warning;
  str_trunc_warning = true;
  Record *r = row(t, 1, "abcdefghijklmnopqrstuvwxyz0123456789");
  curr_thd()->err_no = 0;
  check_insert_record(t, r);
  str_trunc_warning = saved;
  EXPECT_EQ(bytes_of(&r->cols[1]), "abcdefghijklmnopqrstuvwxyz012345");
  EXPECT_EQ(curr_thd()->err_no, 1213);
  EXPECT_EQ(curr_thd()->err_level, 1);
}

TEST_F(TableRows, NullInANotNullColumnIsRefusedUnlessRowsAreBeingMoved) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  Record *r = record(t);  // ID (NOT NULL) left NULL
  EXPECT_EQ(error_of([&] { check_insert_record(t, r); }).number, 134);
  t->transfer = true;
  EXPECT_EQ(error_of([&] { check_insert_record(t, r); }).number, 0);
  t->transfer = false;
}

TEST_F(TableRows, StoredCharIsPaddedWithZeroBytes) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  TransCtl *b = begin();
  Record *r = row(t, 7, "x", "ab   ");
  ROWID id = insert_table_row(t, r, 0);
  commit(b);
  begin();
  std::vector<std::string> vals = load_values(t, id, false);
  ASSERT_EQ(vals.size(), 4u);
  EXPECT_EQ(vals[3], char5("ab"));
  EXPECT_EQ(vals[1], "x");
}

// ---- updates -----------------------------------------------------------------------

TEST_F(TableRows, OnlyFixedSizeChangesMayUpdateInPlace) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  Record *r = record(t);
  r->cols[0] = changed(i4(5));
  EXPECT_TRUE(check_update_record(t, r));
  r = record(t);
  r->cols[1] = changed(text("longer"));
  EXPECT_FALSE(check_update_record(t, r)) << "a VARCHAR change replaces the row";
  r = record(t);
  r->cols[3] = changed(text("x "));
  EXPECT_TRUE(check_update_record(t, r));
  EXPECT_EQ(bytes_of(&r->cols[3]), char5("x"));
  r = record(t);
  r->cols[0] = changed(ZPVar{});
  EXPECT_EQ(error_of([&] { check_update_record(t, r); }).number, 134);
}

TEST_F(TableRows, UpdateKeepsTheRowidAndItsIndexEntries) {
  TabDef d = plain_def();
  define_table(d);
  define_btree(d, "\"ID\"");
  Table *t = load(d);
  Index *x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  TransCtl *b = begin();
  ROWID a = insert_table_row(t, row(t, 1, "one"), 0);
  ROWID c = insert_table_row(t, row(t, 2, "two"), 0);
  commit(b);
  b = begin();
  Record *old = row(t, 1, "one");
  Record *nw = record(t);
  nw->cols[1] = changed(text("a much longer value than before"));
  EXPECT_EQ(update_table_row(t, a, old, nw, false, 0), 0);
  // A key change moves the entry.
  old = row(t, 2, "two");
  nw = record(t);
  nw->cols[0] = changed(i4(20));
  update_table_row(t, c, old, nw, false, 0);
  commit(b);
  begin();
  EXPECT_EQ(load_values(t, a, true)[1], "a much longer value than before");
  EXPECT_EQ(visible_positions(t, x, 1), std::vector<uint64_t>{a.pos});
  EXPECT_EQ(visible_positions(t, x, 2), std::vector<uint64_t>{});
  EXPECT_EQ(visible_positions(t, x, 20), std::vector<uint64_t>{c.pos});
}

// ---- protection and ROWIDs ------------------------------------------------------------

TEST_F(TableRows, ProtectionBitsAreCheckedBeforeAnyTrigger) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  TransCtl *b = begin();
  ROWID id = insert_table_row(t, row(t, 1, "a"), 0);
  // A row trigger the operations would have to run, whose body does not
  // compile: reaching it raises 899.
  Trigger trig{};
  trig.name = const_cast<char *>("T");
  trig.enabled = true;
  trig.compiled = true;
  trig.valid = false;
  trig.level = TRIG_LEVEL_ROW;
  trig.events = TRIG_EV_INSERT | TRIG_EV_UPDATE | TRIG_EV_DELETE;
  trig.timing = TRIG_TM_BEFORE;
  List *saved = t->triggers;
  t->triggers = lappend(nullptr, &trig);
  struct Restore {
    Table *t;
    List *l;
    ~Restore() {
      freeList(t->triggers);
      t->triggers = l;
      t->acl_mask = 15;
    }
  } restore{t, saved};
  Record *r = row(t, 2, "b");
  EXPECT_EQ(error_of([&] { insert_table_row(t, r, 0); }).number, 899) << "the triggers are reached";
  const struct {
    int mask;
    int err;
    char op;
  } cases[] = {{15 & ~0x4, 371, 'i'}, {15 & ~0x2, 374, 'u'}, {15 & ~0x8, 376, 'd'}};
  for (const auto &c : cases) {
    t->acl_mask = c.mask;
    int got = error_of([&] {
      if (c.op == 'i') insert_table_row(t, r, 0);
      if (c.op == 'u') update_table_row(t, id, r, r, true, 0);
      if (c.op == 'd') delete_table_row(t, id, r, 0);
    }).number;
    EXPECT_EQ(got, c.err) << c.op;
  }
  commit(b);
}

TEST_F(TableRows, ForeignRowidAndSecondDeleteInOneTransaction) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  TransCtl *b = begin();
  Record *r = row(t, 1, "a");
  ROWID id = insert_table_row(t, r, 0);
  commit(b);
  b = begin();
  ROWID foreign{make_row_pos(tab("SYS_TABLES")->gsto_no, row_pos_blk(id.pos), row_pos_slot(id.pos)), 0};
  EXPECT_EQ(error_of([&] { delete_table_row(t, foreign, r, 0); }).number, 525);
  EXPECT_EQ(delete_table_row(t, id, r, 0), 0);
  EXPECT_EQ(delete_table_row(t, id, r, 0), -1338);
  commit(b);
}

// ---- stores ------------------------------------------------------------------------------

TEST_F(TableRows, HotSpotRingTakesConsecutiveInsertsInTurn) {
  TabDef d = plain_def();
  d.hotspot_num = 4;
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t->ins_ctls, nullptr);
  InsCtl *ring = t->ins_ctls[0];
  ASSERT_EQ(ring->num, 4);
  std::vector<uint32_t> stores(ring->gsto_nos, ring->gsto_nos + 4);
  for (size_t i = 0; i < stores.size(); i++)
    for (size_t j = i + 1; j < stores.size(); j++) EXPECT_NE(stores[i], stores[j]);
  TransCtl *b = begin();
  int start = ring->counter;
  for (int i = 0; i < 8; i++) {
    ROWID id = insert_table_row(t, row(t, i, "r"), 0);
    EXPECT_EQ(row_pos_store(id.pos), stores[static_cast<size_t>((start + i) % 4)]) << i;
  }
  commit(b);
}

TEST_F(TableRows, FullRingStoreIsReplacedByAnAppendedStore) {
  TabDef d = plain_def();
  d.hotspot_num = 4;
  define_table(d);
  Table *t = load(d);
  InsCtl *ring = t->ins_ctls[0];
  ring->counter = 0;
  const uint32_t full = ring->gsto_nos[0];
  const int chain = chain_len(t->gsto_no);
  static uint32_t full_store;
  full_store = full;
  FaultHook hook([](char op, uint32_t gno) { return op == 'i' && gno == full_store ? 47 : 0; });
  TransCtl *b = begin();
  ROWID id = insert_table_row(t, row(t, 1, "a"), 0);
  commit(b);
  EXPECT_EQ(chain_len(t->gsto_no), chain + 1);
  EXPECT_NE(ring->gsto_nos[0], full);
  EXPECT_EQ(row_pos_store(id.pos), ring->gsto_nos[0]);
  EXPECT_EQ(get_tail_gstore(t->gsto_no, nullptr), ring->gsto_nos[0]);
}

// A new row goes to the tail its chain has now: rows of two tables taking
// turns each reach their own chain's tail, and a store appended behind a
// chain by something other than the insert (another session's load) takes
// that table's next row at once.
TEST_F(TableRows, NewRowsGoToTheTailTheChainHasNow) {
  auto [t1, t2] = two_tables();
  auto tail_of = [](Table *t) {
    const uint32_t g = get_tail_gstore(t->gsto_no, nullptr);
    return g != 0 ? g : t->gsto_no;
  };
  TransCtl *b = begin();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(row_pos_store(insert_table_row(t1, row(t1, i, "one"), 0).pos), tail_of(t1));
      EXPECT_EQ(row_pos_store(insert_table_row(t2, row(t2, i, "two"), 0).pos), tail_of(t2));
    }
    const uint32_t before = tail_of(t1);
    EXPECT_EQ(row_pos_store(insert_table_row(t1, row(t1, 8, "one"), 0).pos), before);
    const uint32_t added = append_gstore(t1->gsto_no, before, nullptr);
    ASSERT_NE(added, 0u);
    ASSERT_EQ(tail_of(t1), added);
    EXPECT_EQ(row_pos_store(insert_table_row(t1, row(t1, 9, "one"), 0).pos), added);
  }
  commit(b);
}

// The ring's choice and its replacement of a full store (which appends a
// store, so waits for the chain's store locks) do not wait for the
// table-id mutex of the same slot: a let split's notice takes that mutex
// while it holds the locks of the let it splits, and a ring holder waiting
// for it could close a cycle of waits. Here another thread holds the slot's
// table-id mutex for as long as the insert needs, up to a bound.
TEST_F(TableRows, RingInsertsDoNotWaitForTheTableIdMutexOfTheirSlot) {
  TabDef d = plain_def();
  d.hotspot_num = 4;
  define_table(d);
  Table *t = load(d);
  InsCtl *ring = t->ins_ctls[0];
  ring->counter = 0;
  const uint32_t full = ring->gsto_nos[0];
  static uint32_t full_store;
  full_store = full;
  FaultHook hook([](char op, uint32_t gno) { return op == 'i' && gno == full_store ? 47 : 0; });
  std::atomic<bool> held{false}, done{false}, timed_out{false};
  std::thread holder([&] {
    pthread_mutex_t *m = &__op_mutex2[t->gsto_no & 0x7F];
    pthread_mutex_lock(m);
    held = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(3000));
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timed_out = !done.load();
    pthread_mutex_unlock(m);
  });
  while (!held.load()) std::this_thread::yield();
  TransCtl *b = begin();
  ROWID id = insert_table_row(t, row(t, 1, "a"), 0);
  done = true;
  commit(b);
  holder.join();
  EXPECT_FALSE(timed_out) << "the insert waited for the table-id mutex";
  EXPECT_NE(ring->gsto_nos[0], full) << "the full store was replaced";
  EXPECT_EQ(row_pos_store(id.pos), ring->gsto_nos[0]);
}

// Two sessions whose inserts hit the same full ring store at once append
// one store between them: the second finds the slot replaced and uses it.
TEST_F(TableRows, TwoThreadsFindingOneRingStoreFullAppendOneStore) {
  TabDef d = plain_def();
  d.hotspot_num = 4;
  define_table(d);
  Table *t = load(d);
  InsCtl *ring = t->ins_ctls[0];
  ring->counter = 0;
  const int chain = chain_len(t->gsto_no);
  static uint32_t full_store;
  static std::atomic<int> arrived;
  full_store = ring->gsto_nos[0];
  arrived = 0;
  // Each insert into the full store waits (bounded) until both threads
  // have found it full, then gets 47.
  FaultHook hook([](char op, uint32_t gno) {
    if (op != 'i' || gno != full_store) return 0;
    arrived++;
    eventually([] { return arrived.load() >= 2; }, 20000);
    return 47;
  });
  ROWID ids[2] = {};
  int errs[2] = {-1, -1};
  auto insert = [&](int i) {
    TransCtl *b = take_trans_ctl();
    b->iso_level = 1;
    bind_trans(b);
    tx_model->begin_command(false);
    errs[i] = error_of([&] { ids[i] = insert_table_row(t, row(t, 10 + i, "x"), 0); }).number;
    tx_model->commit_trans(b);
  };
  std::thread first(insert, 0);
  // The second thread starts once the first holds slot 0, with the counter
  // turned back so that it takes slot 0 too.
  bool first_in = eventually([] { return arrived.load() >= 1; }, 20000);
  ring->counter = 0;
  std::thread second(insert, 1);
  first.join();
  second.join();
  ASSERT_TRUE(first_in);
  EXPECT_EQ(errs[0], 0);
  EXPECT_EQ(errs[1], 0);
  EXPECT_EQ(arrived.load(), 2);
  EXPECT_EQ(chain_len(t->gsto_no), chain + 1);
  EXPECT_NE(ring->gsto_nos[0], full_store);
  EXPECT_EQ(row_pos_store(ids[0].pos), ring->gsto_nos[0]);
  EXPECT_EQ(row_pos_store(ids[1].pos), ring->gsto_nos[0]);
}

TEST_F(TableRows, StoreThatIsNotTheMajorCopyIsTriedAHundredTimes) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  TransCtl *b = begin();
  Record *r = row(t, 1, "a");
  ROWID id = insert_table_row(t, r, 0);
  commit(b);
  for (char op : {'i', 'u', 'd'}) {
    SCOPED_TRACE(op);
    static char fault_op;
    static int attempts;
    fault_op = op;
    attempts = 0;
    pauses() = 0;
    FaultHook hook([](char o, uint32_t) {
      if (o != fault_op) return 0;
      attempts++;
      return 1132;
    });
    b = begin();
    Record *nw = record(t);
    nw->cols[2] = changed(i4(3));
    int got = error_of([&] {
      if (op == 'i') insert_table_row(t, row(t, 2, "b"), 0);
      if (op == 'u') update_table_row(t, id, r, nw, false, 0);
      if (op == 'd') delete_table_row(t, id, r, 0);
    }).number;
    rollback(b);
    EXPECT_EQ(got, 1132);
    EXPECT_EQ(attempts, 100);
    EXPECT_EQ(pauses(), 99);
    EXPECT_EQ(pause_us(), 10000);
  }
}

// Whether global store g is in table t's chain.
static bool in_chain(Table *t, uint32_t g) {
  for (uint32_t n = t->gsto_no; n != 0; n = get_next_gstore(n, nullptr))
    if (n == g) return true;
  return false;
}

// Within an insert scope (one INSERT statement) each row still goes to a
// store of its own table's chain, also when the rows of two tables take
// turns and when one table's store fills up and another is appended behind
// it: the store a scope remembers serves only its own global store. After
// the scope every row reads back with its own values.
TEST_F(TableRows, InsertScopeKeepsEveryRowInItsOwnTablesStores) {
  auto [t1, t2] = two_tables();
  static uint32_t full_store;
  full_store = get_tail_gstore(t1->gsto_no, nullptr);
  if (full_store == 0) full_store = t1->gsto_no;
  const int chain = chain_len(t1->gsto_no);
  std::vector<std::pair<ROWID, ROWID>> ids;
  TransCtl *b = begin();
  {
    HeapInsertScope scope;
    for (int i = 0; i < 40; i++) {
      // From row 20 on, T1's store answers that it is full.
      std::optional<FaultHook> hook;
      if (i >= 20) hook.emplace([](char op, uint32_t gno) { return op == 'i' && gno == full_store ? 47 : 0; });
      ids.emplace_back(insert_table_row(t1, row(t1, i, "one"), 0), insert_table_row(t2, row(t2, i, "two"), 0));
    }
  }
  commit(b);
  EXPECT_EQ(chain_len(t1->gsto_no), chain + 1);
  for (size_t i = 0; i < ids.size(); i++) {
    SCOPED_TRACE(i);
    const uint32_t g1 = row_pos_store(ids[i].first.pos), g2 = row_pos_store(ids[i].second.pos);
    EXPECT_TRUE(in_chain(t1, g1));
    EXPECT_TRUE(in_chain(t2, g2));
    EXPECT_EQ(g1 == full_store, i < 20);
    std::vector<std::string> v1 = load_values(t1, ids[i].first, true), v2 = load_values(t2, ids[i].second, true);
    ASSERT_EQ(v1.size(), 4u);
    ASSERT_EQ(v2.size(), 4u);
    EXPECT_EQ(v1[1], "one");
    EXPECT_EQ(v2[1], "two");
  }
}

// A memo carries the store from one scope to the next (the runs of one
// INSERT): the next scope starts from it, an insert into another table
// still goes to its own chain, a memo whose store number no longer names
// that store is looked up afresh, a full store hands the memo its
// replacement, and a scope nested in another leaves its memo alone. Every
// row reads back with its own values.
TEST_F(TableRows, InsertMemoCarriesTheStoreOnlyWhileItIsStillTheTables) {
  auto [t1, t2] = two_tables();
  std::vector<std::pair<Table *, ROWID>> ids;
  auto put = [&](Table *t, int i) {
    ids.emplace_back(t, insert_table_row(t, row(t, i, t == t1 ? "one" : "two"), 0));
    return row_pos_store(ids.back().second.pos);
  };
  TransCtl *b = begin();
  HeapInsertMemo memo;
  {
    HeapInsertScope scope(&memo);
    put(t1, 0);
  }
  ASSERT_NE(memo.store, nullptr);
  const uint32_t first = memo.gno;
  EXPECT_EQ(first, row_pos_store(ids[0].second.pos));
  {
    HeapInsertScope scope(&memo);
    EXPECT_TRUE(in_chain(t2, put(t2, 1)));
    EXPECT_EQ(put(t1, 2), first);
  }
  EXPECT_EQ(memo.gno, first);

  HeapInsertMemo stale = memo;
  stale.sto += 7919;
  {
    HeapInsertScope scope(&stale);
    EXPECT_EQ(put(t1, 3), first);
  }
  EXPECT_EQ(stale.gno, first);
  EXPECT_EQ(stale.sto, memo.sto);

  static uint32_t full_store;
  full_store = first;
  {
    FaultHook hook([](char op, uint32_t gno) { return op == 'i' && gno == full_store ? 47 : 0; });
    HeapInsertScope scope(&memo);
    const uint32_t g = put(t1, 4);
    EXPECT_NE(g, first);
    EXPECT_TRUE(in_chain(t1, g));
  }
  EXPECT_NE(memo.gno, first);
  EXPECT_TRUE(in_chain(t1, memo.gno));

  HeapInsertMemo inner;
  {
    HeapInsertScope outer;
    HeapInsertScope scope(&inner);
    put(t1, 5);
  }
  EXPECT_EQ(inner.store, nullptr);
  commit(b);
  for (size_t i = 0; i < ids.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(in_chain(ids[i].first, row_pos_store(ids[i].second.pos)));
    std::vector<std::string> v = load_values(ids[i].first, ids[i].second, true);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1], ids[i].first == t1 ? "one" : "two");
  }
}

// Within one scope (an UPDATE statement) updates that take turns between
// two tables each change their own table's row, an update refused once as
// not the major copy is retried and lands, a refused ROWID of the other
// table still raises 525 while the scope remembers that table's store, and
// an update whose store has no room moves its row. Every row reads back
// with its own values; the other table's rows are untouched.
TEST_F(TableRows, UpdatesInOneScopeChangeOnlyTheirOwnTablesRows) {
  auto [t1, t2] = two_tables();
  TransCtl *b = begin();
  std::vector<ROWID> r1, r2;
  for (int i = 0; i < 4; i++) {
    r1.push_back(insert_table_row(t1, row(t1, i, "one"), 0));
    r2.push_back(insert_table_row(t2, row(t2, i, "two"), 0));
  }
  commit(b);
  auto set_name = [](Table *t, ROWID id, const char *name) {
    Record *nw = record(t);
    nw->cols[1] = changed(text(name));
    update_table_row(t, id, nullptr, nw, false, 0);
  };
  static int refusals;
  refusals = 0;
  b = begin();
  {
    HeapInsertScope scope;
    for (int i = 0; i < 3; i++) {
      set_name(t1, r1[i], ("t1 row " + std::to_string(i)).c_str());
      set_name(t2, r2[i], ("t2 row " + std::to_string(i)).c_str());
    }
    {
      FaultHook hook([](char op, uint32_t) { return op == 'u' && refusals++ == 0 ? 1132 : 0; });
      set_name(t1, r1[0], "t1 again");
    }
    EXPECT_EQ(refusals, 2);
    set_name(t2, r2[0], "t2 again");
    EXPECT_EQ(error_of([&] { set_name(t1, r2[1], "wrong table"); }).number, 525);
    {
      FaultHook hook([](char op, uint32_t) { return op == 'u' ? 47 : 0; });
      set_name(t1, r1[3], "t1 moved");
    }
    set_name(t1, r1[2], "t1 last");
  }
  commit(b);
  begin();
  const std::vector<std::pair<Table *, ROWID>> ids = {{t1, r1[0]}, {t1, r1[1]}, {t1, r1[2]},
                                                      {t2, r2[0]}, {t2, r2[1]}, {t2, r2[2]}, {t2, r2[3]}};
  const char *want[] = {"t1 again", "t1 row 1", "t1 last", "t2 again", "t2 row 1", "t2 row 2", "two"};
  for (size_t i = 0; i < ids.size(); i++) {
    SCOPED_TRACE(i);
    std::vector<std::string> v = load_values(ids[i].first, ids[i].second, true);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1], want[i]);
  }
  EXPECT_TRUE(load_values(t1, r1[3], true).empty()) << "the moved row left its place";
  auto rows = full_scan(t1);
  ASSERT_EQ(rows.size(), 4u);
  int moved = 0;
  for (auto &r : rows) moved += r.second[1] == "t1 moved";
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(full_scan(t2).size(), 4u);
}

// An update whose store has no room for the new image moves the row: the
// old row is deleted, the new one inserted with its index entries, and the
// old entries go with the old row's own values.
TEST_F(TableRows, UpdateOfAFullStoreMovesTheRowAndItsIndexEntry) {
  TabDef d = plain_def();
  define_table(d);
  define_btree(d, "\"ID\"");
  Table *t = load(d);
  Index *x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  TransCtl *b = begin();
  ROWID id = insert_table_row(t, row(t, 1, "one"), 0);
  commit(b);
  {
    FaultHook hook([](char op, uint32_t) { return op == 'u' ? 47 : 0; });
    b = begin();
    Record *nw = record(t);
    nw->cols[0] = changed(i4(2));
    update_table_row(t, id, row(t, 1, "one"), nw, false, 0);
    commit(b);
  }
  begin();
  auto rows = full_scan(t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].first, id.pos);
  EXPECT_EQ(rows[0].second[1], "one") << "the unchanged column comes from the old row";
  EXPECT_EQ(visible_positions(t, x, 2), std::vector<uint64_t>{rows[0].first});
  EXPECT_TRUE(visible_positions(t, x, 1).empty());
  EXPECT_TRUE(load_values(t, id, true).empty()) << "the old row is deleted";
}

// ---- loaders -------------------------------------------------------------------------------

TEST_F(TableRows, LoadersGiveTheLatestAndTheVisibleImage) {
  TabDef d = plain_def();
  define_table(d);
  Table *t = load(d);
  TransCtl *b = begin();
  Record *r = row(t, 1, "before");
  ROWID id = insert_table_row(t, r, 0);
  commit(b);
  TransCtl *writer = begin();
  Record *nw = record(t);
  nw->cols[1] = changed(text("after"));
  update_table_row(t, id, r, nw, false, 0);
  begin();  // another transaction
  EXPECT_EQ(load_values(t, id, false)[1], "after");
  EXPECT_EQ(load_values(t, id, true)[1], "before");
  ZPVar out{};
  EXPECT_EQ(error_of([&] { load_table_ai_row(t, ROWID{~0ull, 0}, &out); }).number, 540);
  int saved = t->table_type;
  t->table_type = TAB_VIRTUAL;
  EXPECT_EQ(error_of([&] { load_table_vi_row(t, id, &out); }).number, 541);
  t->table_type = saved;
  var_free(&out);
  rollback(writer);
}

// ---- file tables -----------------------------------------------------------------------------

class FileTables : public RowEnv {
 protected:
  void SetUp() override {
    RowEnv::SetUp();
    if (HasFatalFailure()) return;
    char tmpl[] = "/tmp/zp_ftab_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::snprintf(saved_work_, sizeof saved_work_, "%s", work_dir);
    std::snprintf(work_dir, sizeof work_dir, "%s", root_.c_str());
    ASSERT_EQ(mkdir((root_ + "/FTABLES").c_str(), 0770), 0);
    std::memset(&ft_, 0, sizeof ft_);
    ft_.table_type = TAB_LOG;
    ft_.file_kind = 1;
    ft_.acl_mask = 15;
    ft_.name = const_cast<char *>("FT");
    ft_.field_num = 0;  // no column descriptors: the values are written as given
  }
  void TearDown() override {
    std::snprintf(work_dir, sizeof work_dir, "%s", saved_work_);
    if (!root_.empty()) {
      std::string cmd = "rm -rf '" + root_ + "'";
      if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << root_;
    }
    RowEnv::TearDown();
  }
  Record *frame_row(int32_t id, const char *s) {
    Record *r = make_record(curr_mem(), 2);
    r->cols[0] = i4(id);
    r->cols[1] = text(s);
    return r;
  }
  std::string root_;
  char saved_work_[START_PATH_MAX] = {};
  LogTable ft_;
};

TEST_F(FileTables, FramesAreAppendedWithTheirLengthOnBothSides) {
  ft_.file_path = "rows.dat";
  ROWID a = insert_table_row(&ft_, frame_row(1, "first"), 0);
  ROWID b = insert_table_row(&ft_, frame_row(2, "second value"), 0);
  std::string file = read_file(root_ + "/FTABLES/rows.dat");
  int la = 0, lb = 0;
  SRow *sa = make_srow(curr_mem(), frame_row(1, "first"));
  SRow *sb = make_srow(curr_mem(), frame_row(2, "second value"));
  la = srow_len(sa);
  lb = srow_len(sb);
  EXPECT_EQ(a.pos, 0u);
  EXPECT_EQ(a.rec_id, 0u);
  EXPECT_EQ(b.pos, static_cast<uint64_t>(la + 4));
  ASSERT_EQ(file.size(), static_cast<size_t>(la + lb + 8));
  auto u16at = [&](size_t off) {
    uint16_t v;
    std::memcpy(&v, file.data() + off, 2);
    return static_cast<int>(v);
  };
  EXPECT_EQ(u16at(0), la);
  EXPECT_EQ(file.substr(2, static_cast<size_t>(la)), std::string(reinterpret_cast<char *>(sa), static_cast<size_t>(la)));
  EXPECT_EQ(u16at(static_cast<size_t>(2 + la)), la);
  EXPECT_EQ(u16at(b.pos), lb);
  EXPECT_EQ(u16at(b.pos + 2 + static_cast<uint64_t>(lb)), lb);
}

TEST_F(FileTables, PathsOutsideTheDirectoryOrThroughLinksAreRefused) {
  // Another format stores nothing.
  ft_.file_kind = 2;
  ft_.file_path = "rows.dat";
  EXPECT_EQ(insert_table_row(&ft_, frame_row(1, "x"), 0).pos, kNoRowPos);
  ft_.file_kind = 1;
  for (const char *p : {"../escape.dat", "/etc/passwd", "sub/../../escape.dat", ""}) {
    ft_.file_path = p;
    EXPECT_EQ(error_of([&] { insert_table_row(&ft_, frame_row(1, "x"), 0); }).number, 336) << p;
  }
  EXPECT_NE(access((root_ + "/escape.dat").c_str(), F_OK), 0);
  // A symbolic link as the file is not followed.
  std::string target = root_ + "/target.dat";
  ASSERT_EQ(symlink(target.c_str(), (root_ + "/FTABLES/link.dat").c_str()), 0);
  ft_.file_path = "link.dat";
  EXPECT_EQ(insert_table_row(&ft_, frame_row(1, "x"), 0).pos, kNoRowPos);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  // A directory link out of the file-table directory is refused.
  ASSERT_EQ(symlink(root_.c_str(), (root_ + "/FTABLES/up").c_str()), 0);
  ft_.file_path = "up/escape.dat";
  EXPECT_EQ(error_of([&] { insert_table_row(&ft_, frame_row(1, "x"), 0); }).number, 336);
}

}  // namespace rowops_test

namespace rowops_test {

// ---- restart ---------------------------------------------------------------------------------

// Committed inserts, updates and deletes on a table with a B-tree index
// survive a clean stop and start: a full scan and index searches give
// exactly the committed rows.
TEST_F(TableRows, CommittedRowsAndIndexEntriesSurviveARestart) {
  TabDef d = plain_def();
  define_table(d);
  define_btree(d, "\"ID\"");
  Table *t = load(d);
  Index *x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  std::map<int32_t, std::string> want;  // id -> name
  TransCtl *b = begin();
  std::map<int32_t, ROWID> ids;
  for (int32_t i = 0; i < 300; i++) {
    std::string name = "row-" + std::to_string(i);
    ids[i] = insert_table_row(t, row(t, i, name.c_str()), 0);
    want[i] = name;
    if (i % 100 == 99) {
      commit(b);
      b = begin();
    }
  }
  for (int32_t i = 0; i < 300; i += 7) {  // renames, some with a new key
    std::string old_name = want[i];
    Record *old = row(t, i, old_name.c_str());
    Record *nw = record(t);
    nw->cols[1] = changed(text("renamed"));
    if (i % 2 == 0) nw->cols[0] = changed(i4(i + 1000));
    update_table_row(t, ids[i], old, nw, false, 0);
    want.erase(i);
    want[i % 2 == 0 ? i + 1000 : i] = "renamed";
  }
  for (int32_t i = 1; i < 300; i += 5) {
    if (want.count(i) == 0) continue;
    std::string name = want[i];
    EXPECT_EQ(delete_table_row(t, ids[i], row(t, i, name.c_str()), 0), 0);
    want.erase(i);
  }
  commit(b);
  // A rolled-back transaction leaves nothing behind.
  b = begin();
  insert_table_row(t, row(t, 5000, "gone"), 0);
  rollback(b);

  restart();
  t = load(d);  // the index comes back from its catalog row
  x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->valid, IDX_VALID);
  begin();
  std::map<int32_t, std::string> got;
  for (const auto &[pos, vals] : full_scan(t)) {
    ASSERT_GE(vals.size(), 2u);
    int32_t id;
    std::memcpy(&id, vals[0].data(), 4);
    EXPECT_EQ(got.count(id), 0u) << id;
    got[id] = vals[1];
    EXPECT_EQ(visible_positions(t, x, id), std::vector<uint64_t>{pos}) << id;
  }
  EXPECT_EQ(got, want);
  for (int32_t gone : {1, 6, 0, 5000}) EXPECT_TRUE(visible_positions(t, x, gone).empty()) << gone;
}

}  // namespace rowops_test
