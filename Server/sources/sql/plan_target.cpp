// Output targets; see plan_target.h.
#include "sql/plan_target.h"

#include <cstdio>
#include <cstring>

#include "catalog/schema.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "catalog/plan_expr_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/eval_nodes.h"
#include "parser/expr_names.h"
#include "parser/relation.h"
#include "parser/sql_print.h"

namespace {

constexpr int32_t kRowidModifier = 24;

// The pointer, not the length, tells an absent string from an empty one: null gives null, while ""
// gives a one-byte copy that also has length 0. The length leaves out the terminator, which is
// copied too.
char *copy_text(MemCtx *ctx, const char *s, int16_t *len) {
  if (s == nullptr) {
    *len = 0;
    return nullptr;
  }
  const size_t n = std::strlen(s);
  char *c = static_cast<char *>(mc_alloc(ctx, n + 1));
  std::memcpy(c, s, n + 1);
  *len = static_cast<int16_t>(n);
  return c;
}

// The counter moves only when a name is made, so the numbers count unnamed targets, not positions:
// for A, 1+1, B, 2+2 the second target is EXPR1 and the fourth EXPR2. The text is built in a local
// buffer, so the copy in ctx is what outlives the call.
const char *numbered_name(MemCtx *ctx, int &counter) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "EXPR%d", counter++);
  int16_t len;
  return copy_text(ctx, buf, &len);
}

// A thread without a connection counts as not asking.
bool schema_names_asked() {
  Thd *thd = curr_thd();
  return thd->conn != nullptr && thd->conn->return_schema;
}

int count_visible(List *targets) {
  int n = 0;
  foreach_cell(c, targets) {
    auto *e = static_cast<Expr *>(lfirst(c));
    // This pass runs before anything is allocated, and it lets the loop in build_targets read each
    // entry's flags without a null test of its own.
    if (e == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
    if (!(e->tflags & EXPR_TF_HIDDEN)) n++;
  }
  return n;
}

void check_result_type(Expr *e) {
  if (e->type == nullptr) zp_raise(ZP_ERROR, ERR_TARGET_TYPE, strof(reinterpret_cast<Node *>(e)));
}

// Both builders: the visible targets in list order, with or without their
// Evals and output operations.
Target *build_targets(MemCtx *ctx, List *targets, int *count, bool with_values) {
  const int visible = count_visible(targets);
  // Zeroed memory supplies the closing record and leaves the Eval, output and udt fields null
  // where they are not set. With three entries, one of them hidden, three records are allocated
  // and count becomes 2.
  auto *arr = static_cast<Target *>(mc_alloc0(ctx, sizeof(Target) * (visible + 1)));
  int i = 0, counter = 1;
  foreach_cell(c, targets) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->tflags & EXPR_TF_HIDDEN) continue;
    Target &t = arr[i];
    if (with_values) t.value = plan_expr(ctx, e);
    // Must come before the reads of e->type below, which have no null test.
    check_result_type(e);
    if (with_values) t.output = e->type->output;
    build_target_name(ctx, e, t, counter);
    build_target_other_info(e, t);
    if (with_values && (e->type->type_id == TID_OBJECT || e->type->type_id == TID_VARRAY ||
                        e->type->type_id == TID_NTABLE)) {
      t.udt = e->type;
      // Saved before the next line replaces value with the rebuilding Eval that wraps it.
      t.flat_value = t.value;
      t.value = make_udt_val(ctx, t.value, e->type->udt_id);
    }
    i++;
  }
  *count = i;
  return arr;
}

}  // namespace

// build_target_name: a column reference is named by its column (else by
// get_expr_name, an empty name numbered EXPRn) and keeps its select-list
// alias; any other expression is named by its alias, ROWNUM or EXPRn.
void build_target_name(MemCtx *ctx, Expr *e, Target &t, int &counter) {
  const char *schema = nullptr, *table = nullptr, *column = nullptr, *alias = nullptr;
  if (e->tag == T_ExprAttr) {
    auto *a = reinterpret_cast<ExprAttr *>(e);
    if (a->schema_id != 0 && schema_names_asked()) schema = get_schema_name(curr_thd()->db_id, a->schema_id);
    table = a->rel_name;
    column = a->col_name;
    if (column == nullptr) column = get_expr_name(e, true);
    // Only an empty name is numbered; if get_expr_name gives null, the column name stays null.
    if (column != nullptr && column[0] == '\0') column = numbered_name(ctx, counter);
    alias = e->name;
  } else if (e->name != nullptr && e->name[0] != '\0') {
    column = e->name;
  } else {
    column = e->tag == T_ExprRownum ? "ROWNUM" : numbered_name(ctx, counter);
  }
  fill_target_info(ctx, &t, schema, table, column, alias);
}

