// Opening tables under their object locks, the one load per node of a
// definition the cache misses, eviction, the open-table list, and the
// deferred freeing of definitions that lock-free readers still hold.
#include "catalog/tab_open.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/idx_open.h"
#include "catalog/lob_cells.h"
#include "catalog/schema.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_insctl.h"
#include "catalog/systab.h"
#include "catalog/tab_load.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/gstore.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/idalloc.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/transctl.h"

Table *opened_tables = nullptr;
pthread_mutex_t tables_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t build_modify_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr size_t kNameMax = 392;  // a whole name of this many bytes is too long
constexpr size_t kPartMax = 128;  // so is a part of this many bytes

// ---- definitions held without an object lock -----------------------------------
//
// A reader that opens in lock mode 0 is not kept out by the exclusive lock
// DDL holds while it closes the definition, so such a reader pins the record
// (its use count, ZPDBObj::ref_count, which ordinary tables do not use
// otherwise) until its command ends. The pin is taken under the cache
// bucket's read lock, and the definition leaves the cache under the bucket's
// write lock, so once close_table has evicted a record no new pin can reach
// it; a record closed while pinned waits on retired_tables for its last pin.
pthread_mutex_t pin_mutex = PTHREAD_MUTEX_INITIALIZER;
List *retired_tables = nullptr;

void free_record(Table *t);

void unpin_table(void *arg, bool) {
  auto *t = static_cast<Table *>(arg);
  bool free_now = false;
  {
    MutexGuard g(&pin_mutex);
    if (--t->ref_count == 0 && member(t, retired_tables)) {
      retired_tables = lremove(t, retired_tables);
      free_now = true;
    }
  }
  if (free_now) free_record(t);
}

struct PinArg {
  ZPDBObj *obj;
  bool pin;
};

// Runs under the bucket's read lock of the cached entry.
void pin_cached(void *value, void *arg) {
  auto *a = static_cast<PinArg *>(arg);
  a->obj = static_cast<ZPDBObj *>(value);
  if (!a->pin || a->obj->obj_type != OBJ_TABLE) {
    a->pin = false;
    return;
  }
  MutexGuard g(&pin_mutex);
  a->obj->ref_count++;
}

// The id key of an opened object in the cache (as cata_objs builds it).
struct ObjIdKey : CataKey {
  ObjIdKey(int db, int id) : CataKey("T03") { this->id(db).raw("??").id(id); }
};

// A table this thread is building (it is not yet in the cache).
ZPDBObj *building_obj(int db, int id) {
  Thd *thd = _curr_thd;
  if (thd == nullptr) return nullptr;
  foreach_cell(c, thd->building_objs) {
    auto *o = static_cast<ZPDBObj *>(lfirst(c));
    if (o->db_id == db && o->obj_id == id) return o;
  }
  return nullptr;
}

// The cached object (db, id) for a caller in lock mode; in mode 0 a cached
// table is pinned until the end of the current command. Without a
// transaction there is no command end to wait for: the pin then stays, and
// a record closed meanwhile is never freed rather than freed under a reader.
ZPDBObj *cached_obj(int db, int id, LockT mode) {
  if (mode != LOCK_NONE) return cache_get_obj(db, id);
  ObjIdKey k(db, id);
  PinArg a{nullptr, true};
  if (!cata_hash_with(k.c_str(), false, pin_cached, &a)) return building_obj(db, id);
  if (a.pin) {
    TransCtl *c = curr_thd()->curr_trans;
    if (c != nullptr) on_cmd_end(unpin_table, a.obj);
  }
  return a.obj;
}

// Releases the object lock this open took; a hold the transaction had
// before (a covered request or a conversion) stays with its earlier owner.
void release_obj_lock(uint64_t key, LockT mode, int granted) {
  if (mode == LOCK_NONE) return;
  if (granted == LOCK_GRANTED || granted == LOCK_GRANTED_WAIT) gunlock(key, mode);
}

