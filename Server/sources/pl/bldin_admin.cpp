// The administration package's handlers (see bldin_admin.h).
#include "pl/bldin_admin.h"

#include <semaphore.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/idx_check.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "pl/bldin_args.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "storage/buffer.h"
#include "storage/mount.h"
#include "storage/txn_calls.h"
#include "types/zpvar.h"

namespace {

constexpr int kRelayTask = 22;
constexpr int kNameMax = 392, kPartMax = 128;

void out_zero(ZPVar *r) { bldin_out_i4(r, 0); }

// A node the self-tests may address: 1 to the node count, not 0 in its low
// 16 bits, running.
bool valid_node(int32_t n) {
  if (n < 1 || (n & 0xFFFF) == 0 || n > max_node_num) return false;
  if (clu_nodes == nullptr || n > clu_node_num) return n == my_node_id;
  return clu_nodes[n - 1].state == NODE_ALIVE;
}

bool any_null(SysFuncArgs *a, int n) {
  for (int i = 0; i < n; i++)
    if (bldin_null(a, i)) return true;
  return false;
}

// The message self-tests: the zero result for a missing argument, a node
// that is not valid or a size outside 32 .. the largest message; a valid
// node needs the cluster messages, which are not carried yet (245).
void message_test(SysFuncArgs *a, ZPVar *r, int required, int size_arg) {
  bldin_need_sysdba();
  if (any_null(a, required) || !valid_node(bldin_i4(a, 0))) return out_zero(r);
  if (size_arg >= 0) {
    const int32_t size = bldin_i4(a, size_arg);
    if (size < 32 || size > max_msg_size) return out_zero(r);
  }
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A UTF-8 text into the set of the session's values (the working set).
void set_session_text(ZPVar *v, const char *s) {
  const Thd *t = curr_thd();
  const CharSet *cs = t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci;
  const int n = static_cast<int>(std::strlen(s));
  if (n == 0) {
    bldin_out_bytes(v, "", 0);
    return;
  }
  int len = 0;
  char *c = strconv(curr_mem(), &zp_charset_utf8_general_ci, cs, s, n, &len);
  bldin_out_bytes(v, c, static_cast<uint32_t>(len));
  mc_free(c);
}

}  // namespace

// Contract (rounds): the hand-off latency of the task pool: a relay task
// (kind 22) waits on one semaphore and posts another, rounds times (at
// least 1); the text gives the rounds, the elapsed microseconds, per
// operation and per second. A relay that does not answer within 30 s
// ends the test with "timeout" (its record is then freed by the relay,
// should it ever end).
void bldin_test_sched1(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (bldin_null(a, 0)) return out_zero(r);
  int32_t rounds = bldin_i4(a, 0);
  if (rounds < 1) rounds = 1;
  // The record goes with the last of its two users: the relay may still be
  // inside its last post when this thread's last wait returns.
  struct Rec {
    sem_t a, b;
    SemRelay relay;
    std::atomic<int> users{2};
    static void drop(void *p) {
      auto *r = static_cast<Rec *>(p);
      if (r->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      sem_destroy(&r->a);
      sem_destroy(&r->b);
      delete r;
    }
  };
  auto *rec = new Rec;
  sem_init(&rec->a, 0, 0);
  sem_init(&rec->b, 0, 0);
  rec->relay = SemRelay{rounds, &rec->b, &rec->a, &Rec::drop, rec};
  add_task(kRelayTask, &rec->relay, 1, 0);
  const int64_t start = now_us();
  for (int32_t i = 0; i < rounds; i++) {
    sem_post(&rec->b);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 30;
    int rc;
    while ((rc = sem_timedwait(&rec->a, &until)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      Rec::drop(rec);
      bldin_out_bytes(r, "timeout", 7);
      return;
    }
  }
  const int64_t elapsed = now_us() - start + 1;
  Rec::drop(rec);
  char text[200];
  const int n = std::snprintf(text, sizeof text, "task number %lld,time %lld us,%lld us/op,%lld ops/sec,wait suspend %d",
                              static_cast<long long>(rounds), static_cast<long long>(elapsed),
                              static_cast<long long>(elapsed / rounds),
                              static_cast<long long>(static_cast<int64_t>(rounds) * 1000000 / elapsed), 0);
  bldin_out_bytes(r, text, static_cast<uint32_t>(n));
}

void bldin_test_ping_pong1(SysFuncArgs *a, ZPVar *r) { message_test(a, r, 2, -1); }
void bldin_test_ping_pong2(SysFuncArgs *a, ZPVar *r) { message_test(a, r, 3, 1); }

void bldin_test_ping_pong3(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (any_null(a, 5) || bldin_i4(a, 3) < 0 || bldin_i4(a, 3) > 3 || bldin_i4(a, 2) < 1) return out_zero(r);
  message_test(a, r, 5, 1);
}

void bldin_test_msg_send1(SysFuncArgs *a, ZPVar *r) { message_test(a, r, 3, 1); }
void bldin_test_msg_send2(SysFuncArgs *a, ZPVar *r) { message_test(a, r, 3, 1); }
void bldin_test_msg_send3(SysFuncArgs *a, ZPVar *r) { message_test(a, r, 3, 1); }

void bldin_test_rpc_send(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (any_null(a, 2) || !valid_node(bldin_i4(a, 0)) || bldin_i4(a, 1) < 1 || bldin_i4(a, 1) > 1000000)
    return out_zero(r);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_test_any(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (!bldin_null(a, 0) && !bldin_null(a, 1) && bldin_len(a, 0) <= 30) return;
  out_zero(r);
}

// Contract: the function name must be an identifier (letters, digits, '_',
// '$', '#', a dot between parts) and "SELECT name(args);" must fit 256
// bytes (578); running it is not built (245).
void bldin_test_function_execute(SysFuncArgs *a, ZPVar *r) {
  (void)r;
  bldin_need_sysdba();
  if (bldin_null(a, 1) || bldin_len(a, 1) == 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const uint8_t *n = bldin_bytes(a, 1);
  for (uint32_t i = 0; i < bldin_len(a, 1); i++) {
    const int c = n[i];
    const bool ok = std::isalnum(c) || c == '_' || c == '$' || c == '#' || (c == '.' && i > 0) || c >= 0x80;
    if (!ok || (i == 0 && std::isdigit(c))) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
  const uint32_t args = bldin_null(a, 2) ? 0 : bldin_len(a, 2);
  if (bldin_len(a, 1) + args + 11 > 255) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// Contract (table, index): the number of B-tree indexes checked (the
// named one, or all when the name is NULL); 0 when the table is NULL or
// does not open.
void bldin_check_index(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (bldin_null(a, 0)) return out_zero(r);
  char *name = bldin_utf8_arg(a, 0);
  Table *t = open_table(curr_thd()->db_id, name, LOCK_S, -1);
  if (t == nullptr) return out_zero(r);
  char *ix_name = bldin_utf8_arg(a, 1);
  int checked = 0;
  foreach_cell(c, t->indexes) {
    auto *ix = static_cast<Index *>(lfirst(c));
    if (ix->index_type != IDX_BTREE || ix->index_name == nullptr) continue;
    if (ix_name != nullptr &&
        (g_cata_caps ? strcasecmp(ix->index_name, ix_name) : std::strcmp(ix->index_name, ix_name)) != 0)
      continue;
    check_index(ix);
    checked++;
  }
  bldin_out_i4(r, checked);
}

// Contract: a single node holds every copy of every store, so no copy can
// move to another node: the result is "ERR:para error.".
void bldin_migrate_store(SysFuncArgs *, ZPVar *r) {
  bldin_need_sysdba();
  static const char kText[] = "ERR:para error.";
  bldin_out_bytes(r, kText, sizeof kText - 1);
}

// The store and space tools: arguments outside their ranges do nothing;
// the tools themselves are not built (245).
void bldin_invalid_store(SysFuncArgs *a, ZPVar *) {
  bldin_need_sysdba();
  if (any_null(a, 2) || bldin_i4(a, 0) < 35 || bldin_i4(a, 1) < 0 || bldin_i4(a, 1) > 2) return;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_get_ov_blk(SysFuncArgs *a, ZPVar *) {
  bldin_need_sysdba();
  if (bldin_null(a, 0) || bldin_i4(a, 0) < 35) return;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_invalid_space(SysFuncArgs *a, ZPVar *) {
  bldin_need_sysdba();
  if (bldin_null(a, 0) || bldin_i4(a, 0) < 1 || bldin_i4(a, 0) > 1024) return;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void bldin_eliminate_lru_buffer(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (bldin_null(a, 0)) return;
  bldin_out_i4(r, eliminate_lru_buffers(bldin_i4(a, 0)));
}

void bldin_open_table(int db, int schema, int table) {
  if (table >= 0) {
    open_table(db, table, LOCK_IS);
    return;
  }
  Table *sys = get_sys_table(0, "SYS_TABLES");
  ZPVar k = cata_int_key(schema);
  CScanHold s(schema >= 0 ? cscan_new(curr_mem(), db, sys, "SCHEMA_ID", &k, false)
                          : cscan_new(curr_mem(), db, sys, nullptr, nullptr, false));
  std::vector<int> ids;
  if (s->begin())
    while (s->next()) ids.push_back(get_field_i4(s.get(), "TABLE_ID"));
  for (int id : ids) open_table(db, id, LOCK_IS);
}

// Contract (name, node): 1179 for a NULL argument or an empty name, 305
// for a name of 392 bytes or more or a part of 128 or more; "*" is every
// table of the database, "schema.*" every table of the schema; a three-part
// name raises 578, four parts 279; 280 for an unknown schema, 191 for an
// unknown table. Node 0 or this node loads here; another node needs the
// remote calls (1274 unknown, 1125 otherwise); a negative node asks every
// other running node (none on a single node).
void bldin_open_table(SysFuncArgs *a, ZPVar *) {
  bldin_need_sysdba();
  if (bldin_null(a, 0) || bldin_null(a, 1) || bldin_len(a, 0) == 0) zp_raise(ZP_ERROR, ERR_ROUTINE_ARGS_NULL);
  if (bldin_len(a, 0) >= kNameMax) zp_raise(ZP_ERROR, NAME_TOO_LONG, kNameMax);
  const std::string name = bldin_utf8_arg(a, 0);
  const int32_t node = bldin_i4(a, 1);
  const Thd *thd = curr_thd();
  const int db = thd->db_id;
  int schema = -1, table = -1;
  if (name[0] != '*') {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
      const size_t dot = name.find('.', at);
      parts.push_back(name.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    if (parts.size() >= 4) zp_raise(ZP_ERROR, OBJ_NAME_ERR, name.c_str());
    for (const std::string &p : parts)
      if (p.size() >= static_cast<size_t>(kPartMax)) zp_raise(ZP_ERROR, NAME_TOO_LONG, kPartMax);
    if (parts.size() == 3) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    std::string tab = parts.back();
    if (parts.size() == 2) {
      schema = get_schema_id(db, parts[0].c_str());
      if (schema < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, parts[0].c_str());
    } else {
      schema = thd->schema_id;
    }
    if (tab != "*") {
      ObjInfo info = get_obj_info_nosyo(db, schema, tab.c_str());
      if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, tab.c_str());
      table = info.obj_id;
    }
  }
  if (node == 0 || node == my_node_id) {
    bldin_open_table(db, schema, table);
    return;
  }
  if (node < 0) return;  // every other running working node: a single node has none
  if (node > max_node_num || clu_nodes == nullptr || node > clu_node_num || clu_nodes[node - 1].node_id == 0)
    zp_raise(ZP_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
  zp_raise(ZP_ERROR, ERR_NODE_FAILED);
}

// Contract (directory path): NULL or no entries give NULL; the path is a
// database path mapped through the mounts ("/" lists the mounts); a ".."
// component is refused (1389). The result is a nested table of records
// (is-directory flag, name, operating-system path), texts in the session
// character set.
void dbms_file_list(SysFuncArgs *a, ZPVar *r) {
  bldin_need_sysdba();
  if (bldin_null(a, 0)) return;
  char *path = bldin_utf8_arg(a, 0);
  for (const char *p = path; (p = std::strstr(p, "..")) != nullptr; p += 2) {
    const bool starts = p == path || p[-1] == '/';
    const bool ends = p[2] == 0 || p[2] == '/';
    if (starts && ends) zp_raise(ZP_ERROR, ERR_INVALID_PATH, path);
  }
  DirList *list = get_dirs(path);
  if (list == nullptr || list->num <= 0) return;
  PlsTab *t = make_pls_tab(list->num, false, 1003);
  ZPVar hold{};
  pls_set_cell(&hold, reinterpret_cast<PlsObj *>(t), false);
  try {
    tab_append_r(t, 3, list->num, false);
    int i = 1;
    for (DirEntry *e = list->first; e != nullptr && i <= list->num; e = e->next, i++) {
      ZPVar *cell = nth_tab_member(t, i);
      auto *rec = static_cast<PlsRec *>(cell->val.ptr);
      ZPVar v{};
      bldin_out_bool(&v, e->is_dir != 0);
      set_rec_member(rec, 0, &v, PLS_STO_LOCAL);
      var_free(&v);
      set_session_text(&v, e->db_path != nullptr && e->name[0] == 0 ? e->db_path : e->name);
      set_rec_member(rec, 1, &v, PLS_STO_LOCAL);
      var_free(&v);
      set_session_text(&v, e->os_path != nullptr ? e->os_path : "");
      set_rec_member(rec, 2, &v, PLS_STO_LOCAL);
      var_free(&v);
    }
  } catch (...) {
    var_free(&hold);
    throw;
  }
  var_clear(r);
  var_move(r, &hold);
}
