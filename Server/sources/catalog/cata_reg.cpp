// The object registry over SYS_OBJECTS.
#include "catalog/cata_reg.h"

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/objkind.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/undo_apply.h"
#include "txn/undo_log.h"
#include "types/zpvar.h"

void obj_info_of_row(CScan *s, ObjInfo &r) {
  r.obj_id = get_field_i4(s, "OBJ_ID");
  r.obj_type = get_field_i4(s, "OBJ_TYPE");
  r.owner_id = get_field_i4(s, "USER_ID");
  r.schema_id = get_field_i4(s, "SCHEMA_ID");
  r.is_sys = get_field_bool(s, "IS_SYS");
  r.dropped = get_field_bool(s, "DROPED");
}

namespace {

// A synonym chain is followed for at most this many further steps after the
// first synonym.
constexpr int kSynonymSteps = 10;

int curr_schema() { return curr_thd()->schema_id; }

// The cursor on SYS_OBJECTS over the row of obj_id in database db.
CScan *obj_id_cursor(int db, int obj_id, bool for_update) {
  ZPVar key = cata_int_key(obj_id);
  return cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "OBJ_ID", &key, for_update);
}

// Contract: every SYS_OBJECTS row of name in schema, triggers excepted
// (their names form a name space of their own); the last row the cursor
// returns wins. name in the result is a fresh copy of the searched name.
ObjInfo load_obj_info(int db, int schema, const char *name) {
  ObjInfo r{};
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "OBJ_NAME", &key, false));
  ZPVar sk = cata_int_key(schema);
  s->add_key("SCHEMA_ID", &sk);
  if (!s->begin()) return r;
  while (s->next()) {
    int32_t type = get_field_i4(s.get(), "OBJ_TYPE");
    if (type == OBJ_TRIGGER) continue;
    obj_info_of_row(s.get(), r);
  }
  if (r.obj_type != 0) r.name = mc_strdup(curr_mem(), name);
  return r;
}

// The object of name in schema: the cache first, then SYS_OBJECTS.
ObjInfo lookup(int db, int schema, const char *name) {
  ObjInfo r{};
  if (cache_get_obj_info(db, schema, name, r)) return r;
  return load_obj_info(db, schema, name);
}

// Contract: load_obj_info of schema and of schema 0 (schema not 0) from one
// walk over the rows of name. The index of SYS_OBJECTS keys on the name
// alone, so both look-ups visit the same rows in the same order; each keeps
// the last row of its own schema, triggers skipped, as load_obj_info does.
// Resolution of a name that is not in the current schema (every look-up of
// an object that does not exist) so reads the index once instead of twice.
void load_obj_info_and_public(int db, int schema, const char *name, ObjInfo &own, ObjInfo &pub) {
  own = ObjInfo{};
  pub = ObjInfo{};
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "OBJ_NAME", &key, false));
  if (!s->begin()) return;
  while (s->next()) {
    int32_t sch = get_field_i4(s.get(), "SCHEMA_ID");
    if (sch != schema && sch != 0) continue;
    if (get_field_i4(s.get(), "OBJ_TYPE") == OBJ_TRIGGER) continue;
    obj_info_of_row(s.get(), sch == 0 ? pub : own);
  }
  if (own.obj_type != 0) own.name = mc_strdup(curr_mem(), name);
  if (pub.obj_type != 0) pub.name = mc_strdup(curr_mem(), name);
}

// Contract: follows the synonym syn (type 15 or 35): its target, then up to
// 10 further targets while each is itself a synonym; the final target is
// looked up (cache, then SYS_OBJECTS) and replaces the result, so a dangling
// synonym gives the empty result. A synonym without a target gives its own
// description; a longer chain stops at the synonym reached after the 10th
// further step, whose description is the result.
ObjInfo follow_synonym(int db, const ObjInfo &syn) {
  int targ_schema = 0;
  char *targ = get_synonym(db, syn.schema_id, syn.name, targ_schema);
  if (targ == nullptr) return syn;
  for (int step = 0; step < kSynonymSteps; step++) {
    int next_schema = 0;
    char *next = get_synonym(db, targ_schema, targ, next_schema);
    if (next == nullptr) break;
    mc_free(targ);
    targ = next;
    targ_schema = next_schema;
  }
  return lookup(db, targ_schema, targ);
}

