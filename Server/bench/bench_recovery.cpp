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
//
// The crash-test workload at about 1 GiB: the harness program (crashtest_work,
// beside this one in the build tree, or ZP_CRASHTEST_WORK) makes a database
// in a temporary directory, runs its transactions of heap rows with index
// entries, updates and deletes from four unpaced sessions until 1 GiB of
// redo is durable, with no checkpoint inside it, and kills itself. The
// generation figure is its own time from the first transaction to the last
// durable byte. The replay figure is the boot that rolls that redo forward
// (and rolls back what was open), less a second boot of the same home with
// nothing left to replay; both boots are whole processes, so it includes
// the data blocks the roll-forward writes at its closing checkpoint.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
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

// ---- the crash-test workload at about 1 GiB ----------------------------------------------

#ifndef ZP_CRASHTEST_WORK
#define ZP_CRASHTEST_WORK "crashtest_work"
#endif

constexpr int kHarnessMib = 1024;

struct Harness {
  std::string root;
  std::string ini;
  bool ok = false;
  std::string why;
  long long gen_bytes = 0, replay_bytes = 0, gen_ms = 0, boot_replay_ms = 0, boot_clean_ms = 0;
};

// Runs the program in the harness home with mode and the server options;
// the value after key on its output, -1 when there is none.
long long harness_step(const Harness &h, const std::string &mode, const char *key, long long *second = nullptr,
                       long long *third = nullptr) {
  const std::string out = h.root + "/step.out";
  const std::string cmd = "cd " + h.root + " && ./bin/crashtest_work " + mode + " --child '" + h.ini + "' >" + out +
                          " 2>" + h.root + "/step.err";
  (void)!std::system(cmd.c_str());
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    long long a = -1, b = -1, c = -1;
    if (ls >> word && word == key && ls >> a) {
      if (second && ls >> b) *second = b;
      if (third && ls >> c) *third = c;
      return a;
    }
  }
  return -1;
}

// The whole run once: the database made, the redo generated, the two boots.
Harness &harness() {
  static Harness h;
  static std::once_flag once;
  std::call_once(once, [] {
    const char *env = std::getenv("ZP_CRASHTEST_WORK");
    const std::string bin = env ? env : ZP_CRASHTEST_WORK;
    char tmpl[] = "/tmp/zp_bench_crashredo_XXXXXX";
    if (!mkdtemp(tmpl)) {
      h.why = "no temporary directory";
      return;
    }
    h.root = tmpl;
    std::atexit([] { (void)!std::system(("rm -rf " + harness().root).c_str()); });
    mkdir((h.root + "/bin").c_str(), 0700);
    mkdir((h.root + "/SETUP").c_str(), 0700);
    std::ofstream(h.root + "/SETUP/datafile.ini")
        << "#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n";
    if (std::system(("cp '" + bin + "' " + h.root + "/bin/crashtest_work").c_str()) != 0) {
      h.why = "crashtest_work not found (set ZP_CRASHTEST_WORK)";
      return;
    }
    // Redo files of 2 GiB keep the redo barrier above the generated stream,
    // and the checkpoint delay is the longest there is, so no checkpoint
    // falls inside it; 32 MiB chunks let a data store take about 200 MiB of
    // the stream's rows. The buffer pools keep their default sizes, as a
    // server has them.
    h.ini = "--start-ini=def_data_space_size=1024,"
            "def_temp_space_size=64,def_undo_space_size=256,def_redo_file_size=2048,checkpoint_delay=100,"
            "size_per_chunk=32,listen_port=" +
            std::to_string(20000 + getpid() % 9000);
    if (harness_step(h, "boot", "BOOTED") < 0) {
      h.why = "the database could not be made";
      return;
    }
    long long since_ckpt = -1, ms = -1;
    h.gen_bytes = harness_step(h, "redo " + std::to_string(kHarnessMib) + " 4", "GENERATED", &since_ckpt, &ms);
    if (h.gen_bytes < 0 || ms <= 0) {
      h.why = "the workload did not generate its redo";
      return;
    }
    h.replay_bytes = since_ckpt;
    h.gen_ms = ms;
    h.boot_replay_ms = harness_step(h, "boot", "BOOTED");
    h.boot_clean_ms = harness_step(h, "boot", "BOOTED");
    if (h.boot_replay_ms < 0 || h.boot_clean_ms < 0) {
      h.why = "a boot after the kill failed";
      return;
    }
    h.ok = true;
  });
  return h;
}

void BM_HarnessRedoGeneration(benchmark::State &st) {
  Harness &h = harness();
  for (auto _ : st) {
    if (!h.ok) {
      st.SkipWithError(h.why.c_str());
      break;
    }
    st.SetIterationTime(static_cast<double>(h.gen_ms) / 1000.0);
  }
  st.SetBytesProcessed(h.gen_bytes);
}
BENCHMARK(BM_HarnessRedoGeneration)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HarnessRedoReplay(benchmark::State &st) {
  Harness &h = harness();
  for (auto _ : st) {
    if (!h.ok) {
      st.SkipWithError(h.why.c_str());
      break;
    }
    st.SetIterationTime(static_cast<double>(h.boot_replay_ms - h.boot_clean_ms) / 1000.0);
  }
  // The stream since the last checkpoint is what the boot replays.
  st.SetBytesProcessed(h.replay_bytes);
  st.counters["boot_replay_ms"] = static_cast<double>(h.boot_replay_ms);
  st.counters["boot_clean_ms"] = static_cast<double>(h.boot_clean_ms);
}
BENCHMARK(BM_HarnessRedoReplay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
