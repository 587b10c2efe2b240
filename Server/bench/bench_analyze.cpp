// Expression analysis against parsing: 200 "SELECT <expr>" texts (literals
// of every kind, casts of constants and nested casts) are parsed by the
// anchor and analysed, from their parsed trees, by the measured run. Goal:
// the analysis takes at most 1.5 times the parse.
//
// Whole SELECTs over three cached tables (a three-table join, ten
// predicates, GROUP BY, ORDER BY, LIMIT): parsed by their own anchor, then
// analysed (tables opened IS under their object locks in a read-only
// transaction per round). Goal: the analysis takes at most twice the parse.
//
// Data-changing statements over the same tables (a 100-row INSERT ...
// VALUES, an UPDATE with three SET items and an IN list of 1000 constants,
// a DELETE with a FROM list of two tables): parsed by their anchor, then analysed (tables
// opened IX in a transaction per round). Goal: the analysis takes at most
// twice the parse.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_plan_env.h"
#include "catalog/analysis_iface.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/analyze_dml.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/registry.h"
#include "storage/ctlfile.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/type_table.h"

namespace {

std::vector<std::string> make_texts() {
  std::vector<std::string> v;
  for (int i = 0; v.size() < 200; i++) {
    std::string n = std::to_string(i);
    switch (i % 10) {
      case 0: v.push_back("SELECT " + std::to_string(i * 977)); break;
      case 1: v.push_back("SELECT " + n + ".25"); break;
      case 2: v.push_back("SELECT 'text number " + n + "'"); break;
      case 3: v.push_back("SELECT X'" + n + "ABCDEF'"); break;
      case 4: v.push_back("SELECT CAST(" + n + " AS NUMERIC(10,2))"); break;
      case 5: v.push_back("SELECT CAST('" + n + "' AS INTEGER)"); break;
      case 6: v.push_back("SELECT CAST(CAST(" + n + " AS CHAR(10)) AS BIGINT)"); break;
      case 7: v.push_back("SELECT CAST(CAST(CAST(" + n + ".5 AS DOUBLE) AS NUMERIC(12,3)) AS CHAR(20))"); break;
      case 8: v.push_back(i % 20 == 8 ? "SELECT TRUE" : "SELECT NULL IS NULL"); break;
      default: v.push_back("SELECT 1234567890123456789012345678901234567" + n + "::DOUBLE"); break;
    }
  }
  return v;
}

struct Env {
  DBC dbc{};
  std::vector<std::string> texts = make_texts();
  Env() {
    init_mem_mgr();
    g_cata_caps = true;
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_converts_map();
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    curr_thd()->conn = &dbc;
    curr_thd()->sess_cset = &zp_charset_utf8_general_ci;
  }
};

Env &env() {
  static Env e;
  return e;
}

// Runs f with a private arena as the current context, emptied after each
// iteration.
template <class F>
void in_arena(benchmark::State &state, F f) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    f();
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(env().texts.size()));
}

// Anchor: the parse of the 200 texts.
void BM_ParseAnchor(benchmark::State &state) {
  Env &e = env();
  in_arena(state, [&] {
    for (const std::string &t : e.texts) benchmark::DoNotOptimize(parse_request(&e.dbc, t.c_str()));
  });
}
BENCHMARK(BM_ParseAnchor);

// The analysis of the first target of each parsed text over a new query.
void BM_Analyse(benchmark::State &state) {
  Env &e = env();
  BinMem *trees = create_bin_mem(curr_mem(), 64 * 1024, false, 98);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &trees->head;
  std::vector<Node *> exprs;
  for (const std::string &t : e.texts) {
    List *l = parse_request(&e.dbc, t.c_str());
    SelectStmt *s = static_cast<SelectStmt *>(lfirst(l));
    exprs.push_back(static_cast<TargetNode *>(lfirst(s->target_list))->expr);
  }
  curr_thd()->curr_mem = saved;
  in_arena(state, [&] {
    for (Node *n : exprs) {
      Query *q = new_node<Query>(T_Query);
      q->kind = QRY_SELECT;
      q->level = q;
      benchmark::DoNotOptimize(parse_expr(q, n));
    }
  });
  destroy_mem_ctx(&trees->head);
}
BENCHMARK(BM_Analyse);


// ---- whole SELECTs over cached tables ------------------------------------------------------

constexpr int kDb = 1;
constexpr int kSchema = 7;

struct ColDef {
  const char *name;
  TypeID type;
  int32_t scale;
};

// A loaded ordinary table as the loader leaves it: cached by name and id
// and on the open-table list.
void cache_table(Table &t, int id, const char *name, std::initializer_list<ColDef> cols) {
  t.obj_type = OBJ_TABLE;
  t.db_id = kDb;
  t.schema_id = kSchema;
  t.obj_id = id;
  t.name = const_cast<char *>(name);
  t.subparti_num = 1;
  t.gsto_nos = &t.gsto_no;
  t.acl_mask = 15;
  t.field_num = static_cast<int32_t>(cols.size());
  t.fields = new Field[cols.size()]();
  int i = 0;
  for (const ColDef &c : cols) {
    Field &f = t.fields[i++];
    f.name = const_cast<char *>(c.name);
    f.type = get_type(c.type);
    f.scale = c.scale;
  }
  cache_add_obj(kDb, kSchema, t.name, &t);
  add_opened_table(&t);
}

Table g_t, g_u, g_s;

