/*
 * Turns the element list of a CREATE TABLE into column specs, constraints and keys, checks them
 * against each other and against the catalog, and writes the constraint rows.
 * process_table_elements has to run first: it fills TabElems, resolves the types and names the
 * unnamed CHECK, PRIMARY KEY and UNIQUE constraints. check_constraints then relies on those names,
 * types and cooked texts, and needs the index list for foreign keys that point back at the table
 * itself. register_constraints comes last and only reads what the earlier steps stored in the
 * nodes. Parse nodes are changed in place and shared between the lists, and results live in the
 * current memory context.
 */
#include "sql/ddl_columns.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cons_rows.h"
#include "catalog/index.h"
#include "catalog/domain.h"
#include "catalog/schobj_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "sql/parse_expr.h"
#include "types/type_table.h"

namespace {

// Relaxed ordering is enough for this counter: callers need distinct values from it, and no other
// data is published through it.
std::atomic<uint32_t> tabdef_counter{1};

// Relies on the attribute kinds being contiguous in the enum, from CONSTR_DEFERRABLE to
// CONSTR_INIT_IMMEDIATE. A new kind placed between them would be taken for an attribute.
bool is_attr_kind(int k) { return k >= CONSTR_DEFERRABLE && k <= CONSTR_INIT_IMMEDIATE; }

Node *as_node(void *p) { return static_cast<Node *>(p); }

// Compares position by position, so (A, B) and (B, A) differ, while two empty lists are equal. The
// length test also lets the loop advance y without a null test of its own.
bool same_names(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (List *x = a, *y = b; x != nullptr; x = x->next, y = y->next)
    if (!cata_name_eq(key_elem_name(lfirst(x)), key_elem_name(lfirst(y)))) return false;
  return true;
}

List *one_name(const char *name) { return lappend(nullptr, ident_name(name)); }

// Sees just the columns already appended to e.cols and gives null for an unknown name, so a full
// answer needs process_table_elements to have finished.
ColSpec *find_col(TabElems &e, const char *name) {
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    if (cata_name_eq(s->name, name)) return s;
  }
  return nullptr;
}

// Column-level constraint handling of process_table_elements, step 3.
void column_constraints(CreateTabStmt *stmt, TabElems &e, ColSpec *col) {
  ColumnDef *cd = col->def;
  transformConstraintAttrs(cd->constraints);
  // An identity column gets an implicit UNIQUE. Appending it to the column's own list before
  // apply_column_constraints sends it down the same path as a written one, where it gets its "UK"
  // name and, lacking keys, this column.
  if (cd->is_serial) {
    ConstraintDef *u = table_constraint(CONSTR_UNIQUE, 1);
    cd->constraints = lappend(cd->constraints, u);
  }
  // e.cons is passed both as the constraint list and as the foreign key list. The two references
  // name one list, so foreign keys and other constraints stay in the order they were written.
  apply_column_constraints(stmt->table, col, stmt->constraint_props, e.cons, e.keys, e.cons, nullptr);
}

// Resolves a column's type (step 4 and 5 of process_table_elements).
void resolve_column_type(int db, CreateTabStmt *stmt, ColSpec *col, bool &have_rowver) {
  auto *tn = reinterpret_cast<Typenam *>(col->def->type);
  col->tn = tn;
  Domain dom{};
  col->dt = parse_typenam(db, tn, dom);
  col->varying = tn != nullptr && tn->varying != 0;
  // A positive domain id means the type name stood for a domain. Its length word and varying flag
  // then override what the type name itself gave, and its NOT NULL is kept apart from the column's
  // own flag.
  if (dom.domain_id > 0) {
    col->dt.modifier = dom.length_word;
    col->varying = dom.varying;
    col->domain_id = dom.domain_id;
    col->domain_owner = dom.user_id;
    col->domain_not_null = dom.not_null;
  }
  const char *tname = tn != nullptr && tn->name != nullptr ? tn->name : "";
  // Everything below, and later check_row_length and check_foreign_key, dereferences the type, so
  // an unresolved one has to stop here.
  if (col->dt.type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, tname);
  const int32_t id = col->dt.type->type_id;
  if (id >= 80 && !tid_is_array(id) && col->dt.type->udt_id <= 0) zp_raise(ZP_ERROR, ERR_TYPE_NAME_BAD, tname);
  // The range test depends on the numeric type ids lying in order between TID_I4 and TID_NUM.
  if (col->serial && (id < TID_I4 || id > TID_NUM)) zp_raise(ZP_ERROR, ERR_SERIAL_TYPE, col->name);
  // The flag belongs to the caller and lives across all columns of the statement, which is how a
  // second ROWVERSION column is noticed.
  if (id == TID_ROWVER) {
    if (have_rowver) zp_raise(ZP_ERROR, ERR_FIELD_EXIST1, stmt->table, tname);
    have_rowver = true;
  }
}

