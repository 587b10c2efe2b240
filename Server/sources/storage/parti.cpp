// Partition routing and pruning (see parti.h and parti_search.h). Every
// input kind is read through a small source object that yields the value
// bytes of partition key column i; the range, list and hash searches and
// the pruning tests are shared with the routing of tables.
#include "storage/parti.h"

#include "storage/parti_search.h"

#include <strings.h>

#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

enum { BMP_LHDR = 18 };

const TType *col_type(const Table *t, int fno) {
  if (!t || fno < 0 || fno >= t->field_num) return nullptr;
  return t->fields[fno].type;
}

int col_tid(const Table *t, int fno, int fallback) {
  const TType *tt = col_type(t, fno);
  return tt ? tt->type_id : (fallback & 0x7FFF);
}

// The type compare of table column fno; NULL above every value.
int cmp_col(const Table *t, int fno, int tword, const char *a, int al, const char *b, int bl) {
  if (!a || !b) return (!a && !b) ? 0 : (!a ? 1 : -1);
  const TType *tt = col_type(t, fno);
  if (tt && tt->compare) return tt->compare(a, al, b, bl);
  return bt_cmp_val(tword & 0x7FFF, a, al, b, bl);
}

PartiLevel parti_level(const Index *x) {
  return {x->parti_type, x->parti_num, x->parti_key_num, x->parti_keys, x->parti_vals, x->table};
}
PartiLevel subparti_level(const Index *x) {
  return {x->subparti_type, x->subparti_num, x->subparti_key_num, x->subparti_keys, x->subparti_vals, x->table};
}

// Index rows: table column c is read from the key column that carries it.
struct IRowSrc : PartiSrc {
  const Index *x;
  const PartiLevel &d;
  const char *r;
  int hdr;
  IRowSrc(const Index *xx, const PartiLevel &dd, const char *rr, int h) : x(xx), d(dd), r(rr), hdr(h) {}
  bool get(int i, const char **p, int *len) override {
    int f = d.keys[i];
    for (int j = 0; j < x->key_num; j++) {
      if (x->fields[j].func_eval || x->fields[j].field_no != f) continue;
      int o = rd16(r, hdr + 2 * j);
      if (o <= 0) {
        *p = nullptr;
        *len = 0;
      } else {
        *p = irow_col(r, hdr, x->key_num, j, len);
      }
      return true;
    }
    return false;
  }
};

struct Missing {};

// The source's key values, each read once per search.
struct SrcVals {
  PartiSrc &s;
  uint32_t have = 0;
  const char *p[32];
  int len[32];
  explicit SrcVals(PartiSrc &src) : s(src) {}
  void get(int i, const char **vp, int *vl) {
    if (i >= 32) {
      if (!s.get(i, vp, vl)) throw Missing{};
      return;
    }
    if (!(have & (1u << i))) {
      if (!s.get(i, &p[i], &len[i])) throw Missing{};
      have |= 1u << i;
    }
    *vp = p[i];
    *vl = len[i];
  }
};

