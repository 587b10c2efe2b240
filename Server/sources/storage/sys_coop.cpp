// The registered global-store operations of the peer master: see sys_coop.h.
#include "storage/sys_coop.h"

#include <pthread.h>

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/gstore_ctl.h"
#include "storage/tablespace.h"

namespace {

// The queue: a circular list through a sentinel; new entries go after the
// sentinel, so the oldest is the sentinel's prev.
SysOper sys_op_que;
pthread_mutex_t sys_op_spin = PTHREAD_MUTEX_INITIALIZER;
int sys_op_num = 0;

bool peer_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

void ensure_queue() {
  if (!sys_op_que.next) sys_op_que.next = sys_op_que.prev = &sys_op_que;
}

SysOper *new_oper(int kind, uint32_t key) {
  auto *op = static_cast<SysOper *>(mc_alloc0(&cata_mem.head, sizeof(SysOper)));
  op->kind = kind;
  op->key = key;
  return op;
}

void free_oper(SysOper *op) {
  if (op->let) mc_free(op->let);
  mc_free(op);
}

void queue_oper(SysOper *op) {
  MutexGuard g(&sys_op_spin);
  ensure_queue();
  op->prev = &sys_op_que;
  op->next = sys_op_que.next;
  sys_op_que.next->prev = op;
  sys_op_que.next = op;
  sys_op_num++;
}

// The oldest entry with key (sys_op_spin held), null when none.
SysOper *oldest(uint32_t key) {
  ensure_queue();
  for (SysOper *op = sys_op_que.prev; op != &sys_op_que; op = op->prev)
    if (op->key == key) return op;
  return nullptr;
}

void unlink_oper(SysOper *op) {
  op->prev->next = op->next;
  op->next->prev = op->prev;
  op->next = op->prev = nullptr;
  sys_op_num--;
}

// The bytes of a let descriptor its kind keeps: B-tree and bitmap lets the
// magnitude of the signed 16-bit length at offset 4, full-text lets that
// length + 6, R-tree lets 40; never more than the bytes received.
size_t let_copy_len(int kind, const char *let, size_t got) {
  size_t n = got;
  if (kind == SYS_OP_SPLIT_RTLET) {
    n = 40;
  } else if (got >= 6) {
    int16_t l;
    std::memcpy(&l, let + 4, 2);
    int v = l < 0 ? -static_cast<int>(l) : l;
    n = kind == SYS_OP_SPLIT_FTLET ? static_cast<size_t>(v) + 6 : static_cast<size_t>(v);
  }
  return n < got ? n : got;
}

void reg_split(int kind, uint32_t key, const int32_t args[4], const char *let, size_t let_len, const GStore &first,
               const GStore &second) {
  if (kind == SYS_OP_SPLIT_FTLET) {
    GStore a = first, b = second;
    sys_save_gstore(a, true);
    sys_save_gstore(b, true);
  }
  SysOper *op = new_oper(kind, key);
  for (int i = 0; i < 4; i++) op->split_args[i] = args[i];
  op->img[0] = first;
  op->img[1] = second;
  size_t n = let ? let_copy_len(kind, let, let_len) : 0;
  if (n > 0) {
    op->let = static_cast<char *>(mc_alloc(&cata_mem.head, n));
    std::memcpy(op->let, let, n);
    op->let_len = static_cast<int32_t>(n);
  }
  queue_oper(op);
}

Tablespace *group_space(int g) {
  Tablespace *sp = get_space(g);
  if (!sp) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  return sp;
}

}  // namespace

void init_sys_cooperation() {
  pthread_mutex_init(&sys_op_spin, nullptr);
  cleanup_sys_operations();
}

uint64_t xlog_reg_append_gstore(const GStore &anchor, const GStore &head, const GStore &tail, const GStore &nw) {
  XAppendGStore x{};
  x.h.type = XT_APPEND_GSTORE;
  x.recs[0] = anchor;
  x.recs[1] = head;
  x.recs[2] = tail;
  x.recs[3] = nw;
  return reg_redo_item(&x, sizeof x);
}

// Order: the group's space mutex; the check of this node's first free
// gstore against the new one (out of step: ignored when the sender is gone,
// else applied with a warning); redo 7, the cache and the control slots at
// its position; the mutex released; then the entry queued.
void on_reg_append_gstore(uint32_t key, const GStore &anchor, const GStore &head, const GStore &tail,
                          const GStore &nw) {
  int g = gsto_group(head.gsto_no);
  Tablespace *sp = group_space(g);
  {
    MutexGuard sg(&sp->mutex);
    GStore *r0 = cache_get_gstore(g, 0);
    uint32_t local_first = 0;
    if (r0) {
      GStore c;
      gstore_load(r0, c);
      local_first = c.next_no;
    }
    if (local_first != nw.gsto_no) {
      if (!peer_alive()) {
        reg_sys_trace("GSTO_ERR", "append reg gstore ignored local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)",
                      static_cast<int>(local_first), static_cast<int>(anchor.gsto_no), static_cast<int>(head.gsto_no),
                      static_cast<int>(tail.gsto_no), static_cast<int>(nw.gsto_no));
        return;
      }
      reg_sys_trace("GSTO_WARNING", "append reg gstore exception local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)",
                    static_cast<int>(local_first), static_cast<int>(anchor.gsto_no), static_cast<int>(head.gsto_no),
                    static_cast<int>(tail.gsto_no), static_cast<int>(nw.gsto_no));
    }
    uint64_t pos = xlog_reg_append_gstore(anchor, head, tail, nw);
    GStore recs[4] = {anchor, head, tail, nw};
    for (GStore &r : recs) cache_set_gstore(r);
    for (const GStore &r : recs) save_gstore_ctl(&r, pos);
  }
  SysOper *op = new_oper(SYS_OP_APPEND, key);
  op->gno[0] = head.gsto_no;
  op->gno[1] = tail.gsto_no;
  op->gno[2] = nw.gsto_no;
  queue_oper(op);
}