// The row-length estimate of step 6: 918 above 59999. Characters count by
// the widest one of the database's character set, the set rows are stored
// in, whatever the creating session's set.
void check_row_length(TabElems &e) {
  const CharSet *cs = curr_thd()->work_cset;
  const int64_t mb = cs != nullptr && cs->mbmaxlen > 0 ? cs->mbmaxlen : 1;
  int64_t sum = 0;
  foreach_cell(c, e.cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    const TType *t = s->dt.type;
    if (t->type_id == TID_CHAR) {
      int64_t len = s->dt.modifier < 0 ? 1 : s->dt.modifier;
      // A varying column counts as one character whatever its declared length. With 3-byte
      // characters a fixed length of 100 adds 300, a varying one adds 3.
      sum += s->varying ? mb : len * mb;
    } else {
      sum += t->fixed_size > 0 ? t->fixed_size : 32;
    }
  }
  const int64_t n = e.col_num;
  // Above 255 data bytes each column costs two extra bytes instead of one, plus one bit per column
  // rounded up to bytes and 20 fixed. Ten 4-byte columns give 40 + 10 + 2 + 20 = 72; 300 data
  // bytes in ten columns give 300 + 20 + 2 + 20 = 342.
  const int64_t est = sum <= 255 ? sum + n + ((n + 7) >> 3) + 20 : sum + 2 * n + ((n + 7) >> 3) + 20;
  if (est > 59999) zp_raise(ZP_ERROR, ERR_ROW_TOO_LONG);
}

// The referenced columns take no part: the same local columns pointing at the same table are a
// duplicate even when the two keys name different target columns.
bool same_fk_cols(FkConstraint *a, FkConstraint *b) {
  return cata_name_eq(a->ref_table, b->ref_table) && same_names(a->fk_cols, b->fk_cols);
}

// Looks at the head of the list alone, so the primary key's index has to come first in index_list.
// Anywhere else it counts as absent.
IndexStmt *first_primary(List *index_list) {
  if (index_list == nullptr) return nullptr;
  auto *x = static_cast<IndexStmt *>(lfirst(index_list));
  return x->primary != 0 ? x : nullptr;
}

// The order of the columns matters: an index on (A, B) does not serve a reference to (B, A).
bool index_has_cols(IndexStmt *x, List *names) {
  if (length(x->keys) != length(names)) return false;
  List *n = names;
  foreach_cell(k, x->keys) {
    auto *el = static_cast<IndexElem *>(lfirst(k));
    if (!cata_name_eq(el->column, key_elem_name(lfirst(n)))) return false;
    n = n->next;
  }
  return true;
}

