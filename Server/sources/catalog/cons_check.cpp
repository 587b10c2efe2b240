// Constraint enforcement during row changes: see cons_check.h.
#include "catalog/cons_check.h"

#include <cstring>
#include <string>

#include "catalog/cons.h"
#include "catalog/cons_action.h"
#include "catalog/col_stats.h"
#include "catalog/cons_load.h"
#include "catalog/cscan.h"
#include "catalog/cur_row.h"
#include "catalog/iot_table.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/iotlet.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kErrCheck = 366;     // a check condition is false
constexpr int kErrNoLink = 977;    // a foreign key without its referenced table
constexpr uint8_t kSetMark = 0x02; // second flag byte: the cell is assigned
// Workspace bytes of a check condition's evaluation: a condition holds no
// operator, so only nodes with per-call state (IN lists) use it.
constexpr int kCondWs = 512;

void delay_check_row(Constraint *c, Table *t, Record *row);

const char *cons_name(const Constraint *c) { return c->name != nullptr ? c->name : ""; }

bool same_value(const TType *type, const ZPVar *a, const ZPVar *b) {
  if (type == nullptr || type->compare == nullptr) return false;
  return type->compare(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len)) == 0;
}

const ZPVar *cell_of(Record *r, int col) {
  static const ZPVar kNull{};
  return r != nullptr && col >= 0 && col < r->col_num ? &r->cols[col] : &kNull;
}

// Links a foreign key whose referenced index is not known yet; 977 when it
// cannot be linked (also when linking raised an error of level 1 to 3,
// which is dropped).
Index *linked_index(Table *t, CheckFKey *f) {
  Index *x = fkey_index(f);
  if (x != nullptr) return x;
  bool ok = false;
  try {
    ok = load_check_fkey(t, f);
  } catch (const ZPEx &e) {
    if (e.level < 1 || e.level > 3) throw;
    ok = false;
  }
  x = fkey_index(f);
  if (!ok || x == nullptr) zp_raise(ZP_ERROR, kErrNoLink, cons_name(f));
  return x;
}

// Contract (null rule of a foreign key over row r): under MATCH FULL ('F',
// 'A') a mix of NULL and non-NULL columns raises 233. True when the key is
// to be probed: no column is NULL. An all-NULL key passes under every
// match type, a partly NULL one under the others.
bool key_to_probe(const CheckFKey *f, Record *r) {
  int nulls = 0;
  for (int i = 0; i < f->col_num; i++)
    if (var_is_null(cell_of(r, f->cols[i]))) nulls++;
  if (nulls == 0) return true;
  if ((f->match_type == 'F' || f->match_type == 'A') && nulls != f->col_num) zp_raise(ZP_ERROR, ERR_FK);
  return false;
}

// Frees a block of the current context when the scope ends (null: nothing).
struct FreeBlock {
  void *p;
  ~FreeBlock() { mc_free(p); }
};

// The foreign-key probe of the referenced table's kind over the record's
// columns cols: a B-tree index of a heap table, or the primary index of an
// index-organised one.
bool probe_parent(CheckFKey *f, Index *x, Record *r, int *cols) {
  if (f->ref_tab_kind == TAB_IOT) return iot_check_fkey(x, r, cols, f->col_num, f->match_type) > 0;
  return btidx_check_fkey(x, r, cols, f->ref_cols, f->col_num, f->match_type) > 0;
}

// Contract: whether a row of the referenced table (heap or index-organised)
// holds the key of r's foreign-key columns of table t. A column whose type
// differs from the referenced key's is converted to that type first; a
// value that does not convert has no parent.
bool parent_exists(CheckFKey *f, Index *x, Table *t, Record *r) {
  const int n = f->col_num;
  bool same = true;
  for (int i = 0; i < n && same; i++) {
    const TType *type = t->fields[f->cols[i]].type;
    same = type != nullptr && type->type_id == (x->key_types[i] & 0x7FFF);
  }
  if (same) return probe_parent(f, x, r, f->cols);
  Record *conv = make_record(curr_mem(), n);
  auto *seq = static_cast<int *>(mc_alloc(curr_mem(), sizeof(int) * static_cast<size_t>(n)));
  struct Cleanup {
    Record *rec;
    int *cols;
    ~Cleanup() {
      for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
      mc_free(rec);
      mc_free(cols);
    }
  } cleanup{conv, seq};
  for (int i = 0; i < n; i++) {
    seq[i] = i;
    ZPVar *src = const_cast<ZPVar *>(cell_of(r, f->cols[i]));
    const TypeID from = t->fields[f->cols[i]].type->type_id;
    const TypeID to = x->key_types[i] & 0x7FFF;
    if (from == to) {
      std::memcpy(static_cast<void *>(&conv->cols[i]), src, sizeof(ZPVar));
      conv->cols[i].buf = nullptr;
      conv->cols[i].cap = 0;
      conv->cols[i].flags2 = 0;
      continue;
    }
    const int key_col = x->fields[i].field_no;
    const int modifier = x->table != nullptr && key_col < x->table->field_num ? x->table->fields[key_col].scale : -1;
    try {
      if (!convert_data(src, from, &conv->cols[i], to, modifier)) return false;
    } catch (const ZPEx &e) {
      if (e.level < 1 || e.level > 3) throw;
      return false;
    }
  }
  return probe_parent(f, x, conv, seq);
}