// The header of the kinds that keep their own memory context right after it
// (tables and views).
struct ObjWithMem : ZPDBObj {
  MemCtx *mem;
};

void apply_undo_open_obj(const UndoItem *item) { undo_open_obj(reinterpret_cast<const UndoOpenObj *>(item)); }

[[maybe_unused]] const bool undo_open_obj_set = [] {
  reg_obj_undo_applier();
  return true;
}();

}  // namespace

Table *cata_sys_table(int pos) {
  Table *t = sys_tables[pos];
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_NO_SYS_DB);
  return t;
}

// ---- rows -----------------------------------------------------------------------

void reg_obj_info(int db, int owner, int schema, int obj_id, const char *name, int obj_type, bool is_sys) {
  Table *t = cata_sys_table(SYSTAB_OBJECTS);
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "USER_ID", owner);
  set_field_i4(rec, t, "SCHEMA_ID", schema);
  set_field_i4(rec, t, "OBJ_ID", obj_id);
  set_field_str(rec, t, "OBJ_NAME", name);
  set_field_i4(rec, t, "OBJ_TYPE", obj_type);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_bool(rec, t, "DROPED", 0);
  insert_table_row(t, rec, 0);
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
}

void delete_obj_info(int db, int obj_id) {
  CScanHold s(obj_id_cursor(db, obj_id, true));
  if (s->begin() && s->next()) s->remove();
}

void set_obj_dropped(int db, int obj_id, bool dropped) {
  CScanHold s(obj_id_cursor(db, obj_id, true));
  if (!s->begin() || !s->next()) return;
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_bool(rec, t, "DROPED", dropped ? 1 : 0);
  s->update(rec);
  mc_free(rec);
}

// ---- look-ups ---------------------------------------------------------------------

ObjInfo get_obj_info_nosyo(int db, int schema, const char *name) {
  if (name == nullptr) return ObjInfo{};
  if (schema < 0) schema = curr_schema();
  return lookup(db, schema, name);
}

// Contract (name resolution): schema 0 or negative is the session's current
// schema. A "." in name (the first one) ends a schema prefix, which must be
// shorter than 128 bytes (else 305) and name an existing schema (else the
// empty result); the rest is the object name, letter case unchanged. The
// name is looked up in the schema; a synonym (15) found there is followed;
// any other kind is the result. Not found: the name in schema 0, where only
// a public synonym (35) is followed and anything else is the result as it
// is.
ObjInfo get_obj_info(int db, int schema, const char *name) {
  if (schema <= 0) schema = curr_schema();
  if (name == nullptr) return ObjInfo{};
  if (!split_schema_prefix(db, name, schema)) return ObjInfo{};
  // Each schema is asked of the cache first and of SYS_OBJECTS after; when
  // the current schema misses the cache, its rows and schema 0's come from
  // one walk, and schema 0's row serves only when the cache has no answer.
  ObjInfo r{}, pub{};
  bool pub_read = false;
  if (!cache_get_obj_info(db, schema, name, r)) {
    if (schema != 0) {
      load_obj_info_and_public(db, schema, name, r, pub);
      pub_read = true;
    } else {
      r = load_obj_info(db, schema, name);
    }
  }
  if (r.obj_type == OBJ_SYNONYM) return follow_synonym(db, r);
  if (r.obj_type != 0) return r;
  if (!cache_get_obj_info(db, 0, name, r)) r = pub_read ? pub : load_obj_info(db, 0, name);
  if (r.obj_type == OBJ_PUBLIC_SYNONYM) return follow_synonym(db, r);
  return r;
}

ObjInfo get_all_obj_info(int db, int schema, const char *name) {
  ObjInfo r = get_obj_info(db, schema, name);
  if (r.obj_type != 0) return r;
  return get_trig_obj_info(db, schema, name);
}

