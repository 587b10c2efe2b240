// Deep copy of raw parse trees into a chosen memory context.
//
// Each node type has a rule in static data: its size, whether it carries the
// four location words, and the kind of each of its pointer fields. A copy is
// one allocation of the node's size, a byte copy of the source (so every
// scalar field is taken over), zeroed location words, and then each pointer
// field replaced by the copy its kind asks for. A pointer field a rule does
// not name would be shared with the source, so every pointer field of every
// type is listed, the ones left out as FK_ZERO.
#include <cstddef>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_ddl.h"
#include "parser/gram_backup.h"
#include "parser/gram_dml.h"
#include "parser/gram_hint.h"
#include "parser/gram_index.h"
#include "parser/gram_maint.h"
#include "parser/gram_objects.h"
#include "parser/gram_pl.h"
#include "parser/gram_nodes.h"
#include "parser/gram_security.h"
#include "parser/gram_session.h"
#include "parser/gram_space.h"
#include "parser/gram_storage.h"
#include "parser/gram_table.h"
#include "parser/gram_users.h"
#include "parser/treefuncs.h"
#include "types/type_table.h"

namespace {

// Selects the branch of copy_with that rebuilds one field. A new kind needs a case in that switch:
// its default leaves the byte-copied pointer alone, so source and copy would share the target.
enum FieldKind : uint8_t {
  FK_STR,      // NUL-terminated text: a new copy
  FK_NODE,     // a sub-tree: copied
  FK_NLIST,    // a list of sub-trees: each element copied, nulls kept
  FK_SLIST,    // a list of texts: each copied, nulls kept
  // Two list levels deep, unlike FK_NLIST. Using the wrong one of the two makes copy_nodes read a
  // List cell as a Node, or copy_rows read a Node as a List.
  FK_ROWS,     // a list of rows, each a list of sub-trees
  FK_INTO,     // InsertStmts of a multi-table INSERT (values is one row)
  // This kind and the data file and profile kinds cover records that are copied by a helper of
  // their own, with no lookup by tag, so they have no entry in k_rules.
  FK_SEQOPTS,  // SeqOption records
  FK_DFILE,    // one DataFileDef record
  FK_DFILES,   // a list of DataFileDef records
  FK_PROFILE_ITEMS,  // a list of ProfileItem records
  FK_PIVOT_IN,    // IN items of PIVOT: TargetNodes with a List expr and a text alias
  FK_UNPIVOT_IN,  // IN items of UNPIVOT: TargetNodes with a List expr and a List of labels
  FK_PRAGMA_ARGS,  // PragmaDef.args: texts, or the one ExceptionItem of EXCEPTION_INIT
  FK_ZERO,     // a pointer not taken into the copy
  // Differs from FK_ZERO in width: four bytes are cleared, not a whole pointer.
  FK_ZERO32,   // a 32-bit word not taken into the copy (text offsets)
};

// One field of a node type: its byte offset from the start of the node and how to copy it. The
// node's real type is gone by the time copy_with uses the offset, so a kind that does not match
// the declared field is not caught by the compiler.
struct FieldRule {
  uint16_t off;
  FieldKind kind;
};

// The full recipe for one tag. The size drives both the allocation and the memcpy, so it must be
// that of the struct the tag really stands on. The fields pointer refers to one of the static
// arrays below and is null when nfields is 0.
struct CopyRule {
  NodeTag tag;
  uint16_t size;
  bool located;
  const FieldRule *fields;
  uint8_t nfields;
};

// FR(Ident, name, STR) becomes the offset of name in Ident paired with FK_STR. The cast cuts the
// offset to 16 bits, so a described field must start below byte 65536.
#define FR(T, f, k) FieldRule{static_cast<uint16_t>(offsetof(T, f)), FK_##k}
// The variadic part is needed because every FR call brings its own commas. The arrays have static
// storage, which lets CopyRule keep bare pointers to them.
#define RULE(name, ...) const FieldRule name[] = {__VA_ARGS__}
// Works on a real array, not on a pointer to one, since it divides sizeof values. The count is
// kept in 8 bits, so a rule can hold at most 255 fields.
#define NFIELDS(a) static_cast<uint8_t>(sizeof(a) / sizeof(a[0]))

// ---- expressions, names and SELECT -----------------------------------------------------
RULE(r_ident, FR(Ident, next, NODE), FR(Ident, name, STR), FR(Ident, args, NLIST),
     FR(Ident, col_alias, ZERO), FR(Ident, within_group, ZERO));
// The name part is an Ident embedded as id, so its fields are listed again through id. and must be
// kept in step with r_ident. A field added to one rule and not to the other would be shared
// between source and copy for the other type. As in r_ident, col_alias and within_group come out
// null.
RULE(r_ident_array, FR(IdentArray, id.next, NODE), FR(IdentArray, id.name, STR), FR(IdentArray, id.args, NLIST),
     FR(IdentArray, id.col_alias, ZERO), FR(IdentArray, id.within_group, ZERO),
     FR(IdentArray, next_subscript, NODE));
RULE(r_named_arg, FR(NamedArg, name, STR), FR(NamedArg, value, NODE));
// Covers just the type name. A text held in the constant's value depends on the value's own tag,
// which a fixed offset table cannot express, so the switch at the end of copy_with handles it.
RULE(r_const, FR(ConstNode, type_name, STR));
// elem_type and key_type are nodes and are followed recursively, so a type nested in a type costs
// one depth level for each step.
RULE(r_typenam, FR(Typenam, name, STR), FR(Typenam, charset, STR), FR(Typenam, rsv_str, STR),
     FR(Typenam, fields, NLIST), FR(Typenam, elem_type, NODE), FR(Typenam, key_type, NODE),
     FR(Typenam, array_bounds, NLIST));
RULE(r_op, FR(OpNode, op_name, STR), FR(OpNode, left, NODE), FR(OpNode, right, NODE), FR(OpNode, escape, NODE));
RULE(r_booltest, FR(BoolTestNode, expr, NODE));
RULE(r_sublink, FR(SubLinkNode, op_name, STR), FR(SubLinkNode, left_exprs, NLIST), FR(SubLinkNode, subselect, NODE));
RULE(r_inlist, FR(InListNode, expr, NODE), FR(InListNode, values, NLIST));
// exprs is one flat list, while rows is a list of lists. For (a, b) IN ((1, 2), (3, 4)) that is
// two expressions against two rows of two nodes each.
RULE(r_vinlist, FR(VInListNode, exprs, NLIST), FR(VInListNode, rows, ROWS));
RULE(r_between, FR(BetweenNode, expr, NODE), FR(BetweenNode, low, NODE), FR(BetweenNode, high, NODE));
RULE(r_prior, FR(PriorNode, expr, NODE));
RULE(r_memberof, FR(MemberOfNode, value, NODE), FR(MemberOfNode, array, NODE));
RULE(r_cast, FR(CastNode, expr, NODE), FR(CastNode, type, NODE));
RULE(r_args, FR(ArgsNode, args, NLIST));
RULE(r_cursor_attr, FR(CursorAttrNode, cursor, NODE), FR(CursorAttrNode, attr, STR));
RULE(r_user_var, FR(UserVarNode, name, STR), FR(UserVarNode, value, NODE));
// bracket_offset is a text position and no pointer. ArrayExpr is registered as not located, so the
// general clearing of location words does not reach it and it needs its own entry.
RULE(r_array_expr, FR(ArrayExpr, elements, NLIST), FR(ArrayExpr, bracket_offset, ZERO32));
RULE(r_window, FR(WindowExpr, func, NODE), FR(WindowExpr, partition_by, NLIST), FR(WindowExpr, order_by, NLIST),
     FR(WindowExpr, start_expr, NODE), FR(WindowExpr, end_expr, NODE));
RULE(r_case, FR(CaseNode, arg, NODE), FR(CaseNode, whens, NLIST), FR(CaseNode, default_expr, NODE));
RULE(r_case_when, FR(CaseWhenNode, cond, NODE), FR(CaseWhenNode, result, NODE));
RULE(r_nvl, FR(NvlNode, arg, NODE), FR(NvlNode, if_null, NODE), FR(NvlNode, if_not_null, NODE));
RULE(r_if, FR(IfExprNode, cond, NODE), FR(IfExprNode, then_expr, NODE), FR(IfExprNode, else_expr, NODE));
RULE(r_json_behavior, FR(JsonBehaviorNode, default_val, NODE));
RULE(r_json_on, FR(JsonOnNode, on_empty, NODE), FR(JsonOnNode, on_error, NODE));
RULE(r_json_value, FR(JsonValueExpr, expr, NODE), FR(JsonValueExpr, path, NODE), FR(JsonValueExpr, ret_type, NODE),
     FR(JsonValueExpr, on_empty, NODE), FR(JsonValueExpr, on_error, NODE));
RULE(r_json_arrayagg, FR(JsonArrayAggNode, expr, NODE), FR(JsonArrayAggNode, window, NODE));
RULE(r_json_objectagg, FR(JsonObjectAggNode, key, NODE), FR(JsonObjectAggNode, value, NODE),
     FR(JsonObjectAggNode, window, NODE));
// A column alias list holds plain texts, hence SLIST. NLIST here would make copy_node take the
// first bytes of a name for a node tag.
RULE(r_alias, FR(AliasNode, name, STR), FR(AliasNode, col_names, SLIST));
// Fits a TargetNode whose expr is a node and whose alias is a text. The items in a PIVOT or
// UNPIVOT IN list use the same struct with other contents and are therefore built by
// copy_pivot_items, without this rule.
RULE(r_target, FR(TargetNode, rsv, NODE), FR(TargetNode, alias, STR), FR(TargetNode, expr, NODE));
// in_list has a kind of its own because its TargetNodes carry a List in expr. Under NLIST they
// would go by r_target, and copy_node would be handed a List.
RULE(r_pivot, FR(PivotNode, alias, NODE), FR(PivotNode, aggs, NLIST), FR(PivotNode, for_cols, NLIST),
     FR(PivotNode, in_list, PIVOT_IN));
// Same shape as r_pivot for the IN list, except that alias holds a List of labels there. The
// separate kind is what passes that difference on to copy_pivot_items.
RULE(r_unpivot, FR(UnpivotNode, alias, NODE), FR(UnpivotNode, value_cols, NLIST), FR(UnpivotNode, for_cols, NLIST),
     FR(UnpivotNode, in_list, UNPIVOT_IN), FR(UnpivotNode, col_labels, NLIST));
RULE(r_const_row, FR(ConstRowNode, items, NLIST));
RULE(r_parti_clip, FR(PartiClipNode, names, SLIST));
RULE(r_tab, FR(TabNode, db_link, STR), FR(TabNode, name, STR), FR(TabNode, alias, NODE),
     FR(TabNode, func_expr, NODE), FR(TabNode, parti_clip, NODE));
RULE(r_join, FR(JoinNode, left, NODE), FR(JoinNode, right, NODE), FR(JoinNode, using_cols, SLIST),
     FR(JoinNode, on_cond, NODE), FR(JoinNode, alias, NODE));
RULE(r_subqry, FR(SubQryNode, subselect, NODE), FR(SubQryNode, alias, NODE));
RULE(r_sortby, FR(SortByNode, order_op, STR), FR(SortByNode, expr, NODE));
RULE(r_groupset, FR(GroupSetNode, items, NLIST));
RULE(r_limit, FR(LimitNode, count, NODE), FR(LimitNode, offset, NODE));
// sql_text and sql_charset point into the request being parsed.
RULE(r_select, FR(SelectStmt, hint, STR), FR(SelectStmt, create_table, STR), FR(SelectStmt, with_list, NLIST),
     FR(SelectStmt, into_list, NLIST), FR(SelectStmt, create_columns, NLIST), FR(SelectStmt, target_list, NLIST),
     FR(SelectStmt, from_list, NLIST), FR(SelectStmt, where_clause, NODE), FR(SelectStmt, connect_by, NODE),
     FR(SelectStmt, start_with, NODE), FR(SelectStmt, keep_cond, NODE), FR(SelectStmt, group_list, NLIST),
     FR(SelectStmt, having, NODE), FR(SelectStmt, pivot, NODE), FR(SelectStmt, sort_list, NLIST),
     FR(SelectStmt, offset, NODE), FR(SelectStmt, limit, NODE), FR(SelectStmt, for_update, SLIST),
     FR(SelectStmt, larg, NODE), FR(SelectStmt, rarg, NODE), FR(SelectStmt, corresponding, SLIST),
     FR(SelectStmt, rsv_str, STR), FR(SelectStmt, sql_text, ZERO), FR(SelectStmt, sql_charset, ZERO));

// ---- data-changing and cursor statements -------------------------------------------------
RULE(r_insert, FR(InsertStmt, relation, NODE), FR(InsertStmt, columns, NLIST), FR(InsertStmt, values, ROWS),
     FR(InsertStmt, select, NODE), FR(InsertStmt, returning, NLIST), FR(InsertStmt, into_list, NLIST),
     FR(InsertStmt, values_var, NODE));
// An INTO of a multi-table INSERT: values is the one row of the branch.
RULE(r_insert_into, FR(InsertStmt, relation, NODE), FR(InsertStmt, columns, NLIST), FR(InsertStmt, values, NLIST),
     FR(InsertStmt, select, NODE), FR(InsertStmt, returning, NLIST), FR(InsertStmt, into_list, NLIST),
     FR(InsertStmt, values_var, NODE));
// The branches are reached by two roads: else_into directly, and the conditional ones through the
// InsertWhenNodes in whens. Both end in FK_INTO, so each InsertStmt branch gets the one-row
// reading of values.
RULE(r_insert_multi, FR(InsertMultiTabStmt, select, NODE), FR(InsertMultiTabStmt, whens, NLIST),
     FR(InsertMultiTabStmt, else_into, INTO));
RULE(r_insert_when, FR(InsertWhenNode, cond, NODE), FR(InsertWhenNode, into_list, INTO));
RULE(r_update, FR(UpdateStmt, rsv, NODE), FR(UpdateStmt, tables, NLIST), FR(UpdateStmt, set_list, NLIST),
     FR(UpdateStmt, where_clause, NODE), FR(UpdateStmt, from_list, NLIST), FR(UpdateStmt, set_select, NODE),
     FR(UpdateStmt, cursor_name, STR), FR(UpdateStmt, returning, NLIST), FR(UpdateStmt, into_list, NLIST));
RULE(r_set_target, FR(SetTargetNode, target, NODE), FR(SetTargetNode, rsv, NODE), FR(SetTargetNode, value, NODE));
RULE(r_delete, FR(DeleteStmt, table, NODE), FR(DeleteStmt, from_list, NLIST), FR(DeleteStmt, where_clause, NODE),
     FR(DeleteStmt, cursor_name, STR), FR(DeleteStmt, returning, NLIST), FR(DeleteStmt, into_list, NLIST));
RULE(r_merge, FR(MergeIntoStmt, target, NODE), FR(MergeIntoStmt, join_select, NODE), FR(MergeIntoStmt, rsv, NODE),
     FR(MergeIntoStmt, update, NODE), FR(MergeIntoStmt, insert, NODE), FR(MergeIntoStmt, update_where, NODE),
     FR(MergeIntoStmt, delete_where, NODE), FR(MergeIntoStmt, insert_where, NODE));
// Tables are plain texts here, unlike the tables of UpdateStmt, which are nodes. The field name
// alone does not tell the kind, so check the declared contents before reusing a rule as a pattern.
RULE(r_lock, FR(LockStmt, tables, SLIST));
RULE(r_cursor_def, FR(CursorDef, name, STR), FR(CursorDef, query, NODE), FR(CursorDef, params, NLIST),
     FR(CursorDef, stmt_name, STR));
RULE(r_prepare, FR(PrepareStmt, name, STR), FR(PrepareStmt, stmt, NODE));
RULE(r_deallocate, FR(DeallocateStmt, name, STR));
RULE(r_open, FR(OpenCursorStmt, cursor, STR), FR(OpenCursorStmt, query_text, NODE), FR(OpenCursorStmt, query, NODE),
     FR(OpenCursorStmt, args, NLIST));
RULE(r_close, FR(CloseCursorStmt, cursor, STR));
RULE(r_fetch, FR(FetchStmt, cursor, STR), FR(FetchStmt, into, NLIST));
RULE(r_execute, FR(ExecuteStmt, call, NODE), FR(ExecuteStmt, text_expr, NODE), FR(ExecuteStmt, using_list, NLIST),
     FR(ExecuteStmt, into, NLIST));
RULE(r_exec_into, FR(ExecIntoUsing, using_list, NLIST), FR(ExecIntoUsing, into, NLIST));
RULE(r_exe_prepare, FR(ExePrepareStmt, name, STR), FR(ExePrepareStmt, args, NLIST), FR(ExePrepareStmt, cursor, STR));

// ---- DDL, session and utility statements -------------------------------------------------
RULE(r_drop, FR(DropStmt, name, STR));
RULE(r_create_link, FR(CreateLinkStmt, link_type, STR), FR(CreateLinkStmt, link, STR),
     FR(CreateLinkStmt, target, STR), FR(CreateLinkStmt, user, STR), FR(CreateLinkStmt, password, STR),
     FR(CreateLinkStmt, using_str, STR));
RULE(r_comment, FR(CommentStmt, object, STR), FR(CommentStmt, comment, STR));
// data_files is a list of records, while data_file of the next rule points straight at one record.
// The two kinds share copy_data_file, so a change to DataFileDef is handled in one place.
RULE(r_create_space, FR(CreatespacStmt, space, STR), FR(CreatespacStmt, data_files, DFILES));
RULE(r_alter_space, FR(AlterspacStmt, space, STR), FR(AlterspacStmt, data_file, DFILE));
RULE(r_create_db, FR(CreatedbStmt, database, STR), FR(CreatedbStmt, charset, STR), FR(CreatedbStmt, time_zone, STR),
     FR(CreatedbStmt, comment, STR), FR(CreatedbStmt, encrypt_key, STR), FR(CreatedbStmt, zone, STR));
RULE(r_alter_db, FR(AlterdbStmt, database, STR), FR(AlterdbStmt, time_zone, STR), FR(AlterdbStmt, comment, STR),
     FR(AlterdbStmt, new_name, STR));
// Serves three tags, T_CreateDirStmt, T_ShowDirStmt and T_DropDirStmt, that use the same struct.
// The copy keeps the right tag because memcpy brings it over from the source and not from the
// rule.
RULE(r_dir, FR(DirStmt, path, STR));
RULE(r_synonym, FR(CreateSynonymStmt, synonym, STR), FR(CreateSynonymStmt, target, STR));
RULE(r_mview, FR(CreateMViewStmt, name, STR), FR(CreateMViewStmt, columns, NLIST),
     FR(CreateMViewStmt, physical, NODE), FR(CreateMViewStmt, start_time, STR), FR(CreateMViewStmt, query, NODE),
     FR(CreateMViewStmt, comment, STR));
RULE(r_quota, FR(QuotaItem, resource, STR));
RULE(r_create_user, FR(CreateUserStmt, user, STR), FR(CreateUserStmt, login_alias, STR),
     FR(CreateUserStmt, password, STR), FR(CreateUserStmt, valid_until, STR), FR(CreateUserStmt, trust_ip, STR),
     FR(CreateUserStmt, default_roles, SLIST), FR(CreateUserStmt, quotas, NLIST),
     FR(CreateUserStmt, encrypt_key, STR), FR(CreateUserStmt, zone, STR));
RULE(r_alter_user, FR(AlterUserStmt, user, STR), FR(AlterUserStmt, new_name, STR),
     FR(AlterUserStmt, login_alias, STR), FR(AlterUserStmt, password, STR), FR(AlterUserStmt, valid_until, STR),
     FR(AlterUserStmt, trust_ip, STR), FR(AlterUserStmt, quotas, NLIST));
RULE(r_create_role, FR(CreateRoleStmt, role, STR), FR(CreateRoleStmt, init_users, SLIST));
RULE(r_alter_role, FR(AlterRoleStmt, role, STR), FR(AlterRoleStmt, users, SLIST));
RULE(r_create_schema, FR(CreateSchemaStmt, schema, STR), FR(CreateSchemaStmt, owner, STR),
     FR(CreateSchemaStmt, zone, STR));
RULE(r_alter_schema, FR(AlterSchemaStmt, schema, STR), FR(AlterSchemaStmt, new_name, STR),
     FR(AlterSchemaStmt, new_owner, STR));
RULE(r_grantee, FR(Grantee, name, STR));
RULE(r_change_acl, FR(ChangeACLStmt, schema, STR), FR(ChangeACLStmt, object, STR),
     FR(ChangeACLStmt, sys_privs, NLIST), FR(ChangeACLStmt, grantees, NLIST));
// columns are texts but grantees are nodes with a rule of their own, so the two lists in this
// statement need different kinds.
RULE(r_change_attr_acl, FR(ChangeAttrACLStmt, table, STR), FR(ChangeAttrACLStmt, columns, SLIST),
     FR(ChangeAttrACLStmt, grantees, NLIST));
// The limits are plain ProfileItem records, so they are copied by struct assignment and do not
// count toward the nesting depth.
RULE(r_create_profile, FR(CreateProfileStmt, limits, PROFILE_ITEMS));
RULE(r_conn_policy, FR(ConnectPolicyStmt, user, STR), FR(ConnectPolicyStmt, database, STR),
     FR(ConnectPolicyStmt, addr_from, STR), FR(ConnectPolicyStmt, addr_to, STR));
RULE(r_var_set, FR(VariableSetStmt, variable, STR), FR(VariableSetStmt, value, STR));
RULE(r_var_show, FR(VariableShowStmt, variable, STR));
RULE(r_var_list, FR(VarListSetStmt, items, NLIST));
RULE(r_cons_set, FR(ConstraintsSetStmt, constraints, SLIST));
RULE(r_trans, FR(TransactionStmt, savepoint, STR));
RULE(r_login, FR(LoginStmt, database, STR), FR(LoginStmt, user, STR), FR(LoginStmt, password, STR));
RULE(r_notify, FR(NotifyStmt, channel, STR), FR(NotifyStmt, payload, STR));
RULE(r_listen, FR(ListenStmt, channel, STR));
RULE(r_truncate, FR(TruncateStmt, table, STR));
RULE(r_enable, FR(EnableStmt, name, STR));
RULE(r_recompile, FR(RecompileStmt, name, STR));
RULE(r_analyze, FR(AnalyzeStmt, table, STR), FR(AnalyzeStmt, columns, SLIST));
RULE(r_vacuum, FR(VacuumStmt, table, STR), FR(VacuumStmt, columns, SLIST));
RULE(r_explain, FR(ExplainStmt, stmt, NODE));
RULE(r_get_lob, FR(GetLobStmt, lob_ref, STR));
RULE(r_load_voc, FR(LoadVocableStmt, file, STR));
RULE(r_compile_voc, FR(CompileVocableStmt, file, STR));
RULE(r_check_tab, FR(CheckTabStmt, tables, SLIST));
RULE(r_hint, FR(AssistantStmt, tables, SLIST), FR(AssistantStmt, indexes, SLIST));
// left has no entry because its type depends on op: a text for some operators, a sub-pattern for
// the others. After memcpy it still points into the source, and the switch at the end of copy_with
// replaces it. Removing that case would leave both trees sharing left.
RULE(r_pattern, FR(TextPattern, right, NODE));  // left: see copy_special
RULE(r_index_elem, FR(IndexElem, column, STR), FR(IndexElem, args, NLIST));
RULE(r_index, FR(IndexStmt, index, STR), FR(IndexStmt, table, STR), FR(IndexStmt, index_type, STR),
     FR(IndexStmt, vocable_table, STR), FR(IndexStmt, filter, STR), FR(IndexStmt, lexer, STR),
     FR(IndexStmt, keys, NLIST), FR(IndexStmt, partitioning, NODE), FR(IndexStmt, subpartitioning, NODE));
// Lists of both sorts stand side by side: added and altered columns are nodes, dropped and cached
// columns and constraints are names.
RULE(r_alter_table, FR(AlterTableStmt, table, STR), FR(AlterTableStmt, new_owner, STR),
     FR(AlterTableStmt, partition, STR), FR(AlterTableStmt, add_cols, NLIST), FR(AlterTableStmt, alter_cols, NLIST),
     FR(AlterTableStmt, drop_cols, SLIST), FR(AlterTableStmt, cache_cols, SLIST),
     FR(AlterTableStmt, constraints, SLIST), FR(AlterTableStmt, parti_values, NLIST));
RULE(r_alter_col, FR(AlterColumnItem, column, STR), FR(AlterColumnItem, default_expr, NODE),
     FR(AlterColumnItem, default_text, STR));
RULE(r_rename, FR(RenameStmt, table, STR), FR(RenameStmt, old_name, STR), FR(RenameStmt, new_name, STR));
RULE(r_cluster, FR(ClusterStmt, table, STR), FR(ClusterStmt, columns, SLIST));
RULE(r_flashback, FR(RecycleFlashBackStmt, table, STR), FR(RecycleFlashBackStmt, new_name, STR));
RULE(r_purge, FR(RecyclePurgeStmt, name, STR));
RULE(r_alter_index, FR(AlterIndexStmt, index, STR), FR(AlterIndexStmt, new_name, STR),
     FR(AlterIndexStmt, partition, STR), FR(AlterIndexStmt, parti_values, NLIST));
RULE(r_extend, FR(ExtendStmt, index, STR), FR(ExtendStmt, where_clause, NODE));
RULE(r_reindex, FR(ReindexStmt, name, STR), FR(ReindexStmt, partition, STR));
RULE(r_view, FR(ViewStmt, view, STR), FR(ViewStmt, columns, NLIST), FR(ViewStmt, query, NODE),
     FR(ViewStmt, comment, STR));
// The options are code and value pairs, not nodes, so they go through copy_seq_options.
// r_alter_seq uses the same kind and must change with it if the record changes.
RULE(r_create_seq, FR(CreateSeqStmt, sequence, STR), FR(CreateSeqStmt, options, SEQOPTS),
     FR(CreateSeqStmt, comment, STR));
RULE(r_alter_seq, FR(AlterSeqStmt, sequence, STR), FR(AlterSeqStmt, options, SEQOPTS));
RULE(r_trigger, FR(CreateTrigStmt, language, STR), FR(CreateTrigStmt, trigger, STR), FR(CreateTrigStmt, table, STR),
     FR(CreateTrigStmt, object_class, STR), FR(CreateTrigStmt, new_alias, STR), FR(CreateTrigStmt, old_alias, STR),
     FR(CreateTrigStmt, update_cols, SLIST), FR(CreateTrigStmt, when_cond, NODE),
     FR(CreateTrigStmt, declarations, NLIST), FR(CreateTrigStmt, body, NLIST), FR(CreateTrigStmt, handlers, NLIST),
     FR(CreateTrigStmt, comment, STR));
RULE(r_trig_event, FR(TriggerEvent, columns, SLIST));
RULE(r_trig_alias, FR(TriggerRefAlias, new_alias, STR), FR(TriggerRefAlias, old_alias, STR));
RULE(r_physi, FR(PhysiProp, file_type, STR), FR(PhysiProp, default_dir, STR), FR(PhysiProp, record_sep, STR),
     FR(PhysiProp, field_sep, STR), FR(PhysiProp, bad_file, STR), FR(PhysiProp, discard_file, STR),
     FR(PhysiProp, location, STR), FR(PhysiProp, log_file, STR), FR(PhysiProp, missing_value, NODE),
     FR(PhysiProp, iot_keys, SLIST));
RULE(r_store, FR(StoreProp, zone, STR));
// keys and hash_names are texts, while items are PartiItem nodes, whose values are in turn lists
// of nodes.
RULE(r_parti, FR(PartiProp, keys, SLIST), FR(PartiProp, hash_names, SLIST), FR(PartiProp, items, NLIST));
RULE(r_parti_item, FR(PartiItem, name, STR), FR(PartiItem, values, NLIST));
RULE(r_create_tab, FR(CreateTabStmt, table, STR), FR(CreateTabStmt, elements, NLIST),
     FR(CreateTabStmt, constraint_props, NLIST), FR(CreateTabStmt, partitioning, NODE),
     FR(CreateTabStmt, subpartitioning, NODE), FR(CreateTabStmt, store_props, NODE),
     FR(CreateTabStmt, physical, NODE), FR(CreateTabStmt, comment, STR), FR(CreateTabStmt, encrypt_key, STR));
RULE(r_serial, FR(SerialDef, start, NODE), FR(SerialDef, step, NODE));
RULE(r_column, FR(ColumnDef, name, STR), FR(ColumnDef, type, NODE), FR(ColumnDef, serial, NODE),
     FR(ColumnDef, constraints, NLIST), FR(ColumnDef, comment, STR));
RULE(r_constraint, FR(ConstraintDef, name, STR), FR(ConstraintDef, expr, NODE), FR(ConstraintDef, cooked_text, STR),
     FR(ConstraintDef, keys, NLIST));
// The key columns on both sides are nodes here, whereas ConstraintProp keeps its keys as texts.
// The two rules are not interchangeable, though both describe constraints.
RULE(r_fk, FR(FkConstraint, name, STR), FR(FkConstraint, ref_table, STR), FR(FkConstraint, match_type, STR),
     FR(FkConstraint, fk_cols, NLIST), FR(FkConstraint, ref_cols, NLIST));
RULE(r_cons_prop, FR(ConstraintProp, name, STR), FR(ConstraintProp, keys, SLIST), FR(ConstraintProp, exceptions, STR));
RULE(r_create_domain, FR(CreateDomainStmt, domain, STR), FR(CreateDomainStmt, comment, STR),
     FR(CreateDomainStmt, type, NODE), FR(CreateDomainStmt, constraints, NLIST));
RULE(r_alter_domain, FR(AlterDomainStmt, domain, STR), FR(AlterDomainStmt, constraint, STR),
     FR(AlterDomainStmt, new_owner, STR), FR(AlterDomainStmt, default_expr, NODE), FR(AlterDomainStmt, check, NODE));
RULE(r_drop_domain, FR(DropDomainStmt, domain, STR));

// ---- policies, audit and storage zones ----------------------------------------------
RULE(r_policy, FR(PolicyStmt, name, STR), FR(PolicyStmt, items, NLIST));
RULE(r_policy_item, FR(PolicyItem, rsv_name, STR), FR(PolicyItem, new_name, STR), FR(PolicyItem, level, STR),
     FR(PolicyItem, new_level, STR), FR(PolicyItem, category, STR), FR(PolicyItem, new_category, STR));
RULE(r_user_policy, FR(AlterUserPolicyStmt, policy, STR), FR(AlterUserPolicyStmt, user, STR),
     FR(AlterUserPolicyStmt, level, STR), FR(AlterUserPolicyStmt, categories, SLIST));
RULE(r_tab_policy, FR(AlterTabPolicyStmt, table, STR), FR(AlterTabPolicyStmt, policy, STR),
     FR(AlterTabPolicyStmt, column, STR), FR(AlterTabPolicyStmt, label, STR));
RULE(r_audit, FR(AuditStmt, rsv_name, STR), FR(AuditStmt, users, SLIST), FR(AuditStmt, object, STR));
RULE(r_create_zone, FR(CreateZoneStmt, name, STR), FR(CreateZoneStmt, nodes, STR), FR(CreateZoneStmt, comment, STR));
RULE(r_alter_zone, FR(AlterZoneStmt, name, STR), FR(AlterZoneStmt, new_name, STR), FR(AlterZoneStmt, comment, STR));
RULE(r_drop_zone, FR(DropZoneStmt, name, STR));

// ---- procedural units, declarations and statements ------------------------------------
RULE(r_pack_decl, FR(PackDecl, name, STR), FR(PackDecl, specs, NLIST), FR(PackDecl, comment, STR));
RULE(r_pack_body, FR(PackBody, name, STR), FR(PackBody, declarations, NLIST), FR(PackBody, routines, NLIST),
     FR(PackBody, init_stmts, NLIST), FR(PackBody, handlers, NLIST));
RULE(r_udt_decl, FR(UdtDecl, name, STR), FR(UdtDecl, super_type, STR), FR(UdtDecl, elem_type, NODE),
     FR(UdtDecl, members, NLIST), FR(UdtDecl, comment, STR));
RULE(r_udt_body, FR(UdtBody, name, STR), FR(UdtBody, routines, NLIST));
RULE(r_cre_proc, FR(CreProcedureStmt, language, STR), FR(CreProcedureStmt, proc, NODE));
// Parameters, declarations, body and handlers are all node lists, so a routine declared inside
// another is copied by the same rule one level further down. Deeply nested blocks draw on the same
// depth budget as expressions.
RULE(r_proc_def, FR(ProcDef, name, STR), FR(ProcDef, ret_type, NODE), FR(ProcDef, params, NLIST),
     FR(ProcDef, declarations, NLIST), FR(ProcDef, body, NLIST), FR(ProcDef, block_extra, NLIST),
     FR(ProcDef, handlers, NLIST), FR(ProcDef, ext_language, STR), FR(ProcDef, ext_name, STR),
     FR(ProcDef, ext_library, STR), FR(ProcDef, ext_params, NLIST), FR(ProcDef, comment, STR));
RULE(r_proc_decl, FR(ProcDecl, name, STR), FR(ProcDecl, params, NLIST), FR(ProcDecl, ret_type, NODE));
RULE(r_func_arg, FR(FuncArg, name, STR), FR(FuncArg, default_expr, NODE), FR(FuncArg, type, NODE));
RULE(r_ext_param, FR(ExtParamDef, name, STR), FR(ExtParamDef, type, NODE));
RULE(r_stmt_block, FR(StmtBlock, stmts, NLIST), FR(StmtBlock, block_extra, NLIST), FR(StmtBlock, handlers, NLIST));
RULE(r_exception_item, FR(ExceptionItem, exception, STR), FR(ExceptionItem, stmts, NLIST),
     FR(ExceptionItem, or_names, SLIST));
RULE(r_var_def, FR(VarDef, name, STR), FR(VarDef, type, NODE), FR(VarDef, default_expr, NODE));
// The kind of args cannot be fixed per type: it depends on exception_init in the same node, which
// copy_with reads when it gets to this field.
RULE(r_pragma_def, FR(PragmaDef, pragma, STR), FR(PragmaDef, args, PRAGMA_ARGS));
RULE(r_type_def, FR(TypeDef, name, STR), FR(TypeDef, type, NODE));
RULE(r_exception_def, FR(ExceptionDef, name, STR));
RULE(r_label, FR(LabelStmt, label, STR), FR(LabelStmt, stmt, NODE));
RULE(r_var_assign, FR(VarAssign, target, NODE), FR(VarAssign, value, NODE));
RULE(r_if_else, FR(IfElseStmt, cond, NODE), FR(IfElseStmt, then_stmts, NLIST), FR(IfElseStmt, elsifs, NLIST),
     FR(IfElseStmt, else_stmts, NLIST));
RULE(r_elsif, FR(ElsIfItem, cond, NODE), FR(ElsIfItem, stmts, NLIST));
RULE(r_loop, FR(LoopStmt, cond, NODE), FR(LoopStmt, stmts, NLIST));
RULE(r_for, FR(ForStmt, var, STR), FR(ForStmt, cursor, STR), FR(ForStmt, cursor_args, NLIST),
     FR(ForStmt, query, NODE), FR(ForStmt, low, NODE), FR(ForStmt, high, NODE), FR(ForStmt, stmts, NLIST));
// stmt is one statement and not a list, in contrast to stmts of LoopStmt and ForStmt, hence NODE.
RULE(r_forall, FR(ForallStmt, var, STR), FR(ForallStmt, indices_of, NODE), FR(ForallStmt, values_of, NODE),
     FR(ForallStmt, low, NODE), FR(ForallStmt, high, NODE), FR(ForallStmt, stmt, NODE));
RULE(r_throw, FR(ThrowStmt, exception, STR), FR(ThrowStmt, message, NODE));
RULE(r_case_stmt, FR(CaseStmt, arg, NODE), FR(CaseStmt, whens, NLIST), FR(CaseStmt, else_stmts, NLIST));
RULE(r_when_item, FR(WhenItem, cond, NODE), FR(WhenItem, stmts, NLIST));
RULE(r_goto, FR(GotoStmt, label, STR));
RULE(r_break, FR(BreakStmt, cond, NODE), FR(BreakStmt, label, STR));
RULE(r_continue, FR(ContinueStmt, label, STR));
RULE(r_return, FR(ReturnStmt, value, NODE));
RULE(r_pipe_row, FR(PipeRowStmt, row, NODE));
RULE(r_disassemble, FR(DisassembleStmt, name, STR));
RULE(r_trace, FR(TraceStmt, object, STR), FR(TraceStmt, var, NODE), FR(TraceStmt, value, NODE),
     FR(TraceStmt, watch, NLIST));

// ---- backup, restore and encryption ------------------------------------------------------
RULE(r_backup, FR(BackupStmt, object, STR), FR(BackupStmt, path, STR), FR(BackupStmt, encryptor, STR));
RULE(r_import, FR(ImportStmt, object, STR), FR(ImportStmt, rename_to, STR), FR(ImportStmt, path, STR),
     FR(ImportStmt, encryptor, STR), FR(ImportStmt, until_time, STR), FR(ImportStmt, field_sep, STR),
     FR(ImportStmt, record_sep, STR), FR(ImportStmt, columns, NLIST), FR(ImportStmt, query, NODE));
RULE(r_create_encrypt, FR(CreateEncryptStmt, encryptor, STR), FR(CreateEncryptStmt, key_text, STR));
RULE(r_encrypt, FR(EncryptStmt, object, STR), FR(EncryptStmt, encryptor, STR));
RULE(r_decrypt, FR(DecryptStmt, tables, SLIST));
RULE(r_start_encrypt, FR(StartEncryptdb, password, STR));

// Takes the size and the field count from the same names that fill the entry, so they follow a
// change in the struct or in the rule array. What it cannot check is that T is the struct used
// with the tag, or that r was written for T.
#define CR(tag, T, loc, r) CopyRule{tag, static_cast<uint16_t>(sizeof(T)), loc, r, NFIELDS(r)}
// For types without a pointer field that a rule has to name. With a null array and a count of 0,
// the start and end pointers in copy_with are equal and its field loop does not run. The Value
// entries with text payloads use it too, because their text is duplicated after the loop.
#define CR0(tag, T, loc) CopyRule{tag, static_cast<uint16_t>(sizeof(T)), loc, nullptr, 0}

// Every node type a finished grammar tree can hold.
const CopyRule k_rules[] = {
    CR(T_TabNode, TabNode, true, r_tab),
    CR(T_JoinNode, JoinNode, true, r_join),
    CR(T_SubQryNode, SubQryNode, true, r_subqry),
    CR(T_SortByNode, SortByNode, false, r_sortby),
    CR(T_GroupSetNode, GroupSetNode, false, r_groupset),
    CR(T_OpNode, OpNode, true, r_op),
    CR(T_PriorNode, PriorNode, false, r_prior),
    CR(T_AliasNode, AliasNode, false, r_alias),
    CR(T_ConstNode, ConstNode, true, r_const),
    CR(T_Ident, Ident, true, r_ident),
    CR(T_CursorAttrNode, CursorAttrNode, true, r_cursor_attr),
    CR(T_IdentArray, IdentArray, true, r_ident_array),
    CR(T_InListNode, InListNode, true, r_inlist),
    CR(T_VInListNode, VInListNode, true, r_vinlist),
    CR(T_CoalesceNode, ArgsNode, true, r_args),
    CR(T_LeastNode, ArgsNode, true, r_args),
    CR(T_GreatestNode, ArgsNode, true, r_args),
    CR(T_XmlCastNode, CastNode, true, r_cast),
    CR(T_WindowExpr, WindowExpr, true, r_window),
    CR(T_TargetNode, TargetNode, true, r_target),
    CR(T_CastNode, CastNode, true, r_cast),
    CR(T_SubLinkNode, SubLinkNode, true, r_sublink),
    CR(T_CaseNode, CaseNode, true, r_case),
    CR(T_ArrayExpr, ArrayExpr, false, r_array_expr),
    CR(T_CaseWhenNode, CaseWhenNode, true, r_case_when),
    CR(T_InsertWhenNode, InsertWhenNode, true, r_insert_when),
    CR(T_NvlNode, NvlNode, true, r_nvl),
    CR(T_IfExprNode, IfExprNode, true, r_if),
    CR(T_TextPattern, TextPattern, false, r_pattern),
    CR(T_BetweenNode, BetweenNode, true, r_between),
    CR(T_LimitNode, LimitNode, false, r_limit),
    CR(T_JsonBehaviorNode, JsonBehaviorNode, false, r_json_behavior),
    CR(T_JsonOnNode, JsonOnNode, false, r_json_on),
    CR(T_JsonValueExpr, JsonValueExpr, true, r_json_value),
    CR(T_MemberOfNode, MemberOfNode, true, r_memberof),
    CR(T_JsonArrayAggNode, JsonArrayAggNode, true, r_json_arrayagg),
    CR(T_JsonObjectAggNode, JsonObjectAggNode, true, r_json_objectagg),
    CR(T_SetTargetNode, SetTargetNode, true, r_set_target),
    CR(T_IndexElem, IndexElem, false, r_index_elem),
    CR(T_SerialDef, SerialDef, true, r_serial),
    CR(T_ColumnDef, ColumnDef, true, r_column),
    CR(T_ConstraintDef, ConstraintDef, true, r_constraint),
    CR(T_FkConstraint, FkConstraint, true, r_fk),
    CR0(T_Boolean, Value, false),
    CR0(T_Integer, Value, false),
    CR0(T_Numeric, Value, false),
    CR0(T_String, Value, false),
    CR0(T_HexString, Value, false),
    CR0(T_BitString, Value, false),
    CR0(T_Null, Value, false),
    CR(T_PartiClipNode, PartiClipNode, false, r_parti_clip),
    CR(T_PrepareStmt, PrepareStmt, true, r_prepare),
    CR(T_DeallocateStmt, DeallocateStmt, true, r_deallocate),
    CR(T_InsertStmt, InsertStmt, true, r_insert),
    CR(T_InsertMultiTabStmt, InsertMultiTabStmt, true, r_insert_multi),
    CR(T_MergeIntoStmt, MergeIntoStmt, true, r_merge),
    CR(T_DeleteStmt, DeleteStmt, true, r_delete),
    CR(T_UpdateStmt, UpdateStmt, true, r_update),
    CR(T_SelectStmt, SelectStmt, true, r_select),
    CR(T_AlterIndexStmt, AlterIndexStmt, true, r_alter_index),
    CR(T_AlterTableStmt, AlterTableStmt, true, r_alter_table),
    CR(T_AlterColumnItem, AlterColumnItem, false, r_alter_col),
    CR(T_RenameStmt, RenameStmt, true, r_rename),
    CR(T_ClusterStmt, ClusterStmt, true, r_cluster),
    CR(T_RecycleFlashBackStmt, RecycleFlashBackStmt, true, r_flashback),
    CR(T_RecyclePurgeStmt, RecyclePurgeStmt, true, r_purge),
    CR(T_OpenCursorStmt, OpenCursorStmt, true, r_open),
    CR(T_CloseCursorStmt, CloseCursorStmt, true, r_close),
    CR(T_CreateTabStmt, CreateTabStmt, true, r_create_tab),
    CR(T_DropStmt, DropStmt, true, r_drop),
    CR(T_CommentStmt, CommentStmt, true, r_comment),
    CR(T_CreatespacStmt, CreatespacStmt, false, r_create_space),
    CR(T_AlterspacStmt, AlterspacStmt, false, r_alter_space),
    CR(T_CreateLinkStmt, CreateLinkStmt, true, r_create_link),
    CR(T_CreatedbStmt, CreatedbStmt, false, r_create_db),
    CR(T_AlterdbStmt, AlterdbStmt, false, r_alter_db),
    CR(T_CreateDirStmt, DirStmt, false, r_dir),
    CR(T_ShowDirStmt, DirStmt, false, r_dir),
    CR(T_DropDirStmt, DirStmt, false, r_dir),
    CR(T_CreateSynonymStmt, CreateSynonymStmt, false, r_synonym),
    CR(T_CreateMViewStmt, CreateMViewStmt, true, r_mview),
    CR(T_QuotaItem, QuotaItem, false, r_quota),
    CR(T_CreateUserStmt, CreateUserStmt, false, r_create_user),
    CR(T_AlterUserStmt, AlterUserStmt, false, r_alter_user),
    CR(T_CreateRoleStmt, CreateRoleStmt, false, r_create_role),
    CR(T_AlterRoleStmt, AlterRoleStmt, false, r_alter_role),
    CR(T_CreateSchemaStmt, CreateSchemaStmt, false, r_create_schema),
    CR(T_AlterSchemaStmt, AlterSchemaStmt, false, r_alter_schema),
    CR(T_Grantee, Grantee, false, r_grantee),
    CR0(T_SysPrivItem, SysPrivItem, false),
    CR(T_ChangeACLStmt, ChangeACLStmt, false, r_change_acl),
    CR(T_ChangeAttrACLStmt, ChangeAttrACLStmt, false, r_change_attr_acl),
    CR(T_ConnectPolicyStmt, ConnectPolicyStmt, false, r_conn_policy),
    CR(T_CreateProfileStmt, CreateProfileStmt, false, r_create_profile),
    CR(T_ExtendStmt, ExtendStmt, true, r_extend),
    CR(T_FetchStmt, FetchStmt, true, r_fetch),
    CR(T_IndexStmt, IndexStmt, true, r_index),
    CR(T_NotifyStmt, NotifyStmt, true, r_notify),
    CR(T_ListenStmt, ListenStmt, true, r_listen),
    CR(T_UnlistenStmt, ListenStmt, true, r_listen),
    CR(T_TransactionStmt, TransactionStmt, true, r_trans),
    CR(T_ViewStmt, ViewStmt, true, r_view),
    CR(T_LoginStmt, LoginStmt, true, r_login),
    CR0(T_LogoutStmt, LogoutStmt, true),
    CR(T_CreateSeqStmt, CreateSeqStmt, true, r_create_seq),
    CR(T_AlterSeqStmt, AlterSeqStmt, true, r_alter_seq),
    CR(T_VariableSetStmt, VariableSetStmt, true, r_var_set),
    CR(T_VariableShowStmt, VariableShowStmt, true, r_var_show),
    CR(T_CreateDomainStmt, CreateDomainStmt, true, r_create_domain),
    CR(T_AlterDomainStmt, AlterDomainStmt, true, r_alter_domain),
    CR(T_DropDomainStmt, DropDomainStmt, true, r_drop_domain),
    CR(T_CreateTrigStmt, CreateTrigStmt, true, r_trigger),
    CR(T_TriggerEvent, TriggerEvent, false, r_trig_event),
    CR(T_TriggerRefAlias, TriggerRefAlias, false, r_trig_alias),
    CR(T_LockStmt, LockStmt, true, r_lock),
    CR(T_ConstraintsSetStmt, ConstraintsSetStmt, true, r_cons_set),
    CR(T_ReindexStmt, ReindexStmt, true, r_reindex),
    CR0(T_DropSessionStmt, DropSessionStmt, true),
    CR0(T_AbortSessionStmt, AbortSessionStmt, true),
    CR0(T_ShutdownStmt, ShutdownStmt, true),
    CR0(T_CheckPointStmt, CheckPointStmt, true),
    CR(T_TruncateStmt, TruncateStmt, true, r_truncate),
    CR(T_EnableStmt, EnableStmt, true, r_enable),
    CR(T_RecompileStmt, RecompileStmt, false, r_recompile),
    CR(T_AnalyzeStmt, AnalyzeStmt, true, r_analyze),
    CR(T_VacuumStmt, VacuumStmt, true, r_vacuum),
    CR(T_ExplainStmt, ExplainStmt, true, r_explain),
    CR(T_GetLobStmt, GetLobStmt, true, r_get_lob),
    CR(T_LoadVocableStmt, LoadVocableStmt, true, r_load_voc),
    CR(T_CompileVocableStmt, CompileVocableStmt, true, r_compile_voc),
    CR(T_CheckTabStmt, CheckTabStmt, true, r_check_tab),
    CR(T_StoreProp, StoreProp, false, r_store),
    CR(T_ConstraintProp, ConstraintProp, false, r_cons_prop),
    CR(T_PartiProp, PartiProp, false, r_parti),
    CR(T_PartiItem, PartiItem, false, r_parti_item),
    CR(T_PhysiProp, PhysiProp, false, r_physi),
    CR(T_NamedArg, NamedArg, false, r_named_arg),
    CR(T_Typenam, Typenam, true, r_typenam),
    CR(T_CursorDef, CursorDef, true, r_cursor_def),
    CR(T_ExecuteStmt, ExecuteStmt, true, r_execute),
    CR(T_ExecIntoUsing, ExecIntoUsing, false, r_exec_into),
    CR(T_ExePrepareStmt, ExePrepareStmt, true, r_exe_prepare),
    CR(T_BoolTestNode, BoolTestNode, true, r_booltest),
    CR(T_AssistantStmt, AssistantStmt, false, r_hint),
    CR(T_VarListSetStmt, VarListSetStmt, true, r_var_list),
    CR(T_UserVarNode, UserVarNode, true, r_user_var),
    CR(T_PivotNode, PivotNode, false, r_pivot),
    CR(T_UnpivotNode, UnpivotNode, false, r_unpivot),
    CR(T_ConstRowNode, ConstRowNode, true, r_const_row),
    CR(T_CreatePolicyStmt, PolicyStmt, false, r_policy),
    CR(T_AlterPolicyStmt, PolicyStmt, false, r_policy),
    CR(T_PolicyItem, PolicyItem, false, r_policy_item),
    CR(T_AlterUserPolicyStmt, AlterUserPolicyStmt, false, r_user_policy),
    CR(T_AlterTabPolicyStmt, AlterTabPolicyStmt, false, r_tab_policy),
    CR(T_AuditStmt, AuditStmt, false, r_audit),
    CR(T_CreateZoneStmt, CreateZoneStmt, false, r_create_zone),
    CR(T_AlterZoneStmt, AlterZoneStmt, false, r_alter_zone),
    CR(T_DropZoneStmt, DropZoneStmt, false, r_drop_zone),
    CR(T_PackDecl, PackDecl, true, r_pack_decl),
    CR(T_PackBody, PackBody, true, r_pack_body),
    CR(T_UdtDecl, UdtDecl, true, r_udt_decl),
    CR(T_UdtBody, UdtBody, true, r_udt_body),
    CR(T_CreProcedureStmt, CreProcedureStmt, true, r_cre_proc),
    CR(T_ProcDef, ProcDef, true, r_proc_def),
    CR(T_ProcDecl, ProcDecl, true, r_proc_decl),
    CR(T_FuncArg, FuncArg, true, r_func_arg),
    CR(T_ExtParamDef, ExtParamDef, true, r_ext_param),
    CR(T_StmtBlock, StmtBlock, true, r_stmt_block),
    CR(T_ExceptionItem, ExceptionItem, true, r_exception_item),
    CR(T_VarDef, VarDef, true, r_var_def),
    CR(T_PragmaDef, PragmaDef, true, r_pragma_def),
    CR(T_TypeDef, TypeDef, true, r_type_def),
    CR(T_ExceptionDef, ExceptionDef, true, r_exception_def),
    CR0(T_NullStmt, NullStmt, true),
    CR(T_LabelStmt, LabelStmt, true, r_label),
    CR(T_VarAssign, VarAssign, true, r_var_assign),
    CR(T_IfElseStmt, IfElseStmt, true, r_if_else),
    CR(T_ElsIfItem, ElsIfItem, true, r_elsif),
    CR(T_LoopStmt, LoopStmt, true, r_loop),
    CR(T_ForStmt, ForStmt, true, r_for),
    CR(T_ForallStmt, ForallStmt, true, r_forall),
    CR(T_ThrowStmt, ThrowStmt, true, r_throw),
    CR(T_CaseStmt, CaseStmt, true, r_case_stmt),
    CR(T_WhenItem, WhenItem, true, r_when_item),
    CR(T_GotoStmt, GotoStmt, true, r_goto),
    CR(T_BreakStmt, BreakStmt, true, r_break),
    CR(T_ContinueStmt, ContinueStmt, true, r_continue),
    CR(T_ReturnStmt, ReturnStmt, true, r_return),
    CR(T_PipeRowStmt, PipeRowStmt, true, r_pipe_row),
    CR(T_DisassembleStmt, DisassembleStmt, true, r_disassemble),
    CR(T_TraceStmt, TraceStmt, true, r_trace),
    CR(T_BackupStmt, BackupStmt, false, r_backup),
    CR(T_ImportStmt, ImportStmt, false, r_import),
    CR(T_CreateEncryptStmt, CreateEncryptStmt, false, r_create_encrypt),
    CR0(T_DropEncryptStmt, DropEncryptStmt, false),
    CR(T_EncryptStmt, EncryptStmt, false, r_encrypt),
    CR(T_DecryptStmt, DecryptStmt, false, r_decrypt),
    CR(T_StartEncryptdb, StartEncryptdb, false, r_start_encrypt),
};

// Kept out of k_rules because it has the same tag as the ordinary InsertStmt rule. The index holds
// one rule per tag and the later entry would win, so plain INSERTs would then lose their row
// level. copy_into passes this rule by hand.
const CopyRule k_insert_into_rule = CR(T_InsertStmt, InsertStmt, true, r_insert_into);

// Rules by tag (tags lie below 1024).
enum { TAG_SLOTS = 1024 };
// Turns the search through k_rules into one array access. Slots without a rule stay null, which is
// how an unknown tag is recognised. If two entries of k_rules carried the same tag, the later one
// would replace the earlier without notice. The constructor uses the tag as an index unchecked, so
// each tag in the table must be below TAG_SLOTS.
struct RuleIndex {
  const CopyRule *by_tag[TAG_SLOTS] = {};
  RuleIndex() {
    for (const CopyRule &r : k_rules) by_tag[r.tag] = &r;
  }
};
// The slots point into k_rules itself, which is why that table has static storage. Defined before
// type_tree_calls_installed at the end, so the index is filled before clone_node is put into
// type_clone_tree.
const RuleIndex k_index;

// The cast to unsigned lets one comparison reject both ends: a tag of -1 becomes 4294967295, which
// is not below 1024, and gives null. Null also comes back for an in-range tag that has no rule,
// and copy_node turns either case into an error.
inline const CopyRule *rule_of(NodeTag tag) {
  return static_cast<uint32_t>(tag) < TAG_SLOTS ? k_index.by_tag[tag] : nullptr;
}

// Keeps null apart from an empty text: null stays null, while an empty string gets a copy of its
// own.
inline char *dup_str(MemCtx *ctx, const char *s) { return s ? mc_strdup(ctx, s) : nullptr; }

// Declared ahead because the list helpers and these two functions call one another: copy_with
// calls a helper, which calls copy_node for each element, which comes back to copy_with.
Node *copy_node(MemCtx *ctx, const Node *src, int depth);
Node *copy_with(MemCtx *ctx, const Node *src, const CopyRule *r, int depth);

// Elements are copied at the depth passed in, since the caller has already added the level. Three
// siblings handed in with depth 5 are all copied at 5, so a long list does not use up the nesting
// limit. A null element is appended as null, which keeps positions intact, and an empty list gives
// null.
List *copy_nodes(MemCtx *ctx, const List *l, int depth) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next)
    out = mc_lappend(ctx, out, copy_node(ctx, static_cast<const Node *>(lfirst(c)), depth));
  return out;
}

