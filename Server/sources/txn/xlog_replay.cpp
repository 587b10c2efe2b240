// Redo replay and crash recovery: reading records back, the replay dispatch,
// the recovery tables, roll-forward and rollback.
#include "txn/xlog_replay.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/bufio.h"
#include "storage/chunk.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/heap_redo.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/lock.h"
#include "txn/rtrans_iface.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "txn/xlog_int.h"

XVector<Trans> repair_uncommitted;
XVector<Trans> repair_committed;
int64_t commited_num = 0;
uint64_t max_repair_tid = 0;
bool use_redo_repair = false;
bool use_undo_repair = false;
uint64_t repair_stop_pos = 0;
uint64_t repair_start_pos = 0;

namespace {

pthread_mutex_t cmt_tab_lock = PTHREAD_MUTEX_INITIALIZER;
XVector<uint64_t> mtrans_committed;

// Every transaction whose commit record roll-forward replayed. A commit
// gives up the transaction's undo head only after its commit record (and
// the head's redo is not waited for), so a crash in between leaves an
// active head for a committed transaction: the boot rollback from the undo
// spaces must not take such a transaction back.
std::vector<uint64_t> replayed_commits;

void say(const char *text) {
  std::fputs(get_xmsg(text, false), stdout);
  std::fflush(stdout);
}


// How read_frame found a frame: not at all (the end of the readable stream),
// sealed, or carrying the bare position stamp of a log written before
// frames were sealed.
enum FrameForm { FRAME_NONE = 0, FRAME_SEALED = 1, FRAME_BARE = 2 };

// Reads one frame into rec and tells its form. FRAME_NONE at the end of the
// readable stream; pos then stays where it was.
int read_frame(int dir, uint64_t &pos, std::vector<char> &rec) {
  uint64_t p = pos;
  uint16_t len;
  if (dir > 0) {
    read_xbytes(1, 2, p, &len);
  } else {
    if (p < 2) return FRAME_NONE;
    read_xbytes(-1, 2, p, &len);
  }
  if (len < sizeof(XItem)) return FRAME_NONE;
  if (dir < 0 && p < static_cast<uint64_t>(len) + 2) return FRAME_NONE;
  // The record and its other length in one read.
  rec.resize(static_cast<size_t>(len) + 2);
  uint16_t other;
  if (dir > 0) {
    read_xbytes(1, len + 2, p, rec.data());
    std::memcpy(&other, rec.data() + len, 2);
  } else {
    read_xbytes(-1, len + 2, p, rec.data());
    std::memcpy(&other, rec.data(), 2);
    std::memmove(rec.data(), rec.data() + 2, len);
  }
  rec.resize(len);
  if (other != len) return FRAME_NONE;
  uint64_t start = dir > 0 ? pos : p;
  uint32_t seal = load_host<uint32_t>(rec.data() + 4);
  // The seal covers every byte of the frame: a frame whose later bytes are
  // still an older lap's (a write cut between its pages) ends the readable
  // stream here. The bare position stamp is a frame of a log written before
  // frames were sealed. An unsealed frame (0) is refused unless 0 is one of
  // the two.
  int form = seal == xframe_check(start, rec.data(), len) ? FRAME_SEALED : FRAME_BARE;
  if (form == FRAME_BARE && seal != xpos_stamp(start)) return FRAME_NONE;
  if (dir < 0) {
    uint16_t type = load_host<uint16_t>(rec.data());
    if (type >= XTYPE_NUM) return FRAME_NONE;
  }
  pos = p;
  return form;
}

char *copy_out(const std::vector<char> &rec, int head) {
  char *out = static_cast<char *>(mc_alloc(curr_mem(), rec.size() + static_cast<size_t>(head)));
  if (head) {
    uint16_t l = static_cast<uint16_t>(rec.size());
    std::memcpy(out, &l, 2);
    std::memset(out + 2, 0, 2);
  }
  std::memcpy(out + head, rec.data(), rec.size());
  return out;
}

int find_trans(const XVector<Trans> &tab, uint64_t tid) {
  for (int i = 0; i < tab.count; i++)
    if (tab[i].trans_id == tid) return i;
  return -1;
}

void remove_at(XVector<Trans> &tab, int i) {
  for (int j = i; j + 1 < tab.count; j++) tab[j] = tab[j + 1];
  tab.count--;
}

void replay_begin(const XTransBegin *b) {
  if (b->trans_id > max_repair_tid) max_repair_tid = b->trans_id;
  if (find_trans(repair_uncommitted, b->trans_id) < 0)
    repair_uncommitted.add(Trans{b->root_node, b->root_trans_id, b->trans_id});
}

void replay_commit(const XTransCommit *c) {
  replayed_commits.push_back(c->trans_id);
  int i = find_trans(repair_uncommitted, c->trans_id);
  if (i < 0) return;
  Trans t = repair_uncommitted[i];
  if (commited_num < REPAIR_CMT_MAX) repair_committed.add(t);
  else repair_committed[static_cast<int>(commited_num % REPAIR_CMT_MAX)] = t;
  commited_num++;
  remove_at(repair_uncommitted, i);
}

// An error ends the process: the database cannot open with part of its redo
// not applied.
[[noreturn]] void repair_exit(const char *event, uint64_t pos, int type) {
  reg_sys_event(event, "", "", "XPOS=%" PRIu64 ",XTYPE=%d", pos, type);
  // The console says why the start ends, with the error the replay met;
  // the event and trace logs hold the rest.
  const Thd *t = curr_thd();
  std::printf("failed.\n%s at redo position %" PRIu64 ", record type %d: error %d %s\n", event, pos, type,
              t ? t->err_no : 0, t ? t->err_msg : "");
  std::fflush(stdout);
  sys_exit(3);
}

uint64_t pass_span() { return xlog_pass_span(); }

// Contract: bad is where roll-forward found a frame it could not read. True
// when the stream goes on behind it, from where the frame's leading length
// points, in readable frames for more than pass_span(): a pass is written
// only once the one before it is synced, so bad then lies in a part of the
// stream that was synced, and its frame is damaged. False when the readable
// frames end sooner (bad is where an interrupted write stopped, or the end
// of the stream), or when the leading length cannot be followed.
bool damaged_in_synced_part(uint64_t bad) {
  uint64_t p = bad;
  uint16_t len;
  read_xbytes(1, 2, p, &len);
  if (len < sizeof(XItem)) return false;
  p = bad + len + XFRAME_OVERHEAD;
  const uint64_t beyond = bad + pass_span();
  std::vector<char> rec;
  while (p <= beyond)
    if (!read_frame(1, p, rec)) return false;
  return true;
}

// Zeroes the stream from pos over the bytes an interrupted write pass may
// have left there (at most the redo buffer memory) and at least up to
// stale_end, never reaching the redo still needed from keep on, in the
// files and in the cached buffer, and syncs the files: a later roll-forward
// must not read frames of the dropped tail after the new redo that
// continues at pos. The files hold zeros already from known_from up to
// known_to (synced, nothing written there since): when pos lies there, the
// files are written only past known_to.
void zero_stream_tail(uint64_t pos, uint64_t keep, uint64_t stale_end, uint64_t known_from, uint64_t known_to) {
  uint64_t fs = static_cast<uint64_t>(x_file_size);
  if (fs == 0) return;
  uint64_t end = pos + pass_span();
  if (stale_end > end) end = stale_end;
  if (end > keep + 2 * fs) end = keep + 2 * fs;
  std::vector<char> zeros;
  bool dirty[2] = {false, false};
  const uint64_t first = known_from <= pos && pos < known_to ? known_to : pos;
  if (first < end) zeros.assign(1 << 20, 0);
  for (uint64_t p = first; p < end;) {
    uint64_t piece = p / fs, off = p % fs;
    uint64_t n = fs - off;
    if (n > end - p) n = end - p;
    if (n > zeros.size()) n = zeros.size();
    int fd = xlog_hfile[piece & 1];
    if (fd < 0 || !write_full_at(fd, zeros.data(), n, static_cast<int64_t>(off))) {
      reg_sys_trace("IO_ERR", "zeroing the dropped redo tail at %" PRIu64 " failed: %s", p, std::strerror(errno));
      zp_raise(3, ERR_DISK_SPACE);
    }
    dirty[piece & 1] = true;
    p += n;
  }
  for (int i = 0; i < 2; i++)
    if (dirty[i] && fdatasync(xlog_hfile[i]) != 0) {
      reg_sys_trace("IO_ERR", "syncing REDO%d.LOG failed: %s", i + 1, std::strerror(errno));
      zp_raise(3, ERR_DISK_SPACE);
    }
  XBuff *b = pin_xbuff(pos >> XBUFF_SHIFT);
  int off = static_cast<int>(pos & XBUFF_MASK);
  std::memset(b->data + off, 0, static_cast<size_t>(XBUFF_SIZE - off));
  unpin_xbuff(b);
  // Buffers after it cached from the files are loaded again when used.
  {
    MutexGuard lock(&x_buff_lock);
    uint64_t first = (pos >> XBUFF_SHIFT) + 1;
    xbuff_for_each_hashed(
        [](XBuff *x, void *arg) {
          if (x->state == 1 && x->no >= *static_cast<uint64_t *>(arg)) std::memset(x->data, 0, XBUFF_SIZE);
        },
        &first);
  }
}

}  // namespace

