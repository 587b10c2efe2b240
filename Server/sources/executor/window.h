// The window operator: computes the window functions of a query (ROW_NUMBER,
// RANK, DENSE_RANK, NTILE, LEAD, LAG, FIRST_VALUE, LAST_VALUE and the
// aggregates used with OVER) over the rows of their partitions.
//
// begin reads the whole input once and keeps every row in memory: per row a
// pass-through row (the input values the rest of the query still reads)
// and, per window group, a key row. The functions with the same PARTITION
// BY and ORDER BY form one group; each group's key rows are sorted once
// (ties in input order), cut into partitions, and every function of the
// group is computed for every row into the group's result rows. next hands
// the rows out with the values of every function in front of the
// pass-through columns: in the group's sort order when there is one group,
// else in input order.
//
// Group key row: an SRow of 1 + expression count columns: 0 the input row
// number (INTEGER, from 0), then the group's expressions in array order
// (partition keys 1 .. p, order keys p + 1 .. c, then arguments and
// non-constant defaults). Group result row: 0 the input row number, f + 1
// the value of function f of the group.
//
// The frame of a function (which rows of the partition it is computed
// over) and its value are computed by the def_ routines below, which take
// the group, its workspace and the function explicitly so that a parallel
// window worker can run them with workspaces of its own.
#pragma once

#include <cstdint>

#include "executor/aggr_sort.h"
#include "executor/scan.h"
#include "frame/containers.h"
#include "storage/sort.h"
#include "types/ttype.h"
#include "types/zpvar.h"

struct Eval;
struct List;
struct MemCtx;
struct SRow;
struct Aggre;

enum : int32_t { TAG_WINDOW = 845 };

// Window function kinds.
enum WinKind : int32_t {
  WIN_ROW_NUMBER = 1,
  WIN_RANK = 2,
  WIN_DENSE_RANK = 3,
  WIN_NTILE = 4,
  WIN_LEAD = 5,
  WIN_LAG = 6,
  WIN_FIRST_VALUE = 7,
  WIN_LAST_VALUE = 8,
  WIN_AGGR = 9,
};

// Frame flags (the grammar's bits; the end bits are the start bits shifted
// left by one).
enum : int32_t {
  WF_RANGE = 0x2,
  WF_ROWS = 0x4,
  WF_BETWEEN = 0x10,
  WF_START_UNB_PRECEDING = 0x20,
  WF_END_UNB_PRECEDING = 0x40,
  WF_START_UNB_FOLLOWING = 0x80,
  WF_END_UNB_FOLLOWING = 0x100,
  WF_START_CURRENT = 0x200,
  WF_END_CURRENT = 0x400,
  WF_START_PRECEDING = 0x800,
  WF_END_PRECEDING = 0x1000,
  WF_START_FOLLOWING = 0x2000,
  WF_END_FOLLOWING = 0x4000,
};

// Frame offsets meaning UNBOUNDED PRECEDING (start) and UNBOUNDED FOLLOWING
// (end).
constexpr int32_t WIN_UNBOUNDED_START = -2147483647;
constexpr int32_t WIN_UNBOUNDED_END = 2147483647;

// One window function.
struct WindFun {
  int32_t arg_col;          // column of the key row holding the argument; 0 none
  int32_t first_order_col;  // partition key count + 1
  int32_t kind;             // WinKind
  int32_t aggr_no;          // kind 9: 1-based position in the built-in aggregate table
  const Aggre *aggr;        // kind 9: that aggregate
  int32_t frame_start;      // offsets, see the frame routines
  int32_t frame_end;
  uint8_t running;          // aggregate with ORDER BY and no frame clause
  uint8_t distinct;
  uint8_t aggr_flag;        // the aggregate's byte flag
  int32_t lag_offset;       // at least 1
  int32_t buckets;          // NTILE, at least 1
  ZPVar def_value;          // constant LEAD/LAG default (NULL when none)
  // Frame bound expressions, or null: ROWS, a non-constant offset; RANGE,
  // the key combined with the offset (k - 5 for 5 PRECEDING over an
  // ascending k). Over a descending key the end bound's expression is held
  // first and the start bound's second.
  Eval *start_bound;
  Eval *end_bound;
  int32_t frame_flags;
  List *extra_args;         // Eval* of the constant extra arguments
  int32_t default_col;      // column of the key row holding a non-constant default; 0 none
};