// fill_target_info: the copies, and the joined name ".S.T.C%A" without its
// first character.
void fill_target_info(MemCtx *ctx, Target *t, const char *schema, const char *table, const char *column,
                      const char *alias) {
  t->schema_name = copy_text(ctx, schema, &t->schema_len);
  t->table_name = copy_text(ctx, table, &t->table_len);
  t->col_name = copy_text(ctx, column, &t->col_len);
  t->alias = copy_text(ctx, alias, &t->alias_len);
  // The lengths were set by the four copies above. The 5 covers four separators and the
  // terminator: S, T, C and A need 4 + 5 = 9 bytes for ".S.T.C%A".
  const size_t n = t->schema_len + t->table_len + t->col_len + t->alias_len + 5;
  char *buf = static_cast<char *>(mc_alloc0(ctx, n));
  size_t pos = 0;
  auto put = [&](char sep, const char *s, int16_t len) {
    if (s == nullptr) return;
    buf[pos++] = sep;
    std::memcpy(buf + pos, s, len);
    pos += len;
  };
  put('.', t->schema_name, t->schema_len);
  put('.', t->table_name, t->table_len);
  put('.', t->col_name, t->col_len);
  put('%', t->alias, t->alias_len);
  buf[pos] = '\0';
  // With no names at all the buffer holds just the terminator, so skipping a character would step
  // past it. Otherwise the result points one byte into its allocation.
  t->joined_name = pos > 0 ? buf + 1 : buf;
}

// build_target_other_info: the expression's type and flag word; a base-table
// column adds its definition's bits and declared scale or length, ROWID has
// modifier 24 and 0xC3, other pseudo columns no modifier; any other
// expression keeps a positive type modifier.
void build_target_other_info(Expr *e, Target &t) {
  t.type_id = e->type != nullptr ? e->type->type_id : 0;
  t.typmod = -1;
  t.flags = e->tflags;
  if (e->tag == T_ExprAttr) {
    auto *a = reinterpret_cast<ExprAttr *>(e);
    if (a->rel != nullptr && a->rel->tag == T_RTable) {
      Table *tab = static_cast<RTable *>(a->rel)->object;
      if (a->col_no == PSEUDO_ROWID) {
        t.typmod = kRowidModifier;
        // Added to the expression's own flags: 0x01 | 0x02 | 0xC0 gives 0xC3.
        t.flags |= TGT_F_STORED | TGT_F_NOT_NULL | TGT_F_ROWID;
      } else if (a->col_no >= 0 && tab != nullptr && a->col_no < tab->field_num) {
        const Field &f = tab->fields[a->col_no];
        t.flags |= TGT_F_STORED;
        if (f.not_null) t.flags |= TGT_F_NOT_NULL;
        if (f.is_pkey) t.flags |= TGT_F_PKEY;
        if (f.is_serial) t.flags |= TGT_F_SERIAL;
        if (f.timestamp_t != 0 && f.timestamp_t != 'n') t.flags |= TGT_F_TIMESTAMP;
        if (f.type != nullptr && f.type->is_large) t.flags |= TGT_F_LOB;
        if (f.varying) t.flags |= TGT_F_VARYING;
        // Taken as it is, even when zero or negative, unlike the positive-only rule at the end.
        t.typmod = f.scale;
      }
      // A base-table column leaves here, so the expression's own modifier is not consulted for it.
      // Columns of other relations fall through.
      return;
    }
  }
  if (e->typmod > 0) t.typmod = e->typmod;
}

Target *plan_targets(MemCtx *ctx, List *targets, int *count) { return build_targets(ctx, targets, count, true); }

// Plans no expression, yet shares the loop and the counter's start with plan_targets, so both
// number the unnamed targets alike.
Target *get_target_out_infos(MemCtx *ctx, List *targets, int *count) {
  return build_targets(ctx, targets, count, false);
}
