// Ejectors on one node: message layouts, row packing in buffers and chains,
// the credit window, stop receipts, routing, start, cancel, LIMIT,
// aggregates and DISTINCT. Producers run on the test thread, consumers as
// tasks of a four-worker pool or read on the test thread (EjResult).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/msgbuf.h"
#include "executor/expr_build.h"
#include "executor/expr_param.h"
#include "executor/hashtab.h"
#include "executor/sublk.h"
#include "executor/workspace.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "parallel/collector.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/string/lob_desc.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"

using namespace clu;

namespace par_test {

void env_once() {
  init_mem_mgr();
  static std::once_flag once;
  std::call_once(once, [] {
    if (my_node_id == 0) my_node_id = 1;
    g_task_sched_grp = 1;
    tcp_thd_num = 0;
    task_thd_num = 4;
    init_task_pool();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    install_ejector_calls();
  });
}

std::atomic<uint64_t> next_qid{1000};

// An ejector that does nothing of itself: the test drives its output.
class TestEj : public DataEj {
 public:
  explicit TestEj(const EjCommon &c) : DataEj(c) {}
};

// A consumer task that reads its input to the end and counts its rows.
std::atomic<int> reader_runs{0};
class ReaderEj : public DataEj {
 public:
  ReaderEj(const EjCommon &c, int producers) : DataEj(c) { make_inputs(1, producers); }
  void execute(char *) override {
    reader_runs++;
    while (get_srow(1) != nullptr) rows++;
    end_eject();
  }
  int rows = 0;
};

// An operator whose value array the expressions under test read.
class ColScan : public Scan {
 public:
  ColScan() : Scan(999, static_cast<int32_t>(sizeof(OpState))) {}
};

EjCommon common(uint64_t qid, uint16_t step, uint16_t aim, uint8_t mode, std::vector<PE> *cons, int n = 0,
                Eval **exprs = nullptr, uint8_t lpu = 0) {
  const PE me{static_cast<uint16_t>(my_node_id), 0};
  return EjCommon{qid, step, aim, lpu, 1, mode, 0, cons ? static_cast<int>(cons->size()) : 0, cons ? cons->data() : nullptr,
                  me, 0, nullptr, n, exprs, nullptr};
}

// A registered collector-side consumer at (qid, step, slot).
EjResult *consumer(uint64_t qid, uint16_t step, int producers, uint8_t slot = 0) {
  EjResult *r = new_ejector<EjResult>(qid, step);
  r->lpu = slot;
  r->started = 1;
  r->in_pipes[0].producers_left = producers;
  reg_ejector(r);
  return r;
}

void drop(DataEj *e) {
  unreg_ejector(e);
  delete_ejector(e);
}

int queued(EjResult *r) {
  int n = 0;
  std::lock_guard<std::mutex> g(ej_stripe(r->stripe));
  for (MsgBuff *b = r->in_pipes[0].head; b != nullptr; b = b->queue_next) n++;
  return n;
}

// One-column rows of BIGINT v (NULL when null).
struct RowOf {
  ZPVar cell{};
  const SRow *row = nullptr;
  RowOf(int64_t v, bool null = false) {
    ZPVar val{};
    if (!null) {
      val.flags = VAR_NOTNULL;
      val.len = 8;
      val.val.i8 = v;
    }
    row = make_srow(&val, 1, &cell);
  }
  ~RowOf() { var_free(&cell); }
  int len() const { return static_cast<int>(cell.len); }
};

int64_t first_col(const SRow *r) {
  int len = 0;
  const char *d = srow_col_if_set(r, 0, &len);
  int64_t v = -1;
  if (d != nullptr) std::memcpy(&v, d, 8);
  return v;
}

class EjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_once();
    saved_window_ = eje_wind_num;
    base_ = ej_registered_count();
    qid_ = next_qid.fetch_add(1);
  }
  void TearDown() override {
    eje_wind_num = saved_window_;
    EXPECT_EQ(ej_registered_count(), base_) << "an ejector stayed registered";
  }
  int saved_window_ = 0;
  int base_ = 0;
  uint64_t qid_ = 0;
};

TEST_F(EjTest, MessageLayouts) {
  struct Case {
    const char *what;
    size_t got, want;
  } cases[] = {
      {"signal size", sizeof(MsgEjeSig), 48},        {"signal qid", offsetof(MsgEjeSig, qid), 24},
      {"signal step", offsetof(MsgEjeSig, step), 32}, {"signal lpu", offsetof(MsgEjeSig, lpu), 36},
      {"signal sig", offsetof(MsgEjeSig, sig), 40},   {"end size", sizeof(MsgEjeEnd), 48},
      {"end stop", offsetof(MsgEjeEnd, stop_early), 40}, {"receipt size", sizeof(MsgEjeRpt), 40},
      {"receipt stop", offsetof(MsgEjeRpt, stop), 37}, {"cancel size", sizeof(MsgEjeCancelResp), 40},
      {"cancel token", offsetof(MsgEjeCancelResp, token), 32}, {"error size", sizeof(MsgEjeErr), 40},
      {"error level", offsetof(MsgEjeErr, level), 37}, {"error number", offsetof(MsgEjeErr, number), 38},
      {"data input", offsetof(MsgEjeData, input_no), 40},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(msg_data_size(), 7992);
}

// Rows that do not fit an empty buffer travel alone as two-buffer chains;
// the limits are one byte apart for the plain and the hashed form.
TEST_F(EjTest, LongRowsTravelAsChains) {
  std::vector<PE> none;
  EjResult *r = consumer(qid_, 2, 1);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 6, &none));
  std::string big(7991, 'x');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  p->eject_data(0, big.data(), 7991);
  MsgBuff *head = r->in_pipes[0].head;
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->next_frag, nullptr);
  EXPECT_EQ(head->msg()->length, 8034u);
  EXPECT_EQ(head->next_frag->msg()->length, 43u);
  const SRow *got = r->get_srow(1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, big.data(), 7991), 0);
  EXPECT_EQ(r->in_pipes[0].prev->msg()->length, 8035u);

  p->eject_data(0, big.data(), 7990);  // fits an empty buffer: kept pending
  EXPECT_EQ(queued(r), 0);
  EXPECT_EQ(p->out_pipes[0].used, 7992);
  p->clear(nullptr);
  p->eject_data(0, 7u, big.data(), 7987);  // hashed: alone
  EXPECT_EQ(queued(r), 1);
  p->eject_data(0, 7u, big.data(), 7986);
  EXPECT_EQ(queued(r), 1);
  EXPECT_EQ(p->out_pipes[0].used, 7992);
  delete_ejector(p);
  drop(r);
}

// 8-byte values sent in runs (of 0, 1, a buffer's worth and more, so that
// runs start in part-filled buffers and cross buffer ends) reach their
// consumer as the same items in the same messages as one eject_data per
// value does.
TEST_F(EjTest, EightByteRunsMatchSingleItems) {
  std::vector<PE> two{{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1}};
  EjResult *single = consumer(qid_, 2, 1, 0), *runs = consumer(qid_, 2, 1, 1);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 0, &two));
  std::vector<long long> vals(2600);
  for (size_t i = 0; i < vals.size(); i++) vals[i] = static_cast<long long>(i * 0x9E3779B97F4A7C15ULL);
  for (const long long &v : vals) p->eject_data(0, &v, 8);
  const int sizes[] = {1, 798, 0, 2, 799, 800, 5, 1000};
  size_t at = 0;
  for (int k = 0; at < vals.size(); k++) {
    const int n = std::min(sizes[k % 8], static_cast<int>(vals.size() - at));
    p->eject_data8(1, &vals[at], n);
    at += static_cast<size_t>(n);
  }
  p->end_eject();
  // Each value read with the length of the message it came in.
  auto read_all = [](EjResult *r) {
    std::vector<std::pair<long long, uint32_t>> got;
    while (const SRow *item = r->get_srow(1)) {
      long long v = 0;
      std::memcpy(&v, item, 8);
      MsgBuff *b = r->in_pipes[0].cur != nullptr ? r->in_pipes[0].cur : r->in_pipes[0].prev;
      got.emplace_back(v, b->msg()->length);
    }
    return got;
  };
  const auto want = read_all(single), got = read_all(runs);
  ASSERT_EQ(want.size(), vals.size());
  for (size_t i = 0; i < vals.size(); i++) ASSERT_EQ(want[i].first, vals[i]) << i;
  EXPECT_EQ(got, want);
  EXPECT_EQ(want.front().second, static_cast<uint32_t>(EJ_DATA_HDR + 799 * 10)) << "799 items fill a buffer";
  delete_ejector(p);
  drop(single);
  drop(runs);
}

