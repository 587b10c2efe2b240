// Undo application: the dispatch of items, the rollback walks along a
// transaction's undo chain, the boot rollback from the undo heads and the
// reads of older row versions.
#include "txn/undo_apply.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/datafile.h"
#include "storage/gstore_ops.h"
#include "storage/iot_redo.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_space.h"
#include "txn/xlog_replay.h"
#include "types/zpvar.h"

namespace {

// ---- the applier table ------------------------------------------------------------------

void apply_row_num(const UndoItem *item) { undo_set_row_num(reinterpret_cast<const XRowNum *>(item)); }
void apply_new_gstos(const UndoItem *item) {
  auto *u = reinterpret_cast<const UndoNewGStos *>(item);
  undo_new_gstos(u->gsto_no, u->obj_key, u->drop);
}
// A keeper's chain whose owner is rolled back at this boot stays: the
// catalog the rollback brings back names it. An owner that is not being
// rolled back committed (an unfinished one always is).
void apply_drop_gstos(const UndoItem *item) {
  auto *u = reinterpret_cast<const UndoDropGStos *>(item);
  for (int i = 0; i < repair_uncommitted.count; i++)
    if (repair_uncommitted[i].trans_id == u->owner_trans_id) return;
  undo_drop_gstos(u->gsto_no, u->obj_key, u->lsn);
}

// Indexed by type - 77. Types 78 to 102 have no action; 104 to 114 are
// installed by their owners (heap rows, LOBs, the catalog cache, the LOB
// columns of rows) when those start; those of index-organised rows (110 to
// 112) and the keeper's drop (115) are built in.
constexpr int kApplierNum = UNDO_APPLY_LAST - UNDO_APPLY_FIRST + 1;
constexpr std::array<UndoApplyFn, kApplierNum> builtin_appliers() {
  std::array<UndoApplyFn, kApplierNum> t{};
  t[int(XT_ROW_NUM) - UNDO_APPLY_FIRST] = apply_row_num;
  t[int(UNDO_NEW_GSTOS) - UNDO_APPLY_FIRST] = apply_new_gstos;
  t[int(UNDO_DROP_GSTOS) - UNDO_APPLY_FIRST] = apply_drop_gstos;
  t[int(UNDO_IOT_INSERT) - UNDO_APPLY_FIRST] = undo_iot_insert;
  t[int(UNDO_IOT_UPDATE) - UNDO_APPLY_FIRST] = undo_iot_update;
  t[int(UNDO_IOT_DEL) - UNDO_APPLY_FIRST] = undo_iot_mkdel;
  return t;
}
std::array<UndoApplyFn, kApplierNum> undo_appliers = builtin_appliers();

bool has_action(int type) { return type == XT_ROW_NUM || (type >= UNDO_NEW_GSTOS && type <= UNDO_APPLY_LAST); }

// Releases the thread's held resources above mark, newest first (each entry
// is popped before it is released, as FreeAllRs does).
void release_held_above(Thd *thd, int mark) {
  while (thd->held_num > mark) {
    int i = --thd->held_num;
    HeldRes r = thd->held[i];
    thd->held[i].kind = 0;
    thd->held[i].ptr = nullptr;
    if (r.kind == 1) {
      pthread_mutex_unlock(static_cast<pthread_mutex_t *>(r.ptr));
    } else if (r.kind == 2 && held_buffer_release) {
      held_buffer_release(r.ptr);
    }
  }
}

// The error slot of the thread, kept across an item whose error is dropped,
// so that the error that caused the rollback is the one the client gets.
struct SavedErr {
  int32_t level, number, code;
  char msg[THD_ERR_MSG_LEN];
  explicit SavedErr(const Thd *t) : level(t->err_level), number(t->err_no), code(t->err_code) {
    std::memcpy(msg, t->err_msg, sizeof msg);
  }
  void restore(Thd *t) const {
    t->err_level = level;
    t->err_no = number;
    t->err_code = code;
    std::memcpy(t->err_msg, msg, sizeof msg);
  }
};

// Set while the boot rollback applies items: a failed item then ends the
// process when exit_when_redo_err is set.
thread_local bool in_boot_rollback = false;

void end_chain(TransCtl *ctl) {
  ctl->last_undo_pos = UNDO_POS_NONE;
  ctl->modify_count = 0;
}

// ---- row image fields ---------------------------------------------------------------------

uint64_t be48(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | b[i];
  return v;
}

// Makes v own its bytes (a value pointing into a block is copied into the
// cell's buffer) and marks it not NULL with n bytes of image.
void var_put_image(ZPVar *v, const char *p, uint32_t n) {
  var_set_bytes(v, p, n);
  v->len = n;
  v->flags |= VAR_NOTNULL;
}
char *var_own_image(ZPVar *v) {
  if ((v->flags & VAR_BYPTR) && v->val.ptr != v->buf) var_put_image(v, static_cast<const char *>(v->val.ptr), v->len);
  return (v->flags & VAR_BYPTR) ? static_cast<char *>(v->val.ptr) : v->val.bytes;
}

// The walk of a row's version chain shared by the four version reads.
struct VersionWalk {
  bool iot;          // BRow images and items 110 to 112
  bool ranged;       // [low, high) instead of the current snapshot
  uint64_t low, high;
  bool wanted(uint64_t tid) const {
    return ranged ? (low <= tid && tid < high) : tx_model->is_visible_trans(tid);
  }
};

// Contract: P -1 gives 0, -2 gives -1. Items are read with the writer they
// are reached by; an unreadable item or a type of 98 or less gives -1. An
// insert item ends the walk with 1 when its writer is wanted, else 0. A
// replace, partial update or delete item rebuilds (or keeps) v's image and
// moves to the version before it: 1 when that version's writer is wanted,
// 0 when the chain ends there (or, in the ranged form, when that writer is
// older than low). Other items of a heap row's chain are passed over along
// the transaction's chain without a test; of a BRow's chain they give 0.
int walk_versions(const VersionWalk &w, uint64_t pos, uint64_t writer, ZPVar *v) {
  for (;;) {
    if (pos == static_cast<uint64_t>(UNDO_POS_NONE)) return 0;
    if (pos == static_cast<uint64_t>(UNDO_POS_UNAVAIL)) return -1;
    uint64_t p = pos;
    UndoItem *it = read_undo_item(p, writer);
    if (!it || it->h.type <= 98) {
      mc_free(it);
      return -1;
    }
    int type = it->h.type;
    uint64_t prev_writer, prev_pos;
    if (type == (w.iot ? UNDO_IOT_INSERT : UNDO_HEAP_INSERT)) {
      bool ok = w.wanted(it->trans_id);
      mc_free(it);
      return ok ? 1 : 0;
    }
    if (!w.iot && type == UNDO_HEAP_REPLACE) {
      auto *r = reinterpret_cast<UndoHeapReplace *>(it);
      var_put_image(v, r->row, r->len);
      prev_writer = r->len >= 14 ? be48(r->row + 8) : 0;
      prev_pos = r->len >= 8 ? static_cast<uint64_t>(load_host<int64_t>(r->row)) : static_cast<uint64_t>(UNDO_POS_UNAVAIL);
    } else if (!w.iot && type == UNDO_PART_UPDATE) {
      auto *u = reinterpret_cast<UndoPartUpdate *>(it);
      restore_part_bi(var_own_image(v), v->len, u);
      prev_writer = u->prev_writer;
      prev_pos = u->prev_undo_pos;
    } else if (!w.iot && type == UNDO_HEAP_DEL) {
      auto *d = reinterpret_cast<UndoHeapDel *>(it);
      prev_writer = d->prev_writer;
      prev_pos = d->prev_undo_pos;
    } else if (w.iot && type == UNDO_IOT_UPDATE) {
      auto *r = reinterpret_cast<UndoIotUpdate *>(it);
      var_put_image(v, r->row, r->len);
      prev_writer = r->len >= 20 ? be48(r->row + 14) : 0;
      prev_pos = r->len >= 14 ? static_cast<uint64_t>(load_host<int64_t>(r->row + 6)) : static_cast<uint64_t>(UNDO_POS_UNAVAIL);
    } else if (w.iot && type == UNDO_IOT_DEL) {
      auto *d = reinterpret_cast<UndoIotDel *>(it);
      prev_writer = d->prev_writer;
      prev_pos = d->prev_undo_pos;
    } else if (w.iot) {
      mc_free(it);
      return 0;
    } else {
      pos = static_cast<uint64_t>(it->prev_pos);
      writer = it->trans_id;
      mc_free(it);
      continue;
    }
    mc_free(it);
    if (w.wanted(prev_writer)) return 1;
    if (prev_pos == static_cast<uint64_t>(UNDO_POS_NONE)) return 0;
    if (w.ranged && prev_writer < w.low) return 0;
    pos = prev_pos;
    writer = prev_writer;
  }
}

}  // namespace

