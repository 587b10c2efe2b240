// The tree printer and two ROWID functions against their anchors, run side by
// side: strof of the SELECT corpus trees against parsing the same texts,
// rowid_l_cmp called through SysFuncArgs against a 16-byte memcmp, and
// ROWIDTOCHAR against base64_encode of the same 16 bytes. Compare each
// pair's time per item.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "types/string/char_type.h"
#include "types/system/rowid_type.h"
#include "types/zpvar.h"

namespace {

void boot() {
  static bool done = [] {
    init_mem_mgr();
    static DBC dbc{};
    dbc.compat_mode = CMODE_NONE;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    curr_thd()->conn = &dbc;
    return true;
  }();
  (void)done;
}

// One statement's tree, or null when the text does not parse.
Node *parse_one(const std::string &s) {
  LexInfo lex{};
  lex.thd = curr_thd();
  lex.is_request = 1;
  lex.cset = &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = s.c_str();
  List *result = nullptr;
  int rc = psql_yyparse(&result, &lex);
  parse_thd_state()->kw_filter = 0;
  parse_thd_state()->param_no = 0;
  if (rc != 0 || result == nullptr || result->next != nullptr) return nullptr;
  return static_cast<Node *>(lfirst(result));
}

// The statements of the grammar tests' SELECT corpus, one per line, that
// parse and print (CREATE TABLE AS has no printed form): both sides of the
// pair work on the same texts.
const std::vector<std::string> &select_corpus() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> t;
    std::ifstream in(std::string(ZP_SOURCE_DIR) + "/Server/tests/parser/data/select_corpus.sql");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      try {
        Node *n = parse_one(line);
        if (n && strof(n)[0]) t.push_back(line);
      } catch (ZPEx &) {
      }
    }
    return t;
  }();
  return v;
}

// Runs body once per round with a scratch memory context made current and
// emptied after every round.
template <typename F>
void in_scratch(benchmark::State &state, F body) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    body();
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}

void BM_ParseSelectCorpusAnchor(benchmark::State &state) {
  boot();
  const auto &texts = select_corpus();
  in_scratch(state, [&] {
    for (const std::string &s : texts) benchmark::DoNotOptimize(parse_one(s));
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ParseSelectCorpusAnchor);

void BM_StrofSelectCorpus(benchmark::State &state) {
  boot();
  // The trees live in their own context for the whole run.
  BinMem *trees = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &trees->head;
  std::vector<Node *> nodes;
  for (const std::string &s : select_corpus()) nodes.push_back(parse_one(s));
  curr_thd()->curr_mem = saved;
  in_scratch(state, [&] {
    for (Node *n : nodes) benchmark::DoNotOptimize(strof(n));
  });
  destroy_mem_ctx(&trees->head);
  // Items are the corpus statements, as in the anchor (a text that does
  // not parse prints as nothing).
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
}
BENCHMARK(BM_StrofSelectCorpus);

// Eight pairs of 16-byte row addresses: equal, differing in the first,
// a middle and the last byte.
const std::vector<std::pair<std::string, std::string>> &rowid_pairs() {
  static const std::vector<std::pair<std::string, std::string>> v = [] {
    std::vector<std::pair<std::string, std::string>> p;
    for (int i = 0; i < 8; ++i) {
      std::string a(16, '\0'), b;
      for (int k = 0; k < 16; ++k) a[k] = static_cast<char>(17 * i + 3 * k);
      b = a;
      if (i % 4 == 1) b[0] = static_cast<char>(b[0] + 1);
      if (i % 4 == 2) b[7] = static_cast<char>(b[7] - 1);
      if (i % 4 == 3) b[15] = static_cast<char>(b[15] + 1);
      p.emplace_back(a, b);
    }
    return p;
  }();
  return v;
}

ZPVar cell(const std::string &s) {
  ZPVar v{};
  SetData(&v, s.data(), static_cast<int>(s.size()));
  return v;
}

void BM_RowidLCmpArgs(benchmark::State &state) {
  boot();
  std::vector<ZPVar> cells;
  for (const auto &p : rowid_pairs()) {
    cells.push_back(cell(p.first));
    cells.push_back(cell(p.second));
  }
  TypeID types[2] = {TID_ROWID, TID_ROWID};
  ZPVar r{};
  const size_t n = rowid_pairs().size();
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      SysFuncArgs a{2, types, &cells[2 * i]};
      rowid_l_cmp(&a, &r);
      benchmark::DoNotOptimize(r.val.bytes[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_RowidLCmpArgs);

void BM_Memcmp16Anchor(benchmark::State &state) {
  const auto &ps = rowid_pairs();
  for (auto _ : state) {
    for (const auto &p : ps) {
      const char *a = p.first.data(), *b = p.second.data();
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      int c = std::memcmp(a, b, 16);
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ps.size()));
}
BENCHMARK(BM_Memcmp16Anchor);

void BM_RowidToChar(benchmark::State &state) {
  boot();
  std::vector<ZPVar> cells;
  for (const auto &p : rowid_pairs()) cells.push_back(cell(p.first));
  TypeID types[1] = {TID_ROWID};
  ZPVar r{};
  for (auto _ : state) {
    for (ZPVar &c : cells) {
      SysFuncArgs a{1, types, &c};
      rowid2char(&a, &r);
      benchmark::DoNotOptimize(r.len);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
}
BENCHMARK(BM_RowidToChar);

void BM_Base64Encode16Anchor(benchmark::State &state) {
  const auto &ps = rowid_pairs();
  char out[32];
  for (auto _ : state) {
    for (const auto &p : ps) {
      const char *a = p.first.data();
      benchmark::DoNotOptimize(a);
      int n = base64_encode(a, 16, out);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(out[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ps.size()));
}
BENCHMARK(BM_Base64Encode16Anchor);

}  // namespace
