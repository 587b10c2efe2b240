// Column defaults and NOT NULL: see col_default.h.
#include "catalog/col_default.h"

#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/schobj_iface.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "catalog/parse_expr_iface.h"
#include "catalog/plan_expr_iface.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/cast_funcs.h"
#include "types/system/rowver_type.h"
#include "types/system/sys_ids.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kErrNoType = 406;     // the column type of a default does not resolve
constexpr int kErrBadDefault = 407; // a default that does not fit its column
constexpr uint8_t kSetMark = 0x02;  // second flag byte: the cell is assigned

Table *sys_columns() {
  Table *t = get_sys_table(0, "SYS_COLUMNS");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_COLUMNS");
  return t;
}

// A cursor on the SYS_COLUMNS row (TABLE_ID, COL_NO) of database db.
CScan *column_cursor(int db, int table_id, int col_no, bool for_update) {
  ZPVar id = cata_int_key(table_id), no = cata_int_key(col_no);
  CScan *s = cscan_new(curr_mem(), db, sys_columns(), "TABLE_ID", &id, for_update);
  s->add_key("COL_NO", &no);
  return s;
}

// A record of SYS_COLUMNS' columns that frees the cells it set when it
// goes out of scope (the cursor's update copies what it stores).
struct ColRec {
  Table *t;
  Record *r;
  explicit ColRec(Table *tab) : t(tab), r(make_record(curr_mem(), tab->field_num)) {}
  ~ColRec() {
    for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
    mc_free(r);
  }
  ColRec(const ColRec &) = delete;
  ColRec &operator=(const ColRec &) = delete;
};

// Frees a value cell when the scope ends.
struct CellFree {
  ZPVar *v;
  ~CellFree() { var_free(v); }
};

// Whether the node of a default is a sub-query as a whole.
bool is_subquery(const Node *n) { return n != nullptr && n->tag == T_SubLinkNode; }

// Workspace bytes handed to the evaluation of a default: a default is a
// single expression without operators of its own, so only the nodes that
// keep per-call state (IN lists and the like) use it.
constexpr int kDefaultWs = 512;

}  // namespace

int set_field_not_null(int db, int table_id, int col_no, bool not_null) {
  CScanHold s(column_cursor(db, table_id, col_no, true));
  if (!s->begin() || !s->next()) return 1;
  ColRec rec(s->table);
  set_field_bool(rec.r, rec.t, "NOT_NULL", not_null ? 1 : 0);
  s->update(rec.r);
  return 1;
}

// Contract: DEF_VAL takes the text (null: NULL). ON NULL compared with the
// row's current ON_NULL: switched on sets NOT_NULL and ON_NULL; switched off
// clears NOT_NULL, also one declared apart, and ON_NULL; any other change
// of the setting is written as it is.
int set_field_def_val(int db, int table_id, int col_no, const char *text, signed char on_null) {
  CScanHold s(column_cursor(db, table_id, col_no, true));
  if (!s->begin() || !s->next()) return 1;
  const int8_t cur = cata_test_null(s.get(), "ON_NULL") ? 0 : get_field_i1(s.get(), "ON_NULL");
  ColRec rec(s->table);
  set_field_str(rec.r, rec.t, "DEF_VAL", text);
  if (cur == 0 && on_null != 0) {
    set_field_bool(rec.r, rec.t, "NOT_NULL", 1);
    set_field_i1(rec.r, rec.t, "ON_NULL", on_null);
  } else if (cur != 0 && on_null == 0) {
    set_field_bool(rec.r, rec.t, "NOT_NULL", 0);
    set_field_i1(rec.r, rec.t, "ON_NULL", 0);
  } else if (cur != on_null) {
    set_field_i1(rec.r, rec.t, "ON_NULL", on_null);
  }
  s->update(rec.r);
  return 1;
}

char *get_field_def_val(int db, int table_id, int col_no) {
  CScanHold s(column_cursor(db, table_id, col_no, false));
  if (!s->begin() || !s->next()) return nullptr;
  if (cata_test_null(s.get(), "DEF_VAL")) return nullptr;
  const char *v = get_field_str(s.get(), "DEF_VAL");
  return v != nullptr ? mc_strdup(curr_mem(), v) : nullptr;
}

