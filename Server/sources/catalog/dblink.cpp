// Database links over SYS_DBLINKS.
#include "catalog/dblink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "catalog/cata_oid.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "crypto/seal.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_ddl.h"
#include "storage/record.h"
#include "storage/srow.h"

const DbLinkType dblink_sp_type[9] = {
    {1, "Zept", nullptr, nullptr, nullptr},       {2, "OZept", nullptr, nullptr, nullptr},
    {3, "Oracle", nullptr, nullptr, nullptr},     {4, "SQLServer", "MSSQL", nullptr, nullptr},
    {5, "MySQL", nullptr, nullptr, nullptr},      {6, "DB2", nullptr, nullptr, nullptr},
    {7, "PostgreSQL", nullptr, nullptr, nullptr}, {8, "SQLITE", nullptr, nullptr, nullptr},
    {9, "MARIADB", nullptr, nullptr, nullptr},
};

const char *dblink_key_path = "./SETUP/dblink.key";

namespace dblink_impl {

// The stored password column holds 128 bytes: the sealing's overhead leaves
// this much for the password itself.
enum { PWD_COL_LEN = 128, PWD_MAX = PWD_COL_LEN - SEAL_OVERHEAD };

Table *links() { return get_sys_table(0, "SYS_DBLINKS"); }

pthread_mutex_t key_lock = PTHREAD_MUTEX_INITIALIZER;
bool key_loaded = false;
uint8_t link_key[SEAL_KEY_LEN];

bool unhex(const char *s, uint8_t *out, int n) {
  for (int i = 0; i < 2 * n; i++) {
    char c = s[i];
    int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (x < 0) return false;
    if (i % 2 == 0)
      out[i / 2] = static_cast<uint8_t>(x << 4);
    else
      out[i / 2] = static_cast<uint8_t>(out[i / 2] | x);
  }
  return s[2 * n] == 0 || s[2 * n] == '\n';
}

// Contract: the key is read once from its file (64 hex digits); a missing
// file is made with a new random key, mode 0600, created exclusively so two
// processes never write two keys. A file that cannot be read or holds
// anything else raises 1121: making a new key would lose every stored
// password.
const uint8_t *server_key() {
  MutexGuard g(&key_lock);
  if (key_loaded) return link_key;
  int fd = open(dblink_key_path, O_RDONLY);
  if (fd < 0 && errno == ENOENT) {
    uint8_t k[SEAL_KEY_LEN];
    seal_random(k, SEAL_KEY_LEN);
    char line[2 * SEAL_KEY_LEN + 2];
    for (int i = 0; i < SEAL_KEY_LEN; i++) std::snprintf(line + 2 * i, 3, "%02x", k[i]);
    line[2 * SEAL_KEY_LEN] = '\n';
    std::string dir(dblink_key_path);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos) mkdir(dir.substr(0, slash).c_str(), 0700);
    int w = open(dblink_key_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    bool ok = w >= 0 && write(w, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1) && fsync(w) == 0;
    if (w >= 0) close(w);
    explicit_bzero(line, sizeof line);
    explicit_bzero(k, sizeof k);
    if (!ok && w >= 0) unlink(dblink_key_path);
    fd = open(dblink_key_path, O_RDONLY);
  }
  char buf[2 * SEAL_KEY_LEN + 2] = {};
  ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
  if (fd >= 0) close(fd);
  bool ok = n >= 2 * SEAL_KEY_LEN && unhex(buf, link_key, SEAL_KEY_LEN);
  explicit_bzero(buf, sizeof buf);
  if (!ok) zp_raise(ZP_ERROR, ERR_PWD_DECRYPT);
  key_loaded = true;
  return link_key;
}

bool is_loopback(in_addr_t a) { return (ntohl(a) >> 24) == 127; }

// The IPv4 addresses of a host name; false when it resolves to none.
template <class F>
bool each_ipv4(const char *host, F fn) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  for (addrinfo *p = res; p != nullptr; p = p->ai_next)
    fn(reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr.s_addr, p == res);
  freeaddrinfo(res);
  return true;
}

