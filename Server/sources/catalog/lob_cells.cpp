// The large-object columns of table rows: see lob_cells.h.
#include "catalog/lob_cells.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/parti.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/lob_layout.h"
#include "storage/lob_ops.h"
#include "storage/loblet.h"
#include "storage/mount.h"
#include "storage/record.h"
#include "storage/undo_item.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/undo_maint.h"
#include "txn/xlog.h"
#include "types/string/lob_desc.h"

namespace {

constexpr uint8_t kLcChanged = 0x02;           // second flag byte: the statement sets the column
constexpr uint32_t kLcCopyPiece = 65536;       // copy_lob's read and write size
constexpr uint32_t kLcUploadPiece = 1u << 20;  // largest read of an upload chunk at once
constexpr uint32_t kLcNullLen = 16;            // bytes a NULL LOB cell keeps in the row

// ---- cells ------------------------------------------------------------------------------------

// The store descriptor of column col of t, or null.
const LobSto *lc_lob_sto(const Table *t, int col) {
  for (int k = 0; t->lob_stos != nullptr && k < t->lob_num; k++)
    if (t->lob_stos[k].col_no == col) return &t->lob_stos[k];
  return nullptr;
}

bool lc_in_row_ok(const LobSto *ls) { return ls == nullptr || ls->flag != 0; }

// A descriptor's fields, read byte-wise: a descriptor inside a row image
// lies at any address, and an in-line one may be shorter than 16 bytes.
struct LcDesc {
  uint32_t kind = 0;
  uint8_t cs = 0;
  uint32_t len = 0;
  int64_t lob_id = 0;         // kind 34
  const char *bytes = nullptr;  // kinds 40, 42, 43 (null: none)
  char handle[8] = {};        // kind 44
};
LcDesc lc_desc(const Blob *b) {
  const char *p = reinterpret_cast<const char *>(b);
  LcDesc d;
  d.kind = blob_kind(b);
  d.cs = static_cast<uint8_t>(p[3]);
  std::memcpy(&d.len, p + 4, 4);
  switch (d.kind) {
    case LOB_INLINE:
      d.bytes = p + 8;
      break;
    case LOB_STORED:
      std::memcpy(&d.lob_id, p + 8, 8);
      break;
    case LOB_BORROWED:
    case LOB_OWNED:
      std::memcpy(&d.bytes, p + 8, sizeof d.bytes);
      break;
    case LOB_CLIENT:
      std::memcpy(d.handle, p + 8, 8);
      break;
    default:
      break;
  }
  return d;
}

// A stored-form descriptor of LOB id from the current context.
Blob *lc_stored_desc(int64_t id, uint32_t len, uint8_t cs_id) {
  auto *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, LOB_STORED);
  b->cs_id = cs_id;
  b->len = len;
  b->ref.lob_id = id;
  return b;
}

// Contract: what the cell held goes first (its owned buffer and an object it
// owns); then it holds b: not NULL, by pointer, descriptor; it owns b, and an
// updated cell keeps the changed mark; its length is the descriptor's size in
// the row (8 + n in-line, 16 stored).
void lc_put(ZPVar *v, Blob *b, bool update) {
  var_free(v);
  v->val.ptr = b;
  v->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  v->flags2 = update ? (VAR2_OWNS_OBJ | kLcChanged) : VAR2_OWNS_OBJ;
  v->len = blob_kind(b) == LOB_INLINE ? 8 + b->len : static_cast<uint32_t>(sizeof(Blob));
}

// A value longer than a LOB can hold (57).
void lc_check_len(uint64_t n) {
  if (n > lob_max_len(g_blk_size) || n > static_cast<uint64_t>(INT_MAX)) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
}

// ---- undo items -----------------------------------------------------------------------------------

// Records in the undo of the current transaction that the row change made
// (op 1) or gave up (op 2) LOB id; nothing for a change without undo.
void lc_note(int64_t id, uint8_t op, int mode) {
  if (mode & LOB_F_NO_UNDO) return;
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  UndoLobRef u{};
  u.h.h.type = UNDO_LOB_REF;
  u.h.trans_id = c->trans_id;
  u.h.cmd_id = c->cmd_id;
  u.lob_id = id;
  u.op = op;
  log_undo_item(&u.h, sizeof u);
}

// ---- the releases of one transaction ------------------------------------------------------------

struct LcRel {
  int64_t id;
  uint64_t okey;  // the table's object key
};
// The LOBs a transaction gave up, in the transaction's memory; the argument
// of its commit hook delay_del_lob.
struct LcReleases {
  uint64_t committer;
  LcRel *rel;
  int32_t n, cap;
};

// The abort hook of the record: a rolled-back transaction releases nothing.
void lc_releases_dropped(void *item, bool) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr && c->lob_releases == item) c->lob_releases = nullptr;
}

// The record of c (made, with its commit and abort hooks, when make is set
// and c has none), or null.
LcReleases *lc_releases(TransCtl *c, bool make) {
  auto *r = static_cast<LcReleases *>(c->lob_releases);
  if (r != nullptr || !make) return r;
  {
    MutexGuard g(trans_op_mutex(c));
    r = static_cast<LcReleases *>(mc_alloc0(&c->trans_mem.head, sizeof(LcReleases)));
  }
  r->committer = c->trans_id;
  on_trans_commit(delay_del_lob, r);
  on_trans_abort(lc_releases_dropped, r);
  c->lob_releases = r;
  return r;
}

