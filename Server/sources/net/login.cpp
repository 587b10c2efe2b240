// The login handshake: encryption probes, the login packet, the checks and
// the answer.
#include "net/login.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "catalog/dbreg.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "crypto/crypto.h"
#include "crypto/mpi.h"
#include "crypto/tls_env.h"
#include "frame/process.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbuse.h"
#include "net/session.h"
#include "net/sessvar.h"
#include "net/trust.h"
#include "security/audit.h"
#include "security/users.h"
#include "txn/transctl.h"

namespace {

void send_fail(TcpDBC *t, const char *text) {
  int n = (int)std::strlen(text);
  uint8_t h[5] = {'F', (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
  try {
    dbc_send(&t->dbc, h, 5);
    dbc_send(&t->dbc, text, n);
    dbc_flush(&t->dbc);
  } catch (ZPEx &) {
  }
}

void release(TcpDBC *t) {
  dbc_unlink(&t->dbc);
  free_tcp_dbc(t);
}

void set_sock_timeout(int sock, int sec) {
  timeval tv{sec, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Handshakes running now, and their bound: a probe past it is refused, so
// that idle probes cannot take a thread each without limit.
constexpr int kMaxHandshakes = 32;
std::atomic<int> handshakes{0};

// The TLS or TLCP handshake, run on its own thread so that a slow client
// holds up neither its receive thread nor the other sessions; the socket's
// time-outs bound it by login_timeout. The record stays on its list in state
// 1, which the receive thread does not watch.
void handshake_thread(TcpDBC *t, void *ctx, int type, int thread_no) {
  DBC *d = &t->dbc;
  const char *fail = nullptr;
  void *h = zp_ssl.ssl_new(ctx);
  if (!h)
    fail = "Construct SSL structure failed";
  else if (zp_ssl.ssl_set_fd(h, t->sock) != 0)
    fail = "Bind socket with SSL structure failed";
  else if (zp_ssl.ssl_accept(h) != 0)
    fail = "Accept SSL connection failed";
  pthread_mutex_lock(&net_mutex[thread_no]);
  if (fail) {
    if (h) zp_ssl.ssl_free(h);
    reg_sys_trace("SSL_NET_ERR", "%s", fail);
    release(t);
  } else {
    set_sock_timeout(t->sock, nio_timeout);
    d->crypto_mode = type;
    d->tls = h;
    d->recv_state = DBC_NEW;
    __atomic_store_n(&d->last_active, sys_time, __ATOMIC_RELAXED);
    t->deadline_ms = net_now_ms() + (int64_t)login_timeout * 1000;
    net_note_deadline(thread_no, t->deadline_ms);
    net_watch(t);
  }
  pthread_mutex_unlock(&net_mutex[thread_no]);
  handshakes.fetch_sub(1);
}

int do_handshake_crypto_ssl(TcpDBC *t, void *ctx, int type) {
  DBC *d = &t->dbc;
  if (!zp_ssl.ssl_new || !zp_ssl.ssl_accept || !zp_ssl.ssl_set_fd || !ctx) {
    try {
      dbc_send(d, "K", 1);
      dbc_flush(d);
    } catch (ZPEx &) {
    }
    reg_sys_trace("SSL_NET_ERR", "%s", "No valid crypto SSL implementation");
    release(t);
    return 0;
  }
  if (handshakes.fetch_add(1) >= kMaxHandshakes) {
    handshakes.fetch_sub(1);
    reg_sys_trace("SSL_NET_ERR", "Too many handshakes at once (IP=%q)", (unsigned)d->client_ip);
    send_fail(t, "Connect exceeding");
    release(t);
    return 0;
  }
  try {
    dbc_send(d, "K", 1);
    dbc_flush(d);
  } catch (ZPEx &) {
    handshakes.fetch_sub(1);
    release(t);
    return 0;
  }
  d->recv_state = DBC_LOGGING;
  set_sock_timeout(t->sock, login_timeout);
  try {
    std::thread(handshake_thread, t, ctx, type, d->recv_thread).detach();
  } catch (std::exception &) {
    handshakes.fetch_sub(1);
    release(t);
  }
  return 0;
}

int probe_ssl(TcpDBC *t) {
  DBC *d = &t->dbc;
  uint32_t n[8], e[8], dd[8];
  std::memset(n, 0, sizeof n);
  std::memset(e, 0, sizeof e);
  std::memset(dd, 0, sizeof dd);
  if (GenerateRSAKeys(n, e, dd, 4) != 0) {
    // An unusable key pair would only make the login undecipherable.
    release(t);
    return 0;
  }
  std::memcpy(d->rsa_d, dd, sizeof dd);
  std::memcpy(d->rsa_n, n, sizeof n);
  explicit_bzero(dd, sizeof dd);
  uint8_t out[64];
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++) {
      out[i * 4 + k] = (uint8_t)(e[i] >> (8 * k));
      out[32 + i * 4 + k] = (uint8_t)(n[i] >> (8 * k));
    }
  if (send(t->sock, out, 64, MSG_NOSIGNAL) != 64) {
    release(t);
    return 0;
  }
  d->crypto_mode = CRYPTO_ZEPT;
  return 0;
}

}  // namespace

void rsa_decrypt(DBC *dbc, uint8_t *data, int length) {
  uint32_t c[8], m[8];
  static const uint32_t zero[8] = {0};
  int pos = 0;
  while (pos < length) {
    int r = length - pos < 32 ? length - pos : 32;
    uint8_t blk[32] = {0};
    std::memcpy(blk, data + pos, (size_t)r);
    for (int i = 0; i < 8; i++)
      c[i] = (uint32_t)blk[4 * i] | (uint32_t)blk[4 * i + 1] << 8 | (uint32_t)blk[4 * i + 2] << 16 |
             (uint32_t)blk[4 * i + 3] << 24;
    if (std::memcmp(dbc->rsa_n, zero, sizeof zero) == 0)
      std::memset(m, 0, sizeof m);
    else
      mpModExp(m, c, dbc->rsa_d, dbc->rsa_n, 8);
    for (int i = 0; i < 8; i++)
      for (int k = 0; k < 4; k++) blk[4 * i + k] = (uint8_t)(m[i] >> (8 * k));
    std::memcpy(data + pos, blk, (size_t)r);
    pos += r;
  }
}

namespace {
// Whether the login is SYSDBA's from this host: a loopback address (127/8,
// plain or IPv4-mapped, or ::1).
bool login_local_sysdba(const char *user, const uint8_t *addr) {
  return user && strcasecmp(user, "SYSDBA") == 0 && net_addr_loopback(addr);
}
}  // namespace

int check_login(int db_id, const char *user, const char *password, uint32_t peer_ip, int8_t *user_byte,
                QuotaCtl *quota) {
  if (db_id == 0 || !user || !*user || !password || !*password) return 0;
  int uid = 0;
  bool ok = false;
  try {
    ok = sys_check_login(db_id, user, password, peer_ip, &uid, user_byte, quota);
  } catch (ZPEx &) {
    reg_sys_trace("LOGIN", "login check exception");
    ok = false;
  }
  if (ok && quota->w[6] > 0 && !check_session_quota(db_id, user)) ok = false;
  Thd *thd = curr_thd();
  if (enable_audit && sys_state == 1) {
    const int id = ok ? uid : get_user_id(db_id, user);
    if (id > 0) audit_login(db_id, id, user, ok, peer_ip, ok ? nullptr : "login refused");
  }
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_msg[0] = 0;
  return ok ? uid : 0;
}

int build_tcp_dbc(TcpDBC *t, char *packet, int length, bool) {
  DBC *d = &t->dbc;
  if (length == 5 && strcasecmp(packet, "~ssl~") == 0) return probe_ssl(t);
  if (length == 5 && strcasecmp(packet, "~tls~") == 0) return do_handshake_crypto_ssl(t, tls_ctx, CRYPTO_TLS);
  if (length == 6 && strcasecmp(packet, "~tlcp~") == 0) return do_handshake_crypto_ssl(t, tlcp_ctx, CRYPTO_TLCP);
  MemCtx *mem = curr_mem();
  char *text = packet;
  int text_len = length;
  if (d->crypto_mode == CRYPTO_ZEPT) {
    if (length < 40) {
      release(t);
      return 0;
    }
    uint8_t *raw = reinterpret_cast<uint8_t *>(packet);
    rsa_decrypt(d, raw, length);
    init_turing_key(d, raw, 32);
    int blocks = (length - 32 + 31) / 32;
    text = static_cast<char *>(mc_alloc0(mem, (size_t)blocks * 30 + 1));
    text_len = 0;
    for (int b = 0; b < blocks; b++) {
      int off = 32 + 32 * b;
      int r = length - off < 30 ? length - off : 30;
      std::memcpy(text + text_len, raw + off, (size_t)r);
      text_len += r;
    }
    text[text_len] = 0;
    explicit_bzero(packet, (size_t)length);
  }
  // Zero bytes at the end close the text (and fill the last cipher block);
  // one before its last other byte would cut a value, say the password,
  // short where the tokenizer meets it: such a login is refused whole.
  while (text_len > 0 && text[text_len - 1] == 0) text_len--;
  if (std::memchr(text, 0, (size_t)text_len) != nullptr) {
    reg_sys_trace("LOGIN", "Login text holds a zero byte (IP=%q)", (unsigned)d->client_ip);
    explicit_bzero(text, (size_t)text_len);
    send_fail(t, "Login text holds a zero byte.");
    release(t);
    return 0;
  }
  d->recv_state = DBC_LOGGING;
  SessionParam sp;
  int user_id = 0;
  bool quota_taken = false;
  try {
    split_login(text, text_len, &sp);
  } catch (ZPEx &) {
    explicit_bzero(text, (size_t)text_len);
    release(t);
    return 0;
  }
  auto wipe_login = [&]() {
    explicit_bzero(text, (size_t)text_len);
    if (sp.password) explicit_bzero(sp.password, std::strlen(sp.password));
    explicit_bzero(d->password, sizeof d->password);
  };
  if (sp.bad_text) {
    // Bytes that are no text in the login's character set are never dropped
    // or replaced: such a login is refused.
    reg_sys_trace("LOGIN", "Login text not valid in its character set (IP=%q)", (unsigned)d->client_ip);
    wipe_login();
    send_fail(t, "Illegal user.");
    release(t);
    return 0;
  }
  int v = sp.version;
  if (v != 100 && v != 200 && v != 201 && v != 301 && v != 302 && v != 303) {
    reg_sys_trace("LOGIN", "Unsupported protocol (VERSION=%d IP=%q User=%s)", v, (unsigned)d->client_ip,
                  sp.user ? sp.user : "");
    wipe_login();
    send_fail(t, "Unsupported protocol");
    release(t);
    return 0;
  }
  const char *db = sp.database && *sp.database ? sp.database : "SYSTEM";
  if (!sp.user || !sp.password) {
    wipe_login();
    release(t);
    return 0;
  }
  int trust = check_trust_addr(db, sp.user, d->client_addr);
  if (!trust) {
    reg_sys_trace("LOGIN", "Trust check failed (IP=%q User=%s DB=%s).", (unsigned)d->client_ip, sp.user, db);
    wipe_login();
    release(t);
    return 0;
  }
  if (std::strlen(db) > 127 || std::strlen(sp.user) > 127 || std::strlen(sp.password) > 127) {
    wipe_login();
    release(t);
    return 0;
  }
  std::snprintf(d->user_name, sizeof d->user_name, "%s", sp.user);
  std::snprintf(d->cur_user_name, sizeof d->cur_user_name, "%s", sp.user);
  std::snprintf(d->password, sizeof d->password, "%s", sp.password);
  // The database by name (any letter case); an offline one cannot be
  // entered, and a failing look-up is answered like an unknown name.
  DBInfo dbinfo{};
  try {
    d->db_id = get_db_info(db, &dbinfo) && dbinfo.online ? dbinfo.db_id : 0;
  } catch (ZPEx &) {
    d->db_id = 0;
    Thd *thd = curr_thd();
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_msg[0] = 0;
  }
  d->trust = 0;
  if (d->db_id) {
    // After conn_fail_cnt recent failures of this user from this address
    // the login is refused unchecked (and not counted again), except for
    // SYSDBA from this host, so that the administrator is never locked out.
    const bool barred = test_forbid(d->client_addr, d->user_name) && !login_local_sysdba(d->user_name, d->client_addr);
    user_id = barred ? 0 : check_login(d->db_id, d->user_name, d->password, d->client_ip, &d->user_byte, &d->quota);
    if (!user_id) {
      if (trace_login && barred)
        reg_sys_trace("LOGIN", "Barred login (IP=%q User=%s DB=%s).", (unsigned)d->client_ip, d->user_name, db);
      else if (trace_login)
        reg_sys_trace("LOGIN", "Illegal login (IP=%q User=%s DB=%s).", (unsigned)d->client_ip, d->user_name, db);
      if (!barred) cache_add_forbid(d->client_addr, d->user_name);
    } else {
      quota_taken = d->quota.w[6] > 0;
      d->login_user_id = d->user_id = d->schema_id = user_id;
      d->trust = (uint8_t)trust;
      d->db_charset = dbinfo.charset != nullptr ? dbinfo.charset : &zp_charset_utf8_general_ci;
      sess_keep_password(d, d->password);
    }
  }
  // The session settings below still point into the login text, which is
  // about to be wiped with the password in it: keep copies of them.
  try {
    for (char **f : {&sp.charset, &sp.timezone, &sp.iso_level, &sp.app_name, &sp.keyword_filter, &sp.schema})
      if (*f) *f = mc_strdup(curr_mem(), *f);
  } catch (ZPEx &) {
    wipe_login();
    if (quota_taken) dec_session_num(d->db_id, d->user_name);
    d->trust = 0;
    release(t);
    return 0;
  }
  wipe_login();
  if (d->trust == 0) {
    if (d->db_id) {
      send_fail(t, "Illegal user.");
    } else {
      reg_sys_trace("LOGIN", "Open database failed (IP=%q User=%s DB=%s).", (unsigned)d->client_ip, d->user_name,
                    db);
      char msg[200];
      std::snprintf(msg, sizeof msg, "Cann't open database:%s", db);
      send_fail(t, msg);
    }
    release(t);
    return 0;
  }
  // Schemas come with the catalog: until then only the user's own default
  // schema exists. A login naming another one is refused rather than put
  // silently into the default schema.
  if (sp.schema && *sp.schema && strcasecmp(sp.schema, "DEFAULT") != 0 && strcasecmp(sp.schema, d->user_name) != 0) {
    char msg[200];
    std::snprintf(msg, sizeof msg, "Unknown schema:%.127s", sp.schema);
    send_fail(t, msg);
    if (quota_taken) dec_session_num(d->db_id, d->user_name);
    d->trust = 0;
    release(t);
    return 0;
  }
  try {
    d->login_time = sys_time;
    if (sp.charset && check_charset(sp.charset))
      std::snprintf(d->charset_name, sizeof d->charset_name, "%s", sp.charset);
    else
      std::snprintf(d->charset_name, sizeof d->charset_name, "%s", def_charset);
    if (sp.timezone && check_timez(sp.timezone))
      std::snprintf(d->timezone_name, sizeof d->timezone_name, "%s", sp.timezone);
    else
      std::snprintf(d->timezone_name, sizeof d->timezone_name, "%s", def_timezone ? def_timezone : "");
    std::snprintf(d->time_format, sizeof d->time_format, "%s", sp.time_format);
    if (sp.iso_level) {
      if (std::strcmp(sp.iso_level, "READ COMMITTED") == 0)
        d->iso_level = 1;
      else if (std::strcmp(sp.iso_level, "REPEATABLE READ") == 0)
        d->iso_level = 2;
      else if (std::strcmp(sp.iso_level, "SERIALIZABLE") == 0)
        d->iso_level = 3;
    } else {
      d->iso_level = def_iso_level;
    }
    d->policy = cache_get_usr_policy(d->db_id, d->user_name);
    d->encry_id = cache_get_usr_encry_id(d->db_id, d->user_name);
    d->logged_flag = 1;
    d->lock_timeout = sp.lock_timeout;
    d->proto_ver = sp.version;
    d->language = sp.language;
    d->opt_mode = sp.opt_mode;
    d->opt_level = sp.opt_level;
    d->result_char = sp.result_char;
    d->return_rowid = sp.return_rowid;
    d->return_schema = sp.return_schema;
    d->return_cursor_id = sp.return_cursor_id;
    d->lob_ret = sp.lob_ret;
    d->empty_str_as_null = sp.empty_str_as_null;
    d->auto_commit = sp.auto_commit;
    d->strict_commit = sp.strict_commit;
    d->compat_mode = (uint8_t)sp.compat_mode;
    d->binlog_off = sp.binlog_off;
    d->identity_mode = sp.identity_mode;
    if (sp.app_name) {
      std::memset(d->app_name, 0, sizeof d->app_name);
      std::memcpy(d->app_name, sp.app_name, std::min<size_t>(std::strlen(sp.app_name), 127));
    }
    if (d->keyword_filter) {
      mc_free(d->keyword_filter);
      d->keyword_filter = nullptr;
    }
    if (sp.keyword_filter) {
      size_t n = std::strlen(sp.keyword_filter);
      char *s = static_cast<char *>(mc_alloc(d->session_mem, n + 3));
      s[0] = ',';
      std::memcpy(s + 1, sp.keyword_filter, n);
      s[n + 1] = ',';
      s[n + 2] = 0;
      d->keyword_filter = s;
    }
    d->sess_cset = load_charset(d->charset_name);
    if (!d->sess_cset) zp_raise(ZP_ERROR, ERR_NO_CHAR_SET, d->charset_name);
    // The database's logon triggers come with the schema objects.
    d->recv_state = DBC_IDLE;
    if (d->proto_ver > 300) {
      static const uint8_t n0[5] = {'N', 0, 0, 0, 0};
      dbc_send(d, n0, 5);
    }
    dbc_send(d, "K", 1);
    dbc_flush(d);
  } catch (ZPEx &) {
    if (quota_taken) dec_session_num(d->db_id, d->user_name);
    d->trust = 0;
    release(t);
    return 0;
  }
  if (!d->alive) {
    dbc_unlink(d);
    delete_tcp_dbc(t);
    return 0;
  }
  return 1;
}
