// Table and column catalog rows: the writers of SYS_COLUMNS, SYS_TABLES,
// SYS_OBJECTS and SYS_SYNONYMS rows that the DDL handlers call, and three
// catalog look-ups.
#include "catalog/tab_rows.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

// Names are shorter than this many bytes.
constexpr size_t kNameMax = 128;

// The open system table of that name; 191 with the name when it is missing.
Table *sys_tab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}


// A cursor on table t of database db with the key name = value.
CScan *open_cursor(int db, Table *t, const char *name, ZPVar value, bool for_update) {
  return cscan_new(curr_mem(), db, t, name, &value, for_update);
}
// A cursor on table t over the rows with TABLE_ID = table_id.
CScan *table_cursor(int db, Table *t, int table_id, bool for_update) {
  return open_cursor(db, t, "TABLE_ID", cata_int_key(table_id), for_update);
}

// A record of the table's columns, all NULL, that releases what its setters
// stored when it goes out of scope. After update() the cells the cursor
// filled in with the old row's values belong to that row, so only the cells
// set before are released.
class RowRec {
 public:
  explicit RowRec(Table *t) : t_(t), rec_(make_record(curr_mem(), t->field_num)) {}
  ~RowRec() {
    ZPVar *cells = own_ != nullptr ? own_ : rec_->cols;
    for (int i = 0; i < t_->field_num; i++) var_free(&cells[i]);
    if (own_ != nullptr) mc_free(own_);
    mc_free(rec_);
  }
  RowRec(const RowRec &) = delete;
  RowRec &operator=(const RowRec &) = delete;

  Record *get() const { return rec_; }
  Table *table() const { return t_; }
  // Replaces the cursor's current row by the record (unset columns keep
  // their values).
  void update(CScan *s) {
    const size_t n = sizeof(ZPVar) * static_cast<size_t>(t_->field_num);
    own_ = static_cast<ZPVar *>(mc_alloc(curr_mem(), n));
    std::memcpy(static_cast<void *>(own_), rec_->cols, n);
    s->update(rec_);
  }
  void insert() { insert_table_row(t_, rec_, 0); }

  void i4(const char *col, int v) { set_field_i4(rec_, t_, col, v); }
  void i1(const char *col, signed char v) { set_field_i1(rec_, t_, col, v); }
  void boolean(const char *col, bool v) { set_field_bool(rec_, t_, col, v ? 1 : 0); }
  void str(const char *col, const char *s) { set_field_str(rec_, t_, col, s); }
  void chr(const char *col, char c) { set_field_char(rec_, t_, col, &c); }
  void dbstr(const char *col, const char *s) { set_field_dbstr(rec_, t_, col, s); }

 private:
  Table *t_;
  Record *rec_;
  ZPVar *own_ = nullptr;
};

// The definition columns that reg_attr and alt_attr both write.
void put_col_def(RowRec &r, const char *name, int domain_id, const char *type_name, int scale, bool varying,
                 bool not_null, bool serial, int serial_id, char ts_kind) {
  r.str("COL_NAME", name);
  r.i4("DOMAIN_ID", domain_id);
  r.str("TYPE_NAME", type_name);
  r.i4("SCALE", scale);
  r.boolean("VARYING", varying);
  r.boolean("NOT_NULL", not_null);
  r.boolean("IS_SERIAL", serial);
  r.i4("SERIAL_ID", serial_id);
  r.chr("TIMESTAMP_T", ts_kind);
}

// Sets one boolean column of the SYS_TABLES row of table_id; false when the
// row does not exist.
bool set_table_bool(int db, int table_id, const char *col, bool v) {
  Table *t = sys_tab("SYS_TABLES");
  CScanHold s(table_cursor(db, t, table_id, true));
  if (!s->begin() || !s->next()) return false;
  RowRec r(t);
  r.boolean(col, v);
  r.update(s.get());
  return true;
}

