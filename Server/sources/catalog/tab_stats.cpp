// Column statistics in the catalog: see tab_stats.h.
#include "catalog/tab_stats.h"

#include <cstdio>
#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/lob_cells.h"
#include "catalog/systab.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

// Longest MAX_VAL and MIN_VAL text (the columns' declared length).
constexpr int kTsBoundMax = 1024;

Table *ts_systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// A record of a system table's columns that frees the cells it set when it
// goes out of scope (the cursor's update copies what it stores).
struct TsRec {
  Table *t;
  Record *r;
  explicit TsRec(Table *tab) : t(tab), r(make_record(curr_mem(), tab->field_num)) {}
  ~TsRec() {
    for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
    mc_free(r);
  }
  TsRec(const TsRec &) = delete;
  TsRec &operator=(const TsRec &) = delete;
};

// Frees a block of the current context when the scope ends.
struct TsFree {
  char *p;
  ~TsFree() {
    if (p != nullptr) mc_free(p);
  }
};

// MAX_VAL or MIN_VAL of the record from a value: NULL or a value that does
// not print leaves the column as it is.
void ts_set_bound(TsRec &rec, Table *t, int col, const char *name, const ZPVar *v) {
  char *text = stats_value_text(t, col, v, kTsBoundMax);
  if (text == nullptr) return;
  TsFree hold{text};
  set_field_str(rec.r, rec.t, name, text);
}

// Duj1 estimate of the distinct values of a column from a sample.
double ts_dispersion(int64_t nonnull, int64_t distinct, int singletons, double n) {
  if (singletons == distinct) return n > 0 ? n : static_cast<double>(distinct);
  if (n <= 0) return static_cast<double>(distinct);
  const int64_t num = nonnull * distinct;
  const int64_t rest = nonnull - singletons;
  const int64_t once = static_cast<int64_t>(singletons) * nonnull;
  const double den = static_cast<double>(rest) + static_cast<double>(once) / n;
  return den > 0 ? static_cast<double>(num) / den : static_cast<double>(distinct);
}

// A column's statistics read from its SYS_COLUMNS row, before they replace
// the cached ones.
struct TsNew {
  bool seen;
  ZPVar max_val, min_val;
  double repet_rate, dispersion, non_null_rate;
  Mcv *mcv;
  Histo *histo;
};

void ts_free_new(TsNew &n) {
  stats_value_free(&n.max_val);
  stats_value_free(&n.min_val);
  free_mcv(n.mcv);
  free_histo(n.histo);
  n = TsNew{};
}

// A text column of the cursor's row converted into the column's type.
void ts_read_bound(Table *t, CScan *s, const char *name, int col, ZPVar *out) {
  char *text = get_field_str(s, name);
  if (text == nullptr) return;
  TsFree hold{text};
  stats_value_from_text(t, col, text, t->mem, out);
}

}  // namespace

// Contract: MCV_MAX entries at most are written, so that the reader keeps
// them all; value texts are cut to STATS_VALUE_TEXT_MAX bytes and escaped.
char *stats_text(Table *t, int col, McvTab *mcv, Histo *histo) {
  int n = mcv != nullptr ? mcv->count : 0;
  if (n > MCV_MAX) n = MCV_MAX;
  if (n < 0) n = 0;
  if (n == 0 && histo == nullptr) return nullptr;
  XString text;
  char num[64];
  if (n > 0) {
    std::snprintf(num, sizeof num, "%d [", n);
    text += num;
    for (int i = 0; i < n; i++) {
      const McvItem &it = mcv->items[i];
      text += i == 0 ? "{" : ",{";
      char *v = stats_value_text(t, col, &it.value, STATS_VALUE_TEXT_MAX);
      TsFree hold{v};
      stats_append_escaped(text, v);
      std::snprintf(num, sizeof num, ",%.3g}", it.frequency);
      text += num;
    }
    text += "],";
  } else {
    text += "0,";
  }
  if (histo != nullptr)
    record_histo_result(t, col, histo, text);
  else
    text += ",0";
  return text.tostr();
}

void record_histo_result(Table *t, int col, Histo *histo, XString &text) {
  if (histo == nullptr) return;
  char num[32];
  std::snprintf(num, sizeof num, "%d [", histo->count);
  text += num;
  for (int i = 0; i < histo->count; i++) {
    if (i > 0) text += ",";
    char *v = stats_value_text(t, col, &histo->bounds[i], STATS_VALUE_TEXT_MAX);
    TsFree hold{v};
    stats_append_escaped(text, v);
  }
  text += "]";
}

