// The statistics package's handlers (see bldin_stats.h). Every function
// names its table as "schema.table" (1266 without a schema) and opens it
// IS; the statistics and settings live in SYS_COLUMNS and SYS_TABLES and
// in the cached table, which is reloaded when the caller's transaction
// commits (and the other nodes told), so no reader sees uncommitted
// statistics.
#include "pl/bldin_stats.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "pl/bldin_args.h"
#include "sql/stat_analyze.h"
#include "storage/record.h"
#include "storage/txn_calls.h"
#include "txn/transctl.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace {

constexpr int kActSelect = 0, kActAlter = 26;
constexpr int kNoticeStats = 36, kNoticeSettings = 37;
enum : int32_t { kTime = 1, kImme = 2, kOpti = 4, kMode1 = 8, kMode2 = 16, kOpt1 = 32, kOpt2 = 64, kOpt3 = 128 };

Table *systab(const char *name) { return get_sys_table(0, name); }

// Reload of the cached table at the caller's commit: notice 36 reloads the
// statistics, 37 with argument 0 the settings, 37 with 1 the column flags.
struct Reload {
  Table *t;
  int what;  // 0 statistics, 1 settings, 2 column flags
};
void reload_at_commit(void *arg, bool) {
  auto *r = static_cast<Reload *>(arg);
  if (r->what == 0) {
    ddl_notify(r->t->db_id, r->t->obj_id, kNoticeStats, 0, nullptr);
    reget_table_stats(r->t);
  } else if (r->what == 1) {
    ddl_notify(r->t->db_id, r->t->obj_id, kNoticeSettings, 0, nullptr);
    reget_table_stat_cfg(r->t);
  } else {
    ddl_notify(r->t->db_id, r->t->obj_id, kNoticeSettings, 1, nullptr);
    reget_table_col_cfg(r->t);
  }
}
void reload_later(Table *t, int what) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) {
    Reload r{t, what};
    reload_at_commit(&r, true);
    return;
  }
  Reload *r;
  {
    MutexGuard g(trans_op_mutex(c));
    r = static_cast<Reload *>(mc_alloc(&c->trans_mem.head, sizeof(Reload)));
  }
  r->t = t;
  r->what = what;
  on_trans_commit(reload_at_commit, r);
}

// Contract: the table named by argument i ("schema.table", converted to
// UTF-8): 1266 without a '.', 191 when it does not open (null instead when
// quiet). The session's user needs the action on it (168).
Table *open_named(SysFuncArgs *a, int i, int action, bool quiet, std::string *name_out = nullptr) {
  char *name = bldin_utf8_arg(a, i);
  if (name == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  if (std::strchr(name, '.') == nullptr) zp_raise(ZP_ERROR, ERR_SCH_4009);
  Thd *thd = curr_thd();
  Table *t = open_table(thd->db_id, name, LOCK_IS, -1);
  if (t == nullptr) {
    if (quiet) return nullptr;
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  }
  if (!sys_check_auth(thd->db_id, bldin_session_user(), t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, action))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (name_out != nullptr) *name_out = name;
  return t;
}

bool analysable(const Field &f) { return f.type != nullptr && f.type->compare != nullptr; }

// Contract: the columns a list names: "ALL COLUMNS", "ALL INDEX COLUMNS"
// (key columns of the B-tree indexes, in column order) or names split at
// ',' without trimming (an empty last item ignored; an unknown name 220). A
// column without a compare function raises 237 when strict, else is left
// out.
std::vector<int> column_list(Table *t, const char *list, bool strict) {
  std::vector<int> cols;
  const auto add = [&](int no, const char *name) {
    if (!analysable(t->fields[no])) {
      if (strict) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, name);
      return;
    }
    if (std::find(cols.begin(), cols.end(), no) == cols.end()) cols.push_back(no);
  };
  if (strcasecmp(list, "ALL COLUMNS") == 0) {
    for (int i = 0; i < t->field_num; i++)
      if (!t->fields[i].deleted) add(i, t->fields[i].name ? t->fields[i].name : "");
    return cols;
  }
  if (strcasecmp(list, "ALL INDEX COLUMNS") == 0) {
    std::vector<bool> key(static_cast<size_t>(t->field_num), false);
    foreach_cell(c, t->indexes) {
      const auto *ix = static_cast<const Index *>(lfirst(c));
      if (ix->index_type != IDX_BTREE) continue;
      for (int k = 0; k < ix->key_num; k++)
        if (ix->fields[k].func_expr == nullptr && ix->fields[k].field_no >= 0 && ix->fields[k].field_no < t->field_num)
          key[static_cast<size_t>(ix->fields[k].field_no)] = true;
    }
    for (int i = 0; i < t->field_num; i++)
      if (key[static_cast<size_t>(i)] && !t->fields[i].deleted) add(i, t->fields[i].name ? t->fields[i].name : "");
    return cols;
  }
  std::string s(list);
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const bool last = comma == std::string::npos;
    if (!(last && item.empty())) {
      const int no = get_field_no(t, item.c_str());
      if (no < 0 || t->fields[no].deleted) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, item.c_str());
      add(no, item.c_str());
    }
    if (last) break;
    at = comma + 1;
  }
  return cols;
}

