// Row-level hooks that evaluate against the row being written: the CHECK
// OPTION condition of a view a row is written through, the WHEN condition
// of a trigger and the body of a trigger. Each hands the rows to the
// evaluator through the thread record's row slots, which it saves and puts
// back before it returns, also when it raises.
#pragma once

#include <cstdint>

struct Eval;
struct Record;
struct Table;
struct Trigger;

// Timing bits of a trigger (its timing mask).
enum : int32_t {
  TRIG_TM_BEFORE = 1,
  TRIG_TM_AFTER = 2,
  TRIG_TM_INSTEAD = 4,
};

// True when cond holds for rec; false and NULL raise 939. t is not read.
bool check_view_cond(Table *t, Eval *cond, Record *rec);

// True when the trigger's WHEN condition is exactly TRUE for the rows (a
// trigger without one: true); NULL is false.
bool check_trig_cond(Trigger *trig, Record *new_rec, Record *old_rec);

// Runs the trigger's body for the rows when event and timing meet its masks.
// True when it ran or did not apply; false when the nesting rules kept it
// from running (THD_TRIG_MAX triggers already running in this thread, or the
// trigger itself among them). An error of the body passes out after the
// thread's state is put back.
bool run_trigger(Trigger *trig, Record *new_rec, Record *old_rec, int event, int timing);

// The body runner, installed by the procedural-language interpreter: pushes
// the body's implicit variables (new row, old row, INSERTING, UPDATING,
// DELETING), runs the body without result, and on return or raise pops
// them, puts its error-handler state back and closes the cursors the body
// left open. Null until the interpreter exists: run_trigger then raises
// "not supported" (245) instead of running a body.
typedef void (*TrigBodyFn)(Trigger *trig, Record *new_rec, Record *old_rec, int event);
extern TrigBodyFn trig_body_fn;
