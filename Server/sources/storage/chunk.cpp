// Chunk bitmaps of data and temporary spaces: formatting, summaries,
// extension, checking, allocation and release, with their redo records.
#include "storage/chunk.h"

#include <unistd.h>

#include <cstring>

#include "frame/node_id.h"
#include "frame/guard.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"

namespace {

constexpr int kKeep = 3;  // bitmap blocks stay cached

int bmp_bytes() { return g_blk_size - BMP_OFF_BITS; }

// The bitmap blocks that exist: all blocks of chunk 0, within the record.
int32_t bmp_blk_num() {
  int32_t n = blks_per_chunk();
  return n < BMP_BLK_MAX ? n : BMP_BLK_MAX;
}

// Raises instead of returning null, so the callers use the result unchecked.
Buffer *lock_bmp(int32_t space_id, int32_t blk, int mode, int flags) {
  Buffer *b = lock_space_buff(space_id, blk, mode, flags);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, space_id, blk);
  return b;
}

uint32_t units_of(const char *b) { return blk_u32(b, BMP_OFF_UNITS); }
uint32_t frees_of(const char *b) { return blk_u32(b, BMP_OFF_FREES); }
void set_units(char *b, uint32_t v) { blk_set_u32(b, BMP_OFF_UNITS, v); }
void set_frees(char *b, uint32_t v) { blk_set_u32(b, BMP_OFF_FREES, v); }

// Logs a record that changed the locked block and keeps the write-ahead
// position in the buffer.
void log_blk_change(Buffer *b, void *rec, int len) {
  uint64_t pos = reg_redo_item(rec, len);
  // The position only moves forward, so the buffer keeps the highest one logged for it.
  if (pos > b->redo_pos) b->redo_pos = pos;
}

// 0 bits among the first n unit bits of a bitmap.
uint32_t count_free(const uint8_t *bits, uint32_t n) {
  // Whole bytes go through FreeNum and the rest bit by bit: for n = 20, two bytes are looked up
  // and bits 0 to 3 of the third are tested. Bits from n on are not counted, although they are 0
  // as well.
  uint32_t frees = 0;
  uint32_t whole = n / 8;
  for (uint32_t k = 0; k < whole; k++) frees += FreeNum[bits[k]];
  for (uint32_t i = 0; i < n % 8; i++)
    if (!(bits[whole] & (1u << i))) frees++;
  return frees;
}

// Marks the first free chunk in the space's bitmaps; 0 when none is found.
int32_t search_chunk(Tablespace *t) {
  // Called with the space's mutex held, which keeps t->bmp and free_chunk_num in step with the
  // blocks. The cached free count lets a full bitmap block be passed over without locking it. 0
  // can stand for "none" because init_data_tablespace marks chunk 0 as used.
  int32_t nb = bmp_blk_num();
  for (int32_t j = 0; j < nb; j++) {
    if (t->bmp[j].frees == 0) continue;
    Buffer *b = lock_bmp(t->id, j, BUF_X, 0);
    auto *bits = reinterpret_cast<uint8_t *>(b->data + BMP_OFF_BITS);
    // Only whole bytes are searched, so the last units % 8 chunks of a block are not handed out:
    // with 20 units, only the first 16 are candidates. A search can therefore fail while the free
    // count is above zero.
    uint32_t nbytes = units_of(b->data) / 8;
    for (uint32_t k = 0; k < nbytes; k++) {
      if (FreeNum[bits[k]] == 0) continue;
      int i = 0;
      while (bits[k] & (1u << i)) i++;
      bits[k] = static_cast<uint8_t>(bits[k] | (1u << i));
      uint32_t frees = frees_of(b->data) - 1;
      set_frees(b->data, frees);
      t->bmp[j].frees = frees;
      t->free_chunk_num--;
      // The byte index runs through all bitmap blocks, and the chunk number is that index times 8
      // plus the bit. In block 0, byte 3 holding 00000111 gives i = 3 and chunk 27.
      uint32_t gbyte = static_cast<uint32_t>(bmp_bytes()) * static_cast<uint32_t>(j) + k;
      if (t->kind == SPACE_DATA) {
        // The change number is raised before the record copies it, since replay applies the record
        // only to a block whose number is lower.
        blk_set_chg_no(b->data, blk_chg_no(b->data) + 1);
        XAllocChunk x{};
        x.type = XT_ALLOC_CHUNK;
        x.chg_no = blk_chg_no(b->data);
        x.space_id = t->id;
        x.frees = frees;
        x.byte_idx = gbyte;
        x.value = bits[k];
        log_blk_change(b, &x, sizeof x);
      }
      unlock_buff(b, kKeep, false);
      return static_cast<int32_t>(gbyte * 8 + static_cast<uint32_t>(i));
    }
    unlock_buff(b, kKeep, false);
  }
  return 0;
}