// Contract: the release is noted in the undo before it joins the list, so
// that no release stands without the item that takes it back.
void lc_release(const Table *t, int64_t id, int mode) {
  if (t->temp_type != 0 && t->on_commit_del) return;  // every row goes at the end of the transaction
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  lc_note(id, LOB_REF_RELEASED, mode);
  LcReleases *r = lc_releases(c, true);
  MutexGuard g(trans_op_mutex(c));
  if (r->n == r->cap) {
    int32_t cap = r->cap == 0 ? 16 : 2 * r->cap;
    auto *grown = static_cast<LcRel *>(mc_alloc(&c->trans_mem.head, sizeof(LcRel) * static_cast<size_t>(cap)));
    if (r->n > 0) std::memcpy(grown, r->rel, sizeof(LcRel) * static_cast<size_t>(r->n));
    mc_free(r->rel);
    r->rel = grown;
    r->cap = cap;
  }
  r->rel[r->n++] = LcRel{id, (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) |
                                 static_cast<uint32_t>(t->obj_id)};
}

// Taking back a release: the newest entry of the id leaves the list of the
// transaction tid (nothing when its hooks are gone: the whole transaction
// is being rolled back).
void lc_cancel_release(uint64_t tid, int64_t id) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr || c->trans_id != tid) c = get_trans_ctl(tid);
  if (c == nullptr) return;
  LcReleases *r = lc_releases(c, false);
  if (r == nullptr) return;
  MutexGuard g(trans_op_mutex(c));
  for (int32_t i = r->n - 1; i >= 0; i--) {
    if (r->rel[i].id != id) continue;
    std::memmove(&r->rel[i], &r->rel[i + 1], sizeof(LcRel) * static_cast<size_t>(r->n - 1 - i));
    r->n--;
    return;
  }
}

// ---- the queue of released LOBs -------------------------------------------------------------------

// The releases of one committed transaction.
struct LcBatch {
  LcBatch *next;
  uint64_t committer;
  uint64_t mark;  // undo_epoch taken once the committer was seen ended; 0 before
  int64_t tick;   // my_sys_tick then
  int32_t n;      // entries whose id is not 0
  int32_t size;
  LcRel rel[1];
};

pthread_mutex_t lc_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
// Held while queued LOBs are freed, so that a table's entries are never
// freed while its stores are emptied or dropped.
pthread_mutex_t lc_free_mutex = PTHREAD_MUTEX_INITIALIZER;
LcBatch *lc_queue_head = nullptr;
LcBatch **lc_queue_tail = &lc_queue_head;
std::atomic<int> lc_queued{0};
BinMem *lc_queue_mem = nullptr;
std::atomic<bool> lc_task_posted{false};

// Contract (under lc_queue_mutex): a batch whose committer has left the
// active set is marked with a number of undo_epoch taken now: a snapshot
// that may still see the old rows was marked before it (at or below the
// number), one taken later sees the commit. A batch is due once undo_delay_free
// has passed since then and the oldest snapshot still read is marked above
// the number; with all, every batch is due. Due batches are unlinked and
// returned as a chain (when take), or only counted.
LcBatch *lc_scan(int64_t now, bool take, bool all, int *due_count) {
  LcBatch *out = nullptr, **out_tail = &out;
  int due = 0;
  uint64_t limit = 0;
  bool have_limit = false;
  for (LcBatch *b = lc_queue_head; b != nullptr && !all; b = b->next) {
    if (b->mark != 0 || trans_id_in_hash(b->committer)) continue;
    b->mark = undo_epoch.fetch_add(1, std::memory_order_seq_cst);
    b->tick = now;
  }
  for (LcBatch **pp = &lc_queue_head; *pp != nullptr;) {
    LcBatch *b = *pp;
    bool ready = all;
    if (!ready && b->mark != 0 && b->tick + undo_delay_free <= now) {
      if (!have_limit) {
        limit = oldest_active_snapshot();
        have_limit = true;
      }
      ready = b->mark < limit;
    }
    if (!ready) {
      pp = &b->next;
      continue;
    }
    due += b->n;
    if (!take) {
      pp = &b->next;
      continue;
    }
    *pp = b->next;
    if (lc_queue_tail == &b->next) lc_queue_tail = pp;
    lc_queued.fetch_sub(b->n);
    b->next = nullptr;
    *out_tail = b;
    out_tail = &b->next;
  }
  if (due_count != nullptr) *due_count = due;
  return out;
}

// The thread's error slot, put back after a failure that is only traced.
struct LcErrSave {
  Thd *t;
  int32_t level, number, code;
  char msg[THD_ERR_MSG_LEN];
  explicit LcErrSave(Thd *thd) : t(thd), level(thd->err_level), number(thd->err_no), code(thd->err_code) {
    std::memcpy(msg, thd->err_msg, sizeof msg);
  }
  void restore() {
    t->err_level = level;
    t->err_no = number;
    t->err_code = code;
    std::memcpy(t->err_msg, msg, sizeof msg);
  }
};

// ---- the queue file ----------------------------------------------------------------------------
// The queue is mirrored in a file of its own so that the LOBs released by
// transactions committed before a crash are freed after the restart. A
// record is 32 bytes: a release (committer, table key, LOB id), appended at
// the commit once the commit record is durable, or the mark that the batch
// of a committer was taken to be freed, synced before the free. A taken
// mark ends the releases of its committer written before it. The start
// reads the file (up to a torn or damaged record) and queues the releases
// left; TRUNCATE and DROP rewrite it without the entries they take out, and
// it is emptied whenever the queue is. LOBs of temporary stores are not
// written (their stores do not outlive the process). A lost append leaves
// a LOB allocated; no entry ever names a LOB that was freed.
constexpr const char *kLqPath = "/CATA/LOB_FREE.LST";
enum : uint32_t { kLqRelease = 1, kLqTaken = 2 };
constexpr int64_t kLqCompactBytes = 1 << 20;  // a longer file is rewritten once mostly marks
struct LqRec {
  uint32_t kind, check;
  uint64_t a, b, c;
};
static_assert(sizeof(LqRec) == 32, "a queue file record is 32 bytes");

