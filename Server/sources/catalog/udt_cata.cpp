// User-defined types in the catalog: SYS_TYPES rows, the cached
// descriptors, the lookups and the removal (catalog/udt_cata.h).
#include "catalog/udt_cata.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/schema.h"
#include "catalog/synonym.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/transctl.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/udt_calls.h"
#include "types/udt_flat.h"

UdtBuildCalls udt_build_calls = {};

namespace udt_cata_impl {

constexpr int kSysTypesTab = 21;
constexpr int kNotifyChanged = 26;

Table *types_tab() { return cata_sys_table(kSysTypesTab); }

// Loading and publishing are serialised per process; a load may look up
// the member and element types it needs, hence recursive.
pthread_mutex_t load_lock;
pthread_once_t load_lock_once = PTHREAD_ONCE_INIT;
void init_load_lock() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&load_lock, &a);
  pthread_mutexattr_destroy(&a);
}
struct LoadGuard {
  LoadGuard() {
    pthread_once(&load_lock_once, init_load_lock);
    pthread_mutex_lock(&load_lock);
  }
  ~LoadGuard() { pthread_mutex_unlock(&load_lock); }
  LoadGuard(const LoadGuard &) = delete;
  LoadGuard &operator=(const LoadGuard &) = delete;
};

// Every close advances the generation; a thread's last lookup by id is
// reused while the generation it was made in holds.
std::atomic<uint64_t> close_generation{1};
struct LastById {
  int db = 0, id = 0;
  uint64_t gen = 0;
  TType *type = nullptr;
};
thread_local LastById last_by_id;

// A thread's last lookup by name, reused by the same statement of the same
// transaction (whose object lock it holds already) while the generation
// holds and the session's schema is the same: a statement that names a
// type on every row (a constructor in each of its VALUES rows) resolves it
// once.
struct LastByName {
  const void *trans = nullptr;
  uint64_t trans_id = 0;
  int32_t cmd_id = 0;
  int db = 0, schema = 0, cur_schema = 0;
  LockT mode = LOCK_NONE;
  uint64_t gen = 0;
  std::string name;
  TType *type = nullptr;
};
thread_local LastByName last_by_name;

TType *lookup_by_name(Thd *thd, int db, int schema, const char *name, LockT mode);

// Depth of loads on this thread: a load takes no object locks (it runs
// under the load lock, which a DDL statement holding an exclusive object
// lock may need to close a type).
thread_local int load_depth = 0;

// The object types this thread is building (their bodies compiling): a
// body that names its own type, or a type whose body names this one,
// finds the descriptor here (not the cached one a new body replaces, nor
// a load of it again without end).
struct Building {
  int db, type_id;
  TType *type;
};
thread_local std::vector<Building> building;

TType *being_built(int db, int type_id) {
  for (const Building &b : building)
    if (b.db == db && b.type_id == type_id) return b.type;
  return nullptr;
}

UdtEntry *as_entry(ZPDBObj *o) { return o != nullptr && o->obj_type == OBJ_UDT ? static_cast<UdtEntry *>(o) : nullptr; }

// The parts of a written type name: database part resolved (0 when not
// written), schema part kept, bare name.
struct NameParts {
  int db = 0;
  std::string schema;
  std::string name;
  bool bad = false;
};
NameParts split_name(const char *written) {
  NameParts p;
  std::string s = written;
  const size_t d1 = s.find('.');
  if (d1 == std::string::npos) {
    p.name = s;
    return p;
  }
  const size_t d2 = s.find('.', d1 + 1);
  if (d2 == std::string::npos) {
    p.schema = s.substr(0, d1);
    p.name = s.substr(d1 + 1);
    return p;
  }
  if (s.find('.', d2 + 1) != std::string::npos) {
    p.bad = true;
    return p;
  }
  DBInfo info{};
  if (!get_db_info(s.substr(0, d1).c_str(), info)) {
    p.bad = true;
    return p;
  }
  p.db = info.db_id;
  p.schema = s.substr(d1 + 1, d2 - d1 - 1);
  p.name = s.substr(d2 + 1);
  return p;
}

