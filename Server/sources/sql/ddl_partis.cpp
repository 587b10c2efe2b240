#include "sql/ddl_partis.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/gram_storage.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "sql/ddl_columns.h"
#include "sql/parse_expr.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "types/cast.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "txn/savepoint.h"

namespace {

// The chains created by the running DDL statement (this thread), in order.
thread_local std::vector<std::pair<uint32_t, uint64_t>> new_gstores;
// DdlStoresFrames open on the thread.
thread_local int open_store_frames = 0;

Table *systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

void clear_err() {
  Thd *thd = curr_thd();
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_msg[0] = 0;
}

PartiKeyType *key_type(TType *t, int32_t modifier) {
  auto *k = static_cast<PartiKeyType *>(mc_alloc0(curr_mem(), sizeof(PartiKeyType)));
  k->type = t;
  k->modifier = modifier;
  return k;
}

// The constant of one bound value (396 / 465), not cast yet.
Expr *bound_const(Node *v, const PartiKeyType *kt) {
  if (v == nullptr || v->tag != T_ConstNode) zp_raise(ZP_ERROR, ERR_PARTI_VAL_CONST);
  Expr *c = parse_const(nullptr, v);
  if (c == nullptr || c->tag != T_ExprConst) zp_raise(ZP_ERROR, ERR_PARTI_VAL_CONST);
  if (c->type != nullptr && c->type->type_id != TID_NULL && !can_convert(c->type, kt->type))
    zp_raise(ZP_ERROR, ERR_PARTI_VAL_TYPE);
  return c;
}

// The value checks shared by both forms of check_parti_keys.
void check_values(PartiProp *p, List *types) {
  const int n = length(types);
  foreach_cell(c, p->items) {
    auto *it = static_cast<PartiItem *>(lfirst(c));
    if (it->values == nullptr) continue;
    if (length(it->values) != n) zp_raise(ZP_ERROR, ERR_PARTI_VAL_COUNT);
    List *t = types;
    foreach_cell(v, it->values) {
      bound_const(static_cast<Node *>(lfirst(v)), static_cast<PartiKeyType *>(lfirst(t)));
      t = t->next;
    }
  }
}

std::string num_text(int i) { return std::to_string(i); }

void add_parti_row(int db, int table_id, int no, const char *name, const char *val, const uint32_t *stores, int n,
                   bool temp) {
  Table *t = systab("SYS_PARTIS");
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_i4(r, t, "PARTI_NO", no);
  set_field_str(r, t, "PARTI_NAME", name);
  set_field_str(r, t, "PARTI_VAL", val);
  if (!temp) {
    if (n == 1)
      set_field_i4(r, t, "GSTO_NOS", static_cast<int>(stores[0]));
    else
      set_field_data(r, t, "GSTO_NOS", stores, 4 * n);
  }
  set_field_bool(r, t, "ONLINE", 1);
  insert_table_row(t, r, 0);
}

void add_subparti_row(int db, int table_id, int no, const char *name, const char *val) {
  Table *t = systab("SYS_SUBPARTIS");
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_i4(r, t, "SUBPARTI_NO", no);
  set_field_str(r, t, "SUBPARTI_NAME", name);
  set_field_str(r, t, "SUBPARTI_VAL", val);
  insert_table_row(t, r, 0);
}

}  // namespace

// ---- stores of the running statement ---------------------------------------------------

uint32_t ddl_new_gstore(uint64_t key, int copies, int type, int encry, int zone) {
  // A crash before the commit drops a permanent chain at the boot rollback:
  // its undo item is durable before anything of the chain is written.
  const uint32_t head = (type & 1) != 0 ? create_gstore(key, copies, type, encry, zone)
                                        : create_gstore_noted(key, copies, type, encry, zone,
                                                              [key](uint32_t n) { undo_reg_new_gstos(n, key, true); });
  new_gstores.emplace_back(head, key);
  return head;
}

size_t ddl_gstores_mark() { return new_gstores.size(); }

// Contract: newest first, each chain once; a failing drop is passed over so
// that the others still go and the statement's own error is the one raised.
void ddl_gstores_drop_from(size_t mark) {
  while (new_gstores.size() > mark) {
    auto [head, key] = new_gstores.back();
    new_gstores.pop_back();
    try {
      drop_gstores(head, key);
    } catch (const ZPEx &x) {
      if (x.level > ZP_ERROR) throw;
    }
  }
}

void ddl_gstores_keep_from(size_t mark) {
  if (open_store_frames == 0 && new_gstores.size() > mark) new_gstores.resize(mark);
}