void check_foreign_key(int db, CreateTabStmt *stmt, const char *table_name, TabElems &e, List *index_list,
                       FkConstraint *f) {
  foreach_cell(c, f->fk_cols) {
    const char *name = key_elem_name(lfirst(c));
    if (find_col(e, name) == nullptr) zp_raise(ZP_ERROR, ERR_FK_NOT_FOUND, name);
  }
  if (f->ref_cols != nullptr && length(f->ref_cols) != length(f->fk_cols)) zp_raise(ZP_ERROR, ERR_FK_COL_COUNT);
  // A key on the table being created cannot be checked through the catalog path below, so the self
  // case works from the statement's own columns and index list and returns early.
  const bool self = cata_name_eq(f->ref_table, table_name);
  if (self) {
    if (f->ref_cols == nullptr) {
      IndexStmt *pk = first_primary(index_list);
      if (pk == nullptr) zp_raise(ZP_ERROR, ERR_PK_NOT_FOUND, table_name);
      if (length(pk->keys) != length(f->fk_cols)) zp_raise(ZP_ERROR, ERR_FK_COL_COUNT);
      // Filling in the names here gives the type comparison below its pairs, whether or not the
      // statement listed the columns.
      foreach_cell(k, pk->keys) f->ref_cols =
          lappend(f->ref_cols, ident_name(static_cast<IndexElem *>(lfirst(k))->column));
    } else {
      bool found = false;
      foreach_cell(x, index_list) {
        auto *ix = static_cast<IndexStmt *>(lfirst(x));
        if (ix->unique && index_has_cols(ix, f->ref_cols)) found = true;
      }
      if (!found) zp_raise(ZP_ERROR, ERR_UNIQUE_MISMATCH, table_name);
    }
    for (List *a = f->fk_cols, *b = f->ref_cols; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      // x cannot be null, since the loop at the top raised for any unknown local column. y still
      // can be, hence the test that follows.
      ColSpec *x = find_col(e, key_elem_name(lfirst(a)));
      ColSpec *y = find_col(e, key_elem_name(lfirst(b)));
      if (y == nullptr) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, key_elem_name(lfirst(b)));
      if (x->dt.type->type_id != y->dt.type->type_id)
        zp_raise(ZP_ERROR, ERR_FIELD_NOT_COMP, x->name, table_name, y->name);
    }
    return;
  }
  // Both calls raise when no usable key exists, and the first also fills ref_cols. They must
  // precede the loop below, which would otherwise have no pairs to compare.
  if (f->ref_cols == nullptr)
    transformFkeyGetPrimaryKey(db, f);
  else
    transformFkeyCheckAttrs(db, f);
  Table *ref = open_table(db, f->ref_table, LOCK_IS, -1);
  if (ref == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, f->ref_table);
  for (List *a = f->fk_cols, *b = f->ref_cols; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    ColSpec *x = find_col(e, key_elem_name(lfirst(a)));
    const char *rname = key_elem_name(lfirst(b));
    const int32_t no = get_field_no(ref, rname);
    // An unknown column and a type mismatch give the same error. Type ids alone are compared, so
    // columns that differ in length are still compatible.
    if (no < 0 || ref->fields[no].type == nullptr || ref->fields[no].type->type_id != x->dt.type->type_id)
      zp_raise(ZP_ERROR, ERR_FIELD_NOT_COMP, x->name, f->ref_table, rname);
  }
  (void)stmt;
}

Table *open_ref_table(int db, FkConstraint *fk) {
  Table *t = open_table(db, fk->ref_table, LOCK_IS, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, fk->ref_table);
  // A foreign key may not cross databases, so the referenced table has to belong to the database
  // of the statement.
  if (t->db_id != db) zp_raise(ZP_ERROR, ERR_FK_OTHER_DB, fk->ref_table);
  return t;
}

// The primary index of t (an index-organised table keeps it apart).
Index *primary_index(Table *t) {
  if (t->primary != nullptr && t->primary->is_primary) return t->primary;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->is_primary) return x;
  }
  return nullptr;
}

}  // namespace

const char *key_elem_name(void *elem) {
  Node *n = static_cast<Node *>(elem);
  if (n != nullptr && n->tag == T_Ident) return reinterpret_cast<Ident *>(n)->name;
  return static_cast<const char *>(elem);
}

char *key_names_text(List *names) {
  std::string s;
  foreach_cell(c, names) {
    const char *name = key_elem_name(lfirst(c));
    // std_name is given no buffer size, so the room is set aside beforehand: three bytes for each
    // byte of the name plus three, which is 9 for a two-byte name.
    std::string buf(3 * std::strlen(name) + 3, '\0');
    if (!s.empty()) s += ',';
    s += std_name(name, buf.data());
  }
  // The text is copied into the memory context because the local string ends with this function.
  // An empty list gives an empty string, not null.
  return mc_strdup(curr_mem(), s.c_str());
}

// Contract: "%s_S%u%u%u" of the prefix, the shared generator's draw, the
// low 32 bits of the clock in seconds and this module's counter (used, then
// incremented); the draw and the counter each advance atomically.
char *makeObjectName(const char *prefix) {
  const unsigned draw = name_rand_draw();
  const unsigned counter = tabdef_counter.fetch_add(1, std::memory_order_relaxed);
  char *buf = static_cast<char *>(mc_alloc0(curr_mem(), 64));
  // The three 32-bit numbers take at most 30 digits, so with "_S" and the terminator a prefix of
  // up to 31 bytes fits whole; a longer one cuts off the tail. Draw 12, clock 1700000000 and
  // counter 5 give "PK_S1217000000005".
  std::snprintf(buf, 64, "%s_S%u%u%u", prefix, draw, static_cast<unsigned>(static_cast<uint32_t>(sys_time)), counter);
  return buf;
}