// The next space of the kind, round-robin, that exists and is not marked.
Tablespace *next_space(bool tmp) {
  pthread_mutex_t *mx = tmp ? &temp_cata_lock : &data_cata_lock;
  Tablespace **list = tmp ? temp_spaces : data_spaces;
  int n = tmp ? temp_space_num : data_space_num;
  int &cur = tmp ? temp_alloc_no : data_alloc_no;
  Tablespace *hit = nullptr;
  pthread_mutex_lock(mx);
  for (int i = 0; i < n && !hit; i++) {
    // The cursor is a reference to the shared counter and moves before the look, so the next call
    // starts behind the space returned here. When all n spaces are absent or marked, the result is
    // null.
    cur = (cur + 1) % n;
    Tablespace *t = list[cur];
    if (t && !t->media_err) hit = t;
  }
  pthread_mutex_unlock(mx);
  return hit;
}

// Space of a replayed record, null when the record does not apply.
Tablespace *replay_space(uint32_t id) {
  Tablespace *t = get_space(static_cast<int32_t>(id));
  return t && !t->media_err ? t : nullptr;
}

// Tells whether a bitmap block of a temporary space already holds, in its
// file, the image that formatting would give it (all zero but the unit and
// free counts, which are equal) while no cached copy exists. Temporary
// spaces log no redo, so such a block needs no write. Data spaces are never
// checked: their formatting is logged block by block.
class TempBmpCheck {
 public:
  explicit TempBmpCheck(Tablespace *t) : t_(t) {
    if (t->kind != SPACE_TEMP) return;
    blks_ = space_blk_count(t->id);
    run_ = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(kRun) * static_cast<size_t>(g_blk_size)));
    want_ = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(g_blk_size)));
  }
  ~TempBmpCheck() {
    mc_free(run_);
    mc_free(want_);
  }
  TempBmpCheck(const TempBmpCheck &) = delete;
  TempBmpCheck &operator=(const TempBmpCheck &) = delete;

  // Blocks are asked for in ascending order; they are read in runs.
  bool on_disk(int32_t blk, uint32_t units) {
    // run_ stays null for a space that is not temporary, which makes the answer false for it.
    if (!run_ || blk >= blks_ || t_->media_err) return false;
    // A cached copy may differ from the file, so the file image proves nothing then and the caller
    // formats the block through the pool.
    Buffer *c = lock_cached_space_buff(t_->id, blk, BUF_S);
    if (c) {
      unlock_buff(c, kKeep, false);
      return false;
    }
    // A new run is read only when the block lies outside the last one. If blocks 1 to 128 were
    // read, block 129 starts the next run. A run may come back short, so got_ and not kRun bounds
    // it.
    if (blk < first_ || blk >= first_ + got_) {
      int64_t left = blks_ - blk;
      first_ = blk;
      got_ = read_blk_run(t_->id, blk, left < kRun ? static_cast<int32_t>(left) : kRun, run_);
      if (got_ <= 0) return false;
    }
    // want_ is zero apart from the two counts and the check value, so rewriting these is enough to
    // reuse it for the next block.
    set_units(want_, units);
    set_frees(want_, units);
    if (g_blk_crc) block_crc(want_);  // a written block carries its check value
    const char *img = run_ + static_cast<size_t>(blk - first_) * static_cast<size_t>(g_blk_size);
    return std::memcmp(img, want_, static_cast<size_t>(g_blk_size)) == 0;
  }

 private:
  static constexpr int32_t kRun = 128;
  Tablespace *t_;
  int64_t blks_ = 0;
  char *run_ = nullptr;
  char *want_ = nullptr;
  int32_t first_ = 0, got_ = 0;
};

}  // namespace

