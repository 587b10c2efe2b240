// Loading constraint records; see cons_load.h.
#include "catalog/cons_load.h"

#include <pthread.h>

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/cons_action.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/parse_expr_iface.h"
#include "catalog/plan_expr_iface.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "parser/walkers.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/trans_model.h"
#include "types/type_table.h"

namespace {

constexpr int kErrSubquery = ERR_SYS_19245;  // 1283
constexpr int kErrPlaceholder = ERR_TAB_5265;  // 1271

// Serialises the linking of an existing record in place (late linking, a
// reloaded parent or child), so that two threads never fill one record.
pthread_mutex_t link_lock = PTHREAD_MUTEX_INITIALIZER;

Table *cons_tab() {
  Table *t = get_sys_table(0, "SYS_CONSTRAINTS");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");
  return t;
}

CScan *cons_cursor(int db, const char *col, int32_t v) {
  ZPVar key = cata_int_key(v);
  return cscan_new(curr_mem(), db, cons_tab(), col, &key, false);
}

// The columns of one SYS_CONSTRAINTS row that loading reads.
struct ConsRow {
  char type;
  char *name;
  char *define;
  int32_t table_id;
  int32_t ref_id;
  char *ref_name;  // RESERVED2: the referenced table of a negative REF_TABLE_ID
  char del_action;
  char upd_action;
  char match;
  bool enable;
  bool valid;
  bool deferrable;
  bool init_deferred;
};

ConsRow read_row(CScan *s) {
  ConsRow r{};
  r.type = get_field_char(s, "CONS_TYPE");
  r.name = get_field_str(s, "CONS_NAME");
  r.define = get_field_str(s, "DEFINE");
  r.table_id = get_field_i4(s, "TABLE_ID");
  r.ref_id = get_field_i4(s, "REF_TABLE_ID");
  r.ref_name = get_field_str(s, "RESERVED2");
  r.del_action = fk_action_of(get_field_char(s, "DELETE_ACTION"));
  r.upd_action = fk_action_of(get_field_char(s, "UPDATE_ACTION"));
  r.match = get_field_char(s, "MATCH_TYPE");
  r.enable = get_field_bool(s, "ENABLE");
  r.valid = get_field_bool(s, "VALID");
  r.deferrable = get_field_bool(s, "DEFERRABLE");
  r.init_deferred = get_field_bool(s, "INITDEFERRED");
  return r;
}

// Empties the thread's error slot after an error that was handled here.
void clear_error() {
  Thd *thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_msg[0] = 0;
}

bool name_eq(const char *a, const char *b) { return a != nullptr && b != nullptr && cata_name_cmp(a, b) == 0; }

char *dup_in(MemCtx *ctx, const char *s) { return s != nullptr ? mc_strdup(ctx, s) : nullptr; }

int32_t *dup_ints(MemCtx *ctx, const int *a, int n) {
  auto *out = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(n + 1)));
  if (a != nullptr) std::memcpy(out, a, sizeof(int32_t) * static_cast<size_t>(n));
  return out;
}

// The kind 1 record of t named name; null when none.
CheckFKey *find_fkey(Table *t, const char *name) {
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind == CONS_FKEY && name_eq(c->name, name)) return fkey_of(c);
  }
  return nullptr;
}

// The kind 2 record of t named name for child child_id; null when none.
FkeyCons *find_refkey(Table *t, const char *name, int child_id) {
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind == CONS_REFKEY && refkey_of(c)->ref_table_id == child_id && name_eq(c->name, name))
      return refkey_of(c);
  }
  return nullptr;
}

void mark_keys(Table *t, const int *cols, int n) {
  for (int i = 0; i < n; i++)
    if (cols[i] >= 0 && cols[i] < t->field_num) t->fields[cols[i]].is_key = true;
}