// Sign of the source against one bound: the first column that differs
// decides.
int cmp_bound(const PartiLevel &d, SrcVals &s, const Key *bound, PartiMarks m) {
  for (int i = 0; i < d.key_num; i++) {
    const KeyCol *b = key_col(bound, i);
    if (m == PM_BOTH) {
      int km = s.s.marker(i);
      if (km || b->marker) {
        int o = km - b->marker;
        return o < 0 ? -1 : (o > 0 ? 1 : 0);
      }
    } else if (m == PM_BOUND && b->marker) {
      return -b->marker;
    }
    const char *a;
    int al;
    s.get(i, &a, &al);
    const char *bv = (b->marker || var_is_null(&b->val)) ? nullptr : var_data(&b->val);
    int bl = bv ? static_cast<int>(b->val.len) : 0;
    int r = cmp_col(d.table, d.keys[i], b->type, a, al, bv, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}
int cmp_bound(const PartiLevel &d, PartiSrc &s, const Key *bound, PartiMarks m) {
  SrcVals v(s);
  return cmp_bound(d, v, bound, m);
}

int range_search(const PartiLevel &d, PartiSrc &src, PartiMarks m) {
  SrcVals s(src);
  int lo = 0, hi = d.num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cmp_bound(d, s, d.bounds[mid], m) < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return lo < d.num ? lo : -1;
}

int list_search(const PartiLevel &d, PartiSrc &src, PartiMarks m) {
  SrcVals s(src);
  bool def = parti_last_marked(d);
  if (def && d.num == 1) return 0;
  int lo = 0, hi = def ? d.num - 2 : d.num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int o = cmp_bound(d, s, d.bounds[mid], m);
    if (o == 0) return mid;
    if (o < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return def ? d.num - 1 : -1;
}

// Value of a key entry as compare functions take it.
void entry_val(const KeyCol *c, const char **p, int *len) {
  if (c->marker || var_is_null(&c->val)) {
    *p = nullptr;
    *len = 0;
  } else {
    *p = var_data(&c->val);
    *len = static_cast<int>(c->val.len);
  }
}

// Two entries compared by the first one's type (bit 15 reverses).
int entry_cmp(const KeyCol *a, const KeyCol *b) {
  const char *ap, *bp;
  int al, bl;
  entry_val(a, &ap, &al);
  entry_val(b, &bp, &bl);
  int r;
  if (!ap || !bp) {
    r = (!ap && !bp) ? 0 : (!ap ? 1 : -1);
  } else {
    const TType *ty = get_type(a->type & 0x7FFF);
    r = ty && ty->compare ? ty->compare(ap, al, bp, bl) : bt_cmp_val(a->type & 0x7FFF, ap, al, bp, bl);
  }
  if (r) r = r < 0 ? -1 : 1;
  return (a->type & 0x8000) ? -r : r;
}

// Whether a range is one point over the level's key: as many entries as
// key columns on both ends, no marker, equal values.
bool point_range(const PartiLevel &d, const Key *lo, const Key *hi) {
  if (lo->n != d.key_num || hi->n < lo->n) return false;
  for (int i = 0; i < lo->n; i++) {
    const KeyCol *a = key_col(lo, i), *b = key_col(hi, i);
    if (a->marker || b->marker) return false;
    if (entry_cmp(a, b) != 0) return false;
  }
  return true;
}

int hash_point(const PartiLevel &d, const Key *k) {
  PartiKeySrc s(k, 0);
  if (d.key_num == 0) return 0;
  return static_cast<int>(parti_hash(d, s) % static_cast<uint32_t>(d.num));
}

int field_by_name(const Table *t, const char *name) {
  if (!t) return -1;
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted || !f.name) continue;
    if (strcasecmp(f.name, name) == 0) return i;
  }
  return -1;
}

void parse_keys(Index *x, const char *text, int32_t &key_num, int32_t *&key_cols) {
  if (!text || !*text) return;
  char tok[256];
  int pos = 0, n = 0;
  while (parti_next_token(text, &pos, tok, sizeof tok)) n++;
  auto *keys = static_cast<int32_t *>(mc_alloc0(x->mem, sizeof(int32_t) * static_cast<size_t>(n ? n : 1)));
  pos = 0;
  for (int i = 0; i < n; i++) {
    parti_next_token(text, &pos, tok, sizeof tok);
    int f = field_by_name(x->table, tok);
    if (f < 0) {
      mc_free(keys);
      zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, static_cast<const char *>(tok));
    }
    keys[i] = f;
  }
  key_num = n;
  key_cols = keys;
}

}  // namespace

// ---- shared searches ------------------------------------------------------------------

bool parti_last_marked(const PartiLevel &d) {
  return d.num > 0 && d.bounds && d.bounds[d.num - 1] && key_col(d.bounds[d.num - 1], 0)->marker != 0;
}

int parti_trimmed_len(int tid, const char *p, int len) {
  if (tid == TID_NUM) {
    while (len > 2 && p[len - 1] == 0) len--;
  } else if (tid == TID_CHAR) {
    while (len > 0 && (static_cast<uint8_t>(p[len - 1]) & 0xDF) == 0) len--;
  }
  return len;
}

uint32_t parti_hash(const PartiLevel &d, PartiSrc &s) {
  int32_t h = 0;
  for (int i = 0; i < d.key_num; i++) {
    const char *p;
    int len;
    if (!s.get(i, &p, &len)) throw Missing{};
    if (!p) continue;
    len = parti_trimmed_len(col_tid(d.table, d.keys[i], 0), p, len);
    h = tag_hash(h, p, len);
  }
  return static_cast<uint32_t>(h);
}

int parti_route(const PartiLevel &d, PartiSrc &s, PartiMarks m, bool *missing) {
  *missing = false;
  if (d.num <= 0) return -1;
  try {
    if (d.type == PARTI_RANGE) return range_search(d, s, m);
    if (d.type == PARTI_LIST) return list_search(d, s, m);
    if (d.key_num == 0) return 0;
    return static_cast<int>(parti_hash(d, s) % static_cast<uint32_t>(d.num));
  } catch (const Missing &) {
    *missing = true;
    return -1;
  }
}

