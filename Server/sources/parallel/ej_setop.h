// The set-operation worker (SetOperEj): one instance per PE of a UNION,
// INTERSECT or EXCEPT step. Input 1 is the left operand, input 2 the right
// one. Both producers route their rows by the canonical hash of the whole
// row (ej_setop_row_hash over the operation's column types), so rows the
// operation holds equal meet in one instance and duplicates are removed
// there.
//
// UNION ALL passes input 1 and then input 2 through unchanged. Every other
// form keeps the distinct rows of input 1 (for UNION, of input 2 as well)
// in a table of HashRow entries; INTERSECT and EXCEPT then mark the entries
// that a row of input 2 equals. The result is every entry (UNION), the
// marked ones (INTERSECT) or the unmarked ones (EXCEPT). INTERSECT ALL and
// EXCEPT ALL count, for each distinct left row, its m left copies and the n
// right rows equal to it, and return it min(m, n) or max(m - n, 0) times, as
// the serial operator does.
//
// Two rows are equal when every column is NULL in both, or not NULL in both
// with the same length and bytes, a FLOAT or DOUBLE -0 and 0, two NaNs, or
// two equal NUMERIC values of different scales counting as the same
// (key_bytes_agree); the hash treats them alike. Of equal rows the first
// one held is returned as it was read.
//
// When the hash memory refuses an entry after the first HASH_SMALL_ROWS the
// worker moves to partition mode: the entries held and every later left row
// go to the left file of their partition, the right rows to the right
// files, and the partitions are loaded one at a time (a partition that does
// not fit raises 64 at level 3). The rows emitted are the row images
// themselves; the worker has neither output expressions nor a filter.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/setoper.h"
#include "parallel/ejector.h"

// The hash the producers of a set operation route by and the worker hashes
// with: each of the first n columns by its key_bytes_canon bytes under
// types[j] (0 past n or without types: its bytes), a NULL column adding the
// empty value, chained from 0.
uint32_t ej_setop_row_hash(const SRow *row, int n, const TypeID *types);

// Bucket counts: the table in memory, and a loaded partition whose left
// file holds m rows (m / 2 / 2, at least 10).
enum : uint32_t { SETOP_EJ_MEM_BUCKETS = 100000 };
uint32_t ej_setop_parti_buckets(uint64_t m);

class SetOperEj : public DataEj {
 public:
  // types: the type of each of the n columns (copied), from the left
  // input's expressions.
  SetOperEj(const EjCommon &c, SetOpT op, bool all, int producers1, int producers2, int n, const TypeID *types);
  void execute(char *ws) override;
  void clear(char *ws) override;

  SGACtl store{};
  uint8_t store_ready = 0;
  uint64_t held = 0;
  uint8_t parti_mode = 0;
  uint32_t bucket_num = 0;
  HashRow **buckets = nullptr;
  int32_t parti_num = 0;
  int32_t cur_parti = -1;
  HashParti *partis = nullptr;
  ZPVar parti_buf{};  // a row read back from a partition file
  SetOpT op;
  bool all;
  uint32_t div;  // the step's degree
  int32_t col_num;
  TypeID *col_types = nullptr;
  bool canon_cols = false;  // some column is FLOAT, DOUBLE or NUMERIC

 private:
  // INTERSECT ALL and EXCEPT ALL: entries count their copies.
  bool copies() const { return all && op != SETOPT_UNION; }
  uint32_t bucket_of(uint32_t h) const;
  bool same_row(const SRow *a, const SRow *b) const;
  HashRow *find(const SRow *row, uint32_t h) const;
  void add_hash_row(const SRow *row, uint32_t h);
  void mark_hash_row(const SRow *row, uint32_t h);
  void start_parti_mode();
  void prepare_right_data();
  void load_parti(int k);
  // Emits every entry of the table the operation returns, bucket by bucket,
  // as often as it is returned.
  void emit_table(char *ws);
  uint32_t next_row(int input, const SRow *&row);
};

enum : uint32_t { TAG_SETOPER_EJ = 864 };
