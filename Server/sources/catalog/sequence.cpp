// Sequences over SYS_SEQUENCES; see sequence.h.
#include "catalog/sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <unistd.h>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/heap_table.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "storage/datafile.h"
#include "storage/heap_change.h"
#include "storage/heap_seq.h"
#include "storage/record.h"
#include "storage/txn_calls.h"
#include "storage/undo_item.h"
#include "txn/glock.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/xlog.h"
#include "types/seq_func.h"

namespace seq_impl {

constexpr int kMaxIdent = 128;
constexpr int64_t kI8Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI8Max = std::numeric_limits<int64_t>::max();
constexpr int8_t kObjSeq = OBJ_SEQUENCE;
constexpr int kActCreate = 10, kActAlter = 26, kActDrop = 32;

Table *seq_table() { return get_sys_table(0, "SYS_SEQUENCES"); }

// The open sequences by (database, id), under tab_lock: shared for look-ups
// (every draw makes one), exclusive to add or remove an entry. The draws of
// one sequence are serialised by its own mutex only.
//
// A record's lifetime is counted in `pins`: the table's own reference (1
// from its creation) plus one per draw running on it. The record of a
// dropped named sequence loses the table's reference at the drop's commit
// (it left the table at the drop), and whoever takes the count to 0 frees
// it. A draw pins only a record it finds in the table under the shared
// lock, so the count is still at least 1 when it adds its pin. Nothing else
// holds a record without the sequence's object lock. Records of identity
// sequences stay: a table's identity column may hold one after it was
// closed.
pthread_rwlock_t tab_lock = PTHREAD_RWLOCK_INITIALIZER;

struct TabRead {
  TabRead() { pthread_rwlock_rdlock(&tab_lock); }
  ~TabRead() { pthread_rwlock_unlock(&tab_lock); }
  TabRead(const TabRead &) = delete;
  TabRead &operator=(const TabRead &) = delete;
};

struct TabWrite {
  TabWrite() { pthread_rwlock_wrlock(&tab_lock); }
  ~TabWrite() { pthread_rwlock_unlock(&tab_lock); }
  TabWrite(const TabWrite &) = delete;
  TabWrite &operator=(const TabWrite &) = delete;
};
std::unordered_map<uint64_t, Sequence *> &open_tab() {
  static std::unordered_map<uint64_t, Sequence *> tab;
  return tab;
}
uint64_t tab_key(int db, int id) {
  return static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 | static_cast<uint32_t>(id);
}

CScan *row_scan(int db, int id, bool for_update, ZPVar &key) {
  key = cata_int_key(id);
  return cscan_new(curr_mem(), db, seq_table(), "SEQ_ID", &key, for_update);
}

// The attributes of the cursor's current row into seq.
void read_row(CScan *s, Sequence *seq) {
  seq->curr_val = get_field_i8(s, "CURR_VAL");
  seq->max_val = get_field_i8(s, "MAX_VAL");
  seq->min_val = get_field_i8(s, "MIN_VAL");
  seq->step_val = get_field_i8(s, "STEP_VAL");
  seq->cache_val = get_field_i4(s, "CACHE_VAL");
  seq->cycle = get_field_bool(s, "IS_CYCLE");
  const ZPVar *r = &s->values()[s->nvals - 2];
  ROWID rowid{};
  if (!var_is_null(r)) std::memcpy(&rowid, var_data(r), r->len < sizeof rowid ? r->len : sizeof rowid);
  seq->row_pos = rowid.pos;
}

// Reloads the attributes and the row position from the stored row; false
// when the row is gone.
bool reload(Sequence *seq) {
  ZPVar key;
  CScanHold s(row_scan(seq->head.db_id, seq->head.obj_id, false, key));
  if (!s->begin() || !s->next()) return false;
  read_row(s.get(), seq);
  seq->stale = false;
  return true;
}

// The session's last values: a list in the session's memory.
struct LastVal {
  int32_t db, id;
  int64_t value;
  LastVal *next;
};

void remember_value(const Sequence *seq, int64_t v) {
  SessionState *ss = curr_thd()->conn;
  if (ss == nullptr || ss->session_mem == nullptr) return;
  for (auto *p = static_cast<LastVal *>(ss->seq_vals); p != nullptr; p = p->next)
    if (p->db == seq->head.db_id && p->id == seq->head.obj_id) {
      p->value = v;
      return;
    }
  auto *p = static_cast<LastVal *>(mc_alloc0(ss->session_mem, sizeof(LastVal)));
  p->db = seq->head.db_id;
  p->id = seq->head.obj_id;
  p->value = v;
  p->next = static_cast<LastVal *>(ss->seq_vals);
  ss->seq_vals = p;
}

// The transaction that drew from a reservation makes its redo durable at
// commit (txn/trans_model.cpp).
void note_reservation(uint64_t pos) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr && pos > c->seq_redo_pos) c->seq_redo_pos = pos;
}

