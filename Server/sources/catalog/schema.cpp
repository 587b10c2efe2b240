// Schema ids and names, synonyms and triggers by name, read from their
// system tables. Schemas are read on every call until the schema cache is
// part of the build; synonyms go through the synonym cache.
#include "catalog/schema.h"

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"

namespace {

// Schema prefixes must be shorter than this many bytes.
constexpr int kSchemaNameLimit = 128;

// A copy in cata_mem of a text read into the current context, which is freed.
char *to_cata_mem(char *s) {
  if (s == nullptr) return nullptr;
  char *c = mc_strdup(&cata_mem.head, s);
  mc_free(s);
  return c;
}

}  // namespace

// Contract: the first SYS_SCHEMAS row of the name in db (letter case ignored,
// as for every character key of SYS_SCHEMAS and SYS_USERS); else the first
// user (not role) of that name in SYS_USERS; else 0.
int get_schema_id(int db, const char *name) {
  if (name == nullptr) return 0;
  ZPVar key = cata_str_key(name);
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_NAME", &key, false));
    if (s->begin() && s->next()) return get_field_i4(s.get(), "SCHEMA_ID");
  }
  CScanHold u(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_NAME", &key, false));
  if (!u->begin()) return 0;
  while (u->next())
    if (!get_field_bool(u.get(), "IS_ROLE")) return get_field_i4(u.get(), "USER_ID");
  return 0;
}

char *get_schema_name(int32_t db, int32_t schema_id) {
  ZPVar key = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_ID", &key, false));
  if (!s->begin() || !s->next()) return nullptr;
  return get_field_str(s.get(), "SCHEMA_NAME");
}

bool schema_exists(int db, int schema_id) {
  ZPVar key = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_ID", &key, false));
  return s->begin();
}

bool split_schema_prefix(int db, const char *&name, int &schema) {
  const char *dot = std::strchr(name, '.');
  if (dot == nullptr) return true;
  int len = static_cast<int>(dot - name);
  check_ident_length_func(2, kSchemaNameLimit, len);
  char prefix[kSchemaNameLimit];
  std::memcpy(prefix, name, static_cast<size_t>(len));
  prefix[len] = 0;
  int id = get_schema_id(db, prefix);
  if (id == 0) return false;
  schema = id;
  name = dot + 1;
  return true;
}

// Contract: the synonym cache first; on a miss, while synonym look-up is
// enabled, the SYS_SYNONYMS row of the name in the schema, which becomes a
// cached synonym record (from cata_mem). A synonym without a target name
// counts as none.
char *get_synonym(int db, int schema, const char *name, int &targ_schema) {
  if (name == nullptr) return nullptr;
  if (schema < 0) schema = curr_thd()->schema_id;
  if (char *t = cache_get_synonym(db, schema, name, targ_schema)) return t;
  if (!enable_find_synonym) return nullptr;

  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SYNONYMS), "SYNO_NAME", &key, false));
  ZPVar sk = cata_int_key(schema);
  s->add_key("SCHEMA_ID", &sk);
  if (!s->begin() || !s->next()) return nullptr;

  auto *syn = static_cast<SynonymRec *>(mc_alloc0(&cata_mem.head, sizeof(SynonymRec)));
  syn->obj_id = get_field_i4(s.get(), "SYNO_ID");
  syn->db_id = db;
  syn->schema_id = schema;
  syn->owner_id = get_field_i4(s.get(), "USER_ID");
  syn->obj_type = get_field_bool(s.get(), "IS_PUBLIC") ? OBJ_PUBLIC_SYNONYM : OBJ_SYNONYM;
  syn->is_sys = get_field_bool(s.get(), "IS_SYS");
  syn->targ_schema_id = get_field_i4(s.get(), "TARG_SCHE_ID");
  syn->name = to_cata_mem(get_field_str(s.get(), "SYNO_NAME"));
  syn->targ_name = to_cata_mem(get_field_str(s.get(), "TARG_NAME"));
  cache_add_synonym(db, schema, name, syn);
  if (syn->targ_name == nullptr) return nullptr;
  targ_schema = syn->targ_schema_id;
  return mc_strdup(curr_mem(), syn->targ_name);
}

void close_synonym(int db, int syn_id) {
  SynonymRec *syn = cache_remove_synonym(db, syn_id);
  if (syn == nullptr) return;
  mc_free(syn->name);
  mc_free(syn->targ_name);
  mc_free(syn);
}

// Contract: the type-11 rows of SYS_OBJECTS with the name in the schema
// (after a schema prefix, as in name resolution); the last one the cursor
// returns wins. Schema 0 or negative is the session's current schema.
ObjInfo get_trig_obj_info(int db, int schema, const char *name) {
  ObjInfo r{};
  if (name == nullptr) return r;
  if (schema <= 0) schema = curr_thd()->schema_id;
  if (!split_schema_prefix(db, name, schema)) return r;
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "OBJ_NAME", &key, false));
  ZPVar sk = cata_int_key(schema);
  s->add_key("SCHEMA_ID", &sk);
  if (!s->begin()) return r;
  while (s->next()) {
    if (get_field_i4(s.get(), "OBJ_TYPE") != OBJ_TRIGGER) continue;
    obj_info_of_row(s.get(), r);
  }
  if (r.obj_type != 0) r.name = mc_strdup(curr_mem(), name);
  return r;
}

void create_schema(int db, int schema_id, const char *name, int owner, bool is_sys) {
  Table *t = cata_sys_table(SYSTAB_SCHEMAS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema_id);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_str(r, t, "SCHEMA_NAME", name);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_i4(r, t, "STO_ZONE", 0);
  insert_table_row(t, r, 0);
}

bool load_schema(int db, const char *name, int schema_id, int *found_id, int *owner) {
  ZPVar key = name ? cata_str_key(name) : cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), name ? "SCHEMA_NAME" : "SCHEMA_ID", &key,
                        false));
  if (!s->begin() || !s->next()) return false;
  if (found_id) *found_id = get_field_i4(s.get(), "SCHEMA_ID");
  if (owner) *owner = get_field_i4(s.get(), "USER_ID");
  return true;
}

void drop_all_schemas(int db) {
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}
