// Media errors: the reports of failed block I/O and unreadable store blocks,
// and the maintenance thread's reactions to them (see media_err.h).
#include "storage/media_err.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/codecs.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/gstore_mount.h"
#include "storage/store.h"
#include "storage/tablespace.h"

namespace {

std::atomic<uint64_t> space_err_n{0};

// Writes the header of a MsgGStoNot of the given kind and payload length.
void set_notice_head(char *m, int kind, size_t payload) {
  std::memset(m, 0, GSTO_NOT_HEAD);
  store_host<uint8_t>(m + 2, MSG_GSTO_NOT);
  store_host<uint16_t>(m + 6, static_cast<uint16_t>(my_node_id));
  store_host<uint32_t>(m + 16, static_cast<uint32_t>(GSTO_NOT_HEAD + payload));
  store_host<uint32_t>(m + 24, static_cast<uint32_t>(kind));
  store_host<uint32_t>(m + 28, static_cast<uint32_t>(payload));
}

// Default transport: this node's own notices go to its handler; no other
// node is reachable without the cluster's messaging.
void post_local_only(int node, const char *msg, size_t len) {
  if (node != my_node_id) return;
  uint32_t kind;
  std::memcpy(&kind, msg + 24, 4);
  // The handler counts a kind-6 notice off the pending ones.
  if (kind == GSTO_NOT_MEDIA_ERR) space_error_msg_num++;
  on_msg_gsto_not(msg, len);
}

void no_checkpoint() {}

bool single_node() { return max_node_num <= 1; }

// A space whose loss no other copy can make good.
bool is_sys_kind(int kind) { return kind == SPACE_GSYS || kind == SPACE_LSYS || kind == SPACE_USYS; }

[[noreturn]] void stop_server(const char *text) {
  reg_sys_event("MEDIA_ERR", "SYSTEM", "", "%s", text);
  sys_exit(3);
}

// The master a media-error notice about gstore gno goes to: the acting
// master of its group (the second node when the first handed its role over).
int notice_master(uint32_t gno) { return gsto_acting_master(gsto_group(gno)); }

// Gathers (gstore, store) pairs into kind-6 notices: a notice is posted when
// the next pair would not fit in one message or goes to another master.
class NoticeBatch {
 public:
  NoticeBatch() {
    room_ = media_err_calls.msg_room;
    if (room_ < GSTO_NOT_HEAD + 8) room_ = GSTO_NOT_HEAD + 8;
    buf_.resize(static_cast<size_t>(room_));
  }
  void add(uint32_t gno, uint32_t sto) {
    int node = notice_master(gno);
    if (node == 0) return;
    if (pairs_ > 0 && (node != node_ || GSTO_NOT_HEAD + 8 * (pairs_ + 1) > room_)) flush();
    node_ = node;
    char *p = buf_.data() + GSTO_NOT_HEAD + 8 * pairs_;
    store_host<uint32_t>(p, gno);
    store_host<uint32_t>(p + 4, sto);
    pairs_++;
  }
  void flush() {
    if (pairs_ == 0) return;
    size_t payload = static_cast<size_t>(8 * pairs_);
    set_notice_head(buf_.data(), GSTO_NOT_MEDIA_ERR, payload);
    pairs_ = 0;
    media_err_calls.post_gsto_not(node_, buf_.data(), GSTO_NOT_HEAD + payload);
  }