// Contract: the row (TABLE_ID, COL_NO) of the table's database is updated
// in the caller's transaction; a secret column or an enciphered table gets
// no value texts (MAX_VAL, MIN_VAL and HISTOGRAM are written NULL), since
// SYS_COLUMNS is readable and not enciphered. With the row count unknown
// (0) a sampled column's DISPERSION is the distinct count of the sample.
void record_result(Table *t, int col, ZPVar max, ZPVar min, int64_t nonnull, int64_t distinct, int64_t rows,
                   int interval, int singletons, McvTab *mcv, Histo *histo) {
  if (col < 0 || col >= t->field_num) return;
  Table *sc = ts_systab("SYS_COLUMNS");
  ZPVar id = cata_int_key(t->obj_id), no = cata_int_key(col);
  CScanHold s(cscan_new(curr_mem(), t->db_id, sc, "TABLE_ID", &id, true));
  s->add_key("COL_NO", &no);
  if (!s->begin() || !s->next()) return;
  TsRec rec(sc);
  const bool hide = t->fields[col].secret || t->encry_id != 0;
  char *text = nullptr;
  if (hide) {
    set_field_str(rec.r, sc, "MAX_VAL", nullptr);
    set_field_str(rec.r, sc, "MIN_VAL", nullptr);
  } else {
    ts_set_bound(rec, t, col, "MAX_VAL", &max);
    ts_set_bound(rec, t, col, "MIN_VAL", &min);
    text = stats_text(t, col, mcv, histo);
  }
  TsFree hold{text};
  // A text the catalog row cannot hold (beyond the in-row size while the
  // column has no LOB store) leaves the column without list and histogram
  // rather than failing the whole column.
  if (text != nullptr && !lob_cell_storable(sc, get_field_no(sc, "HISTOGRAM"), std::strlen(text))) {
    reg_sys_trace("AnaHistoWarning", "Table(%s) column(%d): statistics text of %zu bytes not stored", t->name,
                  col, std::strlen(text));
    set_field_clob1(rec.r, sc, "HISTOGRAM", nullptr);
  } else {
    set_field_clob1(rec.r, sc, "HISTOGRAM", text);
  }
  const double nnr = rows > 0 ? static_cast<double>(nonnull) / static_cast<double>(rows) : 0.0;
  set_field_r8(rec.r, sc, "NON_NULL_RATE", nnr);
  if (interval == 1) {
    set_field_r8(rec.r, sc, "REPET_RATE",
                 distinct > 0 ? static_cast<double>(nonnull) / static_cast<double>(distinct) : 0.0);
    set_field_r8(rec.r, sc, "DISPERSION", static_cast<double>(distinct));
  } else {
    set_field_r8(rec.r, sc, "REPET_RATE", 0.0);
    const double n = static_cast<double>(t->record_num) * nnr;
    set_field_r8(rec.r, sc, "DISPERSION", ts_dispersion(nonnull, distinct, singletons, n));
  }
  s->update(rec.r);
}

