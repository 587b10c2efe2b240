// Full-text lets: 1,000,000 (word, row position) pairs over 100,000
// distinct words drawn with a Zipf law (s = 1) inserted in row order, a new
// let (a new store) taken whenever one answers 47; then 100,000 prefix
// searches, each over every let. The
// anchor, run side by side: the same pairs inserted into a
// std::multimap<std::string, int64_t> and the same prefixes looked up with
// lower_bound and a scan while the keys begin with the prefix. The insert
// case reports the redo bytes written per pair. The searches run twice:
// with words drawn by the Zipf law and drawn uniformly.
//
// Words are those of /usr/share/dict/american-english when the file is
// there (generated words make up the rest), in a new system made in a
// temporary directory: a local system space, a data space of 8 MiB chunks
// (1024 blocks of 8 KiB per let), the buffer pool, the redo log and the lock
// table.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/ftlet.h"
#include "storage/mount.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/type_table.h"

namespace {

constexpr int kWords = 100000;
constexpr int kPairs = 1000000;
constexpr int kSearches = 100000;
constexpr int kDataSpace = 259;  // the data space made after the local system space

std::vector<std::string> words;    // distinct words by Zipf rank
std::vector<int> pair_word;        // the word of pair i (its position is i + 1)
std::vector<int> search_word;      // the word each search looks for (Zipf law)
std::vector<int> uniform_word;     // the same count of words drawn uniformly
Tablespace *slots[SPACE_MAX];
std::string dir;

void remove_dir() {
  if (!dir.empty()) (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

void load_words() {
  std::set<std::string> seen;
  std::ifstream in("/usr/share/dict/american-english");
  std::string w;
  std::vector<std::string> list;
  while (static_cast<int>(list.size()) < kWords && std::getline(in, w))
    if (!w.empty() && seen.insert(w).second) list.push_back(w);
  std::mt19937 rng(11);
  while (static_cast<int>(list.size()) < kWords) {
    std::string g;
    int len = 3 + static_cast<int>(rng() % 9);
    for (int i = 0; i < len; i++) g += static_cast<char>('a' + rng() % 26);
    if (seen.insert(g).second) list.push_back(g);
  }
  // Ranks are given at random, so that frequent words are not all early in
  // the alphabet.
  std::shuffle(list.begin(), list.end(), rng);
  words = std::move(list);
}

// n ranks drawn from the Zipf law over kWords ranks.
std::vector<int> zipf(int n, unsigned seed) {
  std::vector<double> cdf(kWords);
  double h = 0;
  for (int r = 0; r < kWords; r++) cdf[static_cast<size_t>(r)] = h += 1.0 / (r + 1);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, h);
  std::vector<int> out(static_cast<size_t>(n));
  for (int &x : out) x = static_cast<int>(std::upper_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
  return out;
}

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_bench_ftlet_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    dir = tmpl;
    std::atexit(remove_dir);
    mkdir("bin", 0770);
    mkdir("SETUP", 0770);
    init_err_mgr();
    load_mount_info((dir + "/bin").c_str());
    if (!init_std_mounts()) std::abort();
    size_per_chunk = 8;
    g_chunk_bytes = 8LL << 20;
    def_data_space_size = def_temp_space_size = def_undo_space_size = 2;
    def_file_step_size = 8;
    init_data_space_num = 4;
    init_temp_space_num = 2;
    init_undo_space_num = 2;
    def_redo_file_size = 2048;
    auto_extend_dfile = false;
    datafile_use_aio = false;
    set_blk_size(8192);
    all_spaces = slots;
    init_space_mgr();
    if (load_ctl()) std::abort();
    init_buff_mgr(512);
    init_buff_io();
    for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
    init_redo_mgr();
    create_redo_log();
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8LL << 20, 8LL << 20};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 384LL << 20, 8LL << 20};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
    init_spins();
    init_lock_mgr(8192);
    thd_take_trans(curr_thd());
    init_dtype_tab();
    load_words();
    pair_word = zipf(kPairs, 42);
    search_word = zipf(kSearches, 43);
    std::mt19937 u(44);
    for (int i = 0; i < kSearches; i++) uniform_word.push_back(static_cast<int>(u() % kWords));
  });
}

// Everything written so far counts as checkpointed, so that the redo
// barrier never holds a run (no checkpoint runs here).
void pretend_checkpoint() {
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_put_pos);
}

Store *new_let() {
  Store *s = create_store(7, 0, 1, 0, 0, 0, kDataSpace);
  if (!s) std::abort();
  mc_free(get_ftlet_info(0, s->sto_no));
  return s;
}