// Needs no depth because texts do not nest. Null entries are appended as null, so the copy has the
// same length and order as the source.
List *copy_strs(MemCtx *ctx, const List *l) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next)
    out = mc_lappend(ctx, out, dup_str(ctx, static_cast<const char *>(lfirst(c))));
  return out;
}

// The rows of VALUES and of a row IN list: a null row stays null.
List *copy_rows(MemCtx *ctx, const List *rows, int depth) {
  List *out = nullptr;
  for (const List *c = rows; c; c = c->next)
    out = mc_lappend(ctx, out, copy_nodes(ctx, static_cast<const List *>(lfirst(c)), depth));
  return out;
}

// Goes past rule_of for InsertStmts. The values (1, 2) of a branch are a list of two nodes, and
// the ordinary rule would take each of the two for a row. Elements with another tag are copied by
// their normal rule.
List *copy_into(MemCtx *ctx, const List *l, int depth) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next) {
    const Node *n = static_cast<const Node *>(lfirst(c));
    Node *copy = is_a(n, T_InsertStmt) ? copy_with(ctx, n, &k_insert_into_rule, depth) : copy_node(ctx, n, depth);
    out = mc_lappend(ctx, out, copy);
  }
  return out;
}

// Struct assignment is the whole copy, so it is a deep one just as long as ProfileItem has no
// pointer member. One added later would be shared with the source until it is duplicated here.
// Elements are dereferenced without a test, so the list must not hold null.
List *copy_profile_items(MemCtx *ctx, const List *l) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next) {
    ProfileItem *p = static_cast<ProfileItem *>(mc_alloc(ctx, sizeof(ProfileItem)));
    *p = *static_cast<const ProfileItem *>(lfirst(c));
    out = mc_lappend(ctx, out, p);
  }
  return out;
}

