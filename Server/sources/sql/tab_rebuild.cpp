// Table store rebuild (see the header).
#include "sql/tab_rebuild.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/col_default.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/idx_open.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_load.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/parse.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_partis.h"
#include "sql/import_query.h"
#include "storage/btlet.h"
#include "storage/datafile.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/ttype.h"

namespace {

constexpr auto kErrAlterSysTab = static_cast<ZPErrNo>(402);   // cannot alter a system table
constexpr auto kErrAlterKind = static_cast<ZPErrNo>(410);     // a file, virtual or function table
constexpr int kNoticeReopen = 26;                             // DDL notice: close and reopen the table

uint64_t rb_obj_key(int db, int id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

// Store entries of a heap table's definition: one per partition and
// sub-partition, one without partitions.
int rb_store_count(const Table *t) {
  if (t->parti_type == PARTI_NONE) return 1;
  return t->parti_num * (t->subparti_num > 0 ? t->subparti_num : 1);
}

// A new chain for the table, recorded as the running statement's: its
// failure path drops it, and a crash before the rebuild's transaction
// commits drops it again at the boot rollback.
uint32_t rb_new_store(uint64_t key, int copies, int kind, int encry) {
  return ddl_new_gstore(key, copies > 0 ? copies : 1, kind, encry, 0);
}

// n new chains of one kind written into column col of rec: one store as a
// 32-bit number, several as n x 4 bytes.
void rb_put_stores(Record *rec, Table *systab, const char *col, uint64_t key, int copies, int kind, int encry,
                   int n) {
  std::vector<uint32_t> stores(static_cast<size_t>(n > 0 ? n : 1));
  for (auto &s : stores) s = rb_new_store(key, copies, kind, encry);
  if (stores.size() == 1)
    set_field_i4(rec, systab, col, static_cast<int>(stores[0]));
  else
    set_field_data(rec, systab, col, stores.data(), static_cast<int>(4 * stores.size()));
}

// Rewrites every row of systab matching (key_col = id) with new chains in
// col: one per row below 2 sub-partitions, else subs of them.
void rb_renew_rows(int db, const char *systab_name, const char *key_col, int id, const char *col, uint64_t key,
                   int copies, int kind, int encry, int subs) {
  Table *st = get_sys_table(0, systab_name);
  if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, systab_name);
  ZPVar k = cata_int_key(id);
  CScanHold s(cscan_new(curr_mem(), db, st, key_col, &k, true));
  if (!s->begin()) return;
  while (s->next()) {
    Record *r = make_record(curr_mem(), st->field_num);
    rb_put_stores(r, st, col, key, copies, kind, encry, subs < 2 ? 1 : subs);
    s->update(r);
    mc_free(r);
  }
}

// Appends name as one double-quoted identifier, inner quotes doubled.
void rb_quote(std::string &out, const char *name) {
  out += '"';
  for (const char *p = name; *p != 0; p++) {
    out += *p;
    if (*p == '"') out += '"';
  }
  out += '"';
}

// The column of src named name (catalog rule), not a dropped one; -1 when
// none.
int rb_old_column(const Table *src, const char *name) {
  for (int j = 0; j < src->field_num; j++) {
    const Field &f = src->fields[j];
    if (!f.deleted && f.name != nullptr && cata_name_eq(f.name, name)) return j;
  }
  return -1;
}

// What the copy takes for each column of the new definition.
struct RbItem {
  int col;            // the target column
  int old_col;        // the old column read, -1 for a default or NULL
  const char *def;    // the default's text of a new column, or null
};

struct RbPlan {
  std::vector<RbItem> items;
  bool *must_fill = nullptr;  // per target column
  std::string text;           // the statement as text, for the trace only
};

// The items over target's columns in column order (see transfer_table_rows)
// and the statement text quoting every name.
RbPlan rb_plan(Table *src, Table *target) {
  RbPlan p;
  p.must_fill = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(target->field_num) + 1));
  std::string cols, sel;
  for (int i = 0; i < target->field_num; i++) {
    const Field &f = target->fields[i];
    if (f.deleted || f.name == nullptr) continue;
    const int j = rb_old_column(src, f.name);
    RbItem it{i, -1, nullptr};
    if (j >= 0) {
      const Field &o = src->fields[j];
      if (o.type != nullptr && f.type != nullptr && can_convert(o.type->type_id, o.scale, f.type->type_id, f.scale))
        it.old_col = j;
      else
        p.must_fill[i] = f.not_null;
    } else {
      it.def = get_field_def_val(target->db_id, target->obj_id, i);
      if (it.def == nullptr) {
        p.must_fill[i] = f.not_null;
        continue;
      }
    }
    p.items.push_back(it);
    if (!cols.empty()) cols += ',';
    rb_quote(cols, f.name);
    if (!sel.empty()) sel += ',';
    if (it.old_col >= 0)
      rb_quote(sel, f.name);
    else
      sel += it.def != nullptr ? it.def : "null";
  }
  p.text = "IMPORT TABLE ";
  rb_quote(p.text, target->name);
  p.text += "(" + cols + ") FROM SELECT " + sel + " FROM ";
  rb_quote(p.text, src->name);
  p.text += ";";
  return p;
}