// A kind 1 record of t from row r, not linked yet (null index, no columns).
CheckFKey *new_fkey(Table *t, const ConsRow &r, int ref_id) {
  auto *f = static_cast<CheckFKey *>(mc_alloc0(t->mem, sizeof(CheckFKey)));
  f->kind = CONS_FKEY;
  f->enabled = r.enable;
  f->valid = r.valid;
  f->deferred = t->table_type == TAB_HEAP && r.deferrable && r.init_deferred;
  f->name = dup_in(t->mem, r.name);
  f->ref_table_id = ref_id;
  f->match_type = r.match;
  return f;
}

// Fills the columns of kind 1 record f (t's) for index x of ref and
// publishes the index last; nothing when another thread linked it first.
void link_fkey(Table *t, CheckFKey *f, Table *ref, Index *x, const int *cols, const int *ref_cols, int n) {
  MutexGuard g(&link_lock);
  if (fkey_index(f) != nullptr) return;
  f->cols = dup_ints(t->mem, cols, n);
  f->ref_cols = dup_ints(t->mem, ref_cols, n);
  f->col_num = n;
  f->ref_table_id = ref->obj_id;
  f->ref_tab_kind = ref->table_type;
  mark_keys(t, cols, n);
  __atomic_store_n(&f->ref_index, x, __ATOMIC_RELEASE);
}

// A kind 2 record on parent for child's key, unlinked, from row r.
FkeyCons *new_refkey(Table *parent, const ConsRow &r, int child_id, bool valid) {
  auto *k = static_cast<FkeyCons *>(mc_alloc0(parent->mem, sizeof(FkeyCons)));
  k->kind = CONS_REFKEY;
  k->enabled = r.enable;
  k->valid = valid;
  k->name = dup_in(parent->mem, r.name);
  k->ref_table_id = child_id;
  k->del_action = r.del_action;
  k->upd_action = r.upd_action;
  k->unlinked = 1;
  return k;
}

// Fills kind 2 record k of parent with child's columns (keys: parent's
// columns) and marks it linked; the scan is built by the caller.
void link_refkey(Table *parent, FkeyCons *k, Table *child, const int *child_cols, const int *keys, int n) {
  MutexGuard g(&link_lock);
  if (!k->unlinked) return;
  k->keys = dup_ints(parent->mem, keys, n);
  k->ref_cols = dup_ints(parent->mem, child_cols, n);
  k->col_num = n;
  k->ref_table = child;
  k->scan = nullptr;
  k->work_size = 0;
  mark_keys(child, child_cols, n);
  __atomic_store_n(&k->unlinked, static_cast<uint8_t>(0), __ATOMIC_RELEASE);
}

void build_scan(Table *parent, FkeyCons *k) {
  if (k->unlinked || k->scan != nullptr) return;
  Scan *s = make_fkey_scan(parent, k);
  __atomic_store_n(&k->scan, s, __ATOMIC_RELEASE);
}

// Runs fn in an autonomous transaction that commits on its own; an error
// rolls it back and passes on.
template <class Fn>
void in_autonomous(Fn fn) {
  begin_autonomous_trans();
  try {
    fn();
  } catch (...) {
    tx_model->rollback_trans(curr_thd()->curr_trans);
    pop_autonomous_trans();
    throw;
  }
  pop_autonomous_trans();
}

// ---- the check condition ---------------------------------------------------------------

// "SELECT 0 FROM <quoted table> WHERE <cond>;" in the current context.
char *check_query_text(const char *table, const char *cond) {
  char *qname = static_cast<char *>(mc_alloc(curr_mem(), 3 * std::strlen(table) + 3));
  std_name(table, qname);
  static constexpr char kHead[] = "SELECT 0 FROM ";
  static constexpr char kMid[] = " WHERE ";
  const size_t nq = std::strlen(qname), nc = std::strlen(cond);
  char *out = static_cast<char *>(mc_alloc(curr_mem(), sizeof kHead + nq + sizeof kMid + nc + 2));
  char *w = out;
  std::memcpy(w, kHead, sizeof kHead - 1);
  w += sizeof kHead - 1;
  std::memcpy(w, qname, nq);
  w += nq;
  std::memcpy(w, kMid, sizeof kMid - 1);
  w += sizeof kMid - 1;
  std::memcpy(w, cond, nc);
  w += nc;
  *w++ = ';';
  *w = 0;
  mc_free(qname);
  return out;
}


}  // namespace