void select_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    env();
    bench_plan::start_catalog();
    cache_table(g_t, 5001, "T", {{"A", TID_I4, -1}, {"B", TID_I4, -1}, {"C", TID_I4, -1}, {"K", TID_I4, -1},
                                 {"M", TID_NUM, (10 << 16) | 2}});
    cache_table(g_u, 5002, "U", {{"B", TID_I4, -1}, {"K", TID_I4, -1}, {"N", TID_NUM, (12 << 16) | 4}});
    cache_table(g_s, 5003, "S", {{"X", TID_CHAR, 10}, {"Y", TID_I4, -1}});
  });
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  t->db_id = kDb;
  t->schema_id = kSchema;
  t->conn = &env().dbc;
}

std::vector<std::string> make_selects() {
  std::vector<std::string> v;
  for (int i = 0; v.size() < 40; i++) {
    std::string n = std::to_string(i);
    std::string preds = "t.a > " + n + " AND t.b < 1000 AND t.c <> " + n + " AND u.n >= 1.5 AND t.m <= 99.25" +
                        " AND s.x = 'x" + n + "' AND s.y BETWEEN 1 AND 50 AND t.k IS NOT NULL AND u.b > t.a" +
                        " AND (t.c = 3 OR t.c = " + n + ")";
    if (i % 2 == 0)
      v.push_back("SELECT t.a, u.n, s.x, t.m FROM t JOIN u ON t.k = u.k JOIN s ON s.y = t.b WHERE " + preds +
                  " ORDER BY t.a DESC, s.x LIMIT " + std::to_string(10 + i));
    else
      v.push_back("SELECT t.a, t.b, u.n FROM t, u, s WHERE t.k = u.k AND s.y = t.b AND " + preds +
                  " GROUP BY t.a, t.b, u.n ORDER BY t.b, u.n LIMIT 20 OFFSET " + n);
  }
  return v;
}

// Parses the texts once per round in a context reset between rounds (the
// anchor of the analysis benchmarks); mem_id names the context.
void run_parse(benchmark::State &state, const std::vector<std::string> &texts, int mem_id) {
  Env &e = env();
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, mem_id);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    for (const std::string &t : texts) benchmark::DoNotOptimize(parse_request(&e.dbc, t.c_str()));
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

// Parses the texts once, then analyses the trees with analyse once per
// round inside one read-only transaction (the bench keeps no redo log;
// analysis writes nothing, the IX locks are taken all the same), in a
// context reset between rounds. An error ends the benchmark with its number.
template <class Analyse>
void run_analysis(benchmark::State &state, const std::vector<std::string> &texts, int tree_mem_id, int mem_id,
                  Analyse analyse) {
  Env &e = env();
  BinMem *trees = create_bin_mem(curr_mem(), 64 * 1024, false, tree_mem_id);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &trees->head;
  std::vector<Node *> stmts;
  for (const std::string &t : texts) stmts.push_back(static_cast<Node *>(lfirst(parse_request(&e.dbc, t.c_str()))));
  curr_thd()->curr_mem = saved;
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, mem_id);
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      for (Node *n : stmts) benchmark::DoNotOptimize(analyse(n));
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("analysis raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  destroy_mem_ctx(&trees->head);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

// Anchor: the parse of the 40 SELECTs.
void BM_SelectParseAnchor(benchmark::State &state) {
  select_env();
  static const std::vector<std::string> texts = make_selects();
  run_parse(state, texts, 97);
}
BENCHMARK(BM_SelectParseAnchor);

// The analysis of the parsed SELECTs, one read-only transaction per round.
void BM_SelectAnalyse(benchmark::State &state) {
  select_env();
  static const std::vector<std::string> texts = make_selects();
  run_analysis(state, texts, 96, 95, [](Node *n) { return parse_select(nullptr, n, 0, nullptr); });
}
BENCHMARK(BM_SelectAnalyse);

// ---- INSERT, UPDATE and DELETE -------------------------------------------------------------

std::vector<std::string> make_dml() {
  std::string ins = "INSERT INTO t (a, b, c, k, m) VALUES ";
  for (int i = 0; i < 100; i++) {
    std::string n = std::to_string(i);
    ins += (i ? ", (" : "(") + n + ", " + n + " + 1, " + std::to_string(i * 7) + ", DEFAULT, " + n + ".25)";
  }
  std::string upd = "UPDATE t SET a = a + 1, b = u.b, m = 2.5 FROM u WHERE t.k = u.k AND t.c IN (";
  for (int i = 0; i < 1000; i++) upd += (i ? ", " : "") + std::to_string(i * 3);
  upd += ")";
  std::string del = "DELETE FROM t FROM u, s WHERE t.k = u.k AND s.y = t.b AND u.n > 1.5 AND s.x = 'x'";
  return {ins, upd, del};
}

Query *analyse_dml(Node *n) {
  switch (n->tag) {
    case T_InsertStmt: return parse_insert(n, PREP_DIRECT, nullptr);
    case T_UpdateStmt: return parse_update(n, PREP_DIRECT, nullptr);
    default: return parse_delete(n, PREP_DIRECT, nullptr);
  }
}

// Anchor: the parse of the three statements.
void BM_DmlParseAnchor(benchmark::State &state) {
  select_env();
  static const std::vector<std::string> texts = make_dml();
  run_parse(state, texts, 94);
}
BENCHMARK(BM_DmlParseAnchor);

// The analysis of the parsed statements, one transaction per round.
void BM_DmlAnalyse(benchmark::State &state) {
  select_env();
  static const std::vector<std::string> texts = make_dml();
  run_analysis(state, texts, 93, 92, analyse_dml);
}
BENCHMARK(BM_DmlAnalyse);

}  // namespace
