#include "sql/ddl_sequence.h"
#include "sql/ddl_create_table.h"
#include "sql/ddl_names.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/udt_cata.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/cons_load.h"
#include "catalog/col_default.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_storage.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_encrypt.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_storage.h"
#include "storage/gstore_ops.h"
#include "storage/idalloc.h"
#include "storage/record.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

constexpr int kMaxColumns = 2040;

struct NewTableTarget {
  int db = 0;
  int schema = 0;
  int owner = 0;
  std::string schema_name;
  std::string name;
};

// Steps 3 and 9: the name parts (279, 305, 280) and the owner.
NewTableTarget resolve_name(Thd *thd, CreateTabStmt *stmt) {
  const std::vector<std::string> parts = ddl_name_parts(stmt->table);
  if (parts.size() == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, parts[0].c_str());
  NewTableTarget t;
  t.db = thd->db_id;
  t.name = parts.back();
  if (parts.size() == 2) t.schema_name = parts[0];
  t.schema = ddl_name_schema(thd, parts);
  return t;
}

int count_columns(CreateTabStmt *stmt) {
  int n = 0;
  foreach_cell(c, stmt->elements) if (static_cast<Node *>(lfirst(c))->tag == T_ColumnDef) n++;
  return n;
}

bool same_key_cols(ConstraintDef *a, ConstraintDef *b) {
  if (length(a->keys) != length(b->keys)) return false;
  for (List *x = a->keys, *y = b->keys; x != nullptr; x = x->next, y = y->next)
    if (!cata_name_eq(key_elem_name(lfirst(x)), key_elem_name(lfirst(y)))) return false;
  return true;
}

// Step 15: a UNIQUE constraint over the primary key's columns in the same
// order leaves both lists (the scan starts again after each removal).
void drop_uk_like_pk(TabElems &e) {
  for (bool again = true; again;) {
    again = false;
    foreach_cell(a, e.keys) {
      auto *pk = static_cast<ConstraintDef *>(lfirst(a));
      if (pk->contype != CONSTR_PRIMARY) continue;
      foreach_cell(b, e.keys) {
        auto *uk = static_cast<ConstraintDef *>(lfirst(b));
        if (uk->contype == CONSTR_UNIQUE && same_key_cols(pk, uk)) {
          e.keys = lremove(uk, e.keys);
          e.cons = lremove(uk, e.cons);
          again = true;
          break;
        }
      }
      if (again) break;
    }
  }
}

bool has_constraints(CreateTabStmt *stmt, TabElems &e) {
  if (e.cons != nullptr || e.keys != nullptr) return true;
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    foreach_cell(k, s->def->constraints) {
      Node *n = static_cast<Node *>(lfirst(k));
      if (n->tag == T_FkConstraint) return true;
      auto *d = reinterpret_cast<ConstraintDef *>(n);
      if (d->contype == CONSTR_NOTNULL || d->contype == CONSTR_DEFAULT || d->contype == CONSTR_CHECK) return true;
    }
  }
  (void)stmt;
  return false;
}

bool has_fk(TabElems &e) {
  foreach_cell(c, e.cons) if (static_cast<Node *>(lfirst(c))->tag == T_FkConstraint) return true;
  return false;
}

struct Storage {
  int copies = 0;
  int pctfree = 0;
  int hotspot = 1;
  int compress = 0;
  int zone = 0;
  int encry = 0;  // the encryptor of the table's stores and row
  bool nologging = false;
};

// Step 20 (313; named zones and zones switched on are not supported yet).
Storage storage_of(CreateTabStmt *stmt) {
  Storage s;
  auto *sp = reinterpret_cast<StoreProp *>(stmt->store_props);
  s.copies = sp != nullptr && sp->copy_num != 0 ? sp->copy_num : default_copy_num;
  s.pctfree = sp != nullptr && sp->pct_free != 0 ? sp->pct_free : block_pctfree;
  s.hotspot = sp != nullptr && sp->hotspot > 0 ? (sp->hotspot < max_hotspot_num ? sp->hotspot : max_hotspot_num) : 1;
  s.compress = sp != nullptr ? sp->compress : 0;
  s.nologging = sp != nullptr && (sp->cache_flags & STORE_NOLOGGING) != 0;
  if ((sp != nullptr && (sp->zone != nullptr || sp->zone_no != 0)) || zone_enable) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  s.zone = 0;
  if (s.copies < 1 || s.copies > 3) zp_raise(ZP_ERROR, ERR_COPY_NUM_RANGE);
  return s;
}

