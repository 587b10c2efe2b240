// The index-source scan: see isrcscan.h.
#include "executor/isrcscan.h"

#include <cstring>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/idx_build.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/gstore_lookup.h"

namespace {

int isrc_parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int isrc_subparti_count(const Table *t) {
  return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1;
}
uint32_t isrc_first_gstore(const Table *t, int flat) { return t->gsto_nos ? t->gsto_nos[flat] : t->gsto_no; }

// The table columns of the targets after the row position: the index's
// partition key columns, its sub-partition key columns, then the columns
// its key parts read (each once within that group).
std::vector<int32_t> source_cols(const Index *x) {
  std::vector<int32_t> out;
  if (x->parti_type != PARTI_NONE) {
    for (int i = 0; i < x->parti_key_num; i++) out.push_back(x->parti_keys[i]);
    if (x->subparti_type != PARTI_NONE)
      for (int i = 0; i < x->subparti_key_num; i++) out.push_back(x->subparti_keys[i]);
  }
  std::vector<int16_t> list(static_cast<size_t>(x->key_num) * 8 + 1);
  int n = btidx_build_cols(x, list.data(), static_cast<int>(list.size()));
  for (int i = 0; i < n; i++) out.push_back(list[static_cast<size_t>(i)]);
  return out;
}

// The source columns of x as an array in the current memory context; n
// receives their number.
int32_t *source_col_array(const Index *x, Table *t, int32_t &n) {
  std::vector<int32_t> v = source_cols(x);
  for (int32_t c : v)
    if (c < 0 || c >= t->field_num) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  n = static_cast<int32_t>(v.size());
  auto *a = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * (v.size() + 1)));
  if (!v.empty()) std::memcpy(a, v.data(), sizeof(int32_t) * v.size());
  return a;
}

// The targets of a scan over t: ROWPOS, then the n source columns, each a
// column of t without character-set conversion.
Eval **source_targets(Table *t, const int32_t *cols, int n) {
  MemCtx *ctx = curr_mem();
  auto **outs = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n + 1)));
  outs[0] = make_field_val(ctx, t, -3, 0, 0);
  for (int i = 0; i < n; i++) outs[i + 1] = make_field_val(ctx, t, cols[i], 0, 0);
  return outs;
}

}  // namespace

// The storage walker is built before the operator's own slice is reserved
// (it reserves its slice in its constructor), as the sequential scan's.
ISrcScan::ISrcScan(Table *t, Index *x, int parti)
    : TabScan(TAG_ISRC_SCAN, 0, t, nullptr, 0, nullptr, nullptr, false, false),
      start_parti(parti < 0 ? -1 : parti),
      col_num(0),
      cols(source_col_array(x, t, col_num)),
      usrc(source_targets(t, cols, col_num), col_num + 1, nullptr) {
  targets = usrc.targets;
  target_num = col_num + 1;
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(ISrcScanState)));
}

// Contract: clears the state, primes the walker (its target cells) and
// takes the kept table or the one opened by ids (1126 when it is gone).
void ISrcScan::init(char *ws) {
  ISrcScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(ISrcScanState));
  usrc.init(ws);
  s->tab.table = resolve_table();
  s->parti = -1;
}

int ISrcScan::entry(char *ws) const {
  const ISrcScanState *s = st(ws);
  return s->parti * isrc_subparti_count(s->tab.table) + s->subparti;
}

void ISrcScan::start_store(char *ws) {
  ISrcScanState *s = st(ws);
  UScanState *u = usrc.st(ws);
  uint16_t node = 0;
  uint32_t sto = 0;
  tabscan_copy.major(s->gsto, node, sto);
  u->node = node;
  u->store_no = sto;
  usrc.begin(ws);
}

// Contract: the next sub-partition of the current partition, else the
// first sub-partition of the next partition; an entry without a first
// global store has no rows and is passed over. False after the last
// partition.
bool ISrcScan::next_entry(char *ws) {
  ISrcScanState *s = st(ws);
  const Table *t = s->tab.table;
  const int pn = isrc_parti_count(t), sn = isrc_subparti_count(t);
  for (;;) {
    if (s->subparti + 1 < sn) {
      s->subparti++;
    } else {
      if (s->parti + 1 >= pn) return false;
      s->parti++;
      s->subparti = 0;
    }
    uint32_t g = isrc_first_gstore(t, s->parti * sn + s->subparti);
    if (g != 0) {
      s->gsto = g;
      return true;
    }
  }
}

// Contract: row count 0; a table without first global stores, or a start
// partition past the last or whose first entry has no store, gives false.
// From the first partition (start -1) the first entry with a store is
// entered; otherwise the start partition's first sub-partition. The walker
// is started on the major copy of that entry's first global store.
bool ISrcScan::begin(char *ws) {
  ISrcScanState *s = st(ws);
  const Table *t = s->tab.table;
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  s->gsto = 0;
  s->parti = -1;
  if (!t->gsto_nos && t->gsto_no == 0) {
    s->tab.op.done = 1;
    return false;
  }
  const int sn = isrc_subparti_count(t);
  bool found;
  if (start_parti < 0) {
    s->parti = 0;
    s->subparti = -1;
    found = next_entry(ws);
  } else {
    s->parti = start_parti;
    s->subparti = 0;
    s->gsto = start_parti < isrc_parti_count(t) ? isrc_first_gstore(t, start_parti * sn) : 0;
    found = s->gsto != 0;
  }
  if (!found) {
    s->tab.op.done = 1;
    return false;
  }
  start_store(ws);
  return true;
}

// Contract: the walker's next row, its cells the operator's values, its
// row word and flag byte copied, counted. At the end of a store the walker
// is stopped and the scan goes on with the next global store of the chain,
// then with the next entry (next_entry), each on its major copy; false
// after the last. The walker reads the interrupt word at every slot: an
// admin interrupt fails the build with 1 at level 4, and a row version
// lost from the undo log fails it with 565.
bool ISrcScan::next(char *ws) {
  ISrcScanState *s = st(ws);
  if (s->tab.op.done || s->gsto == 0) return false;
  UScanState *u = usrc.st(ws);
  for (;;) {
    if (usrc.next(ws)) {
      s->tab.op.values = u->targets;
      s->row_word = u->version;
      s->row_flag = u->deleted;
      s->tab.op.rows++;
      return true;
    }
    usrc.stop(ws);
    uint32_t nx = get_next_gstore(s->gsto, nullptr);
    if (nx != 0) {
      s->gsto = nx;
    } else if (!next_entry(ws)) {
      s->gsto = 0;
      s->tab.op.done = 1;
      s->tab.op.values = nullptr;
      return false;
    }
    start_store(ws);
  }
}

void ISrcScan::stop(char *ws) { usrc.stop(ws); }

void ISrcScan::clean(char *ws) {
  ISrcScanState *s = st(ws);
  usrc.clean(ws);
  s->tab.table = nullptr;
  s->tab.op.values = nullptr;
}
