// Gstore control blocks on the master: slots of the global system spaces,
// formatting, the free list, growth by batches, loading and redo replay.
#include "storage/gstore_ctl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <sys/time.h>

#include "frame/error.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/gstore_migrate.h"
#include "storage/bufio.h"
#include "storage/clu_calls.h"
#include "storage/ctlfile.h"
#include "storage/rbc_iface.h"
#include "storage/tablespace.h"

namespace {

constexpr int kKeep = 0;

int groups() { return master_grp_num > 0 ? master_grp_num : 1; }

bool mirror_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

Buffer *lock_ctl_blk(int g, int32_t blk, int mode) {
  Buffer *b = lock_space_buff(g, blk, mode, 0);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, g, static_cast<int>(blk));
  return b;
}

// Writes the slot of rec: whole when all72, else bytes 0-47 and 60-63 with
// 48-59 zeroed and the lsn at 64. wt asks for write-through.
void write_slot(const GStore &rec, uint64_t pos, bool all72, bool wt) {
  int g = gsto_group(rec.gsto_no);
  uint32_t k = gsto_index(rec.gsto_no);
  auto p = static_cast<uint32_t>(gsto_recs_per_blk());
  Buffer *b = lock_ctl_blk(g, static_cast<int32_t>(k / p), BUF_X);
  char *slot = b->data + 12 + sizeof(GStore) * (k % p);
  std::memcpy(slot, &rec, sizeof(GStore));
  if (!all72) std::memset(slot + 48, 0, 12);
  if (pos > b->redo_pos) b->redo_pos = pos;
  if (wt && catalog_write_through != 0)
    unlock_buff_wt(b, kKeep);
  else
    unlock_buff(b, kKeep, true);
}

uint64_t log_save(const GStore &rec) {
  XSaveGStore x{};
  x.h.type = XT_SAVE_GSTORE;
  x.rec = rec;
  return reg_redo_item(&x, sizeof x);
}

void flush_group_space(int g) {
  if (!flush_space_buffs(g)) reg_sys_trace("GSTO_ERR", "flush gstore space %d failed", g);
}

// The cached record of index k of group g as a copy (zero when absent).
GStore cached(int g, uint32_t k) {
  GStore r{};
  if (GStore *p = cache_get_gstore(g, k)) gstore_load(p, r);
  return r;
}

// Replays count records: cached, then written with no redo position.
int replay(const void *item, int count) {
  const char *p = static_cast<const char *>(item) + sizeof(XItem);
  for (int i = 0; i < count; i++) {
    GStore r;
    std::memcpy(&r, p + i * sizeof(GStore), sizeof r);
    if (r.gsto_no == 0 || gsto_is_tmp(r.gsto_no)) continue;
    cache_set_gstore(r);
    save_gstore_ctl(&r, 0);
  }
  return 1;
}

}  // namespace

int gsto_recs_per_blk() { return (g_blk_size - 12) / static_cast<int>(sizeof(GStore)); }

bool gsto_is_group_master(int g) {
  if (g < 1 || g > master_grp_num) return false;
  const MasterPair &m = masters[g - 1];
  return m.master == my_node_id || (m.mirror_master != 0 && m.mirror_master == my_node_id);
}

void init_gstore_mgr() {
  gstore_cache_init();
  init_gstore_tasks();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  uint64_t v = (static_cast<uint64_t>(tv.tv_sec) + static_cast<uint64_t>(static_cast<int64_t>(g_sys_timez))) * 1000000u +
               static_cast<uint64_t>(tv.tv_usec);
  srandom(static_cast<unsigned>(v + (v >> 32)));
}

void save_gstore_ctl(const GStore *rec, uint64_t redo_pos) { write_slot(*rec, redo_pos, false, true); }

void save_gstore_ctl1(GStore &rec, bool log, bool write_through) {
  if (rec.gsto_no > 1) rec.rec_crc = gstore_crc(rec);
  uint64_t pos = log ? log_save(rec) : 0;
  write_slot(rec, pos, false, write_through);
}

void sys_save_gstore(GStore &rec, bool write_through) {
  cache_set_gstore(rec);
  uint64_t pos = log_save(rec);
  write_slot(rec, pos, true, write_through);
}

