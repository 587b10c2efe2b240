// Structural comparison of trees.
//
// equal(a, b) contract:
//  - the same address (both null included) is equal; one null is unequal;
//    different tags are unequal; a tag without a comparison rule is unequal;
//  - otherwise the fields the rule of the tag lists are compared in order and
//    the first difference decides; location words are never compared;
//  - strings compare byte by byte (both null equal); identifiers compare with
//    ASCII letters folded when g_cata_caps is set and a null is unequal;
//    node lists compare element by element with equal, string lists element
//    by element as strings, both with equal lengths;
//  - when the last field of a rule is a node, the walk goes on with that pair
//    instead of recursing; any other descent deeper than TREE_MAX_DEPTH
//    raises the nesting error.
#include <cstring>

#include "parser/expr_nodes.h"
#include "parser/gram_backup.h"
#include "parser/gram_build.h"
#include "parser/gram_ddl.h"
#include "parser/gram_dml.h"
#include "parser/gram_index.h"
#include "parser/gram_maint.h"
#include "parser/gram_objects.h"
#include "parser/gram_nodes.h"
#include "parser/gram_security.h"
#include "parser/gram_session.h"
#include "parser/gram_space.h"
#include "parser/gram_storage.h"
#include "parser/gram_table.h"
#include "parser/gram_users.h"
#include "parser/treefuncs.h"

namespace {

// Declared ahead because nodes_eq and rows_eq call eq while eq itself calls them. The depth
// argument counts nested eq calls, and each helper that descends has to pass it on.
bool eq(const Node *a, const Node *b, int depth);

// Case counts here, so names sent through this helper differ when only their letter case differs,
// whatever g_cata_caps says.
inline bool str_eq(const char *a, const char *b) {
  // With at least one side null, the pointer test is true only when both are null. It also keeps a
  // null away from strcmp, which may not be given one.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Unlike str_eq, two nulls are unequal here. A rule using this on a field that may be absent makes
// two separate nodes without that field differ; opt_ident_eq is the choice for such fields.
inline bool ident_eq(const char *a, const char *b) { return a && b && gram_name_eq(a, b); }
// An optional name: both absent, or equal identifiers.
inline bool opt_ident_eq(const char *a, const char *b) { return (a == nullptr && b == nullptr) || ident_eq(a, b); }

// Letters a to z folded whatever the catalog rule says; two nulls equal.
bool folded_eq(const char *a, const char *b) {
  // As in str_eq, this is true only when both are null, and the loop below can then read both
  // strings.
  if (a == nullptr || b == nullptr) return a == b;
  // The loop has no exit condition because the body always ends it: a difference returns false,
  // and equal characters that are both the terminator return true. For "on" and "ON" the pairs are
  // 79/79, 78/78 and 0/0, so the result is true.
  for (;; ++a, ++b) {
    // Subtracting 32 maps 'a' (97) to 'A' (65). Only a to z are touched, so digits, punctuation
    // and bytes outside ASCII must match exactly.
    int ca = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
    int cb = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
    // This test also handles strings of different length: for "ab" and "a" the second step
    // compares 66 with 0 and returns false before either pointer passes its terminator.
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// Elements are compared by position, so the same nodes in another order are unequal. The helper
// adds one level itself, which is why most rules hand it their plain depth and not d: elements
// then sit at the same level as directly compared child nodes.
bool nodes_eq(const List *a, const List *b, int depth) {
  for (; a && b; a = a->next, b = b->next)
    if (!eq(static_cast<const Node *>(lfirst(a)), static_cast<const Node *>(lfirst(b)), depth + 1)) return false;
  // The loop stops when either list ends. Both pointers are null only if they ended together, so a
  // list that is a prefix of the other is unequal, while two null lists are equal without entering
  // the loop.
  return a == nullptr && b == nullptr;
}

// No depth is needed because strings have no children. Elements follow str_eq, so two null
// elements in the same position match, which idents_eq does not allow.
bool strs_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (!str_eq(static_cast<const char *>(lfirst(a)), static_cast<const char *>(lfirst(b)))) return false;
  return a == nullptr && b == nullptr;
}

// Both null, or the same length with every element a non-null equal identifier.
bool idents_eq(const List *a, const List *b) {
  // This loop has no same-address shortcut, so a null element makes the result false even if both
  // arguments are the same list.
  for (; a && b; a = a->next, b = b->next)
    if (!ident_eq(static_cast<const char *>(lfirst(a)), static_cast<const char *>(lfirst(b)))) return false;
  return a == nullptr && b == nullptr;
}

// Each element of the outer list is itself a list of nodes, one per row. Row boundaries matter:
// (1, 2), (3) against (1), (2, 3) fails on the first row, where 2 is left over on one side.
bool rows_eq(const List *a, const List *b, int depth) {
  // depth goes through unchanged because nodes_eq adds the level for the row's elements; the row
  // list itself costs none.
  for (; a && b; a = a->next, b = b->next)
    if (!nodes_eq(static_cast<const List *>(lfirst(a)), static_cast<const List *>(lfirst(b)), depth)) return false;
  return a == nullptr && b == nullptr;
}

// DataFileDef entries are compared field by field here and never reach eq, so a field added to
// that type needs a test in this function to count.
bool data_file_eq(const DataFileDef *x, const DataFileDef *y) {
  // Covers two null definitions as well as a shared one. After it, the x && y test below only has
  // to reject the case of one null, and it must stay ahead of the member reads.
  if (x == y) return true;
  return x && y && str_eq(x->path, y->path) && x->max_size == y->max_size && x->size == y->size &&
         x->step == y->step;
}

// Files are matched by position, so listing the same files in a different order gives an unequal
// result.
bool data_files_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (!data_file_eq(static_cast<const DataFileDef *>(lfirst(a)), static_cast<const DataFileDef *>(lfirst(b))))
      return false;
  return a == nullptr && b == nullptr;
}

// Limits are matched by position and not looked up by code: the pairs (1, 10), (2, 20) and (2,
// 20), (1, 10) are unequal although they hold the same settings.
bool profile_items_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next) {
    // Both entries are read on the next line without a null test, so the lists given to this
    // function must hold no null elements.
    auto x = static_cast<const ProfileItem *>(lfirst(a)), y = static_cast<const ProfileItem *>(lfirst(b));
    if (x->limit_code != y->limit_code || x->limit_value != y->limit_value) return false;
  }
  return a == nullptr && b == nullptr;
}