// Hashed items (6 bytes of hash and length, then the row) of lengths that
// fill a buffer to its last byte, miss it by one, and fall at random reach
// their consumer whole with their hashes, in the messages the wire rule
// gives: an item joins the pending buffer while its 6 + len bytes fit the
// buffer's 7992, else it starts the next one.
TEST_F(EjTest, HashedItemsFillBuffersToTheByte) {
  eje_wind_num = 32;  // every buffer stays queued: nothing reads until the end
  std::vector<PE> one{{static_cast<uint16_t>(my_node_id), 0}};
  EjResult *r = consumer(qid_, 2, 1);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 0, &one));
  std::vector<int> lens{3990, 3990, 1, 7986, 3990, 3991, 2, 7985, 7, 100};
  uint32_t seed = 12345;
  for (int i = 0; i < 24; i++) {
    seed = seed * 1103515245u + 12345u;
    lens.push_back(1 + static_cast<int>((seed >> 8) % 2500));
  }
  const int cap = msg_data_size();
  std::vector<uint32_t> want_len;  // per item, the length of its message
  int used = 0, first = 0;
  for (size_t i = 0; i < lens.size(); i++) {
    if (used != 0 && used + 6 + lens[i] > cap) {
      for (size_t k = static_cast<size_t>(first); k < i; k++)
        want_len.push_back(static_cast<uint32_t>(EJ_DATA_HDR + used));
      used = 0;
      first = static_cast<int>(i);
    }
    used += 6 + lens[i];
  }
  for (size_t k = static_cast<size_t>(first); k < lens.size(); k++)
    want_len.push_back(static_cast<uint32_t>(EJ_DATA_HDR + used));
  std::vector<std::string> rows;
  for (size_t i = 0; i < lens.size(); i++) {
    rows.emplace_back(static_cast<size_t>(lens[i]), static_cast<char>('a' + i % 26));
    p->eject_data(0, static_cast<uint32_t>(0x9E3779B1u * (i + 1)), rows[i].data(), lens[i]);
  }
  p->end_eject();
  size_t n = 0;
  uint32_t h = 0;
  for (const SRow *item; (item = r->get_srow(1, h)) != nullptr; n++) {
    ASSERT_LT(n, lens.size());
    EXPECT_EQ(h, static_cast<uint32_t>(0x9E3779B1u * (n + 1))) << n;
    EXPECT_EQ(std::memcmp(item, rows[n].data(), rows[n].size()), 0) << n;
    MsgBuff *b = r->in_pipes[0].cur != nullptr ? r->in_pipes[0].cur : r->in_pipes[0].prev;
    EXPECT_EQ(b->msg()->length, want_len[n]) << "item " << n << " of " << lens[n] << " bytes";
  }
  EXPECT_EQ(n, lens.size());
  delete_ejector(p);
  drop(r);
}

