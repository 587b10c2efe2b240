// The event centre and the translation of console messages.
//
// Threads that find a failure they must not stop for (a dead cluster node, a
// media error, a bad store copy) report an event; the system maintenance
// thread (kind 12) takes the events in report order and runs the slow
// reaction. Console messages are printed through get_xmsg, which gives the
// Chinese text of a known message when is_zh is on.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

struct Thd;

// An event record; the fields after the type depend on it.
struct SysEvent {
  SysEvent *next;
  int32_t type;  // 1 node dead, 2 space error, 3 store error, 4 sync error,
                 // 5 log rewind, 6 old transaction, 8 block error
  union {
    struct { uint16_t node; } node;
    struct { int32_t space, block; } space;
    struct { int32_t gstore, store; int16_t code; } store;
    struct { int32_t gstore, store, code, target; } dsync;
    struct { uint64_t trans_id; } trans;
  } u;
};

extern SysEvent *events_head, *events_tail;
extern pthread_mutex_t event_spin;
extern sem_t maint_sema;

// The reaction to an event type, installed by the subsystem that owns it
// (node-loss handling, tablespaces, store copies). An event whose type has
// no reaction installed is dropped.
typedef void (*EventHandler)(const SysEvent *ev);
enum { EVENT_TYPE_NUM = 9 };
extern EventHandler event_handler_tab[EVENT_TYPE_NUM];

void init_event_center();
// Appends a filled record (allocated with new_event) and wakes the
// maintenance thread.
void post_event(SysEvent *ev);
SysEvent *new_event(int type);
void report_block_error(int space, int block);
void report_xlog_rewind();
void report_old_trans(unsigned long long trans_id);

// ---- object-validity reports ---------------------------------------------------
// Each report queues a task of kind 14 (add_task mode 1, key 0) with this
// record, taken from the task arena; the task marks the object invalid (or,
// for a routine that compiled again, valid) in a transaction of its own (its handler belongs to the catalog) and frees it.
enum { TASK_OBJ_VALID = 14 };
struct ObjValidRec {
  int32_t kind;        // object kind: 10 index, 7 routine, 9 view, 11 trigger, 18 package
  int32_t db;
  int32_t obj_id;
  uint8_t has_all_ok;  // the all-ok flag is present (packages only)
  uint8_t all_ok;
  uint8_t valid;       // the VALID to write: 1 for a routine that compiled again at its open
};
void report_index_invalid(int db, int id);
void report_proc_invalid(int db, int id);
// A routine stored invalid that compiled at its open: VALID becomes true.
void report_proc_valid(int db, int id);
void report_view_invalid(int db, int id);
void report_trig_invalid(int db, int id);
void report_pack_invalid(int db, int id);
void report_pack_all_ok(int db, int id, bool ok);
// Takes and handles every queued event, in report order.
void process_events();
// The maintenance thread's loop (kind 12).
void system_maint_daem(Thd *self);

// ---- message translation ----------------------------------------------------
struct XMsgInfo {
  const char *key;  // the English text
  const char *zh;   // its Chinese translation (UTF-8)
};
enum { XMSG_NUM = 170, XMSG_BUCKETS = 1024 };
extern const XMsgInfo xmsg_info[XMSG_NUM];

// The hash of a key as the table stores it.
int xmsg_hash(const char *text);
void init_xmsg_htab();
// The translation of text when is_zh is on (or force) and text is a key of
// the table (compared ignoring ASCII case); otherwise text itself.
const char *get_xmsg(const char *text, bool force);