void reset_tabdef_name_counter(uint32_t n) { tabdef_counter.store(n, std::memory_order_relaxed); }

// The draw still comes from the generator the other overload uses, so a call here moves that
// sequence on as well; the counter alone is separate.
char *makeObjectName(const char *prefix, std::atomic<uint32_t> &counter) {
  const unsigned draw = name_rand_draw();
  const unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
  char *buf = static_cast<char *>(mc_alloc0(curr_mem(), 64));
  std::snprintf(buf, 64, "%s_S%u%u%u", prefix, draw, static_cast<unsigned>(static_cast<uint32_t>(sys_time)), n);
  return buf;
}

// Contract: the constraints in list order; the first contradiction of
// NULL / NOT NULL (211), a DEFAULT on an identity column (920) or a second
// DEFAULT (212) raises; other attribute items are skipped.
void apply_column_constraints(const char *table, ColSpec *col, List *states, List *&cons, List *&keys,
                              List *&fkeys, std::atomic<uint32_t> *counter) {
  ColumnDef *cd = col->def;
  auto name_of = [counter](const char *prefix) {
    return counter != nullptr ? makeObjectName(prefix, *counter) : makeObjectName(prefix);
  };
  // Kept apart from col->not_null, which is false both for an explicit NULL and for no clause at
  // all. Repeating the same clause passes; NULL after NOT NULL, or the reverse, raises.
  int null_seen = 0;  // 1 NULL, 2 NOT NULL
  foreach_cell(c, cd->constraints) {
    Node *n = as_node(lfirst(c));
    if (n->tag == T_FkConstraint) {
      auto *f = reinterpret_cast<FkConstraint *>(n);
      // The column-level form names no local columns, so the key gets this one. No name is
      // generated for it, and later code has to expect a null one.
      f->fk_cols = one_name(col->name);
      fkeys = lappend(fkeys, f);
      continue;
    }
    if (n->tag != T_ConstraintDef) zp_raise(ZP_ERROR, ERR_UNKNOW_NODE, static_cast<int>(n->tag));
    auto *d = reinterpret_cast<ConstraintDef *>(n);
    // Runs before a name is generated below, so an unnamed constraint cannot match a state item by
    // its name.
    preprocess_constraint(d, states);
    switch (d->contype) {
      case CONSTR_NULL:
        if (null_seen == 2) zp_raise(ZP_ERROR, ERR_NULL_CONFLICT, table, col->name);
        null_seen = 1;
        col->not_null = false;
        break;
      case CONSTR_NOTNULL:
        if (null_seen == 1) zp_raise(ZP_ERROR, ERR_NULL_CONFLICT, table, col->name);
        null_seen = 2;
        col->not_null = true;
        break;
      case CONSTR_DEFAULT:
        if (cd->is_serial) zp_raise(ZP_ERROR, ERR_SERIAL_DEFAULT, col->name);
        if (col->has_default) zp_raise(ZP_ERROR, ERR_MULT_DEF_VAL, table, col->name);
        // A flag of its own is needed because DEFAULT NULL leaves def_expr null and still counts
        // as the column's one default.
        col->has_default = true;
        col->def_expr = d->expr;
        col->on_null = d->default_on_null;
        break;
      case CONSTR_CHECK:
        if (d->name == nullptr) d->name = name_of("CHK");
        make_cooked_expr(d, col->name);
        cons = lappend(cons, d);
        break;
      case CONSTR_PRIMARY:
      case CONSTR_UNIQUE:
        if (d->name == nullptr) d->name = name_of(d->contype == CONSTR_PRIMARY ? "PK" : "UK");
        if (d->keys == nullptr) d->keys = one_name(col->name);
        // Both lists hold the same node, so a change made through one is seen through the other.
        keys = lappend(keys, d);
        cons = lappend(cons, d);
        break;
      default:
        break;
    }
  }
}

