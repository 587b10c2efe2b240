// The open trigger: what the row-level trigger hooks read of a compiled
// trigger (its WHEN condition, event and timing masks and body), and what
// the trigger catalog keeps to compile it on first use.
#pragma once

#include <pthread.h>

#include <cstdint>

struct Eval;
struct MemCtx;
struct Procedure;

// Event bits of a trigger (TRIG_EVENT).
enum : int32_t {
  TRIG_EV_INSERT = 1,
  TRIG_EV_UPDATE = 2,
  TRIG_EV_DELETE = 4,
};

// Levels of a trigger (TRIG_TYPE).
enum : int32_t {
  TRIG_LEVEL_ROW = 1,
  TRIG_LEVEL_STATEMENT = 2,
};

struct Trigger {
  int32_t trig_id;
  char *name;
  bool enabled;      // ENABLE
  bool valid;
  int32_t events;    // TRIG_EV_* mask
  int32_t timing;    // timing mask (BEFORE, AFTER, INSTEAD OF bits)
  int32_t level;     // 1 row, 2 statement
  Eval *when;        // the WHEN condition, or null
  Procedure *body;   // the compiled body
  // What the catalog keeps (catalog/trig_cata.h). The body is compiled from
  // define on first use; a text that no longer compiles leaves valid false
  // and broken true, and only firing it raises.
  int32_t db_id, schema_id, owner_id;
  int32_t obj_id;    // the table or view it belongs to
  MemCtx *mem;       // owns the record, its texts and the parsed definition
  char *define;      // the CREATE TRIGGER text
  char *cond;        // the WHEN text, or null (it is part of the compiled body)
  int32_t row_col_num;
  int32_t *row_cols; // the target's columns behind the fields of NEW and OLD
  int32_t upd_col_num;
  int32_t *upd_cols; // UPDATE OF columns by column number
  struct List *depends;  // the compiled body's access-check trees (AuthChk*)
  bool compiled;     // the compile ran (body set when it succeeded)
  bool broken;       // the compile failed
  pthread_mutex_t compile_lock;
};
