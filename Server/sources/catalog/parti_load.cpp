// The partition block of a table from its catalog rows, bounds from their
// stored texts, and the on-line flag of a partition (see parti.h).
#include <strings.h>

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/parse_expr_iface.h"
#include "catalog/plan_expr_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/walkers.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

Table *systab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

void set_marks(const Table *t, const int *cols, int n, Key *key, int marker) {
  for (int i = 0; i < n; i++) {
    KeyCol *c = key_col(key, i);
    var_set_null(&c->val);
    const Field &f = t->fields[cols[i]];
    c->type = f.type ? f.type->type_id : 0;
    c->marker = marker;
  }
}

// Whether the statement parsed from "SELECT <text> FROM DUAL" is exactly a
// list of n expressions over DUAL: one plain SELECT, n targets, DUAL as its
// only FROM item and no other clause.
bool bare_value_list(List *stmts, int n) {
  if (stmts == nullptr || length(stmts) != 1) return false;
  auto *sel = static_cast<SelectStmt *>(lfirst(stmts));
  if (sel == nullptr || sel->tag != T_SelectStmt) return false;
  if (sel->set_op != 0 || sel->larg || sel->rarg || sel->with_list || sel->into_list || sel->create_table ||
      sel->where_clause || sel->connect_by || sel->start_with || sel->keep_cond || sel->group_list || sel->having ||
      sel->pivot || sel->sort_list || sel->offset || sel->limit || sel->for_update || sel->distinct || sel->hint)
    return false;
  if (length(sel->target_list) != n || length(sel->from_list) != 1) return false;
  auto *from = static_cast<TabNode *>(lfirst(sel->from_list));
  return from != nullptr && from->tag == T_TabNode && from->name != nullptr && strcasecmp(from->name, "DUAL") == 0 &&
         from->db_link == nullptr && from->func_expr == nullptr && from->parti_clip == nullptr;
}

// Search callback: a call of a stored routine or of a constructor with a
// routine body.
signed char finds_routine(Expr *e, void *, void *) {
  if (e->tag == T_ExprFunc && reinterpret_cast<ExprFunc *>(e)->func_kind != 0) return 1;
  if (e->tag == T_ExprConstructor && reinterpret_cast<ExprConstructor *>(e)->proc != nullptr) return 1;
  return -1;
}

struct CellFree {
  ZPVar v{};
  ~CellFree() { var_free(&v); }
};

// Workspace of one bound evaluation: a bound is one expression over
// constants, so only nodes with per-call state use it.
constexpr int kBoundWs = 512;