[[noreturn]] void raise_exhausted(const Sequence *seq) {
  zp_raise(ZP_ERROR, static_cast<ZPErrNo>(SEQ_EXHAUSTED), seq->head.name != nullptr ? seq->head.name : "");
}

// Contract: a new range from the stored row (1204 when exhausted); a copy
// that is not the major one is retried a few times. The range is handed out
// with the attributes it was reserved with, read under the block lock (a
// reload reads the row in the drawing transaction's snapshot, which may
// predate an ALTER). The redo position of the reservation is kept with the
// range (everything registered so far when the record was not placed in
// the stream yet).
void reserve(Sequence *seq) {
  if (seq->stale && !reload(seq)) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, seq->head.name);
  const uint32_t gno = row_pos_store(seq->row_pos);
  for (int attempt = 0;; attempt++) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *st = rowop_major_store(gno, node, sto);
    if (st == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    long long first = 0;
    uint64_t pos = 0;
    SeqRowAttr attr{};
    int rc = alloc_seq_cache(st, row_pos_blk(seq->row_pos), row_pos_slot(seq->row_pos), first, &pos, &attr);
    if (rc == SEQ_EXHAUSTED) raise_exhausted(seq);
    if (rc == SEQ_DROPPED) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, seq->head.name);
    if (rc != 0) {
      if (attempt < 100) continue;
      zp_raise(ZP_ERROR, static_cast<ZPErrNo>(HEAP_NOT_MAJOR));
    }
    if (pos == 0) {
      const uint64_t put = xlog_put_pos;
      pos = put > 0 ? put - 1 : 0;
    }
    seq->step_val = attr.step;
    seq->min_val = attr.min;
    seq->max_val = attr.max;
    seq->cache_val = attr.cache;
    seq->cycle = attr.cycle;
    seq->next = first;
    seq->left = seq->cache_val > 0 ? seq->cache_val : 1;
    seq->resv_pos = pos;
    return;
  }
}

Sequence *new_sequence(int db, int id) {
  MemCtx *m = &cata_mem.head;
  auto *seq = static_cast<Sequence *>(mc_alloc0(m, sizeof(Sequence)));
  seq->head.obj_id = id;
  seq->head.db_id = db;
  seq->head.obj_type = OBJ_SEQUENCE;
  seq->pins = 1;  // the open table's reference
  pthread_mutex_init(&seq->mu, nullptr);
  return seq;
}

int64_t parse_i8(const char *text, const char *what) {
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0) zp_raise(ZP_ERROR, ERR_SEQ_7013, what);
  return v;
}

char *dup_part(const char *b, size_t n) {
  auto *p = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(p, b, n);
  p[n] = 0;
  return p;
}

void free_record(Sequence *seq) {
  pthread_mutex_destroy(&seq->mu);
  mc_free(seq->head.name);
  mc_free(seq);
}

// Drops one reference of the record; the last one frees it.
void unpin_record(Sequence *seq) {
  if (__atomic_sub_fetch(&seq->pins, 1, __ATOMIC_ACQ_REL) == 0) free_record(seq);
}

