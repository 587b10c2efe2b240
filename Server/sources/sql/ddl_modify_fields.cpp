// ALTER TABLE's column changes: ddl_modify_fields and register_columns (see
// sql/ddl_alter_cols.h).
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/col_default.h"
#include "catalog/cons.h"
#include "catalog/cons_check.h"
#include "catalog/cons_load.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/exec_calls.h"
#include "catalog/idx_open.h"
#include "catalog/index.h"
#include "catalog/modi_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "catalog/table_row.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "sql/ddl_sequence.h"
#include "sql/ddl_alter_cols.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_row_walk.h"
#include "sql/ddl_storage.h"
#include "sql/parse_expr.h"
#include "sql/tab_rebuild.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "types/type_table.h"
#include "types/ttype.h"
#include "txn/trans_model.h"
#include "types/zpvar.h"

namespace {

constexpr auto kMfErrAlterSysTab = static_cast<ZPErrNo>(402);   // cannot alter a system table
constexpr auto kMfErrAlterKind = static_cast<ZPErrNo>(410);     // a file, virtual or function table
constexpr auto kMfErrRefTabMissing = static_cast<ZPErrNo>(405); // the referenced table does not exist
constexpr auto kMfErrRebuildLimit = static_cast<ZPErrNo>(1209); // the table is too large to rebuild
constexpr auto kMfErrCheckFailed = static_cast<ZPErrNo>(366);   // a stored row fails a new CHECK
constexpr int kMfMaxColumns = 2040;
constexpr int64_t kMfRebuildUnit = int64_t(1) << 20;
constexpr int kMfModiAlterTable = 9;  // change-capture action of a table's DDL

uint64_t mf_obj_key(int db, int id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

Node *mf_node(void *p) { return static_cast<Node *>(p); }

// The live (not deleted) column of t named name; -1 when none.
int mf_column(const Table *t, const char *name) {
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (!f.deleted && f.name != nullptr && cata_name_eq(f.name, name)) return i;
  }
  return -1;
}

// The column definition of the statement named name, or null.
ColSpec *mf_spec(List *specs, const char *name) {
  foreach_cell(c, specs) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (cata_name_eq(s->name, name)) return s;
  }
  return nullptr;
}

bool mf_same_names(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (!cata_name_eq(key_elem_name(lfirst(a)), key_elem_name(lfirst(b)))) return false;
  return true;
}

// The primary index of t (an index-organised table keeps it apart).
Index *mf_primary_index(Table *t) {
  if (t->primary != nullptr && t->primary->is_primary) return t->primary;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->is_primary) return x;
  }
  return nullptr;
}

// The type of a foreign-key or referenced column of this table: the
// statement's definition first, then the existing column; null when none.
TType *mf_col_type(Table *t, List *specs, const char *name) {
  if (ColSpec *s = mf_spec(specs, name)) return s->dt.type;
  const int no = mf_column(t, name);
  return no >= 0 ? t->fields[no].type : nullptr;
}

bool mf_is_self(Table *t, AlterTableStmt *stmt, const char *ref) {
  return ref != nullptr && (cata_name_eq(ref, t->name) || cata_name_eq(ref, stmt->table));
}

// The key names of an index statement (IndexElem columns) as Ident nodes.
List *mf_index_names(IndexStmt *x) {
  List *out = nullptr;
  foreach_cell(k, x->keys) out = lappend(out, ident_name(static_cast<IndexElem *>(lfirst(k))->column));
  return out;
}

bool mf_index_has(IndexStmt *x, List *names) {
  if (length(x->keys) != length(names)) return false;
  List *n = names;
  foreach_cell(k, x->keys) {
    if (!cata_name_eq(static_cast<IndexElem *>(lfirst(k))->column, key_elem_name(lfirst(n)))) return false;
    n = n->next;
  }
  return true;
}

