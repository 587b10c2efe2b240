// The price of block check values: 8 KiB read-modify-write cycles through
// the buffer pool (read from the data file with the check, change, write-
// through with the check value, drop from the pool) with block checks on,
// against the same cycles with them off. Blocks are full kind-0 blocks, so
// the check value covers every byte (the dearest case), or slotted blocks
// half full. The CRC alone, accelerated and by table, is measured as well.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"

namespace {

constexpr int kSpace = 3;
constexpr int kBlocks = 64;

struct Env {
  std::string dir, path;
  DataFile df{};
  Tablespace ts{};
  Tablespace *spaces[8]{};
};

Env &env() {
  static Env e;
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    ena_share_sga = false;
    datafile_use_aio = false;
    cata_parti_num = 4;
    set_blk_size(8192);
    char tmpl[] = "/tmp/zp_bench_blkcrc_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    e.dir = tmpl;
    e.path = e.dir + "/DATA1.DBF";
    int fd = ::open(e.path.c_str(), O_CREAT | O_RDWR, 0660);
    if (fd < 0) std::abort();
    e.df.fd = fd;
    e.df.path = const_cast<char *>(e.path.c_str());
    e.df.size = static_cast<int64_t>(kBlocks) * g_blk_size;
    e.ts.id = kSpace;
    e.ts.kind = 2;
    e.ts.files = &e.df;
    e.spaces[kSpace] = &e.ts;
    all_spaces = e.spaces;
    all_space_num = 8;
    init_buff_mgr(8);
    init_buff_io();
    std::atexit([] {
      ::close(env().df.fd);
      std::string cmd = "rm -rf " + env().dir;
      (void)!std::system(cmd.c_str());
    });
  });
  return e;
}

// Writes every block of the file afresh: a full kind-0 block of random
// bytes, or a slotted block half full; with its check value when checks
// are on.
void fill_file(bool slotted) {
  Env &e = env();
  std::mt19937 rng(11);
  std::vector<char> img(static_cast<size_t>(g_blk_size));
  for (int blk = 0; blk < kBlocks; blk++) {
    yield_buff(kSpace, blk);
    for (auto &c : img) c = static_cast<char>(rng() & 0xFF);
    img[BLK_OFF_ENCRYPTOR] = 0;
    if (slotted) {
      std::memset(img.data() + 8, 0, 16);
      blk_set_kind(img.data(), 1);
      blk_set_u16(img.data(), BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - BLK_HEAD_SIZE));
      std::memset(img.data() + BLK_HEAD_SIZE, 0, static_cast<size_t>(g_blk_size - BLK_HEAD_SIZE));
      char tup[100];
      while (blk_data_end(img.data()) < g_blk_size / 2) {
        for (auto &c : tup) c = static_cast<char>(rng() & 0xFF);
        blk_insert_tup(img.data(), tup, sizeof tup);
      }
    } else {
      blk_set_kind(img.data(), 0);
    }
    if (g_blk_crc) block_crc(img.data());
    if (!write_full_at(e.df.fd, img.data(), img.size(), static_cast<int64_t>(blk) * g_blk_size)) std::abort();
  }
}

// One cycle per iteration over the blocks in turn.
void BM_BlockRmw(benchmark::State &state) {
  env();
  g_blk_crc = state.range(0) != 0;
  fill_file(state.range(1) != 0);
  int blk = 0;
  uint64_t chg = 1;
  for (auto _ : state) {
    Buffer *b = lock_space_buff(kSpace, blk, BUF_X, 0);
    if (!b) {
      state.SkipWithError("block read failed");
      break;
    }
    blk_set_chg_no(b->data, ++chg);
    b->data[g_blk_size / 3] = static_cast<char>(b->data[g_blk_size / 3] + 1);
    unlock_buff_wt(b, 3);
    yield_buff(kSpace, blk);
    blk = (blk + 1) % kBlocks;
  }
  g_blk_crc = false;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * g_blk_size);
}
BENCHMARK(BM_BlockRmw)->ArgNames({"crc", "slotted"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

void BM_Crc8K(benchmark::State &state) {
  std::vector<char> d(8192);
  std::mt19937 rng(5);
  for (auto &c : d) c = static_cast<char>(rng() & 0xFF);
  bool table = state.range(0) != 0;
  for (auto _ : state) {
    uint16_t c = table ? blk_crc16_tab(0, d.data(), d.size()) : blk_crc16(0, d.data(), d.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_Crc8K)->ArgName("table")->Arg(0)->Arg(1);

}  // namespace