// Options are matched by position, and their values are compared as text, so "10" and "010" are
// different values here.
bool seq_options_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next) {
    auto x = static_cast<const SeqOption *>(lfirst(a));
    auto y = static_cast<const SeqOption *>(lfirst(b));
    // Skips shared entries and pairs of nulls. The null tests on the next line therefore fire only
    // when exactly one side is null, and they run before any member is read.
    if (x == y) continue;
    if (!x || !y || x->code != y->code || !str_eq(x->value, y->value)) return false;
  }
  return a == nullptr && b == nullptr;
}

// A Value by its kind (the embedded value of a constant included).
bool value_eq(int tag, const Value *a, const Value *b) {
  // One tag describes both values, so the caller must first make sure that the tags match;
  // otherwise a member would be read that does not belong to b's kind. Both callers in eq do this.
  switch (tag) {
    // Only the low byte counts for a boolean, so whatever the wider ival holds above it cannot
    // make two equal booleans differ. For instance 0x101 and 0x001 both narrow to 1.
    case T_Boolean: return static_cast<uint8_t>(a->val.ival) == static_cast<uint8_t>(b->val.ival);
    case T_Integer: return a->val.ival == b->val.ival;
    case T_Numeric:
    case T_String:
    case T_HexString:
    // The four kinds above share this text comparison. Numerics are therefore equal by spelling
    // and not by amount: "1.0" and "1.00" are unequal.
    case T_BitString: return str_eq(a->val.str, b->val.str);
    default: return false;  // the Null value never equals anything
  }
}

// Compares the stored form of two constants: the VAR_NOTNULL bit, the length, then the raw bytes.
// No conversion takes place, so equal amounts held in different byte forms are unequal.
bool const_expr_eq(const ExprConst *a, const ExprConst *b) {
  const ZPVar &x = a->value, &y = b->value;
  // Both sides are masked so that a difference in any other flag bit is ignored.
  if ((x.flags & VAR_NOTNULL) != (y.flags & VAR_NOTNULL)) return false;
  // Must come before memcmp, which reads x.len bytes from both values.
  if (x.len != y.len) return false;
  // With length 0 there is nothing to read, so var_data is not called. Two constants that agree on
  // the VAR_NOTNULL bit and have length 0 are equal, also when both are null, unlike the Null
  // value in value_eq.
  return x.len == 0 || std::memcmp(var_data(&x), var_data(&y), x.len) == 0;
}

template <class T>
inline const T *as(const Node *n) {
  // An unchecked cast that relies on the tag having been tested already. The type named at each
  // call has to be the one that goes with the case label, as the compiler cannot notice a
  // mismatch.
  return reinterpret_cast<const T *>(n);
}