bool mf_ukey_has(Table *t, UniqueCons *u, List *names) {
  if (u->key_num != length(names)) return false;
  int i = 0;
  foreach_cell(c, names) {
    const int col = u->keys[i++];
    if (col < 0 || col >= t->field_num || !cata_name_eq(t->fields[col].name, key_elem_name(lfirst(c)))) return false;
  }
  return true;
}

// The foreign-key checks of the statement's new keys: columns, referenced
// columns (completed when not written) and the pairwise types.
void mf_check_fkeys(int db, Table *t, AlterTableStmt *stmt, List *specs, List *fkeys, List *ukeys,
                    List *index_stmts, IndexStmt *pk_stmt) {
  foreach_cell(c, fkeys) {
    auto *f = static_cast<FkConstraint *>(lfirst(c));
    foreach_cell(k, f->fk_cols) {
      const char *name = key_elem_name(lfirst(k));
      if (mf_spec(specs, name) == nullptr && mf_column(t, name) < 0) zp_raise(ZP_ERROR, ERR_FK_NOT_FOUND, name);
    }
    const bool self = mf_is_self(t, stmt, f->ref_table);
    if (f->ref_cols == nullptr) {
      if (!self) {
        transformFkeyGetPrimaryKey(db, f);
        continue;
      }
      // The primary key this statement adds, else the table's primary index.
      List *keys = nullptr;
      foreach_cell(u, ukeys) {
        auto *d = static_cast<ConstraintDef *>(lfirst(u));
        if (d->contype == CONSTR_PRIMARY && keys == nullptr) keys = d->keys;
      }
      if (keys == nullptr && pk_stmt != nullptr && pk_stmt->keys != nullptr) keys = mf_index_names(pk_stmt);
      if (keys == nullptr) {
        Index *pk = mf_primary_index(t);
        if (pk == nullptr) zp_raise(ZP_ERROR, ERR_PK_NOT_FOUND, t->name);
        for (int i = 0; i < pk->key_num; i++) keys = lappend(keys, ident_name(t->fields[pk->fields[i].field_no].name));
      }
      if (length(keys) != length(f->fk_cols)) zp_raise(ZP_ERROR, ERR_FK_COL_COUNT);
      foreach_cell(k, keys) f->ref_cols = lappend(f->ref_cols, ident_name(key_elem_name(lfirst(k))));
      continue;
    }
    if (length(f->ref_cols) != length(f->fk_cols)) zp_raise(ZP_ERROR, ERR_FK_COL_COUNT);
    if (!self) {
      transformFkeyCheckAttrs(db, f);
      continue;
    }
    bool found = false;
    foreach_cell(x, index_stmts) {
      auto *ix = static_cast<IndexStmt *>(lfirst(x));
      if ((ix->unique || ix->primary) && mf_index_has(ix, f->ref_cols)) found = true;
    }
    foreach_cell(x, t->constraints) {
      auto *k = static_cast<Constraint *>(lfirst(x));
      if (k->kind == CONS_UNIQUE && mf_ukey_has(t, static_cast<UniqueCons *>(k), f->ref_cols)) found = true;
    }
    if (!found) zp_raise(ZP_ERROR, ERR_UNIQUE_MISMATCH, f->ref_table);
  }
  foreach_cell(c, fkeys) {
    auto *f = static_cast<FkConstraint *>(lfirst(c));
    const bool self = mf_is_self(t, stmt, f->ref_table);
    Table *ref = self ? t : open_table(db, f->ref_table, LOCK_S, -1);
    if (ref == nullptr) zp_raise(ZP_ERROR, kMfErrRefTabMissing, f->ref_table);
    for (List *a = f->fk_cols, *b = f->ref_cols; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      const char *name = key_elem_name(lfirst(a));
      const char *rname = key_elem_name(lfirst(b));
      TType *mine = mf_col_type(t, specs, name);
      TType *theirs = nullptr;
      if (self) {
        theirs = mf_col_type(t, specs, rname);
      } else {
        const int no = get_field_no(ref, rname);
        if (no >= 0) theirs = ref->fields[no].type;
      }
      if (mine == nullptr || theirs == nullptr || mine->type_id != theirs->type_id)
        zp_raise(ZP_ERROR, ERR_FIELD_NOT_COMP, name, f->ref_table, rname);
    }
  }
}

