// The sub-link expression (tag 930): a sub-query used inside an expression
// (EXISTS, IN, ANY/ALL, comparisons with a one-row sub-query, scalar and row
// sub-queries, UNIQUE, MATCH). make_sublink builds it; the planner then fills
// the result type, the column map and, by evaluation mode, the keys, their
// compare functions, the residual condition and the COUNT flag.
//
// A sub-query that does not depend on the outer row runs once per execution
// and its result is kept in the workspace, reduced to what the kind needs; a
// correlated one runs again per evaluation, or once and hashed on its
// correlation keys, or again with a memo of the outer keys that gave TRUE.
#pragma once

#include <cstdint>

#include "parser/eval_nodes.h"

struct HashRow;
struct LinkMem;
struct List;
struct MemCtx;
struct SGACtl;
struct SRow;
struct Scan;

// Kind of sub-link.
enum SubLkT : int32_t {
  SUBLK_EXISTS = 0,
  SUBLK_EXISTS_ONE = 1,  // value op col moved into the sub-query; a second row is an error
  SUBLK_NOT_EXISTS = 2,
  SUBLK_ALL = 3,         // NOT IN is <> ALL
  SUBLK_ANY = 4,         // IN is = ANY
  SUBLK_COMPARE = 5,
  SUBLK_ROW = 6,
  SUBLK_SCALAR = 7,
  SUBLK_UNIQUE = 8,
  SUBLK_MATCH = 9,
};

// Comparison operator of kinds 3 to 6.
enum ROp : int32_t {
  ROP_NONE = 0,
  ROP_EQ = 1,
  ROP_GT = 2,
  ROP_LT = 3,
  ROP_GE = 4,
  ROP_LE = 5,
  ROP_NE = 6,
};

// Evaluation mode, chosen by the planner.
enum SubLkMode : int32_t {
  SLK_PLAIN = 0,
  SLK_KEEP_MIN = 1,
  SLK_KEEP_MAX = 2,
  SLK_SINGLE = 3,
  SLK_EQ_ALL = 4,
  SLK_NE_ANY = 5,
  SLK_HASH = 6,
  SLK_KEYED = 7,
  SLK_MEMO = 8,
};

// Operator text to ROp: "=" 1, ">" 2, "<" 3, ">=" 4, "<=" 5, anything else 6.
ROp rop_from_text(const char *op);

using SubLkCmp = int (*)(void *, int, void *, int);

// The three-valued row test of the sub-links (1 TRUE, 0 FALSE, -1 UNKNOWN):
// n left values against right[col_map[i]] (right[i] without a map) under
// op, each pair compared by cmps[i]; the rules of every SubLk path.
int8_t sublk_row_test(ROp op, int n, SubLkCmp *cmps, const ZPVar *left, const ZPVar *right,
                      const int32_t *col_map);

// Per-execution state of one sub-link, in the plan's workspace.
struct SubLkWksp {
  List *set_aside;       // kept rows with a NULL in a compared column (SRow*)
  SRow *cur_row;         // single / extreme / first / candidate row
  SGACtl *sga;           // hashed rows beyond the first 2000
  LinkMem *row_mem;      // the first 2000 hashed rows
  uint8_t prepared;
  int32_t status;        // 1 TRUE for every outer row, -1 FALSE, 0 undecided
  HashRow **buckets;
  uint32_t bucket_count;
  int32_t matches;       // rows the last keyed evaluation matched
  uint64_t held;         // hashed rows of the preparation
};

struct SubLk {
  ZP_EVAL_HEAD;  // 930; BOOLEAN, or the column's type for SUBLK_SCALAR
  SubLkT kind;
  ROp op;
  int32_t key_count;
  Eval **key_exprs;
  Eval *residual;
  bool correlated;
  bool empty_is_zero;
  bool match_unique;
  uint8_t match_type;
  SubLkMode mode;
  int32_t col_count;
  int32_t left_count;
  int32_t right_count;
  Scan *sub_scan;
  int32_t *col_map;
  Eval **left_exprs;
  Eval **right_exprs;
  SubLkCmp *left_cmp;
  SubLkCmp *key_cmp;
  int32_t ws_offset;

  // Evaluates the sub-link for the current outer row into the caller-zeroed
  // result.
  void eval(char *ws, ZPVar *result);
  void check_prepared(char *ws);
  void prev_process(char *ws);
  int8_t sublink_test(char *ws);
  int8_t sublink_test1(char *ws, SRow *row);
  int8_t link_test(char *ws, SRow *row);
  int8_t math_hash(char *ws);
  void build_hash_table(char *ws, HashRow *chain, unsigned long long n);
  int8_t do_sub_qry(char *ws, ZPVar *result);
  SRow *compute_multiexpr_sublink_row(char *ws, ZPVar *result);
  bool filter_hash_test(char *ws);
  void filter_add_hash(char *ws);

  SubLkWksp *wksp(char *ws) const { return reinterpret_cast<SubLkWksp *>(ws + ws_offset); }
};

// Allocates a zeroed SubLk from ctx, stores the arguments, splits match into
// match_type (low byte) and match_unique (above 0xFFFF) and reserves its
// workspace record from the thread's workspace counter.
SubLk *make_sublink(MemCtx *ctx, SubLkT kind, ROp op, Eval **left_exprs, Eval **right_exprs,
                    SubLkCmp *left_cmp, int left_count, int right_count, Scan *sub_scan,
                    bool correlated, int match, int mode);