// Entry v is the number of 0 bits in the byte v, that is, the free chunks it describes: FreeNum[7]
// is 5 and FreeNum[255] is 0.
const uint8_t FreeNum[256] = {
#define Z(b) static_cast<uint8_t>(8 - __builtin_popcount(b))
#define R4(b) Z(b), Z(b + 1), Z(b + 2), Z(b + 3)
#define R16(b) R4(b), R4(b + 4), R4(b + 8), R4(b + 12)
#define R64(b) R16(b), R16(b + 16), R16(b + 32), R16(b + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef Z
};

// Spreads the chunks over the bitmap blocks in order. If a block held 1000 units, 2500 chunks
// would give 1000, 1000, 500 and then 0. Blocks with no units are formatted too, so that a later
// growth finds them zeroed and only has to raise their counts.
void init_data_tablespace(Tablespace *t) {
  int32_t n = space_chunk_count(t);
  t->chunk_num = n;
  t->free_chunk_num = n;
  std::memset(t->bmp, 0, sizeof t->bmp);
  const uint32_t p = static_cast<uint32_t>(units_per_bmp_blk());
  uint32_t remaining = static_cast<uint32_t>(n);
  int32_t nb = bmp_blk_num();
  TempBmpCheck same(t);
  for (int32_t j = 0; j < nb; j++) {
    uint32_t units = remaining < p ? remaining : p;
    remaining -= units;
    // A temporary space is formatted at every start; a bitmap block whose
    // file image is already the formatted one (free, nothing allocated) is
    // left on disk instead of being made dirty and written again. Chunk 0
    // is marked below and always goes through the pool.
    if (j > 0 && same.on_disk(j, units)) {
      t->bmp[j] = {units, units};
      continue;
    }
    Buffer *b = lock_bmp(t->id, j, BUF_X, BUF_NEW_BLK | BUF_SKIP_CHECK);
    std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
    set_units(b->data, units);
    set_frees(b->data, units);
    t->bmp[j] = {units, units};
    if (t->kind == SPACE_DATA) {
      XInitBmpBlk x{};
      x.type = XT_INIT_BMP_BLK;
      x.space_id = t->id;
      x.blk = static_cast<uint32_t>(j);
      x.units = units;
      log_blk_change(b, &x, sizeof x);
    }
    unlock_buff(b, kKeep, false);
  }
  // Without a chunk there is no chunk 0 to mark, and the free count would drop below zero.
  if (n <= 0) return;
  // Chunk 0 holds the bitmaps themselves.
  Buffer *b = lock_bmp(t->id, 0, BUF_X, 0);
  // This mark keeps the allocator away from the bitmaps. It gets its own record after the
  // formatting records, because replaying the formatting of block 0 clears the bit again.
  b->data[BMP_OFF_BITS] = 1;
  uint32_t frees = frees_of(b->data) - 1;
  set_frees(b->data, frees);
  t->bmp[0].frees = frees;
  t->free_chunk_num--;
  if (t->kind == SPACE_DATA) {
    blk_set_chg_no(b->data, blk_chg_no(b->data) + 1);
    XAllocChunk x{};
    x.type = XT_ALLOC_CHUNK;
    x.chg_no = blk_chg_no(b->data);
    x.space_id = t->id;
    x.frees = frees;
    x.byte_idx = 0;
    x.value = 1;
    log_blk_change(b, &x, sizeof x);
  }
  unlock_buff(b, kKeep, false);
}

// Loads the in-memory summary from the counts stored in the blocks and takes them as they are;
// check_space_bitmaps is the one that recounts the bits. For spaces other than data and temporary
// ones only chunk_num is set.
void build_space_ctl(Tablespace *t) {
  int32_t n = space_chunk_count(t);
  t->chunk_num = n;
  if (t->kind != SPACE_DATA && t->kind != SPACE_TEMP) return;
  std::memset(t->bmp, 0, sizeof t->bmp);
  int32_t nb = bmp_blk_num();
  // The extra block is the one holding the partial rest. When the chunks exactly fill the blocks
  // before it, it is read with 0 units.
  int32_t want = n / units_per_bmp_blk() + 1;
  if (want < nb) nb = want;
  int32_t frees = 0;
  for (int32_t j = 0; j < nb; j++) {
    Buffer *b = lock_bmp(t->id, j, BUF_S, 0);
    t->bmp[j] = {units_of(b->data), frees_of(b->data)};
    frees += static_cast<int32_t>(frees_of(b->data));
    unlock_buff(b, kKeep, false);
  }
  t->free_chunk_num = frees;
}