// The multiply form of a 32-bit divide and remainder that picks pipes and
// buckets gives the divide's answers: divisors 1 (whose multiplier wraps to
// 0), 2, 3, 7, powers of two, odd and large ones, and UINT32_MAX, over the
// values next to 0, next to each multiple around 2^31 and UINT32_MAX, and
// random values.
TEST(EjDiv32Test, MatchesTheDivideForEveryKindOfDivisor) {
  const uint32_t divisors[] = {1, 2, 3, 4, 5, 7, 8, 100, 1000, 4096, 65535, 65536, 1000003, 0x7FFFFFFFu, 0x80000000u,
                               0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::vector<uint32_t> values{0, 1, 2, 3, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 20000; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    values.push_back(static_cast<uint32_t>(x));
  }
  for (uint32_t d : divisors) {
    EjDiv32 by;
    by.set(d);
    std::vector<uint32_t> vs = values;
    for (uint32_t k : {1u, 2u, 0x7FFFFFFFu / d, 0xFFFFFFFFu / d})
      for (int64_t delta = -1; delta <= 1; delta++) {
        const int64_t v = static_cast<int64_t>(k) * d + delta;
        if (v >= 0 && v <= 0xFFFFFFFFLL) vs.push_back(static_cast<uint32_t>(v));
      }
    for (uint32_t v : vs) {
      ASSERT_EQ(by.div(v), v / d) << v << " / " << d;
      ASSERT_EQ(by.mod(v), v % d) << v << " % " << d;
    }
  }
}

// Rows sent from their values (eject_vals, built in the pending buffer of
// their pipe when it has room) reach their consumers as the same bytes,
// hashes, pipes and messages as rows built first and then sent
// (eject_srow): rows that fill a buffer to its last byte, rows that miss by
// one byte (the buffer switches before the row), an empty value, a NULL
// key, a row of NULLs only (no data bytes, one byte longer), rows too long
// for one buffer, and rows of random lengths; plain items to one consumer
// (mode 6) and hashed items routed by an integer key to one and to three
// consumers (mode 1), and by the integer key with MOD(k, 10) beside it (not
// every key a column). After every row both producers' buffers hold as
// much.
TEST_F(EjTest, RowsBuiltInPlaceMatchRowsBuiltThenCopied) {
  eje_wind_num = 255;  // nothing reads until the end
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  Eval *key = make_scan_data(&m->head, col, 0, TID_I8);
  // MOD(CAST(k AS NUMERIC), 10), as GROUP BY MOD(k, 10) routes.
  TType *nn[2] = {sys_dtypes[TID_NUM], sys_dtypes[TID_NUM]};
  Method *mod = get_method("MOD", nn, 2, true);
  ASSERT_NE(mod, nullptr);
  ZPVar ten_text{}, ten{};
  var_set_bytes(&ten_text, "10", 2);
  convert_data(&ten_text, TID_CHAR, &ten, TID_NUM, -1);
  auto **mod_args = static_cast<Eval **>(mc_alloc0(&m->head, sizeof(Eval *) * 2));
  mod_args[0] = make_cast_node(&m->head, make_scan_data(&m->head, col, 0, TID_I8), TID_I8, TID_NUM, -1);
  mod_args[1] = make_const_node(&m->head, &ten, TID_NUM);
  var_free(&ten_text);
  var_free(&ten);
  Eval *mod_key = make_funcall_node(&m->head, mod, mod_args, 2, 0, nullptr);
  mod_key->type = TID_NUM;
  Eval *two_keys[2] = {key, mod_key};
  const int cap = msg_data_size();
  char ws[64] = {};
  // Row (k BIGINT, s of len bytes); null_key / null_s make them NULL.
  struct Vals {
    ZPVar v[2]{};
    void set(int64_t k, int len, bool null_key, bool null_s) {
      var_free(&v[0]);
      var_free(&v[1]);
      v[0] = ZPVar{};
      v[1] = ZPVar{};
      if (!null_key) {
        v[0].flags = VAR_NOTNULL;
        v[0].len = 8;
        v[0].val.i8 = k;
      }
      if (!null_s) {
        std::string text(static_cast<size_t>(len), ' ');
        for (int i = 0; i < len; i++) text[static_cast<size_t>(i)] = static_cast<char>('a' + (k + i) % 26);
        var_set_bytes(&v[1], text.data(), static_cast<uint32_t>(len));
      }
    }
    int total() {
      int d = 0;
      return srow_cell_size_of(v, 2, &d);
    }
    ~Vals() {
      var_free(&v[0]);
      var_free(&v[1]);
    }
  };
  // The length of s giving the longest row of at most want bytes (0 when
  // none is that short); the row's length grows with it.
  auto len_for = [](int64_t k, int want) {
    Vals t;
    int lo = 0, hi = 8100;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      t.set(k, mid, false, false);
      if (t.total() <= want)
        lo = mid;
      else
        hi = mid - 1;
    }
    return lo;
  };
  struct Mode {
    uint8_t mode;
    int pipes;
    bool with_mod;
  } const modes[] = {{6, 1, false}, {1, 1, false}, {1, 3, false}, {1, 3, true}};
  for (const Mode &md : modes) {
    SCOPED_TRACE("mode " + std::to_string(md.mode) + ", " + std::to_string(md.pipes) + " pipes" +
                 (md.with_mod ? ", MOD key" : ""));
    const bool hashed = md.mode == 1;
    const uint64_t q_old = next_qid.fetch_add(1), q_new = next_qid.fetch_add(1);
    std::vector<PE> cons;
    std::vector<EjResult *> r_old, r_new;
    for (int i = 0; i < md.pipes; i++) {
      cons.push_back({static_cast<uint16_t>(my_node_id), static_cast<uint8_t>(i)});
      r_old.push_back(consumer(q_old, 2, 1, static_cast<uint8_t>(i)));
      r_new.push_back(consumer(q_new, 2, 1, static_cast<uint8_t>(i)));
    }
    EjCommon c_old = common(q_old, 1, 2, md.mode, &cons), c_new = common(q_new, 1, 2, md.mode, &cons);
    if (hashed) {
      c_old.key_num = c_new.key_num = md.with_mod ? 2 : 1;
      c_old.keys = c_new.keys = md.with_mod ? two_keys : &key;
    }
    TestEj *p_old = new_ejector<TestEj>(c_old), *p_new = new_ejector<TestEj>(c_new);
    ASSERT_EQ(p_new->keys_direct, hashed && !md.with_mod ? 1 : 0);
    Vals vals;
    p_old->row_vals = p_new->row_vals = vals.v;
    p_old->row_val_num = p_new->row_val_num = 2;
    ZPVar cell{};
    uint32_t seed = 777;
    int fills = 0, misses = 0;
    for (int i = 0; i < 800; i++) {
      seed = seed * 1103515245u + 12345u;
      const int64_t k = static_cast<int64_t>(seed >> 4) - 100000000;
      const int kind = i < 7 ? i : static_cast<int>((seed >> 20) % 16);
      // The pipe and the room of the row's buffer, from a row built first.
      vals.set(k, 1, false, false);
      const SRow *probe = make_srow(vals.v, 2, &cell);
      const uint32_t h = hashed ? p_old->route_hash(ws, probe, static_cast<int>(cell.len)) : 0;
      const int pi = hashed ? static_cast<int>(h % static_cast<uint32_t>(md.pipes)) : 0;
      const int used = p_new->out_pipes[pi].used;
      const int fit = hashed ? cap - used - 6 : cap - used;  // the longest row the buffer takes
      switch (kind) {
        case 0:
          vals.set(k, 0, false, false);  // an empty value
          break;
        case 1:
          vals.set(k, 9, true, false);  // a NULL key
          break;
        case 2:
          vals.set(k, 0, true, true);  // no data bytes
          break;
        case 3:
          vals.set(k, cap + 500, false, false);  // a chain
          break;
        case 4:
        case 5: {
          vals.set(k, len_for(k, fit), false, false);
          if (used != 0 && vals.total() == fit) fills++;
          break;
        }
        case 6: {
          vals.set(k, len_for(k, fit + 1), false, false);
          if (used != 0 && vals.total() == fit + 1) misses++;
          break;
        }
        default:
          vals.set(k, static_cast<int>((seed >> 8) % 300), false, false);
      }
      const SRow *row = make_srow(vals.v, 2, &cell);
      p_old->eject_srow(ws, row, static_cast<int>(cell.len));
      p_new->eject_vals(ws, vals.v, 2);
      for (int j = 0; j < md.pipes; j++) {
        ASSERT_EQ(p_new->out_pipes[j].used, p_old->out_pipes[j].used) << "row " << i << " pipe " << j;
        ASSERT_EQ(p_new->out_pipes[j].pending == nullptr, p_old->out_pipes[j].pending == nullptr) << i;
      }
    }
    EXPECT_GT(fills, 20) << "rows that end at the buffer's last byte";
    EXPECT_GT(misses, 20) << "rows one byte too long for their buffer";
    EXPECT_EQ(p_new->rows_out, p_old->rows_out);
    p_old->end_eject();
    p_new->end_eject();
    size_t items = 0;
    for (int j = 0; j < md.pipes; j++) {
      for (;;) {
        uint32_t ho = 0, hn = 0;
        const SRow *a = hashed ? r_old[j]->get_srow(1, ho) : r_old[j]->get_srow(1);
        const SRow *b = hashed ? r_new[j]->get_srow(1, hn) : r_new[j]->get_srow(1);
        ASSERT_EQ(a == nullptr, b == nullptr) << "pipe " << j << " item " << items;
        if (a == nullptr) break;
        // The item's length is the two bytes before it.
        uint16_t la = 0, lb = 0;
        std::memcpy(&la, reinterpret_cast<const char *>(a) - 2, 2);
        std::memcpy(&lb, reinterpret_cast<const char *>(b) - 2, 2);
        ASSERT_EQ(lb, la) << "pipe " << j << " item " << items;
        ASSERT_EQ(std::memcmp(a, b, la), 0) << "pipe " << j << " item " << items;
        EXPECT_EQ(hn, ho);
        auto msg_len = [](EjResult *r) {
          MsgBuff *mb = r->in_pipes[0].cur != nullptr ? r->in_pipes[0].cur : r->in_pipes[0].prev;
          return mb->msg()->length;
        };
        EXPECT_EQ(msg_len(r_new[j]), msg_len(r_old[j])) << "pipe " << j << " item " << items;
        items++;
      }
    }
    EXPECT_EQ(items, 800u);
    var_free(&cell);
    delete_ejector(p_old);
    delete_ejector(p_new);
    for (int j = 0; j < md.pipes; j++) {
      drop(r_old[j]);
      drop(r_new[j]);
    }
  }
  destroy_mem_ctx(&m->head);
}

// With a window of 2 and a consumer that reads nothing the producer has two
// buffers outstanding and waits in state 22; a read returns the credit.
TEST_F(EjTest, WindowHoldsTheProducer) {
  eje_wind_num = 2;
  std::vector<PE> none;
  EjResult *r = consumer(qid_, 2, 1);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 6, &none));
  reg_ejector(p);
  std::string row(4000, 'r');
  std::atomic<int> sent{0};
  std::atomic<EjWaiter *> pw{nullptr};
  std::thread prod([&] {
    pw = ej_self_waiter();
    for (int i = 0; i < 4; i++) {
      p->eject_data(0, row.data(), 4000);
      sent++;
    }
    p->end_eject();
  });
  ASSERT_TRUE(eventually([&] { return pw.load() != nullptr && pw.load()->state.load() == EJ_WAIT_CREDIT; }, 5000));
  EXPECT_EQ(queued(r), 2);
  EXPECT_EQ(sent.load(), 3);
  int rows = 0;
  while (r->get_srow(1) != nullptr) rows++;
  prod.join();
  EXPECT_EQ(rows, 4);
  drop(p);
  drop(r);
}

