// What the hash-based operators share: see hashtab.h.
#include "executor/hashtab.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "charset/charset.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "types/array/array.h"
#include "types/geometry/geo.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/udt_pack_iface.h"
#include "types/zpvar.h"

uint32_t hash_mem_buckets(uint64_t rows) {
  if (rows == 0) return HASH_EMPTY_BUCKETS;
  if (rows <= 9999) return static_cast<uint32_t>(rows + 10);
  uint64_t n = rows / 2 + 10;
  uint64_t cap = static_cast<uint32_t>(max_hash_size);
  return static_cast<uint32_t>(n > cap ? cap : n);
}

uint32_t hash_parti_buckets(uint64_t rows) {
  uint64_t n = rows / 2;
  if (n < HASH_EMPTY_BUCKETS) n = HASH_EMPTY_BUCKETS;
  if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
  return static_cast<uint32_t>(n);
}

uint32_t hash_bucket_mixed(uint32_t h, uint32_t n) { return hash_mix32(h) % n; }

HashSlot *hash_slots_of(HashRow *const *buckets, uint32_t n) {
  auto *slots = static_cast<HashSlot *>(mc_alloc0(curr_mem(), sizeof(HashSlot) * (n > 0 ? n : 1)));
  for (uint32_t b = 0; b < n; b++) {
    slots[b].head = buckets[b];
    for (const HashRow *e = buckets[b]; e; e = e->next) slots[b].sig |= hash_sig_bit(e->hash);
  }
  return slots;
}

uint32_t hash_grown_size(uint32_t n) {
  const uint64_t cap = static_cast<uint32_t>(max_hash_size);
  uint64_t g = 2 * static_cast<uint64_t>(n);
  if (g > cap) g = cap;
  return g <= n ? n : static_cast<uint32_t>(g);
}

void hash_table_grow(HashRow ***buckets, uint32_t *bucket_num) { hash_chains_grow(buckets, bucket_num); }

int srow_header_len(int n, int data_len) { return 2 + (n + 7) / 8 + n * (data_len >= 256 ? 2 : 1); }

int32_t hash_value_bytes(int32_t h, const ZPVar *v) {
  if (var_is_null(v)) return tag_hash(h, nullptr, 0);
  return tag_hash(h, var_data(v), static_cast<int>(v->len));
}

bool key_type_canon(TypeID type) {
  const TypeID t = type & 0x7FFF;
  return t == TID_R4 || t == TID_R8 || t == TID_NUM;
}

// Contract: only FLOAT and DOUBLE values of width 4 or 8 that are a zero or
// a NaN, and NUMERIC values, are rewritten (a NUMERIC of a length no stored
// decimal has keeps its bytes); every other value keeps its bytes and its
// length, so the hash and the agreement of other types stay those of their
// bytes.
const char *key_bytes_canon(TypeID type, const char *d, int *len, char *buf) {
  if (d == nullptr) return d;
  const TypeID t = type & 0x7FFF;
  if (t == TID_NUM) {
    // The magnitude, padded with zero bytes to at least three, then the
    // sign-and-scale byte. tag_hash reads whole 4-byte words from the front
    // and folds a shorter tail in byte by byte: with that byte first, or a
    // form of 2 or 3 bytes, neighbouring values hash to numbers that share
    // their low bits, and a bucket count with a factor of 32 (the set
    // operations' fixed tables) leaves most buckets empty and the rest with
    // long chains. Every value below 2^24 is one word this way.
    unsigned char c[KEY_CANON_BUF];
    const int n = num_canon(d, *len, c);
    if (n < 0) return d;
    const int mag = n - 1 < 3 ? 3 : n - 1;
    std::memset(buf, 0, static_cast<size_t>(mag));
    std::memcpy(buf, c + 1, static_cast<size_t>(n - 1));
    buf[mag] = static_cast<char>(c[0]);
    *len = mag + 1;
    return buf;
  }
  if (t != TID_R4 && t != TID_R8) return d;
  if (*len == 4) {
    float f;
    std::memcpy(&f, d, 4);
    if (f == 0) f = 0;  // -0 and 0 compare equal
    else if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();  // NaNs compare equal
    else return d;
    std::memcpy(buf, &f, 4);
    return buf;
  }
  if (*len == 8) {
    double x;
    std::memcpy(&x, d, 8);
    if (x == 0) x = 0;
    else if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
    else return d;
    std::memcpy(buf, &x, 8);
    return buf;
  }
  return d;
}

int32_t hash_value_key(int32_t h, const ZPVar *v, TypeID type) {
  if (var_is_null(v)) return tag_hash(h, nullptr, 0);
  char buf[KEY_CANON_BUF];
  int len = static_cast<int>(v->len);
  const char *d = key_bytes_canon(type, var_data(v), &len, buf);
  return tag_hash(h, d, len);
}

