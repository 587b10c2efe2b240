// DISTINCT: see distinct.h.
#include "executor/distinct.h"

#include <cstring>

#include "catalog/cscan.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/ejcreate_iface.h"
#include "executor/seqscan.h"
#include "executor/hashtab.h"
#include "executor/prun.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace {

HashRow *const BEFORE_FIRST = reinterpret_cast<HashRow *>(~uintptr_t{0});

// The result type of key column j.
TypeID key_type(Eval *const *exprs, int j) { return exprs[j] != nullptr ? exprs[j]->type : 0; }

// Whether any of the first k columns is compared through key_bytes_canon.
bool keys_need_canon(Eval *const *exprs, int k) {
  for (int j = 0; j < k; j++)
    if (key_type_canon(key_type(exprs, j))) return true;
  return false;
}

// Whether two stored rows agree on their first k columns (whole images when
// every column is a key column and none needs a canonical form).
bool rows_agree(const SRow *a, const SRow *b, int k, Eval *const *exprs, bool canon) {
  int n = srow_col_num(a);
  if (k >= n && !canon) {
    int la = srow_len(a);
    return la == srow_len(b) && std::memcmp(a, b, static_cast<size_t>(la)) == 0;
  }
  if (k > n) k = n;
  for (int j = 0; j < k; j++) {
    bool an = srow_is_null(a, j);
    if (an != srow_is_null(b, j)) return false;
    if (an) continue;
    int la = 0, lb = 0;
    const char *da = srow_col(a, j, &la);
    const char *db = srow_col(b, j, &lb);
    if (!key_bytes_agree(key_type(exprs, j), da, la, db, lb)) return false;
  }
  return true;
}

// The hash of a stored row's first k columns: tag_hash over each column's
// key bytes (key_bytes_canon), NULL adding the empty value. For a value
// held in the cell itself these are the cell's bytes (hash_value_key);
// a large value that the cell only points at (an array or JSON value made
// by an expression) and a composite value are hashed by the bytes the row
// holds for them, which equal values share.
int32_t hash_row_keys(const SRow *row, int k, Eval *const *exprs) {
  int32_t h = 0;
  for (int j = 0; j < k; j++) {
    if (srow_is_null(row, j)) {
      h = tag_hash(h, nullptr, 0);
      continue;
    }
    int len = 0;
    const char *d = srow_col(row, j, &len);
    char buf[KEY_CANON_BUF];
    d = key_bytes_canon(key_type(exprs, j), d, &len, buf);  // len becomes that of the key bytes
    h = tag_hash(h, d, len);
  }
  return h;
}

}  // namespace

uint32_t Distinct::buckets_of(double estimate) {
  if (!(estimate >= 200)) return 200;
  if (estimate >= 1048576) return 1048576;
  return static_cast<uint32_t>(estimate);
}

Distinct::Distinct(MemCtx *, Scan *in, Eval **ex, int n, uint32_t buckets, uint16_t step, uint16_t step2, int k)
    : Scan(TAG_DISTINCT, sizeof(DistinctState)),
      child(in),
      exprs(ex),
      key_num(k),
      bucket_num(buckets_of(static_cast<double>(buckets))) {
  target_num = n;
  step_no = step;
  input_no = step2;
}

void Distinct::init(char *ws) {
  DistinctState *s = ds_state(ws);
  values_free(s->op.values, target_num);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  init_sga_ctl(&s->store);
  s->cur_parti = -1;
  s->op.values = values_alloc(target_num);
  child->init(ws);
}

void Distinct::link_output(DistinctState *s) {
  HashRow *head = nullptr, *tail = nullptr;
  for (uint32_t b = 0; b < s->bucket_num; b++) {
    HashRow *c = s->buckets[b];
    if (!c) continue;
    if (tail) tail->next = c;
    else head = c;
    while (c->next) c = c->next;
    tail = c;
  }
  s->out_list = head;
  s->cursor = BEFORE_FIRST;
}