// The parsed parts of the copy: the column names and the SELECT over the
// temporary definition. Names go in quoted; each default text is parsed on
// its own as one expression, so no text of the catalog can change the
// statement.
SelectStmt *rb_select(const RbPlan &p, Table *src, Table *target, List **columns) {
  std::string sql = "SELECT ";
  bool first = true;
  for (const RbItem &it : p.items) {
    if (!first) sql += ',';
    first = false;
    if (it.old_col >= 0)
      rb_quote(sql, src->fields[it.old_col].name);
    else
      sql += "NULL";
  }
  if (first) sql += "NULL";  // nothing to copy: one placeholder output, no column takes it
  sql += " FROM ";
  if (char *schema = get_schema_name(src->db_id, src->schema_id)) {
    rb_quote(sql, schema);
    sql += '.';
  }
  rb_quote(sql, src->name);
  List *stmts = parse_str(sql.c_str(), 0, PARSE_STR_STMTS);
  if (stmts == nullptr || lfirst(stmts) == nullptr || static_cast<Node *>(lfirst(stmts))->tag != T_SelectStmt)
    zp_raise(ZP_ERROR, ERR_PARSE);
  auto *sel = static_cast<SelectStmt *>(lfirst(stmts));
  List *cell = sel->target_list;
  List *names = nullptr;
  for (const RbItem &it : p.items) {
    names = lappend(names, mc_strdup(curr_mem(), target->fields[it.col].name));
    if (it.def != nullptr) {
      List *e = parse_str(it.def, 0, PARSE_STR_CONDITION);
      if (e == nullptr || lfirst(e) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
      static_cast<TargetNode *>(lfirst(cell))->expr = static_cast<Node *>(lfirst(e));
    }
    cell = lnext(cell);
  }
  *columns = names;
  return sel;
}

void rb_set_text(Thd *t, const char *text) {
  MutexGuard g(&t->mutex);
  t->stmt_text = text;
}

// A copy of an index-organised table's primary index for the temporary
// definition t: the block, and per partition its let list with each let.
Index *rb_dup_primary(const Index *sp, Table *t) {
  MemCtx *ctx = curr_mem();
  const size_t sz = index_size(sp->key_num);
  auto *x = static_cast<Index *>(mc_alloc(ctx, sz));
  std::memcpy(static_cast<void *>(x), sp, sz);
  x->table = t;
  x->mem = ctx;
  const int n = idx_parti_count(sp);
  x->partis = static_cast<IdxParti *>(mc_alloc0(ctx, sizeof(IdxParti) * static_cast<size_t>(n)));
  for (int i = 0; sp->partis != nullptr && i < n; i++) {
    const IdxParti &from = sp->partis[i];
    IdxParti &to = x->partis[i];
    to.head_gsto = from.head_gsto;
    to.let_num = from.let_num;
    to.lets = static_cast<Btlet **>(
        mc_alloc0(ctx, sizeof(Btlet *) * static_cast<size_t>(from.let_num > 0 ? from.let_num : 1)));
    for (int k = 0; k < from.let_num; k++) {
      const Btlet *l = from.lets[k];
      auto *c = static_cast<Btlet *>(mc_alloc(ctx, l->len));
      std::memcpy(static_cast<void *>(c), l, l->len);
      to.lets[k] = c;
    }
  }
  return x;
}

}  // namespace

