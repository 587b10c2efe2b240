// Remote tables over database links: see remote_table.h.
#include "catalog/remote_table.h"

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dblink.h"
#include "catalog/systab.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "types/zpvar.h"

LinkSessionCalls link_session_calls = {nullptr};

LinkResult::~LinkResult() = default;
LinkSession::~LinkSession() = default;
void LinkResult::SetFieldParam(int, const Field *) {}

Record *LinkResult::GetNextRecordInto(Record *prev) {
  if (prev != nullptr) {
    for (int i = 0; i < prev->col_num; i++) var_free(&prev->cols[i]);
    mc_free(prev);
  }
  return GetNextRecord();
}

void *LinkResult::operator new(size_t n) { return mc_alloc0(curr_mem(), n); }
void LinkResult::operator delete(void *p) { mc_free(p); }
void *LinkSession::operator new(size_t n) { return mc_alloc0(curr_mem(), n); }
void LinkSession::operator delete(void *p) { mc_free(p); }

namespace {

// Frees a link session when it goes out of scope, also while an error
// passes through.
struct SessionHold {
  LinkSession *s;
  ~SessionHold() { delete s; }
};

// A password read from the catalog, wiped when it goes out of scope.
struct PwdBuf {
  char text[160] = {};
  ~PwdBuf() { explicit_bzero(text, sizeof text); }
};

// A name the remote parser reads back unchanged without quotes: capital
// letters (lower-case ones would be folded), digits after the first,
// '_', '$' and '#'.
bool ident_char(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '#') return true;
  return !first && c >= '0' && c <= '9';
}

void put(char *out, size_t cap, size_t &n, char c) {
  if (n + 1 >= cap) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(cap - 1));
  out[n++] = c;
  out[n] = 0;
}

void put_one(char *out, size_t cap, size_t &n, const char *p, size_t len) {
  bool plain = len > 0;
  for (size_t i = 0; i < len && plain; i++) plain = ident_char(p[i], i == 0);
  if (plain) {
    for (size_t i = 0; i < len; i++) put(out, cap, n, p[i]);
    return;
  }
  put(out, cap, n, '"');
  for (size_t i = 0; i < len; i++) {
    if (p[i] == '"') put(out, cap, n, '"');
    put(out, cap, n, p[i]);
  }
  put(out, cap, n, '"');
}

}  // namespace

bool remote_plain_ident(const char *name) {
  if (name == nullptr || *name == 0) return false;
  for (const char *p = name; *p; ++p)
    if (!ident_char(*p, p == name)) return false;
  return true;
}

void remote_put_ident(char *out, size_t cap, const char *name, bool dotted) {
  size_t n = std::strlen(out);
  const char *p = name;
  for (;;) {
    const char *dot = dotted ? std::strchr(p, '.') : nullptr;
    size_t len = dot != nullptr ? static_cast<size_t>(dot - p) : std::strlen(p);
    put_one(out, cap, n, p, len);
    if (dot == nullptr) return;
    put(out, cap, n, '.');
    p = dot + 1;
  }
}

// Contract: the password comes out of the link's row deciphered only for
// the login and is wiped once the session has it sent; a link without one
// logs in with an empty password. A false login is 1167 naming the link.
void remote_login(LinkSession *s, int db, const char *link_name, int db_type, const char *host, int port,
                  const char *rdb_name, const char *user, const char *connect_str) {
  PwdBuf pwd;
  if (get_db_link_password(db, link_name, pwd.text, static_cast<int>(sizeof pwd.text)) < 0) pwd.text[0] = 0;
  const CharSet *cs = curr_thd()->sess_cset;
  const char *cs_name = cs != nullptr ? cs->charset_name : nullptr;
  bool ok;
  if (db_type == 1)
    ok = s->Login(host, static_cast<short>(port), rdb_name, user, pwd.text, cs_name);
  else
    ok = s->Login(const_cast<char *>(connect_str), const_cast<char *>(user), pwd.text, cs_name, db_type);
  if (!ok) zp_raise(ZP_ERROR, ERR_REMOTE_CONNECT, link_name);
}

void remote_login(LinkSession *s, int db, const RemoteTable *rt) {
  remote_login(s, db, rt->link_name, rt->db_type, rt->host, rt->port, rt->rdb_name, rt->user_name,
               rt->connect_str);
}

// Contract: the link's row by name (331 when none); a private link of
// another user is refused (168); the name splits at its last '.' into the
// remote schema and the table (a link of kind 3 without a schema takes
// the user name in capitals); a session of the link's kind logs in and
// describes the table, and is destroyed on every way out.
RemoteTable *open_remote_table(int db, const char *link_name, const char *name, LockT) {
  Thd *thd = curr_thd();
  MemCtx *parent = curr_mem();
  RemoteTable *rt = static_cast<RemoteTable *>(mc_alloc0(parent, sizeof(RemoteTable)));
  {
    ZPVar key = cata_str_key(link_name);
    CScanHold s(cscan_new(parent, db, get_sys_table(0, "SYS_DBLINKS"), "DBLK_NAME", &key, false));
    if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_DBLINK_EXIST, link_name);
    rt->mem = &create_link_mem(parent, false)->head;
    MemCtx *m = rt->mem;
    auto str = [&](const char *col) -> char * {
      if (cata_test_null(s.get(), col)) return nullptr;
      char *v = get_field_str(s.get(), col);
      return v != nullptr ? mc_strdup(m, v) : nullptr;
    };
    rt->db_id = db;
    rt->table_type = TAB_REMOTE;
    rt->host = str("IP");
    rt->port = cata_test_null(s.get(), "PORT") ? 0 : get_field_i4(s.get(), "PORT");
    rt->rdb_name = str("RDB_NAME");
    rt->user_name = str("USER_NAME");
    rt->db_type = get_field_i4(s.get(), "DB_TYPE");
    rt->connect_str = str("CONNECT_STR");
    rt->link_name = mc_strdup(m, link_name);
    rt->full_name = mc_strdup(m, name);
    rt->is_public = get_field_bool(s.get(), "IS_PUBLIC");
    rt->owner_id = get_field_oid(s.get(), "OWNER_ID");
    if (!rt->is_public && rt->owner_id != thd->user_id) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  const char *dot = std::strrchr(name, '.');
  if (dot != nullptr) {
    size_t n = static_cast<size_t>(dot - name);
    rt->remote_schema = static_cast<char *>(mc_alloc(rt->mem, n + 1));
    std::memcpy(rt->remote_schema, name, n);
    rt->remote_schema[n] = 0;
    rt->name = mc_strdup(rt->mem, dot + 1);
  } else {
    rt->name = mc_strdup(rt->mem, name);
    if (rt->db_type == 3 && rt->user_name != nullptr) {
      rt->remote_schema = mc_strdup(rt->mem, rt->user_name);
      for (char *p = rt->remote_schema; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  if (link_session_calls.make == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  SessionHold hold{link_session_calls.make(rt->db_type)};
  remote_login(hold.s, db, rt);
  hold.s->MakeRemoteTableFields(rt);
  return rt;
}