// A cached definition as an opener gets it: stale ones are refused; a
// table that registers its modifications gets its modify key when it has
// none yet.
Table *checked_cached(Table *t) {
  if (t->stale) zp_raise(ZP_ERROR, ERR_TAB_CACHE_ERROR);
  if (t->temp_type == 0 && t->modi_flags != 0 && t->modi_key_num == 0) build_modify_key(t, false);
  return t;
}

// Contract (load under the database open lock): the local lock in X,
// waiting forever; a newly granted lock is copied into the transaction's
// memory and registered with the statement-failure hooks, so an error of
// the load releases it. The cache is read again under the lock, so that
// concurrent openers of one table load it once; a miss loads from disk
// (the loader caches the table). A table the registry marks dropped is
// flagged as in the recycle bin and marked dropped under both cache keys.
// A newly granted lock is released at the end; the object lock stays.
Table *load_locked(int db, const ObjInfo &info, LockT mode) {
  uint64_t key = db_open_lock_id(db);
  for (int attempt = 0;; attempt++) {
    int r = lock(key, LOCK_X, -1);
    bool fresh = r != LOCK_COVERED;
    if (fresh) {
      TransCtl *c = curr_thd()->curr_trans;
      auto *copy = static_cast<uint64_t *>(mc_alloc(&c->trans_mem.head, sizeof(uint64_t)));
      *copy = key;
      on_cmd_err(delay_unlock, copy);
    }
    ZPDBObj *o = cached_obj(db, info.obj_id, mode);
    Table *t = nullptr;
    bool retry = false;
    if (o != nullptr) {
      t = o->obj_type == OBJ_TABLE ? static_cast<Table *>(o) : nullptr;
    } else {
      t = disk_open_table(db, info.schema_id, info.obj_id, info.name);
      // A lock-free reader pins what the loader cached; a definition closed
      // in between is gone from the cache and is loaded again.
      if (t != nullptr && mode == LOCK_NONE && t->temp_type == 0) {
        ZPDBObj *p = cached_obj(db, info.obj_id, mode);
        if (p != t) {
          t = nullptr;
          retry = attempt < 8;
        }
      }
    }
    if (t != nullptr && info.dropped) {
      t->in_recyclebin = true;
      cache_set_obj_dropped(db, info.obj_id, true);
      cache_set_obj_dropped(db, info.schema_id, info.name, true);
    }
    if (fresh) unlock(key, LOCK_X);
    if (!retry) return t ? checked_cached(t) : nullptr;
  }
}

void unlink_opened(Table *t) {
  MutexGuard g(&tables_lock);
  if (t->open_next == nullptr) return;
  if (t->open_next == t) {
    opened_tables = nullptr;
  } else {
    t->open_prev->open_next = t->open_next;
    t->open_next->open_prev = t->open_prev;
    if (opened_tables == t) opened_tables = t->open_next;
  }
  t->open_prev = t->open_next = nullptr;
}

int store_count(const Table *t) {
  if (t->parti_type == 0) return 1;
  return t->parti_num * (t->subparti_num > 0 ? t->subparti_num : 1);
}

uint32_t *store_array(Table *t) { return t->gsto_nos ? t->gsto_nos : &t->gsto_no; }

// Contract: a local temporary table returns its temporary object id and
// those of its indexes; the row-cache blocks go back to the shared pool;
// the table's own context with every block in it is destroyed; the record
// is zeroed and freed.
void free_record(Table *t) {
  if (t->temp_type == 1) {
    // The indexes of a local temporary table took temporary ids as well.
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      release_temp_oid(t->db_id, static_cast<int32_t>(x->index_id));
    }
    release_temp_oid(t->db_id, t->obj_id);
  }
  drop_tab_hash_cache(t);
  free_constraints(t);  // the check records live in the catalog context
  if (t->mem != nullptr) destroy_mem_ctx(t->mem);
  std::memset(static_cast<void *>(t), 0, sizeof(Table));
  mc_free(t);
}

