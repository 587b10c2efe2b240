// Analysis entry points: parse_and_plan, parse_type_define and the
// dependencies of prepared statements; see analyze_entry.h.
#include "sql/analyze_entry.h"

#include <cstring>

#include "catalog/schobj_iface.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/parse_expr.h"
#include "sql/plan_entry.h"
#include "sql/plan_iface.h"
#include "types/type_table.h"

namespace {

// The thread's error slot as it was, to be put back.
struct ErrSlot {
  int32_t level, number, code;
  char msg[THD_ERR_MSG_LEN];
  void save(const Thd *t) {
    level = t->err_level;
    number = t->err_no;
    code = t->err_code;
    if (level != 0) std::memcpy(msg, t->err_msg, sizeof msg);
  }
  void restore(Thd *t) const {
    t->err_level = level;
    t->err_no = number;
    t->err_code = code;
    if (level != 0) std::memcpy(t->err_msg, msg, sizeof msg);
  }
};

void set_stmt_text(Thd *thd, const char *text) {
  MutexGuard g(&thd->mutex);
  thd->stmt_text = text;
}

// What parse_and_plan changes in the thread, put back however it ends: the
// current context and the private arena, the statement text, and the list
// of parse errors (entries made in the arena go with it).
struct PlanScope {
  Thd *thd;
  MemCtx *saved_mem;
  const char *saved_text;
  ParseErr *saved_errs, *saved_tail;
  BinMem *arena;
  explicit PlanScope(Thd *t, const char *text)
      : thd(t), saved_mem(t->curr_mem), saved_text(t->stmt_text), saved_errs(t->parse_errs),
        saved_tail(t->parse_errs_tail) {
    arena = create_bin_mem(saved_mem, 8192, false, 108);
    thd->curr_mem = &arena->head;
    set_stmt_text(thd, text);
  }
  ~PlanScope() {
    thd->curr_mem = saved_mem;
    set_stmt_text(thd, saved_text);
    thd->parse_errs = saved_errs;
    thd->parse_errs_tail = saved_tail;
    if (saved_tail != nullptr) saved_tail->next = nullptr;
    destroy_mem_ctx(&arena->head);
  }
};

bool is_dml(const Node *n) {
  switch (n->tag) {
    case T_InsertStmt:
    case T_InsertMultiTabStmt:
    case T_MergeIntoStmt:
    case T_DeleteStmt:
    case T_UpdateStmt:
    case T_SelectStmt: return true;
    default: return false;
  }
}

}  // namespace

// parse_and_plan: the text is parsed and its first statement (a PREPARE's
// own statement) analysed with PrepareType 1 and planned unless its plan
// must wait for run-time values; everything but the plan lives in a private
// arena. User errors (levels 1 to 3) become a null result with the error
// left in the thread's slot; the slot is restored after a success.
DMLNode *parse_and_plan(MemCtx *plan_ctx, char *text, bool plan_always, bool lexer_flag) {
  Thd *thd = curr_thd();
  ErrSlot slot;
  slot.save(thd);
  try {
    PlanScope scope(thd, text);
    List *stmts = parse_utf8(text, lexer_flag);
    clear_parse_err_pos();
    Node *stmt = static_cast<Node *>(lfirst(stmts));
    if (stmt->tag == T_PrepareStmt) stmt = reinterpret_cast<PrepareStmt *>(stmt)->stmt;
    DMLNode *root = nullptr;
    if (stmt != nullptr && is_dml(stmt)) {
      Query *q = analyse_dml_stmt(stmt, PREP_PLANNED, nullptr);
      // plan checks the statement's access rights before it plans.
      if (!q->defer_plan || plan_always) root = plan(plan_ctx, q);
    }
    slot.restore(thd);
    return root;
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    return nullptr;
  }
}

// parse_type_define: "ARRAY" is the ARRAY type without a parse; any other
// text is parsed as one type name on its own (so no text can overrun a
// buffer or become a statement) and resolved in the session's database.
Typenam *parse_type_define(const char *text) {
  Thd *thd = curr_thd();
  const char *shown = text ? text : "";
  if (text != nullptr && std::strcmp(text, "ARRAY") == 0) {
    TType *t = get_type(TID_ARRAY);
    if (t == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, shown);
    Typenam *tn = new_node<Typenam>(T_Typenam);
    tn->name = const_cast<char *>("ARRAY");
    tn->kind = TID_ARRAY;
    tn->resolved = t;
    tn->type_mod = -1;
    return tn;
  }
  ParseErr *saved_errs = thd->parse_errs, *saved_tail = thd->parse_errs_tail;
  List *l = nullptr;
  try {
    l = parse_str(shown, 0, PARSE_STR_TYPE);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    // The text's own syntax entries are not the caller's.
    thd->parse_errs = saved_errs;
    thd->parse_errs_tail = saved_tail;
    if (saved_tail != nullptr) saved_tail->next = nullptr;
    zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, shown);
  }
  Typenam *tn = static_cast<Typenam *>(lfirst(l));
  Domain dom;
  if (parse_typenam(thd->db_id, tn, dom).type == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, shown);
  return tn;
}

void parse_collect_prepare_dep_obj(Query *q, int db_id, int obj_id, bool is_table) {
  if (q == nullptr || q->prepare_type == PREP_DIRECT) return;
  Query *owner = q->parent != nullptr ? q->parent : q;
  const int64_t key = dep_obj_key(db_id, obj_id, is_table);
  XVector<int64_t> &deps = owner->dep_objects;
  for (int i = 0; i < deps.count; i++)
    if (deps[i] == key) return;
  deps.add(key);
}