void check_cond_refs(const Query *q) {
  if (q->params != nullptr) zp_raise(ZP_ERROR, kErrPlaceholder);
  if (q->sublinks != nullptr) zp_raise(ZP_ERROR, kErrSubquery);
}

namespace {

// Analyses cond over t. With soft, an error of the parse or the analysis
// (level 3 or below) is caught and *failed set: the text no longer
// analyses. The placeholder and sub-query checks come after and always
// raise. A text that is not one SELECT with a WHERE clause gives null.
Expr *analyse_check(Table *t, const char *cond, bool soft, bool *failed) {
  *failed = false;
  if (cond == nullptr) return nullptr;
  Query *q = cat_table_expr_query(t);
  Expr *e = nullptr;
  try {
    char *sql = check_query_text(t->name != nullptr ? t->name : "", cond);
    List *stmts = parse_str(sql, 1, PARSE_STR_STMTS);
    mc_free(sql);
    if (stmts == nullptr || length(stmts) != 1) return nullptr;
    auto *sel = static_cast<SelectStmt *>(lfirst(stmts));
    if (sel == nullptr || sel->tag != T_SelectStmt || sel->where_clause == nullptr) return nullptr;
    e = cat_parse_expr(q, sel->where_clause);
  } catch (const ZPEx &x) {
    // "Not supported" is no verdict on the text: the analysis it needs is
    // not there yet, so the load fails rather than invalidate the check.
    if (!soft || x.level > ZP_ERROR || x.number == ERR_NO_SUPPORT) throw;
    clear_error();
    *failed = true;
    return nullptr;
  }
  check_cond_refs(q);
  return e;
}

bool is_boolean(const Expr *e) { return e != nullptr && e->type != nullptr && e->type->type_id == TID_BOOL; }

// parse_check_val with the soft analysis of make_check_val; *not_boolean
// tells a text that analysed to another type from one that did not analyse.
Eval *plan_check(MemCtx *ctx, Table *t, const char *cond, bool soft, bool *not_boolean) {
  bool failed = false;
  Expr *e = analyse_check(t, cond, soft, &failed);
  *not_boolean = !failed && !is_boolean(e);
  if (!is_boolean(e)) return nullptr;
  return plan_expr(ctx, e);
}

// The check record of cond; *not_boolean as above.
CheckCons *build_check(Table *t, const char *cond, bool *not_boolean) {
  Eval *e = plan_check(t->mem, t, cond, true, not_boolean);
  auto *c = static_cast<CheckCons *>(mc_alloc0(&cata_mem.head, sizeof(CheckCons)));
  c->kind = CONS_CHECK;
  c->enabled = 1;
  c->cond = e;
  List *cols = nullptr;
  if (e != nullptr) traver_all_eval(e, pick_ref_field, &cols, nullptr);
  c->col_num = length(cols);
  c->cols = static_cast<int32_t *>(mc_alloc0(&cata_mem.head, sizeof(int32_t) * static_cast<size_t>(c->col_num + 1)));
  int i = 0;
  foreach_cell(cell, cols) {
    int no = lfirsti(cell);
    c->cols[i++] = no;
    if (no < t->field_num) t->fields[no].is_key = true;
  }
  freeList(cols);
  c->valid = e != nullptr;
  return c;
}

signed char reads_col(Expr *e, void *p, void *) {
  if (e != nullptr && e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->col_no == *static_cast<int *>(p))
    return 1;
  return -1;
}

// ---- the three passes ---------------------------------------------------------------------

// A row of t of type 'F': the kind 1 record on t and the kind 2 record on
// the referenced table. When the referenced table, the columns or the
// index cannot be found, t keeps the record unlinked; the parent gets its
// record whenever both tables and the columns are found.
void load_own_fkey(Table *t, const ConsRow &r) {
  if (find_fkey(t, r.name) != nullptr) return;
  int ref_id = r.ref_id;
  if (ref_id < 0) {
    if (r.ref_name != nullptr && r.ref_name[0] != 0) {
      ObjInfo o = get_obj_info(t->db_id, t->schema_id, r.ref_name);
      if (o.obj_type == OBJ_TABLE && o.obj_id >= 1) ref_id = o.obj_id;
    }
  }
  Table *ref = ref_id >= 1 ? (ref_id == t->obj_id ? t : open_table(t->db_id, ref_id, LOCK_NONE)) : nullptr;
  if (find_fkey(t, r.name) != nullptr) return;
  CheckFKey *f = new_fkey(t, r, ref_id >= 1 ? ref_id : r.ref_id);
  int *cols = nullptr, *ref_cols = nullptr;
  int n = ref != nullptr ? parse_fk_fields(t->mem, t, ref, r.define, &cols, &ref_cols) : 0;
  Index *x = n > 0 ? pick_fk_index(ref, cols, ref_cols, n) : nullptr;
  if (x != nullptr) link_fkey(t, f, ref, x, cols, ref_cols, n);
  mark_keys(t, cols, n);  // old-row images carry the key also while it is unlinked
  cons_publish(t, t->mem, f);
  // The action side needs no index of the parent: it scans the child.
  if (n > 0) {
    FkeyCons *k = find_refkey(ref, r.name, t->obj_id);
    if (k == nullptr) {
      k = new_refkey(ref, r, t->obj_id, r.valid);
      link_refkey(ref, k, t, cols, ref_cols, n);
      cons_publish(ref, ref->mem, k);
    } else if (k->unlinked) {
      link_refkey(ref, k, t, cols, ref_cols, n);
    }
  }
  mc_free(cols);
  mc_free(ref_cols);
}

// A row of another table (the child) that refers to t: the kind 2 record
// on t and, when the child lacks it, the kind 1 record on the child.
void load_ref_fkey(Table *t, const ConsRow &r) {
  const int child_id = r.table_id;
  FkeyCons *k = find_refkey(t, r.name, child_id);
  if (k != nullptr && !k->unlinked) return;
  Table *child = child_id == t->obj_id ? t : open_table(t->db_id, child_id, LOCK_NONE);
  k = find_refkey(t, r.name, child_id);
  if (k != nullptr && !k->unlinked) return;
  int *cols = nullptr, *keys = nullptr;
  int n = child != nullptr ? parse_fk_fields(t->mem, child, t, r.define, &cols, &keys) : 0;
  if (k == nullptr) {
    k = new_refkey(t, r, child_id, true);
    cons_publish(t, t->mem, k);
  }
  if (n == 0) return;
  Index *x = pick_fk_index(t, cols, keys, n);
  link_refkey(t, k, child, cols, keys, n);
  CheckFKey *f = find_fkey(child, r.name);
  if (f == nullptr) {
    ConsRow own = r;
    f = new_fkey(child, own, t->obj_id);
    f->valid = 1;
    if (x != nullptr) link_fkey(child, f, t, x, cols, keys, n);
    cons_publish(child, child->mem, f);
  } else if (x != nullptr && fkey_index(f) == nullptr && f->ref_table_id == t->obj_id) {
    link_fkey(child, f, t, x, cols, keys, n);
  }
  mc_free(cols);
  mc_free(keys);
}

}  // namespace