// ---- writing ---------------------------------------------------------------------------------

uint64_t log_undo_item(UndoItem *item, uint16_t len) {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c) zp_raise(3, ERR_NO_SUPPORT);
  MutexGuard g(trans_op_mutex(c));
  item->prev_pos = c->last_undo_pos;
  uint64_t pos = write_undo_item(&c->undo_log, item, len);
  c->last_undo_pos = static_cast<int64_t>(pos);
  return pos;
}

// ---- the dispatch ------------------------------------------------------------------------------

UndoApplyFn reg_undo_applier(int type, UndoApplyFn fn) {
  if (type < UNDO_NEW_GSTOS || type > UNDO_APPLY_LAST) zp_raise(3, ERR_NO_SUPPORT);
  UndoApplyFn old = undo_appliers[type - UNDO_APPLY_FIRST];
  undo_appliers[type - UNDO_APPLY_FIRST] = fn;
  return old;
}

// Contract: an item with an action runs it; a type without one does nothing.
// A failure of the action (or a missing action of an owned type: 245) has
// the resources the action took released and its error dropped, but is not
// passed over silently: an "UNDO_ERR" event names the item's position and
// type, the result is false, and during the boot rollback the process ends
// with status 3 when exit_when_redo_err is set, as a failed replay does.
bool do_undo_item(UndoItem *item, uint64_t pos) {
  int type = item->h.type;
  if (!has_action(type)) return true;
  Thd *thd = curr_thd();
  int mark = thd->held_num;
  SavedErr saved(thd);
  try {
    UndoApplyFn fn = undo_appliers[type - UNDO_APPLY_FIRST];
    if (!fn) zp_raise(3, ERR_NO_SUPPORT);
    fn(item);
    return true;
  } catch (ZPEx &) {
    int err = thd->err_no;
    release_held_above(thd, mark);
    saved.restore(thd);
    reg_sys_event("UNDO_ERR", "SYSTEM", "SYSTEM", "apply undo item(%ld) type:%d error errno:%d",
                  static_cast<long>(pos), type, err);
    if (in_boot_rollback && exit_when_redo_err) {
      std::printf("apply undo item(%llu) type:%d error errno:%d, rollback failed\r\n",
                  static_cast<unsigned long long>(pos), type, err);
      std::fflush(stdout);
      sys_exit(3);
    }
    return false;
  }
}