// Rows sized so that each buffer ends exactly at its capacity, a byte or
// two either side of it, or just past the plain-item rule's bound, sent
// over 1 and 3 pipes whose consumers read as the rows come, through many
// times the window of buffers: the producer never waits for a credit that
// no receipt returns, and every row reaches its consumer once, in order.
TEST_F(EjTest, ExactBufferFillsKeepTheWindowTurning) {
  const int cap = msg_data_size();
  constexpr int kBuffers = 300;  // per pipe, past the largest window
  struct Case {
    int window, consumers, over;
    bool hashed;
  };
  std::vector<Case> cases;
  for (int window : {1, 255})
    for (int consumers : {1, 3})
      for (int over : {-1, 0, 1, 2, 3})
        for (bool hashed : {false, true}) cases.push_back({window, consumers, over, hashed});
  for (const Case &c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.window) + ", " + std::to_string(c.consumers) + " consumers, end " +
                 std::to_string(c.over) + " past the capacity, " + (c.hashed ? "hashed" : "plain"));
    const uint64_t qid = next_qid.fetch_add(1);
    eje_wind_num = c.window;
    const int lead = c.hashed ? 6 : 2;
    // Per buffer three rows of 1500 bytes, then one that ends the payload at
    // cap + over.
    std::vector<int> lens;
    for (int b = 0; b < kBuffers; b++) {
      for (int k = 0; k < 3; k++) lens.push_back(1500);
      lens.push_back(cap + c.over - 3 * (1500 + lead) - lead);
    }
    std::vector<PE> cons;
    std::vector<EjResult *> rs;
    for (int i = 0; i < c.consumers; i++) {
      cons.push_back(PE{static_cast<uint16_t>(my_node_id), static_cast<uint8_t>(i)});
      rs.push_back(consumer(qid, 2, 1, static_cast<uint8_t>(i)));
    }
    TestEj *p = new_ejector<TestEj>(common(qid, 1, 2, 0, &cons));
    reg_ejector(p);
    std::vector<int> got(static_cast<size_t>(c.consumers), 0), bad(static_cast<size_t>(c.consumers), 0);
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < c.consumers; i++)
      readers.emplace_back([&, i] {
        try {
          uint32_t h = 0;
          for (const SRow *item; (item = c.hashed ? rs[i]->get_srow(1, h) : rs[i]->get_srow(1)) != nullptr;) {
            uint32_t seq = 0;
            std::memcpy(&seq, item, 4);
            const auto *bytes = reinterpret_cast<const unsigned char *>(item);
            const int len = lens[static_cast<size_t>(got[i]) % lens.size()];
            if (seq != static_cast<uint32_t>(got[i] * c.consumers + i) || bytes[len - 1] != (seq & 0xFF) ||
                (c.hashed && h != seq * 0x9E3779B1u))
              bad[i]++;
            // The group's last row ends its buffer where the case puts it
            // whenever the buffer takes it.
            const bool fits = c.over <= (c.hashed ? 0 : 2);
            MsgBuff *b = rs[i]->in_pipes[0].cur != nullptr ? rs[i]->in_pipes[0].cur : rs[i]->in_pipes[0].prev;
            if (fits && got[i] % 4 == 3 && b->msg()->length != static_cast<uint32_t>(EJ_DATA_HDR + cap + c.over))
              bad[i]++;
            got[i]++;
          }
        } catch (ZPEx &) {
        }
        done++;
      });
    std::atomic<bool> sent{false};
    std::thread prod([&] {
      try {
        std::string row;
        for (uint32_t seq = 0; seq < lens.size() * static_cast<size_t>(c.consumers); seq++) {
          row.assign(static_cast<size_t>(lens[seq / static_cast<uint32_t>(c.consumers)]), static_cast<char>(seq & 0xFF));
          std::memcpy(row.data(), &seq, 4);
          const int pipe = static_cast<int>(seq % static_cast<uint32_t>(c.consumers));
          if (c.hashed)
            p->eject_data(pipe, seq * 0x9E3779B1u, row.data(), static_cast<int>(row.size()));
          else
            p->eject_data(pipe, row.data(), static_cast<int>(row.size()));
        }
        p->end_eject();
        sent = true;
      } catch (ZPEx &) {
      }
    });
    const bool finished = eventually([&] { return sent.load() && done.load() == c.consumers; }, 60000);
    EXPECT_TRUE(finished) << "stalled: producer " << (sent.load() ? "done" : "waiting") << ", readers done "
                          << done.load();
    if (!finished) {
      // Free the threads so that the test ends.
      std::vector<DataEj *> all(rs.begin(), rs.end());
      all.push_back(p);
      for (DataEj *e : all) {
        std::lock_guard<std::mutex> g(ej_stripe(e->stripe));
        e->abort(ERR_CMD_ENDED);
      }
    }
    prod.join();
    for (auto &t : readers) t.join();
    for (int i = 0; i < c.consumers; i++) {
      EXPECT_EQ(got[i], static_cast<int>(lens.size())) << "consumer " << i;
      EXPECT_EQ(bad[i], 0) << "consumer " << i;
    }
    drop(p);
    for (EjResult *r : rs) drop(r);
    if (!finished) break;  // one stall is enough to show
  }
}

// A consumer that stopped early answers what it drops with stop receipts:
// the producer's later rows are dropped and its end message still arrives.
TEST_F(EjTest, StopReceiptClosesThePipe) {
  std::vector<PE> none;
  EjResult *r = consumer(qid_, 2, 1);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 6, &none));
  reg_ejector(p);
  std::string row(5000, 's');
  p->eject_data(0, row.data(), 5000);
  p->eject_data(0, row.data(), 5000);  // sends the first buffer
  ASSERT_EQ(queued(r), 1);
  r->stop_early = 1;
  r->clear(nullptr);
  EXPECT_EQ(p->out_pipes[0].closed, 1);
  for (int i = 0; i < 5; i++) p->eject_data(0, row.data(), 5000);
  EXPECT_EQ(queued(r), 0);
  p->end_eject();
  EXPECT_EQ(r->in_pipes[0].producers_left, 0);
  EXPECT_EQ(r->get_srow(1), nullptr);
  drop(p);
  drop(r);
}

