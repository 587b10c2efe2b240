// The index scan ejectors over hand-fed pipes and real iotlets: the
// fetcher a row position goes to, a position search over no store, a
// row-fetch ejector whose producers send nothing, its table and index
// checks, and the index-organised range ejector's bounds and the versions
// it returns; the file-table and table-function ejectors over files and
// collection doubles. The ejectors run on the test thread; their consumers are
// collector-side ejectors read on it too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../storage/iot_read_fixture.h"
#include "catalog/index.h"
#include "charset/charset.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/plcoll_read_iface.h"
#include "executor/workspace.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/var_obj.h"
#include "catalog/table.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_scan_idx.h"
#include "parallel/ejector.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/search_key.h"
#include "storage/srow.h"
#include "zp_raised.h"
#include "zp_test_util.h"

namespace ejidx_test {

// No task worker runs here: every ejector is started by hand (started
// set before it is registered), so that no message queues its task; the
// ejectors' memory is a task memory of the test's own when no pool made
// one.
void env_once() {
  init_mem_mgr();
  static std::once_flag once;
  std::call_once(once, [] {
    if (my_node_id == 0) my_node_id = 1;
    install_ejector_calls();
  });
  if (task_mem == nullptr) {
    static BinMem mem;
    init_bin_mem(&mem, 2 * 1024 * 1024, true, nullptr, 16);
    task_mem = &mem;
  }
}

uint64_t next_qid = 7000;

EjCommon common(uint64_t qid, uint16_t step, uint16_t aim, uint8_t mode, std::vector<PE> *cons, int n = 0,
                Eval **exprs = nullptr) {
  const PE me{static_cast<uint16_t>(my_node_id), 0};
  return EjCommon{qid, step, aim, 0, 1, mode, 0, cons ? static_cast<int>(cons->size()) : 0,
                  cons ? cons->data() : nullptr, me, 0, nullptr, n, exprs, nullptr};
}

// A registered receiving ejector at (qid, step, slot) with its producers.
EjResult *consumer(uint64_t qid, uint16_t step, int producers, uint8_t slot = 0) {
  EjResult *r = new_ejector<EjResult>(qid, step);
  r->lpu = slot;
  r->started = 1;
  r->in_pipes[0].producers_left = producers;
  reg_ejector(r);
  return r;
}

// A producer the test drives.
class Feeder : public DataEj {
 public:
  explicit Feeder(const EjCommon &c) : DataEj(c) {}
};

void drop(DataEj *e) {
  unreg_ejector(e);
  delete_ejector(e);
}

int64_t first_col(const SRow *r) {
  int len = 0;
  const char *d = srow_col_if_set(r, 0, &len);
  int64_t v = -1;
  if (d != nullptr) std::memcpy(&v, d, 8);
  return v;
}

// The values of column 0 that r receives until its producers end.
std::vector<int64_t> drain(EjResult *r) {
  std::vector<int64_t> out;
  while (const SRow *row = r->get_srow(1)) out.push_back(first_col(row));
  return out;
}

// The fetcher of a position: block (low word, sign kept, shifted by 16)
// XOR global store * 37, modulo the fetchers (the expected numbers worked
// out by hand).
TEST(EjScanIdxRoute, PositionGoesToItsBlocksFetcher) {
  struct Case {
    unsigned long long pos;
    int consumers;
    uint32_t want;
  } cases[] = {
      {0x500030007ULL, 4, 2},          // store 5, block 3
      {0x500030384ULL, 4, 2},          // the same block, another slot
      {0x180010002ULL, 3, 2},          // a low word with its top bit set
      {0x29c400001ULL, 5, 1},          // block 40000: negative as a 16-bit shift
      {0xffffffff000c0000ULL, 7, 5},   // the largest store number
      {0x0ULL, 1, 0},
      {0x900010000ULL, 0, 0},          // no consumer counts as one
  };
  for (const Case &c : cases)
    EXPECT_EQ(bt_rpos_route(static_cast<long long>(c.pos), c.consumers), c.want) << std::hex << c.pos;
  // Every slot of one block goes to one fetcher.
  for (int slot = 0; slot < 1024; slot++)
    EXPECT_EQ(bt_rpos_route(static_cast<long long>((7ULL << 32) | (11ULL << 16) | static_cast<unsigned>(slot)), 6),
              bt_rpos_route(static_cast<long long>((7ULL << 32) | (11ULL << 16)), 6));
}

class EjScanIdx : public ::testing::Test {
 protected:
  void SetUp() override {
    env_once();
    base_ = ej_registered_count();
    qid_ = next_qid++;
  }
  void TearDown() override { EXPECT_EQ(ej_registered_count(), base_) << "an ejector stayed registered"; }
  int base_ = 0;
  uint64_t qid_ = 0;
};

// A position search over no store (and over store numbers this node does
// not hold) sends nothing but the end to each of its fetchers.
TEST_F(EjScanIdx, PositionSearchWithoutStoresOnlyEnds) {
  std::vector<PE> fetchers{{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1},
                           {static_cast<uint16_t>(my_node_id), 2}};
  EjResult *f[3];
  for (int i = 0; i < 3; i++) f[i] = consumer(qid_, 2, 1, static_cast<uint8_t>(i));
  const uint32_t missing[2] = {900001, 900002};
  for (int stores : {0, 2}) {
    for (int i = 0; i < 3; i++) f[i]->in_pipes[0].producers_left = 1;
    BtRowposEj *e = new_ejector<BtRowposEj>(common(qid_, 1, 2, 0, &fetchers), 0, 0, 1, nullptr, nullptr, nullptr,
                                            stores, missing);
    EXPECT_EQ(e->ranges, 1) << "no key range searches one";
    e->execute(nullptr);
    for (int i = 0; i < 3; i++) {
      EXPECT_TRUE(drain(f[i]).empty());
      EXPECT_EQ(f[i]->in_pipes[0].producers_left, 0);
    }
    e->clear(nullptr);
    delete_ejector(e);
  }
  for (EjResult *r : f) drop(r);
}

// The row fetch: a table that is gone raises 1126 and an index that is
// not found 1127 when the ejector is made; one whose producers send no
// position fetches nothing and only ends its output.
TEST_F(EjScanIdx, RowFetchChecksAndEmptyInput) {
  std::vector<PE> none;
  Table gone{};
  gone.dropped = 1;
  Index key{};
  key.index_id = 5;
  Table iot{};
  iot.table_type = TAB_IOT;
  iot.primary = &key;
  struct Case {
    Table *t;
    int index_id;
    int err;
  } cases[] = {{nullptr, 5, 1126}, {&gone, 5, 1126}, {&iot, 6, 1127}};
  for (const Case &c : cases)
    EXPECT_EQ(zp_test::raised(
                  [&] { new_ejector<BtreeScanEj>(common(qid_, 2, 3, 6, &none), nullptr, c.t, c.index_id, 1, 0); }),
              c.err);

  EjResult *r = consumer(qid_, 3, 1);
  BtreeScanEj *e = new_ejector<BtreeScanEj>(common(qid_, 2, 3, 6, &none), nullptr, &iot, 5, 2, 0);
  e->started = 1;
  reg_ejector(e);
  for (int producer = 0; producer < 2; producer++) {
    Feeder *p = new_ejector<Feeder>(common(qid_, 1, 2, 6, &none));
    p->end_eject();
    delete_ejector(p);
  }
  e->execute(nullptr);
  EXPECT_EQ(e->fetched, 0u);
  EXPECT_TRUE(drain(r).empty());
  EXPECT_EQ(r->in_pipes[0].producers_left, 0);
  drop(e);
  drop(r);
}

// ---- the position search over a real B-tree let --------------------------------

class EjBtRowpos : public iot_read_test::IotReadEnv {
 protected:
  void SetUp() override {
    IotReadEnv::SetUp();
    if (HasFatalFailure()) return;
    env_once();
    qid_ = next_qid++;
  }
  uint64_t qid_ = 0;
};

// Each of the n fetchers f received exactly the positions of pos routed to
// it, in pos's order.
void expect_routed(const std::vector<long long> &pos, EjResult *const *f, int n) {
  for (int i = 0; i < n; i++) {
    std::vector<long long> want, got;
    for (long long p : pos)
      if (bt_rpos_route(p, n) == static_cast<uint32_t>(i)) want.push_back(p);
    while (const SRow *item = f[i]->get_srow(1)) {
      long long v = 0;
      std::memcpy(&v, item, 8);
      got.push_back(v);
    }
    EXPECT_EQ(got, want) << "fetcher " << i;
  }
}

// Every position of the let goes once to the fetcher of its block, in index
// order: a run of one block that crosses the end of a page of the position
// vector (entries 1022 .. 1028) and block 214 of store 5 followed by block
// 214 of store 6 (entries 1498 .. 1504; their fetchers differ) are routed
// by each position's own block.
TEST_F(EjBtRowpos, EachPositionReachesItsBlocksFetcherOnce) {
  Store *s = store();
  btlet_init_root_page(s, true, false);
  constexpr int kN = 3000;
  std::vector<long long> pos(kN);
  for (int i = 0; i < kN; i++) {
    const unsigned long long store_no = 5 + static_cast<unsigned>(i / 1500);
    const unsigned long long block = static_cast<unsigned>((i / 7) % 300), slot = static_cast<unsigned>(i % 7);
    pos[static_cast<size_t>(i)] = static_cast<long long>((store_no << 32) | (block << 16) | slot);
    const int64_t key = i;
    const char *vals[1] = {reinterpret_cast<const char *>(&key)};
    int lens[1] = {8};
    char *row = make_bt_lrow(static_cast<uint64_t>(pos[static_cast<size_t>(i)]), 1, vals, lens);
    ASSERT_EQ(btlet_insert(s, row, iot_read_test::kI8Key, 1), 0);
    mc_free(row);
  }
  std::vector<PE> fetchers;
  EjResult *f[3];
  for (int i = 0; i < 3; i++) {
    fetchers.push_back(PE{static_cast<uint16_t>(my_node_id), static_cast<uint8_t>(i)});
    f[i] = consumer(qid_, 2, 1, static_cast<uint8_t>(i));
  }
  const uint32_t sto = s->sto_no;
  BtRowposEj *e =
      new_ejector<BtRowposEj>(common(qid_, 1, 2, 0, &fetchers), 0, 0, 1, nullptr, nullptr, nullptr, 1, &sto);
  e->execute(nullptr);
  expect_routed(pos, f, 3);
  e->clear(nullptr);
  delete_ejector(e);
  for (EjResult *r : f) drop(r);
}

// Each listed store's let is searched and sent on its own: the second
// store, with fewer positions than the first, sends only its own (none of
// the first store's left behind in the position vector), and a listed
// store that does not exist is passed over.
TEST_F(EjBtRowpos, EachListedStoreSendsOnlyItsOwnPositions) {
  struct Let {
    uint32_t gno;
    int rows;
  };
  const Let lets[] = {{81, 2500}, {82, 40}};
  std::vector<long long> pos;
  std::vector<uint32_t> stos;
  for (const Let &l : lets) {
    Store *s = store(l.gno);
    btlet_init_root_page(s, true, false);
    for (int i = 0; i < l.rows; i++) {
      const unsigned long long block = static_cast<unsigned>(i / 9), slot = static_cast<unsigned>(i % 9);
      const long long p = static_cast<long long>((static_cast<unsigned long long>(l.gno) << 32) | (block << 16) | slot);
      pos.push_back(p);
      const int64_t key = i;
      const char *vals[1] = {reinterpret_cast<const char *>(&key)};
      int lens[1] = {8};
      char *row = make_bt_lrow(static_cast<uint64_t>(p), 1, vals, lens);
      ASSERT_EQ(btlet_insert(s, row, iot_read_test::kI8Key, 1), 0);
      mc_free(row);
    }
    stos.push_back(s->sto_no);
  }
  stos.insert(stos.begin() + 1, 0xFFFFFu);  // no such store on this node
  std::vector<PE> fetchers;
  EjResult *f[2];
  for (int i = 0; i < 2; i++) {
    fetchers.push_back(PE{static_cast<uint16_t>(my_node_id), static_cast<uint8_t>(i)});
    f[i] = consumer(qid_, 2, 1, static_cast<uint8_t>(i));
  }
  BtRowposEj *e = new_ejector<BtRowposEj>(common(qid_, 1, 2, 0, &fetchers), 0, 0, 1, nullptr, nullptr, nullptr,
                                          static_cast<int>(stos.size()), stos.data());
  e->execute(nullptr);
  expect_routed(pos, f, 2);
  e->clear(nullptr);
  delete_ejector(e);
  for (EjResult *r : f) drop(r);
}

// ---- index-organised ranges over real iotlets ----------------------------------

// The output expression double: column 0 is the row's key.
struct KeyEval {
  int op;
};
void key_eval(Eval *, ZPVar *out, char *) {
  const auto *body = reinterpret_cast<const SRow *>(cur_row().body);
  int len = 0;
  const char *p = srow_col(body, 0, &len);
  int64_t key = 0;
  if (len == 8) std::memcpy(&key, p, 8);
  var_set_bytes(out, &key, 8);
  out->flags |= VAR_NOTNULL;
}
KeyEval g_key{0};
Eval *g_cols[1] = {reinterpret_cast<Eval *>(&g_key)};

using iot_read_test::Place;

class EjIotRange : public iot_read_test::IotReadEnv {
 protected:
  void SetUp() override {
    IotReadEnv::SetUp();
    if (HasFatalFailure()) return;
    env_once();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = key_eval;
    qid_ = next_qid++;
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    IotReadEnv::TearDown();
  }
  // The keys a range ejector over store s sends for [lo, hi] (one key
  // column; the keys are the caller's).
  std::vector<int64_t> range(Store *s, Key *lo, Key *hi) {
    std::vector<PE> none;
    EjResult *r = consumer(qid_, 2, 1);
    const uint32_t sto = s->sto_no;
    IotIScanEj *e = new_ejector<IotIScanEj>(common(qid_, 1, 2, 6, &none, 1, g_cols), 1, 1, lo, hi, 1, &sto, 0);
    std::vector<char> ws(e->ws_size + 64, 0);
    e->execute(ws.data());
    std::vector<int64_t> got = drain(r);
    e->clear(ws.data());
    delete_ejector(e);
    drop(r);
    key_free(lo);
    key_free(hi);
    return got;
  }
  ComputeExprFn saved_fn_ = nullptr;
  uint64_t qid_ = 0;
};

// A high key without columns bounds the range only by the end of the leaf
// chain; the row below the low key where the scan starts is not sent.
TEST_F(EjIotRange, HighKeyWithoutColumnsRunsToTheEnd) {
  Store *s = store();
  TransCtl *w = begin();
  for (int k = 1; k <= 40; k++) put(s, k, 200);
  commit(w);
  reader();
  Key *open = ikey(0);
  open->n = 0;
  std::vector<int64_t> want;
  for (int k = 25; k <= 40; k++) want.push_back(k);
  EXPECT_EQ(range(s, ikey(25), open), want);
  want = {7, 8, 9};
  EXPECT_EQ(range(s, ikey(7), ikey(9)), want);
}

// A row another transaction deleted and has not committed is still
// returned; one a committed transaction deleted is not; an uncommitted
// insert is not seen.
TEST_F(EjIotRange, DeletedRowWhoseDeleterIsNotVisibleIsReturned) {
  Store *s = store();
  TransCtl *w = begin();
  Place p1 = put(s, 1), p2 = put(s, 2);
  put(s, 3);
  commit(w);
  TransCtl *c = begin();
  remove(s, p1);
  commit(c);
  begin();
  remove(s, p2);
  put(s, 4);
  reader();
  EXPECT_EQ(range(s, ikey(1), ikey(9)), (std::vector<int64_t>{2, 3}));
}

// ---- file tables and table functions --------------------------------------------

// Column 0 as a 32-bit integer and column 1 as text ("NULL" for NULL).
std::string show_row(const SRow *r) {
  int len = 0;
  const char *a = srow_col_if_set(r, 0, &len);
  int32_t n = 0;
  if (a != nullptr && len == 4) std::memcpy(&n, a, 4);
  std::string out = a == nullptr ? "NULL" : std::to_string(n);
  const char *b = srow_col_if_set(r, 1, &len);
  out += "|";
  out += b == nullptr ? "NULL" : std::string(b, static_cast<size_t>(len));
  return out;
}

// The record of one heap-file row: length, the row image of an INTEGER and
// a text, length.
std::string frame(int32_t n, const char *s) {
  ZPVar v[2] = {};
  var_set_bytes(&v[0], &n, 4);
  v[0].flags |= VAR_NOTNULL;
  if (s != nullptr) {
    var_set_bytes(&v[1], s, static_cast<uint32_t>(std::strlen(s)));
    v[1].flags |= VAR_NOTNULL;
  }
  int len = 0;
  SRow *r = make_srow(v, 2, len);
  const auto l = static_cast<uint16_t>(len);
  std::string out(reinterpret_cast<const char *>(&l), 2);
  out.append(reinterpret_cast<const char *>(r), static_cast<size_t>(len));
  out.append(reinterpret_cast<const char *>(&l), 2);
  mc_free(r);
  var_free(&v[0]);
  var_free(&v[1]);
  return out;
}

// A nested table double: members 1..n, each a BIGINT or deleted.
struct NTab {
  std::vector<std::pair<bool, int64_t>> members;  // (exists, value)
};
NTab *ntab_of(const PlsObj *o) { return reinterpret_cast<NTab *>(const_cast<PlsObj *>(o)); }
int g_freed = 0;
int32_t nt_kind(const PlsObj *) { return TID_NTABLE; }
int32_t nt_count(const PlsObj *o) { return static_cast<int32_t>(ntab_of(o)->members.size()); }
bool nt_exist(PlsObj *o, int32_t i) {
  return i >= 1 && i <= nt_count(o) && ntab_of(o)->members[static_cast<size_t>(i - 1)].first;
}
void nt_member(PlsObj *o, int32_t i, ZPVar *out) {
  *out = ZPVar{};
  const int64_t v = ntab_of(o)->members[static_cast<size_t>(i - 1)].second;
  std::memcpy(out->val.bytes, &v, 8);
  out->len = 8;
  out->flags = VAR_NOTNULL;
}
PlsObj *nt_clone(MemCtx *, const PlsObj *o) { return reinterpret_cast<PlsObj *>(new NTab(*ntab_of(o))); }
void nt_free(PlsObj *o) {
  g_freed++;
  delete ntab_of(o);
}

class EjFileScans : public ::testing::Test {
 protected:
  void SetUp() override {
    env_once();
    init_charsets();
    static std::once_flag once;
    std::call_once(once, [] {
      init_dtype_tab();
      init_converts_map();
      init_buildin_ops();
      init_buildin_mthds();
    });
    ctx_ = create_link_mem(curr_mem(), false);
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    saved_obj_ = var_obj_calls;
    var_obj_calls = VarObjCalls{nt_clone, nt_free};
    plcoll_reads = PlCollReads{nt_kind, nt_count, nt_exist, nt_exist, nt_member, nt_member, nullptr, nullptr,
                               nullptr, nullptr};
    char tmpl[] = "/tmp/ejfiles.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    std::filesystem::create_directory(home_ + "/EXTTABLES");
    std::snprintf(saved_wd_, sizeof saved_wd_, "%s", work_dir);
    std::snprintf(work_dir, sizeof work_dir, "%s", home_.c_str());
    saved_cset_ = curr_thd()->sess_cset;
    curr_thd()->sess_cset = &zp_charset_utf8_general_ci;
    ws_saved_ = ws_counter();
    set_ws_counter(0);
    qid_ = next_qid++;
  }
  void TearDown() override {
    set_ws_counter(ws_saved_);
    curr_thd()->sess_cset = saved_cset_;
    curr_thd()->cur_values = nullptr;
    cur_row() = CurRow{};
    std::snprintf(work_dir, sizeof work_dir, "%s", saved_wd_);
    plcoll_reads = plcoll_reads_default;
    var_obj_calls = saved_obj_;
    compute_expr_fn = saved_fn_;
    destroy_mem_ctx(&ctx_->head);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  MemCtx *mc() { return &ctx_->head; }

  // An external table (INTEGER, CHAR) over a file of EXTTABLES holding
  // bytes: text (file kind 2, rows cut at "\n", fields at "|") or heap
  // records (file kind 1).
  LogTable *table(const std::string &name, const std::string &bytes, int kind) {
    const std::string path = home_ + "/EXTTABLES/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    auto *t = static_cast<LogTable *>(mc_alloc0(mc(), sizeof(LogTable)));
    t->table_type = TAB_LOG;
    t->temp_type = 1;
    t->name = const_cast<char *>("T");
    t->field_num = 2;
    t->fields = static_cast<Field *>(mc_alloc0(mc(), sizeof(Field) * 2));
    t->fields[0].type = sys_dtypes[TID_I4];
    t->fields[1].type = sys_dtypes[TID_CHAR];
    t->fields[0].scale = t->fields[1].scale = -1;
    t->file_kind = kind;
    t->file_path = mc_strdup(mc(), path.c_str());
    t->row_sep = "\n";
    t->row_sep_len = 1;
    t->col_sep = "|";
    t->col_sep_len = 1;
    return t;
  }
  Eval **cols(Table *t, int n) {
    auto **tg = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) tg[i] = make_field_val(mc(), t, i, 0, 0);
    return tg;
  }
  // Runs the ejector to its end on this thread; the rows its consumer got.
  template <class E>
  std::vector<std::string> run(E *e) {
    EjResult *r = consumer(qid_, 2, 1);
    std::vector<char> ws(e->ws_size + 64, 0);
    e->execute(ws.data());
    std::vector<std::string> got;
    while (const SRow *row = r->get_srow(1)) got.push_back(show_row(row));
    e->clear(ws.data());
    delete_ejector(e);
    drop(r);
    return got;
  }

