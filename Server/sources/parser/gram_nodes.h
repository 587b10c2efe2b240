// Raw parse-tree nodes of the expression and query grammar: names, calls and
// parameters, constants and type names, operators and predicates, CASE,
// window and JSON forms, and the SELECT statement with its clauses.
// Every node is zeroed on allocation; a field a production does not name
// stays zero or null.
#pragma once

#include <cstdint>

#include "parser/nodes.h"

struct TType;

// The tag and the four location words of a located node.
#define ZP_LOC_HEAD   \
  NodeTag tag;        \
  int32_t start_offset; \
  int32_t end_offset; \
  int32_t start_pos;  \
  int32_t end_pos

// ---- names, calls and parameters -----------------------------------------------

enum { IDENT_NAME = 0, IDENT_CALL = 5, IDENT_PARAM = 6 };

// One part of a name/call/parameter chain; the head carries the location.
struct Ident {
  ZP_LOC_HEAD;
  int32_t rsv1, rsv2;
  int32_t part_kind;  // IDENT_NAME, IDENT_CALL or IDENT_PARAM
  Node *next;
  char *name;
  List *args;
  Node *col_alias;
  List *within_group;
  int64_t rsv3, rsv4;
  uint8_t pretreated;
  uint8_t star_arg;
  uint8_t distinct_arg;
  int32_t param_no;
  int32_t param_type;
};

// A subscripted variable: an Ident whose further bracket pairs hang off
// next_subscript.
struct IdentArray {
  Ident id;
  Node *next_subscript;
};

// A named actual parameter: name => value.
struct NamedArg {
  NodeTag tag;
  char *name;
  Node *value;
};

// ---- constants and type names ----------------------------------------------------

struct ConstNode {
  ZP_LOC_HEAD;
  Value val;  // the value kind (T_Boolean .. T_Null) and its payload
  char *type_name;
  int32_t type_mod;
};

enum {
  TYPENAM_PLAIN = 0,
  TYPENAM_RECORD = 1003,
  TYPENAM_VARRAY = 1004,
  TYPENAM_TABLE = 1005,
  TYPENAM_INDEX_TABLE = 1006,
  TYPENAM_REF_CURSOR = 1008,
  TYPENAM_ROWTYPE = 1009,
  TYPENAM_TYPE = 1010,
};

struct Typenam {
  ZP_LOC_HEAD;
  int32_t rsv1, rsv2;
  int32_t kind;        // TYPENAM_*; a resolved name keeps its type id here
  TType *resolved;     // the type the analyser resolved the name to, null until then
  char *name;
  char *charset;
  char *rsv_str;
  int32_t max_elems;
  List *fields;
  Node *elem_type;
  Node *key_type;
  uint8_t varying;
  uint8_t auto_time;
  uint8_t no_default_len;  // a varying CHAR written without length keeps none (not CHAR(1))
  uint8_t auto_when;  // 'i' or 'u' with auto_time
  int32_t type_mod;   // the length word; -1 when not written
  List *array_bounds;  // Integer Values; -1 for an unbounded dimension
};

// ---- operators and predicates ------------------------------------------------------

enum { OP_OPER = 0, OP_AND = 1, OP_OR = 2, OP_NOT = 3, OP_ISNULL = 4, OP_NOTNULL = 5 };

struct OpNode {
  ZP_LOC_HEAD;
  int32_t op_kind;
  char *op_name;
  int32_t outer_join;  // 1 mark after the right operand, 3 after the left one
  Node *left;
  Node *right;
  Node *escape;
  uint8_t call_form;
};

struct BoolTestNode {
  ZP_LOC_HEAD;
  Node *expr;
  int32_t test;  // 0 IS TRUE .. 5 IS NOT UNKNOWN
};

enum {
  SUBLINK_EXISTS = 0,
  SUBLINK_ALL = 3,
  SUBLINK_ANY = 4,
  SUBLINK_ROW = 6,
  SUBLINK_EXPR = 7,
  SUBLINK_UNIQUE = 8,
  SUBLINK_MATCH = 9,
};