TEST_F(EjTest, RoutingModes) {
  std::vector<PE> three{{static_cast<uint16_t>(my_node_id), 0}, {static_cast<uint16_t>(my_node_id), 1},
                        {static_cast<uint16_t>(my_node_id), 2}};
  EjResult *c[3];
  for (int i = 0; i < 3; i++) c[i] = consumer(qid_, 2, 1, static_cast<uint8_t>(i));
  {
    TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 5, &three));
    reg_ejector(p);
    for (int v = 1; v <= 4; v++) {
      RowOf row(v);
      p->eject_srow(nullptr, row.row, row.len());
    }
    p->end_eject();
    drop(p);
  }
  std::vector<int64_t> got[3];
  for (int i = 0; i < 3; i++)
    for (const SRow *s; (s = c[i]->get_srow(1)) != nullptr;) got[i].push_back(first_col(s));
  EXPECT_EQ(got[0], (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(got[1], (std::vector<int64_t>{2}));
  EXPECT_EQ(got[2], (std::vector<int64_t>{3}));
  for (int i = 0; i < 3; i++) drop(c[i]);

  // Mode 9: a NULL key goes to every pipe, a non-NULL one to one pipe.
  const uint64_t q2 = next_qid.fetch_add(1);
  for (int i = 0; i < 3; i++) c[i] = consumer(q2, 2, 1, static_cast<uint8_t>(i));
  EjCommon cm = common(q2, 1, 2, 9, &three);
  cm.key_num = 1;
  TestEj *p = new_ejector<TestEj>(cm);
  reg_ejector(p);
  RowOf nul(0, true), one(42);
  p->eject_srow(nullptr, nul.row, nul.len());
  p->eject_srow(nullptr, one.row, one.len());
  p->end_eject();
  drop(p);
  int total = 0, with_null = 0;
  for (int i = 0; i < 3; i++) {
    uint32_t h = 0;
    for (const SRow *s; (s = c[i]->get_srow(1, h)) != nullptr;) {
      total++;
      if (srow_is_null(s, 0)) with_null++;
    }
    drop(c[i]);
  }
  EXPECT_EQ(with_null, 3);
  EXPECT_EQ(total, 4);
}

TEST_F(EjTest, HashesAreCanonical) {
  EXPECT_EQ(static_cast<uint32_t>(tag_hash(0, "abcd", 4)), 368810938u);
  const char ff = static_cast<char>(0xFF);
  EXPECT_EQ(static_cast<uint32_t>(tag_hash(0, &ff, 1)), 4294967295u);
  // INTEGER 7 and BIGINT 7 take one pipe under key routing.
  LinkMem *m = create_link_mem(curr_mem(), false);
  ZPVar i4{}, i8{};
  i4.flags = i8.flags = VAR_NOTNULL;
  i4.len = 4;
  i4.val.i8 = 7;
  i8.len = 8;
  i8.val.i8 = 7;
  Eval *k4 = make_const_node(&m->head, &i4, TID_I4), *k8 = make_const_node(&m->head, &i8, TID_I8);
  std::vector<PE> none;
  uint32_t h[2];
  Eval *keys[2] = {k4, k8};
  for (int i = 0; i < 2; i++) {
    EjCommon cm = common(qid_, 1, 2, 1, &none);
    cm.key_num = 1;
    cm.keys = &keys[i];
    TestEj *p = new_ejector<TestEj>(cm);
    RowOf row(1);
    h[i] = p->route_hash(nullptr, row.row, row.len());
    delete_ejector(p);
  }
  EXPECT_EQ(h[0], h[1]);
  destroy_mem_ctx(&m->head);
}

// A key that is a plain column of the routed row is read in place (from
// the row, or from the values the row was built from when the sender
// lends them, as a scan worker does): an integer column of each width,
// negative values and NULL route exactly as the same value computed as a
// constant key does (the two sides of a join may route one value each
// way).
TEST_F(EjTest, IntegerKeyColumnsRouteAsComputedKeys) {
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  struct Case {
    TypeID type;
    uint32_t len;
    int64_t v;
    bool null;
  };
  const Case cases[] = {{TID_I1, 1, -3, false},          {TID_I2, 2, -300, false}, {TID_I4, 4, -70000, false},
                        {TID_I8, 8, -5000000000LL, false}, {TID_I4, 4, 0, true},     {TID_I2, 2, 32767, false}};
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  std::vector<ZPVar> cells(n);
  for (int i = 0; i < n; i++) {
    if (cases[i].null) continue;
    cells[i].flags = VAR_NOTNULL;
    cells[i].len = cases[i].len;
    std::memcpy(cells[i].val.bytes, &cases[i].v, cases[i].len);  // little-endian: the low bytes
  }
  int len = 0;
  SRow *row = make_srow(cells.data(), n, len);
  std::vector<PE> none;
  char ws[64] = {};
  for (int i = 0; i < n; i++) {
    Eval *direct = make_scan_data(&m->head, col, i, cases[i].type);
    Eval *computed = make_const_node(&m->head, &cells[i], cases[i].type);
    uint32_t h[3];
    Eval *keys[3] = {direct, computed, direct};
    for (int k = 0; k < 3; k++) {
      EjCommon cm = common(qid_, 1, 2, 1, &none);
      cm.key_num = 1;
      cm.keys = &keys[k];
      TestEj *p = new_ejector<TestEj>(cm);
      EXPECT_EQ(p->keys_direct, k != 1 ? 1 : 0);
      if (k == 2) {
        p->row_vals = cells.data();
        p->row_val_num = n;
      }
      h[k] = p->route_hash(k != 1 ? ws : nullptr, row, len);
      delete_ejector(p);
    }
    EXPECT_EQ(h[0], h[1]) << "column " << i;
    EXPECT_EQ(h[2], h[1]) << "column " << i << " from the lent values";
  }
  destroy_mem_ctx(&m->head);
}

// A NUMERIC key of casts and MOD over columns (GROUP BY MOD(a, 10)) is
// computed in machine integers for the routing: it routes exactly as the
// value the evaluator computes for it, hashed as the hash tables hash it,
// for negative values, a zero, NULL, values of scale 2 and 12 (past the nine
// digits the hash keeps), a value whose remainder has trailing zeros and a
// divisor past 32 bits; also beside an integer column key.
TEST_F(EjTest, NumericModKeysRouteAsTheirComputedValues) {
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  TType *nn[2] = {sys_dtypes[TID_NUM], sys_dtypes[TID_NUM]};
  Method *mod = get_method("MOD", nn, 2, true);
  ASSERT_NE(mod, nullptr);
  auto num_const = [&](const char *text) {
    ZPVar t{}, v{};
    var_set_bytes(&t, text, static_cast<uint32_t>(std::strlen(text)));
    convert_data(&t, TID_CHAR, &v, TID_NUM, -1);
    Eval *e = make_const_node(&m->head, &v, TID_NUM);
    var_free(&t);
    var_free(&v);
    return e;
  };
  auto mod_of = [&](Eval *a, Eval *b) {
    auto **args = static_cast<Eval **>(mc_alloc0(&m->head, sizeof(Eval *) * 2));
    args[0] = a;
    args[1] = b;
    Eval *e = make_funcall_node(&m->head, mod, args, 2, 0, nullptr);
    e->type = TID_NUM;
    return e;
  };
  // Row: a BIGINT column and a NUMERIC column (cast from text).
  struct Case {
    bool null;
    int64_t a;
    const char *n;
  };
  const Case cases[] = {{false, 1234567, "123.45"}, {false, -17, "-0.05"},    {false, 0, "0.00"},
                        {false, 5000000000123LL, "20.50"}, {true, 0, nullptr}, {false, 40, "1000.00"},
                        {false, -9, "12.345678901234"}, {false, 3, "-0.000000000001"}};
  for (const Case &c : cases) {
    ZPVar cells[2] = {};
    if (!c.null) {
      cells[0].flags = VAR_NOTNULL;
      cells[0].len = 8;
      std::memcpy(cells[0].val.bytes, &c.a, 8);
      ZPVar t{};
      var_set_bytes(&t, c.n, static_cast<uint32_t>(std::strlen(c.n)));
      convert_data(&t, TID_CHAR, &cells[1], TID_NUM, -1);
      var_free(&t);
    }
    int len = 0;
    SRow *row = make_srow(cells, 2, len);
    Eval *keys[4] = {
        mod_of(make_cast_node(&m->head, make_scan_data(&m->head, col, 0, TID_I8), TID_I8, TID_NUM, -1),
               num_const("10")),
        mod_of(make_scan_data(&m->head, col, 1, TID_NUM), num_const("7.00")),
        mod_of(make_scan_data(&m->head, col, 1, TID_NUM), num_const("10.000000000000")),
        mod_of(make_cast_node(&m->head, make_scan_data(&m->head, col, 0, TID_I8), TID_I8, TID_NUM, -1),
               num_const("4294967311"))};
    for (Eval *key : keys) {
      std::vector<PE> none;
      EjCommon cm = common(qid_, 1, 2, 1, &none);
      cm.key_num = 1;
      cm.keys = &key;
      TestEj *p = new_ejector<TestEj>(cm);
      char ws[64] = {};
      const uint32_t h = p->route_hash(ws, row, len);
      // The value as the evaluator computes it, over the same bound row.
      p->key_bind.bind(ws, row);
      ZPVar v{};
      compute_expr(key, &v, ws);
      EXPECT_EQ(h, static_cast<uint32_t>(hash_value_canon(0, &v, TID_NUM))) << c.a << " " << (c.n ? c.n : "NULL");
      var_free(&v);
      delete_ejector(p);
    }
    // Two keys, the integer column a and MOD(a, 10) (not all keys columns):
    // with the row's values lent, as a scan worker lends them, and without,
    // the hash of the two computed values.
    Eval *two[2] = {make_scan_data(&m->head, col, 0, TID_I8), keys[0]};
    for (int lent = 0; lent < 2; lent++) {
      std::vector<PE> none;
      EjCommon cm = common(qid_, 1, 2, 1, &none);
      cm.key_num = 2;
      cm.keys = two;
      TestEj *p = new_ejector<TestEj>(cm);
      EXPECT_EQ(p->keys_direct, 0);
      if (lent != 0) {
        p->row_vals = cells;
        p->row_val_num = 2;
      }
      char ws[64] = {};
      const uint32_t h = p->route_hash(ws, row, len);
      p->key_bind.bind(ws, row);
      ZPVar v0{}, v1{};
      compute_expr(two[0], &v0, ws);
      compute_expr(two[1], &v1, ws);
      const int32_t want = hash_value_canon(hash_value_canon(0, &v0, TID_I8), &v1, TID_NUM);
      EXPECT_EQ(h, static_cast<uint32_t>(want)) << c.a << (lent ? " lent" : "");
      var_free(&v0);
      var_free(&v1);
      delete_ejector(p);
    }
    mc_free(row);
    var_free(&cells[1]);
  }
  destroy_mem_ctx(&m->head);
}

// A data message before the start signal starts the ejector's one task;
// signal 11 afterwards and signal 12 add nothing. With one stripe all of it
// still works.
TEST_F(EjTest, StartOnceOnOneStripe) {
  const int saved = eje_para_num;
  eje_para_num = 1;
  reader_runs = 0;
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  EjResult *r = consumer(qid_, 3, 1);
  ReaderEj *c = new_ejector<ReaderEj>(common(qid_, 2, 3, 6, &me), 1);
  reg_ejector(c);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 5, &me));
  reg_ejector(p);
  RowOf row(5);
  p->eject_srow(nullptr, row.row, row.len());
  p->end_eject();  // data, then the end: the reader starts on the data
  send_eje_signal(static_cast<uint16_t>(my_node_id), qid_, 2, 0, 11);
  send_eje_signal(static_cast<uint16_t>(my_node_id), qid_, 2, 0, 12);
  EXPECT_EQ(r->get_srow(1), nullptr);  // the reader's end arrived
  EXPECT_EQ(reader_runs.load(), 1);
  drop(p);
  drop(r);
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
  eje_para_num = saved;
}

