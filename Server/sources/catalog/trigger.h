// The open trigger: what the row-level trigger hooks read of a compiled
// trigger (its WHEN condition, event and timing masks and body).
#pragma once

#include <cstdint>

struct Eval;
struct Procedure;

// Event bits of a trigger (TRIG_EVENT).
enum : int32_t {
  TRIG_EV_INSERT = 1,
  TRIG_EV_UPDATE = 2,
  TRIG_EV_DELETE = 4,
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
};