// Contract: the steps in order; the old record leaves the cache before the
// catalog changes and is freed once the old stores are queued (also when a
// step fails: nothing reads it then). A failure rolls the steps back and
// drops the new stores, which no catalog row names any more.
void rebuild_table_store(AlterTableStmt *stmt) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *name = stmt != nullptr && stmt->table != nullptr ? stmt->table : "";
  Table *t = open_table(db, name, LOCK_NONE, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (t->is_sys) zp_raise(ZP_ERROR, kErrAlterSysTab, name);
  if (t->temp_type != 0) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, name);
  if (t->table_type > TAB_IOT) zp_raise(ZP_ERROR, kErrAlterKind);
  Table *tmp = dup_temp_table(t, true);
  // The indexes are built anew in stores of their own: the copy empties
  // the stores it builds them in, and the old ones must stay whole until
  // the statement commits.
  List *old_indexes = recreate_index_stores(t);
  move_rows_to_new_stores(t, tmp, old_indexes, name);
}

// Contract: t's catalog rows already describe the new definition; its
// stores are made anew, the other nodes told to reopen it, every row copied
// from tmp (the copy of the old definition holding the old stores), the old
// table and index stores queued for the commit, the dependants rebuilt and
// the indexes reopened. t is closed on every path; a failure rolls the
// steps back and drops the new stores, and no definition naming them stays
// cached: the next open loads the restored one, whose data and index
// stores were left whole.
void move_rows_to_new_stores(Table *t, Table *tmp, List *old_indexes, const char *name) {
  const int db = t->db_id;
  const int owner = t->owner_id;
  const int table_id = t->obj_id;
  const int index_id = t->table_type == TAB_IOT && t->primary != nullptr ? static_cast<int>(t->primary->index_id) : 0;
  const int encry_id = t->encry_id;
  close_table(t, 2);
  const size_t mark = ddl_stmt_begin();
  Table *nt = nullptr;
  try {
    recreate_table_stores(db, table_id, index_id, encry_id, true);
    nt = open_table(db, table_id, LOCK_NONE);
    if (nt == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
    ddl_notify(db, table_id, kNoticeReopen, 1, nullptr);
    // A failed copy evicts the reloaded definition itself.
    Table *copying = nt;
    nt = nullptr;
    transfer_table_rows(tmp, copying, true);
    nt = copying;
    drop_table_stores(tmp, true);
    drop_old_index_stores(db, table_id, old_indexes);
    close_table(t, 1);
    t = nullptr;
    rebuild_tab_depends(db, owner, table_id);
    if (nt->indexes != nullptr) reopen_table_indexes(nt);
  } catch (ZPEx &) {
    if (t != nullptr) close_table(t, 1);
    // The reloaded definition names the new stores the failure drops.
    if (nt != nullptr) close_table(nt, 0);
    ddl_stmt_failed(mark);
    throw;
  }
  ddl_stmt_done(mark);
}

Table *dup_temp_table(Table *src, bool with_lobs) {
  MemCtx *ctx = curr_mem();
  auto *t = static_cast<Table *>(mc_alloc0(ctx, sizeof(Table)));
  t->obj_type = OBJ_TABLE;
  t->db_id = src->db_id;
  t->obj_id = src->obj_id;
  t->schema_id = src->schema_id;
  t->owner_id = src->owner_id;
  t->name = makeObjectName("ALT_TMP_");
  t->mem = ctx;
  t->table_type = src->table_type;
  t->temp_type = src->temp_type * 10;
  t->cset_id = src->cset_id;
  t->acl_mask = src->acl_mask;
  t->copy_num = src->copy_num;
  t->pctfree = src->pctfree;
  t->hotspot_num = src->hotspot_num;
  t->encry_id = src->encry_id;
  t->sto_zone = src->sto_zone;
  t->compress_level = src->compress_level;
  t->slow_modify = src->slow_modify;
  t->zls_pid = src->zls_pid;
  t->zls_col_no = src->zls_col_no;
  t->zls_col_opt = src->zls_col_opt;
  t->record_num = src->record_num;
  t->field_num = src->field_num;
  t->fields = static_cast<Field *>(mc_alloc0(ctx, sizeof(Field) * static_cast<size_t>(src->field_num + 1)));
  for (int i = 0; i < src->field_num; i++) {
    std::memcpy(static_cast<void *>(&t->fields[i]), &src->fields[i], sizeof(Field));
    if (src->fields[i].name != nullptr) t->fields[i].name = mc_strdup(ctx, src->fields[i].name);
    if (src->fields[i].type_name != nullptr) t->fields[i].type_name = mc_strdup(ctx, src->fields[i].type_name);
  }
  if (src->table_type == TAB_IOT) {
    if (src->primary != nullptr) {
      Index *x = rb_dup_primary(src->primary, t);
      t->primary = x;
      tab_take_index_partis(t, x);
    } else {
      t->parti_num = t->subparti_num = 1;
    }
  } else {
    t->parti_type = src->parti_type;
    t->parti_num = src->parti_num;
    t->parti_key_num = src->parti_key_num;
    t->parti_keys = src->parti_keys;
    t->parti_names = src->parti_names;
    t->parti_vals = src->parti_type == PARTI_HASH ? nullptr : src->parti_vals;
    t->subparti_type = src->subparti_type;
    t->subparti_num = src->subparti_num;
    t->subparti_key_num = src->subparti_key_num;
    t->subparti_keys = src->subparti_keys;
    t->subparti_names = src->subparti_names;
    t->subparti_vals = src->subparti_type == PARTI_HASH ? nullptr : src->subparti_vals;
    t->auto_parti_type = src->auto_parti_type;
    const int n = rb_store_count(src);
    if (src->parti_type == PARTI_NONE) {
      t->gsto_no = src->gsto_nos != nullptr ? src->gsto_nos[0] : src->gsto_no;
      t->gsto_nos = &t->gsto_no;
    } else {
      t->gsto_nos = static_cast<uint32_t *>(mc_alloc0(ctx, sizeof(uint32_t) * static_cast<size_t>(n)));
      if (src->gsto_nos != nullptr) std::memcpy(t->gsto_nos, src->gsto_nos, sizeof(uint32_t) * static_cast<size_t>(n));
      const int bytes = (src->parti_num + 7) / 8;
      t->parti_online = static_cast<uint8_t *>(mc_alloc(ctx, static_cast<size_t>(bytes > 0 ? bytes : 1)));
      std::memset(t->parti_online, 0xFF, static_cast<size_t>(bytes > 0 ? bytes : 1));
    }
    if (with_lobs && src->lob_num > 0 && src->lob_stos != nullptr) {
      t->lob_num = src->lob_num;
      t->lob_stos = static_cast<LobSto *>(mc_alloc0(ctx, sizeof(LobSto) * static_cast<size_t>(src->lob_num)));
      for (int c = 0; c < src->lob_num; c++) {
        const LobSto &from = src->lob_stos[c];
        LobSto &to = t->lob_stos[c];
        to.col_no = from.col_no;
        to.flag = from.flag;
        if (src->parti_type == PARTI_NONE) {
          to.gsto_no = from.gsto_nos != nullptr ? from.gsto_nos[0] : from.gsto_no;
          to.gsto_nos = &to.gsto_no;
        } else {
          to.gsto_nos = static_cast<uint32_t *>(mc_alloc0(ctx, sizeof(uint32_t) * static_cast<size_t>(n)));
          if (from.gsto_nos != nullptr)
            std::memcpy(to.gsto_nos, from.gsto_nos, sizeof(uint32_t) * static_cast<size_t>(n));
        }
      }
    }
  }
  const int cells = t->parti_type == PARTI_NONE ? 1 : t->parti_num * (t->subparti_num > 0 ? t->subparti_num : 1);
  if (t->parti_type == PARTI_NONE) {
    t->parti_rows = &t->record_num;
  } else {
    t->parti_rows = static_cast<int64_t *>(mc_alloc0(ctx, sizeof(int64_t) * static_cast<size_t>(cells)));
  }
  return t;
}

// Contract: each index's old heads are listed before its row changes; a
// partitioned index renews every partition row as the data's are renewed.
List *recreate_index_stores(Table *t) {
  const int db = t->db_id;
  const uint64_t key = rb_obj_key(db, t->obj_id);
  Table *ixs = get_sys_table(0, "SYS_INDEXES");
  if (ixs == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_INDEXES");
  List *old = nullptr;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->partis == nullptr) continue;
    const int n = idx_parti_count(x);
    for (int i = 0; i < n; i++)
      if (x->partis[i].head_gsto != 0) old = lappendi(old, static_cast<int>(x->partis[i].head_gsto));
    const int copies = x->copy_num > 0 ? x->copy_num : 1;
    if (x->parti_type != PARTI_NONE) {
      rb_renew_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", static_cast<int>(x->index_id), "GSTO_NOS", key, copies, 0,
                    t->encry_id, x->subparti_type != PARTI_NONE ? x->subparti_num : 0);
      continue;
    }
    ZPVar k = cata_int_key(t->obj_id);
    ZPVar ik = cata_int_key(static_cast<int>(x->index_id));
    CScanHold s(cscan_new(curr_mem(), db, ixs, "TABLE_ID", &k, true));
    s->add_key("INDEX_ID", &ik);
    if (!s->begin() || !s->next()) continue;
    Record *r = make_record(curr_mem(), ixs->field_num);
    set_field_i4(r, ixs, "GSTO_NO", static_cast<int>(rb_new_store(key, copies, 0, t->encry_id)));
    s->update(r);
    mc_free(r);
  }
  return old;
}

