// Column statistics: the statistics text read back into the common-value
// list and histogram (well-formed, short, oversized, negative and malformed
// texts), the text written for a list and histogram (escaping round trip),
// record_result's SYS_COLUMNS row, the reloaders, the derivation from unique
// indexes, and the reload replacing records while planners read them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "test_table_fixture.h"

using table_test::col;
using table_test::TabDef;

namespace {

int32_t int_of(const ZPVar &v) {
  int32_t x = 0;
  std::memcpy(&x, v.val.bytes, 4);
  return x;
}

std::string text_of(const ZPVar &v) { return std::string(var_data(&v), v.len); }

ZPVar int_var(int32_t v) {
  ZPVar x{};
  std::memcpy(x.val.bytes, &v, 4);
  x.len = 4;
  x.flags = VAR_NOTNULL;
  return x;
}

// A by-pointer text cell over s (the caller keeps s).
ZPVar text_var(const std::string &s) {
  ZPVar x{};
  x.val.ptr = const_cast<char *>(s.c_str());
  x.len = static_cast<uint32_t>(s.size());
  x.flags = VAR_NOTNULL | VAR_BYPTR;
  return x;
}

bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class ColStats : public table_test::TableEnv {
 protected:
  // A table with an INTEGER column A and a VARCHAR(2000) column B.
  Table *stats_table(int id, int64_t rows = 0) {
    TabDef d;
    d.name = "ST";
    d.table_id = id;
    d.schema_id = id;
    d.cols = {col("A"), col("B", "VARCHAR", 2000)};
    d.record_num = rows;
    define_table(d);
    Table *t = load(d);
    EXPECT_NE(t, nullptr);
    return t;
  }

  // The SYS_COLUMNS row of (table, col) read into strings and numbers.
  struct ColRow {
    bool found = false;
    bool max_null = true, min_null = true, histo_null = true;
    std::string max_val, min_val, histo;
    double repet_rate = 0, dispersion = 0, non_null_rate = 0;
  };
  ColRow read_row(Table *t, int col_no) {
    ColRow r;
    ZPVar id = i4(t->obj_id), no = i4(col_no);
    CScanHold s(cscan_new(curr_mem(), t->db_id, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    s->add_key("COL_NO", &no);
    if (!s->begin() || !s->next()) return r;
    r.found = true;
    r.max_null = cata_test_null(s.get(), "MAX_VAL");
    r.min_null = cata_test_null(s.get(), "MIN_VAL");
    r.histo_null = cata_test_null(s.get(), "HISTOGRAM");
    if (!r.max_null) r.max_val = get_field_str(s.get(), "MAX_VAL");
    if (!r.min_null) r.min_val = get_field_str(s.get(), "MIN_VAL");
    if (!r.histo_null) r.histo = get_field_clob(s.get(), "HISTOGRAM");
    r.repet_rate = get_field_r8(s.get(), "REPET_RATE");
    r.dispersion = get_field_r8(s.get(), "DISPERSION");
    r.non_null_rate = get_field_r8(s.get(), "NON_NULL_RATE");
    return r;
  }

  // Writes an integer column of a SYS_TABLES row (col_no -1) or of the
  // (table, col) SYS_COLUMNS row in a committed transaction.
  void set_int(const char *systab, Table *t, int col_no, const char *name, int v) {
    TransCtl *b = begin();
    {
      Table *st = tab(systab);
      ZPVar id = i4(t->obj_id), no = i4(col_no);
      CScanHold s(cscan_new(curr_mem(), t->db_id, st, "TABLE_ID", &id, true));
      if (col_no >= 0) s->add_key("COL_NO", &no);
      ASSERT_TRUE(s->begin() && s->next());
      Record *r = record(st);
      if (std::strcmp(name, "ANA_FLAG") == 0)
        set_field_i1(r, st, name, static_cast<signed char>(v));
      else
        set_field_i4(r, st, name, v);
      s->update(r);
    }
    commit(b);
  }

  static std::string trace() { return read_whole_file("ZPLOG/TRACE.LOG"); }
};

// ---- reading the text ---------------------------------------------------------------

TEST_F(ColStats, TextsReadBackIntoListAndHistogram) {
  Table *t = stats_table(2001);
  ASSERT_NE(t, nullptr);
  std::string many = "300 [";
  for (int i = 0; i < 300; i++) many += (i ? ",{" : "{") + std::to_string(i) + ",0.001}";
  many += "],2 [1,2]";
  struct Case {
    std::string text;
    std::vector<int> values;  // list values; empty: no list
    std::vector<double> freqs;
    std::vector<int> bounds;  // empty: no histogram
    int list_count = -1;      // when the values are not spelled out
    bool traced = false;
  } cases[] = {
      {"3 [{1,0.5},{2,0.25},{3,0.125}],4 [1,5,9,12]", {1, 2, 3}, {0.5, 0.25, 0.125}, {1, 5, 9, 12}},
      {"0,4 [1,5,9,12]", {}, {}, {1, 5, 9, 12}},
      {"2 [{1,0.5},{2,0.5}],,0", {1, 2}, {0.5, 0.5}, {}},
      {"12", {}, {}, {}},
      {"0,5 [1,5,9]", {}, {}, {1, 5, 9}, -1, true},          // fewer bounds than announced
      {"2 [{1,0.5},{2,0.5},{3,0.1}],2 [4,5,6]", {1, 2}, {0.5, 0.5}, {4, 5}},  // counts bound the reading
      {many, {}, {}, {1, 2}, MCV_MAX, true},                  // more entries than a list holds
      {"-1 [{1,0.5}],2 [1,2]", {}, {}, {}, -1, true},        // negative counts: neither
      {"0,-3 [1,2,3]", {}, {}, {}, -1, true},
      {"2 [{1,0.5},{2,0.5}],-1 [1]", {}, {}, {}, -1, true},
      {"2 [{1,0.5},{2", {1}, {0.5}, {}, -1, true},          // cut text: what read cleanly
      {"2 [{1,0.5}],3 [7,8", {1}, {0.5}, {7}, -1, true},
      {"x [{1,0.5}]", {}, {}, {}, -1, true},
      {"1 [{1,0.5}]x3 [1]", {1}, {0.5}, {}, -1, true},
      {"2 [{zz,0.5},{4,0.5}],,0", {4}, {0.5}, {}},           // a value that does not convert is left out
      {"0,2 [1\\", {}, {}, {}, -1, true},                    // a lone escape at the end
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    size_t before = trace().size();
    std::string buf = c.text;
    Mcv *m = nullptr;
    Histo *h = nullptr;
    parse_stats_text(t, buf.data(), 0, &m, &h);
    const int want_list = c.list_count >= 0 ? c.list_count : static_cast<int>(c.values.size());
    if (want_list == 0) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->count, want_list);
      for (size_t i = 0; i < c.values.size(); i++) {
        EXPECT_EQ(int_of(m->values[i]), c.values[i]);
        EXPECT_DOUBLE_EQ(m->frequencies[i], c.freqs[i]);
      }
      if (c.list_count == MCV_MAX) {
        EXPECT_EQ(int_of(m->values[MCV_MAX - 1]), MCV_MAX - 1);
      }
    }
    if (c.bounds.empty()) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(h->count, static_cast<int>(c.bounds.size()));
      for (size_t i = 0; i < c.bounds.size(); i++) EXPECT_EQ(int_of(h->bounds[i]), c.bounds[i]);
    }
    EXPECT_EQ(trace().size() > before, c.traced) << trace().substr(before);
    free_mcv(m);
    free_histo(h);
  }
  // The part parsers on their own: the list never null, the histogram null
  // without '['.
  char list[] = "2 [{5,0.4},{7,0.25}]", none[] = "0", bounds[] = "3 [1,4,9]";
  Mcv *m = parse_mcv(t, list, 0);
  EXPECT_EQ(m->count, 2);
  free_mcv(m);
  m = parse_mcv(t, none, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 0);
  free_mcv(m);
  Histo *h = parse_histogram(t, bounds, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->count, 3);
  free_histo(h);
  EXPECT_EQ(parse_histogram(t, none, 0), nullptr);
}