 private:
  std::vector<char> buf_;
  int room_ = 0;
  int node_ = 0;
  int pairs_ = 0;
};

// Copy state 3 and the media-error bit, saved with redo. A free record (state
// 0) keeps its state and only gets the bit, which makes the next store that
// takes its number leave the chunk.
void mark_store(Store *s) {
  if (store_state(s) != 0) store_set_state(s, 3);
  s->flag2 = static_cast<uint8_t>(s->flag2 | STO_F2_MEDIA_ERR);
  save_store_ctl(s, true, false);
}

// Calls fn with each store record of the space (list anchors excepted)
// until it returns false.
template <class Fn>
void for_space_stores(int32_t space_id, Fn fn) {
  for (int b = 0; b < store_batch_num; b++) {
    Store *batch = store_batch_tab[b];
    if (!batch) continue;
    for (uint32_t i = 0; i < STO_BATCH_SIZE; i++) {
      Store *s = &batch[i];
      if (s->sto_no < STO_FIRST || s->space_id != space_id) continue;
      if (!fn(s)) return;
    }
  }
}

// Marks a tablespace, or stops the process where no other copy exists.
// Returns the space when it was marked now, null when there is nothing to
// do (id out of range, missing, already marked).
Tablespace *mark_space(int32_t space_id) {
  if (space_id < 1 || space_id > SPACE_MAX) return nullptr;
  Tablespace *t;
  bool stop;
  {
    MutexGuard g(&space_cata_lock);
    t = get_space(space_id);
    if (!t || t->media_err) return nullptr;
    // The flag is set only when the server goes on: a flag that a
    // checkpoint's control-file save caught before the exit would make every
    // later start refuse.
    stop = single_node() || is_sys_kind(t->kind);
    if (!stop) t->media_err = 1;
  }
  char text[256];
  std::snprintf(text, sizeof text, "%s media error.", t->name ? t->name : "");
  reg_sys_trace("MEDIA_ERR", "%s", text);
  if (stop) stop_server(text);
  if (!save_ctl_all()) reg_sys_trace("MEDIA_ERR", "%s control file not saved", t->name ? t->name : "");
  return t;
}

void on_space_event(const SysEvent *ev) { on_space_error_batch(ev->u.space.space, ev->u.space.block); }
void on_block_event(const SysEvent *ev) { on_block_error(ev->u.space.space, ev->u.space.block); }
void on_store_event(const SysEvent *ev) {
  on_store_error(static_cast<uint32_t>(ev->u.store.gstore), static_cast<uint32_t>(ev->u.store.store));
}
void on_dsync_event(const SysEvent *ev) {
  on_store_error(static_cast<uint32_t>(ev->u.dsync.gstore), static_cast<uint32_t>(ev->u.dsync.store));
}

}  // namespace

MediaErrCalls media_err_calls = {post_local_only, no_checkpoint, 4096};

void init_media_err() {
  event_handler_tab[2] = on_space_event;
  event_handler_tab[8] = on_block_event;
  event_handler_tab[3] = on_store_event;
  event_handler_tab[4] = on_dsync_event;
}

void report_space_error(int32_t space_id, int32_t blk_sn) {
  space_err_n.fetch_add(1);
  Tablespace *t = get_space(space_id);
  if (!t || t->media_err || blk_sn < 0) return;
  DataFile *f = t->files;
  int64_t r = blk_sn;
  for (; f; f = f->next) {
    int64_t n = f->size / g_blk_size;
    if (r < n) break;
    r -= n;
  }
  if (!f) return;
  bool space = ioerr_report_mode != 0 || blk_sn < blks_per_chunk() || !f->path || check_path_error(f->path) != 0;
  SysEvent *ev = new_event(space ? 2 : 8);
  ev->u.space.space = space_id;
  ev->u.space.block = blk_sn;
  post_event(ev);
}

uint64_t space_error_count() { return space_err_n.load(); }

void report_store_error(uint32_t store_no, int32_t blk_idx) {
  space_err_n.fetch_add(1);
  reg_sys_trace("STORE_ERR", "store %u block %d error", store_no, blk_idx);
  // The copy is the chain's head store, which carries the gstore number.
  uint32_t gno = 0, copy = store_no;
  Store *s = sto_is_tmp(store_no) ? nullptr : store_rec(store_no);
  if (s && s->space_id != 0) {
    Store *h = store_is_head(s) || s->head_tail == 0 ? s : store_rec(s->head_tail);
    if (h) {
      gno = h->gsto_no;
      copy = h->sto_no;
    }
  }
  SysEvent *ev = new_event(3);
  ev->u.store.gstore = static_cast<int32_t>(gno);
  ev->u.store.store = static_cast<int32_t>(copy);
  ev->u.store.code = static_cast<int16_t>(blk_idx);
  post_event(ev);
}

