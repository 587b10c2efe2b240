// Id allocation: temporary object ids, GUIDs, database ids (durable in both
// control files) and record ids.
#include <atomic>
#include <set>
#include <thread>
#include <sys/time.h>
#include <vector>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/clu_calls.h"
#include "storage/idalloc.h"
#include "test_mount_fixture.h"

namespace {

class IdTest : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    reset_temp_oids();
  }
  void TearDown() override {
    reset_temp_oids();
    masters[0] = {static_cast<uint16_t>(my_node_id), 0};
    StoreDir::TearDown();
  }
};

int32_t ctl_i32(const std::string &path, size_t off) {
  std::string s = StoreDir::read_file(path);
  int32_t v = 0;
  if (s.size() >= off + 4) std::memcpy(&v, s.data() + off, 4);
  return v;
}


TEST_F(IdTest, TemporaryIdsStartHighWrapAndSkipIdsInUse) {
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(7)), 0xC0000000u);
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(7)), 0xC0000001u);
  EXPECT_EQ(alloc_temp_oid(7), static_cast<int32_t>(0xC0000002u));
  EXPECT_EQ(alloc_temp_oid(7), -1073741824 + 3);  // negative as signed numbers

  release_temp_oid(7, static_cast<int32_t>(0xC0000001u));
  release_temp_oid(7, 12345);  // never recorded: nothing changes
  release_temp_oid(8, static_cast<int32_t>(0xC0000000u));
  temp_oid_gen = 0xFFFFFFFEu;
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(7)), 0xFFFFFFFEu);
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(7)), 0xFFFFFFFFu);
  // After the top the generator wraps, skipping ids this database still holds.
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(7)), 0xC0000001u);
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(7)), 0xC0000004u);
  // Another database may hold the same id at the same time.
  temp_oid_gen = 0xC0000000u;
  EXPECT_EQ(static_cast<uint32_t>(alloc_temp_oid(8)), 0xC0000000u);
}

TEST_F(IdTest, TemporaryIdsAreUniqueAcrossThreads) {
  std::vector<std::thread> ts;
  std::vector<std::vector<int32_t>> got(4);
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t, &got] {
      for (int i = 0; i < 2000; i++) got[t].push_back(alloc_temp_oid(3));
    });
  for (auto &t : ts) t.join();
  std::set<int32_t> all;
  for (auto &v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
  for (int32_t id : all) EXPECT_LT(id, 0);
}

TEST_F(IdTest, GuidsCarryCounterClockAndHead) {
  int saved = listen_port;
  listen_port = 0x1412;
  init_id_mgr();
  listen_port = saved;
  EXPECT_EQ(guid_head[0], 0x12);
  EXPECT_EQ(guid_head[1], 0x14);
  uint8_t a[16], b[16];
  alloc_guid(a);
  alloc_guid(b);
  uint32_t ca, cb;
  std::memcpy(&ca, a, 4);
  std::memcpy(&cb, b, 4);
  EXPECT_EQ(cb, ca + 1);  // two GUIDs of one millisecond still differ
  EXPECT_EQ(std::memcmp(a + 8, guid_head, 8), 0);
  EXPECT_EQ(std::memcmp(b + 8, guid_head, 8), 0);
  uint32_t ms;
  std::memcpy(&ms, a + 4, 4);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + tv.tv_usec / 1000u);
  EXPECT_LT(now - ms, 5000u);
}

TEST_F(IdTest, DatabaseIdsStartAtTwoAndAreSavedBeforeTheyAreHandedOut) {
  ASSERT_FALSE(load_ctl());
  ASSERT_EQ(g_ctl_var.NEXT_DB_ID, 0);
  EXPECT_EQ(alloc_db_id(), 2);
  EXPECT_EQ(ctl_i32("ZHOME/CATA/ZEPT.CTL", 80), 3);
  EXPECT_EQ(ctl_i32("ZHOME/CATA/CTL.BAK", 80), 3);
  EXPECT_EQ(alloc_db_id(), 3);
  EXPECT_EQ(ctl_i32("ZHOME/CATA/CTL.BAK", 80), 4);

  // The mirror master's side only ever raises the counter.
  _rfc_sync_db_id(2);
  EXPECT_EQ(g_ctl_var.NEXT_DB_ID, 4);
  _rfc_sync_db_id(10);
  EXPECT_EQ(g_ctl_var.NEXT_DB_ID, 10);
  EXPECT_EQ(ctl_i32("ZHOME/CATA/ZEPT.CTL", 80), 10);

  // Without an open control file no id is handed out.
  close_ctl_files();
  try {
    alloc_db_id();
    ADD_FAILURE() << "an id was handed out without being saved";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
  }
  // The lock was released by the error.
  EXPECT_EQ(pthread_mutex_trylock(&gen_id_spin), 0);
  pthread_mutex_unlock(&gen_id_spin);
}

TEST_F(IdTest, DatabaseIdsOfAnotherMasterNeedThatNodeAlive) {
  masters[0].master = static_cast<uint16_t>(my_node_id + 5);
  try {
    alloc_db_id();
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 1125);
  }
}

TEST_F(IdTest, RecordIdsAreLoggedBeforeTheyCount) {
  g_ctl_var.rec_id = 41;
  // No redo log in this build: the id is refused, the counter stays, the
  // lock is free again.
  for (int i = 0; i < 2; i++) {
    try {
      alloc_rec_id();
      ADD_FAILURE() << "a record id without its redo record";
    } catch (const ZPEx &e) {
      EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
  }
  EXPECT_EQ(g_ctl_var.rec_id, 41u);
  // Replay sets the counter to the logged value, in log order.
  XRecID r{};
  r.type = REDO_REC_ID;
  r.rec_id = 100;
  EXPECT_EQ(redo_rec_id(&r), 1);
  r.rec_id = 90;
  redo_rec_id(&r);
  EXPECT_EQ(g_ctl_var.rec_id, 90u);
}

}  // namespace
