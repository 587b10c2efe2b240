// The rows of the virtual system tables; see vtab_rows.h.
#include "executor/vtab_rows.h"

#include <cstdio>
#include <cstring>

#include "catalog/dblink.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "catalog/systab.h"
#include "catalog/systab_rows.h"
#include "catalog/view.h"
#include "executor/vtab_makers_iface.h"
#include "executor/vtab_sysinfo.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/monitor.h"
#include "frame/node_id.h"
#include "frame/sysvar_tab.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "storage/bufio.h"
#include "storage/buffer.h"
#include "storage/encryptor.h"
#include "storage/ctlfile.h"
#include "storage/ov_store.h"
#include "storage/srow.h"
#include "storage/srow_cells.h"
#include "storage/store_views.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/lock_views.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"

VtabUpper vtab_upper = {};

namespace {

// A typed registry vector, freed when it goes away.
template <class T>
struct TypedRows {
  XVector<T> rows;
  TypedRows() = default;
  TypedRows(const TypedRows &) = delete;
  TypedRows &operator=(const TypedRows &) = delete;
  ~TypedRows() { rows.clear(); }
};

void vt_datatypes(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  TypedRows<DatatypeRow> t;
  sys_datatypes_rows_maker(t.rows);
  SRowCells<4> c;
  for (int i = 0; i < t.rows.count; i++) {
    const DatatypeRow &r = t.rows[i];
    c.text(0, r.name);
    c.i4(1, r.type_uid);
    c.i4(2, r.type_id);
    c.b(3, r.is_sys);
    c.emit(rows);
  }
}

void vt_operators(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  TypedRows<OperatorRow> t;
  sys_operators_rows_maker(t.rows);
  SRowCells<5> c;
  for (int i = 0; i < t.rows.count; i++) {
    const OperatorRow &r = t.rows[i];
    c.text(0, r.name);
    c.text(1, r.ret_type);
    c.text(2, r.l_type);
    c.text(3, r.r_type);
    c.b(4, r.is_sys);
    c.emit(rows);
  }
}

void vt_methods(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  TypedRows<MethodRow> t;
  struct Params {  // the parameter lists the registry made in ctx
    XVector<MethodRow> *rows;
    ~Params() {
      for (int i = 0; i < rows->count; i++) mc_free(const_cast<char *>((*rows)[i].params));
    }
  } params{&t.rows};
  sys_methods_rows_maker(ctx, t.rows);
  SRowCells<6> c;
  for (int i = 0; i < t.rows.count; i++) {
    const MethodRow &r = t.rows[i];
    c.text(0, r.name);
    c.text(1, r.ret_type);
    c.i4(2, r.param_num);
    c.text(3, r.params);
    c.b(4, r.is_sys);
    c.i4(5, r.options);
    c.emit(rows);
  }
}

void vt_convert_list(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  TypedRows<ConvertListRow> t;
  sys_datatypes_convert_list_maker(t.rows);
  SRowCells<4> c;
  for (int i = 0; i < t.rows.count; i++) {
    const ConvertListRow &r = t.rows[i];
    c.text(0, r.type_name);
    c.text(1, r.target_name);
    c.b(2, r.loss_precision);
    c.i4(3, r.score);
    c.emit(rows);
  }
}

// SYS_TRANS; START_T is the 8-byte date-time value of the row.
void vt_trans(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  TypedRows<TransRow> t;
  sys_trans_rows_maker(ctx, t.rows);
  SRowCells<12> c;
  for (int i = 0; i < t.rows.count; i++) {
    const TransRow &r = t.rows[i];
    c.i4(0, r.node_id);
    c.i8(1, r.tran_id);
    c.i8(2, r.start_t);
    c.text(3, r.rstubs);
    c.b(4, r.is_proxy != 0);
    c.i4(5, r.r_node);
    c.i8(6, r.r_transid);
    c.i4(7, r.want_sync);
    c.i4(8, r.done_sync);
    c.i4(9, r.done_del_idx);
    c.i4(10, r.modify_count);
    c.i4(11, r.curr_cid);
    c.emit(rows);
  }
}

void vt_ov_stores(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  TypedRows<OvStoreRow> t;
  sys_ov_stores_rows_maker(ctx, t.rows);
  SRowCells<22> c;
  for (int i = 0; i < t.rows.count; i++) {
    const OvStoreRow &r = t.rows[i];
    const int32_t ints[] = {r.node_id, r.store_no, r.head_no,  r.tail_no, r.prev_no,
                            r.next_no, r.gsto_no,  r.chunk_no, r.blk_size, r.blk_num};
    for (int k = 0; k < 10; k++) c.i4(k, ints[k]);
    c.i2(10, r.space_id);
    c.i4(11, r.hot_blk_no);
    c.i4(12, r.root_blk_no);
    c.i4(13, r.store_type);
    c.i4(14, r.store_sta);
    c.i4(15, r.row_num);
    c.i4(16, r.del_num);
    c.i8(17, r.lsn);
    c.b(18, r.delay_drop);
    c.b(19, r.media_error);
    c.i4(20, r.ov_sto_no);
    c.i4(21, r.ov_blk_no);
    c.emit(rows);
  }
}

// The makers installed by the session layer: 245 while none is.
void upper(VtabMaker m, MemCtx *ctx, XVector<SRow *> &rows) {
  if (m == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  m(ctx, rows);
}

int64_t ctx_bytes(const BinMem *m) { return m ? __atomic_load_n(&m->bytes_held, __ATOMIC_RELAXED) : 0; }

// Sets the thread's working character set for the life of the object.
struct WorkCsetScope {
  Thd *thd;
  const CharSet *saved;
  explicit WorkCsetScope(const CharSet *cs) : thd(curr_thd()), saved(thd->work_cset) { thd->work_cset = cs; }
  ~WorkCsetScope() { thd->work_cset = saved; }
  WorkCsetScope(const WorkCsetScope &) = delete;
  WorkCsetScope &operator=(const WorkCsetScope &) = delete;
};

}  // namespace

int32_t vtab_local_id(int32_t id) {
  // Twin id and its node-local table, in twin order.
  static const int32_t kTwins[][2] = {
      {150, 105}, {151, 106}, {152, 116}, {153, 117}, {154, 118}, {155, 119}, {156, 120},
      {157, 121}, {158, 125}, {159, 126}, {160, 127}, {161, 128}, {162, 129}, {163, 130},
      {164, 131}, {165, 132}, {166, 133}, {167, 135}, {168, 136}, {169, 137}, {170, 138},
      {171, 139}, {172, 110}, {173, 140}, {174, 122}, {175, 123}, {176, 124}, {177, 134},
      {179, 145}};
  for (const auto &t : kTwins)
    if (t[0] == id) return t[1];
  return id;
}

// Contract: a twin is made by its local table's maker; the log tables, ids
// without a table and ids outside 101..179 append nothing; the views whose
// module is not built raise 245 through their stand-in. The rows hold their
// texts in UTF-8, the character set of every system table: the makers run
// with UTF-8 as the working set, so that those converting a text into it
// write UTF-8 too, and a column read converts the texts once, to the
// reader's set.
void make_vtab_rows(MemCtx *ctx, int table_id, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);  // the vector's pages come from ctx too
  WorkCsetScope utf8(&zp_charset_utf8_general_ci);
  switch (vtab_local_id(table_id)) {
    case VT_DUAL: dual_rows_maker(ctx, rows); break;
    case 102: sys_views_rows_maker(ctx, rows); break;
    case 103: sys_errdefs_rows_maker(ctx, rows); break;
    case 104: systab_rows_maker(ctx, rows); break;
    case 105: upper(vtab_upper.sessions, ctx, rows); break;
    case 106: upper(vtab_upper.thd_status, ctx, rows); break;
    case 107: vt_datatypes(ctx, rows); break;
    case 108: vt_operators(ctx, rows); break;
    case 109: vt_methods(ctx, rows); break;
    case 110: sys_vars_rows_maker(ctx, rows); break;
    case 111: sys_charsets_rows_maker(ctx, rows); break;
    case 112: sys_ctlvars_rows_maker(ctx, rows); break;
    case 113: sys_clusters_rows_maker(ctx, rows); break;
    case 114: sys_gstores_rows_maker(ctx, rows); break;
    case 115: sys_lgstores_rows_maker(ctx, rows); break;
    case 116: sys_stores_rows_maker(ctx, rows); break;
    case 117: sys_free_stores_rows_maker(ctx, rows); break;
    case 118: sys_dropped_stores_rows_maker(ctx, rows); break;
    case 119: sys_delay_stores_rows_maker(ctx, rows); break;
    case 120: sys_spaces_rows_maker(ctx, rows); break;
    case 121: sys_dfile_rows_maker(ctx, rows); break;
    case 122: sys_glocks_rows_maker(ctx, rows); break;
    case 123: sys_gowners_rows_maker(ctx, rows); break;
    case 124: sys_gwaiters_rows_maker(ctx, rows); break;
    case 125: sys_locks_rows_maker(ctx, rows); break;
    case 126: sys_lowners_rows_maker(ctx, rows); break;
    case 127: sys_lwaiters_rows_maker(ctx, rows); break;
    case 128: vt_trans(ctx, rows); break;
    case 129: sys_run_info_maker(ctx, rows); break;
    case VT_MONITORS: sys_monitor_maker(ctx, rows); break;
    case 134: sys_free_gstores_rows_maker(ctx, rows); break;
    case 135: upper(vtab_upper.thd_session, ctx, rows); break;
    case 136: vt_ov_stores(ctx, rows); break;
    case 137: sys_mem_status_maker(ctx, rows); break;
    case 138: upper(vtab_upper.forbidden_ips, ctx, rows); break;
    case 139: upper(vtab_upper.black_white_list, ctx, rows); break;
    case 141: sys_keywords(ctx, rows); break;
    case 142: sys_encryptor_maker(ctx, rows); break;
    case 143: vt_convert_list(ctx, rows); break;
    case 144: sys_dblink_sp_types_rows_maker(ctx, rows); break;
    case 178: sys_restores_rows_maker(ctx, rows); break;
    default: break;
  }
}

