// ALTER TABLE's column checks and in-memory preparation (see
// ddl_alter_cols.h): dropped columns, redefined columns and attribute
// changes, the added column definitions and constraints, and the test
// whether a column holds any value.
#include <atomic>
#include <cstring>
#include <new>

#include "catalog/cons.h"
#include "catalog/col_default.h"
#include "catalog/index.h"
#include "catalog/domain.h"
#include "parser/parse.h"
#include "catalog/schobj_iface.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/iotscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/expr_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "parser/walkers.h"
#include "sql/ddl_alter_cols.h"
#include "sql/ddl_columns.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/ttype.h"

namespace {

// Error rows without a symbolic name.
constexpr int kErrDropPartiKey = 408;     // a partition key column cannot be dropped
constexpr int kErrDropLabelCol = 409;     // the label-security column cannot be dropped
constexpr int kErrSameDefinition = 411;   // notice: the new definition equals the old one
constexpr int kErrNotNullIncompat = 412;  // values present, type not convertible
constexpr int kErrDropNotNullKey = 413;   // DROP NOT NULL on a primary / unique key column
constexpr int kErrNotNullNarrow = 986;    // values present, narrowing conversion
constexpr int kErrDropIotKey = 991;       // a key column of an index-organised table's index

// Tables recorded with this many rows or more are never scanned for values.
constexpr int64_t kAllNullScanLimit = 1000000;

// The counter of the names generated for added columns and constraints.
std::atomic<uint32_t> prep_name_counter{1};

// The column of t named name (catalog rule), dropped slots skipped; -1.
int prep_find_col(const Table *t, const char *name) {
  if (t->fields == nullptr || name == nullptr) return -1;
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (!f.deleted && f.name != nullptr && cata_name_eq(f.name, name)) return i;
  }
  return -1;
}

bool prep_in(const int32_t *cols, int n, int col) {
  for (int i = 0; cols != nullptr && i < n; i++)
    if (cols[i] == col) return true;
  return false;
}

bool prep_parti_key(const Table *t, int col) {
  return (t->parti_type != 0 && prep_in(t->parti_keys, t->parti_key_num, col)) ||
         (t->subparti_type != 0 && prep_in(t->subparti_keys, t->subparti_key_num, col));
}

// Whether column col is a plain key column of index x.
bool prep_index_key(const Index *x, int col) {
  if (x == nullptr) return false;
  for (int i = 0; i < x->key_num; i++)
    if (x->fields[i].func_expr == nullptr && x->fields[i].field_no == col) return true;
  return false;
}

// ---- closing the gaps of dropped columns ---------------------------------------------

// A column number after the removal of column gone: numbers behind it move
// down one place.
void prep_shift(int32_t &no, int gone) {
  if (no > gone) no--;
}
void prep_shift(int16_t &no, int gone) {
  if (no > gone) no--;
}
void prep_shift_all(int32_t *cols, int n, int gone) {
  for (int i = 0; cols != nullptr && i < n; i++) prep_shift(cols[i], gone);
}

signed char prep_shift_eval(Eval *e, void *gone, void *) {
  if (e->tag == T_EvFieldVal) {
    auto *f = reinterpret_cast<EvFieldVal *>(e);
    if (f->col_no >= 0) prep_shift(f->col_no, *static_cast<int *>(gone));
  }
  return -1;
}

void prep_shift_index(Index *x, int gone) {
  for (int i = 0; i < x->key_num; i++) {
    IdxField &k = x->fields[i];
    if (k.func_expr == nullptr) prep_shift(k.field_no, gone);
    for (int j = 0; j < k.ref_num && j < 8; j++) prep_shift(k.ref_fields[j], gone);
    if (k.func_eval != nullptr) traver_all_eval(k.func_eval, prep_shift_eval, &gone, nullptr);
    if (x->key_fnos != nullptr) prep_shift(x->key_fnos[i], gone);
  }
  prep_shift_all(x->parti_keys, x->parti_key_num, gone);
  prep_shift_all(x->subparti_keys, x->subparti_key_num, gone);
}