// Steps 18 and 19; iot_index is the organising index of an index-organised
// table (null otherwise), whose key the partition key must begin (1131).
void check_partitioning(int db, CreateTabStmt *stmt, TabElems &e, IndexStmt *iot_index) {
  auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
  auto *s = reinterpret_cast<PartiProp *>(stmt->subpartitioning);
  if (p != nullptr) {
    if (p->parti_num < 1) zp_raise(ZP_ERROR, ERR_PARTITION_NUMBER);
    if (length(p->keys) > 32) zp_raise(ZP_ERROR, ERR_TAB_MAX_PARTICOL);
    check_parti_keys(db, e, p);
    if (iot_index != nullptr) {
      List *names = nullptr;
      foreach_cell(c, iot_index->keys) names = lappend(names, static_cast<IndexElem *>(lfirst(c))->column);
      check_iot_parti_keys(names, p);
    }
  }
  if (s != nullptr) {
    if (s->parti_num < 1) zp_raise(ZP_ERROR, ERR_SUBPARTITION_NUMBER);
    if (length(s->keys) > 32) zp_raise(ZP_ERROR, ERR_TAB_MAX_PARTICOL);
    if (p == nullptr || iot_index != nullptr || p->parti_type == PARTI_HASH) zp_raise(ZP_ERROR, ERR_SUBPARTI_REFUSED);
    check_parti_keys(db, e, s);
  }
}

// Partitioned tables with an interval: the catalog-path checks of the
// automatic extension (1141, 464, 1202, 1205, 1255).
void check_auto_parti(int db, CreateTabStmt *stmt, TabElems &e) {
  auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
  if (p == nullptr || p->interval == 0) return;
  if (length(p->keys) != 1) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_KEY);
  const char *name = static_cast<const char *>(lfirst(p->keys));
  ColSpec *col = nullptr;
  foreach_cell(c, e.cols) if (cata_name_eq(static_cast<ColSpec *>(lfirst(c))->name, name)) col =
      static_cast<ColSpec *>(lfirst(c));
  if (col == nullptr || col->dt.type == nullptr) zp_raise(ZP_ERROR, ERR_PARTI_KEY_BAD, name);
  const int id = col->dt.type->type_id;
  if (id != TID_DT && id != TID_DATE) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_KEY);
  const int unit = (p->interval >> PARTI_IVL_SHIFT) & 0xFF;
  if (id == TID_DATE && unit == PARTI_IVL_HOUR) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_DATE_HOUR);
  if (stmt->subpartitioning != nullptr && unit != 0) zp_raise(ZP_ERROR, ERR_AUTO_PARTI_SUB);
  foreach_cell(c, p->items) if (static_cast<PartiItem *>(lfirst(c))->values == nullptr)
      zp_raise(ZP_ERROR, ERR_TAB_PARTI_5262);
  (void)db;
}

int parti_count(PartiProp *p) {
  if (p == nullptr) return 0;
  return p->parti_type == PARTI_HASH ? p->parti_num : length(p->items);
}