// Formats batch 0 of every group this node is a master of: the free-list
// head (index 0) points at index 200, indexes 1-199 are the fixed numbers of
// system objects, 200-65535 form the free list. Every lsn stays 0.
void sys_init_gstores() {
  int G = groups();
  for (int g = 1; g <= master_grp_num; g++) {
    if (!gsto_is_group_master(g) || !get_space(g)) continue;
    gstore_cache_batch(g, 0);
    // Each control block is locked once for the records it holds (as
    // save_gstore_ctl1 writes them, one redo record each); the flush below
    // writes the blocks.
    const auto per = static_cast<uint32_t>(gsto_recs_per_blk());
    const auto n = static_cast<uint32_t>(GSTO_BATCH_RECS);
    for (uint32_t k0 = 0; k0 < n; k0 += per) {
      Buffer *b = lock_ctl_blk(g, static_cast<int32_t>(k0 / per), BUF_X);
      for (uint32_t k = k0; k < n && k < k0 + per; k++) {
        GStore r{};
        r.gsto_no = gsto_number(g, k);
        if (k == 0)
          r.next_no = static_cast<uint32_t>(g + GSTO_SYS_FIXED * G);
        else if (k >= static_cast<uint32_t>(GSTO_SYS_FIXED) && k + 1 < n)
          r.next_no = gsto_number(g, k + 1);
        if (r.gsto_no > 1) r.rec_crc = gstore_crc(r);
        cache_set_gstore(r);
        uint64_t pos = log_save(r);
        char *slot = b->data + 12 + sizeof(GStore) * (k % per);
        std::memcpy(slot, &r, sizeof(GStore));
        std::memset(slot + 48, 0, 12);
        if (pos > b->redo_pos) b->redo_pos = pos;
      }
      unlock_buff(b, kKeep, true);
    }
    flush_group_space(g);
  }
}

// Loads the records of every group whose acting master is known and whose
// space is open here: block by block, slot by slot, a slot is taken when it
// holds the next expected number of the group; others are skipped.
void sys_load_all_gstores() {
  if (!clu_node_has_role(my_node_id, NODE_ROLE_M)) return;
  std::fputs(get_xmsg("Load all gstores...", false), stdout);
  std::fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Master Load all gstores...");
  int G = groups();
  int per = gsto_recs_per_blk();
  for (int g = 1; g <= master_grp_num; g++) {
    Tablespace *sp = get_space(g);
    if (!sp || gsto_acting_master(g) == 0) continue;
    uint32_t e = 0;
    int64_t blocks = static_cast<int64_t>(blks_per_chunk()) * sp->chunk_num;
    for (int64_t blk = 0; blk < blocks; blk++) {
      bool changed = false;
      Buffer *b = lock_boot_ctl_blk(g, static_cast<int32_t>(blk), "GSTO_WARNING", "gstore space", &changed);
      for (int i = 0; i < per; i++) {
        GStore r;
        std::memcpy(&r, b->data + 12 + sizeof(GStore) * i, sizeof r);
        if (r.gsto_no != static_cast<uint32_t>(g) + e * static_cast<uint32_t>(G)) continue;
        if (e / GSTO_BATCH_RECS >= static_cast<uint32_t>(GSTO_MAX_BATCHES)) break;
        std::memset(reinterpret_cast<char *>(&r) + 48, 0, 12);
        cache_set_gstore(r);
        e++;
      }
      unlock_buff(b, kKeep, changed);
    }
  }
  std::fputs(get_xmsg("ok.\r\n", false), stdout);
  std::fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Master Load all gstores...done.");
}