// An ordinary table is freed once no lock-free reader pins it.
void release_record(Table *t) {
  {
    MutexGuard g(&pin_mutex);
    if (t->ref_count > 0) {
      retired_tables = cata_lappend(retired_tables, t);
      return;
    }
  }
  free_record(t);
}

// Contract (mode 0 of close_table): every store chain of the table, of its
// index partitions and of its large-object columns leaves the node's
// gstore cache, after the read copies on other nodes were given up when the
// table (or, for an index, the index) changes slowly.
void clear_cached_stores(Table *t) {
  auto clear = [](uint32_t head, bool slow) {
    if (head == 0) return;
    if (slow) drop_native_dups(head);
    cache_clear_gstores(head);
  };
  int n = store_count(t);
  uint32_t *stos = store_array(t);
  for (int i = 0; i < n; i++) clear(stos[i], t->slow_modify);
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->partis == nullptr) continue;
    int pn = idx_parti_count(x);
    for (int i = 0; i < pn; i++) clear(x->partis[i].head_gsto, t->slow_modify || x->slow_modify);
  }
  for (int l = 0; t->lob_stos != nullptr && l < t->lob_num; l++) {
    LobSto &ls = t->lob_stos[l];
    uint32_t *ls_stos = ls.gsto_nos ? ls.gsto_nos : &ls.gsto_no;
    for (int i = 0; i < n; i++) clear(ls_stos[i], t->slow_modify);
  }
}

// Contract (temporary table): its large-object chain (shared by all its
// large-object columns, its released LOBs out of the queue first), its heap
// chain and every index partition chain
// are queued to be dropped at the end of the statement, each index entry
// cleared once queued; an index-organised table queues the first partition
// of its primary index. Then it leaves the session's list, a global
// temporary instance kept over commits gives back its counted lock, and the
// record is freed.
void close_temp_table(Table *t) {
  uint64_t okey = (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
  if (t->lob_num > 0 && t->lob_stos != nullptr && t->lob_stos[0].gsto_no != 0) {
    forget_released_lobs(okey);
    delay_drop_gstores(t->lob_stos[0].gsto_no, okey);
  }
  if (t->table_type == TAB_HEAP) {
    if (t->gsto_no != 0) delay_drop_gstores(t->gsto_no, okey);
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (x->partis == nullptr) continue;
      int pn = idx_parti_count(x);
      for (int i = 0; i < pn; i++) {
        if (x->partis[i].head_gsto == 0) continue;
        delay_drop_gstores(x->partis[i].head_gsto, okey);
        x->partis[i].head_gsto = 0;
      }
    }
  } else if (t->table_type == TAB_IOT && t->primary != nullptr && t->primary->partis != nullptr) {
    if (t->primary->partis[0].head_gsto != 0) delay_drop_gstores(t->primary->partis[0].head_gsto, okey);
    t->primary->partis[0].head_gsto = 0;
  }
  remove_temp_table(t);
  if (t->temp_type == 2 && !t->on_commit_del) dec_lock_ref(gtemp_lock_id(t->db_id, t->obj_id));
  free_record(t);
}


bool ascii_prefix_ci(const char *s, const char *prefix) {
  for (; *prefix != 0; s++, prefix++) {
    char c = *s;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != *prefix) return false;
  }
  return true;
}

bool ascii_equal_ci(const char *a, const char *b) { return std::strlen(a) == std::strlen(b) && ascii_prefix_ci(a, b); }