void write_table_row(const NewTableTarget &tg, int table_id, CreateTabStmt *stmt, TabElems &e, const Storage &st,
                     int table_type, uint32_t gsto) {
  Table *t = get_sys_table(0, "SYS_TABLES");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_TABLES");
  Record *r = make_record(curr_mem(), t->field_num);
  auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
  auto *s = reinterpret_cast<PartiProp *>(stmt->subpartitioning);
  Thd *thd = curr_thd();
  set_field_i4(r, t, "DB_ID", tg.db);
  set_field_i4(r, t, "USER_ID", tg.owner);
  set_field_i4(r, t, "SCHEMA_ID", tg.schema);
  set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_str(r, t, "TABLE_NAME", tg.name.c_str());
  set_field_i4(r, t, "TABLE_TYPE", table_type);
  set_field_i4(r, t, "TEMP_TYPE", stmt->temp_kind);
  set_field_i4(r, t, "FIELD_NUM", e.col_num);
  set_field_i4(r, t, "HOTSPOT_NUM", st.hotspot);
  if (p != nullptr) {
    set_field_i4(r, t, "PARTI_TYPE", p->parti_type);
    set_field_i4(r, t, "PARTI_NUM", parti_count(p));
    set_field_str(r, t, "PARTI_KEY", form_parti_key_str(p->keys));
    if (p->interval != 0) {
      set_field_i4(r, t, "AUTO_PARTI_TYPE", (p->interval >> 24) & 0xFF);
      set_field_i4(r, t, "AUTO_PARTI_SPAN", p->interval & 0xFFFFFF);
      set_field_i4(r, t, "AUTO_PARTI_NO", parti_count(p) - 1);
    }
    set_field_i4(r, t, "SUBPARTI_TYPE", s != nullptr ? s->parti_type : 0);
    set_field_i4(r, t, "SUBPARTI_NUM", parti_count(s));
    if (s != nullptr) set_field_str(r, t, "SUBPARTI_KEY", form_parti_key_str(s->keys));
  }
  set_field_i4(r, t, "GSTO_NO", static_cast<int>(gsto));
  if (p != nullptr || (table_type == TAB_HEAP && stmt->temp_kind == 0)) set_field_i4(r, t, "ANA_POLICY", 1);
  set_field_i4(r, t, "COPY_NUM", st.copies);
  set_field_i4(r, t, "PCTFREE", st.pctfree);
  set_field_bool(r, t, "USE_CACHE", 1);
  set_field_bool(r, t, "ONLINE", 1);
  set_field_bool(r, t, "IS_SYS", thd->user_id < 0 ? 1 : 0);
  set_field_i4(r, t, "ZLS_PID", 0);
  set_field_bool(r, t, "ON_COMMIT_DEL", stmt->on_commit == ONCOMMIT_DELETE ? 1 : 0);
  set_field_bool(r, t, "ENA_TRANS", 1);
  set_field_bool(r, t, "ENA_LOGGING", 1);
  set_field_bool(r, t, "VALID", 1);
  set_field_i4(r, t, "ACL_MASK", 15);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us);
  if (stmt->comment != nullptr && *stmt->comment != 0) set_field_dbstr(r, t, "COMMENTS", stmt->comment);
  set_field_i4(r, t, "ENCRY_ID", st.encry);
  set_field_i4(r, t, "STO_ZONE", st.zone);
  set_field_i4(r, t, "COMPRESS_LEVEL", st.compress);
  insert_table_row(t, r, 0);
}

void write_columns(const NewTableTarget &tg, int table_id, TabElems &e) {
  int no = 0;
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    char *def_text = nullptr;
    if (s->def_expr != nullptr) {
      Expr *analysed = check_default_expr(tg.db, s->tn, s->def_expr);
      def_text = default_to_str(s->def_expr, analysed);
      reg_def_constraint_depend(tg.db, tg.owner, table_id, def_text);
    }
    if (s->on_null) s->not_null = true;
    const char ts = s->tn != nullptr && s->tn->auto_time ? (s->tn->auto_when != 0 ? static_cast<char>(s->tn->auto_when) : 'i') : 'n';
    const int serial_id = s->serial ? create_identity_sequence(tg.db, tg.owner, s->def->serial, s->dt.type->type_id) : 0;
    reg_attr(tg.db, table_id, s->name, no, s->domain_id, s->dt.type->name, s->dt.modifier, s->varying, s->not_null,
             s->serial, serial_id, ts, nullptr, def_text, s->def->comment, static_cast<signed char>(s->on_null));
    // A column on a domain depends on it: the domain cannot go while the
    // column uses it.
    if (s->domain_id > 0)
      reg_depend(tg.db, OBJ_DOMAIN, s->domain_owner, s->domain_id, OBJ_FIELD, tg.owner, column_obj_key(table_id, no));
    no++;
  }
}

// The implicit key indexes of a new table, made by name in the target
// schema.
void create_implicit_indexes(const NewTableTarget &tg, List *index_list) {
  foreach_cell(c, index_list) {
    auto *x = static_cast<IndexStmt *>(lfirst(c));
    x->table = mc_strdup(curr_mem(), (tg.schema_name.empty() ? tg.name : tg.schema_name + "." + tg.name).c_str());
    create_index(x, true);
  }
}

