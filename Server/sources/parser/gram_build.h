// Tree-building helpers of the expression and query grammar actions.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"

template <class T>
inline Node *N(T *p) {
  return reinterpret_cast<Node *>(p);
}
// The tags of the nodes that carry no location words, as a bit set over
// the tag values below kTagLimit (every tag from there up carries them).
// The grammar asks this for nearly every symbol it reduces, so the answer
// is one bit test.
namespace gram_loc {
inline constexpr int kTagLimit = 1024;
struct TagBits {
  uint64_t w[kTagLimit / 64] = {};
};
constexpr TagBits no_loc_tags() {
  TagBits b;
  for (NodeTag t : {T_PriorNode, T_ArrayExpr, T_AliasNode, T_SortByNode, T_GroupSetNode, T_LimitNode, T_PartiClipNode,
                    T_NamedArg, T_JsonBehaviorNode, T_JsonOnNode, T_StoreProp, T_PartiProp, T_PartiItem, T_PhysiProp,
                    T_Boolean, T_Integer, T_Numeric, T_String, T_HexString, T_BitString, T_Null, T_AssistantStmt,
                    T_TextPattern, T_PivotNode, T_UnpivotNode})
    b.w[t / 64] |= uint64_t{1} << (t % 64);
  return b;
}
inline constexpr TagBits kNoLoc = no_loc_tags();
static_assert(T_UnpivotNode < kTagLimit && T_AssistantStmt < kTagLimit, "the tags without location fit the bit set");
inline bool has_loc(const Node *n) {
  const auto t = static_cast<uint32_t>(n->tag);
  return t >= static_cast<uint32_t>(kTagLimit) || ((kNoLoc.w[t / 64] >> (t % 64)) & 1) == 0;
}
}  // namespace gram_loc

// True for the nodes that carry the four location words.
bool node_has_loc(const Node *n);
// Gives a located node the span of a production; nodes without location
// words (values, PRIOR, array constructors ...) are left as they are.
// Forced inline: the grammar calls this in most of its reductions, and the
// parser function is too large for the compiler to inline it on its own.
template <class T>
__attribute__((always_inline)) inline T *at(T *n, const TokLoc &loc) {
  if (n != nullptr && gram_loc::has_loc(reinterpret_cast<const Node *>(n))) {
    LocNode *l = reinterpret_cast<LocNode *>(n);
    l->start_offset = loc.start_offset;
    l->end_offset = loc.end_offset;
    l->start_pos = static_cast<int32_t>(loc.start_pos);
    l->end_pos = static_cast<int32_t>(loc.end_pos);
  }
  return n;
}

// Sets the thread's error position to a production's span.
void gram_err_pos(const TokLoc &loc);
// Records a parse error against a production's span; parsing goes on.
#define GRAM_ERR(loc, ...)      \
  do {                          \
    gram_err_pos(loc);          \
    add_parse_error(__VA_ARGS__); \
  } while (0)

// ---- names, calls and parameters ---------------------------------------------------
Ident *ident_name(const char *name);
Ident *ident_call(List *args);
// Parameters. A '?' or ':name' takes the next value of the thread's counter
// that no ':n' of the same parse has written; a ':n' keeps n, and a '?' or
// ':name' met earlier that holds n moves to the next free value, so two
// parameters share a number only when both are written as the same ':n'.
Ident *param_counted(char *name);
Ident *param_written(int32_t no);
// Empties the numbering record at the start of a parse.
void param_numbering_reset();
// Links part at the end of the chain that starts at head; returns head.
Node *ident_append(Node *head, Ident *part);
// A chain of a name part and a call part with args.
Node *ident_call_chain(const char *name, List *args);
// The name of the head part of a chain, or null.
const char *ident_head_name(Node *n);
// Name comparison of the special call forms (catalog capitals rule).
bool gram_name_eq(const char *a, const char *b);
// The special call forms: checks the head's name against the allowed ones
// (error 90 otherwise), renames it and appends a call part.
Node *ident_special_call(Node *head, List *args, const char *const *allowed, const char *rename,
                         const TokLoc &loc);
// The CONVERT(x USING y) forms.
Node *ident_convert(Node *head, Node *arg, Node *to, const TokLoc &loc);
// name_space '.' name: the two joined with '.', with the length check.
char *name_join(const char *a, const char *b, const TokLoc &loc);
// The name parts of a chain joined with '.', or null when the chain has none
// or starts with something other than a name.
char *ident2names(Node *n);
// A chain of name parts made from a dotted name (split at every '.'); the
// parts point into a copy of names, an empty part has no name.
Ident *names2ident(const char *names);
// XMLATTRIBUTES(args): a name part and a call part, both marked as call parts.
Ident *xml_attributes_chain(List *args);
// The attribute name of an XMLATTRIBUTES/XMLFOREST item written as a bare
// name: the name of the chain's second part when it has one, else of its
// first part.
char *xml_attribute_name(Node *ident);
// GROUP_CONCAT(...) normalised into GROUP_CONCAT(CONCAT(...), sep).
Node *make_group_concat(bool distinct, List *exprs, List *order, Node *sep);

