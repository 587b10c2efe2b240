// Gstore records and their cache: layout and numbering, the write rules
// (renewal by lsn, the kept duplicate store, the CRC), reads of absent and
// free records, and consistent copy reads while a writer changes the record.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore.h"
#include "test_mount_fixture.h"

namespace gstore_cache_test {

class GStoreCacheTest : public StoreDir {
 protected:
  void SetUp() override {
    with_mounts_ = false;
    StoreDir::SetUp();
    gstore_cache_reset();
    gstore_cache_init();
    saved_mode_ = gstore_pick_mode;
  }
  void TearDown() override {
    gstore_pick_mode = saved_mode_;
    masters[0] = {1, 0};
    gstore_cache_reset();
    StoreDir::TearDown();
  }
  static GStore rec(uint32_t n, uint64_t lsn, uint64_t key = 0x500000004DULL) {
    GStore r{};
    r.gsto_no = n;
    r.head_tail_no = n;
    r.obj_key = key;
    r.set_is_head(true);
    r.set_store_num(1);
    r.set_store_sta(0, GSTO_STA_MAJOR);
    r.node_id[0] = 1;
    r.store_no[0] = 3;
    r.lsn = lsn;
    return r;
  }
  int saved_mode_ = 1;
};

TEST_F(GStoreCacheTest, LayoutNumberingAndCrc) {
  // Bytes as another program would write them.
  unsigned char b[72] = {};
  uint32_t no = 201;
  std::memcpy(b, &no, 4);
  b[28] = 0x10 | (4 << 1) | 1;   // split 1, type 4, head
  b[29] = (2 << 6) | (1 << 2) | 2;  // two copies: slot 0 copy, slot 1 major
  GStore r;
  std::memcpy(&r, b, 72);
  EXPECT_TRUE(r.is_head());
  EXPECT_EQ(r.store_type(), 4);
  EXPECT_EQ(r.split_num(), 1);
  EXPECT_EQ(r.store_num(), 2);
  EXPECT_EQ(r.store_sta(0), GSTO_STA_COPY);
  EXPECT_EQ(r.store_sta(1), GSTO_STA_MAJOR);
  EXPECT_EQ(r.major_slot(), 1);
  r.set_store_sta(1, GSTO_STA_INVALID);
  EXPECT_EQ(r.major_slot(), 2);  // neither slot 0 nor 1 is major: slot 2

  // One group: number n is index n - 1.
  EXPECT_EQ(gsto_group(201), 1);
  EXPECT_EQ(gsto_index(201), 200u);
  EXPECT_EQ(gsto_number(1, 200), 201u);
  EXPECT_EQ(gsto_key_group(0x500000004DULL), 1);
  EXPECT_EQ(gsto_acting_master(1), 1);

  // CRC-16/XMODEM of bytes 0-47 (reference: Python binascii.crc_hqx).
  GStore x = rec(201, 0, (5ULL << 32) | 77);
  x.lsn = 99;        // outside the covered bytes
  x.dup_mask = 7;
  EXPECT_EQ(gstore_crc(x), 0x73F2);
}

TEST_F(GStoreCacheTest, WritesRenewalsUpdatesAndClears) {
  GStore a = rec(201, 5);
  a.dup_sto_no = 77;
  cache_set_gstore(a);
  EXPECT_EQ(a.rec_crc, gstore_crc(a));  // caller's copy gets the CRC
  GStore out;
  ASSERT_TRUE(cache_get_gstore(201, out));
  EXPECT_EQ(out.dup_sto_no, 0u);  // the cached duplicate store is kept (none)
  EXPECT_EQ(out.lsn, 5u);

  // The cached dup_sto_no survives every write.
  cache_get_gstore(201u)->dup_sto_no = 9;
  GStore older = rec(201, 4);
  older.next_no = 1234;
  EXPECT_FALSE(cache_renew_gstore(older));
  ASSERT_TRUE(cache_get_gstore(201, out));
  EXPECT_EQ(out.next_no, 0u);
  GStore same = rec(201, 5);
  same.next_no = 555;
  same.dup_sto_no = 1;
  EXPECT_TRUE(cache_renew_gstore(same));
  ASSERT_TRUE(cache_get_gstore(201, out));
  EXPECT_EQ(out.next_no, 555u);
  EXPECT_EQ(out.dup_sto_no, 9u);
  EXPECT_EQ(get_cache_store_no(201), 9u);

  // Update: only over a record in use, not older, and without a CRC.
  GStore upd = rec(201, 6);
  upd.rec_crc = 0;
  EXPECT_TRUE(cache_update_gstore(upd));
  ASSERT_TRUE(cache_get_gstore(201, out));
  EXPECT_EQ(out.rec_crc, 0);
  upd.lsn = 1;
  EXPECT_FALSE(cache_update_gstore(upd));
  GStore nobody = rec(202, 1);
  EXPECT_FALSE(cache_update_gstore(nobody));     // never stored
  GStore far = rec(5 * 65536 + 1, 1);
  EXPECT_FALSE(cache_update_gstore(far));         // batch absent
  EXPECT_EQ(cache_get_gstore(5u * 65536 + 1), nullptr);

  // Record 1 is stored without a CRC.
  GStore head{};
  head.gsto_no = 1;
  head.next_no = 201;
  head.rec_crc = 0x1111;
  cache_set_gstore(head);
  EXPECT_EQ(cache_get_gstore(1u)->rec_crc, 0x1111);

  cache_clear_gstore(201);
  EXPECT_FALSE(cache_get_gstore(201, out));
  EXPECT_EQ(out.gsto_no, 0u);
}

TEST_F(GStoreCacheTest, AbsentFreeAndOwnedRecords) {
  GStore out;
  out.gsto_no = 5;
  EXPECT_FALSE(cache_get_gstore(3 * 65536 + 10, out));  // batch never made
  EXPECT_EQ(out.gsto_no, 0u);
  EXPECT_FALSE(lock_cache_get_gstore(3 * 65536 + 10, out));
  GStore a = rec(201, 1);
  cache_set_gstore(a);
  EXPECT_FALSE(cache_get_gstore(300, out));  // batch exists, never stored
  GStore fr{};
  fr.gsto_no = 202;
  fr.next_no = 203;
  cache_set_gstore(fr);
  EXPECT_FALSE(cache_get_gstore(202, out));  // free: store_num 0

  struct Case {
    uint32_t n;
    uint64_t key;
    bool want;
  } cases[] = {
      {201, 0, true}, {201, 0x500000004DULL, true}, {201, 0x500000004EULL, false},
      {202, 0, false}, {300, 0, false}, {3 * 65536 + 10, 0, false},
      {0xC0000001u, 0, false},  // temporary: none exists
  };
  for (const Case &c : cases) EXPECT_EQ(check_gstore_obj_key(c.n, c.key), c.want) << c.n << " " << c.key;
  ASSERT_TRUE(lock_cache_get_gstore(201, out));
  EXPECT_EQ(out.obj_key, 0x500000004DULL);
}

TEST_F(GStoreCacheTest, ChainClearOnlyOffTheMasters) {
  GStore h = rec(201, 1), m = rec(202, 1), t = rec(203, 1);
  h.next_no = 202;
  m.next_no = 203;
  m.set_is_head(false);
  t.set_is_head(false);
  for (GStore *r : {&h, &m, &t}) cache_set_gstore(*r);
  GStore out;
  cache_clear_gstores(201);  // this node is the master: kept
  EXPECT_TRUE(cache_get_gstore(203, out));
  masters[0] = {2, 0};
  cache_clear_gstores(201);
  for (uint32_t n : {201u, 202u, 203u}) EXPECT_FALSE(cache_get_gstore(n, out)) << n;
}

// A writer flips a record between two versions whose copy fields all
// differ; every pick must return one version whole, in every mode.
TEST_F(GStoreCacheTest, PickedCopyFieldsAreNeverTorn) {
  GStore v[2] = {rec(201, 1), rec(201, 2)};
  v[1].set_store_num(3);
  v[1].copies = static_cast<uint8_t>((3 << 6) | (2 << 4) | (2 << 2) | 1);
  for (int i = 0; i < 3; i++) {
    v[1].node_id[i] = static_cast<uint16_t>(10 + i);
    v[1].store_no[i] = 100u + static_cast<uint32_t>(i);
  }
  v[1].set_split_num(5);
  cache_set_gstore(v[0]);
  for (int mode : {0, 1, 2}) {
    gstore_pick_mode = mode;
    std::atomic<bool> stop{false};
    std::thread w([&] {
      for (uint64_t i = 0; !stop.load(); i++) {
        GStore r = v[i & 1];
        r.lsn = i + 10;
        cache_set_gstore(r);
        std::this_thread::yield();
      }
    });
    int bad = 0;
    for (int i = 0; i < 5000; i++) {
      int count = -1, states = -1, split = -1;
      uint16_t nodes[3] = {};
      uint32_t stores[3] = {};
      cache_pick_copy_info(201, count, states, nodes, stores, split);
      const GStore &e = count == 3 ? v[1] : v[0];
      bool same = count == e.store_num() && states == (e.copies & 0x3F) && split == e.split_num();
      for (int k = 0; k < 3; k++) same = same && nodes[k] == e.node_id[k] && stores[k] == e.store_no[k];
      if (!same) bad++;
    }
    stop = true;
    w.join();
    EXPECT_EQ(bad, 0) << "mode " << mode;
  }
  // A number whose batch does not exist leaves the outputs alone.
  int count = -7, states = -7, split = -7;
  uint16_t nodes[3] = {9, 9, 9};
  uint32_t stores[3] = {9, 9, 9};
  cache_pick_copy_info(7 * 65536, count, states, nodes, stores, split);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(nodes[0], 9);
}

}  // namespace gstore_cache_test
