// Packages in the catalog: SYS_PACKAGES and SYS_OBJECTS rows, the open
// package in the catalog cache (compiled through package_calls), its
// counted references, the generations of the sessions' package states,
// close and drop.
#include "catalog/pack_cata.h"

#include <pthread.h>

#include <cstring>
#include <unordered_map>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/obj_valid.h"
#include "catalog/objkind.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/trig_pack_iface.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/glock.h"

namespace pack_cata_impl {

// Position of the package table among the system tables. The OBJ_PACKAGE entry of kKindTabs in
// obj_valid.cpp holds the same number, so the two must change together.
constexpr int kSysPackagesTab = 18;
// System packages live in this database and are found from every other.
constexpr int kSysPackDb = 1;
// The schema the initial script creates them in.
constexpr int kSysPackSchema = 1;

// Makes a cache lookup and the action that follows it (raise the count, add, remove) one step.
// Without it a record could lose its last reference between being found and being counted.
pthread_mutex_t publish_lock = PTHREAD_MUTEX_INITIALIZER;

Table *packs_tab() { return cata_sys_table(kSysPackagesTab); }

// The record and its strings live in a context of their own under the catalog's memory, so
// destroying that context frees them together. The count starts at 1, and that reference passes to
// the cache on publication.
StoredPack *new_pack_record() {
  MemCtx *m = &create_link_mem(&cata_mem.head, true)->head;
  auto *sp = static_cast<StoredPack *>(mc_alloc0(m, sizeof(StoredPack)));
  sp->mem = m;
  sp->obj_type = OBJ_PACKAGE;
  sp->refs = 1;
  return sp;
}

// The compiled package is handed back first, while the record can still be read. sp lies inside
// the context destroyed at the end, so no caller may touch it afterwards.
void free_pack_record(StoredPack *sp) {
  if (sp == nullptr) return;
  if (sp->pkg != nullptr) {
    PLPackage *p = sp->pkg;
    sp->pkg = nullptr;
    if (package_calls.free_pkg != nullptr) package_calls.free_pkg(p);
  }
  destroy_mem_ctx(sp->mem);
}

// Reads the row of pack_id into a new record; null when there is none.
StoredPack *read_row(int db, int pack_id, bool &stored_valid) {
  ZPVar key = cata_int_key(pack_id);
  // The scan passes false because it only reads; the scans here that update or remove rows pass
  // true.
  CScanHold s(cscan_new(curr_mem(), db, packs_tab(), "PACK_ID", &key, false));
  if (!s->begin() || !s->next()) return nullptr;
  StoredPack *sp = new_pack_record();
  sp->obj_id = pack_id;
  sp->db_id = db;
  sp->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  sp->owner_id = get_field_i4(s.get(), "USER_ID");
  // Strings are copied into the record's own context because the record outlives this scan.
  sp->name = mc_strdup(sp->mem, get_field_str(s.get(), "PACK_NAME"));
  sp->is_sys = get_field_bool(s.get(), "IS_SYS");
  stored_valid = get_field_bool(s.get(), "VALID");
  sp->all_ok = get_field_bool(s.get(), "ALL_OK");
  char *spec = get_field_clob(s.get(), "SPEC");
  sp->spec = mc_strdup(sp->mem, spec != nullptr ? spec : "");
  char *body = get_field_clob(s.get(), "BODY");
  // An empty body counts as no body: replace_pack stores "" when a package has none, and it is
  // read back as null here.
  sp->body = body != nullptr && body[0] != '\0' ? mc_strdup(sp->mem, body) : nullptr;
  return sp;
}

// Loads and compiles a package: the body tolerantly, so the members that
// compile stay callable. A specification that does not compile raises 897.
StoredPack *load_pack(int db, int pack_id) {
  bool stored_valid = false;
  StoredPack *sp = read_row(db, pack_id, stored_valid);
  if (sp == nullptr) return nullptr;
  if (package_calls.compile == nullptr) {
    free_pack_record(sp);
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  Thd *t = curr_thd();
  bool body_ok = true;
  bool ok = false;
  // The load may run inside another compilation or statement: their
  // recorded errors and error slot are set aside and put back, and the
  // package's own errors do not reach them.
  ThdErrSave saved_err(t);
  ParseErr *saved_errs = t->parse_errs, *saved_tail = t->parse_errs_tail;
  t->parse_errs = t->parse_errs_tail = nullptr;
  auto restore = [&] {
    saved_err.restore(t);
    t->parse_errs = saved_errs;
    t->parse_errs_tail = saved_tail;
  };
  try {
    ok = package_calls.compile(sp, true, &body_ok);
  } catch (const ZPEx &e) {
    // Only errors above ZP_ERROR leave as they are, after the session's error state is put back
    // and the record freed. A lower one counts as a failed compilation and ends in ERR_PKG_INVALID
    // below.
    if (e.level > ZP_ERROR) {
      restore();
      free_pack_record(sp);
      throw;
    }
    ok = false;
  }
  restore();
  if (!ok) {
    // The name is copied out first because freeing the record destroys the context that holds it,
    // and the error message still needs it.
    std::string name = sp->name != nullptr ? sp->name : "";
    free_pack_record(sp);
    zp_raise(ZP_ERROR, ERR_PKG_INVALID, name.c_str());
  }
  sp->valid = true;
  sp->stamp = sys_time_us;
  return sp;
}

StoredPack *as_pack(ZPDBObj *o) {
  return o != nullptr && o->obj_type == OBJ_PACKAGE ? static_cast<StoredPack *>(o) : nullptr;
}

// The reference is counted while publish_lock is held, so close_package cannot take the record out
// of the cache and drop the cache's reference in between.
StoredPack *cached_ref(int db, int pack_id) {
  MutexGuard g(&publish_lock);
  StoredPack *sp = as_pack(cache_get_obj(db, pack_id));
  if (sp != nullptr) pack_ref(sp);
  return sp;
}

// Generations of the sessions' package states, by database and package id.
pthread_mutex_t gen_lock = PTHREAD_MUTEX_INITIALIZER;
// The map holds pointers to separately allocated cells, so a cell keeps its address when the map
// grows. package_generation_cell relies on this when it hands the address out.
std::unordered_map<uint64_t, uint64_t *> *generations;

uint64_t *gen_cell(int db, int pack_id) {
  MutexGuard g(&gen_lock);
  if (generations == nullptr) generations = new std::unordered_map<uint64_t, uint64_t *>();
  // The database fills the high 32 bits and the package id the low ones: database 1 and package 5
  // give 4294967301. The casts through uint32_t keep a negative id from spreading its sign into
  // the database half.
  const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 | static_cast<uint32_t>(pack_id);
  auto it = generations->find(key);
  if (it != generations->end()) return it->second;
  // A package without a cell starts at generation 1, so its first remove_package_instances makes
  // it 2.
  auto *cell = new uint64_t(1);
  generations->emplace(key, cell);
  return cell;
}

}  // namespace pack_cata_impl

// While compile is null, a package that is not cached cannot be opened and the load raises "not
// supported". A null free_pkg is skipped.
PackageCalls package_calls = {nullptr, nullptr, nullptr};

uint64_t pack_obj_lock_id(int db, int pack_id) { return tab_obj_lock_id(db, pack_id); }

// The caller must already hold a reference, or have found the record in the cache under
// publish_lock; a record whose count has reached 0 is being freed and cannot be revived this way.
void pack_ref(StoredPack *sp) {
  if (sp != nullptr) __atomic_add_fetch(&sp->refs, 1, __ATOMIC_ACQ_REL);
}

bool pack_ref_if_live(StoredPack *sp) {
  if (sp == nullptr) return false;
  int32_t n = __atomic_load_n(&sp->refs, __ATOMIC_ACQUIRE);
  // A failed exchange puts the current count into n, so each turn tests a fresh value. With 2 the
  // count becomes 3 and the result is true; with 0 nothing is written and the result is false.
  while (n > 0 && !__atomic_compare_exchange_n(&sp->refs, &n, n + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  return n > 0;
}

// Whoever brings the count to 0 frees the record, be it the cache's reference or a session's that
// goes last.
void pack_unref(StoredPack *sp) {
  if (sp == nullptr) return;
  if (__atomic_sub_fetch(&sp->refs, 1, __ATOMIC_ACQ_REL) == 0) pack_cata_impl::free_pack_record(sp);
}

// Contract: as open_procedure_by_id: the object lock first, then the cache;
// a miss loads and compiles, and a record another session published
// meanwhile wins.
StoredPack *open_package_by_id(int db, int pack_id, LockT mode) {
  // The lock id is the one drop_package takes exclusively, so the lock has to come before the
  // cache lookup. With LOCK_NONE no lock is taken here.
  if (mode != LOCK_NONE && glock(pack_obj_lock_id(db, pack_id), mode, -1) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_OBJ_LOCK_TIMEOUT, "");
  if (StoredPack *sp = pack_cata_impl::cached_ref(db, pack_id)) return sp;
  // Loading and compiling run without publish_lock, so two sessions may build the same package at
  // once. The second lookup below settles it: the later one frees its own copy and takes a
  // reference to the published one.
  StoredPack *sp = pack_cata_impl::load_pack(db, pack_id);
  if (sp == nullptr) return nullptr;
  MutexGuard g(&pack_cata_impl::publish_lock);
  if (StoredPack *o = pack_cata_impl::as_pack(cache_get_obj(db, pack_id))) {
    pack_cata_impl::free_pack_record(sp);
    pack_ref(o);
    return o;
  }
  cache_add_obj(db, sp->schema_id, sp->name, sp);
  // The count goes from 1 to 2 before publish_lock is released, so a close that follows at once
  // drops only the cache's reference and the caller's record stays alive.
  pack_ref(sp);  // the caller's; the cache keeps the first
  return sp;
}

// A positive schema restricts the search to that schema; otherwise the name is resolved by
// get_obj_info. The result is null for an empty name, while the package system table is not there,
// and when no package is found.
StoredPack *open_package(int db, int schema, const char *name, LockT mode) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (sys_tables[pack_cata_impl::kSysPackagesTab] == nullptr) return nullptr;
  ObjInfo info = schema > 0 ? get_obj_info_nosyo(db, schema, name) : get_obj_info(db, -1, name);
  if (info.obj_type == OBJ_PACKAGE) return open_package_by_id(db, info.obj_id, mode);
  // The system packages (database 1, the system's schema) serve every
  // database and every user.
  if (schema <= 0 && std::strchr(name, '.') == nullptr) {
    ObjInfo sys = get_obj_info_nosyo(pack_cata_impl::kSysPackDb, pack_cata_impl::kSysPackSchema, name);
    // The is_sys test keeps an ordinary package that happens to be in that schema from being
    // served to other databases.
    if (sys.obj_type == OBJ_PACKAGE && sys.is_sys)
      return open_package_by_id(pack_cata_impl::kSysPackDb, sys.obj_id, mode);
  }
  return nullptr;
}

void close_package(ZPDBObj *obj) {
  StoredPack *sp = pack_cata_impl::as_pack(obj);
  if (sp == nullptr) return;
  {
    MutexGuard g(&pack_cata_impl::publish_lock);
    // If the cache holds another record or none, the cache's reference to this one is already
    // gone; dropping it again would free a record still in use.
    if (cache_get_obj(sp->db_id, sp->obj_id) != obj) return;
    cache_remove_obj(sp->db_id, sp->obj_id);
    // Sessions that still hold a reference keep the record in memory, but can see from this flag
    // that it was closed.
    sp->valid = false;
  }
  // The reference is dropped after the guard's block, so when it is the last one the free here
  // runs without publish_lock.
  pack_unref(sp);
}

// Only the number is raised, which makes it differ from a value read earlier through
// package_generation_cell. No session's state is touched here.
void remove_package_instances(int db, int pack_id) {
  __atomic_add_fetch(pack_cata_impl::gen_cell(db, pack_id), 1, __ATOMIC_ACQ_REL);
}

const uint64_t *package_generation_cell(int db, int pack_id) { return pack_cata_impl::gen_cell(db, pack_id); }

// ---- catalog rows ---------------------------------------------------------------------------

void register_pack(const PackRow &row) {
  Table *t = pack_cata_impl::packs_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  // A negative user id marks the package as a system one, both in its own row and in SYS_OBJECTS.
  const bool is_sys = curr_thd()->user_id < 0;
  set_field_oid(rec, t, "DB_ID", row.db);
  set_field_oid(rec, t, "SCHEMA_ID", row.schema);
  set_field_oid(rec, t, "USER_ID", row.owner);
  set_field_oid(rec, t, "PACK_ID", row.pack_id);
  set_field_str(rec, t, "PACK_NAME", row.name);
  set_field_str(rec, t, "LANGUAGE", "PLSQL");
  set_field_clob(rec, t, "SPEC", row.spec != nullptr ? row.spec : "");
  // Without a body the column is left unset.
  if (row.body != nullptr) set_field_clob(rec, t, "BODY", row.body);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "VALID", row.valid ? 1 : 0);
  set_field_bool(rec, t, "ALL_OK", row.all_ok ? 1 : 0);
  if (row.comments != nullptr && row.comments[0]) set_field_dbstr(rec, t, "COMMENTS", row.comments);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  insert_table_row(t, rec, 0);
  mc_free(rec);
  reg_obj_info(row.db, row.owner, row.schema, row.pack_id, row.name, OBJ_PACKAGE, is_sys);
}

// Columns not set here, such as the name, schema and IS_SYS, keep their stored values. Without a
// row for the id nothing changes.
void replace_pack(const PackRow &row) {
  ZPVar key = cata_int_key(row.pack_id);
  CScanHold s(cscan_new(curr_mem(), row.db, pack_cata_impl::packs_tab(), "PACK_ID", &key, true));
  if (!s->begin() || !s->next()) return;
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_oid(rec, t, "USER_ID", row.owner);
  set_field_clob(rec, t, "SPEC", row.spec != nullptr ? row.spec : "");
  // A missing body must be written as "": left unset, the column would keep the body of the
  // replaced package.
  set_field_clob(rec, t, "BODY", row.body != nullptr ? row.body : "");
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "VALID", row.valid ? 1 : 0);
  set_field_bool(rec, t, "ALL_OK", row.all_ok ? 1 : 0);
  // Null or empty comments leave the stored ones in place.
  if (row.comments != nullptr && row.comments[0]) set_field_dbstr(rec, t, "COMMENTS", row.comments);
  s->update(rec);
  mc_free(rec);
}

