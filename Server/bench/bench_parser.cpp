// Lexer and parser speed over typical short statements (queries, inserts and
// DDL), reported as statements per second and bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"

namespace {

// Times three depths of the SQL front end: the token function alone, the parser driver over empty
// statements, and full parses of SELECT texts. Each scan starts from a new LexInfo made by lex_of,
// which points into the caller's string. The token and SELECT benchmarks switch the thread to a
// private memory context, reset it after each round and put the earlier one back at the end.
// Statement and byte totals become rates once the timed loop is over.
const std::vector<std::string> &corpus() {
  static const std::vector<std::string> texts = {
      "select * from t where id = 42",
      "SELECT a.name, b.total FROM customers a JOIN orders b ON a.id = b.cust_id WHERE b.total > 100.5 ORDER BY 2 DESC",
      "select count(*), dept from emp group by dept having count(*) > 3",
      "select x from t1 where y in (select y from t2 where z like 'abc%') limit 10",
      "insert into t values (1, 'one', 1.5e3, X'1F')",
      "INSERT INTO orders(id, cust_id, total, note) VALUES (1001, 7, 99.95, N'it''s ok')",
      "update t set a = a + 1, b = 'x' where id between 1 and 100",
      "delete from t where created < '2024-01-01' -- old rows",
      "create table t (id int primary key, name varchar(100) not null, price double precision)",
      "create index ix_t_name on t(name)",
      "alter table t add column c2 number(10, 2) default 0",
      "drop table if exists \"My Table\" cascade",
  };
  return texts;
}

// The returned LexInfo borrows the buffer of s without copying it, so s must stay alive and
// unchanged until scanning ends.
LexInfo lex_of(const std::string &s) {
  LexInfo lex{};
  lex.thd = curr_thd();
  lex.is_request = 1;
  lex.cset = &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = s.c_str();
  return lex;
}

// Every token of every statement through the parser's token function.
void BM_Lex(benchmark::State &state) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  int64_t bytes = 0, stmts = 0;
  for (auto _ : state) {
    for (const std::string &s : corpus()) {
      LexInfo lex = lex_of(s);
      TokVal v;
      TokLoc l;
      // Token code 0 marks the end of the text. The body is empty because the call itself is the
      // measured work.
      while (base_yylex(&v, &l, &lex) != 0) {
      }
      bytes += static_cast<int64_t>(s.size());
      ++stmts;
    }
    // This flag lives in the parser's thread state, not in LexInfo, so a new LexInfo does not
    // clear it.
    parse_thd_state()->kw_filter = 0;
    ctx->head.reset(&ctx->head);
  }
  // Put the earlier context back before destroying this one, or the thread would be left pointing
  // at freed memory.
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  state.SetBytesProcessed(bytes);
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(stmts), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lex);

// The parser driver over a run of statements (only what the grammar accepts
// so far is parsed: empty statements between separators).
void BM_ParseDriver(benchmark::State &state) {
  std::string text;
  // Each piece is 12 bytes, 12,000 in all. The newline ends the "--" comment; without it the first
  // comment would swallow every later separator.
  for (int i = 0; i < 1000; ++i) text += " ; -- empty\n";
  int64_t stmts = 0;
  for (auto _ : state) {
    LexInfo lex = lex_of(text);
    List *result = nullptr;
    benchmark::DoNotOptimize(psql_yyparse(&result, &lex));
    // Must match the number of pieces built above.
    stmts += 1000;
  }
  // Every iteration parses the same text, so bytes are iterations times its length, with no
  // running total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(stmts), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseDriver);

// Whole SELECT statements through the parser, one parse per statement, the
// trees freed with their memory context after every round.
void BM_ParseSelect(benchmark::State &state) {
  static const std::vector<std::string> selects = {
      "select * from t where id = 42",
      "SELECT a.name, b.total FROM customers a JOIN orders b ON a.id = b.cust_id WHERE b.total > 100.5 ORDER BY 2 DESC",
      "select count(*), dept from emp group by dept having count(*) > 3",
      "select x from t1 where y in (select y from t2 where z like 'abc%') limit 10",
      "select a, b from t where a between 1 and 10 and b is not null order by a limit 5 offset 10",
      "select case when a > 0 then 'p' else 'n' end, nvl(b, 0), cast(c as varchar(20)) from t",
  };
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  int64_t bytes = 0, stmts = 0;
  for (auto _ : state) {
    for (const std::string &s : selects) {
      LexInfo lex = lex_of(s);
      List *result = nullptr;
      benchmark::DoNotOptimize(psql_yyparse(&result, &lex));
      bytes += static_cast<int64_t>(s.size());
      ++stmts;
    }
    parse_thd_state()->kw_filter = 0;
    // Runs after the whole round, so the trees of all six statements are held together until here.
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  state.SetBytesProcessed(bytes);
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(stmts), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseSelect);

}  // namespace