// Contract (a name that is no table in the registry): the name checks,
// the schema part's id in the current database (below 1: 280), then the
// session's temporary table of that schema (the current one without a
// schema part) and name: a local one is returned, so is a global instance
// made by the compiler; any other global instance lost its definition and
// is closed. Then a table part beginning with "SYS_" or equal to "DUAL"
// (ASCII letters in any case, whatever the folding rule) names the system
// table of that name in the schema found (0: any). Else null.
Table *open_unregistered(int db, const char *name) {
  if (std::strlen(name) >= kNameMax) zp_raise(ZP_ERROR, NAME_TOO_LONG, 392);
  char *copy = mc_strdup(curr_mem(), name);
  char *schema_part = nullptr;
  char *table = nullptr;
  split_table_name(copy, schema_part, table);
  int schema = 0;
  if (schema_part != nullptr) {
    schema = get_schema_id(db, schema_part);
    if (schema < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema_part);
  }
  if (Table *t = find_temp_table(schema_part ? schema : curr_thd()->schema_id, table)) {
    if (t->temp_type != 2 || t->compile_tmp) return t;
    close_table(t, 0);
  }
  if (ascii_prefix_ci(table, "SYS_") || ascii_equal_ci(table, "DUAL")) {
    for (char *p = table; *p != 0; p++)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    return get_sys_table(schema, table);
  }
  return nullptr;
}

}  // namespace

// Contract (name checks of a name that is no table; the whole name's limit
// of 392 bytes is the caller's): four or more parts raise 279 with the
// first part; a part of 128 bytes or more raises 305 (128); three parts
// then raise 279 with the first part. Returns the schema part (null when
// none) and the table part.
void split_table_name(char *copy, char *&schema, char *&table) {
  char *parts[3] = {copy, nullptr, nullptr};
  int n = 1;
  for (char *p = copy; *p != 0; p++) {
    if (*p != '.') continue;
    *p = 0;
    if (n == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, parts[0]);
    parts[n++] = p + 1;
  }
  for (int i = 0; i < n; i++)
    if (std::strlen(parts[i]) >= kPartMax) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  if (n == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, parts[0]);
  schema = n == 2 ? parts[0] : nullptr;
  table = parts[n - 1];
}

void init_table_mgr() {
  pthread_mutex_init(&tables_lock, nullptr);
  pthread_mutex_init(&build_modify_lock, nullptr);
  opened_tables = nullptr;
  // Table loads come after the transaction layer's undo actions, which the
  // row hash cache wraps.
  install_hash_cache_undo();
}

// Contract: session temporary table by ids first, without a lock; then the
// object lock in the caller's mode, waiting forever; then the cache (a
// non-table releases the lock and gives null; a stale table raises 1280
// with the lock kept); then the registry (not a table: lock released, null)
// and the load under the database open lock.
Table *open_table(int db, int table_id, LockT mode) {
  if (Table *t = get_temp_table(db, table_id)) return t;
  uint64_t key = tab_obj_lock_id(db, table_id);
  int granted = glock(key, mode, -1);
  if (ZPDBObj *o = cached_obj(db, table_id, mode)) {
    if (o->obj_type != OBJ_TABLE) {
      release_obj_lock(key, mode, granted);
      return nullptr;
    }
    return checked_cached(static_cast<Table *>(o));
  }
  ObjInfo info = get_obj_info(db, table_id);
  if (info.obj_type != OBJ_TABLE) {
    release_obj_lock(key, mode, granted);
    return nullptr;
  }
  return load_locked(db, info, mode);
}

// Contract: the name resolves from the current schema through synonyms.
// A table: its object lock with the caller's time-out (not granted: 900
// with the name as written), then the session's global temporary instance
// of that schema and name, then the cache (stale: 1280), then the load. Any
// other name goes through the name checks, the session's temporary tables
// and the system tables (open_unregistered); their errors come before any
// lock.
Table *open_table(int db, const char *name, LockT mode, int timeout_ms) {
  if (name == nullptr) return nullptr;
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_TABLE) return open_unregistered(db, name);
  uint64_t key = tab_obj_lock_id(db, info.obj_id);
  if (glock(key, mode, timeout_ms) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_OBJ_LOCK_TIMEOUT, name);
  if (Table *t = find_temp_table(info.schema_id, info.name, 2)) return t;
  if (ZPDBObj *o = cached_obj(db, info.obj_id, mode)) {
    if (o->obj_type == OBJ_TABLE) return checked_cached(static_cast<Table *>(o));
  }
  return load_locked(db, info, mode);
}

