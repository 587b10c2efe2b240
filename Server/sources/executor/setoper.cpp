// UNION, INTERSECT and EXCEPT: see setoper.h.
#include "executor/setoper.h"

#include <cstring>

#include "catalog/cscan.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/prun.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace {

HashRow *const SETOP_BEFORE_FIRST = reinterpret_cast<HashRow *>(~uintptr_t{0});

// Turns every composite cell of the row into its packed bytes, the form
// its stored image holds, so that hashing and comparing cells agree with
// hashing and comparing images.
void setop_pack_row(ZPVar *values, int n) {
  for (int j = 0; j < n; j++)
    if (values[j].flags & VAR_OBJECT) hash_pack_composite(&values[j]);  // only an object cell is rewritten
}

// Unpacks a held image into the own values as srow2vars does (a value
// longer than 8 bytes points into the image, a shorter one is copied into
// the cell), with the header decoded once and a cell that owns no object
// cleared in line: every returned row goes through here.
void setop_unpack(const SRow *row, ZPVar *vals) {
  SRowCols c;
  srow_cols_open(row, &c);
  for (int i = 0; i < c.n; i++) {
    ZPVar *v = &vals[i];
    exec_clear_cell(v);
    int len = 0;
    const char *d = srow_cols_get(&c, i, &len);
    if (d != nullptr) put_ref_over(v, d, static_cast<uint32_t>(len));
  }
}

// The type of column j of the operation: that of the leftmost input's
// target (a nested set operation has its left input's columns); 0 when it
// is not known, which keeps the column's bytes as they are.
TypeID setop_col_type(const Scan *left, int j) {
  while (left != nullptr && left->tag == TAG_SET_OPER) left = static_cast<const SetOper *>(left)->left;
  if (left == nullptr || left->targets == nullptr || j >= left->target_num || left->targets[j] == nullptr) return 0;
  return left->targets[j]->type;
}

// Whether some column is compared through key_bytes_canon (a FLOAT, DOUBLE
// or NUMERIC column): then images are compared column by column.
bool setop_needs_canon(const TypeID *types, int n) {
  for (int j = 0; j < n; j++)
    if (key_type_canon(types[j])) return true;
  return false;
}

// The row hash over value cells: the key bytes (key_bytes_canon) of every
// non-NULL column, chained from 0; NULL columns add nothing. canon: some
// column is one key_bytes_canon may rewrite; without one every column is
// hashed by its bytes as they are, which is the same hash.
uint32_t setop_cells_hash(const TypeID *types, bool canon, const ZPVar *values, int n) {
  int32_t h = 0;
  if (canon) {
    for (int j = 0; j < n; j++) h = hash_value_key(h, &values[j], types[j]);
  } else {
    for (int j = 0; j < n; j++) {
      const ZPVar *v = &values[j];
      h = var_is_null(v) ? tag_hash(h, nullptr, 0) : tag_hash(h, var_data(v), static_cast<int>(v->len));
    }
  }
  return static_cast<uint32_t>(h);
}

// The same hash over a stored image's columns (a NULL column has no bytes).
uint32_t setop_image_hash(const TypeID *types, const SRow *row) {
  int32_t h = 0;
  int n = srow_col_num(row);
  char buf[KEY_CANON_BUF];
  for (int j = 0; j < n; j++) {
    if (srow_is_null(row, j)) {
      h = tag_hash(h, nullptr, 0);
      continue;
    }
    int len = 0;
    const char *d = srow_col(row, j, &len);
    d = key_bytes_canon(types[j], d, &len, buf);  // len becomes that of the key bytes
    h = tag_hash(h, d, len);
  }
  return static_cast<uint32_t>(h);
}

// Whether the n cells equal the stored row column by column: both NULL, or
// both not NULL with the same length and key bytes (canon as for
// setop_cells_hash: without such a column, the same length and bytes). The
// row's header is decoded once.
bool setop_cells_equal(const TypeID *types, bool canon, const SRow *row, const ZPVar *values, int n) {
  SRowCols c;
  srow_cols_open(row, &c);
  for (int j = 0; j < n; j++) {
    const ZPVar *v = &values[j];
    int len = 0;
    const char *d = srow_cols_get(&c, j, &len);
    if ((d == nullptr) != var_is_null(v)) return false;
    if (d == nullptr) continue;
    const int vl = static_cast<int>(v->len);
    if (canon) {
      if (!key_bytes_agree(types[j], d, len, var_data(v), vl)) return false;
    } else if (len != vl || (len != 0 && std::memcmp(d, var_data(v), static_cast<size_t>(len)) != 0)) {
      return false;
    }
  }
  return true;
}