TEST_F(EjTest, CancelDeletesUnstartedAndAwaitsRunning) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  ReaderEj *idle = new_ejector<ReaderEj>(common(qid_, 2, 3, 6, &me), 1);
  reg_ejector(idle);
  const auto t0 = std::chrono::steady_clock::now();
  cancel_query_ejectors(qid_);  // nothing started: returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(test_ms(2000)));
  EXPECT_EQ(ej_registered_count(), base_);

  // 300 started readers whose input never comes: every one is woken, ends
  // with 11 and sends its receipt before the cancel returns.
  const uint64_t q = next_qid.fetch_add(1);
  for (int i = 0; i < 300; i++) {
    ReaderEj *e = new_ejector<ReaderEj>(common(q, static_cast<uint16_t>(2 + i / 250), 400, 6, &me, 0, nullptr,
                                               static_cast<uint8_t>(i % 250)),
                                        1);
    reg_ejector(e);
    on_fire_ejector(q, e->step, e->lpu);
  }
  cancel_query_ejectors(q);
  EXPECT_EQ(ej_registered_count(), base_);
}

// The collector copies values of up to 8 bytes and refers to longer ones.
TEST_F(EjTest, DecodeCopiesShortValues) {
  ZPVar v[2]{};
  var_set_bytes(&v[0], "12345678", 8);
  var_set_bytes(&v[1], "123456789", 9);
  ZPVar cell{};
  const SRow *row = make_srow(v, 2, &cell);
  ZPVar out[2]{};
  ej_decode_row(row, out, 2);
  EXPECT_EQ(out[0].flags & VAR_BYPTR, 0);
  EXPECT_EQ(std::memcmp(out[0].val.bytes, "12345678", 8), 0);
  EXPECT_NE(out[1].flags & VAR_BYPTR, 0);
  int len = 0;
  EXPECT_EQ(static_cast<const char *>(out[1].val.ptr), srow_col(row, 1, &len));
  var_free(&v[0]);
  var_free(&v[1]);
  var_free(&cell);
}

// Cells of every length from 0 to 20 bytes, each byte distinct, keep their
// bytes through a row built in a reused buffer (the row's copy) and back
// through the column decodes (inline up to 8 bytes, referred to beyond),
// whatever the order the columns are picked in.
TEST_F(EjTest, DecodedCellsKeepEveryShortLength) {
  constexpr int kN = 21;
  std::vector<std::string> src(kN);
  std::vector<ZPVar> v(kN);
  for (int i = 0; i < kN; i++) {
    for (int k = 0; k < i; k++) src[i].push_back(static_cast<char>(i * 29 + k * 7 + 1));
    v[i].flags = VAR_NOTNULL | VAR_BYPTR;
    v[i].len = static_cast<uint32_t>(i);
    v[i].val.ptr = src[i].data();
  }
  ZPVar cell{};
  const std::string filler(600, '\xA5');
  std::vector<ZPVar> dirty(1, ZPVar{});
  var_set_bytes(&dirty[0], filler.data(), 600);
  make_srow(dirty.data(), 1, &cell);  // the buffer holds other bytes first
  const SRow *row = make_srow(v.data(), kN, &cell);
  std::vector<int32_t> at(kN), cols(kN);
  for (int i = 0; i < kN; i++) {
    at[i] = i;
    cols[i] = kN - 1 - i;
  }
  std::vector<ZPVar> whole(kN), picked(kN);
  ej_decode_row(row, whole.data(), kN);
  ej_decode_cols_at(row, picked.data(), kN, at.data(), cols.data());
  auto bytes_of = [](const ZPVar &c) { return std::string(var_data(&c), c.len); };
  for (int i = 0; i < kN; i++) {
    int len = 0;
    const char *d = srow_col(row, i, &len);
    EXPECT_EQ(std::string(d, static_cast<size_t>(len)), src[i]) << "row column of " << i << " bytes";
    EXPECT_EQ(bytes_of(whole[i]), src[i]) << "decoded cell of " << i << " bytes";
    EXPECT_EQ(bytes_of(picked[kN - 1 - i]), src[i]) << "picked cell of " << i << " bytes";
    EXPECT_EQ((whole[i].flags & VAR_BYPTR) != 0, i > 8) << i;
  }
  var_free(&dirty[0]);
  var_free(&cell);
}

