// Full-text indexes on this server beside PostgreSQL 15's GIN over
// to_tsvector('simple', body), in the same run, over a table
// ft_docs(id, body) of ZP_FT_DOCS documents (100,000) of 8 to 12 words
// each, drawn with a Zipf law (weight 1/rank) from the lower-case words of
// /usr/share/dict/american-english in an order shuffled with a fixed seed:
// - the index build: CREATE INDEX ... INDEXTYPE IS FULLTEXT against
//   CREATE INDEX ... USING gin, in documents indexed/s;
// - COUNT(*) of the documents a search finds, in queries/s: a word found
//   in about 0.1% and one found in about 1% of the documents, and two
//   1% words together ('w1 & w2'); CONTAINS here, @@ to_tsquery('simple',
//   'w:*') there (a prefix query, as a CONTAINS word is a prefix). Each
//   answer is checked against the count worked out from the documents
//   themselves, and the plans are checked once (the full-text scan here,
//   the GIN index there);
// - 10,000 single-row INSERTs into an indexed table in one transaction
//   (PostgreSQL's GIN with fastupdate on), in rows/s.
// The figures to compare are the rate counters of the two sides of a case.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL cases are skipped when
// PostgreSQL 15 is not installed. ZP_BENCH_SECS sets the seconds of each
// timed case (3). Never run by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Ftx1";
constexpr int kLoadBatch = 500;
constexpr int kInserts = 10000;
constexpr int kCandidateRanks = 20000;  // the ranks a query word is chosen from

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=2048,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=512";

enum Side { kZept = 0, kPg = 1 };
const char *const kSideName[] = {"this server", "PostgreSQL"};

long env_long(const char *name, long def) {
  const char *v = std::getenv(name);
  return v != nullptr && std::atol(v) > 0 ? std::atol(v) : def;
}

double timed_secs() {
  const char *e = std::getenv("ZP_BENCH_SECS");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 3;
}

// ---- the documents ----------------------------------------------------------

struct Corpus {
  std::vector<std::string> vocab;              // in rank order
  std::vector<std::vector<int>> docs;          // word ranks of each document
  std::vector<std::vector<int>> extra;         // the documents of the INSERT case
  std::string why;
};

// The dictionary's words of three or more lower-case letters, shuffled
// with a fixed seed so that rank and alphabet are unrelated.
bool read_vocab(Corpus &c) {
  std::ifstream f("/usr/share/dict/american-english");
  if (!f) {
    c.why = "no /usr/share/dict/american-english";
    return false;
  }
  std::string w;
  while (std::getline(f, w)) {
    if (w.size() < 3) continue;
    if (std::all_of(w.begin(), w.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) c.vocab.push_back(w);
  }
  std::mt19937_64 rng(20261219);
  std::shuffle(c.vocab.begin(), c.vocab.end(), rng);
  return !c.vocab.empty();
}

void draw_docs(const Corpus &c, long n, std::mt19937_64 &rng, std::vector<std::vector<int>> &out) {
  std::vector<double> cdf(c.vocab.size());
  double sum = 0;
  for (size_t r = 0; r < cdf.size(); r++) cdf[r] = sum += 1.0 / static_cast<double>(r + 1);
  std::uniform_real_distribution<double> u(0, sum);
  std::uniform_int_distribution<int> len(8, 12);
  out.resize(static_cast<size_t>(n));
  for (auto &d : out) {
    const int k = len(rng);
    for (int i = 0; i < k; i++)
      d.push_back(static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin()));
  }
}

std::string body_of(const Corpus &c, const std::vector<int> &d) {
  std::string b;
  for (int r : d) {
    if (!b.empty()) b += ' ';
    b += c.vocab[static_cast<size_t>(r)];
  }
  return b;
}

// The documents holding a word that starts with each word of `words`,
// one sorted list per word.
std::vector<std::vector<long>> prefix_hits(const Corpus &c, const std::vector<std::string> &words) {
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < words.size(); i++) at.emplace(words[i], i);
  std::vector<std::vector<long>> hits(words.size());
  for (size_t d = 0; d < c.docs.size(); d++) {
    std::unordered_set<size_t> seen;
    for (int r : c.docs[d]) {
      const std::string &w = c.vocab[static_cast<size_t>(r)];
      for (size_t l = 3; l <= w.size(); l++) {
        auto it = at.find(w.substr(0, l));
        if (it != at.end()) seen.insert(it->second);
      }
    }
    for (size_t i : seen) hits[i].push_back(static_cast<long>(d));
  }
  return hits;
}

struct Query {
  std::string name, zept_patt, pg_query;
  long want = -1;
};

Corpus g_corpus;
std::vector<Query> g_queries;  // 0.1%, 1%, two 1% words
bool g_corpus_ok = false;

