// Storage-side scans of one iotlet (the B-tree that holds the rows of an
// index-organised table in one local store): UIotScan walks the whole leaf
// chain in key order, UIotIScan the rows from the last one below a lower key
// up to an upper key (inclusive). Both skip row versions the current
// transaction may not see, read older versions from the undo chain, apply a
// filter, and with the lock flag take the row lock on every row they return
// (the lock id in bytes 20-22 of the row plus a wait on an active holder's
// transaction lock).
//
// Driving order: init; per iotlet: set_let (and for UIotIScan set_bounds),
// begin, next until false, stop; finally clean. No page is held between two
// calls: the returned row is kept in the row copy, and the scan finds its
// place again by the page's change number or, when the page changed (a
// split may have moved rows right), by the record id of the last row it
// returned. The output values are the state's targets, as for the other
// storage scans (outputs(ws), also op_values).
//
// The current row is published in the thread's current-row slots (body from
// byte 24 of the image, position global store << 32 | block << 16 | slot,
// version the writer id); those slots have no place for the record id, which
// the scan keeps in its state (rec_id(ws)).
//
// An iotlet on another node is read through the remote scan request
// (uiotscan_rpc_iface.h), which raises 1125 until the remote storage
// services exist; next then reads the rows from the request's pipe.
#pragma once

#include <cstdint>

#include "executor/uscan.h"

struct Key;

enum : int32_t {
  TAG_UIOT_SCAN = 805,
  TAG_UIOT_ISCAN = 806,
};

// Row states of an IOT scan (UScanState::image): 1 the row in the held
// page, 2 an older version in the row copy, 3 the row copied and the page
// released; 0 after init, 4 after UIotIScan's begin.
enum : int32_t { IOT_ROW_NONE = 0, IOT_ROW_IN_PAGE = 1, IOT_ROW_OLDER = 2, IOT_ROW_COPIED = 3, IOT_ROW_POSITIONED = 4 };

// The work area: the storage scans' state (done is the remote end flag,
// targets the outputs, image the row state, copy the row copy) and the
// iotlet walk's own fields.
struct UIotState : UScanState {
  int32_t ended;      // 1 no more rows; -1 after begin
  Key *low, *high;    // UIotIScan's bounds (null: open), written before begin
  uint64_t mem_chg;   // change number of the page of the last returned row (~0 none)
  uint64_t mem_rec;   // record id of that row (all ones in 48 bits: none)
  uint64_t rec_id;    // record id of the current row
};

class UIotScanBase : public UScan {
 public:
  void init(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  UIotState *ist(char *ws) const { return state<UIotState>(ws); }
  ZPVar *outputs(char *ws) const { return ist(ws)->targets; }
  uint64_t rec_id(char *ws) const { return ist(ws)->rec_id; }
  // The iotlet to read: node and local store number.
  void set_let(char *ws, uint16_t node, uint32_t sto_no);
  // Takes the row lock on the current row; its page is held shared on
  // entry. True: the row is locked and still qualifies, the page released.
  // False: pass over the row; the page is held shared again (or none when
  // the row could not be found again).
  bool lock_row(char *ws);

 protected:
  UIotScanBase(int32_t tag, Eval **cols, int n, Eval *filt, bool lock);
  // The local part of begin common to both (store lock, store).
  void begin_local(UIotState *s);
  bool next_local(char *ws, bool ranged);
  bool next_remote(char *ws);
  bool above_high(const UIotState *s, const char *row) const;
  void end_scan(UIotState *s);
  void iot_release(UIotState *s);
  void publish_row(UIotState *s);
  bool relocate(UIotState *s, int mode);
  void back_to_share(UIotState *s);
  void copy_current(UIotState *s);
};

class UIotScan : public UIotScanBase {
 public:
  UIotScan(Eval **columns, int count, Eval *filter, bool lock);
  bool begin(char *ws) override;
  bool next(char *ws) override;
};

class UIotIScan : public UIotScanBase {
 public:
  UIotIScan(Eval **columns, int count, int key_count, Eval *filter, bool lock);
  bool begin(char *ws) override;
  bool next(char *ws) override;
  // The lower and upper bound, written before begin; null is open.
  void set_bounds(char *ws, Key *low, Key *high);
  int key_count;
};
