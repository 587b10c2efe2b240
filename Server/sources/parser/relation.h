// The analysed FROM items: the common head of a relation, its kinds (table,
// join, sub-query, set operation, reference to a WITH item), the column
// entries every relation carries, and the SET assignment of an analysed
// UPDATE. The analyser builds them; the tree library and the lower layers
// read them.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct Table;
struct TType;
class WithQry;

// Tags of the kinds the node enumeration does not list.
constexpr int32_t TAG_RWITHREF = 206;
constexpr int32_t TAG_RCOLUMN = 208;
constexpr int32_t TAG_UPDASSIGN = 209;

struct RColumn;

// The head every analysed FROM item starts with.
struct Relation {
  NodeTag tag;       // T_RTable .. TAG_RWITHREF
  int32_t db_id;     // 0 when none
  int32_t schema_id;
  int32_t obj_id;
  char *alias;       // correlation name, or null
  char *name;        // object name as written, without schema or database
  int32_t column_count;
  RColumn **column_map;
  Expr *join_cond;   // joins: the ON condition or the USING/NATURAL equalities
  Expr *filter;      // the analysed row-level policy predicate
  void *raw_filter;  // the raw predicate, cleared once analysed
  bool for_update;    // also the changed-rows mark of the rewrite
  bool star_expanded;
  // Written by the path search and the planner.
  BitMask rel_mask;   // members of the join search under this item
  Expr *restriction;  // the WHERE conjuncts pushed to this item
  List *outputs;      // column references this item delivers upward
  Scan *plan;         // the planned operator of this item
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
  int8_t use_count;  // references to a WITH item
  void *object;      // the view of an expanded view
  Query *query;
  WithQry *with_qry;  // a WITH item: its planned WithQry (written by the planner)
};

struct RSetOp : Relation {  // 205
  int32_t setop_kind;  // 1 UNION, 2 INTERSECT, 3 EXCEPT
  bool is_all;
  Relation *left;
  Relation *right;
};

struct RWithRef : Relation {  // 206
  RSubQry *object;  // the WITH item referred to
};

// One column of a relation (tag 208), in column order.
struct RColumn {
  NodeTag tag;
  TType *type;
  int32_t type_mod;    // length or precision and scale word, or -1
  char *name;          // the column's own name
  char *exposed_name;  // the name the query refers to it by; empty: name
  Expr *expr;          // what produces the column (sub-query and join columns)
  Expr *orig_expr;     // the expression seen through unaliased join and sub-query columns
  bool hidden;         // a deleted table column
  bool merged;         // merged by USING or NATURAL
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
