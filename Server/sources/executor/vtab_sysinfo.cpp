// The information figures and the rows of the information views; see
// vtab_sysinfo.h.
#include "executor/vtab_sysinfo.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/memctx.h"
#include "frame/monitor.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/bufio.h"
#include "storage/buffer.h"
#include "storage/clu_calls.h"
#include "storage/ctlfile.h"
#include "storage/lbuff.h"
#include "storage/srow.h"
#include "storage/srow_cells.h"
#include "storage/store.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/zpvar.h"

namespace {

// A stored position as shown: -1 (not set) gives 0.
int64_t shown_pos(int64_t pos) { return pos == -1 ? 0 : pos; }

// A position's redo file number (unsigned division by the file size).
int32_t pos_file_no(int64_t pos) {
  if (x_file_size <= 0) return 0;
  return static_cast<int32_t>(static_cast<uint64_t>(pos) / static_cast<uint64_t>(x_file_size));
}

// Whole seconds of the control record as local microseconds.
int64_t ctl_time_us(int64_t secs) { return (secs + g_sys_timez) * 1000000LL; }

}  // namespace

// Contract: each counter read once, without a lock; MIN_TRANS_ID falls back
// to the control record's counter when no transaction is active; the
// cluster message counters stay 0 until the cluster's messaging counts.
void read_run_info(RunInfo &r) {
  r = RunInfo{};
  r.curr_t = sys_time_us;
  r.req_n = req_n.load(std::memory_order_relaxed);
  r.buff_r_n = get_buff_rn();
  r.disk_r_n = static_cast<int64_t>(buff_disk_r_n());
  r.disk_r_bytes = static_cast<int64_t>(buff_disk_r_bytes());
  r.disk_w_n = static_cast<int64_t>(buff_disk_w_n());
  r.disk_w_bytes = static_cast<int64_t>(buff_disk_w_bytes());
  r.net_r_bytes = net_r_n.load(std::memory_order_relaxed);
  r.net_w_bytes = net_w_n.load(std::memory_order_relaxed);
  r.lock_req_n = lock_req_n.load(std::memory_order_relaxed);
  r.dead_lock_n = dead_lock_n.load(std::memory_order_relaxed);
  const LockT modes[5] = {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX};
  for (int i = 0; i < 5; i++) r.lock_mode_n[i] = lock_n(modes[i]);
  r.lock_wait_n = lock_wait_n.load(std::memory_order_relaxed);
  r.act_trans_num = __atomic_load_n(&act_trans_num, __ATOMIC_RELAXED);
  r.max_trans_id = __atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED);
  const uint64_t min_tid = min_act_trans_id.load(std::memory_order_relaxed);
  r.min_trans_id = min_tid == 0 ? r.max_trans_id : static_cast<int64_t>(min_tid);
  r.xlog_wpos = static_cast<int64_t>(xlog_wrt_pos);
  r.xlog_ckpt = __atomic_load_n(&g_ctl_var.CHKPT_XPOS, __ATOMIC_RELAXED);
  r.delay_sto_n = __atomic_load_n(&delay_drop_num, __ATOMIC_RELAXED);
  r.droped_sto_n = __atomic_load_n(&dropped_store_num, __ATOMIC_RELAXED);
  r.free_sto_n = __atomic_load_n(&free_store_num, __ATOMIC_RELAXED);
}

const char *const mem_status_names[MEM_STATUS_COLS] = {
    "BUFF_SIZE",    "TOTAL_BUFF_NUM", "FREE_BUFF_NUM", "DIRTY_BUFF_NUM", "LRU_BUFF_NUM",   "SGA_BLK_SIZE",
    "TOTAL_SGA_MEM", "FREE_SGA_MEM",  "PEAK_SGA_MEM",  "SWAP_BLK_SIZE",  "TOTAL_SWAP_MEM", "FREE_SWAP_MEM"};