// Commit hook of a drop: the record, out of the open table since the drop,
// loses the table's reference; it goes now, or with its last draw's pin.
void retire_record(void *arg, bool) {
  auto *seq = static_cast<Sequence *>(arg);
  seq->retired = true;
  unpin_record(seq);
}

// The open sequence of that id with a pin that keeps its record, or null.
Sequence *pin_sequence(int db, int id) {
  for (int attempt = 0; attempt < 2; attempt++) {
    {
      TabRead g;
      auto it = open_tab().find(tab_key(db, id));
      if (it != open_tab().end()) {
        __atomic_add_fetch(&it->second->pins, 1, __ATOMIC_RELAXED);
        return it->second;
      }
    }
    if (open_sequence(db, id) == nullptr) return nullptr;
  }
  return nullptr;
}

struct SeqPin {
  Sequence *seq;
  ~SeqPin() { unpin_record(seq); }
};

// Deletes the row, the object record and the dependencies, and closes the
// open sequence; a named one's record is freed at commit.
void remove_rows(int db, int id) {
  ZPVar key;
  {
    CScanHold s(row_scan(db, id, true, key));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_obj_info(db, id);
  remove_depend(db, id);
  Sequence *seq = nullptr;
  {
    TabWrite g;
    (void)cache_remove_obj(db, id);
    auto it = open_tab().find(tab_key(db, id));
    if (it == open_tab().end()) return;
    seq = it->second;
    seq->head.dropped = true;
    open_tab().erase(it);
  }
  const TransCtl *c = curr_thd()->curr_trans;
  if (!seq->head.is_sys && c != nullptr && c->active) on_trans_commit(retire_record, seq);
}

// Whether a draw that needs a new range must wait: an ALTER of another
// transaction changed the row and that transaction is still active (a
// range reserved now would be written into the altered row, and the
// ALTER's rollback would put back the value from before it). An ended
// ALTER is forgotten. The caller holds seq->mu.
bool alter_pending(Sequence *seq) {
  if (seq->alter_tid == 0) return false;
  const TransCtl *c = curr_thd()->curr_trans;
  if ((c == nullptr || c->trans_id != seq->alter_tid) && trans_id_in_hash(seq->alter_tid)) return true;
  seq->alter_tid = 0;
  return false;
}

bool seq_next_call(int db, int id, int64_t &value) {
  Sequence *seq = pin_sequence(db, id);
  if (seq == nullptr) return false;
  SeqPin pin{seq};
  value = get_next_seq_val(seq);
  return true;
}

// CURRVAL's name: "name" in the current schema or "schema.name".
int64_t seq_last_call(const char *text, int len) {
  char *name = dup_part(text, static_cast<size_t>(len));
  Thd *thd = curr_thd();
  int schema = thd->schema_id;
  if (name[0] == '.') zp_raise(ZP_ERROR, static_cast<ZPErrNo>(103));
  if (char *dot = std::strchr(name, '.')) {
    *dot = 0;
    if (std::strlen(name) >= kMaxIdent) zp_raise(ZP_ERROR, NAME_TOO_LONG, kMaxIdent);
    schema = get_schema_id(thd->db_id, name);
    if (schema == 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, static_cast<const char *>(name));
    name = dot + 1;
  }
  ObjInfo info = get_obj_info_nosyo(thd->db_id, schema, name);
  if (info.obj_type != OBJ_SEQUENCE) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, static_cast<const char *>(name));
  return get_last_seq_val(info);
}

}  // namespace seq_impl

using namespace seq_impl;

SeqName split_seq_name(int db, const char *written) {
  const char *parts[4] = {};
  size_t lens[4] = {};
  int n = 0;
  const char *p = written;
  while (true) {
    const char *dot = std::strchr(p, '.');
    if (n == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, written);
    parts[n] = p;
    lens[n] = dot != nullptr ? static_cast<size_t>(dot - p) : std::strlen(p);
    n++;
    if (dot == nullptr) break;
    p = dot + 1;
  }
  for (int i = 0; i < n; i++)
    if (lens[i] >= kMaxIdent) zp_raise(ZP_ERROR, NAME_TOO_LONG, kMaxIdent);
  SeqName r{};
  r.name = dup_part(parts[n - 1], lens[n - 1]);
  if (r.name[0] == 0) zp_raise(ZP_ERROR, OBJ_NAME_ERR, written);
  if (n >= 2) {
    r.schema = dup_part(parts[n - 2], lens[n - 2]);
    r.schema_id = get_schema_id(db, r.schema);
    if (r.schema_id <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, static_cast<const char *>(r.schema));
  } else {
    r.schema_id = curr_thd()->schema_id;
  }
  return r;
}

