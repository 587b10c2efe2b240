// The upkeep of a table's indexes and constraints after ALTER TABLE's
// column changes (see ddl_alter_cols.h): in-memory unlinking of what a
// dropped or retyped column invalidates, the catalog rows that follow, the
// name check of new constraints and the indexes behind new keys.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cons_load.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/domain.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/walkers.h"
#include "sql/ddl_alter_cols.h"
#include "sql/ddl_columns.h"
#include "storage/btidx.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "types/ttype.h"

namespace {

// Error rows without a symbolic name.
constexpr int kErrHasPrimary = 404;    // the table already has a primary key
constexpr int kErrIotKeyType = 1024;   // an index-organised table's key column changes type
constexpr int kErrKeyExists = 1168;    // the key's index is already primary or unique

// The counter of the names of the key indexes made here.
std::atomic<uint32_t> upk_name_counter{1};

// Whether index x reads column col: a plain key on it, or a function key
// with it among its arguments.
bool upk_index_reads(const Index *x, int col) {
  if (x == nullptr) return false;
  for (int i = 0; i < x->key_num; i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr == nullptr) {
      if (k.field_no == col) return true;
      continue;
    }
    for (int j = 0; j < k.ref_num && j < 8; j++)
      if (k.ref_fields[j] == col) return true;
  }
  return false;
}

bool upk_in(const int32_t *cols, int n, int col) {
  for (int i = 0; cols != nullptr && i < n; i++)
    if (cols[i] == col) return true;
  return false;
}

// Unlinks and frees the first kind-`kind` record of t whose other table is
// other_id.
void upk_drop_other_end(Table *t, int kind, int other_id) {
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind != kind) continue;
    const int id = kind == CONS_FKEY ? fkey_of(c)->ref_table_id : refkey_of(c)->ref_table_id;
    if (id != other_id) continue;
    if (cons_unlink(t, c)) free_constraint(c);
    return;
  }
}

const char *upk_cons_name(void *p) {
  auto *n = static_cast<Node *>(p);
  if (n->tag == T_FkConstraint) return reinterpret_cast<FkConstraint *>(n)->name;
  if (n->tag == T_ConstraintDef) return reinterpret_cast<ConstraintDef *>(n)->name;
  return nullptr;
}

bool upk_table_has_name(Table *t, const char *name) {
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    if (k->name != nullptr && cata_name_eq(k->name, name)) return true;
  }
  return false;
}

bool upk_list_has_name(List *from, const char *name) {
  foreach_cell(c, from) {
    const char *other = upk_cons_name(lfirst(c));
    if (other != nullptr && cata_name_eq(other, name)) return true;
  }
  return false;
}

IndexStmt *upk_new_stmt(const char *table, bool primary) {
  auto *x = new_node<IndexStmt>(T_IndexStmt);
  x->unique = 1;
  x->primary = primary ? 1 : 0;
  x->table = mc_strdup(curr_mem(), table);
  x->index_type = mc_strdup(curr_mem(), "BTREE");
  x->parti_scope = IDX_PARTI_NONE;
  return x;
}

bool upk_same_keys(const IndexStmt *a, const IndexStmt *b) {
  if (length(a->keys) != length(b->keys)) return false;
  for (List *x = a->keys, *y = b->keys; x != nullptr; x = x->next, y = y->next) {
    auto *ex = static_cast<IndexElem *>(lfirst(x)), *ey = static_cast<IndexElem *>(lfirst(y));
    if (!cata_name_eq(ex->column, ey->column) || ex->descending != ey->descending || ex->args != nullptr ||
        ey->args != nullptr)
      return false;
  }
  return true;
}

ColSpec *upk_find_spec(List *defs, const char *name) {
  foreach_cell(c, defs) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (cata_name_eq(s->name, name)) return s;
  }
  return nullptr;
}