Query *default_expr_query() {
  auto *q = static_cast<Query *>(mc_alloc0(curr_mem(), sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  return q;
}

// Contract: a sub-query as the whole expression raises 1283; the expression
// is analysed in an empty query, where parameter placeholders raise 1271;
// the printed text names the default in 407. The column type must resolve
// (406 with the name as written) and the expression must cast to it (any
// failure of the cast: 407). A constant default is planned from its text
// and evaluated; a NULL value raises 407.
Expr *check_default_expr(int db, Typenam *tn, Node *expr) {
  if (expr == nullptr) return nullptr;
  if (is_subquery(expr)) zp_raise(ZP_ERROR, ERR_SYS_19245);
  Query *q = default_expr_query();
  Expr *e = cat_parse_expr(q, expr);
  if (q->params != nullptr || q->param_count > 0) zp_raise(ZP_ERROR, ERR_TAB_5265);
  char *text = strof(expr);
  Domain dom{};
  DType dt = cat_parse_typenam(db, tn, dom);
  if (dt.type == nullptr) zp_raise(ZP_ERROR, kErrNoType, tn != nullptr && tn->name != nullptr ? tn->name : "");
  if (e != nullptr && (e->type == nullptr || e->type->type_id != dt.type->type_id)) {
    try {
      e = cat_cast_expr(e, dt.type, -1);
    } catch (const ZPEx &ex) {
      if (ex.level > ZP_ERROR) throw;
      zp_raise(ZP_ERROR, kErrBadDefault, text);
    }
  }
  if (e != nullptr && e->tag == T_ExprConst) {
    Eval *ev = parse_default_val(curr_mem(), text, dt.type, tn->type_mod);
    if (ev == nullptr) zp_raise(ZP_ERROR, kErrBadDefault, text);
    ZPVar v{};
    CellFree vf{&v};
    alignas(16) char ws[kDefaultWs] = {};
    compute_expr(ev, &v, ws);
    if (var_is_null(&v)) zp_raise(ZP_ERROR, kErrBadDefault, text);
  }
  return e;
}

char *default_to_str(Node *node, Expr *analysed) {
  if (analysed != nullptr && analysed->tag == T_ExprConst && analysed->type != nullptr &&
      analysed->type->type_id == TID_BOOL)
    return strof(reinterpret_cast<Node *>(analysed));
  return strof(node);
}

// Contract: "SELECT <text>;" is parsed as a stored text; no statement gives
// null. The first statement is analysed as a direct SELECT; a sub-query in
// it raises 1283. Its first target, cast to type with the scale word when a
// type is given, is planned in ctx.
Eval *parse_default_val(MemCtx *ctx, char *text, TType *type, int scale) {
  if (text == nullptr) return nullptr;
  static constexpr char kHead[] = "SELECT ";
  const size_t n = std::strlen(text);
  char *sql = static_cast<char *>(mc_alloc(curr_mem(), sizeof kHead + n + 1));
  std::memcpy(sql, kHead, sizeof kHead - 1);
  std::memcpy(sql + sizeof kHead - 1, text, n);
  std::memcpy(sql + sizeof kHead - 1 + n, ";", 2);
  List *stmts = parse_str(sql, 0, PARSE_STR_STMTS);
  mc_free(sql);
  if (stmts == nullptr || lfirst(stmts) == nullptr) return nullptr;
  Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(stmts)), PREP_DIRECT, nullptr);
  if (q == nullptr || q->targets == nullptr) return nullptr;
  if (q->sublinks != nullptr) zp_raise(ZP_ERROR, ERR_SYS_19245);
  auto *e = static_cast<Expr *>(lfirst(q->targets));
  if (type != nullptr) e = cat_cast_expr(e, type, scale);
  return plan_expr(ctx, e);
}

// Contract, decided in this order for column col:
//  1. a deleted column keeps its cell, marked;
//  2. the label column takes the session's label;
//  3. a default expression is evaluated into the cell;
//  4. with auto_set_timestamp, a column with a timestamp kind takes the
//     server clock in microseconds;
//  5. a serial column takes the next value of its sequence (BIGINT as it
//     is, NUMERIC converted, other types its low 32 bits);
//  6. a ROWVERSION column takes the writing transaction's id;
//  7. a nullable column becomes NULL (what the cell owned is freed);
//  8. a NOT NULL column is left untouched and unmarked.
// Every decided cell gets the set mark.
void get_default_val(Table *t, Record *rec, int col) {
  Field &f = t->fields[col];
  ZPVar *cell = &rec->cols[col];
  if (f.deleted) {
    cell->flags2 |= kSetMark;
    return;
  }
  if (f.zls_pid != 0) {
    uint64_t label = session_label();
    var_free(cell);
    *cell = ZPVar{};
    std::memcpy(cell->val.bytes, &label, 8);
    cell->len = 8;
    cell->flags = VAR_NOTNULL;
  } else if (f.def_val != nullptr) {
    var_clear(cell);
    alignas(16) char ws[kDefaultWs] = {};
    compute_expr(f.def_val, cell, ws);
  } else if (auto_set_timestamp && f.timestamp_t != 'n' && f.timestamp_t != 0) {
    var_free(cell);
    *cell = ZPVar{};
    const int64_t now = sys_time_us;
    std::memcpy(cell->val.bytes, &now, 8);
    cell->len = 8;
    cell->flags = VAR_NOTNULL;
  } else if (f.is_serial) {
    const int64_t next = get_next_seq_val(f.seq);
    const int32_t tid = f.type != nullptr ? f.type->type_id : 0;
    var_free(cell);
    *cell = ZPVar{};
    if (tid == TID_NUM) {
      ZPVar src{};
      std::memcpy(src.val.bytes, &next, 8);
      src.len = 8;
      src.flags = VAR_NOTNULL;
      i8_to_num(&src, f.scale, cell);
    } else if (tid == TID_I8) {
      std::memcpy(cell->val.bytes, &next, 8);
      cell->len = 8;
      cell->flags = VAR_NOTNULL;
    } else {
      const auto low = static_cast<int32_t>(next);
      std::memcpy(cell->val.bytes, &low, 4);
      cell->len = 4;
      cell->flags = VAR_NOTNULL;
    }
  } else if (f.type != nullptr && f.type->type_id == TID_ROWVER) {
    // Read now, as the row is written: the id of the writing transaction.
    var_free(cell);
    *cell = ZPVar{};
    rowver_set(cell, sys_id_calls.trans_id());
  } else if (!f.not_null) {
    var_free(cell);
    *cell = ZPVar{};
  } else {
    return;
  }
  cell->flags2 |= kSetMark;
}