Sequence *open_sequence(int db, int seq_id) {
  {
    TabRead g;
    auto it = open_tab().find(tab_key(db, seq_id));
    if (it != open_tab().end()) return it->second;
  }
  ZPVar key;
  CScanHold s(row_scan(db, seq_id, false, key));
  if (!s->begin() || !s->next()) return nullptr;
  Sequence *seq = new_sequence(db, seq_id);
  read_row(s.get(), seq);
  seq->head.schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  seq->head.owner_id = get_field_i4(s.get(), "USER_ID");
  seq->head.is_sys = get_field_bool(s.get(), "IS_SYS");
  const char *nm = get_field_str(s.get(), "SEQ_NAME");
  seq->head.name = mc_strdup(&cata_mem.head, nm != nullptr ? nm : "");
  TabWrite g;
  auto [it, added] = open_tab().emplace(tab_key(db, seq_id), seq);
  if (!added) free_record(seq);  // another session opened it meanwhile
  return it->second;
}

namespace seq_impl {

// The caller holds the sequence's object lock. The row read now decides:
// gone, any record of the id left in the open table goes (the table's
// reference with it) and the result is null; there, the record (the one
// open, else a new one) is cached under its name and id.
Sequence *open_and_cache(int db, int seq_id) {
  bool found = false;
  {
    ZPVar key;
    CScanHold s(row_scan(db, seq_id, false, key));
    found = s->begin() && s->next();
  }
  if (!found) {
    Sequence *stale = nullptr;
    {
      TabWrite g;
      auto it = open_tab().find(tab_key(db, seq_id));
      if (it != open_tab().end() && !it->second->head.is_sys) {
        stale = it->second;
        stale->head.dropped = true;
        open_tab().erase(it);
      }
    }
    if (stale != nullptr) unpin_record(stale);
    return nullptr;
  }
  Sequence *seq = open_sequence(db, seq_id);
  if (seq == nullptr) return nullptr;
  TabWrite g;
  auto it = open_tab().find(tab_key(db, seq_id));
  if (it != open_tab().end() && it->second == seq) cache_add_obj(db, seq->head.schema_id, seq->head.name, &seq->head);
  return seq;
}

}  // namespace seq_impl

Sequence *open_sequence(int db, int seq_id, int mode) {
  if (mode != LOCK_NONE) glock(tab_obj_lock_id(db, seq_id), static_cast<LockT>(mode), -1);
  return open_sequence(db, seq_id);
}

// Contract: the sequence of that name, found in the catalog cache when a
// locked open put it there, else through SYS_OBJECTS. After a cache miss,
// and only under the object lock, the stored row is read again and the
// record enters the cache under its name and id: with the lock held no drop
// of the sequence is under way, so the row read is the settled truth. A
// record left in the open table by a draw that opened it without the lock
// while a drop ran is taken out when its row is gone (the name then answers
// "no such sequence", and a sequence made again under the name is found).
// Unlocked opens never add to the cache, so a name entry is never made from
// a row a running drop is deleting; the drop takes the entry out with the
// record (remove_rows), and a rolled-back create closes it (undo item 113).
Sequence *open_sequence(int db, int schema_id, const char *name, int mode) {
  if (schema_id <= 0) schema_id = curr_thd()->schema_id;
  ObjInfo info{};
  const bool cached = cache_get_obj_info(db, schema_id, name, info);
  if (!cached) info = get_obj_info_nosyo(db, schema_id, name);
  if (info.obj_type != OBJ_SEQUENCE) return nullptr;
  if (mode != LOCK_NONE) glock(tab_obj_lock_id(db, info.obj_id), static_cast<LockT>(mode), -1);
  if (cached || mode == LOCK_NONE) return open_sequence(db, info.obj_id);
  return open_and_cache(db, info.obj_id);
}