// The assignment takes over every scalar, and with them the source's path pointer, so path has to
// be duplicated after it and not before. Another pointer member in DataFileDef would need the same
// treatment.
DataFileDef *copy_data_file(MemCtx *ctx, const DataFileDef *f) {
  if (f == nullptr) return nullptr;
  DataFileDef *d = static_cast<DataFileDef *>(mc_alloc(ctx, sizeof(DataFileDef)));
  *d = *f;
  d->path = dup_str(ctx, f->path);
  return d;
}

List *copy_data_files(MemCtx *ctx, const List *l) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next)
    out = mc_lappend(ctx, out, copy_data_file(ctx, static_cast<const DataFileDef *>(lfirst(c))));
  return out;
}

// Members are copied one at a time and not by struct assignment, so a member added to SeqOption is
// missing from the copy until it is added here. A null option is kept as a null element.
List *copy_seq_options(MemCtx *ctx, const List *l) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next) {
    const SeqOption *o = static_cast<const SeqOption *>(lfirst(c));
    SeqOption *d = nullptr;
    // d stays null for a null option and is appended all the same, so the copied list keeps its
    // length.
    if (o) {
      d = static_cast<SeqOption *>(mc_alloc(ctx, sizeof(SeqOption)));
      d->code = o->code;
      d->value = dup_str(ctx, o->value);
    }
    out = mc_lappend(ctx, out, d);
  }
  return out;
}