// ---- writing the text ---------------------------------------------------------------

TEST_F(ColStats, TextsWrittenForListAndHistogramRoundTrip) {
  Table *t = stats_table(2002);
  ASSERT_NE(t, nullptr);
  McvItem items[2] = {{4, 0, 0.4, int_var(5)}, {2, 4, 0.25, int_var(7)}};
  McvTab list{2, 2, items}, empty{2, 0, items};
  alignas(Histo) char hb[sizeof(Histo) + 2 * sizeof(ZPVar)];
  auto *h = reinterpret_cast<Histo *>(hb);
  h->count = 3;
  h->bounds[0] = int_var(1);
  h->bounds[1] = int_var(4);
  h->bounds[2] = int_var(9);
  struct Case {
    McvTab *mcv;
    Histo *histo;
    const char *want;  // null: no text
  } cases[] = {
      {&list, h, "2 [{5,0.4},{7,0.25}],3 [1,4,9]"},
      {nullptr, h, "0,3 [1,4,9]"},
      {&empty, h, "0,3 [1,4,9]"},
      {&list, nullptr, "2 [{5,0.4},{7,0.25}],,0"},
      {nullptr, nullptr, nullptr},
      {&empty, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    char *text = stats_text(t, 0, c.mcv, c.histo);
    if (c.want == nullptr) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.want);
    mc_free(text);
  }

  // Texts with the separators, the escape and an unfilled bound come back
  // as they went in.
  std::string v1 = "a,b}]", v2 = "x\\y{[", b1 = "lo,w", b3 = "h]i";
  McvItem titems[2] = {{3, 0, 0.5, text_var(v1)}, {1, 3, 0.125, text_var(v2)}};
  McvTab tlist{2, 2, titems};
  h->bounds[0] = text_var(b1);
  h->bounds[1] = ZPVar{};
  h->bounds[2] = text_var(b3);
  char *text = stats_text(t, 1, &tlist, h);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "2 [{a\\,b\\}\\],0.5},{x\\\\y\\{\\[,0.125}],3 [lo\\,w,,h\\]i]");
  Mcv *m = nullptr;
  Histo *back = nullptr;
  parse_stats_text(t, text, 1, &m, &back);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, 2);
  EXPECT_EQ(text_of(m->values[0]), v1);
  EXPECT_EQ(text_of(m->values[1]), v2);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 3);
  EXPECT_EQ(text_of(back->bounds[0]), b1);
  EXPECT_EQ(text_of(back->bounds[2]), b3);
  free_mcv(m);
  free_histo(back);
  mc_free(text);
}