// Draws the documents and picks the query words: among the candidate
// ranks, the word whose prefix finds the number of documents nearest
// 0.1% and 1% of them, and a second 1% word for the conjunction.
bool make_corpus() {
  static bool done = false;
  if (done) return g_corpus_ok;
  done = true;
  Corpus &c = g_corpus;
  if (!read_vocab(c)) return false;
  const long n = env_long("ZP_FT_DOCS", 100000);
  std::mt19937_64 rng(75);
  draw_docs(c, n, rng, c.docs);
  draw_docs(c, kInserts, rng, c.extra);
  std::vector<std::string> cand(c.vocab.begin(),
                                c.vocab.begin() + std::min<long>(kCandidateRanks, static_cast<long>(c.vocab.size())));
  const auto hits = prefix_hits(c, cand);
  auto nearest = [&](double share, size_t skip) {
    size_t best = cand.size();
    double gap = 1e18;
    for (size_t i = 0; i < cand.size(); i++) {
      if (i == skip) continue;
      const double g = std::fabs(static_cast<double>(hits[i].size()) - share * static_cast<double>(n));
      if (g < gap) {
        gap = g;
        best = i;
      }
    }
    return best;
  };
  const size_t a = nearest(0.001, cand.size()), b = nearest(0.01, cand.size()), b2 = nearest(0.01, b);
  if (a == cand.size() || b == cand.size() || b2 == cand.size()) return false;
  std::vector<long> both;
  std::set_intersection(hits[b].begin(), hits[b].end(), hits[b2].begin(), hits[b2].end(), std::back_inserter(both));
  auto one = [&](const char *label, size_t i) {
    Query q;
    q.name = std::string(label) + " '" + cand[i] + "'";
    q.zept_patt = cand[i];
    q.pg_query = cand[i] + ":*";
    q.want = static_cast<long>(hits[i].size());
    return q;
  };
  g_queries.push_back(one("0.1%", a));
  g_queries.push_back(one("1%", b));
  Query q;
  q.name = "'" + cand[b] + " & " + cand[b2] + "'";
  q.zept_patt = cand[b] + " & " + cand[b2];
  q.pg_query = cand[b] + ":* & " + cand[b2] + ":*";
  q.want = static_cast<long>(both.size());
  g_queries.push_back(q);
  std::fprintf(stderr, "%ld documents; queries:", n);
  for (const Query &x : g_queries) std::fprintf(stderr, " %s = %ld rows;", x.name.c_str(), x.want);
  std::fprintf(stderr, "\n");
  g_corpus_ok = true;
  return true;
}

// ---- the two sides ----------------------------------------------------------

pair_env::Pair g_pair;
bool g_loaded[2] = {false, false};
std::string g_why[2];
double g_build_rate[2] = {0, 0};
double g_build_secs[2] = {0, 0};
std::string g_pg_plan[3];

struct Client : pair_env::Client {
  bool open(Side s) { return pair_env::Client::open(s == kPg, g_pair.pg, g_pair.zept, kPassword); }
};

std::string index_sql(Side s, const char *name, const char *table) {
  if (s == kZept)
    return std::string("CREATE INDEX ") + name + " ON " + table + " (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE";
  return std::string("CREATE INDEX ") + name + " ON " + table +
         " USING gin (to_tsvector('simple', body)) WITH (fastupdate = on)";
}

std::string count_sql(Side s, const Query &q) {
  if (s == kZept) return "SELECT COUNT(*) FROM ft_docs WHERE CONTAINS(body, '" + q.zept_patt + "')";
  return "SELECT COUNT(*) FROM ft_docs WHERE to_tsvector('simple', body) @@ to_tsquery('simple', '" + q.pg_query + "')";
}

