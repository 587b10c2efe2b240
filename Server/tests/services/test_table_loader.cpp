// The table loader: the parse and insert task counts of the parallel word;
// 250 rows with one parse and two insert tasks handed on as batches of 100,
// 100 and 50 to insert tasks 0, 1 and 0 and all stored; several tasks over
// many pieces; a malformed row traced and passed over (error mode 1) or
// raised by flush after the last piece (mode 0); a row length past its
// piece raised by flush; flush with no piece stores nothing; a load given
// up, or stopped while flush waits, stores nothing more; a checkpoint that
// cannot write the stored rows fails flush and marks the load unsaved.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../planner/plan_tools.h"
#include "../sql/ddl_fixture.h"
#include "chkpt_thread.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "services/table_loader.h"
#include "services_pool.h"
#include "catalog/heap_table.h"
#include "storage/heap_change.h"
#include "storage/datafile.h"
#include "storage/gstore_lookup.h"
#include "storage/lob_layout.h"
#include "storage/store.h"
#include "zp_raised.h"
#include "zp_io_fault.h"

namespace table_loader_test {

using zp_test::raised;
using zp_test::while_data_writes_fail;

std::mutex hook_mu;
std::vector<std::pair<int, int>> handed;  // (insert task, rows)

void note_batch(int task, int rows) {
  std::lock_guard<std::mutex> g(hook_mu);
  handed.emplace_back(task, rows);
}

void start_pool() { services_pool_start(); }

TEST(TableLoaderTasks, ParallelWord) {
  struct Case {
    int word, parse, insert;
  } cases[] = {{1, 1, 1}, {-1, 1, 16}, {4, 1, 4}, {(2 << 16) | 4, 2, 4}, {(100 << 16) | 100, 32, 16}, {0, 1, 1}, {40, 1, 16}};
  for (const Case &c : cases) {
    EXPECT_EQ(TableLoader::parse_tasks(c.word), c.parse) << c.word;
    EXPECT_EQ(TableLoader::insert_tasks(c.word), c.insert) << c.word;
  }
}

class TableLoaderTest : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    start_pool();
    saved_mode_ = stream_import_error;
    handed.clear();
    load_batch_hook = note_batch;
    ddl("CREATE TABLE TL_A (ID INTEGER, V VARCHAR(20))");
  }
  void TearDown() override {
    load_batch_hook = nullptr;
    stream_import_error = saved_mode_;
    DdlTables::TearDown();
  }
  static std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
                       static_cast<char>(v & 0xff)};
  }
  LPice *piece(TableLoader &l, const std::vector<std::string> &rows) {
    std::string bytes;
    for (const std::string &r : rows) bytes += be32(static_cast<uint32_t>(r.size())) + r;
    LPice *p = l.lpice_alloc(static_cast<int>(rows.size()), static_cast<int>(bytes.size()));
    std::memcpy(p->data, bytes.data(), bytes.size());
    return p;
  }
  static std::vector<std::string> rows(int from, int n) {
    std::vector<std::string> out;
    for (int i = from; i < from + n; i++) out.push_back(std::to_string(i) + ",v" + std::to_string(i) + ",");
    return out;
  }
  // Loads the pieces with the parallel word; the error flush raised (0
  // none) and the rows the loader stored.
  std::pair<int, int64_t> load(int word, const std::vector<std::vector<std::string>> &pieces) {
    TransCtl *b = begin();
    Table *t = open("TL_A");
    TableLoader *l = new TableLoader(t, ',', word);
    int err = raised([&] {
      for (const auto &p : pieces) l->insert_pice(piece(*l, p));
    });
    const int ferr = raised([&] { l->flush(); });
    const int64_t stored = l->rows_stored();
    delete l;
    commit(b);
    return {err != 0 ? err : ferr, stored};
  }
  std::string one(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out.size() == 1 ? out[0] : "rows:" + std::to_string(out.size());
  }
  int saved_mode_ = 0;
};

TEST_F(TableLoaderTest, BatchesGoRoundTheInsertTasks) {
  auto [err, stored] = load(2, {rows(0, 250)});
  EXPECT_EQ(err, 0);
  EXPECT_EQ(stored, 250);
  const std::vector<std::pair<int, int>> want = {{0, 100}, {1, 100}, {0, 50}};
  EXPECT_EQ(handed, want);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "250");
  EXPECT_EQ(one("SELECT V FROM TL_A WHERE ID = 249"), "v249");
}

TEST_F(TableLoaderTest, ManyPiecesOverSeveralTasks) {
  std::vector<std::vector<std::string>> pieces;
  for (int k = 0; k < 30; k++) pieces.push_back(rows(k * 1000, 1000));
  auto [err, stored] = load((2 << 16) | 4, pieces);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(stored, 30000);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "30000");
  EXPECT_EQ(one("SELECT COUNT(DISTINCT ID) FROM TL_A"), "30000");
  EXPECT_EQ(one("SELECT SUM(ID) FROM TL_A"), std::to_string(29999LL * 30000 / 2));
}