// ---- record_result and the reload --------------------------------------------------------

TEST_F(ColStats, RecordResultWritesTheRowAndTheReloadReadsItBack) {
  Table *t = stats_table(2003);
  ASSERT_NE(t, nullptr);
  // Numbers and bounds only (texts: ShortStatisticsTextsAreStoredAndReloaded).
  TransCtl *b = begin();
  // Exact (interval 1): REPET_RATE = 1000 / 600, DISPERSION = 600.
  record_result(t, 0, int_var(99), int_var(-4), 1000, 600, 1250, 1, 400, nullptr, nullptr);
  commit(b);
  ColRow r = read_row(t, 0);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.max_val, "99");
  EXPECT_EQ(r.min_val, "-4");
  EXPECT_DOUBLE_EQ(r.repet_rate, 1000.0 / 600.0);
  EXPECT_DOUBLE_EQ(r.dispersion, 600);
  EXPECT_DOUBLE_EQ(r.non_null_rate, 0.8);
  EXPECT_TRUE(r.histo_null);

  // Sampled: Duj1 with N = row count x non-null rate = 200000 x 0.5. In
  // Python: 1000*600 / (1000 - 400 + 400*1000/100000) = 993.3774834437086.
  t->record_num = 200000;
  b = begin();
  record_result(t, 0, ZPVar{}, ZPVar{}, 1000, 600, 2000, 5, 400, nullptr, nullptr);
  commit(b);
  r = read_row(t, 0);
  EXPECT_EQ(r.max_val, "99");  // a NULL bound leaves its column
  EXPECT_DOUBLE_EQ(r.repet_rate, 0);
  EXPECT_NEAR(r.dispersion, 993.3774834437086, 1e-9);
  EXPECT_TRUE(r.histo_null);
  // Every value seen once: N itself.
  b = begin();
  record_result(t, 0, ZPVar{}, ZPVar{}, 1000, 1000, 2000, 5, 1000, nullptr, nullptr);
  commit(b);
  EXPECT_DOUBLE_EQ(read_row(t, 0).dispersion, 100000);

  // A long text: the bound is cut to 1024 bytes, the list value to 500,
  // both at a character boundary ("é" is two bytes, the texts start with
  // one odd byte).
  std::string longv = "x";
  for (int i = 0; i < 800; i++) longv += "\xC3\xA9";
  McvItem titems[1] = {{2, 0, 0.5, text_var(longv)}};
  McvTab tlist{1, 1, titems};
  b = begin();
  record_result(t, 1, text_var(longv), text_var("a"), 10, 5, 10, 1, 2, nullptr, nullptr);
  commit(b);
  r = read_row(t, 1);
  EXPECT_EQ(r.max_val.size(), 1023u);
  EXPECT_TRUE(valid_utf8(r.max_val));
  EXPECT_EQ(r.max_val, longv.substr(0, 1023));
  char *text = stats_text(t, 1, &tlist, nullptr);
  ASSERT_NE(text, nullptr);
  std::string histo = text;
  mc_free(text);
  std::string value = histo.substr(4, histo.find(",0.5}") - 4);
  EXPECT_EQ(value.size(), 499u);
  EXPECT_TRUE(valid_utf8(value));

  // The reload takes all of it into the cached fields, and the row count
  // from storage (the empty heap); a column without a HISTOGRAM text loses
  // its list and histogram.
  char old_text[] = "2 [{1,0.5},{2,0.25}],3 [1,5,9]";
  load_mcv_histogram(t, old_text, 0);
  ASSERT_NE(t->fields[0].mcv, nullptr);
  begin();
  EXPECT_EQ(reget_table_stats(t), 0);
  const Field &a = t->fields[0];
  EXPECT_EQ(int_of(a.max_val), 99);
  EXPECT_EQ(int_of(a.min_val), -4);
  EXPECT_DOUBLE_EQ(a.dispersion, 100000);
  EXPECT_DOUBLE_EQ(a.non_null_rate, 0.5);
  EXPECT_EQ(a.mcv, nullptr);
  EXPECT_EQ(a.histo, nullptr);
  EXPECT_EQ(text_of(t->fields[1].max_val), longv.substr(0, 1023));
  EXPECT_EQ(mc_owner(t->fields[1].max_val.val.ptr), t->mem);
}

