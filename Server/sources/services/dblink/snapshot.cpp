// Snapshot refresh: see snapshot.h.
#include "services/dblink/snapshot.h"

#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dblink.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "executor/syncscan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "services/dblink/link_client.h"
#include "storage/record.h"
#include "txn/lock.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// The server id a fast refresh announces: no node of this system sets one.
constexpr int32_t kServerId = 0;
constexpr uint64_t kSnapLockClass = 0x2000000000000000ull;
constexpr uint8_t kGiven = 0x02;  // the cell's "given" mark of a row change

// A password read from the catalog, wiped when it goes out of scope.
struct PwdBuf {
  char text[160] = {};
  ~PwdBuf() { explicit_bzero(text, sizeof text); }
};

// A link and its current result, released on every way out.
struct LinkHold {
  RDBC *c = nullptr;
  DBLkResult *r = nullptr;
  ~LinkHold() {
    dl_free_result(r);
    dl_close(c);
  }
};

struct RecHold {
  Record *rec = nullptr;
  ~RecHold() { dl_free_record(rec); }
};

// The lock of one snapshot, released when it goes out of scope.
struct SnapLock {
  uint64_t id;
  SnapLock(int db, int sid) : id(kSnapLockClass | static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 |
                                 static_cast<uint32_t>(sid)) {
    lock(id, LOCK_X, -1);
  }
  ~SnapLock() { unlock(id, LOCK_X); }
};

int64_t now_us() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
}

bool marker_is(const ZPVar *v, char c) {
  return !var_is_null(v) && v->len >= 1 && var_data(v)[0] == c && (v->len == 1 || var_data(v)[1] == 0);
}

// A record of t's columns taken over from row: table column i from row
// column first + i (dropped columns stay NULL), each marked as given.
Record *take_row(Table *t, Record *row, int first) {
  Record *rec = make_record(curr_mem(), t->field_num);
  for (int i = 0; i < t->field_num; i++) {
    if (t->fields[i].deleted || first + i >= row->col_num) continue;
    var_move(&rec->cols[i], &row->cols[first + i]);
    rec->cols[i].flags2 = static_cast<uint8_t>(rec->cols[i].flags2 | kGiven);
  }
  return rec;
}

// A cursor over the rows of t whose key columns (of x) hold rec's values.
CScan *key_cursor(Table *t, Index *x, Record *rec) {
  CScan *s = cscan_new(curr_mem(), 0, t, nullptr, nullptr, true);
  try {
    for (int k = 0; k < x->key_num; k++) {
      const int c = x->fields[k].field_no;
      s->add_key(t->fields[c].name, &rec->cols[c]);
    }
  } catch (...) {
    cscan_free(s);
    throw;
  }
  return s;
}

// Applies one change row of a fast refresh.
void apply_change(Table *t, Index *x, Record *row) {
  const bool plus = marker_is(&row->cols[0], '+');
  if (!plus && !marker_is(&row->cols[0], '-')) return;
  RecHold rec{take_row(t, row, 2)};
  CScanHold s(key_cursor(t, x, rec.rec));
  const bool found = s->begin() && s->next();
  if (!plus) {
    if (found) s->remove();
    return;
  }
  if (!found) {
    insert_table_row(t, rec.rec, 0);
    return;
  }
  // The key stays as it is.
  for (int k = 0; k < x->key_num; k++) {
    ZPVar &v = rec.rec->cols[x->fields[k].field_no];
    v.flags2 = static_cast<uint8_t>(v.flags2 & ~kGiven);
  }
  s->update(rec.rec);
}

