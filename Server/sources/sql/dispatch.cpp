// The statement dispatcher, the DML and query roads, exec_sql and the
// statements handled in place (SHUTDOWN, CHECKPOINT, USE, EXPLAIN, SET,
// SHOW).
#include "sql/dispatch.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "crypto/crypto.h"
#include "catalog/sysdb.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/analysis_iface.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvar_tab.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_backup.h"
#include "parser/gram_ddl.h"
#include "parser/gram_dml.h"
#include "parser/gram_maint.h"
#include "parser/gram_objects.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/gram_session.h"
#include "parser/gram_users.h"
#include "parser/gram_space.h"
#include "parser/gram_table.h"
#include "parser/gram_users.h"
#include "parser/parse.h"
#include "security/auths.h"
#include "storage/encryptor.h"
#include "security/users.h"
#include "sql/analyze_dml.h"
#include "sql/cursor.h"
#include "sql/cursor_stmt.h"
#include "sql/exec_insert_multi.h"
#include "sql/exec_merge.h"
#include "sql/snapshot_scan.h"
#include "sql/ddl_alter_table.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/ddl_database.h"
#include "sql/ddl_type.h"
#include "sql/ddl_dir.h"
#include "sql/ddl_encrypt.h"
#include "sql/ddl_dblink.h"
#include "sql/ddl_domain.h"
#include "sql/ddl_drop.h"
#include "sql/ddl_grant.h"
#include "sql/ddl_policy.h"
#include "sql/ddl_recompile.h"
#include "sql/ddl_routine.h"
#include "sql/ddl_schema.h"
#include "sql/ddl_sequence.h"
#include "sql/user_vars.h"
#include "sql/ddl_alter_index.h"
#include "sql/ddl_analyze.h"
#include "sql/ddl_reindex.h"
#include "sql/ddl_truncate.h"
#include "sql/ddl_trigger.h"
#include "sql/ddl_view.h"
#include "sql/ddl_vocable.h"
#include "sql/ddl_zone.h"
#include "sql/ddl_rename.h"
#include "sql/ddl_recycle.h"
#include "sql/ddl_comment.h"
#include "sql/ddl_space.h"
#include "sql/ddl_user.h"
#include "sql/dml_iface.h"
#include "sql/explain.h"
#include "sql/exec_delete.h"
#include "sql/exec_getlob_lock.h"
#include "sql/exec_insert.h"
#include "sql/exec_select.h"
#include "sql/exec_update.h"
#include "sql/plan_entry.h"
#include "sql/plan_iface.h"
#include "sql/prepare.h"
#include "sql/show_info.h"
#include "sql/show_lists.h"
#include "sql/sysvar_set.h"
#include "storage/mount.h"
#include "storage/store_views.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/reply.h"

