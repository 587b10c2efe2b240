// The database at boot, seen from outside the server process: the first
// start creates it (control files, redo files, the tablespaces that
// SETUP/datafile.ini names), an orderly stop records a clean close, and later
// starts open it, also after the process was killed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/boot.h"
#include "test_boot_util.h"
#include "test_startup_util.h"

namespace {

class BootDatabase : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    ini_ = boot_test_ini();
  }
  std::string ini_;
  std::string home(const std::string &rel) { return root_ + "/ZHOME/" + rel; }
  static long long size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  }
  // A field of the control record in ZEPT.CTL.
  template <class T>
  T ctl_field(size_t off) {
    std::string c = read_file(home("CATA/ZEPT.CTL"));
    T v{};
    if (c.size() >= off + sizeof v) std::memcpy(&v, c.data() + off, sizeof v);
    return v;
  }
  int32_t ctl_state() { return ctl_field<int32_t>(76); }
  // Local store records 2 (the free-list anchor) to 35 as the local system
  // space holds them (8 KiB blocks: the first block holds records 0 to 101).
  std::string store_slots() { return read_file(home("CATA/LSYS1.SYS")).substr(12 + 80 * 2, 80 * 34); }
  int64_t ctl_trans_id() { return ctl_field<int64_t>(32); }
  // Starts a server and waits until it serves.
  pid_t boot(const std::string &tag) {
    pid_t pid = start({"--child", ini_}, tag);
    EXPECT_TRUE(wait_for_text(root_ + "/" + tag + ".out", "All service started.\r\n"))
        << read_file(root_ + "/" + tag + ".out");
    return pid;
  }
};

