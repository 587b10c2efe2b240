// The CREATE TABLE text of a wide table: table2sql (placeholder, as export
// writes it) of a table of 100 columns (comments and defaults on a third of
// them), 10 constraints (a primary key, unique keys, checks and a foreign
// key) and 100 range partitions, made once through the dispatcher in an
// in-process catalog. The anchor, run side by side, appends the same
// columns (quoted name, type text and length) and the partition names from
// the open Table record alone, without a catalog read, to the same kind of
// text buffer. The goal is table2sql within five times the anchor's time.
// BM_CatalogCursorsFloor runs the four catalog cursors table2sql needs
// (the column comments and defaults, the constraints, the partition bounds
// and the table comment exist only in catalog rows) with nothing read from
// their rows: the part of the time no text writer can avoid.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>

#include "bench_cata_env.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/process.h"
#include "frame/memctx.h"
#include "sql/ddl_text.h"
#include "sql/dispatch.h"
#include "txn/glock.h"
#include "types/cast.h"
#include "types/registry.h"

namespace {

constexpr int kCols = 100;
constexpr int kPartis = 100;

std::string g_why;  // why the table could not be made

// The wide table's CREATE TABLE text and its parent's.
std::string wide_table_sql() {
  std::string s = "CREATE TABLE BW (";
  for (int i = 0; i < kCols; i++) {
    if (i > 0) s += ", ";
    const std::string n = "C" + std::to_string(i);
    switch (i % 3) {
      case 0: s += n + " INTEGER NOT NULL"; break;
      case 1: s += n + " VARCHAR(40) DEFAULT 'v" + std::to_string(i) + "' COMMENT 'column ''" + n + "'''"; break;
      default: s += n + " NUMERIC(12,2)"; break;
    }
  }
  s += ", PRIMARY KEY (C0)";
  for (int i = 1; i <= 4; i++) s += ", UNIQUE (C" + std::to_string(3 * i) + ", C" + std::to_string(3 * i + 1) + ")";
  for (int i = 1; i <= 4; i++) s += ", CONSTRAINT BW_CK" + std::to_string(i) + " CHECK (C" + std::to_string(3 * i + 2) + " > 0)";
  s += ", CONSTRAINT BW_FK FOREIGN KEY (C30) REFERENCES BP(ID)) PARTITION BY RANGE(C0) PARTITIONS(";
  for (int p = 0; p < kPartis; p++) {
    if (p > 0) s += ", ";
    s += "P" + std::to_string(p) + " VALUES LESS THAN(" + (p + 1 < kPartis ? std::to_string((p + 1) * 1000) : "MAXVALUES") + ")";
  }
  s += ") COMMENT 'wide'";
  return s;
}

Table *open_bw() {
  TransCtl *b = bench_cata::begin_trans(true);
  Table *t = open_table(1, "BW", LOCK_IS, 10000);
  tx_model->commit_trans(b);
  return t;
}

bool env() {
  static bool ok = [] {
    bench_cata::boot("ddl_text", 4096, 64);
    // The catalog's home (the working directory boot entered) holds its
    // spaces and redo, gigabytes: it goes with the process.
    static std::string home = [] {
      char cwd[PATH_MAX];
      return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
    }();
    if (home.rfind("/tmp/zp_bench_ddl_text_", 0) == 0)
      std::atexit([] { (void)!std::system(("rm -rf '" + home + "'").c_str()); });
    init_glock_mgr(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
    init_table_mgr();
    init_converts_map();
    init_buildin_aggrs();
    init_buildin_mthds();
    Thd *t = curr_thd();
    t->db_id = 1;
    t->schema_id = 1;
    t->user_id = -1;
    t->sess_cset = &zp_charset_utf8_general_ci;
    try {
      TransCtl *b = bench_cata::begin_trans(false);
      char cs[] = "UTF8.UTF8_GENERAL_CI";
      reg_database(1, "SYSTEM", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true,
                   0, 0);
      create_schema(1, 1, "SYSDBA", 1, false);
      tx_model->commit_trans(b);
    } catch (const ZPEx &) {
      g_why = std::string("the database row: ") + t->err_msg;
      return false;
    }
    if (!exec_sql("CREATE TABLE BP (ID INTEGER PRIMARY KEY)", 0)) {
      g_why = std::string("CREATE TABLE BP: ") + t->err_msg;
      return false;
    }
    if (!exec_sql(wide_table_sql().c_str(), 0)) {
      g_why = std::string("CREATE TABLE BW: ") + t->err_msg;
      return false;
    }
    if (open_bw() == nullptr) {
      g_why = "BW does not open";
      return false;
    }
    return true;
  }();
  return ok;
}

// The anchor's text: what the open record alone gives.
void append_from_record(Table *t, XString &out) {
  out += "CREATE TABLE %s (\n";
  char buf[32];
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (i > 0) out += ",\n";
    out += "\"";
    out += f.name;
    out += "\" ";
    out += f.type_name;
    if (f.scale != -1) {
      std::snprintf(buf, sizeof buf, "(%d)", f.scale & 0xffff);
      out += buf;
    }
    if (f.not_null) out += " NOT NULL ";
  }
  out += "\n)\nPARTITION BY RANGE(\"C0\") PARTITIONS(\n";
  for (int p = 0; p < t->parti_num; p++) {
    if (p > 0) out += ",\n";
    out += "\"";
    out += t->parti_names[p];
    out += "\"";
  }
  out += "\n)\n;\n";
}

template <class F>
void rounds(benchmark::State &st, F body) {
  if (!env()) {
    st.SkipWithError(g_why.c_str());
    return;
  }
  Table *t = open_bw();
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  size_t bytes = 0;
  for (auto _ : st) {
    TransCtl *b = bench_cata::begin_trans(true);
    try {
      bytes = body(t);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(b);
      st.SkipWithError(("raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(b);
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  st.counters["text_bytes"] = static_cast<double>(bytes);
  st.SetItemsProcessed(st.iterations());
}

void BM_RecordTextAnchor(benchmark::State &st) {
  rounds(st, [](Table *t) {
    XString out;
    append_from_record(t, out);
    char *s = out.tostr();
    benchmark::DoNotOptimize(s);
    return static_cast<size_t>(out.len);
  });
}
BENCHMARK(BM_RecordTextAnchor);

// The catalog reads table2sql cannot leave out, alone: the four cursors
// over the table's SYS_COLUMNS, SYS_CONSTRAINTS, SYS_PARTIS and SYS_TABLES
// rows, each row stepped over and nothing read from it.
void BM_CatalogCursorsFloor(benchmark::State &st) {
  rounds(st, [](Table *t) {
    size_t n = 0;
    for (const char *tn : {"SYS_COLUMNS", "SYS_CONSTRAINTS", "SYS_PARTIS", "SYS_TABLES"}) {
      ZPVar k = cata_int_key(t->obj_id);
      CScanHold s(cscan_new(curr_mem(), 1, get_sys_table(0, tn), "TABLE_ID", &k, false));
      if (s->begin())
        while (s->next()) n++;
    }
    return n;
  });
}
BENCHMARK(BM_CatalogCursorsFloor);

void BM_Table2sql(benchmark::State &st) {
  rounds(st, [](Table *t) {
    char *s = table2sql(t, true, false);
    benchmark::DoNotOptimize(s);
    return std::strlen(s);
  });
}
BENCHMARK(BM_Table2sql);

}  // namespace
