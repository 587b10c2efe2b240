// Installing change capture and opening the modify logs at boot; see
// modi_boot.h.
#include "services/capture/modi_boot.h"

#include <cstring>

#include "catalog/cscan.h"
#include "catalog/cata_reg.h"
#include "catalog/modi_iface.h"
#include "catalog/systab.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "pl/bldin_funcs.h"
#include "services/capture/modi_catalog.h"
#include "services/capture/modi_log.h"
#include "services/capture/modi_poll.h"
#include "services/capture/modi_read.h"
#include "services/capture/modi_recv.h"
#include "services/capture/modi_send.h"
#include "storage/datafile.h"
#include "sql/ddl_drop_iface.h"
#include "storage/mount.h"
#include "txn/rtrans_iface.h"
#include "txn/trans_model.h"
#include "types/system/capture_func.h"

namespace mboot {

// A single-node server receives its own records: they go to the local
// receive queue. Another node is reached through the cluster's messaging,
// which does not exist yet.
void post_local(int node, ModiMsg *m) {
  if (node == my_node_id) return deliver_modi_msg(m);
  modi_msg_free(m);
  zp_raise(ZP_ERROR, ERR_NODE_FAILED);
}

// The mount "/MODI": its directory, made when missing; without an entry the
// directory ./ZHOME/ZMODI is made and mounted.
bool make_modi_mount() {
  const char *os = find_path_map("/MODI");
  if (os == nullptr) {
    if (!check_dir("./ZHOME/ZMODI")) return false;
    add_mount("/MODI", "./ZHOME/ZMODI");
    // A mount of the server's own, as the mount file makes it at the next
    // start: a directory that cannot be dropped.
    for (DirEntry *m = fir_mount; m != nullptr; m = m->next)
      if (m->db_path != nullptr && std::strcmp(m->db_path, "/MODI") == 0) m->is_dir = m->is_sys = 1;
    os = find_path_map("/MODI");
    if (os == nullptr) os = "./ZHOME/ZMODI";
  }
  if (!check_dir(os)) return false;
  modi_os_root = os;
  return true;
}

// The logs of partition j from SYS_MODIFY_LOGS: database 0 is the shared
// partition log, any other database's log joins the list.
void open_modi_parti_logs(MLogParti *slot, int j) {
  ZPVar k = cata_int_key(j);
  CScanHold c(cscan_new(curr_mem(), 0, get_sys_table(0, "SYS_MODIFY_LOGS"), "PARTI_NO", &k, false));
  if (!c->begin()) return;
  ModiLog **tail = &slot->logs;
  while (*tail != nullptr) tail = &(*tail)->next;
  while (c->next()) {
    const int db = get_field_i4(c.get(), "DB_ID");
    const int fno = get_field_i4(c.get(), "MAX_FILE_NO");
    ModiLog *log = modi_log_open(db, static_cast<uint32_t>(j), static_cast<uint32_t>(fno));
    if (log == nullptr) continue;
    if (db < 1) {
      slot->shared = log;
    } else {
      *tail = log;
      tail = &log->next;
    }
  }
}

void record_max_fn(int db, int parti, int fno) {
  try {
    set_modify_log_max_fn(db, parti, fno);
  } catch (ZPEx &e) {
    reg_sys_trace("ZMODI", "record file number(DB_%d_%d_%d) failed,errno=%d", db, parti, fno, e.number);
    Thd *t = curr_thd();
    t->err_level = t->err_no = 0;
  }
}

}  // namespace mboot
using namespace mboot;

void init_capture_services() {
  init_modi_sender();
  // A server that is not part of a cluster is its own change-capture
  // server.
  modi_srv_tab[0] = {static_cast<uint16_t>(my_node_id > 0 ? my_node_id : 1), 1};
  modi_node_num = 1;
  modi_ddl_send_fn = modi_send_ddl_impl;
  modi_row_send_calls = {modi_send_insert_impl, modi_send_update_impl, modi_send_delete_impl};
  modi_ctls_fn = send_modify_ctls_impl;
  modi_record_max_fn = record_max_fn;
  thd_loop_tab[24] = modi_msg_handle_daem;
  thd_loop_tab[25] = modi_log_wrt_daem;
  bldin_capture_fns[0] = bldin_create_modify_source;
  bldin_capture_fns[1] = bldin_drop_modify_source;
  bldin_capture_fns[2] = bldin_create_subscriber;
  bldin_capture_fns[3] = bldin_drop_subscriber;
  bldin_capture_fns[4] = bldin_switch_file;
  bldin_capture_fns[5] = bldin_poll_modify_data;
  // Transactions whose records reached the files without a commit (a
  // failed commit, or the unfinished ones at boot) are noted for the poll.
  modi_ensure_root_fn = make_modi_mount;
  modi_trans_aborted_fn = modi_note_aborted;
  flush_modify_log_call = flush_modify_log_fn;
  drop_all_modify_info_fn = drop_all_modify_rows;
}

// Contract: the partitions' slots from modify_log_parti_num (every one major
// on a single server), each partition's logs reopened at the catalog's file
// numbers and appended to, then the receive thread and one writer per
// partition; the service counts as started once they run.
void open_modify_logs() {
  modi_thd_num = modify_log_parti_num < 1 ? 1 : (modify_log_parti_num > MODI_PARTI_MAX ? MODI_PARTI_MAX
                                                                                       : modify_log_parti_num);
  modi_pice_len = static_cast<int64_t>(modify_log_pice_len) * 1048576;
  if (!make_modi_mount()) zp_raise(ZP_ERROR, ERR_OPEN_FILE, "/MODI");
  modi_load_aborted();
  init_modi_log_hash_tab(8192);
  for (int j = 0; j < modi_thd_num; j++) {
    MLogParti &s = modi_partis[j];
    init_modi_parti(&s);
    s.partner = 0;
    s.major = true;
    open_modi_parti_logs(&s, j);
    s.active = true;
  }
  make_modi_srv_thds(modi_thd_num);
  modi_post_fn = post_local;
  modi_srv_started = true;
  init_modi_wlock_mgr();
}