// One window group.
struct WindGrp {
  Eval **exprs;      // partition keys, order keys, arguments, defaults
  CmpItem *items;    // chained: one per partition key, then per order key
  WindFun *funcs;
  int32_t expr_num;
  int32_t func_num;
  int32_t part_num;  // partition keys
  int32_t item_num;  // partition plus order keys
};

// Rows built one after another into large blocks of the current memory
// context and freed together with them: the rows a window pass buffers.
struct WRowPool {
  char *block;    // the block being filled; each block begins with the address of the one before
  uint32_t used;  // bytes of it in use
};

// The run-time state of one group.
struct WGrpWksp {
  XVector<SRow *> keys;     // the key rows, sorted
  XVector<SRow *> results;  // the result rows
  int32_t part_start;       // the current partition in the sorted key rows
  int32_t part_end;         // -1 when not yet computed
  // Marks of the sorted key rows, made once after the sort (null when not
  // made; the routines then compare the rows): per row the first and the
  // last position of its peers (the rows equal under every compare item),
  // and one bit per row set where a partition begins. The sort also keeps
  // the rows' input row numbers in sorted order (row_nos, null when it did
  // not), so that a pass need not reach a row for its number: the sorted
  // rows lie all over memory, and reading one costs a cache miss.
  int32_t *peer_first;
  int32_t *peer_last;
  uint64_t *part_bits;
  int32_t *row_nos;
  WRowPool key_pool;  // the key rows (when built by window_row_make)
  WRowPool res_pool;  // the result rows
};

// The run-time state of one function during one pass over its group.
struct WFunWksp {
  int32_t frame_start;  // positions in the sorted key rows; -1 after a partition change
  int32_t frame_end;
  ZPVar saved;          // kinds 1 to 4: the previous row's counter (NULL at a partition start)
  AggrVar *agg;         // kind 9: the aggregate's state, its extra argument cells behind it
  uint8_t changed;      // the frame of the current row differs from the previous one
  ZPVar saved_result;   // kind 9: the last value computed (own buffer)
  int32_t acc_end;      // kind 9: the last frame row accumulated into agg (-1 none)
  int32_t acc_start;    // kind 9: the first frame row accumulated into agg
};

