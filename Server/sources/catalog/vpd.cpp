// Row-level security policies over SYS_VPD_POLICIES. See vpd.h.
#include "catalog/vpd.h"

#include <strings.h>

#include <cstring>

#include "catalog/cata_obj.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "types/zpvar.h"

namespace {

constexpr int kVpdNoticeChanged = 26;  // the other nodes: reload the table's or view's definition
constexpr int kErrObjNotExist = 438, kErrObjName = 1177;

// The descriptor is fetched with database 0, while the scans and rows that use it carry the real
// database id, so the two ids are not interchangeable.
Table *vpd_sys_table() { return get_sys_table(0, "SYS_VPD_POLICIES"); }

// The table or view named by schema and name: its registry row (280, 1177
// as vpd.h says).
ObjInfo vpd_table_info(int db, const char *obj_schema, const char *obj_name) {
  const int schema = get_schema_id(db, obj_schema);
  if (schema < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, obj_schema);
  ObjInfo info = get_obj_info_nosyo(db, schema, obj_name);
  // A name with no registry row comes back with obj_type 0, so it fails both kind tests and raises
  // the same error as an object of another kind or a dropped one.
  if ((info.obj_type != OBJ_TABLE && info.obj_type != OBJ_VIEW) || info.dropped)
    zp_raise(ZP_ERROR, kErrObjName, "object_name not exist");
  return info;
}

// The object lock of the table or view in X (874 after the DDL time-out),
// then its cached definition goes here and on the other nodes; the lock
// holds until the transaction ends, so the next open reads the committed
// rows. (The row writes make the caller's transaction a writing one, also
// in a reading command: txn/trans_model.h.)
void vpd_lock_and_evict(int db, const ObjInfo &obj) {
  const bool view = obj.obj_type == OBJ_VIEW;
  // Tables and views build their lock key through different functions, so the kind must be known
  // before locking.
  const uint64_t key = view ? view_obj_lock_id(db, obj.obj_id) : tab_obj_lock_id(db, obj.obj_id);
  if (glock(key, LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  // Runs only once the X lock is granted. A null result means nothing is cached here; the notice
  // below is still sent, because another node may hold a copy.
  ZPDBObj *o = cache_get_obj(db, obj.obj_id);
  if (o != nullptr && o->obj_type == OBJ_TABLE)
    close_table(static_cast<Table *>(o), 1);
  else if (o != nullptr && o->obj_type == OBJ_VIEW)
    close_view(o);
  ddl_notify(db, obj.obj_id, kVpdNoticeChanged, 0, nullptr);
}

// Tests for word at each position of types, ignoring case, so separators do not matter: "insert,
// Update" gives YES for INSERT and UPDATE and NO for SELECT. An empty text gives NO for every
// word.
const char *yes_if(const char *types, const char *word) {
  const size_t n = std::strlen(word);
  // The comparison stops at the terminator, so a tail shorter than word, such as "UP" against
  // "UPDATE", is a mismatch and reads nothing past the end.
  for (const char *p = types; *p; p++)
    if (strncasecmp(p, word, n) == 0) return "YES";
  return "NO";
}

// Folds an empty string into null, so callers test for one absent value only.
char *dup_or_null(MemCtx *mem, const char *s) { return s != nullptr && s[0] != 0 ? mc_strdup(mem, s) : nullptr; }

}  // namespace

int vpd_table_of(int db, const char *obj_schema, const char *obj_name, int *owner) {
  ObjInfo info = vpd_table_info(db, obj_schema, obj_name);
  if (owner != nullptr) *owner = info.owner_id;
  return info.obj_id;
}

void cata_cre_vpd_policy(const char *policy, const char *obj_schema, const char *obj_name, const char *fn_schema,
                         const char *fn_name, const char *stmt_types, bool check_option, bool enable) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  ObjInfo tab = vpd_table_info(db, obj_schema, obj_name);
  if (get_schema_id(db, fn_schema) < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, fn_schema);
  // The name must be free among all registered objects of the table's schema, not only among
  // policies, since any nonzero kind counts as taken.
  if (get_obj_info_nosyo(db, tab.schema_id, policy).obj_type != 0) zp_raise(ZP_ERROR, OBJ_EXIST, policy);
  vpd_lock_and_evict(db, tab);
  Table *t = vpd_sys_table();
  // One id serves both the policy row and its registry row; the drop functions rely on this to
  // find the registry row from POLICY_ID.
  const int id = alloc_oid(db);
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "USER_ID", tab.owner_id);
  set_field_i4(rec, t, "POLICY_ID", id);
  set_field_str(rec, t, "OBJECT_OWNER", obj_schema);
  set_field_str(rec, t, "OBJECT_NAME", obj_name);
  set_field_i4(rec, t, "OBJECT_ID", tab.obj_id);
  set_field_str(rec, t, "POLICY_GROUP", "SYS_DEFAULT");
  set_field_str(rec, t, "POLICY_NAME", policy);
  set_field_str(rec, t, "PF_OWNER", fn_schema);
  set_field_str(rec, t, "FUNCTION", fn_name);
  set_field_str(rec, t, "SEL", yes_if(stmt_types, "SELECT"));
  set_field_str(rec, t, "INS", yes_if(stmt_types, "INSERT"));
  set_field_str(rec, t, "UPD", yes_if(stmt_types, "UPDATE"));
  set_field_str(rec, t, "DEL", yes_if(stmt_types, "DELETE"));
  set_field_str(rec, t, "IDX", yes_if(stmt_types, "INDEX"));
  set_field_bool(rec, t, "CHK_OPTION", check_option ? 1 : 0);
  // A disabled policy is stored like any other, but load_obj_vpd_policies skips it.
  set_field_bool(rec, t, "ENABLE", enable ? 1 : 0);
  set_field_bool(rec, t, "STATIC_POLICY", 0);
  set_field_str(rec, t, "POLICY_TYPE", "DYNAMIC");
  set_field_bool(rec, t, "VALID", 1);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "IS_SYS", 0);
  insert_table_row(t, rec, 0);
  // The column values are freed before the record that holds them, and only after the insert has
  // used them.
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
  reg_obj_info(db, tab.owner_id, tab.schema_id, id, policy, OBJ_VPD, false);
}

