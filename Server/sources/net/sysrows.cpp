// Row serialisation shared by the connection layer's system views, and
// the rows of SYS_SESSIONS.
#include "net/sysrows.h"

#include <cstdio>
#include <cstring>

#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "crypto/crypto.h"
#include "frame/cmdlog.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "net/session.h"
#include "parser/nodes.h"
#include "sql/prepare.h"
#include "storage/srow.h"
#include "txn/transctl.h"

SRow *row_make(MemCtx *ctx, ZPVar *vals, int n) {
  CurrMemScope mem_scope(ctx);
  int len = 0;
  SRow *r = make_srow(vals, n, len);
  for (int i = 0; i < n; i++) {
    var_free(&vals[i]);
    var_set_null(&vals[i]);
  }
  return r;
}

namespace {

enum { kStmtCut = 4096, kSqlColCut = 16384, kSessCols = 45 };

// A text that grows in ctx.
struct Buf {
  MemCtx *ctx;
  char *p = nullptr;
  size_t len = 0, cap = 0;
  void add(const char *s, size_t n) {
    if (len + n + 1 > cap) {
      size_t want = cap ? cap * 2 : 1024;
      while (want < len + n + 1) want *= 2;
      p = static_cast<char *>(mc_realloc(ctx, p, want));
      cap = want;
    }
    std::memcpy(p + len, s, n);
    len += n;
    p[len] = 0;
  }
  void add(const char *s) { add(s, std::strlen(s)); }
};

// What a row shows of one session, copied while its receive thread's mutex
// is held; names of the database and schema are looked up afterwards, away
// from the mutex, since they may read the catalog.
struct SessSnap {
  DBC d;  // the record's values; its pointers are not to be followed
  bool internal, on_act;
  bool has_trans, trans_open, in_cmd;
  int64_t trans_id, trans_start, cmd_start;
  int32_t cmd_id, trans_iso;
  bool trans_rdonly;
  int64_t mem_size;
  char *keyword_filter;
  char *sql;
  char *cipher;
};

void snap_session(MemCtx *ctx, DBC *d, bool internal, bool on_act, XVector<SessSnap *> &out) {
  SessSnap *s = static_cast<SessSnap *>(mc_alloc0(ctx, sizeof(SessSnap)));
  std::memcpy(&s->d, d, sizeof(DBC));
  // Nothing secret leaves the record through the copy.
  std::memset(s->d.password, 0, sizeof s->d.password);
  std::memset(s->d.kept_pwd, 0, sizeof s->d.kept_pwd);
  std::memset(s->d.rsa_d, 0, sizeof s->d.rsa_d);
  s->internal = internal;
  s->on_act = on_act;
  if (TransCtl *t = d->trans) {
    s->has_trans = true;
    s->trans_open = t->trans_id != 0;
    s->trans_id = static_cast<int64_t>(t->trans_id);
    s->trans_start = t->start_time;
    s->in_cmd = t->in_cmd != 0;
    s->cmd_start = t->cmd_time;
    s->cmd_id = t->cmd_id;
    s->trans_iso = t->iso_level;
    s->trans_rdonly = t->read_only_trans != 0;
  }
  // Both makers of session memory make a binned arena.
  if (d->session_mem) s->mem_size = reinterpret_cast<BinMem *>(d->session_mem)->bytes_held;
  if (d->keyword_filter) s->keyword_filter = mc_strdup(ctx, d->keyword_filter);
  if (d->prepares) {
    MutexGuard g(prep_mutex_of(d->sess_id));
    s->sql = prepared_stmts_text(ctx, d->prepares);
  }
  if (d->tls && zp_ssl.get_current_cipher_name) {
    const char *c = zp_ssl.get_current_cipher_name(d->tls);
    if (c) s->cipher = mc_strdup(ctx, c);
  }
  out.add(s);
}

const char *compat_name(int m) {
  static const char *const names[] = {"NONE", "ORACLE", "MYSQL", "POSTGRESQL"};
  return m >= 0 && m < 4 ? names[m] : "NONE";
}

const char *ssl_type_name(int m) {
  static const char *const names[] = {"NONE", "ZEPT", "TLS", "TLCP"};
  return m >= 0 && m < 4 ? names[m] : "UNKNOWN";
}

// The database's name, empty for database 0 or one not registered.
void db_name_of(int db_id, char *out, size_t size) {
  out[0] = 0;
  if (db_id == 0) return;
  DBInfo info{};
  if (get_db_info(db_id, info)) std::snprintf(out, size, "%s", info.name);
}

void fill_row(ZPVar *v, const SessSnap &s, const char *db_name, const char *schema) {
  const DBC &d = s.d;
  row_i4(&v[0], my_node_id);
  row_i4(&v[1], d.sess_id);
  row_i4(&v[2], d.login_user_id);
  row_text(&v[3], d.user_name);
  row_i4(&v[4], d.user_id);
  row_text(&v[5], d.cur_user_name);
  row_i4(&v[6], d.schema_id);
  row_text(&v[7], schema);
  row_i4(&v[8], d.db_id);
  row_text(&v[9], db_name);
  char ip[NET_ADDR_TEXT] = "";
  if (d.conn_kind == CONN_TCP) net_addr_text(d.client_addr, ip);
  row_text(&v[10], ip);
  row_i8(&v[11], d.login_time * 1000000);
  row_i8(&v[12], __atomic_load_n(&d.last_active, __ATOMIC_RELAXED) * 1000000);
  int status = d.recv_state + (d.alive ? 10 : 0);
  if (!s.internal) status += (d.trust ? 100 : 0) + (s.on_act ? 1000 : 0);
  row_i4(&v[13], status);
  if (s.trans_open) row_i8(&v[14], s.trans_id);
  if (s.has_trans) row_i4(&v[15], s.cmd_id);
  row_bool(&v[16], d.auto_commit != 0);
  if (s.has_trans) row_i4(&v[17], s.trans_iso);
  if (s.trans_open) row_i8(&v[18], s.trans_start * 1000000);
  if (s.has_trans && s.in_cmd) row_i8(&v[19], s.cmd_start * 1000000);
  row_i4(&v[20], d.quota.w[10]);
  row_i8(&v[21], s.mem_size);
  row_text(&v[22], d.charset_name);
  row_text(&v[23], d.timezone_name);
  row_text(&v[24], d.time_format);
  row_i4(&v[25], d.lock_timeout);
  row_bool(&v[26], d.strict_commit != 0);
  row_text(&v[27], d.result_char ? "CHAR" : "DEFAULT");
  row_text(&v[28], d.language == 1 ? "TSQL" : "PL/SQL");
  row_bool(&v[29], d.return_rowid != 0);
  row_bool(&v[30], d.return_schema != 0);
  row_bool(&v[31], d.return_cursor_id != 0);
  row_bool(&v[32], d.lob_ret != 0);
  row_bool(&v[33], d.empty_str_as_null != 0);
  char opt[32] = "ALL_ROWS";
  if (d.opt_mode != 0) std::snprintf(opt, sizeof opt, "FIRST_ROWS(%d)", d.opt_mode);
  row_text(&v[34], opt);
  row_text(&v[35], compat_name(d.compat_mode));
  row_i4(&v[36], d.filter_policy);
  if (s.has_trans) row_bool(&v[37], s.trans_rdonly);
  row_bool(&v[38], d.binlog_off != 0);
  row_text(&v[39], d.identity_mode == 1   ? "NULL_AS_AUTO_INCREMENT"
                   : d.identity_mode == 2 ? "ZERO_AS_AUTO_INCREMENT"
                                          : "DEFAULT");
  row_text(&v[40], d.app_name);
  row_text(&v[41], s.keyword_filter);
  row_text(&v[42], s.sql);
  row_text(&v[43], ssl_type_name(d.crypto_mode));
  row_text(&v[44], s.cipher);
}

}  // namespace