// Adjusts the counts after the files have grown, from the block that held the old end to the one
// that holds the new end. With 1000 units a block, going from 1500 to 2300 chunks raises block 1
// by 500 and block 2 by 300. The bits are not touched: those of the new chunks are still 0 from
// the formatting.
void rebuild_space_bitmaps(Tablespace *t) {
  const int32_t p = units_per_bmp_blk();
  int32_t old_n = t->chunk_num;
  int32_t new_n = space_chunk_count(t);
  if (new_n == old_n) return;
  int32_t last = new_n / p;
  // Chunks beyond what the last bitmap block can describe are left out of the counts.
  if (last >= bmp_blk_num()) last = bmp_blk_num() - 1;
  for (int32_t i = old_n / p; i <= last; i++) {
    Buffer *b = lock_bmp(t->id, i, BUF_X, 0);
    uint32_t units = static_cast<uint32_t>(i == new_n / p ? new_n % p : p);
    // The difference is taken from the block's own count, not from old_n. If a raise ends the loop
    // early, chunk_num is still the old one, and a second call adds 0 for the blocks already done.
    int32_t delta = static_cast<int32_t>(units) - static_cast<int32_t>(units_of(b->data));
    uint32_t frees = static_cast<uint32_t>(static_cast<int32_t>(frees_of(b->data)) + delta);
    set_units(b->data, units);
    set_frees(b->data, frees);
    t->free_chunk_num += delta;
    t->bmp[i] = {units, frees};
    blk_set_chg_no(b->data, blk_chg_no(b->data) + 1);
    if (t->kind == SPACE_DATA) {
      XAppendChunk x{};
      x.type = XT_APPEND_CHUNK;
      x.chg_no = blk_chg_no(b->data);
      x.space_id = t->id;
      x.blk = static_cast<uint32_t>(i);
      x.units = units;
      x.frees = frees;
      log_blk_change(b, &x, sizeof x);
    }
    unlock_buff(b, kKeep, false);
  }
  t->chunk_num = new_n;
}

// Takes the file sizes and the bits as the truth and corrects the stored unit and free counts to
// match them, tracing each difference. The summary and free_chunk_num are built anew on the way.
void check_space_bitmaps(Tablespace *t) {
  if (t->kind != SPACE_DATA && t->kind != SPACE_TEMP) return;
  const uint32_t p = static_cast<uint32_t>(units_per_bmp_blk());
  int32_t n = space_chunk_count(t);
  t->chunk_num = n;
  t->free_chunk_num = 0;
  int32_t nb = bmp_blk_num();
  int32_t want = n / static_cast<int32_t>(p) + 1;
  if (want < nb) nb = want;
  uint32_t left = static_cast<uint32_t>(n);
  for (int32_t j = 0; j < nb; j++) {
    Buffer *b = lock_bmp(t->id, j, BUF_X, 0);
    uint32_t units = left < p ? left : p;
    left -= units;
    if (units_of(b->data) != units) {
      reg_sys_trace("BmpErr", "Bitmap block %d unitnumber %d error,must be %d.", j, units_of(b->data), units);
      set_units(b->data, units);
    }
    // Counted after the units were corrected, so that bits past the end of the space do not count
    // as free.
    uint32_t frees = count_free(reinterpret_cast<const uint8_t *>(b->data + BMP_OFF_BITS), units);
    if (frees_of(b->data) != frees) {
      reg_sys_trace("BmpErr", "Bitmap block %d free unitnumber %d error,must be %d.", j, frees_of(b->data), frees);
      set_frees(b->data, frees);
    }
    t->bmp[j] = {units, frees};
    t->free_chunk_num += static_cast<int32_t>(frees);
    unlock_buff(b, kKeep, false);
  }
}

void check_all_spaces() {
  for (int i = 0; i < all_space_num; i++) {
    Tablespace *t = get_space(i);
    if (t && !t->media_err) check_space_bitmaps(t);
  }
}