// Marks a cell of a record to be written as NULL by CScan::update.
void set_null(Record *rec, Table *sys, const char *col) {
  const int no = get_field_no(sys, col);
  if (no < 0) return;
  var_set_null(&rec->cols[no]);
  rec->cols[no].flags2 |= 0x02;
}

void free_record(Record *rec) {
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
}

// The settings of automatic analysis as the table's SYS_TABLES row holds
// them (the cached table is reloaded only at the commit, so several calls
// in one transaction build on each other's rows).
struct AnaCfg {
  int32_t policy, period, threshold, level;
};

// Rewrites the ANA_ columns of the table's SYS_TABLES row with what change
// makes of the row's current values; nothing without a row.
template <typename F>
void update_ana_cfg(Table *t, F change) {
  Table *sys = systab("SYS_TABLES");
  ZPVar k = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, sys, "TABLE_ID", &k, true));
  if (!s->begin() || !s->next()) return;
  AnaCfg c{get_field_i4(s.get(), "ANA_POLICY"), get_field_i4(s.get(), "ANA_PERIOD"),
           get_field_i4(s.get(), "ANA_THRESHOLD"), get_field_i4(s.get(), "ANA_LEVEL")};
  change(c);
  Record *rec = make_record(curr_mem(), sys->field_num);
  set_field_i4(rec, sys, "ANA_POLICY", c.policy);
  set_field_i4(rec, sys, "ANA_PERIOD", c.period);
  set_field_i4(rec, sys, "ANA_THRESHOLD", c.threshold);
  set_field_i4(rec, sys, "ANA_LEVEL", c.level);
  s->update(rec);
  free_record(rec);
}

void out_true(ZPVar *r) { bldin_out_bool(r, true); }
void out_false(ZPVar *r) { bldin_out_bool(r, false); }

const char *kPolicyWords[8] = {"TIME/", "IMME/", "OPTI/", "MODE_1/", "MODE_2/", "OPTIMIZE_1", "OPTIMIZE_2", "OPTIMIZE_3"};

// A text from UTF-8 into the set of the session's values (the working set).
std::string to_session(const char *s, size_t n) {
  const Thd *t = curr_thd();
  const CharSet *cs = t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci;
  if (n == 0 || cs == &zp_charset_utf8_general_ci) return std::string(s, n);
  int len = 0;
  char *c = strconv(curr_mem(), &zp_charset_utf8_general_ci, cs, s, static_cast<int>(n), &len);
  std::string out(c, static_cast<size_t>(len));
  mc_free(c);
  return out;
}

