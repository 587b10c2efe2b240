// Records of semantic analysis: the analysed query (Query), the analysed
// expression kinds (Expr, tags 215 to 267), the aggregate node of a query
// level and the analysed ordering key. Their makers belong to the analyser;
// the tree library (copy, compare, walk, print) reads them.
//
// Every analysed expression starts with the same header (ZP_EXPR_HEAD); a
// tree is a directed acyclic graph: a node may be the operand of several
// parents, so a change of a node is seen everywhere it is used.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "parser/nodes.h"
#include "types/ttype.h"
#include "types/zpvar.h"

struct Aggre;
struct Eval;
struct Ident;
struct Method;
struct Operator;
struct Procedure;
struct Relation;
struct Scan;

// A set of up to 128 members in two 64-bit words (member i < 64 is bit i of
// the first word, members 64 to 127 bit i - 64 of the second); the path
// search numbers relations and joinable sub-links with it. Setting a member
// of 128 or more has no effect.
struct BitMask {
  uint64_t w[2];

  void set_bit(int bit) {
    if (bit >= 0 && bit < 128) w[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  bool has_bit(int bit) const { return bit >= 0 && bit < 128 && (w[bit >> 6] >> (bit & 63) & 1) != 0; }
  bool overlaps(const BitMask &o) const { return (w[0] & o.w[0]) != 0 || (w[1] & o.w[1]) != 0; }
  bool operator==(const BitMask &o) const { return w[0] == o.w[0] && w[1] == o.w[1]; }
  BitMask operator|(const BitMask &o) const { return BitMask{{w[0] | o.w[0], w[1] | o.w[1]}}; }
  BitMask &operator|=(const BitMask &o) {
    w[0] |= o.w[0];
    w[1] |= o.w[1];
    return *this;
  }
  bool empty() const { return w[0] == 0 && w[1] == 0; }
  int count() const { return __builtin_popcountll(w[0]) + __builtin_popcountll(w[1]); }
};

// The common header of every analysed expression.
#define ZP_EXPR_HEAD   \
  NodeTag tag;         \
  char *name;          \
  TType *type;         \
  Eval *eval;          \
  int32_t typmod;      \
  int32_t tflags

// Bits of the target flag word.
enum { EXPR_TF_PLANNER_COL = 0x100, EXPR_TF_HIDDEN = 0x200 };

// The header on its own (tag 215) and the view of any kind through it.
struct Expr {
  ZP_EXPR_HEAD;
};

// The context of an analysis.
enum PrepareType : int32_t {
  PREP_DIRECT = 0,
  PREP_PLANNED = 1,
  PREP_VIEW_CHECK = 2,
  PREP_VIEW = 3,
  PREP_CURSOR = 4,
};

enum { QRY_SELECT = 1, QRY_UPDATE = 2, QRY_INSERT = 3, QRY_DELETE = 4, QRY_MERGE = 7, QRY_MULTI_INSERT = 8 };

// The clause being analysed.
enum { QSTAGE_DONE = 0, QSTAGE_FROM = 1, QSTAGE_TARGETS = 2, QSTAGE_WHERE = 3, QSTAGE_GROUP = 4, QSTAGE_ORDER = 5 };

// One analysed statement level (SELECT, set operation, INSERT, UPDATE,
// DELETE, MERGE, multi-table INSERT).
struct Query {
  NodeTag tag;
  int32_t kind;              // QRY_*
  Query *parent;             // the enclosing query
  Query *level;              // the query level owning the column references made in this scope
  Relation *setop_tree;      // root of a set operation's tree
  Relation *target_relation;
  List *hints;
  List *update_relations;    // Relation*
  List *insert_columns;      // names as written
  List *insert_rows;         // Lists of Expr*
  List *set_items;
  List *targets;             // Expr*, in output order
  List *aggregates;          // AggrNode* of this level
  List *group_exprs;         // distinct grouping expressions
  List *grouping;            // the GROUP BY clause as written
  List *order_by;            // SortItem*
  List *outer_params;
  List *pl_vars;             // parameter nodes of PL variables (outermost query)
  List *params;              // parameter placeholders by number (outermost query)
  List *secret_params;       // positions of parameters in secret places (outermost query)
  List *columns;             // column references of this level
  List *shared_exprs;
  List *seq_calls;
  List *grouping_funcs;
  List *from_list;           // Relation*
  List *with_items;          // Relation* (outermost query)
  List *outer_refs;          // Query* of enclosing levels referred to
  List *sublinks;            // ExprSubLink* of this level
  List *window_funcs;        // ExprWindowFunc* of this level
  List *returning;
  List *into_vars;
  char *into_table;
  int8_t into_table_temp;
  bool no_insert_check;
  bool uses_rownum;
  int8_t remote_count;
  PrepareType prepare_type;
  bool read_only;
  bool distinct;
  bool distinct_apart;
  bool bulk_collect;
  bool order_limit_flag;
  bool nocycle;
  bool order_option;
  bool defer_plan;
  int32_t param_count;
  bool has_limit;
  int32_t limit_count;       // -1 when none
  int32_t limit_offset;
  void *multi_insert;
  bool multi_insert_all;
  Expr *where;
  Expr *having;
  Expr *connect_by;
  Expr *start_with;
  Expr *keep;
  void *cursor;              // the cursor of WHERE CURRENT OF
  Query *insert_source;
  int32_t lock_wait;
  int32_t snapshot_no;
  int32_t parallel;
  int32_t stmt_attr;
  int32_t stage;             // QSTAGE_*
  bool snapshot;
  bool in_returning;
  int64_t snapshot_after;
  int64_t snapshot_start;
  int64_t snapshot_extra;
  Expr *set_sublink;
  bool serial_only;
  bool draws_seq;  // a NEXTVAL is drawn at this level or in a sub-query below it
  int32_t merge_branches;
  int32_t nesting;
  Procedure *with_function;
  XVector<int64_t> dep_objects;
  // Written by the planner and the path search.
  List *join_conds;          // JoinCond* (sql/plan_path.h), in creation order
  List *join_sublinks;       // joinable sub-links (ExprSubLink*), planned by the join search
  List *exports;             // column references the FROM items deliver upward
  void *best_path;           // Path* of the query (sub-queries of sub-links and FROM items)
  Scan *plan_root;           // planned root operator
  Scan *rownum_scan;         // the ROWNUM operator
  int32_t plan_depth;        // planning depth counter
  bool keep_where;           // the planner, not the path search, applies the WHERE left over
  bool index_ordered;        // the chosen path already delivers the ORDER BY order
};

// ---- expression kinds ------------------------------------------------------------------
// Field names follow the roles the analyser gives them.

// 216 cast, 217 XML cast.
struct ExprCast {
  ZP_EXPR_HEAD;
  Expr *arg;
};
using ExprXmlCast = ExprCast;

struct ExprRownum {  // 218
  ZP_EXPR_HEAD;
  Query *query;
};

struct ExprTreePseudo {  // 219 CONNECT_BY_ROOT, SYS_CONNECT_BY_PATH and the like
  ZP_EXPR_HEAD;
  int32_t pseudo_kind;  // 1 to 6
  Expr *arg;
  Expr *arg2;
};

struct ExprMsublkAttr {  // 220
  ZP_EXPR_HEAD;
  Query *query;
  Expr *sublink;
  int32_t col_no;
};

enum { ATTR_ROW_CURRENT = 0, ATTR_ROW_NEW = 2, ATTR_ROW_OLD = 3 };

struct ExprAttr {  // 221 column reference
  ZP_EXPR_HEAD;
  Query *query;    // the level whose FROM clause supplies the column
  Relation *rel;
  int32_t row_kind;  // ATTR_ROW_*
  int32_t col_no;    // -1 .. -6 pseudo columns
  int32_t schema_id;
  char *rel_name;
  char *col_name;
  int32_t src_cset;
  int32_t dst_cset;
  uint8_t for_update;
  Expr *elem;  // array element assigned by UPDATE
  // Written by the join estimates: the query-wide column id (0: none yet),
  // the cached selectivity of one value (0: not computed) and whether it
  // came from statistics.
  uint16_t col_id;
  double select_rate;
  bool rate_from_statis;
};

struct ExprIdxFilter {  // 222, planner-internal
  ZP_EXPR_HEAD;
  int32_t pos1;
  int32_t pos2;
};

struct ExprConst {  // 223
  ZP_EXPR_HEAD;
  ZPVar value;
};

struct ExprCountStar {  // 224
  ZP_EXPR_HEAD;
  int32_t pos1;
  int32_t pos2;
};

struct ExprParam {  // 225
  ZP_EXPR_HEAD;
  Ident *pl_ident;
  int32_t param_no;
  char *param_name;
};

struct ExprConstructor {  // 226
  ZP_EXPR_HEAD;
  int32_t argc;
  List *args;
  Procedure *proc;  // null for the default constructor
  int32_t flag;
};

struct ExprFunc {  // 227
  ZP_EXPR_HEAD;
  char *func_name;
  int32_t argc;
  TypeID *arg_types;
  List *args;
  void *func;         // Method* (built-in) or Procedure* (stored routine)
  int32_t func_kind;  // 0 built-in, 1 stored routine
};

// 228 operator; 230 AND, 231 OR and 232 NOT share its layout without the
// operator record (NOT keeps its operand in right).
struct ExprOp {
  ZP_EXPR_HEAD;
  char *op_name;
  Expr *left;
  Expr *right;
  Expr *third;
  Operator *oper;
};
struct ExprBool {
  ZP_EXPR_HEAD;
  char *op_name;
  Expr *left;
  Expr *right;
  Expr *third;
};
using ExprAnd = ExprBool;
using ExprOr = ExprBool;
using ExprNot = ExprBool;

// Bound bits of ExprBetween.bound_flags.
enum { BETWEEN_LOW_INCL = 0x1, BETWEEN_HIGH_INCL = 0x2 };

struct ExprBetween {  // 229
  ZP_EXPR_HEAD;
  int32_t argc;  // 3
  Expr *low;
  Expr *arg;
  Expr *high;
  Method *func;
  uint8_t bound_flags;
};

struct ExprMinMax {  // 233 larger, 234 smaller of two values
  ZP_EXPR_HEAD;
  void *cmp_func;
  Expr *left;
  Expr *right;
};
using ExprMax = ExprMinMax;
using ExprMin = ExprMinMax;

struct ExprArgs {  // 235 COALESCE, 236 LEAST, 237 GREATEST
  ZP_EXPR_HEAD;
  List *args;
};
using ExprCoalesce = ExprArgs;
using ExprLeast = ExprArgs;
using ExprGreatest = ExprArgs;

struct AggrNode;
struct ExprAggr {  // 238
  ZP_EXPR_HEAD;
  AggrNode *aggr;
};

enum { SUBLINK_NOT_EXISTS = 2 };

struct ExprSubLink {  // 239
  ZP_EXPR_HEAD;
  int32_t sublink_kind;
  int32_t cmp_code;  // 1 "=", 2 ">", 3 "<", 4 ">=", 5 "<=", 6 other
  Query *subquery;
  List *left_exprs;
  List *right_exprs;  // the second expression list (sub-query pull-up)
  Expr *final_expr;
  Scan *plan;         // root operator of the planned sub-query
  int32_t option;
  BitMask mask;       // member of the join search (joinable sub-links)
  // The keyed form of a correlated sub-link, filled by sub-link pull-up: the
  // outer key expressions, the correlated condition left over, the map from
  // the sub-link's columns to the sub-query's targets (count 0: identity),
  // and whether an empty sub-query gives 0 (a COUNT over it).
  List *outer_keys;
  Expr *residual;
  int32_t *col_map;
  int32_t col_count;
  bool count_flag;
  List *filter_keys;  // the hash-filter form: keys of the outer rows that gave TRUE
};

struct ExprCase {  // 240
  ZP_EXPR_HEAD;
  List *whens;  // ExprWhen
  Expr *default_expr;
};

struct ExprWhen {  // 241
  ZP_EXPR_HEAD;
  Expr *cond;
  Expr *result;
};

struct ExprMultiIns {  // 242
  ZP_EXPR_HEAD;
  List *whens;  // ExprMultiInsWhen
  List *else_inserts;
};

struct ExprMultiInsWhen {  // 243
  ZP_EXPR_HEAD;
  Expr *cond;
  List *inserts;
};

struct ExprNvl {  // 244 NVL, NVL2, IFNULL
  ZP_EXPR_HEAD;
  uint8_t is_ifnull;
  Expr *arg;
  Expr *if_null;
  Expr *if_not_null;  // null: the tested value itself
};

struct ExprIf {  // 245
  ZP_EXPR_HEAD;
  Expr *cond;
  Expr *then_expr;
  Expr *else_expr;
};

struct ExprBoolTest {  // 246
  ZP_EXPR_HEAD;
  Expr *arg;
  int32_t test;  // 0 IS TRUE .. 5 IS NOT UNKNOWN
};

// 247 IS NULL, 248 IS NOT NULL, 249 PRIOR, 265 JSON default/returning.
struct ExprUnary {
  ZP_EXPR_HEAD;
  Expr *arg;
};
using ExprIsNull = ExprUnary;
using ExprIsNotNull = ExprUnary;
using ExprPrior = ExprUnary;
using ExprJsonDefRet = ExprUnary;

// 250 record member, 251 row member, 252 record field or object member.
struct ExprMember {
  ZP_EXPR_HEAD;
  Expr *arg;
  int32_t member_no;
  uint8_t flag;  // 252 only
};
using ExprRecMember = ExprMember;
using ExprRowMember = ExprMember;
using ExprCompMember = ExprMember;

// 253 nested table, 254 index-by table, 255 varray, 256 varray (second form).
struct ExprCollMember {
  ZP_EXPR_HEAD;
  Expr *coll;
  Expr *index;
  uint8_t flag;  // not set for 256
};
using ExprTabMember = ExprCollMember;
using ExprItabMember = ExprCollMember;
using ExprVarrayMember = ExprCollMember;
using ExprCvarrayMember = ExprCollMember;

struct ExprArray {  // 257
  ZP_EXPR_HEAD;
  TypeID array_type;
  TypeID elem_type;
  uint8_t nested;
  List *elements;
  int32_t form;
  int32_t count;
};

struct ExprArrayMember {  // 258
  ZP_EXPR_HEAD;
  Expr *array;
  void *subscript;  // Expr*, or a range record for a slice
  uint8_t flag;
  Expr *next;       // element of the next subscript group
  uint8_t slice;
  Relation *base_rel;  // UPDATE only
  int32_t base_col;
};

struct ExprIn {  // 260
  ZP_EXPR_HEAD;
  uint8_t not_in;
  Expr *arg;
  List *items;
};

struct ExprVIn {  // 261
  ZP_EXPR_HEAD;
  uint8_t not_in;
  List *left_exprs;
  List *rows;  // Lists of Expr*
};

struct ExprGrouping {  // 262
  ZP_EXPR_HEAD;
  int32_t mask;
  Expr *arg;
  void *extra;
};

struct ExprGroupingId {  // 263
  ZP_EXPR_HEAD;
  int32_t mask;
  List *args;
  void *extra;
};

struct ExprWindowFunc {  // 264
  ZP_EXPR_HEAD;
  int32_t win_kind;  // 1 ROW_NUMBER .. 8 LAST_VALUE, 9 an aggregate
  int32_t frame_start;
  int32_t frame_end;
  bool running;
  int32_t buckets;
  Expr *arg;
  int32_t lag_offset;
  int32_t aggr_flags2;
  bool distinct;
  int32_t frame_opts;
  Expr *lag_default;
  Expr *start_expr;
  Expr *end_expr;
  List *partition_by;  // Expr*
  List *order_by;      // SortItem*
  List *extra_args;    // Expr*
  Aggre *aggre;        // kind 9: the aggregate
};

struct ExprJsonValue {  // 266
  ZP_EXPR_HEAD;
  Expr *doc;
  Expr *path;
  Expr *on_empty;
  Expr *on_error;
};

struct ExprMemberOf {  // 267
  ZP_EXPR_HEAD;
  Expr *value;
  Expr *array;
};

// ---- aggregates and ordering keys ----------------------------------------------------------

// An aggregate call owned by one query level (tag 210); it and its reference
// point to each other.
struct AggrNode {
  NodeTag tag;
  Expr *arg;
  bool star;
  bool distinct;
  Aggre *aggre;
  Query *level;
  void *plan_slot;    // filled by the planner
  ExprAggr *ref;
  List *order_keys;   // SortItem*, null when none
  List *extra_args;   // null when none
};

// An analysed ordering key (tag 211).
struct SortItem {
  NodeTag tag;
  Expr *expr;
  int32_t direction;  // 1 ascending, -1 descending
  bool nulls_first;
};
