// Object locks and in-use references of plans that outlive the statement
// that made them (stored plans of prepared statements, plans behind open
// cursors): the cluster-wide object locks taken before a stored plan runs
// again, the test whether any object the plan uses changed since it was
// made, and the in-use references that keep the tables of an open plan from
// being dropped underneath it.
//
// An object lock id is the object id (sign-extended) OR bit 61 OR the
// database id shifted left by 32; object id 0 stands for the database. The
// lock list and the in-use references use the same id, so both name one
// lock of the global lock manager.
#pragma once

#include <cstdint>

struct DMLNode;
struct Table;
class Scan;

constexpr uint64_t OBJ_LOCK_BIT = 0x2000000000000000ull;

inline uint64_t obj_lock_id(int32_t obj_id, int32_t db_id) {
  return static_cast<uint64_t>(static_cast<int64_t>(obj_id)) | OBJ_LOCK_BIT |
         static_cast<uint64_t>(static_cast<uint32_t>(db_id)) << 32;
}

// Locks every item of the plan's lock list, in list order, for the current
// transaction: S for an object the statement only depends on; for one whose
// rows it reads or changes, IS when the plan is a read-only SELECT (its
// upd_lock flag set: no FOR UPDATE), else IX. Waits the plan's lock_wait
// (negative: without limit). A refused or timed-out lock raises 874; the
// locks already taken stay with the transaction.
void lock_dml_objs(DMLNode *plan);

// Whether some object of the plan's lock list changed at or after the
// plan's preparation time (change_stamp) or is gone: true means the caller
// prepares the statement again. DUAL never counts as changed.
bool check_objs_cache_change(DMLNode *plan);

// Takes (take) or gives back one in-use reference on every table the
// operator tree below root reads: the cluster-wide object lock through
// inc_lock_ref / dec_lock_ref, or the reference count of a session
// temporary table. Every input of every operator is visited.
void oper_lock_ref(Scan *root, bool take);
// The same for a whole plan: the target tables of a writing plan (insert,
// delete and merge: its target; update: each target in order), then its
// operator tree. A multi-table insert takes nothing.
void oper_lock_ref(DMLNode *plan, bool take);

// Raises (take) or lowers by one the in-use count of the session's
// temporary table with these ids; the table, or null (nothing done) when
// the session has none.
Table *oper_temp_table_ref(int db_id, int table_id, bool take);