// Contract: first pass over the table's rows ('C', 'P', 'U', 'F'; others
// skipped), second over the valid foreign-key rows that refer to it, third
// over the table's list for the scans of the referenced-key actions.
void load_constraints(Table *table, int table_id) {
  {
    CScanHold s(cons_cursor(table->db_id, "TABLE_ID", table_id));
    if (s->begin()) {
      while (s->next()) {
        ConsRow r = read_row(s.get());
        switch (r.type) {
          case 'C': {
            bool not_boolean = false;
            CheckCons *c = build_check(table, r.define, &not_boolean);
            c->enabled = r.enable;
            c->name = dup_in(&cata_mem.head, r.name);
            cons_publish(table, table->mem, c);
            if (not_boolean && r.valid) {
              // Kept even when the statement that opened the table rolls
              // back; a failure leaves the record invalid all the same.
              try {
                in_autonomous([&] { set_cons_valid(table->db_id, table_id, r.name, false); });
              } catch (const ZPEx &x) {
                if (x.level > ZP_ERROR) throw;
                clear_error();
              }
            }
            break;
          }
          case 'P':
          case 'U': {
            Index *x = r.define != nullptr ? find_puk_index(table, r.define) : nullptr;
            if (x == nullptr) break;
            Constraint *c = make_check_ukey(r.name, x);
            c->enabled = r.enable;
            c->valid = r.valid;
            cons_publish(table, table->mem, c);
            break;
          }
          case 'F': load_own_fkey(table, r); break;
          default: break;
        }
      }
    }
  }
  {
    CScanHold s(cons_cursor(table->db_id, "REF_TABLE_ID", table_id));
    if (s->begin()) {
      while (s->next()) {
        ConsRow r = read_row(s.get());
        if (r.type != 'F' || !r.valid) continue;
        load_ref_fkey(table, r);
      }
    }
  }
  foreach_cell(cell, table->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind == CONS_FKEY) {
      CheckFKey *f = fkey_of(c);
      if (fkey_index(f) == nullptr) continue;
      Table *ref = f->ref_table_id == table->obj_id ? table : open_table(table->db_id, f->ref_table_id, LOCK_NONE);
      if (ref == nullptr) continue;
      foreach_cell(rc, ref->constraints) {
        auto *k = static_cast<Constraint *>(lfirst(rc));
        if (k->kind == CONS_REFKEY && refkey_of(k)->ref_table_id == table_id) build_scan(ref, refkey_of(k));
      }
    } else if (c->kind == CONS_REFKEY) {
      build_scan(table, refkey_of(c));
    }
  }
}

