// The set-operation worker: see ej_setop.h.
#include "parallel/ej_setop.h"

#include <cstring>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/spill.h"
#include "storage/srow.h"

uint32_t ej_setop_row_hash(const SRow *row, int n, const TypeID *types) {
  int32_t h = 0;
  const int cols = srow_col_num(row);
  char buf[KEY_CANON_BUF];
  for (int j = 0; j < cols; j++) {
    if (srow_is_null(row, j)) {
      h = tag_hash(h, nullptr, 0);
      continue;
    }
    int len = 0;
    const char *d = srow_col(row, j, &len);
    const TypeID t = types != nullptr && j < n ? types[j] : 0;
    d = key_bytes_canon(t, d, &len, buf);  // len becomes that of the key bytes
    h = tag_hash(h, d, len);
  }
  return static_cast<uint32_t>(h);
}

uint32_t ej_setop_parti_buckets(uint64_t m) {
  const uint64_t b = m / 2 / 2;
  if (b < HASH_EMPTY_BUCKETS) return HASH_EMPTY_BUCKETS;
  return static_cast<uint32_t>(b > 0xFFFFFFFFu ? 0xFFFFFFFFu : b);
}

namespace {
// INTERSECT ALL and EXCEPT ALL entries: after the image, the left copies
// and the right rows that met the entry (two u32, unaligned).
constexpr int kCounts = 8;

void counts_get(const HashRow *e, uint32_t c[2]) {
  std::memcpy(c, e->body + srow_len(reinterpret_cast<const SRow *>(e->body)), sizeof(uint32_t) * 2);
}
void counts_set(HashRow *e, uint32_t left, uint32_t right) {
  const uint32_t c[2] = {left, right};
  std::memcpy(e->body + srow_len(reinterpret_cast<const SRow *>(e->body)), c, sizeof c);
}
}  // namespace

SetOperEj::SetOperEj(const EjCommon &c, SetOpT o, bool a, int producers1, int producers2, int n,
                     const TypeID *types)
    : DataEj(c),
      op(o),
      all(a),
      div(c.cons_num > 0 ? static_cast<uint32_t>(c.cons_num) : 1u),
      col_num(n > 0 ? n : 0) {
  tag = TAG_SETOPER_EJ;
  make_inputs(2, producers1);
  in_pipes[1].producers_left = producers2;
  if (col_num > 0) {
    col_types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * static_cast<size_t>(col_num)));
    if (types != nullptr) std::memcpy(col_types, types, sizeof(TypeID) * static_cast<size_t>(col_num));
  }
  for (int j = 0; j < col_num; j++)
    if (key_type_canon(col_types[j])) canon_cols = true;
}

uint32_t SetOperEj::bucket_of(uint32_t h) const {
  const uint32_t q = h / div;
  return parti_mode ? (q / static_cast<uint32_t>(parti_num)) % bucket_num : q % bucket_num;
}

// Contract: equal as ej_setop.h says, the mark bit of the first byte aside;
// with no FLOAT, DOUBLE or NUMERIC column (nothing to canonicalise) the images are
// compared byte for byte.
bool SetOperEj::same_row(const SRow *a, const SRow *b) const {
  if (!canon_cols) {
    const int la = srow_len(a);
    if (la != srow_len(b)) return false;
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    if ((pa[0] & ~1u) != (pb[0] & ~1u)) return false;
    return std::memcmp(pa + 1, pb + 1, static_cast<size_t>(la - 1)) == 0;
  }
  const int n = srow_col_num(a);
  if (n != srow_col_num(b)) return false;
  for (int j = 0; j < n; j++) {
    const bool an = srow_is_null(a, j);
    if (an != srow_is_null(b, j)) return false;
    if (an) continue;
    int la = 0, lb = 0;
    const char *da = srow_col(a, j, &la);
    const char *db = srow_col(b, j, &lb);
    if (!key_bytes_agree(j < col_num ? col_types[j] : 0, da, la, db, lb)) return false;
  }
  return true;
}

HashRow *SetOperEj::find(const SRow *row, uint32_t h) const {
  for (HashRow *e = buckets[bucket_of(h)]; e != nullptr; e = e->next)
    if (e->hash == h && same_row(reinterpret_cast<const SRow *>(e->body), row)) return e;
  return nullptr;
}

uint32_t SetOperEj::next_row(int input, const SRow *&row) {
  uint32_t h = 0;
  row = get_srow(input, h);
  // The hash is computed here rather than taken as received: the table
  // then never depends on how a producer hashed.
  return row != nullptr ? ej_setop_row_hash(row, col_num, col_types) : 0;
}