std::string fmt(const char *f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

// Contract (table, column list, sample percent, buckets, automatic rate,
// degree): see the file comment; percent NULL 10, above 100 100, below 0 1;
// buckets NULL 0, outside 0..256 100; degree 1..8. A percent of 0 clears
// the listed columns' statistics instead of gathering them. The session's
// user needs ALTER on the table (owners have it).
void bldin_analyze_table(SysFuncArgs *a, ZPVar *) {
  int percent = bldin_null(a, 2) ? 10 : bldin_i4(a, 2);
  if (percent > 100) percent = 100;
  if (percent < 0) percent = 1;
  int buckets = bldin_null(a, 3) ? 0 : bldin_i4(a, 3);
  if (buckets < 0 || buckets > 256) buckets = 100;
  const bool auto_rate = bldin_null(a, 4) || bldin_bool(a, 4);
  int degree = bldin_null(a, 5) ? 1 : bldin_i4(a, 5);
  degree = std::clamp(degree, 1, 8);
  Table *t = open_named(a, 0, kActAlter, false);
  store_rows(&t->record_num, get_table_row_num(t, true, true));
  char *list = bldin_utf8_arg(a, 1);
  if (list == nullptr || list[0] == 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, "");
  std::vector<int> cols = column_list(t, list, true);
  if (!cols.empty() && percent >= 1) {
    do_analyze_table(t, cols.data(), static_cast<int>(cols.size()), percent, buckets, auto_rate, degree);
  } else {
    Table *sys = systab("SYS_COLUMNS");
    ZPVar k = cata_int_key(t->obj_id);
    CScanHold s(cscan_new(curr_mem(), t->db_id, sys, "TABLE_ID", &k, true));
    if (s->begin()) {
      while (s->next()) {
        const int no = get_field_i4(s.get(), "COL_NO");
        if (std::find(cols.begin(), cols.end(), no) == cols.end()) continue;
        Record *rec = make_record(curr_mem(), sys->field_num);
        for (const char *c : {"MAX_VAL", "MIN_VAL", "REPET_RATE", "DISPERSION", "NON_NULL_RATE", "HISTOGRAM"})
          set_null(rec, sys, c);
        s->update(rec);
        free_record(rec);
      }
    }
  }
  reload_later(t, 0);
}

// Contract (table, column, max, min, repeat rate, dispersion, non-null
// rate): FALSE when the table or column is NULL, when all of max, min,
// repeat rate and dispersion are NULL, or when the table or column is not
// there; a max or min text that the column's type does not take raises
// 578. NULL arguments leave their columns; the non-null rate is clamped to
// 0..1.
void bldin_set_stat_info(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_null(a, 1) ||
      (bldin_null(a, 2) && bldin_null(a, 3) && bldin_null(a, 4) && bldin_null(a, 5)))
    return out_false(r);
  Table *t = open_named(a, 0, kActAlter, true);
  if (t == nullptr) return out_false(r);
  char *col = bldin_utf8_arg(a, 1);
  int no = -1;
  for (int i = 0; i < t->field_num && no < 0; i++) {
    const char *n = t->fields[i].name;
    if (n != nullptr && (g_cata_caps ? strcasecmp(n, col) == 0 : std::strcmp(n, col) == 0)) no = i;
  }
  if (no < 0) return out_false(r);
  char *max = bldin_utf8_arg(a, 2), *min = bldin_utf8_arg(a, 3);
  for (char *v : {max, min}) {
    if (v == nullptr) continue;
    ZPVar probe{};
    if (!stats_value_from_text(t, no, v, curr_mem(), &probe)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    stats_value_free(&probe);
  }
  Table *sys = systab("SYS_COLUMNS");
  ZPVar k = cata_int_key(t->obj_id);
  ZPVar kn = cata_str_key(t->fields[no].name);
  CScanHold s(cscan_new(curr_mem(), t->db_id, sys, "TABLE_ID", &k, true));
  s->add_key("COL_NAME", &kn);
  if (s->begin() && s->next()) {
    Record *rec = make_record(curr_mem(), sys->field_num);
    if (max != nullptr) set_field_str(rec, sys, "MAX_VAL", max);
    if (min != nullptr) set_field_str(rec, sys, "MIN_VAL", min);
    if (!bldin_null(a, 4)) set_field_r8(rec, sys, "REPET_RATE", bldin_arg(a, 4)->val.f8);
    if (!bldin_null(a, 5)) set_field_r8(rec, sys, "DISPERSION", bldin_arg(a, 5)->val.f8);
    if (!bldin_null(a, 6)) set_field_r8(rec, sys, "NON_NULL_RATE", std::clamp(bldin_arg(a, 6)->val.f8, 0.0, 1.0));
    s->update(rec);
    free_record(rec);
  }
  reload_later(t, 0);
  out_true(r);
}

// Contract (table, scheme, on): FALSE when one is NULL; "ALL" or the
// ','-separated items TIME, IMME, OPTI (case-insensitive, not trimmed;
// others ignored) set or clear their ANA_POLICY bits.
void bldin_set_analyze_scheme(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_null(a, 1) || bldin_null(a, 2)) return out_false(r);
  Table *t = open_named(a, 0, kActAlter, false);
  const bool on = bldin_bool(a, 2);
  std::string scheme(reinterpret_cast<const char *>(bldin_bytes(a, 1)), bldin_len(a, 1));
  int32_t bits = 0;
  if (strcasecmp(scheme.c_str(), "ALL") == 0) {
    bits = kTime | kImme | kOpti;
  } else {
    size_t at = 0;
    for (;;) {
      const size_t comma = scheme.find(',', at);
      const std::string item = scheme.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (strcasecmp(item.c_str(), "TIME") == 0) bits |= kTime;
      if (strcasecmp(item.c_str(), "IMME") == 0) bits |= kImme;
      if (strcasecmp(item.c_str(), "OPTI") == 0) bits |= kOpti;
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  update_ana_cfg(t, [&](AnaCfg &c) { c.policy = on ? (c.policy | bits) : (c.policy & ~bits); });
  reload_later(t, 1);
  out_true(r);
}

// Contract (table, mode, threshold, level; each one signed byte): mode 1
// or 2 sets MODE_1 or MODE_2, another value clears both; the threshold 0
// or clamped to 1..100, the level 0 or clamped to 1..6.
void bldin_set_analyze_param(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return out_false(r);
  Table *t = open_named(a, 0, kActAlter, false);
  update_ana_cfg(t, [&](AnaCfg &c) {
    if (!bldin_null(a, 1)) {
      const int8_t m = static_cast<int8_t>(bldin_arg(a, 1)->val.bytes[0]);
      c.policy &= ~(kMode1 | kMode2);
      if (m == 1) c.policy |= kMode1;
      if (m == 2) c.policy |= kMode2;
    }
    if (!bldin_null(a, 2)) {
      const int8_t v = static_cast<int8_t>(bldin_arg(a, 2)->val.bytes[0]);
      c.threshold = v == 0 ? 0 : std::clamp<int32_t>(v, 1, 100);
    }
    if (!bldin_null(a, 3)) {
      const int8_t v = static_cast<int8_t>(bldin_arg(a, 3)->val.bytes[0]);
      c.level = v == 0 ? 0 : std::clamp<int32_t>(v, 1, 6);
    }
  });
  reload_later(t, 1);
  out_true(r);
}

// Contract (table, period as 16 bits, optimize mode as one byte): the
// period clamped to 30..1440 minutes; mode 1, 2 or 3 leaves exactly its
// trigger (TIME, IMME, OPTI) on with the MODE bits and sets its optimize
// mark; another mode clears the three marks.
void bldin_set_analyze_optimize(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return out_false(r);
  Table *t = open_named(a, 0, kActAlter, false);
  update_ana_cfg(t, [&](AnaCfg &c) {
    if (!bldin_null(a, 1)) {
      int16_t p;
      std::memcpy(&p, bldin_arg(a, 1)->val.bytes, 2);
      c.period = std::clamp<int32_t>(p, 30, 1440);
    }
    if (!bldin_null(a, 2)) {
      const uint8_t m = static_cast<uint8_t>(bldin_arg(a, 2)->val.bytes[0]);
      const int32_t low = c.policy & 0xFF, high = c.policy & ~0xFF;
      if (m == 1)
        c.policy = high | (low & (kTime | kMode1 | kMode2)) | kTime | kOpt1;
      else if (m == 2)
        c.policy = high | (low & (kImme | kMode1 | kMode2)) | kImme | kOpt2;
      else if (m == 3)
        c.policy = high | (low & (kOpti | kMode1 | kMode2)) | kOpti | kOpt3;
      else
        c.policy &= ~(kOpt1 | kOpt2 | kOpt3);
    }
  });
  reload_later(t, 1);
  out_true(r);
}

// Contract (table, column list, flag): FALSE when one is NULL; a flag of 3
// or more becomes 0; each listed analysable column's ANA_FLAG is set.
void bldin_set_analyze_columns(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0) || bldin_null(a, 1) || bldin_null(a, 2)) return out_false(r);
  uint8_t flag = static_cast<uint8_t>(bldin_arg(a, 2)->val.bytes[0]);
  if (flag >= 3) flag = 0;
  Table *t = open_named(a, 0, kActAlter, false);
  std::vector<int> cols = column_list(t, bldin_utf8_arg(a, 1), false);
  Table *sys = systab("SYS_COLUMNS");
  ZPVar k = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, sys, "TABLE_ID", &k, true));
  if (s->begin()) {
    while (s->next()) {
      const int no = get_field_i4(s.get(), "COL_NO");
      if (std::find(cols.begin(), cols.end(), no) == cols.end()) continue;
      Record *rec = make_record(curr_mem(), sys->field_num);
      set_field_i1(rec, sys, "ANA_FLAG", static_cast<signed char>(flag));
      s->update(rec);
      free_record(rec);
    }
  }
  reload_later(t, 2);
  out_true(r);
}