char *prepared_stmts_text(MemCtx *ctx, const List *first) {
  if (!first) return nullptr;
  Buf b{ctx};
  b.add("", 0);
  for (const List *c = first; c; c = c->next) {
    const PrepEntry *p = static_cast<const PrepEntry *>(lfirst(c));
    const char *text = p->text ? p->text : "";
    int len = 0;
    text = mask_secrets(ctx, text, static_cast<int>(std::strlen(text)), &len);
    b.add(p->name ? p->name : "");
    b.add(":", 1);
    if (len > kStmtCut) {
      b.add(text, kStmtCut);
      b.add("...", 3);
    } else {
      b.add(text, static_cast<size_t>(len));
    }
    b.add("\n", 1);
    if (b.len > kSqlColCut) {
      if (c->next) b.add("......", 6);
      break;
    }
  }
  return b.p;
}

// Contract: for every receive thread in turn, under its net_mutex (one at a
// time), the sessions of dbc_list, then act_dbc_list, then dbc_null_list are
// copied; the rows are built afterwards, where the database and schema names
// may be read from the catalog without a session list held. STATUS is the
// state, +10 when alive; client records add 100 when logged in and 1000 on
// the active list. Times are microseconds of the server clock.
void sys_sessions_rows_maker(MemCtx *ctx, XVector<SRow *> &rows, int only_user) {
  XVector<SessSnap *> snaps;
  for (int i = 0; i < net_thread_num(); i++) {
    MutexGuard g(&net_mutex[i]);
    for (DbcLink *l = dbc_list[i].next; l != &dbc_list[i]; l = l->next)
      snap_session(ctx, dbc_of_link(l), false, false, snaps);
    for (DbcLink *l = act_dbc_list[i].next; l != &act_dbc_list[i]; l = l->next)
      snap_session(ctx, dbc_of_link(l), false, true, snaps);
    for (DbcLink *l = dbc_null_list[i].next; l != &dbc_null_list[i]; l = l->next)
      snap_session(ctx, dbc_of_link(l), true, false, snaps);
  }
  ZPVar vals[kSessCols] = {};
  for (ZPVar &v : vals) var_set_null(&v);
  for (int k = 0; k < snaps.count; k++) {
    SessSnap *s = snaps[k];
    if (only_user < 0 || s->d.login_user_id == only_user || s->d.user_id == only_user) {
      char db_name[130];
      db_name_of(s->d.db_id, db_name, sizeof db_name);
      char *schema = nullptr;
      if (s->d.db_id != 0 && s->d.schema_id != 0 && db_name[0]) schema = get_schema_name(s->d.db_id, s->d.schema_id);
      fill_row(vals, *s, db_name, schema ? schema : "");
      rows.add(row_make(ctx, vals, kSessCols));
    }
    if (s->sql) mc_free(s->sql);
    if (s->keyword_filter) mc_free(s->keyword_filter);
    if (s->cipher) mc_free(s->cipher);
    mc_free(s);
  }
  snaps.clear();
}