// Contract: name resolves (synonyms followed) from the session's current
// schema to a table, else 191 with the name as given; the current user
// needs ALTER (26) on it, else 168. Both checks come before any write.
ObjInfo resolve_for_alter(int db, const char *name) {
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, 26))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  return info;
}

// The owner change of the row the cursor stands on.
void set_owner(CScan *s, int user_id, int schema_id) {
  RowRec r(s->table);
  r.i4("USER_ID", user_id);
  r.i4("SCHEMA_ID", schema_id);
  r.update(s);
}

}  // namespace

int reg_attr(int db, int table_id, const char *name, int col_no, int domain_id, const char *type_name, int scale,
             bool varying, bool not_null, bool serial, int serial_id, char ts_kind, const char *collator,
             const char *def_val, const char *comments, signed char on_null) {
  RowRec r(sys_tab("SYS_COLUMNS"));
  r.i4("DB_ID", db);
  r.i4("TABLE_ID", table_id);
  r.i4("COL_NO", col_no);
  put_col_def(r, name, domain_id, type_name, scale, varying, not_null, serial, serial_id, ts_kind);
  r.i1("ON_NULL", on_null);
  if (collator != nullptr) r.str("COLLATOR", collator);
  if (def_val != nullptr) r.str("DEF_VAL", def_val);
  if (comments != nullptr && *comments != 0) r.dbstr("COMMENTS", comments);
  r.insert();
  return 1;
}

// Contract: the row (TABLE_ID, COL_NO); a serial column's old sequence is
// dropped before the row changes, also when the new definition is serial
// again (it brings its own sequence id).
int alt_attr(int db, int table_id, const char *name, int col_no, int domain_id, const char *type_name, int scale,
             bool varying, bool not_null, bool serial, int serial_id, char ts_kind, const char *collator,
             const char *def_val) {
  Table *t = sys_tab("SYS_COLUMNS");
  CScanHold s(table_cursor(db, t, table_id, true));
  ZPVar k = cata_int_key(col_no);
  s->add_key("COL_NO", &k);
  if (!s->begin() || !s->next()) return 1;
  if (get_field_bool(s.get(), "IS_SERIAL")) cata_drop_serial(db, get_field_i4(s.get(), "SERIAL_ID"));
  RowRec r(t);
  put_col_def(r, name, domain_id, type_name, scale, varying, not_null, serial, serial_id, ts_kind);
  r.str("COLLATOR", collator);
  r.str("DEF_VAL", def_val);
  r.update(s.get());
  return 1;
}

void set_table_name(int db, int table_id, const char *new_name) {
  Table *tabs = sys_tab("SYS_TABLES");
  {
    CScanHold s(table_cursor(db, tabs, table_id, true));
    if (s->begin() && s->next()) {
      RowRec r(tabs);
      r.str("TABLE_NAME", new_name);
      r.update(s.get());
    }
  }
  Table *objs = sys_tab("SYS_OBJECTS");
  CScanHold s(open_cursor(db, objs, "OBJ_ID", cata_int_key(table_id), true));
  if (s->begin() && s->next()) {
    RowRec r(objs);
    r.str("OBJ_NAME", new_name);
    r.update(s.get());
  }
}

// Contract: a count below 1 is taken from the catalog: every SYS_COLUMNS row
// of the table, deleted columns included (their numbers stay taken).
void set_table_field_num(int db, int table_id, int count) {
  if (count < 1) {
    count = 0;
    CScanHold c(table_cursor(db, sys_tab("SYS_COLUMNS"), table_id, false));
    if (c->begin())
      while (c->next()) count++;
  }
  Table *t = sys_tab("SYS_TABLES");
  CScanHold s(table_cursor(db, t, table_id, true));
  if (!s->begin() || !s->next()) return;
  RowRec r(t);
  r.i4("FIELD_NUM", count);
  r.update(s.get());
}