int upk_find_col(const Table *t, const char *name) {
  for (int i = 0; t->fields != nullptr && i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (!f.deleted && f.name != nullptr && cata_name_eq(f.name, name)) return i;
  }
  return -1;
}

// The key elements of the existing columns names (each found by the
// caller) appended to x.
void upk_key_names(Table *t, IndexStmt *x, List *names) {
  foreach_cell(n, names) {
    const int col = upk_find_col(t, key_elem_name(lfirst(n)));
    if (col >= 0) x->keys = lappend(x->keys, idx_elem(mc_strdup(curr_mem(), t->fields[col].name), nullptr, 0));
  }
}

// The B-tree index of t whose plain key columns are exactly the names, in
// order; null when none.
Index *upk_index_of_keys(Table *t, List *names) {
  const int n = length(names);
  auto matches = [&](Index *x) {
    if (x == nullptr || x->index_type != IDX_BTREE || x->key_num != n) return false;
    int i = 0;
    foreach_cell(c, names) {
      const IdxField &k = x->fields[i++];
      if (k.func_expr != nullptr || k.field_no < 0 || k.field_no >= t->field_num) return false;
      if (!cata_name_eq(t->fields[k.field_no].name, key_elem_name(lfirst(c)))) return false;
    }
    return true;
  };
  if (matches(t->primary)) return t->primary;
  foreach_cell(c, t->indexes) if (matches(static_cast<Index *>(lfirst(c)))) return static_cast<Index *>(lfirst(c));
  return nullptr;
}

// A local index of a partitioned table must lead with the partition key
// columns, then the sub-partition key columns (420).
void upk_check_local_keys(Table *t, Index *x) {
  if (!x->is_local || t->parti_type == 0) return;
  const int pk = t->parti_key_num, sk = t->subparti_type != 0 ? t->subparti_key_num : 0;
  bool ok = x->key_num >= pk + sk;
  for (int i = 0; ok && i < pk; i++) ok = x->fields[i].func_expr == nullptr && x->fields[i].field_no == t->parti_keys[i];
  for (int i = 0; ok && i < sk; i++)
    ok = x->fields[pk + i].func_expr == nullptr && x->fields[pk + i].field_no == t->subparti_keys[i];
  if (!ok) zp_raise(ZP_ERROR, ERR_UK_PARTI_KEY);
}

// The rows of t must hold the key of index x at most once (12), and for a
// primary key without NULL in any key column (134): every row's key is
// probed in the index, which counts the live rows carrying it.
void upk_check_promotion(Table *t, Index *x, bool primary) {
  const int n = x->key_num;
  MemCtx *m = curr_mem();
  int32_t *cols = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(n)));
  int32_t *rcols = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(n)));
  Eval **tgts = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    cols[i] = x->fields[i].field_no;
    rcols[i] = i;
    tgts[i] = make_field_val(m, t, cols[i], 0, 0);
  }
  Scan *scan = nullptr;
  int32_t len = 0;
  {
    WsBuild build;
    scan = new (mc_alloc(m, sizeof(SeqScan))) SeqScan(m, t, tgts, n, nullptr, nullptr, false, false);
    len = build.length();
  }
  char *ws = ws_alloc(m, len > 0 ? len : 8);
  Record *r = make_record(m, n);
  try {
    scan->init(ws);
    if (scan->begin(ws)) {
      while (scan->next(ws)) {
        ZPVar *v = op_values(scan, ws);
        bool has_null = false;
        for (int i = 0; i < n; i++) {
          if (var_is_null(&v[i])) {
            if (primary) zp_raise(ZP_ERROR, ERR_NULL_VAL, t->fields[cols[i]].name);
            has_null = true;
          }
          std::memcpy(static_cast<void *>(&r->cols[i]), &v[i], sizeof(ZPVar));
        }
        if (!has_null && btidx_check_unique(x, r, rcols, cols, n, 0) > 1) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
      }
    }
    scan->stop(ws);
    scan->clean(ws);
  } catch (...) {
    try {
      scan->stop(ws);
      scan->clean(ws);
    } catch (const ZPEx &) {
    }
    std::memset(static_cast<void *>(r->cols), 0, sizeof(ZPVar) * static_cast<size_t>(n));
    mc_free(r);
    mc_free(ws);
    throw;
  }
  std::memset(static_cast<void *>(r->cols), 0, sizeof(ZPVar) * static_cast<size_t>(n));
  mc_free(r);
  mc_free(ws);
}