// The IN items of a PIVOT or UNPIVOT clause. An item's expr is a List of
// expressions, not a node, and its alias a text (PIVOT) or a List of label
// constants (UNPIVOT); ANY names and a sub-query are plain nodes.
List *copy_pivot_items(MemCtx *ctx, const List *l, bool labels, int depth) {
  List *out = nullptr;
  for (const List *c = l; c; c = c->next) {
    // Just a TargetNode gets the special treatment. Other items go through copy_node at the same
    // depth as the list.
    const Node *n = static_cast<const Node *>(lfirst(c));
    Node *copy;
    if (is_a(n, T_TargetNode)) {
      const TargetNode *t = reinterpret_cast<const TargetNode *>(n);
      // Built as a new node and not byte-copied: expr and alias are the two fields taken from the
      // source, and rsv and the location words are not. Any further field that matters for IN
      // items must be copied here explicitly.
      TargetNode *d = reinterpret_cast<TargetNode *>(mcNewNode(ctx, sizeof(TargetNode), T_TargetNode));
      // The cast through Node is needed because the field is declared as a node but holds a List.
      // With PivotNode at depth 3 this helper gets 4, and the expressions are copied at 5, so the
      // item counts as a level of its own.
      d->expr = reinterpret_cast<Node *>(copy_nodes(ctx, reinterpret_cast<const List *>(t->expr), depth + 1));
      // The declared type of alias is char pointer, yet for UNPIVOT it holds a List of nodes. The
      // labels flag comes from the field kind and is the one thing that tells them apart, as
      // nothing in the node itself is looked at.
      d->alias = labels ? reinterpret_cast<char *>(copy_nodes(ctx, reinterpret_cast<const List *>(t->alias), depth + 1))
                        : dup_str(ctx, t->alias);
      copy = reinterpret_cast<Node *>(d);
    } else {
      copy = copy_node(ctx, n, depth);
    }
    out = mc_lappend(ctx, out, copy);
  }
  return out;
}

