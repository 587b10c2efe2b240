// SQL run from PL code: the statement records of a unit's constant area,
// the plans cached in them and shared by every session that runs the unit,
// the statement references that statement slots hold, and the calls into
// the SQL layer the statement and cursor instructions make (a table, so
// tests can stand in for the planner and the executor).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/thd.h"
#include "txn/transctl.h"

struct DMLNode;
struct TransCtl;
struct MemCtx;
struct Procedure;
struct ZPVar;

// The constant-area record of one embedded statement, written by the
// compiler at a multiple of 4 and updated in place at run time (under the
// record's stripe mutex). The plan pointer may sit at an address that is
// only 4-aligned: it is read and written through memcpy.
enum : int32_t { CONST_SQL_TAG = 883 };
struct ConstSql {
  int32_t tag;          // CONST_SQL_TAG
  int32_t reserved;
  char cached_plan[8];  // PlStmt* of the cached plan, null when none
  char use_count[8];    // int64: hand-outs since the plan was made
  int32_t text_length;
  uint8_t text_only;    // 1: never planned for the cache, always run as text
  char sql_text[1];     // UTF-8, markers :1 :2 ..., NUL-terminated
};
static_assert(offsetof(ConstSql, cached_plan) == 8 && offsetof(ConstSql, use_count) == 16 &&
                  offsetof(ConstSql, text_length) == 24 && offsetof(ConstSql, text_only) == 28 &&
                  offsetof(ConstSql, sql_text) == 29,
              "the record layout the compiler writes");

// A statement reference as a statement slot holds it (flags not NULL and by
// pointer). kind STMT_TEXT: the text is planned afresh at every execution
// (text owned). kind STMT_PLAN: a plan shared through the cache or private
// to the thread (DYNA_DML), freed with its last reference. user and schema
// are those the plan was made for (a caller's-rights unit reuses a cached
// plan only for the same pair). serial names the reference for the whole
// life of the process (an address may come back for another plan).
enum : int32_t { STMT_TEXT = 880, STMT_PLAN = 881 };
struct PlStmt {
  int32_t kind;
  std::atomic<int64_t> refs;
  DMLNode *plan;
  char *text;
  int32_t user;
  int32_t schema;
  uint64_t serial;
};

// The SQL-layer entries these instructions call. Tests replace them.
struct PlSqlCalls {
  // parse_and_plan: the plan of text in ctx, or null (no DML statement, a
  // plan that must wait for run-time values unless always, or a user error
  // left in the thread's error slot).
  DMLNode *(*plan)(MemCtx *ctx, char *text, bool always);
  void (*free_plan)(DMLNode *root);
  void (*lock)(DMLNode *root);
  bool (*exec)(DMLNode *root, bool send);
  // exec_sql: parses and runs one statement or block; false with the error
  // in the thread's error slot.
  bool (*exec_text)(const char *text, int dialect);
};
extern PlSqlCalls pl_sql_calls;

// Plans made (cached or private) and not yet freed, in the whole process;
// tests read it to see every reference returned.
extern std::atomic<int64_t> pl_live_plans;

// Contract: the statement reference for record offset of proc's constant
// area (pool), holding one new reference; never null. A cached plan is
// handed out (its use count raised, except for an INSERT ... VALUES, which
// never ages) unless proc_reuse_cnt > 0 uses have been made of it, or the
// unit runs with the caller's rights and the plan was made for another
// user or schema: then the plan is retired and planned again. A text that
// is no plannable statement is marked text-only; a planning error of level
// 1 to 3 gives a text reference without the mark (the execution reports
// the error, the next use tries again). A plan with preparation callbacks
// (they write into the plan at every execution) is not shared: its text is
// marked text-only. Higher levels pass out. Serialised per record by one of
// 16 stripe mutexes.
PlStmt *load_const_sql(Procedure *proc, const char *pool, int offset);

// A statement reference over a copy of text (length bytes), planned at
// every execution.
PlStmt *pl_text_stmt(const char *text, int length);

// Drops the reference slot holds (a text is freed, a plan with its last
// reference) and zeroes the slot; nothing for a NULL slot.
void release_dml(ZPVar *slot);

// Frees every plan cached for proc (the unit is being freed): the cache's
// references go; plans still in use elsewhere live until their last one.
void pl_free_unit_plans(Procedure *proc);

// The undo of a failed statement or run: pl_undo_mark records where the
// thread's transaction stands (its command number, savepoint level and, as
// a mark of its row counts, the counts of every store at that level, the
// running command's counts folded in first) until the mark goes out of
// scope; pl_undo_since rolls back every command begun after the mark,
// newest first, and puts the row counts back as they would have been (the
// error being handled is kept). In a transaction that began after the mark
// (after a COMMIT of the run, or a first write of a transaction not begun
// yet) every command of it goes. A failed embedded statement is undone so
// before any handler runs; the outermost run of a block or CALL so when it
// fails, so that none of its changes stay, also inside an open transaction.
// Marks nest: each is made and dropped in the scope of its statement.
struct PlUndoMark {
  TransCtl *trans = nullptr;
  uint64_t trans_id = 0;
  int32_t cmd_id = 0;
  int32_t level = 0;
  CountMark counts{};
  PlUndoMark() = default;
  ~PlUndoMark() { count_mark_pop(&counts); }
  PlUndoMark(const PlUndoMark &) = delete;
  PlUndoMark &operator=(const PlUndoMark &) = delete;
};
void pl_undo_mark(Thd *t, PlUndoMark *m);
void pl_undo_since(Thd *t, const PlUndoMark &m);

// Runs stored procedure name of the session's database with count
// arguments, each a pair of cells (value, TypeID as a 4-byte integer):
// 1084 when no such procedure, 532 for another parameter count, 1027 for an
// argument that cannot take its parameter's type (these raised). True when
// it ran; false after an error of level 1 to 3 of the run, left in the
// thread's error slot. The value stack's top is as it was either way.
bool dyna_exec(const char *name, ZPVar *args, int count, ZPVar *result);

// The host-value binding of one instruction's call into the SQL layer: the
// thread's binding is saved, and pn parameters over the host pairs at pairs
// (value, then its TypeID) become the binding, both as the request
// parameters the analysis types markers by (thd_request) and as the bound
// parameters the executor reads (shallow copies: the stack slots stay the
// owners). The saved binding is back when the scope ends, however it ends.
struct BoundParam;
struct Request;
struct ZPParam;
class PlHostBind {
 public:
  PlHostBind(ZPVar *pairs, int pn);
  ~PlHostBind();
  PlHostBind(const PlHostBind &) = delete;
  PlHostBind &operator=(const PlHostBind &) = delete;
  BoundParam *params() const { return params_; }
  int count() const { return count_; }
  // Gives parameter i (from 0) the name a named marker (:name) of the text
  // is matched by, in the analysis and in the execution; name must outlive
  // the scope.
  void set_name(int i, const char *name);

 private:
  Thd *thd_;
  int32_t saved_num_;
  BoundParam *saved_params_;
  int32_t saved_batch_;
  const Request *saved_request_;
  BoundParam *params_ = nullptr;
  ZPParam *req_params_ = nullptr;
  Request *request_ = nullptr;
  int count_ = 0;
  bool heap_ = false;  // the records were allocated (more than kInline)
  static constexpr int kInline = 4;
  alignas(8) unsigned char inline_params_[kInline * 48];
  alignas(8) unsigned char inline_req_[kInline * 56];
  alignas(8) unsigned char inline_request_[32];
};