// Publishes row as the current row of the evaluation for the scope: the
// values slot holds it and the current-scan slot is cleared.
class CurrentRow {
 public:
  explicit CurrentRow(Record *row) : thd_(curr_thd()), saved_vals_(thd_->cur_values), saved_row_(cur_row()) {
    thd_->cur_values = row;
    cur_row().body = nullptr;
  }
  ~CurrentRow() {
    thd_->cur_values = saved_vals_;
    cur_row() = saved_row_;
  }
  CurrentRow(const CurrentRow &) = delete;
  CurrentRow &operator=(const CurrentRow &) = delete;

 private:
  Thd *thd_;
  Record *saved_vals_;
  CurRow saved_row_;
};

// One deferred check: the constraint, its table and the stored row.
struct DelayItem {
  Constraint *cons;
  Table *table;
  ROWID rowid;
};

// Registers a deferred check of the row at rowid, at the end of the
// statement (at_cmd_end) or at commit, under the transaction's operation
// mutex; the item lives in the transaction's memory.
void reg_item(Constraint *c, Table *t, ROWID rowid, bool at_cmd_end) {
  TransCtl *tc = curr_thd()->curr_trans;
  if (tc == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  MutexGuard g(trans_op_mutex(tc));
  auto *item = static_cast<DelayItem *>(mc_alloc(&tc->trans_mem.head, sizeof(DelayItem)));
  item->cons = c;
  item->table = t;
  item->rowid = rowid;
  if (at_cmd_end)
    on_cmd_ok(delay_chk_cons, item);
  else
    on_trans_precommit(delay_chk_cons, item);
}

struct VarFree {
  ZPVar *v;
  ~VarFree() { var_free(v); }
};

// The values of a row image of t in the current context; cells point into
// img (or expanded for a compressed heap row). An index-organised row's
// serialised row follows its 24-byte header.
Record *image_record(Table *t, ZPVar *img, ZPVar *expanded) {
  if (t->table_type == TAB_IOT) {
    auto *sr = reinterpret_cast<SRow *>(const_cast<char *>(var_data(img)) + BROW_HDR_LEN);
    Record *r = make_record(curr_mem(), srow_col_num(sr));
    srow2vars(sr, r->cols);
    return r;
  }
  Row *row = reinterpret_cast<Row *>(const_cast<char *>(var_data(img)));
  SRow *sr = row_srow(row);
  if (row_is_compressed(row)) {
    row_decompress(row, expanded);
    sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(var_data(expanded))));
  }
  Record *r = make_record(curr_mem(), srow_col_num(sr));
  srow2vars(sr, r->cols);
  return r;
}

// The cells of a constraint list, read with acquire order: a cell appended
// by another table's load is seen whole or not at all.
List *first_cell(Table *t) { return __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); }
List *next_cell(List *cell) { return __atomic_load_n(&cell->next, __ATOMIC_ACQUIRE); }

// The errors that report a violated constraint (unique, any, foreign key,
// referenced key, check).
bool is_violation(int number) {
  return number == ERR_DUP_VAL_ON_INDEX || number == ERR_CONSTRAINT || number == ERR_FK || number == 365 ||
         number == kErrCheck;
}

// Names the constraint in the message of the violation just raised, with
// the key values of the row the check read: the row after the change for
// an insert or update, the old row for a referenced key (the parent's key).
void name_violation(Constraint *c, Table *t, Record *rec, Record *old, char op) {
  Record *row = c->kind == CONS_REFKEY ? (old != nullptr ? old : rec) : op == 'u' ? row_after_update(rec, old) : rec;
  FreeBlock free_row{row != rec && row != old ? row : nullptr};
  cons_name_violation(c, t, row);
}

bool any_changed(Table *t, const int32_t *cols, int n, Record *rec, Record *old) {
  for (int i = 0; i < n; i++)
    if (field_changed(t, cols[i], rec, old)) return true;
  return false;
}

}  // namespace