class Window : public Scan {
 public:
  Window(MemCtx *ctx, Scan *input, int pass_num, Eval **pass_exprs, int grp_num, WindGrp *groups, uint16_t step,
         uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  void process_wind_grp(char *ws, int g);
  int compute_parti_range(char *ws, int g, int i);
  bool compute_wind_range(char *ws, int g, int f, int i, WFunWksp *fw);
  void compute_wind_value(char *ws, int g, int f, int i, WFunWksp *fw, ZPVar *out);

  Scan *input;
  int32_t pass_num;
  int32_t grp_num;
  Eval **pass_exprs;
  WindGrp *groups;

  struct State : OpState {
    WGrpWksp *grps;
    XVector<SRow *> pass_rows;  // one per input row, in input order
    WRowPool pass_pool;         // their rows
    int32_t row_num;            // rows buffered
    int32_t pos;                // current output position, -1 after begin
  };
  State *wstate(char *ws) const { return state<State>(ws); }
};

// ---- the operator's steps (window.cpp) ---------------------------------------------
// Sorts every group that has compare items (ties in input order); a group
// without any is one partition in input order.
void sort_window_groups(WindGrp *groups, WGrpWksp *wksp, int grp_num, int rows);
// The row of n values, as make_srow builds it, in the pool.
SRow *window_row_make(WRowPool *pool, ZPVar *values, int n);
// Room for a row of need bytes (at most a pool block's) in the pool.
char *window_row_room(WRowPool *pool, uint32_t need);
// Frees every row of the pool and empties rows, the vector that held them.
void window_rows_free(WRowPool *pool, XVector<SRow *> &rows);
// Asks for the rows output position k + a few reads (the result rows and
// the pass-through row) to be brought into the cache.
void window_fetch_out_ahead(const WGrpWksp *wksp, int grp_num, const XVector<SRow *> &pass_rows, int pass_num, int k,
                            int rows);
// With two or more groups, gives every group rows empty result slots.
void init_more_group_result_set(WindGrp *groups, WGrpWksp *wksp, int grp_num, int rows);
// The partition that starts at position start; its last position.
int def_compute_parti_range(char *ws, WindGrp *grp, WGrpWksp *wksp, int start, int rows);
// Whether rows a and b hold equal keys under items [from, to) of a group's
// compare items, by each item's compare (not by bytes); NULL equals NULL.
bool window_keys_equal(const SRow *a, const SRow *b, const CmpItem *items, int from, int to);
// The quicksort of a group's key rows under its compare items, ties broken by
// the input row number (column 0). pivot: set to 2 before the first call.
void QuickSort(XVector<SRow *> &rows, int low, int high, int &pivot, WindGrp *grp);
// Makes the marks of a sorted group by comparing neighbouring rows
// (window_marks.cpp).
void window_mark_rows(WindGrp *grp, WGrpWksp *wksp, int rows);
// Frees the marks of a group and the row numbers its sort kept.
void window_free_marks(WGrpWksp *wksp);
// The input row number of sorted key row i of a group: the one its sort
// kept, else column 0 of the row.
int32_t window_row_no_at(const WGrpWksp *wksp, int i);
// Whether a group's pass over its sorted key rows reads the rows
// themselves: some function reads a key column, or partitions are found
// by comparing rows. The pass then fetches the rows ahead
// (window_fetch_ahead).
bool window_pass_reads_rows(const WindGrp *grp, const WGrpWksp *wksp);
// Asks for key row i + a few of a group's sorted rows to be brought into
// the cache (nothing past the last of rows).
void window_fetch_ahead(const WGrpWksp *wksp, int i, int rows);
// Whether some function of the group reads the peers of its rows (ranks,
// RANGE frames, running aggregates).
bool window_needs_peers(const WindGrp *grp);

// ---- frames (window_frame.cpp) ---------------------------------------------------
// Sets the frame of function fun for key row i of the current partition;
// whether it differs from the frame the workspace held before. The workspace
// holds frame_start -1 before a partition's first row, so that row's frame
// always counts as changed.
bool def_compute_wind_range(char *ws, WindGrp *grp, WGrpWksp *wksp, WindFun *fun, WFunWksp *fw, int i);
// Evaluates a RANGE bound expression with the current window value standing
// for the ORDER BY key; 0, or 1 / -1 for an integer bound past the largest /
// smallest value of its type (out then holds no value).
int compute_window_expr(Eval *e, ZPVar *out, char *ws);
// The cross-type compare of a RANGE bound: the index for (key type, bound
// type), 0 when none, and the function of an index (null for 0).
int window_range_index(TypeID key, TypeID bound);
CmpFn window_range_func(int index);
// Sets the calling thread's current window value (the ORDER BY value that
// compute_window_expr substitutes for the key, and its type); the value is
// referred to, not copied. def_compute_wind_range sets and restores it itself.
void set_window_value(const ZPVar *value, TypeID type);
// Narrows [*lo, *hi] to the rows whose key of item is not NULL.
void del_null(int *lo, int *hi, WGrpWksp *wksp, const CmpItem *item);
// Where a RANGE bound value falls among rows [lo, hi] sorted ascending
// (get_aes_no) or descending (get_desc_no) by item: the frame's first row
// (is_start) or its last row. See window_frame.cpp.
int get_aes_no(int lo, int hi, WGrpWksp *wksp, const ZPVar &bound, const CmpItem *item, bool is_start);
int get_desc_no(int lo, int hi, WGrpWksp *wksp, const ZPVar &bound, const CmpItem *item, bool is_start);

// ---- offsets (window_offset.cpp) --------------------------------------------------
// A non-negative row count from an offset value, up to 2^63 - 1: NULL 1249,
// negative 1248, fractional 1232, a NUMERIC or a floating value beyond 64
// bits 73.
int64_t get_rows_offset(TypeID type, const ZPVar &value);
// A row count as a frame offset: counts beyond 2147483647 reach past any
// partition (positions are 32-bit), so they frame as 2147483647 does.
inline int32_t win_offset_of_count(int64_t n) { return n > 2147483647 ? 2147483647 : static_cast<int32_t>(n); }

// ---- values (window_value.cpp) ----------------------------------------------------
// The value of function f (fun) for key row i into out.
void def_compute_wind_value(char *ws, WindGrp *grp, WGrpWksp *wksp, WindFun *fun, WFunWksp *fw, int i, int f,
                            ZPVar *out);
// Before a group's first row, at each partition start, after its last row.
void init_window_workspace(WindGrp *grp, WGrpWksp *wksp, WFunWksp *fws);
void reset_window_workspace(WindGrp *grp, WGrpWksp *wksp, WFunWksp *fws);
void clear_window_workspace(WindGrp *grp, WGrpWksp *wksp, WFunWksp *fws);