// Whether the statement's changes need the rows rewritten: a dropped
// column, a new column with a default, a redefinition that changes the type
// id, or the length word of a type stored at a fixed place (or a large
// object) except a character column that becomes VARYING.
bool mf_needs_rebuild(Table *t, List *dropped, List *specs) {
  if (dropped != nullptr) return true;
  foreach_cell(c, specs) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (s->position < 0) {
      if (s->def_expr != nullptr) return true;
      continue;
    }
    const Field &old = t->fields[s->position];
    if (old.type == nullptr || s->dt.type == nullptr) return true;
    if (old.type->type_id != s->dt.type->type_id) return true;
    if ((old.type->fixed_size <= 0 || old.type->is_large) && old.scale != s->dt.modifier &&
        !(old.type->type_id == TID_CHAR && s->varying))
      return true;
  }
  return false;
}

// 1209 for a rebuild of a table above tab_rebuild_limit units of rows,
// unless the session logged in as the administrator.
void mf_check_rebuild_limit(const Table *t) {
  Thd *thd = curr_thd();
  const int login = thd->conn != nullptr ? thd->conn->login_user_id : thd->user_id;
  if (tab_rebuild_limit >= 1 && t->record_num > static_cast<int64_t>(tab_rebuild_limit) * kMfRebuildUnit && login != 1)
    zp_raise(ZP_ERROR, kMfErrRebuildLimit);
}

// The name a NOT NULL constraint row's DEFINE holds (one quoted name).
std::string mf_unquote(const char *text) {
  std::string s = text != nullptr ? text : "";
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); i++) {
      out += s[i];
      if (s[i] == '"' && s[i + 1] == '"') i++;
    }
    return out;
  }
  return s;
}

bool mf_has_cons(Table *t, const char *name) {
  if (name == nullptr) return false;
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    if (k->name != nullptr && cata_name_eq(k->name, name)) return true;
  }
  return false;
}

// What the statement does to a column's NOT NULL rule, for the 'N' rows.
struct MfColumnRules {
  std::vector<std::string> dropped;      // names of dropped columns
  std::vector<std::string> nullable;     // redefined or altered to allow NULL
};

bool mf_in(const std::vector<std::string> &names, const std::string &n) {
  for (const std::string &s : names)
    if (cata_name_eq(s.c_str(), n.c_str())) return true;
  return false;
}

// Contract: rows of the table ('P' and 'U' by index key text, 'F' and 'C'
// by the in-memory list; 'N' rows go with their column, when it is dropped
// or loses the rule; 'D' rows are kept), then the foreign keys of other
// tables that reference it (by the in-memory list).
void mf_reconcile_cons_rows(int db, Table *t, const MfColumnRules &rules) {
  Table *st = get_sys_table(0, "SYS_CONSTRAINTS");
  if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");
  ZPVar k = cata_int_key(t->obj_id);
  {
    CScanHold s(cscan_new(curr_mem(), db, st, "TABLE_ID", &k, true));
    if (s->begin()) {
      while (s->next()) {
        const char *type = get_field_str(s.get(), "CONS_TYPE");
        const char *name = get_field_str(s.get(), "CONS_NAME");
        const char *define = get_field_str(s.get(), "DEFINE");
        const char kind = type != nullptr ? type[0] : 0;
        bool drop = false;
        switch (kind) {
          case 'P':
          case 'U': drop = define == nullptr || find_puk_index(t, define) == nullptr; break;
          case 'F':
          case 'C': drop = !mf_has_cons(t, name); break;
          case 'N': {
            const std::string col = mf_unquote(define);
            drop = mf_in(rules.dropped, col) || mf_in(rules.nullable, col);
            break;
          }
          default: break;
        }
        if (drop) s->remove();
      }
    }
  }
  CScanHold s(cscan_new(curr_mem(), db, st, "REF_TABLE_ID", &k, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (get_field_i4(s.get(), "TABLE_ID") == t->obj_id) continue;  // a key of the table itself: done above
    if (!mf_has_cons(t, get_field_str(s.get(), "CONS_NAME"))) s->remove();
  }
}

// Names of the table's foreign keys and checks before the statement.
std::vector<std::string> mf_rule_names(Table *t) {
  std::vector<std::string> out;
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    if ((k->kind == CONS_FKEY || k->kind == CONS_CHECK) && k->name != nullptr) out.emplace_back(k->name);
  }
  return out;
}