const SRow *parti_row_srow(Row *r, ZPVar *buf) {
  if (row_is_compressed(r)) {
    row_decompress(r, buf);
    return reinterpret_cast<const SRow *>(var_data(buf) + ROW_HDR_LEN);
  }
  return row_srow(r);
}

bool PartiRecSrc::get(int i, const char **p, int *len) {
  int f = keys[i];
  if (f < 0 || f >= r->col_num || var_is_null(&r->cols[f])) {
    *p = nullptr;
    *len = 0;
  } else {
    *p = var_data(&r->cols[f]);
    *len = static_cast<int>(r->cols[f].len);
  }
  return true;
}

bool PartiSRowSrc::get(int i, const char **p, int *len) {
  int f = keys[i];
  if (f < 0 || f >= srow_col_num(s) || srow_is_null(s, f)) {
    *p = nullptr;
    *len = 0;
  } else {
    *p = srow_col(s, f, len);
  }
  return true;
}

bool PartiKeySrc::get(int i, const char **p, int *len) {
  if (from + i >= k->n) {
    *p = nullptr;
    *len = 0;
    return true;
  }
  entry_val(key_col(k, from + i), p, len);
  return true;
}
int PartiKeySrc::marker(int i) { return from + i < k->n ? key_col(k, from + i)->marker : 0; }

// ---- pruning ----------------------------------------------------------------------------

const Key *parti_range_key(const Key *arr, int i) {
  return reinterpret_cast<const Key *>(reinterpret_cast<const char *>(arr) + key_size(arr->n) * static_cast<size_t>(i));
}

// Contract: over the key's own entries; a marker of the key decides by
// itself, then one of the bound by its opposite; otherwise the values by the
// key entry's type; a key without entries equals every bound.
int parti_key_cmp(const Key *k, const Key *bound) {
  for (int j = 0; j < k->n; j++) {
    const KeyCol *a = key_col(k, j), *b = key_col(bound, j);
    if (a->marker) return a->marker;
    if (b->marker) return -b->marker;
    int r = entry_cmp(a, b);
    if (r) return r;
  }
  return 0;
}

// Contract (one rule for tables and indexes): list: the default partition
// always passes; else a range passes when low <= bound(p) <= high. Range:
// partition p holds bound(p-1) <= k < bound(p); a range passes when its low
// is below bound(p) and, for p >= 1, its high is not below bound(p-1). A low
// key without entries is open below and a high key without entries open
// above. Hash: only ranges that are one point over the whole key prune, by
// the hash routing gives the point (values normalised as routing does).
// Other kinds pass.
bool parti_test_ranges(const PartiLevel &d, const Key *lows, const Key *highs, int n, int p) {
  if (n <= 0 || p < 0 || p >= d.num) return true;
  if (d.type == PARTI_LIST) {
    const Key *b = d.bounds[p];
    if (key_col(b, 0)->marker) return true;
    for (int i = 0; i < n; i++) {
      const Key *lo = parti_range_key(lows, i), *hi = parti_range_key(highs, i);
      if (lo->n > 0 && parti_key_cmp(lo, b) > 0) continue;
      if (hi->n <= 0 || parti_key_cmp(hi, b) >= 0) return true;
    }
    return false;
  }
  if (d.type == PARTI_RANGE) {
    for (int i = 0; i < n; i++) {
      const Key *lo = parti_range_key(lows, i), *hi = parti_range_key(highs, i);
      if (lo->n > 0 && parti_key_cmp(lo, d.bounds[p]) >= 0) continue;
      if (p == 0 || hi->n <= 0 || parti_key_cmp(hi, d.bounds[p - 1]) >= 0) return true;
    }
    return false;
  }
  if (d.type == PARTI_NONE) return true;
  if (lows->n != d.key_num) return true;
  for (int i = 0; i < n; i++) {
    const Key *lo = parti_range_key(lows, i), *hi = parti_range_key(highs, i);
    if (!point_range(d, lo, hi)) return true;
    if (hash_point(d, lo) == p) return true;
  }
  return false;
}