bool read_row_of(CScan *s, int db, UdtRow &r) {
  r = UdtRow{};
  r.db = db;
  r.schema = get_field_i4(s, "SCHEMA_ID");
  r.owner = get_field_i4(s, "USER_ID");
  r.type_id = get_field_i4(s, "TYPE_ID");
  r.name = mc_strdup(curr_mem(), get_field_str(s, "TYPE_NAME"));
  r.udt_type = get_field_i4(s, "UDT_TYPE");
  r.super_id = get_field_i4(s, "SUPER_ID");
  const char *dt = get_field_str(s, "MEMBER_DT");
  r.member_dt = dt != nullptr ? mc_strdup(curr_mem(), dt) : nullptr;
  r.member_scale = get_field_len(s, "MEMBER_SCALE") > 0 ? get_field_i4(s, "MEMBER_SCALE") : -1;
  r.member_num = get_field_i4(s, "MEMBER_NUM");
  const char *spec = get_field_clob(s, "SPEC");
  r.spec = spec != nullptr ? mc_strdup(curr_mem(), spec) : nullptr;
  const char *body = get_field_clob(s, "BODY");
  r.body = body != nullptr && body[0] != '\0' ? mc_strdup(curr_mem(), body) : nullptr;
  r.valid = get_field_bool(s, "VALID");
  r.is_sys = get_field_bool(s, "IS_SYS");
  return true;
}

// Builds the entry of a row under the load lock and caches it; the
// builder's errors at level 3 or below end in null with the thread's error
// state cleared (parse errors set aside and given back).
UdtEntry *load_entry(int db, int type_id) {
  UdtRow row;
  if (!udt_read_row(db, type_id, row)) return nullptr;
  Thd *t = curr_thd();
  ThdErrSave saved_err(t);
  ParseErr *saved_errs = t->parse_errs, *saved_tail = t->parse_errs_tail;
  t->parse_errs = t->parse_errs_tail = nullptr;
  auto restore = [&] {
    saved_err.restore(t);
    t->parse_errs = saved_errs;
    t->parse_errs_tail = saved_tail;
  };
  UdtEntry *e = nullptr;
  load_depth++;
  try {
    e = udt_build_entry(row);
  } catch (const ZPEx &ex) {
    load_depth--;
    restore();
    if (ex.level > ZP_ERROR) throw;
    return nullptr;
  }
  load_depth--;
  restore();
  return udt_publish(e);
}

}  // namespace udt_cata_impl



uint64_t udt_obj_lock_id(int db, int type_id) { return tab_obj_lock_id(db, type_id); }

// ---- descriptors ----------------------------------------------------------------------------

namespace {

// Contract: the element type by name (a built-in, then a user-defined
// one); 358 unknown, 345 a large-value type.
TType *resolve_elem(const char *elem_name) {
  TType *et = elem_name != nullptr ? get_type(elem_name) : nullptr;
  if (et == nullptr && elem_name != nullptr) et = udt_lookup(0, -1, elem_name, LOCK_NONE);
  if (et == nullptr) zp_raise(ZP_ERROR, ERR_MEMBER_TYPE_UNDEF, elem_name != nullptr ? elem_name : "");
  if (et->is_large) zp_raise(ZP_ERROR, ERR_MEM_VAR_TYPE, elem_name);
  return et;
}

template <class T>
T *new_coll(MemCtx *mem, int tag, int kind, int db, int schema, int owner, int type_id, const char *name) {
  T *d = static_cast<T *>(mc_alloc0(mem, sizeof(T)));
  d->tag = tag;
  d->udt_id = type_id;
  d->db_id = db;
  d->schema_id = schema;
  d->user_id = owner;
  d->name = mc_strdup(mem, name);
  d->obj_type = OBJ_UDT;
  d->type_id = kind;
  d->output = udt_output;
  d->compare = udt_bytes_compare;
  return d;
}

}  // namespace

TType *make_udt_varray(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name,
                       const char *elem_name, int max_count, int elem_modifier) {
  TType *et = resolve_elem(elem_name);
  if (max_count <= 0) zp_raise(ZP_ERROR, ERR_UDT_17096, "VARRAY", 2147483647);
  auto *d = new_coll<TVarrayType>(mem, TT_TAG_VARRAY, TID_VARRAY, db, schema, owner, type_id, name);
  d->elem_type = et->udt_id > 0 ? et : clone_type(mem, et);
  d->elem_modifier = elem_modifier;
  d->max_count = max_count;
  return d;
}