// The catalog path of a permanent or global temporary table. An
// index-organised table (table_type TAB_IOT) gets no heap store, nor do its
// partitions: the leaves of its one index hold the rows.
void create_in_catalog(NewTableTarget &tg, CreateTabStmt *stmt, TabElems &e, List *index_list, const Storage &st,
                       int table_type, int &new_id) {
  auto *p = reinterpret_cast<PartiProp *>(stmt->partitioning);
  auto *s = reinterpret_cast<PartiProp *>(stmt->subpartitioning);
  const int table_id = alloc_oid(tg.db);
  new_id = table_id;
  glock(0x2000000000000000ull | (static_cast<uint64_t>(static_cast<uint32_t>(tg.db)) << 32) |
            static_cast<uint32_t>(table_id),
        LOCK_X, -1);
  check_auto_parti(tg.db, stmt, e);
  uint32_t gsto = 0;
  // ON COMMIT means nothing to any permanent table, index-organised ones
  // included.
  if (stmt->temp_kind == 0 && p == nullptr && stmt->on_commit != ONCOMMIT_NONE) zp_raise(ZP_ERROR, ERR_ON_COMMIT_PERM);
  if (stmt->temp_kind == 0 && p == nullptr && table_type == TAB_HEAP) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(tg.db)) << 32) | static_cast<uint32_t>(table_id);
    gsto = ddl_new_gstore(key, st.copies, 0, st.encry, st.zone < 0 ? 0 : st.zone);
  }
  write_table_row(tg, table_id, stmt, e, st, table_type, gsto);
  reg_obj_info(tg.db, tg.owner, tg.schema, table_id, tg.name.c_str(), 5, false);
  write_columns(tg, table_id, e);
  if (p != nullptr)
    process_partition(tg.db, table_id, p, s, e, st.copies, table_type == TAB_IOT ? 1 : stmt->temp_kind, st.encry,
                      st.zone);
  process_lob(tg.db, table_id, stmt, e, st.encry, st.zone);
  create_implicit_indexes(tg, index_list);
  foreach_cell(c, e.cons) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (n->tag == T_FkConstraint) reg_fkconstraint(tg.db, tg.owner, tg.schema, table_id, reinterpret_cast<FkConstraint *>(n));
  }
  register_constraints(tg.db, table_id, e.cons);
  reg_constraint_depend(tg.db, table_id, e.cons);
  // Columns of user-defined types keep their types from being dropped or
  // replaced.
  foreach_cell(c, e.cols) reg_udt_depend(tg.db, static_cast<ColSpec *>(lfirst(c))->dt.type, OBJ_TABLE, tg.owner,
                                         table_id);
  Table *t = open_table(tg.db, table_id, LOCK_X);
  if (t != nullptr) close_table(t, 1);
  t = open_table(tg.db, table_id, LOCK_X);
  if (t == nullptr) {
    Thd *thd = curr_thd();
    if (thd->err_level > 2) zp_raise0();
    zp_raise(ZP_ERROR, ERR_CREATE_TAB_FAIL, stmt->table);
  }
  if (stmt->temp_kind == 0 && (t->indexes != nullptr || t->primary != nullptr)) ddl_notify(tg.db, table_id, 26, 0, nullptr);
  // The new table's description goes with its record: the receivers learn
  // its columns before its first row change.
  if (t->modi_flags != 0) modi_send_ddl(8, tg.db, tg.schema, 5, table_id, curr_thd()->stmt_text, t, false);
  if (stmt->temp_kind == 2 && stmt->on_commit != ONCOMMIT_DELETE) close_table(t, 0);
}

