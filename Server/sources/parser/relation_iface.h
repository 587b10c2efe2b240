// Stand-in of the analysed FROM items until the FROM-clause analysis exists:
// the common head of a relation and the members of the kinds that lead to
// other relations and queries (table, join, sub-query, set operation), and
// the SET assignment of an analysed UPDATE. Field order follows the
// analysis records; the analysis adds its makers and the other kinds.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct RColumn;
struct Table;

// Tags of the kinds the node enumeration does not list yet.
constexpr int32_t TAG_RWITHREF = 206;
constexpr int32_t TAG_RCOLUMN = 208;
constexpr int32_t TAG_UPDASSIGN = 209;

// The head every analysed FROM item starts with.
struct Relation {
  NodeTag tag;       // T_RTable .. TAG_RWITHREF
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  char *alias;       // correlation name, or null
  char *name;        // object name as written, without schema or database
  int32_t column_count;
  RColumn **column_map;
  Expr *join_cond;
  Expr *filter;
  void *raw_filter;
  bool for_update;
  bool star_expanded;
};

struct RTable : Relation {  // 202
  void *partitions;  // the raw PARTITION clause
  Table *object;     // the open table
};

struct RSubJoin : Relation {  // 203
  int32_t join_type;  // 0 INNER, 1 LEFT, 2 FULL, 3 RIGHT, 4 UNION JOIN
  bool uses_rownum;
  uint8_t join_flag;
  Relation *left;
  Relation *right;
};

struct RSubQry : Relation {  // 204
  bool from_view;
  int8_t use_count;
  void *object;  // the view of an expanded view
  Query *query;
};

struct RSetOp : Relation {  // 205
  int32_t setop_kind;  // 1 UNION, 2 INTERSECT, 3 EXCEPT
  bool is_all;
  Relation *left;
  Relation *right;
};

// One SET column of an analysed UPDATE (tag 209): the target column
// reference (an ExprAttr, which holds its relation), the new value and the
// position of the feeding sub-query target (0 in the plain form).
struct UpdAssign {
  NodeTag tag;
  Expr *target;
  Expr *value;
  int32_t position;
};