void drop_old_index_stores(int db, int table_id, List *old) {
  const uint64_t key = rb_obj_key(db, table_id);
  foreach_cell(c, old) delay_drop_gstores(static_cast<uint32_t>(lfirsti(c)), key);
}

// Contract: the head row first (SYS_TABLES, or SYS_INDEXES of the primary
// index); without it no data store; with it one store into GSTO_NO when
// not partitioned, else every partition row renewed. The LOB rows follow
// with the head row's copy count and sub-partition count.
void recreate_table_stores(int db, int table_id, int index_id, int encry_id, bool with_lobs) {
  const uint64_t key = rb_obj_key(db, table_id);
  Table *head = get_sys_table(0, index_id != 0 ? "SYS_INDEXES" : "SYS_TABLES");
  if (head == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, index_id != 0 ? "SYS_INDEXES" : "SYS_TABLES");
  int copies = 1, parti_type = 0, subs = 0;
  bool found = false;
  {
    ZPVar k = cata_int_key(table_id);
    ZPVar ik = cata_int_key(index_id);
    CScanHold s(cscan_new(curr_mem(), db, head, "TABLE_ID", &k, true));
    if (index_id != 0) s->add_key("INDEX_ID", &ik);
    if (s->begin() && s->next()) {
      found = true;
      copies = get_field_i4(s.get(), "COPY_NUM");
      parti_type = get_field_i4(s.get(), "PARTI_TYPE");
      subs = get_field_i4(s.get(), "SUBPARTI_NUM");
      if (parti_type == PARTI_NONE) {
        Record *r = make_record(curr_mem(), head->field_num);
        set_field_i4(r, head, "GSTO_NO", static_cast<int>(rb_new_store(key, copies, 0, encry_id)));
        s->update(r);
        mc_free(r);
      }
    }
  }
  if (found && parti_type != PARTI_NONE) {
    if (index_id != 0)
      rb_renew_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", index_id, "GSTO_NOS", key, copies, 0, encry_id, subs);
    else
      rb_renew_rows(db, "SYS_PARTIS", "TABLE_ID", table_id, "GSTO_NOS", key, copies, 0, encry_id, subs);
  }
  if (with_lobs) rb_renew_rows(db, "SYS_LOBS", "TABLE_ID", table_id, "LOB_GSTOS", key, copies, 2, encry_id, subs);
}