// Contract: column names first (225, catalog rule, every pair); then the
// elements in order: table constraints get their states and names (PK, UK,
// CHK), foreign keys join the constraint list, columns are handled with
// their own constraints and type; finally the row-length estimate.
void process_table_elements(int db, CreateTabStmt *stmt, TabElems &e) {
  // This pass finishes before any element is handled, so a duplicate column is reported ahead of
  // constraint and type faults. find_col returns the first match and depends on the names being
  // unique.
  for (List *a = stmt->elements; a != nullptr; a = a->next) {
    Node *x = as_node(lfirst(a));
    if (x->tag != T_ColumnDef) continue;
    for (List *b = a->next; b != nullptr; b = b->next) {
      Node *y = as_node(lfirst(b));
      if (y->tag == T_ColumnDef &&
          cata_name_eq(reinterpret_cast<ColumnDef *>(x)->name, reinterpret_cast<ColumnDef *>(y)->name))
        zp_raise(ZP_ERROR, ERR_SAME_NAME_FIELD, reinterpret_cast<ColumnDef *>(y)->name);
    }
  }
  bool have_rowver = false;
  foreach_cell(c, stmt->elements) {
    Node *n = as_node(lfirst(c));
    switch (n->tag) {
      case T_ConstraintDef: {
        auto *d = reinterpret_cast<ConstraintDef *>(n);
        preprocess_constraint(d, stmt->constraint_props);
        if (d->contype == CONSTR_PRIMARY || d->contype == CONSTR_UNIQUE) {
          if (d->name == nullptr) d->name = makeObjectName(d->contype == CONSTR_PRIMARY ? "PK" : "UK");
          e.keys = lappend(e.keys, d);
          e.cons = lappend(e.cons, d);
        } else if (d->contype == CONSTR_CHECK) {
          if (d->name == nullptr) d->name = makeObjectName("CHK");
          // Without a column name, a "VALUE" identifier in a table-level CHECK is left as written.
          make_cooked_expr(d, nullptr);
          e.cons = lappend(e.cons, d);
        }
        break;
      }
      // The key goes in unchecked, because columns it names may still follow in the element list;
      // check_constraints completes it.
      case T_FkConstraint: e.cons = lappend(e.cons, n); break;
      case T_ColumnDef: {
        auto *cd = reinterpret_cast<ColumnDef *>(n);
        auto *s = static_cast<ColSpec *>(mc_alloc0(curr_mem(), sizeof(ColSpec)));
        s->def = cd;
        s->name = cd->name;
        // The zeroed allocation would leave 0 here, which check_check_val reads as replacing the
        // first column of an existing table.
        s->position = -1;
        s->serial = cd->is_serial != 0;
        e.cols = lappend(e.cols, s);
        e.col_num++;
        // Constraints are handled before the type is known, so a CHECK is just turned into text
        // here and analysed once all columns have their types.
        column_constraints(stmt, e, s);
        resolve_column_type(db, stmt, s, have_rowver);
        break;
      }
      default: zp_raise(ZP_ERROR, ERR_UNKNOW_NODE, static_cast<int>(n->tag));
    }
  }
  check_row_length(e);
}

// Contract: PRIMARY KEY takes the first item of target kind 5; UNIQUE the
// first item of its name, else the first item of kind 6 with its column
// list; other kinds the first item of their name. Only the states the
// constraint node carries (ENABLE / DISABLE) are copied.
void preprocess_constraint(ConstraintDef *def, List *states) {
  ConstraintProp *hit = nullptr;
  foreach_cell(c, states) {
    auto *p = static_cast<ConstraintProp *>(lfirst(c));
    if (def->contype == CONSTR_PRIMARY) {
      if (p->contype == CONSTR_PRIMARY) hit = p;
    } else if (def->name != nullptr && p->name != nullptr && cata_name_eq(p->name, def->name)) {
      hit = p;
    }
    if (hit != nullptr) break;
  }
  // A separate second pass, so that an item with the constraint's name wins even when an item with
  // the same column list stands before it.
  if (hit == nullptr && def->contype == CONSTR_UNIQUE)
    foreach_cell(c, states) {
      auto *p = static_cast<ConstraintProp *>(lfirst(c));
      if (p->contype == CONSTR_UNIQUE && same_names(p->keys, def->keys)) {
        hit = p;
        break;
      }
    }
  // Without a matching item the definition keeps the state it arrived with.
  if (hit != nullptr) def->enabled = hit->enabled;
}