DdlStoresFrame::DdlStoresFrame() : mark_(new_gstores.size()) { open_store_frames++; }

DdlStoresFrame::~DdlStoresFrame() {
  if (open_) open_store_frames--;
}

void DdlStoresFrame::keep() {
  if (!open_) return;
  open_ = false;
  open_store_frames--;
  ddl_gstores_keep_from(mark_);
}

void DdlStoresFrame::drop() {
  if (!open_) return;
  open_ = false;
  open_store_frames--;
  ddl_gstores_drop_from(mark_);
}

namespace {
constexpr const char *kStmtSavepoint = "~ZP_DDL_CREATE";
}

size_t ddl_stmt_begin() {
  create_savepoint(kStmtSavepoint);
  return ddl_gstores_mark();
}

// The savepoint stays until the statement's transaction ends: releasing it
// would run and clear the command's hooks as RELEASE SAVEPOINT does.
void ddl_stmt_done(size_t mark) { ddl_gstores_keep_from(mark); }

// Contract: the error slot is saved, the rollback to the savepoint and the
// drops run (their own failures passed over), the slot is put back.
void ddl_stmt_failed(size_t mark) {
  Thd *t = curr_thd();
  const int32_t level = t->err_level, no = t->err_no, code = t->err_code;
  std::string msg = t->err_msg;
  try {
    rollback_trans_to(kStmtSavepoint);
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
  }
  ddl_gstores_drop_from(mark);
  t->err_level = level;
  t->err_no = no;
  t->err_code = code;
  std::snprintf(t->err_msg, sizeof t->err_msg, "%s", msg.c_str());
}

int spread_zone(int zone, int n) {
  if (zone >= 0) return zone;
  const int zones = sto_zones_num > 0 ? sto_zones_num : 1;
  return 16 + n % zones;
}

// ---- checks and keys --------------------------------------------------------------------

List *check_parti_keys(int db, TabElems &e, PartiProp *p) {
  (void)db;
  List *types = nullptr;
  foreach_cell(c, p->keys) {
    const char *name = static_cast<const char *>(lfirst(c));
    ColSpec *hit = nullptr;
    foreach_cell(k, e.cols) {
      auto *s = static_cast<ColSpec *>(lfirst(k));
      if (cata_name_eq(s->name, name)) hit = s;
    }
    if (hit == nullptr || hit->dt.type == nullptr || hit->dt.type->compare == nullptr)
      zp_raise(ZP_ERROR, ERR_PARTI_KEY_BAD, name);
    types = lappend(types, key_type(hit->dt.type, hit->dt.modifier));
  }
  check_values(p, types);
  return types;
}

List *check_parti_keys(Index *index, PartiProp *p) {
  Table *t = index->table;
  List *types = nullptr;
  foreach_cell(c, p->keys) {
    const char *name = static_cast<const char *>(lfirst(c));
    const int32_t no = get_field_no(t, name);
    if (no < 0 || t->fields[no].type == nullptr || t->fields[no].type->compare == nullptr)
      zp_raise(ZP_ERROR, ERR_PARTI_KEY_BAD, name);
    types = lappend(types, key_type(t->fields[no].type, t->fields[no].scale));
  }
  check_values(p, types);
  return types;
}

void check_iot_parti_keys(List *pk_columns, PartiProp *p) {
  if (length(pk_columns) < length(p->keys)) zp_raise(ZP_ERROR, ERR_IOT_PARTI_KEY);
  List *k = pk_columns;
  foreach_cell(c, p->keys) {
    const char *a = static_cast<const char *>(lfirst(c));
    const char *b = k != nullptr ? key_elem_name(lfirst(k)) : nullptr;
    if (a == nullptr || b == nullptr || !cata_name_eq(a, b)) zp_raise(ZP_ERROR, ERR_IOT_PARTI_KEY);
    k = k->next;
  }
}

char *form_parti_key_str(List *names) {
  std::string s;
  foreach_cell(c, names) {
    const char *name = static_cast<const char *>(lfirst(c));
    std::string buf(3 * std::strlen(name) + 3, '\0');
    if (!s.empty()) s += ',';
    s += std_name(name, buf.data());
  }
  return mc_strdup(curr_mem(), s.c_str());
}

char *parti_key2str(List *values) {
  std::string s;
  foreach_cell(c, values) {
    if (!s.empty()) s += ',';
    s += strof(static_cast<Node *>(lfirst(c)));
  }
  return mc_strdup(curr_mem(), s.c_str());
}

