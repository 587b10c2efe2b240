// UNION, INTERSECT and EXCEPT of two inputs with the same columns. The
// operator's columns are the left input's.
//
// UNION ALL streams the left input and then the right one, handing the
// parent the children's own value arrays. Every other form removes
// duplicates through a hash table of whole rows (HashRow entries,
// executor/hashtab.h): the left input (and for UNION the right one too) is
// read into the table with duplicates dropped; for INTERSECT and EXCEPT the
// right input then marks the rows it holds, and the result is every held
// row (UNION), the marked ones (INTERSECT) or the unmarked ones (EXCEPT).
// INTERSECT ALL and EXCEPT ALL keep duplicates by their counts: each
// distinct left row is held once with the number of its left copies m and
// of the right rows n equal to it, and comes out min(m, n) times
// (INTERSECT ALL) or max(m - n, 0) times (EXCEPT ALL).
//
// Two rows are equal when every column is NULL in both, or not NULL in both
// with the same length and bytes (a FLOAT or DOUBLE -0 and 0, two NaNs, or
// two equal NUMERIC values of different scales such as 1.0 and 1.00
// counting as the same): no collation. Of equal rows the first one held is
// returned as it was read (a left row before a right one).
// When the row store refuses an entry the operator moves to partition mode
// and processes the partitions one after the other. Rows come out in bucket
// order (partition by partition); no other order is promised.
//
// Composite columns (object, varray, nested table) are hashed and compared
// in their packed form everywhere: in the cells being added or looked up,
// in the held images and in the spilled right rows, so equal composite
// values always meet.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/scan.h"
#include "types/zpvar.h"

struct MemCtx;
struct SRow;
struct VFile;

enum : int32_t { TAG_SET_OPER = 829 };

// The set operation.
enum SetOpT : int32_t { SETOPT_UNION = 1, SETOPT_INTERSECT = 2, SETOPT_EXCEPT = 3 };

// The run-time state, in the operator's workspace part.
struct SetOperState {
  OpState op;          // op.values: the array the current row is read from
  SGACtl store;        // the held entries
  uint64_t held;       // rows put into the in-memory table
  ZPVar *own;          // the operator's own values (target count cells)
  int32_t stream;      // UNION ALL: 1 while the left input is streamed, 2 the right one
  int32_t parti_mode;
  uint32_t bucket_num;
  HashSlot *slots;     // per bucket: its chain and the signature of its entries' hashes
  TypeID *col_types;   // the operation's column types (setop_col_type), from init
  bool canon;          // some column compares through key_bytes_canon
  HashRow *out_list;   // the result entries linked in bucket order
  HashRow *cursor;     // the entry last returned; all ones before the first
  uint32_t repeat;     // further times the cursor's entry is returned
  int32_t parti_num;
  int32_t cur_parti;
  HashParti *partis;   // build: the left file, probe: the right file
  ZPVar right_img;     // a spilled right row being read back
  SRow *right_row;     // its image
};

class SetOper : public Scan {
 public:
  // Takes the target count from the left input; the memory context is not
  // used.
  SetOper(MemCtx *ctx, Scan *left, Scan *right, SetOpT op, bool all, uint16_t step, uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // Puts a row into the in-memory table, or into its left partition file
  // in partition mode.
  void add_hash_row(char *ws, ZPVar *values);
  // Marks the held entry equal to the row (memory mode) or to the image.
  void mark_hash_row(char *ws, ZPVar *values);
  void mark_hash_row(char *ws, SRow *image, unsigned hash);
  // Whether an entry with this hash and the identical image is held.
  bool check_exist(char *ws, SRow *image, unsigned hash);
  void start_parti_mode(char *ws, unsigned long long rows);
  void prepare_right_data(char *ws);
  void load_left_rows(char *ws, VFile *file, unsigned n);
  void load_parti(char *ws, int parti);
  SetOperState *so_state(char *ws) const { return state<SetOperState>(ws); }
  // INTERSECT ALL and EXCEPT ALL: held entries count their copies.
  bool keeps_copies() const { return all && (op == SETOPT_INTERSECT || op == SETOPT_EXCEPT); }
  // A right row met the held entry: marks it and counts the meeting.
  void meet_entry(HashRow *e) const;

  // Buckets of the in-memory table, whatever the input size.
  static constexpr uint32_t kMemBuckets = 300000;

  Scan *left;
  Scan *right;
  SetOpT op;
  bool all;
};