uint64_t xlog_pass_span() {
  return (static_cast<uint64_t>(xlog_buff_mem < 1 ? 1 : xlog_buff_mem) << 20) + XBUFF_SIZE;
}

char *read_x(int dir, uint64_t &pos) {
  std::vector<char> rec;
  if (!read_frame(dir, pos, rec)) return nullptr;
  return copy_out(rec, 0);
}

char *read_xdata(int dir, uint64_t &pos) {
  std::vector<char> rec;
  if (!read_frame(dir, pos, rec)) return nullptr;
  return copy_out(rec, 4);
}

bool do_redo_item(const void *item) {
  const char *r = static_cast<const char *>(item);
  int type = load_host<uint16_t>(r);
  if (type >= XTYPE_NUM) return false;
  switch (type) {
    case XT_TRANS_BEGIN:
      replay_begin(static_cast<const XTransBegin *>(item));
      return true;
    case XT_TRANS_COMMIT:
      replay_commit(static_cast<const XTransCommit *>(item));
      return true;
    case XT_GROUP_BEGIN:
    case XT_GROUP_END:
      return true;
    default:
      break;
  }
  if (type >= XT_UNDO_ITEM_FIRST) {
    use_redo_repair = true;
    return true;
  }
  if ((type >= XT_FREE_UNDO_HEAD && type <= XT_FREE_UNDO_UNIT) || type == XT_UNDO_BLK_LK || type == XT_UNDO_DATA)
    use_undo_repair = true;
  XRedoFn fn = xredo_fn_tab[type];
  // A record whose type has no replay cannot be skipped: the block it
  // changed would stay as the data file holds it.
  if (!fn) return false;
  return fn(item) != 0;
}