// Contract: range: the partitions from the one routing the low key to the
// one routing the high key, markers taking part (an open end reaches the
// first or last partition; no partition: the ends); list: every partition
// the test passes; hash: the partition of a point range, every partition
// for any other range.
void parti_clip_ranges(const PartiLevel &d, const Key *lows, const Key *highs, int n, unsigned char *map) {
  auto set = [&](int p) { map[p / 8] = static_cast<unsigned char>(map[p / 8] | (1u << (p % 8))); };
  if (d.num <= 0) return;
  for (int i = 0; i < n; i++) {
    const Key *lo = parti_range_key(lows, i), *hi = parti_range_key(highs, i);
    if (d.type == PARTI_RANGE) {
      bool missing;
      int a = 0, b = d.num - 1;
      if (lo->n > 0) {
        PartiKeySrc s(lo, 0);
        a = parti_route(d, s, PM_BOTH, &missing);
        if (a < 0) a = 0;
      }
      if (hi->n > 0) {
        PartiKeySrc s(hi, 0);
        b = parti_route(d, s, PM_BOTH, &missing);
        if (b < 0) b = d.num - 1;
      }
      for (int p = a; p <= b; p++) set(p);
    } else if (d.type == PARTI_LIST) {
      for (int p = 0; p < d.num; p++)
        if (parti_test_ranges(d, lo, hi, 1, p)) set(p);
    } else if (d.key_num > 0 && point_range(d, lo, hi)) {
      set(hash_point(d, lo));
    } else {
      for (int p = 0; p < d.num; p++) set(p);
    }
  }
}

// ---- index members ----------------------------------------------------------------------

