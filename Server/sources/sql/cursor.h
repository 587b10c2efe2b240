// Cursors: open queries of a session, read one row at a time over several
// requests or PL steps. A cursor keeps its query's operator tree, the
// workspace of that tree, the values of the current row and its position,
// in a memory context of its own. The session (SessionState) lists every cursor on
// its cursor list (intrusive, through next); the cursors PL code opened
// during the current call are also on its procedure-cursor list.
//
// While a cursor's operators run, the thread runs inside the cursor: the
// cursor's context is the current one and every temporary resource the
// operators open (spill files above all) is moved into the cursor, so that
// it is released when the cursor closes, not when the request ends.
#pragma once

#include <cstdint>

#include "frame/thd.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

struct AuthChk;
struct BoundParam;
struct SessionState;
struct Eval;
struct List;
struct MemCtx;
struct PreparedPlan;
struct Query;
struct SelectStmt;
struct Table;
struct Target;
struct TransSnap;

enum { CURSOR_TAG = 879 };
// Kinds: a cursor of the SQL cursor statements, a cursor of PL code.
enum { CURSOR_SQL = 1, CURSOR_PL = 2 };
// State bits: rows were found at open (1), no more rows (2).
enum : uint8_t { CURSOR_ST_ROWS = 1, CURSOR_ST_END = 2 };

struct Cursor {
  int32_t tag;       // CURSOR_TAG
  Cursor *next;      // the session's cursor list
  char *name;        // UTF-8; "CurN<hex>" for an unnamed PL cursor
  int32_t kind;      // CURSOR_SQL or CURSOR_PL
  bool for_update;   // updatable: FOR UPDATE, no aggregate, no grouping
  bool opened;
  MemCtx *mem;       // the cursor's own context; all below lives in it
  Target *targets;   // the output columns
  int32_t col_num;
  void *plan_root;   // the root operator (Scan*); null without FROM
  int64_t row_count; // rows fetched so far
  int32_t tab_num;   // updatable: the base relations of the FROM list
  Table **tabs;
  ZPVar *values;     // the current row: col_num cells
  uint8_t state;     // CURSOR_ST_* bits
  uint8_t found;     // 0xFF after open, 1 a row, 0 the end
  PreparedPlan *prepared;  // the stored plan of a prepared statement it runs
  List *formal_params;     // declared parameters (OPEN with arguments)
  int32_t param_num;       // bound parameters the plan reads
  BoundParam *params;
  int32_t ws_len;
  char *ws;                // ws_len + 8 bytes, zeroed at every open
  Eval **rowid_evals;      // updatable: the ROWID of each base relation
  ThdCleanup res;          // ring of the temporary resources it opened
  List *callbacks;         // prepare callbacks, run before every open
  AuthChk *auth;           // the query's access checks, asked at every open and SQL FETCH
  // READ COMMITTED: the snapshot of the statement that opened it, through
  // which every fetch reads; null before the first open.
  TransSnap *snap;
};

// A new cursor record of kind in the session memory, not on any list, with
// its own context: for CURSOR_SQL a BinMem of 2048-byte blocks (tag 104),
// for CURSOR_PL a LinkMem. The name is copied; null gives "CurN%x" from a
// process-wide counter.
Cursor *new_cursor(const char *name, int kind);
// Makes c a cursor over the analysed SELECT q of grammar node sel, whose
// rights the caller has checked: keeps the rights tree, rewrites q
// (pullup_subqry with pullup_mode, then the sub-links), plans it in c's
// context with the in-use references of its tree, and allocates the
// workspace and the values.
void plan_cursor_query(Cursor *c, SelectStmt *sel, Query *q, int pullup_mode);
// Makes c a cursor over the stored plan of pp: takes the plan's in-use
// references (not its reference count, which closing lowers), its root,
// columns, workspace size, callbacks and rights tree.
void bind_cursor_plan(Cursor *c, PreparedPlan *pp);
// Starts c's tree afresh inside the cursor with its bound parameters: the
// opening statement's snapshot is lent to the cursor, the prepare callbacks
// run when callbacks is set, the workspace is zeroed, and init, begin and
// pause set the state (1 rows to come, 3 none). Sets no flag of c.
void start_cursor(Cursor *c, bool callbacks);

// Runs the thread inside a cursor until the scope ends, however it ends:
// the cursor's context is current, the thread starts with an empty
// resource ring and, with params, the cursor's bound parameters are the
// request's; reads go through the cursor's snapshot. At the end the
// resources opened meanwhile go to the cursor and the thread gets back
// what it had.
class CursorScope {
 public:
  CursorScope(Cursor *c, bool params);
  ~CursorScope();
  CursorScope(const CursorScope &) = delete;
  CursorScope &operator=(const CursorScope &) = delete;

 private:
  StmtSnapScope snap_;
  Thd *thd_;
  Cursor *c_;
  bool params_;
  MemCtx *saved_mem_ = nullptr;
  ThdCleanup saved_res_{};
  int32_t saved_num_ = 0;
  BoundParam *saved_params_ = nullptr;
  int32_t saved_batch_ = 0;
};

// A PL cursor over the first statement of text, a SELECT, made in the
// session memory; null when the text holds no statement. The rights are
// checked now and kept with the cursor for every open. name null gives
// "CurN%x" from a process-wide counter.
Cursor *create_cursor(const char *name, char *text);
// A PL cursor over the plan of a prepared SELECT: takes the plan's in-use
// references but not its reference count, which closing lowers; the caller
// counts the cursor's reference itself.
Cursor *create_cursor(const char *name, PreparedPlan *plan);
// Puts a made cursor on the session's cursor list (and, for proc, on its
// procedure-cursor list) and counts it.
void attach_cursor(SessionState *dbc, Cursor *c, bool proc);
// Opens: session row count and found 0, open indicator 1; prepare
// callbacks; fresh workspace, init and begin of the tree. Always true.
bool open_cursor(Cursor *c);
// Steps to the next row into c->values; false at the end.
bool cursor_next(Cursor *c, bool pause);
// The value of the ROWID of base relation tab_no of an updatable cursor's
// current row; false when the cursor has none.
bool cursor_rowid(Cursor *c, int tab_no, ZPVar *out);
// The first cursor of the session's cursor list named name, or null.
Cursor *find_cursor(SessionState *dbc, const char *name);
// Closes and frees one cursor (off both lists, count lowered).
void close_cursor(SessionState *dbc, Cursor *c);
// Closes the first cursor named name; nothing when there is none.
void close_cursor(SessionState *dbc, const char *name);
// Closes every cursor of the session (its end, a change of database).
void close_all_cursor(SessionState *dbc);
// Closes every cursor of the procedure-cursor list.
void close_proc_cursors(SessionState *dbc);

// Names of cursors and prepared statements: byte for byte when
// cata_case_sensitive is on, else regardless of ASCII letter case; a
// missing name equals nothing.
bool sql_name_equal(const char *a, const char *b);