// Contract: reads forward from the put position (the checkpoint position)
// with the seal and length checks of read_x; once a sealed frame was read,
// a frame with the bare position stamp of an older log ends the stream too
// (the stream was written by an older server up to some point and sealed
// from there on, never the other way). Each record is replayed; a group
// begin is replayed only when every frame of the group reads and its end
// follows at its total with the same number and total, else reading stops
// there. Reading stops quietly at the first unreadable frame S, unless
// readable frames go on behind it past what one interrupted write pass can
// leave (damaged_in_synced_part): a damaged frame in the synced stream is a
// replay failure at S ("REPAIR_ERR"), after which (exit_when_redo_err off)
// reading stops there all the same. The bytes from S on are zeroed and
// synced (but for those from zeroed_from to zeroed_to, zeros already, when
// S lies among them and no redo was registered during the replay), and the
// stream continues at S. Then the space bitmaps are
// checked, the redo flushed, the transaction-id counter raised above every
// replayed begin, every buffer written, and the local committed roots noted.
// With a stop time or transaction the frames after the stop are the
// dropped future of the stream: every byte up to stale_end (where that
// stream ended) is zeroed with the tail.
void xlog_rollforward(int64_t stop_time, uint64_t stop_tid, uint64_t stale_end, uint64_t zeroed_from,
                      uint64_t zeroed_to) {
  pthread_mutex_init(&cmt_tab_lock, nullptr);
  sys_state = 5;
  uint64_t start = xlog_put_pos;
  uint64_t p = start;
  repair_start_pos = start;
  say("Repairing database\r\n");
  say("Rollforward repairing...");
  reg_sys_event("REPAIR", "", "", "Repairing system");
  Thd *thd = curr_thd();
  std::vector<char> rec, end_rec;
  bool sealed_seen = false;
  // Reads the frame at pos and moves pos past it; false (pos kept) at the
  // end of the readable stream.
  auto next_frame = [&sealed_seen](uint64_t &pos, std::vector<char> &out) {
    uint64_t q = pos;
    int form = read_frame(1, q, out);
    if (form == FRAME_SEALED) sealed_seen = true;
    if (form != FRAME_SEALED && (form != FRAME_BARE || sealed_seen)) return false;
    pos = q;
    return true;
  };
  uint64_t s = p;
  uint64_t bad = UINT64_MAX;  // the frame that could not be read, if one ended the loop
  for (;;) {
    s = p;
    if (!next_frame(p, rec)) {
      bad = s;
      break;
    }
    int type = load_host<uint16_t>(rec.data());
    if (type == XT_TRANS_BEGIN && rec.size() >= sizeof(XTransBegin)) {
      const XTransBegin *b = reinterpret_cast<const XTransBegin *>(rec.data());
      if ((stop_time > 0 && b->begin_us >= stop_time) || (stop_tid != 0 && b->trans_id > stop_tid)) break;
    }
    if (type == XT_GROUP_BEGIN) {
      if (rec.size() < sizeof(XGroupMark)) break;
      XGroupMark m;
      std::memcpy(&m, rec.data(), sizeof m);
      if (m.total < 0) break;
      uint64_t q = p + static_cast<uint64_t>(m.total);
      // Every frame of the group must read, and end where the end marker is:
      // a write cut inside the group drops the group whole.
      uint64_t g = p;
      while (g < q && next_frame(g, end_rec)) {
      }
      if (g < q) {
        bad = g;
        break;
      }
      if (g != q) break;
      if (!next_frame(q, end_rec)) {
        bad = q;
        break;
      }
      if (end_rec.size() < sizeof(XGroupMark)) break;
      XGroupMark e;
      std::memcpy(&e, end_rec.data(), sizeof e);
      if (e.h.type != XT_GROUP_END || e.grp_no != m.grp_no || e.total != m.total) break;
    }
    bool ok;
    try {
      ok = do_redo_item(rec.data());
    } catch (ZPEx &) {
      FreeAllRs(thd);
      if (thd->err_level == 7 && thd->err_no == ERR_BLK_ERROR && max_node_num > 1) {
        thd->err_no = 0;
        continue;
      }
      repair_exit("REPAIR_CRASH", s, type);
    }
    if (!ok) {
      if (exit_when_redo_err) repair_exit("REPAIR_ERR", s, type);
      reg_sys_event("REPAIR_ERR", "", "", "XPOS=%" PRIu64 ",XTYPE=%d", s, type);
    }
    crash_point(CP_REPLAY);
  }
  if (bad != UINT64_MAX && damaged_in_synced_part(bad)) {
    uint64_t tp = bad + 2;
    uint16_t btype;
    read_xbytes(1, 2, tp, &btype);
    if (exit_when_redo_err) repair_exit("REPAIR_ERR", bad, btype);
    reg_sys_event("REPAIR_ERR", "", "", "XPOS=%" PRIu64 ",XTYPE=%d", bad, static_cast<int>(btype));
  }
  repair_stop_pos = s;
  // Redo registered meanwhile may have reached the files: the known zeros
  // are then not trusted.
  const bool registered = xlog_put_pos != start;
  if (registered)
    reg_sys_trace("REPAIR", "redo was registered during roll-forward (%" PRIu64 " to %" PRIu64 ")", start,
                  static_cast<uint64_t>(xlog_put_pos));
  if (registered) zeroed_from = zeroed_to = 0;
  zero_stream_tail(s, start, stale_end, zeroed_from, zeroed_to);
  set_curr_xpos(s);
  check_all_spaces();
  flush_redo_log(0);
  if (static_cast<uint64_t>(g_ctl_var.TRANS_ID) < max_repair_tid)
    g_ctl_var.TRANS_ID = static_cast<int64_t>(max_repair_tid + 1);
  if (!flush_all_buffs()) {
    reg_sys_trace("IO_ERR", "the blocks replayed by roll-forward could not be written");
    zp_raise(3, ERR_DISK_SPACE);
  }
  for (int i = 0; i < repair_committed.count; i++)
    if (repair_committed[i].root_node == static_cast<uint16_t>(my_node_id))
      set_mtrans_commit(repair_committed[i].trans_id);
  say("ok.\r\n");
}