void read_mem_status(MemStatus &m) {
  int32_t *v = m.v;
  v[0] = g_blk_size;
  int bufs = 0, free_bufs = 0, dirty = 0, lru = 0;
  get_buffer_info(&bufs, &free_bufs, &dirty, &lru);
  v[1] = bufs;
  v[2] = free_bufs;
  v[3] = dirty;
  v[4] = lru;
  int sga = 0, free_sga = 0, peak = 0, sga_blk = 0;
  get_sga_mem_info(&sga, &free_sga, &peak, &sga_blk);
  v[5] = sga_blk;
  v[6] = sga;
  v[7] = free_sga;
  v[8] = peak;
  int swap = 0, free_swap = 0, swap_blk = 0;
  get_swap_mem_info(&swap, &free_swap, &swap_blk);
  v[9] = swap_blk;
  v[10] = swap;
  v[11] = free_swap;
}

// Contract: a position of -1 reads 0 (its file number too); file numbers
// divide the position, unsigned, by the redo file size; the record's whole
// seconds become local microseconds.
void read_ctl_info(CtlInfo &c) {
  const CtlVars &k = g_ctl_var;
  c.trans_id = __atomic_load_n(&k.TRANS_ID, __ATOMIC_RELAXED);
  c.chkpt_xpos = shown_pos(__atomic_load_n(&k.CHKPT_XPOS, __ATOMIC_RELAXED));
  c.restore_xpos = shown_pos(k.RESTORE_XPOS);
  c.repair_xpos = shown_pos(k.REPAIR_XPOS);
  c.last_xfn = k.LAST_XFN;
  c.min_restore_xfn = pos_file_no(c.restore_xpos);
  c.min_repair_xfn = pos_file_no(c.repair_xpos);
  c.first_t = ctl_time_us(k.FIRST_T);
  c.last_t = ctl_time_us(k.LAST_T);
  c.next_db_id = k.NEXT_DB_ID;
  c.chunk_size = k.CHUNK_SIZE;
}

// Contract: for each configured gate in order: "host/" when the gate was
// configured by name, the dotted IPv4 address, ":" and the port, then
// "(invalid)" when the node is another one and the gate is not active;
// gates are joined by ",". A gate that does not fit whole in cap - 1 bytes
// ends the list there, so the text is never cut inside an address. Returns
// the text's length.
int node_addr_list(const CluNode &node, char *buf, int cap) {
  if (cap <= 0) return 0;
  buf[0] = 0;
  int len = 0;
  const int gates = msg_gate_num < 0 ? 0 : (msg_gate_num > CLU_GATE_MAX ? CLU_GATE_MAX : msg_gate_num);
  const bool self = node.node_id == my_node_id;
  for (int g = 0; g < gates; g++) {
    const CluGate &gate = node.gates[g];
    const uint32_t ip = static_cast<uint32_t>(gate.ip);
    unsigned char b[4];
    std::memcpy(b, &ip, 4);  // network byte order: first octet first
    char piece[NODE_ADDR_LIST_MAX + 64];
    int n = std::snprintf(piece, sizeof piece, "%s%s%s%u.%u.%u.%u:%u%s", g > 0 ? "," : "",
                          gate.host != nullptr ? gate.host : "", gate.host != nullptr ? "/" : "", b[0], b[1], b[2],
                          b[3], static_cast<unsigned>(ntohs(gate.port)),
                          !self && gate.active == 0 ? "(invalid)" : "");
    if (n < 0 || n >= static_cast<int>(sizeof piece) || len + n > cap - 1) break;
    std::memcpy(buf + len, piece, static_cast<size_t>(n) + 1);
    len += n;
  }
  return len;
}

int node_first_port(const CluNode &node) {
  if (msg_gate_num <= 0) return -1;
  return ntohs(node.gates[0].port);
}

// Contract: the load figures come from the other alive nodes; a node alone
// has none to ask and keeps its own record as it stands.
void refresh_nodes_load() {
  for (int i = 1; i <= clu_node_num; i++)
    if (i != my_node_id && clu_node_alive(i)) {
      get_nodes_load();
      return;
    }
}

// ---- rows of the views ----------------------------------------------------------