// Contract: the row is found by the resolved name in the resolved schema;
// a missing row is no error.
void set_table_online(int db, const char *name, bool online) {
  ObjInfo info = resolve_for_alter(db, name);
  Table *t = sys_tab("SYS_TABLES");
  CScanHold s(open_cursor(db, t, "TABLE_NAME", cata_str_key(info.name), true));
  ZPVar k = cata_int_key(info.schema_id);
  s->add_key("SCHEMA_ID", &k);
  if (!s->begin() || !s->next()) return;
  RowRec r(t);
  r.boolean("ONLINE", online);
  r.update(s.get());
}

// Contract: the row is found by the resolved table id; a missing row raises
// 191 with the resolved name.
void set_slow_modify(int db, const char *name, bool slow) {
  ObjInfo info = resolve_for_alter(db, name);
  if (!set_table_bool(db, info.obj_id, "SLOW_MODIFY", slow)) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, info.name);
}

void set_table_acl(int db, int table_id, bool set, int mask) {
  Table *t = sys_tab("SYS_TABLES");
  CScanHold s(table_cursor(db, t, table_id, true));
  if (!s->begin() || !s->next()) return;
  int old = get_field_i4(s.get(), "ACL_MASK");
  RowRec r(t);
  r.i4("ACL_MASK", set ? (old | mask) : (old & ~mask));
  r.update(s.get());
}

void clr_attr_domain_id(int db, int table_id, int col_no) {
  Table *t = sys_tab("SYS_COLUMNS");
  CScanHold s(table_cursor(db, t, table_id, true));
  ZPVar k = cata_int_key(col_no);
  s->add_key("COL_NO", &k);
  if (!s->begin()) return;
  while (s->next()) {
    RowRec r(t);
    r.i4("DOMAIN_ID", 0);
    r.update(s.get());
  }
}

// Contract (in order; every error before step 6 precedes the catalog
// writes, except the creation of the new schema in step 2, which the
// statement's rollback undoes):
//  1. the new owner's id (below 1: 158 with the user name);
//  2. the schema named like the user (below 1: 280), created for the user
//     when it does not exist yet;
//  3. the name splits at '.' into schema and table parts: a second '.'
//     raises 279 with the schema part, a part of 128 bytes or more 305;
//  4. an object of the table part's name in the new schema raises 929;
//  5. the name resolves from the current schema to a table, else 191;
//  6-7. its SYS_TABLES and SYS_OBJECTS rows (by name in the old schema) get
//     the new user and schema;
//  8. the cached object moves to the new schema;
//  9. the synonyms that point at the table follow it, each closed in the
//     cache and announced to the other nodes (action 26);
//  10. the owner's privileges on the table move to the new user;
//  11. the table, opened without a lock (191 with the table part when
//     gone), sends the statement to change capture when any of its
//     modification flags is set.
int chg_table_owner(int db, const char *name, const char *user_name) {
  const int user_id = cat_user_id(db, user_name);
  if (user_id < 1) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user_name);
  const int new_schema = get_schema_id(db, user_name);
  if (new_schema < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, user_name);
  if (!schema_exists(db, new_schema)) create_schema(db, new_schema, user_name, user_id, false);

  const char *part = name;
  if (const char *dot = std::strchr(name, '.'); dot != nullptr) {
    const size_t n = static_cast<size_t>(dot - name);
    char *schema_part = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    std::memcpy(schema_part, name, n);
    schema_part[n] = 0;
    part = dot + 1;
    if (std::strchr(part, '.') != nullptr) zp_raise(ZP_ERROR, OBJ_NAME_ERR, static_cast<const char *>(schema_part));
    if (n >= kNameMax) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(kNameMax));
  }
  if (std::strlen(part) >= kNameMax) zp_raise(ZP_ERROR, NAME_TOO_LONG, static_cast<int>(kNameMax));

  ObjInfo there = get_obj_info_nosyo(db, new_schema, part);
  if (there.obj_type != 0) zp_raise(ZP_ERROR, ERR_OWNER_OBJ_EXISTS, user_name, part, obj_type_name(there.obj_type));

  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  const int old_schema = info.schema_id;
  const char *tab_name = mc_strdup(curr_mem(), info.name);

  {
    CScanHold s(open_cursor(db, sys_tab("SYS_TABLES"), "TABLE_NAME", cata_str_key(tab_name), true));
    ZPVar k = cata_int_key(old_schema);
    s->add_key("SCHEMA_ID", &k);
    if (s->begin() && s->next()) set_owner(s.get(), user_id, new_schema);
  }
  {
    CScanHold s(open_cursor(db, sys_tab("SYS_OBJECTS"), "OBJ_NAME", cata_str_key(tab_name), true));
    ZPVar k = cata_int_key(old_schema);
    s->add_key("SCHEMA_ID", &k);
    if (s->begin() && s->next()) set_owner(s.get(), user_id, new_schema);
  }
  cache_adj_obj(db, old_schema, tab_name, new_schema);
  {
    Table *syn = sys_tab("SYS_SYNONYMS");
    CScanHold s(open_cursor(db, syn, "TARG_NAME", cata_str_key(tab_name), true));
    ZPVar k = cata_int_key(old_schema);
    s->add_key("TARG_SCHE_ID", &k);
    if (s->begin()) {
      while (s->next()) {
        const int syn_id = get_field_i4(s.get(), "SYNO_ID");
        RowRec r(syn);
        r.i4("TARG_SCHE_ID", new_schema);
        r.update(s.get());
        close_synonym(db, syn_id);
        ddl_notify(db, syn_id, 26, 0, nullptr);
      }
    }
  }
  acl_chg_obj_owner(db, info.owner_id, user_id, info.obj_id, OBJ_TABLE);

  Table *t = open_table(db, info.obj_id, LOCK_NONE);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, part);
  if (t->modi_flags != 0)
    modi_send_ddl(9, db, old_schema, OBJ_TABLE, info.obj_id, curr_thd()->stmt_text, nullptr, true);
  return 1;
}