// Contract: the row of the record's name gives the referenced table (by
// name from the table's schema when REF_TABLE_ID is negative: the row then
// gets the table's id and the dependency, in an autonomous transaction so
// that the repair stays whatever the statement does) and the key; the
// record is filled and the parent gets its kind 2 record with its scan.
// False when any step finds nothing.
bool load_check_fkey(Table *t, CheckFKey *f) {
  if (fkey_index(f) != nullptr) return true;
  ConsRow r{};
  bool found = false;
  CScanHold s(cons_cursor(t->db_id, "TABLE_ID", t->obj_id));
  if (s->begin()) {
    while (s->next()) {
      if (get_field_char(s.get(), "CONS_TYPE") != 'F' || !name_eq(get_field_str(s.get(), "CONS_NAME"), f->name))
        continue;
      r = read_row(s.get());
      found = true;
      break;
    }
  }
  if (!found) return false;
  Table *ref = nullptr;
  if (r.ref_id < 0) {
    if (r.ref_name == nullptr || r.ref_name[0] == 0) return false;
    // By name as the loader resolves it: from the table's schema, whatever
    // the schema of the session that reaches the check.
    ObjInfo o = get_obj_info(t->db_id, t->schema_id, r.ref_name);
    if (o.obj_type != OBJ_TABLE || o.obj_id < 1) return false;
    ref = o.obj_id == t->obj_id ? t : open_table(t->db_id, o.obj_id, LOCK_NONE);
    if (ref == nullptr) return false;
    const int db = t->db_id, tid = t->obj_id, owner = t->owner_id;
    const int rid = ref->obj_id, rowner = ref->owner_id;
    const char *name = f->name;
    in_autonomous([&] {
      Table *ct = cons_tab();
      ZPVar key = cata_int_key(tid);
      CScanHold u(cscan_new(curr_mem(), db, ct, "TABLE_ID", &key, true));
      if (u->begin()) {
        while (u->next()) {
          if (get_field_char(u.get(), "CONS_TYPE") != 'F' || !name_eq(get_field_str(u.get(), "CONS_NAME"), name))
            continue;
          Record *rec = make_record(curr_mem(), ct->field_num);
          set_field_i4(rec, ct, "REF_TABLE_ID", rid);
          u->update(rec);
          mc_free(rec);
          break;
        }
      }
      reg_depend(db, OBJ_TABLE, rowner, rid, OBJ_TABLE, owner, tid);
    });
  } else {
    ref = r.ref_id == t->obj_id ? t : open_table(t->db_id, r.ref_id, LOCK_NONE);
    if (ref == nullptr) return false;
  }
  int *cols = nullptr, *ref_cols = nullptr;
  int n = parse_fk_fields(curr_mem(), t, ref, r.define, &cols, &ref_cols);
  if (n == 0) return false;
  Index *x = pick_fk_index(ref, cols, ref_cols, n);
  if (x == nullptr) {
    mc_free(cols);
    mc_free(ref_cols);
    return false;
  }
  link_fkey(t, f, ref, x, cols, ref_cols, n);
  FkeyCons *k = find_refkey(ref, f->name, t->obj_id);
  if (k == nullptr) {
    k = new_refkey(ref, r, t->obj_id, r.valid);
    link_refkey(ref, k, t, cols, ref_cols, n);
    build_scan(ref, k);
    cons_publish(ref, ref->mem, k);
  } else if (k->unlinked) {
    link_refkey(ref, k, t, cols, ref_cols, n);
    build_scan(ref, k);
  }
  mc_free(cols);
  mc_free(ref_cols);
  return fkey_index(f) != nullptr;
}

