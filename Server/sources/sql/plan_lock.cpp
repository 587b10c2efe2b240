// Plan object locks and in-use references; see plan_lock.h.
#include "sql/plan_lock.h"

#include "catalog/cata_objs.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "executor/aggr.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashgrouping.h"
#include "executor/hashjoin.h"
#include "executor/hashlink.h"
#include "executor/idxjoin.h"
#include "executor/idxlink.h"
#include "executor/idxscan.h"
#include "executor/subqry.h"
#include "executor/limitscan.h"
#include "executor/mergejoin.h"
#include "executor/nestjoin.h"
#include "executor/orderby.h"
#include "executor/seqscan.h"
#include "executor/setoper.h"
#include "executor/sortgroup.h"
#include "executor/window.h"
#include "frame/error.h"
#include "parser/nodes.h"
#include "sql/plan_entry.h"
#include "sql/plan_insert.h"
#include "sql/plan_update.h"
#include "sql/plan_upgroup.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

constexpr int32_t kDualId = 101;

// The inputs of an operator: two for the joins and set operators (the
// first is the one the walk follows, the second it descends into), one for
// the single-input operators, none for the leaves. Every operator kind with
// an input is listed, so that a table below any of them is reached.
int op_inputs(Scan *op, Scan *in[2]) {
  switch (op->tag) {
    case TAG_NEST_JOIN: {
      auto *j = static_cast<NestJoin *>(op);
      in[0] = j->outer;
      in[1] = j->inner;
      return 2;
    }
    case TAG_HASH_JOIN: {
      auto *j = static_cast<HashJoin *>(op);
      in[0] = j->probe;
      in[1] = j->build;
      return 2;
    }
    case TAG_INDEX_JOIN: {
      auto *j = static_cast<IndexJoin *>(op);
      in[0] = j->outer;
      in[1] = j->inner;
      return 2;
    }
    case TAG_MERGE_JOIN: {
      auto *j = static_cast<MergeJoin *>(op);
      in[0] = j->outer;
      in[1] = j->inner;
      return 2;
    }
    case TAG_SET_OPER: {
      auto *o = static_cast<SetOper *>(op);
      in[0] = o->left;
      in[1] = o->right;
      return 2;
    }
    case TAG_HASH_LINK: {
      auto *l = static_cast<HashLink *>(op);
      in[0] = l->outer;
      in[1] = l->sub;
      return 2;
    }
    case TAG_INDEX_LINK: {
      auto *l = static_cast<IndexLink *>(op);
      in[0] = l->outer;
      in[1] = l->sub;
      return 2;
    }
    case TAG_SUB_QRY: in[0] = static_cast<SubQry *>(op)->child; return 1;
    case TAG_SORT_GROUP: in[0] = static_cast<SortGroup *>(op)->child; return 1;
    case TAG_HASH_GROUP: in[0] = hash_group_input(op); return 1;
    case TAG_AGGR: in[0] = static_cast<Aggr *>(op)->child; return 1;
    case TAG_ORDER_BY: in[0] = static_cast<OrderBy *>(op)->child; return 1;
    case TAG_DISTINCT: in[0] = static_cast<Distinct *>(op)->child; return 1;
    case TAG_LIMIT_SCAN: in[0] = static_cast<LimitScan *>(op)->child; return 1;
    case TAG_WINDOW: in[0] = static_cast<Window *>(op)->input; return 1;
    default: return 0;
  }
}

// The table access operators (sequential, index, ROWID, full-text and
// index-organised scans): TabScan and its kinds. By tag, not by
// is_tab_scan, which a LIMIT over a table scan also answers true.
bool is_table_access(int32_t tag) { return tag == 811 || (tag >= 813 && tag <= 819) || tag == 822; }

// One reference on a table: its object lock when it has a catalog lock,
// else the count of the session's temporary table with these ids.
void table_ref(int32_t db_id, int32_t table_id, bool has_lock, bool take) {
  if (has_lock) {
    const uint64_t id = obj_lock_id(table_id, db_id);
    if (take)
      inc_lock_ref(id);
    else
      dec_lock_ref(id);
  } else if (table_id != 0) {
    oper_temp_table_ref(db_id, table_id, take);
  }
}

// One target of a writing root: the open table's own ids when the plan
// keeps it (it has a catalog lock), else the temporary table's ids.
void target_ref(int32_t db_id, int32_t tab_id, const Table *t, bool take) {
  if (t != nullptr)
    table_ref(t->db_id, t->obj_id, true, take);
  else
    table_ref(db_id, tab_id, false, take);
}