// The statistics text of a short list and histogram stays in the row (a
// LOB value of at most 511 bytes), a longer one goes to the LOB store of
// the HISTOGRAM column; the reload parses either.
TEST_F(ColStats, StatisticsTextsAreStoredAndReloaded) {
  Table *t = stats_table(2006);
  ASSERT_NE(t, nullptr);
  McvItem items[2] = {{40, 0, 0.4, int_var(5)}, {25, 40, 0.25, int_var(7)}};
  McvTab list{2, 2, items};
  auto *h = static_cast<Histo *>(mc_alloc0(curr_mem(), sizeof(Histo) + 2 * sizeof(ZPVar)));
  h->count = 3;
  h->bounds[0] = int_var(1);
  h->bounds[1] = int_var(4);
  h->bounds[2] = int_var(9);
  TransCtl *b = begin();
  record_result(t, 0, int_var(9), int_var(1), 100, 10, 100, 1, 0, &list, h);
  commit(b);
  ColRow r = read_row(t, 0);
  ASSERT_FALSE(r.histo_null);
  EXPECT_EQ(r.histo, "2 [{5,0.4},{7,0.25}],3 [1,4,9]");
  begin();
  reget_table_stats(t);
  const Field &a = t->fields[0];
  ASSERT_NE(a.mcv, nullptr);
  ASSERT_EQ(a.mcv->count, 2);
  EXPECT_EQ(int_of(a.mcv->values[1]), 7);
  EXPECT_DOUBLE_EQ(a.mcv->frequencies[0], 0.4);
  ASSERT_NE(a.histo, nullptr);
  ASSERT_EQ(a.histo->count, 3);
  EXPECT_EQ(int_of(a.histo->bounds[2]), 9);

  // 256 entries of six-digit values: far beyond 511 bytes.
  std::vector<McvItem> many;
  for (int i = 0; i < 256; i++) many.push_back({2, 2 * i, 0.001, int_var(100000 + i)});
  McvTab big{256, 256, many.data()};
  b = begin();
  record_result(t, 0, int_var(9), int_var(1), 100, 20, 100, 1, 0, &big, nullptr);
  commit(b);
  begin();
  r = read_row(t, 0);
  ASSERT_FALSE(r.histo_null);
  EXPECT_GT(r.histo.size(), 511u);
  EXPECT_EQ(r.histo.rfind("256 [{100000,", 0), 0u) << r.histo.substr(0, 40);
  EXPECT_DOUBLE_EQ(r.dispersion, 20);
  reget_table_stats(t);
  ASSERT_NE(t->fields[0].mcv, nullptr);
  EXPECT_EQ(t->fields[0].mcv->count, 256);
  EXPECT_EQ(int_of(t->fields[0].mcv->values[255]), 100255);
}

