// The information result sets of SHOW; see show_info.h.
#include "sql/show_info.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "catalog/cata_dbcache.h"
#include "catalog/dbreg.h"
#include "charset/charset.h"
#include "executor/vtab_sysinfo.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/session_state.h"
#include "frame/sysvar_tab.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "security/users.h"
#include "types/reply.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

// Writes the result sets of SHOW's information entries straight to the client. The writers share
// one pattern: gather the figures, raise any error, send the header, then for each row a row byte
// followed by the values in header order. Small helpers turn C values into typed output, and a
// header's column list must match the writes below it in number, order and type, since nothing
// here checks that. show_setup differs: it hands one server parameter to a sender chosen by the
// parameter's kind.
const char *const show_old_version_text = "Zept SQL Server 12.0.0";
// A const at namespace scope is local to its unit by default; the extern declarations in
// show_info.h make these three linkable elsewhere. The digits agree with SHOW_VERSION_NUM there
// (12, 10, 007 give 1210007), so the two change together.
const char *const show_kernel_text = "12.10.7";
const char *const show_copyright_text = "Copyright (c) ZeptDB developers. All rights reserved.";

namespace {

constexpr int32_t kShowChar = TID_CHAR, kShowInt = TID_I4, kShowLong = TID_I8, kShowDt = TID_DT,
                  kShowBool = TID_BOOL;

// A header of fixed columns: modifier -1, flags 0.
struct ShowCol {
  const char *name;
  int32_t type_id;
};
// N is deduced from the braced list at the call, so the column count sent cannot drift from the
// list itself.
template <int N>
void show_header(SessionState *dbc, const ShowCol (&cols)[N]) {
  ReplyCol r[N];
  for (int i = 0; i < N; i++) r[i] = {cols[i].name, cols[i].type_id, -1, 0};
  reply_header(dbc, r, N);
}

// Starts a row. A row that is started must get all its values, so callers decide to skip an item
// before calling this.
void show_row(SessionState *dbc) { reply_byte(dbc, 'R'); }

// A value through the client output of its type (binary, or text under
// RESULT = CHAR).
void show_typed(SessionState *dbc, int32_t type_id, const void *bytes, uint32_t len) {
  // The type id indexes sys_dtypes directly, and len must be the width of that type: 4 for an I4,
  // 8 for an I8 or a DT. The variable is released once the output is done.
  ZPVar v{};
  var_set_bytes(&v, bytes, len);
  sys_dtypes[type_id]->output(&v, dbc);
  var_free(&v);
}
void show_int(SessionState *dbc, int32_t x) { show_typed(dbc, kShowInt, &x, 4); }
void show_long(SessionState *dbc, int64_t x) { show_typed(dbc, kShowLong, &x, 8); }
void show_dt(SessionState *dbc, int64_t us) { show_typed(dbc, kShowDt, &us, 8); }

// IPv6 bytes as eight groups of four lower-case hexadecimal digits.
void ipv6_text(const unsigned char *a, char *out, size_t cap) {
  // snprintf returns the length it wanted to write, so n may pass cap; the loop test then stops
  // before cap - n wraps around. A full address takes 8 * 4 digits and 7 colons, 39 characters.
  // Zero groups are not shortened: ::1 comes out as 0000:0000:0000:0000:0000:0000:0000:0001.
  size_t n = 0;
  for (int g = 0; g < 8 && n < cap; g++)
    n += static_cast<size_t>(std::snprintf(out + n, cap - n, g ? ":%02x%02x" : "%02x%02x", a[2 * g], a[2 * g + 1]));
}

// The addresses of host in one family, one row each, in resolver order.
void server_rows(SessionState *dbc, const char *host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo *res = nullptr;
  // The header is already out at this point, so a family that does not resolve adds no rows
  // instead of raising an error.
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return;
  for (addrinfo *a = res; a != nullptr; a = a->ai_next) {
    char text[64];
    if (a->ai_family == AF_INET) {
      // The address is stored in network order, so its bytes are already in printing order: 127 0
      // 0 1 gives 127.0.0.1.
      const unsigned char *b = reinterpret_cast<const unsigned char *>(
          &reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr);
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    } else if (a->ai_family == AF_INET6) {
      ipv6_text(reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr.s6_addr, text, sizeof text);
    } else {
      // Skipped before show_row, so no row is left without its values.
      continue;
    }
    show_row(dbc);
    reply_text(dbc, host);
    reply_text(dbc, text);
    show_int(dbc, listen_port);
  }
  freeaddrinfo(res);
}

}  // namespace