// The columns a walk over the stored rows must read for the NOT NULL
// columns cols and the rules: the foreign keys' columns (and the referenced
// ones of a key over its own table) once each key is linked; a CHECK, or
// a key that cannot be linked here, reads every column (empty result).
std::vector<int> mf_rule_columns(Table *t, const std::vector<int> &cols, const std::vector<Constraint *> &rules) {
  std::vector<int> out = cols;
  for (Constraint *k : rules) {
    if (k->kind != CONS_FKEY) return {};
    CheckFKey *f = fkey_of(k);
    if (fkey_index(f) == nullptr) {
      try {
        if (!load_check_fkey(t, f)) return {};
      } catch (const ZPEx &e) {
        if (e.level < 1 || e.level > 3) throw;
        return {};  // the row check raises what linking raises
      }
      if (fkey_index(f) == nullptr) return {};
    }
    out.insert(out.end(), f->cols, f->cols + f->col_num);
    if (f->ref_table_id == t->obj_id) out.insert(out.end(), f->ref_cols, f->ref_cols + f->col_num);
  }
  std::vector<int> uniq;
  for (int c : out) {
    if (c < 0 || c >= t->field_num) return {};
    bool seen = false;
    for (int u : uniq) seen = seen || u == c;
    if (!seen) uniq.push_back(c);
  }
  return uniq;
}