// Each case either returns a final answer or, after all its other fields have matched, stores its
// last node pair in na and nb and breaks, which sends that pair round the loop. Fields compared by
// recursion get d, one level deeper.
bool eq(const Node *a, const Node *b, int depth) {
  // One check per call is enough, since depth does not change inside the loop. A depth equal to
  // TREE_MAX_DEPTH is still accepted, and the check comes before the address test, so even a
  // shared node raises the error once it is too deep.
  if (depth > TREE_MAX_DEPTH) tree_too_deep("equal");
  for (;;) {
    // Comes before the tag is looked at, so a node is equal to itself even when its tag has no
    // rule or when it holds a value that value_eq always rejects. It also ends the walk when both
    // last fields are null.
    if (a == b) return true;
    // The null tests must precede the tag read. After this line both nodes have the same tag,
    // which is what makes casting b by a's tag valid in every case below.
    if (a == nullptr || b == nullptr || a->tag != b->tag) return false;
    // Set afresh in each round. A case that breaks without assigning them would leave two nulls,
    // and the next round would report the nodes as equal.
    const Node *na = nullptr, *nb = nullptr;  // the last field, compared by the loop
    int d = depth + 1;
    switch (a->tag) {
      case T_TabNode: {
        auto x = as<TabNode>(a), y = as<TabNode>(b);
        // The table name is compared with case, whereas the alias goes on to the T_AliasNode rule,
        // which folds letters under g_cata_caps.
        if (!str_eq(x->name, y->name)) return false;
        na = N(x->alias), nb = N(y->alias);
        break;
      }
      case T_JoinNode: {
        auto x = as<JoinNode>(a), y = as<JoinNode>(b);
        // The operator || stops at the first difference, so the cheap scalar tests spare the walk
        // through both join inputs. The left and right inputs each cost a level, so a long chain
        // of joins is bounded by TREE_MAX_DEPTH.
        if (x->join_type != y->join_type || x->natural != y->natural || !eq(x->left, y->left, d) ||
            !eq(x->right, y->right, d) || !idents_eq(x->using_cols, y->using_cols) || !eq(x->on_cond, y->on_cond, d))
          return false;
        na = N(x->alias), nb = N(y->alias);
        break;
      }
      case T_SubQryNode: {
        auto x = as<SubQryNode>(a), y = as<SubQryNode>(b);
        if (!eq(x->subselect, y->subselect, d)) return false;
        na = N(x->alias), nb = N(y->alias);
        break;
      }
      case T_SortByNode: {
        auto x = as<SortByNode>(a), y = as<SortByNode>(b);
        if (!str_eq(x->order_op, y->order_op)) return false;
        na = x->expr, nb = y->expr;
        break;
      }
      case T_OpNode: {
        auto x = as<OpNode>(a), y = as<OpNode>(b);
        // Only the left operand uses up depth. An expression nested to the right, such as a AND (b
        // AND (c AND d)), is walked at one level, while ((a AND b) AND c) AND d goes one level
        // deeper for each AND on the left.
        if (x->op_kind != y->op_kind || !str_eq(x->op_name, y->op_name) || !eq(x->left, y->left, d)) return false;
        na = x->right, nb = y->right;
        break;
      }
      case T_AliasNode: {
        auto x = as<AliasNode>(a), y = as<AliasNode>(b);
        // The two parts follow different rules: with g_cata_caps set, t and T match as alias
        // names, but column names a and A in the list remain different.
        return ident_eq(x->name, y->name) && strs_eq(x->col_names, y->col_names);
      }
      case T_ConstNode: {
        auto x = as<ConstNode>(a), y = as<ConstNode>(b);
        // The value tags are compared first because value_eq takes just one tag. An integer 5 and
        // a string "5" already differ here. The type name uses ident_eq, so two separate constants
        // that both lack one are unequal.
        return x->val.tag == y->val.tag && value_eq(x->val.tag, &x->val, &y->val) &&
               ident_eq(x->type_name, y->type_name) && x->type_mod == y->type_mod;
      }
      case T_Ident: return str_eq(as<Ident>(a)->name, as<Ident>(b)->name);
      // Both tags share the CastNode layout and the rule. They still never equal each other, as
      // the tag test before the switch has already separated them.
      case T_XmlCastNode:
      case T_CastNode: {
        auto x = as<CastNode>(a), y = as<CastNode>(b);
        if (!eq(x->expr, y->expr, d)) return false;
        na = N(x->type), nb = N(y->type);
        break;
      }
      case T_TargetNode: {
        auto x = as<TargetNode>(a), y = as<TargetNode>(b);
        if (!str_eq(x->alias, y->alias)) return false;
        na = x->expr, nb = y->expr;
        break;
      }
      case T_SubLinkNode: {
        auto x = as<SubLinkNode>(a), y = as<SubLinkNode>(b);
        // The left expressions are matched in order, so (a, b) IN (...) and (b, a) IN (...) are
        // unequal even with the same subselect.
        if (x->sublink_kind != y->sublink_kind || !nodes_eq(x->left_exprs, y->left_exprs, depth) ||
            !str_eq(x->op_name, y->op_name))
          return false;
        na = x->subselect, nb = y->subselect;
        break;
      }
      case T_CaseNode: {
        auto x = as<CaseNode>(a), y = as<CaseNode>(b);
        // An absent arg or default_expr is a null pointer and matches only another absent one. The
        // order of the WHEN branches counts.
        if (!eq(x->arg, y->arg, d) || !nodes_eq(x->whens, y->whens, depth)) return false;
        na = x->default_expr, nb = y->default_expr;
        break;
      }
      case T_CaseWhenNode: {
        auto x = as<CaseWhenNode>(a), y = as<CaseWhenNode>(b);
        if (!eq(x->cond, y->cond, d)) return false;
        na = x->result, nb = y->result;
        break;
      }
      case T_NvlNode: {
        auto x = as<NvlNode>(a), y = as<NvlNode>(b);
        // is_ifnull is part of the comparison, so two nodes with identical arguments but a
        // different flag stay unequal.
        if (x->is_ifnull != y->is_ifnull || !eq(x->arg, y->arg, d) || !eq(x->if_null, y->if_null, d)) return false;
        na = x->if_not_null, nb = y->if_not_null;
        break;
      }
      case T_IfExprNode: {
        auto x = as<IfExprNode>(a), y = as<IfExprNode>(b);
        if (!eq(x->cond, y->cond, d) || !eq(x->then_expr, y->then_expr, d)) return false;
        na = x->else_expr, nb = y->else_expr;
        break;
      }
      case T_JsonBehaviorNode:
        na = as<JsonBehaviorNode>(a)->default_val, nb = as<JsonBehaviorNode>(b)->default_val;
        break;
      case T_JsonValueExpr: {
        auto x = as<JsonValueExpr>(a), y = as<JsonValueExpr>(b);
        // The return type is passed through N to be compared as a node, so it follows the
        // T_Typenam rule or whichever rule its own tag selects.
        if (!eq(x->expr, y->expr, d) || !eq(x->path, y->path, d) || !eq(N(x->ret_type), N(y->ret_type), d) ||
            !eq(x->on_empty, y->on_empty, d))
          return false;
        na = x->on_error, nb = y->on_error;
        break;
      }
      case T_MemberOfNode: {
        auto x = as<MemberOfNode>(a), y = as<MemberOfNode>(b);
        if (!eq(x->array, y->array, d)) return false;
        na = x->value, nb = y->value;
        break;
      }
      case T_IndexElem: {
        auto x = as<IndexElem>(a), y = as<IndexElem>(b);
        return str_eq(x->column, y->column) && nodes_eq(x->args, y->args, depth) && x->descending == y->descending;
      }
      case T_ColumnDef: {
        auto x = as<ColumnDef>(a), y = as<ColumnDef>(b);
        // The list comes last, and lists cannot be handed to the loop, so this rule returns
        // directly. Constraints must also appear in the same order.
        return str_eq(x->name, y->name) && eq(x->type, y->type, d) && nodes_eq(x->constraints, y->constraints, depth);
      }
      case T_ConstraintDef: {
        auto x = as<ConstraintDef>(a), y = as<ConstraintDef>(b);
        // Both the expression tree and cooked_text have to match; a constraint that has the text
        // on one side only is unequal.
        return x->contype == y->contype && str_eq(x->name, y->name) && eq(x->expr, y->expr, d) &&
               str_eq(x->cooked_text, y->cooked_text) && nodes_eq(x->keys, y->keys, depth);
      }
      case T_FkConstraint: {
        auto x = as<FkConstraint>(a), y = as<FkConstraint>(b);
        return str_eq(x->name, y->name) && str_eq(x->ref_table, y->ref_table) &&
               nodes_eq(x->fk_cols, y->fk_cols, depth) && nodes_eq(x->ref_cols, y->ref_cols, depth) &&
               str_eq(x->match_type, y->match_type) && x->actions == y->actions && x->deferrable == y->deferrable &&
               x->init_deferred == y->init_deferred;
      }
      case T_Boolean:
      case T_Integer:
      case T_Numeric:
      case T_String:
      case T_HexString:
      // The node itself is the Value here, while T_ConstNode passes the Value embedded in it; both
      // end in the same comparison.
      case T_BitString: return value_eq(a->tag, as<Value>(a), as<Value>(b));
      case T_ExprAttr: {
        auto x = as<ExprAttr>(a), y = as<ExprAttr>(b);
        // A column is identified by its two numbers, rel and col_no, so no name is involved and
        // case folding plays no part.
        return x->rel == y->rel && x->col_no == y->col_no;
      }
      case T_ExprConst: return const_expr_eq(as<ExprConst>(a), as<ExprConst>(b));
      case T_InsertStmt: {
        auto x = as<InsertStmt>(a), y = as<InsertStmt>(b);
        // Both sources of rows are compared, the values lists and then the select. An INSERT with
        // only a select matches on two null values lists and is decided by the loop.
        if (!eq(x->relation, y->relation, d) || !nodes_eq(x->columns, y->columns, depth) ||
            !rows_eq(x->values, y->values, depth))
          return false;
        na = x->select, nb = y->select;
        break;
      }
      case T_MergeIntoStmt: {
        auto x = as<MergeIntoStmt>(a), y = as<MergeIntoStmt>(b);
        // All seven node fields recurse, each at depth d, because the rule ends with the scalar
        // branches and so has no last node to leave to the loop.
        return eq(x->target, y->target, d) && eq(x->join_select, y->join_select, d) && eq(x->update, y->update, d) &&
               eq(x->insert, y->insert, d) && eq(x->update_where, y->update_where, d) &&
               eq(x->delete_where, y->delete_where, d) && eq(x->insert_where, y->insert_where, d) &&
               x->branches == y->branches;
      }
      case T_DeleteStmt: {
        auto x = as<DeleteStmt>(a), y = as<DeleteStmt>(b);
        if (!eq(x->table, y->table, d)) return false;
        na = x->where_clause, nb = y->where_clause;
        break;
      }
      case T_UpdateStmt: {
        auto x = as<UpdateStmt>(a), y = as<UpdateStmt>(b);
        return nodes_eq(x->set_list, y->set_list, depth) && eq(x->where_clause, y->where_clause, d) &&
               nodes_eq(x->from_list, y->from_list, depth);
      }
      case T_SelectStmt: {
        auto x = as<SelectStmt>(a), y = as<SelectStmt>(b);
        // In a set operation the left side recurses and the right side continues in the loop, so a
        // UNION chain nested to the left takes one level per step while one nested to the right
        // takes none. Lists are ordered: FROM t1, t2 and FROM t2, t1 are unequal.
        if (x->distinct != y->distinct || !str_eq(x->create_table, y->create_table) || x->temp_kind != y->temp_kind ||
            !nodes_eq(x->target_list, y->target_list, depth) || !nodes_eq(x->from_list, y->from_list, depth) ||
            !eq(x->where_clause, y->where_clause, d) || !nodes_eq(x->group_list, y->group_list, depth) ||
            !eq(x->having, y->having, d) || !nodes_eq(x->sort_list, y->sort_list, depth) ||
            !eq(x->offset, y->offset, d) || !eq(x->limit, y->limit, d) || !strs_eq(x->for_update, y->for_update) ||
            x->set_op != y->set_op || x->set_all != y->set_all || !eq(x->larg, y->larg, d))
          return false;
        na = x->rarg, nb = y->rarg;
        break;
      }
      case T_CloseCursorStmt: return str_eq(as<CloseCursorStmt>(a)->cursor, as<CloseCursorStmt>(b)->cursor);
      case T_CreateTabStmt:
      case T_CheckPointStmt: return true;
      case T_DropStmt: {
        auto x = as<DropStmt>(a), y = as<DropStmt>(b);
        return ident_eq(x->name, y->name) && x->drop_kind == y->drop_kind && x->cascade == y->cascade;
      }
      case T_TruncateStmt: return str_eq(as<TruncateStmt>(a)->table, as<TruncateStmt>(b)->table);
      case T_ExplainStmt: {
        // Equal only when both explain the very same statement node.
        auto x = as<ExplainStmt>(a), y = as<ExplainStmt>(b);
        return x->verbose == y->verbose && x->stmt == y->stmt;
      }
      case T_CreateLinkStmt: {
        auto x = as<CreateLinkStmt>(a), y = as<CreateLinkStmt>(b);
        return x->is_public == y->is_public && str_eq(x->link_type, y->link_type) && ident_eq(x->link, y->link) &&
               str_eq(x->target, y->target) && str_eq(x->user, y->user) && str_eq(x->password, y->password) &&
               str_eq(x->using_str, y->using_str);
      }
      case T_CreatespacStmt: {
        auto x = as<CreatespacStmt>(a), y = as<CreatespacStmt>(b);
        return x->space_kind == y->space_kind && x->node == y->node && ident_eq(x->space, y->space) &&
               data_files_eq(x->data_files, y->data_files);
      }
      case T_AlterspacStmt: {
        auto x = as<AlterspacStmt>(a), y = as<AlterspacStmt>(b);
        return x->node == y->node && x->action == y->action && ident_eq(x->space, y->space) &&
               data_file_eq(x->data_file, y->data_file);
      }
      case T_CreatedbStmt: {
        auto x = as<CreatedbStmt>(a), y = as<CreatedbStmt>(b);
        // The database name must be present on both sides to match, but the zone may be missing on
        // both, which is why it goes through opt_ident_eq. Text such as charset and comment is
        // compared byte by byte.
        return ident_eq(x->database, y->database) && x->if_not_exists == y->if_not_exists &&
               str_eq(x->charset, y->charset) && str_eq(x->time_zone, y->time_zone) &&
               str_eq(x->comment, y->comment) && x->max_size == y->max_size && x->max_users == y->max_users &&
               x->max_connects == y->max_connects && x->max_tables == y->max_tables &&
               x->max_triggers == y->max_triggers && x->max_views == y->max_views &&
               x->max_sequences == y->max_sequences && x->max_procedures == y->max_procedures &&
               x->max_packages == y->max_packages && x->max_types == y->max_types && x->max_jobs == y->max_jobs &&
               x->encrypt == y->encrypt && x->policy == y->policy && x->audit == y->audit &&
               str_eq(x->encrypt_key, y->encrypt_key) && opt_ident_eq(x->zone, y->zone);
      }
      case T_AlterdbStmt: {
        auto x = as<AlterdbStmt>(a), y = as<AlterdbStmt>(b);
        // new_name uses opt_ident_eq so that two statements that both carry no new name can still
        // be equal; with ident_eq they never would be unless they were the same node.
        return ident_eq(x->database, y->database) && x->change == y->change &&
               str_eq(x->time_zone, y->time_zone) && str_eq(x->comment, y->comment) && x->max_size == y->max_size &&
               x->max_users == y->max_users && x->max_connects == y->max_connects &&
               x->max_tables == y->max_tables && x->max_triggers == y->max_triggers &&
               x->max_views == y->max_views && x->max_sequences == y->max_sequences &&
               x->max_procedures == y->max_procedures && x->max_packages == y->max_packages &&
               x->max_types == y->max_types && x->max_jobs == y->max_jobs && opt_ident_eq(x->new_name, y->new_name);
      }
      case T_CreateDirStmt:
      case T_ShowDirStmt:
      case T_DropDirStmt: {
        // The three directory statements share DirStmt. The tag test before the switch keeps, for
        // example, a create and a drop of the same path unequal.
        auto x = as<DirStmt>(a), y = as<DirStmt>(b);
        return x->node == y->node && str_eq(x->path, y->path);
      }
      case T_CreateSynonymStmt: {
        auto x = as<CreateSynonymStmt>(a), y = as<CreateSynonymStmt>(b);
        return x->create_mode == y->create_mode && x->is_public == y->is_public &&
               ident_eq(x->synonym, y->synonym) && ident_eq(x->target, y->target);
      }
      case T_CreateMViewStmt: {
        auto x = as<CreateMViewStmt>(a), y = as<CreateMViewStmt>(b);
        // physical is a node in the middle of the rule and therefore recurses, to the T_PhysiProp
        // rule when it has that tag. Only the query is left to the loop.
        if (!ident_eq(x->name, y->name) || !nodes_eq(x->columns, y->columns, depth) || x->prebuilt != y->prebuilt ||
            !eq(x->physical, y->physical, d) || x->build_mode != y->build_mode ||
            x->refresh_mode != y->refresh_mode || x->rewrite != y->rewrite || !str_eq(x->start_time, y->start_time) ||
            x->period != y->period || !str_eq(x->comment, y->comment))
          return false;
        na = x->query, nb = y->query;
        break;
      }
      case T_PhysiProp: {
        auto x = as<PhysiProp>(a), y = as<PhysiProp>(b);
        if (x->external != y->external || x->organ_index != y->organ_index || !strs_eq(x->iot_keys, y->iot_keys) ||
            !str_eq(x->file_type, y->file_type) || !str_eq(x->default_dir, y->default_dir) ||
            !str_eq(x->record_sep, y->record_sep) || !str_eq(x->field_sep, y->field_sep) ||
            !str_eq(x->bad_file, y->bad_file) || !str_eq(x->discard_file, y->discard_file) ||
            !str_eq(x->location, y->location) || !str_eq(x->log_file, y->log_file))
          return false;
        na = x->missing_value, nb = y->missing_value;
        break;
      }
      case T_QuotaItem: {
        auto x = as<QuotaItem>(a), y = as<QuotaItem>(b);
        return x->amount == y->amount && str_eq(x->resource, y->resource);
      }
      case T_CreateUserStmt: {
        auto x = as<CreateUserStmt>(a), y = as<CreateUserStmt>(b);
        // User and role names go through str_eq here, so g_cata_caps has no influence on them and
        // "Bob" and "bob" are two users.
        return str_eq(x->user, y->user) && str_eq(x->login_alias, y->login_alias) &&
               str_eq(x->password, y->password) && str_eq(x->valid_until, y->valid_until) &&
               str_eq(x->trust_ip, y->trust_ip) && x->password_expire == y->password_expire &&
               x->priority == y->priority && x->account_lock == y->account_lock &&
               strs_eq(x->default_roles, y->default_roles) && nodes_eq(x->quotas, y->quotas, d) &&
               str_eq(x->encrypt_key, y->encrypt_key) && str_eq(x->zone, y->zone);
      }
      case T_AlterUserStmt: {
        auto x = as<AlterUserStmt>(a), y = as<AlterUserStmt>(b);
        return str_eq(x->user, y->user) && str_eq(x->new_name, y->new_name) &&
               str_eq(x->login_alias, y->login_alias) && str_eq(x->password, y->password) &&
               x->password_expire == y->password_expire && x->priority == y->priority &&
               x->account_lock == y->account_lock && str_eq(x->valid_until, y->valid_until) &&
               str_eq(x->trust_ip, y->trust_ip) && nodes_eq(x->quotas, y->quotas, d);
      }
      case T_CreateRoleStmt: {
        auto x = as<CreateRoleStmt>(a), y = as<CreateRoleStmt>(b);
        return str_eq(x->role, y->role) && strs_eq(x->init_users, y->init_users);
      }
      case T_AlterRoleStmt: {
        auto x = as<AlterRoleStmt>(a), y = as<AlterRoleStmt>(b);
        return x->direction == y->direction && str_eq(x->role, y->role) && strs_eq(x->users, y->users);
      }
      case T_CreateSchemaStmt: {
        auto x = as<CreateSchemaStmt>(a), y = as<CreateSchemaStmt>(b);
        return str_eq(x->schema, y->schema) && str_eq(x->owner, y->owner) && str_eq(x->zone, y->zone);
      }
      case T_AlterSchemaStmt: {
        auto x = as<AlterSchemaStmt>(a), y = as<AlterSchemaStmt>(b);
        return str_eq(x->schema, y->schema) && str_eq(x->new_name, y->new_name) &&
               str_eq(x->new_owner, y->new_owner);
      }
      case T_Grantee: {
        auto x = as<Grantee>(a), y = as<Grantee>(b);
        return x->grantee_kind == y->grantee_kind && str_eq(x->name, y->name);
      }
      case T_SysPrivItem: {
        auto x = as<SysPrivItem>(a), y = as<SysPrivItem>(b);
        return x->privilege == y->privilege && x->object_kind == y->object_kind;
      }
      case T_ChangeACLStmt: {
        auto x = as<ChangeACLStmt>(a), y = as<ChangeACLStmt>(b);
        // Grantees and system privileges are ordered lists: granting to u1, u2 and granting to u2,
        // u1 are unequal statements although they name the same receivers.
        return str_eq(x->schema, y->schema) && str_eq(x->object, y->object) && x->is_grant == y->is_grant &&
               x->grant_option == y->grant_option && x->object_kind == y->object_kind &&
               nodes_eq(x->sys_privs, y->sys_privs, d) && nodes_eq(x->grantees, y->grantees, d) &&
               x->privileges == y->privileges && x->cascade == y->cascade;
      }
      case T_ChangeAttrACLStmt: {
        auto x = as<ChangeAttrACLStmt>(a), y = as<ChangeAttrACLStmt>(b);
        return str_eq(x->table, y->table) && x->is_grant == y->is_grant && x->grant_option == y->grant_option &&
               strs_eq(x->columns, y->columns) && nodes_eq(x->grantees, y->grantees, d) &&
               x->privileges == y->privileges && x->cascade == y->cascade;
      }
      case T_CreateProfileStmt:
        // The limits are not nodes, so they go to their own helper and not to nodes_eq, which
        // would read a tag from each element.
        return profile_items_eq(as<CreateProfileStmt>(a)->limits, as<CreateProfileStmt>(b)->limits);
      case T_ConnectPolicyStmt: {
        auto x = as<ConnectPolicyStmt>(a), y = as<ConnectPolicyStmt>(b);
        return x->action == y->action && x->rule_kind == y->rule_kind && str_eq(x->user, y->user) &&
               str_eq(x->database, y->database) && str_eq(x->addr_from, y->addr_from) &&
               str_eq(x->addr_to, y->addr_to) && x->drop_all == y->drop_all && x->node == y->node;
      }
      case T_CommentStmt: {
        auto x = as<CommentStmt>(a), y = as<CommentStmt>(b);
        return x->object_kind == y->object_kind && str_eq(x->object, y->object) && str_eq(x->comment, y->comment);
      }
      case T_FetchStmt: {
        auto x = as<FetchStmt>(a), y = as<FetchStmt>(b);
        return x->count == y->count && str_eq(x->cursor, y->cursor);
      }
      case T_IndexStmt: {
        auto x = as<IndexStmt>(a), y = as<IndexStmt>(b);
        return str_eq(x->index, y->index) && str_eq(x->table, y->table) && str_eq(x->index_type, y->index_type) &&
               nodes_eq(x->keys, y->keys, depth) && x->unique == y->unique;
      }
      case T_NotifyStmt: return str_eq(as<NotifyStmt>(a)->channel, as<NotifyStmt>(b)->channel);
      case T_ListenStmt:
      case T_UnlistenStmt: return str_eq(as<ListenStmt>(a)->channel, as<ListenStmt>(b)->channel);
      case T_TransactionStmt: return as<TransactionStmt>(a)->trans_kind == as<TransactionStmt>(b)->trans_kind;
      case T_ViewStmt: {
        auto x = as<ViewStmt>(a), y = as<ViewStmt>(b);
        // The view name and column list are settled first, so a view with another name is rejected
        // before its query is walked.
        if (!str_eq(x->view, y->view) || !nodes_eq(x->columns, y->columns, depth)) return false;
        na = x->query, nb = y->query;
        break;
      }
      case T_CreateSeqStmt: {
        auto x = as<CreateSeqStmt>(a), y = as<CreateSeqStmt>(b);
        return str_eq(x->sequence, y->sequence) && seq_options_eq(x->options, y->options) &&
               str_eq(x->comment, y->comment);
      }
      case T_VariableSetStmt: {
        auto x = as<VariableSetStmt>(a), y = as<VariableSetStmt>(b);
        // The value is folded in every case, so setting a variable to "on" or "ON" gives equal
        // statements. The variable name is still compared with case.
        return str_eq(x->variable, y->variable) && folded_eq(x->value, y->value);
      }
      case T_VariableShowStmt: return str_eq(as<VariableShowStmt>(a)->variable, as<VariableShowStmt>(b)->variable);
      case T_CreateTrigStmt: {
        auto x = as<CreateTrigStmt>(a), y = as<CreateTrigStmt>(b);
        return str_eq(x->trigger, y->trigger) && str_eq(x->table, y->table) && x->events == y->events &&
               x->row_level == y->row_level && x->timing == y->timing;
      }
      case T_LockStmt: {
        auto x = as<LockStmt>(a), y = as<LockStmt>(b);
        // The tables are identifiers here, so their case is folded under g_cata_caps, and the same
        // tables in another order are unequal.
        return x->lock_mode == y->lock_mode && idents_eq(x->tables, y->tables);
      }
      case T_ConstraintsSetStmt: {
        auto x = as<ConstraintsSetStmt>(a), y = as<ConstraintsSetStmt>(b);
        // Two null constraint lists are equal, so when neither statement names a constraint,
        // deferred alone decides.
        return strs_eq(x->constraints, y->constraints) && x->deferred == y->deferred;
      }
      case T_ReindexStmt: {
        auto x = as<ReindexStmt>(a), y = as<ReindexStmt>(b);
        return x->reindex_kind == y->reindex_kind && str_eq(x->name, y->name) && x->force == y->force &&
               x->fast == y->fast;
      }
      case T_Typenam: {
        auto x = as<Typenam>(a), y = as<Typenam>(b);
        // The type name is matched with case, so two spellings of one type that differ only in
        // letter case count as different types.
        return str_eq(x->name, y->name) && x->type_mod == y->type_mod;
      }
      case T_CreatePolicyStmt:
      case T_AlterPolicyStmt: {
        // Create and alter share PolicyStmt, and their items are compared in order through the
        // T_PolicyItem rule.
        auto x = as<PolicyStmt>(a), y = as<PolicyStmt>(b);
        return str_eq(x->name, y->name) && nodes_eq(x->items, y->items, d);
      }
      case T_PolicyItem: {
        auto x = as<PolicyItem>(a), y = as<PolicyItem>(b);
        return x->action == y->action && str_eq(x->new_name, y->new_name) && str_eq(x->level, y->level) &&
               str_eq(x->new_level, y->new_level) && x->level_no == y->level_no &&
               str_eq(x->category, y->category) && str_eq(x->new_category, y->new_category);
      }
      case T_AlterUserPolicyStmt: {
        auto x = as<AlterUserPolicyStmt>(a), y = as<AlterUserPolicyStmt>(b);
        return x->action == y->action && str_eq(x->policy, y->policy) && str_eq(x->user, y->user) &&
               str_eq(x->level, y->level) && strs_eq(x->categories, y->categories);
      }
      case T_AlterTabPolicyStmt: {
        auto x = as<AlterTabPolicyStmt>(a), y = as<AlterTabPolicyStmt>(b);
        return x->action == y->action && str_eq(x->table, y->table) && str_eq(x->policy, y->policy) &&
               str_eq(x->column, y->column) && x->hide == y->hide && str_eq(x->label, y->label);
      }
      case T_AuditStmt: {
        auto x = as<AuditStmt>(a), y = as<AuditStmt>(b);
        return x->scope == y->scope && x->action == y->action && x->items == y->items &&
               strs_eq(x->users, y->users) && str_eq(x->object, y->object) && x->when == y->when;
      }
      case T_CreateZoneStmt: {
        auto x = as<CreateZoneStmt>(a), y = as<CreateZoneStmt>(b);
        return str_eq(x->name, y->name) && str_eq(x->nodes, y->nodes) && str_eq(x->comment, y->comment) &&
               x->local == y->local;
      }
      case T_AlterZoneStmt: {
        auto x = as<AlterZoneStmt>(a), y = as<AlterZoneStmt>(b);
        return x->action == y->action && str_eq(x->name, y->name) && str_eq(x->new_name, y->new_name) &&
               x->node_id == y->node_id && str_eq(x->comment, y->comment) && x->cascade == y->cascade;
      }
      case T_DropZoneStmt: return str_eq(as<DropZoneStmt>(a)->name, as<DropZoneStmt>(b)->name);
      case T_BackupStmt: {
        auto x = as<BackupStmt>(a), y = as<BackupStmt>(b);
        return x->backup_kind == y->backup_kind && str_eq(x->object, y->object) && str_eq(x->path, y->path) &&
               x->trans_from == y->trans_from && x->trans_to == y->trans_to && x->incremental == y->incremental &&
               x->append == y->append && x->online == y->online && str_eq(x->encryptor, y->encryptor) &&
               x->compress == y->compress && x->parallel == y->parallel && x->all_nodes == y->all_nodes;
      }
      case T_ImportStmt: {
        auto x = as<ImportStmt>(a), y = as<ImportStmt>(b);
        // All options are compared before the query so that a plain difference ends the work
        // early. The query may be null on both sides, which the next round of the loop treats as
        // equal.
        if (x->import_kind != y->import_kind || !str_eq(x->object, y->object) ||
            !str_eq(x->rename_to, y->rename_to) || !str_eq(x->path, y->path) ||
            !str_eq(x->encryptor, y->encryptor) || !str_eq(x->until_time, y->until_time) ||
            x->until_trans != y->until_trans || !str_eq(x->field_sep, y->field_sep) ||
            !str_eq(x->record_sep, y->record_sep) || !nodes_eq(x->columns, y->columns, d) ||
            x->append_mode != y->append_mode || x->import_mode != y->import_mode || x->reindex != y->reindex ||
            x->all_nodes != y->all_nodes || x->parallel != y->parallel)
          return false;
        na = x->query, nb = y->query;
        break;
      }
      case T_CreateEncryptStmt: {
        auto x = as<CreateEncryptStmt>(a), y = as<CreateEncryptStmt>(b);
        return str_eq(x->encryptor, y->encryptor) && str_eq(x->key_text, y->key_text);
      }
      case T_DropEncryptStmt: return true;
      case T_EncryptStmt: {
        auto x = as<EncryptStmt>(a), y = as<EncryptStmt>(b);
        return x->encrypt_kind == y->encrypt_kind && str_eq(x->object, y->object) &&
               x->encryptor_no == y->encryptor_no && str_eq(x->encryptor, y->encryptor) &&
               x->cascade == y->cascade && x->force == y->force;
      }
      // The tables are plain strings here and keep their case, unlike those of T_LockStmt.
      case T_DecryptStmt: return strs_eq(as<DecryptStmt>(a)->tables, as<DecryptStmt>(b)->tables);
      case T_StartEncryptdb: return str_eq(as<StartEncryptdb>(a)->password, as<StartEncryptdb>(b)->password);
      // Reached by any tag without a case above. A new node type needs its own rule here, or two
      // separate but identical copies of it, and every tree that contains them, will be unequal.
      default: return false;
    }
    // Moves on to the last pair without a new call, which keeps both the stack and depth constant
    // along this path. The null, address and tag tests at the top of the loop then apply to the
    // new pair.
    a = na;
    b = nb;
  }
}

}  // namespace

// The parameters are void pointers, so the compiler accepts anything; callers must pass null or an
// object that can be read as a Node, since eq reads the tag first. Counting starts at depth 0, and
// the result is exactly 1 or 0.
uint8_t equal(const void *a, const void *b) {
  return eq(static_cast<const Node *>(a), static_cast<const Node *>(b), 0) ? 1 : 0;
}
