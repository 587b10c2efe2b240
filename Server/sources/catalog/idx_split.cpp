// Index-let splits cached on a table while it is being opened: the record
// a split notice leaves, its removal after a partition load and its merge
// once the table's indexes are open.
#include "catalog/idx_split.h"

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "storage/bmpidx.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/let_split_iface.h"
#include "txn/lock.h"

namespace {

pthread_mutex_t *isplit_mutex(int table_id) { return &__op_mutex2[static_cast<uint32_t>(table_id) & 0x7F]; }

// The head of the chain a global store record belongs to: a head names its
// tail, a member its head.
uint32_t isplit_head(const GStore &g) { return g.is_head() ? g.gsto_no : g.head_tail_no; }

void isplit_free(IdxSplit *s) {
  if (s->let != nullptr) mc_free(s->let);
  mc_free(s);
}

// Adds the let by the split-merge operation of the index's kind.
void isplit_apply(Index *x, IdxSplit *s) {
  switch (x->index_type) {
    case IDX_BITMAP:
      add_new_split_bmplet(x, s->parti_no, s->gsto_no, reinterpret_cast<Bmplet *>(s->let), s->gstore1, s->gstore2);
      break;
    case IDX_RTREE:
      add_new_split_rtlet(x, s->parti_no, s->gsto_no, reinterpret_cast<Rtlet *>(s->let), s->gstore1, s->gstore2);
      break;
    case IDX_FTEXT:
      add_new_split_ftlet(x, s->parti_no, s->gsto_no, reinterpret_cast<Ftlet *>(s->let), s->gstore1, s->gstore2);
      break;
    default:
      add_new_split_btlet(x, s->parti_no, s->gsto_no, s->let, s->gstore1, s->gstore2);
      break;
  }
}

}  // namespace

// Contract: under the table-id mutex (released on every path) the cached
// splits whose first record belongs to the chain of head_gsto are unlinked,
// counted off, traced and freed; the others keep their order.
void remove_cached_idxlets(Table *table, unsigned head_gsto) {
  if (table == nullptr) return;
  MutexGuard g(isplit_mutex(table->obj_id));
  List *keep = nullptr;
  List *c = table->cached_lets;
  while (c != nullptr) {
    List *next = lnext(c);
    auto *s = static_cast<IdxSplit *>(lfirst(c));
    if (isplit_head(s->gstore1) == head_gsto) {
      table->cached_let_num--;
      reg_sys_trace("IDX_SPLIT",
                    "remove_cached_idxlets table=%s,idx_head_no=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                    table->name != nullptr ? table->name : "", static_cast<int>(head_gsto), s->parti_no,
                    static_cast<int>(s->gsto_no), static_cast<int>(s->gstore1.gsto_no),
                    static_cast<int>(s->gstore2.gsto_no));
      isplit_free(s);
      mc_free(c);
    } else {
      // The cell moves to the kept list as it is (the head cell names the
      // tail).
      c->next = nullptr;
      c->tail = nullptr;
      if (keep == nullptr) {
        keep = c;
      } else {
        keep->tail->next = c;
      }
      keep->tail = c;
    }
    c = next;
  }
  table->cached_lets = keep;
}

// Contract (the caller holds the table-id mutex): every cached split, in
// arrival order, goes to the table's open index of its id, one trace line
// each; a split whose index is not open on the table, or whose partition
// the index does not have, is dropped without touching any index. Then one
// summary line when any split was cached, and the list is empty. An error
// of a merge passes on after the whole list is freed.
void merge_cached_idxlets(Table *table) {
  if (table == nullptr || (table->cached_lets == nullptr && table->cached_let_num == 0)) return;
  const char *name = table->name != nullptr ? table->name : "";
  List *all = table->cached_lets;
  const int num = table->cached_let_num;
  table->cached_lets = nullptr;
  table->cached_let_num = 0;
  try {
    foreach_cell(c, all) {
      auto *s = static_cast<IdxSplit *>(lfirst(c));
      Index *x = find_index(table, static_cast<int>(s->index_id));
      if (x == nullptr || x->partis == nullptr || s->parti_no < 0 || s->parti_no >= idx_parti_count(x)) continue;
      reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                    name, static_cast<int>(s->index_id), s->parti_no, static_cast<int>(s->gsto_no),
                    static_cast<int>(s->gstore1.gsto_no), static_cast<int>(s->gstore2.gsto_no));
      isplit_apply(x, s);
    }
    if (num != 0) reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s num=%d", name, num);
  } catch (...) {
    foreach_cell(c, all) isplit_free(static_cast<IdxSplit *>(lfirst(c)));
    freeList(all);
    throw;
  }
  foreach_cell(c, all) isplit_free(static_cast<IdxSplit *>(lfirst(c)));
  freeList(all);
}

// Contract: decided under the table-id mutex, against which the loader
// registers and publishes a table: an open index of the ids takes the
// split (returned; the caller adds the let); else a table of the ids that
// is being opened gets the split appended to its cached splits (copies of
// the let and of both records in the table's context); else the notice has
// nowhere to go (nothing on this node holds the index).
Index *on_idx_split_notice(int db_id, int table_id, int index_id, int part, uint32_t g, const Btlet *let,
                           size_t let_len, const GStore &g1, const GStore &g2) {
  MutexGuard m(isplit_mutex(table_id));
  Index *x = btidx_find_index != nullptr ? btidx_find_index(db_id, table_id, index_id) : nullptr;
  if (x != nullptr) return x;
  Table *t = cache_get_opening_tab(db_id, table_id);
  if (t == nullptr || let == nullptr) return nullptr;
  auto *s = static_cast<IdxSplit *>(mc_alloc0(t->mem, sizeof(IdxSplit)));
  try {
    s->db_id = db_id;
    s->index_id = static_cast<uint32_t>(index_id);
    s->parti_no = part;
    s->gsto_no = g;
    s->gstore1 = g1;
    s->gstore2 = g2;
    s->let = static_cast<Btlet *>(mc_alloc(t->mem, let_len));
    std::memcpy(s->let, let, let_len);
    t->cached_lets = mc_lappend(t->mem, t->cached_lets, s);
  } catch (...) {
    isplit_free(s);
    throw;
  }
  t->cached_let_num++;
  return nullptr;
}