namespace {

// The boot rollback counts each row it marks deleted as dead in its store,
// with a row-count record of the transaction it rolls back: when a crash
// comes before that transaction's end record, the next boot takes the
// count back with the transaction and counts the row again.
// The record goes first and the store record is saved at its position.
void count_dead_row(Store *s) {
  TransCtl *cur = curr_thd()->curr_trans;
  MutexGuard g(&__op_mutex1[s->sto_no % 128]);
  const uint64_t pos = xlog_reg_row_num(cur ? cur->trans_id : 0, s->sto_no, s->row_num, 0, s->del_num + 1, 1);
  s->del_num++;
  save_store_ctl2(s, pos);
}

// Rollback from the redo stream, newest first: a begin ends its transaction
// (a commit record is written for it), a commit removes its entry, and the
// row-count records and undo items of an unfinished transaction are applied
// as undo items.
void rollback_from_redo() {
  Thd *thd = curr_thd();
  MemCtx *saved_mem = thd->curr_mem;
  BinMem *mem = create_bin_mem(saved_mem, 64 * 1024, false, 12);
  thd->curr_mem = &mem->head;
  TransCtl *cur = thd->curr_trans;
  uint64_t saved_tid = cur ? cur->trans_id : 0;
  uint64_t p = xlog_wrt_pos;
  std::vector<char> rec;
  try {
    while (repair_uncommitted.count > 0 && read_frame(-1, p, rec)) {
      int type = load_host<uint16_t>(rec.data());
      if (type == XT_TRANS_BEGIN && rec.size() >= sizeof(XTransBegin)) {
        const XTransBegin *b = reinterpret_cast<const XTransBegin *>(rec.data());
        int i = find_trans(repair_uncommitted, b->trans_id);
        if (i >= 0) {
          Trans t = repair_uncommitted[i];
          remove_at(repair_uncommitted, i);
          xlog_reg_commit(t.root_node, t.root_trans_id, t.trans_id, false);
        }
      } else if (type == XT_TRANS_COMMIT && rec.size() >= sizeof(XTransCommit)) {
        int i = find_trans(repair_uncommitted, reinterpret_cast<const XTransCommit *>(rec.data())->trans_id);
        if (i >= 0) remove_at(repair_uncommitted, i);
      } else {
        uint64_t tid = 0;
        if (type == XT_ROW_NUM && rec.size() >= 24) tid = load_host<uint64_t>(rec.data() + 16);
        else if (type > 99 && rec.size() >= 32) tid = load_host<uint64_t>(rec.data() + 24);
        if (tid != 0 && find_trans(repair_uncommitted, tid) >= 0) {
          if (cur) cur->trans_id = tid;
          do_undo_item(reinterpret_cast<UndoItem *>(rec.data()), p);
          crash_point(CP_ROLLBACK);
        }
      }
    }
  } catch (ZPEx1 &) {
    FreeAllRs(thd);
  } catch (...) {
    if (cur) cur->trans_id = saved_tid;
    thd->curr_mem = saved_mem;
    destroy_mem_ctx(&mem->head);
    throw;
  }
  if (cur) cur->trans_id = saved_tid;
  thd->curr_mem = saved_mem;
  destroy_mem_ctx(&mem->head);
  if (cur) tx_model->clean_trans(cur);
}

// The row counts a transaction folded into its stores at commit are in the
// redo only (record 77, just before the commit record): a transaction rolled
// back from the undo spaces had them folded but its commit record lost, so
// its row-count records since roll-forward began are taken back too.
void rollback_row_counts(XVector<Trans> &tab) {
  Thd *thd = curr_thd();
  TransCtl *cur = thd->curr_trans;
  uint64_t saved_tid = cur ? cur->trans_id : 0;
  uint64_t p = xlog_wrt_pos;
  std::vector<char> rec;
  while (p > repair_start_pos && read_frame(-1, p, rec)) {
    if (load_host<uint16_t>(rec.data()) != XT_ROW_NUM || rec.size() < sizeof(XRowNum)) continue;
    uint64_t tid = load_host<uint64_t>(rec.data() + 16);
    if (find_trans(tab, tid) < 0) continue;
    if (cur) cur->trans_id = tid;
    do_undo_item(reinterpret_cast<UndoItem *>(rec.data()), p);
  }
  if (cur) cur->trans_id = saved_tid;
}

// Every transaction a used undo head still names is over once the boot
// rollback ran: its commit record was replayed, or it was just rolled back.
// Each such head is given up (transaction id 0, logged) before the
// checkpoint moves past the commit records, so that a crash before the
// undo tables are formatted anew leaves no head that the next boot would
// take for an unfinished transaction and roll back: a committed one would
// lose its changes, a deleted row come back.
void end_used_undo_heads() {
  int steps = 0;
  for (int h = first_used_undo_head(); h > 0;) {
    check_used_undo_walk(h, &steps);
    UndoHead rec;
    load_undo_head(h, &rec);
    if (rec.trans_id != 0) reset_undo_head(h);
    h = rec.next;
  }
}

// Takes out of tab the transactions whose commit record was replayed.
void drop_replayed_commits(XVector<Trans> &tab) {
  if (replayed_commits.empty()) return;
  std::sort(replayed_commits.begin(), replayed_commits.end());
  for (int i = 0; i < tab.count;) {
    if (std::binary_search(replayed_commits.begin(), replayed_commits.end(), tab[i].trans_id)) {
      reg_sys_trace("UndoMaint", "trans %" PRIu64 " committed in the redo, not rolled back", tab[i].trans_id);
      remove_at(tab, i);
    } else {
      i++;
    }
  }
}

}  // namespace