// Contract: the stored rows must satisfy the rules the statement added,
// since nothing else reads them: a listed column NULL in a row raises 134
// with its name, a new CHECK false on a row 366, a new foreign key without
// its referenced row 233. The rows are read one at a time (heap or
// index-organised) as committed now, under the statement's exclusive lock;
// only the columns the rules read are fetched, and a foreign key looks
// each distinct key up once (ddl_check_fkey_seen).
void mf_check_stored_rows(Table *t, const std::vector<std::string> &not_null, const std::vector<std::string> &before) {
  std::vector<int> cols;
  for (const std::string &n : not_null) {
    const int no = mf_column(t, n.c_str());
    if (no >= 0) cols.push_back(no);
  }
  std::vector<Constraint *> rules;
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    if ((k->kind == CONS_FKEY || k->kind == CONS_CHECK) && k->name != nullptr && !mf_in(before, k->name))
      rules.push_back(k);
  }
  if (cols.empty() && rules.empty()) return;
  MemCtx *m = curr_mem();
  const int n = t->field_num;
  // The scan's outputs: the columns read, each at the record's cell of its
  // column; every column when the rules need them all.
  std::vector<int> read = mf_rule_columns(t, cols, rules);
  if (read.empty())
    for (int i = 0; i < n; i++) read.push_back(i);
  const int rn = static_cast<int>(read.size());
  Scan *scan = nullptr;
  int32_t ws_len = 0;
  const int32_t saved_len = cat_ws_counter();
  cat_set_ws_counter(0);
  try {
    auto **tgts = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * static_cast<size_t>(rn + 1)));
    for (int i = 0; i < rn; i++) tgts[i] = cat_field_val(m, t, read[static_cast<size_t>(i)]);
    scan = t->table_type == TAB_IOT ? cat_iot_seq_scan(m, t, tgts, rn, nullptr, false)
                                    : cat_seq_scan(m, t, tgts, rn, nullptr, false);
  } catch (ZPEx &) {
    cat_set_ws_counter(saved_len);
    throw;
  }
  ws_len = cat_ws_counter();
  cat_set_ws_counter(saved_len);
  char *ws = static_cast<char *>(mc_alloc0(m, static_cast<size_t>(ws_len) + 8));
  Record *rec = make_record(m, n);
  std::vector<DdlFkSeen> seen(rules.size());
  // The copy of a rebuild committed apart: rows are judged as committed now.
  ReadLatestScope latest;
  try {
    cat_scan_init(scan, ws);
    if (cat_scan_begin(scan, ws)) {
      while (cat_scan_next(scan, ws)) {
        ZPVar *v = cat_scan_values(scan, ws);
        // The cells are borrowed from the scan: the record owns none of them.
        for (int i = 0; i < rn; i++)
          std::memcpy(static_cast<void *>(&rec->cols[read[static_cast<size_t>(i)]]), &v[i], sizeof(ZPVar));
        for (int c : cols)
          if (var_is_null(&rec->cols[c])) zp_raise(ZP_ERROR, ERR_NULL_VAL, t->fields[c].name);
        for (size_t r = 0; r < rules.size(); r++) {
          Constraint *k = rules[r];
          const bool ok =
              k->kind == CONS_CHECK ? check_val(k, t, rec, nullptr, 'i') : ddl_check_fkey_seen(seen[r], k, t, rec);
          if (ok) continue;
          if (k->kind == CONS_CHECK) zp_raise(ZP_ERROR, kMfErrCheckFailed);
          zp_raise(ZP_ERROR, ERR_FK);
        }
      }
    }
    cat_scan_stop(scan, ws);
  } catch (ZPEx &) {
    std::memset(static_cast<void *>(rec->cols), 0, sizeof(ZPVar) * static_cast<size_t>(n));
    cat_scan_clean(scan, ws);
    throw;
  }
  std::memset(static_cast<void *>(rec->cols), 0, sizeof(ZPVar) * static_cast<size_t>(n));
  cat_scan_clean(scan, ws);
  mc_free(rec);
}