void send_server_info(SessionState *dbc) {
  // One byte larger than the size passed and zeroed, so the name stays terminated even when
  // gethostname cuts it at 256 bytes.
  char host[257] = {};
  if (gethostname(host, 256) != 0) zp_raise(ZP_ERROR, ERR_SERVER_INFO);
  show_header(dbc, {{"SERVER_NAME", kShowChar}, {"SERVER_IP", kShowChar}, {"SERVER_PORT", kShowInt}});
  server_rows(dbc, host, AF_INET);
  server_rows(dbc, host, AF_INET6);
}

// Contract: 603 without a current database, 563 when the cache does not
// hold it; the owner's name is "SYS" when no user has its id.
void send_db_info(SessionState *dbc) {
  // Both checks and the owner lookup run ahead of the header. The owner name belongs to this
  // function and is freed after the row; it is null when no user has the id.
  const int db = curr_thd()->db_id;
  if (db == 0) zp_raise(ZP_ERROR, ERR_NO_SYS_DB);
  DBInfo info{};
  if (!cache_get_dbinfo(db, info)) zp_raise(ZP_ERROR, ERR_DB_NOT_BOUND);
  char *owner = get_user_name(db, info.owner_id);
  show_header(dbc, {{"DB_NAME", kShowChar},
                    {"DB_ID", kShowInt},
                    {"DB_OWNER", kShowChar},
                    {"DB_CHARSET", kShowChar},
                    {"DB_TIMEZ", kShowChar}});
  show_row(dbc);
  reply_text(dbc, cata_name_shown(curr_mem(), info.name));
  show_int(dbc, info.db_id);
  reply_text(dbc, owner != nullptr ? cata_name_shown(curr_mem(), owner) : "SYS");
  reply_text(dbc, info.charset_name);
  reply_text(dbc, info.time_zone);
  if (owner != nullptr) mc_free(owner);
}

void send_charsets_info(SessionState *dbc) {
  show_header(dbc, {{"CHARSET_NAME", kShowChar},
                    {"COLLATE_NAME", kShowChar},
                    {"MAX_BYTES", kShowInt},
                    {"MIN_BYTES", kShowInt},
                    {"COMMENT", kShowChar}});
  // Stops at the first empty slot, so the table must be filled without gaps: a set placed after a
  // null slot would not be listed.
  for (int i = 0; i < SYS_CHARSET_SLOTS && sys_charsets[i] != nullptr; i++) {
    const CharSet *cs = sys_charsets[i];
    show_row(dbc);
    reply_text(dbc, cs->charset_name ? cs->charset_name : "");
    reply_text(dbc, cs->collation_name ? cs->collation_name : "");
    show_int(dbc, static_cast<int32_t>(cs->mbmaxlen));
    show_int(dbc, static_cast<int32_t>(cs->mbminlen));
    reply_text(dbc, cs->comment ? cs->comment : "");
  }
}

// The header has MEM_STATUS_COLS columns while the row walks the whole of m.v, so the array must
// have that many elements, in the order of mem_status_names.
void send_mem_state(SessionState *dbc) {
  MemStatus m;
  read_mem_status(m);
  ReplyCol cols[MEM_STATUS_COLS];
  for (int i = 0; i < MEM_STATUS_COLS; i++) cols[i] = {mem_status_names[i], kShowInt, -1, 0};
  reply_header(dbc, cols, MEM_STATUS_COLS);
  show_row(dbc);
  for (int32_t v : m.v) show_int(dbc, v);
}