// Contract: identical bytes agree for every type (their canonical forms are
// identical too), so only values that differ are put into canonical form.
bool key_bytes_agree(TypeID type, const char *a, int la, const char *b, int lb) {
  if (la == lb && (la == 0 || std::memcmp(a, b, static_cast<size_t>(la)) == 0)) return true;
  if (!key_type_canon(type)) return false;
  char ba[KEY_CANON_BUF], bb[KEY_CANON_BUF];
  a = key_bytes_canon(type, a, &la, ba);
  b = key_bytes_canon(type, b, &lb, bb);
  return la == lb && (la == 0 || std::memcmp(a, b, static_cast<size_t>(la)) == 0);
}

void hash_pack_composite(ZPVar *v) {
  if (var_is_null(v) || !(v->flags & VAR_OBJECT)) return;
  // Large values (arrays, LOBs) are hashed through their descriptors.
  if (const Blob *b = var_blob(v); b != nullptr && blob_kind_known(b)) return;
  auto *obj = static_cast<PlsObj *>(v->val.ptr);
  int len = get_udt_len(obj);
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len > 0 ? len : 1)));
  pack_udt_data(obj, tmp, len);
  var_clear(v);  // frees an owned object, keeps the owned buffer
  var_set_bytes(v, tmp, static_cast<uint32_t>(len));
  v->flags |= VAR_NOTNULL;
  mc_free(tmp);
}

namespace {

// An array by its shape and its items' canonical forms: arrays equal under
// array_compare (same shape, items equal by their type) hash alike.
int32_t hash_array(int32_t h, const ZPVar *v, bool empty_null) {
  const char *a = arr_of(const_cast<ZPVar *>(v));
  if (a == nullptr) return tag_hash(h, nullptr, 0);
  const int nd = arr_ndim(a);
  int32_t shape[2 * ARR_MAXDIM + 1] = {nd};
  for (int i = 0; i < nd; i++) shape[1 + i] = arr_dim(a, i), shape[1 + nd + i] = arr_lb(a, i);
  h = tag_hash(h, shape, static_cast<int>(sizeof(int32_t)) * (1 + 2 * nd));
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  const int32_t n = arr_nitems(a);
  ArrIter it;
  array_iter_setup(&it, a);
  ZPVar e{};
  for (int32_t k = 0; k < n; k++) {
    bool isnull;
    array_iter_next(&it, &isnull, ei, &e);
    h = isnull ? tag_hash(h, nullptr, 0) : hash_value_canon(h, &e, arr_elem(a), empty_null);
  }
  var_free(&e);
  return h;
}

}  // namespace

// Contract: equal under the type's compare implies equal hash for the types
// listed in the header; the bytes of other types are taken as they are.
int32_t hash_value_canon_any(int32_t h, const ZPVar *v, TypeID type, bool empty_null) {
  if (var_is_null(v)) return tag_hash(h, nullptr, 0);
  if (tid_is_array(type & 0x7FFF) || (type & 0x7FFF) == TID_ARRAY) return hash_array(h, v, empty_null);
  const char *d = var_data(v);
  int len = static_cast<int>(v->len);
  switch (type & 0x7FFF) {
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8: {
      int64_t x = 0;
      if (len == 1) x = static_cast<int8_t>(d[0]);
      else if (len == 2) { int16_t t; std::memcpy(&t, d, 2); x = t; }
      else if (len == 4) { int32_t t; std::memcpy(&t, d, 4); x = t; }
      else if (len == 8) std::memcpy(&x, d, 8);
      else return tag_hash(h, d, len);
      return tag_hash(h, &x, 8);
    }
    case TID_NUM:
      return num_hash(h, d, len);
    case TID_R4:
    case TID_R8: {
      double x;
      if (len == 4) { float f; std::memcpy(&f, d, 4); x = f; }
      else if (len == 8) std::memcpy(&x, d, 8);
      else return tag_hash(h, d, len);
      if (x == 0) x = 0;  // -0 and 0 compare equal
      else if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();  // so do all NaNs
      return tag_hash(h, &x, 8);
    }
    case TID_CHAR: {
      while (len > 0 && d[len - 1] == 0) --len;  // the compare ignores trailing zero bytes
      if (len == 0 && empty_null) return tag_hash(h, nullptr, 0);
      const CharSet *cs = str_db_cset();
      if (!cs || !cs->collation_ops || !cs->collation_ops->hash_sort) return tag_hash(h, d, len);
      unsigned long nr1 = 1, nr2 = 4;
      cs->collation_ops->hash_sort(cs, reinterpret_cast<const uchar *>(d), static_cast<size_t>(len), &nr1, &nr2);
      uint32_t w = static_cast<uint32_t>(nr1 ^ (nr1 >> 32));
      return tag_hash(h, &w, 4);
    }
    case TID_POINT:
    case TID_LSEG:
    case TID_BOX:
    case TID_CIRCLE:
    case TID_PATH:
    case TID_POLYGON: {
      // −0 as 0, every NaN alike; PATH and POLYGON by their records.
      std::string key;
      if (geo_hash_canon(type & 0x7FFF, v, &key)) return tag_hash(h, key.data(), static_cast<int>(key.size()));
      return tag_hash(h, d, len);
    }
    case TID_DTZ:
      // The instant (its first 8 bytes) alone: the same instant in two
      // zones compares equal.
      if (len >= 8) return tag_hash(h, d, 8);
      return tag_hash(h, d, len);
    default:
      if (len == 0 && empty_null) return tag_hash(h, nullptr, 0);
      return tag_hash(h, d, len);
  }
}

