// Typed cache operations over opened objects, tables being opened,
// temporary-table descriptors and synonyms.
#include "catalog/cata_objs.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/listener_iface.h"
#include "catalog/table.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/nodes.h"

namespace {

// Builds the key for a look-up by name from the prefix, database, schema and name, in that order.
// Objects use it with "T3" and synonyms with "TA", so a synonym and a table of the same name in
// one schema keep separate entries.
struct NameKey : CataKey {
  NameKey(const char *prefix, int db, int schema, const char *name) : CataKey(prefix) { id(db).id(schema).name(name); }
};
struct IdKey : CataKey {
  IdKey(const char *prefix, int db, int obj_id) : CataKey(prefix) { id(db).raw("??").id(obj_id); }
};

int64_t now_us() { return sys_time_us; }

// A null name matches nothing, not even another null, so an object whose name is not set yet
// cannot be found by name.
bool same_name(const char *a, const char *b) { return a != nullptr && b != nullptr && cata_name_cmp(a, b) == 0; }

// The calling thread's objects under construction.
ZPDBObj *building_by_name(int db, int schema, const char *name) {
  // The list belongs to the calling thread, so an unfinished object is found only by the thread
  // that builds it. A thread without a Thd finds nothing.
  Thd *thd = _curr_thd;
  if (thd == nullptr) return nullptr;
  foreach_cell(c, thd->building_objs) {
    auto *o = static_cast<ZPDBObj *>(lfirst(c));
    if (o->db_id == db && o->schema_id == schema && same_name(o->name, name)) return o;
  }
  return nullptr;
}

// Unlike the search by name, this one ignores the schema, because an id is looked up within the
// whole database.
ZPDBObj *building_by_id(int db, int obj_id) {
  Thd *thd = _curr_thd;
  if (thd == nullptr) return nullptr;
  foreach_cell(c, thd->building_objs) {
    auto *o = static_cast<ZPDBObj *>(lfirst(c));
    if (o->db_id == db && o->obj_id == obj_id) return o;
  }
  return nullptr;
}

// Leaves info.name alone, since each caller decides whether it is a borrowed pointer or a copy.
void fill_info(const ZPDBObj *o, ObjInfo &info) {
  info.schema_id = o->schema_id;
  info.owner_id = o->owner_id;
  info.obj_id = o->obj_id;
  info.obj_type = o->obj_type;
  info.is_sys = o->is_sys;
  info.stamp = o->stamp;
  info.dropped = o->dropped;
}

struct InfoArg {
  ObjInfo *info;
  bool copy_name;
  MemCtx *ctx;
};

// Runs as the callback of cata_hash_with. The name is duplicated before the callback returns, so
// no pointer into the cached object reaches the caller.
void info_from_cached(void *value, void *arg) {
  auto *a = static_cast<InfoArg *>(arg);
  auto *o = static_cast<ZPDBObj *>(value);
  fill_info(o, *a->info);
  if (a->copy_name) a->info->name = o->name ? mc_strdup(a->ctx, o->name) : nullptr;
}

void set_dropped(void *value, void *arg) { static_cast<ZPDBObj *>(value)->dropped = *static_cast<bool *>(arg); }

}  // namespace

// Contract: each key is inserted only when absent (a name key held by another
// object stays with it); the stamp, the id key and the listener follow in
// any case.
void cache_add_obj(int db, int schema, const char *name, ZPDBObj *obj) {
  NameKey nk("T3", db, schema, name);
  if (cata_hash_get(nk.c_str()) == nullptr) cata_hash_add(nk.c_str(), obj);
  obj->stamp = now_us();
  IdKey ik("T03", db, obj->obj_id);
  // The two keys are tested separately. If object 10 already holds the name and object 11 is added
  // under it, a look-up by name still gives 10 while a look-up by id 11 gives the new object.
  if (cata_hash_get(ik.c_str()) == nullptr) cata_hash_add(ik.c_str(), obj);
  reg_listener(db, obj->obj_id);
}

// Returns the object itself, not a copy. The cache is asked first, and the thread's unfinished
// objects only after a miss.
ZPDBObj *cache_get_obj(int db, int schema, const char *name) {
  NameKey nk("T3", db, schema, name);
  auto *o = static_cast<ZPDBObj *>(cata_hash_get(nk.c_str()));
  return o ? o : building_by_name(db, schema, name);
}

ZPDBObj *cache_get_obj(int db, int obj_id) {
  IdKey ik("T03", db, obj_id);
  auto *o = static_cast<ZPDBObj *>(cata_hash_get(ik.c_str()));
  return o ? o : building_by_id(db, obj_id);
}