// Inserts every pair, taking a new let on 47; the lets in order.
std::vector<Store *> fill() {
  std::vector<Store *> lets{new_let()};
  for (int i = 0; i < kPairs; i++) {
    const std::string &t = words[static_cast<size_t>(pair_word[static_cast<size_t>(i)])];
    Word w{};
    w.text = t.data();
    w.len = static_cast<uint16_t>(t.size());
    w.count = 1;
    int rc = ftlet_insert_item(lets.back(), &w, i + 1);
    if (rc == 47) {
      lets.push_back(new_let());
      rc = ftlet_insert_item(lets.back(), &w, i + 1);
    }
    if (rc != 0) std::abort();
  }
  return lets;
}

std::vector<Store *> &filled_lets() {
  static std::vector<Store *> lets;
  if (lets.empty()) {
    pretend_checkpoint();
    lets = fill();
  }
  return lets;
}

std::multimap<std::string, int64_t> &filled_map() {
  static std::multimap<std::string, int64_t> m;
  if (m.empty())
    for (int i = 0; i < kPairs; i++) m.emplace(words[static_cast<size_t>(pair_word[static_cast<size_t>(i)])], i + 1);
  return m;
}

void BM_FtletInsert(benchmark::State &st) {
  env();
  uint64_t redo = 0;
  size_t lets = 0;
  for (auto _ : st) {
    st.PauseTiming();
    pretend_checkpoint();
    uint64_t from = xlog_put_pos;
    st.ResumeTiming();
    lets = fill().size();
    redo += xlog_put_pos - from;
  }
  st.SetItemsProcessed(st.iterations() * kPairs);
  st.counters["lets"] = static_cast<double>(lets);
  st.counters["redo_bytes_per_pair"] =
      static_cast<double>(redo) / (static_cast<double>(st.iterations()) * kPairs);
}

void BM_MultimapInsert(benchmark::State &st) {
  env();
  for (auto _ : st) {
    std::multimap<std::string, int64_t> m;
    for (int i = 0; i < kPairs; i++) m.emplace(words[static_cast<size_t>(pair_word[static_cast<size_t>(i)])], i + 1);
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kPairs);
}

// Positions found by each side, per draw, checked equal.
int64_t g_let_found[2] = {-1, -1}, g_map_found[2] = {-1, -1};

void BM_FtletPrefixSearch(benchmark::State &st) {
  env();
  const int draw = static_cast<int>(st.range(0));
  const std::vector<int> &probe = draw ? uniform_word : search_word;
  auto &lets = filled_lets();
  XVector1K<long long> out;
  int64_t found = 0;
  for (auto _ : st) {
    found = 0;
    for (int r : probe) {
      const std::string &t = words[static_cast<size_t>(r)];
      for (Store *s : lets) ftlet_get_rowposs(s, t.data(), static_cast<int>(t.size()), out);
      found += out.count;
      out.count = 0;
    }
  }
  out.clear();
  g_let_found[draw] = found;
  if (g_map_found[draw] >= 0 && g_map_found[draw] != found) std::abort();
  st.SetItemsProcessed(st.iterations() * kSearches);
  st.counters["positions"] = static_cast<double>(found);
  st.counters["lets"] = static_cast<double>(lets.size());
}

void BM_MultimapPrefixSearch(benchmark::State &st) {
  env();
  const int draw = static_cast<int>(st.range(0));
  const std::vector<int> &probe = draw ? uniform_word : search_word;
  auto &m = filled_map();
  int64_t found = 0;
  for (auto _ : st) {
    found = 0;
    for (int r : probe) {
      const std::string &t = words[static_cast<size_t>(r)];
      for (auto a = m.lower_bound(t); a != m.end() && a->first.compare(0, t.size(), t) == 0; ++a)
        found += a->second > 0;
    }
  }
  g_map_found[draw] = found;
  if (g_let_found[draw] >= 0 && g_let_found[draw] != found) std::abort();
  st.SetItemsProcessed(st.iterations() * kSearches);
  st.counters["positions"] = static_cast<double>(found);
}

}  // namespace

BENCHMARK(BM_FtletInsert)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapInsert)->Iterations(2)->Unit(benchmark::kMillisecond);
// Argument 0: search words drawn with the Zipf law of the inserts (the
// searches mostly copy out long position lists); 1: drawn uniformly over the
// distinct words (mostly descents).
BENCHMARK(BM_FtletPrefixSearch)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapPrefixSearch)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
