// Records of executable expressions (Eval, tags 890 to 950): the form in
// which the planner hands expressions to the executor. Their builders belong
// to the executor; the tree library walks them.
//
// Every node starts with the tag and the result type id; a node is allocated
// zero-filled, so a field a builder does not set is 0 or null.
#pragma once

#include <cstdint>

#include "parser/nodes.h"
#include "types/ttype.h"
#include "types/zpvar.h"

struct Cursor;
struct DataEj;
struct Method;
struct PlsObj;
struct Procedure;
struct Scan;
struct SubLk;  // tag 930: the sub-link operator's own record

#define ZP_EVAL_HEAD \
  NodeTag tag;       \
  TypeID type

struct Eval {
  ZP_EVAL_HEAD;
};

struct EvSetSubCol {  // 890 column of a multi-column SET sub-query's row
  ZP_EVAL_HEAD;
  int32_t col_no;
  int32_t typmod;
};

struct EvFieldVal {  // 891 column of the table row being processed
  ZP_EVAL_HEAD;
  int32_t col_no;  // -1 .. -6 pseudo columns
  int32_t typmod;
  int32_t src_cset;
  int32_t dst_cset;
  Eval *col_expr;  // carried from the column definition
};

struct EvIdxVal {  // 892 column of the index row being examined
  ZP_EVAL_HEAD;
  int16_t key_count;
  int16_t col_no;
  int32_t typmod;
  int32_t src_cset;
  int32_t dst_cset;
};

struct EvRowData {  // 893 new row image, 894 old row image
  ZP_EVAL_HEAD;
  int32_t col_no;
  int32_t src_cset;
  int32_t dst_cset;
};

struct EvColNo {  // 895 PRIOR, 896 hierarchy row
  ZP_EVAL_HEAD;
  int32_t col_no;
  int32_t depth;  // the hierarchy's nesting depth: which slots it reads
};

struct EvConnRoot {  // 897 CONNECT_BY_ROOT
  ZP_EVAL_HEAD;
  int32_t col_no;
  int32_t depth;  // as EvColNo
  Eval *arg;  // the value over a hierarchy row (col_no unused), or null
};

struct EvConnPath {  // 898 SYS_CONNECT_BY_PATH
  ZP_EVAL_HEAD;
  int32_t col_no;
  int32_t depth;  // as EvColNo
  ZPVar separator;
  Eval *arg;  // the path value over a hierarchy row (col_no unused), or null
};

struct EvScanData {  // 899 output column of an operator
  ZP_EVAL_HEAD;
  Scan *scan;
  int32_t col_no;
};

struct EvInputCol {  // 900 column of an input row of a plan fragment
  ZP_EVAL_HEAD;
  int16_t input_no;
  int32_t col_no;
};

struct CursorData {  // 901 column of a cursor's current row
  ZP_EVAL_HEAD;
  int32_t col_type;
  Cursor *cursor;
  int32_t tab_no;
  int32_t col_no;  // negative: pseudo column
};

// A comparison or BETWEEN of a column of the current row with constants,
// prepared when the node is built (exec_prep_col_cmp, exec_prep_col_between):
// the constants decoded once, so that each row reads only the column's
// stored bytes. op 0: not prepared.
struct ColConstCmp {
  int64_t lo;        // the constant, or a BETWEEN's low bound: an integer or a NUMERIC mantissa
  int64_t hi;        // a BETWEEN's high bound
  int8_t lo_scale;   // the NUMERIC scales of lo and hi
  int8_t hi_scale;
  uint8_t op;        // the comparison code read as column-operator-constant, or the between_code
  uint8_t col_right; // 1: the column is the comparison's right operand
};

struct EvFuncall {  // 902
  ZP_EVAL_HEAD;
  int32_t func_id;
  int32_t user_func;
  void *func;  // Method* or Procedure*
  int32_t argc;
  // A BETWEEN of three values of one integer type or of NUMERIC that the
  // evaluator may decide from the operands' bytes (exec_between_code),
  // else 0.
  uint8_t between_code;
  TypeID *arg_types;
  Eval **args;
  ColConstCmp col_cmp;  // a BETWEEN of a column and two constants, else op 0
};

struct EvConstructor {  // 903
  ZP_EVAL_HEAD;
  TType *udt;
  Procedure *proc;
  int32_t argc;
  Eval **args;
  // Of a constructor of constants that a comparison reads: the value
  // built once, in the plan's memory, lent to every evaluation.
  PlsObj *folded;
};

struct EvCast {  // 904 cast, 905 XMLCAST
  ZP_EVAL_HEAD;
  Eval *arg;
  TypeID from;
  TypeID to;
  int32_t typmod;
};

struct SysFuncArgs;
typedef void (*OperFn)(SysFuncArgs *, ZPVar *);

struct LikeProg;

struct EvOper {  // 906
  ZP_EVAL_HEAD;
  int32_t oper_id;
  // A comparison of two values of one integer type or of NUMERIC that the
  // evaluator may decide from the operands' bytes (exec_cmp_code), else 0.
  uint8_t cmp_code;
  OperFn fn;
  Eval *left;
  Eval *right;
  Eval *third;
  const LikeProg *like;  // LIKE or NOT LIKE with a constant pattern: prepared at build, else null
  ColConstCmp col_cmp;   // a comparison of a column with a constant, else op 0
};