Table *open_cached_table(int db, int table_id, LockT mode) {
  uint64_t key = tab_obj_lock_id(db, table_id);
  int granted = glock(key, mode, -1);
  ZPDBObj *o = cached_obj(db, table_id, mode);
  if (o != nullptr && o->obj_type == OBJ_TABLE) return static_cast<Table *>(o);
  release_obj_lock(key, mode, granted);
  return nullptr;
}

bool using_table(int db, int table_id) {
  LockOwner *o = trans_get_owner(tab_obj_lock_id(db, table_id) | GLOCK_BIT);
  return o != nullptr && o->mode != LOCK_NONE;
}

// Contract: see the header. An ordinary table leaves the cache only when
// the cached entry is this record (a replaced definition leaves its
// successor cached). Foreign-key cross-links, triggers and serial-column
// sequences are released here once tables carry them; the loader refuses
// such tables until then.
void close_table(Table *t, int mode) {
  if (t == nullptr) return;
  if (t->temp_type != 0) {
    close_temp_table(t);
    return;
  }
  if (mode == 0) clear_cached_stores(t);
  unlink_opened(t);
  if (cache_get_obj(t->db_id, t->obj_id) == t) cache_remove_obj(t->db_id, t->obj_id);
  unlink_table_constraints(t);
  if (mode == 2) return;
  release_record(t);
}

void add_opened_table(Table *t) {
  MutexGuard g(&tables_lock);
  if (opened_tables == nullptr) {
    t->open_prev = t->open_next = t;
  } else {
    t->open_next = opened_tables;
    t->open_prev = opened_tables->open_prev;
    opened_tables->open_prev->open_next = t;
    opened_tables->open_prev = t;
  }
  opened_tables = t;
}

// Only a hold that is still there is released: an earlier success of the
// same command may have released it already.
void delay_unlock(void *holder, bool) {
  uint64_t key = *static_cast<uint64_t *>(holder);
  if (trans_get_owner(key) != nullptr) unlock(key, LOCK_X);
}

int reopen_table_stores(Table *t) {
  if (t->table_type == TAB_HEAP) {
    int n = store_count(t);
    uint32_t *stos = store_array(t);
    for (int i = 0; i < n; i++)
      if (stos[i] != 0) load_gstores(stos[i]);
    if (t->temp_type == 0) rebuild_insert_ctls(t);
  }
  int r = reopen_table_indexes(t);
  t->record_num = 0;
  return r;
}

int32_t table_pins(const Table *t) {
  MutexGuard g(&pin_mutex);
  return static_cast<int32_t>(t->ref_count);
}

namespace {
// The automatic partition lock that a statement of this thread holds (0:
// none); see AutoPartiStmtLock.
thread_local uint64_t stmt_auto_parti_lock = 0;
}  // namespace

AutoPartiSLock::AutoPartiSLock(const Table *t, bool want) {
  if (!want || t->auto_parti_type == 0) return;
  id_ = auto_parti_lock_id(t->db_id, t->obj_id);
  if (id_ == stmt_auto_parti_lock) return;
  taken_ = glock(id_, LOCK_S, -1) != LOCK_COVERED;
}

// Contract: the lock is taken before the thread's marker names it, and the
// marker is the outer one again before the lock goes.
AutoPartiStmtLock::AutoPartiStmtLock(const Table *t) {
  if (t == nullptr || t->auto_parti_type == 0) return;
  id_ = auto_parti_lock_id(t->db_id, t->obj_id);
  outer_ = stmt_auto_parti_lock;
  if (id_ != outer_) taken_ = glock(id_, LOCK_S, -1) != LOCK_COVERED;
  stmt_auto_parti_lock = id_;
  set_ = true;
}

AutoPartiStmtLock::~AutoPartiStmtLock() {
  if (set_) stmt_auto_parti_lock = outer_;
  if (taken_) gunlock(id_, LOCK_S);
}

AutoPartiSLock::~AutoPartiSLock() {
  if (taken_) gunlock(id_, LOCK_S);
}
