// CREATE and DROP SYNONYM over SYS_SYNONYMS and SYS_OBJECTS. See synonym.h.
#include "catalog/synonym.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

namespace synonym_impl {

constexpr int kSynActDrop = 32;
constexpr int kSynNoticeReload = 26;  // the other nodes: drop the cached entry
constexpr ZPErrNo kSynErrName = static_cast<ZPErrNo>(505);

Table *syn_syn_table() { return get_sys_table(0, "SYS_SYNONYMS"); }

// A copy of the n bytes at s in the current memory context.
char *syn_copy_part(const char *s, size_t n) {
  auto *p = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// Contract: "name" is in the current schema, "schema.name" in that one (280
// when it names no schema); more than one dot, or an empty part, is 505.
int syn_split_qualified(int db, const char *name, char **bare) {
  const char *dot = std::strchr(name, '.');
  if (dot == nullptr) {
    if (name[0] == 0) zp_raise(ZP_ERROR, kSynErrName, name);
    *bare = syn_copy_part(name, std::strlen(name));
    return curr_thd()->schema_id;
  }
  if (std::strchr(dot + 1, '.') != nullptr || dot == name || dot[1] == 0) zp_raise(ZP_ERROR, kSynErrName, name);
  char *schema_name = syn_copy_part(name, static_cast<size_t>(dot - name));
  int schema = get_schema_id(db, schema_name);
  if (schema < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema_name);
  mc_free(schema_name);
  *bare = syn_copy_part(dot + 1, std::strlen(dot + 1));
  return schema;
}

// The cache entry of a changed synonym goes now and again at the commit: a
// reader of another session may cache the old row in between.
struct SynEnd {
  int32_t db;
  int32_t id;
};

void syn_drop_cached(void *arg, bool) {
  auto *e = static_cast<SynEnd *>(arg);
  close_synonym(e->db, e->id);
}

void syn_forget_cached(int db, int id) {
  close_synonym(db, id);
  ddl_notify(db, id, kSynNoticeReload, 0, nullptr);
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  SynEnd *e;
  {
    MutexGuard g(trans_op_mutex(c));
    e = static_cast<SynEnd *>(mc_alloc(&c->trans_mem.head, sizeof(SynEnd)));
  }
  e->db = db;
  e->id = id;
  on_trans_commit(syn_drop_cached, e);
}

}  // namespace synonym_impl

int synonym_schema_of(int db, const char *name, bool is_public, char **bare) {
  using namespace synonym_impl;
  if (name == nullptr) zp_raise(ZP_ERROR, kSynErrName, "");
  if (is_public) {
    if (std::strchr(name, '.') != nullptr || name[0] == 0) zp_raise(ZP_ERROR, kSynErrName, name);
    *bare = syn_copy_part(name, std::strlen(name));
    return 0;
  }
  return syn_split_qualified(db, name, bare);
}

// Contract: see synonym.h. The row's USER_ID is the owner of the synonym's
// schema (the creating user for a PUBLIC synonym); IS_SYS marks a synonym a
// system task makes.
void reg_synonym(int db, const char *name, const char *target, bool is_public, bool replace) {
  using namespace synonym_impl;
  Thd *thd = curr_thd();
  char *bare = nullptr;
  const int schema = synonym_schema_of(db, name, is_public, &bare);
  if (target == nullptr) zp_raise(ZP_ERROR, kSynErrName, "");
  char *targ = nullptr;
  const int targ_schema = syn_split_qualified(db, target, &targ);
  const int kind = is_public ? OBJ_PUBLIC_SYNONYM : OBJ_SYNONYM;
  Table *t = syn_syn_table();
  ObjInfo old = get_obj_info_nosyo(db, schema, bare);
  // A synonym's registry row without its SYS_SYNONYMS row (a table drop of
  // an older server removed only the latter) names nothing: it goes, and
  // the synonym is made from scratch.
  if (old.obj_type == OBJ_SYNONYM || old.obj_type == OBJ_PUBLIC_SYNONYM) {
    ZPVar k = cata_int_key(old.obj_id);
    CScanHold s(cscan_new(curr_mem(), db, t, "SYNO_ID", &k, false));
    if (!s->begin() || !s->next()) {
      delete_obj_info(db, old.obj_id);
      old = ObjInfo{};
    }
  }
  if (old.obj_type != 0 && (old.obj_type != kind || !replace)) zp_raise(ZP_ERROR, OBJ_EXIST, bare);
  if (old.obj_type != 0) {
    if (old.is_sys && thd->user_id >= 0) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(kind), bare);
    ZPVar k = cata_int_key(old.obj_id);
    CScanHold s(cscan_new(curr_mem(), db, t, "SYNO_ID", &k, true));
    if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, OBJ_EXIST, bare);
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_i4(rec, t, "TARG_SCHE_ID", targ_schema);
    set_field_str(rec, t, "TARG_NAME", targ);
    set_field_bool(rec, t, "VALID", 1);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    s->update(rec);
    for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
    mc_free(rec);
    syn_forget_cached(db, old.obj_id);
    return;
  }

  const int owner = is_public ? thd->user_id : get_schema_owner(db, schema);
  const bool is_sys = thd->user_id < 0;
  const int id = alloc_oid(db);
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "SCHEMA_ID", schema);
  set_field_i4(rec, t, "USER_ID", owner);
  set_field_i4(rec, t, "SYNO_ID", id);
  set_field_str(rec, t, "SYNO_NAME", bare);
  set_field_i4(rec, t, "TARG_SCHE_ID", targ_schema);
  set_field_str(rec, t, "TARG_NAME", targ);
  set_field_bool(rec, t, "IS_PUBLIC", is_public ? 1 : 0);
  set_field_bool(rec, t, "VALID", 1);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  insert_table_row(t, rec, 0);
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
  reg_obj_info(db, owner, schema, id, bare, kind, is_sys);
  syn_forget_cached(db, id);
}

void drop_synonym(int db, const char *name, bool is_public) {
  using namespace synonym_impl;
  char *bare = nullptr;
  const int schema = synonym_schema_of(db, name, is_public, &bare);
  const int kind = is_public ? OBJ_PUBLIC_SYNONYM : OBJ_SYNONYM;
  ObjInfo info = get_obj_info_nosyo(db, schema, bare);
  if (info.obj_type != kind) {
    if (is_public) zp_raise(ZP_ERROR, ERR_PUB_SYNONYM_NO_EXIST, bare);
    zp_raise(ZP_ERROR, ERR_SYNONYM_NO_EXIST, bare);
  }
  if (info.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(kind), bare);
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, schema, info.owner_id, static_cast<int8_t>(kind),
                      kSynActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  drop_synonym_by_id(db, info.obj_id);
}

void drop_synonym_by_id(int db, int syn_id) {
  using namespace synonym_impl;
  ZPVar k = cata_int_key(syn_id);
  CScanHold s(cscan_new(curr_mem(), db, syn_syn_table(), "SYNO_ID", &k, true));
  if (s->begin())
    while (s->next()) s->remove();
  delete_obj_info(db, syn_id);
  syn_forget_cached(db, syn_id);
}

void drop_synonym_of(int db, int schema, const char *name) {
  using namespace synonym_impl;
  if (name == nullptr) return;
  ZPVar k = cata_int_key(schema);
  ZPVar kn = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, syn_syn_table(), "TARG_SCHE_ID", &k, true));
  s->add_key("TARG_NAME", &kn);
  if (!s->begin()) return;
  while (s->next()) {
    const int id = get_field_i4(s.get(), "SYNO_ID");
    s->remove();
    delete_obj_info(db, id);
    syn_forget_cached(db, id);
  }
}
