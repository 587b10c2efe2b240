// The analysis of the data-changing statements: INSERT (and REPLACE,
// INSERT IGNORE), the multi-table INSERT ALL / FIRST, UPDATE and DELETE,
// the RETURNING lists they share, and the resolution of the NEW and OLD
// values a RETURNING list names.
#pragma once

#include "parser/expr_nodes.h"

struct Node;

// ---- INSERT --------------------------------------------------------------------------------
// An INSERT statement (tag 404) as a query of kind 3: target resolved and
// opened, the column list kept as written, the VALUES rows (a DEFAULT item
// a null) or the source query analysed, RETURNING analysed.
Query *parse_insert(Node *stmt, PrepareType prepare, List *list);
// A multi-table INSERT (tag 405) as a query of kind 8: the source query
// and one clause set of WHEN branches and ELSE inserts.
Query *parse_insert_multi_tab(Node *stmt, PrepareType prepare, List *list);
// The kind-3 query of one INTO clause of a multi-table INSERT: common
// settings, target relation and column list only.
Query *parse_insert_multi(Node *into, PrepareType prepare, List *list);
// One VALUES row analysed in the scope of q, in order; DEFAULT stays null.
List *parse_insert_values(Query *q, List *row);
// A RETURNING clause into q (returning, into_vars, bulk_collect).
void parse_returning(Query *q, List *items, List *into, bool bulk);

// ---- UPDATE and DELETE ---------------------------------------------------------------------
Query *parse_update(Node *stmt, PrepareType prepare, List *list);
Query *parse_delete(Node *stmt, PrepareType prepare, List *list);
// The ordinary SET list into q's set_items: columns resolved among targets,
// values among all_relations (when given).
void parse_update_targets(Query *q, List *set_items, List *targets, List *all_relations);
// The reference to target index of the sub-query of sublink (multi-column
// SET); owned by q when q is given.
Expr *make_expr_attr_msublk(Query *q, Expr *sublink, int index);

// ---- MERGE ---------------------------------------------------------------------------------
// A MERGE statement (tag 406) as a query of kind 7: the SELECT over the join
// of target and source, target_relation, the WHEN MATCHED update targets,
// SET list and condition (having), the WHEN NOT MATCHED column list, VALUES
// row and condition (start_with), the branch flags. A DELETE WHERE is
// refused (245).
Query *parse_mergeinto(Node *stmt, PrepareType prepare, List *list);
// One VALUES row of the insert branch as parse_insert_values does it; an
// array-typed value raises 245.
List *parse_merge_insert_values(Query *q, List *row);

// ---- RETURNING names -----------------------------------------------------------------------
// Column resolution while q's RETURNING list is analysed (in_returning
// set): for an INSERT the NEW values of the target's column, for an UPDATE
// the NEW or OLD values (qualifier NEW, OLD, or a target's name or alias)
// of the first target that has the column. *handled is false when q is
// neither, and the ordinary resolution applies; otherwise the result is the
// reference, or null with 220 recorded.
Expr *parse_returning_attr(Query *q, const char *rel, const char *col, bool *handled);