uint64_t obj_key(int db, int id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

// The LOB store descriptors of a session-local table's LOB columns, in
// column order, all in the one store gsto.
void make_temp_lob_stos(Table *t, uint32_t gsto) {
  t->lob_stos = static_cast<LobSto *>(mc_alloc0(t->mem, sizeof(LobSto) * static_cast<size_t>(t->lob_num)));
  int k = 0;
  for (int i = 0; i < t->field_num && k < t->lob_num; i++) {
    if (!t->fields[i].is_lob) continue;
    LobSto &l = t->lob_stos[k++];
    l.col_no = i;
    l.flag = 1;
    l.gsto_no = gsto;
    l.gsto_nos = &l.gsto_no;
  }
}

// The column descriptors of a session-local table from the checked column
// specs, defaults parsed as the loader parses stored ones.
void fill_temp_fields(Table *t, const NewTableTarget &tg, TabElems &e) {
  t->fields = static_cast<Field *>(mc_alloc0(t->mem, sizeof(Field) * static_cast<size_t>(e.col_num)));
  t->field_num = e.col_num;
  int no = 0;
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    Field &f = t->fields[no++];
    f.name = mc_strdup(t->mem, s->name);
    f.type = s->dt.type;
    f.type_name = mc_strdup(t->mem, s->dt.type->name);
    f.scale = s->dt.modifier;
    f.varying = s->varying;
    f.on_null = static_cast<int8_t>(s->on_null);
    f.not_null = s->not_null || s->on_null != 0 || s->domain_not_null;
    f.is_lob = s->dt.type->is_large != 0;
    if (f.is_lob) t->lob_num++;
    f.timestamp_t = s->tn != nullptr && s->tn->auto_time ? (s->tn->auto_when != 0 ? static_cast<char>(s->tn->auto_when) : 'i') : 'n';
    f.stored_len = f.varying ? 0 : get_preset_dlen(f.type, f.scale);
    if (s->def_expr != nullptr) {
      Expr *analysed = check_default_expr(tg.db, s->tn, s->def_expr);
      char *text = default_to_str(s->def_expr, analysed);
      if (text != nullptr && *text != 0) f.def_val = parse_default_val(t->mem, text, f.type, f.scale);
    }
  }
}

// The file description of an external table from its checked properties,
// copied into the table's own context.
void set_external_file(LogTable *t, const PhysiProp *prop) {
  const bool row = prop->file_type != nullptr && strcasecmp(prop->file_type, "ROW") == 0;
  t->file_kind = row ? 1 : 2;
  t->file_path = mc_strdup(t->mem, prop->location != nullptr ? prop->location : "");
  const char *rs = prop->record_sep != nullptr && *prop->record_sep != 0 ? prop->record_sep : "\n";
  const char *fs = prop->field_sep != nullptr && *prop->field_sep != 0 ? prop->field_sep : " ";
  t->row_sep = mc_strdup(t->mem, rs);
  t->row_sep_len = static_cast<int32_t>(std::strlen(rs));
  t->col_sep = mc_strdup(t->mem, fs);
  t->col_sep_len = static_cast<int32_t>(std::strlen(fs));
  t->file_cset = nullptr;
  t->time_fmt = nullptr;
}