// The stores of a GSTO_NOS / LOB_GSTOS cell: one 32-bit number when the
// value is 4 bytes long, else an array of them. Each goes to *into (as a
// 32-bit cell) when into is given, else to the queue of stores dropped at
// commit under key.
void upk_queue_stores(CScan *s, const char *col, uint64_t key, List **into) {
  if (cata_test_null(s, col)) return;
  auto put = [&](uint32_t g) {
    if (g == 0) return;
    if (into != nullptr)
      *into = lappendi(*into, static_cast<int32_t>(g));
    else
      delay_drop_gstores(g, key);
  };
  const int len = get_field_len(s, col);
  if (len == 4) {
    put(static_cast<uint32_t>(get_field_i4(s, col)));
    return;
  }
  const auto *bin = static_cast<const char *>(get_field_bin(s, col));
  for (int i = 0; bin != nullptr && i + 4 <= len; i += 4) {
    uint32_t g;
    std::memcpy(&g, bin + i, 4);
    put(g);
  }
}

Table *upk_systab(const char *name) {
  Table *st = get_sys_table(0, name);
  if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return st;
}

}  // namespace

// Contract: a drop (new_type null) or a new type id changes the column.
// Index-organised table: only its organising index counts; a changed key
// column raises 1024. Otherwise every index reading the column leaves the
// list when the column changes or is an identity column, and its unique-key
// record leaves the constraint list.
void remove_invalid_index(Table *t, int column, TType *new_type) {
  const Field &f = t->fields[column];
  const bool changed = new_type == nullptr || f.type == nullptr || new_type->type_id != f.type->type_id;
  if (t->table_type == TAB_IOT) {
    if (changed && upk_index_reads(t->primary, column)) zp_raise(ZP_ERROR, kErrIotKeyType);
    return;
  }
  if (!changed && !f.is_serial) return;
  for (List *c = t->indexes; c != nullptr;) {
    auto *x = static_cast<Index *>(lfirst(c));
    c = c->next;
    if (!upk_index_reads(x, column)) continue;
    t->indexes = lremove(x, t->indexes);
    remove_index_cons(t, x);
  }
}

// Contract: kinds 1, 2 and 3 over the column are unlinked and freed (a
// foreign key not linked yet is linked first so that its columns are
// known; one that cannot be linked stays); the other end of a foreign key
// is unlinked and freed on its table when that table is cached.
void remove_invalid_cons(Table *t, int column) {
  for (List *cell = t->constraints; cell != nullptr;) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    cell = cell->next;
    bool hit = false;
    switch (c->kind) {
      case CONS_FKEY:
        // A key not linked yet has no column arrays: link it first.
        if (fkey_index(fkey_of(c)) == nullptr) load_check_fkey(t, fkey_of(c));
        hit = upk_in(fkey_of(c)->cols, fkey_of(c)->col_num, column);
        break;
      case CONS_REFKEY:
        if (refkey_of(c)->unlinked) relink_fkey_cons(t, refkey_of(c));
        hit = !refkey_of(c)->unlinked && upk_in(refkey_of(c)->keys, refkey_of(c)->col_num, column);
        break;
      case CONS_CHECK: {
        CheckCons *k = check_of(c);
        int col = column;
        hit = k->cond != nullptr ? traver_all_eval(k->cond, chek_ref_field, &col, nullptr) > 0
                                 : upk_in(k->cols, k->col_num, column);
        break;
      }
      default: break;
    }
    if (!hit) continue;
    const int kind = c->kind;
    const int other_id = kind == CONS_FKEY ? fkey_of(c)->ref_table_id : kind == CONS_REFKEY ? refkey_of(c)->ref_table_id : 0;
    if (!cons_unlink(t, c)) continue;
    free_constraint(c);
    if (kind == CONS_CHECK) continue;
    Table *other = other_id == t->obj_id ? t : open_cached_table(t->db_id, other_id, LOCK_NONE);
    if (other != nullptr) upk_drop_other_end(other, kind == CONS_FKEY ? CONS_REFKEY : CONS_FKEY, t->obj_id);
  }
}