// Contract: each attribute item applies to the nearest non-attribute item
// before it, which must be a foreign key.
void transformConstraintAttrs(List *constraints) {
  FkConstraint *last = nullptr;
  // These flags describe one foreign key at a time and are cleared at each item that is not an
  // attribute, so every key in the list can carry its own set.
  bool last_is_fk = false, saw_defer = false, saw_init = false;
  bool saw_not_defer = false, init_deferred = false;
  foreach_cell(c, constraints) {
    Node *n = as_node(lfirst(c));
    const int kind = n->tag == T_ConstraintDef ? reinterpret_cast<ConstraintDef *>(n)->contype : 0;
    if (n->tag == T_ConstraintDef && is_attr_kind(kind)) {
      switch (kind) {
        case CONSTR_DEFERRABLE:
          if (!last_is_fk) zp_raise(ZP_ERROR, ERR_MIS_DEFER);
          if (saw_defer) zp_raise(ZP_ERROR, ERR_MULT_DEFER);
          saw_defer = true;
          last->deferrable = 1;
          break;
        case CONSTR_NOT_DEFERRABLE:
          if (!last_is_fk) zp_raise(ZP_ERROR, ERR_MIS_NO_DEFER);
          if (saw_defer) zp_raise(ZP_ERROR, ERR_MULT_DEFER);
          if (init_deferred) zp_raise(ZP_ERROR, ERR_INI_DEFER);
          // saw_defer records either form and catches a repeat; saw_not_defer is kept as well, so
          // that a later INITIALLY DEFERRED is refused. Line order does not matter, since the
          // opposite sequence is caught through init_deferred.
          saw_defer = saw_not_defer = true;
          last->deferrable = 0;
          break;
        case CONSTR_INIT_DEFERRED:
          if (!last_is_fk) zp_raise(ZP_ERROR, ERR_MIS_INI_DEFER);
          if (saw_init) zp_raise(ZP_ERROR, ERR_MULT_INI_DEFER);
          if (saw_not_defer) zp_raise(ZP_ERROR, ERR_INI_DEFER);
          saw_init = init_deferred = true;
          last->init_deferred = 1;
          // INITIALLY DEFERRED alone implies DEFERRABLE. If a deferrable clause was seen, it can
          // only have been DEFERRABLE, because NOT DEFERRABLE has raised just above.
          if (!saw_defer) last->deferrable = 1;
          break;
        default:
          if (!last_is_fk) zp_raise(ZP_ERROR, ERR_MIS_INI_DEFER);
          if (saw_init) zp_raise(ZP_ERROR, ERR_MULT_INI_DEFER);
          saw_init = true;
          last->init_deferred = 0;
          break;
      }
      continue;
    }
    // Any other item ends the reach of the foreign key before it: REFERENCES T followed by a CHECK
    // and then DEFERRABLE raises ERR_MIS_DEFER.
    last_is_fk = n->tag == T_FkConstraint;
    last = last_is_fk ? reinterpret_cast<FkConstraint *>(n) : nullptr;
    saw_defer = saw_init = saw_not_defer = init_deferred = false;
  }
}

// Contract: every pair (later against earlier) in list order; the first
// duplicate raises 921 with the later constraint's name.
void check_constraints(int db, CreateTabStmt *stmt, const char *table_name, TabElems &e, List *index_list) {
  for (List *b = e.cons; b != nullptr; b = b->next) {
    Node *y = as_node(lfirst(b));
    for (List *a = e.cons; a != b; a = a->next) {
      Node *x = as_node(lfirst(a));
      if (x->tag != y->tag) continue;
      if (x->tag == T_ConstraintDef) {
        auto *cx = reinterpret_cast<ConstraintDef *>(x), *cy = reinterpret_cast<ConstraintDef *>(y);
        // Kinds are compared first, so PRIMARY KEY (A) and UNIQUE (A) do not count as duplicates
        // of each other.
        if (cx->contype != cy->contype) continue;
        bool dup = cata_name_eq(cx->name, cy->name);
        // A CHECK has no key columns, and two empty lists compare equal, so without the kind test
        // any two CHECK constraints would be duplicates.
        if (cx->contype != CONSTR_CHECK && same_names(cx->keys, cy->keys)) dup = true;
        if (dup) zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, cy->name != nullptr ? cy->name : "");
      } else {
        auto *fx = reinterpret_cast<FkConstraint *>(x), *fy = reinterpret_cast<FkConstraint *>(y);
        // Foreign keys may still be unnamed here, unlike the other constraints in the list, so the
        // name counts only when the earlier key has one.
        if ((fx->name != nullptr && cata_name_eq(fx->name, fy->name)) || same_fk_cols(fx, fy))
          zp_raise(ZP_ERROR, ERR_CONS_DUP_DEF, fy->name != nullptr ? fy->name : "");
      }
    }
  }
  foreach_cell(c, e.cons) {
    Node *n = as_node(lfirst(c));
    if (n->tag == T_ConstraintDef && reinterpret_cast<ConstraintDef *>(n)->contype == CONSTR_CHECK) {
      auto *d = reinterpret_cast<ConstraintDef *>(n);
      // No existing table is passed, so a condition can use just the columns of this statement.
      if (!check_check_val(nullptr, e.cols, d->cooked_text)) zp_raise(ZP_ERROR, ERR_CHECK_EXPR, d->cooked_text);
    }
  }
  foreach_cell(c, e.cons) {
    Node *n = as_node(lfirst(c));
    if (n->tag == T_FkConstraint)
      check_foreign_key(db, stmt, table_name, e, index_list, reinterpret_cast<FkConstraint *>(n));
  }
}