// Bit 0 of temporary picks the kind of space. A positive *space ties the search to that space;
// otherwise the spaces are tried in turn and *space receives the one used. It is written only on
// success, and 0 means that no chunk was found.
int32_t alloc_chunk(int temporary, int32_t *space) {
  const bool tmp = (temporary & 1) != 0;
  const int32_t named = *space > 0 ? *space : 0;
  // The loop gives up after a + 1 failed growths: with 3 spaces, the fourth failure ends it. A
  // named space counts as one, so its second failure does.
  const int a = named ? 1 : (tmp ? temp_space_num : data_space_num);
  int failed_growths = 0;
  bool search_failed = false;
  // Each pass either grows a space or searches it; a bound keeps a space
  // whose growth never yields a usable chunk from looping for ever.
  for (int pass = 0; failed_growths <= a && pass < 64 * (a + 1); pass++) {
    Tablespace *t = named ? get_space(named) : next_space(tmp);
    if (!t || t->media_err) return 0;
    int32_t c = 0;
    {
      // Held over both the growth and the search, so that no other thread allocates or frees in
      // this space between them.
      MutexGuard lk(&t->mutex);
      // With 8 or fewer free chunks the space grows before it is searched. Once a search has come
      // back empty, the free count is no longer relied on and each later pass must grow its space
      // first.
      bool searchable = !search_failed && t->free_chunk_num > 8;
      if (!searchable) searchable = append_data_space(t);
      if (!searchable) {
        failed_growths++;
        continue;
      }
      c = search_chunk(t);
    }
    if (c > 0) {
      *space = t->id;
      return c;
    }
    search_failed = true;
  }
  return 0;
}

// Chunk 0 is refused because it holds the bitmaps.
void free_chunk(int32_t space_id, int32_t chunk) {
  if (space_id < 0 || space_id >= SPACE_MAX || chunk <= 0) return;
  Tablespace *t = get_space(space_id);
  if (!t) return;
  int32_t bpc = blks_per_chunk();
  // The buffers are given up before the bit is cleared, since from then on search_chunk may hand
  // the chunk to another user.
  for (int32_t i = 0; i < bpc; i++) yield_buff(space_id, chunk * bpc + i);
  // The reverse of the numbering in search_chunk: chunk 27 is byte 3, bit 3.
  uint32_t gbyte = static_cast<uint32_t>(chunk) / 8;
  int32_t blk = static_cast<int32_t>(gbyte / static_cast<uint32_t>(bmp_bytes()));
  uint32_t pos = BMP_OFF_BITS + gbyte % static_cast<uint32_t>(bmp_bytes());
  if (blk >= bmp_blk_num()) return;
  MutexGuard lk(&t->mutex);
  {
    Buffer *b = lock_bmp(space_id, blk, BUF_X, 0);
    auto *byte = reinterpret_cast<uint8_t *>(b->data + pos);
    uint8_t bit = static_cast<uint8_t>(1u << (chunk % 8));
    // A chunk that is already free changes nothing, so a repeated release does not raise the free
    // count twice.
    if (*byte & bit) {
      *byte = static_cast<uint8_t>(*byte & ~bit);
      uint32_t frees = frees_of(b->data) + 1;
      set_frees(b->data, frees);
      t->bmp[blk].frees = frees;
      t->free_chunk_num++;
      if (t->kind == SPACE_DATA) {
        blk_set_chg_no(b->data, blk_chg_no(b->data) + 1);
        XFreeChunk x{};
        x.type = XT_FREE_CHUNK;
        x.chg_no = blk_chg_no(b->data);
        x.space_id = static_cast<uint32_t>(space_id);
        x.chunk = static_cast<uint32_t>(chunk);
        x.frees = frees;
        x.byte_idx = gbyte;
        // The record carries the whole new byte rather than the bit, so replay stores it without
        // needing the old value.
        x.value = *byte;
        log_blk_change(b, &x, sizeof x);
      }
    }
    unlock_buff(b, kKeep, false);
  }
}

// Reads the bit under the block's shared lock and without the space's mutex, so the answer may be
// outdated once it is returned. An unknown space or a chunk outside the bitmaps counts as not
// used.
bool is_used_unit(int32_t space_id, int32_t chunk) {
  if (!get_space(space_id) || chunk < 0) return false;
  uint32_t gbyte = static_cast<uint32_t>(chunk) / 8;
  int32_t blk = static_cast<int32_t>(gbyte / static_cast<uint32_t>(bmp_bytes()));
  if (blk >= bmp_blk_num()) return false;
  Buffer *b = lock_bmp(space_id, blk, BUF_S, 0);
  uint8_t v = static_cast<uint8_t>(b->data[BMP_OFF_BITS + gbyte % static_cast<uint32_t>(bmp_bytes())]);
  unlock_buff(b, kKeep, false);
  return (v >> (chunk % 8)) & 1;
}

