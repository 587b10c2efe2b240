// Partition routing (see parti.h). Every input kind is read through a small
// source object that yields the value bytes of partition key column i; the
// range, list and hash searches are shared.
#include "storage/parti.h"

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
#include "types/zpvar.h"

namespace {

// How the markers of a search key and of the bounds take part.
enum Marks { M_BOUND, M_BOTH, M_NONE };

enum { BMP_LHDR = 18 };

const TType *col_type(const Index *x, int fno) {
  const Table *t = x->table;
  if (!t || fno < 0 || fno >= t->field_num) return nullptr;
  return t->fields[fno].type;
}

int col_tid(const Index *x, int fno, int fallback) {
  const TType *tt = col_type(x, fno);
  return tt ? tt->type_id : (fallback & 0x7FFF);
}

// The type compare of table column fno; NULL above every value.
int cmp_col(const Index *x, int fno, int tword, const char *a, int al, const char *b, int bl) {
  if (!a || !b) return (!a && !b) ? 0 : (!a ? 1 : -1);
  const TType *tt = col_type(x, fno);
  if (tt && tt->compare) return tt->compare(a, al, b, bl);
  return bt_cmp_val(tword & 0x7FFF, a, al, b, bl);
}

// Trailing padding that does not change a CHAR or NUMERIC value.
int trimmed_len(int tid, const char *p, int len) {
  if (tid == TID_NUM) {
    while (len > 2 && p[len - 1] == 0) len--;
  } else if (tid == TID_CHAR) {
    while (len > 0 && (static_cast<uint8_t>(p[len - 1]) & 0xDF) == 0) len--;
  }
  return len;
}

// One level of the index's partition definition (partitions or
// sub-partitions), viewed over its fields.
struct PartiLevel {
  int32_t type;
  int32_t num;
  int32_t key_num;
  const int32_t *keys;
  Key *const *bounds;
};

PartiLevel parti_level(const Index *x) {
  return {x->parti_type, x->parti_num, x->parti_key_num, x->parti_keys, x->parti_vals};
}
PartiLevel subparti_level(const Index *x) {
  return {x->subparti_type, x->subparti_num, x->subparti_key_num, x->subparti_keys, x->subparti_vals};
}

struct Src {
  virtual ~Src() = default;
  // Bytes of key column i of the definition (null: NULL); false when the
  // input does not carry the column.
  virtual bool get(int i, const char **p, int *len) = 0;
  virtual int marker(int) { return 0; }
};

struct RecSrc : Src {
  PartiLevel d;
  Record *r;
  RecSrc(const PartiLevel &dd, Record *rr) : d(dd), r(rr) {}
  bool get(int i, const char **p, int *len) override {
    int f = d.keys[i];
    if (f < 0 || f >= r->col_num || var_is_null(&r->cols[f])) {
      *p = nullptr;
      *len = 0;
    } else {
      *p = var_data(&r->cols[f]);
      *len = static_cast<int>(r->cols[f].len);
    }
    return true;
  }
};

struct SRowSrc : Src {
  PartiLevel d;
  const SRow *s;
  SRowSrc(const PartiLevel &dd, const SRow *ss) : d(dd), s(ss) {}
  bool get(int i, const char **p, int *len) override {
    int f = d.keys[i];
    if (f < 0 || f >= srow_col_num(s) || srow_is_null(s, f)) {
      *p = nullptr;
      *len = 0;
    } else {
      *p = srow_col(s, f, len);
    }
    return true;
  }
};

// A heap row image, expanded first when its body is compressed.
struct RowImg {
  ZPVar buf{};
  const SRow *s;
  explicit RowImg(Row *r) {
    if (row_is_compressed(r)) {
      row_decompress(r, &buf);
      s = reinterpret_cast<const SRow *>(var_data(&buf) + ROW_HDR_LEN);
    } else {
      s = row_srow(r);
    }
  }
  ~RowImg() { var_free(&buf); }
};

// Index rows: table column c is read from the key column that carries it.
struct IRowSrc : Src {
  const Index *x;
  PartiLevel d;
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

struct KeySrc : Src {
  const Key *k;
  int from;
  KeySrc(const Key *kk, int f) : k(kk), from(f) {}
  bool get(int i, const char **p, int *len) override {
    if (from + i >= k->n) {
      *p = nullptr;
      *len = 0;
      return true;
    }
    const KeyCol *c = key_col(k, from + i);
    if (c->marker || var_is_null(&c->val)) {
      *p = nullptr;
      *len = 0;
    } else {
      *p = var_data(&c->val);
      *len = static_cast<int>(c->val.len);
    }
    return true;
  }
  int marker(int i) override { return from + i < k->n ? key_col(k, from + i)->marker : 0; }
};

struct Missing {};

// Sign of the key against one bound: the first column that differs decides.
int cmp_bound(const Index *x, const PartiLevel &d, Src &s, const Key *bound, Marks m) {
  for (int i = 0; i < d.key_num; i++) {
    const KeyCol *b = key_col(bound, i);
    if (m == M_BOTH) {
      int km = s.marker(i);
      if (km || b->marker) {
        int o = km - b->marker;
        return o < 0 ? -1 : (o > 0 ? 1 : 0);
      }
    } else if (m == M_BOUND && b->marker) {
      return -b->marker;
    }
    const char *a;
    int al;
    if (!s.get(i, &a, &al)) throw Missing{};
    const char *bv = (b->marker || var_is_null(&b->val)) ? nullptr : var_data(&b->val);
    int bl = bv ? static_cast<int>(b->val.len) : 0;
    int r = cmp_col(x, d.keys[i], b->type, a, al, bv, bl);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

int range_search(const Index *x, const PartiLevel &d, Src &s, Marks m) {
  int lo = 0, hi = d.num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cmp_bound(x, d, s, d.bounds[mid], m) < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return lo < d.num ? lo : -1;
}

bool has_default(const PartiLevel &d) { return d.num > 0 && key_col(d.bounds[d.num - 1], 0)->marker != 0; }

int list_search(const Index *x, const PartiLevel &d, Src &s, Marks m) {
  bool def = has_default(d);
  if (def && d.num == 1) return 0;
  int lo = 0, hi = def ? d.num - 2 : d.num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int o = cmp_bound(x, d, s, d.bounds[mid], m);
    if (o == 0) return mid;
    if (o < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return def ? d.num - 1 : -1;
}

uint32_t hash_key(const Index *x, const PartiLevel &d, Src &s) {
  int32_t h = 0;
  for (int i = 0; i < d.key_num; i++) {
    const char *p;
    int len;
    if (!s.get(i, &p, &len)) throw Missing{};
    if (!p) continue;
    int tw = 0;
    if (auto *ks = dynamic_cast<KeySrc *>(&s)) tw = key_col(ks->k, ks->from + i)->type;
    len = trimmed_len(col_tid(x, d.keys[i], tw), p, len);
    h = tag_hash(h, p, len);
  }
  return static_cast<uint32_t>(h);
}

// Routes over one level; -1 for no partition. `missing` reports an input
// that does not carry a key column.
int route(const Index *x, const PartiLevel &d, Src &s, Marks m, bool *missing) {
  *missing = false;
  if (d.num <= 0) return -1;
  try {
    if (d.type == PARTI_RANGE) return range_search(x, d, s, m);
    if (d.type == PARTI_LIST) return list_search(x, d, s, m);
    if (d.key_num == 0) return 0;
    return static_cast<int>(hash_key(x, d, s) % static_cast<uint32_t>(d.num));
  } catch (const Missing &) {
    *missing = true;
    return -1;
  }
}

int parti_of(Index *x, Src &s, Marks m) {
  bool missing;
  return route(x, parti_level(x), s, m, &missing);
}

// Sub-partition of a stored image: a miss raises 1143.
int subparti_img(Index *x, Src &s) {
  bool missing;
  int r = route(x, subparti_level(x), s, M_BOUND, &missing);
  if (r < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  return r;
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

int get_parti_no(Index *x, Record *r) {
  RecSrc s(parti_level(x), r);
  return parti_of(x, s, M_BOUND);
}

int get_parti_no(Index *x, Row *r) {
  RowImg img(r);
  SRowSrc s(parti_level(x), img.s);
  return parti_of(x, s, M_BOUND);
}

int get_parti_no(Index *x, BRow *r) {
  SRowSrc s(parti_level(x), brow_srow(r));
  return parti_of(x, s, M_BOUND);
}

int get_parti_no(Index *x, BtLRow *r) {
  IRowSrc s(x, parti_level(x), reinterpret_cast<const char *>(r), BT_LHDR);
  return parti_of(x, s, M_BOUND);
}

int get_parti_no(Index *x, BmpLRow *r) {
  IRowSrc s(x, parti_level(x), reinterpret_cast<const char *>(r), BMP_LHDR);
  return parti_of(x, s, M_BOUND);
}

int get_parti_no(Index *x, Key *k) {
  KeySrc s(k, 0);
  return parti_of(x, s, M_BOTH);
}

int get_subparti_no(Index *x, Record *r) {
  RecSrc s(subparti_level(x), r);
  bool missing;
  int n = route(x, subparti_level(x), s, M_BOUND, &missing);
  if (n < 0 && x->subparti_type == PARTI_LIST) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  return n;
}

int get_subparti_no(Index *x, Row *r) {
  RowImg img(r);
  SRowSrc s(subparti_level(x), img.s);
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, BRow *r) {
  SRowSrc s(subparti_level(x), brow_srow(r));
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, BtLRow *r) {
  IRowSrc s(x, subparti_level(x), reinterpret_cast<const char *>(r), BT_LHDR);
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, BmpLRow *r) {
  IRowSrc s(x, subparti_level(x), reinterpret_cast<const char *>(r), BMP_LHDR);
  return subparti_img(x, s);
}

int get_subparti_no(Index *x, Key *k) {
  KeySrc s(k, 0);
  bool missing;
  return route(x, subparti_level(x), s, M_NONE, &missing);
}

int get_subparti_no1(Index *x, Key *k) {
  KeySrc s(k, x->parti_key_num);
  bool missing;
  return route(x, subparti_level(x), s, M_NONE, &missing);
}

int exist_parti(Index *x, Key *k) {
  const PartiLevel d = parti_level(x);
  if (d.num <= 0 || d.key_num == 0 || (d.type != PARTI_RANGE && d.type != PARTI_LIST)) return 1;
  KeySrc s(k, 0);
  if (d.type == PARTI_RANGE) {
    int lo = 0, hi = d.num - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int o = cmp_bound(x, d, s, d.bounds[mid], M_BOTH);
      if (o == 0) return 1;
      if (o < 0) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    if (lo < d.num) return 1;
    return key_col(d.bounds[d.num - 1], 0)->marker != 0 ? 1 : 0;
  }
  bool def = has_default(d);
  if (def && d.num == 1) return 1;
  int lo = 0, hi = def ? d.num - 2 : d.num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int o = cmp_bound(x, d, s, d.bounds[mid], M_BOTH);
    if (o == 0) return 1;
    if (o < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return def ? 1 : 0;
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
  RecSrc s(d, r);
  return hash_key(x, d, s);
}