void Distinct::start_parti_mode(char *ws, uint64_t, uint64_t) {
  DistinctState *s = ds_state(ws);
  int p = hash_parti_num;
  s->partis = hash_partis_create(p, false);
  hash_spill_table(s->buckets, s->bucket_num, s->partis, p);
  s->parti_mode = 1;
  s->parti_num = p;
  mc_free(s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
}

// Contract (build): every child row is evaluated and its stored image made
// first; the image is hashed over its first k columns by their key bytes
// (key_bytes_canon), so that values a cell only points at (arrays, JSON)
// are compared by what the row holds, not by the pointer; in memory a row
// agreeing with an entry of its chain is dropped and any other becomes an
// entry (the first HASH_SMALL_ROWS from the store's own arena); the bucket
// array starts at the planner's estimate and doubles whenever the entries
// outnumber it. The first refusal of the store moves the held rows and
// every later row to the partition files, where duplicates are dropped when
// each partition is loaded.
bool Distinct::prepare(char *ws) {
  DistinctState *s = ds_state(ws);
  s->bucket_num = bucket_num;
  s->buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * s->bucket_num));
  free_sga_mems(&s->store);
  s->held = 0;
  if (!child->begin(ws)) {
    child->stop(ws);
    return false;
  }
  const int n = target_num;
  ZPVar *cells = values_alloc(n);
  const bool canon = keys_need_canon(exprs, key_num);
  char *img = nullptr;  // the current row's image, reused from row to row
  int img_cap = 0;
  struct FreeImg {
    char *&p;
    ~FreeImg() {
      if (p) mc_free(p);
    }
  } free_img{img};
  while (child->next(ws)) {
    for (int j = 0; j < n; j++) {
      var_clear(&cells[j]);
      compute_expr(exprs[j], &cells[j], ws);
    }
    int dlen = count_vars_len(cells, n);
    int hlen = srow_header_len(n, dlen);
    if (hlen + dlen > img_cap) {
      if (img) mc_free(img);
      img_cap = 2 * (hlen + dlen);
      img = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(img_cap)));
    }
    build_srow(cells, n, img, hlen, dlen);
    const auto *row = reinterpret_cast<const SRow *>(img);
    const uint32_t hu = static_cast<uint32_t>(hash_row_keys(row, key_num, exprs));
    if (!s->parti_mode) {
      bool dup = false;
      for (HashRow *e = s->buckets[hash_bucket_mixed(hu, s->bucket_num)]; e && !dup; e = e->next)
        dup = e->hash == hu && rows_agree(hash_row_srow(e), row, key_num, exprs, canon);
      if (dup) continue;
      HashRow *e = hash_entry_alloc(&s->store, s->held, HASH_ENTRY_HDR + hlen + dlen);
      if (e) {
        std::memcpy(e->body, img, static_cast<size_t>(hlen + dlen));
        e->hash = hu;
        HashRow *&head = s->buckets[hash_bucket_mixed(hu, s->bucket_num)];
        e->next = head;
        head = e;
        if (++s->held > s->bucket_num) hash_table_grow(&s->buckets, &s->bucket_num);
        continue;
      }
      start_parti_mode(ws, s->held, 0);
    }
    HashParti &pt = s->partis[hu % static_cast<uint32_t>(s->parti_num)];
    spill_put(pt.build, hu, reinterpret_cast<SRow *>(img));
    pt.build_rows++;
  }
  child->stop(ws);
  values_free(cells, n);
  if (s->parti_mode) {
    hash_partis_release(s->partis, s->parti_num);
    parti_distinct(ws, 0);
  } else {
    link_output(s);
  }
  s->built = 1;
  return true;
}