// The strings are copied into the caller's current memory context and last only as long as it
// does. When there is no row, row is left as it was.
bool read_pack_row(int db, int pack_id, PackRow &row) {
  ZPVar key = cata_int_key(pack_id);
  CScanHold s(cscan_new(curr_mem(), db, pack_cata_impl::packs_tab(), "PACK_ID", &key, false));
  if (!s->begin() || !s->next()) return false;
  row = PackRow{};
  row.db = db;
  row.pack_id = pack_id;
  row.schema = get_field_i4(s.get(), "SCHEMA_ID");
  row.owner = get_field_i4(s.get(), "USER_ID");
  row.name = mc_strdup(curr_mem(), get_field_str(s.get(), "PACK_NAME"));
  char *spec = get_field_clob(s.get(), "SPEC");
  row.spec = mc_strdup(curr_mem(), spec != nullptr ? spec : "");
  char *body = get_field_clob(s.get(), "BODY");
  row.body = body != nullptr && body[0] != '\0' ? mc_strdup(curr_mem(), body) : nullptr;
  row.valid = get_field_bool(s.get(), "VALID");
  row.all_ok = get_field_bool(s.get(), "ALL_OK");
  return true;
}

// Changes the stored row only; all_ok of a cached record stays as it was loaded. obj_valid_task
// calls this in its own transaction.
void set_pack_all_ok(int db, int pack_id, bool ok) {
  ZPVar key = cata_int_key(pack_id);
  CScanHold s(cscan_new(curr_mem(), db, pack_cata_impl::packs_tab(), "PACK_ID", &key, true));
  if (!s->begin() || !s->next()) return;
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_bool(rec, t, "ALL_OK", ok ? 1 : 0);
  s->update(rec);
  mc_free(rec);
}

// Contract: the rows go in the caller's transaction; the cached record is
// closed last, under the package's exclusive object lock.
void drop_package(int db, ObjInfo info) {
  // Taken before any row is removed, because open_package_by_id locks the same id before it looks
  // in the cache.
  glock(pack_obj_lock_id(db, info.obj_id), LOCK_X, -1);
  {
    ZPVar key = cata_int_key(info.obj_id);
    CScanHold s(cscan_new(curr_mem(), db, pack_cata_impl::packs_tab(), "PACK_ID", &key, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_obj_info(db, info.obj_id);
  remove_depend(db, info.obj_id);
  remove_acls(db, info.obj_id, OBJ_PACKAGE);
  del_obj_audits(db, info.obj_id);
  remove_package_instances(db, info.obj_id);
  // The package may not be cached, and then there is nothing to close. Otherwise only the cache's
  // reference goes, and the memory is freed with the last holder.
  if (ZPDBObj *o = cache_get_obj(db, info.obj_id)) close_package(o);
}