ObjInfo get_obj_info(int db, int obj_id) {
  ObjInfo r{};
  if (cache_get_obj_info(db, obj_id, r)) return r;
  CScanHold s(obj_id_cursor(db, obj_id, false));
  if (!s->begin() || !s->next()) return r;
  obj_info_of_row(s.get(), r);
  r.name = get_field_str(s.get(), "OBJ_NAME");
  return r;
}

// Contract: the object by id (cache, else SYS_OBJECTS) and its schema's name
// joined by "."; an object whose schema has no name (public synonyms of
// schema 0) gives its bare name. Null when the object does not exist.
char *get_obj_name(int db, int obj_id) {
  ObjInfo info = get_obj_info(db, obj_id);
  if (info.obj_type == 0) return nullptr;
  const char *obj = info.name ? info.name : "";
  char *schema = get_schema_name(db, info.schema_id);
  size_t ns = schema ? std::strlen(schema) : 0, no = std::strlen(obj);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), ns + no + 2));
  char *p = out;
  if (schema) {
    std::memcpy(p, schema, ns);
    p += ns;
    *p++ = '.';
  }
  std::memcpy(p, obj, no + 1);
  mc_free(schema);
  mc_free(info.name);
  return out;
}

char *change_obj_name(ZPDBObj *obj, const char *new_name) {
  cache_adj_obj(obj->db_id, obj->schema_id, obj->name, new_name);
  mc_free(obj->name);
  obj->name = nullptr;
  if (new_name == nullptr) return nullptr;
  MemCtx *m = obj->obj_type == OBJ_TABLE || obj->obj_type == OBJ_VIEW ? static_cast<ObjWithMem *>(obj)->mem : &cata_mem.head;
  obj->name = mc_strdup(m, new_name);
  return obj->name;
}

// ---- close and drop ---------------------------------------------------------------

void close_obj(ZPDBObj *obj) {
  switch (obj->obj_type) {
    case OBJ_TABLE: close_table(static_cast<Table *>(obj), 0); break;
    case OBJ_PROCEDURE: close_procedure(obj); break;
    case OBJ_SEQUENCE: close_sequence(obj); break;
    case OBJ_VIEW: close_view(obj); break;
    case OBJ_PACKAGE: close_package(obj); break;
    case OBJ_UDT: close_udt(obj); break;
    default: break;
  }
}

void close_all_objs(int db) {
  ZPVar key = cata_int_key(db);
  CScanHold s(cscan_new(curr_mem(), -1, cata_sys_table(SYSTAB_OBJECTS), "DB_ID", &key, false));
  if (!s->begin()) return;
  while (s->next()) {
    ZPDBObj *obj = cache_get_obj(db, get_field_i4(s.get(), "OBJ_ID"));
    if (obj != nullptr && obj->obj_type != OBJ_TABLE) close_obj(obj);
  }
}

void drop_obj(int db, int obj_id) {
  ObjInfo info = get_obj_info(db, obj_id);
  switch (info.obj_type) {
    case OBJ_TABLE: drop_table(db, info); break;
    case OBJ_PROCEDURE: drop_procedure(db, info); break;
    case OBJ_SEQUENCE: drop_sequence(db, info); break;
    case OBJ_VIEW: drop_view(db, info); break;
    case OBJ_TRIGGER: drop_trigger(db, info); break;
    case OBJ_PACKAGE: drop_package(db, info); break;
    case OBJ_UDT: drop_udt(db, info); break;
    default: break;
  }
}

void drop_all_objs(int db) {
  ZPVar key = cata_int_key(db);
  CScanHold s(cscan_new(curr_mem(), -1, cata_sys_table(SYSTAB_OBJECTS), "DB_ID", &key, true));
  if (!s->begin()) return;
  while (s->next()) drop_obj(db, get_field_i4(s.get(), "OBJ_ID"));
}

void undo_open_obj(const UndoOpenObj *item) {
  ZPDBObj *obj = cache_get_obj(item->db_id, item->obj_id);
  if (obj != nullptr) close_obj(obj);
}

void reg_obj_undo_applier() { reg_undo_applier(UNDO_OPEN_OBJ, apply_undo_open_obj); }