namespace {

// The block of record n in its group's space, as write_slot finds it.
std::pair<int, int32_t> ctl_blk_of(uint32_t n) {
  return {gsto_group(n), static_cast<int32_t>(gsto_index(n) / static_cast<uint32_t>(gsto_recs_per_blk()))};
}

// Returns record n to the free list (space mutex held): both slots written
// through now, or, with later, left dirty and their blocks added to later.
uint32_t release_one(uint32_t n, std::vector<std::pair<int, int32_t>> *later) {
  int g = gsto_group(n);
  GStore r;
  if (!cache_get_gstore(n, r)) return 0;
  if (g_trace_print & 4)
    reg_sys_trace("GSTO_FREE", "free gstore(gno:%d,objId:%d,lsn:%ld) copy (%d:%d,%d:%d,%d:%d)", static_cast<int>(n),
                  static_cast<int>(r.obj_key), static_cast<long>(r.lsn), r.node_id[0], static_cast<int>(r.store_no[0]),
                  r.node_id[1], static_cast<int>(r.store_no[1]), r.node_id[2], static_cast<int>(r.store_no[2]));
  GStore head = cached(g, 0);
  GStore f{};
  f.gsto_no = n;
  f.next_no = head.next_no;
  f.lsn = r.lsn + 1;
  head.next_no = n;
  head.lsn++;
  if (n > 1) f.rec_crc = gstore_crc(f);
  cache_set_gstore(f);
  cache_set_gstore(head);
  XSaveGStore2 x{};
  x.h.type = XT_SAVE_GSTORE2;
  x.free_head = head;
  x.rec = f;
  uint64_t pos = reg_redo_item(&x, sizeof x);
  if (later == nullptr) {
    save_gstore_ctl(&head, pos);
    save_gstore_ctl(&f, pos);
  } else {
    write_slot(head, pos, false, false);
    write_slot(f, pos, false, false);
    later->push_back(ctl_blk_of(head.gsto_no));
    later->push_back(ctl_blk_of(n));
  }
  return r.next_no;
}

// Writes through, once each, the blocks in later (when catalog_write_through
// asks for write-through at all); each write flushes the redo up to the
// block's position first.
void write_through_later(std::vector<std::pair<int, int32_t>> &later) {
  if (catalog_write_through == 0) return;
  std::sort(later.begin(), later.end());
  later.erase(std::unique(later.begin(), later.end()), later.end());
  for (const auto &[g, blk] : later) unlock_buff_wt(lock_ctl_blk(g, blk, BUF_X), kKeep);
}

}  // namespace

// Frees record n alone, to the front of the free list, logging the head and
// the freed record (type 10); the number that followed it (0 when n is not
// cached).
uint32_t release_gstore_ctl(uint32_t n) { return release_one(n, nullptr); }

// Contract: the records of the chain from n, each logged as
// release_gstore_ctl logs it, and every control block they changed written
// through once after the last (not two synchronous writes per member, which
// the cut of a long chain under a loaded disk pays for seconds): a block
// reaches the disk after the redo of every change it carries. On an error
// the blocks changed so far are written through before it is raised.
void release_gstore_ctls(uint32_t n) {
  std::vector<std::pair<int, int32_t>> later;
  try {
    for (uint32_t m = n; m != 0;) m = release_one(m, &later);
  } catch (const ZPEx &) {
    Thd *t = curr_thd();
    const ThdErrSave err(t);
    try {
      write_through_later(later);
    } catch (const ZPEx &) {
    }
    err.restore(t);
    throw;
  }
  write_through_later(later);
}

// Adds batch c (= batch_num) to group g: grows the space to hold it (and
// the mirror master's), formats its records with lsn 1 linked in order,
// installs the batch and points the free-list head at its first number.
uint32_t append_gstore_ctls(int g) {
  GStoreTab *t = gstore_tabs ? gstore_tabs[g - 1] : nullptr;
  Tablespace *sp = get_space(g);
  if (!t || !sp) return 0;
  int G = groups();
  int c = t->batch_num.load();
  if (c >= GSTO_MAX_BATCHES) return 0;
  int64_t per = gsto_recs_per_blk();
  int64_t blocks = ((static_cast<int64_t>(c) + 1) * GSTO_BATCH_RECS + per - 1) / per;
  int64_t chunks = (blocks + blks_per_chunk() - 1) / blks_per_chunk();
  while (sp->chunk_num < chunks) {
    if (!append_sys_space(sp)) return 0;
    if (mirror_alive() && !rfc_append_sys_space(mirror_nid, g)) return 0;
  }
  bool mirror = mirror_alive();
  uint32_t first = static_cast<uint32_t>(g) + static_cast<uint32_t>(c) * GSTO_BATCH_RECS * static_cast<uint32_t>(G);
  // The records are written before the batch is installed, so readers never
  // see a half-formatted batch; the slots of the new batch are formatted
  // through the space's blocks only.
  for (uint32_t i = 0; i < static_cast<uint32_t>(GSTO_BATCH_RECS); i++) {
    GStore r{};
    r.lsn = 1;
    r.gsto_no = first + i * static_cast<uint32_t>(G);
    r.next_no = i + 1 < static_cast<uint32_t>(GSTO_BATCH_RECS) ? r.gsto_no + static_cast<uint32_t>(G) : 0;
    save_gstore_ctl1(r, true, false);
    if (mirror) rbc_sync_gstore(mirror_nid, r);
  }
  GStore *batch = gstore_cache_batch(g, c);
  (void)batch;
  for (uint32_t i = 0; i < static_cast<uint32_t>(GSTO_BATCH_RECS); i++) {
    GStore r{};
    r.lsn = 1;
    r.gsto_no = first + i * static_cast<uint32_t>(G);
    r.next_no = i + 1 < static_cast<uint32_t>(GSTO_BATCH_RECS) ? r.gsto_no + static_cast<uint32_t>(G) : 0;
    cache_set_gstore(r);
  }
  GStore head = cached(g, 0);
  head.lsn++;
  head.next_no = first;
  cache_set_gstore(head);
  save_gstore_ctl1(head, true, false);
  if (mirror) {
    rbc_sync_gstore(mirror_nid, head);
    rbc_sync_gstores_end();
  }
  flush_group_space(g);
  return first;
}