// Whether two images are identical, the mark bit of a held entry aside;
// with a FLOAT, DOUBLE or NUMERIC column, whether they agree column by
// column by their key bytes (canon: some column is one of those).
bool setop_images_equal(const TypeID *types, bool canon, const SRow *a, const SRow *b) {
  if (canon) {
    const int n = srow_col_num(a);
    if (n != srow_col_num(b)) return false;
    for (int j = 0; j < n; j++) {
      const bool an = srow_is_null(a, j);
      if (an != srow_is_null(b, j)) return false;
      if (an) continue;
      int la = 0, lb = 0;
      const char *da = srow_col(a, j, &la);
      const char *db = srow_col(b, j, &lb);
      if (!key_bytes_agree(types[j], da, la, db, lb)) return false;
    }
    return true;
  }
  int la = srow_len(a);
  if (la != srow_len(b)) return false;
  const auto *pa = srow_bytes(a);
  const auto *pb = srow_bytes(b);
  if ((pa[0] & ~1u) != (pb[0] & ~1u)) return false;
  return std::memcmp(pa + 1, pb + 1, static_cast<size_t>(la - 1)) == 0;
}

// INTERSECT ALL and EXCEPT ALL hold each distinct row once, with two counts
// after its image: the left copies and the right rows that met it.
constexpr int kCopyCounts = 8;

uint32_t *setop_counts(HashRow *e) {
  return reinterpret_cast<uint32_t *>(e->body + srow_len(hash_row_srow(e)));
}

void setop_counts_get(HashRow *e, uint32_t *left, uint32_t *right) {
  uint32_t c[2];
  std::memcpy(c, setop_counts(e), sizeof c);
  *left = c[0];
  *right = c[1];
}

void setop_counts_set(HashRow *e, uint32_t left, uint32_t right) {
  const uint32_t c[2] = {left, right};
  std::memcpy(setop_counts(e), c, sizeof c);
}

// How many times a held entry is returned: once for the distinct forms
// (when the operation keeps it); with copies counted, min(m, n) for
// INTERSECT ALL and max(m - n, 0) for EXCEPT ALL, m the left copies and n
// the right rows that met it.
uint32_t setop_out_count(HashRow *e, SetOpT op, bool copies) {
  if (!copies)
    return (op == SETOPT_UNION || (op == SETOPT_INTERSECT && hrow_marked(e)) ||
            (op == SETOPT_EXCEPT && !hrow_marked(e)))
               ? 1
               : 0;
  uint32_t m = 0, n = 0;
  setop_counts_get(e, &m, &n);
  if (op == SETOPT_INTERSECT) return m < n ? m : n;
  return m > n ? m - n : 0;
}

// A zeroed table of n buckets with their signatures, from the current
// context.
void setop_alloc_buckets(SetOperState *s, uint32_t n) {
  s->bucket_num = n;
  s->slots = static_cast<HashSlot *>(mc_alloc0(curr_mem(), sizeof(HashSlot) * n));
}

void setop_free_buckets(SetOperState *s) {
  if (s->slots) mc_free(s->slots);
  s->slots = nullptr;
  s->bucket_num = 0;
}

// The chain that may hold an entry of hash h: null when no entry of the
// bucket has h's signature bit, so that most rows that meet nothing read
// no entry at all.
HashRow *setop_chain(const SetOperState *s, uint32_t h) {
  const HashSlot &sl = s->slots[h % s->bucket_num];
  return (sl.sig & hash_sig_bit(h)) ? sl.head : nullptr;
}

// Pushes the entry, of hash h, at the front of its bucket's chain.
void setop_push(SetOperState *s, HashRow *e, uint32_t h) {
  HashSlot &sl = s->slots[h % s->bucket_num];
  e->hash = h;
  e->next = sl.head;
  sl.head = e;
  sl.sig |= hash_sig_bit(h);
}