void drop_vpd_policy_by_name(int db, const char *obj_schema, const char *obj_name, const char *policy) {
  ObjInfo tab = vpd_table_info(db, obj_schema, obj_name);
  vpd_lock_and_evict(db, tab);
  ZPVar k = cata_int_key(tab.obj_id);
  ZPVar kn = cata_str_key(policy);
  CScanHold s(cscan_new(curr_mem(), db, vpd_sys_table(), "OBJECT_ID", &k, true));
  // Narrows the scan to one policy of this object; the key has to be added before the scan begins.
  s->add_key("POLICY_NAME", &kn);
  int dropped = 0;
  if (s->begin()) {
    while (s->next()) {
      // The id is read while the scan still stands on the row, before the row is removed.
      const int id = get_field_i4(s.get(), "POLICY_ID");
      s->remove();
      delete_obj_info(db, id);
      dropped++;
    }
  }
  // Zero covers both a scan that finds nothing to begin with and one that returns no row.
  if (dropped == 0) zp_raise(ZP_ERROR, kErrObjNotExist, policy);
}

// Unlike the drop by name, this takes no object lock and evicts nothing, and an object without
// policies is no error.
void drop_vpd_policies_of(int db, int table_id) {
  ZPVar k = cata_int_key(table_id);
  CScanHold s(cscan_new(curr_mem(), db, vpd_sys_table(), "OBJECT_ID", &k, true));
  if (!s->begin()) return;
  while (s->next()) {
    const int id = get_field_i4(s.get(), "POLICY_ID");
    s->remove();
    delete_obj_info(db, id);
  }
}

// The scan works in the current context, while the records, their strings and the list go into mem
// and so outlive the scan.
List *load_obj_vpd_policies(MemCtx *mem, int db, int id) {
  ZPVar k = cata_int_key(id);
  CScanHold s(cscan_new(curr_mem(), db, vpd_sys_table(), "OBJECT_ID", &k, false));
  List *out = nullptr;
  if (!s->begin()) return nullptr;
  while (s->next()) {
    if (!get_field_bool(s.get(), "ENABLE")) continue;
    auto *p = static_cast<VpdPolicy *>(mc_alloc0(mem, sizeof(VpdPolicy)));
    p->name = dup_or_null(mem, get_field_str(s.get(), "POLICY_NAME"));
    p->fn_schema = dup_or_null(mem, get_field_str(s.get(), "PF_OWNER"));
    p->fn_name = dup_or_null(mem, get_field_str(s.get(), "FUNCTION"));
    p->owner = get_field_i4(s.get(), "USER_ID");
    // The statement flags are stored as the text YES or NO written by yes_if, so the match is
    // exact; CHK_OPTION and ENABLE are booleans and are read differently.
    const auto yes = [&](const char *col) {
      const char *v = get_field_str(s.get(), col);
      return v != nullptr && std::strcmp(v, "YES") == 0;
    };
    p->sel = yes("SEL");
    p->ins = yes("INS");
    p->upd = yes("UPD");
    p->del = yes("DEL");
    p->check_option = get_field_bool(s.get(), "CHK_OPTION");
    // A row without a function name is left out of the list; its record simply stays in mem.
    if (p->fn_name == nullptr) continue;
    out = mc_lappend(mem, out, p);
  }
  // Still null when rows exist but all were skipped.
  return out;
}