bool plan_text(Client &c, const std::string &sql, std::string *out) {
  if (c.is_pg) {
    PGresult *r = PQexec(c.p, ("EXPLAIN " + sql).c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    out->clear();
    for (int i = 0; ok && i < PQntuples(r); i++) *out += std::string(PQgetvalue(r, i, 0)) + " / ";
    if (!ok) c.why = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
  }
  return c.exec("EXPLAIN " + sql, nullptr, out);
}

// Loads one side's table, builds its index (timed) and checks the plans.
bool load(Side s, std::string *why) {
  if (!make_corpus()) {
    *why = g_corpus.why.empty() ? "no corpus" : g_corpus.why;
    return false;
  }
  Client c;
  if (!c.open(s)) {
    *why = c.why;
    return false;
  }
  const Corpus &cp = g_corpus;
  const long n = static_cast<long>(cp.docs.size());
  const char *body_type = s == kZept ? "VARCHAR(400)" : "text";
  bool ok = c.exec(std::string("CREATE TABLE ft_docs (id INT PRIMARY KEY, body ") + body_type + ")") &&
            c.exec(std::string("CREATE TABLE ft_ins (id INT PRIMARY KEY, body ") + body_type + ")");
  ok = pair_env::insert_seed(c, "ft_docs", n, kLoadBatch,
                             [&](long r) {
                               return "(" + std::to_string(r) + ", '" + body_of(cp, cp.docs[static_cast<size_t>(r)]) +
                                      "')";
                             },
                             ok);
  if (ok && s == kZept) ok = c.exec("COMMIT");
  ok = pair_env::finish_table(c, s == kPg, "ft_docs", n, ok, why);
  if (!ok) return false;
  const auto t0 = std::chrono::steady_clock::now();
  ok = c.exec(index_sql(s, "ft_fx", "ft_docs"));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (ok && s == kZept) ok = c.exec("COMMIT");
  if (ok && secs > 0) {
    g_build_rate[s] = static_cast<double>(n) / secs;
    g_build_secs[s] = secs;
  }
  if (ok) ok = c.exec(index_sql(s, "ft_ix", "ft_ins"));
  if (ok && s == kZept) ok = c.exec("COMMIT");
  if (ok && s == kPg) ok = c.exec("VACUUM ANALYZE ft_docs") && c.exec("VACUUM ANALYZE ft_ins");
  for (size_t i = 0; ok && i < g_queries.size(); i++) {
    std::string plan;
    if (!plan_text(c, count_sql(s, g_queries[i]), &plan)) {
      ok = false;
      break;
    }
    const char *want = s == kPg ? "ft_fx" : "FTIdxScan";
    if (plan.find(want) == std::string::npos) {
      *why = g_queries[i].name + ": the plan does not read the full-text index: " + plan;
      return false;
    }
    if (s == kPg) g_pg_plan[i] = plan.find("Bitmap Heap Scan") != std::string::npos ? "bitmap heap scan" : "index";
  }
  if (!ok && why->empty()) *why = c.why;
  return ok;
}

void start(Side s) {
  if (pair_env::start_pair(g_pair, "fulltext", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) g_why[kZept] = "the server did not start";
    if (!g_pair.pg_ok) g_why[kPg] = "PostgreSQL 15 did not start";
  }
  pair_env::load_side_once(s == kPg ? g_pair.pg_ok : g_pair.zept_ok, g_loaded[s], g_why[s], kSideName[s],
                           [s](std::string *why) { return load(s, why); });
}

void setup_zept(const benchmark::State &) { start(kZept); }
void setup_pg(const benchmark::State &) { start(kPg); }

// range(0): the side; the build measured at the load.
void index_build(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  for (auto _ : state) benchmark::DoNotOptimize(g_build_rate[s]);
  state.counters["docs_indexed_per_s"] = g_build_rate[s];
  state.counters["build_s"] = g_build_secs[s];
}

// range(0): the side, range(1): the query.
void search_count(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  const Query &q = g_queries[static_cast<size_t>(state.range(1))];
  Client c;
  if (!c.open(s)) return state.SkipWithError(c.why.c_str());
  const std::string sql = count_sql(s, q);
  const std::string want = std::to_string(q.want);
  long n = 0;
  for (auto _ : state) {
    std::string first;
    if (!c.exec(sql, nullptr, &first) || first != want) {
      state.SkipWithError((c.why.empty() ? "count " + first + ", want " + want : c.why).c_str());
      break;
    }
    n++;
  }
  std::string label = q.name + " (" + want + " rows)";
  if (s == kPg) label += ", " + g_pg_plan[state.range(1)];
  state.SetLabel(label);
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// range(0): the side. 10,000 single-row INSERTs into the indexed ft_ins,
// one transaction, committed at the end.
void single_inserts(benchmark::State &state) {
  const Side s = static_cast<Side>(state.range(0));
  if (!g_loaded[s]) return state.SkipWithError(g_why[s].c_str());
  Client c;
  if (!c.open(s)) return state.SkipWithError(c.why.c_str());
  const Corpus &cp = g_corpus;
  long rows = 0;
  for (auto _ : state) {
    bool ok = c.exec("BEGIN");
    for (int i = 0; ok && i < kInserts; i++)
      ok = c.exec("INSERT INTO ft_ins VALUES (" + std::to_string(rows + i) + ", '" +
                  body_of(cp, cp.extra[static_cast<size_t>(i)]) + "')");
    if (ok) ok = c.exec("COMMIT");
    if (!ok) {
      state.SkipWithError(c.why.c_str());
      break;
    }
    rows += kInserts;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

BENCHMARK(index_build)->Name("index_build/zept")->Arg(kZept)->Setup(setup_zept)->Iterations(1);
BENCHMARK(index_build)->Name("index_build/pg")->Arg(kPg)->Setup(setup_pg)->Iterations(1);
BENCHMARK(search_count)
    ->Name("contains_count/zept")
    ->Args({kZept, 0})
    ->Args({kZept, 1})
    ->Args({kZept, 2})
    ->Setup(setup_zept)
    ->UseRealTime()
    ->MinTime(timed_secs());
BENCHMARK(search_count)
    ->Name("tsquery_count/pg")
    ->Args({kPg, 0})
    ->Args({kPg, 1})
    ->Args({kPg, 2})
    ->Setup(setup_pg)
    ->UseRealTime()
    ->MinTime(timed_secs());
BENCHMARK(single_inserts)->Name("single_inserts/zept")->Arg(kZept)->Setup(setup_zept)->UseRealTime()->Iterations(1);
BENCHMARK(single_inserts)->Name("single_inserts/pg")->Arg(kPg)->Setup(setup_pg)->UseRealTime()->Iterations(1);

}  // namespace