// Removes column gone from t's column array and renumbers every in-memory
// reference to a column behind it (indexes, partition keys, constraints,
// large-object stores, label column, modify and hash keys), so that the
// definition stays consistent for the checks that follow in the statement.
void prep_remove_column(Table *t, int gone) {
  const int n = t->field_num;
  std::memmove(static_cast<void *>(&t->fields[gone]), &t->fields[gone + 1], sizeof(Field) * static_cast<size_t>(n - gone - 1));
  std::memset(static_cast<void *>(&t->fields[n - 1]), 0, sizeof(Field));
  t->field_num = n - 1;
  foreach_cell(c, t->indexes) prep_shift_index(static_cast<Index *>(lfirst(c)), gone);
  if (t->primary != nullptr && !member(t->primary, t->indexes)) prep_shift_index(t->primary, gone);
  prep_shift_all(t->parti_keys, t->parti_key_num, gone);
  prep_shift_all(t->subparti_keys, t->subparti_key_num, gone);
  prep_shift_all(t->modi_keys, t->modi_key_num, gone);
  prep_shift_all(t->hash_keys, t->hash_key_num, gone);
  if (t->zls_col_no > 0) prep_shift(t->zls_col_no, gone);
  if (t->lob_stos != nullptr) {
    int w = 0;
    for (int i = 0; i < t->lob_num; i++) {
      if (t->lob_stos[i].col_no == gone) continue;
      t->lob_stos[w] = t->lob_stos[i];
      prep_shift(t->lob_stos[w].col_no, gone);
      w++;
    }
    t->lob_num = w;
  }
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    switch (k->kind) {
      case CONS_UNIQUE: prep_shift_all(ukey_of(k)->keys, ukey_of(k)->key_num, gone); break;
      // A foreign key of the table on itself names the table's columns at
      // both ends.
      case CONS_FKEY:
        prep_shift_all(fkey_of(k)->cols, fkey_of(k)->col_num, gone);
        if (fkey_of(k)->ref_table_id == t->obj_id) prep_shift_all(fkey_of(k)->ref_cols, fkey_of(k)->col_num, gone);
        break;
      case CONS_REFKEY:
        prep_shift_all(refkey_of(k)->keys, refkey_of(k)->col_num, gone);
        if (refkey_of(k)->ref_table_id == t->obj_id) prep_shift_all(refkey_of(k)->ref_cols, refkey_of(k)->col_num, gone);
        break;
      case CONS_CHECK:
        prep_shift_all(check_of(k)->cols, check_of(k)->col_num, gone);
        if (check_of(k)->cond != nullptr) traver_all_eval(check_of(k)->cond, prep_shift_eval, &gone, nullptr);
        break;
      default: break;
    }
  }
}

// ---- redefinitions --------------------------------------------------------------------

// Whether the redefinition leaves the column as it is (type, domain,
// length word, identity flag and, where both have them, identity settings).
bool prep_same_definition(const Field &f, const ColumnDef *cd, const DType &dt, bool domain) {
  if (dt.type == nullptr || f.type == nullptr || dt.type->type_id != f.type->type_id) return false;
  if (domain || dt.modifier != f.scale) return false;
  if ((cd->is_serial != 0) != f.is_serial) return false;
  // The start and increment of a column's sequence are not readable from
  // its open record; explicit settings in a new identity definition of an
  // identity column are therefore taken as a change.
  if (cd->is_serial && f.is_serial && cd->serial != nullptr && (cd->serial->start != nullptr || cd->serial->step != nullptr))
    return false;
  return true;
}

// The default of domain domain_id as an expression tree, null without one.
Node *prep_domain_default(int db, int domain_id) {
  Domain d = get_domain(db, domain_id, true);
  if (d.default_text == nullptr || *d.default_text == 0) return nullptr;
  List *l = parse_str(d.default_text, 1, PARSE_STR_CONDITION);
  return l != nullptr ? static_cast<Node *>(lfirst(l)) : nullptr;
}