void restore_part_bi(char *row, uint32_t len, const UndoPartUpdate *item) {
  const auto *b = reinterpret_cast<const unsigned char *>(row);
  auto bad = [&] {
    zp_raise(7, ERR_BLK_ERROR, my_node_id, static_cast<int>(item->row_pos >> 32),
             static_cast<int>((item->row_pos >> 16) & 0xFFFF));
  };
  if (len < 20) bad();
  std::memcpy(row, &item->prev_undo_pos, 8);
  int n = b[19] * 4 + (b[18] >> 6) + ((b[18] & 0x10) ? 1024 : 0);
  int w = (b[18] & 0x20) ? 2 : 1;
  uint32_t nb = static_cast<uint32_t>(n + 7) / 8;
  uint32_t slots = 20 + nb;
  uint32_t data = slots + static_cast<uint32_t>(n * w);
  if (data > len) bad();
  auto slot = [&](int i) -> uint32_t {
    const unsigned char *s = b + slots + i * w;
    return w == 2 ? static_cast<uint32_t>(s[0] << 8 | s[1]) : s[0];
  };
  const char *entries = reinterpret_cast<const char *>(item->cols);
  const char *old = entries + 4 * item->col_num;
  for (int k = 0; k < item->col_num; k++) {
    uint16_t col;
    int16_t old_len;
    std::memcpy(&col, entries + 4 * k, 2);
    std::memcpy(&old_len, entries + 4 * k + 2, 2);
    if (col >= n) bad();
    unsigned char *bit = reinterpret_cast<unsigned char *>(row) + 20 + col / 8;
    if (old_len == -1) {
      *bit = static_cast<unsigned char>(*bit | (1u << (col % 8)));
      continue;
    }
    uint32_t start = col == 0 ? 0 : slot(col);
    uint32_t end = col < n - 1 ? slot(col + 1) : slot(0);
    // The old value goes back into the room the column has in the image; an
    // entry that does not fit it (or the image) is refused rather than
    // written over the next column.
    if (end < start || old_len < 0 || static_cast<uint32_t>(old_len) > end - start || data + end > len) bad();
    std::memset(row + data + start, 0, end - start);
    std::memcpy(row + data + start, old, static_cast<size_t>(old_len));
    old += old_len;
    *bit = static_cast<unsigned char>(*bit & ~(1u << (col % 8)));
  }
}

