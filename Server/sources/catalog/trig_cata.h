// Triggers in the catalog: the SYS_TRIGGERS and SYS_OBJECTS rows of a
// trigger, the open triggers of a cached table or view (loaded with it,
// compiled on first use), attaching and detaching them, enabling and
// dropping, and the dispatcher the row and statement operations call
// (`try_run_trigger`).
//
// Concurrency: a table's trigger list changes only under the table's
// exclusive object lock (CREATE, DROP, ALTER TRIGGER hold it to the end of
// their transaction), and every statement that fires triggers holds the
// table's object lock too, so a list is never read while it changes. The
// compile of a trigger on first use is serialised by the trigger's own
// mutex.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

struct CreateTrigStmt;
struct List;
struct MemCtx;
struct Procedure;
struct Record;
struct Table;
struct Trigger;
struct View;

// ---- the upper layers' calls ------------------------------------------------------
// Installed at start-up by the procedural language; until then compiling a
// trigger raises "not supported".
struct TrigCalls {
  // Compiles trig->define (a CREATE TRIGGER text) for target, the table or
  // the table-shaped descriptor of a view, as the trigger's owner in its
  // schema; sets trig->body. Raises the error of a text that does not
  // compile (597 with the errors left in the thread's list).
  void (*compile)(Trigger *trig, Table *target);
  // Frees a compiled body.
  void (*free_body)(Procedure *body);
  // Whether the WHEN text of the statement (over the aliases it names) is
  // a condition over target: compiles it alone and clears what it
  // recorded. False when it does not compile.
  bool (*check_cond)(Trigger *trig, Table *target);
};
extern TrigCalls trig_calls;

// ---- catalog rows ---------------------------------------------------------------------
// The fields of a new SYS_TRIGGERS row.
struct TrigRow {
  int32_t db, schema, owner, trig_id, obj_id;
  const char *name;    // unqualified
  int32_t time;        // 1 BEFORE, 2 INSTEAD OF, 4 AFTER
  int32_t events;      // TRIG_EV_* mask
  int32_t level;       // 1 row, 2 statement
  const char *cond;    // WHEN text or null
  const char *define;  // the CREATE TRIGGER text
  const char *comment;
  const char *upd_cols;  // UPDATE OF column names, comma-separated, or null
};

// Contract: writes the SYS_TRIGGERS row (LANGUAGE "PLSQL", ENABLE and VALID
// true) and the SYS_OBJECTS row (kind 11) in the caller's transaction.
void reg_trigger_row(const TrigRow &row);
// (The trigger by name: get_trig_obj_info of catalog/schema.h.)
// Deletes the trigger's SYS_TRIGGERS and SYS_OBJECTS rows, its dependency
// rows, grants and audits, and detaches it from its cached table or view
// when the transaction commits (at once outside one).
void drop_trigger_by_id(int db, int trig_id, int flag);
// Writes ENABLE of the trigger's row, and of its open copy when the
// transaction commits (at once outside one).
void set_trigger_enabled(int db, int trig_id, bool enable);
// The id of the table or view the trigger's row names; 0 when none.
int trig_owner_id(int db, int trig_id);

// ---- open triggers ----------------------------------------------------------------------
// A trigger record from its SYS_TRIGGERS row (not compiled); null when
// there is no row. target gives the UPDATE OF columns their numbers.
Trigger *load_trigger(int db, int trig_id, Table *target);
// A trigger record of a new row (not compiled), as load_trigger would
// read it back.
Trigger *new_trigger(const TrigRow &row, Table *target);
// Compiles the trigger now (the loader leaves it to the first firing);
// the compile's error passes out.
void compile_trigger_now(Trigger *trig, Table *target);
// Frees a trigger record and its compiled body.
void free_trigger(Trigger *trig);
// Detaches and frees every trigger of a table that is being freed.
void free_table_triggers(Table *t);
// Appends trig to the table's (or view's) open list.
void attach_trigger(ZPDBObj *obj, Trigger *trig);
// Takes the trigger off the list; the record, or null when not there.
Trigger *detach_trigger(ZPDBObj *obj, int trig_id);

// ---- firing -------------------------------------------------------------------------------
// The columns an UPDATE statement assigns (assigned[i] for column i, n of
// them), given by the statement's executor to the statement triggers as
// try_run_trigger's last argument, for their UPDATE OF lists.
struct TrigAssigned {
  int32_t n;
  const bool *assigned;
};

// Whether t has an enabled row trigger for event (1, 2 or 4): a table
// without triggers answers at once.
bool has_row_triggers(const Table *t, int event);
// Contract: runs the enabled triggers of t of level (1 row, 2 statement)
// for event (1 INSERT, 2 UPDATE, 4 DELETE) in phase (3 BEFORE and INSTEAD
// OF, 4 AFTER, 2 INSTEAD OF only), in creation order; a table without
// triggers returns at once. For a row UPDATE an UPDATE OF list applies only
// when the statement assigned one of its columns (see upd_cols_apply); for
// a statement UPDATE, when the TrigAssigned the last argument points to
// (none: every column) names one. A trigger whose body
// does not compile raises 899; an 11th nested trigger raises 1215; a
// trigger met again inside itself is skipped. 1 when an INSTEAD OF trigger
// ran, else 0.
int try_run_trigger(Table *t, int level, int event, int timing, Record *rec, Record *old, bool check_cols,
                    void *unused);

// ---- views --------------------------------------------------------------------------------
// A table-shaped descriptor of the view's columns (names, types, lengths)
// in m, which triggers compile against; it owns nothing else.
Table *view2table(View *v, MemCtx *m);
// The view's INSTEAD OF triggers (not compiled), in creation order; and
// their release when the view record is freed.
List *load_view_triggers(View *v);
void free_view_triggers(View *v);
// The dispatcher of a view's INSTEAD OF triggers (try_run_view_trigger):
// as try_run_trigger; 1 when a trigger ran.
int run_view_triggers(View *v, int level, int event, int timing, Record *rec, Record *old);
