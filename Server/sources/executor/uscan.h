// Storage-side scans: the leaf readers that read one local store on the
// node that holds it. USeqScan reads every row of a store in block order
// within the extent fixed at begin; UIdxScan reads the rows at a slice of a
// list of local positions. Both pick the image the reader may see, publish
// the current-row slots, evaluate the filter and the column expressions
// (compute_expr), and in lock-for-update mode lock each accepted row for
// the current transaction with lock_row.
//
// Driving order: init; per tablet: write the tablet (and for UIdxScan the
// list and slice) into the state, begin, next until false (pause allowed
// between calls), stop; finally clean. A tablet on another node raises 1125
// until the remote storage services exist.
#pragma once

#include <atomic>
#include <cstdint>

#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "frame/containers.h"
#include "storage/rowpos.h"
#include "types/zpvar.h"

struct Buffer;
struct Eval;
struct Store;

enum : int32_t {
  TAG_USEQ_SCAN = 800,
  TAG_UIDX_SCAN = 801,
  TAG_UISRC_SCAN = 802,
  TAG_USROW_SCAN = 803,
  TAG_USYNC_SCAN = 807,
  TAG_UISYNC_SCAN = 808,
  TAG_UASRC_SCAN = 809,
};

// Image states of the current row.
enum : int32_t { IMG_NONE = 0, IMG_IN_BLOCK = 1, IMG_BEFORE = 2, IMG_AFTER = 3 };

// Targets whose plan a scan's state holds without an allocation.
constexpr int USCAN_ROW_COLS_IN = 8;

// The per-execution state of both scans.
struct UScanState {
  int64_t rows;       // rows returned (USeqScan)
  uint8_t scan_flag;  // the base's byte, left alone
  uint8_t done;
  int32_t result;     // why begin returned false (1148)
  ZPVar *targets;
  int32_t image;
  uint16_t node;      // tablet, written by the caller before begin
  uint32_t store_no;
  Store *store;
  int16_t cur_blk, cur_slot, last_blk, last_slot;
  Buffer *held;       // locked shared, or none
  void *pipe;
  char *cur;          // current row image (in the held block or the copy)
  ZPVar copy;         // copied after- and before-images
  ZPVar expanded;     // expanded body of a compressed row
  // UIdxScan
  XVector1K<LPos> *list;
  int32_t first, last, cursor;
  // UIdxScan: the first entry past the batch of blocks last asked for
  // ahead of their locks, and the entry whose block asks for the next batch.
  int32_t ask_end, ask_mark;
  uint32_t gsto_no;
  int64_t blk_locks;  // blocks locked by the scan (a statistic)
  // UISrcScan, USRowScan and the version-bounded scans
  uint64_t version;   // writer id of the current row (the v of the bounds)
  uint8_t deleted;    // deleted byte of the current row
  // USeqScan's read-ahead: the first block not yet read ahead, and the
  // scratch of its runs (allocated at the first run, freed by clean)
  int32_t ahead_end;
  char *ahead_buf;
  // USeqScan: the image of the block after the current one while its lines
  // are being asked for (none when it is not cached), the offset of the
  // next line to ask for and the lines asked for at each slot.
  const char *next_img;
  int32_t next_off;
  int32_t next_step;
  // When row_plan is set, the targets as plain columns of the row
  // (exec_row_plan), read with exec_read_row: in row_cols_in up to
  // USCAN_ROW_COLS_IN targets (no pointer into the state itself), else in
  // row_cols.
  uint8_t row_plan;
  ExecRowCol *row_cols;
  ExecRowCol row_cols_in[USCAN_ROW_COLS_IN];
  // The last writer choose_image found visible outside read-latest (when
  // seen_set), taken as visible without asking again; forgotten at begin.
  uint64_t seen_writer;
  uint8_t seen_set;
  // The order this execution takes the filter's conditions in (set up by
  // init; exec_filter_order_true).
  ExecFilterOrder order;
};

class UScan : public Scan {
 public:
  void init(char *ws) override;
  void pause(char *ws) override;
  void clean(char *ws) override;
  UScanState *st(char *ws) const { return state<UScanState>(ws); }
  // Locks the current row for the current transaction; the block holding it
  // is held shared on entry and released on return. False: pass over the
  // row (deleted, emptied meanwhile, or no longer passing the filter).
  bool lock_row(char *ws);

  // Of the base: targets and target_num (the column expressions), filter,
  // lock_rows (lock each accepted row for the current transaction),
  // read_in_place (keep the block and evaluate the row inside it) and
  // read_newest (set after construction: the newest image of each row).