// The SYS_LOBS rows of a column that becomes a large-object column: one
// per partition, each with one new store, or one per sub-partition stored
// as an array.
void mf_add_lob_rows(Table *t, int col_no) {
  Table *lobs = get_sys_table(0, "SYS_LOBS");
  if (lobs == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_LOBS");
  const int parts = t->parti_type == 0 ? 1 : (t->parti_num > 0 ? t->parti_num : 1);
  const int subs = t->subparti_num > 1 ? t->subparti_num : 1;
  const uint64_t key = mf_obj_key(t->db_id, t->obj_id);
  const int copies = t->copy_num > 0 ? t->copy_num : 1;
  std::vector<uint32_t> stores(static_cast<size_t>(subs));
  for (int p = 0; p < parts; p++) {
    for (auto &g : stores) g = ddl_new_gstore(key, copies, 2, t->encry_id, t->sto_zone < 0 ? 0 : t->sto_zone);
    add_lob_row(lobs, t->db_id, t->obj_id, p, col_no, stores.data(), subs);
  }
}

void mf_drop_lob_rows(int db, int table_id, int col_no) {
  Table *lobs = get_sys_table(0, "SYS_LOBS");
  if (lobs == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_LOBS");
  ZPVar k = cata_int_key(table_id);
  ZPVar c = cata_int_key(col_no);
  CScanHold s(cscan_new(curr_mem(), db, lobs, "TABLE_ID", &k, true));
  s->add_key("COL_NO", &c);
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

// The work of ddl_modify_fields once the table is open (see there).
int mf_run(AlterTableStmt *stmt, Table *table) {
  Thd *thd = curr_thd();
  const int db = table->db_id;
  const int table_id = table->obj_id;
  const int owner = table->owner_id;
  const int schema = table->schema_id;
  const bool captured = (table->modi_flags & 1) != 0;
  const int iot_index = table->table_type == TAB_IOT && table->primary != nullptr
                            ? static_cast<int>(table->primary->index_id)
                            : 0;
  Table *copy = dup_temp_table(table, false);
  const std::vector<std::string> rules_before = mf_rule_names(table);

  // Added columns against the existing ones (a column this statement drops
  // still counts).
  foreach_cell(c, stmt->add_cols) {
    Node *n = mf_node(lfirst(c));
    if (n->tag != T_ColumnDef) continue;
    auto *d = reinterpret_cast<ColumnDef *>(n);
    if (mf_column(table, d->name) >= 0) zp_raise(ZP_ERROR, ERR_FIELD_EXIST1, table->name, d->name);
    d->alt_col_no = -1;
  }

  MfColumnRules col_rules;
  List *dropped = preproc_drop_columns(table, stmt->drop_cols);
  foreach_cell(c, dropped) col_rules.dropped.emplace_back(copy->fields[lfirsti(c)].name);
  int live = 0;
  for (int i = 0; i < table->field_num; i++)
    if (!table->fields[i].deleted) live++;
  if (live == 0) zp_raise(ZP_ERROR, ERR_LAST_COL, table->name);

  List *altered = stmt->alter_cols;
  List *defs = nullptr;
  List *attr_changes = preproc_alter_columns(table, altered, defs, stmt->force != 0);
  foreach_cell(c, stmt->add_cols) defs = lappend(defs, lfirst(c));

  List *index_stmts = nullptr, *constraints = nullptr, *fkeys = nullptr, *ukeys = nullptr;
  List *specs = preproc_columns(stmt->table, defs, index_stmts, constraints, fkeys, ukeys);
  int added = 0;
  foreach_cell(c, specs) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (s->position < 0) added++;
    // Not built yet: a column redefined as an identity column, the LOB
    // values of array columns, and LOB stores of an index-organised table
    // (its rows are read without them).
    if ((s->serial && s->position >= 0) || s->dt.type == nullptr || s->dt.type->type_id >= TID_ARR_BASE)
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (table->table_type == TAB_IOT && s->dt.type->is_large) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (table->field_num + added > kMfMaxColumns) zp_raise(ZP_ERROR, ERR_TAB_FIELD_MAX, kMfMaxColumns);

  check_cons_name_conflict(table, fkeys, constraints);
  List *not_null_cols = nullptr;
  IndexStmt *pk_stmt = preproc_ukey_indexs(table, ukeys, specs, index_stmts, not_null_cols);
  mf_check_fkeys(db, table, stmt, specs, fkeys, ukeys, index_stmts, pk_stmt);
  foreach_cell(c, constraints) {
    Node *n = mf_node(lfirst(c));
    if (n->tag != T_ConstraintDef) continue;
    auto *d = reinterpret_cast<ConstraintDef *>(n);
    if (d->contype == CONSTR_CHECK && !check_check_val(table, specs, d->cooked_text))
      zp_raise(ZP_ERROR, ERR_CHECK_EXPR, d->cooked_text);
  }
  // A UNIQUE constraint on the new primary key's columns says nothing more.
  List *primary_keys = nullptr;
  foreach_cell(c, constraints) {
    Node *n = mf_node(lfirst(c));
    if (n->tag == T_ConstraintDef && reinterpret_cast<ConstraintDef *>(n)->contype == CONSTR_PRIMARY)
      primary_keys = reinterpret_cast<ConstraintDef *>(n)->keys;
  }
  if (primary_keys != nullptr) {
    List *kept = nullptr;
    foreach_cell(c, constraints) {
      Node *n = mf_node(lfirst(c));
      auto *d = reinterpret_cast<ConstraintDef *>(n);
      if (n->tag == T_ConstraintDef && d->contype == CONSTR_UNIQUE && mf_same_names(d->keys, primary_keys)) continue;
      kept = lappend(kept, n);
    }
    constraints = kept;
  }

  const bool rebuild = mf_needs_rebuild(table, dropped, specs);
  if (rebuild) mf_check_rebuild_limit(table);

  // Columns whose stored values must now be present.
  std::vector<std::string> must_fill;
  foreach_cell(c, specs) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (s->not_null || s->on_null || s->domain_not_null) must_fill.emplace_back(s->name);
    if (s->position >= 0 && !s->not_null && !s->on_null) col_rules.nullable.emplace_back(s->name);
  }
  foreach_cell(c, attr_changes) {
    auto *a = static_cast<AlterColumnItem *>(lfirst(c));
    if (a->col_action == 2 || (a->col_action == 0 && a->default_on_null != 0))
      must_fill.emplace_back(table->fields[a->col_no].name);
    if (a->col_action == 3) col_rules.nullable.emplace_back(table->fields[a->col_no].name);
  }
  foreach_cell(c, not_null_cols) must_fill.emplace_back(table->fields[lfirsti(c)].name);

  drop_invalid_indexs(table);
  mf_reconcile_cons_rows(db, table, col_rules);
  List *lob_stores = drop_invalid_columns(table, dropped);
  if (specs != nullptr) register_columns(table, table_id, specs);
  if (dropped != nullptr || specs != nullptr) set_table_field_num(db, table_id, -1);
  foreach_cell(c, attr_changes) {
    auto *a = static_cast<AlterColumnItem *>(lfirst(c));
    switch (a->col_action) {
      case 0:
        set_field_def_val(db, table_id, a->col_no, a->default_text, static_cast<signed char>(a->default_on_null));
        break;
      case 1: set_field_def_val(db, table_id, a->col_no, nullptr, 0); break;
      case 2: set_field_not_null(db, table_id, a->col_no, true); break;
      case 3: set_field_not_null(db, table_id, a->col_no, false); break;
      default: break;
    }
  }
  register_constraints(db, table_id, constraints);
  foreach_cell(c, not_null_cols) set_field_not_null(db, table_id, lfirsti(c), true);
  foreach_cell(c, fkeys) reg_fkconstraint(db, owner, schema, table_id, static_cast<FkConstraint *>(lfirst(c)));

  Table *nt = nullptr;
  if (rebuild) {
    // The copy builds the indexes in new stores; the old ones stay whole
    // for the definition a rollback or a crash brings back.
    List *old_indexes = recreate_index_stores(table);
    close_table(table, 2);
    try {
      rebuild_tab_depends(db, owner, table_id);
      recreate_table_stores(db, table_id, iot_index, copy->encry_id, false);
      nt = open_table(db, table_id, LOCK_NONE);
      if (nt == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->table);
      transfer_table_rows(copy, nt, false);
      drop_table_stores(copy, false);
      drop_old_index_stores(db, table_id, old_indexes);
      close_table(table, 1);
      table = nullptr;
    } catch (ZPEx &) {
      if (table != nullptr) close_table(table, 1);
      throw;
    }
    const uint64_t key = mf_obj_key(db, table_id);
    foreach_cell(c, lob_stores) delay_drop_gstores(static_cast<uint32_t>(lfirsti(c)), key);
    if (nt->indexes != nullptr) reopen_table_indexes(nt);
  } else {
    close_table(table, 0);
    rebuild_tab_depends(db, owner, table_id);
    nt = open_table(db, table_id, LOCK_NONE);
    if (nt == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->table);
  }
  if (index_stmts != nullptr) {
    foreach_cell(c, index_stmts) {
      auto *x = static_cast<IndexStmt *>(lfirst(c));
      x->parallel = 1;
      create_index(x, true);
    }
    close_table(nt, 0);
    nt = open_table(db, table_id, LOCK_NONE);
    if (nt == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->table);
  }
  mf_check_stored_rows(nt, must_fill, rules_before);
  if (captured) modi_send_ddl(kMfModiAlterTable, db, schema, 5, table_id, thd->stmt_text, nt, true);
  return rebuild ? 1 : 0;
}

}  // namespace

// Contract: the steps in the order of the checks (221 before anything the
// preparation raises, 1209 after every validation); the catalog is written
// only after every check passed. Every global store the statement creates
// is recorded, and a failure rolls the statement's work back to its start
// and drops those stores, so that a failed rebuild leaves no store that no
// catalog row names. Rules the statement adds are checked against the
// stored rows (134, 366, 233).
int ddl_modify_fields(AlterTableStmt *stmt) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const char *name = stmt != nullptr && stmt->table != nullptr ? stmt->table : "";
  Table *table = open_table(db, name, LOCK_NONE, -1);
  if (table == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (table->is_sys) zp_raise(ZP_ERROR, kMfErrAlterSysTab, name);
  if (table->temp_type != 0) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, name);
  if (table->table_type > TAB_IOT) zp_raise(ZP_ERROR, kMfErrAlterKind);
  const size_t mark = ddl_stmt_begin();
  int rebuilt = 0;
  try {
    rebuilt = mf_run(stmt, table);
  } catch (ZPEx &) {
    ddl_stmt_failed(mark);
    throw;
  }
  ddl_stmt_done(mark);
  return rebuilt;
}