TEST_F(ColStats, SecretColumnsAndEncipheredTablesGetNoValueTexts) {
  Table *t = stats_table(2004);
  ASSERT_NE(t, nullptr);
  McvItem items[1] = {{5, 0, 0.5, int_var(3)}};
  McvTab list{1, 1, items};
  TransCtl *b = begin();
  record_result(t, 0, int_var(9), int_var(1), 10, 5, 10, 1, 2, nullptr, nullptr);
  commit(b);
  ASSERT_FALSE(read_row(t, 0).max_null);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "secret column" : "enciphered table");
    t->fields[0].secret = round == 0;
    t->encry_id = round == 1 ? 3 : 0;
    b = begin();
    record_result(t, 0, int_var(9), int_var(1), 10, 5, 20, 1, 2, &list, nullptr);
    commit(b);
    ColRow r = read_row(t, 0);
    EXPECT_TRUE(r.max_null);
    EXPECT_TRUE(r.min_null);
    EXPECT_TRUE(r.histo_null);
    EXPECT_DOUBLE_EQ(r.dispersion, 5);  // the numbers are still written
    EXPECT_DOUBLE_EQ(r.non_null_rate, 0.5);
  }
  t->fields[0].secret = false;
  t->encry_id = 0;
}

TEST_F(ColStats, ReloadersOfSettingsFlagsAndAnOutOfRangeRow) {
  Table *t = stats_table(2005);
  ASSERT_NE(t, nullptr);
  set_int("SYS_TABLES", t, -1, "ANA_POLICY", 2);
  set_int("SYS_TABLES", t, -1, "ANA_PERIOD", 60);
  set_int("SYS_TABLES", t, -1, "ANA_THRESHOLD", 15);
  set_int("SYS_TABLES", t, -1, "ANA_LEVEL", 3);
  set_int("SYS_COLUMNS", t, 1, "ANA_FLAG", 2);
  begin();
  reget_table_stat_cfg(t);
  reget_table_col_cfg(t);
  EXPECT_EQ(t->ana_policy, 2);
  EXPECT_EQ(t->ana_period, 60);
  EXPECT_EQ(t->ana_threshold, 15);
  EXPECT_EQ(t->ana_level, 3);
  EXPECT_EQ(t->fields[1].ana_flag, 2);

  // A row whose COL_NO is the column count stops both reloads with the
  // trace; the row count is not refreshed.
  TabDef extra;
  extra.table_id = t->obj_id;
  TransCtl *b = begin();
  table_test::ColDef c = col("C");
  c.col_no = 2;
  add_column_row(extra, c, 2);
  commit(b);
  t->record_num = 77;
  size_t before = trace().size();
  begin();
  EXPECT_EQ(reget_table_stats(t), 77);
  reget_table_col_cfg(t);
  std::string added = trace().substr(before);
  size_t first = added.find("表(ST)字段数错误.");
  ASSERT_NE(first, std::string::npos) << added;
  EXPECT_NE(added.find("表(ST)字段数错误.", first + 1), std::string::npos) << added;
  EXPECT_NE(added.find("ATTR_ERR"), std::string::npos);
}

// ---- derivation from unique indexes ---------------------------------------------------