// Contract: the bound words mark every entry; any other text must parse as
// exactly n expressions over DUAL and nothing else, and analyse without a
// sub-query or a stored routine (90 before anything is evaluated). Each
// expression is cast to its column's type (with the column's length word
// when with_scale) and evaluated; the entry takes a copy of the value in
// mem (composite values deep-copied) and the cast type's id.
void fill_bound(const Table *t, MemCtx *mem, const int *cols, int n, Key *key, const char *text, bool with_scale) {
  key->n = n;
  if (text == nullptr) text = "";
  if (strcasecmp(text, "MINVALUES") == 0) {
    set_marks(t, cols, n, key, -1);
    return;
  }
  if (strcasecmp(text, "MAXVALUES") == 0 || strcasecmp(text, "OTHERVALUES") == 0) {
    set_marks(t, cols, n, key, 1);
    return;
  }
  static constexpr char kHead[] = "SELECT ", kTail[] = " FROM DUAL";
  const size_t len = std::strlen(text);
  char *sql = static_cast<char *>(mc_alloc(curr_mem(), sizeof kHead + len + sizeof kTail));
  std::memcpy(sql, kHead, sizeof kHead - 1);
  std::memcpy(sql + sizeof kHead - 1, text, len);
  std::memcpy(sql + sizeof kHead - 1 + len, kTail, sizeof kTail);
  List *stmts;
  try {
    stmts = parse_str(sql, 0, PARSE_STR_STMTS);
  } catch (...) {
    mc_free(sql);
    throw;
  }
  mc_free(sql);
  if (!bare_value_list(stmts, n)) zp_raise(ZP_ERROR, ERR_PARSE);
  auto *sel = static_cast<SelectStmt *>(lfirst(stmts));
  auto *q = static_cast<Query *>(mc_alloc0(curr_mem(), sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  Expr *exprs[32];
  Expr **es = n <= 32 ? exprs : static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * static_cast<size_t>(n)));
  int i = 0;
  foreach_cell(c, sel->target_list) {
    auto *tn = static_cast<TargetNode *>(lfirst(c));
    es[i++] = cat_parse_expr(q, tn != nullptr ? tn->expr : nullptr);
  }
  if (q->sublinks != nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
  for (i = 0; i < n; i++)
    if (es[i] != nullptr && traver_check_expr(es[i], finds_routine, nullptr, nullptr, 0) >= 0)
      zp_raise(ZP_ERROR, ERR_PARSE);
  for (i = 0; i < n; i++) {
    const Field &f = t->fields[cols[i]];
    Expr *e = es[i];
    if (e == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
    e = cat_cast_expr(e, f.type, with_scale ? f.scale : -1);
    CellFree r;
    if (e->tag == T_ExprConst) {
      var_copy(&r.v, &reinterpret_cast<ExprConst *>(e)->value);
    } else {
      Eval *ev = plan_expr(curr_mem(), e);
      alignas(16) char ws[kBoundWs] = {};
      compute_expr(ev, &r.v, ws);
    }
    KeyCol *kc = key_col(key, i);
    {
      CurrMemScope scope(mem);
      if (var_is_null(&r.v)) {
        var_set_null(&kc->val);
      } else {
        var_copy(&kc->val, &r.v);
      }
    }
    kc->type = e->type ? e->type->type_id : (f.type ? f.type->type_id : 0);
    kc->marker = 0;
  }
  if (es != exprs) mc_free(es);
}

// A zero-filled bound of n entries from mem.
Key *new_bound(MemCtx *mem, int n) {
  auto *k = static_cast<Key *>(mc_alloc0(mem, key_size(n > 0 ? n : 1)));
  k->n = n;
  return k;
}

// A text column of the cursor's row copied into mem; null for NULL.
char *copy_str(MemCtx *mem, CScan *s, const char *col) {
  if (cata_test_null(s, col)) return nullptr;
  const char *p = get_field_str(s, col);
  return p != nullptr ? mc_strdup(mem, p) : nullptr;
}

// The cells of an update record that it set itself are its own; the cursor
// fills the others with the old row's values, which stay the row's.
struct UpdateRec {
  Table *t;
  Record *r;
  ZPVar *own = nullptr;
  explicit UpdateRec(Table *tt) : t(tt), r(make_record(curr_mem(), tt->field_num)) {}
  ~UpdateRec() {
    ZPVar *cells = own != nullptr ? own : r->cols;
    for (int i = 0; i < t->field_num; i++) var_free(&cells[i]);
    if (own != nullptr) mc_free(own);
    mc_free(r);
  }
  void update(CScan *s) {
    const size_t bytes = sizeof(ZPVar) * static_cast<size_t>(t->field_num);
    own = static_cast<ZPVar *>(mc_alloc(curr_mem(), bytes));
    std::memcpy(static_cast<void *>(own), r->cols, bytes);
    s->update(r);
  }
};

}  // namespace

void set_parti_key_vals(Table *table, int *cols, int n, Key *key, char *text) {
  fill_bound(table, table->mem, cols, n, key, text, true);
}

void set_parti_key_vals(Index *index, int *cols, int n, Key *key, char *text) {
  fill_bound(index->table, index->mem, cols, n, key, text, false);
}

// Contract: arrays from the table's context, zero-filled; each SYS_PARTIS
// row of the table gives partition PARTI_NO its name, its bound (not for
// hash), its on-line bit and its stores (one INTEGER without
// sub-partitions, else subparti_num 32-bit numbers in the column's bytes),
// each store's records loaded; rows numbered outside 0 .. parti_num-1 are
// skipped. With sub-partitions, each SYS_SUBPARTIS row gives the template's
// name and bound (not for hash).
void load_table_partis(Table *t, int) {
  MemCtx *m = t->mem;
  const int pn = t->parti_num > 0 ? t->parti_num : 0;
  const int sn = t->subparti_num > 0 ? t->subparti_num : 1;
  const bool sub = t->subparti_type != PARTI_NONE;
  t->gsto_nos = static_cast<uint32_t *>(mc_alloc0(m, sizeof(uint32_t) * static_cast<size_t>(pn * sn + 1)));
  t->parti_names = static_cast<char **>(mc_alloc0(m, sizeof(char *) * static_cast<size_t>(pn + 1)));
  if (t->parti_type != PARTI_HASH)
    t->parti_vals = static_cast<Key **>(mc_alloc0(m, sizeof(Key *) * static_cast<size_t>(pn + 1)));
  t->parti_online = static_cast<uint8_t *>(mc_alloc0(m, static_cast<size_t>(pn + 7) / 8 + 1));
  if (sub) {
    t->subparti_names = static_cast<char **>(mc_alloc0(m, sizeof(char *) * static_cast<size_t>(sn)));
    if (t->subparti_type != PARTI_HASH)
      t->subparti_vals = static_cast<Key **>(mc_alloc0(m, sizeof(Key *) * static_cast<size_t>(sn)));
  }
  ZPVar tid = cata_int_key(t->obj_id);
  {
    CScanHold s(cscan_new(curr_mem(), t->db_id, systab("SYS_PARTIS"), "TABLE_ID", &tid, false));
    if (s->begin()) {
      while (s->next()) {
        const int p = get_field_i4(s.get(), "PARTI_NO");
        if (p < 0 || p >= pn) continue;
        t->parti_names[p] = copy_str(m, s.get(), "PARTI_NAME");
        if (t->parti_vals != nullptr) {
          Key *b = new_bound(m, t->parti_key_num);
          t->parti_vals[p] = b;
          set_parti_key_vals(t, t->parti_keys, t->parti_key_num, b, get_field_str(s.get(), "PARTI_VAL"));
        }
        if (get_field_bool(s.get(), "ONLINE")) t->parti_online[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        if (!sub) {
          t->gsto_nos[p] = static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NOS"));
          load_gstores(t->gsto_nos[p]);
          continue;
        }
        const void *bin = get_field_bin(s.get(), "GSTO_NOS");
        int have = bin != nullptr ? get_field_len(s.get(), "GSTO_NOS") / 4 : 0;
        for (int k = 0; k < sn && k < have; k++) {
          uint32_t g;
          std::memcpy(&g, static_cast<const char *>(bin) + 4 * k, 4);
          t->gsto_nos[p * sn + k] = g;
          load_gstores(g);
        }
      }
    }
  }
  if (!sub) return;
  CScanHold s(cscan_new(curr_mem(), t->db_id, systab("SYS_SUBPARTIS"), "TABLE_ID", &tid, false));
  if (!s->begin()) return;
  while (s->next()) {
    const int k = get_field_i4(s.get(), "SUBPARTI_NO");
    if (k < 0 || k >= sn) continue;
    t->subparti_names[k] = copy_str(m, s.get(), "SUBPARTI_NAME");
    if (t->subparti_vals != nullptr) {
      Key *b = new_bound(m, t->subparti_key_num);
      t->subparti_vals[k] = b;
      set_parti_key_vals(t, t->subparti_keys, t->subparti_key_num, b, get_field_str(s.get(), "SUBPARTI_VAL"));
    }
  }
}

// Contract: the name resolves from the session's current schema to a table
// (else 191), the current user needs ALTER (26) on it (else 168), and the
// partition's row must exist (else 321); then its ONLINE is written in the
// caller's transaction.
void set_parti_online(int db, const char *table_name, const char *parti_name, bool online) {
  ObjInfo info = get_obj_info(db, -1, table_name);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, table_name);
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, 26))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  Table *pt = systab("SYS_PARTIS");
  ZPVar tid = cata_int_key(info.obj_id), name = cata_str_key(parti_name);
  CScanHold s(cscan_new(curr_mem(), db, pt, "TABLE_ID", &tid, true));
  s->add_key("PARTI_NAME", &name);
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_PART_EXIST, parti_name);
  UpdateRec r(pt);
  set_field_bool(r.r, pt, "ONLINE", online ? 1 : 0);
  r.update(s.get());
}