// Contract: in memory a row equal to an entry is dropped (with copies
// counted, it adds a left copy) and any other becomes an entry (the first
// HASH_SMALL_ROWS from the store's arena, later ones from shared blocks);
// the first refusal starts partition mode, after which every row goes to
// its partition's left file, duplicates left for the partition's load.
void SetOperEj::add_hash_row(const SRow *row, uint32_t h) {
  if (!parti_mode) {
    if (HashRow *e = find(row, h)) {
      if (copies()) {
        uint32_t c[2];
        counts_get(e, c);
        counts_set(e, c[0] + 1, c[1]);
      }
      return;
    }
    const int len = srow_len(row);
    HashRow *e = hash_entry_alloc(&store, held, HASH_ENTRY_HDR + len + (copies() ? kCounts : 0));
    if (e != nullptr) {
      std::memcpy(e->body, row, static_cast<size_t>(len));
      e->body[0] = static_cast<char>(e->body[0] & ~1);
      if (copies()) counts_set(e, 1, 0);
      e->hash = h;
      HashRow *&head = buckets[bucket_of(h)];
      e->next = head;
      head = e;
      held++;
      return;
    }
    start_parti_mode();
  }
  HashParti &pt = partis[(h / div) % static_cast<uint32_t>(parti_num)];
  spill_put(pt.build, h, row);
  pt.build_rows++;
}

// Contract: the first entry equal to the row is marked (and, with copies
// counted, meets one more right row); a row equal to none changes nothing.
void SetOperEj::mark_hash_row(const SRow *row, uint32_t h) {
  HashRow *e = find(row, h);
  if (e == nullptr) return;
  hrow_mark(e);
  if (copies()) {
    uint32_t c[2];
    counts_get(e, c);
    counts_set(e, c[0], c[1] + 1);
  }
}

// Contract: P = hash_parti_num (16 outside 1 to 256) partitions with a left
// and a right file each; every entry held goes to the left file of its
// partition (with copies counted, once per left copy); the entries' memory
// and the bucket array are returned at once.
void SetOperEj::start_parti_mode() {
  parti_num = hash_parti_num >= 1 && hash_parti_num <= 256 ? hash_parti_num : 16;
  partis = hash_partis_create(parti_num, true);
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      HashParti &pt = partis[(e->hash / div) % static_cast<uint32_t>(parti_num)];
      uint32_t c[2] = {1, 0};
      if (copies()) counts_get(e, c);
      for (uint32_t i = 0; i < c[0]; i++) {
        spill_put(pt.build, e->hash, reinterpret_cast<const SRow *>(e->body));
        pt.build_rows++;
      }
    }
  free_sga_mems(&store);
  mc_free(buckets);
  buckets = nullptr;
  bucket_num = 0;
  held = 0;
  parti_mode = 1;
}

void SetOperEj::prepare_right_data() {
  for (;;) {
    const SRow *row = nullptr;
    const uint32_t h = next_row(2, row);
    if (row == nullptr) break;
    HashParti &pt = partis[(h / div) % static_cast<uint32_t>(parti_num)];
    spill_put(pt.probe, h, row);
    pt.probe_rows++;
  }
  hash_partis_release(partis, parti_num);
}

// Contract: all hash memory is returned, then partition k's left rows are
// loaded into ej_setop_parti_buckets chains from shared blocks, a row equal
// to an entry dropped (or counted); a refusal returns the memory and raises
// 64 at level 3. For INTERSECT and EXCEPT the right file then marks them.
void SetOperEj::load_parti(int k) {
  free_sga_mems(&store);
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  cur_parti = k;
  HashParti &pt = partis[k];
  bucket_num = ej_setop_parti_buckets(static_cast<uint64_t>(pt.build_rows));
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
  vf_seek(pt.build, 0, 0);
  uint32_t h = 0;
  uint32_t n = 0;
  while (spill_get(pt.build, &h, &parti_buf)) {
    if ((++n & 0x3FF) == 0) check_stop();
    const auto *row = reinterpret_cast<const SRow *>(var_data(&parti_buf));
    if (HashRow *e = find(row, h)) {
      if (copies()) {
        uint32_t c[2];
        counts_get(e, c);
        counts_set(e, c[0] + 1, c[1]);
      }
      continue;
    }
    const int len = static_cast<int>(parti_buf.len);
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&store, HASH_ENTRY_HDR + len + (copies() ? kCounts : 0)));
    if (e == nullptr) {
      free_sga_mems(&store);
      zp_raise(3, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, row, static_cast<size_t>(len));
    e->body[0] = static_cast<char>(e->body[0] & ~1);
    if (copies()) counts_set(e, 1, 0);
    e->hash = h;
    HashRow *&head = buckets[bucket_of(h)];
    e->next = head;
    head = e;
  }
  vf_release_buff(pt.build);
  if (op == SETOPT_UNION) return;
  vf_seek(pt.probe, 0, 0);
  while (spill_get(pt.probe, &h, &parti_buf)) {
    if ((++n & 0x3FF) == 0) check_stop();
    mark_hash_row(reinterpret_cast<const SRow *>(var_data(&parti_buf)), h);
  }
  vf_release_buff(pt.probe);
}

