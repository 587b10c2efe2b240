// The row walk of DDL checks; see ddl_row_walk.h.
#include "sql/ddl_row_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "catalog/cons.h"
#include "catalog/cons_check.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/iotscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"

// Reads a table's stored rows through a scan assembled directly here, and checks foreign keys
// without repeating a lookup that already succeeded. The walk passes the same record to its
// callback for every row, refilling the wanted cells each time. The key check keeps its state in
// the caller's DdlFkSeen: it tries the previous key, then the hash table, then check_fkey, and
// remembers only keys that passed. The stored bytes do not say which constraint they belong to, so
// a DdlFkSeen must not be shared between foreign keys.
void ddl_each_row(Table *t, const std::vector<int> &wanted, const std::function<void(Record *)> &fn) {
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  std::vector<int> cols;
  for (int c : wanted) {
    // One bad entry discards the whole list: {2, 99} on a five-column table reads every live
    // column, not just column 2.
    if (c < 0 || c >= t->field_num || t->fields[c].deleted) {
      cols.clear();
      break;
    }
    if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
  }
  if (cols.empty())
    for (int i = 0; i < t->field_num; i++)
      if (!t->fields[i].deleted) cols.push_back(i);
  MemCtx *ctx = &create_link_mem(curr_mem(), false)->head;
  Scan *scan = nullptr;
  char *ws = nullptr;
  try {
    const int n = static_cast<int>(cols.size());
    auto **tgts = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n + 1)));
    // Building the evaluators and the scan advances this counter, so starting at 0 measures the
    // workspace of this scan alone. The enclosing statement's value is put back on success and on
    // failure.
    const int32_t saved = ws_counter();
    set_ws_counter(0);
    try {
      for (int i = 0; i < n; i++) tgts[i] = make_field_val(ctx, t, cols[static_cast<size_t>(i)], 0, 0);
      if (t->table_type == TAB_IOT)
        scan = new (mc_alloc(ctx, sizeof(IotSeqScan)))
            IotSeqScan(ctx, t, tgts, n, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false, 0, 0);
      else
        scan = new (mc_alloc(ctx, sizeof(SeqScan))) SeqScan(ctx, t, tgts, n, nullptr, nullptr, false, false);
    } catch (...) {
      set_ws_counter(saved);
      throw;
    }
    const int32_t len = ws_counter();
    set_ws_counter(saved);
    ws = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));
    Record *rec = make_record(ctx, t->field_num);
    rec->col_num = static_cast<int16_t>(t->field_num);
    scan->init(ws);
    if (scan->begin(ws)) {
      while (scan->next(ws)) {
        ZPVar *vals = op_values(scan, ws);
        for (int i = 0; i < n; i++) {
          ZPVar &cell = rec->cols[cols[static_cast<size_t>(i)]];
          // A shallow copy: the data still belongs to the scan. Clearing buf, cap and the
          // ownership flag keeps the record from treating that memory as its own.
          std::memcpy(static_cast<void *>(&cell), &vals[i], sizeof(ZPVar));
          cell.buf = nullptr;
          cell.cap = 0;
          cell.flags2 = static_cast<uint8_t>(cell.flags2 & ~VAR2_OWNS_OBJ);
        }
        fn(rec);
      }
    }
    scan->stop(ws);
    scan->clean(ws);
  } catch (...) {
    if (scan != nullptr && ws != nullptr) {
      // A ZPEx raised by this cleanup is swallowed so that the caller receives the original error
      // and the context is still destroyed.
      try {
        scan->stop(ws);
        scan->clean(ws);
      } catch (const ZPEx &) {
      }
    }
    destroy_mem_ctx(ctx);
    throw;
  }
  destroy_mem_ctx(ctx);
}

namespace {

// The seen-key table's limits: at most this many slots (each 8 bytes), a
// table at most half full, and this much key text.
constexpr size_t kFkSeenSlotsMax = size_t{1} << 21;
// Each key costs its size plus a 4-byte length. At most 2^20 keys fit the slots, so this limit is
// reached first when keys average over 20 bytes.
constexpr size_t kFkSeenBytesMax = size_t{24} << 20;
// A window of lookups of which fewer than one in kFkSeenMinHit hits ends
// the table's use.
constexpr uint32_t kFkSeenWindow = 65536;
// With these values a window needs at least 65536 / 8 = 8192 hits for the table to stay in use.
constexpr uint32_t kFkSeenMinHit = 8;

uint32_t fk_seen_hash(const std::string &k) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : k) h = (h ^ ch) * 0x100000001b3ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool fk_seen_same(const DdlFkSeen &s, const DdlFkSeen::Slot &e, const std::string &k) {
  uint32_t len = 0;
  std::memcpy(&len, s.bytes.data() + (e.at - 1), sizeof len);
  return len == k.size() && std::memcmp(s.bytes.data() + (e.at - 1) + sizeof len, k.data(), len) == 0;
}

