// What the hash-based operators share: the entries of their in-memory tables
// (HashRow, storage/row_image.h) in a row store (SGACtl), the hashing of key
// values, the bucket counts, the partition files of the partition mode with
// their spill records, and the mark bit of a stored row.
//
// An entry is the chain link, the row's 32-bit hash and the row's SRow image
// right behind them (12 bytes plus the image). The first HASH_SMALL_ROWS
// entries of a table come from the row store's own arena, which has no limit;
// the later ones from the store's shared blocks, whose refusal (the store
// reached max_hash_mem, or the pool is empty) moves a spilling operator to
// partition mode: every row then goes to the partition file chosen by its
// hash, and the partitions are loaded back one at a time.
//
// Spill record: the hash (4 bytes, host order), then the image as one
// single-framed record of the spill file (a u16 length and the bytes). A
// length of 0, which is what reading at the end gives, ends the file.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/codecs.h"
#include "frame/memctx.h"
#include "frame/zpvar_rec.h"
#include "storage/row_image.h"
#include "types/ttype.h"

struct Eval;
struct SRow;
struct VFile;
struct ZPVar;

enum : int {
  HASH_SMALL_ROWS = 2000,  // entries of a table taken from the store's own arena
  HASH_ENTRY_HDR = 12,     // chain link and hash in front of an entry's image
  HASH_EMPTY_BUCKETS = 10,
};

// ---- sizes ---------------------------------------------------------------------

// Bucket count of a table built in memory from rows entries: rows + 10 up to
// 9999 rows, else rows / 2 + 10 but at most max_hash_size; 10 for none.
uint32_t hash_mem_buckets(uint64_t rows);
// Bucket count of a reloaded partition of rows build rows: rows / 2, at least
// 10, without an upper bound.
uint32_t hash_parti_buckets(uint64_t rows);
// The bucket of hash h among n buckets of a table that grows: the hash is
// mixed first, because the hashes of similar keys differ in few bits and
// the rows of one spilled partition agree on the hash modulo the partition
// count.
uint32_t hash_bucket_mixed(uint32_t h, uint32_t n);
// Called once a table's entries outnumber its buckets: doubles the bucket
// array (up to max_hash_size buckets, never below its current size; the new
// array from the current context, the old one freed) and moves every entry
// to its hash_bucket_mixed bucket in it; the chains' order is not kept.
void hash_table_grow(HashRow ***buckets, uint32_t *bucket_num);
// The bucket count a table of n buckets grows to: twice n, at most
// max_hash_size; n itself when it cannot grow.
uint32_t hash_grown_size(uint32_t n);
// The growth step of hash_table_grow for any chained entry that has `next`
// and `hash` (the hash groups' items too).
template <class Item>
void hash_chains_grow(Item ***buckets, uint32_t *bucket_num) {
  const uint32_t nb = hash_grown_size(*bucket_num);
  if (nb <= *bucket_num) return;
  auto *fresh = static_cast<Item **>(mc_alloc0(curr_mem(), sizeof(Item *) * nb));
  Item **old = *buckets;
  for (uint32_t b = 0; b < *bucket_num; b++) {
    for (Item *e = old[b]; e != nullptr;) {
      Item *nx = e->next;
      Item **head = &fresh[hash_bucket_mixed(e->hash, nb)];
      e->next = *head;
      *head = e;
      e = nx;
    }
  }
  mc_free(old);
  *buckets = fresh;
  *bucket_num = nb;
}
// A bucket of a probed table: its chain and a signature of its entries'
// hashes (hash_sig_bit of each), so that a probe whose hash no entry of the
// chain has mostly ends at the bucket without reading an entry.
struct HashSlot {
  HashRow *head;
  uint64_t sig;
};
// The murmur finaliser of a 32-bit hash.
inline uint32_t hash_mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}
// The signature bit of a hash: one of 64, from the top bits of its mixed
// form (the bucket is its remainder, so the two hardly agree).
inline uint64_t hash_sig_bit(uint32_t h) { return uint64_t{1} << (hash_mix32(h) >> 26); }
// A slot array of n buckets from the current context for a bucket array of
// as many chains, each slot the chain and its signature.
HashSlot *hash_slots_of(HashRow *const *buckets, uint32_t n);
// Header length of the SRow image of n values whose data take data_len bytes
// (2-byte offsets from 256 data bytes on).
int srow_header_len(int n, int data_len);

// ---- hashing -------------------------------------------------------------------

