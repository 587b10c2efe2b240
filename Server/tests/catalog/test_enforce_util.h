// The setting of the constraint tests: tables of the table-definition
// fixture with B-tree indexes attached, constraint records built by hand
// the way the loader builds them (unique keys, foreign keys from both ends,
// check conditions from the executable-expression builders), rows written
// through the table-row operations and read back by a full scan.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "catalog/cons.h"
#include "catalog/cons_action.h"
#include "catalog/cons_check.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "executor/expr_build.h"
#include "frame/sysvars.h"
#include "test_rowops_util.h"
#include "types/registry.h"

namespace enforce_test {

using table_test::col;
using table_test::TabDef;

class EnforceEnv : public rowops_test::RowEnv {
 protected:
  void SetUp() override {
    RowEnv::SetUp();
    saved_mode_ = check_unique_mode;
    saved_delay_ = delay_check_unique;
    check_unique_mode = 2;
    delay_check_unique = false;
  }
  void TearDown() override {
    check_unique_mode = saved_mode_;
    delay_check_unique = saved_delay_;
    RowEnv::TearDown();
  }
  int saved_mode_ = 2;
  bool saved_delay_ = false;

  // A B-tree index as the table's SYS_INDEXES row gives it: a KEYS text of
  // quoted names ("\"A\",\"B\""), the key count and uniqueness.
 public:
  struct IdxDef {
    const char *keys;
    int n;
    bool unique;
  };
  // A table of the given columns and indexes (ids from 7002 and 5101 on),
  // registered and loaded as CREATE TABLE and CREATE INDEX leave them; its
  // indexes in order through index(t, i).
  Table *table(const char *name, std::vector<table_test::ColDef> cols, std::vector<IdxDef> idxs = {}) {
    defs_.emplace_back();
    TabDef &d = defs_.back();
    d.name = name;
    d.table_id = 7001 + static_cast<int>(defs_.size());
    d.cols = std::move(cols);
    define_table(d);
    std::vector<int> ids;
    for (const IdxDef &x : idxs) {
      const int id = next_index_id_++;
      TransCtl *b = begin();
      const uint32_t head = create_gstore(obj_key(d), 1, 0, 0, 0);
      reg_index_info(d.db, d.table_id, id, "IDX", IDX_BTREE, head, x.n, x.keys, 1, nullptr, nullptr, nullptr, 0,
                     false, false, x.unique, false, false, 0, 0, nullptr, 0, 0, nullptr);
      set_index_valid(d.db, id, IDX_VALID);
      commit(b);
      ids.push_back(id);
    }
    Table *t = load(d);
    EXPECT_NE(t, nullptr) << name;
    index_ids_.emplace_back(t, ids);
    return t;
  }
  Index *index(Table *t, size_t i = 0) {
    for (auto &[tab, ids] : index_ids_)
      if (tab == t && i < ids.size()) return find_index(t, ids[i]);
    ADD_FAILURE() << "no index " << i << " on " << t->name;
    return nullptr;
  }
  int next_index_id_ = 5101;
  std::vector<std::pair<Table *, std::vector<int>>> index_ids_;

