// The thread views and the SHOW results of threads and statements; see
// thd_views.h.
#include "net/thd_views.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/vtab_rows.h"
#include "frame/cmdlog.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/sysrows.h"
#include "net/vtab_net.h"
#include "sql/prepare.h"
#include "storage/srow.h"
#include "txn/transctl.h"
#include "types/reply.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

constexpr uint8_t kTaskWorker = 9;
constexpr uint64_t kWaitObjBits = 0x0FFFFFFFFFFFFFFFull;
constexpr int kShowFlushRows = 200;

// What one row shows of a thread, copied while the thread list (and, for
// the statement, the thread's own mutex) is held; rows are built and sent
// from the copies once the mutexes are released.
struct ThdSnap {
  int32_t tid, kind, state, db_id, sched_grp, sched_pos, numa;
  int64_t curr_tid, loop_cnt, mem_size;
  uint64_t wait_word;
  bool has_user;
  char user[sizeof(SessionState::user_name) + 1];  // UTF-8
  int32_t sess_id;
  int64_t visit_us;
  char *sql;  // in the target set, not yet masked
  int sql_len;
};

// A scratch arena for the copies, freed however the caller ends.
struct SnapArena {
  BinMem *arena;
  explicit SnapArena(MemCtx *parent) : arena(create_bin_mem(parent, 8192, false, 103)) {}
  ~SnapArena() { destroy_mem_ctx(&arena->head); }
  SnapArena(const SnapArena &) = delete;
  SnapArena &operator=(const SnapArena &) = delete;
  MemCtx *ctx() { return &arena->head; }
};

int64_t trans_id_of(const Thd *t) {
  const TransCtl *c = __atomic_load_n(&t->curr_trans, __ATOMIC_RELAXED);
  return c ? static_cast<int64_t>(__atomic_load_n(&c->trans_id, __ATOMIC_RELAXED)) : 0;
}

// The fields read without the thread's mutex: single words, possibly a
// moment stale.
void snap_words(const Thd *t, ThdSnap *s) {
  s->tid = t->tid;
  s->kind = t->kind;
  s->state = __atomic_load_n(&t->working, __ATOMIC_RELAXED);
  s->db_id = t->db_id;
  s->sched_grp = t->sched_grp;
  s->sched_pos = t->sched_pos;
  s->numa = t->numa_node;
  s->curr_tid = trans_id_of(t);
  s->loop_cnt = __atomic_load_n(&t->loop_cnt, __ATOMIC_RELAXED);
  s->mem_size = __atomic_load_n(&t->own_mem.bytes_held, __ATOMIC_RELAXED);
  s->wait_word = __atomic_load_n(&t->wait_word, __ATOMIC_RELAXED);
}

void copy_user(const SessionState *conn, ThdSnap *s) {
  std::memcpy(s->user, conn->user_name, sizeof conn->user_name);
  s->user[sizeof s->user - 1] = 0;
  s->has_user = true;
}

// Every thread of the list, in list order. A task worker serving a session
// carries its session's user.
void snap_all_threads(MemCtx *scratch, XVector<ThdSnap *> &out) {
  MutexGuard g(&thd_que_lock);
  Thd *first = thd_list;
  if (first == nullptr) return;
  Thd *t = first;
  do {
    ThdSnap *s = static_cast<ThdSnap *>(mc_alloc0(scratch, sizeof(ThdSnap)));
    snap_words(t, s);
    const SessionState *conn = __atomic_load_n(&t->conn, __ATOMIC_RELAXED);
    if (t->kind == kTaskWorker && conn != nullptr) copy_user(conn, s);
    out.add(s);
    t = t->next;
  } while (t != first);
}

