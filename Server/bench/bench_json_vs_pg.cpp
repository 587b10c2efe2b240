// JSON columns over a table of 1,000,000 documents, this server beside
// PostgreSQL 15 jsonb (both in temporary directories on free loopback ports,
// the same documents and statements):
// - the table: id INT, j JSON (PostgreSQL: jsonb), documents of about 250
//   bytes (id, name, three tags, addr {city, zip}, score), loaded by 1,000
//   INSERTs of 1,000 rows; the load's rows per second of each side is
//   printed as it ends;
// - SUM(LENGTH(j->>'$.name')) with two references (SUM(id) without JSON,
//   and the first member's lookup), COUNT(*) WHERE j->>'$.addr.city' = 'c7' and
//   COUNT(JSON_EXTRACT(j, '$.tags[*]')) beside PostgreSQL's ->> and
//   jsonb_path_query_array;
// - JSON_ARRAYAGG(id) and JSON_OBJECTAGG(name, id), whole and in 1,000
//   groups, beside jsonb_agg and jsonb_object_agg; JSON_CONTAINS(j, a
//   constant) beside @> without an index; SUM(JSON_VALUE(j, '$.id'
//   RETURNING INTEGER)) beside (j->>'id')::int; an UPDATE of 100,000 rows
//   by JSON_SET beside jsonb_set (the rows per second count the table's
//   rows for every case);
// - without a server: the text walk of '$.name', '$.addr.city' and
//   '$.tags[*]' over 1,000 such documents in their stored text;
// - a second table of ZP_BENCH_BIG_DOCS documents of 1 MB (100 by default,
//   to keep the disk use of both sides near 100 MB each), loaded one INSERT
//   a document; its MB per second is printed.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pair_queries.h"
#include "types/json/json_sql.h"

namespace {

const char kPassword[] = "Bench#Json148";
constexpr long kRows = 1000000;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

std::string doc(long i) {
  static const char *tags[] = {"red", "green", "blue", "cyan", "magenta", "yellow", "black"};
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "{\"id\": %ld, \"name\": \"customer-%07ld-%s\", \"tags\": [\"%s\", \"%s\", \"%s\"], "
                "\"addr\": {\"city\": \"c%ld\", \"zip\": \"%05ld\", \"street\": \"%ld Long Street Name Avenue\"}, "
                "\"score\": %ld.%02ld, \"active\": %s, \"note\": \"some filler text for width\"}",
                i, i, tags[i % 7], tags[i % 7], tags[(i + 1) % 7], tags[(i + 3) % 7], i % 100, i % 99991, i % 977,
                i % 1000, i % 100, i % 2 ? "true" : "false");
  return buf;
}

std::string row_values(long i) { return "(" + std::to_string(i) + ", '" + doc(i) + "')"; }

