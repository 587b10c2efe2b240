// Sequences: the SYS_SEQUENCES rows, the open sequence objects that hand
// out values from reserved ranges, the session's last drawn values, and the
// create, alter and drop of a sequence (named ones and the "$SYS_SEQ_<id>"
// sequences of identity columns).
//
// A range of CACHE_VAL values is reserved at once in the sequence's stored
// row (alloc_seq_cache: outside any transaction, logged as redo record 29);
// the open sequence hands the range out value by value. The transaction that
// draws a value records the reservation's redo position, and its commit
// makes the redo durable up to it. ALTER SEQUENCE changes the row in its
// transaction: no range is reserved until that transaction has ended, so a
// rollback (also the one at boot after a crash) never takes back the stored
// value of a reservation.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "catalog/cata_obj.h"

struct MemCtx;

// An open sequence. head.obj_type is OBJ_SEQUENCE. The attributes are those
// the last range was reserved with (the stored row's, read under its block
// lock); next and left describe the reserved range not handed out yet.
struct Sequence {
  ZPDBObj head;
  int64_t curr_val;  // CURR_VAL when loaded (the start of the next reservation)
  int64_t max_val;
  int64_t min_val;
  int64_t step_val;
  int32_t cache_val;
  bool cycle;
  bool temp;       // a private in-memory sequence (no row)
  bool stale;      // the row changed: reload before the next reservation
  uint64_t row_pos;    // ROWID position of the SYS_SEQUENCES row
  int64_t next;        // next value of the reserved range
  int64_t left;        // values left in the range
  uint64_t resv_pos;   // redo position of the range's reservation
  uint64_t alter_tid;  // transaction of an ALTER that may not have ended yet (0: none)
  int32_t pins;        // references (atomic): the open table's, until the drop commits, and one per draw
  bool retired;        // dropped and committed: freed once the last pin goes
  pthread_mutex_t mu;  // serialises the draws
};

// The split options of CREATE and ALTER SEQUENCE (texts absent when not
// given; cycle and order: 0 not given, 1 CYCLE/ORDER, 2 NOCYCLE/NOORDER).
struct SeqProp {
  const char *start;
  const char *increment;
  const char *minimum;
  const char *maximum;
  const char *cache;
  uint8_t cycle;
  uint8_t order;
  bool no_max;
  bool no_min;
};

// A sequence name as written, resolved: database part only length-checked,
// schema (the session's current one without a schema part) and name.
struct SeqName {
  int schema_id;
  char *schema;  // null without a schema part
  char *name;
};
// Splits at '.' into at most three parts (279 for a fourth), every part
// shorter than 128 bytes (305); a schema part must name a schema of the
// current database (280).
SeqName split_seq_name(int db, const char *written);

// The open sequence of that id (loaded from SYS_SEQUENCES and kept), null
// when the database has none.
Sequence *open_sequence(int db, int seq_id);
// The same under the sequence's object lock in mode (LockT): a named
// sequence's record stays valid while the lock is held.
Sequence *open_sequence(int db, int seq_id, int mode);
// The sequence of that name in the schema (0 or below: the session's
// current one) under its object lock in mode (LockT), or null. With a lock
// the sequence is kept in the catalog cache under its name.
Sequence *open_sequence(int db, int schema_id, const char *name, int mode);
// The next value: from the reserved range, else a new reservation. A value
// past the bounds gives 1204 without CYCLE; with CYCLE the sequence starts
// again at its minimum (maximum when descending); a null sequence (a
// serial column whose sequence row is missing) raises 199. The value becomes the
// session's last value of the sequence.
long long get_next_seq_val(Sequence *seq);
// The value the session drew last of the sequence; 1331 before its first.
long long get_last_seq_val(const ObjInfo &info);
// Takes the open sequence out of the module's table and the catalog cache;
// the record itself stays allocated (tables that held it may still read it).
void close_sequence(ZPDBObj *obj);
// The current value and step of a stored sequence (1 and 1 when none).
void get_sequence_attr(int db, int seq_id, long long &current, long long &step);
// A private in-memory sequence for a column of a local temporary table.
Sequence *create_temp_sequence(MemCtx *ctx, long long start, long long step);

// Bounds checks: 862 maximum below minimum, 958 start outside the bounds,
// then those of check_sequence_span.
void check_sequence(const char *name, int64_t start, int64_t min, int64_t max, int64_t step, int64_t cache,
                    bool cycle);
// 1262 a step wider than the span, 1259 with cycle a span narrower than
// cache - 1 steps.
void check_sequence_span(int64_t min, int64_t max, int64_t step, int64_t cache, bool cycle);
// Creates a sequence and returns its id. name null: a new id, the name
// "$SYS_SEQ_<id>" in schema 1. Otherwise the name in schema_id must be free
// (307; with if_not_exists a notice and -1). owner 0: the session user.
int cmd_create_sequence(int db, int schema_id, const char *name, int owner, bool cycle, int64_t start, int64_t min,
                        int64_t max, int64_t step, int64_t cache, bool is_sys, const char *comment,
                        bool if_not_exists);
// CREATE SEQUENCE's work: defaults and limits of the options, privilege,
// then the creation above.
int cmd_create_sequence(const char *written, const SeqProp &prop, const char *comment, bool if_not_exists);
// ALTER SEQUENCE's work: 199 unknown, 168 without the privilege; only the
// given properties change; returns the sequence id. Draws wait for the end
// of the calling transaction before they reserve again.
int cmd_alt_sequence(int db, const char *written, const SeqProp &prop);

// DROP SEQUENCE: 199 (a notice with if_exists), 880 a system sequence, 168
// without the privilege, 889 dependents (cascade 2 or more skips the
// checks).
void drop_sequence(int db, const char *name, int cascade, bool if_exists);
// Deletes the sequence's rows (SYS_SEQUENCES, SYS_OBJECTS, dependencies)
// and closes it; the record of a named sequence is freed when the
// transaction commits (after the last draw running on it).
void drop_sequence(int db, ObjInfo info);
// Drops the sequence of an identity column (no checks; unknown ids are no
// error).
void cata_drop_serial(int db, int seq_id);

// Installs NEXTVAL(database, id) and CURRVAL(name) of the built-in function
// table (at boot).
void install_seq_func_calls();