// Contract: one copy per task worker other than skip that, under its own
// mutex, still has a statement, a session and the session's character set;
// the statement is converted from that set to `to` under the mutex. With
// with_prepared, a prepared statement being executed follows as ":" and
// its text, converted from UTF-8.
void snap_sessions(MemCtx *scratch, const CharSet *to, const Thd *skip, bool with_prepared,
                   XVector<ThdSnap *> &out) {
  MutexGuard g(&thd_que_lock);
  Thd *first = thd_list;
  if (first == nullptr) return;
  Thd *t = first;
  do {
    if (t != skip && t->kind == kTaskWorker && __atomic_load_n(&t->conn, __ATOMIC_RELAXED) != nullptr) {
      MutexGuard own(&t->mutex);
      SessionState *conn = t->conn;
      if (t->stmt_text != nullptr && conn != nullptr && conn->sess_cset != nullptr) {
        ThdSnap *s = static_cast<ThdSnap *>(mc_alloc0(scratch, sizeof(ThdSnap)));
        snap_words(t, s);
        copy_user(conn, s);
        s->sess_id = conn->sess_id;
        s->db_id = conn->db_id;
        s->visit_us = __atomic_load_n(&dbc_of(conn)->last_active, __ATOMIC_RELAXED) * 1000000;
        int len = 0;
        char *sql = strconv(scratch, conn->sess_cset, to, t->stmt_text, 0, &len);
        const PrepEntry *p = with_prepared ? static_cast<const PrepEntry *>(t->prepared) : nullptr;
        if (p != nullptr && p->text != nullptr) {
          int plen = 0;
          char *ptext = strconv(scratch, &zp_charset_utf8_general_ci, to, p->text, 0, &plen);
          char *both = static_cast<char *>(mc_alloc(scratch, static_cast<size_t>(len) + plen + 2));
          std::memcpy(both, sql, static_cast<size_t>(len));
          both[len] = ':';
          std::memcpy(both + len + 1, ptext, static_cast<size_t>(plen));
          len += plen + 1;
          both[len] = 0;
          sql = both;
        }
        s->sql = sql;
        s->sql_len = len;
        out.add(s);
      }
    }
    t = t->next;
  } while (t != first);
}

const CharSet *builder_cset() {
  const CharSet *cs = curr_thd()->work_cset;
  return cs ? cs : &zp_charset_utf8_general_ci;
}

// A UTF-8 text converted to the builder's working set, into a cell.
void cell_utf8(ZPVar *v, const char *s) {
  const CharSet *to = builder_cset();
  if (*s == 0 || cset_same_encoding(to, &zp_charset_utf8_general_ci))
    var_set_bytes(v, s, static_cast<uint32_t>(std::strlen(s)));
  else
    strconv(&zp_charset_utf8_general_ci, to, s, static_cast<int>(std::strlen(s)), v);
}

// The statement of a copy with its secret literals masked, in set cs.
const char *masked_sql(MemCtx *scratch, const CharSet *cs, const ThdSnap &s, int *len) {
  return mask_secrets_cs(scratch, cs, s.sql, s.sql_len, len);
}

// ---- the SHOW results ----------------------------------------------------------

void out_i4(SessionState *dbc, int32_t x) {
  ZPVar v = {};
  var_set_bytes(&v, &x, 4);
  sys_dtypes[TID_I4]->output(&v, dbc);
  var_free(&v);
}

void out_i8(SessionState *dbc, int32_t type_id, int64_t x) {
  ZPVar v = {};
  var_set_bytes(&v, &x, 8);
  sys_dtypes[type_id]->output(&v, dbc);
  var_free(&v);
}

// After every 200 rows: flush, and stop when the client has sent '.'.
bool show_goes_on(SessionState *dbc, int rows) {
  if (rows % kShowFlushRows != 0) return true;
  dbc_flush(dbc);
  if (!dbc_has_input(dbc)) return true;
  char c = 0;
  dbc_read(dbc, &c, 1);
  return c != '.';
}

}  // namespace

void sys_thd_status_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  vtab_check_admin();
  CurrMemScope in(ctx);
  SnapArena scratch(ctx);
  XVector<ThdSnap *> snaps;
  {
    CurrMemScope in_scratch(scratch.ctx());
    snap_all_threads(scratch.ctx(), snaps);
  }
  ZPVar v[14] = {};
  for (ZPVar &c : v) var_set_null(&c);
  for (int i = 0; i < snaps.count; i++) {
    const ThdSnap &s = *snaps[i];
    row_i4(&v[0], my_node_id);
    row_i4(&v[1], s.tid);
    row_i4(&v[2], s.kind);
    row_i4(&v[3], s.state);
    row_i8(&v[4], s.curr_tid);
    row_i4(&v[5], static_cast<int32_t>(s.wait_word >> 60));
    row_i8(&v[6], static_cast<int64_t>(s.wait_word & kWaitObjBits));
    row_i4(&v[7], s.db_id);
    cell_utf8(&v[8], s.has_user ? s.user : " ");
    row_i8(&v[9], s.loop_cnt);
    row_i8(&v[10], s.mem_size);
    row_i4(&v[11], s.sched_grp);
    row_i4(&v[12], s.sched_pos);
    row_i4(&v[13], s.numa);
    rows.add(row_make(ctx, v, 14));
  }
}

