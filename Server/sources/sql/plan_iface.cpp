// Stand-in of the statement analysis entry; see plan_iface.h.
#include "sql/plan_iface.h"

#include "catalog/analysis_iface.h"
#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_dml.h"

// Picks the analyser from the node's tag and returns its Query unchanged; the tag is read at once,
// so stmt must not be null.
Query *analyse_dml_stmt(Node *stmt, PrepareType pt, List *outer_params) {
  switch (stmt->tag) {
    case T_SelectStmt: return parse_select(nullptr, stmt, pt, outer_params);
    case T_InsertStmt: return parse_insert(stmt, pt, outer_params);
    case T_InsertMultiTabStmt: return parse_insert_multi_tab(stmt, pt, outer_params);
    case T_UpdateStmt: return parse_update(stmt, pt, outer_params);
    case T_DeleteStmt: return parse_delete(stmt, pt, outer_params);
    case T_MergeIntoStmt: return parse_mergeinto(stmt, pt, outer_params);
    // No return follows the switch, so this raise must leave the function; a statement kind
    // without its own case ends here.
    default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}