TEST_F(BootDatabase, CreatedOnceThenOpenedAfterACleanStopAndAfterAKill) {
  pid_t pid = boot("first");
  // Every operator record resolves its type names at boot.
  std::string first = "\n" + read_file(root_ + "/first.out");
  EXPECT_EQ(first.find("\noperator:"), std::string::npos) << first;
  constexpr long long kMiB = 1 << 20;
  for (const char *f : {"TEMP/TEMP1.DBF", "UNDO/UNDO1.DBF"}) EXPECT_EQ(size_of(home(f)), 64 * kMiB) << f;
  // The data file grows past its first size for the system tables' stores.
  EXPECT_GE(size_of(home("DATA/DATA1.DBF")), 64 * kMiB);
  for (const char *f : {"DATA/DATA2.DBF", "TEMP/TEMP2.DBF", "UNDO/UNDO2.DBF"}) EXPECT_FALSE(exists(home(f))) << f;
  for (const char *f : {"CATA/LSYS1.SYS", "CATA/UNDO.SYS", "CATA/GSYS1.SYS"})
    EXPECT_EQ(size_of(home(f)), 8 * kMiB) << f;
  for (const char *f : {"REDO/REDO1.LOG", "REDO/REDO2.LOG"}) EXPECT_EQ(size_of(home(f)), 32 * kMiB) << f;
  EXPECT_EQ(ctl_state(), 1);
  EXPECT_EQ(ctl_trans_id(), 2000);  // a new record's 1 raised past the ids of earlier runs
  std::string ctl = read_file(home("CATA/ZEPT.CTL"));
  EXPECT_EQ(read_file(home("CATA/CTL.BAK")), ctl);
  for (const char *name : {"DATA1", "TEMP1", "UNDO1", "LSYS1", "UNDO_SYS", "/DATA/DATA1.DBF"})
    EXPECT_NE(ctl.find(name), std::string::npos) << name;

  // An orderly stop writes the database and records a clean close.
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(ctl_state(), 3);
  EXPECT_GT(ctl_field<int64_t>(40), 0) << "the checkpoint position is the end of the redo";
  // The global stores of the new database: the free-list head (gstore 1,
  // first free 201, lsn 0) opens the first control block.
  std::string gsys = read_file(home("CATA/GSYS1.SYS"));
  ASSERT_GE(gsys.size(), 84u);
  const unsigned char head[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0xC9, 0, 0, 0};
  EXPECT_EQ(gsys.substr(12, 12), std::string(reinterpret_cast<const char *>(head), 12));
  EXPECT_EQ(gsys.substr(12 + 64, 8), std::string(8, '\0'));
  // The overflow stores of the new database: local stores 3 to 34, chain
  // heads without a chunk (type 0, state 1), the first serving DATA1, the
  // others no tablespace yet. The 78 stores of the system tables (tables,
  // indexes and LOB columns) follow them (35 to 112), so the free list goes
  // on at 113.
  std::string slots = store_slots();
  auto u32 = [&](int n, int off) {
    uint32_t v;
    std::memcpy(&v, slots.data() + 80 * (n - 2) + off, 4);
    return v;
  };
  auto u16 = [&](int n, int off) {
    uint16_t v;
    std::memcpy(&v, slots.data() + 80 * (n - 2) + off, 2);
    return v;
  };
  auto u8 = [&](int n, int off) { return static_cast<unsigned char>(slots[static_cast<size_t>(80 * (n - 2) + off)]); };
  EXPECT_EQ(u32(2, 12), 113u) << "the first free store";
  for (int n = 3; n <= 34; n++) {
    EXPECT_EQ(u32(n, 0), static_cast<uint32_t>(n));
    EXPECT_EQ(u32(n, 20), 0u) << "no chunk";
    EXPECT_EQ(u8(n, 40) & 7, 0) << "type";
    EXPECT_EQ((u8(n, 40) >> 5) & 3, 1) << "state";
    EXPECT_TRUE(u8(n, 41) & 0x10) << "head";
    uint16_t space = u16(n, 26);
    if (n == 3)
      EXPECT_TRUE(space != 0 && space != 0xFFFF) << space;
    else
      EXPECT_EQ(space, 0xFFFF) << n;
  }

  // The next start opens what is there: no "already exists" stop.
  pid = boot("second");
  std::string out = read_file(root_ + "/second.out");
  EXPECT_NE(out.find("open all tablespaces...ok.\r\nLoad all local stores...ok.\r\nLoad all gstores...ok.\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("already exists"), std::string::npos) << out;
  // The single master mounts its gstores after recovery.
  EXPECT_NE(out.find("Mount all gstore...ok.\r\n"), std::string::npos) << out;
  EXPECT_EQ(ctl_state(), 1);
  EXPECT_EQ(ctl_trans_id(), 4000);

  // An orderly start after an orderly stop repairs nothing.
  EXPECT_EQ(out.find("Repairing database"), std::string::npos) << out;

  // Killed without an orderly close: the next start rolls the redo forward
  // and back, and opens.
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
  EXPECT_EQ(ctl_state(), 1);
  pid = boot("third");
  out = read_file(root_ + "/third.out");
  EXPECT_NE(out.find("Repairing database\r\nRollforward repairing...ok.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0 transaction will be rollbacked.\r\nRollback repairing...ok.\r\n"), std::string::npos)
      << out;
  EXPECT_NE(read_file(root_ + "/ZPLOG/EVENT.LOG").find("Repairing system"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(ctl_state(), 3);
  // A clean close leaves the checkpoint position at the end of the redo: the
  // next start repairs nothing.
  int64_t chk = ctl_field<int64_t>(40);
  EXPECT_GT(chk, 0);
  {
    int64_t fs = 32LL << 20;
    std::string redo = read_file(home((chk / fs) % 2 ? "REDO/REDO2.LOG" : "REDO/REDO1.LOG"));
    ASSERT_GE((int64_t)redo.size(), chk % fs + 2);
    EXPECT_EQ(redo[chk % fs], 0) << "no frame after the checkpoint position";
    EXPECT_EQ(redo[chk % fs + 1], 0);
    // ... and the frame before it ends there.
    EXPECT_TRUE(redo[chk % fs - 1] != 0 || redo[chk % fs - 2] != 0);
  }
  pid = boot("fourth");
  EXPECT_EQ(read_file(root_ + "/fourth.out").find("Repairing database"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  // The later starts took the overflow stores back and made none.
  EXPECT_EQ(store_slots(), slots);
}

// A changed def_redo_file_size resizes both redo files at the next start,
// after the database was written and the checkpoint moved to the end of the
// stream; the start after that opens the resized files.
TEST_F(BootDatabase, ChangedRedoFileSizeResizesTheFilesAtTheNextStart) {
  constexpr long long kMiB = 1 << 20;
  pid_t pid = boot("first");
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid), 4);
  ini_ += ",def_redo_file_size=40";
  pid = boot("second");
  for (const char *f : {"REDO/REDO1.LOG", "REDO/REDO2.LOG"}) EXPECT_EQ(size_of(home(f)), 40 * kMiB) << f;
  EXPECT_NE(read_file(root_ + "/ZPLOG/TRACE.LOG").find("redo files resized to 40 MiB"), std::string::npos);
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(ctl_state(), 3);
  pid = boot("third");
  std::string out = read_file(root_ + "/third.out");
  EXPECT_NE(out.find("open all tablespaces...ok.\r\n"), std::string::npos) << out;
  for (const char *f : {"REDO/REDO1.LOG", "REDO/REDO2.LOG"}) EXPECT_EQ(size_of(home(f)), 40 * kMiB) << f;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(ctl_state(), 3);
}

// The global-clock transaction model starts with its clock file and commit
// log; once the database exists, a lost commit log stops the start (its
// clocks decide which rows are committed) instead of being made anew.
TEST_F(BootDatabase, GlobalClockModelStartsWithItsCommitLog) {
  const std::string ini2 = ini_ + ",transaction_model=2";
  pid_t pid = start({"--child", ini2}, "gts1");
  ASSERT_TRUE(wait_for_text(root_ + "/gts1.out", "All service started.\r\n")) << read_file(root_ + "/gts1.out");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(size_of(home("CATA/PESUDO.CLK")), 8);
  EXPECT_GT(size_of(home("REDO/TRANSCMT.LOG")), 0);
  ASSERT_EQ(std::remove(home("REDO/TRANSCMT.LOG").c_str()), 0);
  ProcResult r = run({"--child", ini2});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("E31439"), std::string::npos) << r.err << r.out;
  EXPECT_EQ(r.out.find("All service started."), std::string::npos);
}

// A data file left behind by an earlier attempt stops the creation of a new
// database; the control record still says that no database exists.
TEST_F(BootDatabase, LeftoverDataFileStopsTheCreation) {
  std::string dir = root_ + "/ZHOME/DATA";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && touch '" + dir + "/DATA1.DBF'").c_str()), 0);
  ProcResult r = run({"--child", ini_});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("file(/DATA/DATA1.DBF) already exists,boot failed\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("All service started."), std::string::npos);
  EXPECT_EQ(ctl_state(), 0);
}

// The database is opened once the buffer threads run, its redo made durable
// right after, and both before the service threads that use the database.
TEST(BootDatabaseSteps, PlaceInTheBootOrder) {
  auto pos = [](const char *name) {
    for (int i = 0; i < boot_step_num; i++)
      if (std::strcmp(boot_steps[i].name, name) == 0) return i;
    return -1;
  };
  int open = pos("open_database");
  ASSERT_GT(open, pos("start_buff_thds"));
  EXPECT_GT(pos("start_buff_thds"), pos("init_redo_mgr"));
  EXPECT_EQ(pos("flush_redo_log"), open + 1);
  // The overflow stores are set up on the opened database.
  EXPECT_EQ(pos("init_ov_mgr"), open + 2);
  // The rollback of unfinished transactions, the end of the recovery tables,
  // then the boot thread's transaction is ended, before the id counter is
  // raised.
  EXPECT_EQ(pos("xlog_rollback"), open + 3);
  EXPECT_EQ(pos("clean_repair"), open + 4);
  EXPECT_EQ(pos("clean_trans"), open + 5);
  EXPECT_EQ(pos("recovery_done"), open + 6);
  EXPECT_EQ(pos("init_global_clock_check_tid"), open + 7);
  // The commit log's threads run once the check id is known.
  EXPECT_EQ(pos("start_txlog_server_thds"), open + 8);
  // The undo spaces are formatted once recovery no longer needs the heads,
  // before any service thread can write undo.
  EXPECT_EQ(pos("init_undo_spaces"), open + 9);
  // The checkpoint manager before the database opens; its forced checkpoint
  // after the recovery steps, its threads with the other maintenance threads.
  EXPECT_LT(pos("init_checkpoint"), open);
  EXPECT_GT(pos("forcibly_checkpoint"), pos("drop_delay_stores"));
  EXPECT_GT(pos("make_chkpt_maint_thds"), pos("forcibly_checkpoint"));
  EXPECT_LT(pos("init_undo_spaces"), pos("make_sys_maint_thd"));
  // The lock managers, the deadlock checker, then the transaction manager
  // and its model, before anything can begin a transaction.
  EXPECT_EQ(pos("init_glock_mgr"), pos("init_lock_mgr") + 1);
  EXPECT_EQ(pos("init_global_dead_lock_checker"), pos("init_lock_mgr") + 2);
  EXPECT_EQ(pos("init_trans_mgr"), pos("init_lock_mgr") + 3);
  EXPECT_EQ(pos("init_trans_model"), pos("init_lock_mgr") + 4);
  EXPECT_LT(pos("init_trans_model"), open);
  EXPECT_LT(pos("recovery_done"), pos("make_sys_maint_thd"));
  EXPECT_GT(pos("mount_all_gstores"), pos("init_global_clock_check_tid"));
  EXPECT_LT(pos("mount_all_gstores"), pos("make_sys_maint_thd"));
  EXPECT_LT(pos("recovery_done"), pos("start_tcp_listen"));
  // The cluster set-up after the trust list; the gstore tables after the
  // shared-area manager, before the database opens.
  EXPECT_EQ(pos("load_cluster_setups"), pos("load_trust_info") + 1);
  EXPECT_EQ(pos("init_gstore_mgr"), pos("init_sga_mgr") + 2);
  EXPECT_LT(pos("init_gstore_mgr"), open);
}

}  // namespace
