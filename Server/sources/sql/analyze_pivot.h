// PIVOT and UNPIVOT: the clause that the grammar left on the sub-query it
// wrapped around a FROM item, rewritten on the parse-tree level of that
// sub-query before its select list is analysed, and the output column names
// PIVOT forms from its IN-list values.
#pragma once

#include "parser/expr_nodes.h"

struct Node;
struct SelectStmt;
struct XString;

// Rewrites the select list of stmt and its GROUP BY list (PIVOT) or its
// WHERE (UNPIVOT) from the clause stmt carries; nothing when it carries none.
// q is the level of stmt with its FROM clause analysed.
void parse_pivot_unpivot(Query *q, SelectStmt *stmt);

// targets with its leading bare "*" items replaced by one raw target per
// visible column of relations; the list as given when it starts with no star.
List *pivot_pre_parse_targetlist(List *relations, List *targets);

// The argument expression that a PIVOT aggregate item feeds its aggregate
// (raw); with q the item is also checked as an aggregate of q.
Node *parse_pivot_aggr_func_param(Query *q, Node *aggregate);

// Appends the name piece of one IN-list value to text ("_" first when
// separate is set and text is not empty); flag keeps names as written and
// converts string constants to UTF-8, else names go to the session's
// character set.
void parse_pivot_in_list_name(Node *value, XString &text, bool separate, bool flag);
