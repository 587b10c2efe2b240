// Chunk bitmaps: formatting, allocation and release with their redo
// records, extension, checking, and the replay of the bitmap records.
#include <gtest/gtest.h>

#include "test_tablespace_fixture.h"

namespace {

uint32_t u32_at(const std::vector<char> &b, int off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}


TEST(FreeNum, CountsZeroBits) {
  EXPECT_EQ(FreeNum[0], 8);
  EXPECT_EQ(FreeNum[255], 0);
  EXPECT_EQ(FreeNum[0x03], 6);
  EXPECT_EQ(FreeNum[0x80], 7);
  EXPECT_EQ(FreeNum[0xAA], 4);
}

class ChunkTest : public SpaceEnv {};

// 8 KiB blocks and 8 MiB chunks: 65376 chunks per bitmap block, 1024
// bitmap blocks in chunk 0.
TEST_F(ChunkTest, HundredChunkSpaceGeometry) {
  g_chunk_bytes = 8 * kMiB;
  size_per_chunk = 8;
  Tablespace *t = sparse_space(3, SPACE_DATA, "D", {{100 * 8 * kMiB, -1}});
  uint64_t before = xlog_put_pos;
  init_data_tablespace(t);
  EXPECT_EQ(units_per_bmp_blk(), 65376);
  EXPECT_EQ(t->chunk_num, 100);
  EXPECT_EQ(t->free_chunk_num, 99);
  EXPECT_EQ(t->bmp[0].units, 100u);
  EXPECT_EQ(t->bmp[0].frees, 99u);
  for (int j = 1; j < 1024; j++) ASSERT_EQ(t->bmp[j].units, 0u) << j;
  // 1024 XInitBmpBlk and one XAllocChunk for chunk 0.
  EXPECT_EQ(xlog_put_pos - before, 1024u * (28 + 4) + (32 + 4));
  auto b0 = blk(3, 0);
  EXPECT_EQ(u32_at(b0, 12), 100u);
  EXPECT_EQ(u32_at(b0, 16), 99u);
  EXPECT_EQ(static_cast<uint8_t>(b0[20]), 0x01);
  EXPECT_EQ(u32_at(blk(3, 1023), 12), 0u);

  int32_t sp = 0;
  uint64_t chg = blk_chg_no(b0.data());
  EXPECT_EQ(alloc_chunk(0, &sp), 1);
  EXPECT_EQ(sp, 3);
  b0 = blk(3, 0);
  EXPECT_EQ(static_cast<uint8_t>(b0[20]), 0x03);
  EXPECT_EQ(u32_at(b0, 16), 98u);
  EXPECT_EQ(blk_chg_no(b0.data()), chg + 1);
  EXPECT_EQ(t->free_chunk_num, 98);
  EXPECT_TRUE(is_used_unit(3, 1));
  EXPECT_FALSE(is_used_unit(3, 2));
}

TEST_F(ChunkTest, ReleaseAndAllocateTakesTheLowestFreeChunk) {
  Tablespace *t = sparse_space(4, SPACE_DATA, "D", {{32 * kMiB, -1}});
  init_data_tablespace(t);
  int32_t got[5];
  for (int i = 0; i < 5; i++) {
    int32_t sp = 4;
    got[i] = alloc_chunk(0, &sp);
    EXPECT_EQ(got[i], i + 1);
  }
  free_chunk(4, 4);
  free_chunk(4, 2);
  EXPECT_FALSE(is_used_unit(4, 2));
  EXPECT_EQ(t->free_chunk_num, 32 - 1 - 3);
  int32_t sp = 4;
  EXPECT_EQ(alloc_chunk(0, &sp), 2);
  EXPECT_EQ(alloc_chunk(0, &sp), 4);
  EXPECT_EQ(alloc_chunk(0, &sp), 6);
  // Ids out of range and empty slots are ignored.
  free_chunk(5000, 1);
  free_chunk(99, 1);
}

// A space with at most 8 free chunks is grown before it is searched; one
// that cannot grow keeps its last 8 chunks.
TEST_F(ChunkTest, LowSpaceIsGrownBeforeSearching) {
  Tablespace *t = sparse_space(4, SPACE_DATA, "D", {{12 * kMiB, 12 * kMiB}});
  init_data_tablespace(t);
  EXPECT_EQ(t->free_chunk_num, 11);
  int32_t sp = 4;
  EXPECT_EQ(alloc_chunk(0, &sp), 1);  // 10 free
  EXPECT_EQ(alloc_chunk(0, &sp), 2);  // 9 free: still searched first
  EXPECT_EQ(t->free_chunk_num, 9);
  EXPECT_EQ(alloc_chunk(0, &sp), 3);
  EXPECT_EQ(t->free_chunk_num, 8);
  EXPECT_EQ(alloc_chunk(0, &sp), 0);  // 8 free and no growth possible
  EXPECT_EQ(t->free_chunk_num, 8);
  // Once it can grow, the growth comes first and the search follows.
  t->files->max_size = -1;
  EXPECT_EQ(alloc_chunk(0, &sp), 4);
  EXPECT_EQ(t->chunk_num, 13);
}

TEST_F(ChunkTest, RoundRobinOverSpacesAndTemporarySpacesAreNotLogged) {
  sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
  sparse_space(11, SPACE_TEMP, "T2", {{16 * kMiB, -1}});
  init_data_tablespace(temp_spaces[0]);
  init_data_tablespace(temp_spaces[1]);
  uint64_t before = xlog_put_pos;
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(alloc_chunk(1, &a), 1);
  EXPECT_EQ(alloc_chunk(1, &b), 1);
  EXPECT_EQ(alloc_chunk(1, &c), 2);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  free_chunk(a, 1);
  EXPECT_EQ(xlog_put_pos, before);
  // A marked space is passed over.
  temp_spaces[0]->media_err = 1;
  temp_spaces[1]->media_err = 1;
  int32_t d = 0;
  EXPECT_EQ(alloc_chunk(1, &d), 0);
}

int dirty_blocks() {
  int n = 0;
  for (int i = 0; i < buff_grp_num; i++) n += buff_grps[i].dirty_num;
  return n;
}

// A temporary space is formatted at every start. Its bitmap blocks whose
// file image is already the formatted one stay on disk, untouched; a block
// that differs on disk, or is cached, is formatted through the pool. Either
// way every block reads back formatted.
TEST_F(ChunkTest, TemporaryFormatRewritesOnlyBlocksThatDiffer) {
  Tablespace *t1 = sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
  init_data_tablespace(t1);
  ASSERT_TRUE(flush_all_buffs());
  ASSERT_EQ(dirty_blocks(), 0);
  // T2's file starts as a copy of T1's formatted one, with block 5 spoiled.
  std::string cmd = "cp " + os_path("/DATA/T1_1.DBF") + " " + os_path("/DATA/T2_1.DBF");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int fd = ::open(os_path("/DATA/T2_1.DBF").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char junk[16];
  std::memset(junk, 0x5A, sizeof junk);
  ASSERT_EQ(pwrite(fd, junk, sizeof junk, 5 * 8192 + 100), static_cast<ssize_t>(sizeof junk));
  ::close(fd);
  Tablespace *t2 = sparse_space(11, SPACE_TEMP, "T2", {{16 * kMiB, -1}});
  // Block 7 is cached with other contents.
  Buffer *b = lock_space_buff(11, 7, BUF_X, 0);
  ASSERT_NE(b, nullptr);
  b->data[200] = 9;
  unlock_buff(b, 0, false);
  ASSERT_TRUE(flush_all_buffs());

  init_data_tablespace(t2);
  EXPECT_EQ(dirty_blocks(), 3);  // chunk 0's block, the spoiled and the cached one
  EXPECT_EQ(t2->chunk_num, 16);
  EXPECT_EQ(t2->free_chunk_num, 15);
  ASSERT_TRUE(flush_all_buffs());
  const int nb = blks_per_chunk();
  for (int j = 0; j < nb; j++) {
    std::vector<char> v = blk(11, j);
    uint32_t units = j == 0 ? 16u : 0u;
    EXPECT_EQ(u32_at(v, BMP_OFF_UNITS), units) << j;
    EXPECT_EQ(u32_at(v, BMP_OFF_FREES), j == 0 ? 15u : 0u) << j;
    std::vector<char> want(v.size(), 0);
    std::memcpy(want.data() + BMP_OFF_UNITS, &units, 4);
    uint32_t frees = j == 0 ? 15u : 0u;
    std::memcpy(want.data() + BMP_OFF_FREES, &frees, 4);
    if (j == 0) want[BMP_OFF_BITS] = 1;
    EXPECT_TRUE(v == want) << "block " << j;
  }
  int32_t c = 0;
  temp_spaces[0]->media_err = 1;  // allocate from T2
  EXPECT_EQ(alloc_chunk(1, &c), 1);
  EXPECT_EQ(c, 11);
}

// A unit count that is not a multiple of 8: the chunks of the last partial
// byte count as free but are never handed out.
TEST_F(ChunkTest, PartialLastByteIsNotHandedOut) {
  Tablespace *t = sparse_space(4, SPACE_DATA, "D", {{20 * kMiB, 20 * kMiB}});
  init_data_tablespace(t);
  int32_t sp = 4;
  // Chunks 1-15 of the two whole bytes; 16-19 stay; 8 free chunks are kept
  // back since the space cannot grow.
  int n = 0;
  while (alloc_chunk(0, &sp) > 0) n++;
  EXPECT_EQ(n, 19 - 8);
  for (int c = 16; c < 20; c++) EXPECT_FALSE(is_used_unit(4, c));
}

TEST_F(ChunkTest, CheckRepairsCountsAndTraces) {
  Tablespace *t = sparse_space(4, SPACE_DATA, "D", {{16 * kMiB, -1}});
  init_data_tablespace(t);
  int32_t sp = 4;
  alloc_chunk(0, &sp);
  Buffer *b = lock_space_buff(4, 0, BUF_X, 0);
  blk_set_u32(b->data, BMP_OFF_FREES, 3);
  blk_set_u32(b->data, BMP_OFF_UNITS, 40);
  unlock_buff(b, 0, false);
  t->free_chunk_num = 0;
  check_all_spaces();
  auto b0 = blk(4, 0);
  EXPECT_EQ(u32_at(b0, 12), 16u);
  EXPECT_EQ(u32_at(b0, 16), 14u);
  EXPECT_EQ(t->free_chunk_num, 14);
  EXPECT_EQ(t->bmp[0].frees, 14u);
}

TEST_F(ChunkTest, ReplayAppliesOnlyNewerChangesAndTakesTheirChangeNumber) {
  Tablespace *t = sparse_space(4, SPACE_DATA, "D", {{16 * kMiB, -1}});
  init_data_tablespace(t);
  uint64_t chg = blk_chg_no(blk(4, 0).data());
  XAllocChunk x{};
  x.type = XT_ALLOC_CHUNK;
  x.space_id = 4;
  x.chg_no = chg;  // not above the block's: nothing changes
  x.frees = 1;
  x.byte_idx = 1;
  x.value = 0xFF;
  EXPECT_TRUE(redo_alloc_chunk(&x));
  EXPECT_EQ(static_cast<uint8_t>(blk(4, 0)[21]), 0);
  x.chg_no = chg + 5;
  EXPECT_TRUE(redo_alloc_chunk(&x));
  auto b0 = blk(4, 0);
  EXPECT_EQ(static_cast<uint8_t>(b0[21]), 0xFF);
  EXPECT_EQ(u32_at(b0, 16), 1u);
  EXPECT_EQ(blk_chg_no(b0.data()), chg + 5);
  // A second, older change of the same block is now ordered before it.
  XFreeChunk f{};
  f.type = XT_FREE_CHUNK;
  f.space_id = 4;
  f.chg_no = chg + 3;
  f.chunk = 8;
  f.frees = 2;
  f.byte_idx = 1;
  f.value = 0xFE;
  EXPECT_TRUE(redo_free_chunk(&f));
  EXPECT_EQ(static_cast<uint8_t>(blk(4, 0)[21]), 0xFF);

  XAppendChunk a{};
  a.type = XT_APPEND_CHUNK;
  a.space_id = 4;
  a.blk = 1;
  a.chg_no = 1;
  a.units = 7;
  a.frees = 6;
  EXPECT_TRUE(redo_append_chunk(&a));
  EXPECT_EQ(u32_at(blk(4, 1), 12), 7u);
  EXPECT_EQ(blk_chg_no(blk(4, 1).data()), 1u);

  XInitBmpBlk i{};
  i.type = XT_INIT_BMP_BLK;
  i.space_id = 4;
  i.blk = 2;
  i.units = 9;
  EXPECT_TRUE(redo_init_bmp_blk(&i));
  EXPECT_EQ(t->bmp[2].units, 9u);
  // Records of missing or marked spaces count as applied.
  x.space_id = 77;
  EXPECT_TRUE(redo_alloc_chunk(&x));
}

TEST_F(ChunkTest, ReplayOfSpaceGrowthExtendsTheGrowableFile) {
  Tablespace *t = sparse_space(4, SPACE_DATA, "D", {{2 * kMiB, 2 * kMiB}, {2 * kMiB, -1}});
  XAppendSpace x{};
  x.type = XT_APPEND_SPACE;
  x.space_id = 4;
  x.kind = SPACE_DATA;
  x.size = 5 * kMiB;
  EXPECT_TRUE(redo_append_space(&x));
  EXPECT_EQ(t->files->next->size, 5 * kMiB);
  EXPECT_EQ(file_bytes(os_path("/DATA/D_2.DBF")), 5 * kMiB);
  x.size = 3 * kMiB;  // already larger
  EXPECT_TRUE(redo_append_space(&x));
  EXPECT_EQ(t->files->next->size, 5 * kMiB);
  t->files->next->max_size = 5 * kMiB;  // no growable file: not applied
  EXPECT_FALSE(redo_append_space(&x));
  x.kind = SPACE_TEMP;  // skipped
  EXPECT_TRUE(redo_append_space(&x));
}

}  // namespace