// Contract: a local temporary or external table lives in the session only:
// a record in the catalog context with a temporary id, no catalog row. A
// heap table gets its private heap store and, with LOB columns, one private
// LOB store (kind 3) that holds the LOBs of all of them; it joins the
// session's list, then builds its key indexes and attaches its CHECK
// constraints; an external table takes its file description (format 1 for
// TYPE ROW, else 2 for delimited text; the full data path that
// check_external made; the record delimiter "\n" and the field delimiter " "
// when not given) and joins the list. Any failure closes the record again,
// which frees its id and drops its stores.
void create_in_session(Thd *thd, const NewTableTarget &tg, CreateTabStmt *stmt, TabElems &e, List *index_list,
                       bool external) {
  const size_t size = external ? sizeof(LogTable) : sizeof(Table);
  auto *t = static_cast<Table *>(mc_alloc0(&cata_mem.head, size));
  t->mem = &create_link_mem(&cata_mem.head, true)->head;
  t->db_id = tg.db;
  t->owner_id = tg.owner;
  t->schema_id = tg.schema;
  t->obj_id = alloc_temp_oid(tg.db);
  t->obj_type = OBJ_TABLE;
  t->temp_type = 1;
  t->table_type = external ? TAB_LOG : TAB_HEAP;
  // A temporary table's rows hold the texts the session's statements make,
  // in the thread's working set (the database's); an external table's file
  // is read as text of the client's set.
  t->cset_id = charset_id_of(external ? thd->sess_cset : str_db_cset());
  t->pctfree = block_pctfree;
  t->name = mc_strdup(t->mem, tg.name.c_str());
  t->on_commit_del = stmt->on_commit == ONCOMMIT_DELETE;
  t->acl_mask = 15;
  t->copy_num = 1;
  t->hotspot_num = 1;
  t->parti_num = 1;
  t->subparti_num = 1;
  t->gsto_nos = &t->gsto_no;
  t->parti_rows = &t->record_num;
  t->row_cache.ring.prev = t->row_cache.ring.next = &t->row_cache.ring;
  init_link_mem(&t->row_cache.large, false, t->mem);
  init_link_mem(&t->row_cache.own, false, t->mem);
  t->stamp = sys_time_us;
  bool listed = false;
  try {
    fill_temp_fields(t, tg, e);
    if (external) set_external_file(static_cast<LogTable *>(t), reinterpret_cast<PhysiProp *>(stmt->physical));
    if (!external) t->gsto_no = create_gstore(obj_key(tg.db, t->obj_id), 1, 1, 0, 0);
    if (!external && t->lob_num > 0) make_temp_lob_stos(t, create_gstore(obj_key(tg.db, t->obj_id), 1, 3, 0, 0));
    listed = add_temp_table(t);
    if (!listed) zp_raise(ZP_ERROR, ERR_CREATE_TAB_FAIL, stmt->table);
    if (external) return;
    create_implicit_indexes(tg, index_list);
    foreach_cell(c, e.cons) {
      Node *n = static_cast<Node *>(lfirst(c));
      if (n->tag != T_ConstraintDef) continue;
      auto *d = reinterpret_cast<ConstraintDef *>(n);
      if (d->contype != CONSTR_CHECK) continue;
      Constraint *k = make_check_val(t, d->cooked_text);
      if (k != nullptr) t->constraints = mc_lappend(t->mem, t->constraints, k);
    }
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    // Undoing must not replace the error that ended the statement.
    const int32_t level = thd->err_level, no = thd->err_no, code = thd->err_code;
    const std::string msg = thd->err_msg;
    try {
      if (listed) {
        close_table(t, 0);
      } else {
        if (t->gsto_no != 0) drop_gstores(t->gsto_no, obj_key(tg.db, t->obj_id));
        if (t->lob_stos != nullptr && t->lob_stos[0].gsto_no != 0)
          drop_gstores(t->lob_stos[0].gsto_no, obj_key(tg.db, t->obj_id));
        release_temp_oid(tg.db, t->obj_id);
        destroy_mem_ctx(t->mem);
        mc_free(t);
      }
    } catch (const ZPEx &) {
    }
    thd->err_level = level;
    thd->err_no = no;
    thd->err_code = code;
    std::snprintf(thd->err_msg, sizeof thd->err_msg, "%s", msg.c_str());
    throw;
  }
}