int lq_fd = -1;        // the open file once loaded (lc_queue_mutex)
int64_t lq_size = 0;   // its length
std::string lq_path;   // its OS path

uint32_t lq_check(const LqRec &r) {
  uint64_t h = 0xCBF29CE484222325ull ^ r.kind;
  for (uint64_t v : {r.a, r.b, r.c}) h = (h ^ v) * 0x100000001B3ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

LqRec lq_rec(uint32_t kind, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  LqRec r{kind, 0, a, b, c};
  r.check = lq_check(r);
  return r;
}

bool lq_persisted(int64_t id) { return !gsto_is_tmp(lob_addr_gsto(static_cast<uint64_t>(id))); }

// Appends n records at the end (under lc_queue_mutex); a failure is traced.
void lq_append(const std::vector<LqRec> &recs) {
  if (lq_fd < 0 || recs.empty()) return;
  const size_t len = recs.size() * sizeof(LqRec);
  if (!write_full_at(lq_fd, recs.data(), len, lq_size)) {
    reg_sys_trace("LOB_FREE", "queue file write failed(errno:%d)", errno);
    return;
  }
  lq_size += static_cast<int64_t>(len);
}

// Contract (under lc_queue_mutex): the file becomes exactly the releases
// queued now, replaced whole (a new file synced, then renamed over it), so
// that a crash leaves the old list or the new one.
void lq_rewrite() {
  if (lq_fd < 0) return;
  std::vector<LqRec> recs;
  for (LcBatch *b = lc_queue_head; b != nullptr; b = b->next)
    for (int32_t i = 0; i < b->size; i++)
      if (b->rel[i].id != 0 && lq_persisted(b->rel[i].id))
        recs.push_back(lq_rec(kLqRelease, b->committer, b->rel[i].okey, static_cast<uint64_t>(b->rel[i].id)));
  const std::string tmp = lq_path + ".NEW";
  int fd = open(tmp.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0660);
  const size_t len = recs.size() * sizeof(LqRec);
  bool ok = fd >= 0 && (len == 0 || write_full_at(fd, recs.data(), len, 0)) && fdatasync(fd) == 0 &&
            rename(tmp.c_str(), lq_path.c_str()) == 0;
  if (!ok) {
    reg_sys_trace("LOB_FREE", "queue file rewrite failed(errno:%d)", errno);
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return;
  }
  const size_t slash = lq_path.rfind('/');
  if (slash != std::string::npos) {
    int d = open(lq_path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY);
    if (d >= 0) {
      (void)fsync(d);
      close(d);
    }
  }
  close(lq_fd);
  lq_fd = fd;
  lq_size = static_cast<int64_t>(len);
}

// Empties the file (under lc_queue_mutex), synced.
void lq_clear() {
  if (lq_fd < 0) return;
  if (ftruncate(lq_fd, 0) != 0 || fdatasync(lq_fd) != 0) {
    reg_sys_trace("LOB_FREE", "queue file truncation failed(errno:%d)", errno);
    return;
  }
  lq_size = 0;
}

// The batches of chain first were taken to be freed (under lc_queue_mutex):
// the file drops them before any of their LOBs is freed. Returns whether the
// file must be synced before the free.
bool lq_taken(const LcBatch *first) {
  if (lq_fd < 0 || first == nullptr) return false;
  if (lc_queue_head == nullptr) {
    lq_clear();
    return false;
  }
  std::vector<LqRec> recs;
  for (const LcBatch *b = first; b != nullptr; b = b->next) recs.push_back(lq_rec(kLqTaken, b->committer));
  const int64_t live = lc_queued.load();
  if (lq_size > kLqCompactBytes && live * static_cast<int64_t>(sizeof(LqRec)) * 4 < lq_size) {
    lq_rewrite();
    return false;
  }
  lq_append(recs);
  return true;
}

// Whether every redo record written so far, the caller's commit record
// included, is durable; the thread's error slot is kept.
bool lq_commit_durable() {
  Thd *thd = curr_thd();
  LcErrSave saved(thd);
  try {
    flush_redo_log(0);
    return true;
  } catch (const ZPEx &) {
    saved.restore();
    return false;
  }
}

// A new batch of n entries for committer in the queue's memory, not linked.
LcBatch *lc_new_batch(uint64_t committer, int32_t n) {
  if (lc_queue_mem == nullptr) lc_queue_mem = create_bin_mem(&g_mem.head, 256u << 10, true, 30);
  const size_t size = sizeof(LcBatch) + sizeof(LcRel) * static_cast<size_t>(n - 1);
  auto *b = static_cast<LcBatch *>(mc_alloc0(&lc_queue_mem->head, size));
  b->committer = committer;
  b->n = b->size = n;
  return b;
}

void lc_link_batch(LcBatch *b) {
  *lc_queue_tail = b;
  lc_queue_tail = &b->next;
  lc_queued.fetch_add(b->n);
}

// Whether LOB id lies in the chain of one of the n heads: its global store
// is a head or a member of one (a store the cache does not know counts as
// its own head).
bool lc_in_chains(int64_t id, const uint32_t *heads, int n) {
  const uint32_t g = lob_addr_gsto(static_cast<uint64_t>(id));
  uint32_t head = g;
  GStore r{};
  if (cache_get_gstore(g, r) && !r.is_head() && r.head_tail_no != 0) head = r.head_tail_no;
  for (int i = 0; i < n; i++)
    if (heads[i] != 0 && heads[i] == head) return true;
  return false;
}

// Frees one LOB; a failure is traced ("LOB_FREE") and its LOB stays
// allocated. True when freed.
bool lc_free_one(int64_t id, const char *why) {
  Thd *thd = curr_thd();
  const int mark = thd->held_num;
  LcErrSave saved(thd);
  try {
    delete_lob(id);
    return true;
  } catch (const ZPEx &e) {
    FreeRsAbove(thd, mark);
    reg_sys_trace("LOB_FREE", "free of lob %lld (%s) failed, errno:%d", static_cast<long long>(id), why, e.number);
    saved.restore();
    return false;
  }
}

// Frees the LOBs of a chain of taken batches and gives the batches back.
int lc_free_batches(LcBatch *first) {
  int freed = 0;
  for (LcBatch *b = first; b != nullptr;) {
    LcBatch *next = b->next;
    for (int32_t i = 0; i < b->size; i++)
      if (b->rel[i].id != 0 && lc_free_one(b->rel[i].id, "released")) freed++;
    mc_free(b);
    b = next;
  }
  return freed;
}

// Contract: runs work as one command of a transaction in the thread's own
// block and commits it; an error rolls the transaction back (cleaning it
// when even the rollback fails) and is not passed on: freeing LOBs is
// retried later and must never end the thread that drains the queue.
template <class Work>
void lc_in_own_trans(Thd *thd, Work work) {
  if (!thd->own_trans) thd_take_trans(thd);
  TransCtl *c = thd->own_trans;
  bind_trans(c);
  try {
    if (c->iso_level == 0) c->iso_level = 1;
    tx_model->begin_command(false);
    work();
    tx_model->commit_trans(c);
  } catch (const ZPEx &e) {
    reg_sys_trace("LOB_FREE", "freeing released lobs failed, errno:%d", e.number);
    FreeAllRs(thd);
    try {
      tx_model->abort_trans(c);
    } catch (const ZPEx &) {
      FreeAllRs(thd);
      tx_model->clean_trans(c);
    }
  }
}

// Contract: one transaction in the worker's own block: the due LOBs are
// freed, then it commits. An error rolls it back and ends the task quietly.
// A new task may be posted once this one ends.
void lc_free_task(void *) {
  lc_in_own_trans(curr_thd(), [] { reap_released_lobs(my_sys_tick); });
  lc_task_posted.store(false);
}

// The undo maintenance thread's poll: a task when some queued LOB is due
// and no task runs yet.
void lc_poll() {
  if (lc_queued.load() == 0 || lc_task_posted.load()) return;
  int due = 0;
  {
    MutexGuard g(&lc_queue_mutex);
    lc_scan(my_sys_tick, false, false, &due);
  }
  if (due == 0) return;
  bool was = false;
  if (lc_task_posted.compare_exchange_strong(was, true)) add_task(TASK_LOB_FREE, nullptr, 1, 0);
}

// The LOBs (transaction, LOB id) whose made item a rollback took back: the
// LOB went whole with its units, so the older op-3 items of its making give
// nothing back (their units may be another transaction's by then). The item
// of the LOB's first unit, the oldest, ends the entry.
std::mutex lc_made_mutex;
std::set<std::pair<uint64_t, int64_t>> lc_made_undone;

// Gives back the units of an op-3 item: the bits of its mask in the map
// byte of its unit. A unit the crash kept from being taken is free already
// and stays so. A failure is traced ("LOB_FREE") and the units stay taken.
void lc_give_back(const UndoLobTaken *u) {
  const uint64_t a = static_cast<uint64_t>(u->unit);
  const uint32_t g = lob_addr_gsto(a);
  const int byte = lob_map_byte(lob_addr_blk(a));
  const uint64_t first = static_cast<uint64_t>(u->lob_id);
  const bool holds_first = lob_addr_gsto(first) == g && lob_map_byte(lob_addr_blk(first)) == byte &&
                           (u->mask & (1u << lob_map_bit(lob_addr_blk(first), lob_addr_unit(first)))) != 0;
  {
    std::lock_guard<std::mutex> lk(lc_made_mutex);
    const std::pair<uint64_t, int64_t> key{uint64_t{u->h.trans_id}, int64_t{u->lob_id}};  // items are packed
    auto it = lc_made_undone.find(key);
    if (it != lc_made_undone.end()) {
      if (holds_first) lc_made_undone.erase(it);
      return;
    }
  }
  int64_t units[8];
  int k = 0;
  for (int j = 0; j < 8; j++)
    if (u->mask & (1u << j)) units[k++] = static_cast<int64_t>(lob_map_addr(g, byte, j));
  Thd *thd = curr_thd();
  const int mark = thd->held_num;
  LcErrSave saved(thd);
  try {
    release_lob_blks(units, k);
  } catch (const ZPEx &e) {
    FreeRsAbove(thd, mark);
    reg_sys_trace("LOB_FREE", "give-back of lob %lld units failed, errno:%d", static_cast<long long>(u->lob_id),
                  e.number);
    saved.restore();
  }
}

// The undo action of item 114.
void lc_undo_ref(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoLobRef *>(item);
  if (u->op == LOB_REF_RELEASED) {
    lc_cancel_release(u->h.trans_id, u->lob_id);
  } else if (u->op == LOB_REF_MADE) {
    {
      std::lock_guard<std::mutex> lk(lc_made_mutex);
      lc_made_undone.insert(std::pair<uint64_t, int64_t>{uint64_t{u->h.trans_id}, int64_t{u->lob_id}});
    }
    lc_free_one(u->lob_id, "rolled back");
  } else if (u->op == LOB_REF_TAKEN) {
    lc_give_back(reinterpret_cast<const UndoLobTaken *>(item));
  }
}

[[maybe_unused]] const bool lc_installed = (lob_cells_install(), true);

// ---- the row's LOB store ---------------------------------------------------------------------------

// The making of a new LOB of a row change with undo: its units are noted as
// they are taken (LobTakeScope), so that a kill before the LOB's made item
// leaves its rollback what to give back.
struct LcMaking {
  std::optional<LobTakeScope> scope;
  explicit LcMaking(int mode) {
    if (!(mode & LOB_F_NO_UNDO) && curr_thd()->curr_trans != nullptr) scope.emplace();
  }
};

// The values of one row change and the store its new LOBs go to.
struct LcRow {
  Table *t;
  Record *route;  // the row's values as its partition is found from them
  int mode;
  int flat = -1;       // the row's (partition, sub-partition) once found
  int flat_parts = 0;  // the table's partition count when flat was found

  // Contract: a temporary or unpartitioned table: the column's entry 0; else
  // the entry of the row's partition and sub-partition (1142, 1143, 429).
  // For an automatically partitioned table the routing and the reading of
  // the column's store array happen under one hold of its S lock: routing
  // may add a partition (a gap partition moves the ones above it up by
  // one), and so may another session whenever the lock is free, so the row
  // is routed again when the partition count changed since it was routed,
  // and the array is read only after the routing. A column without a LOB
  // store cannot take the value: 245.
  uint32_t store(const LobSto *ls) {
    if (ls == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    auto entry = [ls](int k) { return ls->gsto_nos != nullptr ? ls->gsto_nos[k] : k == 0 ? ls->gsto_no : 0; };
    uint32_t g;
    if (t->temp_type != 0 || t->parti_type == 0) {
      g = entry(0);
    } else {
      AutoPartiSLock lock(t);
      if (flat < 0 || flat_parts != t->parti_num) {
        flat = route_table_record(t, route);
        flat_parts = t->parti_num;
      }
      g = entry(flat);
    }
    if (g == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return g;
  }
};

// ---- the upload exchange ----------------------------------------------------------------------------

// Contract: 'S' and the client's 8-byte handle go out and are flushed; then
// big-endian u32 chunk lengths, each followed by its bytes, up to a length
// 0. The bytes are read in pieces of at most 1 MiB into one buffer and
// written into ctl from offset 0 on; its length is then set to their total.
// A total beyond the largest LOB (57) or a LOB store error (level 3 or
// below) stops the writing but not the reading, so that the connection
// stays in step: the error is raised once the client has sent its 0.
// Errors of the connection pass at once.
uint32_t lc_upload(LobCtl &ctl, const char handle[8], int mode) {
  Thd *thd = curr_thd();
  SessionState *s = thd->conn;
  if (s == nullptr || s->ops == nullptr || s->req_ops == nullptr) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  char head[9];
  head[0] = 'S';
  std::memcpy(head + 1, handle, 8);
  dbc_send(s, head, 9);
  dbc_flush(s);
  const uint64_t max = lob_max_len(g_blk_size);
  uint64_t total = 0;
  bool over = false, failed = false;
  LcErrSave fail(thd);  // the write error's slot, once one came
  char *buf = nullptr;
  uint32_t cap = 0;
  struct LcBufFree {
    char *&p;
    ~LcBufFree() { mc_free(p); }
  } buf_free{buf};
  for (;;) {
    unsigned char lb[4];
    dbc_read(s, lb, 4);
    uint32_t n = static_cast<uint32_t>(lb[0]) << 24 | static_cast<uint32_t>(lb[1]) << 16 |
                 static_cast<uint32_t>(lb[2]) << 8 | lb[3];
    if (n == 0) break;
    if (total + n > max) over = true;
    while (n > 0) {
      uint32_t piece = n < kLcUploadPiece ? n : kLcUploadPiece;
      if (piece > cap) {
        mc_free(buf);
        buf = nullptr;
        buf = static_cast<char *>(mc_alloc(curr_mem(), piece));
        cap = piece;
      }
      dbc_read(s, buf, static_cast<int>(piece));
      if (!over && !failed) {
        try {
          write_lob(ctl, static_cast<uint32_t>(total), buf, static_cast<int>(piece), mode);
        } catch (const ZPEx &e) {
          if (e.level > ZP_ERROR) throw;
          failed = true;
          fail = LcErrSave(thd);
        }
      }
      total += piece;
      n -= piece;
    }
  }
  if (over) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  if (failed) {
    fail.restore();
    zp_raise0();
  }
  trunc_lob(ctl, static_cast<uint32_t>(total), mode);
  return static_cast<uint32_t>(total);
}

// ---- insert ------------------------------------------------------------------------------------

// A value in memory (42, 43) becomes an in-row value or a new LOB.
void lc_from_memory(LcRow &row, const LobSto *ls, ZPVar *v, const LcDesc &d, bool update) {
  const char *p = d.bytes;
  const uint32_t n = p != nullptr ? d.len : 0;
  const uint8_t cs = d.cs;
  if (n <= LOB_IN_ROW_MAX && lc_in_row_ok(ls)) {
    Blob *nb = blob_new_inline(curr_mem(), p, n);
    nb->cs_id = cs;
    lc_put(v, nb, update);
    return;
  }
  lc_check_len(n);
  const uint32_t g = row.store(ls);
  LobCtl ctl{};
  {
    LcMaking making(row.mode);
    create_lob(ctl, g, p, static_cast<int>(n), row.mode);
  }
  lc_note(ctl.units[0], LOB_REF_MADE, row.mode);
  lc_put(v, lc_stored_desc(ctl.units[0], ctl.len, cs), update);
}

// A new empty LOB of the row, its units noted while the making scope is
// open; the caller fills it in the same scope, then notes it made.
void lc_new_lob(LcRow &row, const LobSto *ls, LobCtl &ctl) {
  const uint32_t g = row.store(ls);
  create_lob(ctl, g, nullptr, 0, row.mode);
}

// Copies the stored LOB src_id over the open LOB dst (nothing when they are
// one LOB); the length dst then has.
uint32_t lc_copy_stored(LobCtl &dst, int64_t src_id, int mode) {
  LobCtl src{};
  open_lob(src, src_id, false);
  if (dst.units[0] != src.units[0]) copy_lob(dst, src, src.len, mode);
  return dst.len;
}

// A value of the LOB store (34) is copied into a new LOB.
void lc_copy_to_new(LcRow &row, const LobSto *ls, ZPVar *v, const LcDesc &d, bool update) {
  const int64_t src_id = d.lob_id;
  const uint8_t cs = d.cs;
  LobCtl dst{};
  uint32_t n = 0;
  {
    LcMaking making(row.mode);
    lc_new_lob(row, ls, dst);
    n = lc_copy_stored(dst, src_id, row.mode);
  }
  lc_note(dst.units[0], LOB_REF_MADE, row.mode);
  lc_put(v, lc_stored_desc(dst.units[0], n, cs), update);
}

// A value on the client (44) is uploaded into a new LOB.
void lc_upload_to_new(LcRow &row, const LobSto *ls, ZPVar *v, const LcDesc &d, bool update) {
  char handle[8];
  std::memcpy(handle, d.handle, 8);
  const uint8_t cs = d.cs;
  LobCtl dst{};
  {
    LcMaking making(row.mode);
    lc_new_lob(row, ls, dst);
    lc_upload(dst, handle, row.mode);
  }
  lc_note(dst.units[0], LOB_REF_MADE, row.mode);
  lc_put(v, lc_stored_desc(dst.units[0], dst.len, cs), update);
}

void lc_insert_cell(LcRow &row, const LobSto *ls, ZPVar *v, bool bulk) {
  if (var_is_null(v)) {
    var_free(v);
    v->len = kLcNullLen;
    return;
  }
  const Blob *b = var_blob(v);
  if (b == nullptr) {
    if (!bulk) lc_put(v, blob_new_inline(curr_mem(), "", 0), false);
    return;
  }
  const LcDesc d = lc_desc(b);
  switch (d.kind) {
    case LOB_BORROWED:
    case LOB_OWNED:
      lc_from_memory(row, ls, v, d, false);
      return;
    case LOB_INLINE:
      return;
    case LOB_STORED:
      if (!bulk) lc_copy_to_new(row, ls, v, d, false);
      return;
    case LOB_CLIENT:
      if (!bulk) lc_upload_to_new(row, ls, v, d, false);
      return;
    default:
      if (!bulk) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      return;
  }
}

void lc_insert_row(Table *t, Record *rec, int mode, bool bulk) {
  LcRow row{t, rec, mode};
  for (int i = 0; i < rec->col_num && i < t->field_num; i++)
    if (t->fields[i].is_lob) lc_insert_cell(row, lc_lob_sto(t, i), &rec->cols[i], bulk);
}

// ---- update ------------------------------------------------------------------------------------

// The row after the update as its partition is found: the changed cells of
// rec, the others of old. The cells are shallow copies that own nothing;
// only the record itself is freed.
Record *lc_route_record(Record *old, Record *rec) {
  Record *r = make_record(curr_mem(), rec->col_num);
  for (int i = 0; i < rec->col_num; i++) {
    const ZPVar *src = (rec->cols[i].flags2 & kLcChanged) || old == nullptr || i >= old->col_num ? &rec->cols[i]
                                                                                                 : &old->cols[i];
    r->cols[i] = *src;
    r->cols[i].flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
    r->cols[i].buf = nullptr;
    r->cols[i].cap = 0;
  }
  return r;
}

// Contract (one changed cell): with a LOB in the old row (old_id), new
// bytes go into that LOB and the cell names it; a NULL or an in-row value
// releases it. Without one, as on insert, the cell keeping its changed mark.
void lc_update_cell(LcRow &row, const LobSto *ls, ZPVar *v, int64_t old_id) {
  const int mode = row.mode;
  if (var_is_null(v)) {
    if (old_id != 0) lc_release(row.t, old_id, mode);
    return;
  }
  const Blob *b = var_blob(v);
  if (b == nullptr) {
    if (old_id == 0) {
      lc_put(v, blob_new_inline(curr_mem(), "", 0), true);
      return;
    }
    LobCtl ctl{};
    open_lob(ctl, old_id, true);
    trunc_lob(ctl, 0, mode);
    lc_put(v, lc_stored_desc(old_id, 0, 0), true);
    return;
  }
  const LcDesc d = lc_desc(b);
  switch (d.kind) {
    case LOB_BORROWED:
    case LOB_OWNED: {
      if (old_id == 0) {
        lc_from_memory(row, ls, v, d, true);
        return;
      }
      const char *p = d.bytes;
      const uint32_t n = p != nullptr ? d.len : 0;
      const uint8_t cs = d.cs;
      lc_check_len(n);
      LobCtl ctl{};
      open_lob(ctl, old_id, true);
      if (n > 0) write_lob(ctl, 0, p, static_cast<int>(n), mode);
      trunc_lob(ctl, n, mode);
      lc_put(v, lc_stored_desc(old_id, n, cs), true);
      return;
    }
    case LOB_STORED: {
      if (old_id == 0) {
        lc_copy_to_new(row, ls, v, d, true);
        return;
      }
      const int64_t src_id = d.lob_id;
      const uint8_t cs = d.cs;
      LobCtl dst{};
      open_lob(dst, old_id, true);
      const uint32_t n = lc_copy_stored(dst, src_id, mode);
      lc_put(v, lc_stored_desc(old_id, n, cs), true);
      return;
    }
    case LOB_CLIENT: {
      if (old_id == 0) {
        lc_upload_to_new(row, ls, v, d, true);
        return;
      }
      char handle[8];
      std::memcpy(handle, d.handle, 8);
      const uint8_t cs = d.cs;
      LobCtl ctl{};
      open_lob(ctl, old_id, true);
      const uint32_t n = lc_upload(ctl, handle, mode);
      lc_put(v, lc_stored_desc(old_id, n, cs), true);
      return;
    }
    case LOB_INLINE:
      if (old_id != 0) lc_release(row.t, old_id, mode);
      return;
    default:
      zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
}

// The LOB id of a stored-form cell, 0 for any other.
int64_t lc_stored_id(const Record *r, int i) {
  if (r == nullptr || i >= r->col_num) return 0;
  const Blob *b = var_blob(&r->cols[i]);
  return b != nullptr && blob_kind(b) == LOB_STORED ? lc_desc(b).lob_id : 0;
}

}  // namespace

// ---- rows ------------------------------------------------------------------------------------

void try_insert_blob(Table *t, Record *rec, int mode) { lc_insert_row(t, rec, mode, false); }

void try_insert_mblob(Table *t, Record *rec, int mode) { lc_insert_row(t, rec, mode, true); }

// Contract: the changed LOB cells are converted, and so is any LOB cell
// that holds a value not in a stored form (in memory or on the client),
// which can only be a new one; the row's partition (for a new LOB of a
// partitioned table) is found from the changed cells and the old row's
// others.
void try_update_blob(Table *t, Record *old, Record *rec, int mode) {
  Record *route = nullptr;
  struct LcRouteFree {
    Record *&r;
    ~LcRouteFree() { mc_free(r); }
  } route_free{route};
  if (t->temp_type == 0 && t->parti_type != 0) route = lc_route_record(old, rec);
  LcRow row{t, route != nullptr ? route : rec, mode};
  for (int i = 0; i < rec->col_num && i < t->field_num; i++) {
    if (!t->fields[i].is_lob) continue;
    if (!(rec->cols[i].flags2 & kLcChanged)) {
      const Blob *b = var_blob(&rec->cols[i]);
      const uint32_t k = b != nullptr ? blob_kind(b) : 0;
      if (k != LOB_BORROWED && k != LOB_OWNED && k != LOB_CLIENT) continue;
    }
    lc_update_cell(row, lc_lob_sto(t, i), &rec->cols[i], lc_stored_id(old, i));
  }
}

void try_delete_blob(Table *t, Record *rec, int mode) {
  if (rec == nullptr) return;
  for (int i = 0; i < rec->col_num && i < t->field_num; i++) {
    if (!t->fields[i].is_lob) continue;
    const int64_t id = lc_stored_id(rec, i);
    if (id != 0) lc_release(t, id, mode);
  }
}

// Contract: the transaction's remaining releases become one batch at the end
// of the queue, named by the committing transaction; its memory goes with the
// transaction. The queue file gets them once the commit record is durable
// (a commit that a crash may still lose must not leave a release to carry
// out); when that cannot be made sure they stay in memory only.
void delay_del_lob(void *item, bool) {
  auto *r = static_cast<LcReleases *>(item);
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr && c->lob_releases == r) c->lob_releases = nullptr;
  if (r == nullptr || r->n == 0) return;
  bool kept = false;
  for (int32_t i = 0; i < r->n && !kept; i++) kept = lq_persisted(r->rel[i].id);
  const bool durable = kept && lq_fd >= 0 && lq_commit_durable();
  MutexGuard g(&lc_queue_mutex);
  LcBatch *b = lc_new_batch(r->committer, r->n);
  std::memcpy(b->rel, r->rel, sizeof(LcRel) * static_cast<size_t>(r->n));
  lc_link_batch(b);
  r->n = 0;
  if (!durable) return;
  std::vector<LqRec> recs;
  for (int32_t i = 0; i < b->size; i++)
    if (lq_persisted(b->rel[i].id))
      recs.push_back(lq_rec(kLqRelease, b->committer, b->rel[i].okey, static_cast<uint64_t>(b->rel[i].id)));
  lq_append(recs);
}

void copy_lob(LobCtl &dst, LobCtl &src, uint32_t length, int mode) {
  const uint32_t size = length < kLcCopyPiece ? length : kLcCopyPiece;
  char *buf = size > 0 ? static_cast<char *>(mc_alloc(curr_mem(), size)) : nullptr;
  struct LcCopyFree {
    char *p;
    ~LcCopyFree() { mc_free(p); }
  } buf_free{buf};
  uint32_t off = 0;
  while (off < length) {
    const uint32_t want = length - off < kLcCopyPiece ? length - off : kLcCopyPiece;
    const int got = read_lob(src, off, buf, static_cast<int>(want));
    if (got <= 0) break;
    write_lob(dst, off, buf, got, mode);
    off += static_cast<uint32_t>(got);
  }
  trunc_lob(dst, off, mode);
}

bool lob_cell_storable(const Table *t, int col, size_t len) {
  const LobSto *ls = lc_lob_sto(t, col);
  if (len <= LOB_IN_ROW_MAX && lc_in_row_ok(ls)) return true;
  if (ls == nullptr || len > lob_max_len(g_blk_size)) return false;
  const uint32_t *nos = ls->gsto_nos != nullptr ? ls->gsto_nos : &ls->gsto_no;
  return nos[0] != 0;
}

// ---- the queue of released LOBs ------------------------------------------------------------------

int reap_released_lobs(int64_t now) {
  MutexGuard f(&lc_free_mutex);
  LcBatch *due;
  bool sync = false;
  {
    MutexGuard g(&lc_queue_mutex);
    due = lc_scan(now, true, false, nullptr);
    sync = lq_taken(due);
  }
  // The marks are on disk before the first free: a restart never frees a
  // LOB twice.
  if (sync && fdatasync(lq_fd) != 0) reg_sys_trace("LOB_FREE", "queue file sync failed(errno:%d)", errno);
  return lc_free_batches(due);
}

int released_lob_count() { return lc_queued.load(); }

// Contract: under the free mutex (a free running now ends first), every
// entry of the table is cleared, with heads only those whose LOB lies in
// the chain of one of them; batches left empty go, and the queue file is
// rewritten without the cleared entries before the caller empties a store.
void forget_released_lobs(uint64_t okey, const uint32_t *heads, int nheads) {
  MutexGuard f(&lc_free_mutex);
  MutexGuard g(&lc_queue_mutex);
  int cleared = 0;
  for (LcBatch **pp = &lc_queue_head; *pp != nullptr;) {
    LcBatch *b = *pp;
    for (int32_t i = 0; i < b->size; i++) {
      if (b->rel[i].id == 0 || b->rel[i].okey != okey) continue;
      if (heads != nullptr && !lc_in_chains(b->rel[i].id, heads, nheads)) continue;
      b->rel[i].id = 0;
      b->n--;
      lc_queued.fetch_sub(1);
      cleared++;
    }
    if (b->n > 0) {
      pp = &b->next;
      continue;
    }
    *pp = b->next;
    if (lc_queue_tail == &b->next) lc_queue_tail = pp;
    mc_free(b);
  }
  if (cleared == 0) return;
  if (lc_queue_head == nullptr)
    lq_clear();
  else
    lq_rewrite();
}

void drain_released_lobs() {
  if (lc_queued.load() == 0) return;
  Thd *thd = curr_thd();
  if (!thd->own_trans) thd_take_trans(thd);
  TransCtl *saved = thd->curr_trans;
  lc_in_own_trans(thd, [] {
    MutexGuard f(&lc_free_mutex);
    LcBatch *all;
    {
      MutexGuard g(&lc_queue_mutex);
      all = lc_scan(0, true, true, nullptr);
      lq_clear();
    }
    lc_free_batches(all);
  });
  if (saved != nullptr) bind_trans(saved);
}

// Contract (start-up, before sessions run): the queue in memory is dropped
// and replaced by the releases of the file: each release not ended by a
// later taken mark of its committer, in file order, one batch per
// committer. Reading stops at a short or damaged record. The file is then
// rewritten with just those; from here on the queue's changes reach it.
void load_released_lobs() {
  MutexGuard f(&lc_free_mutex);
  MutexGuard g(&lc_queue_mutex);
  if (lq_fd >= 0) close(lq_fd);
  lq_fd = -1;
  lq_size = 0;
  for (LcBatch *b = lc_queue_head; b != nullptr;) {
    LcBatch *next = b->next;
    mc_free(b);
    b = next;
  }
  lc_queue_head = nullptr;
  lc_queue_tail = &lc_queue_head;
  lc_queued.store(0);
  char *os = nullptr;
  try {
    os = db_path_to_os_path(kLqPath);
  } catch (const ZPEx &) {
    os = nullptr;
  }
  if (os == nullptr) return;
  lq_path = os;
  mc_free(os);
  int fd = open(lq_path.c_str(), O_CREAT | O_RDWR, 0660);
  if (fd < 0) {
    reg_sys_trace("LOB_FREE", "queue file %s not opened(errno:%d)", lq_path.c_str(), errno);
    return;
  }
  struct Entry {
    uint64_t committer;
    LcRel rel;
    bool live;
  };
  std::vector<Entry> entries;
  std::unordered_map<uint64_t, std::vector<size_t>> of_committer;
  LqRec r;
  for (int64_t off = 0; read_full_at(fd, &r, sizeof r, off) == static_cast<int64_t>(sizeof r); off += sizeof r) {
    if (r.check != lq_check(r)) break;
    if (r.kind == kLqRelease) {
      of_committer[r.a].push_back(entries.size());
      entries.push_back({r.a, {static_cast<int64_t>(r.c), r.b}, true});
    } else if (r.kind == kLqTaken) {
      auto it = of_committer.find(r.a);
      if (it == of_committer.end()) continue;
      for (size_t k : it->second) entries[k].live = false;
      of_committer.erase(it);
    } else {
      break;
    }
  }
  std::unordered_map<uint64_t, LcBatch *> batch_of;
  for (const Entry &e : entries) {
    if (!e.live || e.rel.id == 0) continue;
    auto it = batch_of.find(e.committer);
    if (it != batch_of.end()) continue;
    int32_t n = 0;
    for (size_t k : of_committer[e.committer]) n += entries[k].live && entries[k].rel.id != 0 ? 1 : 0;
    LcBatch *b = lc_new_batch(e.committer, n);
    int32_t j = 0;
    for (size_t k : of_committer[e.committer])
      if (entries[k].live && entries[k].rel.id != 0) b->rel[j++] = entries[k].rel;
    lc_link_batch(b);
    batch_of[e.committer] = b;
  }
  lq_fd = fd;
  lq_size = lseek(fd, 0, SEEK_END);
  lq_rewrite();
  if (lc_queued.load() > 0)
    reg_sys_event("SYS_START", "SYSTEM", "", "%d released LOBs queued again", lc_queued.load());
}

void close_released_lobs() {
  MutexGuard g(&lc_queue_mutex);
  if (lq_fd >= 0) close(lq_fd);
  lq_fd = -1;
  lq_size = 0;
}

void lob_cells_install() {
  reg_undo_applier(UNDO_LOB_REF, lc_undo_ref);
  task_handler_tab[TASK_LOB_FREE] = lc_free_task;
  undo_maint_round_hook = lc_poll;
}