// LIMIT 3 OFFSET 2 over ten rows passes rows 3 to 5 and reports that it
// stopped early.
TEST_F(EjTest, LimitStopsEarly) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  EjResult *r = consumer(qid_, 3, 1);
  LimitScanEj *l = new_ejector<LimitScanEj>(common(qid_, 2, 3, 6, &me), 2, 3, 1);
  reg_ejector(l);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 5, &me));
  reg_ejector(p);
  for (int v = 1; v <= 10; v++) {
    RowOf row(v);
    p->eject_srow(nullptr, row.row, row.len());
  }
  p->end_eject();
  std::vector<int64_t> got;
  for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(first_col(s));
  EXPECT_EQ(got, (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(r->stop_early, 1);
  drop(p);
  drop(r);
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
}

// The residual filter worker passes the rows whose filter is TRUE unchanged
// and drops FALSE and NULL (col > 3 over 1, 5, NULL, 3, 9, 4).
TEST_F(EjTest, FilterPassesTrueRows) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  Operator *gt = get_operator(">", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
  ASSERT_NE(gt, nullptr);
  ZPVar three{};
  three.flags = VAR_NOTNULL;
  three.len = 8;
  three.val.i8 = 3;
  Eval *f = make_oper_node(&m->head, gt, make_scan_data(&m->head, col, 0, TID_I8),
                           make_const_node(&m->head, &three, TID_I8), nullptr);
  f->type = TID_BOOL;
  EjResult *r = consumer(qid_, 3, 1);
  EjCommon c = common(qid_, 2, 3, 6, &me);
  c.filter = f;
  FilterEj *fe = new_ejector<FilterEj>(c, 1);
  fe->ws_size = 64;
  reg_ejector(fe);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 5, &me));
  reg_ejector(p);
  const int64_t vals[] = {1, 5, -1, 3, 9, 4};
  for (int64_t v : vals) {
    RowOf row(v, v < 0);
    p->eject_srow(nullptr, row.row, row.len());
  }
  p->end_eject();
  std::vector<int64_t> got;
  for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(first_col(s));
  EXPECT_EQ(got, (std::vector<int64_t>{5, 9, 4}));
  drop(p);
  drop(r);
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
  destroy_mem_ctx(&m->head);
}

// COUNT and SUM over no rows give (0, NULL).
TEST_F(EjTest, AggregateOfNothing) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  Eval *args[2] = {make_scan_data(&m->head, col, 0, TID_I8), make_scan_data(&m->head, col, 0, TID_I8)};
  int32_t ids[2] = {get_aggregate("COUNT", get_type(TID_I8))->id, get_aggregate("SUM", get_type(TID_I8))->id};
  bool dist[2] = {false, false};
  EjResult *r = consumer(qid_, 3, 1);
  AggrEj *a = new_ejector<AggrEj>(common(qid_, 2, 3, 6, &me, 2, args), ids, dist, 1, AGGR_COMPLETE);
  a->ws_size = 64;
  reg_ejector(a);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 5, &me));
  reg_ejector(p);
  p->end_eject();
  const SRow *s = r->get_srow(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(first_col(s), 0);
  EXPECT_TRUE(srow_is_null(s, 1));
  EXPECT_EQ(r->get_srow(1), nullptr);
  drop(p);
  drop(r);
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
  destroy_mem_ctx(&m->head);
}

// DISTINCT over whole rows (k = 0): rows of one hash that differ both stay.
TEST_F(EjTest, DistinctKeepsUnequalRowsOfOneHash) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  Eval *exprs[1] = {make_scan_data(&m->head, col, 0, TID_I8)};
  EjResult *r = consumer(qid_, 3, 1);
  DistinctEj *d = new_ejector<DistinctEj>(common(qid_, 2, 3, 6, &me, 1, exprs), 1, 0, 0);
  d->ws_size = 64;
  reg_ejector(d);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 2, &me));
  reg_ejector(p);
  for (int v : {1, 2, 1, 2, 1}) {
    RowOf row(v);
    p->eject_data(0, 77u, row.row, row.len());
  }
  p->end_eject();
  std::vector<int64_t> got;
  for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(first_col(s));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2}));
  drop(p);
  drop(r);
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
  destroy_mem_ctx(&m->head);
}

// Equal large values routed by key go to one consumer whatever descriptor
// the cell holds (in-line bytes, or an owned block as an expression makes
// them); the row hash of DISTINCT follows the row's image.
TEST_F(EjTest, LargeValuesRouteByTheirBytes) {
  LinkMem *m = create_link_mem(curr_mem(), false);
  const char *json = "{\"a\": [1, 2, 3], \"b\": \"some longer text\"}";
  const auto n = static_cast<uint32_t>(std::strlen(json));
  ZPVar owned{}, borrowed{};
  var_set_blob(&owned, blob_new_owned(&m->head, json, n));
  std::string copy(json);
  var_set_blob(&borrowed, blob_new_borrowed(&m->head, copy.data(), n));
  std::vector<PE> none;
  uint32_t h[2];
  Eval *keys[2] = {make_const_node(&m->head, &owned, TID_JSON), make_const_node(&m->head, &borrowed, TID_JSON)};
  for (int i = 0; i < 2; i++) {
    EjCommon cm = common(qid_, 1, 2, 1, &none);
    cm.key_num = 1;
    cm.keys = &keys[i];
    TestEj *p = new_ejector<TestEj>(cm);
    RowOf row(1);
    h[i] = p->route_hash(nullptr, row.row, row.len());
    delete_ejector(p);
  }
  EXPECT_EQ(h[0], h[1]);
  // Two rows whose first columns agree hash alike, a third does not agree.
  RowOf a(42), b(42), c(43);
  EXPECT_EQ(ej_row_key_hash(5, a.row, 1), ej_row_key_hash(5, b.row, 1));
  EXPECT_TRUE(ej_rows_agree(a.row, b.row, 1));
  EXPECT_FALSE(ej_rows_agree(a.row, c.row, 1));
  destroy_mem_ctx(&m->head);
}

// ---- each worker's own copy of its expressions ----

ZPVar i8(int64_t v) {
  ZPVar c{};
  c.flags = VAR_NOTNULL;
  c.len = 8;
  c.val.i8 = v;
  return c;
}

// The thread's bound parameters for a scope.
struct BindScope {
  Thd *t = curr_thd();
  int n;
  BoundParam *p;
  BindScope(BoundParam *params, int count) : n(t->bound_param_num), p(t->bound_params) {
    t->bound_params = params;
    t->bound_param_num = count;
  }
  ~BindScope() {
    t->bound_params = p;
    t->bound_param_num = n;
  }
};

// An IN list over column 0 of col: the constants cs, then one parameter item
// (position 0) and a constant item evaluated per row.
Eval *in_list(MemCtx *m, Scan *col, std::vector<int64_t> cs, int64_t per_row) {
  auto *e = reinterpret_cast<InNode *>(mcNewNode(m, sizeof(InNode), T_InNode));
  e->type = TID_BOOL;
  e->left_type = TID_I8;
  e->left = make_scan_data(m, col, 0, TID_I8);
  e->cmp = reinterpret_cast<EvCmpFn>(sys_dtypes[TID_I8]->compare);
  auto *set = static_cast<InItemSet *>(mc_alloc0(m, sizeof(InItemSet)));
  set->vals = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * (cs.size() + 1)));
  std::sort(cs.begin(), cs.end());
  for (int64_t v : cs) set->vals[set->n++] = i8(v);
  e->const_hash = set;
  e->item_count = static_cast<uint32_t>(cs.size() + 2);
  e->param_items = mc_lappend(m, e->param_items, make_param_node(m, TID_I8, nullptr, 0, 0));
  ZPVar r = i8(per_row);
  e->param_items = mc_lappend(m, e->param_items, make_const_node(m, &r, TID_I8));
  e->ws_off = 0;  // the source's parameter slice; its copies need none
  return reinterpret_cast<Eval *>(e);
}