// Contract: see the header; the steps of the copy in order, the failure
// path as listed there, the error raised again with its level and number.
void transfer_table_rows(Table *src, Table *target, bool copy_lobs) {
  Thd *thd = curr_thd();
  target->transfer = true;
  RbPlan plan;
  try {
    plan = rb_plan(src, target);
  } catch (ZPEx &) {
    target->transfer = false;
    throw;
  }
  begin_autonomous_trans();
  ThdErrSave before(thd);
  const char *saved_text = thd->stmt_text;
  add_temp_table(src);
  try {
    rb_set_text(thd, plan.text.c_str());
    List *columns = nullptr;
    SelectStmt *sel = rb_select(plan, src, target, &columns);
    import_table_for_transfer(target, true, columns, sel, copy_lobs, plan.must_fill);
    crash_point(CP_DDL_COPY);
  } catch (ZPEx &) {
    rb_set_text(thd, saved_text);
    target->transfer = false;
    reg_sys_trace("ALT_TAB", "rebuild table(%s) data failed,error(%d,%s)", target->name != nullptr ? target->name : "",
                  thd->err_no, thd->err_msg);
    ThdErrSave failed(thd);
    remove_temp_table(src);
    try {
      if (target->temp_type == 0) drop_table_stores(target, copy_lobs);
      tx_model->rollback_trans(thd->curr_trans);
    } catch (ZPEx &) {
      // The copy's error is the one the caller gets.
    }
    close_table(target, 0);
    failed.restore(thd);
    pop_autonomous_trans();
    failed.restore(thd);
    throw;
  }
  rb_set_text(thd, saved_text);
  remove_temp_table(src);
  target->transfer = false;
  pop_autonomous_trans();
  before.restore(thd);
}

void drop_table_stores(Table *t, bool with_lobs) {
  const uint64_t key = rb_obj_key(t->db_id, t->obj_id);
  if (t->table_type == TAB_IOT) {
    const Index *x = t->primary;
    if (x == nullptr || x->partis == nullptr) return;
    const int n = idx_parti_count(x);
    for (int i = 0; i < n; i++)
      if (x->partis[i].head_gsto != 0) delay_drop_gstores(x->partis[i].head_gsto, key);
    return;
  }
  const int n = rb_store_count(t);
  const uint32_t *stos = t->gsto_nos != nullptr ? t->gsto_nos : &t->gsto_no;
  for (int i = 0; i < n; i++)
    if (stos[i] != 0) delay_drop_gstores(stos[i], key);
  if (!with_lobs || t->lob_stos == nullptr) return;
  for (int c = 0; c < t->lob_num; c++) {
    const LobSto &l = t->lob_stos[c];
    const uint32_t *ls = l.gsto_nos != nullptr ? l.gsto_nos : &l.gsto_no;
    for (int i = 0; i < n; i++)
      if (ls[i] != 0) delay_drop_gstores(ls[i], key);
  }
}
