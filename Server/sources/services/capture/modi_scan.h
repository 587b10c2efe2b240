// The modify-data scan: a cursor that finds one row of a user table by
// equality on a list of its columns (the row-identifying columns of a
// change record) through the best-fitting index or a sequential scan, and
// updates or deletes that row through the table layer.
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct Eval;
struct IKey;
struct Index;
struct MemCtx;
struct Record;
struct SRow;
struct Table;
struct ZPVar;
class Scan;

class MDScan {
 public:
  // Prepares the search for the rows whose n columns cols[] equal vals[]
  // (a NULL value asks for IS NULL); lock is handed to the scan. The first
  // argument is not used.
  MDScan(int unused, Table *table, int n, const int *cols, ZPVar *vals, bool lock);
  ~MDScan();
  MDScan(const MDScan &) = delete;
  MDScan &operator=(const MDScan &) = delete;

  // Runs the search; true when a row was found, which then is the current
  // row (its values in values()). A failure of a cluster node (1125) runs
  // the search again after mdscan_retry_ms.
  bool scan_begin();
  // Updates the current row to rec.
  void update(Record *rec);
  // Deletes the current row; nothing when its ROWID is 0.
  void remove();
  // The current row's values: the table's columns, then the ROWID.
  ZPVar *values() const;

  MemCtx *mem = nullptr;
  IKey *idx_key = nullptr;
  int32_t key_num = 0;   // constants of the index key
  int32_t nvals = 0;     // column count plus one
  int32_t cur = -1;
  XVector<SRow *> rows;
  Eval **field_vals = nullptr;
  Eval *filter = nullptr;
  Scan *scan = nullptr;
  int32_t work_size = 0;
  char *work = nullptr;
  bool lock = false;
  Table *table = nullptr;
  Index *index = nullptr;
};

// The pause before a search runs again after 1125 (3 s); tests lower it.
extern int mdscan_retry_ms;
// Called before each run of a search with its attempt number (tests make
// a run fail); null: nothing.
extern void (*mdscan_attempt_fn)(int attempt);
