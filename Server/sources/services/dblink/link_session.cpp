// Link sessions of a server of this system: see link_session.h.
#include "services/dblink/link_session.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "services/dblink/fdb_session.h"
#include "services/dblink/link_client.h"
#include "services/dblink/remote_dml.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

enum { REMOTE_SQL_MAX = 1200 };

// The estimate of a table whose count is not known.
constexpr int64_t kUnknownRows = 16777216;

// Runs sql on s; the result, or null.
LinkResult *run(LinkSession *s, const char *sql) { return s->DirectExcute(const_cast<char *>(sql)); }

}  // namespace

// Rows left unread would stand before the next reply on the connection:
// a result given up before its end closes the connection (its session is
// of no further use) rather than read rows nobody wants.
ZeptResult::~ZeptResult() {
  if (res != nullptr && !res->at_end && res->conn != nullptr && res->conn->sock >= 0) {
    ::close(res->conn->sock);
    res->conn->sock = -1;
  }
  dl_free_result(res);
}

Record *ZeptResult::GetNextRecord() { return dl_next_record(res); }
Record *ZeptResult::GetNextRecordInto(Record *prev) { return dl_next_record_into(res, prev); }
int32_t ZeptResult::GetFieldNumber() { return res->col_count; }
const char *ZeptResult::GetColName(int i) { return dl_get_col_name(res, i); }
const char *ZeptResult::GetColTypeName(int i) { return dl_get_col_type_name(res, i); }
int32_t ZeptResult::GetColPreciScale(int i) { return i >= 0 && i < res->col_count ? res->columns[i]->modifier : 0; }

int32_t ZeptResult::GetEffectNum() {
  if (res == nullptr) return 0;
  if (res->kind == DL_KIND_UPDATE) return res->updated;
  if (res->kind == DL_KIND_DELETE) return res->deleted;
  return 1;
}

int32_t ZeptResult::GetResultType() { return res->kind; }
// The text of an error reply within the rows (the request's end clears
// the text of an error before it).
const char *ZeptResult::GetErrInfo() { return res->err_text; }
bool ZeptResult::ResultIsOk() { return res->ok; }

ZeptSession::~ZeptSession() {
  if (conn != nullptr) dl_close(conn);
}

bool ZeptSession::Login(const char *host, short port, const char *database, const char *user, const char *password,
                        const char *charset_name) {
  conn = dl_login(host, static_cast<uint16_t>(port), database, user, password, charset_name, nullptr, nullptr, 0,
                  false, true);
  return conn != nullptr;
}

bool ZeptSession::Login(char *, char *, char *, const char *, int) { return true; }

bool ZeptSession::ExecuteDml(char *) { zp_raise(ZP_ERROR, ERR_DBLINK_2049); }

// Contract: the text goes out in the link's character set; null without a
// login.
LinkResult *ZeptSession::DirectExcute(char *sql) {
  if (conn == nullptr) return nullptr;
  int n = 0;
  char *text = strconv(curr_mem(), &zp_charset_utf8_general_ci, conn->charset, sql, -1, &n);
  DBLkResult *r = nullptr;
  try {
    r = dl_direct_execute(conn, text);
  } catch (...) {
    mc_free(text);
    throw;
  }
  mc_free(text);
  return new ZeptResult(r);
}

// Contract: the columns of an empty SELECT of the table (191 naming it when
// the remote server refuses it), each named by the part after its last '.',
// typed by name (70 when no local type has that name); then the row count
// of a COUNT(*) when the peer answers it (16777216 when it answers without
// a row).
void ZeptSession::MakeRemoteTableFields(RemoteTable *rt) {
  char name[REMOTE_SQL_MAX] = {};
  remote_put_ident(name, 1024, rt->full_name != nullptr ? rt->full_name : rt->name, true);
  char sql[REMOTE_SQL_MAX + 64];
  std::snprintf(sql, sizeof sql, "select * from %s where 1=2", name);
  LinkResult *r = run(this, sql);
  if (r == nullptr || !r->ResultIsOk()) {
    delete r;
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, rt->full_name != nullptr ? rt->full_name : rt->name);
  }
  try {
    const int n = r->GetFieldNumber();
    rt->field_num = n;
    rt->fields = static_cast<Field *>(mc_alloc0(rt->mem, sizeof(Field) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
      Field &f = rt->fields[i];
      const char *cn = r->GetColName(i);
      const char *dot = cn != nullptr ? std::strrchr(cn, '.') : nullptr;
      f.name = mc_strdup(rt->mem, dot != nullptr ? dot + 1 : (cn != nullptr ? cn : ""));
      const char *tn = r->GetColTypeName(i);
      f.type_name = mc_strdup(rt->mem, tn);
      f.type = get_type(tn);
      if (f.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, f.type_name);
      f.varying = f.type->type_id == TID_CHAR;
      f.is_lob = f.type->type_id == TID_CLOB || f.type->type_id == TID_BLOB;
      f.scale = r->GetColPreciScale(i);
      f.stored_len = get_preset_dlen(f.type, f.scale);
    }
    dl_drain(static_cast<ZeptResult *>(r)->res);
  } catch (...) {
    delete r;
    throw;
  }
  delete r;
  std::snprintf(sql, sizeof sql, "select count(*) from %s", name);
  r = run(this, sql);
  if (r == nullptr) return;
  rt->record_num = kUnknownRows;
  try {
    if (r->ResultIsOk()) {
      if (Record *row = r->GetNextRecord()) {
        if (row->col_num > 0 && !var_is_null(&row->cols[0]) && row->cols[0].len == 8)
          std::memcpy(&rt->record_num, var_data(&row->cols[0]), 8);
        dl_free_record(row);
      }
      dl_drain(static_cast<ZeptResult *>(r)->res);
    }
  } catch (...) {
    delete r;
    throw;
  }
  delete r;
}

LinkSession *make_link_session(int db_type) {
  if (db_type == 1) return new ZeptSession();
  return new FDBSession();
}

void init_dblink() {
  link_session_calls.make = make_link_session;
  init_remote_dml();
}