  std::string home_;
  LinkMem *ctx_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  VarObjCalls saved_obj_{};
  char saved_wd_[START_PATH_MAX];
  const CharSet *saved_cset_ = nullptr;
  int32_t ws_saved_ = 0;
  uint64_t qid_ = 0;
};

// A text file gives the same rows with and without a leading byte-order
// mark (text after the last row delimiter is no row); a heap file whose
// last record is cut short ends after the record before it.
TEST_F(EjFileScans, FilesReadAsTheSerialScansRead) {
  std::vector<PE> none;
  const std::vector<std::string> want = {"1|a", "2|b"};
  for (const char *bom : {"", "\xEF\xBB\xBF"}) {
    LogTable *t = table("t.txt", std::string(bom) + "1|a\n2|b\n3|c", 2);
    EXPECT_EQ(run(new_ejector<TextScanEj>(common(qid_, 1, 2, 6, &none, 2, cols(t, 2)), t, 0)), want)
        << "with a mark: " << (*bom != 0);
  }
  LogTable *h = table("r.dat", frame(1, "a") + frame(2, "b") + frame(3, "c").substr(0, 7), 1);
  EXPECT_EQ(run(new_ejector<HeapScanEj>(common(qid_, 1, 2, 6, &none, 2, cols(h, 2)), h, 0)), want);
}

// The table-function ejector reads the members that exist in index order
// and frees the collection it was given, also when it never runs.
TEST_F(EjFileScans, TableFunctionReadsTheMembersAndFreesTheCollection) {
  std::vector<PE> none;
  Field f{};
  f.type = sys_dtypes[TID_I8];
  Table rec{};
  rec.field_num = 1;
  rec.fields = &f;
  auto *coll = new NTab{{{true, 7}, {false, 0}, {true, 9}}};
  g_freed = 0;
  FuncTEj *e = new_ejector<FuncTEj>(common(qid_, 1, 2, 6, &none, 1, cols(&rec, 1)), reinterpret_cast<PlsObj *>(coll),
                                    false, 0);
  EjResult *r = consumer(qid_, 2, 1);
  std::vector<char> ws(e->ws_size + 64, 0);
  e->execute(ws.data());
  std::vector<int64_t> got;
  while (const SRow *row = r->get_srow(1)) got.push_back(first_col(row));
  e->clear(ws.data());
  delete_ejector(e);
  drop(r);
  EXPECT_EQ(got, (std::vector<int64_t>{7, 9}));
  EXPECT_EQ(g_freed, 1);

  FuncTEj *idle = new_ejector<FuncTEj>(common(qid_, 1, 2, 6, &none, 1, cols(&rec, 1)),
                                       reinterpret_cast<PlsObj *>(new NTab{{{true, 1}}}), false, 0);
  idle->clear(nullptr);
  delete_ejector(idle);
  EXPECT_EQ(g_freed, 2);
}

}  // namespace ejidx_test