// Contract: -1 (go on) at a node that is no column of the row, -513 (go on)
// at another column, -511 at the column *p: its low byte 1 carries no
// continue bit, so the walk stops and answers 1.
signed char chek_ref_field(Eval *node, void *column, void *) {
  if (node == nullptr || node->tag != T_EvFieldVal) return -1;
  if (reinterpret_cast<EvFieldVal *>(node)->col_no != *static_cast<int *>(column))
    return static_cast<signed char>(-513 & 0xff);
  return static_cast<signed char>(-511 & 0xff);
}

// Contract: named items only; each new foreign key against the table's
// records, the later foreign keys and every new constraint; then each new
// constraint against the table's records, every new foreign key and the
// later constraints. The first equal name raises 921.
void check_cons_name_conflict(Table *t, List *fkeys, List *constraints) {
  for (List *a = fkeys; a != nullptr; a = a->next) {
    const char *name = upk_cons_name(lfirst(a));
    if (name == nullptr) continue;
    if (upk_table_has_name(t, name) || upk_list_has_name(a->next, name) || upk_list_has_name(constraints, name))
      zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, name);
  }
  for (List *a = constraints; a != nullptr; a = a->next) {
    const char *name = upk_cons_name(lfirst(a));
    if (name == nullptr) continue;
    if (upk_table_has_name(t, name) || upk_list_has_name(fkeys, name) || upk_list_has_name(a->next, name))
      zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, name);
  }
}