// Contract: the stored name must equal name byte for byte; the cursor's
// key only narrows the rows (it folds letter case while names fold).
int32_t scan_get_field_no(int db, int table_id, const char *name) {
  Table *t = sys_tab("SYS_COLUMNS");
  CScanHold s(table_cursor(db, t, table_id, false));
  ZPVar k = cata_str_key(name);
  s->add_key("COL_NAME", &k);
  if (!s->begin()) return -100;
  while (s->next()) {
    char *stored = get_field_str(s.get(), "COL_NAME");
    const bool same = stored != nullptr && std::strcmp(stored, name) == 0;
    mc_free(stored);
    if (same) return get_field_i4(s.get(), "COL_NO");
  }
  return -100;
}

List *get_ref_tab_oids(int db, int table_id) {
  CScanHold s(table_cursor(db, sys_tab("SYS_CONSTRAINTS"), table_id, false));
  List *ids = nullptr;
  if (!s->begin()) return nullptr;
  while (s->next())
    if (get_field_char(s.get(), "CONS_TYPE") == 'F') ids = lappendi(ids, get_field_i4(s.get(), "REF_TABLE_ID"));
  return ids;
}

// Contract: "schema.table" from the row's SCHEMA_ID and TABLE_NAME; a
// schema that no longer exists leaves its part empty.
char *get_table_name(int db, int table_id) {
  CScanHold s(table_cursor(db, sys_tab("SYS_TABLES"), table_id, false));
  if (!s->begin() || !s->next()) return nullptr;
  char *schema = get_schema_name(db, get_field_i4(s.get(), "SCHEMA_ID"));
  char *table = get_field_str(s.get(), "TABLE_NAME");
  const char *sp = schema != nullptr ? schema : "";
  const char *tp = table != nullptr ? table : "";
  const size_t ns = std::strlen(sp), nt = std::strlen(tp);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), ns + nt + 2));
  std::memcpy(out, sp, ns);
  out[ns] = '.';
  std::memcpy(out + ns + 1, tp, nt + 1);
  if (schema != nullptr) mc_free(schema);
  if (table != nullptr) mc_free(table);
  return out;
}