  // A stop test run on every visible row before the filter (none by
  // default): once *halt_flag is non-zero, or *halt_abort (the abort code
  // of the thread running the scan, when set) is 101, the row is rejected
  // unseen, so a scan whose owner must stop runs out of rows without
  // evaluating anything more. Two words read in line instead of a node of
  // the filter or a call, as it runs once per row.
  const std::atomic<uint8_t> *halt_flag = nullptr;
  const int32_t *halt_abort = nullptr;
  bool halted() const {
    return halt_flag->load(std::memory_order_acquire) != 0 ||
           (halt_abort != nullptr && __atomic_load_n(halt_abort, __ATOMIC_ACQUIRE) == 101);
  }

 protected:
  // state_size: the workspace slice, UScanState or a class's extension of it.
  UScan(int32_t tag, Eval **cols, int n, Eval *filt, bool for_update, bool keep,
        int32_t state_size = static_cast<int32_t>(sizeof(UScanState)));
  Buffer *lock_blk(UScanState *s, int blk);
  void release(UScanState *s);
  void read_ahead(UScanState *s);
  Buffer *lock_scan_blk(UScanState *s);
  // The current block locked shared, a run read ahead first when it is not
  // cached and lies past the last run (lock_scan_blk's lock, without its
  // look-ahead of the next blocks).
  Buffer *lock_run_blk(UScanState *s);
  Buffer *relock_scan_blk(UScanState *s);
  void clear_targets(UScanState *s);
  // The stop test (when set), then the filter.
  bool pass_filter(char *ws);
  // The filter alone (set).
  bool filter_holds(char *ws);
  void publish(UScanState *s, const char *row);
  void set_body(UScanState *s);
  void copy_after(UScanState *s);
  bool choose_image(UScanState *s);
  // Steps after a row was found in the held block: image, filter, locking
  // or copying, targets. False passes over the row (the block may be gone).
  bool accept_row(char *ws);
  void stop_local(UScanState *s);
};

class USeqScan : public UScan {
 public:
  USeqScan(Eval **cols, int n, Eval *filt, bool for_update, bool keep);
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
};

class UIdxScan : public UScan {
 public:
  UIdxScan(Eval **cols, int n, Eval *filt, bool for_update, bool keep);
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  uint8_t report_migration;  // 1 from the constructor: begin reports 1148

 private:
  Buffer *lock_fetch_blk(UScanState *s, const XVector1K<LPos> &l, int blk);
};

// The walkers that return every row with its block still held and never
// lock rows: UISrcScan (visible images, filter), USRowScan (stored rows
// that are not deleted, no targets) and USyncScan (committed rows and row
// versions whose writer id lies in [lower, upper), deleted rows included;
// another session's open change gives the version before it). They walk
// the blocks up to the last used block at begin, every slot of that block,
// and pass over blocks with no slots.
class UWalkScan : public UScan {
 public:
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;

 protected:
  UWalkScan(int32_t tag, Eval **cols, int n, Eval *filt) : UScan(tag, cols, n, filt, false, true) {}
  // Judges the row at the current slot of the held block; false passes
  // over it.
  virtual bool take_row(char *ws) = 0;
};

class UISrcScan : public UWalkScan {
 public:
  UISrcScan(Eval **cols, int n, Eval *filt) : UWalkScan(TAG_UISRC_SCAN, cols, n, filt) {}

 protected:
  bool take_row(char *ws) override;
};

class USRowScan : public UWalkScan {
 public:
  USRowScan() : UWalkScan(TAG_USROW_SCAN, nullptr, 0, nullptr) {}
  void init(char *ws) override;
  void clean(char *ws) override;

 protected:
  bool take_row(char *ws) override;
};

class USyncScan : public UWalkScan {
 public:
  USyncScan(Eval **cols, int n, uint64_t low, uint64_t high)
      : UWalkScan(TAG_USYNC_SCAN, cols, n, nullptr), lower(low), upper(high) {}
  uint64_t lower, upper;

 protected:
  bool take_row(char *ws) override;
};

// The version-bounded scan of an index-organised store: the rows of its
// leaf pages (the sentinel left out; the separator rows of the non-leaf
// pages are not rows) and their versions whose writer id lies in [lower,
// upper), deleted rows included. The position slot carries the row's
// record id.
class UISyncScan : public UWalkScan {
 public:
  UISyncScan(Eval **cols, int n, uint64_t low, uint64_t high)
      : UWalkScan(TAG_UISYNC_SCAN, cols, n, nullptr), lower(low), upper(high) {}
  uint64_t lower, upper;

 protected:
  bool take_row(char *ws) override;
};

// Pause between two migration retries (ms); tests shorten it.
extern int uidx_retry_ms;