bool field_changed(Table *t, int col, Record *rec, Record *old) {
  if (col < 0 || rec == nullptr || col >= rec->col_num) return false;
  const ZPVar *v = &rec->cols[col];
  if (!(v->flags2 & kSetMark) || var_is_null(v)) return false;
  const ZPVar *o = cell_of(old, col);
  if (var_is_null(o)) return true;
  const TType *type = col < t->field_num ? t->fields[col].type : nullptr;
  if (type == nullptr || type->compare == nullptr) return false;
  return !same_value(type, v, o);
}

Record *row_after_update(Record *rec, Record *old) {
  if (old == nullptr || rec == nullptr) return rec;
  Record *full = make_record(curr_mem(), rec->col_num);
  for (int i = 0; i < rec->col_num; i++) {
    const ZPVar *v = &rec->cols[i];
    const bool keep = var_is_null(v) && !(v->flags2 & kSetMark) && i < old->col_num;
    std::memcpy(static_cast<void *>(&full->cols[i]), keep ? &old->cols[i] : v, sizeof(ZPVar));
    full->cols[i].buf = nullptr;
    full->cols[i].cap = 0;
    full->cols[i].flags2 = static_cast<uint8_t>(v->flags2 & kSetMark);
  }
  return full;
}

// Contract: only with check_unique_mode 2 (else the index insertion judges);
// on update only when a key column changed, probed with the row's values
// after the update; letters other than 'i' and 'u' pass. Another row
// holding the key raises 12.
bool check_ukey(Constraint *c, Table *t, Record *rec, Record *old, char op) {
  if (check_unique_mode != 2) return true;
  UniqueCons *u = ukey_of(c);
  if (op == 'u') {
    if (!any_changed(t, u->keys, u->key_num, rec, old)) return true;
  } else if (op != 'i') {
    return true;
  }
  if (u->tab_kind != TAB_HEAP && u->tab_kind != TAB_IOT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Record *row = op == 'u' ? row_after_update(rec, old) : rec;
  FreeBlock free_row{row != rec ? row : nullptr};
  const int held = u->tab_kind == TAB_IOT ? iot_check_unique(u->index, row, u->keys, u->key_num, 0)
                                          : btidx_check_unique(u->index, row, u->keys, u->keys, u->key_num, 0);
  if (held > 0) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
  return true;
}

int get_uk_conflict_rowid(Constraint *c, Record *rec, XVector1K<long long> &positions) {
  UniqueCons *u = ukey_of(c);
  if (u->tab_kind != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // index-organised tables come later
  return btidx_uk_conflicts(u->index, rec, u->keys, u->keys, u->key_num, positions);
}

int get_uk_conflict_rowid(Constraint *c, Record *rec, XVector1K<ROWID> &rows) {
  UniqueCons *u = ukey_of(c);
  if (u->tab_kind != TAB_IOT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return iot_uk_conflicts(u->index, rec, u->keys, u->key_num, rows);
}

// Contract, over the row's values after the change: 'd' passes; the key is
// linked first when its referenced index is not known (977 when it cannot
// be); the null rule of the match type (MATCH FULL: a partly NULL key
// raises 233; an all-NULL key, or a partly NULL one under the other match
// types, passes); a row referring to itself passes; an update that changes
// no foreign-key column passes; otherwise the referenced key is probed and
// a missing parent raises 233.
bool check_fkey(Constraint *c, Table *t, Record *rec, Record *old, char op) {
  if (op == 'd') return true;
  CheckFKey *f = fkey_of(c);
  Index *x = linked_index(t, f);
  Record *row = op == 'u' ? row_after_update(rec, old) : rec;
  FreeBlock free_row{row != rec ? row : nullptr};
  if (!key_to_probe(f, row)) return true;
  if (t->obj_id == f->ref_table_id) {
    bool self = true;
    for (int i = 0; i < f->col_num && self; i++) {
      const int col = f->cols[i];
      self = same_value(t->fields[col].type, cell_of(row, col), cell_of(row, f->ref_cols[i]));
    }
    if (self) return true;
  }
  if (op == 'u') {
    if (!any_changed(t, f->cols, f->col_num, rec, old)) return true;
  } else if (op != 'i') {
    return true;
  }
  if (f->ref_tab_kind != TAB_HEAP && f->ref_tab_kind != TAB_IOT) return false;
  if (!parent_exists(f, x, t, row)) zp_raise(ZP_ERROR, ERR_FK);
  return true;
}

// Contract: on update only when a column the condition reads is assigned
// (changed or not); any letter but 'i' and 'u' raises 366. The condition is
// evaluated over the row's values after the change, published as the
// current row with the current-scan slot cleared (both restored
// afterwards): FALSE raises 366, TRUE and NULL pass.
bool check_val(Constraint *c, Table *t, Record *rec, Record *old, char op) {
  (void)t;
  CheckCons *k = check_of(c);
  if (op == 'u') {
    bool assigned = false;
    for (int i = 0; i < k->col_num && !assigned; i++) {
      const int col = k->cols[i];
      assigned = col >= 0 && col < rec->col_num && (rec->cols[col].flags2 & kSetMark);
    }
    if (!assigned) return true;
  } else if (op != 'i') {
    zp_raise(ZP_ERROR, kErrCheck);
  }
  Record *row = op == 'u' ? row_after_update(rec, old) : rec;
  FreeBlock free_row{row != rec ? row : nullptr};
  ZPVar v{};
  VarFree vf{&v};
  {
    CurrentRow cur(row);
    alignas(16) char ws[kCondWs] = {};
    compute_expr(k->cond, &v, ws);
  }
  if (var_is_null(&v) || var_data(&v)[0] != 0) return true;
  zp_raise(ZP_ERROR, kErrCheck);
}

// Contract: the row's latest image by ROWID; a row that no longer exists
// (or that a delete marked) is passed over. An invalid record raises 1246.
// Unique key: more than one row holding the key (the row itself is one)
// raises 12. Foreign key: linked first (977), then the null rule, then the
// probe: a missing parent raises 233. Other kinds do nothing.
void delay_chk_cons(void *arg, bool) {
  auto *item = static_cast<DelayItem *>(arg);
  Constraint *c = item->cons;
  Table *t = item->table;
  if (c->kind != CONS_UNIQUE && c->kind != CONS_FKEY) return;
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ZPVar img{}, expanded{};
  VarFree f1{&img}, f2{&expanded};
  load_table_ai_row(t, item->rowid, &img);
  if (var_is_null(&img)) return;
  const bool gone = t->table_type == TAB_IOT ? brow_deleted(var_data(&img))
                                             : (row_flags(var_data(&img)) & ROW_DELETED) != 0;
  if (gone) return;
  if (!c->valid) zp_raise(ZP_ERROR, ERR_CONS_VALID, cons_name(c));
  Record *row = image_record(t, &img, &expanded);
  FreeBlock free_row{row};
  try {
    delay_check_row(c, t, row);
  } catch (const ZPEx &e) {
    if (is_violation(e.number)) cons_name_violation(c, t, row);
    throw;
  }
}

namespace {

// The deferred check of one constraint over the stored row (see
// delay_chk_cons).
void delay_check_row(Constraint *c, Table *t, Record *row) {
  if (c->kind == CONS_UNIQUE) {
    UniqueCons *u = ukey_of(c);
    const int held = u->tab_kind == TAB_IOT ? iot_check_unique(u->index, row, u->keys, u->key_num, 0)
                                            : btidx_check_unique(u->index, row, u->keys, u->keys, u->key_num, 0);
    if (held > 1) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
    return;
  }
  CheckFKey *f = fkey_of(c);
  Index *x = linked_index(t, f);
  if (!key_to_probe(f, row)) return;
  if (f->ref_tab_kind != TAB_HEAP && f->ref_tab_kind != TAB_IOT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!parent_exists(f, x, t, row)) zp_raise(ZP_ERROR, ERR_FK);
}

}  // namespace

// Contract: see cons_check.h. The records are walked in list order; a
// record appended meanwhile by another table's load is seen or not, never
// torn (the list publishes cells whole).
void check_row_constraints(Table *t, Record *rec, Record *old, char op) {
  for (List *cell = first_cell(t); cell != nullptr; cell = next_cell(cell)) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c == nullptr || !c->enabled || c->deferred) continue;
    if (op == 'd' && c->kind != CONS_REFKEY) continue;
    if (op == 'u' && c->kind == CONS_UNIQUE && delay_check_unique) continue;
    if (!c->valid) zp_raise(ZP_ERROR, ERR_CONS_VALID, cons_name(c));
    try {
      bool ok = true;
      switch (c->kind) {
        case CONS_UNIQUE:
          ok = check_ukey(c, t, rec, old, op);
          break;
        case CONS_FKEY:
          ok = check_fkey(c, t, rec, old, op);
          break;
        case CONS_REFKEY:
          ok = on_fk_chged(c, t, rec, old, op);
          break;
        case CONS_CHECK:
          ok = check_val(c, t, rec, old, op);
          break;
        default:
          break;
      }
      if (!ok) zp_raise(ZP_ERROR, ERR_CONSTRAINT);
    } catch (const ZPEx &e) {
      if (is_violation(e.number)) name_violation(c, t, rec, old, op);
      throw;
    }
  }
}

void reg_delayed_constraints(Table *t, ROWID rowid, Record *rec, Record *old, char op) {
  if (op != 'i' && op != 'u') return;
  for (List *cell = first_cell(t); cell != nullptr; cell = next_cell(cell)) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c == nullptr || !c->enabled) continue;
    if (c->deferred && c->kind == CONS_FKEY) {
      reg_item(c, t, rowid, false);
    } else if (op == 'u' && delay_check_unique && c->kind == CONS_UNIQUE) {
      UniqueCons *u = ukey_of(c);
      if (any_changed(t, u->keys, u->key_num, rec, old)) reg_item(c, t, rowid, true);
    }
  }
}

