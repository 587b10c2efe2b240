// The sort of a window group's key rows and the marks made after it: over
// seeded rows of integer, DATE, DATETIME and NUMERIC keys with NULLs,
// extremes, descending keys and NULLS FIRST, the order must be the compare
// chain's followed by the input row number, as a model of that rule sorts
// the decoded values, and the partition and peer marks must be where the
// model sees the keys change; also for five keys and for many rows, and
// for a function that needs no peer marks (the partition marks alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "executor/cmpitem.h"
#include "executor/window.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "type_env.h"

namespace window_sort_test {

// One key column: its type, direction, NULL placement and the values the
// rows draw from (lo .. hi, NULL with the given chance in percent).
struct Col {
  TypeID type;
  int dir;
  bool nulls_first;
  int64_t lo, hi;
  int null_pct;
};

struct Case {
  const char *what;
  std::vector<Col> cols;
  int part_num;  // the leading columns that partition
  int rows;
};

int ws_width(TypeID t) {
  switch (t) {
    case TID_I1: return 1;
    case TID_I2: return 2;
    case TID_I4:
    case TID_DATE: return 4;
    default: return 8;
  }
}

ZPVar ws_cell(TypeID t, int64_t v) {
  ZPVar c{};
  if (t == TID_NUM) {
    // NUMERIC: the value with two decimals, so that 1.00 and 1 would
    // differ in bytes but not in order.
    Decimal d;
    const std::string s = std::to_string(v) + ".00";
    str2numeric(s.c_str(), static_cast<int>(s.size()), &d, -1);
    var_set_bytes(&c, &d, static_cast<uint32_t>(dec_min_len(&d)));
    return c;
  }
  const int w = ws_width(t);
  const int8_t b1 = static_cast<int8_t>(v);
  const int16_t b2 = static_cast<int16_t>(v);
  const int32_t b4 = static_cast<int32_t>(v);
  if (w == 1) var_set_bytes(&c, &b1, 1);
  else if (w == 2) var_set_bytes(&c, &b2, 2);
  else if (w == 4) var_set_bytes(&c, &b4, 4);
  else var_set_bytes(&c, &v, 8);
  return c;
}

using Key = std::vector<std::optional<int64_t>>;

// The rule the sort must follow, over the decoded values: column by column,
// NULL before or after every value by its NULLS flag in either direction,
// values by their order reversed for a descending column; equal keys by
// the input row number.
bool ws_model_less(const std::vector<Col> &cols, const Key &a, int ra, const Key &b, int rb) {
  for (size_t k = 0; k < cols.size(); k++) {
    if (!a[k] && !b[k]) continue;
    if (!a[k]) return cols[k].nulls_first;
    if (!b[k]) return !cols[k].nulls_first;
    if (*a[k] != *b[k]) return cols[k].dir >= 1 ? *a[k] < *b[k] : *a[k] > *b[k];
  }
  return ra < rb;
}

bool ws_same(const Key &a, const Key &b, size_t from, size_t to) {
  for (size_t k = from; k < to; k++)
    if (a[k] != b[k]) return false;
  return true;
}

class WindowSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zp_test::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override { destroy_mem_ctx(&ctx_->head); }