// Relies on the order of the tag enum: the text-carrying value tags must lie together from
// T_Numeric to T_BitString, with no other value tag between them. The same four tags are spelled
// out as cases in copy_with, and both places must agree.
inline bool value_has_text(int tag) { return tag >= T_Numeric && tag <= T_BitString; }

// Does the real work for a rule already chosen. The order matters: the byte copy comes first, and
// everything after it repairs the copy in place. Until its turn comes, each pointer in dst still
// refers to the source's data. The source is not written to, and it must be at least r->size bytes
// long.
Node *copy_with(MemCtx *ctx, const Node *src, const CopyRule *r, int depth) {
  // Tested before the allocation, and on every node, so runaway recursion ends in an error and not
  // in an exhausted stack. The root is at depth 0 and the limit itself is allowed, so a chain of
  // TREE_MAX_DEPTH + 1 nodes passes and one more raises.
  if (depth > TREE_MAX_DEPTH) tree_too_deep("clone node");
  char *dst = static_cast<char *>(mc_alloc(ctx, r->size));
  memcpy(dst, src, r->size);
  if (r->located) {
    // Valid for types whose leading members match LocNode, which is what the located flag in the
    // rule promises. Setting the flag for another type would wipe four words of its ordinary
    // fields.
    LocNode *l = reinterpret_cast<LocNode *>(dst);
    l->start_offset = l->end_offset = l->start_pos = l->end_pos = 0;
  }
  for (const FieldRule *f = r->fields, *end = f + r->nfields; f != end; ++f) {
    // The offset is counted from dst, not src, so the slot is the one to overwrite, and its
    // present value is the source's pointer brought over by memcpy.
    void **slot = reinterpret_cast<void **>(dst + f->off);
    void *p = *slot;
    // Handled apart from the switch since the field is no pointer and the null test below means
    // nothing for it. The store covers four bytes, so the field next to it is kept.
    if (f->kind == FK_ZERO32) {
      *reinterpret_cast<int32_t *>(slot) = 0;
      continue;
    }
    // Null needs no work for any pointer kind, and leaving early means the cases below can rely on
    // a non-null pointer. That is why FK_STR can call mc_strdup directly instead of dup_str.
    if (p == nullptr) continue;
    switch (f->kind) {
      case FK_ZERO: *slot = nullptr; break;
      case FK_STR: *slot = mc_strdup(ctx, static_cast<const char *>(p)); break;
      // Every link through a node field costs a level, chains included. The name a.b.c, held as
      // three Idents joined by next and starting at depth 4, is copied at depths 4, 5 and 6. Long
      // operator chains and set operations nest through left or larg in the same way.
      case FK_NODE: *slot = copy_node(ctx, static_cast<const Node *>(p), depth + 1); break;
      case FK_NLIST: *slot = copy_nodes(ctx, static_cast<const List *>(p), depth + 1); break;
      // No depth is passed for texts and flat records, because their helpers do not call back into
      // copy_node.
      case FK_SLIST: *slot = copy_strs(ctx, static_cast<const List *>(p)); break;
      case FK_PRAGMA_ARGS:
        // EXCEPTION_INIT keeps one ExceptionItem in args, every other pragma names.
        *slot = reinterpret_cast<const PragmaDef *>(src)->exception_init
                    ? static_cast<void *>(copy_nodes(ctx, static_cast<const List *>(p), depth + 1))
                    : static_cast<void *>(copy_strs(ctx, static_cast<const List *>(p)));
        break;
      // Adds one level for the whole list of rows; copy_rows hands the same depth on, so a value
      // in a row is as deep as an element of a plain node list.
      case FK_ROWS: *slot = copy_rows(ctx, static_cast<const List *>(p), depth + 1); break;
      case FK_INTO: *slot = copy_into(ctx, static_cast<const List *>(p), depth + 1); break;
      case FK_SEQOPTS: *slot = copy_seq_options(ctx, static_cast<const List *>(p)); break;
      case FK_DFILE: *slot = copy_data_file(ctx, static_cast<const DataFileDef *>(p)); break;
      case FK_DFILES: *slot = copy_data_files(ctx, static_cast<const List *>(p)); break;
      case FK_PROFILE_ITEMS: *slot = copy_profile_items(ctx, static_cast<const List *>(p)); break;
      case FK_PIVOT_IN: *slot = copy_pivot_items(ctx, static_cast<const List *>(p), false, depth + 1); break;
      case FK_UNPIVOT_IN: *slot = copy_pivot_items(ctx, static_cast<const List *>(p), true, depth + 1); break;
      default: break;
    }
  }
  // Texts that sit in a value payload or in an untyped word.
  switch (src->tag) {
    case T_ConstNode: {
      ConstNode *c = reinterpret_cast<ConstNode *>(dst);
      // The payload is used as a text pointer just when the value's tag says so. For an integer
      // constant the same bytes are not a text, and duplicating them would read from a meaningless
      // address.
      if (value_has_text(c->val.tag)) c->val.val.str = dup_str(ctx, c->val.val.str);
      break;
    }
    // Value nodes standing alone, with the tag on the node itself and not on an inner value.
    // T_Boolean, T_Integer and T_Null are absent because the byte copy already carries all they
    // hold.
    case T_Numeric:
    case T_String:
    case T_HexString:
    case T_BitString: {
      Value *v = reinterpret_cast<Value *>(dst);
      v->val.str = dup_str(ctx, v->val.str);
      break;
    }
    case T_TextPattern: {
      // '[' and 't' keep the term's text in left; the operators a sub-pattern
      TextPattern *t = reinterpret_cast<TextPattern *>(dst);
      // op decides how the untyped left is read, so code that builds patterns and this test must
      // agree on which operators are leaves. An operator that keeps text but is not listed here
      // would have its characters taken for a node tag.
      if (t->op == '[' || t->op == 't')
        t->left = dup_str(ctx, static_cast<const char *>(t->left));
      else
        t->left = copy_node(ctx, static_cast<const Node *>(t->left), depth + 1);
      break;
    }
    default: break;
  }
  return reinterpret_cast<Node *>(dst);
}