// Contract: definitions in list order; new columns numbered after the
// table's present columns; a redefined large-object column loses its LOB
// rows, a new large-object type gets them; FIELD_NUM is the final count.
// A new identity column gets its own sequence; a column redefined as one
// raises 245.
void register_columns(Table *table, int table_id, List *defs) {
  const int db = table->db_id;
  int next_no = table->field_num;
  foreach_cell(c, defs) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (s->serial && s->position >= 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    const char *type_name = get_type_full_name(s->dt.type);
    const char ts = s->tn != nullptr && s->tn->auto_time ? (s->tn->auto_when != 0 ? static_cast<char>(s->tn->auto_when) : 'i') : 'n';
    char *def_text = nullptr;
    if (s->def_expr != nullptr) {
      Expr *analysed = check_default_expr(db, s->tn, s->def_expr);
      def_text = default_to_str(s->def_expr, analysed);
    }
    if (s->on_null) s->not_null = true;
    int col_no = s->position;
    if (s->position < 0) {
      col_no = next_no++;
      const int serial_id =
          s->serial ? create_identity_sequence(db, table->owner_id, s->def->serial, s->dt.type->type_id) : 0;
      reg_attr(db, table_id, s->name, col_no, s->domain_id, type_name, s->dt.modifier, s->varying, s->not_null,
               s->serial, serial_id, ts, nullptr, def_text, s->def != nullptr ? s->def->comment : nullptr,
               static_cast<signed char>(s->on_null));
    } else {
      alt_attr(db, table_id, s->name, col_no, s->domain_id, type_name, s->dt.modifier, s->varying, s->not_null, false,
               0, ts, nullptr, def_text);
      remove_depend(db, column_obj_key(table_id, col_no));
      const Field &old = table->fields[col_no];
      if (old.type != nullptr && old.type->is_large) mf_drop_lob_rows(db, table_id, col_no);
    }
    if (s->domain_id > 0)
      reg_depend(db, OBJ_DOMAIN, s->domain_owner, s->domain_id, OBJ_FIELD, table->owner_id, column_obj_key(table_id, col_no));
    if (s->dt.type != nullptr && s->dt.type->is_large) mf_add_lob_rows(table, col_no);
  }
  set_table_field_num(db, table_id, next_no);
}