void transformFkeyGetPrimaryKey(int db, FkConstraint *fk) {
  Table *t = open_ref_table(db, fk);
  // The key belongs to another user's table: referencing it needs the same
  // REFERENCES privilege as naming its columns does.
  Thd *thd = curr_thd();
  // Asked before the key is looked up, so a user without the privilege gets that error whether or
  // not the table has a primary key.
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, 5, 5))
    zp_raise(ZP_ERROR, ERR_FK_NO_REF_AUTH, fk->ref_table);
  Index *pk = primary_index(t);
  if (pk == nullptr) zp_raise(ZP_ERROR, ERR_PK_NOT_FOUND, fk->ref_table);
  if (pk->key_num != length(fk->fk_cols)) zp_raise(ZP_ERROR, ERR_FK_COL_COUNT);
  // The names are appended in key order, which pairs the first local column with the first key
  // column and so on.
  for (int i = 0; i < pk->key_num; i++)
    fk->ref_cols = lappend(fk->ref_cols, ident_name(t->fields[pk->fields[i].field_no].name));
}

// Contract: the table privilege (action 5) is asked once; a matching key
// asks each of its columns' privilege when the table's is missing (932).
void transformFkeyCheckAttrs(int db, FkConstraint *fk) {
  Table *t = open_ref_table(db, fk);
  Thd *thd = curr_thd();
  const bool tab_auth = sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, 5, 5);
  const int n = length(fk->ref_cols);
  // Returns false to let the search go on to the next index. It raises only once an index has
  // matched and a column privilege is missing.
  auto try_index = [&](Index *x) {
    if (x == nullptr || !(x->is_primary || x->is_unique) || x->key_num != n) return false;
    int i = 0;
    foreach_cell(c, fk->ref_cols) {
      const IdxField &k = x->fields[i++];
      // An expression key has no plain column to refer to, so an index containing one does not
      // qualify. The remaining keys must match the list in order.
      if (k.func_expr != nullptr || !cata_name_eq(t->fields[k.field_no].name, key_elem_name(lfirst(c)))) return false;
    }
    // Skipped entirely when the table privilege is held. The object id of a column is the table id
    // times 1024 plus the column number, the value column_obj_key builds: table 5, column 3 gives
    // 5123.
    for (i = 0; i < n && !tab_auth; i++)
      if (!sys_check_auth(db, thd->user_id, t->obj_id * 1024 + x->fields[i].field_no, t->schema_id, t->owner_id, 6, 5))
        zp_raise(ZP_ERROR, ERR_FK_NO_REF_AUTH, fk->ref_table);
    return true;
  };
  // The primary index is tried on its own because it may be held outside the table's index list;
  // the helper accepts null.
  if (try_index(t->primary)) return;
  foreach_cell(c, t->indexes) if (try_index(static_cast<Index *>(lfirst(c)))) return;
  zp_raise(ZP_ERROR, ERR_UNIQUE_MISMATCH, fk->ref_table);
}