// ---- rollback ------------------------------------------------------------------------------------

namespace {

// Contract: applies ctl's items from last_undo_pos back, moving
// last_undo_pos to each applied item's previous item, until stop(item) holds
// for an item, which is not applied and stays the newest. An unreadable item,
// a type of 98 or less or another transaction's item ends the chain
// (last_undo_pos -1, modify_count 0).
template <class Stop>
void undo_chain_until(TransCtl *ctl, Stop stop) {
  if (!ctl) return;
  UndoStopGuard no_stop(ctl);
  uint64_t t = ctl->trans_id;
  while (ctl->last_undo_pos != UNDO_POS_NONE) {
    uint64_t p = static_cast<uint64_t>(ctl->last_undo_pos);
    UndoItem *it = read_undo_item(p, t);
    if (!it || it->h.type <= 98 || it->trans_id != t) {
      mc_free(it);
      end_chain(ctl);
      return;
    }
    if (stop(it)) {
      mc_free(it);
      return;
    }
    do_undo_item(it, p);
    ctl->last_undo_pos = it->prev_pos;
    mc_free(it);
  }
}

}  // namespace

// Contract: walks from last_undo_pos while the items are this transaction's
// and of command cmd_id, applying each and moving last_undo_pos to its
// previous item. An unreadable item, a type of 98 or less or another
// transaction's item ends the chain (last_undo_pos -1, modify_count 0). A
// marker or an earlier command's item stops the walk and stays the newest
// item: a savepoint marker must stay in the chain while its level lives.
void undo_cmd(TransCtl *ctl, uint32_t cmd_id) {
  undo_chain_until(ctl, [cmd_id](const UndoItem *it) {
    int type = it->h.type;
    return type == UNDO_CMD_BEGIN || type == UNDO_SAVEPOINT || static_cast<uint32_t>(it->cmd_id) != cmd_id;
  });
}

// Contract: applies every item from last_undo_pos back to the savepoint
// marker of level, passing markers of other levels; the marker stays the
// newest item. The end of the chain without the marker means the whole
// transaction was rolled back; an unreadable item or another transaction's
// ends it as in undo_cmd.
void undo_trans_to(TransCtl *ctl, int level) {
  undo_chain_until(ctl, [level](const UndoItem *it) { return it->h.type == UNDO_SAVEPOINT && it->cmd_id == level; });
}

void undo_trans(TransCtl *ctl) {
  if (!ctl) return;
  UndoStopGuard no_stop(ctl);
  uint64_t t = ctl->trans_id;
  uint64_t p = static_cast<uint64_t>(ctl->last_undo_pos);
  while (p != static_cast<uint64_t>(UNDO_POS_NONE)) {
    uint64_t at = p;
    UndoItem *it = read_undo_item(p, t);
    if (!it || it->h.type <= 98 || it->trans_id != t) {
      mc_free(it);
      break;
    }
    do_undo_item(it, at);
    p = static_cast<uint64_t>(it->prev_pos);
    ctl->last_undo_pos = it->prev_pos;
    mc_free(it);
  }
  end_chain(ctl);
}

void load_uncommited_trans(XVector<Trans> &tab) {
  int steps = 0;
  for (int h = first_used_undo_head(); h > 0;) {
    check_used_undo_walk(h, &steps);
    UndoHead rec;
    load_undo_head(h, &rec);
    if (rec.trans_id != 0) tab.add(Trans{rec.root_node, rec.root_trans_id, rec.trans_id});
    h = rec.next;
  }
}