// A filter worker whose condition holds an IN list with a parameter item:
// the copy carries the parameter's value (read on this thread, as the
// query's thread does), merged into its own constant set; the source list
// keeps its parameter and its set.
TEST_F(EjTest, WorkersReadTheirOwnCopyWithParameterValues) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  LinkMem *m = create_link_mem(curr_mem(), false);
  set_ws_counter(0);
  auto *col = new (mc_alloc0(&m->head, sizeof(ColScan))) ColScan();
  Eval *f = in_list(&m->head, col, {7, 3}, 8);
  BoundParam bp{TID_I8, nullptr, i8(5)};
  EjResult *r = consumer(qid_, 3, 1);
  EjCommon c = common(qid_, 2, 3, 6, &me);
  c.filter = f;
  FilterEj *fe;
  {
    BindScope bind(&bp, 1);
    fe = new_ejector<FilterEj>(c, 1);
  }
  auto *src = reinterpret_cast<InNode *>(f);
  auto *cp = reinterpret_cast<InNode *>(fe->filter);
  ASSERT_NE(cp, src);
  EXPECT_NE(cp->left, src->left);
  EXPECT_NE(cp->const_hash, src->const_hash);
  EXPECT_EQ(cp->ws_off, -1);
  EXPECT_EQ(static_cast<InItemSet *>(cp->const_hash)->n, 3);
  EXPECT_EQ(static_cast<InItemSet *>(src->const_hash)->n, 2);
  ASSERT_NE(cp->param_items, nullptr);
  EXPECT_EQ(cp->param_items->next, nullptr);  // the parameter left the item list
  EXPECT_TRUE(is_a(lfirst(src->param_items), T_ParamVal));
  fe->ws_size = 64;
  reg_ejector(fe);
  TestEj *p = new_ejector<TestEj>(common(qid_, 1, 2, 5, &me));
  reg_ejector(p);
  for (int64_t v = 1; v <= 9; v++) {
    RowOf row(v);
    p->eject_srow(nullptr, row.row, row.len());
  }
  p->end_eject();
  std::vector<int64_t> got;
  for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(first_col(s));
  EXPECT_EQ(got, (std::vector<int64_t>{3, 5, 7, 8}));
  drop(p);
  drop(r);
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
  destroy_mem_ctx(&m->head);
}

// dup_eval: a CASE gets new arms and ELSE; a constant of 8 bytes stays
// inline, one of 9 is a zero-ended buffer of the copy's own; a parameter
// becomes its value; null stays null; a sub-query without the creating
// scope's workspace is refused.
TEST_F(EjTest, DupEvalCopiesDeep) {
  LinkMem *m = create_link_mem(curr_mem(), false);
  LinkMem *to = create_link_mem(curr_mem(), false);
  MemCtx *h = &m->head;
  ZPVar eight{}, nine{};
  var_set_bytes(&eight, "abcdefgh", 8);
  var_set_bytes(&nine, "abcdefghi", 9);
  Eval *c8 = make_const_node(h, &eight, TID_CHAR), *c9 = make_const_node(h, &nine, TID_CHAR);
  auto *when = static_cast<WhenNode *>(mc_alloc0(h, sizeof(WhenNode)));
  ZPVar t{};
  t.flags = VAR_NOTNULL;
  t.len = 1;
  t.val.bytes[0] = 1;
  when->cond = make_const_node(h, &t, TID_BOOL);
  when->result = c8;
  Eval *cs = make_case_node(h, when, c9);
  auto *cp = reinterpret_cast<EvCase *>(dup_eval(&to->head, cs));
  ASSERT_NE(cp, nullptr);
  EXPECT_NE(reinterpret_cast<Eval *>(cp), cs);
  ASSERT_NE(cp->whens, nullptr);
  EXPECT_NE(cp->whens, when);
  EXPECT_EQ(cp->whens->next, nullptr);
  EXPECT_NE(cp->whens->result, c8);
  EXPECT_EQ(reinterpret_cast<EvCase *>(cs)->whens, when);
  const ZPVar &v8 = reinterpret_cast<EvConst *>(cp->whens->result)->value;
  EXPECT_EQ(v8.len, 8u);
  EXPECT_EQ(v8.flags & VAR_BYPTR, 0);
  EXPECT_EQ(std::memcmp(v8.val.bytes, "abcdefgh", 8), 0);
  const ZPVar &v9 = reinterpret_cast<EvConst *>(cp->else_val)->value;
  EXPECT_EQ(v9.len, 9u);
  ASSERT_NE(v9.flags & VAR_BYPTR, 0);
  EXPECT_NE(v9.val.ptr, reinterpret_cast<EvConst *>(c9)->value.val.ptr);
  EXPECT_EQ(mc_owner(v9.val.ptr), &to->head);
  EXPECT_EQ(std::memcmp(v9.val.ptr, "abcdefghi\0", 10), 0);
  EXPECT_EQ(dup_eval(&to->head, nullptr), nullptr);

  BoundParam bp{TID_I8, nullptr, i8(41)};
  Eval *param = make_param_node(h, TID_I8, nullptr, 0, 0);
  {
    BindScope bind(&bp, 1);
    Eval *pc = dup_eval(&to->head, param);
    ASSERT_EQ(pc->tag, T_EvConst);
    EXPECT_EQ(reinterpret_cast<EvConst *>(pc)->value.val.i8, 41);
  }
  auto *sub = static_cast<SubLk *>(mc_alloc0(h, sizeof(SubLk)));
  sub->tag = static_cast<NodeTag>(T_SubLk);
  sub->kind = SUBLK_SCALAR;
  try {
    dup_eval(&to->head, reinterpret_cast<Eval *>(sub));
    ADD_FAILURE() << "a sub-query was copied without the query's workspace";
  } catch (ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
  }
  var_free(&eight);
  var_free(&nine);
  destroy_mem_ctx(&to->head);
  destroy_mem_ctx(&m->head);
}

// Which expressions a worker may evaluate from its copy.
TEST_F(EjTest, WorkerExpressionCheck) {
  LinkMem *m = create_link_mem(curr_mem(), false);
  MemCtx *h = &m->head;
  auto *col = new (mc_alloc0(h, sizeof(ColScan))) ColScan();
  auto sublk = [&](SubLkT kind, bool correlated) {
    auto *s = static_cast<SubLk *>(mc_alloc0(h, sizeof(SubLk)));
    s->tag = static_cast<NodeTag>(T_SubLk);
    s->kind = kind;
    s->correlated = correlated;
    return reinterpret_cast<Eval *>(s);
  };
  auto call = [&](const char *name) {
    Method *fn = get_method(name, nullptr, 0, true);
    return fn == nullptr ? nullptr : make_funcall_node(h, fn, nullptr, 0, 0, nullptr);
  };
  Eval *sysdate = call("SYSDATE"), *user = call("USER"), *nextval_like = call("RANDOM");
  ASSERT_NE(sysdate, nullptr);
  ASSERT_NE(user, nullptr);
  struct Case {
    const char *what;
    Eval *e;
    bool ok;
  } cases[] = {
      {"a column", make_scan_data(h, col, 0, TID_I8), true},
      {"a parameter", make_param_node(h, TID_I8, nullptr, 0, 0), true},
      {"an IN list with a parameter", in_list(h, col, {1}, 2), true},
      {"SYSDATE", sysdate, true},
      {"USER", user, true},
      {"an uncorrelated scalar sub-query", sublk(SUBLK_SCALAR, false), true},
      {"a correlated scalar sub-query", sublk(SUBLK_SCALAR, true), false},
      {"an EXISTS sub-query", sublk(SUBLK_EXISTS, false), false},
      {"a row number", make_rownum_node(h, col), false},
  };
  for (const Case &c : cases) EXPECT_EQ(ej_expr_ok(c.e), c.ok) << c.what;
  if (nextval_like != nullptr) {
    EXPECT_FALSE(ej_expr_ok(nextval_like)) << "RANDOM";
  }
  destroy_mem_ctx(&m->head);
}

}  // namespace par_test
