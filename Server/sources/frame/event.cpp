// The event list served by the system maintenance thread, and the hash table
// of console-message translations.
#include "frame/event.h"

#include <cerrno>
#include <ctime>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"

SysEvent *events_head = nullptr, *events_tail = nullptr;
pthread_mutex_t event_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t maint_sema;
EventHandler event_handler_tab[EVENT_TYPE_NUM];

void init_event_center() {
  pthread_mutex_init(&event_spin, nullptr);
  sem_init(&maint_sema, 0, 0);
  thd_loop_tab[12] = system_maint_daem;
}

SysEvent *new_event(int type) {
  SysEvent *ev = static_cast<SysEvent *>(mc_alloc0(&cata_mem.head, sizeof(SysEvent)));
  ev->type = type;
  return ev;
}

void post_event(SysEvent *ev) {
  ev->next = nullptr;
  pthread_mutex_lock(&event_spin);
  if (events_tail)
    events_tail->next = ev;
  else
    events_head = ev;
  events_tail = ev;
  pthread_mutex_unlock(&event_spin);
  sem_post(&maint_sema);
}

void report_block_error(int space, int block) {
  SysEvent *ev = new_event(8);
  ev->u.space.space = space;
  ev->u.space.block = block;
  post_event(ev);
}

void report_xlog_rewind() { post_event(new_event(5)); }

namespace {
void queue_obj_valid(int kind, int db, int id, bool has_all_ok, bool all_ok) {
  auto *r = static_cast<ObjValidRec *>(mc_alloc0(&task_mem->head, sizeof(ObjValidRec)));
  r->kind = kind;
  r->db = db;
  r->obj_id = id;
  r->has_all_ok = has_all_ok ? 1 : 0;
  r->all_ok = all_ok ? 1 : 0;
  add_task(TASK_OBJ_VALID, r, 1, 0);
}
}  // namespace

void report_index_invalid(int db, int id) { queue_obj_valid(10, db, id, false, false); }
void report_proc_invalid(int db, int id) { queue_obj_valid(7, db, id, false, false); }
void report_proc_valid(int db, int id) {
  auto *r = static_cast<ObjValidRec *>(mc_alloc0(&task_mem->head, sizeof(ObjValidRec)));
  r->kind = 7;
  r->db = db;
  r->obj_id = id;
  r->valid = 1;
  add_task(TASK_OBJ_VALID, r, 1, 0);
}
void report_view_invalid(int db, int id) { queue_obj_valid(9, db, id, false, false); }
void report_trig_invalid(int db, int id) { queue_obj_valid(11, db, id, false, false); }
void report_pack_invalid(int db, int id) { queue_obj_valid(18, db, id, false, false); }
void report_pack_all_ok(int db, int id, bool ok) { queue_obj_valid(18, db, id, true, ok); }

void report_old_trans(unsigned long long trans_id) {
  SysEvent *ev = new_event(6);
  ev->u.trans.trans_id = trans_id;
  post_event(ev);
}

void process_events() {
  for (;;) {
    pthread_mutex_lock(&event_spin);
    SysEvent *ev = events_head;
    if (ev) {
      events_head = ev->next;
      if (!events_head) events_tail = nullptr;
    }
    pthread_mutex_unlock(&event_spin);
    if (!ev) return;
    EventHandler h = ev->type > 0 && ev->type < EVENT_TYPE_NUM ? event_handler_tab[ev->type] : nullptr;
    // Types 5 and 6 carry no reaction.
    if (ev->type == 5 || ev->type == 6) h = nullptr;
    try {
      if (h) h(ev);
    } catch (ZPEx &) {
      mc_free(ev);
      throw;
    }
    mc_free(ev);
  }
}

void system_maint_daem(Thd *self) {
  for (int round = 1;; round++) {
    self->working = 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += 1;
    while (sem_timedwait(&maint_sema, &ts) != 0 && errno == EINTR) {
    }
    self->working = 1;
    try {
      process_events();
    } catch (ZPEx &) {
      // The event is already unlinked and is not retried.
    }
    self->loop_cnt++;
    self->own_mem.head.reset(&self->own_mem.head);
  }
}

// ---- message translation ----------------------------------------------------
namespace {

int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

struct XMsgNode {
  XMsgNode *next;
  int hash;
  const XMsgInfo *info;
};

XMsgNode *xmsg_htab[XMSG_BUCKETS];
XMsgNode xmsg_nodes[XMSG_NUM];

bool same_nocase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower((unsigned char)*a) != ascii_lower((unsigned char)*b)) return false;
  return *a == *b;
}

}  // namespace

// ASCII letters are folded to lower case before hashing, so that texts that
// differ only in letter case land on the same node and the case-blind compare
// can find them.
int xmsg_hash(const char *text) {
  uint32_t h = 0;
  for (const char *p = text; *p; p++)
    h = (h * 37u) ^ (uint32_t)(int32_t)(signed char)ascii_lower((signed char)*p);
  return (int32_t)h % 1048583;
}

void init_xmsg_htab() {
  for (auto &b : xmsg_htab) b = nullptr;
  for (int i = 0; i < XMSG_NUM; i++) {
    XMsgNode *n = &xmsg_nodes[i];
    n->hash = xmsg_hash(xmsg_info[i].key);
    n->info = &xmsg_info[i];
    int b = n->hash & (XMSG_BUCKETS - 1);
    n->next = xmsg_htab[b];
    xmsg_htab[b] = n;
  }
}

const char *get_xmsg(const char *text, bool force) {
  if (!is_zh && !force) return text;
  int h = xmsg_hash(text);
  for (XMsgNode *n = xmsg_htab[h & (XMSG_BUCKETS - 1)]; n; n = n->next)
    if (n->hash == h && same_nocase(n->info->key, text)) return n->info->zh;
  return text;
}