// Empties t row by row in the caller's transaction (a rollback brings the
// rows back).
void delete_all_rows(Table *t) {
  CScanHold s(cscan_new(curr_mem(), 0, t, nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

void fast_refresh(int db, int sid, int owner, Table *t) {
  Index *x = snap_pick_index(t);
  ZPVar key = cata_int_key(sid);
  CScanHold srcs(cscan_new(curr_mem(), 0, get_sys_table(0, "SYS_SNAPSRCS"), "SNAPSHOT_ID", &key, true));
  if (!srcs->begin()) return;
  Table *st = get_sys_table(0, "SYS_SNAPSRCS");
  while (srcs->next()) {
    const int64_t last_trans = get_field_i8(srcs.get(), "LAST_TRANS_ID");
    const int64_t last_pos = get_field_i8(srcs.get(), "LAST_SYNC_POS");
    const char *link = get_field_str(srcs.get(), "DBLINK_NAME");
    const char *query = get_field_str(srcs.get(), "QUERY_STR");
    if (link == nullptr || query == nullptr) continue;
    LinkHold h;
    h.c = open_dblink(db, link, owner);
    if (h.c == nullptr) continue;
    char *text = snap_request_text(query, last_trans, last_pos);
    try {
      h.r = dl_direct_execute(h.c, text);
    } catch (...) {
      mc_free(text);
      throw;
    }
    mc_free(text);
    if (!h.r->ok || !check_snap_attr(t, h.r, true)) continue;
    SyncCtl pos{static_cast<uint64_t>(last_trans), 0, static_cast<uint64_t>(last_pos)};
    sync_table_data(h.r, t, x, pos);
    Record *rec = make_record(curr_mem(), st->field_num);
    RecHold hold{rec};
    set_field_i8(rec, st, "LAST_TRANS_ID", static_cast<long long>(pos.lower));
    set_field_i8(rec, st, "LAST_SYNC_POS", static_cast<long long>(pos.extra));
    srcs->update(rec);
  }
}

// Contract: the table is emptied once, when the first source has answered
// with a result that fits; a source whose link fails or whose result does
// not fit is passed over; an error reply among a source's rows raises 1323.
void full_refresh(int db, int sid, int owner, Table *t) {
  ZPVar key = cata_int_key(sid);
  CScanHold srcs(cscan_new(curr_mem(), 0, get_sys_table(0, "SYS_SNAPSRCS"), "SNAPSHOT_ID", &key, false));
  if (!srcs->begin()) return;
  bool emptied = false;
  while (srcs->next()) {
    const char *link = get_field_str(srcs.get(), "DBLINK_NAME");
    const char *query = get_field_str(srcs.get(), "QUERY_STR");
    if (link == nullptr || query == nullptr) continue;
    LinkHold h;
    h.c = open_dblink(db, link, owner);
    if (h.c == nullptr) continue;
    h.r = dl_direct_execute(h.c, query);
    if (!h.r->ok || !check_snap_attr(t, h.r, false)) continue;
    if (!emptied) {
      delete_all_rows(t);
      emptied = true;
    }
    while (Record *row = dl_next_record(h.r)) {
      RecHold got{row};
      RecHold rec{take_row(t, row, 0)};
      insert_table_row(t, rec.rec, 0);
    }
    if (!h.r->ok) zp_raise(ZP_ERROR, ERR_DBLINK_2045, h.r->err_text != nullptr ? h.r->err_text : link);
  }
}

}  // namespace

int64_t snap_next_start(int64_t start, int32_t period, int64_t now) {
  const int64_t step = period < 1 ? 600 : period;
  if (now < start) return start;
  const int64_t n = (now - start) / step + 1;
  return start + n * step;
}

char *snap_request_text(const char *query, int64_t last_trans, int64_t last_pos) {
  std::string t = query;
  char tail[128];
  std::snprintf(tail, sizeof tail, " FOR SNAPSHOT OF %d AFTER  %" PRId64 " START AT %" PRId64, kServerId, last_trans,
                last_pos);
  t += tail;
  return mc_strdup(curr_mem(), t.c_str());
}

Index *snap_pick_index(Table *t) {
  Index *best = nullptr;
  int best_score = 0;
  auto consider = [&](Index *x) {
    if (x == nullptr || x->index_type != IDX_BTREE || x->key_num < 1 || x->key_num > 9) return;
    const int score = x->is_primary ? 200 - 10 * x->key_num : x->is_unique ? 100 - 10 * x->key_num : 0;
    if (score > best_score) {
      best = x;
      best_score = score;
    }
  };
  if (t->table_type == TAB_IOT) consider(t->primary);
  foreach_cell(c, t->indexes) consider(static_cast<Index *>(lfirst(c)));
  if (best == nullptr) zp_raise(ZP_ERROR, ERR_NO_UNIQUE_IDX);
  return best;
}

// Contract: the link's row by name (null when none); a private link of
// another user than the snapshot's owner is refused (168); the password is
// read deciphered for the login only.
RDBC *open_dblink(int db_id, const char *link_name, int owner_id) {
  ZPVar key = cata_str_key(link_name);
  CScanHold s(cscan_new(curr_mem(), db_id, get_sys_table(0, "SYS_DBLINKS"), "DBLK_NAME", &key, false));
  if (!s->begin() || !s->next()) return nullptr;
  if (!get_field_bool(s.get(), "IS_PUBLIC") && get_field_oid(s.get(), "OWNER_ID") != owner_id)
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  auto str = [&](const char *col) -> std::string {
    if (cata_test_null(s.get(), col)) return std::string();
    const char *v = get_field_str(s.get(), col);
    return v != nullptr ? v : "";
  };
  const std::string ip = str("IP"), rdb = str("RDB_NAME"), user = str("USER_NAME");
  const int port = cata_test_null(s.get(), "PORT") ? 0 : get_field_i4(s.get(), "PORT");
  PwdBuf pwd;
  if (get_db_link_password(db_id, link_name, pwd.text, static_cast<int>(sizeof pwd.text)) < 0) pwd.text[0] = 0;
  const CharSet *cs = curr_thd()->sess_cset;
  return dl_login(ip.c_str(), static_cast<uint16_t>(port), rdb.c_str(), user.c_str(), pwd.text,
                  cs != nullptr ? cs->charset_name : nullptr, nullptr, nullptr, 0, false, true);
}

bool check_snap_attr(Table *t, DBLkResult *r, bool fast) {
  const int lead = fast ? 2 : 0;
  if (r->col_count != t->field_num + lead) return false;
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].type == nullptr || t->fields[i].type->type_id != dl_get_col_typeid(r, i + lead)) return false;
  return true;
}