// By name the caller's own pointer becomes the name (no copy).
bool cache_get_obj_info(int db, int schema, const char *name, ObjInfo &info) {
  NameKey nk("T3", db, schema, name);
  InfoArg a{&info, false, nullptr};
  if (cata_hash_with(nk.c_str(), false, info_from_cached, &a)) {
    info.name = const_cast<char *>(name);
    return true;
  }
  ZPDBObj *o = building_by_name(db, schema, name);
  // On a miss info is not written at all and keeps whatever the caller put there.
  if (o == nullptr) return false;
  fill_info(o, info);
  info.schema_id = schema;
  info.name = const_cast<char *>(name);
  return true;
}

// By id the name is a copy in the caller's current context.
bool cache_get_obj_info(int db, int obj_id, ObjInfo &info) {
  IdKey ik("T03", db, obj_id);
  InfoArg a{&info, true, curr_mem()};
  if (cata_hash_with(ik.c_str(), false, info_from_cached, &a)) return true;
  ZPDBObj *o = building_by_id(db, obj_id);
  if (o == nullptr) return false;
  // The callback is called directly here, so an unfinished object gets its name copied just as a
  // cached one does.
  info_from_cached(o, &a);
  return true;
}

// Rename: only the name key moves; the object's own name and its id key are
// the caller's to change.
void cache_adj_obj(int db, int schema, const char *old_name, const char *new_name) {
  NameKey ok("T3", db, schema, old_name);
  auto *o = static_cast<ZPDBObj *>(cata_hash_remove(ok.c_str()));
  if (o == nullptr) return;
  // Once the caller has renamed the object, removal by id finds the new key, because it rebuilds
  // that key from the object's own name. While the object still says A after a move from A to B,
  // that removal would look for A and leave B behind.
  o->stamp = now_us();
  NameKey nk("T3", db, schema, new_name);
  cata_hash_add(nk.c_str(), o);
}

// Move to another schema: the name key moves and the object's schema changes.
void cache_adj_obj(int db, int schema, const char *name, int new_schema) {
  NameKey ok("T3", db, schema, name);
  auto *o = static_cast<ZPDBObj *>(cata_hash_remove(ok.c_str()));
  if (o == nullptr) return;
  // Must change together with the key, since cache_remove_obj by id rebuilds the name key from
  // this field.
  o->schema_id = new_schema;
  o->stamp = now_us();
  NameKey nk("T3", db, new_schema, name);
  cata_hash_add(nk.c_str(), o);
}

// Does nothing when the id is not cached. Objects still under construction are not searched.
void cache_set_obj_dropped(int db, int obj_id, bool flag) {
  IdKey ik("T03", db, obj_id);
  cata_hash_with(ik.c_str(), true, set_dropped, &flag);
}

void cache_set_obj_dropped(int db, int schema, const char *name, bool flag) {
  NameKey nk("T3", db, schema, name);
  cata_hash_with(nk.c_str(), true, set_dropped, &flag);
}

// The removed object is handed to the caller and not freed. The name key decides: when it is
// absent, the listener and the id key stay as they are.
ZPDBObj *cache_remove_obj(int db, int schema, const char *name) {
  NameKey nk("T3", db, schema, name);
  auto *o = static_cast<ZPDBObj *>(cata_hash_remove(nk.c_str()));
  if (o == nullptr) return nullptr;
  unreg_listener(db, o->obj_id);
  IdKey ik("T03", db, o->obj_id);
  cata_hash_remove(ik.c_str());
  return o;
}

// The name key is rebuilt from the object's current schema and name.
ZPDBObj *cache_remove_obj(int db, int obj_id) {
  IdKey ik("T03", db, obj_id);
  auto *o = static_cast<ZPDBObj *>(cata_hash_remove(ik.c_str()));
  if (o == nullptr) return nullptr;
  unreg_listener(db, obj_id);
  NameKey nk("T3", db, o->schema_id, o->name);
  cata_hash_remove(nk.c_str());
  return o;
}

// ---- tables being opened ----------------------------------------------------------

// A second registration of one table id replaces the first, with a trace row;
// the replaced record is not freed here.
void cache_add_opening_tab(int db, int, const char *name, Table *table) {
  // Tables being opened have a key prefix of their own, so cache_get_obj does not find them
  // through the cache. The schema argument is unused and the name serves only the trace row.
  IdKey ik("T0C", db, table->obj_id);
  auto *old = static_cast<Table *>(cata_hash_remove(ik.c_str()));
  if (old != nullptr)
    reg_sys_trace("CATA_CACHE", "remove last cached table(%d,%d,%s)", old->db_id, old->obj_id, name ? name : "");
  cata_hash_add(ik.c_str(), table);
}