struct EvBoolTest {  // 908
  ZP_EVAL_HEAD;
  Eval *arg;
  int32_t test;  // 0 IS TRUE .. 5 IS NOT UNKNOWN
};

struct EvUnary {  // 909 IS NULL, 910 IS NOT NULL, 913 NOT
  ZP_EVAL_HEAD;
  Eval *arg;
};

struct EvBinary {  // 911 AND, 912 OR
  ZP_EVAL_HEAD;
  Eval *left;
  Eval *right;
};

typedef int (*EvCmpFn)(void *, int, void *, int);

struct EvMinMax {  // 914 larger, 915 smaller of two values
  ZP_EVAL_HEAD;
  EvCmpFn cmp;
  Eval *left;
  Eval *right;
};

struct EvCoalesce {  // 916
  ZP_EVAL_HEAD;
  Eval **args;
  int32_t argc;
};

struct EvLeastGreatest {  // 917 LEAST, 918 GREATEST
  ZP_EVAL_HEAD;
  EvCmpFn cmp;
  Eval **args;
  int32_t argc;
};

struct EvMember {  // 919 row field, 920 record field, 921 cursor column, 947 object from flat form
  ZP_EVAL_HEAD;
  Eval *arg;
  int32_t member_no;  // 947: the user-defined type id
};

struct EvCollElem {  // 922 nested table, 923 index-by table, 924, 925 varray elements
  ZP_EVAL_HEAD;
  Eval *coll;
  Eval *index;
};

struct EvArrayMember {  // 926
  ZP_EVAL_HEAD;
  Eval *array;
  void *subscript;  // Eval*, or a bound pair when slicing
  EvArrayMember *next;
  uint8_t slice;
  uint8_t assign;
  Eval *new_value;
  ZPVar preset;
};

// The bounds of a slice subscript.
struct EvBoundPair {
  Eval *low;
  Eval *high;
};

struct ArrayCommon {  // 927
  ZP_EVAL_HEAD;
  void **items;  // Eval*, or ArrayCommon* when nested
  TypeID elem_type;
  int32_t count;
  int16_t elem_len;
  uint8_t elem_byval;
  uint8_t elem_align;
  uint8_t nested;
};

struct EvRownum {  // 928
  ZP_EVAL_HEAD;
  Scan *scan;
  DataEj *worker;
};

struct EvSublkRef {  // 931
  ZP_EVAL_HEAD;
  SubLk *sublk;
  int32_t col_no;
};

// One WHEN of a CASE, in the order written.
struct WhenNode {
  WhenNode *next;
  Eval *cond;
  Eval *result;
};

struct EvCase {  // 932
  ZP_EVAL_HEAD;
  WhenNode *whens;
  Eval *else_val;
};

struct EvNvl {  // 933
  ZP_EVAL_HEAD;
  Eval *arg;
  Eval *if_null;
  Eval *if_not_null;
};

struct IfNode {  // 934
  ZP_EVAL_HEAD;
  Eval *cond;
  Eval *then_val;
  Eval *else_val;
};

struct EvConst {  // 935
  ZP_EVAL_HEAD;
  ZPVar value;
};

struct EvCountStar {  // 936
  ZP_EVAL_HEAD;
  int32_t db_id;
  int32_t tab_id;
};

struct ParamVal {  // 937
  ZP_EVAL_HEAD;
  int32_t typmod;
  char *name;
  int32_t pos;
};

struct InNode {  // 938
  ZP_EVAL_HEAD;
  TypeID left_type;
  Eval *left;
  EvCmpFn cmp;
  uint32_t item_count;
  void *const_hash;   // the constant items, ordered for search (executor/expr_param.h)
  void *param_hash;   // unused: the parameter items' values belong to an execution
  int32_t null_params;  // unused, as above
  uint8_t not_in;
  List *param_items;  // Eval*
  int32_t ws_off;     // the execution's parameter values in the workspace
};

struct VInNode {  // 939
  ZP_EVAL_HEAD;
  int32_t col_count;
  int32_t row_count;
  Eval **lefts;
  Eval ***rows;  // row_count arrays of col_count entries
  EvCmpFn *cmps;
  uint8_t not_in;
};

struct EvGrouping {  // 940 GROUPING, 941 GROUPING_ID
  ZP_EVAL_HEAD;
  Eval *arg;
  int32_t mask;
};

struct EvJsonDef {  // 948 DEFAULT clause of JSON_VALUE
  ZP_EVAL_HEAD;
  Eval *value;
};

struct JsonValueNode {  // 949
  ZP_EVAL_HEAD;
  int32_t option;
  Eval *doc;
  Eval *path;
  Eval *on_empty;  // 948
  Eval *on_error;  // 948
};

struct JsonMemberOfNode {  // 950
  ZP_EVAL_HEAD;
  Eval *value;
  Eval *doc;
};