// One row per registered character set, in table order up to the first
// empty slot.
void sys_charsets_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  SRowCells<5> c;
  for (int i = 0; i < SYS_CHARSET_SLOTS && sys_charsets[i] != nullptr; i++) {
    const CharSet *cs = sys_charsets[i];
    c.text(0, cs->charset_name ? cs->charset_name : "");
    c.text(1, cs->collation_name ? cs->collation_name : "");
    c.i4(2, static_cast<int32_t>(cs->mbmaxlen));
    c.i4(3, static_cast<int32_t>(cs->mbminlen));
    c.text(4, cs->comment ? cs->comment : "");
    c.emit(rows);
  }
}

void sys_ctlvars_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  CtlInfo k;
  read_ctl_info(k);
  SRowCells<11> c;
  c.i8(0, k.trans_id);
  c.i8(1, k.chkpt_xpos);
  c.i8(2, k.restore_xpos);
  c.i8(3, k.repair_xpos);
  c.i4(4, k.last_xfn);
  c.i4(5, k.min_restore_xfn);
  c.i4(6, k.min_repair_xfn);
  c.i8(7, k.first_t);
  c.i8(8, k.last_t);
  c.i4(9, k.next_db_id);
  c.i4(10, k.chunk_size);
  c.emit(rows);
}

// Contract: one row per node slot with a node id, in slot order, after the
// load figures are refreshed; NODE_IP is the address list ('' without a
// gate) and NODE_PORT the port of gate 0 (NULL without a gate).
void sys_clusters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  refresh_nodes_load();
  for (int i = 0; i < clu_node_num && clu_nodes != nullptr; i++) {
    const CluNode &n = clu_nodes[i];
    if (n.node_id == 0) continue;
    SRowCells<15> c;
    char addr[NODE_ADDR_LIST_MAX];
    node_addr_list(n, addr, sizeof addr);
    c.i4(0, n.node_id);
    c.i4(1, n.rack);
    c.text(2, addr);
    const int port = node_first_port(n);
    if (port >= 0) c.i4(3, port);
    c.i4(4, static_cast<int32_t>(n.flags));
    c.i4(5, static_cast<int8_t>(n.state));
    c.i4(6, n.lpu);
    c.i4(7, n.store_weight);
    c.i4(8, n.store_num);
    c.i4(9, n.major_num);
    c.i4(10, n.cpu_load);
    c.i4(11, 25001);
    c.i4(12, max_msg_size);
    c.i8(13, n.boot_time);
    c.i4(14, static_cast<int8_t>(n.zone_flags));
    c.emit(rows);
  }
}

// Contract: NODEID, then the run counters in SHOW RUN_INFO's order, CURR_T
// to the microsecond.
void sys_run_info_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  RunInfo r;
  read_run_info(r);
  SRowCells<28> c;
  c.i4(0, my_node_id);
  c.i8(1, r.curr_t);
  const int64_t longs[] = {r.req_n,     r.buff_r_n,    r.disk_r_n,    r.disk_r_bytes, r.disk_w_n,
                           r.disk_w_bytes, r.net_r_bytes, r.net_w_bytes, r.lock_req_n, r.dead_lock_n};
  for (int k = 0; k < 10; k++) c.i8(2 + k, longs[k]);
  for (int k = 0; k < 5; k++) c.i4(12 + k, r.lock_mode_n[k]);
  c.i4(17, r.lock_wait_n);
  c.i4(18, r.act_trans_num);
  const int64_t tail[] = {r.min_trans_id, r.max_trans_id, r.xlog_wpos,    r.xlog_ckpt, r.send_msg_n,
                          r.recv_msg_n,   r.delay_sto_n,  r.droped_sto_n, r.free_sto_n};
  for (int k = 0; k < 9; k++) c.i8(19 + k, tail[k]);
  c.emit(rows);
}

// Contract: NODEID, CURR_T to the microsecond, then the 12 memory figures
// sign-extended to 64 bits.
void sys_mem_status_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  MemStatus m;
  read_mem_status(m);
  SRowCells<2 + MEM_STATUS_COLS> c;
  c.i4(0, my_node_id);
  c.i8(1, sys_time_us);
  for (int k = 0; k < MEM_STATUS_COLS; k++) c.i8(2 + k, m.v[k]);
  c.emit(rows);
}