// The targets of a writing root in order: insert, delete and merge have
// one, update one per group (a group per target table), a multi-table
// insert one per INTO clause (the WHEN clauses' in order, then ELSE's).
void root_targets_ref(DMLNode *plan, bool take) {
  switch (static_cast<int32_t>(plan->tag)) {
    case TAG_INSERT_NODE: {
      auto *n = static_cast<InsertNode *>(plan);
      target_ref(n->db_id, n->table_id, n->table, take);
      break;
    }
    case TAG_DELETE_NODE: {
      auto *n = static_cast<DeleteNode *>(plan);
      target_ref(n->db_id, n->tab_id, n->table, take);
      break;
    }
    case TAG_MERGE_NODE: {
      auto *n = static_cast<MergeIntoNode *>(plan);
      target_ref(n->db_id, n->tab_id, n->table, take);
      break;
    }
    case TAG_UPDATE_NODE: {
      foreach_cell(c, static_cast<UpdateNode *>(plan)->groups) {
        auto *g = static_cast<UpdateDescri *>(lfirst(c));
        target_ref(g->db_id, g->tab_id, g->table, take);
      }
      break;
    }
    case TAG_INSERT_MULTI_NODE: {
      auto *m = static_cast<InsertMultiTabNode *>(plan);
      auto each = [take](List *clauses) {
        foreach_cell(c, clauses) {
          auto *n = static_cast<InsertNode *>(lfirst(c));
          target_ref(n->db_id, n->table_id, n->table, take);
        }
      };
      for (int i = 0; i < m->when_num; i++) each(m->when_inserts[i]);
      each(m->else_inserts);
      break;
    }
    default: break;
  }
}

}  // namespace

// Contract: items in list order; S for a dependency only, IS for the data
// of a read-only SELECT, IX for the data of anything else; the plan's wait
// passed on unchanged; a lock not granted raises 874 and keeps the earlier
// ones.
void lock_dml_objs(DMLNode *plan) {
  const bool read_only = plan->tag == static_cast<NodeTag>(TAG_SELECT_NODE) && plan->upd_lock != 0;
  foreach_cell(c, plan->lock_list) {
    const PlanLock *it = static_cast<const PlanLock *>(lfirst(c));
    const LockT mode = !it->write ? LOCK_S : read_only ? LOCK_IS : LOCK_IX;
    if (glock(obj_lock_id(it->obj_id, it->db_id), mode, plan->lock_wait) == LOCK_NOT_GRANTED)
      zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  }
}

// Contract: the first changed item answers true. DUAL is skipped. An item
// is unchanged when, last changed strictly before the preparation time, it
// is the session's temporary table (other than a global temporary one),
// else a global temporary table's descriptor, else an object of the catalog
// cache that is not marked dropped. Anything else, a missing object too, is
// a change. Any one of the three makes an item unchanged and the look-ups
// change nothing, so the catalog object, what nearly every plan reads, is
// looked at before the global temporary descriptor: a prepared statement
// run again then costs one catalog look-up per object, not two.
bool check_objs_cache_change(DMLNode *plan) {
  const int64_t prepared = plan->change_stamp;
  foreach_cell(c, plan->lock_list) {
    const PlanLock *it = static_cast<const PlanLock *>(lfirst(c));
    if (it->obj_id == kDualId) continue;
    const Table *tmp = get_temp_table(it->db_id, it->obj_id);
    if (tmp != nullptr && tmp->stamp < prepared && tmp->temp_type != 2) continue;
    const ZPDBObj *obj = cache_get_obj(it->db_id, it->obj_id);
    if (obj != nullptr && !obj->dropped && obj->stamp < prepared) continue;
    const TempTabDesc *gtmp = cache_get_temp_tab(it->db_id, it->obj_id);
    if (gtmp != nullptr && gtmp->stamp < prepared) continue;
    return true;
  }
  return false;
}

// Contract: a table access is a leaf: its table's reference (the object
// lock when the operator keeps its Table, else the session temporary table
// of its ids). Any other operator's inputs are walked: the walk follows the
// first input and recurses into the second.
void oper_lock_ref(Scan *root, bool take) {
  for (Scan *op = root; op != nullptr;) {
    if (is_table_access(op->tag)) {
      auto *t = static_cast<TabScan *>(op);
      table_ref(t->db_id, t->table_id, t->table != nullptr, take);
      return;
    }
    Scan *in[2] = {nullptr, nullptr};
    const int n = op_inputs(op, in);
    if (n == 2 && in[1] != nullptr) oper_lock_ref(in[1], take);
    op = n > 0 ? in[0] : nullptr;
  }
}

// Contract: insert, delete, merge, update and multi-table insert reference
// their targets in order; a select has none; any other kind does nothing at
// all. Then the operator tree: a multi-table insert's is its source query's
// (its own root stays null), so that a kept plan holds every table it reads
// and writes.
void oper_lock_ref(DMLNode *plan, bool take) {
  Scan *tree = plan->root;
  switch (static_cast<int32_t>(plan->tag)) {
    case TAG_INSERT_NODE:
    case TAG_DELETE_NODE:
    case TAG_MERGE_NODE:
    case TAG_UPDATE_NODE: root_targets_ref(plan, take); break;
    case TAG_INSERT_MULTI_NODE: {
      root_targets_ref(plan, take);
      const SelectNode *src = static_cast<InsertMultiTabNode *>(plan)->source;
      tree = src != nullptr ? src->root : nullptr;
      break;
    }
    case TAG_SELECT_NODE: break;
    default: return;
  }
  if (tree != nullptr) oper_lock_ref(tree, take);
}

Table *oper_temp_table_ref(int db_id, int table_id, bool take) {
  Table *t = get_temp_table(db_id, table_id);
  if (t != nullptr) t->ref_count += take ? 1 : -1;
  return t;
}