// ---- naming a violated constraint ---------------------------------------------

namespace {

constexpr int kValueMax = 40;

// The key columns of a constraint over its own table's row (a referenced
// key: the parent's columns); none for a check condition.
const int32_t *key_cols(const Constraint *c, int *n) {
  switch (c->kind) {
    case CONS_UNIQUE: {
      auto *u = static_cast<const UniqueCons *>(c);
      *n = u->key_num;
      return u->keys;
    }
    case CONS_FKEY: {
      auto *f = static_cast<const CheckFKey *>(c);
      *n = f->col_num;
      return f->cols;
    }
    case CONS_REFKEY: {
      auto *k = static_cast<const FkeyCons *>(c);
      *n = k->col_num;
      return k->keys;
    }
    default:
      *n = 0;
      return nullptr;
  }
}

// The length of s cut to at most max bytes at a UTF-8 character boundary.
size_t utf8_cut(const char *s, size_t len, size_t max) {
  if (len <= max) return len;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return n;
}

std::string value_text(Table *t, int col, Record *row) {
  if (row == nullptr || col < 0 || col >= row->col_num) return "?";
  if (var_is_null(&row->cols[col])) return "NULL";
  char *v = stats_value_text(t, col, &row->cols[col], kValueMax);
  if (v == nullptr) return "?";
  std::string s(v);
  mc_free(v);
  return s;
}

}  // namespace