// Contract: the description "~TMP" holds table's columns, then the specs of
// cols: a position of -1 appends a column, another position replaces that
// column's type, length word and varying flag. Analysis errors of the text
// give false; errors above the error level pass.
bool check_check_val(Table *table, List *cols, const char *condition) {
  MemCtx *m = curr_mem();
  Thd *thd = curr_thd();
  const int base = table != nullptr ? table->field_num : 0;
  int n = base;
  foreach_cell(c, cols) if (static_cast<ColSpec *>(lfirst(c))->position < 0) n++;
  auto *t = static_cast<Table *>(mc_alloc0(m, sizeof(Table)));
  t->obj_type = 5;
  t->db_id = thd->db_id;
  t->schema_id = thd->schema_id;
  t->name = mc_strdup(m, "~TMP");
  t->field_num = n;
  t->fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * static_cast<size_t>(n + 1)));
  // The fields are copied by value, so replacing a type below leaves the caller's table as it was.
  for (int i = 0; i < base; i++) t->fields[i] = table->fields[i];
  int next = base;
  foreach_cell(c, cols) {
    auto *s = static_cast<ColSpec *>(lfirst(c));
    // New columns fill the slots after the existing ones in list order. With three existing
    // columns and positions -1, 1, -1, the new ones land in slots 3 and 4 and slot 1 is
    // overwritten, keeping its name.
    Field *f = s->position < 0 ? &t->fields[next++] : &t->fields[s->position];
    if (s->position < 0) f->name = s->name;
    f->type = s->dt.type;
    f->type_name = s->dt.type != nullptr ? s->dt.type->name : nullptr;
    f->scale = s->dt.modifier;
    f->varying = s->varying;
  }
  try {
    List *l = parse_str(condition, 1, PARSE_STR_CONDITION);
    if (l == nullptr) return false;
    Expr *e = parse_expr(table_expr_query(t), static_cast<Node *>(lfirst(l)));
    // A condition that analyses without error but is not BOOLEAN is refused in the same way as one
    // that fails to parse.
    return e != nullptr && e->type != nullptr && e->type->type_id == TID_BOOL;
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    Thd *thd = curr_thd();
    // The raise left its error on the thread. It is cleared because the failure is answered with
    // false, and the caller raises its own error, as check_constraints does with ERR_CHECK_EXPR.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_msg[0] = 0;
    return false;
  }
}

char *make_cooked_expr(ConstraintDef *def, const char *col_name) {
  std::string text = strof(def->expr);
  if (col_name != nullptr) {
    std::string quoted(3 * std::strlen(col_name) + 3, '\0');
    quoted = std_name(col_name, quoted.data());
    const std::string value = "\"VALUE\"";
    // On column AGE, "VALUE" > 0 becomes "AGE" > 0. The search resumes behind the inserted name;
    // otherwise a column itself called VALUE would be replaced by itself without end.
    for (size_t p = text.find(value); p != std::string::npos; p = text.find(value, p + quoted.size()))
      text.replace(p, value.size(), quoted);
  }
  def->cooked_text = mc_strdup(curr_mem(), text.c_str());
  return def->cooked_text;
}

// Contract: kinds 2 to 6 in list order; NOT NULL writes the first key
// column quoted, DEFAULT the printed default, CHECK the cooked text,
// PRIMARY KEY and UNIQUE the quoted key names joined by ",".
void register_constraints(int db, int table_id, List *constraints) {
  foreach_cell(c, constraints) {
    Node *n = as_node(lfirst(c));
    // Foreign keys share the list with the other constraints and are passed over here.
    if (n->tag != T_ConstraintDef) continue;
    auto *d = reinterpret_cast<ConstraintDef *>(n);
    switch (d->contype) {
      case CONSTR_NOTNULL: reg_constraint(db, table_id, d->name, 'N', key_names_text(d->keys != nullptr ? lappend(nullptr, lfirst(d->keys)) : nullptr)); break;
      case CONSTR_DEFAULT: reg_constraint(db, table_id, d->name, 'D', strof(d->expr)); break;
      // Needs make_cooked_expr to have run on the node, since the stored text is written and the
      // expression is not printed again.
      case CONSTR_CHECK: reg_constraint(db, table_id, d->name, 'C', d->cooked_text); break;
      case CONSTR_PRIMARY: reg_constraint(db, table_id, d->name, 'P', key_names_text(d->keys)); break;
      case CONSTR_UNIQUE: reg_constraint(db, table_id, d->name, 'U', key_names_text(d->keys)); break;
      default: break;
    }
  }
}