void prep_redefinition(Table *t, ColumnDef *cd, List *&defs, bool force) {
  const int col = prep_find_col(t, cd->name);
  if (col < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, cd->name);
  cd->alt_col_no = col;
  auto *tn = reinterpret_cast<Typenam *>(cd->type);
  cd->is_array = tn != nullptr && tn->array_bounds != nullptr ? 1 : 0;
  Domain dom{};
  DType dt = parse_typenam(t->db_id, tn, dom);
  const Field &f = t->fields[col];
  if (prep_parti_key(t, col)) zp_raise(ZP_ERROR, ERR_ALTER_PARTITION_FIELD, f.name);
  if (cd->is_array || (f.type != nullptr && tid_is_array(f.type->type_id)))
    zp_raise(ZP_ERROR, ERR_ARR_NORMAL, "不支持关于数组类型字段的修改");
  if (dt.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, tn != nullptr && tn->name != nullptr ? tn->name : "");
  if (dom.domain_id > 0) dt.modifier = dom.length_word;
  if (prep_same_definition(f, cd, dt, dom.domain_id > 0)) {
    zp_notice(kErrSameDefinition, f.name);
    return;
  }
  const int32_t new_id = dt.type->type_id;
  if (cd->is_serial && (new_id < TID_I4 || new_id > TID_NUM)) zp_raise(ZP_ERROR, ERR_SERIAL_TYPE, f.name);
  const int32_t old_id = f.type != nullptr ? f.type->type_id : 0;
  if (!force) {
    const int grade = can_convert_alt(old_id, f.scale, new_id, dt.modifier);
    if (grade == 0 && !col_is_all_null(t, col)) zp_raise(ZP_ERROR, kErrNotNullIncompat, f.name);
    if (grade >= 2 && !col_is_all_null(t, col)) zp_raise(ZP_ERROR, kErrNotNullNarrow, f.name);
  } else if (!can_convert(old_id, f.scale, new_id, dt.modifier)) {
    zp_raise(ZP_ERROR, kErrNotNullIncompat, f.name);
  }
  defs = lappend(defs, cd);
  if (new_id != old_id) remove_invalid_cons(t, col);
  if (cd->is_serial && f.is_serial && new_id == old_id)
    cd->keep_seq = 1;
  else
    remove_invalid_index(t, col, dt.type);
}

void prep_attr_change(Table *t, AlterColumnItem *it) {
  const int col = prep_find_col(t, it->column);
  if (col < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, it->column);
  it->col_no = col;
  Field &f = t->fields[col];
  if (it->col_action == ALTCOL_SET_DEFAULT) {
    if (f.is_serial) zp_raise(ZP_ERROR, ERR_SERIAL_DEFAULT, f.name);
    if (it->default_expr != nullptr) {
      Query *q = default_expr_query();
      Expr *e = parse_expr(q, it->default_expr);
      if (q->params != nullptr || q->param_count > 0) zp_raise(ZP_ERROR, ERR_TAB_5265);
      it->default_text = default_to_str(it->default_expr, e);
      f.def_val = parse_default_val(t->mem, it->default_text, f.type, f.scale);
    }
  } else if (it->col_action == ALTCOL_DROP_NOT_NULL) {
    auto refused = [col](Index *x) { return x != nullptr && (x->is_primary || x->is_unique) && prep_index_key(x, col); };
    bool key = refused(t->primary);
    foreach_cell(c, t->indexes) key = key || refused(static_cast<Index *>(lfirst(c)));
    if (key) zp_raise(ZP_ERROR, kErrDropNotNullKey);
  }
}

}  // namespace

