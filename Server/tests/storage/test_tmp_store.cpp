// Temporary stores and temporary gstores: numbering from 0xC0000000, the
// free list that keeps chunks, chains, freeing of cached blocks, the chain
// operations of temporary gstores through the gstore entry points.
#include <gtest/gtest.h>

#include "frame/node_id.h"
#include "frame/process.h"
#include "gstore_test_fixture.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "test_tmp_store_fixture.h"

namespace tmpsto_test {

class TmpStoreTest : public TmpStoreEnv {};

constexpr uint32_t kFirst = 0xC0000000u;

TEST_F(TmpStoreTest, FirstNumbersAreSeparateAndNothingIsLogged) {
  uint64_t before = xlog_put_pos;
  Store *s = create_store(0, 1, 2, 0, 0, 0, -1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sto_no, kFirst);
  EXPECT_EQ(store_type(s), 1);
  EXPECT_EQ(store_state(s), 1) << "a temporary store is always the major copy";
  EXPECT_TRUE(store_is_head(s));
  EXPECT_EQ(s->head_tail, kFirst) << "a head alone names itself";
  EXPECT_TRUE(s->space_id == 10 || s->space_id == 11);
  EXPECT_GT(s->chunk_no, 0u);
  EXPECT_EQ(get_store(kFirst), s);
  EXPECT_EQ(get_store(kFirst + 65536), nullptr) << "no second group yet";
  EXPECT_EQ(get_store(kFirst + 1), nullptr) << "free slot";

  uint32_t g = create_gstore(0x100000007ULL, 1, 1, 4, 0);
  EXPECT_EQ(g, kFirst) << "temporary gstores number from 0xC0000000 too";
  GStore r;
  ASSERT_TRUE(get_gstore(g, r));
  EXPECT_EQ(r.head_tail_no, g);
  EXPECT_TRUE(r.is_head());
  EXPECT_EQ(r.store_num(), 1);
  EXPECT_EQ(r.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(r.node_id[0], my_node_id);
  EXPECT_EQ(r.encry_id, 4);
  EXPECT_EQ(r.lsn, 1u);
  Store *gs = get_store(r.store_no[0]);
  ASSERT_NE(gs, nullptr);
  EXPECT_EQ(r.store_no[0], kFirst + 1);
  EXPECT_EQ(gs->gsto_no, g);
  EXPECT_EQ(gs->head_tail, gs->sto_no);
  uint16_t node;
  uint32_t sto, split;
  get_major_info(g, node, sto, split);
  EXPECT_EQ(sto, r.store_no[0]);
  EXPECT_EQ(xlog_put_pos, before) << "temporary stores write no redo";
}

// A freed store keeps its chunk with its number: the next creation takes
// the same number (last freed first) and reuses the chunk without touching
// the bitmaps; asking for another temporary space gives the chunk back.
TEST_F(TmpStoreTest, FreedStoresKeepTheirChunk) {
  Store *a = create_store(0, 1, 1, 0, 0, 0, 10);
  Store *b = create_store(0, 1, 1, 0, 0, 0, 10);
  uint32_t chunk_a = a->chunk_no;
  int32_t frees = t1_->free_chunk_num;
  drop_store(kFirst + 1);
  drop_store(kFirst);
  drop_store(kFirst);  // dropped already: a number enters the free list once
  EXPECT_EQ(get_store(kFirst), nullptr);
  EXPECT_EQ(get_store(b->sto_no), nullptr);
  Store *c = create_store(0, 1, 1, 0, 0, 0, -1);
  EXPECT_EQ(c->sto_no, kFirst);
  EXPECT_EQ(c->space_id, 10);
  EXPECT_EQ(c->chunk_no, chunk_a);
  EXPECT_EQ(t1_->free_chunk_num, frees);
  Store *d = create_store(0, 1, 1, 0, 0, 0, 11);  // number kFirst + 1, its chunk was in space 10
  EXPECT_EQ(d->sto_no, kFirst + 1);
  EXPECT_EQ(d->space_id, 11);
  EXPECT_EQ(t1_->free_chunk_num, frees + 1);
  EXPECT_EQ(create_store(0, 1, 1, 0, 0, 0, -1)->sto_no, kFirst + 2);
}

TEST_F(TmpStoreTest, ChainsAppendSeekAndDropTogether) {
  Store *h = create_store(0, 1, 1, 3, 0, 0, -1);
  Store *n2 = append_store(h, -1);
  Store *n3 = append_store(n2, -1);  // through a member: at the tail
  EXPECT_EQ(n2->head_tail, h->sto_no);
  EXPECT_EQ(n3->prev_no, n2->sto_no);
  EXPECT_EQ(n3->encry_id, 3);
  EXPECT_EQ(h->head_tail, n3->sto_no);
  EXPECT_EQ(h->next_no, n2->sto_no);
  EXPECT_EQ(n2->next_no, n3->sto_no);
  EXPECT_EQ(seek_store(h, 2), n3);
  EXPECT_EQ(seek_store(n3, -5), h);
  uint32_t nos[3] = {h->sto_no, n2->sto_no, n3->sto_no};
  drop_stores(nos[0]);
  for (uint32_t n : nos) EXPECT_EQ(get_store(n), nullptr);
  EXPECT_EQ(create_store(0, 1, 1, 0, 0, 0, -1)->sto_no, nos[2]) << "the last freed is first in line";
}

// A spill-file store's blocks live in the temporary-file pool, an ordinary
// temporary store's in the data pool: each is dropped from its own pool
// without being written.
TEST_F(TmpStoreTest, FreeingDiscardsCachedBlocksOfTheRightPool) {
  Store *sp = create_store(0, STO_TYPE_SPILL, 1, 0, 0, 0, -1);
  int32_t first = static_cast<int32_t>(sp->chunk_no) * blks_per_chunk();
  Buffer *lb = lock_space_lbuff(sp->space_id, first, BUF_X, BUF_NEW_BLK);
  ASSERT_NE(lb, nullptr);
  unlock_lbuff(lb, 3);
  LBuffStat st{};
  get_lbuff_stat(&st);
  int bound = st.lbind_num;
  Store *tb = create_store(0, 1, 1, 0, 0, 0, -1);
  int32_t tfirst = static_cast<int32_t>(tb->chunk_no) * blks_per_chunk();
  Buffer *b = lock_space_buff(tb->space_id, tfirst + 1, BUF_X, BUF_NEW_BLK);
  ASSERT_NE(b, nullptr);
  unlock_buff(b, 0, true);
  uint16_t tspace = tb->space_id;

  drop_store(sp->sto_no);
  get_lbuff_stat(&st);
  EXPECT_EQ(st.lbind_num, bound - 1);
  Buffer *c = lock_cached_space_buff(tspace, tfirst + 1, BUF_S);
  EXPECT_NE(c, nullptr) << "data pool untouched by a spill drop";
  if (c) unlock_buff(c, 0, false);
  drop_store(tb->sto_no);
  EXPECT_EQ(lock_cached_space_buff(tspace, tfirst + 1, BUF_S), nullptr);
}

// No temporary chunk to be had: error 47 and the number stays free.
TEST_F(TmpStoreTest, NoChunkRaisesAndKeepsTheNumberFree) {
  t1_->media_err = 1;
  t2_->media_err = 1;
  EXPECT_EQ(raised([] { create_store(0, 1, 1, 0, 0, 0, -1); }), ERR_DISK_SPACE);
  t1_->media_err = 0;
  t2_->media_err = 0;
  EXPECT_EQ(create_store(0, 1, 1, 0, 0, 0, -1)->sto_no, kFirst);
}

TEST_F(TmpStoreTest, SecondGroupWhenTheFirstRunsOut) {
  for (uint32_t i = 0; i < 65536; i++) ASSERT_EQ(create_tmp_store(0, 1, 0, 0, 0, 0)->sto_no, kFirst + i);
  EXPECT_EQ(tmp_grp_num.load(), 1);
  EXPECT_EQ(get_store(kFirst + 65536), nullptr);
  Store *s = create_store(0, 1, 1, 0, 0, 0, -1);
  EXPECT_EQ(s->sto_no, kFirst + 65536);
  EXPECT_EQ(tmp_grp_num.load(), 2);
  EXPECT_EQ(get_store(kFirst + 65536), s);
}

// Truncating a chain of three keeps the emptied head; the other two numbers
// go back to the free list, the last freed first in line, with their stores.
TEST_F(TmpStoreTest, TemporaryGstoreChainsTruncateDropAndEncrypt) {
  const uint64_t key = 0x100000009ULL;
  uint32_t h = create_gstore(key, 1, 1, 0, 0);
  GStore out{};
  uint32_t m2 = append_gstore(h, h, &out);
  EXPECT_EQ(out.gsto_no, m2);
  EXPECT_EQ(out.head_tail_no, h);
  EXPECT_EQ(append_gstore(h, h, nullptr), m2) << "a stale tail gets the current one back";
  uint32_t m3 = append_gstore(h, m2, nullptr);
  GStore hr;
  ASSERT_TRUE(get_gstore(h, hr));
  EXPECT_EQ(hr.head_tail_no, m3);
  EXPECT_EQ(hr.next_no, m2);
  EXPECT_EQ(get_next_gstore(m2, nullptr), m3);
  uint32_t s2 = get_tmp_gstore(m2)->store_no[0];
  uint32_t s3 = get_tmp_gstore(m3)->store_no[0];

  Store *hs = get_store(hr.store_no[0]);
  hs->hot_blk = 0;
  hs->row_num = 5;
  encry_gstores(h, 7);
  EXPECT_EQ(get_tmp_gstore(m3)->encry_id, 7);
  EXPECT_EQ(get_store(s3)->encry_id, 7);
  auto first = blk(hs->space_id, static_cast<int>(hs->chunk_no) * blks_per_chunk());
  EXPECT_EQ(first[BLK_OFF_ENCRYPTOR], 7);

  truncate_gstores(h);
  ASSERT_TRUE(get_gstore(h, hr));
  EXPECT_EQ(hr.head_tail_no, h);
  EXPECT_EQ(hr.next_no, 0u);
  EXPECT_EQ(hs->hot_blk, -1);
  EXPECT_EQ(hs->row_num, 0);
  EXPECT_EQ(get_tmp_gstore(m2), nullptr);
  EXPECT_EQ(get_tmp_gstore(m3), nullptr);
  EXPECT_EQ(get_store(s2), nullptr);
  EXPECT_EQ(get_store(s3), nullptr);
  EXPECT_EQ(create_tmp_gstore(key, 0, 1, 0)->gsto_no, m3);

  drop_gstores(h, key + 1);  // another object's key: nothing
  EXPECT_NE(get_tmp_gstore(h), nullptr);
  drop_gstores(h, key);
  EXPECT_FALSE(get_gstore(h, hr));
  EXPECT_EQ(get_store(hs->sto_no), nullptr);
}

}  // namespace tmpsto_test

namespace tmpsto_test {

// The mirror's side of a chain's encryption change sets the records, not
// the stores (they lie on the copies' nodes).
class MirrorEncryTest : public GStoreSpaces {};

TEST_F(MirrorEncryTest, MirrorSetsTheEncryptorOfEveryRecord) {
  uint32_t h = 0, t = 0;
  ASSERT_EQ(raised([&] {
              h = create_gstore(0x100000042ULL, 1, 0, 0, 0);
              t = append_gstore(h, h, nullptr);
            }),
            0)
      << last_err_msg();
  uint64_t lsn = cache_get_gstore(t)->lsn;
  on_sync_encry_gstores(h, 9);
  GStore r;
  for (uint32_t n : {h, t}) {
    ASSERT_TRUE(cache_get_gstore(n, r));
    EXPECT_EQ(r.encry_id, 9) << n;
  }
  EXPECT_GT(r.lsn, lsn);
  EXPECT_EQ(get_store(r.store_no[0])->encry_id, 0) << "stores are switched by their own nodes";
}

}  // namespace tmpsto_test