const pair_queries::Case kCases[] = {
    {"SUM(LENGTH(j->>name))", "SUM(LENGTH(j->>'$.name')) FROM bj_t", "SUM(LENGTH(j->>'name')) FROM bj_t"},
    // What the scan and the sum cost without JSON, and with the lookup of
    // the first member: the part of the case above outside the text walk.
    {"ref: SUM(id), no JSON", "SUM(id) FROM bj_t", "SUM(id) FROM bj_t"},
    {"ref: SUM(LENGTH(j->>id))", "SUM(LENGTH(j->>'$.id')) FROM bj_t", "SUM(LENGTH(j->>'id')) FROM bj_t"},
    {"WHERE j->>addr.city", "COUNT(*) FROM bj_t WHERE j->>'$.addr.city' = 'c7'",
     "COUNT(*) FROM bj_t WHERE j->'addr'->>'city' = 'c7'"},
    {"JSON_EXTRACT tags[*]", "COUNT(JSON_EXTRACT(j, '$.tags[*]')) FROM bj_t",
     "COUNT(jsonb_path_query_array(j, '$.tags[*]')) FROM bj_t"},
    // The aggregates answer the length of their text, which both sides
    // print alike.
    {"JSON_ARRAYAGG(id)", "LENGTH(CAST(JSON_ARRAYAGG(id) AS CLOB)) FROM bj_t",
     "length(jsonb_agg(id)::text) FROM bj_t"},
    {"JSON_ARRAYAGG(id) 1000 groups",
     "SUM(LENGTH(CAST(a AS CLOB))) FROM (SELECT JSON_ARRAYAGG(id) a FROM bj_t GROUP BY id % 1000)",
     "sum(length(a::text)) FROM (SELECT jsonb_agg(id) a FROM bj_t GROUP BY id % 1000) s"},
    {"JSON_OBJECTAGG(name, id)", "LENGTH(CAST(JSON_OBJECTAGG(j->>'$.name', id) AS CLOB)) FROM bj_t",
     "length(jsonb_object_agg(j->>'name', id)::text) FROM bj_t"},
    {"JSON_OBJECTAGG 1000 groups",
     "SUM(LENGTH(CAST(o AS CLOB))) FROM (SELECT JSON_OBJECTAGG(j->>'$.name', id) o FROM bj_t GROUP BY id % 1000)",
     "sum(length(o::text)) FROM (SELECT jsonb_object_agg(j->>'name', id) o FROM bj_t GROUP BY id % 1000) s"},
    {"JSON_CONTAINS tags", "COUNT(*) FROM bj_t WHERE JSON_CONTAINS(j, '{\"tags\": [\"cyan\"]}') = 1",
     "count(*) FROM bj_t WHERE j @> '{\"tags\": [\"cyan\"]}'"},
    {"SUM(JSON_VALUE id)", "SUM(JSON_VALUE(j, '$.id' RETURNING INTEGER)) FROM bj_t",
     "sum((j->>'id')::int) FROM bj_t"},
    {"UPDATE 100000 JSON_SET", "UPDATE bj_t SET j = JSON_SET(j, '$.score', 2.5) WHERE id < 100000",
     "UPDATE bj_t SET j = jsonb_set(j, '{score}', '2.5') WHERE id < 100000"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kRows, "json", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  const char *side = pg_side ? "PostgreSQL 15" : "this server";
  bool ok = c.exec(pg_side ? "CREATE TABLE bj_t (id INT, j jsonb)" : "CREATE TABLE bj_t (id INT, j JSON)");
  auto t0 = std::chrono::steady_clock::now();
  ok = pair_env::insert_seed(c, "bj_t", kRows, kBatch, row_values, ok);
  if (ok) std::printf("load %s: %.3g rows/s\n", side, kRows / since(t0));

  const char *e = std::getenv("ZP_BENCH_BIG_DOCS");
  const long big = e && std::atol(e) > 0 ? std::atol(e) : 100;
  ok = ok && c.exec(pg_side ? "CREATE TABLE bj_big (id INT, j jsonb)" : "CREATE TABLE bj_big (id INT, j JSON)");
  std::string body = "[";
  while (body.size() < (1u << 20) - 64) body += "{\"k\": " + std::to_string(body.size()) + ", \"v\": \"xxxxxxxxxxxxxxxx\"}, ";
  body += "0]";
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; ok && i < big; i++) ok = c.exec("INSERT INTO bj_big VALUES (" + std::to_string(i) + ", '" + body + "')");
  if (ok) std::printf("load %s: %.3g MB/s of 1 MB documents\n", side, big * (body.size() / 1048576.0) / since(t0));
  std::fflush(stdout);
  return pair_env::finish_table(c, pg_side, "bj_t", kRows, ok, why);
}

// ---- the text walk without a server ------------------------------------------------

// 1,000 of the documents above in their canonical (stored) text: members
// by key length, then bytes.
const std::vector<std::string> &canonical_docs() {
  static const std::vector<std::string> docs = [] {
    static const char *tags[] = {"red", "green", "blue", "cyan", "magenta", "yellow", "black"};
    std::vector<std::string> v;
    for (long i = 0; i < 1000; i++) {
      char buf[400];
      std::snprintf(buf, sizeof buf,
                    "{\"id\": %ld, \"addr\": {\"zip\": \"%05ld\", \"city\": \"c%ld\", \"street\": \"%ld Long Street "
                    "Name Avenue\"}, \"name\": \"customer-%07ld-%s\", \"note\": \"some filler text for width\", "
                    "\"tags\": [\"%s\", \"%s\", \"%s\"], \"score\": %ld.%02ld, \"active\": %s}",
                    i, i % 99991, i % 100, i % 977, i, tags[i % 7], tags[i % 7], tags[(i + 1) % 7], tags[(i + 3) % 7],
                    i % 1000, i % 100, i % 2 ? "true" : "false");
      v.emplace_back(buf);
    }
    return v;
  }();
  return docs;
}

// One lookup of `path` over each document's text per item.
void text_walk(benchmark::State &state, const char *path) {
  const std::vector<std::string> &docs = canonical_docs();
  JsonTextLeg legs[8];
  const int n = json_simple_path(path, std::strlen(path), legs, 8);
  size_t bytes = 0;
  for (auto _ : state)
    for (const std::string &d : docs) {
      JsonSpans hits;
      json_text_seek(d.data(), d.size(), legs, n, &hits);
      if (!hits.empty()) bytes += static_cast<size_t>(hits[0].end - hits[0].begin);
    }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(docs.size()));
}
void BM_text_walk_name(benchmark::State &state) { text_walk(state, "$.name"); }
void BM_text_walk_city(benchmark::State &state) { text_walk(state, "$.addr.city"); }
void BM_text_walk_tags(benchmark::State &state) { text_walk(state, "$.tags[*]"); }
BENCHMARK(BM_text_walk_name);
BENCHMARK(BM_text_walk_city);
BENCHMARK(BM_text_walk_tags);

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