// Contract: each name in order is checked (220, 408, 409, 991, 443) and its
// constraints and indexes unlinked; then the columns leave the array, the
// highest number first, every in-memory column reference renumbered.
List *preproc_drop_columns(Table *t, List *names) {
  List *dropped = nullptr;
  foreach_cell(c, names) {
    const char *name = key_elem_name(lfirst(c));
    const int col = prep_find_col(t, name);
    if (col < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name);
    const Field &f = t->fields[col];
    if (prep_parti_key(t, col)) zp_raise(ZP_ERROR, kErrDropPartiKey, f.name);
    if (f.zls_pid != 0 || f.zls_opt || (t->zls_pid != 0 && t->zls_col_no == col)) zp_raise(ZP_ERROR, kErrDropLabelCol, f.name);
    if (t->table_type == TAB_IOT && prep_index_key(t->primary, col)) zp_raise(ZP_ERROR, kErrDropIotKey, f.name);
    if (int_member(col, dropped)) zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, f.name);
    remove_invalid_cons(t, col);
    remove_invalid_index(t, col, nullptr);
    dropped = linserti(dropped, col);
  }
  const int n = length(dropped);
  for (int i = n - 1; i >= 0; i--) prep_remove_column(t, nthi(i, dropped));
  return dropped;
}

// Contract: items in order; a full definition is checked and either skipped
// (notice 411) or appended to defs after its constraints and indexes are
// unlinked; an attribute change is checked, its default planned into the
// open column, and appended to the result.
List *preproc_alter_columns(Table *t, List *&altered, List *&defs, bool force) {
  List *changes = nullptr;
  foreach_cell(c, altered) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (n->tag == T_ColumnDef) {
      prep_redefinition(t, reinterpret_cast<ColumnDef *>(n), defs, force);
    } else if (n->tag == T_AlterColumnItem) {
      auto *it = reinterpret_cast<AlterColumnItem *>(n);
      prep_attr_change(t, it);
      changes = lappend(changes, it);
    } else {
      zp_raise(ZP_ERROR, ERR_UNKNOW_NODE, static_cast<int>(n->tag));
    }
  }
  return changes;
}

