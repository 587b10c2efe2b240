// The ejector classes of the scans, LIMIT, aggregates and DISTINCT.
//
// A consumer ejector evaluates its expressions over its input rows the way
// the serial operator evaluates them over its child's current row: the
// expressions read the output values of the operator below (its value
// array in the workspace), so each input row is decoded into one array and
// every operator those expressions read is pointed at it (EjInputBind).
#pragma once

#include <cstdint>

#include "executor/aggr.h"
#include "executor/ejcreate_iface.h"
#include "executor/hashtab.h"
#include "parallel/ejector.h"
#include "parser/walkers.h"

class USeqScan;

// Calls fn on every node of e, children included (function arguments,
// IN lists, CASE arms and the rest of the kinds ej_walk_known names); the
// first verdict that is not negative ends the walk. Nodes of other kinds are
// given to fn without their children.
signed char ej_walk_eval(Eval *e, EvalCheckFn fn, void *p);
// Whether ej_walk_eval knows every child of a node of this kind (leaves
// included).
bool ej_walk_known(int32_t tag);

// Decodes an SRow into cells (values of at most 8 bytes copied, longer ones
// referred to in place).
void ej_decode_row(const SRow *row, ZPVar *cells, int n);
// Decodes column cols[i] of row into cells[at[i]], as ej_decode_row decodes
// it, for each i below m (NULL for a column unset or beyond the row, or a
// negative one); the other cells are left as they are.
void ej_decode_cols_at(const SRow *row, ZPVar *cells, int m, const int32_t *at, const int32_t *cols);
// Column i of row as ej_decode_row puts it into a zeroed cell (NULL when
// unset or beyond the row).
void ej_col_view(const SRow *row, int i, ZPVar *cell);

// The partial aggregates a scan or hash-join worker folds over its own rows (fold 1 of
// EjScanFold): this worker's copies of the arguments (read over the scan's
// target values), the states and the output cells.
struct EjAggrFold {
  int num = 0;
  Eval **args = nullptr;
  Aggre **aggrs = nullptr;
  AggrVar *vars = nullptr;
  ZPVar *vals = nullptr;
  EjInputBind in;
  ZPVar cell{};
  // Per aggregate: the scan target its argument is (a plain column of the
  // scan), kEvaluated, or kOnce: a COUNT's constant argument (COUNT(*)),
  // computed into consts once a run (COUNT only tests its value for NULL).
  static constexpr int32_t kEvaluated = -1;
  static constexpr int32_t kOnce = -2;
  int32_t *direct = nullptr;
  ZPVar *consts = nullptr;
  bool any_evaluated = false;
  // Copies the fold's arguments into m and finds its aggregates.
  void setup(MemCtx *m, const EjScanFold &f);
  // Every state as the aggregate's init leaves it.
  void reset(char *ws);
  // Accumulates one row: targets are the scan's values of it.
  void accum(char *ws, const ZPVar *targets);
  // Sends one row of the states from e, as the partial AggrEj does.
  void send(DataEj *e, char *ws);
  void release();
};

// Reads local stores with the serial storage scan (visibility through the
// statement's transaction) and sends its target values.
// With a fold (EjScanFold) the worker also runs the stage above the scan
// over its own rows: the partial aggregates, sending one row of states at
// the end, or leaving out rows equal in every byte to a recent one.
class SeqScanEj : public DataEj {
 public:
  SeqScanEj(const EjCommon &c, int sto_num, const uint32_t *stores, uint32_t plan_ws,
            const EjScanFold &fold = EjScanFold{EJ_FOLD_NONE, 0, nullptr, nullptr});
  void execute(char *ws) override;
  void clear(char *ws) override;
  int sto_num;
  uint32_t *sto_nos;
  USeqScan *scan;

  // One recently sent row image of the repeats fold (slot by its hash).
  struct Recent {
    uint32_t hash;
    uint32_t len;
    char *bytes;
  };
  int fold_kind = EJ_FOLD_NONE;
  EjAggrFold aggr_fold;
  Recent *recent = nullptr;

 private:
  // Whether the row repeats a recent one (and remembers it when not).
  bool repeats(const SRow *row, int len);
  uint64_t recent_seen = 0, recent_hits = 0;
};

// Applies a scan's residual filter to the rows of its scan workers and
// passes the rows that satisfy it on unchanged.
class FilterEj : public DataEj {
 public:
  FilterEj(const EjCommon &c, int producers);
  void execute(char *ws) override;
  void clear(char *ws) override;
};

class LimitScanEj : public DataEj {
 public:
  LimitScanEj(const EjCommon &c, int offset, int limit, int producers);
  void execute(char *ws) override;
  int32_t offset, limit, seen = 0;
};

// Phases of AggrEj.
enum : int { AGGR_COMPLETE = 1, AGGR_PARTIAL = 2, AGGR_MERGE = 3 };

class AggrEj : public DataEj {
 public:
  AggrEj(const EjCommon &c, const int32_t *ids, const bool *distinct, int producers, int phase);
  void execute(char *ws) override;
  void clear(char *ws) override;
  int phase;
  int n;
  AggrVar *vars;
  Aggre **aggrs;
  bool *distinct;
  EjInputBind in;
};

class DistinctEj : public DataEj {
 public:
  DistinctEj(const EjCommon &c, int producers, int table_size, int k);
  void execute(char *ws) override;
  void clear(char *ws) override;
  // Moves the held rows to hash_parti_num partition files; later rows go
  // there too.
  void start_parti_mode();
  // Loads partition p without its duplicates and sends its rows.
  void parti_distinct(char *ws, int p);
  uint32_t table_size;
  HashRow **buckets = nullptr;
  int k;
  SGACtl store{};
  uint8_t store_ready = 0;
  int parti_mode = 0;
  int parti_num = 0;
  HashParti *partis = nullptr;
  EjInputBind in;
  // Every output expression is the same column of the input row: an input
  // row of as many columns is the row itself.
  bool identity = false;
};

// Refines h with the first k columns of a row (k < 1: all) by their key
// bytes (key_bytes_canon), a NULL adding the empty value: rows that
// ej_rows_agree takes as equal get equal hashes.
int32_t ej_row_key_hash(int32_t h, const SRow *row, int k, Eval **exprs = nullptr);

// Whether two rows agree on their first k columns by their key bytes (k < 1
// or k at least the column count: whole images), exprs giving the types.
bool ej_rows_agree(const SRow *a, const SRow *b, int k, Eval **exprs = nullptr);