// Contract: the child is opened by id (which may load it, and its load
// links k); otherwise the child's row of k's name is read and k linked here
// with its scan. The child's own record is left to its own linking.
bool relink_fkey_cons(Table *parent, FkeyCons *k) {
  if (!__atomic_load_n(&k->unlinked, __ATOMIC_ACQUIRE)) return true;
  const int child_id = k->ref_table_id;
  Table *child = child_id == parent->obj_id ? parent : open_table(parent->db_id, child_id, LOCK_NONE);
  if (child == nullptr) return false;
  if (!__atomic_load_n(&k->unlinked, __ATOMIC_ACQUIRE)) {
    build_scan(parent, k);
    return true;
  }
  CScanHold s(cons_cursor(parent->db_id, "TABLE_ID", child_id));
  if (!s->begin()) return false;
  while (s->next()) {
    if (get_field_char(s.get(), "CONS_TYPE") != 'F' || !name_eq(get_field_str(s.get(), "CONS_NAME"), k->name))
      continue;
    if (get_field_i4(s.get(), "REF_TABLE_ID") != parent->obj_id) continue;
    int *cols = nullptr, *keys = nullptr;
    int n = parse_fk_fields(curr_mem(), child, parent, get_field_str(s.get(), "DEFINE"), &cols, &keys);
    if (n == 0) return false;
    pick_fk_index(parent, cols, keys, n);
    link_refkey(parent, k, child, cols, keys, n);
    build_scan(parent, k);
    mc_free(cols);
    mc_free(keys);
    return true;
  }
  return false;
}