TEST(ColStatsRepeat, UniqueIndexesGiveRepetitionRatesAndDispersions) {
  struct Case {
    const char *why;
    bool unique, primary;
    std::vector<int> keys;
    int64_t rows;
    double a_rate, a_disp;  // column 0 before
    double b_rate, b_disp;  // column 1 before
    double want_b_rate, want_b_disp;
    double want_a_rate;
  } cases[] = {
      {"one key column", true, false, {1}, 1000, 0, 0, 0, 0, 1, 0, 0},
      {"primary key", false, true, {1}, 1000, 0, 0, 5, 0, 1, 0, 0},
      {"a's dispersion known", true, false, {0, 1}, 1000, 0, 10, 0, 0, 10, 100, 0},
      {"a's rate known", true, false, {0, 1}, 1000, 4, 0, 0, 0, 250, 4, 4},
      {"both unknown", true, false, {0, 1}, 1000, 0, 0, 0, 0, 0, 0, 0},
      {"no rows", true, false, {0, 1}, 0, 0, 10, 0, 0, 0, 0, 0},
      {"not unique", false, false, {1}, 1000, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    MemCtx *mem = curr_mem();
    Table t{};
    Field fields[2]{};
    t.fields = fields;
    t.field_num = 2;
    t.record_num = c.rows;
    fields[0].repet_rate = c.a_rate;
    fields[0].dispersion = c.a_disp;
    fields[1].repet_rate = c.b_rate;
    fields[1].dispersion = c.b_disp;
    const int n = static_cast<int>(c.keys.size());
    auto *x = static_cast<Index *>(mc_alloc0(mem, index_size(n)));
    x->key_num = n;
    x->is_unique = c.unique;
    x->is_primary = c.primary;
    for (int i = 0; i < n; i++) x->fields[i].field_no = c.keys[i];
    t.indexes = mc_lappend(mem, nullptr, x);
    compute_field_repeat(&t);
    EXPECT_DOUBLE_EQ(fields[1].repet_rate, c.want_b_rate);
    EXPECT_DOUBLE_EQ(fields[1].dispersion, c.want_b_disp);
    EXPECT_DOUBLE_EQ(fields[0].repet_rate, c.want_a_rate);
    mc_free(x);
  }
}

// ---- the loader and concurrent reloads -----------------------------------------------------

TEST_F(ColStats, ReloadsReplaceRecordsOnlyWhilePlannersAreOut) {
  Table *t = stats_table(2006);
  ASSERT_NE(t, nullptr);
  std::string big = std::string(40, 'm') + "-upper";
  TransCtl *b = begin();
  record_result(t, 1, text_var(big), text_var("a-lower-bound-text"), 10, 5, 10, 1, 2, nullptr, nullptr);
  commit(b);
  // Lists and histograms as a parsed HISTOGRAM text leaves them (the
  // catalog cannot hold the text yet); each reload frees them again.
  const std::string text = "1 [{" + big + ",0.5}],2 [a-lower-bound-text," + big + "]";
  auto hang_records = [&] {
    Mcv *m = nullptr;
    Histo *h = nullptr;
    std::string buf = text;
    parse_stats_text(t, buf.data(), 1, &m, &h);
    StatsWriteGuard w;
    ASSERT_TRUE(w.held());
    t->fields[1].mcv = m;
    t->fields[1].histo = h;
  };

  // A planner reads the statistics the whole time while the reload runs 60
  // times; every record it sees is whole (ASan catches a freed one).
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      StatsReadGuard g;
      const Field &f = t->fields[1];
      if (!var_is_null(&f.max_val) && text_of(f.max_val) != big) bad++;
      if (f.mcv != nullptr && (f.mcv->count != 1 || text_of(f.mcv->values[0]) != big)) bad++;
      if (f.histo != nullptr && (f.histo->count != 2 || text_of(f.histo->bounds[1]) != big)) bad++;
      reads++;
    }
  });
  begin();
  // Waiting writers hold new readers back, so the loop lets the reader in
  // between reloads; the longer wait bound holds on a loaded machine, where
  // the reader may be off the CPU while it holds its guard.
  const int loop_wait = stats_write_wait_ms;
  stats_write_wait_ms = 30000;
  for (int i = 0; i < 60; i++) {
    hang_records();
    const long seen = reads.load();
    reget_table_stats(t);
    EXPECT_EQ(t->fields[1].mcv, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads.load() == seen && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stats_write_wait_ms = loop_wait;
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(text_of(t->fields[1].max_val), big);
  hang_records();

  // A planner that stays gives the reload up after the wait, the table
  // keeping its records; once it leaves the reload goes through.
  const int saved_wait = stats_write_wait_ms;
  stats_write_wait_ms = 100;
  std::atomic<bool> holding{false}, release{false};
  std::thread planner([&] {
    StatsReadGuard g;
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Mcv *before = t->fields[1].mcv;
  size_t traced = trace().size();
  reget_table_stats(t);
  EXPECT_EQ(t->fields[1].mcv, before);
  EXPECT_NE(trace().substr(traced).find("not reloaded"), std::string::npos);
  release = true;
  planner.join();
  stats_write_wait_ms = saved_wait;
  reget_table_stats(t);
  EXPECT_EQ(t->fields[1].mcv, nullptr);
  hang_records();

  // A reload from inside a plan on the same thread does not wait for itself
  // and keeps the records the plan may still hold.
  {
    StatsReadGuard g;
    Mcv *held = t->fields[1].mcv;
    ASSERT_NE(held, nullptr);
    reget_table_stats(t);
    EXPECT_EQ(t->fields[1].mcv, nullptr);
    EXPECT_EQ(text_of(held->values[0]), big);  // still readable
  }
}

}  // namespace