struct SubLinkNode {
  ZP_LOC_HEAD;
  int32_t sublink_kind;
  char *op_name;
  int32_t match_type;
  List *left_exprs;
  Node *subselect;
  uint8_t rsv;
};

struct InListNode {
  ZP_LOC_HEAD;
  uint8_t not_in;
  Node *expr;
  List *values;
};

struct VInListNode {
  ZP_LOC_HEAD;
  uint8_t not_in;
  List *exprs;
  List *rows;  // List of Lists
};

struct BetweenNode {
  ZP_LOC_HEAD;
  uint8_t not_between;
  Node *expr, *low, *high;
};

struct PriorNode {
  NodeTag tag;
  Node *expr;
};

struct MemberOfNode {
  ZP_LOC_HEAD;
  Node *value;
  Node *array;
};

struct CastNode {
  ZP_LOC_HEAD;
  Node *expr;
  Typenam *type;
};

// CoalesceNode, LeastNode and GreatestNode.
struct ArgsNode {
  ZP_LOC_HEAD;
  List *args;
};

struct CursorAttrNode {
  ZP_LOC_HEAD;
  Node *cursor;
  const char *attr;
};

struct UserVarNode {
  ZP_LOC_HEAD;
  char *name;
  Node *value;  // set by the session-variable assignment
};

struct ArrayExpr {
  NodeTag tag;
  List *elements;
  int32_t bracket_offset;
};

// ---- CASE, window and JSON forms -------------------------------------------------

enum {
  WIN_RANGE = 0x2,
  WIN_ROWS = 0x4,
  WIN_BETWEEN = 0x10,
  WIN_UNB_PRECEDING = 0x20,
  WIN_UNB_FOLLOWING = 0x80,
  WIN_CURRENT_ROW = 0x200,
  WIN_PRECEDING = 0x800,
  WIN_FOLLOWING = 0x2000,
};

struct WindowExpr {
  ZP_LOC_HEAD;
  Node *func;
  int32_t frame_flags;
  List *partition_by;
  List *order_by;
  // frame bound offsets (named apart from the location words)
  int32_t win_start_offset, win_end_offset;
  Node *start_expr, *end_expr;
};

struct CaseNode {
  ZP_LOC_HEAD;
  int32_t rsv;
  Node *arg;
  List *whens;
  Node *default_expr;
};

struct CaseWhenNode {
  ZP_LOC_HEAD;
  Node *cond;
  Node *result;
  int32_t rsv;
};

struct NvlNode {
  ZP_LOC_HEAD;
  uint8_t is_ifnull;
  Node *arg, *if_null, *if_not_null;
};

struct IfExprNode {
  ZP_LOC_HEAD;
  Node *cond, *then_expr, *else_expr;
};

struct JsonBehaviorNode {
  NodeTag tag;
  Node *default_val;  // null: raise an error
};

struct JsonOnNode {
  NodeTag tag;
  Node *on_empty, *on_error;
};

struct JsonValueExpr {
  ZP_LOC_HEAD;
  Node *expr, *path;
  Typenam *ret_type;
  Node *on_empty, *on_error;
};

struct JsonArrayAggNode {
  ZP_LOC_HEAD;
  Node *expr;
  Node *window;
};

struct JsonObjectAggNode {
  ZP_LOC_HEAD;
  Node *key, *value;
  Node *window;
};

// ---- SELECT -------------------------------------------------------------------------

struct AliasNode {
  NodeTag tag;
  char *name;
  List *col_names;
};

struct TargetNode {
  ZP_LOC_HEAD;
  Node *rsv;
  char *alias;
  Node *expr;
};

struct PartiClipNode {
  NodeTag tag;
  int32_t level;  // 0 PARTITION, 1 SUBPARTITION
  List *names;
};