// The slot that holds k, or the empty one where it would go.
DdlFkSeen::Slot *fk_seen_find(DdlFkSeen &s, const std::string &k, uint32_t h) {
  // The mask needs a power-of-two slot count, and the probe ends only because empty slots remain.
  // The slots must be allocated before the call.
  const size_t mask = s.slots.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    DdlFkSeen::Slot &e = s.slots[i];
    if (e.at == 0 || (e.hash == h && fk_seen_same(s, e, k))) return &e;
  }
}

bool fk_seen_has(DdlFkSeen &s, const std::string &k) {
  if (s.off || s.used == 0) return false;
  // The answer is taken before the window test, which may free the slots.
  const bool hit = fk_seen_find(s, k, fk_seen_hash(k))->at != 0;
  s.hits += hit ? 1 : 0;
  if (++s.looks == kFkSeenWindow) {
    if (s.hits < kFkSeenWindow / kFkSeenMinHit) {
      s.off = true;
      // Swapping with an empty vector releases the memory, which clear() would not.
      std::vector<DdlFkSeen::Slot>().swap(s.slots);
      std::vector<char>().swap(s.bytes);
      s.used = 0;
    }
    s.looks = s.hits = 0;
  }
  return hit;
}

// Adds k (not held) unless the table is at its limits; the table doubles
// when it would be more than half full.
void fk_seen_add(DdlFkSeen &s, const std::string &k) {
  if (s.off || s.bytes.size() + k.size() + sizeof(uint32_t) > kFkSeenBytesMax) return;
  if (s.slots.empty()) s.slots.assign(1024, DdlFkSeen::Slot{0, 0});
  // With 1024 slots, 512 keys fit and the 513th doubles the table. At the slot limit the new key
  // is skipped, while held keys are still found.
  if (2 * (s.used + 1) > s.slots.size()) {
    if (s.slots.size() >= kFkSeenSlotsMax) return;
    std::vector<DdlFkSeen::Slot> old(s.slots.size() * 2, DdlFkSeen::Slot{0, 0});
    old.swap(s.slots);
    const size_t mask = s.slots.size() - 1;
    for (const DdlFkSeen::Slot &e : old) {
      if (e.at == 0) continue;
      // Held keys are distinct, so the stored hash is enough to place them again without comparing
      // bytes.
      size_t i = e.hash & mask;
      while (s.slots[i].at != 0) i = (i + 1) & mask;
      s.slots[i] = e;
    }
  }
  const uint32_t h = fk_seen_hash(k);
  DdlFkSeen::Slot *e = fk_seen_find(s, k, h);
  const auto len = static_cast<uint32_t>(k.size());
  e->hash = h;
  e->at = static_cast<uint32_t>(s.bytes.size() + 1);
  s.bytes.insert(s.bytes.end(), reinterpret_cast<const char *>(&len), reinterpret_cast<const char *>(&len) + sizeof len);
  s.bytes.insert(s.bytes.end(), k.begin(), k.end());
  s.used++;
}

}  // namespace

bool ddl_check_fkey_seen(DdlFkSeen &seen, Constraint *c, Table *t, Record *rec) {
  CheckFKey *f = fkey_of(c);
  if (fkey_index(f) == nullptr || f->ref_table_id == t->obj_id) return check_fkey(c, t, rec, nullptr, 'i');
  seen.key.clear();
  for (int i = 0; i < f->col_num; i++) {
    const int col = f->cols[i];
    if (col < 0 || col >= rec->col_num || var_is_null(&rec->cols[col])) return check_fkey(c, t, rec, nullptr, 'i');
    const ZPVar &v = rec->cols[col];
    const uint32_t len = v.len;
    // The length before each column keeps boundaries apart: ("ab", "c") and ("a", "bc") would
    // otherwise give the same bytes.
    seen.key.append(reinterpret_cast<const char *>(&len), sizeof len);
    seen.key.append(var_data(&v), len);
  }
  // Rows that share a key often lie together: the previous key first.
  if (seen.has_last && seen.key == seen.last) return true;
  const bool known = fk_seen_has(seen, seen.key);
  // A failed check returns or raises before anything is remembered, so a missing parent is never
  // recorded as found.
  if (!known && !check_fkey(c, t, rec, nullptr, 'i')) return false;
  seen.last = seen.key;
  seen.has_last = true;
  if (!known) fk_seen_add(seen, seen.key);
  return true;
}