void encry_gstore_ctls(uint32_t n, int encry) {
  for (uint32_t m = n; m != 0;) {
    GStore r;
    if (!cache_get_gstore(m, r)) break;
    r.lsn++;
    r.encry_id = static_cast<uint8_t>(encry);
    cache_set_gstore(r);
    save_gstore_ctl1(r, true, false);
    m = r.next_no;
  }
}

int redo_cre_gstore(const void *item) { return replay(item, 2); }
int redo_append_gstore(const void *item) { return replay(item, 4); }
int redo_save_gstore(const void *item) { return replay(item, 1); }
int redo_save_gstore2(const void *item) { return replay(item, 2); }

void on_sync_create_gstore(GStore &free_head, GStore &rec) {
  int g = gsto_key_group(rec.obj_key);
  Tablespace *sp = get_space(g);
  if (!sp) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  MutexGuard sg(&sp->mutex);
  uint32_t local_first = cached(g, 0).next_no;
  if (rec.gsto_no != local_first) {
    if (!mirror_alive()) {
      reg_sys_trace("GSTO_ERR", "sync create gstore ignored local fgno:%d (fgno:%d,ngno:%d)",
                    static_cast<int>(local_first), static_cast<int>(free_head.gsto_no), static_cast<int>(rec.gsto_no));
      return;
    }
    reg_sys_trace("GSTO_WARNING", "sync create gstore exception local fgno:%d (fgno:%d,ngno:%d)",
                  static_cast<int>(local_first), static_cast<int>(free_head.gsto_no), static_cast<int>(rec.gsto_no));
  }
  XCreGStore x{};
  x.h.type = XT_CRE_GSTORE;
  x.free_head = free_head;
  x.rec = rec;
  uint64_t pos = reg_redo_item(&x, sizeof x);
  cache_set_gstore(free_head);
  cache_set_gstore(rec);
  save_gstore_ctl(&free_head, pos);
  save_gstore_ctl(&rec, pos);
}

void on_sync_drop_gstores(uint32_t n) {
  Tablespace *sp = get_space(gsto_group(n));
  if (!sp) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, gsto_group(n), 0);
  MutexGuard sg(&sp->mutex);
  release_gstore_ctls(n);
}

void on_sync_dupli_gstore(uint32_t n, uint64_t mask) {
  GStore r;
  if (!cache_get_gstore(n, r)) return;
  r.dup_mask = mask;
  cache_set_gstore(r);
}

int on_rbc_sync_gstore(uint16_t, RbcArg *in, RbcArg *) {
  GStore r;
  std::memcpy(&r, rbc_body(in), sizeof r);
  sys_save_gstore(r, false);
  return RBC_ARG_HEAD;
}

int on_rbc_renew_gstore(uint16_t, RbcArg *in, RbcArg *) {
  GStore r;
  std::memcpy(&r, rbc_body(in), sizeof r);
  cache_renew_gstore(r);
  return RBC_ARG_HEAD;
}