// Contract: under the sequence's mutex, the next value of the range; an
// empty range reserves a new one, once no ALTER of another transaction is
// pending (the mutex is let go while waiting, so that the ALTER's end never
// waits for it). A value outside [min, max] ends the range: with cycling
// the next reservation starts over (the stored value was reset by the
// reservation), without it the sequence is exhausted (1204), and stays so.
long long get_next_seq_val(Sequence *seq) {
  // A serial column whose sequence row is missing has none.
  if (seq == nullptr) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, "");
  int64_t v = 0;
  uint64_t pos = 0;
  {
    MutexGuard g(&seq->mu);
    if (seq->temp) {
      v = seq->next;
      if (__builtin_add_overflow(seq->next, seq->step_val, &seq->next)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(SEQ_EXHAUSTED), "");
      return v;
    }
    while ((seq->left <= 0 || seq->stale) && alter_pending(seq)) {
      g.unlock();
      usleep(1000);
      g.lock();
    }
    for (int tries = 0;; tries++) {
      if (seq->left <= 0 || seq->stale) reserve(seq);
      v = seq->next;
      seq->left--;
      if (__builtin_add_overflow(seq->next, seq->step_val, &seq->next)) seq->left = 0;
      if (v >= seq->min_val && v <= seq->max_val) break;
      seq->left = 0;
      if (!seq->cycle || tries > 2) raise_exhausted(seq);
    }
    pos = seq->resv_pos;
  }
  note_reservation(pos);
  remember_value(seq, v);
  return v;
}

long long get_last_seq_val(const ObjInfo &info) {
  Thd *thd = curr_thd();
  SessionState *ss = thd->conn;
  if (ss != nullptr)
    for (auto *p = static_cast<LastVal *>(ss->seq_vals); p != nullptr; p = p->next)
      if (p->db == thd->db_id && p->id == info.obj_id) return p->value;
  zp_raise(ZP_ERROR, ERR_SESS_SEQ_CURRVAL_INVALID);
}

void close_sequence(ZPDBObj *obj) {
  if (obj == nullptr) return;
  TabWrite g;
  if (cache_get_obj(obj->db_id, obj->obj_id) == obj) (void)cache_remove_obj(obj->db_id, obj->obj_id);
  auto it = open_tab().find(tab_key(obj->db_id, obj->obj_id));
  if (it != open_tab().end() && it->second == reinterpret_cast<Sequence *>(obj)) open_tab().erase(it);
}

void get_sequence_attr(int db, int seq_id, long long &current, long long &step) {
  current = 1;
  step = 1;
  ZPVar key;
  CScanHold s(row_scan(db, seq_id, false, key));
  if (!s->begin() || !s->next()) return;
  current = get_field_i8(s.get(), "CURR_VAL");
  step = get_field_i8(s.get(), "STEP_VAL");
}

Sequence *create_temp_sequence(MemCtx *ctx, long long start, long long step) {
  auto *seq = static_cast<Sequence *>(mc_alloc0(ctx, sizeof(Sequence)));
  seq->head.obj_type = OBJ_SEQUENCE;
  seq->temp = true;
  seq->next = start;
  seq->step_val = step;
  seq->min_val = kI8Min;
  seq->max_val = kI8Max;
  pthread_mutex_init(&seq->mu, nullptr);
  return seq;
}

void check_sequence(const char *, int64_t start, int64_t min, int64_t max, int64_t step, int64_t cache, bool cycle) {
  if (max < min) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(862));
  if (start < min || start > max) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(958));
  check_sequence_span(min, max, step, cache, cycle);
}