  static int32_t *ints(MemCtx *ctx, std::initializer_list<int> v) {
    auto *a = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * (v.size() + 1)));
    int i = 0;
    for (int x : v) a[i++] = x;
    return a;
  }
  static char *name_of(MemCtx *ctx, const char *n) { return mc_strdup(ctx, n); }

  // A unique key over index x of t.
  static UniqueCons *ukey(Table *t, Index *x, const char *name = "UK") {
    auto *u = static_cast<UniqueCons *>(mc_alloc0(t->mem, sizeof(UniqueCons)));
    u->kind = CONS_UNIQUE;
    u->enabled = 1;
    u->valid = 1;
    u->name = name_of(t->mem, name);
    u->index = x;
    u->tab_kind = TAB_HEAP;
    u->key_num = x->key_num;
    u->keys = static_cast<int32_t *>(mc_alloc0(t->mem, sizeof(int32_t) * static_cast<size_t>(x->key_num + 1)));
    for (int i = 0; i < x->key_num; i++) u->keys[i] = x->fields[i].field_no;
    cons_publish(t, t->mem, u);
    return u;
  }

  // A check over t whose condition reads the given columns.
  static CheckCons *check(Table *t, Eval *cond, std::initializer_list<int> cols, const char *name = "CK") {
    auto *k = static_cast<CheckCons *>(mc_alloc0(t->mem, sizeof(CheckCons)));
    k->kind = CONS_CHECK;
    k->enabled = 1;
    k->valid = cond != nullptr;
    k->name = name_of(t->mem, name);
    k->cond = cond;
    k->col_num = static_cast<int>(cols.size());
    k->cols = ints(t->mem, cols);
    cons_publish(t, t->mem, k);
    return k;
  }

  // The foreign key of child's columns cc to parent's columns pc (in the
  // key order of the parent index px), both ends: the kind 1 record on the
  // child (unlinked when px is null) and the kind 2 record on the parent
  // with its prepared scan.
 public:
  struct FKey {
    CheckFKey *check;
    FkeyCons *action;
  };
  static FKey fkey(Table *child, Table *parent, Index *px, std::initializer_list<int> cc,
                   std::initializer_list<int> pc, char match = 'U', char on_del = 'n', char on_upd = 'n',
                   bool deferred = false, const char *name = "FK") {
    auto *f = static_cast<CheckFKey *>(mc_alloc0(child->mem, sizeof(CheckFKey)));
    f->kind = CONS_FKEY;
    f->enabled = 1;
    f->valid = 1;
    f->deferred = deferred;
    f->name = name_of(child->mem, name);
    f->ref_table_id = parent->obj_id;
    f->ref_tab_kind = TAB_HEAP;
    f->match_type = match;
    if (px != nullptr) {
      f->col_num = static_cast<int>(cc.size());
      f->cols = ints(child->mem, cc);
      f->ref_cols = ints(child->mem, pc);
      f->ref_index = px;
    }
    for (int c : cc) child->fields[c].is_key = true;
    cons_publish(child, child->mem, f);
    auto *k = static_cast<FkeyCons *>(mc_alloc0(parent->mem, sizeof(FkeyCons)));
    k->kind = CONS_REFKEY;
    k->enabled = 1;
    k->valid = 1;
    k->name = name_of(parent->mem, name);
    k->ref_table_id = child->obj_id;
    k->col_num = static_cast<int>(pc.size());
    k->keys = ints(parent->mem, pc);
    k->ref_table = child;
    k->ref_cols = ints(parent->mem, cc);
    k->del_action = on_del;
    k->upd_action = on_upd;
    k->scan = make_fkey_scan(parent, k);
    cons_publish(parent, parent->mem, k);
    return {f, k};
  }

  // column op constant, BOOLEAN, over column c of t (an INTEGER column).
  static Eval *cmp_const(Table *t, int c, const char *op, int32_t v) {
    TType *ty = t->fields[c].type;
    Operator *o = get_operator(op, ty, ty);
    EXPECT_NE(o, nullptr) << op;
    ZPVar k = i4(v);
    Eval *e = make_oper_node(t->mem, o, make_field_val(t->mem, t, c, 0, 0), make_const_node(t->mem, &k, TID_I4),
                             nullptr);
    e->type = TID_BOOL;
    return e;
  }

  // Inserts (and commits) rows of INTEGER values; a NULL where the value is
  // kNull. Returns the ROWIDs.
public:
  static constexpr int32_t kNull = INT32_MIN;

 protected:
  static Record *ints_row(Table *t, std::initializer_list<int32_t> vals) {
    Record *r = record(t);
    int i = 0;
    for (int32_t v : vals) {
      if (v != kNull) r->cols[i] = i4(v);
      i++;
    }
    return r;
  }
  std::vector<ROWID> put(Table *t, std::initializer_list<std::initializer_list<int32_t>> rows) {
    TransCtl *b = begin();
    std::vector<ROWID> ids;
    for (auto r : rows) ids.push_back(insert_table_row(t, ints_row(t, r), 0));
    commit(b);
    return ids;
  }
  // The INTEGER values of every visible row of t, in row order ("N" for
  // NULL), one string per row: "1,N,3".
  std::vector<std::string> rows_of(Table *t) {
    begin();
    std::vector<std::string> out;
    for (auto &[pos, vals] : full_scan(t)) {
      std::string s;
      for (size_t i = 0; i < vals.size(); i++) {
        if (i) s += ",";
        if (vals[i] == "<null>") {
          s += "N";
        } else if (vals[i].size() == 4) {
          int32_t v;
          std::memcpy(&v, vals[i].data(), 4);
          s += std::to_string(v);
        } else if (vals[i].size() == 8) {
          int64_t v;
          std::memcpy(&v, vals[i].data(), 8);
          s += std::to_string(v);
        } else {
          s += "?";
        }
      }
      out.push_back(s);
    }
    return out;
  }
  // An update record setting column c to v (kNull: NULL), marked.
  static Record *set(Table *t, std::initializer_list<std::pair<int, int32_t>> cells) {
    Record *r = record(t);
    for (auto [c, v] : cells) r->cols[c] = changed(v == kNull ? ZPVar{} : i4(v));
    return r;
  }

  std::vector<TabDef> defs_;
};

}  // namespace enforce_test