// Contract: one row; CURR_T rounded down to the whole millisecond.
void send_run_info(SessionState *dbc) {
  // Read once into a local record; the row is then written from that copy.
  RunInfo r;
  read_run_info(r);
  show_header(dbc, {{"CURR_T", kShowDt},         {"REQ_N", kShowLong},        {"BUFF_R_N", kShowLong},
                    {"DISK_R_N", kShowLong},     {"DISK_R_BYTES", kShowLong}, {"DISK_W_N", kShowLong},
                    {"DISK_W_BYTES", kShowLong}, {"NET_R_BYTES", kShowLong},  {"NET_W_BYTES", kShowLong},
                    {"LOCK_REQ_N", kShowLong},   {"DEAD_LOCK_N", kShowLong},  {"S_LOCK_N", kShowInt},
                    {"X_LOCK_N", kShowInt},      {"IS_LOCK_N", kShowInt},     {"IX_LOCK_N", kShowInt},
                    {"SIX_LOCK_N", kShowInt},    {"LOCK_WAIT_N", kShowInt},   {"ACT_TRANS_NUM", kShowInt},
                    {"MIN_TRANS_ID", kShowLong}, {"MAX_TRANS_ID", kShowLong}, {"XLOG_WPOS", kShowLong},
                    {"XLOG_CKPT", kShowLong},    {"SEND_MSG_N", kShowLong},   {"RECV_MSG_N", kShowLong},
                    {"DELAY_STO_N", kShowLong},  {"DROPED_STO_N", kShowLong}, {"FREE_STO_N", kShowLong}});
  show_row(dbc);
  // Division truncates toward zero, so a negative time with a remainder needs one step down. 1999
  // gives 1 and is sent as 1000; -1500 gives -1, is lowered to -2 and is sent as -2000.
  int64_t ms = r.curr_t / 1000;
  if (r.curr_t % 1000 < 0) ms--;
  show_dt(dbc, ms * 1000);
  for (int64_t v : {r.req_n, r.buff_r_n, r.disk_r_n, r.disk_r_bytes, r.disk_w_n, r.disk_w_bytes, r.net_r_bytes,
                    r.net_w_bytes, r.lock_req_n, r.dead_lock_n})
    show_long(dbc, v);
  // Fills the five columns S_LOCK_N to SIX_LOCK_N, so the array must hold five counts in the order
  // S, X, IS, IX, SIX.
  for (int32_t v : r.lock_mode_n) show_int(dbc, v);
  show_int(dbc, r.lock_wait_n);
  show_int(dbc, r.act_trans_num);
  for (int64_t v : {r.min_trans_id, r.max_trans_id, r.xlog_wpos, r.xlog_ckpt, r.send_msg_n, r.recv_msg_n,
                    r.delay_sto_n, r.droped_sto_n, r.free_sto_n})
    show_long(dbc, v);
}

// One row from a single read of the control record: four 64-bit values, three 32-bit ones and two
// times, in header order.
void send_ctl_info(SessionState *dbc) {
  CtlInfo k;
  read_ctl_info(k);
  show_header(dbc, {{"TRANS_ID", kShowLong},
                    {"CHKPT_XPOS", kShowLong},
                    {"RESTORE_XPOS", kShowLong},
                    {"REPAIR_XPOS", kShowLong},
                    {"LAST_XFN", kShowInt},
                    {"MIN_RESTORE_XFN", kShowInt},
                    {"MIN_REPAIR_XFN", kShowInt},
                    {"FIRST_T", kShowDt},
                    {"LAST_T", kShowDt}});
  show_row(dbc);
  show_long(dbc, k.trans_id);
  show_long(dbc, k.chkpt_xpos);
  show_long(dbc, k.restore_xpos);
  show_long(dbc, k.repair_xpos);
  show_int(dbc, k.last_xfn);
  show_int(dbc, k.min_restore_xfn);
  show_int(dbc, k.min_repair_xfn);
  show_dt(dbc, k.first_t);
  show_dt(dbc, k.last_t);
}

