// ALTER TABLE DROP / ENABLE / DISABLE CONSTRAINT (see the header).
#include "sql/ddl_alter_cons.h"
#include "sql/ddl_row_walk.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/col_default.h"
#include "catalog/cons.h"
#include "catalog/cons_check.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/idx_ddl.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/iot_table.h"
#include "catalog/modi_iface.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/iotscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "storage/btidx.h"
#include "storage/record.h"
#include "txn/glock.h"

namespace {

constexpr auto kErrAcSysTab = static_cast<ZPErrNo>(402);       // cannot alter a system table
constexpr auto kErrAcNotNullKey = static_cast<ZPErrNo>(413);   // NOT NULL of a key column
constexpr auto kErrAcNoCons = static_cast<ZPErrNo>(414);       // constraint %s does not exist
constexpr auto kErrAcCheck = static_cast<ZPErrNo>(366);        // a row breaks a CHECK
constexpr int kAcActAlter = 26;                                // privilege action: alter
constexpr int kAcModiAlter = 9;                                // change capture: ALTER
constexpr int kAcNoticeChanged = 26;                           // DDL notice: definition changed
constexpr int kAcMaxWaitMs = 300000;                           // longest WAIT n

Table *ac_cons_tab() {
  Table *t = get_sys_table(0, "SYS_CONSTRAINTS");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");
  return t;
}

CScan *ac_cursor(int db, int table_id) {
  ZPVar key = cata_int_key(table_id);
  return cscan_new(curr_mem(), db, ac_cons_tab(), "TABLE_ID", &key, true);
}

// Contract: opening and refusals shared by both handlers, in the order
// 191, 402, 403, then (enable only) 168. ENABLE/DISABLE ask for the table's
// object lock exclusively again; DROP relies on the dispatcher's locks.
Table *ac_open(AlterTableStmt *stmt, bool enable) {
  Thd *thd = curr_thd();
  const char *name = stmt->table != nullptr ? stmt->table : "";
  Table *t = open_table(thd->db_id, name, enable ? LOCK_X : LOCK_NONE, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (t->is_sys) zp_raise(ZP_ERROR, kErrAcSysTab, name);
  if (t->temp_type == 1 || t->table_type == TAB_LOG) zp_raise(ZP_ERROR, ERR_TEMP_TAB_CHANGE, name);
  if (enable && !sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kAcActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  return t;
}

// Contract: pass 1. Each constraint row of the table takes the first
// statement name equal to its CONS_NAME (catalog name rule) off the list;
// a name written twice is thus left once. Names left over raise 414 with
// every one of them quoted as an identifier, joined by "," in statement
// order. Returns the names found; nothing is changed.
std::vector<const char *> ac_found_names(int db, int table_id, List *names) {
  std::vector<const char *> left;
  foreach_cell(c, names) left.push_back(static_cast<const char *>(lfirst(c)));
  std::vector<const char *> found;
  {
    CScanHold s(ac_cursor(db, table_id));
    if (s->begin()) {
      while (s->next() && !left.empty()) {
        const char *cn = get_field_str(s.get(), "CONS_NAME");
        for (size_t i = 0; i < left.size(); i++) {
          if (cn == nullptr || !cata_name_eq(left[i], cn)) continue;
          found.push_back(left[i]);
          left.erase(left.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }
  if (left.empty()) return found;
  std::string missing;
  for (const char *n : left) {
    std::string buf(3 * std::strlen(n) + 3, '\0');
    if (!missing.empty()) missing += ',';
    missing += std_name(n, buf.data());
  }
  zp_raise(ZP_ERROR, kErrAcNoCons, missing.c_str());
}

bool ac_is_found(const std::vector<const char *> &found, const char *name) {
  if (name == nullptr) return false;
  for (const char *f : found)
    if (cata_name_eq(f, name)) return true;
  return false;
}

// The in-memory record of kind kind named name on t's list, or null.
Constraint *ac_mem_cons(Table *t, int kind, const char *name) {
  foreach_cell(c, t->constraints) {
    auto *k = static_cast<Constraint *>(lfirst(c));
    if (k != nullptr && k->kind == kind && k->name != nullptr && cata_name_eq(k->name, name)) return k;
  }
  return nullptr;
}

// The index of t whose key-list text is keys (key texts compare without
// regard to letter case): one of the table's indexes, or the organising
// index of an index-organised table, which is not on that list; null when
// none.
Index *ac_key_index(Table *t, const char *keys) {
  if (keys == nullptr) return nullptr;
  if (Index *x = find_index_by_keys(t, keys)) return x;
  if (t->table_type != TAB_IOT || t->primary == nullptr) return nullptr;
  char *text = index_key2str(t->primary);
  const bool eq = text != nullptr && strcasecmp(text, keys) == 0;
  mc_free(text);
  return eq ? t->primary : nullptr;
}

// Contract: before a disabled key constraint becomes unique again, its
// index x must not hold two rows with one key: every stored row's key is
// counted in x (NULL keys conflict with nothing) and a count above 1 raises
// 12. An index that is still unique has kept its keys distinct and is not
// read. A key over an expression cannot be probed from a row (245).
void ac_check_dup_keys(Table *t, Index *x) {
  if (x->is_unique) return;
  std::vector<int> cols(static_cast<size_t>(x->key_num));
  for (int i = 0; i < x->key_num; i++) {
    if (x->fields[i].func_expr != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    cols[static_cast<size_t>(i)] = x->fields[i].field_no;
  }
  const bool iot = t->table_type == TAB_IOT && x == t->primary;
  ddl_each_row(t, cols, [&](Record *rec) {
    const int held = iot ? iot_check_unique(x, rec, cols.data(), x->key_num, 0)
                         : btidx_check_unique(x, rec, cols.data(), cols.data(), x->key_num, 0);
    if (held > 1) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
  });
}

// Contract: before a disabled CHECK or foreign key is enabled again, every
// stored row must pass it as an inserted row would: a false condition
// raises 366, a row without its parent 233 (a parent table of a kind
// without probes: 232). The in-memory record the table loaded for the
// constraint (kept while disabled) does the check; none, or a condition
// that no longer analyses, leaves nothing to check.
void ac_check_rows(Table *t, char type, const char *name) {
  if (type == 'C') {
    Constraint *c = ac_mem_cons(t, CONS_CHECK, name);
    if (c == nullptr || check_of(c)->cond == nullptr) return;
    CheckCons *k = check_of(c);
    ddl_each_row(t, std::vector<int>(k->cols, k->cols + k->col_num), [&](Record *rec) {
      if (!check_val(c, t, rec, nullptr, 'i')) zp_raise(ZP_ERROR, kErrAcCheck);
    });
    return;
  }
  if (type == 'F') {
    Constraint *c = ac_mem_cons(t, CONS_FKEY, name);
    if (c == nullptr) return;
    CheckFKey *f = fkey_of(c);
    // The key's columns once it is linked (a key that refers to its own
    // table also compares the referenced ones); before, every column.
    std::vector<int> cols;
    if (fkey_index(f) != nullptr) {
      cols.assign(f->cols, f->cols + f->col_num);
      if (f->ref_table_id == t->obj_id) cols.insert(cols.end(), f->ref_cols, f->ref_cols + f->col_num);
    }
    DdlFkSeen seen;
    ddl_each_row(t, cols, [&](Record *rec) {
      if (!ddl_check_fkey_seen(seen, c, t, rec)) zp_raise(ZP_ERROR, ERR_CONSTRAINT);
    });
  }
}

// Sets ENABLE of the cursor's current row.
void ac_set_enable(CScan *s, bool enable) {
  Table *ct = ac_cons_tab();
  Record *rec = make_record(curr_mem(), ct->field_num);
  set_field_bool(rec, ct, "ENABLE", enable ? 1 : 0);
  s->update(rec);
  mc_free(rec);
}

// The column a NOT NULL row's DEFINE names: the text is the quoted column
// name (a bare name reads alike); -1 when it is empty or names no column.
int ac_not_null_col(Table *t, char *define) {
  if (define == nullptr || define[0] == 0) return -1;
  std::string buf(std::strlen(define) + 1, '\0');
  int pos = 0;
  const char *name = next_token(define, &pos, buf.data());
  if (name == nullptr) return -1;
  const int col = get_field_no(t, name);
  return col >= 0 && col < t->field_num && !t->fields[col].deleted ? col : -1;
}

// Whether an open primary or unique index of t has column col among its
// keys.
bool ac_key_column(Table *t, int col) {
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!x->is_primary && !x->is_unique) continue;
    for (int i = 0; i < x->key_num; i++)
      if (x->fields[i].func_expr == nullptr && x->fields[i].field_no == col) return true;
  }
  return false;
}

// The referenced column list of a foreign key's DEFINE "(own)(referenced)"
// as a key text (quoted names joined by ","); empty when the text has no
// second group.
std::string ac_ref_keys(const char *define) {
  std::string out;
  if (define == nullptr) return out;
  std::string text(define);
  std::string buf(text.size() + 1, '\0');
  int pos = 0;
  int group = 0;
  while (const char *tok = next_token(text.data(), &pos, buf.data())) {
    if (std::strcmp(tok, "(") == 0) {
      group++;
      continue;
    }
    if (std::strcmp(tok, ")") == 0) {
      if (group == 2) break;
      continue;
    }
    if (group != 2) continue;
    std::string q(3 * std::strlen(tok) + 3, '\0');
    if (!out.empty()) out += ',';
    out += std_name(tok, q.data());
  }
  return out;
}

// The tables (other than t) whose foreign keys refer to the key text keys
// of t.
std::vector<int> ac_child_tables(Table *t, const char *keys) {
  std::vector<int> ids;
  ZPVar key = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, ac_cons_tab(), "REF_TABLE_ID", &key, false));
  if (!s->begin()) return ids;
  while (s->next()) {
    if (get_field_char(s.get(), "CONS_TYPE") != 'F') continue;
    const std::string ref = ac_ref_keys(get_field_str(s.get(), "DEFINE"));
    if (ref.empty() || cata_name_cmp(ref.c_str(), keys) != 0) continue;
    const int id = get_field_i4(s.get(), "TABLE_ID");
    if (id != t->obj_id && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// Contract: the referring tables whose foreign-key rows were changed here
// keep a cached definition with the old foreign key, which the dispatcher
// reloads only for the altered table: each cached one is closed (the
// dispatcher holds their object locks exclusively, so nobody uses them)
// and the other nodes are told to reload it.
void ac_close_children(int db, const std::vector<int> &ids) {
  for (int id : ids) {
    ZPDBObj *o = cache_get_obj(db, id);
    if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
    ddl_notify(db, id, kAcNoticeChanged, 0, nullptr);
  }
}

// Contract: deletes the foreign-key rows that still refer to the key text
// keys of t. drop_fk_constraints reaches the referring keys through the
// open primary or unique index; a key disabled before has none (its index
// was kept as an ordinary one or dropped), and its referring rows would
// outlive the key they name.
void ac_drop_ref_rows(Table *t, const char *keys) {
  ZPVar key = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, ac_cons_tab(), "REF_TABLE_ID", &key, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (get_field_char(s.get(), "CONS_TYPE") != 'F') continue;
    const std::string ref = ac_ref_keys(get_field_str(s.get(), "DEFINE"));
    if (!ref.empty() && cata_name_cmp(ref.c_str(), keys) == 0) s->remove();
  }
}

// Contract: drops the index behind a key constraint (key text define)
// without its constraint rows, which stay for the caller to keep (DISABLE)
// or delete (DROP). Dropping a primary or unique index deletes the key rows
// of its key text, so the open index is first made an ordinary one: its
// unique-key record leaves the table's list and its columns lose the
// primary-key mark, as the drop would do. Nothing when no index of the
// table has that key text.
void ac_drop_key_index(Table *t, const char *define) {
  Index *x = define != nullptr ? find_index_by_keys(t, define) : nullptr;
  if (x == nullptr) return;
  if (x->is_primary || x->is_unique) {
    remove_index_cons(t, x);
    if (x->is_primary)
      for (int i = 0; i < x->key_num; i++) {
        const IdxField &f = x->fields[i];
        if (f.func_expr == nullptr && f.field_no >= 0 && f.field_no < t->field_num)
          t->fields[f.field_no].is_pkey = false;
      }
    x->is_primary = false;
    x->is_unique = false;
  }
  drop_uk_index(t, define);
}

// The change-capture record of the statement, for a table registered itself.
void ac_ship(Table *t) {
  if ((t->modi_flags & 1) == 0) return;
  modi_send_ddl(kAcModiAlter, t->db_id, t->schema_id, OBJ_TABLE, t->obj_id, curr_thd()->stmt_text, nullptr, true);
}

// The statement's lock time-out: WAIT n above 0 gives n milliseconds
// (at most 300000), anything else the parameter ddl_timeout.
int ac_wait_ms(const AlterTableStmt *stmt) {
  return stmt->wait > 0 ? std::min(stmt->wait, kAcMaxWaitMs) : ddl_timeout;
}

// Contract: a foreign key of t switched on or off is also read by its
// referenced table, whose cached definition carries the key's delete and
// update actions with the old switch: an enabled key would still let the
// referenced table's deletes orphan t's rows. The dispatcher locks only t
// and the tables that refer to t, so the referenced table (not t itself) is
// locked exclusively here within the statement's time-out (874 when not
// granted; held to the end, so nobody loads it before the commit), its
// cached definition closed, and the other nodes told to reload it.
void ac_reload_referenced(AlterTableStmt *stmt, Table *t, int ref_id) {
  if (ref_id <= 0 || ref_id == t->obj_id) return;
  if (glock(tab_obj_lock_id(t->db_id, ref_id), LOCK_X, ac_wait_ms(stmt)) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  ZPDBObj *o = cache_get_obj(t->db_id, ref_id);
  if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
  ddl_notify(t->db_id, ref_id, kAcNoticeChanged, 0, nullptr);
}

// ENABLE or DISABLE of the cursor's current row of type type with DEFINE
// define (see ddl_enable_constraints).
void ac_enable_row(CScan *s, Table *t, AlterTableStmt *stmt, bool enable) {
  const char type = get_field_char(s, "CONS_TYPE");
  const bool was_enabled = get_field_bool(s, "ENABLE");
  char *define = get_field_str(s, "DEFINE");
  define = define != nullptr ? mc_strdup(curr_mem(), define) : nullptr;
  const char *cn = get_field_str(s, "CONS_NAME");
  const std::string name = cn != nullptr ? cn : "";
  const int ref_id = get_field_i4(s, "REF_TABLE_ID");
  const bool key = type == 'P' || type == 'U';
  Index *x = nullptr;
  if (enable && key) {
    x = ac_key_index(t, define);
    if (x == nullptr) zp_raise(ZP_ERROR, ERR_CONS_13095);
    if (!was_enabled) ac_check_dup_keys(t, x);
  } else if (enable && !was_enabled) {
    ac_check_rows(t, type, name.c_str());
  }
  ac_set_enable(s, enable);
  if (type == 'F' && was_enabled != enable) ac_reload_referenced(stmt, t, ref_id);
  if (!key) return;
  if (enable) {
    cata_set_index_type(t->db_id, static_cast<int>(x->index_id), type == 'P', true);
    return;
  }
  if (have_fk_depend(t->db_id, t->obj_id, define)) {
    if (stmt->cascade != 1) zp_raise(ZP_ERROR, ERR_CONS_13096);
    const std::vector<int> children = ac_child_tables(t, define);
    cata_enable_fk_constraints(t->db_id, t, define, false);
    ac_close_children(t->db_id, children);
  }
  if (stmt->keep_index != 0 || t->table_type == TAB_IOT)
    set_index_not_uk(t, define);
  else
    ac_drop_key_index(t, define);
}

// DROP of the cursor's current row (see ddl_drop_constraints).
void ac_drop_row(CScan *s, Table *t, AlterTableStmt *stmt) {
  const char type = get_field_char(s, "CONS_TYPE");
  char *define = get_field_str(s, "DEFINE");
  define = define != nullptr ? mc_strdup(curr_mem(), define) : nullptr;
  if (type == 'P' || type == 'U') {
    if (have_fk_depend(t->db_id, t->obj_id, define)) {
      if (stmt->cascade != 1) zp_raise(ZP_ERROR, ERR_DROP_REF_KEY);
      const std::vector<int> children = ac_child_tables(t, define);
      drop_fk_constraints(t->db_id, t, define);
      ac_drop_ref_rows(t, define);
      ac_close_children(t->db_id, children);
    }
    if (stmt->keep_index != 0 || t->table_type == TAB_IOT)
      set_index_not_uk(t, define);
    else
      ac_drop_key_index(t, define);
    s->remove();
    return;
  }
  if (type == 'N') {
    const int col = ac_not_null_col(t, define);
    if (col >= 0) {
      if (ac_key_column(t, col)) zp_raise(ZP_ERROR, kErrAcNotNullKey);
      set_field_not_null(t->db_id, t->obj_id, col, false);
    }
  }
  s->remove();
}

}  // namespace

// Contract: open and refuse (ac_open), find every name (pass 1, 414 before
// any change), then per matching row in cursor order: ENABLE sets the row
// enabled; a key finds its index by key text (1236), checks the stored keys
// for duplicates when it was disabled (12) and marks the index primary or
// unique; a disabled CHECK or foreign key first checks the stored rows (366,
// 233). DISABLE clears the row; a key disables the foreign keys that refer
// to it with CASCADE (1237 without), then keeps its index as an ordinary one
// (KEEP INDEX, no clause, or an index-organised table) or drops it.
void ddl_enable_constraints(AlterTableStmt *stmt) {
  const bool enable = stmt->alter_kind == ALT_ENABLE_CONS;
  Table *t = ac_open(stmt, true);
  const std::vector<const char *> found = ac_found_names(t->db_id, t->obj_id, stmt->constraints);
  {
    CScanHold s(ac_cursor(t->db_id, t->obj_id));
    if (s->begin()) {
      while (s->next()) {
        if (!ac_is_found(found, get_field_str(s.get(), "CONS_NAME"))) continue;
        ac_enable_row(s.get(), t, stmt, enable);
      }
    }
  }
  ac_ship(t);
}

// Contract: open and refuse (ac_open, no lock of its own), find every name
// (pass 1), then per matching row: a key drops the foreign keys that refer
// to it with CASCADE (415 without; also those of a key disabled before),
// keeps its index as an ordinary one (KEEP INDEX or an index-organised
// table) or drops it, and its row goes; a NOT NULL over a live column
// refuses a column of a primary or unique index (413), else clears the
// column's NOT_NULL; every other row is deleted. Then the table's
// dependency rows are rebuilt from what remains.
void ddl_drop_constraints(AlterTableStmt *stmt) {
  Table *t = ac_open(stmt, false);
  const std::vector<const char *> found = ac_found_names(t->db_id, t->obj_id, stmt->constraints);
  {
    CScanHold s(ac_cursor(t->db_id, t->obj_id));
    if (s->begin()) {
      while (s->next()) {
        if (!ac_is_found(found, get_field_str(s.get(), "CONS_NAME"))) continue;
        ac_drop_row(s.get(), t, stmt);
      }
    }
  }
  rebuild_tab_depends(t->db_id, t->owner_id, t->obj_id);
  ac_ship(t);
}