void cons_name_violation(const Constraint *c, Table *t, Record *row) {
  if (c == nullptr || t == nullptr) return;
  Thd *thd = curr_thd();
  // A violation passing up through another constraint's check (a child
  // row's, met by a cascading action) keeps the name it was raised with:
  // the texts of these rows never end in ']' by themselves.
  const size_t len = strnlen(thd->err_msg, sizeof thd->err_msg);
  if (len > 0 && thd->err_msg[len - 1] == ']') return;
  // The value texts are made by conversions that may raise (and catch) an
  // error of their own: the violation's error slot is kept aside meanwhile.
  const int32_t level = thd->err_level, number = thd->err_no, code = thd->err_code;
  char msg[THD_ERR_MSG_LEN];
  std::memcpy(msg, thd->err_msg, sizeof msg);
  msg[sizeof msg - 1] = 0;
  std::string add;
  try {
    int n = 0;
    const int32_t *cols = key_cols(c, &n);
    if (c->name != nullptr && c->name[0] != 0) add = c->name;
    if (n > 0 && cols != nullptr) {
      std::string names, values;
      for (int i = 0; i < n; i++) {
        const int col = cols[i];
        if (i > 0) {
          names += ", ";
          values += ", ";
        }
        names += col >= 0 && col < t->field_num && t->fields[col].name != nullptr ? t->fields[col].name : "?";
        values += value_text(t, col, row);
      }
      if (!add.empty()) add += ' ';
      add += "(" + names + ")";
      if (row != nullptr) add += "=(" + values + ")";
    }
  } catch (const ZPEx &e) {
    if (e.level > 3) throw;  // memory, abort: not ours to drop
    add.clear();
  }
  thd->err_level = level;
  thd->err_no = number;
  thd->err_code = code;
  if (add.empty()) {
    std::memcpy(thd->err_msg, msg, sizeof msg);
    return;
  }
  std::string full = std::string(msg) + " [" + add + "]";
  if (full.size() > sizeof msg - 1) {
    size_t keep = utf8_cut(full.data(), full.size(), sizeof msg - 5);
    full = full.substr(0, keep) + "...]";
  }
  std::memcpy(thd->err_msg, full.c_str(), full.size() + 1);
}