namespace {

int parti_of(Index *x, PartiSrc &s, PartiMarks m) {
  bool missing;
  return parti_route(parti_level(x), s, m, &missing);
}

// Sub-partition of a stored image: a miss raises 1143.
int subparti_img(Index *x, PartiSrc &s) {
  bool missing;
  int r = parti_route(subparti_level(x), s, PM_BOUND, &missing);
  if (r < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  return r;
}

}  // namespace

int get_parti_no(Index *x, Record *r) {
  const PartiLevel d = parti_level(x);
  PartiRecSrc s(d.keys, r);
  return parti_of(x, s, PM_BOUND);
}

int get_parti_no(Index *x, Row *r) {
  ZPVar buf{};
  const PartiLevel d = parti_level(x);
  PartiSRowSrc s(d.keys, parti_row_srow(r, &buf));
  int n = parti_of(x, s, PM_BOUND);
  var_free(&buf);
  return n;
}

int get_parti_no(Index *x, BRow *r) {
  const PartiLevel d = parti_level(x);
  PartiSRowSrc s(d.keys, brow_srow(r));
  return parti_of(x, s, PM_BOUND);
}

int get_parti_no(Index *x, BtLRow *r) {
  const PartiLevel d = parti_level(x);
  IRowSrc s(x, d, reinterpret_cast<const char *>(r), BT_LHDR);
  return parti_of(x, s, PM_BOUND);
}

int get_parti_no(Index *x, BmpLRow *r) {
  const PartiLevel d = parti_level(x);
  IRowSrc s(x, d, reinterpret_cast<const char *>(r), BMP_LHDR);
  return parti_of(x, s, PM_BOUND);
}

int get_parti_no(Index *x, Key *k) {
  PartiKeySrc s(k, 0);
  return parti_of(x, s, PM_BOTH);
}

int get_subparti_no(Index *x, Record *r) {
  const PartiLevel d = subparti_level(x);
  PartiRecSrc s(d.keys, r);
  bool missing;
  int n = parti_route(d, s, PM_BOUND, &missing);
  if (n < 0 && x->subparti_type == PARTI_LIST) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  return n;
}

int get_subparti_no(Index *x, Row *r) {
  ZPVar buf{};
  const PartiLevel d = subparti_level(x);
  PartiSRowSrc s(d.keys, parti_row_srow(r, &buf));
  try {
    int n = subparti_img(x, s);
    var_free(&buf);
    return n;
  } catch (...) {
    var_free(&buf);
    throw;
  }
}

int get_subparti_no(Index *x, BRow *r) {
  const PartiLevel d = subparti_level(x);
  PartiSRowSrc s(d.keys, brow_srow(r));
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, BtLRow *r) {
  const PartiLevel d = subparti_level(x);
  IRowSrc s(x, d, reinterpret_cast<const char *>(r), BT_LHDR);
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, BmpLRow *r) {
  const PartiLevel d = subparti_level(x);
  IRowSrc s(x, d, reinterpret_cast<const char *>(r), BMP_LHDR);
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, Key *k) {
  PartiKeySrc s(k, 0);
  bool missing;
  return parti_route(subparti_level(x), s, PM_NONE, &missing);
}

int get_subparti_no1(Index *x, Key *k) {
  PartiKeySrc s(k, x->parti_key_num);
  bool missing;
  return parti_route(subparti_level(x), s, PM_NONE, &missing);
}

int exist_parti(Index *x, Key *k) {
  const PartiLevel d = parti_level(x);
  if (d.num <= 0 || d.key_num == 0 || (d.type != PARTI_RANGE && d.type != PARTI_LIST)) return 1;
  PartiKeySrc s(k, 0);
  if (d.type == PARTI_RANGE) {
    int lo = 0, hi = d.num - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int o = cmp_bound(d, s, d.bounds[mid], PM_BOTH);
      if (o == 0) return 1;
      if (o < 0) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    if (lo < d.num) return 1;
    return parti_last_marked(d) ? 1 : 0;
  }
  // With a default partition every key is covered.
  if (parti_last_marked(d)) return 1;
  return list_search(d, s, PM_BOTH) >= 0 ? 1 : 0;
}

int test_parti_cond(Index *x, Key *lows, Key *highs, int count, int p) {
  return parti_test_ranges(parti_level(x), lows, highs, count, p) ? 1 : 0;
}

int test_subparti_cond(Index *x, Key *lows, Key *highs, int count, int s) {
  return parti_test_ranges(subparti_level(x), lows, highs, count, s) ? 1 : 0;
}

// Contract: the key over the partition key columns, compared by each key
// column's type; where a marker is involved the outcome is (key marker -
// bound marker). List: the key must equal bound(p) (the default always
// passes); range: bound(p-1) <= key < bound(p); hash: the key's hash; other
// kinds pass.
int test_parti_cond(Index *x, Key *key, int p) {
  const PartiLevel d = parti_level(x);
  if (p < 0 || p >= d.num) return 0;
  PartiKeySrc s(key, 0);
  if (d.type == PARTI_LIST) {
    if (d.key_num == 0 || key_col(d.bounds[p], 0)->marker) return 1;
    return cmp_bound(d, s, d.bounds[p], PM_BOTH) == 0 ? 1 : 0;
  }
  if (d.type == PARTI_RANGE) {
    if (d.key_num == 0) return p == 0 ? 0 : 1;
    if (cmp_bound(d, s, d.bounds[p], PM_BOTH) >= 0) return 0;
    return p == 0 || cmp_bound(d, s, d.bounds[p - 1], PM_BOTH) >= 0 ? 1 : 0;
  }
  if (d.type == PARTI_NONE) return 1;
  if (d.key_num == 0) return p == 0 ? 1 : 0;
  return static_cast<int>(parti_hash(d, s) % static_cast<uint32_t>(d.num)) == p ? 1 : 0;
}

void clip_partitions(Index *x, Key *lows, Key *highs, int count, unsigned char *bits) {
  parti_clip_ranges(parti_level(x), lows, highs, count, bits);
}

void clip_subpartitions(Index *x, Key *lows, Key *highs, int count, unsigned char *bits) {
  parti_clip_ranges(subparti_level(x), lows, highs, count, bits);
}

void parse_parti_keys(Index *x, const char *text) { parse_keys(x, text, x->parti_key_num, x->parti_keys); }
void parse_subparti_keys(Index *x, const char *text) { parse_keys(x, text, x->subparti_key_num, x->subparti_keys); }

char *parti_next_token(const char *text, int *pos, char *out, int cap) {
  int p = *pos;
  while (text[p] == ',' || text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r') p++;
  if (!text[p]) {
    *pos = p;
    return nullptr;
  }
  int n = 0;
  auto put = [&](char c) {
    if (n < cap - 1) out[n++] = c;
  };
  if (text[p] == '(' || text[p] == ')') {
    put(text[p++]);
  } else if (text[p] == '"') {
    p++;
    while (text[p]) {
      if (text[p] == '"') {
        if (text[p + 1] == '"') {
          put('"');
          p += 2;
          continue;
        }
        p++;
        break;
      }
      put(text[p++]);
    }
  } else {
    while (text[p] && text[p] != ',' && text[p] != '(' && text[p] != ')') put(text[p++]);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) n--;
  }
  out[n] = 0;
  *pos = p;
  return out;
}

unsigned parti_hash_record(Index *x, Record *r) {
  const PartiLevel d = parti_level(x);
  PartiRecSrc s(d.keys, r);
  return parti_hash(d, s);
}