  // kind: the group's one function; ROW_NUMBER needs no peer marks, so
  // that only the partition marks are made (by the sort when it holds every
  // partition key).
  void run(const Case &c, WinKind kind = WIN_RANK) {
    CurrMemScope scope(&ctx_->head);
    std::mt19937_64 rng(12345);
    std::vector<Key> keys(static_cast<size_t>(c.rows));
    WGrpWksp w{};
    for (int i = 0; i < c.rows; i++) {
      std::vector<ZPVar> cells(c.cols.size() + 1);
      const int32_t no = i;
      var_set_bytes(&cells[0], &no, 4);
      for (size_t k = 0; k < c.cols.size(); k++) {
        const Col &col = c.cols[k];
        if (static_cast<int>(rng() % 100) < col.null_pct) {
          keys[i].push_back(std::nullopt);
          continue;
        }
        // The extremes of the range come up often.
        const uint64_t span = static_cast<uint64_t>(col.hi) - static_cast<uint64_t>(col.lo);
        const uint64_t pick = rng() % 8 == 0 ? (rng() % 2 ? span : 0) : (span == UINT64_MAX ? rng() : rng() % (span + 1));
        const auto v = static_cast<int64_t>(static_cast<uint64_t>(col.lo) + pick);
        keys[i].push_back(v);
        cells[k + 1] = ws_cell(col.type, v);
      }
      w.keys.add(window_row_make(&w.key_pool, cells.data(), static_cast<int>(cells.size())));
      for (ZPVar &z : cells) var_free(&z);
    }
    std::vector<CmpItem> items(c.cols.size());
    for (size_t k = 0; k < c.cols.size(); k++) {
      cmp_item_set(&items[k], static_cast<int>(k) + 1, c.cols[k].dir, get_type(c.cols[k].type), c.cols[k].nulls_first);
      items[k].next = k + 1 < items.size() ? &items[k + 1] : nullptr;
    }
    WindFun rank{};
    rank.kind = kind;
    WindGrp grp{};
    grp.items = items.data();
    grp.item_num = static_cast<int>(items.size());
    grp.part_num = c.part_num;
    grp.funcs = &rank;
    grp.func_num = 1;

    sort_window_groups(&grp, &w, 1, c.rows);

    std::vector<int> want(static_cast<size_t>(c.rows));
    for (int i = 0; i < c.rows; i++) want[i] = i;
    std::sort(want.begin(), want.end(),
              [&](int a, int b) { return ws_model_less(c.cols, keys[a], a, keys[b], b); });
    int bad = 0;
    for (int i = 0; i < c.rows && bad < 5; i++) {
      int len = 0;
      int32_t r = -1;
      std::memcpy(&r, srow_col(w.keys[i], 0, &len), 4);
      if (r != want[i]) {
        ADD_FAILURE() << c.what << ": position " << i << " holds row " << r << ", want " << want[i];
        bad++;
      }
    }
    // The marks: a partition begins where the partition columns change, a
    // peer group where any column does.
    const bool peers = kind == WIN_RANK;
    if (peers) ASSERT_NE(w.peer_first, nullptr) << c.what;
    else ASSERT_EQ(w.peer_first, nullptr) << c.what;
    if (c.part_num > 0 && !peers && w.part_bits == nullptr) {
      // Marks left to the compares of the partition step: only when a
      // partition key is not an integer.
      bool ints = true;
      for (int k = 0; k < c.part_num; k++) ints = ints && c.cols[k].type >= TID_I1 && c.cols[k].type <= TID_I8;
      EXPECT_FALSE(ints) << c.what << ": no partition marks";
    }
    for (int i = 0; i < c.rows && bad < 5; i++) {
      const Key &cur = keys[want[i]];
      const bool new_part = i == 0 || !ws_same(keys[want[i - 1]], cur, 0, c.part_num);
      const bool new_peer = i == 0 || !ws_same(keys[want[i - 1]], cur, 0, c.cols.size());
      int first = i, last = i;
      while (first > 0 && ws_same(keys[want[first - 1]], cur, 0, c.cols.size())) first--;
      while (last + 1 < c.rows && ws_same(keys[want[last + 1]], cur, 0, c.cols.size())) last++;
      if (c.part_num > 0 && w.part_bits) {
        const bool bit = (w.part_bits[i / 64] >> (i % 64)) & 1;
        if (bit != new_part) {
          ADD_FAILURE() << c.what << ": partition mark at " << i;
          bad++;
        }
      }
      if (peers && (w.peer_first[i] != first || w.peer_last[i] != last)) {
        ADD_FAILURE() << c.what << ": peers of " << i << " are " << w.peer_first[i] << ".." << w.peer_last[i]
                      << ", want " << first << ".." << last << (new_peer ? " (new)" : "");
        bad++;
      }
    }
    window_free_marks(&w);
    window_rows_free(&w.key_pool, w.keys);
  }

  LinkMem *ctx_ = nullptr;
};