// Contract: the address is split in place into database, host and port
// ("db@host:port"; 287 without '@' or ':'; the port is the leading decimal
// digits, 0 when none). A link to this server itself (its own listen port
// on a loopback address or on an address of this host) would call back
// into the session that opens it: 141. A host name is resolved: none 287,
// 255.255.255.255 140.
void check_address(char *addr, char *&rdb, char *&host, int &port) {
  char *at = std::strchr(addr, '@');
  if (at == nullptr) zp_raise(ZP_ERROR, URL_FMT_ERR);
  *at = 0;
  rdb = addr;
  host = at + 1;
  char *colon = std::strchr(host, ':');
  if (colon == nullptr) zp_raise(ZP_ERROR, URL_FMT_ERR);
  *colon = 0;
  port = static_cast<int>(std::strtol(colon + 1, nullptr, 10));
  in_addr_t remote = inet_addr(host);
  if (remote != INADDR_NONE) {
    if (is_loopback(remote) && port == listen_port) zp_raise(ZP_ERROR, ERR_DBLINK_SELF);
  } else {
    bool first_all_ones = false;
    bool found = each_ipv4(host, [&](in_addr_t a, bool first) {
      if (first) {
        remote = a;
        first_all_ones = a == INADDR_NONE;
      }
    });
    if (!found) zp_raise(ZP_ERROR, URL_FMT_ERR);
    if (first_all_ones) zp_raise(ZP_ERROR, ERR_URL_NOT_FOUND, static_cast<const char *>(host));
    if (is_loopback(remote) && port == listen_port) zp_raise(ZP_ERROR, ERR_DBLINK_SELF);
  }
  char self[257] = {};
  if (port == listen_port && gethostname(self, sizeof self - 1) == 0) {
    bool own = false;
    each_ipv4(self, [&](in_addr_t a, bool) { own = own || a == remote; });
    if (own) zp_raise(ZP_ERROR, ERR_DBLINK_SELF);
  }
}

// Opens a cursor on the links of db named name (for update or not).
CScan *link_scan(int db, const char *name, bool for_update, ZPVar &key) {
  key = cata_str_key(name);
  return cscan_new(curr_mem(), db, links(), "DBLK_NAME", &key, for_update);
}

void remove_all(CScan *s, bool private_only) {
  if (!s->begin()) return;
  while (s->next())
    if (!private_only || get_field_oid(s, "IS_PUBLIC") == 0) s->remove();
}

// Makes ctx the thread's current context while rows are made in it.
struct InCtx {
  Thd *thd;
  MemCtx *saved;
  explicit InCtx(MemCtx *ctx) : thd(curr_thd()), saved(thd->curr_mem) { thd->curr_mem = ctx; }
  ~InCtx() { thd->curr_mem = saved; }
};

}  // namespace dblink_impl

using namespace dblink_impl;

void dblink_forget_key() {
  MutexGuard g(&key_lock);
  explicit_bzero(link_key, sizeof link_key);
  key_loaded = false;
}

int dblink_type_id(const char *type_name) {
  if (type_name == nullptr || type_name[0] == 0) return 1;
  int by_alias = 0;
  for (const DbLinkType &t : dblink_sp_type) {
    if (strcasecmp(t.name, type_name) == 0) return t.type_id;
    if (t.alias != nullptr && strcasecmp(t.alias, type_name) == 0) by_alias = t.type_id;
  }
  if (by_alias == 0) zp_raise(ZP_ERROR, ERR_PARSE);
  return by_alias;
}

bool check_db_link(int db, const char *name) {
  ZPVar key;
  CScanHold s(link_scan(db, name, false, key));
  return s->begin();
}