// How many buckets ahead a walk over the whole table asks for the head
// entry of a chain, so that reading it does not wait on memory.
constexpr uint32_t kWalkAhead = 8;

void setop_walk_ahead(const SetOperState *s, uint32_t b) {
  if (b + kWalkAhead < s->bucket_num) __builtin_prefetch(s->slots[b + kWalkAhead].head);
}

// Empties the own values (owned buffers and objects freed, cells zeroed).
void setop_release_values(ZPVar *values, int n) {
  if (!values) return;
  for (int j = 0; j < n; j++) {
    var_free(&values[j]);
    std::memset(static_cast<void *>(&values[j]), 0, sizeof(ZPVar));
  }
}

// Frees what a pass built: held entries, buckets, result list, the spilled
// right row and every partition file.
void setop_release_table(SetOperState *s) {
  free_sga_mems(&s->store);
  setop_free_buckets(s);
  s->out_list = nullptr;
  s->cursor = nullptr;
  s->repeat = 0;
  var_free(&s->right_img);
  std::memset(static_cast<void *>(&s->right_img), 0, sizeof(ZPVar));
  s->right_row = nullptr;
  hash_partis_drop(s->partis, s->parti_num);
  s->parti_mode = 0;
  s->parti_num = 0;
  s->cur_parti = -1;
  s->held = 0;
}

// Links the entries the operation returns in bucket order (each chain in
// chain order) and clears every bucket; the cursor goes before the first.
void setop_link_result(SetOperState *s, SetOpT op, bool copies) {
  HashRow *head = nullptr, *tail = nullptr;
  for (uint32_t b = 0; b < s->bucket_num; b++) {
    setop_walk_ahead(s, b);
    HashRow *e = s->slots[b].head;
    s->slots[b] = HashSlot{};
    while (e) {
      HashRow *nx = e->next;
      if (setop_out_count(e, op, copies) > 0) {
        e->next = nullptr;
        if (tail) tail->next = e;
        else head = e;
        tail = e;
      }
      e = nx;
    }
  }
  s->out_list = head;
  s->cursor = SETOP_BEFORE_FIRST;
  s->repeat = 0;
}

}  // namespace

SetOper::SetOper(MemCtx *, Scan *l, Scan *r, SetOpT o, bool a, uint16_t step, uint16_t step2)
    : Scan(TAG_SET_OPER, sizeof(SetOperState)), left(l), right(r), op(o), all(a) {
  target_num = l ? l->target_num : 0;
  step_no = step;
  input_no = step2;
}

void SetOper::init(char *ws) {
  SetOperState *s = so_state(ws);
  values_free(s->own, target_num);
  var_free(&s->right_img);
  if (s->col_types) mc_free(s->col_types);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  init_sga_ctl(&s->store);
  s->cur_parti = -1;
  s->own = values_alloc(target_num);
  s->op.values = s->own;
  s->col_types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * static_cast<size_t>(target_num + 1)));
  for (int j = 0; j < target_num; j++) s->col_types[j] = setop_col_type(left, j);
  s->canon = setop_needs_canon(s->col_types, target_num);
  if (left) left->init(ws);
  if (right) right->init(ws);
}

