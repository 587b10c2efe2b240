// The scan of an external table of the heap-record format (TYPE ROW): a
// file of records, each a 16-bit little-endian length L, L bytes of one
// SRow image and L again. A leading length of 0, the end of the file or a
// damaged record (a short read, lengths that disagree, an image whose
// header or offsets reach beyond the record) ends the rows.
//
// The file is opened read-only, never through a symbolic link, and only
// inside the external-table directory (checked again at every begin): a
// file that cannot be opened raises 39. While the scan is begun it holds
// the local lock IS on the file's lock id (taken only inside a
// transaction). The targets and the filter are evaluated over each record
// as the thread's current row image.
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct LogTable;
struct MemCtx;

enum : int32_t { TAG_HEAP_SCAN = 840 };

// The lock id of a file path: letters compared without case, so that
// /a/B.dat and /a/b.dat share it; 0x9000000000000000 for an empty path.
uint64_t file_lock_id(const char *path);

struct HeapScanState {
  OpState op;
  int32_t fd;        // -1 (or 0) when not open
  int32_t pos_state; // -1 before the first record, 0 at the record last returned, 1 after damage
  int64_t end_off;   // the largest 64-bit value from begin on
  int64_t off;       // file offset of the next record
  char *rec;         // the record last read
  uint8_t locked;    // the IS lock was taken by this scan
};

class HeapScan : public Scan {
 public:
  HeapScan(MemCtx *ctx, LogTable *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  HeapScanState *st(char *ws) const { return state<HeapScanState>(ws); }

  LogTable *table;
  uint64_t lock_id;
};
