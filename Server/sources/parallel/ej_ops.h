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
#include "executor/hashtab.h"
#include "parallel/ejector.h"

class USeqScan;

// Decodes an SRow into cells (values of at most 8 bytes copied, longer ones
// referred to in place).
void ej_decode_row(const SRow *row, ZPVar *cells, int n);

// Reads local stores with the serial storage scan (visibility through the
// statement's transaction) and sends its target values.
class SeqScanEj : public DataEj {
 public:
  SeqScanEj(const EjCommon &c, int sto_num, const uint32_t *stores, uint32_t plan_ws);
  void execute(char *ws) override;
  void clear(char *ws) override;
  int sto_num;
  uint32_t *sto_nos;
  USeqScan *scan;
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
};

// Whether two rows agree on their first k columns by their key bytes (k < 1
// or k at least the column count: whole images), exprs giving the types.
bool ej_rows_agree(const SRow *a, const SRow *b, int k, Eval **exprs = nullptr);