// Contract: keys in order (404, 143; an existing B-tree index over the same
// columns is promoted after the checks 1168, 420, 134 and 12; else a new
// statement with checked keys: 220, 917, 443); then the statements are
// ordered: the new primary key's first, equal key lists dropped, unnamed
// ones named "UK_IDX".
IndexStmt *preproc_ukey_indexs(Table *t, List *ukeys, List *defs, List *&index_stmts, List *&not_null_cols) {
  IndexStmt *primary = nullptr;
  bool pk_by_existing = false;
  List *promoted = nullptr;  // indexes promoted by this call
  foreach_cell(c, ukeys) {
    auto *k = static_cast<ConstraintDef *>(lfirst(c));
    const bool is_pk = k->contype == CONSTR_PRIMARY;
    IndexStmt *x = upk_new_stmt(t->name, is_pk);
    if (is_pk) {
      bool has = t->primary != nullptr && t->primary->is_primary;
      foreach_cell(i, t->indexes) has = has || static_cast<Index *>(lfirst(i))->is_primary;
      if (has) zp_raise(ZP_ERROR, kErrHasPrimary, t->name);
      if (primary != nullptr) zp_raise(ZP_ERROR, ERR_MULT_PRIM_KEY, t->name);
      primary = x;
      x->index = makeObjectName("PK_IDX", upk_name_counter);
    }
    if (Index *old = upk_index_of_keys(t, k->keys)) {
      if (member(old, promoted)) {
        // A second key over an index this statement has already promoted:
        // a primary key raises it to primary, a unique key adds nothing.
        if (is_pk) {
          upk_check_promotion(t, old, true);
          cata_set_index_type(curr_thd()->db_id, static_cast<int>(old->index_id), true, true);
          pk_by_existing = true;
          upk_key_names(t, x, k->keys);
        }
        continue;
      }
      if (old->is_primary || old->is_unique) zp_raise(ZP_ERROR, kErrKeyExists);
      upk_check_local_keys(t, old);
      upk_check_promotion(t, old, is_pk);
      cata_set_index_type(curr_thd()->db_id, static_cast<int>(old->index_id), is_pk, true);
      promoted = lappend(promoted, old);
      if (is_pk) {
        // The returned statement names the key columns (a foreign key of
        // the same statement may refer to them); it is not built.
        pk_by_existing = true;
        upk_key_names(t, x, k->keys);
      }
      continue;
    }
    int64_t key_len = 0;
    foreach_cell(n, k->keys) {
      const char *name = key_elem_name(lfirst(n));
      const char *col_name = nullptr;
      if (ColSpec *s = upk_find_spec(defs, name)) {
        col_name = s->name;
        if (is_pk) s->not_null = true;
        const bool chr = s->dt.type != nullptr && s->dt.type->type_id == TID_CHAR;
        key_len += chr ? (s->dt.modifier > 0 ? s->dt.modifier : 1) : 8;
      } else {
        const int col = upk_find_col(t, name);
        if (col < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
        const Field &f = t->fields[col];
        col_name = f.name;
        if (is_pk && !int_member(col, not_null_cols)) not_null_cols = linserti(not_null_cols, col);
        const bool chr = f.type != nullptr && f.type->type_id == TID_CHAR;
        key_len += chr ? (f.scale > 0 ? f.scale : 1) : 8;
      }
      x->keys = lappend(x->keys, idx_elem(mc_strdup(curr_mem(), col_name), nullptr, 0));
    }
    if (key_len > def_index_row_length) zp_raise(ZP_ERROR, ERR_KEY_ROW_LEN, def_index_row_length);
    for (List *a = x->keys; a != nullptr; a = a->next)
      for (List *b = a->next; b != nullptr; b = b->next)
        if (cata_name_eq(static_cast<IndexElem *>(lfirst(a))->column, static_cast<IndexElem *>(lfirst(b))->column))
          zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, static_cast<IndexElem *>(lfirst(b))->column);
    index_stmts = lappend(index_stmts, x);
  }
  List *ordered = nullptr;
  if (primary != nullptr && !pk_by_existing && member(primary, index_stmts)) ordered = lappend(ordered, primary);
  foreach_cell(c, index_stmts) {
    auto *x = static_cast<IndexStmt *>(lfirst(c));
    if (x == primary) continue;
    bool dup = false;
    foreach_cell(d, ordered) dup = dup || upk_same_keys(static_cast<IndexStmt *>(lfirst(d)), x);
    if (!dup) ordered = lappend(ordered, x);
  }
  foreach_cell(c, ordered) {
    auto *x = static_cast<IndexStmt *>(lfirst(c));
    if (x->index == nullptr && x->keys != nullptr) x->index = makeObjectName("UK_IDX", upk_name_counter);
  }
  index_stmts = ordered;
  return primary;
}

// Contract: every SYS_INDEXES row of the table whose index is no longer in
// the open definition goes with its partition and sub-partition rows and
// dependency rows; its stores are queued for dropping at commit.
void drop_invalid_indexs(Table *t) {
  const int db = t->db_id;
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(t->obj_id);
  Table *idx_tab = upk_systab("SYS_INDEXES");
  ZPVar tid = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), db, idx_tab, "TABLE_ID", &tid, true));
  if (!s->begin()) return;
  while (s->next()) {
    const int index_id = get_field_i4(s.get(), "INDEX_ID");
    if (get_index(t, index_id) != nullptr) continue;
    const uint32_t g = static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NO"));
    const int parti_type = get_field_i4(s.get(), "PARTI_TYPE");
    const int subparti_type = get_field_i4(s.get(), "SUBPARTI_TYPE");
    if (g != 0) delay_drop_gstores(g, key);
    s->remove();
    ZPVar iid = cata_int_key(index_id);
    if (parti_type != 0) {
      CScanHold p(cscan_new(curr_mem(), db, upk_systab("SYS_IDX_PARTIS"), "INDEX_ID", &iid, true));
      if (p->begin())
        while (p->next()) {
          upk_queue_stores(p.get(), "GSTO_NOS", key, nullptr);
          p->remove();
        }
    }
    if (subparti_type != 0) {
      CScanHold p(cscan_new(curr_mem(), db, upk_systab("SYS_IDX_SUBPARTIS"), "INDEX_ID", &iid, true));
      if (p->begin())
        while (p->next()) p->remove();
    }
    remove_depend(db, index_id);
  }
}