// No block is changed here, so the record has no change number. Replay compares the size with that
// of the file instead.
void xlog_append_space(Tablespace *t, int64_t size) {
  XAppendSpace x{};
  x.type = XT_APPEND_SPACE;
  x.space_id = t->id;
  x.kind = t->kind;
  x.size = size;
  reg_redo_item(&x, sizeof x);
}

// ---- replay ------------------------------------------------------------------------
int redo_init_bmp_blk(const void *item) {
  XInitBmpBlk x;
  std::memcpy(&x, item, sizeof x);
  Tablespace *t = replay_space(x.space_id);
  if (!t) return true;
  Buffer *b = lock_bmp(t->id, static_cast<int32_t>(x.blk), BUF_X, BUF_NEW_BLK | BUF_SKIP_CHECK);
  std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
  set_units(b->data, x.units);
  set_frees(b->data, x.units);
  if (x.blk < BMP_BLK_MAX) t->bmp[x.blk] = {x.units, x.units};
  unlock_buff(b, kKeep, false);
  return true;
}

// The change of one bitmap byte and the block's free count, applied when the
// block is older than the record; the block then takes the record's change
// number, so that a later record of the same block is ordered after it.
static int replay_bmp_byte(uint32_t space_id, uint64_t chg_no, uint32_t frees, uint32_t gbyte, uint8_t value) {
  // Only the block is changed. t->bmp and free_chunk_num keep their old values until they are
  // loaded from the blocks again.
  Tablespace *t = replay_space(space_id);
  if (!t) return true;
  int32_t blk = static_cast<int32_t>(gbyte / static_cast<uint32_t>(bmp_bytes()));
  Buffer *b = lock_bmp(t->id, blk, BUF_X, 0);
  // A block with change number 5 skips the record numbered 5 and takes number 6, so replaying a
  // record twice has no effect.
  if (blk_chg_no(b->data) < chg_no) {
    set_frees(b->data, frees);
    b->data[BMP_OFF_BITS + gbyte % static_cast<uint32_t>(bmp_bytes())] = static_cast<char>(value);
    blk_set_chg_no(b->data, chg_no);
  }
  unlock_buff(b, kKeep, false);
  return true;
}

int redo_alloc_chunk(const void *item) {
  XAllocChunk x;
  std::memcpy(&x, item, sizeof x);
  return replay_bmp_byte(x.space_id, x.chg_no, x.frees, x.byte_idx, x.value);
}

int redo_free_chunk(const void *item) {
  XFreeChunk x;
  std::memcpy(&x, item, sizeof x);
  return replay_bmp_byte(x.space_id, x.chg_no, x.frees, x.byte_idx, x.value);
}

int redo_append_chunk(const void *item) {
  XAppendChunk x;
  std::memcpy(&x, item, sizeof x);
  Tablespace *t = replay_space(x.space_id);
  if (!t) return true;
  Buffer *b = lock_bmp(t->id, static_cast<int32_t>(x.blk), BUF_X, 0);
  // The counts in the record are final values, not differences, so the block takes them over
  // directly.
  if (blk_chg_no(b->data) < x.chg_no) {
    set_units(b->data, x.units);
    set_frees(b->data, x.frees);
    blk_set_chg_no(b->data, x.chg_no);
    if (x.blk < BMP_BLK_MAX) t->bmp[x.blk] = {x.units, x.frees};
  }
  unlock_buff(b, kKeep, false);
  return true;
}

// Growth of a temporary space is not replayed. Unlike the other replay functions here, this one
// returns false when no file may grow, or when the extension or its sync fails.
int redo_append_space(const void *item) {
  XAppendSpace x;
  std::memcpy(&x, item, sizeof x);
  if (x.kind == SPACE_TEMP) return true;
  Tablespace *t = replay_space(x.space_id);
  if (!t) return true;
  // Picks the first file that has no limit (max_size -1) or is still below it.
  DataFile *f = t->files;
  while (f && !(f->max_size == -1 || f->size < f->max_size)) f = f->next;
  if (!f) return false;
  // A file that already has the recorded size is left alone, so the record can be replayed again.
  if (f->size < x.size) {
    if (zp_append_file(f->fd, x.size) != 0) return false;
    f->size = x.size;
    f->blk_num = static_cast<int32_t>(f->size / g_blk_size);
    // The new size is synced before replay goes on to records that may use the added blocks.
    if (fdatasync(f->fd) != 0) return false;
  }
  return true;
}
