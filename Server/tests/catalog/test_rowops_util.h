// The setting of the row-operation tests: a table of the table-definition
// fixture, records of its columns, a B-tree index attached to the loaded
// table (as the index loader will), reading rows back, and the test hooks of
// the row operations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/heap_table.h"
#include "catalog/idx_rows.h"
#include "catalog/table_row.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/heap_read.h"
#include "storage/heap_row.h"
#include "storage/row_image.h"
#include "test_table_fixture.h"

// The equal-key search of one let (storage/btlet.h, whose key record has
// the layout of the key checks' Key of storage/heap_read.h included here).
void btlet_get_rowposs(Store *s, const Key *k, int n, Buffer **held, XVector1K<long long> &out);

namespace rowops_test {

using table_test::error_of;
using table_test::Raised;

inline std::string read_file(const std::string &path) { return read_whole_file(path); }

// The pauses the row operations took while the hook below is set.
inline int &pauses() {
  static int n = 0;
  return n;
}
inline int &pause_us() {
  static int us = 0;
  return us;
}

// Sets the fault hook (and a pause hook that only counts) for a scope.
class FaultHook {
 public:
  explicit FaultHook(int (*fn)(char, uint32_t)) {
    rowop_fault_hook = fn;
    rowop_pause_hook = [](int us) {
      pauses()++;
      pause_us() = us;
    };
  }
  ~FaultHook() {
    rowop_fault_hook = nullptr;
    rowop_pause_hook = nullptr;
  }
  FaultHook(const FaultHook &) = delete;
  FaultHook &operator=(const FaultHook &) = delete;
};

class RowEnv : public table_test::TableEnv {
 protected:
  // A session of a single-byte character set over the UTF-8 database: a
  // fixed CHAR(n) column is stored in 3n bytes all the same (the width of
  // the database's set, not of the session's).
  void SetUp() override {
    TableEnv::SetUp();
    saved_cset_ = curr_thd()->sess_cset;
    curr_thd()->sess_cset = &zp_charset_latin1;
  }
  void TearDown() override {
    rowop_fault_hook = nullptr;
    rowop_pause_hook = nullptr;
    curr_thd()->sess_cset = saved_cset_;
    TableEnv::TearDown();
  }
  const CharSet *saved_cset_ = nullptr;

  // ID INTEGER NOT NULL, NAME VARCHAR(32), AMT NUMERIC(12,2), CODE CHAR(5).
  static table_test::TabDef plain_def(int id = 1001, const char *name = "T1") {
    table_test::TabDef d;
    d.table_id = id;
    d.name = name;
    d.cols = {table_test::col("ID", "INTEGER", -1, true), table_test::col("NAME", "VARCHAR", 32),
              table_test::col("AMT", "NUMERIC", table_test::num_scale(12, 2)), table_test::col("CODE", "CHAR", 5)};
    return d;
  }

  // A cell of the given bytes (copied into the current context).
  static ZPVar cell(const std::string &s) {
    ZPVar v{};
    var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
    v.len = static_cast<uint32_t>(s.size());
    v.flags |= VAR_NOTNULL;
    return v;
  }
  static ZPVar changed(ZPVar v) {
    v.flags2 |= 0x02;
    return v;
  }
  static std::string bytes_of(const ZPVar *v) {
    if (var_is_null(v)) return "<null>";
    return std::string(var_data(v), v->len);
  }
  // A row of the plain table: id, name and (when given) code.
  static Record *row(Table *t, int32_t id, const char *name, const char *code = nullptr) {
    Record *r = record(t);
    r->cols[0] = i4(id);
    if (name != nullptr) r->cols[1] = text(name);
    if (code != nullptr) r->cols[3] = text(code);
    return r;
  }