// The entry for any sub-tree whose type is known just from its tag. Null gives null, which lets
// the list helpers and the special cases call it without a test.
Node *copy_node(MemCtx *ctx, const Node *src, int depth) {
  if (src == nullptr) return nullptr;
  const CopyRule *r = rule_of(src->tag);
  // An unlisted tag is an error and not a shallow copy, since neither its size nor its pointers
  // are known. The next line uses r without a further test, so this depends on zp_raise not
  // returning at ZP_ERROR. Copies made up to then are not freed here and stay in ctx.
  if (r == nullptr) zp_raise(ZP_ERROR, ERR_UNKNOW_NODE, static_cast<int>(src->tag));
  return copy_with(ctx, src, r, depth);
}

}  // namespace

// Reports which operation ran too deep, named by what, together with the limit. Kept outside the
// unnamed namespace, so other tree walkers can raise the same error.
void tree_too_deep(const char *what) {
  zp_raise(ZP_ERROR, ERR_TREE_NESTING, what, static_cast<int>(TREE_MAX_DEPTH));
  // Tells the compiler that control does not get here, which holds as long as zp_raise leaves by
  // another way at ZP_ERROR. Should it ever return, the behaviour is undefined.
  __builtin_unreachable();
}

// Starts the depth count at 0 and picks the rule by tag alone. An InsertStmt passed here is read
// as a plain INSERT with a list of rows, so a branch of a multi-table INSERT has to be cloned as
// part of its whole statement. The same goes for the IN items of PIVOT and UNPIVOT.
Node *clone_node(MemCtx *ctx, Node *node) { return copy_node(ctx, node, 0); }

// Stores clone_node in the type_clone_tree pointer, through which a tree can be copied without
// naming the parser's function. Calling it again just stores the same value.
void install_type_tree_calls() { type_clone_tree = clone_node; }

namespace {
// The comma expression runs the installer during static initialization and then yields true; the
// variable exists for that effect and its value is not read here. Code that goes through
// type_clone_tree during its own static initialization cannot count on this having run, as the
// order between source files is not fixed.
[[maybe_unused]] const bool type_tree_calls_installed = (install_type_tree_calls(), true);
}  // namespace

// For lists whose elements are nodes. Each element starts at depth 0, as if cloned by itself, so
// the list adds no level. The elements must not be texts.
List *clone_list(MemCtx *ctx, List *list) { return copy_nodes(ctx, list, 0); }

// The counterpart for lists of texts. The caller has to know which sort it holds, because a List
// cell is not checked for what it points to.
List *clone_slist(MemCtx *ctx, List *list) { return copy_strs(ctx, list); }