void check_sequence_span(int64_t min, int64_t max, int64_t step, int64_t cache, bool cycle) {
  // The span and the steps in unsigned 128-bit arithmetic: no overflow.
  const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(max) - min);
  const unsigned __int128 mag = static_cast<unsigned __int128>(step < 0 ? -static_cast<__int128>(step) : step);
  if (mag > span) zp_raise(ZP_ERROR, ERR_SEQ_7015);
  if (cycle && cache > 1 && span < mag * static_cast<unsigned __int128>(cache - 1)) zp_raise(ZP_ERROR, ERR_SEQ_7012);
}

// Contract: a given name must be free in its schema (307, or with
// if_not_exists a notice and -1); no name takes the next object id and the
// name "$SYS_SEQ_<id>" in schema 1. The sequence's object lock (X), then
// the SYS_SEQUENCES row with every value column set (the reservations
// write them in place) and the SYS_OBJECTS row.
int cmd_create_sequence(int db, int schema_id, const char *name, int owner, bool cycle, int64_t start, int64_t min,
                        int64_t max, int64_t step, int64_t cache, bool is_sys, const char *comment,
                        bool if_not_exists) {
  Thd *thd = curr_thd();
  if (owner == 0) owner = thd->user_id;
  char buf[32];
  int id = 0;
  if (name == nullptr) {
    id = alloc_oid(db);
    std::snprintf(buf, sizeof buf, "$SYS_SEQ_%d", id);
    name = buf;
    schema_id = 1;
  } else {
    ObjInfo o = get_obj_info_nosyo(db, schema_id, name);
    if (o.obj_type != 0) {
      if (if_not_exists) {
        zp_notice(OBJ_EXIST, name);
        return -1;
      }
      zp_raise(ZP_ERROR, OBJ_EXIST, name);
    }
    id = alloc_oid(db);
  }
  check_sequence(name, start, min, max, step, cache, cycle);
  if (cache > std::numeric_limits<int32_t>::max()) zp_raise(ZP_ERROR, ERR_SEQ_7020, "CACHE");
  glock(tab_obj_lock_id(db, id), LOCK_X, -1);
  Table *t = seq_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_oid(rec, t, "DB_ID", db);
  set_field_oid(rec, t, "SCHEMA_ID", schema_id);
  set_field_oid(rec, t, "USER_ID", owner);
  set_field_oid(rec, t, "SEQ_ID", id);
  set_field_str(rec, t, "SEQ_NAME", name);
  set_field_bool(rec, t, "IS_CYCLE", cycle ? 1 : 0);
  set_field_bool(rec, t, "IS_ORDER", 0);
  set_field_i4(rec, t, "CACHE_VAL", static_cast<int>(cache));
  set_field_i8(rec, t, "CURR_VAL", start);
  set_field_i8(rec, t, "MAX_VAL", max);
  set_field_i8(rec, t, "MIN_VAL", min);
  set_field_i8(rec, t, "STEP_VAL", step);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_bool(rec, t, "VALID", 1);
  if (comment != nullptr && comment[0] != 0) set_field_dbstr(rec, t, "COMMENTS", comment);
  insert_table_row(t, rec, 0);
  reg_obj_info(db, owner, schema_id, id, name, OBJ_SEQUENCE, is_sys);
  // Should the creating transaction roll back, its undo closes whatever
  // opened the new sequence meanwhile, so the cache keeps no name of it.
  if (const TransCtl *c = thd->curr_trans; c != nullptr) {
    UndoOpenObj u{};
    u.h.h.type = UNDO_OPEN_OBJ;
    u.h.trans_id = c->trans_id;
    u.h.cmd_id = c->cmd_id;
    u.db_id = db;
    u.obj_id = id;
    log_undo_item(&u.h, sizeof u);
  }
  return id;
}

