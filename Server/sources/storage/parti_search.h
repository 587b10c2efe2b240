// The range, list and hash searches shared by the partition routing of
// tables (catalog/parti.h) and of indexes (storage/parti.h), and the
// pruning tests both run over key ranges.
//
// A level is one partition definition (the partitions or the sub-partitions
// of a table or an index) viewed over its fields; its key columns are
// columns of `table`, whose type descriptors compare and normalise the
// values. A source yields the value bytes of key column i from whatever the
// caller routes (a record, a stored image, an index row, a search key).
#pragma once

#include <cstdint>

struct Key;
struct Table;

struct PartiLevel {
  int32_t type;      // 0 none, 1 range, 2 list, any other kind hashes
  int32_t num;       // partitions of the level
  int32_t key_num;   // key columns
  const int32_t *keys;  // table column numbers, in key order
  Key *const *bounds;   // one bound per partition; null when hashed
  const Table *table;   // owner of the key columns' descriptors
};

// How markers take part in comparing a source with a bound.
enum PartiMarks {
  PM_BOUND,  // bound markers decide (-m); the source's values only
  PM_BOTH,   // a marker on either side decides by (source - bound)
  PM_NONE,   // values only: a marked bound entry compares as its NULL value
};

struct PartiSrc {
  virtual ~PartiSrc() = default;
  // Bytes of key column i (null: NULL); false when the input does not
  // carry the column.
  virtual bool get(int i, const char **p, int *len) = 0;
  virtual int marker(int) { return 0; }
};

struct Record;
struct Row;
struct SRow;
struct ZPVar;

// Column values of a record.
struct PartiRecSrc : PartiSrc {
  const int32_t *keys;
  Record *r;
  PartiRecSrc(const int32_t *k, Record *rr) : keys(k), r(rr) {}
  bool get(int i, const char **p, int *len) override;
};
// Column values of a serialised row (the body of a stored heap row).
struct PartiSRowSrc : PartiSrc {
  const int32_t *keys;
  const SRow *s;
  PartiSRowSrc(const int32_t *k, const SRow *ss) : keys(k), s(ss) {}
  bool get(int i, const char **p, int *len) override;
};
// Entries of a search key from entry `from` on; a marked entry reads as
// NULL and reports its marker.
struct PartiKeySrc : PartiSrc {
  const Key *k;
  int from;
  PartiKeySrc(const Key *kk, int f) : k(kk), from(f) {}
  bool get(int i, const char **p, int *len) override;
  int marker(int i) override;
};
// The serialised row of a stored heap row, expanded into buf first when
// the row is compressed (the caller frees buf).
const SRow *parti_row_srow(Row *r, ZPVar *buf);

// Routes over one level: the partition number, or -1 when no partition
// takes the source (also for a level without partitions). `missing` is set
// when the source lacks a key column. Never raises for a miss.
int parti_route(const PartiLevel &d, PartiSrc &s, PartiMarks m, bool *missing);
// Hash of the source's key values: tag_hash over the non-NULL values in
// key order, CHAR values without trailing 0x00/0x20 bytes and NUMERIC values
// without trailing 0x00 bytes beyond their second, so every form of a value
// hashes alike.
uint32_t parti_hash(const PartiLevel &d, PartiSrc &s);
// The length of a value of type id tid without the trailing bytes that do
// not change it (see parti_hash).
int parti_trimmed_len(int tid, const char *p, int len);
// Whether the level's last bound is a default (list) or MAXVALUES (range)
// partition: a marker on entry 0.
bool parti_last_marked(const PartiLevel &d);

// ---- pruning over key ranges ------------------------------------------------------
// n ranges [lows i, highs i] stored back to back, each array stepped by the
// column count of its first key. A low key without entries is open below;
// a high key without entries is open above.

// A search key against a bound over the key's columns: a key marker
// decides, then a bound marker by its opposite, then the values by the
// key entry's type (bit 15 reverses). Negative, 0 or positive.
int parti_key_cmp(const Key *k, const Key *bound);
// Whether partition p of the level can hold a key of one of the ranges.
bool parti_test_ranges(const PartiLevel &d, const Key *lows, const Key *highs, int n, int p);
// Sets in map the bit of every partition that can hold a key of a range.
void parti_clip_ranges(const PartiLevel &d, const Key *lows, const Key *highs, int n, unsigned char *map);
// Key i of a range array.
const Key *parti_range_key(const Key *arr, int i);