// Contract: null values give the catch-all key (count 0, first item above
// every value); otherwise each value is checked (396, 465), cast to its key
// column's type and length word (an error the cast records is raised at
// error level) and copied into the item.
Key *parse_parti_key(List *types, List *values) {
  const int n = length(types);
  Key *k = key_alloc(n > 0 ? n : 1);
  if (values == nullptr) {
    k->n = 0;
    key_col(k, 0)->marker = 1;
    return k;
  }
  List *v = values;
  int i = 0;
  foreach_cell(c, types) {
    if (v == nullptr) break;
    auto *kt = static_cast<PartiKeyType *>(lfirst(c));
    Expr *e = bound_const(static_cast<Node *>(lfirst(v)), kt);
    clear_err();
    Expr *cast = cast_expr(e, kt->type, kt->modifier);
    Thd *thd = curr_thd();
    if (thd->err_no > 0) {
      thd->err_level = ZP_ERROR;
      zp_raise0();
    }
    if (cast == nullptr || cast->tag != T_ExprConst) zp_raise(ZP_ERROR, ERR_PARTI_VAL_CONST);
    KeyCol *col = key_col(k, i);
    col->type = kt->type->type_id;
    col->marker = 0;
    var_copy(&col->val, &reinterpret_cast<ExprConst *>(cast)->value);
    v = v->next;
    i++;
  }
  return k;
}

// Contract: a bound flag on the left's first item makes it greater, on the
// right's smaller; then item by item the type's comparison (NULL as an
// empty value), negated for a descending type word; before each later
// item its bound flags decide as for the first.
int bound_key_cmp(const Key *a, const Key *b) {
  if (key_col(a, 0)->marker) return 1;
  if (key_col(b, 0)->marker) return -1;
  const int n = a->n < b->n ? a->n : b->n;
  for (int i = 0; i < n; i++) {
    const KeyCol *x = key_col(a, i), *y = key_col(b, i);
    if (i > 0) {
      if (x->marker) return 1;
      if (y->marker) return -1;
    }
    TType *t = get_type(x->type & 0x7FFF);
    if (t == nullptr || t->compare == nullptr) continue;
    const bool xn = var_is_null(&x->val), yn = var_is_null(&y->val);
    int r = t->compare(xn ? nullptr : var_data(&x->val), xn ? 0 : static_cast<int>(x->val.len),
                       yn ? nullptr : var_data(&y->val), yn ? 0 : static_cast<int>(y->val.len));
    if (r != 0) return (x->type & 0x8000) ? -r : r;
  }
  return 0;
}

// Contract: pivot at first + state * (last - first) / 4, the state moving
// 2, 3, 1, 2, ... (above 2 it becomes 1, else it grows by one).
void QuickSort(PartiKeyInfo *a, int first, int last, int &state) {
  if (last <= first) return;
  const int pos = first + state * (last - first) / 4;
  state = state > 2 ? 1 : state + 1;
  const Key *pivot = a[pos].key;
  int i = first, j = last;
  while (i <= j) {
    // Bounded: two catch-all keys each compare above the other.
    while (i < last && bound_key_cmp(a[i].key, pivot) < 0) i++;
    while (j > first && bound_key_cmp(a[j].key, pivot) > 0) j--;
    if (i <= j) {
      std::swap(a[i], a[j]);
      i++;
      j--;
    }
  }
  if (first < j) QuickSort(a, first, j, state);
  if (i < last) QuickSort(a, i, last, state);
}

List *name_parti_items(PartiProp *p, const char *prefix, int dup_err) {
  List *names = nullptr;
  MemCtx *m = curr_mem();
  char buf[64];
  if (p->parti_type == PARTI_HASH) {
    names = p->hash_names;
    if (names == nullptr)
      for (int i = 1; i <= p->parti_num; i++) {
        std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
        names = lappend(names, mc_strdup(m, buf));
      }
  } else {
    int unnamed = 0;
    foreach_cell(c, p->items) {
      auto *it = static_cast<PartiItem *>(lfirst(c));
      if (it->name == nullptr) {
        std::snprintf(buf, sizeof buf, "%s%d", prefix, ++unnamed);
        it->name = mc_strdup(m, buf);
      }
      names = lappend(names, it->name);
    }
  }
  for (List *a = names; a != nullptr; a = a->next)
    for (List *b = a->next; b != nullptr; b = b->next)
      if (cata_name_eq(static_cast<char *>(lfirst(a)), static_cast<char *>(lfirst(b)))) {
        if (dup_err == ERR_SUBPARTI_NAME_DUP)
          zp_raise(ZP_ERROR, ERR_SUBPARTI_NAME_DUP, static_cast<char *>(lfirst(b)));
        zp_raise(ZP_ERROR, ERR_PARTI_NAME_DUP, static_cast<char *>(lfirst(b)));
      }
  return names;
}