// Contract: the statement's steps in order (encryptor, temporary kind,
// name, privilege, columns, catalog lock, owner, name collisions, elements,
// kind checks, keys, constraints, partitioning, storage), then the catalog
// path. Array columns, identity columns of local temporary tables, LOB
// columns of an index-organised
// table and named storage zones are refused with 245 once the statement's
// checks passed, before anything is written. Local temporary and external tables are made in the
// session only.
void create_table(Thd *thd, CreateTabStmt *stmt, int &new_id) {
  const int encry_id = ddl_table_encryptor(thd, stmt->encrypt_key);
  if (stmt->temp_kind == 2 && !support_global_tab) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, stmt->table);
  NewTableTarget tg = resolve_name(thd, stmt);
  ddl_audit(6, tg.db, 0, tg.schema, 0, tg.name.c_str(), 5, 10);
  thd->schema_id = tg.schema;
  if (thd->sess_cset == nullptr) thd->sess_cset = &zp_charset_utf8_general_ci;
  if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, 5, 10)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (count_columns(stmt) == 0) zp_raise(ZP_ERROR, ERR_TAB_NO_FIELD);
  if (stmt->temp_kind != 1)
    glock(0x1200000000000000ull | static_cast<uint32_t>(tg.db), LOCK_X, -1);
  // A table made in another user's schema belongs to that schema's owner.
  if (tg.schema != thd->user_id) {
    const int o = get_schema_owner(tg.db, tg.schema);
    tg.owner = o > 0 ? o : thd->user_id;
  } else {
    tg.owner = thd->user_id;
  }
  if (find_temp_table(tg.schema, tg.name.c_str()) != nullptr) zp_raise(ZP_ERROR, ERR_TAB_EXIST, tg.name.c_str());
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, tg.name.c_str());
  if (o.obj_type != 0) {
    if (stmt->if_not_exists) {
      zp_notice(ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), tg.name.c_str());
      return;
    }
    zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), tg.name.c_str());
  }
  if (tg.db == 1 || !use_sys_object_name) {
    ObjInfo so = get_obj_info_nosyo(1, 1, tg.name.c_str());
    if (so.obj_type != 0 && (so.is_sys || tg.db == 1))
      zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(so.obj_type), tg.name.c_str());
  }
  TabElems e;
  process_table_elements(tg.db, stmt, e);
  if (e.col_num > kMaxColumns) zp_raise(ZP_ERROR, ERR_TAB_FIELD_MAX, kMaxColumns);
  auto *phys = reinterpret_cast<PhysiProp *>(stmt->physical);
  const bool external = phys != nullptr && phys->external;
  const bool iot = phys != nullptr && phys->organ_index;
  if (stmt->temp_kind != 0) {
    if (stmt->partitioning != nullptr) zp_raise(ZP_ERROR, ERR_TEMP_TAB_PARTI);
    if (iot) zp_raise(ZP_ERROR, ERR_TEMP_TAB_IOT);
    if (has_fk(e)) zp_raise(ZP_ERROR, ERR_TAB_5257);
  }
  if (external) {
    stmt->temp_kind = 1;
    if (has_constraints(stmt, e)) zp_raise(ZP_ERROR, ERR_EXT_TAB_CONS);
    if (stmt->partitioning != nullptr) zp_raise(ZP_ERROR, ERR_EXT_TAB_PARTI);
    // External tables read files of the server's machine: administrators
    // only, and only inside the external-table directory.
    if (!ddl_user_is_dba(tg.db, thd->user_id)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    check_external(phys);
  }
  drop_uk_like_pk(e);
  List *index_list = make_index_list(tg.db, stmt, e);
  check_constraints(tg.db, stmt, tg.name.c_str(), e, index_list);
  int table_type = TAB_HEAP;
  if (iot) {
    process_iot_idx(stmt, e, index_list);
    table_type = TAB_IOT;
  }
  check_partitioning(tg.db, stmt, e, iot ? static_cast<IndexStmt *>(lfirst(index_list)) : nullptr);
  Storage st = storage_of(stmt);
  st.encry = encry_id;
  // Not built yet: the private identity sequences of local temporary
  // tables. An
  // index-organised table keeps no LOB stores: its rows are read without
  // them.
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (s->serial && stmt->temp_kind == 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (iot && s->dt.type->is_large) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (stmt->temp_kind == 1) {
    create_in_session(thd, tg, stmt, e, index_list, external);
    return;
  }
  create_in_catalog(tg, stmt, e, index_list, st, table_type, new_id);
}

}  // namespace

void ddl_create_table(CreateTabStmt *stmt) {
  run_in_ddl_bracket([&] { do_create_table(stmt); });
  ddl_log_command();
}

void do_create_table(CreateTabStmt *stmt) {
  Thd *thd = curr_thd();
  ThdScope scope(thd);
  const size_t mark = ddl_stmt_begin();
  int new_id = 0;
  try {
    create_table(thd, stmt, new_id);
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    ddl_stmt_failed(mark);
    // A definition opened while the statement ran names rows and stores
    // that are gone now.
    if (new_id != 0) {
      ZPDBObj *o = cache_get_obj(thd->db_id, new_id);
      if (o != nullptr && o->obj_type == 5) close_table(static_cast<Table *>(o), 1);
    }
    throw;
  }
  ddl_stmt_done(mark);
  if (thd->err_level > 1) thd->err_level = thd->err_no = 0;
}