TType *make_udt_tab(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name, const char *elem_name,
                    int elem_modifier) {
  TType *et = resolve_elem(elem_name);
  auto *d = new_coll<TTableType>(mem, TT_TAG_TABLE, TID_NTABLE, db, schema, owner, type_id, name);
  d->elem_type = et->udt_id > 0 ? et : clone_type(mem, et);
  d->elem_modifier = elem_modifier;
  d->cata_mark = 1000;
  return d;
}

void reg_udt_depend(int db, const TType *type, int obj_type, int owner, int obj_id) {
  if (type == nullptr || type->udt_id <= 0) return;
  const int32_t k = type->type_id;
  if (k != TID_OBJECT && k != TID_VARRAY && k != TID_NTABLE) return;
  reg_depend(db, OBJ_UDT, type->user_id, type->udt_id, obj_type, owner, obj_id);
}

const char *udt_member_dt_name(const TType *t) {
  if (t == nullptr) return nullptr;
  if (t->udt_id <= 0) return t->name;
  DBInfo info{};
  const char *dbn = get_db_info(t->db_id, info) ? info.name : "";
  const char *sch = get_schema_name(t->db_id, t->schema_id);
  std::string s = std::string(dbn) + "." + (sch != nullptr ? sch : "") + "." + (t->name != nullptr ? t->name : "");
  return mc_strdup(curr_mem(), s.c_str());
}

// ---- entries and the cache ---------------------------------------------------------------------

UdtEntry *udt_new_entry(int db, int schema, int owner, int type_id, const char *name) {
  MemCtx *m = &create_link_mem(&cata_mem.head, true)->head;
  auto *e = static_cast<UdtEntry *>(mc_alloc0(m, sizeof(UdtEntry)));
  e->mem = m;
  e->obj_type = OBJ_UDT;
  e->obj_id = type_id;
  e->db_id = db;
  e->schema_id = schema;
  e->owner_id = owner;
  e->name = mc_strdup(m, name);
  return e;
}

UdtBuildingScope::UdtBuildingScope(int db, int type_id, TType *type) {
  udt_cata_impl::building.push_back({db, type_id, type});
}
UdtBuildingScope::~UdtBuildingScope() { udt_cata_impl::building.pop_back(); }

void udt_free_entry(UdtEntry *e) {
  if (e == nullptr) return;
  if (e->type != nullptr && e->type->type_id == TID_OBJECT && udt_build_calls.free_methods != nullptr)
    udt_build_calls.free_methods(static_cast<TObject *>(e->type));
  destroy_mem_ctx(e->mem);
}