TEST_F(TableLoaderTest, MalformedRowByErrorMode) {
  std::vector<std::string> p = rows(0, 5);
  p[2] = "2,v2";  // no closing separator: one field short
  stream_import_error = 1;
  auto [err, stored] = load(1, {p});
  EXPECT_EQ(err, 0);
  EXPECT_EQ(stored, 4);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "4");
  std::ifstream in("ZPLOG/TRACE.LOG", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("error data: 2,v2"), std::string::npos);

  // Mode 0: the error ends the parse task with its batch unsent; recorded
  // after the last piece, it is raised by flush.
  stream_import_error = 0;
  auto [err0, stored0] = load(1, {p});
  EXPECT_EQ(err0, ERR_STREAM_FORMAT);
  EXPECT_EQ(stored0, 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "4");
}

// A row's error is recorded with its row number, counted over the queued
// pieces from 1, and raised again with the row's own message: a conversion
// error and a malformed row in the second piece of two.
TEST_F(TableLoaderTest, RowErrorKeepsItsRowAndMessage) {
  struct Case {
    std::string bad;
    int want_err;
  } cases[] = {{"x,v,", 0}, {"2,v2", ERR_STREAM_FORMAT}};
  for (const Case &c : cases) {
    std::vector<std::string> second = rows(5, 5);
    second[2] = c.bad;
    TransCtl *b = begin();
    Table *t = open("TL_A");
    TableLoader l(t, ',', 1);
    l.insert_pice(piece(l, rows(0, 5)));
    l.insert_pice(piece(l, second));
    const int err = raised([&] { l.flush(); });
    const std::string msg = curr_thd()->err_msg;
    commit(b);
    EXPECT_NE(err, 0) << c.bad;
    if (c.want_err != 0) {
      EXPECT_EQ(err, c.want_err) << c.bad;
    }
    EXPECT_EQ(l.error_row(), 8) << c.bad;
    EXPECT_FALSE(msg.empty()) << c.bad;
  }
  // An error no row gave names none.
  TransCtl *b = begin();
  Table *t = open("TL_A");
  TableLoader l(t, ',', 1);
  std::string bytes = be32(4) + "1,a," + be32(50) + "2,b,";
  LPice *p = l.lpice_alloc(2, static_cast<int>(bytes.size()));
  std::memcpy(p->data, bytes.data(), bytes.size());
  l.insert_pice(p);
  EXPECT_EQ(raised([&] { l.flush(); }), ERR_STREAM_FORMAT);
  EXPECT_EQ(l.error_row(), 0);
  commit(b);
}

TEST_F(TableLoaderTest, RowLengthPastThePiece) {
  stream_import_error = 2;
  TransCtl *b = begin();
  Table *t = open("TL_A");
  TableLoader l(t, ',', 1);
  std::string bytes = be32(4) + "1,a," + be32(50) + "2,b,";
  LPice *p = l.lpice_alloc(2, static_cast<int>(bytes.size()));
  std::memcpy(p->data, bytes.data(), bytes.size());
  l.insert_pice(p);
  EXPECT_EQ(raised([&] { l.flush(); }), ERR_STREAM_FORMAT);
  commit(b);
}

// The insert tasks record their stores in the session's transaction.
TEST_F(TableLoaderTest, RollbackUndoesTheLoad) {
  TransCtl *b = begin();
  Table *t = open("TL_A");
  const uint32_t head = t->gsto_no;
  TableLoader *l = new TableLoader(t, ',', 4);
  for (int k = 0; k < 10; k++) l->insert_pice(piece(*l, rows(k * 1000, 1000)));
  l->flush();
  EXPECT_EQ(l->rows_stored(), 10000);
  delete l;
  rollback(b);
  EXPECT_EQ(get_next_gstore(head, nullptr), 0u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "0");
}

// The loader the batch hooks below act on, and the session thread a stop
// is given to.
TableLoader *hooked_loader = nullptr;
Thd *stopped_session = nullptr;
int hook_calls = 0;

// The first batch handed on gives the load up.
void drop_at_first_batch(int, int) {
  std::lock_guard<std::mutex> g(hook_mu);
  if (hook_calls++ == 0) hooked_loader->drop_queued();
}

// The first batch handed on stops the session and waits (at most 30 s)
// until the session's flush has taken the stop.
void stop_at_first_batch(int, int) {
  std::lock_guard<std::mutex> g(hook_mu);
  if (hook_calls++ != 0) return;
  __atomic_store_n(&stopped_session->abort_code, int32_t{101}, __ATOMIC_RELEASE);
  for (int i = 0; i < 30000 && __atomic_load_n(&stopped_session->abort_code, __ATOMIC_ACQUIRE) != 0; i++) usleep(1000);
}