// Contract: in memory a row equal to an entry of its chain is dropped (when
// copies are counted, it adds one to the entry's left copies) and any other
// becomes an entry (the first HASH_SMALL_ROWS from the store's arena); the
// first refusal of the store moves the held entries and this and every
// later row to the left partition files, where duplicates are dropped (or
// counted) when each partition is loaded. Composite cells are packed first.
void SetOper::add_hash_row(char *ws, ZPVar *values) {
  SetOperState *s = so_state(ws);
  const int n = target_num;
  setop_pack_row(values, n);
  const uint32_t h = setop_cells_hash(s->col_types, s->canon, values, n);
  const bool copies = keeps_copies();
  int dlen = 0, hlen = 0;
  if (!s->parti_mode) {
    for (HashRow *e = setop_chain(s, h); e; e = e->next)
      if (e->hash == h && setop_cells_equal(s->col_types, s->canon, hash_row_srow(e), values, n)) {
        if (copies) {
          uint32_t m = 0, r = 0;
          setop_counts_get(e, &m, &r);
          setop_counts_set(e, m + 1, r);
        }
        return;
      }
    dlen = count_vars_len(values, n);  // a duplicate never gets this far: no image is sized for it
    hlen = srow_header_len(n, dlen);
    HashRow *e = hash_entry_alloc(&s->store, s->held, HASH_ENTRY_HDR + hlen + dlen + (copies ? kCopyCounts : 0));
    if (e) {
      build_srow(values, n, e->body, hlen, dlen);
      if (copies) setop_counts_set(e, 1, 0);
      setop_push(s, e, h);
      s->held++;
      return;
    }
    start_parti_mode(ws, s->held);
  } else {
    dlen = count_vars_len(values, n);
    hlen = srow_header_len(n, dlen);
  }
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(hlen + dlen)));
  build_srow(values, n, tmp, hlen, dlen);
  HashParti &pt = s->partis[h % static_cast<uint32_t>(s->parti_num)];
  spill_put(pt.build, h, reinterpret_cast<SRow *>(tmp));
  pt.build_rows++;
  mc_free(tmp);
}

void SetOper::mark_hash_row(char *ws, ZPVar *values) {
  SetOperState *s = so_state(ws);
  const int n = target_num;
  setop_pack_row(values, n);
  const uint32_t h = setop_cells_hash(s->col_types, s->canon, values, n);
  for (HashRow *e = setop_chain(s, h); e; e = e->next) {
    if (e->hash == h && setop_cells_equal(s->col_types, s->canon, hash_row_srow(e), values, n)) {
      meet_entry(e);
      return;
    }
  }
}

void SetOper::mark_hash_row(char *ws, SRow *image, unsigned hash) {
  SetOperState *s = so_state(ws);
  for (HashRow *e = setop_chain(s, hash); e; e = e->next) {
    if (e->hash == hash && setop_images_equal(s->col_types, s->canon, hash_row_srow(e), image)) {
      meet_entry(e);
      return;
    }
  }
}

void SetOper::meet_entry(HashRow *e) const {
  hrow_mark(e);
  if (!keeps_copies()) return;
  uint32_t m = 0, r = 0;
  setop_counts_get(e, &m, &r);
  setop_counts_set(e, m, r + 1);
}

bool SetOper::check_exist(char *ws, SRow *image, unsigned hash) {
  SetOperState *s = so_state(ws);
  for (HashRow *e = setop_chain(s, hash); e; e = e->next)
    if (e->hash == hash && setop_images_equal(s->col_types, s->canon, hash_row_srow(e), image)) return true;
  return false;
}

// Contract: the held entries, bucket by bucket and chain by chain, go to
// the left file of their hash's partition (with copies counted, an entry
// once per left copy); they and the buckets stay in memory until the first
// partition is loaded.
void SetOper::start_parti_mode(char *ws, unsigned long long) {
  SetOperState *s = so_state(ws);
  int p = hash_parti_num;
  s->partis = hash_partis_create(p, true);
  if (keeps_copies()) {
    for (uint32_t b = 0; b < s->bucket_num; b++)
      for (HashRow *e = s->slots[b].head; e; e = e->next) {
        uint32_t m = 0, r = 0;
        setop_counts_get(e, &m, &r);
        HashParti &pt = s->partis[e->hash % static_cast<uint32_t>(p)];
        for (uint32_t i = 0; i < m; i++) {
          spill_put(pt.build, e->hash, hash_row_srow(e));
          pt.build_rows++;
        }
      }
  } else {
    for (uint32_t b = 0; b < s->bucket_num; b++) {
      setop_walk_ahead(s, b);
      for (HashRow *e = s->slots[b].head; e; e = e->next) {
        HashParti &pt = s->partis[e->hash % static_cast<uint32_t>(p)];
        spill_put(pt.build, e->hash, hash_row_srow(e));
        pt.build_rows++;
      }
    }
  }
  s->parti_mode = 1;
  s->parti_num = p;
}