// Contract: an object type is built by the PL layer and its stored body
// compiled; a body that does not compile fails the build (898); the
// collections resolve their element by the stored full name.
UdtEntry *udt_build_entry(const UdtRow &row) {
  UdtEntry *e = udt_new_entry(row.db, row.schema, row.owner, row.type_id, row.name);
  try {
    switch (row.udt_type) {
      case TID_OBJECT: {
        if (udt_build_calls.make_obj == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        TObject *o;
        try {
          o = udt_build_calls.make_obj(e->mem, row.db, row.schema, row.owner, row.type_id, row.name, row.spec,
                                        nullptr);
          e->type = o;
          if (o != nullptr && row.body != nullptr) {
            if (udt_build_calls.compile_body == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
            UdtBuildingScope scope(row.db, row.type_id, o);
            udt_build_calls.compile_body(row.db, o, row.body, nullptr);
          }
        } catch (const ZPEx &ex) {
          if (ex.level > ZP_ERROR) throw;
          clear_parse_errors();
          zp_raise(ZP_ERROR, ERR_UDT_INVALID, row.name);
        }
        if (o == nullptr) zp_raise(ZP_ERROR, ERR_UDT_INVALID, row.name);
        e->type = o;
        break;
      }
      case TID_VARRAY:
        e->type = make_udt_varray(e->mem, row.db, row.schema, row.owner, row.type_id, row.name, row.member_dt,
                                  row.member_num, row.member_scale);
        break;
      case TID_NTABLE:
        e->type = make_udt_tab(e->mem, row.db, row.schema, row.owner, row.type_id, row.name, row.member_dt,
                               row.member_scale);
        break;
      default: zp_raise(ZP_ERROR, ERR_UDT_NO_EXIST, row.name);
    }
  } catch (...) {
    udt_free_entry(e);
    throw;
  }
  e->stamp = sys_time_us;
  return e;
}

UdtEntry *udt_publish(UdtEntry *e) {
  udt_cata_impl::LoadGuard g;
  if (UdtEntry *o = udt_cata_impl::as_entry(cache_get_obj(e->db_id, e->obj_id))) {
    udt_free_entry(e);
    return o;
  }
  cache_add_obj(e->db_id, e->schema_id, e->name, e);
  return e;
}

UdtEntry *udt_cached(int db, int type_id) { return udt_cata_impl::as_entry(cache_get_obj(db, type_id)); }

void close_udt(ZPDBObj *obj) {
  UdtEntry *e = udt_cata_impl::as_entry(obj);
  if (e == nullptr) return;
  {
    udt_cata_impl::LoadGuard g;
    if (cache_get_obj(e->db_id, e->obj_id) != obj) return;
    cache_remove_obj(e->db_id, e->obj_id);
    udt_cata_impl::close_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  udt_free_entry(e);
}

// Contract: the object lock in mode first (held to the end of the
// transaction), then the cache; a miss loads under the load lock, which a
// second look into the cache guards, so one thread builds a type and the
// others find it. The same name looked up again by the same statement
// (same transaction, session schema, no close since, a mode no stronger)
// gives the type found before without a look at the catalog.
TType *udt_lookup(int db, int schema, const char *name, LockT mode) {
  if (name == nullptr || name[0] == '\0' || sys_tables[udt_cata_impl::kSysTypesTab] == nullptr) return nullptr;
  Thd *thd = curr_thd();
  TransCtl *trans = thd->curr_trans;
  udt_cata_impl::LastByName &last = udt_cata_impl::last_by_name;
  const uint64_t gen = udt_cata_impl::close_generation.load(std::memory_order_acquire);
  const bool memo = trans != nullptr && udt_cata_impl::building.empty() && udt_cata_impl::load_depth == 0;
  if (memo && last.type != nullptr && last.trans == trans && last.trans_id == trans->trans_id &&
      last.cmd_id == trans->cmd_id && last.gen == gen && last.db == db && last.schema == schema &&
      last.cur_schema == thd->schema_id &&
      (mode == last.mode || mode == LOCK_NONE || (mode == LOCK_S && last.mode == LOCK_X)) && last.name == name)
    return last.type;
  TType *t = udt_cata_impl::lookup_by_name(thd, db, schema, name, mode);
  if (memo && t != nullptr && trans == thd->curr_trans) {
    last.trans = trans;
    last.trans_id = trans->trans_id;
    last.cmd_id = trans->cmd_id;
    last.gen = gen;
    last.db = db;
    last.schema = schema;
    last.cur_schema = thd->schema_id;
    last.mode = mode;
    last.name = name;
    last.type = t;
  }
  return t;
}

namespace udt_cata_impl {
TType *lookup_by_name(Thd *thd, int db, int schema, const char *name, LockT mode) {
  udt_cata_impl::NameParts p = udt_cata_impl::split_name(name);
  if (p.bad) return nullptr;
  if (p.db > 0) db = p.db;
  if (db <= 0) db = thd->db_id;
  int sch = schema;
  if (!p.schema.empty()) {
    sch = get_schema_id(db, p.schema.c_str());
    if (sch <= 0) return nullptr;
  }
  ObjInfo info = get_obj_info(db, sch > 0 ? sch : -1, p.name.c_str());
  if (info.obj_type != OBJ_UDT) return nullptr;
  if (mode != LOCK_NONE && udt_cata_impl::load_depth == 0 &&
      glock(udt_obj_lock_id(db, info.obj_id), mode, -1) == LOCK_NOT_GRANTED)
    return nullptr;
  if (TType *t = udt_cata_impl::being_built(db, info.obj_id)) return t;
  if (UdtEntry *e = udt_cached(db, info.obj_id)) return e->type;
  udt_cata_impl::LoadGuard g;
  if (UdtEntry *e = udt_cached(db, info.obj_id)) return e->type;
  UdtEntry *e = udt_cata_impl::load_entry(db, info.obj_id);
  return e != nullptr ? e->type : nullptr;
}
}  // namespace udt_cata_impl

// Contract: the cache first (no lock); a miss takes the object lock in S
// and loads as the lookup by name does, looking again under the load lock.
TType *udt_lookup_id(int type_id, int db) {
  if (type_id <= 0 || sys_tables[udt_cata_impl::kSysTypesTab] == nullptr) return nullptr;
  Thd *thd = curr_thd();
  if (db <= 0) db = thd != nullptr ? thd->db_id : 0;
  udt_cata_impl::LastById &last = udt_cata_impl::last_by_id;
  const uint64_t gen = udt_cata_impl::close_generation.load(std::memory_order_acquire);
  if (!udt_cata_impl::building.empty()) {
    if (TType *t = udt_cata_impl::being_built(db, type_id)) return t;
  }
  if (last.type != nullptr && last.id == type_id && last.db == db && last.gen == gen) return last.type;
  if (UdtEntry *e = udt_cached(db, type_id)) {
    last = udt_cata_impl::LastById{db, type_id, gen, e->type};
    return e->type;
  }
  ObjInfo info = get_obj_info(db, type_id);
  if (info.obj_type != OBJ_UDT) return nullptr;
  if (udt_cata_impl::load_depth == 0 && glock(udt_obj_lock_id(db, type_id), LOCK_S, -1) == LOCK_NOT_GRANTED)
    return nullptr;
  udt_cata_impl::LoadGuard g;
  if (UdtEntry *e = udt_cached(db, type_id)) return e->type;
  UdtEntry *e = udt_cata_impl::load_entry(db, type_id);
  return e != nullptr ? e->type : nullptr;
}

// ---- rows ---------------------------------------------------------------------------------

namespace {

void fill_kind_cols(Record *rec, Table *t, const UdtRow &row) {
  set_field_i4(rec, t, "UDT_TYPE", row.udt_type);
  if (row.udt_type == TID_OBJECT) {
    set_field_i4(rec, t, "SUPER_ID", row.super_id);
    set_field_clob(rec, t, "SPEC", row.spec != nullptr ? row.spec : "");
  } else {
    if (row.member_dt != nullptr) set_field_str(rec, t, "MEMBER_DT", row.member_dt);
    set_field_i4(rec, t, "MEMBER_SCALE", row.member_scale);
    if (row.udt_type == TID_VARRAY) set_field_i4(rec, t, "MEMBER_NUM", row.member_num);
  }
}

// The columns of a SYS_TYPES row every kind has, valid, created at created
// (COMMENTS and IS_SYS are the caller's).
void fill_type_row(Record *rec, Table *t, const UdtRow &row, int64_t created) {
  set_field_oid(rec, t, "DB_ID", row.db);
  set_field_oid(rec, t, "SCHEMA_ID", row.schema);
  set_field_oid(rec, t, "USER_ID", row.owner);
  set_field_oid(rec, t, "TYPE_ID", row.type_id);
  set_field_str(rec, t, "TYPE_NAME", row.name);
  set_field_str(rec, t, "LANGUAGE", "PL/SQL");
  fill_kind_cols(rec, t, row);
  set_field_i8(rec, t, "CREATE_TIME", created);
  set_field_bool(rec, t, "VALID", 1);
}

}  // namespace

void udt_insert_row(const UdtRow &row) {
  Table *t = udt_cata_impl::types_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  fill_type_row(rec, t, row, sys_time_us);
  if (row.comments != nullptr && row.comments[0]) set_field_dbstr(rec, t, "COMMENTS", row.comments);
  set_field_bool(rec, t, "IS_SYS", row.is_sys ? 1 : 0);
  insert_table_row(t, rec, 0);
  mc_free(rec);
  reg_obj_info(row.db, row.owner, row.schema, row.type_id, row.name, OBJ_UDT, row.is_sys);
}

// Contract: the old row goes and a new one with the kept TYPE_ID,
// TYPE_NAME, CREATE_TIME and IS_SYS comes in its place, so that the
// columns of the other kinds, and BODY, are NULL.
void udt_replace_row(const UdtRow &row, bool set_comments) {
  ZPVar key = cata_int_key(row.type_id);
  int64_t created = sys_time_us;
  bool is_sys = row.is_sys;
  std::string comments;
  bool had_comments = false;
  {
    CScanHold s(cscan_new(curr_mem(), row.db, udt_cata_impl::types_tab(), "TYPE_ID", &key, true));
    if (!s->begin() || !s->next()) return;
    created = get_field_i8(s.get(), "CREATE_TIME");
    is_sys = get_field_bool(s.get(), "IS_SYS");
    if (const char *c = get_field_str(s.get(), "COMMENTS")) {
      comments = c;
      had_comments = true;
    }
    s->remove();
  }
  Table *t = udt_cata_impl::types_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  fill_type_row(rec, t, row, created);
  if (set_comments) {
    if (row.comments != nullptr && row.comments[0]) set_field_dbstr(rec, t, "COMMENTS", row.comments);
  } else if (had_comments) {
    set_field_dbstr(rec, t, "COMMENTS", comments.c_str());
  }
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  insert_table_row(t, rec, 0);
  mc_free(rec);
}

bool udt_read_row(int db, int type_id, UdtRow &row) {
  ZPVar key = cata_int_key(type_id);
  CScanHold s(cscan_new(curr_mem(), db, udt_cata_impl::types_tab(), "TYPE_ID", &key, false));
  if (!s->begin() || !s->next()) return false;
  return udt_cata_impl::read_row_of(s.get(), db, row);
}

void udt_store_body(int db, int type_id, const char *body) {
  ZPVar key = cata_int_key(type_id);
  CScanHold s(cscan_new(curr_mem(), db, udt_cata_impl::types_tab(), "TYPE_ID", &key, true));
  if (!s->begin() || !s->next()) return;
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_clob(rec, t, "BODY", body != nullptr ? body : "");
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  s->update(rec);
  mc_free(rec);
}

// Contract: the dependants invalidated and the other nodes told, the
// cached descriptor closed, the dependency rows of both directions, the
// synonyms, audits and grants, the SYS_TYPES row (363 when none) and the
// SYS_OBJECTS row deleted, all in the caller's transaction.
void drop_udt(int db, ObjInfo info) {
  invalidate_depend_objs(db, OBJ_UDT, info.obj_id, ddl_timeout, true, true, true);
  ddl_notify(db, info.obj_id, 32, 0, nullptr);
  if (ZPDBObj *o = cache_get_obj(db, info.obj_id)) close_udt(o);
  remove_depend(db, info.obj_id);
  remove_depended(db, info.obj_id, true);
  bool found = false;
  {
    ZPVar key = cata_int_key(info.obj_id);
    CScanHold s(cscan_new(curr_mem(), db, udt_cata_impl::types_tab(), "TYPE_ID", &key, true));
    if (s->begin())
      while (s->next()) {
        found = true;
        s->remove();
      }
  }
  drop_synonym_of(db, info.schema_id, info.name);
  del_obj_audits(db, info.obj_id);
  remove_acls(db, info.obj_id, OBJ_UDT);
  if (!found) zp_raise(ZP_ERROR, ERR_UDT_NO_EXIST, info.name != nullptr ? info.name : "");
  delete_obj_info(db, info.obj_id);
}

// ---- start-up ----------------------------------------------------------------------------

namespace {
TType *by_name_call(int32_t db, int32_t schema, const char *name, bool lock) {
  return udt_lookup(db, schema, name, lock ? LOCK_S : LOCK_NONE);
}
}  // namespace

// Installs the lookups where the type table reaches them.
void install_udt_lookups() { udt_type_calls = UdtTypeCalls{udt_lookup_id, by_name_call}; }
[[maybe_unused]] const bool udt_lookups_installed = (install_udt_lookups(), true);