// Marks the space, then every store record in it (copy state 3 and the
// media-error bit, saved with redo), notifying the masters of the gstores in
// batches, and forces a checkpoint.
void on_space_error_batch(int32_t space_id, int32_t blk_sn) {
  (void)blk_sn;
  if (!mark_space(space_id)) return;
  NoticeBatch batch;
  for_space_stores(space_id, [&](Store *s) {
    mark_store(s);
    if (s->gsto_no != 0) batch.add(s->gsto_no, s->sto_no);
    return true;
  });
  batch.flush();
  media_err_calls.checkpoint();
}

// As on_space_error_batch with one invalid-copy notice per store.
void on_space_error(int32_t space_id, int32_t blk_sn) {
  (void)blk_sn;
  if (!mark_space(space_id)) return;
  for_space_stores(space_id, [&](Store *s) {
    mark_store(s);
    if (s->gsto_no != 0) rnt_invalid_copy(s->gsto_no, my_node_id, s->sto_no);
    return true;
  });
  media_err_calls.checkpoint();
}

// Order: range and presence; the trace; a system or undo system space stops
// the process, and on one node (no other copy) the block error is a space
// error; then the first unmarked store record holding the block's chunk: a
// head store (it carries the gstore number) is marked and its master told,
// a member after the head escalates to the whole space, a free or dropped
// record is only marked so that its chunk is not handed out again.
void on_block_error(int32_t space_id, int32_t blk_sn) {
  if (space_id < 1 || space_id > SPACE_MAX) return;
  Tablespace *t = get_space(space_id);
  if (!t || t->media_err) return;
  const char *name = t->name ? t->name : "";
  char text[256];
  std::snprintf(text, sizeof text, "space %s,blk:%d media error.", name, blk_sn);
  reg_sys_trace("MEDIA_ERR", "%s", text);
  if (is_sys_kind(t->kind)) stop_server(text);
  if (single_node()) {
    on_space_error_batch(space_id, blk_sn);
    return;
  }
  int32_t bpc = blks_per_chunk();
  uint32_t chunk = bpc > 0 ? static_cast<uint32_t>(blk_sn / bpc) : 0;
  Store *owner = nullptr;
  for_space_stores(space_id, [&](Store *s) {
    if (s->chunk_no != chunk || (s->flag2 & STO_F2_MEDIA_ERR)) return true;
    owner = s;
    return false;
  });
  if (!owner) return;
  reg_sys_trace("MEDIA_ERR", "space %s,blk:%d store(%d,%d,%d)media error.", name, blk_sn,
                static_cast<int>(owner->gsto_no), static_cast<int>(owner->sto_no), static_cast<int>(chunk));
  int st = store_state(owner);
  if (st == 0 || st == 3) {
    mark_store(owner);
    return;
  }
  if (owner->gsto_no == 0) {
    on_space_error_batch(space_id, blk_sn);
    return;
  }
  mark_store(owner);
  rnt_invalid_copy(owner->gsto_no, my_node_id, owner->sto_no);
}

void on_store_error(uint32_t gsto_no, uint32_t store_no) {
  if (single_node() || gsto_no == 0) {
    reg_sys_trace("MEDIA_ERR", "store(%u,%u) error, no other copy to take over", gsto_no, store_no);
    return;
  }
  rnt_invalid_copy(gsto_no, my_node_id, store_no);
}

void rnt_invalid_copy(uint32_t gno, int node, uint32_t store_no) {
  int master = notice_master(gno);
  if (master == 0) return;
  char m[GSTO_NOT_HEAD + 12];
  set_notice_head(m, GSTO_NOT_INVALID_COPY, 12);
  store_host<uint32_t>(m + 32, gno);
  store_host<uint32_t>(m + 36, static_cast<uint32_t>(node));
  store_host<uint32_t>(m + 40, store_no);
  media_err_calls.post_gsto_not(master, m, sizeof m);
}