// Contract: partition i's rows are loaded into a table of as many buckets as
// the partition holds rows, dropping each row that agrees with an entry of
// its chain; its entries all come from the store's shared blocks, whose
// refusal ends the statement with 64 (a partition is not split further).
void Distinct::parti_distinct(char *ws, int parti) {
  DistinctState *s = ds_state(ws);
  free_sga_mems(&s->store);
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  s->cur_parti = parti;
  HashParti &pt = s->partis[parti];
  s->bucket_num = pt.build_rows > 0 ? static_cast<uint32_t>(pt.build_rows) : 1;
  s->buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * s->bucket_num));
  vf_seek(pt.build, 0, 0);
  ZPVar img{};
  uint32_t h = 0;
  const bool canon = keys_need_canon(exprs, key_num);
  while (spill_get(pt.build, &h, &img)) {
    const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
    HashRow *&head = s->buckets[hash_bucket_mixed(h, s->bucket_num)];
    bool dup = false;
    for (HashRow *e = head; e && !dup; e = e->next)
      dup = e->hash == h && rows_agree(hash_row_srow(e), row, key_num, exprs, canon);
    if (dup) continue;
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&s->store, HASH_ENTRY_HDR + static_cast<int>(img.len)));
    if (!e) {
      var_free(&img);
      free_sga_mems(&s->store);
      zp_raise(3, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, row, img.len);
    e->hash = h;
    e->next = head;
    head = e;
  }
  var_free(&img);
  vf_release_buff(pt.build);
  link_output(s);
}

// Contract: a begin without stop starts the output again from its first
// row, so a parent that begins its input once per pass (the inner side of a
// nested loop) reads every distinct row each time. In memory the cursor
// goes back to the head of the output list; in partition mode the
// partitions already reloaded are gone, so the set is built again.
bool Distinct::begin(char *ws) {
  DistinctState *s = ds_state(ws);
  s->op.rows = 0;
  if (!s->op.values) s->op.values = values_alloc(target_num);
  if (s->built) {
    if (!s->parti_mode) {
      s->cursor = BEFORE_FIRST;
      return true;
    }
    stop(ws);
  }
  return prepare(ws);
}

bool Distinct::next(char *ws) {
  DistinctState *s = ds_state(ws);
  if (!row_step(ws)) return false;
  for (;;) {
    HashRow *e = s->cursor == BEFORE_FIRST ? s->out_list : (s->cursor ? s->cursor->next : nullptr);
    s->cursor = e;
    if (e) {
      srow2vars(hash_row_srow(e), s->op.values);
      return true;
    }
    if (!s->parti_mode || s->cur_parti >= s->parti_num - 1) return false;
    parti_distinct(ws, s->cur_parti + 1);
  }
}

void Distinct::pause(char *ws) {
  DistinctState *s = ds_state(ws);
  if (s->parti_mode && s->cur_parti >= 0) vf_release_buff(s->partis[s->cur_parti].build);
}

void Distinct::stop(char *ws) {
  DistinctState *s = ds_state(ws);
  free_sga_mems(&s->store);
  if (s->parti_mode) hash_partis_drop(s->partis, s->parti_num);
  s->parti_mode = 0;
  s->parti_num = 0;
  s->cur_parti = -1;
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
  s->out_list = nullptr;
  s->cursor = nullptr;
  s->built = 0;
}

void Distinct::clean(char *ws) {
  DistinctState *s = ds_state(ws);
  child->clean(ws);
  s->built = 0;
  free_sga_mems(&s->store);
  values_free(s->op.values, target_num);
}

// Contract (parallel form): rows are spread by the hash of the key columns,
// so duplicates meet; one DISTINCT worker on every PE, each with its share
// of the bucket count.
int Distinct::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
                  int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  // Scan workers leave out the repeats of rows they just sent.
  const EjScanFold fold{EJ_FOLD_REPEATS, 0, nullptr, nullptr};
  const bool plain = child->tag == TAG_SEQ_SCAN && static_cast<SeqScan *>(child)->residual == nullptr;
  int n;
  {
    EjScanFoldScope scope(plain ? &fold : nullptr);
    n = run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, key_num, exprs, start);
  }
  rmc_cre_distinct_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no, static_cast<uint8_t>(mode),
                      pe_num, pes, consumer, parent_key_num, parent_keys, target_num, exprs, filter, n,
                      pe_num > 0 ? bucket_num / static_cast<uint32_t>(pe_num) : bucket_num, key_num);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