// Contract: candidates are the primary index of an index-organised table,
// the indexes of a heap table in list order, none for other kinds; only
// valid indexes (a foreign key probes its index), and only column keys,
// count. The first whose first n keys are exactly the given columns wins.
Index *pick_fk_index(Table *t, int *ref_cols, int *keys, int n) {
  if (t == nullptr || n <= 0) return nullptr;
  List *single = nullptr;
  List *cands = nullptr;
  if (t->table_type == TAB_IOT) {
    if (t->primary == nullptr) return nullptr;
    single = mc_lappend(curr_mem(), nullptr, t->primary);
    cands = single;
  } else if (t->table_type == TAB_HEAP) {
    cands = t->indexes;
  }
  Index *found = nullptr;
  int *at = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(n)));
  foreach_cell(cell, cands) {
    auto *x = static_cast<Index *>(lfirst(cell));
    if (x->valid != IDX_VALID || x->key_num < n) continue;
    for (int j = 0; j < n; j++) at[j] = -1;
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        const IdxField &k = x->fields[j];
        if (k.func_expr == nullptr && k.field_no == keys[i] && at[j] < 0) {
          at[j] = i;
          break;
        }
      }
    }
    bool covered = true;
    for (int j = 0; j < n && covered; j++) covered = at[j] >= 0;
    if (covered) {
      found = x;
      break;
    }
  }
  if (found != nullptr) {
    int *r = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(n)));
    int *k = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(n)));
    for (int j = 0; j < n; j++) {
      r[j] = ref_cols[at[j]];
      k[j] = keys[at[j]];
    }
    std::memcpy(ref_cols, r, sizeof(int) * static_cast<size_t>(n));
    std::memcpy(keys, k, sizeof(int) * static_cast<size_t>(n));
    mc_free(r);
    mc_free(k);
  }
  mc_free(at);
  freeList(single);
  return found;
}

Constraint *make_check_ukey(const char *name, Index *x) {
  MemCtx *m = &cata_mem.head;
  auto *c = static_cast<UniqueCons *>(mc_alloc0(m, sizeof(UniqueCons)));
  c->kind = CONS_UNIQUE;
  c->enabled = 1;
  c->valid = x->valid != 0;
  c->name = dup_in(m, name);
  c->index = x;
  c->tab_kind = x->table != nullptr ? x->table->table_type : x->tab_kind;
  c->key_num = x->key_num;
  c->keys = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(x->key_num + 1)));
  for (int i = 0; i < x->key_num; i++) c->keys[i] = x->fields[i].field_no;
  return c;
}

Constraint *make_check_val(Table *t, const char *cond) {
  bool not_boolean = false;
  return build_check(t, cond, &not_boolean);
}

Eval *parse_check_val(MemCtx *ctx, Table *t, const char *cond) {
  bool not_boolean = false;
  return plan_check(ctx, t, cond, false, &not_boolean);
}

// Contract: column-value nodes of real columns are collected (pseudo
// columns have no key flag to set); the walk always goes on.
signed char pick_ref_field(Eval *e, void *acc, void *) {
  if (e != nullptr && e->tag == T_EvFieldVal) {
    int no = reinterpret_cast<EvFieldVal *>(e)->col_no;
    if (no >= 0) {
      auto **l = static_cast<List **>(acc);
      *l = mc_lappendi(curr_mem(), *l, no);
    }
  }
  return -1;
}

int check_reads_column(Table *t, const char *cond, int col_no) {
  bool failed = false;
  Expr *e = nullptr;
  try {
    e = analyse_check(t, cond, true, &failed);
  } catch (const ZPEx &x) {
    // A placeholder or a sub-query: no column can be told from the text.
    if (x.level > ZP_ERROR) throw;
    clear_error();
    return -1;
  }
  if (failed || e == nullptr) return -1;
  return traver_check_expr(e, reads_col, &col_no, nullptr, 0) >= 0 ? 1 : 0;
}
