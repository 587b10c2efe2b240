// Routing rows and keys of a table to partitions, and the pruning tests and
// clips over key ranges (see parti.h). The searches are the ones the index
// routing runs (storage/parti_search.h); the members differ in where a key
// value comes from, in how bound markers take part and in the interval
// check of the Record and Row forms (chk_ext_part, parti_ext.cpp).
#include "catalog/parti.h"

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "parser/nodes.h"
#include "storage/btlet.h"
#include "storage/parti_search.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

PartiLevel parti_level(const Table *t) {
  return {t->parti_type, t->parti_num, t->parti_key_num, t->parti_keys, t->parti_vals, t};
}
PartiLevel subparti_level(const Table *t) {
  return {t->subparti_type, t->subparti_num, t->subparti_key_num, t->subparti_keys, t->subparti_vals, t};
}

bool partitioned(const Table *t) { return t->parti_type != PARTI_NONE && t->parti_key_num > 0; }
bool subpartitioned(const Table *t) { return t->subparti_type != PARTI_NONE && t->subparti_key_num > 0; }

// A key of at most 32 entries in a fixed local area, viewing a source's
// values (it owns nothing).
struct ViewKey {
  alignas(8) char area[8 + sizeof(KeyCol) * 32];
  Key *k() { return reinterpret_cast<Key *>(area); }
};

// The interval check of a range result over a Record or Row source.
int interval_check(Table *t, const PartiLevel &d, PartiSrc &s, int r) {
  ViewKey vk{};
  Key *k = vk.k();
  int n = d.key_num < 32 ? d.key_num : 32;
  k->n = n;
  for (int i = 0; i < n; i++) {
    KeyCol *c = key_col(k, i);
    const Field &f = t->fields[d.keys[i]];
    c->type = f.type ? f.type->type_id : 0;
    const char *p;
    int len;
    if (!s.get(i, &p, &len) || !p) continue;
    c->val.flags = VAR_NOTNULL | VAR_BYPTR;
    c->val.val.ptr = const_cast<char *>(p);
    c->val.len = static_cast<uint32_t>(len);
  }
  return chk_ext_part(t, r, k);
}

// Rows (Record and Row forms): bound markers decide; a range result of an
// interval table goes through the interval check.
int route_row(Table *t, PartiSrc &s) {
  if (!partitioned(t)) return t->parti_num >= 1 ? 0 : -1;
  const PartiLevel d = parti_level(t);
  bool missing;
  int r = parti_route(d, s, PM_BOUND, &missing);
  if (t->auto_parti_type != 0 && d.type == PARTI_RANGE) r = interval_check(t, d, s, r);
  return r;
}

int route_sub(Table *t, PartiSrc &s, PartiMarks m) {
  if (!subpartitioned(t)) return 0;
  bool missing;
  return parti_route(subparti_level(t), s, m, &missing);
}

struct BufFree {
  ZPVar buf{};
  ~BufFree() { var_free(&buf); }
};

bool clip_names(List *names, const char *name) {
  if (name == nullptr) return false;
  foreach_cell(c, names) {
    const auto *n = static_cast<const char *>(lfirst(c));
    if (n != nullptr && cata_name_eq(n, name)) return true;
  }
  return false;
}

}  // namespace

int get_parti_no(Table *t, Record *r) {
  PartiRecSrc s(t->parti_keys, r);
  return route_row(t, s);
}

int get_parti_no(Table *t, Row *r) {
  BufFree b;
  PartiSRowSrc s(t->parti_keys, parti_row_srow(r, &b.buf));
  return route_row(t, s);
}

int get_parti_no(Table *t, SRow *r) {
  if (!partitioned(t)) return t->parti_num >= 1 ? 0 : -1;
  PartiSRowSrc s(t->parti_keys, r);
  bool missing;
  return parti_route(parti_level(t), s, PM_BOUND, &missing);
}

int get_parti_no(Table *t, Key *k) {
  if (!partitioned(t)) return t->parti_num >= 1 ? 0 : -1;
  PartiKeySrc s(k, 0);
  bool missing;
  return parti_route(parti_level(t), s, PM_NONE, &missing);
}