// Contract (table): NULL gives NULL; the session's user needs SELECT on the
// table. The report: the row count, the settings, then one line per column
// that is not deleted, virtual, hidden or a large object.
void bldin_get_stat_info(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  std::string given(reinterpret_cast<const char *>(bldin_bytes(a, 0)), bldin_len(a, 0));
  Table *t = open_named(a, 0, kActSelect, false);
  std::string out = "TABLE(" + given + ") ";
  char buf[160];
  std::snprintf(buf, sizeof buf, "TOTAL ROW NUM: %lld\r\n", static_cast<long long>(t->record_num));
  out += buf;
  out += "ANALYZE PARAMS: policy=>";
  for (int b = 0; b < 8; b++)
    if (t->ana_policy & (1 << b)) out += kPolicyWords[b];
  std::snprintf(buf, sizeof buf, "  threshold=>%d  level=>%d  period=>%d\r\n", t->ana_threshold, t->ana_level,
                t->ana_period);
  out += buf;
  out += "COLUMNS ATTRIBUTES:\r\n";
  StatsReadGuard reading;
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted || f.is_virtual || f.hidden || f.is_lob) continue;
    const char *nm = f.name != nullptr ? f.name : "";
    const std::string name = to_session(nm, std::strlen(nm));
    out += "col_no:" + std::to_string(i) + "  col_name:" + name + "  type_name:" + (f.type_name ? f.type_name : "") +
           " ana_flag:" + std::to_string(f.ana_flag) + "  repeat:" + fmt("%g", f.repet_rate) +
           " dist:" + fmt("%g", f.dispersion);
    for (int which = 0; which < 2; which++) {
      const ZPVar *v = which == 0 ? &f.min_val : &f.max_val;
      if (var_is_null(v)) continue;
      char *text = stats_value_text(t, i, v, STATS_VALUE_TEXT_MAX);
      if (text == nullptr) continue;
      out += which == 0 ? " min_val:" : " max_val:";
      out += to_session(text, std::strlen(text));
      mc_free(text);
    }
    if (f.non_null_rate > 0) out += " non_null_rate:" + fmt("%g", f.non_null_rate);
    if (f.mcv != nullptr && f.mcv->count > 0) {
      out += " most_common_vals_frqs:[";
      for (int m = 0; m < f.mcv->count; m++) {
        char *text = stats_value_text(t, i, &f.mcv->values[m], STATS_VALUE_TEXT_MAX);
        if (m > 0) out += ",";
        out += "{";
        out += text != nullptr ? text : "";
        out += "," + fmt("%g", f.mcv->frequencies[m]) + "}";
        mc_free(text);
      }
      out += "]";
    }
    if (f.histo != nullptr && f.histo->count > 0) {
      out += " histogram_bounds:[";
      for (int h = 0; h < f.histo->count; h++) {
        char *text = stats_value_text(t, i, &f.histo->bounds[h], STATS_VALUE_TEXT_MAX);
        if (h > 0) out += ",";
        out += text != nullptr ? text : "";
        mc_free(text);
      }
      out += "]";
    }
    out += "\r\n";
  }
  SetStr(r, out.data(), static_cast<int>(out.size()));
  r->flags |= VAR_NOTNULL;
}