// Contract: duplicate column names first (225); then the elements in
// order: table constraints named and sorted, foreign keys listed, columns
// typed (70, 908), identity columns given their index statement, UNIQUE
// constraint and NOT NULL, and their own constraints applied (211, 212,
// 920).
List *preproc_columns(const char *table_name, List *elements, List *&index_stmts, List *&constraints, List *&fkeys,
                      List *&ukeys) {
  for (List *a = elements; a != nullptr; a = a->next) {
    auto *x = static_cast<Node *>(lfirst(a));
    if (x->tag != T_ColumnDef) continue;
    for (List *b = a->next; b != nullptr; b = b->next) {
      auto *y = static_cast<Node *>(lfirst(b));
      if (y->tag == T_ColumnDef &&
          cata_name_eq(reinterpret_cast<ColumnDef *>(x)->name, reinterpret_cast<ColumnDef *>(y)->name))
        zp_raise(ZP_ERROR, ERR_SAME_NAME_FIELD, reinterpret_cast<ColumnDef *>(y)->name);
    }
  }
  const int db = curr_thd()->db_id;
  List *cols = nullptr;
  foreach_cell(c, elements) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (n->tag == T_FkConstraint) {
      fkeys = lappend(fkeys, n);
      continue;
    }
    if (n->tag == T_ConstraintDef) {
      auto *d = reinterpret_cast<ConstraintDef *>(n);
      if (d->contype == CONSTR_PRIMARY || d->contype == CONSTR_UNIQUE) {
        if (d->name == nullptr) d->name = makeObjectName(d->contype == CONSTR_PRIMARY ? "PK" : "UK", prep_name_counter);
        ukeys = lappend(ukeys, d);
        constraints = lappend(constraints, d);
      } else if (d->contype == CONSTR_CHECK) {
        if (d->name == nullptr) d->name = makeObjectName("CHK", prep_name_counter);
        make_cooked_expr(d, nullptr);
        constraints = lappend(constraints, d);
      }
      continue;
    }
    if (n->tag != T_ColumnDef) zp_raise(ZP_ERROR, ERR_UNKNOW_NODE, static_cast<int>(n->tag));
    auto *cd = reinterpret_cast<ColumnDef *>(n);
    auto *s = static_cast<ColSpec *>(mc_alloc0(curr_mem(), sizeof(ColSpec)));
    s->def = cd;
    s->name = cd->name;
    s->position = cd->alt_col_no;
    s->serial = cd->is_serial != 0;
    cols = lappend(cols, s);
    auto *tn = reinterpret_cast<Typenam *>(cd->type);
    s->tn = tn;
    Domain dom{};
    s->dt = parse_typenam(db, tn, dom);
    s->varying = tn != nullptr && tn->varying != 0;
    if (s->dt.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, tn != nullptr && tn->name != nullptr ? tn->name : "");
    if (dom.domain_id > 0) {
      s->dt.modifier = dom.length_word;
      s->varying = dom.varying;
      s->domain_id = dom.domain_id;
      s->domain_owner = dom.user_id;
      s->domain_not_null = dom.not_null;
    }
    cd->is_array = tn != nullptr && tn->array_bounds != nullptr ? 1 : 0;
    transformConstraintAttrs(cd->constraints);
    if (cd->is_serial && !cd->keep_seq) {
      const int32_t id = s->dt.type->type_id;
      if (id < TID_I4 || id > TID_NUM) zp_raise(ZP_ERROR, ERR_SERIAL_TYPE, cd->name);
      auto *x = new_node<IndexStmt>(T_IndexStmt);
      x->unique = 1;
      x->index = makeObjectName("SEQ", prep_name_counter);
      x->table = mc_strdup(curr_mem(), table_name);
      x->index_type = mc_strdup(curr_mem(), "BTREE");
      x->parti_scope = IDX_PARTI_NONE;
      x->keys = lappend(nullptr, idx_elem(mc_strdup(curr_mem(), cd->name), nullptr, 0));
      index_stmts = lappend(index_stmts, x);
      cd->constraints = lappend(cd->constraints, table_constraint(CONSTR_UNIQUE, 1));
      s->not_null = true;
    }
    apply_column_constraints(table_name, s, nullptr, constraints, ukeys, fkeys, &prep_name_counter);
    // A column added on a domain with a default fills the stored rows with
    // it, as a default of its own would.
    if (s->domain_id > 0 && s->position < 0 && s->def_expr == nullptr) s->def_expr = prep_domain_default(db, s->domain_id);
    foreach_cell(k, cd->constraints) {
      auto *d = static_cast<ConstraintDef *>(lfirst(k));
      if (d->tag == T_ConstraintDef && d->contype == CONSTR_PRIMARY) s->not_null = true;
    }
  }
  return cols;
}

// Contract: false without a scan for a table recorded with 1,000,000 rows
// or more and for kinds other than heap and index-organised; otherwise a
// scan filtered on "column IS NOT NULL" answers whether any row passes. The
// thread's workspace counter is given back however the scan ends.
bool col_is_all_null(Table *t, int column) {
  if (t == nullptr || t->record_num >= kAllNullScanLimit) return false;
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) return false;
  if (column < 0 || column >= t->field_num) return false;
  MemCtx *m = curr_mem();
  Scan *scan = nullptr;
  int32_t len = 0;
  {
    WsBuild build;
    Eval **tgts = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
    tgts[0] = make_field_val(m, t, column, 0, 0);
    Eval *filter = make_notnul(m, make_field_val(m, t, column, 0, 0));
    if (t->table_type == TAB_IOT)
      scan = new (mc_alloc(m, sizeof(IotSeqScan)))
          IotSeqScan(m, t, tgts, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, filter, nullptr, false, 0, 0);
    else
      scan = new (mc_alloc(m, sizeof(SeqScan))) SeqScan(m, t, tgts, 1, filter, nullptr, false, false);
    len = build.length();
  }
  char *ws = ws_alloc(m, len > 0 ? len : 8);
  bool found = false;
  try {
    scan->init(ws);
    found = scan->begin(ws) && scan->next(ws);
    scan->stop(ws);
    scan->clean(ws);
  } catch (...) {
    try {
      scan->stop(ws);
      scan->clean(ws);
    } catch (const ZPEx &) {
    }
    mc_free(ws);
    throw;
  }
  mc_free(ws);
  return !found;
}