void sys_thd_session_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  vtab_check_admin();
  CurrMemScope in(ctx);
  SnapArena scratch(ctx);
  const CharSet *to = builder_cset();
  XVector<ThdSnap *> snaps;
  {
    CurrMemScope in_scratch(scratch.ctx());
    snap_sessions(scratch.ctx(), to, nullptr, true, snaps);
  }
  ZPVar v[9] = {};
  for (ZPVar &c : v) var_set_null(&c);
  for (int i = 0; i < snaps.count; i++) {
    const ThdSnap &s = *snaps[i];
    row_i4(&v[0], my_node_id);
    row_i4(&v[1], s.tid);
    row_i4(&v[2], s.state);
    row_i8(&v[3], s.curr_tid);
    row_i4(&v[4], s.sess_id);
    row_i4(&v[5], s.db_id);
    cell_utf8(&v[6], s.user);
    row_i8(&v[7], s.visit_us);
    int len = 0;
    const char *sql = masked_sql(scratch.ctx(), to, s, &len);
    var_set_bytes(&v[8], sql, static_cast<uint32_t>(len));
    rows.add(row_make(ctx, v, 9));
  }
}

// Contract: the header first, then the threads copied under the thread-list
// mutex; the rows are written once it is released, so a client that reads
// slowly holds up no thread's start or end.
void send_thds_state(SessionState *dbc) {
  vtab_check_admin();
  const ReplyCol cols[] = {{"ID", TID_I4, -1, 0},          {"TYPE", TID_I4, -1, 0},
                           {"STATE", TID_I4, -1, 0},       {"CURR_TID", TID_I8, -1, 0},
                           {"WAIT_OBJ_TYPE", TID_I4, -1, 0}, {"WAIT_OBJ_ID", TID_I8, -1, 0},
                           {"DB_ID", TID_I4, -1, 0},       {"USER", TID_CHAR, 64, 0},
                           {"LOOP_NUM", TID_I8, -1, 0},    {"MEM_SIZE", TID_I8, -1, 0}};
  reply_header(dbc, cols, 10);
  SnapArena scratch(curr_mem());
  XVector<ThdSnap *> snaps;
  {
    CurrMemScope in_scratch(scratch.ctx());
    snap_all_threads(scratch.ctx(), snaps);
  }
  for (int i = 0; i < snaps.count; i++) {
    const ThdSnap &s = *snaps[i];
    reply_byte(dbc, 'R');
    out_i4(dbc, s.tid);
    out_i4(dbc, s.kind);
    out_i4(dbc, s.state);
    out_i8(dbc, TID_I8, s.curr_tid);
    out_i4(dbc, static_cast<int32_t>(s.wait_word >> 60));
    out_i8(dbc, TID_I8, static_cast<int64_t>(s.wait_word & kWaitObjBits));
    out_i4(dbc, s.db_id);
    reply_text(dbc, s.has_user ? s.user : "");
    out_i8(dbc, TID_I8, s.loop_cnt);
    out_i8(dbc, TID_I8, s.mem_size);
    if (!show_goes_on(dbc, i + 1)) break;
  }
}

void send_conn_sql_cmd(SessionState *dbc) {
  vtab_check_admin();
  const ReplyCol cols[] = {{"THD_ID", TID_I4, -1, 0},  {"STATE", TID_I4, -1, 0}, {"TRAN_ID", TID_I8, -1, 0},
                           {"SESS_ID", TID_I4, -1, 0}, {"USER", TID_CHAR, 64, 0}, {"VISIT_T", TID_DT, -1, 0},
                           {"SQL", TID_CHAR, -1, 0}};
  reply_header(dbc, cols, 7);
  SnapArena scratch(curr_mem());
  const CharSet *to = reply_client_cset(dbc);
  XVector<ThdSnap *> snaps;
  {
    CurrMemScope in_scratch(scratch.ctx());
    snap_sessions(scratch.ctx(), to, curr_thd(), false, snaps);
  }
  for (int i = 0; i < snaps.count; i++) {
    const ThdSnap &s = *snaps[i];
    reply_byte(dbc, 'R');
    out_i4(dbc, s.tid);
    out_i4(dbc, s.state);
    out_i8(dbc, TID_I8, s.curr_tid);
    out_i4(dbc, s.sess_id);
    reply_text(dbc, s.user);
    out_i8(dbc, TID_DT, s.visit_us);
    int len = 0;
    const char *sql = masked_sql(scratch.ctx(), to, s, &len);
    reply_i32(dbc, len);
    if (len) dbc_send(dbc, sql, len);
    if (!show_goes_on(dbc, i + 1)) break;
  }
}

void install_thd_views() {
  vtab_upper.thd_status = sys_thd_status_rows_maker;
  vtab_upper.thd_session = sys_thd_session_rows_maker;
}