// Contract: the dropped columns' SYS_COLUMNS rows go; their SYS_LOBS rows go
// with their stores listed; then every remaining SYS_COLUMNS row, in
// ascending COL_NO order, takes its name's position in the open column
// array, and the SYS_LOBS rows of the old number follow it. A column's
// dependency on its domain, keyed by its number, goes or moves with it.
List *drop_invalid_columns(Table *t, List *dropped) {
  const int db = t->db_id;
  List *stores = nullptr;
  ZPVar tid = cata_int_key(t->obj_id);
  Table *cols_tab = upk_systab("SYS_COLUMNS");
  Table *lobs_tab = upk_systab("SYS_LOBS");
  {
    CScanHold s(cscan_new(curr_mem(), db, cols_tab, "TABLE_ID", &tid, true));
    if (s->begin())
      while (s->next()) {
        const int no = get_field_i4(s.get(), "COL_NO");
        if (!int_member(no, dropped)) continue;
        if (get_field_i4(s.get(), "DOMAIN_ID") > 0) remove_depend(db, column_obj_key(t->obj_id, no));
        s->remove();
      }
  }
  {
    CScanHold s(cscan_new(curr_mem(), db, lobs_tab, "TABLE_ID", &tid, true));
    if (s->begin())
      while (s->next())
        if (int_member(get_field_i4(s.get(), "COL_NO"), dropped)) {
          upk_queue_stores(s.get(), "LOB_GSTOS", 0, &stores);
          s->remove();
        }
  }
  // Old and new numbers of the rows that move; the numbers only move down,
  // so the rows are rewritten lowest old number first.
  std::vector<std::pair<int, int>> moves;
  struct DomainMove {
    int from, to, domain;
  };
  std::vector<DomainMove> domain_moves;
  {
    CScanHold s(cscan_new(curr_mem(), db, cols_tab, "TABLE_ID", &tid, false));
    if (s->begin())
      while (s->next()) {
        const int no = get_field_i4(s.get(), "COL_NO");
        const int to = upk_find_col(t, get_field_str(s.get(), "COL_NAME"));
        if (to >= 0 && to != no) {
          moves.emplace_back(no, to);
          const int domain = get_field_i4(s.get(), "DOMAIN_ID");
          if (domain > 0) domain_moves.push_back({no, to, domain});
        }
      }
  }
  for (const DomainMove &m : domain_moves) remove_depend(db, column_obj_key(t->obj_id, m.from));
  for (const DomainMove &m : domain_moves)
    reg_depend(db, OBJ_DOMAIN, get_domain(db, m.domain, false).user_id, m.domain, OBJ_FIELD, t->owner_id,
               column_obj_key(t->obj_id, m.to));
  std::sort(moves.begin(), moves.end());
  for (const auto &[from_no, to_no] : moves) {
    ZPVar from = cata_int_key(from_no);
    for (Table *st : {cols_tab, lobs_tab}) {
      CScanHold s(cscan_new(curr_mem(), db, st, "TABLE_ID", &tid, true));
      s->add_key("COL_NO", &from);
      if (!s->begin()) continue;
      while (s->next()) {
        Record *r = make_record(curr_mem(), st->field_num);
        set_field_i4(r, st, "COL_NO", to_no);
        s->update(r);
        mc_free(r);
      }
    }
  }
  return stores;
}