Table *cache_get_opening_tab(int db, int table_id) {
  IdKey ik("T0C", db, table_id);
  return static_cast<Table *>(cata_hash_get(ik.c_str()));
}

// Only the entry goes; the table is neither returned nor freed, so whoever opened it must still
// hold the pointer.
void cache_remove_opening_tab(int db, int table_id) {
  IdKey ik("T0C", db, table_id);
  cata_hash_remove(ik.c_str());
}

// ---- temporary-table descriptors ----------------------------------------------------

void cache_add_temp_tab(int db, int, const char *, TempTabDesc *desc) {
  IdKey ik("T0B", db, desc->obj_id);
  // The first descriptor of an id wins, the reverse of cache_add_opening_tab. A second one is
  // neither stored nor registered, and the caller is not told.
  if (cata_hash_get(ik.c_str()) != nullptr) return;
  cata_hash_add(ik.c_str(), desc);
  reg_listener(db, desc->obj_id);
}

TempTabDesc *cache_get_temp_tab(int db, int table_id) {
  IdKey ik("T0B", db, table_id);
  auto *d = static_cast<TempTabDesc *>(cata_hash_get(ik.c_str()));
  return d ? d : static_cast<TempTabDesc *>(building_by_id(db, table_id));
}

namespace {
void rename_temp(void *value, void *arg) {
  auto *d = static_cast<TempTabDesc *>(value);
  const char *nn = static_cast<const char *>(arg);
  // The old name is freed before the new one is copied, so the new name must not point into the
  // descriptor's own name. The copy goes into the descriptor's context, not the caller's current
  // one. The key holds only the id and need not move.
  mc_free(d->name);
  d->name = nn ? mc_strdup(d->mem, nn) : nullptr;
  d->stamp = now_us();
}
}  // namespace

void cache_adj_temp_tab(int db, int table_id, const char *new_name) {
  IdKey ik("T0B", db, table_id);
  cata_hash_with(ik.c_str(), true, rename_temp, const_cast<char *>(new_name));
}

TempTabDesc *cache_remove_temp_tab(int db, int table_id) {
  IdKey ik("T0B", db, table_id);
  auto *d = static_cast<TempTabDesc *>(cata_hash_remove(ik.c_str()));
  if (d != nullptr) unreg_listener(db, table_id);
  return d;
}

// ---- synonyms -----------------------------------------------------------------------

void cache_add_synonym(int db, int schema, const char *name, SynonymRec *syn) {
  NameKey nk("TA", db, schema, name);
  if (cata_hash_get(nk.c_str()) == nullptr) cata_hash_add(nk.c_str(), syn);
  IdKey ik("T0A", db, syn->obj_id);
  if (cata_hash_get(ik.c_str()) == nullptr) cata_hash_add(ik.c_str(), syn);
  reg_listener(db, syn->obj_id);
}

namespace {
struct SynArg {
  MemCtx *ctx;
  char *copy;
  int schema;
};
void copy_synonym(void *value, void *arg) {
  auto *s = static_cast<SynonymRec *>(value);
  auto *a = static_cast<SynArg *>(arg);
  a->copy = s->targ_name ? mc_strdup(a->ctx, s->targ_name) : nullptr;
  a->schema = s->targ_schema_id;
}
}  // namespace

char *cache_get_synonym(int db, int schema, const char *name, int &targ_schema) {
  NameKey nk("TA", db, schema, name);
  SynArg a{curr_mem(), nullptr, 0};
  // Null comes back both for a synonym that is not cached and for one without a target name;
  // targ_schema is written only in the second case.
  if (!cata_hash_with(nk.c_str(), false, copy_synonym, &a)) return nullptr;
  targ_schema = a.schema;
  return a.copy;
}

SynonymRec *cache_remove_synonym(int db, int schema, const char *name) {
  NameKey nk("TA", db, schema, name);
  auto *s = static_cast<SynonymRec *>(cata_hash_remove(nk.c_str()));
  if (s == nullptr) return nullptr;
  unreg_listener(db, s->obj_id);
  IdKey ik("T0A", db, s->obj_id);
  cata_hash_remove(ik.c_str());
  return s;
}

SynonymRec *cache_remove_synonym(int db, int syn_id) {
  IdKey ik("T0A", db, syn_id);
  auto *s = static_cast<SynonymRec *>(cata_hash_remove(ik.c_str()));
  if (s == nullptr) return nullptr;
  unreg_listener(db, syn_id);
  // The record's own schema and name must equal those given to cache_add_synonym, or the name key
  // would stay behind. The record goes to the caller unfreed.
  NameKey nk("TA", db, s->schema_id, s->name);
  cata_hash_remove(nk.c_str());
  return s;
}