// Contract: every row is read and converted first; the new values then
// replace the cached ones in one step under StatsWriteGuard, and the old
// records are freed after it unless this thread is itself inside a plan
// (they then stay in the table's memory until the table goes). A COL_NO out
// of range stops the reading with the ATTR_ERR trace: the rows before it
// are applied and the row count is not refreshed.
int64_t reget_table_stats(Table *t) {
  const int nf = t->field_num;
  auto *fresh = static_cast<TsNew *>(mc_alloc0(curr_mem(), sizeof(TsNew) * static_cast<size_t>(nf > 0 ? nf : 1)));
  bool stopped = false;
  try {
    ZPVar id = cata_int_key(t->obj_id);
    CScanHold s(cscan_new(curr_mem(), t->db_id, ts_systab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    if (s->begin()) {
      while (s->next()) {
        const int32_t no = get_field_i4(s.get(), "COL_NO");
        if (no < 0 || no >= nf) {
          reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->name);
          stopped = true;
          break;
        }
        TsNew &n = fresh[no];
        if (n.seen) ts_free_new(n);
        n.seen = true;
        ts_read_bound(t, s.get(), "MAX_VAL", no, &n.max_val);
        ts_read_bound(t, s.get(), "MIN_VAL", no, &n.min_val);
        n.repet_rate = get_field_r8(s.get(), "REPET_RATE");
        n.dispersion = get_field_r8(s.get(), "DISPERSION");
        n.non_null_rate = get_field_r8(s.get(), "NON_NULL_RATE");
        if (!cata_test_null(s.get(), "HISTOGRAM")) {
          char *text = get_field_clob(s.get(), "HISTOGRAM");
          TsFree hold{text};
          parse_stats_text(t, text, no, &n.mcv, &n.histo);
        }
      }
    }
  } catch (...) {
    for (int i = 0; i < nf; i++) ts_free_new(fresh[i]);
    mc_free(fresh);
    throw;
  }
  bool freed_old = false;
  {
    StatsWriteGuard w;
    if (!w.held()) {
      for (int i = 0; i < nf; i++) ts_free_new(fresh[i]);
      mc_free(fresh);
      reg_sys_trace("StatReload", "Table(db_id:%d,tab_id:%d):%s statistics not reloaded: planners busy", t->db_id,
                    t->obj_id, t->name != nullptr ? t->name : "");
      return t->record_num;
    }
    for (int i = 0; i < nf; i++) {
      TsNew &n = fresh[i];
      if (!n.seen) continue;
      Field &f = t->fields[i];
      // Swap: the cached field takes the new values, n keeps the old ones.
      ZPVar mx = f.max_val, mn = f.min_val;
      Mcv *m = f.mcv;
      Histo *h = f.histo;
      f.max_val = n.max_val;
      f.min_val = n.min_val;
      f.repet_rate = n.repet_rate;
      f.dispersion = n.dispersion;
      f.non_null_rate = n.non_null_rate;
      f.mcv = n.mcv;
      f.histo = n.histo;
      n.max_val = mx;
      n.min_val = mn;
      n.mcv = m;
      n.histo = h;
    }
    freed_old = w.may_free();
  }
  if (freed_old)
    for (int i = 0; i < nf; i++) ts_free_new(fresh[i]);
  mc_free(fresh);
  if (!stopped && t->table_type == TAB_HEAP) {
    const int64_t rows = get_table_row_num(t, false, false);
    __atomic_store_n(&t->record_num, rows, __ATOMIC_RELAXED);
  }
  return t->record_num;
}

// Contract: a missing SYS_TABLES row leaves the settings as they are;
// NULL reads as 0.
void reget_table_stat_cfg(Table *t) {
  ZPVar id = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, ts_systab("SYS_TABLES"), "TABLE_ID", &id, false));
  if (!s->begin() || !s->next()) return;
  t->ana_policy = get_field_i4(s.get(), "ANA_POLICY");
  t->ana_period = get_field_i4(s.get(), "ANA_PERIOD");
  t->ana_threshold = get_field_i4(s.get(), "ANA_THRESHOLD");
  t->ana_level = get_field_i4(s.get(), "ANA_LEVEL");
}

// Contract: a COL_NO out of range writes the ATTR_ERR trace and stops; the
// flags set before it stay set.
void reget_table_col_cfg(Table *t) {
  ZPVar id = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, ts_systab("SYS_COLUMNS"), "TABLE_ID", &id, false));
  if (!s->begin()) return;
  while (s->next()) {
    const int32_t no = get_field_i4(s.get(), "COL_NO");
    if (no < 0 || no >= t->field_num) {
      reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->name);
      return;
    }
    t->fields[no].ana_flag = get_field_i1(s.get(), "ANA_FLAG");
  }
}

// Contract: unique and primary-key indexes only, on the cached copy. A
// one-column key makes its column's REPET_RATE 1. In a longer key whose
// columns but one have a known repetition rate r (R / r distinct values) or
// dispersion d, the unknown column gets DISPERSION R / P (P the product of
// the known distinct counts) and REPET_RATE R / DISPERSION. Indexes with a
// function key are left alone: their keys are not table columns.
void compute_field_repeat(Table *t) {
  const double rows = static_cast<double>(t->record_num);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x == nullptr || !(x->is_unique || x->is_primary) || x->key_num < 1) continue;
    bool columns_only = true;
    for (int i = 0; i < x->key_num; i++) {
      const IdxField &k = x->fields[i];
      if (k.func_expr != nullptr || k.field_no < 0 || k.field_no >= t->field_num) columns_only = false;
    }
    if (!columns_only) continue;
    if (x->key_num == 1) {
      t->fields[x->fields[0].field_no].repet_rate = 1;
      continue;
    }
    if (t->record_num == 0) continue;
    double p = 1;
    int known = 0, unknown = -1;
    for (int i = 0; i < x->key_num; i++) {
      const Field &f = t->fields[x->fields[i].field_no];
      if (f.repet_rate != 0) {
        p *= rows / f.repet_rate;
        known++;
      } else if (f.dispersion != 0) {
        p *= f.dispersion;
        known++;
      } else {
        unknown = x->fields[i].field_no;
      }
    }
    if (known != x->key_num - 1 || unknown < 0 || p == 0) continue;
    Field &u = t->fields[unknown];
    u.dispersion = rows / p;
    u.repet_rate = rows / u.dispersion;
  }
}