// Contract: UNION returns every entry once, INTERSECT the marked ones and
// EXCEPT the unmarked ones; with copies counted min(m, n) and max(m - n, 0)
// times. Each goes out as its image, the mark bit cleared; the buckets are
// emptied.
void SetOperEj::emit_table(char *ws) {
  uint32_t steps = 0;
  for (uint32_t b = 0; b < bucket_num; b++) {
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      uint32_t times;
      if (copies()) {
        uint32_t c[2];
        counts_get(e, c);
        times = op == SETOPT_INTERSECT ? (c[0] < c[1] ? c[0] : c[1]) : (c[0] > c[1] ? c[0] - c[1] : 0);
      } else {
        const bool marked = hrow_marked(e);
        times = op == SETOPT_UNION || (op == SETOPT_INTERSECT) == marked ? 1 : 0;
      }
      if (times == 0) continue;
      e->body[0] = static_cast<char>(e->body[0] & ~1);
      const auto *row = reinterpret_cast<const SRow *>(e->body);
      const int len = srow_len(row);
      for (uint32_t i = 0; i < times; i++) {
        if ((++steps & 0x3FFF) == 0) check_stop();
        eject_srow(ws, row, len);
      }
    }
    buckets[b] = nullptr;
  }
}

// Contract: UNION ALL hands on input 1 and then input 2 unchanged. The
// other forms build the table from input 1 (UNION: and input 2); when it
// stays empty INTERSECT and EXCEPT set stop_early and never read input 2.
// Otherwise input 2 marks the entries (in memory) or is spilled by
// partition, and the table (or each partition in turn) is emitted.
void SetOperEj::execute(char *ws) {
  init_sga_ctl(&store);
  store_ready = 1;
  if (op == SETOPT_UNION && all) {
    for (int input = 1; input <= 2; input++)
      for (;;) {
        // The inputs come hashed (routed by the row hash), though the hash
        // is of no use here.
        uint32_t h = 0;
        const SRow *row = get_srow(input, h);
        if (row == nullptr) break;
        eject_srow(ws, row, srow_len(row));
      }
    end_eject();
    trace_end(rows_out);
    return;
  }
  bucket_num = SETOP_EJ_MEM_BUCKETS;
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
  for (int input = 1; input <= (op == SETOPT_UNION ? 2 : 1); input++)
    for (;;) {
      const SRow *row = nullptr;
      const uint32_t h = next_row(input, row);
      if (row == nullptr) break;
      add_hash_row(row, h);
    }
  if (!parti_mode && held == 0) {
    if (op != SETOPT_UNION) stop_early = 1;
  } else if (!parti_mode) {
    if (op != SETOPT_UNION)
      for (;;) {
        const SRow *row = nullptr;
        const uint32_t h = next_row(2, row);
        if (row == nullptr) break;
        mark_hash_row(row, h);
      }
    emit_table(ws);
  } else {
    hash_partis_release(partis, parti_num);
    if (op != SETOPT_UNION) prepare_right_data();
    for (int k = 0; k < parti_num; k++) {
      load_parti(k);
      emit_table(ws);
    }
  }
  end_eject();
  trace_end(rows_out);
}

void SetOperEj::clear(char *ws) {
  if (store_ready) free_sga_mems(&store);
  store_ready = 0;
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  bucket_num = 0;
  var_free(&parti_buf);
  parti_buf = ZPVar{};
  if (partis != nullptr) hash_partis_drop(partis, parti_num);
  parti_mode = 0;
  parti_num = 0;
  held = 0;
  DataEj::clear(ws);
}