HashRow *hash_entry_alloc(SGACtl *store, uint64_t held, int len) {
  if (held < HASH_SMALL_ROWS) return static_cast<HashRow *>(mc_alloc(&store->own.head, static_cast<size_t>(len)));
  return static_cast<HashRow *>(alloc_sga_mem(store, len));
}

HashParti *hash_partis_create(int n, bool probe) {
  auto *t = static_cast<HashParti *>(mc_alloc0(curr_mem(), sizeof(HashParti) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    t[i].build = create_vfile(true);
    if (probe) t[i].probe = create_vfile(true);
  }
  return t;
}

void hash_partis_drop(HashParti *&partis, int n) {
  if (!partis) return;
  for (int i = 0; i < n; i++) {
    if (partis[i].build) delete_vfile(partis[i].build);
    if (partis[i].probe) delete_vfile(partis[i].probe);
  }
  mc_free(partis);
  partis = nullptr;
}

void hash_partis_release(HashParti *partis, int n) {
  if (!partis) return;
  for (int i = 0; i < n; i++) {
    vf_release_buff(partis[i].build);
    vf_release_buff(partis[i].probe);
  }
}

void hash_spill_table(HashRow *const *buckets, uint32_t bucket_num, HashParti *partis, int n) {
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e; e = e->next) {
      HashParti &pt = partis[e->hash % static_cast<uint32_t>(n)];
      spill_put(pt.build, e->hash, hash_row_srow(e));
      pt.build_rows++;
    }
}

void hash_link_buckets(HashRow *list, uint64_t rows, HashRow ***buckets, uint32_t *bucket_num) {
  const uint32_t n = hash_mem_buckets(rows);
  auto **b = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * n));
  // Pushing each entry of a latest-first list at its chain's head leaves
  // every chain in reading order.
  for (HashRow *e = list, *nx; e; e = nx) {
    nx = e->next;
    HashRow *&head = b[e->hash % n];
    e->next = head;
    head = e;
  }
  *buckets = b;
  *bucket_num = n;
}

void hash_spill_list(const HashRow *list, HashParti *partis, int n) {
  for (const HashRow *e = list; e; e = e->next) {
    HashParti &pt = partis[e->hash % static_cast<uint32_t>(n)];
    spill_put(pt.build, e->hash, hash_row_srow(const_cast<HashRow *>(e)));
    pt.build_rows++;
  }
}

void hash_load_spilled(VFile *file, SGACtl *store, HashRow **buckets, uint32_t bucket_num,
                       bool (*skip)(void *ctx, const SRow *row, uint32_t hash), void *ctx) {
  vf_seek(file, 0, 0);
  ZPVar img{};
  uint32_t h = 0;
  while (spill_get(file, &h, &img)) {
    const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
    if (skip != nullptr && skip(ctx, row, h)) continue;
    auto *e = static_cast<HashRow *>(alloc_sga_mem(store, HASH_ENTRY_HDR + static_cast<int>(img.len)));
    if (!e) {
      var_free(&img);
      free_sga_mems(store);
      zp_raise(3, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, row, img.len);
    e->hash = h;
    HashRow *&head = buckets[h % bucket_num];
    e->next = head;
    head = e;
  }
  var_free(&img);
  vf_release_buff(file);
}

void spill_put(VFile *f, uint32_t hash, const SRow *row) {
  vf_write(f, &hash, 4);
  vf_write_srow1(f, row);
}

bool spill_get(VFile *f, uint32_t *hash, ZPVar *img) {
  uint32_t h = 0;
  vf_read(f, &h, 4);
  *hash = h;
  return vf_read_row1(f, img);
}