// Adds one key value to the running hash h by its bytes; a NULL adds nothing.
int32_t hash_value_bytes(int32_t h, const ZPVar *v);
// Adds one key value by a canonical form of its type, so that values the
// type's compare holds equal hash alike: integers as 64-bit numbers, NUMERIC
// at its smallest scale, FLOAT and DOUBLE as doubles with -0 as 0 and one NaN, CHAR by
// its collation's weights, DATETIME WITH TIME ZONE by its instant, arrays by
// their shape and items; any other type by its bytes. A NULL adds nothing;
// with empty_null an empty string adds nothing either. An integer of its
// type's own width is hashed here in line (the hash of its 64-bit value, as
// tag_hash gives it): hash joins, groupings and sub-link probes hash one or
// more per row.
int32_t hash_value_canon_any(int32_t h, const ZPVar *v, TypeID type, bool empty_null);
inline int32_t hash_value_canon(int32_t h, const ZPVar *v, TypeID type, bool empty_null = false) {
  const TypeID t = type & 0x7FFF;
  if (!var_is_null(v) && (t == TID_I4 || t == TID_I8 || t == TID_I2 || t == TID_I1)) {
    const char *d = var_data(v);
    if (v->len == 4) {
      int32_t x;
      std::memcpy(&x, d, 4);
      return tag_hash8(h, x);
    }
    if (v->len == 8) {
      int64_t x;
      std::memcpy(&x, d, 8);
      return tag_hash8(h, x);
    }
  }
  return hash_value_canon_any(h, v, type, empty_null);
}
// Room key_bytes_canon needs in its buffer (a NUMERIC at full length).
constexpr int KEY_CANON_BUF = 17;
// The bytes of a key value as duplicate removal compares them: a FLOAT or
// DOUBLE of its own width with -0 as 0 and every NaN as one NaN, a NUMERIC
// by its canonical form (num_canon: smallest scale, -0 as 0) with the
// magnitude padded to at least 3 bytes and the sign-and-scale byte after
// it, since the compare holds those equal; any other type, or a length
// that is no float width, as it is. *len is the value's length on entry
// and that of the result on return (a NUMERIC's form may differ). buf
// (KEY_CANON_BUF bytes) receives a rewritten value; the result points at
// buf or at d.
const char *key_bytes_canon(TypeID type, const char *d, int *len, char *buf);
// Adds one key value to the running hash h by its key_bytes_canon bytes; a
// NULL adds nothing. For any type but FLOAT, DOUBLE and NUMERIC the same as
// hash_value_bytes.
int32_t hash_value_key(int32_t h, const ZPVar *v, TypeID type);
// Whether two non-NULL key values of one type agree by their
// key_bytes_canon bytes (same length and bytes).
bool key_bytes_agree(TypeID type, const char *a, int la, const char *b, int lb);
// Whether duplicate removal must look at a value of this type through
// key_bytes_canon rather than by its raw bytes (FLOAT, DOUBLE, NUMERIC).
bool key_type_canon(TypeID type);
// Replaces a composite value (an object, varray or nested table held by the
// cell) by its packed bytes; other values are left alone.
void hash_pack_composite(ZPVar *v);

// ---- the row store -------------------------------------------------------------

// Room for an entry of len bytes (link, hash and image) as the held-th entry
// of a table (counted from 0): the store's own arena for the first
// HASH_SMALL_ROWS entries, its shared blocks after that; null when refused.
HashRow *hash_entry_alloc(SGACtl *store, uint64_t held, int len);

// The mark bit of a stored row (bit 0 of its image's first byte): set when
// the row found a partner; a built image starts unmarked.
inline bool hrow_marked(const HashRow *r) { return (r->body[0] & 1) != 0; }
inline void hrow_mark(HashRow *r) { r->body[0] = static_cast<char>(r->body[0] | 1); }

// ---- partition files -----------------------------------------------------------

// One partition of a spilled operator: rows written to its build (or only)
// file and to its probe file, and the files.
struct HashParti {
  int32_t build_rows;
  int32_t probe_rows;
  VFile *build;
  VFile *probe;
};

// A zeroed table of n partitions with a build file each and, with probe set,
// a probe file each (partition 0 first), from the current context.
HashParti *hash_partis_create(int n, bool probe);
// Deletes every file of the table and frees it; the pointer becomes null.
void hash_partis_drop(HashParti *&partis, int n);
// Releases the blocks the files of the table keep locked.
void hash_partis_release(HashParti *partis, int n);
// Writes every entry of the table, bucket by bucket from bucket 0 and each
// chain in chain order, to the build file of its hash's partition (of n).
void hash_spill_table(HashRow *const *buckets, uint32_t bucket_num, HashParti *partis, int n);

// Links a list of entries (the latest first) into a new array of
// hash_mem_buckets(rows) chains from the current context, each chain in
// reading order; the array and its size go to *buckets and *bucket_num.
void hash_link_buckets(HashRow *list, uint64_t rows, HashRow ***buckets, uint32_t *bucket_num);
// Writes every entry of a list (the latest first) to the build file of its
// hash's partition (of n).
void hash_spill_list(const HashRow *list, HashParti *partis, int n);
// Reads every record of a spill file from its start into entries of the
// store, each pushed at the head of its chain of the bucket array, and
// releases the file's buffer; a record for which skip(ctx, row, hash) holds
// is left out. A refusal of the store frees the store and raises 64.
void hash_load_spilled(VFile *file, SGACtl *store, HashRow **buckets, uint32_t bucket_num,
                       bool (*skip)(void *ctx, const SRow *row, uint32_t hash) = nullptr, void *ctx = nullptr);

// Appends one spill record (hash, image) to the file.
void spill_put(VFile *f, uint32_t hash, const SRow *row);
// Reads the next spill record: its hash into *hash and the image into img
// (inline up to 8 bytes, else in img's owned buffer); false at the end.
bool spill_get(VFile *f, uint32_t *hash, ZPVar *img);