// Contract: in a child memory context of its own, walks the used heads;
// for each head whose transaction is in tab, starts at the last item of its
// tail unit's block (of the unit before it when that block holds no
// item of the transaction: empty, or still another one's when a crash came
// before its first frame reached the redo) and
// applies the items newest first with the thread's current transaction id
// switched to each item's, following the position the read leaves where a
// continuation is missing. Heads and units are left for the formatting
// that follows.
void undo_log_rollback(XVector<Trans> &tab) {
  if (tab.count == 0) return;
  Thd *thd = curr_thd();
  MemCtx *saved_mem = thd->curr_mem;
  BinMem *mem = create_bin_mem(saved_mem, 64 * 1024, false, 12);
  thd->curr_mem = &mem->head;
  TransCtl *cur = thd->curr_trans;
  uint64_t saved_tid = cur ? cur->trans_id : 0;
  in_boot_rollback = true;
  auto restore = [&] {
    in_boot_rollback = false;
    if (cur) cur->trans_id = saved_tid;
    thd->curr_mem = saved_mem;
    destroy_mem_ctx(&mem->head);
  };
  try {
    int steps = 0;
    for (int h = first_used_undo_head(); h > 0;) {
      check_used_undo_walk(h, &steps);
      UndoHead rec;
      load_undo_head(h, &rec);
      h = rec.next;
      uint64_t t = rec.trans_id;
      bool listed = false;
      for (int i = 0; i < tab.count && !listed; i++) listed = tab[i].trans_id == t;
      if (!listed || rec.unit <= 0) continue;
      UndoUnit u;
      load_undo_unit(rec.unit, u);
      uint64_t p = u.space_id < 1 ? static_cast<uint64_t>(UNDO_POS_NONE) : get_last_undo_pos(u.space_id, u.blk_sn, t);
      if ((p == 0 || p == static_cast<uint64_t>(UNDO_POS_NONE)) && u.link > 0) {
        UndoUnit prev;
        load_undo_unit(u.link, prev);
        p = prev.space_id < 1 ? static_cast<uint64_t>(UNDO_POS_NONE) : get_last_undo_pos(prev.space_id, prev.blk_sn, t);
      }
      while (p != 0 && p != static_cast<uint64_t>(UNDO_POS_NONE)) {
        uint64_t at = p;
        UndoItem *it = read_undo_item(p, t);
        if (!it) {
          if (p == at) break;
          continue;  // p is -1 or the previous item of a broken one
        }
        if (cur) cur->trans_id = it->trans_id;
        p = static_cast<uint64_t>(it->prev_pos);
        do_undo_item(it, at);
        crash_point(CP_ROLLBACK);
        mc_free(it);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- older row versions ------------------------------------------------------------------------

int undo_read_bi_row(uint64_t pos, uint64_t writer, ZPVar *v) {
  return walk_versions(VersionWalk{false, false, 0, 0}, pos, writer, v);
}

int undo_read_bi_row(uint64_t pos, uint64_t writer, uint64_t low, uint64_t high, ZPVar *v) {
  return walk_versions(VersionWalk{false, true, low, high}, pos, writer, v);
}

int undo_read_bi_brow(uint64_t pos, uint64_t writer, ZPVar *v) {
  return walk_versions(VersionWalk{true, false, 0, 0}, pos, writer, v);
}

int undo_read_bi_brow(uint64_t pos, uint64_t writer, uint64_t low, uint64_t high, ZPVar *v) {
  return walk_versions(VersionWalk{true, true, low, high}, pos, writer, v);
}

// Contract: from the row's newest undo item back along its version chain,
// each item (as read_undo_data gives it) goes to the front of the list
// while the version it leads to belongs to a visible writer; an insert item
// is taken when its writer is visible and ends the walk. Unreadable items,
// types of 98 or less and other types end it too.
List *undo_read_iot_bis(uint64_t pos, uint64_t writer) {
  List *out = nullptr;
  while (pos != static_cast<uint64_t>(UNDO_POS_NONE) && pos != static_cast<uint64_t>(UNDO_POS_UNAVAIL)) {
    char *rec = read_undo_data(pos, writer);
    if (!rec) break;
    const char *item = rec + 4;
    uint16_t type;
    std::memcpy(&type, item, 2);
    if (type <= 98) {
      mc_free(rec);
      break;
    }
    if (type == UNDO_IOT_INSERT) {
      uint64_t tid;
      std::memcpy(&tid, item + offsetof(UndoItem, trans_id), 8);
      if (tx_model->is_visible_trans(tid))
        out = lcons(rec, out);
      else
        mc_free(rec);
      break;
    }
    uint64_t prev_writer, prev_pos;
    if (type == UNDO_IOT_UPDATE) {
      const auto *r = reinterpret_cast<const UndoIotUpdate *>(item);
      if (r->len < 20) {
        mc_free(rec);
        break;
      }
      prev_writer = be48(r->row + 14);
      prev_pos = static_cast<uint64_t>(load_host<int64_t>(r->row + 6));
    } else if (type == UNDO_IOT_DEL) {
      const auto *d = reinterpret_cast<const UndoIotDel *>(item);
      prev_writer = d->prev_writer;
      prev_pos = d->prev_undo_pos;
    } else {
      mc_free(rec);
      break;
    }
    if (!tx_model->is_visible_trans(prev_writer)) {
      mc_free(rec);
      break;
    }
    out = lcons(rec, out);
    if (prev_pos == static_cast<uint64_t>(UNDO_POS_NONE)) break;
    pos = prev_pos;
    writer = prev_writer;
  }
  return out;
}
