// Recovery: roll-forward of a redo stream against its generation. The
// anchor registers records of 200 bytes through reg_redo_item and waits for
// the writer to make them durable; the measured case replays the same
// stream from its files with xlog_rollforward (frame reads, stamp checks,
// dispatch to a replay that copies the record into a block image). Two
// sizes: 80 000 records (16 MiB of redo) and about 1 GiB (one iteration
// each, the redo files made large enough that the stream never reaches the
// checkpoint barrier). Times and rates are wall-clock: the writer and the
// syncs run outside the timed thread. Roll-forward ends by zeroing and
// syncing the redo buffer's worth of stream past the end (xlog_buff_mem,
// 32 MiB here), a fixed cost that weighs on the small case. Goal: replay
// no slower than generation. The redo files lie in a temporary directory
// removed at exit; nothing else of the database exists (no data blocks are
// written).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "storage/mount.h"
#include "txn/xlog.h"
#include "txn/xlog_replay.h"

namespace {

constexpr int kLen = 200;
constexpr int64_t kSmall = 80000;                                // 16 MiB of redo
constexpr int64_t kLarge = (int64_t{1} << 30) / (kLen + 4) + 1;  // 1 GiB of redo
constexpr int kType = 5;  // a type no module writes; the bench installs its replay
std::string tmp_dir;
DirEntry redo_mount;
char blk_image[8192];

int copy_replay(const void *r) {
  std::memcpy(blk_image + (reinterpret_cast<const unsigned char *>(r)[16] * 16), r, kLen);
  return 1;
}

void remove_tmp() {
  if (tmp_dir.empty()) return;
  std::string cmd = "rm -rf " + tmp_dir;
  (void)!std::system(cmd.c_str());
}

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(remove_tmp);
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_bench_recov_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    tmp_dir = tmpl;
    std::string redo = tmp_dir + "/REDO";
    mkdir(redo.c_str(), 0700);
    std::memset(&redo_mount, 0, sizeof redo_mount);
    redo_mount.db_path = const_cast<char *>("/REDO");
    redo_mount.os_path = strdup(redo.c_str());
    fir_mount = &redo_mount;
    // Two redo files of 2 GiB (sparse): the barrier lies at 4/3 of a file
    // past CHKPT_XPOS (0 here), above the 1 GiB stream.
    def_redo_file_size = 2048;
    xlog_buff_mem = 32;
    xredo_fn_tab[kType] = copy_replay;
    exit_when_redo_err = true;
  });
}

// A fresh redo log (new files).
void fresh_log() {
  std::string cmd = "rm -f " + tmp_dir + "/REDO/*.LOG";
  (void)!std::system(cmd.c_str());
  std::memset(&g_ctl_var, 0, sizeof g_ctl_var);
  x_file_size = 0;
  init_redo_mgr();
  create_redo_log();
}

void close_log() {
  close_redo_log();
  close_redo_mgr();
}

void generate(int64_t records) {
  std::vector<char> r(kLen, 0);
  uint16_t t = kType;
  std::memcpy(r.data(), &t, 2);
  for (int64_t i = 0; i < records; i++) {
    r[16] = static_cast<char>(i & 0xFF);
    reg_redo_item(r.data(), kLen);
  }
  flush_redo_log(0);
}

void BM_RedoGeneration(benchmark::State &st) {
  env();
  const int64_t records = st.range(0);
  for (auto _ : st) {
    st.PauseTiming();
    fresh_log();
    st.ResumeTiming();
    generate(records);
    st.PauseTiming();
    close_log();
    st.ResumeTiming();
  }
  st.SetBytesProcessed(st.iterations() * records * (kLen + 4));
}
BENCHMARK(BM_RedoGeneration)->ArgName("records")->Arg(kSmall)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedoGeneration)
    ->ArgName("records")
    ->Arg(kLarge)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_RedoReplay(benchmark::State &st) {
  env();
  const int64_t records = st.range(0);
  for (auto _ : st) {
    st.PauseTiming();
    fresh_log();
    generate(records);
    flush_redo_log(0);
    close_log();
    init_redo_mgr();
    open_redo_log(0);
    clean_repair();
    st.ResumeTiming();
    xlog_rollforward(0, 0);
    st.PauseTiming();
    if (repair_stop_pos != static_cast<uint64_t>(records) * (kLen + 4)) st.SkipWithError("the replay stopped early");
    close_log();
    st.ResumeTiming();
  }
  st.SetBytesProcessed(st.iterations() * records * (kLen + 4));
}
BENCHMARK(BM_RedoReplay)->ArgName("records")->Arg(kSmall)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedoReplay)
    ->ArgName("records")
    ->Arg(kLarge)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