// Contract: the load figures are refreshed first; one row per node slot
// with a node id, in slot order.
void send_cluster_info(SessionState *dbc) {
  refresh_nodes_load();
  show_header(dbc, {{"NODE_ID", kShowInt},
                    {"RACK_NO", kShowInt},
                    {"NODE_IP", kShowChar},
                    {"NODE_TYPE", kShowInt},
                    {"NODE_STATE", kShowInt},
                    {"LPU_NUM", kShowInt},
                    {"STORE_WEIGHT", kShowInt},
                    {"STORE_NUM", kShowInt},
                    {"MAJOR_NUM", kShowInt},
                    {"CPU_LOAD", kShowInt},
                    {"PROTO_VERSION", kShowInt},
                    {"MAX_MSG_SIZE", kShowInt},
                    {"BOOT_TIME", kShowDt},
                    {"ZONE_NODE_STATE", kShowInt}});
  // Without a node table the result is the header alone.
  for (int i = 0; i < clu_node_num && clu_nodes != nullptr; i++) {
    const CluNode &n = clu_nodes[i];
    // Free slots can lie between used ones, so they are passed over and the scan goes on to
    // clu_node_num.
    if (n.node_id == 0) continue;
    char addr[NODE_ADDR_LIST_MAX];
    node_addr_list(n, addr, sizeof addr);
    show_row(dbc);
    show_int(dbc, n.node_id);
    show_int(dbc, n.rack);
    reply_text(dbc, addr);
    show_int(dbc, static_cast<int32_t>(n.flags));
    // The cast to a signed byte makes a state of 255 show as -1; zone_flags below is treated
    // alike.
    show_int(dbc, static_cast<int8_t>(n.state));
    show_int(dbc, n.lpu);
    show_int(dbc, n.store_weight);
    show_int(dbc, n.store_num);
    show_int(dbc, n.major_num);
    show_int(dbc, n.cpu_load);
    // This and the message size are this server's own values, the same in each row, not figures of
    // the node.
    show_int(dbc, SHOW_PROTO_VERSION);
    show_int(dbc, max_msg_size);
    show_dt(dbc, n.boot_time);
    show_int(dbc, static_cast<int8_t>(n.zone_flags));
  }
}

void send_variable_info(SessionState *dbc) {
  show_header(dbc, {{"VAR_NAME", kShowChar}, {"IS_GLOBAL", kShowBool}, {"ACCESS", kShowChar}, {"DESCRI", kShowChar}});
  for (const SysVarEntry &e : sys_var_tab) {
    show_row(dbc);
    reply_text(dbc, e.name);
    reply_bool_value(dbc, e.is_global != 0);
    reply_text(dbc, e.read_only ? "R" : "R/W");
    reply_text(dbc, e.descri);
  }
  // Must follow the loop: the parameters continue the same result set under the four columns
  // announced above.
  show_setups(dbc);
}

void send_exclude_errno(SessionState *dbc) {
  show_header(dbc, {{"ERR_NO", kShowInt}});
  for (int n = 0; n < 1280; n++) {
    // One bit per error number, lowest bit first: 1125 is bit 5 of byte 140. The 1280 numbers take
    // 160 bytes. The atomic load allows for a concurrent change of the table, but the byte is
    // loaded again for each number, so the list is not a snapshot of one moment.
    const uint8_t byte = __atomic_load_n(&g_ex_errno_tab[n / 8], __ATOMIC_RELAXED);
    if ((byte >> (n % 8)) & 1) {
      show_row(dbc);
      show_int(dbc, n);
    }
  }
}

// Contract: the parameter's value typed by its kind (BOOLEAN, DOUBLE,
// INTEGER, CHAR); false when no parameter has the name.
bool show_setup(SessionState *dbc, const char *name) {
  // A parameter without a target counts as unknown, and so does one of a kind not handled below;
  // neither sends anything.
  const GlobalVar *row = find_setup(name);
  if (row == nullptr || row->target == nullptr) return false;
  // The kind letter decides how the untyped target is read, so it must agree with the variable's
  // real type.
  switch (row->range.type) {
    case 'b': send_bool_var(dbc, name, *static_cast<const bool *>(row->target)); break;
    case 'i': send_int_var(dbc, name, *static_cast<const int *>(row->target)); break;
    case 'f': send_double_var(dbc, name, *static_cast<const double *>(row->target)); break;
    case 's': {
      // The target is the address of a char pointer, hence the extra dereference. A null string is
      // sent as empty text.
      const char *v = *static_cast<const char *const *>(row->target);
      send_str_var(dbc, name, v != nullptr ? v : "");
      break;
    }
    default: return false;
  }
  return true;
}