  // The column values of the row at id: its latest image, or the one the
  // current transaction sees; empty when there is none.
  static std::vector<std::string> load_values(Table *t, ROWID id, bool visible) {
    ZPVar img{};
    if (visible)
      load_table_vi_row(t, id, &img);
    else
      load_table_ai_row(t, id, &img);
    std::vector<std::string> out;
    if (var_is_null(&img)) return out;
    out = image_values(var_data(&img));
    var_free(&img);
    return out;
  }
  static std::vector<std::string> image_values(const char *img) {
    auto *sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(img)));
    int n = srow_col_num(sr);
    std::vector<ZPVar> cells(static_cast<size_t>(n));
    srow2vars(sr, cells.data());
    std::vector<std::string> out;
    for (const ZPVar &c : cells) out.push_back(bytes_of(&c));
    return out;
  }

  // The id of the test index that define_btree registers.
  static constexpr int kTestIndex = 5001;
  // Registers a valid B-tree index of d on the KEYS text keys (n keys) in
  // SYS_INDEXES, over a new store of its own, in a committed transaction:
  // the table loads with it (find_index(t, kTestIndex)). Returns the store.
  uint32_t define_btree(const table_test::TabDef &d, const char *keys, int n = 1) {
    TransCtl *b = begin();
    const uint32_t head = create_gstore(obj_key(d), 1, 0, 0, 0);
    reg_index_info(d.db, d.table_id, kTestIndex, "IDX_TEST", IDX_BTREE, head, n, keys, 1, nullptr, nullptr, nullptr,
                   0, false, false, false, false, false, 0, 0, nullptr, 0, 0, nullptr);
    set_index_valid(d.db, kTestIndex, IDX_VALID);
    commit(b);
    return head;
  }

  // The row positions the index holds for the INTEGER key whose heap rows
  // the current transaction sees with that key, sorted.
  static std::vector<uint64_t> visible_positions(Table *t, Index *x, int32_t key) {
    alignas(8) char kbuf[sizeof(Key) + sizeof(KeyCol)] = {};
    auto *k = reinterpret_cast<Key *>(kbuf);
    k->n = 1;
    key_col(k, 0)->type = x->key_types[0];
    key_col(k, 0)->val = i4(key);
    int count = 0;
    LetPair *pairs = pick_btlets(x, 0, k, count, 0, false);
    XVector1K<long long> found;
    for (int i = 0; i < count; i++) {
      // The search keeps the pages of its levels 0 to 5 held for the next key.
      Buffer *held[6] = {};
      btlet_get_rowposs(get_store(pairs[i].sto_no), k, 1, held, found);
      for (Buffer *h : held)
        if (h != nullptr) unlock_buff(h, 1, false);
    }
    std::vector<uint64_t> out;
    for (int i = 0; i < found.count; i++) {
      auto pos = static_cast<uint64_t>(found[i]);
      std::vector<std::string> vals = load_values(t, ROWID{pos, 0}, true);
      if (vals.empty()) continue;
      int32_t v;
      if (vals[0].size() != 4) continue;
      std::memcpy(&v, vals[0].data(), 4);
      if (v == key) out.push_back(pos);
    }
    found.clear();
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every row of t the current transaction sees, by position: a full scan
  // of every store of the table's chain.
  static std::vector<std::pair<uint64_t, std::vector<std::string>>> full_scan(Table *t) {
    std::vector<std::pair<uint64_t, std::vector<std::string>>> out;
    for (uint32_t g = t->gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
      uint16_t node = 0;
      uint32_t sto = 0;
      Store *s = rowop_major_store(g, node, sto);
      int16_t last_blk = -1, last_slot = -1;
      if (s == nullptr || !get_end_row(s, last_blk, last_slot)) continue;
      for (int b = 0; b <= last_blk; b++) {
        int slots = 0;
        {
          BlkHold h(lock_store_blk(s, b, BUF_S));
          slots = blk_tup_num(h.data());
        }
        for (int sl = 0; sl < slots; sl++) {
          ZPVar img{};
          copy_vi_row(s, static_cast<int16_t>(b), static_cast<int16_t>(sl), &img);
          if (var_is_null(&img)) continue;
          out.emplace_back(make_row_pos(g, b, sl), image_values(var_data(&img)));
          var_free(&img);
        }
      }
    }
    return out;
  }
};

}  // namespace rowops_test