// Contract: every right row goes, as its image with the image's hash, to
// the right file of its partition; the right input is stopped at the end.
void SetOper::prepare_right_data(char *ws) {
  SetOperState *s = so_state(ws);
  const int n = target_num;
  if (right->begin(ws)) {
    while (right->next(ws)) {
      ZPVar *values = op_values(right, ws);
      setop_pack_row(values, n);
      int len = 0;
      SRow *img = make_srow(values, n, len);
      if (!img) zp_raise(3, ERR_MEM_ALLOC);
      const uint32_t h = setop_image_hash(s->col_types, img);
      HashParti &pt = s->partis[h % static_cast<uint32_t>(s->parti_num)];
      spill_put(pt.probe, h, img);
      pt.probe_rows++;
      mc_free(img);
    }
  }
  right->stop(ws);
}

// Contract: a table of n / 2 buckets (at least 10) holds the distinct images
// of the file (with copies counted, each with the number of its records);
// every entry comes from the store's shared blocks, whose refusal frees the
// store and raises 64 (a partition is not split further).
void SetOper::load_left_rows(char *ws, VFile *file, unsigned n) {
  SetOperState *s = so_state(ws);
  setop_alloc_buckets(s, hash_parti_buckets(n));
  const bool copies = keeps_copies();
  vf_seek(file, 0, 0);
  ZPVar img{};
  uint32_t h = 0;
  while (spill_get(file, &h, &img)) {
    const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
    HashRow *found = nullptr;
    for (HashRow *e = setop_chain(s, h); e && !found; e = e->next)
      if (e->hash == h && setop_images_equal(s->col_types, s->canon, hash_row_srow(e), row)) found = e;
    if (found) {
      if (copies) {
        uint32_t m = 0, r = 0;
        setop_counts_get(found, &m, &r);
        setop_counts_set(found, m + 1, r);
      }
      continue;
    }
    const int len = HASH_ENTRY_HDR + static_cast<int>(img.len) + (copies ? kCopyCounts : 0);
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&s->store, len));
    if (!e) {
      var_free(&img);
      free_sga_mems(&s->store);
      zp_raise(3, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, row, img.len);
    if (copies) setop_counts_set(e, 1, 0);
    setop_push(s, e, h);
  }
  var_free(&img);
  vf_release_buff(file);
}

void SetOper::load_parti(char *ws, int parti) {
  SetOperState *s = so_state(ws);
  free_sga_mems(&s->store);
  setop_free_buckets(s);
  s->cur_parti = parti;
  HashParti &pt = s->partis[parti];
  load_left_rows(ws, pt.build, static_cast<unsigned>(pt.build_rows) / 2);
  if (op == SETOPT_INTERSECT || op == SETOPT_EXCEPT) {
    vf_seek(pt.probe, 0, 0);
    uint32_t h = 0;
    while (spill_get(pt.probe, &h, &s->right_img)) {
      s->right_row = reinterpret_cast<SRow *>(const_cast<char *>(var_data(&s->right_img)));
      mark_hash_row(ws, s->right_row, h);
    }
    s->right_row = nullptr;
    vf_release_buff(pt.probe);
  }
  setop_link_result(s, op, keeps_copies());
}

// Contract: UNION ALL begins the left input only (the right one after the
// left ends, or at once when the left has no rows). Every other form reads
// the inputs into the table; INTERSECT and EXCEPT with no left row never
// begin the right input. A begin without stop first stops as stop does, so
// it starts afresh.
bool SetOper::begin(char *ws) {
  SetOperState *s = so_state(ws);
  s->op.rows = 0;
  if (!s->own) s->own = values_alloc(target_num);
  stop(ws);
  s->op.values = s->own;
  if (op == SETOPT_UNION && all) {
    if (left->begin(ws)) {
      s->stream = 1;
      return true;
    }
    left->stop(ws);
    s->stream = 2;
    return right->begin(ws);
  }
  setop_alloc_buckets(s, kMemBuckets);
  if (left->begin(ws))
    while (left->next(ws)) add_hash_row(ws, op_values(left, ws));
  left->stop(ws);
  if (op == SETOPT_UNION) {
    if (right->begin(ws))
      while (right->next(ws)) add_hash_row(ws, op_values(right, ws));
    right->stop(ws);
  }
  if (s->held == 0) return false;
  if (s->parti_mode) {
    hash_partis_release(s->partis, s->parti_num);
    if (op == SETOPT_INTERSECT || op == SETOPT_EXCEPT) prepare_right_data(ws);
    hash_partis_release(s->partis, s->parti_num);
    load_parti(ws, 0);
    return true;
  }
  if (op == SETOPT_INTERSECT || op == SETOPT_EXCEPT) {
    if (right->begin(ws))
      while (right->next(ws)) mark_hash_row(ws, op_values(right, ws));
    right->stop(ws);
  }
  setop_link_result(s, op, keeps_copies());
  return true;
}