// Contract: single node or a cluster in its first stages (the cluster
// exchange of committed main transactions needs the cluster calls and is
// done only with one node here). The unfinished transactions come from the
// undo spaces when their undo was written there, else from roll-forward's
// table; they are rolled back, every used undo head is given up, then every
// store record, buffer and the redo are written and the checkpoint position
// moves to the end of the stream.
void xlog_rollback() {
  if (skip_boot_rollback) {
    say("skip rollback repairing \r\n");
    reg_sys_trace("UndoMaint", "skip rollback repairing");
    return;
  }
  if ((!use_redo_repair && undo_sys_space) || use_undo_repair) {
    reg_sys_trace("UndoMaint", "redo uncommit num %d", repair_uncommitted.count);
    repair_uncommitted.clear();
    load_uncommited_trans(repair_uncommitted);
    drop_replayed_commits(repair_uncommitted);
    reg_sys_trace("UndoMaint", "undo uncommit num %d", repair_uncommitted.count);
    if (repair_uncommitted.count > 0) use_undo_repair = true;
  }
  std::printf(get_xmsg("%d transaction will be rollbacked.\r\n", false), repair_uncommitted.count);
  say("Rollback repairing...");
  if (clu_proc_stage <= 1 && repair_uncommitted.count > 0) {
    // Change capture may hold records of these transactions; it notes them
    // before they are rolled back.
    if (modi_trans_aborted_fn) {
      std::vector<uint64_t> ids;
      for (int i = 0; i < repair_uncommitted.count; i++) ids.push_back(repair_uncommitted[i].trans_id);
      modi_trans_aborted_fn(ids.data(), static_cast<int>(ids.size()));
    }
    g_ctl_var.TRANS_ID++;
    // The row counts go back before the undo, which writes row-count
    // records of the same transactions.
    undo_dead_row_hook = count_dead_row;
    try {
      if (use_undo_repair) {
        rollback_row_counts(repair_uncommitted);
        undo_log_rollback(repair_uncommitted);
      } else {
        rollback_from_redo();
      }
    } catch (...) {
      undo_dead_row_hook = nullptr;
      throw;
    }
    undo_dead_row_hook = nullptr;
  }
  if (clu_proc_stage <= 1 && undo_sys_space) end_used_undo_heads();
  flush_store_ctls(false);
  if (!flush_all_buffs()) {
    reg_sys_trace("IO_ERR", "the blocks of the boot rollback could not be written");
    zp_raise(3, ERR_DISK_SPACE);
  }
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_wrt_pos);
  if (!save_ctl()) zp_raise(3, ERR_CRE_FILE);
  clean_repair();
  say("ok.\r\n");
}

void clean_repair() {
  repair_uncommitted.clear();
  repair_committed.clear();
  commited_num = 0;
  replayed_commits.clear();
  replayed_commits.shrink_to_fit();
  MutexGuard g(&cmt_tab_lock);
  mtrans_committed.clear();
}

void set_mtrans_commit(uint64_t tid) {
  MutexGuard g(&cmt_tab_lock);
  for (int i = 0; i < mtrans_committed.count; i++)
    if (mtrans_committed[i] == tid) return;
  mtrans_committed.add(tid);
}

bool chk_mtrans_commit(uint64_t tid) {
  MutexGuard g(&cmt_tab_lock);
  for (int i = 0; i < mtrans_committed.count; i++)
    if (mtrans_committed[i] == tid) return true;
  return false;
}

void remove_act_trans(uint64_t tid) {
  int i = find_trans(repair_uncommitted, tid);
  if (i >= 0) remove_at(repair_uncommitted, i);
}