// A load given up stores no batch handed on after it: neither the parse
// tasks' queued pieces nor the insert tasks' queued batches reach a store.
TEST_F(TableLoaderTest, DroppedLoadStoresNothingMore) {
  TransCtl *b = begin();
  Table *t = open("TL_A");
  // A parse task finishes the piece it converts when the load is dropped:
  // pieces of 10,000 rows hand the one insert task more than its chain's
  // ring (8,192 rows) holds after the drop.
  TableLoader *l = new TableLoader(t, ',', (2 << 16) | 1);
  hooked_loader = l;
  hook_calls = 0;
  load_batch_hook = drop_at_first_batch;
  for (int k = 0; k < 3; k++) l->insert_pice(piece(*l, rows(k * 10000, 10000)));
  EXPECT_EQ(raised([&] { l->flush(); }), 0);
  EXPECT_EQ(l->rows_stored(), 0);
  delete l;
  rollback(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "0");
}

// A stop of the session while flush waits for the tasks (watched) drops
// the load and is raised once they have ended; the stop is taken.
TEST_F(TableLoaderTest, StopWhileFlushWaitsDropsTheLoad) {
  TransCtl *b = begin();
  Table *t = open("TL_A");
  TableLoader *l = new TableLoader(t, ',', (1 << 16) | 1);
  stopped_session = curr_thd();
  hook_calls = 0;
  load_batch_hook = stop_at_first_batch;
  for (int k = 0; k < 3; k++) l->insert_pice(piece(*l, rows(k * 10000, 10000)));
  EXPECT_EQ(raised([&] { l->flush(true); }), ERR_ABORT);
  EXPECT_EQ(l->rows_stored(), 0);
  EXPECT_EQ(__atomic_load_n(&curr_thd()->abort_code, __ATOMIC_ACQUIRE), 0);
  delete l;
  rollback(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "0");
}

// The stored rows carry no redo: a checkpoint that cannot write them fails
// flush, watched (by the checkpoint thread) or not, and marks the load
// unsaved, so its caller fails the statement rather than warning of a row.
TEST_F(TableLoaderTest, FlushFailsWhenItsCheckpointCannotWrite) {
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "plain");
    std::optional<ChkptThread> chkpt;
    if (watched) chkpt.emplace();
    TransCtl *b = begin();
    Table *t = open("TL_A");
    TableLoader *l = new TableLoader(t, ',', (1 << 16) | 2);
    for (int k = 0; k < 2; k++) l->insert_pice(piece(*l, rows(k * 100, 100)));
    const int err = while_data_writes_fail([&] { return raised([&] { l->flush(watched); }); });
    EXPECT_NE(err, 0);
    EXPECT_TRUE(l->unsaved);
    EXPECT_EQ(l->rows_stored(), 200);
    delete l;
    rollback(b);
    EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "0");
  }
}

// Free units of the LOB store g (its bit map's count, block 0).
int32_t lob_free_units(uint32_t g) {
  uint16_t node = 0;
  uint32_t sto = 0;
  Store *s = rowop_major_store(g, node, sto);
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return -1;
  BlkHold h(lock_store_blk(s, 0, BUF_S));
  int32_t v = 0;
  std::memcpy(&v, h.data() + LOB_MAP_FREE, 4);
  return v;
}

// The parse tasks make the rows' LOBs in the session's transaction: its
// rollback frees them with the rows, its commit keeps them readable.
TEST_F(TableLoaderTest, LobsOfTheRowsGoWithTheLoadsTransaction) {
  ddl("CREATE TABLE TL_L (ID INTEGER, C CLOB)");
  auto lob_rows = [](int from, int n) {
    std::vector<std::string> out;
    for (int i = from; i < from + n; i++) out.push_back(std::to_string(i) + "," + std::string(2000, 'a' + i % 26) + ",");
    return out;
  };
  TransCtl *b = begin();
  Table *t = open("TL_L");
  ASSERT_NE(t->lob_stos, nullptr);
  const uint32_t lob_g = t->lob_stos[0].gsto_no;
  const int32_t before = lob_free_units(lob_g);
  commit(b);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "commit" : "rollback");
    b = begin();
    t = open("TL_L");
    TableLoader *l = new TableLoader(t, ',', (2 << 16) | 2);
    for (int k = 0; k < 4; k++) l->insert_pice(piece(*l, lob_rows(k * 50, 50)));
    l->flush();
    EXPECT_EQ(l->rows_stored(), 200);
    delete l;
    EXPECT_LT(lob_free_units(lob_g), before);
    if (keep) {
      commit(b);
    } else {
      rollback(b);
      EXPECT_EQ(lob_free_units(lob_g), before);
    }
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_L"), "200");
  EXPECT_EQ(one("SELECT LENGTH(C) FROM TL_L WHERE ID = 177"), "2000");
}

TEST_F(TableLoaderTest, FlushWithoutPieces) {
  auto [err, stored] = load((3 << 16) | 5, {});
  EXPECT_EQ(err, 0);
  EXPECT_EQ(stored, 0);
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM TL_A"), "0");
}

}  // namespace table_loader_test