void on_reg_drop_gstore(uint32_t key, const GStore &first, const GStore &second) {
  {
    MutexGuard sg(&group_space(gsto_group(second.gsto_no))->mutex);
    XSaveGStore2 x{};
    x.h.type = XT_SAVE_GSTORE2;
    x.free_head = first;
    x.rec = second;
    uint64_t pos = reg_redo_item(&x, sizeof x);
    GStore a = first, b = second;
    cache_set_gstore(a);
    cache_set_gstore(b);
    save_gstore_ctl(&a, pos);
    save_gstore_ctl(&b, pos);
  }
  SysOper *op = new_oper(SYS_OP_DROP, key);
  op->gno[0] = second.gsto_no;
  op->obj_key = second.obj_key;
  queue_oper(op);
}

// The record is logged (redo 8) before its slot is written at that
// position, as the drop's are: written without redo, a crash could leave
// its slot with the image an earlier record of the roll-forward gives it
// (an append logged after the checkpoint), or as it was when the block had
// not been written back.
void on_reg_trunc_gstore(uint32_t key, const GStore &rec) {
  {
    MutexGuard sg(&group_space(gsto_group(rec.gsto_no))->mutex);
    XSaveGStore x{};
    x.h.type = XT_SAVE_GSTORE;
    x.rec = rec;
    uint64_t pos = reg_redo_item(&x, sizeof x);
    GStore r = rec;
    cache_set_gstore(r);
    save_gstore_ctl(&r, pos);
  }
  SysOper *op = new_oper(SYS_OP_TRUNC, key);
  op->gno[0] = rec.gsto_no;
  queue_oper(op);
}

void on_reg_modify_gstore(uint32_t key, const GStore &rec) {
  SysOper *op = new_oper(SYS_OP_MODIFY, key);
  op->img[0] = rec;
  queue_oper(op);
}

void on_rereg_modify_gstore(uint32_t key, const GStore &rec) {
  MutexGuard g(&sys_op_spin);
  SysOper *op = oldest(key);
  // Only a modification carries a single image to replace.
  if (op && op->kind == SYS_OP_MODIFY) op->img[0] = rec;
}

void on_reg_split_btlet(uint32_t key, const int32_t args[4], uint32_t, const char *let, size_t let_len,
                        const GStore &first, const GStore &second) {
  reg_split(SYS_OP_SPLIT_BTLET, key, args, let, let_len, first, second);
}

void on_reg_split_bmplet(uint32_t key, const int32_t args[4], uint32_t, const char *let, size_t let_len,
                         const GStore &first, const GStore &second) {
  reg_split(SYS_OP_SPLIT_BMPLET, key, args, let, let_len, first, second);
}

void on_reg_split_ftlet(uint32_t key, const int32_t args[4], uint32_t, const char *let, size_t let_len,
                        const GStore &first, const GStore &second) {
  reg_split(SYS_OP_SPLIT_FTLET, key, args, let, let_len, first, second);
}

void on_reg_split_rtlet(uint32_t key, const int32_t args[4], uint32_t, const char *let, size_t let_len,
                        const GStore &first, const GStore &second) {
  reg_split(SYS_OP_SPLIT_RTLET, key, args, let, let_len, first, second);
}

// The entry is unlinked under sys_op_spin; a let split's images are saved
// after the spin is released (the saves read and write blocks), and the
// entry is freed also when a save raises.
void on_unreg_sys_oper(uint32_t key) {
  SysOper *op;
  {
    MutexGuard g(&sys_op_spin);
    op = oldest(key);
    if (!op) return;
    unlink_oper(op);
  }
  struct Free {
    SysOper *op;
    ~Free() { free_oper(op); }
  } f{op};
  if (op->kind >= SYS_OP_SPLIT_BTLET && op->kind <= SYS_OP_SPLIT_RTLET) {
    sys_save_gstore(op->img[0], true);
    sys_save_gstore(op->img[1], true);
  }
}

void cleanup_sys_operations() {
  SysOper *list = nullptr;
  {
    MutexGuard g(&sys_op_spin);
    ensure_queue();
    while (sys_op_que.next != &sys_op_que) {
      SysOper *op = sys_op_que.next;
      unlink_oper(op);
      op->next = list;
      list = op;
    }
    sys_op_num = 0;
  }
  while (list) {
    SysOper *n = list->next;
    free_oper(list);
    list = n;
  }
}

int sys_op_count() {
  MutexGuard g(&sys_op_spin);
  return sys_op_num;
}

bool get_sys_oper(uint32_t key, SysOper &out) {
  MutexGuard g(&sys_op_spin);
  SysOper *op = oldest(key);
  if (!op) return false;
  out = *op;
  out.next = out.prev = nullptr;
  out.let = nullptr;
  return true;
}