void dual_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  SRowCells<1> c;
  c.i4(0, 1);
  c.emit(rows);
}

void add_monitor(MemCtx *ctx, XVector<SRow *> &rows, const char *name, long long value) {
  CurrMemScope in(ctx);
  char num[24];
  std::snprintf(num, sizeof num, "%lld", value);
  SRowCells<3> c;
  c.i4(0, my_node_id);
  c.text(1, name);
  c.text(2, num);
  c.emit(rows);
}

// Contract: 42 rows in a fixed order, each counter read once without a
// lock; the 32-bit counters are sign-extended. Counters of modules that do
// not count yet (modifications, cluster messages and their buffers, the
// message, change-capture, procedure and encryptor contexts, bytes sent to
// clients) show 0.
void sys_monitor_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  auto add = [&](const char *name, long long v) { add_monitor(ctx, rows, name, v); };
  add("REQUEST_NUM", req_n.load(std::memory_order_relaxed));
  add("BUFF_VISIT_NUM", get_buff_rn());
  add("DISK_READ_NUM", static_cast<long long>(buff_disk_r_n()));
  add("DISK_WRITE_NUM", static_cast<long long>(buff_disk_w_n()));
  add("DISK_READ_BYTES", static_cast<long long>(buff_disk_r_bytes()));
  add("DISK_WRITE_BYTES", static_cast<long long>(buff_disk_w_bytes()));
  add("NET_READ_BYTES", net_r_n.load(std::memory_order_relaxed));
  add("NET_SEND_BYTES", net_w_n.load(std::memory_order_relaxed));
  add("LOCK_REQ_NUM", lock_req_n.load(std::memory_order_relaxed));
  add("DEAD_LOCK_NUM", dead_lock_n.load(std::memory_order_relaxed));
  add("LOCK_WAIT_NUM", lock_wait_n.load(std::memory_order_relaxed));
  add("ALL_MODI_NUM", 0);
  add("CMIT_MODI_NUM", 0);
  add("UNDO_MODI_NUM", 0);
  add("S_LOCK_NUM", lock_n(LOCK_S));
  add("X_LOCK_NUM", lock_n(LOCK_X));
  add("IS_LOCK_NUM", lock_n(LOCK_IS));
  add("IX_LOCK_NUM", lock_n(LOCK_IX));
  add("SIX_LOCK_NUM", lock_n(LOCK_SIX));
  const int32_t act = __atomic_load_n(&act_trans_num, __ATOMIC_RELAXED);
  const int64_t next_tid = __atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED);
  add("ACT_TRANS_NUM", act);
  add("MIN_TRANS_ID", act > 0 ? static_cast<long long>(min_act_trans_id.load(std::memory_order_relaxed)) : next_tid);
  add("MAX_TRANS_ID", next_tid);
  add("XLOG_WRT_POS", static_cast<long long>(xlog_wrt_pos));
  add("XLOG_CKPT_POS", __atomic_load_n(&g_ctl_var.CHKPT_XPOS, __ATOMIC_RELAXED));
  add("SEND_MSG_NUM", 0);
  add("RECV_MSG_NUM", 0);
  add("RESEND_MSG_NUM", 0);
  add("DISCARD_MSG_NUM", 0);
  add("SMSG_BUF_NUM", 0);
  add("LMSG_BUF_NUM", 0);
  add("G_MEM", ctx_bytes(&g_mem));
  add("CATA_MEM", ctx_bytes(&cata_mem));
  add("TRAN_MEM", ctx_bytes(&tran_mem[3]));
  add("NET_MEM", ctx_bytes(reinterpret_cast<const BinMem *>(vtab_upper.net_mem)));
  add("TASK_MEM", ctx_bytes(task_mem));
  add("MSG_MEM", 0);
  add("LOCK_MEM", ctx_bytes(&lock_mem));
  add("GLOCK_MEM", ctx_bytes(&glock_mem));
  add("DLCHK_MEM", ctx_bytes(&dlock_chk_mem));
  add("MODI_MEM", 0);
  add("PROC_MEM", 0);
  add("ENCRYPTOR_MEM", 0);
}

// Contract: the parameter rows (POSITION 1), then one row per system
// variable in table order without MAINTENANCE_MODE and COPYRIGHT
// (POSITION 2, EFFECT 3, VAR_VALUE and RANGE NULL, the description in the
// scan's working character set), then the session's rows (POSITION 3).
void sys_vars_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  append_setup_rows(ctx, rows);
  {
    CurrMemScope in(ctx);
    const CharSet *to = curr_thd()->work_cset;
    SRowCells<9> c;
    for (const SysVarEntry &e : sys_var_tab) {
      if (e.token == VAR_MAINTENANCE_MODE || e.token == VAR_COPYRIGHT) continue;
      c.i4(0, my_node_id);
      c.text(1, e.name);
      c.text(3, e.read_only ? "R" : "R/W");
      c.b(4, e.is_global != 0);
      c.i4(5, 3);
      c.i4(7, 2);
      const int len = static_cast<int>(std::strlen(e.descri));
      if (to == nullptr || to == &zp_charset_utf8_general_ci || len == 0)
        c.text(8, e.descri);
      else
        strconv(&zp_charset_utf8_general_ci, to, e.descri, len, &c.v[8]);
      c.emit(rows);
    }
  }
  upper(vtab_upper.session_vars, ctx, rows);
}