TEST_F(WindowSortTest, OrderAndMarks) {
  const int64_t i8min = INT64_MIN, i8max = INT64_MAX;
  const Case cases[] = {
      {"int partition, int order", {{TID_I4, 1, false, 0, 9, 0}, {TID_I4, 1, false, -50, 50, 0}}, 1, 400},
      {"NULLs last and first, descending",
       {{TID_I4, 1, false, -3, 3, 20}, {TID_I4, -1, true, -1000, 1000, 15}, {TID_I2, -1, false, -5, 5, 30}},
       1, 500},
      {"tinyint and smallint extremes",
       {{TID_I1, -1, false, -128, 127, 10}, {TID_I2, 1, true, -32768, 32767, 10}}, 0, 300},
      {"bigint extremes without NULLs", {{TID_I8, 1, false, i8min, i8max, 0}}, 0, 300},
      {"bigint extremes with NULLs",
       {{TID_I8, -1, true, i8min, i8max, 10}, {TID_I4, 1, false, 0, 3, 0}}, 1, 300},
      {"DATE and DATETIME keys", {{TID_DATE, 1, false, -400, 400, 10}, {TID_DT, -1, false, -5, 5, 10}}, 1, 300},
      {"only NULLs in a column", {{TID_I4, 1, false, 0, 2, 0}, {TID_I4, 1, true, 0, 0, 100}}, 1, 100},
      {"five bigint keys",
       {{TID_I8, 1, false, i8min, i8max, 5},
        {TID_I8, 1, false, i8min, i8max, 5},
        {TID_I8, 1, false, i8min, i8max, 5},
        {TID_I8, 1, false, i8min, i8max, 5},
        {TID_I8, 1, false, 0, 3, 0}},
       0, 200},
      {"NUMERIC key", {{TID_I4, 1, false, 0, 3, 0}, {TID_NUM, -1, false, -20, 20, 20}}, 1, 300},
      {"many rows", {{TID_I4, 1, false, 0, 99, 0}, {TID_I8, -1, false, -3000, 3000, 5}}, 1, 70000},
  };
  for (const Case &c : cases) run(c);
  for (const Case &c : cases) run(c, WIN_ROW_NUMBER);
}

}  // namespace window_sort_test

namespace window_row_test {

// A pooled row is byte for byte the row make_srow builds from the same
// cells, through the short form (a few plain cells in one-byte slots) and
// past it: NULL cells that keep their width, no data at all, data of 255
// and 256 bytes, 64 and 65 cells, and rows that no longer fit the block
// being filled.
TEST(WindowRowTest, PooledRowsAreTheRowsMakeSrowBuilds) {
  LinkMem *ctx = create_link_mem(curr_mem(), false);
  {
    CurrMemScope scope(&ctx->head);
    struct Case {
      const char *what;
      std::vector<int> lens;  // per cell its byte count; -1 a NULL of no bytes, below -1 a NULL of -len bytes
    } cases[] = {
        {"integers", {4, 8, 8}},
        {"NULLs of both kinds", {4, -1, -8, 2}},
        {"no data", {-1, 0, -1}},
        {"255 bytes", {4, 251}},
        {"256 bytes", {4, 252}},
        {"64 cells", std::vector<int>(64, 1)},
        {"65 cells", std::vector<int>(65, 1)},
        {"a long cell", {4, 3000}},
    };
    WRowPool pool{};
    XVector<SRow *> rows;
    for (int round = 0; round < 200; round++)
      for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZPVar> cells(c.lens.size());
        std::string bytes;
        for (size_t i = 0; i < c.lens.size(); i++) {
          const int l = c.lens[i];
          if (l < 0) {
            cells[i].len = l < -1 ? static_cast<uint32_t>(-l) : 0;
            continue;
          }
          bytes.assign(static_cast<size_t>(l), static_cast<char>('a' + (i + static_cast<size_t>(round)) % 26));
          var_set_bytes(&cells[i], bytes.data(), static_cast<uint32_t>(l));
          cells[i].flags |= VAR_NOTNULL;
        }
        int len = 0;
        SRow *want = make_srow(cells.data(), static_cast<int>(cells.size()), len);
        SRow *got = window_row_make(&pool, cells.data(), static_cast<int>(cells.size()));
        rows.add(got);
        ASSERT_EQ(srow_len(got), len);
        EXPECT_EQ(std::memcmp(got, want, static_cast<size_t>(len)), 0);
        mc_free(want);
        for (ZPVar &z : cells) var_free(&z);
      }
    window_rows_free(&pool, rows);
  }
  destroy_mem_ctx(&ctx->head);
}

}  // namespace window_row_test