// Contract: the name must be free (261) and the id is taken from the
// database's object counter before the address is examined; then the row
// as written, with the password sealed under the server key (NULL when
// none) and the owner 0 for a public link, else the current user.
void reg_db_link(int db, const char *name, char *address, const char *user, const char *password,
                 const char *connect_str, int db_type, bool is_public) {
  if (check_db_link(db, name)) zp_raise(ZP_ERROR, ERR_SYNC_LINK_EXIST, name);
  int id = alloc_oid(db);
  char *rdb = nullptr, *host = nullptr;
  int port = 0;
  if (address != nullptr) check_address(address, rdb, host, port);
  int pwd_len = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
  if (pwd_len > PWD_MAX) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(PWD_MAX));
  Table *t = links();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_oid(rec, t, "DB_ID", db);
  set_field_oid(rec, t, "DBLK_ID", id);
  set_field_i4(rec, t, "DB_TYPE", db_type);
  set_field_str(rec, t, "DBLK_NAME", name);
  if (address != nullptr) {
    set_field_str(rec, t, "RDB_NAME", rdb);
    set_field_str(rec, t, "IP", host);
  }
  if (port > 0) set_field_i4(rec, t, "PORT", port);
  set_field_str(rec, t, "USER_NAME", user);
  if (password != nullptr) {
    uint8_t sealed[PWD_COL_LEN];
    int n = seal_bytes(server_key(), password, pwd_len, sealed);
    set_field_data(rec, t, "PASSWORD", sealed, n);
  }
  if (connect_str != nullptr) set_field_str(rec, t, "CONNECT_STR", connect_str);
  set_field_bool(rec, t, "IS_PUBLIC", is_public ? 1 : 0);
  set_field_oid(rec, t, "OWNER_ID", is_public ? 0 : curr_thd()->user_id);
  insert_table_row(t, rec, 0);
}

void cre_db_link(int db, const CreateLinkStmt *st) {
  constexpr int8_t kObjLink = 12;
  constexpr int kActCreate = 10;
  if (!sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, kObjLink, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  int type = dblink_type_id(st->link_type);
  char *address = st->target != nullptr ? mc_strdup(curr_mem(), st->target) : nullptr;
  reg_db_link(db, st->link, address, st->user, st->password, st->using_str, type, st->is_public != 0);
}

void drop_db_link(int db, const char *name, bool public_forbidden) {
  ZPVar key;
  CScanHold s(link_scan(db, name, true, key));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_DBLINK_EXIST, name);
  bool is_public = get_field_oid(s.get(), "IS_PUBLIC") != 0;
  int owner = get_field_oid(s.get(), "OWNER_ID");
  if (is_public ? public_forbidden : owner != curr_thd()->user_id) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  s->remove();
}

void drop_db_links_user_private(int db, int user_id) {
  ZPVar key = cata_int_key(user_id);
  CScanHold s(cscan_new(curr_mem(), db, links(), "OWNER_ID", &key, true));
  remove_all(s.get(), true);
}

void drop_all_db_link(int db) {
  CScanHold s(cscan_new(curr_mem(), db, links(), nullptr, nullptr, true));
  remove_all(s.get(), false);
}

int get_db_link_password(int db, const char *name, char *out, int cap) {
  ZPVar key;
  CScanHold s(link_scan(db, name, false, key));
  if (!s->begin() || !s->next() || cata_test_null(s.get(), "PASSWORD")) return -1;
  int len = get_field_len(s.get(), "PASSWORD");
  const auto *sealed = static_cast<const uint8_t *>(get_field_bin(s.get(), "PASSWORD"));
  uint8_t plain[PWD_COL_LEN];
  int n = unseal_bytes(server_key(), sealed, len, plain);
  if (n < 0 || n >= cap) {
    explicit_bzero(plain, sizeof plain);
    zp_raise(ZP_ERROR, ERR_PWD_DECRYPT);
  }
  std::memcpy(out, plain, static_cast<size_t>(n));
  out[n] = 0;
  explicit_bzero(plain, sizeof plain);
  return n;
}

void sys_dblink_sp_types_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  InCtx in(ctx);
  Table *t = get_sys_table(0, "SYS_DBLINK_SP_TYPES");
  for (const DbLinkType &d : dblink_sp_type) {
    Record *rec = make_record(ctx, t->field_num);
    set_field_oid(rec, t, "TYPE_ID", d.type_id);
    set_field_str(rec, t, "NAME", d.name);
    set_field_str(rec, t, "ALIAS_NAME", d.alias);
    set_field_str(rec, t, "FIRST_VERSION", d.first_version);
    set_field_str(rec, t, "LAST_VERSION", d.last_version);
    int len = 0;
    rows.add(make_srow(rec->cols, rec->col_num, len));
  }
}
