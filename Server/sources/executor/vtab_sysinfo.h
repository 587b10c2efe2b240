// The server's information figures as SHOW and the information views read
// them: the run counters, the memory figures, the control record and the
// address list of a cluster node, each read once without a lock, and the
// row makers of SYS_CHARSETS, SYS_CTL_VARS, SYS_CLUSTERS, SYS_RUN_INFO,
// SYS_MEM_STATUS and the system-variable rows of SYS_VARS.
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct CluNode;
struct MemCtx;
struct SRow;

// The run counters, process-wide totals since start.
struct RunInfo {
  int64_t curr_t;  // server clock, local microseconds
  int64_t req_n, buff_r_n, disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes, net_r_bytes, net_w_bytes;
  int64_t lock_req_n, dead_lock_n;
  int32_t lock_mode_n[5];  // held locks by mode: S, X, IS, IX, SIX
  int32_t lock_wait_n, act_trans_num;
  int64_t min_trans_id, max_trans_id, xlog_wpos, xlog_ckpt;
  int64_t send_msg_n, recv_msg_n;
  int64_t delay_sto_n, droped_sto_n, free_sto_n;
};
void read_run_info(RunInfo &r);

// The memory figures, in the column order of SHOW MEM_STATUS.
enum { MEM_STATUS_COLS = 12 };
struct MemStatus {
  int32_t v[MEM_STATUS_COLS];
};
extern const char *const mem_status_names[MEM_STATUS_COLS];
void read_mem_status(MemStatus &m);

// The control record as shown: positions, file numbers and times.
struct CtlInfo {
  int64_t trans_id, chkpt_xpos, restore_xpos, repair_xpos;
  int32_t last_xfn, min_restore_xfn, min_repair_xfn;
  int64_t first_t, last_t;  // local microseconds
  int32_t next_db_id, chunk_size;
};
void read_ctl_info(CtlInfo &c);

// The gate addresses of a node as one text, built in a buffer of this size.
enum { NODE_ADDR_LIST_MAX = 512 };
int node_addr_list(const CluNode &node, char *buf, int cap);
// The port of a node's gate 0 in host order; -1 when no gate is configured.
int node_first_port(const CluNode &node);
// Refreshes the load figures of the node table before it is shown.
void refresh_nodes_load();

// Rows of the information views (see the header comment).
void sys_charsets_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_ctlvars_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_clusters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_run_info_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_mem_status_maker(MemCtx *ctx, XVector<SRow *> &rows);