bool SetOper::next(char *ws) {
  SetOperState *s = so_state(ws);
  if (!row_step(ws)) return false;
  if (op == SETOPT_UNION && all) {
    if (s->stream == 1) {
      if (left->next(ws)) {
        s->op.values = op_values(left, ws);
        return true;
      }
      left->stop(ws);
      s->stream = 2;
      if (!right->begin(ws)) {
        right->stop(ws);
        s->stream = 0;
      }
    }
    if (s->stream == 2) {
      if (right->next(ws)) {
        s->op.values = op_values(right, ws);
        return true;
      }
      right->stop(ws);
      s->stream = 0;
    }
    setop_release_values(s->own, target_num);
    s->op.values = s->own;
    return false;
  }
  for (;;) {
    HashRow *e = nullptr;
    if (s->repeat > 0) {
      e = s->cursor;
      s->repeat--;
    } else {
      e = s->cursor == SETOP_BEFORE_FIRST ? s->out_list : (s->cursor ? s->cursor->next : nullptr);
      s->cursor = e;
      if (e) s->repeat = setop_out_count(e, op, keeps_copies()) - 1;
    }
    if (e) {
      setop_unpack(hash_row_srow(e), s->own);
      s->op.values = s->own;
      return true;
    }
    if (s->parti_mode && s->cur_parti < s->parti_num - 1) {
      load_parti(ws, s->cur_parti + 1);
      continue;
    }
    setop_release_values(s->own, target_num);
    s->op.values = s->own;
    return false;
  }
}

void SetOper::pause(char *ws) {
  SetOperState *s = so_state(ws);
  if (s->stream == 1) left->pause(ws);
  else if (s->stream == 2) right->pause(ws);
}

void SetOper::stop(char *ws) {
  SetOperState *s = so_state(ws);
  if (s->stream == 1) left->stop(ws);
  else if (s->stream == 2) right->stop(ws);
  s->stream = 0;
  setop_release_table(s);
}

void SetOper::clean(char *ws) {
  SetOperState *s = so_state(ws);
  if (left) left->clean(ws);
  if (right) right->clean(ws);
  var_free(&s->right_img);
  std::memset(static_cast<void *>(&s->right_img), 0, sizeof(ZPVar));
  values_free(s->own, target_num);
  s->op.values = nullptr;
  if (s->col_types) mc_free(s->col_types);
  s->col_types = nullptr;
}

// Contract (parallel form): both inputs spread their rows by the hash of the
// whole row, each column hashed by its canonical bytes under the
// operation's column types (handed to them as their routing keys), so rows
// the operation holds equal meet in one worker; one set-operation worker on
// every PE, told the same column types. The type keys live until the
// workers are created: each copies what it needs.
int SetOper::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
                 int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const int n = target_num;
  auto **types = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *) * static_cast<size_t>(n > 0 ? n : 1)));
  struct Free {
    Eval **t;
    int n;
    ~Free() {
      for (int j = 0; j < n; j++)
        if (t[j] != nullptr) mc_free(t[j]);
      mc_free(t);
    }
  } free_types{types, n};
  for (int j = 0; j < n; j++) types[j] = make_scan_data(curr_mem(), this, j, setop_col_type(left, j));
  int nl = run_child(left, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_ROW_HASH, n, types, start);
  int nr = run_child(right, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_ROW_HASH, n, types, start);
  rmc_cre_setoper_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no, static_cast<uint8_t>(mode),
                     pe_num, pes, consumer, parent_key_num, parent_keys, n, types, nullptr, op, all, nl, nr);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