// ---- constants and type names ------------------------------------------------------------
ConstNode *const_int(int v);
ConstNode *const_str(char *s);
ConstNode *const_null();
ConstNode *const_bool(int b);
ConstNode *const_typed(ConstNode *c, const char *type_name, int type_mod);
Typenam *typenam(const char *name, int type_mod);
Typenam *typenam_kind(int kind, char *name);
// A type written as a plain name: SYS_REFCURSOR, else the name mapped through
// the type-name map; a name mapped to VARCHAR is a varying CHAR without a
// length (the no-default-length flag set).
Typenam *generic_type(char *name);
char *concat_text(const char *a, const char *b);
// The text of INTERVAL '-' Sconst.
char *neg_interval_text(char *s);
const char *interval_type_name(uint32_t qualifier);
// Builds an interval qualifier word with its range checks.
int32_t interval_qualifier(int kind, int lead, int frac, const TokLoc &loc);
int32_t datetime_digits(const char *kw, int digits, const TokLoc &loc);
// The float, numeric and decimal modifiers with their range checks.
const char *float_name(int prec, const TokLoc &loc);
int32_t numeric_mod(int p, int s, bool decimal, const TokLoc &loc);
int32_t str_len_mod(int n, const TokLoc &loc);
// A string converted from the thread's character set to UTF-8 when needed.
char *text_to_utf8(LexInfo *lex, char *s);
// The word at loc as the statement wrote it (letter case kept; UTF-8);
// folded when it was quoted.
char *word_as_written(LexInfo *lex, const TokLoc &loc, char *folded);
// True in the ORACLE compatibility mode.
bool gram_oracle_mode(LexInfo *lex);

// ---- expressions ------------------------------------------------------------------------
OpNode *make_op(int kind, const char *name, Node *left, Node *right);
// b_expr ROp rela_expr with the NULL folding.
Node *make_compare(const char *op, Node *left, Node *right);
Node *make_in_list(Node *expr, List *values, bool not_in, const TokLoc &loc);
Node *makeRowExpr(const char *op, List *l, List *r);
Node *makeRowIsNull(List *l);
Node *makeRowNotNull(List *l);
Node *make_sublink(int kind, const char *op, List *left, Node *select);
Node *make_overlaps(List *l, List *r, const TokLoc &loc);
WindowExpr *window_bound(int flags, int offset, Node *expr);
WindowExpr *window_single(WindowExpr *b, const TokLoc &loc);
WindowExpr *window_between(WindowExpr *s, WindowExpr *e, const TokLoc &loc);
JsonBehaviorNode *json_null_behavior();

// ---- SELECT -------------------------------------------------------------------------------
void insertSelectOptions(SelectStmt *stmt, List *sort, List *for_update, Node *offset, Node *limit,
                         uint8_t limit_comma);
// The trailing clauses of select_no_parens; errors are reported against loc.
SelectStmt *apply_select_tail(Node *sel, List *sort, List *for_update, LimitNode *lim,
                              const TokLoc &loc);
SelectStmt *make_setop(int op, bool all, List *corr, Node *l, Node *r);
TargetNode *star_target();
// A FROM item with a PIVOT or UNPIVOT clause turned into a sub-query (the item
// itself for a null clause, null for an item that is not a table, join or
// sub-query). PIVOT XML raises 1308; an UNPIVOT column that is not a name
// raises 581.
Node *pivot_clause_to_subquery(Node *item, Node *clause);
// An IN item of PIVOT/UNPIVOT: the values of a parenthesised row or the one
// expression as expr, with alias (a name, or a List of label constants).
TargetNode *pivot_in_item(Node *value, void *alias);
PivotNode *make_pivot(uint8_t xml, List *aggs, List *for_cols, List *in_list, Node *alias);
UnpivotNode *make_unpivot(uint8_t include_nulls, List *value_cols, List *for_cols, List *in_list, Node *alias);
// XMLTABLE(x PASSING doc COLUMNS ...): a TabNode calling XMLTABLE with the
// arguments [column count + 2, x, doc, path1, ...] and the column names in
// the call part's col_alias. columns holds TargetNodes (alias the name, expr
// the PATH expression).
TabNode *make_xmltable(Node *xquery, Node *doc, List *columns);
char *alias_text(LexInfo *lex, char *s);
AliasNode *make_alias(char *name, List *cols);
LimitNode *make_limit(Node *count, Node *offset, uint8_t comma);
JoinNode *make_join(int type, Node *l, Node *r);
ConnectByClause *make_connect_by(uint8_t nocycle, Node *cond, Node *start, Node *keep,
                                 uint8_t start_first);