namespace {

constexpr int kSystemDb = 1;

// Privilege actions of the administrative statements.
enum : int {
  kActAlter = 26,
  kActBackup = 41,
  kActShutdown = 43,  // shutdown and checkpoint; also the DBA privilege below
  kActSecurity = 47,
};

int one_session() { return 1; }
// The 1210 check reads the cluster's fault level, which SET
// CLUSTER_FAULT_LEVEL and the cluster layer raise.
int node_fault_level() { return cluster_fault_level; }
int no_builtin_var(SessionState *, const char *, char *, bool) { return 0; }
int no_builtin_show(SessionState *, const char *) { return 0; }
// Without the session layer there is no thread list to report.
void no_thread_list(SessionState *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

// A service the layers above have not installed: 245, before the statement
// changes anything.
template <class F>
F service(F f) {
  if (f == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return f;
}

template <class T>
T *as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// IMPORT and LOAD go to the services layer's import handler, RESTORE to
// its restore handler.
void import_stmt(Node *n) {
  const int kind = as<ImportStmt>(n)->import_kind;
  if (kind != IMPORT_TABLE && kind != IMPORT_LOAD_TABLE) return service(restore_stmt_hook)(n);
  service(import_stmt_hook)(n);
}

// 188 outside the system database.
void need_system_db() {
  if (curr_thd()->db_id != kSystemDb) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
}

// 168 when the session user lacks the system privilege of action, asked in
// the system database with no object.
void need_sys_priv(int action) {
  if (!sys_check_auth(kSystemDb, curr_thd()->user_id, 0, 0, 0, 0, action)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The thread's transaction block; a thread without one (no session bound)
// cannot run statements that commit or begin transactions: 245, as the
// transaction model answers.
TransCtl *trans() {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return c;
}

// The isolation level a command of the thread runs at: the open
// transaction's, else the one the session's next transaction takes.
int iso_level() {
  Thd *t = curr_thd();
  TransCtl *c = trans();
  if (!c->active && t->conn != nullptr && t->conn->trans == c) return t->conn->iso_level;
  return c->iso_level;
}

// The analysis of a DML statement by its tag; null for a tag that is not
// a DML statement or a query.
Query *analyse_stmt(Node *stmt, PrepareType query_prep) {
  switch (stmt->tag) {
    case T_InsertStmt: return parse_insert(stmt, PREP_DIRECT, nullptr);
    case T_InsertMultiTabStmt: return parse_insert_multi_tab(stmt, PREP_DIRECT, nullptr);
    case T_DeleteStmt: return parse_delete(stmt, PREP_DIRECT, nullptr);
    case T_UpdateStmt: return parse_update(stmt, PREP_DIRECT, nullptr);
    // A set operation is analysed by the same entry (parse_select hands it
    // to parse_setop).
    case T_SelectStmt: return parse_select(nullptr, stmt, query_prep, nullptr);
    case T_MergeIntoStmt: return parse_mergeinto(stmt, PREP_DIRECT, nullptr);
    default: return nullptr;
  }
}

// Whether the statement changes only a database link's table: a DELETE, a
// single-target UPDATE, an INSERT ... VALUES or an INSERT ... SELECT whose
// target is written t@lnk. The first three go to the remote side as a
// whole; an INSERT ... SELECT reads its rows here as a query does, and a
// local change made while it runs (a function of its select list) makes
// the command a writing one when that change writes its undo. A synonym of
// a remote table is not seen in the tree: it begins as a local change does.
bool dml_only_on_link(Node *stmt) {
  Node *target = nullptr;
  switch (stmt->tag) {
    case T_DeleteStmt: target = as<DeleteStmt>(stmt)->table; break;
    case T_InsertStmt: {
      InsertStmt *ins = as<InsertStmt>(stmt);
      if (ins->values_var == nullptr) target = ins->relation;
      break;
    }
    case T_UpdateStmt: {
      List *tables = as<UpdateStmt>(stmt)->tables;
      if (tables != nullptr && lnext(tables) == nullptr) target = static_cast<Node *>(lfirst(tables));
      break;
    }
    default: break;
  }
  return target != nullptr && target->tag == T_TabNode && as<TabNode>(target)->db_link != nullptr;
}

// Contract: a DML statement is one command; one that changes only a link's
// table begins as a reading command (no local begin and commit records),
// every other as a writing one.
void dml_road(Node *stmt) {
  if (dml_only_on_link(stmt))
    begin_foreign_write_command();
  else
    tx_model->begin_command(false);
  Query *q = analyse_stmt(stmt, PREP_DIRECT);
  DMLNode *root = dml_calls.plan(curr_mem(), q);
  if (root != nullptr) exec_dml(root, true);
  tx_model->end_command();
}

// A query is a read-only command at READ ONLY and READ COMMITTED unless it
// locks rows (FOR UPDATE) or stores them (INTO, CREATE TABLE AS).
void query_road(Node *stmt) {
  SelectStmt *s = as<SelectStmt>(stmt);
  bool read_only =
      iso_level() <= 1 && s->for_update == nullptr && s->into_list == nullptr && s->create_table == nullptr;
  tx_model->begin_command(read_only);
  Query *q = analyse_stmt(stmt, PREP_DIRECT);
  DMLNode *root = dml_calls.plan(curr_mem(), q);
  if (root != nullptr) exec_dml(root, true);
  tx_model->end_command();
}

// The plan is built and described, never run: the actions registered for
// the command are dropped and the plan is freed at once.
void explain(Node *node) {
  ExplainStmt *e = as<ExplainStmt>(node);
  tx_model->begin_command(true);
  Query *q = e->stmt != nullptr ? analyse_stmt(e->stmt, PREP_PLANNED) : nullptr;
  if (q != nullptr) {
    DMLNode *root = dml_calls.plan(curr_mem(), q);
    if (root != nullptr) {
      try {
        if (e->verbose)
          dml_calls.explain_verbose(root);
        else
          dml_calls.explain(root);
        do_all_on_cmd_err();
      } catch (ZPEx &) {
        dml_calls.free_root(root);
        throw;
      }
      dml_calls.free_root(root);
    }
  }
  tx_model->end_command();
}

void shutdown(Node *node) {
  ShutdownStmt *s = as<ShutdownStmt>(node);
  need_system_db();
  need_sys_priv(kActShutdown);
  if (!s->immediate && dispatch_services.active_sessions() > 1) zp_raise(ZP_ERROR, ERR_SYS_IN_USE);
  auto exit_server = service(dispatch_services.exit_server);
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", s->immediate ? "IMMEDIATE." : ".");
  exit_server(s->restart ? 1 : 3);
}

void checkpoint(Node *) {
  need_sys_priv(kActShutdown);
  sys_checkpoint();
}

// USE database [user password]: the session leaves its cursors, temporary
// tables and prepared statements behind and continues in a fresh
// read-only-start transaction.
void change_database(Node *node) {
  LoginStmt *l = as<LoginStmt>(node);
  Thd *t = curr_thd();
  SessionState *dbc = t->conn;
  if (t->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  auto login = service(dispatch_services.login_database);
  TransCtl *c = trans();
  if (dbc != nullptr && dbc->temp_tables != nullptr && c->active) zp_raise(ZP_ERROR, ERR_SESS_1253);
  if (dbc != nullptr) {
    close_all_cursor(dbc);
    while (dbc->temp_tables != nullptr) {
      Table *tab = static_cast<Table *>(lfirst(dbc->temp_tables));
      remove_temp_table(tab);
      close_table(tab, 0);
    }
    if (dbc->prepares != nullptr) close_all_prepares(dbc);
  }
  tx_model->commit_trans(trans());
  tx_model->begin_trans(false);
  login(l->database, l->user, l->password);
  tx_model->commit_trans(trans());
  tx_model->begin_trans(true);
}

void set_var(Node *node) {
  VariableSetStmt *s = as<VariableSetStmt>(node);
  SessionState *dbc = curr_thd()->conn;
  if (s->set_scope == SET_SCOPE_SESSION) {
    if (dispatch_services.set_builtin_var(dbc, s->variable, s->value, false) == 0)
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return;
  }
  set_variable(dbc, s);
}

void show_var(Node *node) { show_variable(curr_thd()->conn, as<VariableShowStmt>(node)->variable); }

void do_nothing(Node *) {}

void prepare(Node *node) {
  tx_model->begin_command(true);
  prepare_stmt(as<PrepareStmt>(node));
  tx_model->end_command();
}

// CLOSE: the cursor, when there is one of that name, and the command its
// DECLARE began, whether or not it existed.
void close_cursor_stmt(Node *node) {
  close_cursor(curr_thd()->conn, as<CloseCursorStmt>(node)->cursor);
  tx_model->end_command();
}

void call_prepared(Node *node) {
  ExePrepareStmt *e = as<ExePrepareStmt>(node);
  if (e->cursor != nullptr)
    dml_prepare_call_as_cursor(e);
  else
    dml_prepare_call(e);
  tx_model->end_command();
}

// The vocabulary statements are the DBA's.
void load_vocable(Node *node) {
  need_sys_priv(kActShutdown);
  ddl_load_vocable(as<LoadVocableStmt>(node));
}

void compile_vocable(Node *node) {
  need_sys_priv(kActShutdown);
  ddl_compile_vocable(as<CompileVocableStmt>(node));
}

// The connection rules belong to the session layer, which installs the
// statement's handler.
void connect_policy(Node *node) {
  if (dispatch_services.connect_policy == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  dispatch_services.connect_policy(node);
}

void sys_db_priv_then_unsupported(Node *node) {
  need_system_db();
  need_sys_priv(node->tag == T_AlterCluStmt ? kActAlter : kActSecurity);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// CREATE ENCRYPTOR: only in the system database, with the security
// administrator's right.
void create_encryptor_stmt(Node *node) {
  need_system_db();
  need_sys_priv(kActSecurity);
  ddl_cre_encryptor(as<CreateEncryptStmt>(node));
}

// BACKUP and EXPORT need the BACKUP privilege of the current database.
// EXPORT (kinds 6 and 7) runs in one command of the session's transaction
// through the services layer's handler; BACKUP goes to its own handler,
// which commits and begins transactions itself.
void backup_stmt(Node *n) {
  if (!sys_check_auth(curr_thd()->db_id, curr_thd()->user_id, 0, 0, 0, 0, kActBackup))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  const int kind = as<BackupStmt>(n)->backup_kind;
  if (kind != BACKUP_EXPORT_DATABASE && kind != BACKUP_EXPORT_TABLE) return service(backup_stmt_hook)(n);
  auto run = service(export_stmt_hook);
  tx_model->begin_command(false);
  run(n);
  tx_model->end_command();
}

// One row of the dispatch table. degraded: refused with 1210 while the
// cluster is degraded to read-only, before anything else. bracket: the
// handler runs in the DDL bracket (it wraps its own work). A row without a
// handler is a statement the server does not support yet (245).
struct CmdRow {
  int16_t tag;
  bool degraded;
  bool bracket;
  void (*run)(Node *);
};

constexpr CmdRow kRows[] = {
    {T_AlterCluStmt, true, false, sys_db_priv_then_unsupported},
    {T_ShutdownStmt, false, false, shutdown},
    {T_PrepareStmt, false, false, prepare},
    {T_DeallocateStmt, false, false, [](Node *n) { deallocate(as<DeallocateStmt>(n)); }},
    {T_InsertStmt, true, false, dml_road},
    {T_InsertMultiTabStmt, true, false, dml_road},
    {T_MergeIntoStmt, true, false, dml_road},
    {T_DeleteStmt, true, false, dml_road},
    {T_UpdateStmt, true, false, dml_road},
    {T_SelectStmt, false, false, query_road},
    {T_AlterTableStmt, true, true, [](Node *n) { ddl_alter_table(as<AlterTableStmt>(n)); }},
    {T_AlterIndexStmt, true, true, [](Node *n) { ddl_alter_index(as<AlterIndexStmt>(n)); }},
    {T_ChangeACLStmt, true, true, [](Node *n) { ddl_grant(as<ChangeACLStmt>(n)); }},
    {T_ChangeAttrACLStmt, true, true, [](Node *n) { ddl_field_grant(as<ChangeAttrACLStmt>(n)); }},
    {T_OpenCursorStmt, false, false, [](Node *n) { open_cursor(as<OpenCursorStmt>(n)); }},
    {T_CloseCursorStmt, false, false, close_cursor_stmt},
    {T_CreateTabStmt, true, true, [](Node *n) { ddl_create_table(as<CreateTabStmt>(n)); }},
    {T_DropStmt, true, true, [](Node *n) { ddl_drop_obj(as<DropStmt>(n)); }},
    {T_TruncateStmt, true, true, [](Node *n) { ddl_truncate_table(as<TruncateStmt>(n)); }},
    {T_AnalyzeStmt, true, true, [](Node *n) { ddl_analyze_table(as<AnalyzeStmt>(n)); }},
    {T_CommentStmt, false, true, [](Node *n) { ddl_comment(as<CommentStmt>(n)); }},
    {T_FetchStmt, false, false, [](Node *n) { cursor_fetch(as<FetchStmt>(n)); }},
    {T_IndexStmt, true, true, [](Node *n) { ddl_cre_index(as<IndexStmt>(n)); }},
    {T_RecompileStmt, true, true, [](Node *n) { ddl_recompile(as<RecompileStmt>(n)); }},
    {T_EnableStmt, true, true, [](Node *n) { ddl_enable(as<EnableStmt>(n)); }},
    {T_LoadVocableStmt, true, false, load_vocable},
    {T_CompileVocableStmt, true, false, compile_vocable},
    {T_GetLobStmt, false, false, [](Node *n) { get_lob_data(as<GetLobStmt>(n)); }},
    {T_RecycleFlashBackStmt, false, true, [](Node *n) { ddl_flashback_table(as<RecycleFlashBackStmt>(n)); }},
    {T_RecyclePurgeStmt, false, true, [](Node *n) { ddl_purge_obj(as<RecyclePurgeStmt>(n)); }},
    {T_CreateContextStmt, false, false, do_nothing},
    {T_RenameStmt, true, true, [](Node *n) { ddl_rename(as<RenameStmt>(n)); }},
    {T_ViewStmt, true, true, [](Node *n) { ddl_cre_view(as<ViewStmt>(n)); }},
    {T_LoginStmt, false, false, change_database},
    {T_CreatedbStmt, true, true, [](Node *n) { ddl_cre_db(as<CreatedbStmt>(n)); }},
    {T_AlterdbStmt, true, true, [](Node *n) { ddl_alter_db(as<AlterdbStmt>(n)); }},
    {T_CreatespacStmt, true, true, [](Node *n) { ddl_cre_space(as<CreatespacStmt>(n)); }},
    {T_CreateDirStmt, true, true, [](Node *n) { ddl_cre_dir(as<CreateDirStmt>(n)); }},
    {T_ShowDirStmt, false, false, [](Node *n) { ddl_show_dir(as<ShowDirStmt>(n)); }},
    {T_DropDirStmt, true, true, [](Node *n) { ddl_drop_dir(as<DropDirStmt>(n)); }},
    {T_ExplainStmt, false, false, explain},
    {T_CreateSeqStmt, true, true, [](Node *n) { ddl_cre_sequence(as<CreateSeqStmt>(n)); }},
    {T_AlterSeqStmt, true, true, [](Node *n) { ddl_alt_sequence(as<AlterSeqStmt>(n)); }},
    {T_VariableSetStmt, false, false, set_var},
    {T_VariableShowStmt, false, false, show_var},
    {T_CreateDomainStmt, false, true, [](Node *n) { ddl_create_domain(as<CreateDomainStmt>(n)); }},
    {T_AlterDomainStmt, false, true, [](Node *n) { ddl_alter_domain(as<AlterDomainStmt>(n)); }},
    {T_DropDomainStmt, false, true, [](Node *n) { ddl_drop_domain(as<DropDomainStmt>(n)); }},
    {T_CreateTrigStmt, true, true, [](Node *n) { ddl_cre_trig(as<CreateTrigStmt>(n)); }},
    {T_CreateUserStmt, true, true, [](Node *n) { ddl_cre_user(as<CreateUserStmt>(n)); }},
    {T_AlterUserStmt, true, true, [](Node *n) { ddl_alt_user(as<AlterUserStmt>(n)); }},
    {T_LockStmt, false, false, [](Node *n) { dml_do_lock(as<LockStmt>(n)); }},
    {T_CreateRoleStmt, true, true, [](Node *n) { ddl_cre_role(as<CreateRoleStmt>(n)); }},
    {T_AlterRoleStmt, true, true, [](Node *n) { ddl_alt_role(as<AlterRoleStmt>(n)); }},
    {T_ReindexStmt, true, true, [](Node *n) { ddl_reindex(as<ReindexStmt>(n)); }},
    {T_CheckPointStmt, false, false, checkpoint},
    {T_CreatePolicyStmt, true, true, [](Node *n) { ddl_cre_policy(as<CreatePolicyStmt>(n)); }},
    {T_AlterPolicyStmt, true, true, [](Node *n) { ddl_alt_policy(as<AlterPolicyStmt>(n)); }},
    {T_AlterUserPolicyStmt, true, true, [](Node *n) { ddl_set_user_policy(as<AlterUserPolicyStmt>(n)); }},
    {T_AlterTabPolicyStmt, true, true, [](Node *n) { ddl_set_tab_policy(as<AlterTabPolicyStmt>(n)); }},
    {T_AuditStmt, true, true, [](Node *n) { ddl_audit(as<AuditStmt>(n)); }},
    {T_DropSessionStmt, false, true, [](Node *n) { ddl_kill_session(as<DropSessionStmt>(n)); }},
    {T_AbortSessionStmt, false, true, [](Node *n) { ddl_abort_session(as<AbortSessionStmt>(n)); }},
    {T_ConnectPolicyStmt, false, false, connect_policy},
    {T_CreateEncryptStmt, false, false, create_encryptor_stmt},
    {T_EncryptStmt, false, true, [](Node *n) { ddl_encrypt(as<EncryptStmt>(n)); }},
    {T_CreateSchemaStmt, true, true, [](Node *n) { ddl_cre_schema(as<CreateSchemaStmt>(n)); }},
    {T_AlterSchemaStmt, true, true, [](Node *n) { ddl_alter_schema(as<AlterSchemaStmt>(n)); }},
    {T_AlterspacStmt, true, true, [](Node *n) { ddl_alt_space(as<AlterspacStmt>(n)); }},
    {T_PackDecl, true, true, [](Node *n) { cre_pack_spec(as<PackDecl>(n), curr_thd()->stmt_text); }},
    {T_PackBody, true, true, [](Node *n) { cre_pack_body(as<PackBody>(n), curr_thd()->stmt_text); }},
    {T_UdtDecl, true, true, [](Node *n) { ddl_cre_udt_spec(as<UdtDecl>(n), curr_thd()->stmt_text); }},
    {T_UdtBody, true, true, [](Node *n) { ddl_cre_udt_body(as<UdtBody>(n), curr_thd()->stmt_text); }},
    {T_CreProcedureStmt, true, true, [](Node *n) { ddl_cre_procedure(as<CreProcedureStmt>(n)); }},
    {T_CursorDef, false, false, [](Node *n) { create_cursor(as<CursorDef>(n)); }},
    {T_ExecuteStmt, true, false,
     [](Node *n) {
       if (execute_stmt_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
       execute_stmt_hook(n);
     }},
    {T_ExePrepareStmt, false, false, call_prepared},
    {T_DisassembleStmt, false, true, [](Node *n) { ddl_disassemble(as<DisassembleStmt>(n)); }},
    {T_TraceStmt, false, false,
     [](Node *n) {
       if (trace_stmt_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
       trace_stmt_hook(n);
     }},
    {T_BackupStmt, false, false, backup_stmt},
    {T_ImportStmt, true, false, import_stmt},
    {T_CreateLinkStmt, true, true, [](Node *n) { ddl_cre_dblink(as<CreateLinkStmt>(n)); }},
    {T_CreateSynonymStmt, true, true, [](Node *n) { ddl_cre_synonym(as<CreateSynonymStmt>(n)); }},
    // A materialized view needs stored rows and their refresh, which are not
    // built: a plain view under its name would ignore every option.
    {T_CreateMViewStmt, true, true, nullptr},
    {753, false, false, do_nothing},
    {754, false, false, do_nothing},
    {755, false, false, do_nothing},
    {T_CreateProfileStmt, false, false, nullptr},  // profiles are not stored or enforced yet
    {T_VarListSetStmt, false, false, [](Node *n) { reg_variables(as<VarListSetStmt>(n)->items); }},
    {T_CreateZoneStmt, false, true, [](Node *n) { ddl_create_sto_zone(as<CreateZoneStmt>(n)); }},
    {T_AlterZoneStmt, false, true, [](Node *n) { ddl_alter_sto_zone(as<AlterZoneStmt>(n)); }},
    {T_DropZoneStmt, false, true, [](Node *n) { ddl_drop_sto_zone(as<DropZoneStmt>(n)); }},
};

const CmdRow *find_row(int tag) {
  for (const CmdRow &r : kRows)
    if (r.tag == tag) return &r;
  return nullptr;
}

}  // namespace

void (*import_stmt_hook)(Node *stmt) = nullptr;
void (*export_stmt_hook)(Node *stmt) = nullptr;
void (*backup_stmt_hook)(Node *stmt) = nullptr;
void (*restore_stmt_hook)(Node *stmt) = nullptr;
void (*execute_stmt_hook)(Node *stmt) = nullptr;
void (*trace_stmt_hook)(Node *stmt) = nullptr;

DmlCalls dml_calls = {plan, dml_explain, dml_explain_verbose, free_dml_root};

DispatchServices dispatch_services = {one_session, nullptr, nullptr, no_builtin_var, no_builtin_show, nullptr,
                                      node_fault_level, no_thread_list, nullptr, nullptr, nullptr};

// Contract: the degraded check comes before every other check of a row;
// tags without a row, and rows without a handler in this build, raise 245.
void run_command(Node *stmt) {
  const CmdRow *row = find_row(stmt->tag);
  if (row == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (row->degraded && dispatch_services.fault_level() > 0) zp_raise(ZP_ERROR, ERR_CLU_READ_ONLY);
  if (row->run == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  row->run(stmt);
}

// Contract: the prepare callbacks run first; then the operation of the
// root's kind: an INSERT or DELETE without a target table goes through its
// view, a snapshot query streams its changed rows through do_snapshot_scan.
bool exec_dml(DMLNode *root, bool send) {
  // A row or key check that meets another transaction's uncommitted row
  // waits as long as the statement's WAIT clause lets it.
  RowWaitScope row_wait(root->lock_wait);
  DmlRootInfo info = dml_root_info(root);
  dml_prepare_compute(info.mem, info.callbacks);
  switch (info.tag) {
    case 884:
      if (!info.has_target)
        do_insert_view(reinterpret_cast<InsertNode *>(root));
      else
        do_insert_table(reinterpret_cast<InsertNode *>(root));
      return false;
    case 886:
      if (info.snapshot) {
        do_snapshot_scan(reinterpret_cast<SelectNode *>(root));
        return false;
      }
      return do_select(reinterpret_cast<SelectNode *>(root), send);
    case 887: do_update(reinterpret_cast<UpdateNode *>(root)); return false;
    case 888:
      if (!info.has_target)
        do_view_delete(reinterpret_cast<DeleteNode *>(root));
      else
        do_table_delete(reinterpret_cast<DeleteNode *>(root));
      return false;
    case 885: do_insert_multi_tab(reinterpret_cast<InsertMultiTabNode *>(root)); return false;
    case 889: do_merge_into(reinterpret_cast<MergeIntoNode *>(root)); return false;
    default: return false;
  }
}

void (*exec_block_hook)(Node *block) = nullptr;

namespace {
// A PL unit without a name: an anonymous block.
bool is_anonymous_block(const Node *n) {
  return n->tag == T_ProcDef && reinterpret_cast<const ProcDef *>(n)->name == nullptr;
}
}  // namespace

// Contract: the statement gets an 8 KiB-block arena of its own, freed
// afterwards; the command number goes up by one and stays; the inner
// statement never commits the caller's transaction; an error is caught,
// left in the thread's error slot, and reported by false. A failed
// statement's buffers and mutexes still on the thread's held stack are
// given back here, as the request does for its own statements: the caller
// goes on (a PL handler), and a block left locked would stop the next
// statement that reads it.
bool exec_sql(const char *text, int dialect) {
  Thd *t = curr_thd();
  const int held_mark = t->held_num;
  const char *saved_text = t->stmt_text;
  MemCtx *saved_mem = t->curr_mem;
  BinMem *arena = create_bin_mem(saved_mem, 8192, false, 103);
  TransCtl *c = t->curr_trans;
  if (c != nullptr) c->cmd_id++;
  // The inner statement reads through a snapshot of its own; the caller's
  // comes back afterwards.
  StmtSnapScope own_snapshot(nullptr);
  bool commit_at_end = c != nullptr && c->stmt_begun != 0;
  t->curr_mem = &arena->head;
  {
    // Other threads read the text under the record's mutex (thread views).
    MutexGuard g(&t->mutex);
    t->stmt_text = text;
  }
  bool ok = true;
  try {
    List *stmts = parse_str(text, 0, dialect);
    if (stmts != nullptr && lfirst(stmts) != nullptr) {
      if (commit_at_end) c->stmt_begun = 0;
      Node *first = static_cast<Node *>(lfirst(stmts));
      if (is_anonymous_block(first)) {
        if (exec_block_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        exec_block_hook(first);
      } else {
        run_command(first);
      }
    }
  } catch (ZPEx &) {
    ok = false;
    FreeRsAbove(t, held_mark);
  }
  if (commit_at_end) t->curr_trans->stmt_begun = 1;
  {
    MutexGuard g(&t->mutex);
    t->stmt_text = saved_text;
  }
  t->curr_mem = saved_mem;
  destroy_mem_ctx(&arena->head);
  return ok;
}

void run_script_stmt(const char *text) {
  List *stmts = parse_str(text, 0, 0);
  Thd *t = curr_thd();
  t->parse_pos = 0;
  if (stmts == nullptr || lfirst(stmts) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
  run_command(static_cast<Node *>(lfirst(stmts)));
  t->parse_pos = 0;
}

// Contract: the name is tried as a session setting, then as a system
// variable (only the administrator, user 1, may set one; a read-only one is
// refused with 1289), then as a server parameter (the administrator logged
// in, or a current user holding the whole DB_ADMIN mask on the database);
// 168 without the privilege, 68 for a name that is none of the three.
void set_variable(SessionState *dbc, VariableSetStmt *stmt) {
  if (dispatch_services.set_builtin_var(dbc, stmt->variable, stmt->value, true) != 0) return;
  const char *value = stmt->value != nullptr ? stmt->value : "";
  Thd *t = curr_thd();
  VarToken token = get_var_token(stmt->variable, true);
  if (token != VAR_NONE) {
    if (t->user_id != USER_ID_SYSDBA) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    set_sys_var(token, value, stmt->node);
    return;
  }
  int login = dbc != nullptr ? dbc->login_user_id : t->user_id;
  uint64_t mask = AUTH_DB_ADMIN;
  if (login != USER_ID_SYSDBA && !(t->user_id > 0 && check_auth(t->db_id, t->user_id, 0, 0, &mask)))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  set_server_param(stmt->variable, value, stmt->node);
}

// Contract: the session's settings answer first; then the system
// variables (read-only ones too), each with exactly one result set; then
// the server parameters; any other name raises 68 with the name. The
// thread list comes from the session layer; ENCRYPTORS checks
// the system database (188) and the security privilege (168) first.
void show_variable(SessionState *dbc, const char *name) {
  if (dispatch_services.show_builtin_var(dbc, name) != 0) return;
  const VarToken token = get_var_token(name, false);
  switch (token) {
    case VAR_NONE:
      if (!show_setup(dbc, name)) zp_raise(ZP_ERROR, ERR_SESSION_VAR, name);
      break;
    case VAR_MAINTENANCE_MODE: send_bool_var(dbc, name, g_sys_maint_mode); break;
    case VAR_SERVER_INFO: send_server_info(dbc); break;
    case VAR_VERSION:
      send_str_var(dbc, name, use_old_product_name ? show_old_version_text : zp_version_text);
      break;
    case VAR_VERSION_NUM: send_int_var(dbc, name, SHOW_VERSION_NUM); break;
    case VAR_DB_INFO: send_db_info(dbc); break;
    case VAR_THD_STATUS: dispatch_services.show_threads(dbc); break;
    case VAR_DATA_TYPES: send_datatype_info(dbc); break;
    case VAR_METHODS: send_method_info(dbc); break;
    case VAR_OPERATORS: send_operator_info(dbc); break;
    case VAR_CHARSETS: send_charsets_info(dbc); break;
    case VAR_MEM_STATUS: send_mem_state(dbc); break;
    case VAR_OS_TYPE: send_str_var(dbc, name, "LINUX64"); break;
    case VAR_MACHINE_TYPE: send_str_var(dbc, name, "X86_64"); break;
    case VAR_RUN_INFO: send_run_info(dbc); break;
    case VAR_CTL_VARS: send_ctl_info(dbc); break;
    case VAR_GSTORES: send_gstores_info(dbc); break;
    case VAR_CLUSTERS: send_cluster_info(dbc); break;
    case VAR_SYS_VARS: send_variable_info(dbc); break;
    case VAR_DEBUG_PRINT: send_bool_var(dbc, name, g_debug_print); break;
    case VAR_CATA_CAPS: send_bool_var(dbc, name, g_cata_caps); break;
    case VAR_EXCLUDE_ERRNO: send_exclude_errno(dbc); break;
    case VAR_TRACE_PRINT: send_long_var(dbc, name, static_cast<int64_t>(g_trace_print)); break;
    case VAR_ENCRYPTORS:
      need_system_db();
      need_sys_priv(kActSecurity);
      send_encryptor_info(dbc);
      break;
    case VAR_COPYRIGHT: send_str_var(dbc, name, show_copyright_text); break;
    case VAR_BUILD_TIME: send_str_var(dbc, name, zp_build_info_text); break;
    case VAR_MSG_TIMEOUT:
    case VAR_MSG_TIMEOUT_ALL: send_int_var(dbc, name, msg_timeout); break;
    case VAR_DB_KERNEL: send_str_var(dbc, name, show_kernel_text); break;
    case VAR_CLUSTER_FAULT_LEVEL: send_int_var(dbc, name, cluster_fault_level); break;
    case VAR_INSTALL_PATH:
    case VAR_WORK_PATH: {
      char *dir = token == VAR_INSTALL_PATH ? cata_install_dir(my_node_id) : cata_work_dir(my_node_id);
      send_str_var(dbc, name, dir != nullptr ? dir : "");
      if (dir != nullptr) mc_free(dir);
      break;
    }
    case VAR_CRYPTO_LIB: send_str_var(dbc, name, crypto_lib_ver); break;
    default: zp_raise(ZP_ERROR, ERR_SESSION_VAR, name); break;
  }
}