// Contract: increment 1 unless given (0: 1260); the bounds the 64-bit
// extremes, an ascending sequence starting at 1 at the least, a descending
// one at -1 at the most; the start at the bound the sequence leaves; cache
// 1 unless given (below 1: 1435); cycling only for CYCLE. Then the
// privilege (168) and the creation.
int cmd_create_sequence(const char *written, const SeqProp &prop, const char *comment, bool if_not_exists) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  SeqName sn = split_seq_name(db, written);
  int64_t step = prop.increment != nullptr ? parse_i8(prop.increment, "INCREMENT") : 1;
  if (step == 0) zp_raise(ZP_ERROR, ERR_SEQ_7013, "INCREMENT");
  int64_t min = kI8Min, max = kI8Max;
  if (prop.minimum != nullptr) min = parse_i8(prop.minimum, "MINVALUE");
  else if (step > 0) min = 1;
  if (prop.maximum != nullptr) max = parse_i8(prop.maximum, "MAXVALUE");
  else if (step < 0) max = -1;
  int64_t start = prop.start != nullptr ? parse_i8(prop.start, "START WITH") : (step > 0 ? min : max);
  int64_t cache = prop.cache != nullptr ? parse_i8(prop.cache, "CACHE") : 1;
  if (cache < 1) zp_raise(ZP_ERROR, ERR_SEQ_7020, "CACHE");
  const int schema_owner = sn.schema_id != thd->user_id ? get_schema_owner(db, sn.schema_id) : 0;
  const int owner = schema_owner > 0 ? schema_owner : thd->user_id;
  // Creating needs the create right as for any object of a schema, in one's
  // own schema too: the future owner is no right to create.
  if (!sys_check_auth(db, thd->user_id, 0, sn.schema_id, 0, kObjSeq, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  return cmd_create_sequence(db, sn.schema_id, sn.name, owner, prop.cycle == 1, start, min, max, step, cache, false,
                             comment, if_not_exists);
}

// Contract: under the sequence's mutex (no draw runs meanwhile), the stored
// row is read and only the given properties change: NOMAXVALUE the 64-bit
// maximum ascending, else -1; NOMINVALUE 1 ascending, else the 64-bit
// minimum; a new increment moves the current value by the difference of
// the steps (the value after the last one reserved, in the new step);
// START WITH sets the current value. The checks: 862; a START WITH outside
// the bounds, or a current value behind the bound the sequence starts from,
// or past a bound this ALTER gives for it to head for, 958 (a current value
// past the other bound only means the sequence is used up: its next draw
// gives 1204, or starts over with CYCLE); then the span checks. The row is
// updated; the open sequence gives up the rest of its range and reloads,
// and it reserves no range before this transaction has ended.
int cmd_alt_sequence(int db, const char *written, const SeqProp &prop) {
  Thd *thd = curr_thd();
  SeqName sn = split_seq_name(db, written);
  ObjInfo info = get_obj_info_nosyo(db, sn.schema_id, sn.name);
  if (info.obj_type != OBJ_SEQUENCE) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, static_cast<const char *>(sn.name));
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, kObjSeq, kActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  glock(tab_obj_lock_id(db, info.obj_id), LOCK_X, -1);
  Sequence *seq = open_sequence(db, info.obj_id);
  if (seq == nullptr) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, static_cast<const char *>(sn.name));
  MutexGuard g(&seq->mu);
  ZPVar key;
  CScanHold s(row_scan(db, info.obj_id, true, key));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, static_cast<const char *>(sn.name));
  int64_t step = get_field_i8(s.get(), "STEP_VAL");
  int64_t curr = get_field_i8(s.get(), "CURR_VAL");
  int64_t min = get_field_i8(s.get(), "MIN_VAL");
  int64_t max = get_field_i8(s.get(), "MAX_VAL");
  int64_t cache = get_field_i4(s.get(), "CACHE_VAL");
  bool cycle = get_field_bool(s.get(), "IS_CYCLE");
  int moved_out = 0;  // the moved value lies past the 64-bit range: 1 above it, -1 below it
  if (prop.increment != nullptr) {
    int64_t ns = parse_i8(prop.increment, "INCREMENT");
    if (ns == 0) zp_raise(ZP_ERROR, ERR_SEQ_7013, "INCREMENT");
    const __int128 moved = static_cast<__int128>(curr) - step + ns;
    if (moved > kI8Max) moved_out = 1;
    else if (moved < kI8Min) moved_out = -1;
    else curr = static_cast<int64_t>(moved);
    step = ns;
  }
  if (prop.no_max) max = step > 0 ? kI8Max : -1;
  if (prop.maximum != nullptr) max = parse_i8(prop.maximum, "MAXVALUE");
  if (prop.no_min) min = step > 0 ? 1 : kI8Min;
  if (prop.minimum != nullptr) min = parse_i8(prop.minimum, "MINVALUE");
  if (prop.start != nullptr) curr = parse_i8(prop.start, "START WITH");
  if (prop.cache != nullptr) {
    cache = parse_i8(prop.cache, "CACHE");
    if (cache < 1 || cache > std::numeric_limits<int32_t>::max()) zp_raise(ZP_ERROR, ERR_SEQ_7020, "CACHE");
  }
  if (prop.cycle != 0) cycle = prop.cycle == 1;
  if (max < min) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(862));
  if (prop.start != nullptr) {
    check_sequence(sn.name, curr, min, max, step, cache, cycle);
  } else {
    const bool up = step > 0;
    if (moved_out != 0) {
      // Past every 64-bit value in the direction of the step: stored as the
      // first value past the bound it heads for, when there is one; behind
      // the sequence it is out of its bounds.
      if (moved_out != (up ? 1 : -1) || (up ? max == kI8Max : min == kI8Min))
        zp_raise(ZP_ERROR, static_cast<ZPErrNo>(958));
      curr = up ? max + 1 : min - 1;
    }
    const bool ahead_given = up ? prop.maximum != nullptr || prop.no_max : prop.minimum != nullptr || prop.no_min;
    const bool behind = up ? curr < min : curr > max;
    const bool past = up ? curr > max : curr < min;
    if (behind || (past && ahead_given)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(958));
    check_sequence_span(min, max, step, cache, cycle);
  }
  Table *t = seq_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i8(rec, t, "CURR_VAL", curr);
  set_field_i8(rec, t, "MAX_VAL", max);
  set_field_i8(rec, t, "MIN_VAL", min);
  set_field_i8(rec, t, "STEP_VAL", step);
  set_field_i4(rec, t, "CACHE_VAL", static_cast<int>(cache));
  set_field_bool(rec, t, "IS_CYCLE", cycle ? 1 : 0);
  s->update(rec);
  seq->stale = true;
  seq->left = 0;
  if (const TransCtl *c = thd->curr_trans; c != nullptr) seq->alter_tid = c->trans_id;
  return info.obj_id;
}