PartiKeyInfo *sort_parti_items(PartiProp *p, List *names, List *types, int dup_err, int *count) {
  const int n = length(p->items);
  auto *a = static_cast<PartiKeyInfo *>(mc_alloc0(curr_mem(), sizeof(PartiKeyInfo) * static_cast<size_t>(n + 1)));
  int i = 0;
  List *nm = names;
  foreach_cell(c, p->items) {
    auto *it = static_cast<PartiItem *>(lfirst(c));
    a[i].name = static_cast<char *>(lfirst(nm));
    if (it->values != nullptr) {
      a[i].text = parti_key2str(it->values);
      a[i].key = parse_parti_key(types, it->values);
    } else {
      a[i].text = mc_strdup(curr_mem(), p->parti_type == PARTI_RANGE ? "MAXVALUES" : "OTHERVALUES");
      a[i].key = parse_parti_key(types, nullptr);
    }
    nm = nm->next;
    i++;
  }
  int state = 2;
  QuickSort(a, 0, n - 1, state);
  int catch_all = 0;
  for (i = 0; i < n; i++) {
    if (a[i].key->n == 0) catch_all++;
    const bool dup = catch_all > 1 || (i > 0 && bound_key_cmp(a[i - 1].key, a[i].key) == 0);
    if (dup) {
      if (dup_err == ERR_SUBPARTI_VAL_DUP) zp_raise(ZP_ERROR, ERR_SUBPARTI_VAL_DUP);
      zp_raise(ZP_ERROR, ERR_PARTI_VAL_DUP);
    }
  }
  *count = n;
  return a;
}

// Contract: every name check (partitions, then sub-partitions) before any
// row; partition rows with their stores (sub-partition order inside a
// partition), then the sub-partition rows. Stores are made with
// ddl_new_gstore so that a failing statement drops them.
void process_partition(int db, int table_id, PartiProp *parti, PartiProp *sub, TabElems &e, int copies, int temp,
                       int encry, int zone) {
  const uint64_t obj_key = (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(table_id);
  List *names = name_parti_items(parti, "PART", ERR_PARTI_NAME_DUP);
  List *sub_names = sub != nullptr ? name_parti_items(sub, "SUBPART", ERR_SUBPARTI_NAME_DUP) : nullptr;
  if (parti->parti_type == PARTI_HASH) {
    List *nm = names;
    for (int i = 0; i < parti->parti_num; i++, nm = nm != nullptr ? nm->next : nullptr) {
      uint32_t store = 0;
      if (!temp) store = ddl_new_gstore(obj_key, copies, 0, encry, spread_zone(zone, i));
      add_parti_row(db, table_id, i, nm != nullptr ? static_cast<char *>(lfirst(nm)) : "", num_text(i).c_str(), &store,
                    1, temp != 0);
    }
    return;
  }
  List *types = check_parti_keys(db, e, parti);
  int n = 0;
  PartiKeyInfo *a = sort_parti_items(parti, names, types, ERR_PARTI_VAL_DUP, &n);
  const int sn = sub != nullptr ? (sub->parti_type == PARTI_HASH ? sub->parti_num : length(sub->items)) : 1;
  std::vector<uint32_t> stores(static_cast<size_t>(sn > 0 ? sn : 1));
  for (int i = 0; i < n; i++) {
    if (!temp)
      for (int j = 0; j < sn; j++)
        stores[static_cast<size_t>(j)] =
            ddl_new_gstore(obj_key, copies, 0, encry, spread_zone(zone, sub != nullptr ? i * sn + j : i));
    add_parti_row(db, table_id, i, a[i].name, a[i].text, stores.data(), sub != nullptr ? sn : 1, temp != 0);
  }
  for (int i = 0; i < n; i++) key_free(a[i].key);
  if (sub == nullptr) return;
  if (sub->parti_type == PARTI_HASH) {
    List *nm = sub_names;
    for (int j = 0; j < sub->parti_num; j++, nm = nm != nullptr ? nm->next : nullptr)
      add_subparti_row(db, table_id, j, nm != nullptr ? static_cast<char *>(lfirst(nm)) : "", num_text(j).c_str());
    return;
  }
  List *sub_types = check_parti_keys(db, e, sub);
  int m = 0;
  PartiKeyInfo *b = sort_parti_items(sub, sub_names, sub_types, ERR_SUBPARTI_VAL_DUP, &m);
  for (int j = 0; j < m; j++) add_subparti_row(db, table_id, j, b[j].name, b[j].text);
  for (int j = 0; j < m; j++) key_free(b[j].key);
}