int get_subparti_no(Table *t, Record *r) {
  PartiRecSrc s(t->subparti_keys, r);
  return route_sub(t, s, PM_BOUND);
}

int get_subparti_no(Table *t, Row *r) {
  BufFree b;
  PartiSRowSrc s(t->subparti_keys, parti_row_srow(r, &b.buf));
  return route_sub(t, s, PM_BOUND);
}

int get_subparti_no(Table *t, SRow *r) {
  PartiSRowSrc s(t->subparti_keys, r);
  return route_sub(t, s, PM_BOUND);
}

int get_subparti_no(Table *t, Key *k) {
  PartiKeySrc s(k, 0);
  return route_sub(t, s, PM_NONE);
}

// Contract: values only. Range: a bound equal to the key covers it; a key
// below the last bound is covered; above it only a MAXVALUES partition
// covers it. List: an equal bound or a default partition covers it. Hash
// and tables without partitions: always covered.
bool exist_parti(Table *t, Key *k) {
  if (t->parti_num < 1) return true;
  const PartiLevel d = parti_level(t);
  PartiKeySrc s(k, 0);
  bool missing;
  if (d.type == PARTI_RANGE) {
    if (d.key_num < 1) return true;
    if (parti_route(d, s, PM_NONE, &missing) >= 0) return true;
    // Not below the last bound: covered when equal to it or when the last
    // partition is MAXVALUES.
    return parti_last_marked(d) || parti_key_cmp(k, d.bounds[d.num - 1]) == 0;
  }
  if (d.type == PARTI_LIST) {
    if (parti_last_marked(d)) return true;
    return parti_route(d, s, PM_NONE, &missing) >= 0;
  }
  return true;
}

// Contract: 0 for a table without partitions; else the partition (1142
// when none, 429 with its name when it is off line) and the sub-partition
// (1143 when none).
int route_table_record(Table *t, Record *r) {
  if (t->parti_type == PARTI_NONE) return 0;
  int p = get_parti_no(t, r);
  if (p < 0 || p >= t->parti_num) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  if (t->parti_online && (t->parti_online[p / 8] & (1u << (p % 8))) == 0)
    zp_raise(ZP_ERROR, ERR_PARTI_OFFLINE, t->parti_names && t->parti_names[p] ? t->parti_names[p] : "");
  int s = 0;
  if (t->subparti_type != PARTI_NONE) {
    s = get_subparti_no(t, r);
    if (s < 0 || s >= t->subparti_num) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  }
  return p * (t->subparti_num > 0 ? t->subparti_num : 1) + s;
}

bool test_parti_cond(const Table *t, Key *lows, Key *highs, int n, int p) {
  if (!partitioned(t)) return true;
  return parti_test_ranges(parti_level(t), lows, highs, n, p);
}

bool test_subparti_cond(const Table *t, Key *lows, Key *highs, int n, int s) {
  if (!subpartitioned(t)) return true;
  return parti_test_ranges(subparti_level(t), lows, highs, n, s);
}

bool test_parti_name(const Table *t, int p, const PartiClip *clip) {
  if (!clip || clip->kind != 0) return true;
  if (clip->names == nullptr) return false;
  return t->parti_names && p >= 0 && p < t->parti_num && clip_names(clip->names, t->parti_names[p]);
}

bool test_subparti_name(const Table *t, int s, const PartiClip *clip) {
  if (!clip || clip->kind != 1) return true;
  if (clip->names == nullptr) return false;
  return t->subparti_names && s >= 0 && s < t->subparti_num && clip_names(clip->names, t->subparti_names[s]);
}

void clip_partitions(Table *t, Key *lows, Key *highs, int n, unsigned char *map) {
  if (!partitioned(t)) {
    if (t->parti_num >= 1) map[0] |= 1;
    return;
  }
  parti_clip_ranges(parti_level(t), lows, highs, n, map);
}

void clip_subpartitions(Table *t, Key *lows, Key *highs, int n, unsigned char *map) {
  if (!subpartitioned(t)) {
    map[0] |= 1;
    return;
  }
  parti_clip_ranges(subparti_level(t), lows, highs, n, map);
}