void sync_table_data(DBLkResult *r, Table *t, Index *x, SyncCtl &pos) {
  const SyncCtl saved = pos;
  try {
    while (Record *row = dl_next_record(r)) {
      RecHold got{row};
      apply_change(t, x, row);
    }
  } catch (const ZPEx1 &) {
    try {
      dl_drain(r);
    } catch (const ZPEx1 &) {
    }
    pos = saved;
    Thd *thd = curr_thd();
    thd->err_level = thd->err_no = 0;
    return;
  }
  pos.lower = static_cast<uint64_t>(r->trailer_1);
  pos.extra = static_cast<uint64_t>(r->trailer_2);
}

void do_snapshot(int db_id) {
  Table *snaps = get_sys_table(0, "SYS_SNAPSHOTS");
  CScanHold s(cscan_new(curr_mem(), db_id, snaps, nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) {
    const int sid = get_field_i4(s.get(), "SNAPSHOT_ID");
    const int tid = get_field_i4(s.get(), "TABLE_ID");
    const int64_t start = get_field_i8(s.get(), "START_T");
    const int32_t period = get_field_i4(s.get(), "PERIOD");
    const int32_t mode = get_field_i4(s.get(), "REFRESH_MODE");
    const int owner = get_field_oid(s.get(), "USER_ID");
    SnapLock held(db_id, sid);
    Table *t = open_table(db_id, tid, LOCK_IX);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_ID_TAB_NO_EXIST, tid);
    if (mode == 1)
      fast_refresh(db_id, sid, owner, t);
    else
      full_refresh(db_id, sid, owner, t);
    Record *rec = make_record(curr_mem(), snaps->field_num);
    RecHold hold{rec};
    set_field_i8(rec, snaps, "START_T", snap_next_start(start, period, now_us()));
    s->update(rec);
  }
}
