// The hash-key path of a base table: equality lookups read the table's row
// hash cache (catalog/tab_hcache.h); see plan_path.h.
#include <cstddef>
#include <cstring>

#include "catalog/table.h"
#include "frame/memctx.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/plan_ikey.h"
#include "sql/plan_path.h"
#include "types/ttype.h"

namespace {

bool hash_key_value(const Expr *e) { return e != nullptr && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

// The slot of the hash-key column e stands for (a column reference of rel),
// or -1.
int hash_slot(const RTable *rel, const Table *t, const Expr *e) {
  if (e == nullptr || e->tag != T_ExprAttr) return -1;
  const auto *a = reinterpret_cast<const ExprAttr *>(e);
  if (a->rel != rel) return -1;
  for (int i = 0; i < t->hash_key_num; i++)
    if (t->hash_keys[i] == a->col_no) return i;
  return -1;
}

// Whether equal values of the type always have the same bytes once cast to
// the column's type, as the cache's byte hash needs: the integers, BOOLEAN,
// GUID and the date and time types without a zone. Text compares with
// trailing blanks ignored and by its collation, NUMERIC and the floating
// types have several forms of one value, so their lookups could miss rows.
bool byte_canonical(const TType *ty) {
  if (ty == nullptr) return false;
  switch (ty->type_id) {
    case TID_BOOL:
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8:
    case TID_DATE:
    case TID_TIME:
    case TID_DT:
    case TID_GUID: return true;
    default: return false;
  }
}

// The statement changes rows: its scans must give row positions, and a
// change of a cached table would free the rows a lookup reads.
bool changes_rows(const Query *q) {
  if (q->kind == QRY_UPDATE || q->kind == QRY_DELETE) return true;
  const Query *top = q;
  while (top->parent != nullptr) top = top->parent;
  return top->kind == QRY_UPDATE || top->kind == QRY_INSERT || top->kind == QRY_DELETE || top->kind == QRY_MERGE ||
         top->kind == QRY_MULTI_INSERT;
}

// traver_expr callback: sets *found for a position pseudo column (ROWID,
// ROWVER, ROWPOS) of the relation, which a cached row cannot give.
char find_position_col(Expr *e, void *found, void *rel) {
  if (e->tag == T_ExprAttr) {
    const auto *a = reinterpret_cast<const ExprAttr *>(e);
    if (a->rel == rel && a->col_no <= -1 && a->col_no >= -3) *static_cast<bool *>(found) = true;
  }
  return 1;
}

bool reads_position(RTable *rel) {
  bool found = false;
  foreach_cell(c, rel->outputs) traver_expr(static_cast<Expr *>(lfirst(c)), find_position_col, &found, rel);
  traver_expr(rel->restriction, find_position_col, &found, rel);
  return found;
}

}  // namespace

// Contract: through the AND tree of cond, every "=" between a hash-key
// column of rel and a constant or parameter (either order) fills that
// column's slot (both bounds the value) unless it is filled already;
// returns the number of slots filled by this call.
int pick_hashscan_keys(RTable *rel, Expr *cond, BKey *keys) {
  if (cond == nullptr) return 0;
  const Table *t = rel->object;
  if (cond->tag == T_ExprAnd) {
    auto *b = reinterpret_cast<ExprBool *>(cond);
    return pick_hashscan_keys(rel, b->left, keys) + pick_hashscan_keys(rel, b->right, keys);
  }
  if (cond->tag != T_ExprOp) return 0;
  auto *e = reinterpret_cast<ExprOp *>(cond);
  if (e->op_name == nullptr || std::strcmp(e->op_name, "=") != 0 || e->left == nullptr || e->right == nullptr) return 0;
  int slot = hash_slot(rel, t, e->left);
  Expr *v = e->right;
  if (slot < 0 || !hash_key_value(v)) {
    slot = hash_slot(rel, t, e->right);
    v = e->left;
  }
  if (slot < 0 || !hash_key_value(v) || keys->b[slot].low != nullptr) return 0;
  keys->b[slot].low = keys->b[slot].high = v;
  return 1;
}

// Contract: only for a heap table with a hash-key list whose cache exists
// now, read by a statement that changes no rows, without FOR UPDATE and
// without reading the position pseudo columns; every key column of a type
// whose equal values share their bytes, none of them virtual. When every
// key column gets a value, the path carries the key record with the costs
// of a lookup (startup and run HASH_ONE_COST, one row); otherwise none.
PathTabScan *path_hash_scan(Query *q, RTable *rel) {
  Table *t = rel->object;
  if (t == nullptr || t->table_type != TAB_HEAP || t->hash_key_num <= 0 || t->hash_keys == nullptr) return nullptr;
  if (__atomic_load_n(&t->hash_buckets, __ATOMIC_ACQUIRE) == nullptr) return nullptr;
  if (rel->restriction == nullptr || rel->for_update || changes_rows(q)) return nullptr;
  for (int i = 0; i < t->hash_key_num; i++) {
    const int c = t->hash_keys[i];
    if (c < 0 || c >= t->field_num || t->fields[c].is_virtual || !byte_canonical(t->fields[c].type)) return nullptr;
  }
  if (reads_position(rel)) return nullptr;
  const int n = t->hash_key_num;
  auto *keys = static_cast<BKey *>(mc_alloc0(curr_mem(), offsetof(BKey, b) + sizeof(BKeyBound) * static_cast<size_t>(n)));
  keys->tag = static_cast<NodeTag>(T_BKey);
  keys->count = n;
  if (pick_hashscan_keys(rel, rel->restriction, keys) != n) {
    mc_free(keys);
    return nullptr;
  }
  auto *p = reinterpret_cast<PathTabScan *>(newNode(sizeof(PathTabScan), T_PathTabScan));
  p->rel = rel;
  p->access = ACCESS_SEQ_OR_BTREE;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  p->hash_keys = keys;
  p->startup = HASH_ONE_COST;
  p->run = HASH_ONE_COST;
  p->reserved = 1.0;
  p->rows = 1;
  return p;
}
