// Table row counts; see tab_rownum.h.
#include "catalog/tab_rownum.h"

#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/gstore_lookup.h"
#include "storage/store.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/transctl.h"

namespace {

constexpr uint64_t kTableLockId = 0xC000000000000000ull;

// Holds the cluster-wide S lock of an automatically partitioned table when
// this call took it.
class TableCountLock {
 public:
  TableCountLock(const Table *t, bool want) {
    if (!want || t->auto_parti_type == 0) return;
    id_ = kTableLockId | static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32 | static_cast<uint32_t>(t->obj_id);
    taken_ = glock(id_, LOCK_S, -1) != LOCK_COVERED;
  }
  ~TableCountLock() {
    if (taken_) gunlock(id_, LOCK_S);
  }
  TableCountLock(const TableCountLock &) = delete;
  TableCountLock &operator=(const TableCountLock &) = delete;

 private:
  uint64_t id_ = 0;
  bool taken_ = false;
};

bool parti_online(const Table *t, int p) {
  return t->parti_online == nullptr || (t->parti_online[p / 8] >> (p % 8) & 1) != 0;
}

// The major copy of one global store; with seqscan_skip_err a store without
// a usable major copy (847) is traced and counts nothing (node 0).
void major_of(const Table *t, uint32_t n, uint16_t &node, uint32_t &store) {
  uint32_t split = 0;
  node = 0;
  store = 0;
  try {
    get_major_info(n, node, store, split);
  } catch (ZPEx1 &e) {
    if (e.number != ERR_GSTO_SWITCHING || !seqscan_skip_err) throw;
    reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor", t->name ? t->name : "",
                  static_cast<int>(n));
    Thd *thd = curr_thd();
    if (thd->err_level > 1) thd->err_level = thd->err_no = 0;
    node = 0;
  }
}

// The rows of one (sub-)partition: the local major copies of its chain.
int64_t chain_rows(const Table *t, uint32_t head, bool own) {
  int64_t sum = 0;
  for (uint32_t n = head; n != 0; n = get_next_gstore(n, nullptr)) {
    uint16_t node = 0;
    uint32_t store = 0;
    major_of(t, n, node, store);
    if (node == 0 || node != my_node_id) continue;
    Store *s = get_store(store);
    if (s != nullptr) sum += get_store_rownum(s, own);
  }
  return sum;
}

}  // namespace

// Contract: the store's count; with own, plus the inserts and minus the
// deletes the calling thread's transaction made in the store at every
// savepoint level up to its current one and in its running command.
int32_t get_store_rownum(Store *s, bool own) {
  int32_t n = s->row_num;
  if (!own) return n;
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return n;
  for (RowDelta *d = c->row_deltas; d != nullptr; d = d->next) {
    if (d->store != s) continue;
    n += d->cmd_ins - d->cmd_del;
    for (int lv = 0; lv <= c->sp_level; lv++)
      n += level_count(d->ins_by_level, d->ins_slots, lv) - level_count(d->del_by_level, d->del_slots, lv);
    break;
  }
  return n;
}

// Contract: heap tables sum their on-line partitions (every partition
// without an on-line map) and store each (sub-)partition's sum in its
// per-partition count; off-line partitions keep theirs; other kinds count 0.
int64_t get_table_row_num(Table *t, bool own, bool lock) {
  if (t == nullptr || t->table_type != TAB_HEAP || t->gsto_nos == nullptr) return 0;
  TableCountLock guard(t, lock);
  int64_t total = 0;
  int subs = t->subparti_num > 0 ? t->subparti_num : 1;
  int partis = t->parti_num > 0 ? t->parti_num : 1;
  for (int p = 0; p < partis; p++) {
    if (!parti_online(t, p)) continue;
    for (int s = 0; s < subs; s++) {
      int idx = p * subs + s;
      uint32_t head = t->gsto_nos[idx];
      int64_t rows = head != 0 ? chain_rows(t, head, own) : 0;
      if (t->parti_rows != nullptr) t->parti_rows[idx] = rows;
      total += rows;
    }
  }
  return total;
}

int64_t get_table_row_num(int db_id, int table_id, bool own) {
  Table *t = open_table(db_id, table_id, LOCK_IS);
  if (t == nullptr) return 0;
  return get_table_row_num(t, own, true);
}
