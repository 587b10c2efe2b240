// Splitting texts into words against a whitespace tokenizer that counts
// into std::unordered_map<std::string_view, int> over the same bytes.
//
// The text: 100 MB (ZP_WORDSEG_MB sets another size) of words drawn from
// /usr/share/dict/american-english (Debian package wamerican), separated by
// blanks with some punctuation and line ends, cut into documents of about
// 4 KiB, as a full-text index splits one column value at a time. The words
// follow Zipf's law (s = 1) over the list in a shuffled order, as words of
// ordinary text do; ZP_WORDSEG_DIST=uniform draws every word alike instead.
// The vocabulary is compiled from the same list. Per document:
//   - split_text_by_voc_tab in mode 0x04 with collect (index maintenance);
//   - split_text_by_len with grams of 2 (collected);
//   - the anchor: cut at blanks, count each token in a map cleared between
//     documents.
// The splitters' words live in an arena emptied after each document.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/vocable.h"

namespace {

const char *kDict = "/usr/share/dict/american-english";

struct Env {
  std::string text;
  std::vector<std::string_view> docs;
  VocableTable *voc = nullptr;
  std::string dir;

  Env() {
    init_mem_mgr();
    curr_thd()->work_cset = &zp_charset_utf8_general_ci;
    std::ifstream f(kDict, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string dict = ss.str();
    if (dict.empty()) {
      std::fprintf(stderr, "bench_wordseg: %s missing (package wamerican)\n", kDict);
      std::exit(1);
    }
    std::vector<std::string> words;
    std::istringstream in(dict);
    for (std::string w; std::getline(in, w);)
      if (!w.empty()) words.push_back(w);

    // The vocabulary, compiled in a scratch directory.
    char tmpl[] = "/tmp/bench_wordseg_XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    dir = tmpl;
    static std::string voc_dir;
    voc_dir = dir + "/ZVOCA";
    g_voc_dir = voc_dir.c_str();
    if (!voc_make_dir()) std::exit(1);
    std::ofstream(voc_dir + "/dict.TXT", std::ios::binary) << dict;
    try {
      compile_vocable_table("dict", false);
    } catch (const ZPEx &) {
      std::fprintf(stderr, "bench_wordseg: compile failed: %s\n", curr_thd()->err_msg);
      std::exit(1);
    }
    voc = load_vocable_table("dict");
    if (!voc) std::exit(1);

    const char *mb = std::getenv("ZP_WORDSEG_MB");
    size_t size = static_cast<size_t>(mb && std::atoi(mb) > 0 ? std::atoi(mb) : 100) << 20;
    std::mt19937 rng(42);
    std::shuffle(words.begin(), words.end(), rng);
    const char *dist = std::getenv("ZP_WORDSEG_DIST");
    bool uniform = dist && std::string(dist) == "uniform";
    std::vector<double> weight(words.size());
    for (size_t i = 0; i < words.size(); i++) weight[i] = uniform ? 1.0 : 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<size_t> pick(weight.begin(), weight.end());
    text.reserve(size + 64);
    const char *seps[] = {" ", " ", " ", " ", " ", " ", ", ", ". ", "\n", " - "};
    while (text.size() < size) {
      text += words[pick(rng)];
      text += seps[rng() % 10];
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t end = std::min(text.size(), start + 4096);
      while (end < text.size() && text[end] != ' ') end++;
      docs.emplace_back(text.data() + start, end - start);
      start = end;
    }
  }
  ~Env() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_wordseg: cannot remove %s\n", dir.c_str());
  }
};

Env &env() {
  static Env e;
  return e;
}

template <class F>
void per_document(benchmark::State &state, F split) {
  Env &e = env();
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  CurrMemScope scope(&ctx->head);
  int64_t words = 0;
  for (auto _ : state) {
    for (std::string_view d : e.docs) {
      for (Word *w = split(d); w; w = w->next) words++;
      ctx->head.reset(&ctx->head);
    }
  }
  destroy_mem_ctx(&ctx->head);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.text.size()));
  state.counters["distinct_per_doc"] =
      static_cast<double>(words) / static_cast<double>(state.iterations() * e.docs.size());
}

void BM_SplitByVocabulary(benchmark::State &state) {
  VocableTable *v = env().voc;
  per_document(state, [v](std::string_view d) {
    return split_text_by_voc_tab(d.data(), static_cast<int>(d.size()), v, VOC_SPLIT_LONGEST, true);
  });
}

void BM_SplitByGrams(benchmark::State &state) {
  per_document(state,
               [](std::string_view d) { return split_text_by_len(d.data(), static_cast<int>(d.size()), 2, true); });
}

// Anchor: tokens between blanks counted in a hash map.
void BM_WhitespaceCountAnchor(benchmark::State &state) {
  Env &e = env();
  std::unordered_map<std::string_view, int> m;
  int64_t words = 0;
  for (auto _ : state) {
    for (std::string_view d : e.docs) {
      m.clear();
      size_t i = 0, n = d.size();
      while (i < n) {
        while (i < n && (d[i] == ' ' || d[i] == '\n' || d[i] == '\t' || d[i] == '\r')) i++;
        size_t s = i;
        while (i < n && d[i] != ' ' && d[i] != '\n' && d[i] != '\t' && d[i] != '\r') i++;
        if (i > s) m[d.substr(s, i - s)]++;
      }
      words += static_cast<int64_t>(m.size());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.text.size()));
  state.counters["distinct_per_doc"] =
      static_cast<double>(words) / static_cast<double>(state.iterations() * e.docs.size());
}

BENCHMARK(BM_WhitespaceCountAnchor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SplitByVocabulary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SplitByGrams)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