struct TabNode {
  ZP_LOC_HEAD;
  char *db_link;
  char *name;
  AliasNode *alias;
  Node *func_expr;
  PartiClipNode *parti_clip;
};

enum { JOIN_INNER = 0, JOIN_LEFT = 1, JOIN_FULL = 2, JOIN_RIGHT = 3, JOIN_UNION = 4 };

struct JoinNode {
  ZP_LOC_HEAD;
  int32_t join_type;
  uint8_t natural;
  uint8_t merge_join;
  Node *left, *right;
  List *using_cols;
  Node *on_cond;
  AliasNode *alias;
};

struct SubQryNode {
  ZP_LOC_HEAD;
  Node *subselect;
  AliasNode *alias;
};

// A PIVOT clause of a FROM item. An IN item is a TargetNode whose expr is a
// List of expressions (the values of a parenthesised row, or just one) and
// whose alias is the item's name; an ANY item is a name Ident; IN (SELECT ...)
// is a one-element list of the SelectStmt. is_pivot sits at the same place in
// UnpivotNode so that either clause can be told apart through it.
struct PivotNode {
  NodeTag tag;
  uint8_t is_pivot;  // 1
  uint8_t xml;       // PIVOT XML
  AliasNode *alias;
  List *aggs;      // TargetNode: an aggregate call with an optional alias
  List *for_cols;  // column Idents after FOR
  List *in_list;
};

// An UNPIVOT clause. An IN item is a TargetNode whose expr is a List of the
// unpivoted columns and whose alias is a List of label constants (or null).
struct UnpivotNode {
  NodeTag tag;
  uint8_t is_pivot;  // 0
  uint8_t include_nulls;
  AliasNode *alias;
  List *value_cols;  // column Idents receiving the values
  List *for_cols;
  List *in_list;
  List *col_labels;  // String ConstNodes: the names of the unpivoted columns
};

// A parenthesised row of two or more expressions inside a PIVOT/UNPIVOT IN list.
struct ConstRowNode {
  ZP_LOC_HEAD;
  List *items;
};

struct SortByNode {
  NodeTag tag;
  const char *order_op;  // "<" ascending, ">" descending, or a USING operator
  Node *expr;
  int32_t nulls_order;   // 0 unspecified, 1 NULLS FIRST, 2 NULLS LAST
};

enum { GSET_ROLLUP = 1, GSET_CUBE = 2, GSET_SETS = 3, GSET_ROW = 4 };

struct GroupSetNode {
  NodeTag tag;
  int32_t group_kind;
  List *items;
};

struct LimitNode {
  NodeTag tag;
  uint8_t comma_form;
  Node *count;
  Node *offset;
};

// The hierarchical clause on its way to the SELECT it belongs to.
struct ConnectByClause {
  uint8_t nocycle;
  Node *connect_by;
  Node *start_with;
  Node *keep_cond;
  uint8_t start_first;
};

enum { SETOP_NONE = 0, SETOP_UNION = 1, SETOP_INTERSECT = 2, SETOP_EXCEPT = 3 };

struct SelectStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *hint;
  char *create_table;
  uint8_t temp_kind;
  uint8_t bulk;
  uint8_t distinct;
  uint8_t snapshot;
  uint8_t rsv_flag1;
  uint8_t nocycle;
  uint8_t rsv_flag2;
  List *with_list;
  List *into_list;
  List *create_columns;
  List *target_list;
  List *from_list;
  Node *where_clause;
  Node *connect_by;
  Node *start_with;
  uint8_t start_first;
  Node *keep_cond;
  List *group_list;
  Node *having;
  Node *pivot;
  List *sort_list;
  Node *offset;
  Node *limit;
  uint8_t limit_comma;
  List *for_update;
  int32_t set_op;
  uint8_t set_all;
  Node *larg, *rarg;
  List *corresponding;
  int32_t wait;
  int32_t snap_no;
  int64_t snap_after;
  int64_t snap_start;
  char *rsv_str;
  const char *sql_text;
  const void *sql_charset;
};