void drop_sequence(int db, ObjInfo info) {
  glock(tab_obj_lock_id(db, info.obj_id), LOCK_X, -1);
  remove_rows(db, info.obj_id);
}

// Contract: the name resolved as written; not a sequence: 199 (a notice
// with if_exists); a system sequence 880; privilege action 32 (168);
// dependents unless cascade is 2 or more (889). Then the rows go (change
// capture registers no sequence on a single node).
void drop_sequence(int db, const char *name, int cascade, bool if_exists) {
  Thd *thd = curr_thd();
  SeqName sn = split_seq_name(db, name);
  ObjInfo info = get_obj_info_nosyo(db, sn.schema_id, sn.name);
  if (info.obj_type != OBJ_SEQUENCE) {
    if (if_exists) {
      zp_notice(ERR_SEQ_NO_EXIST, static_cast<const char *>(sn.name));
      return;
    }
    zp_raise(ZP_ERROR, ERR_SEQ_NO_EXIST, static_cast<const char *>(sn.name));
  }
  if (info.is_sys) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(880));
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, kObjSeq, kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (cascade < 2 && check_depend(db, info.obj_id)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(889));
  drop_sequence(db, info);
  crash_point(CP_DDL_CATALOG);
}

void cata_drop_serial(int db, int seq_id) {
  if (seq_id <= 0) return;
  remove_rows(db, seq_id);
}

void install_seq_func_calls() {
  seq_func_calls.next_val = seq_next_call;
  seq_func_calls.last_val = seq_last_call;
}
