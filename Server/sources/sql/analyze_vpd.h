// Row-level security policies in the analysis: the predicate a table's
// policies give for an access, and its place in the query's WHERE.
#pragma once

struct Expr;
struct Query;
struct Table;

// Contract: the raw predicate of the policies (a table's or a view's
// VpdPolicy list) that apply to the access
// (REL_READ: those for SELECT, REL_UPDATE for UPDATE, REL_DELETE for
// DELETE; none for INSERT and MERGE), or null. Each policy's function is
// called without arguments; its text is parsed as one condition (never as
// a statement) and the texts of several policies are joined with AND. A
// NULL or empty text restricts nothing. While a policy function runs, the
// tables it reads take no policy of their own (no recursion). When a policy
// applies, q and the queries enclosing it are planned afresh at each
// execution (defer_plan): the answer is this session's at this moment.
struct List;
void *vpd_raw_filter(Query *q, List *policies, int access);
// Contract: analyses r's raw policy predicate (when it has one) into
// r->filter, its names read against r alone: the policy's text speaks of
// its own table, so a column name another FROM item shares is neither
// ambiguous nor the other item's column.
struct Relation;
void vpd_analyse_filter(Query *q, Relation *r);
// Contract: where AND-ed with the policy predicates of q's FROM items and
// targets (analysed in q when not yet, each against its own table alone);
// the predicates must be BOOLEAN (100). Inside a join item, a table on the
// NULL-filled side of an outer join gets its predicate in that join's ON
// condition instead; a policy inside a FULL or UNION join raises 245.
Expr *merge_vpd_filters(Query *q, Expr *where);
