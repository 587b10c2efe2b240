// SYS_CONSTRAINTS rows: registration, the duplicate test, removal, switches
// and look-ups. See cons_rows.h.
#include "catalog/cons_rows.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/col_default.h"
#include "catalog/cons.h"
#include "catalog/cons_load.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "storage/record.h"

namespace {

constexpr int kErrConsSameDef = 975;  // a constraint of that type and definition exists
constexpr int kErrRefTabMissing = 1136;  // the referenced table cannot be opened

// The generator state: the seed in the low 32 bits, the counter in the
// high 32 bits, changed together by one compare-and-swap.
std::atomic<uint64_t> name_state{37ull | (1ull << 32)};

Table *cons_tab() {
  Table *t = get_sys_table(0, "SYS_CONSTRAINTS");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");
  return t;
}

// A cursor on SYS_CONSTRAINTS with key col = v.
CScan *cons_cursor(int db, const char *col, int32_t v, bool for_update) {
  ZPVar key = cata_int_key(v);
  return cscan_new(curr_mem(), db, cons_tab(), col, &key, for_update);
}

bool text_eq(const char *a, const char *b) { return a != nullptr && b != nullptr && cata_name_cmp(a, b) == 0; }

// The name in double quotes (std_name) in the current memory context.
char *quoted(const char *name) {
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), 3 * std::strlen(name) + 3));
  return std_name(name, buf);
}

// The column name of an element of a foreign-key clause's column list.
const char *list_name(const void *n) {
  if (is_a(n, T_Ident)) return static_cast<const Ident *>(n)->name;
  if (is_a(n, T_String)) return strVal(static_cast<const Value *>(n));
  return "";
}

// "(" quoted names separated by "," ")" appended to out (a growing block of
// the current context).
void append_group(char *&out, size_t &len, List *names) {
  auto put = [&](const char *s) {
    size_t n = std::strlen(s);
    out = static_cast<char *>(mc_realloc(curr_mem(), out, len + n + 1));
    std::memcpy(out + len, s, n + 1);
    len += n;
  };
  put("(");
  bool first = true;
  foreach_cell(c, names) {
    if (!first) put(",");
    first = false;
    char *q = quoted(list_name(lfirst(c)));
    put(q);
    mc_free(q);
  }
  put(")");
}

// The referenced column list of a foreign-key text: what lies between the
// "(" that directly follows the first group and its closing ")", in the
// current memory context; null when the text has no second group.
char *ref_list_of(const char *define) {
  if (define == nullptr) return nullptr;
  // Walk the first group token by token so that parentheses inside quoted
  // names do not count.
  const char *p = define;
  bool in_quote = false;
  int groups = 0;
  const char *start = nullptr;
  for (; *p != 0; p++) {
    if (in_quote) {
      if (*p == '"') {
        if (p[1] == '"') {
          p++;
        } else {
          in_quote = false;
        }
      }
      continue;
    }
    if (*p == '"') {
      in_quote = true;
    } else if (*p == ')') {
      if (groups == 0) {
        if (p[1] != '(') return nullptr;
        start = p + 2;
        groups = 1;
        p++;
      } else {
        size_t n = static_cast<size_t>(p - start);
        char *out = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
        std::memcpy(out, start, n);
        out[n] = 0;
        return out;
      }
    }
  }
  return nullptr;
}

bool refers_to_keys(CScan *s, const char *keys) {
  if (get_field_char(s, "CONS_TYPE") != 'F') return false;
  char *list = ref_list_of(get_field_str(s, "DEFINE"));
  bool eq = text_eq(list, keys);
  mc_free(list);
  return eq;
}

// The names of a key text ("A","B"), unquoted, in the current context.
List *key_names(const char *keys) {
  List *names = nullptr;
  size_t n = std::strlen(keys);
  char *copy = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(copy, keys, n + 1);
  int pos = 0;
  for (;;) {
    char *buf = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    if (next_token(copy, &pos, buf) == nullptr) {
      mc_free(buf);
      break;
    }
    names = mc_lappend(curr_mem(), names, buf);
  }
  mc_free(copy);
  return names;
}

bool names_contain(List *names, const char *name) {
  foreach_cell(c, names) if (cata_name_eq(static_cast<const char *>(lfirst(c)), name)) return true;
  return false;
}

// The first row of the table named name, on a cursor of the caller.
bool seek_named(CScan *s, const char *name) {
  if (!s->begin()) return false;
  while (s->next())
    if (text_eq(get_field_str(s, "CONS_NAME"), name)) return true;
  return false;
}

}  // namespace

// ---- registration -----------------------------------------------------------------------

// Contract: one step of the shared seed (seed * 1103515245 + 12345, mod
// 2^32) in one atomic step that leaves this module's counter alone; the
// draw is bits 16 to 30 of the new seed.
unsigned name_rand_draw() {
  uint64_t old = name_state.load(std::memory_order_relaxed), next;
  do {
    uint32_t seed = static_cast<uint32_t>(old) * 1103515245u + 12345u;
    next = (old & 0xFFFFFFFF00000000ull) | seed;
  } while (!name_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return (static_cast<uint32_t>(next) >> 16) & 0x7FFFu;
}

void name_rand_reset(uint32_t seed) {
  uint64_t old = name_state.load(std::memory_order_relaxed);
  while (!name_state.compare_exchange_weak(old, (old & 0xFFFFFFFF00000000ull) | seed, std::memory_order_relaxed)) {
  }
}

// Contract: "CONS_S" then the draw, the low 32 bits of sys_time and the
// counter, all unsigned decimals; the seed step is seed * 1103515245 +
// 12345 (mod 2^32) and the draw bits 16 to 30 of the new seed; the counter
// is used, then incremented.
void gen_cons_name(char *buf) {
  uint64_t old = name_state.load(std::memory_order_relaxed), next;
  do {
    uint32_t seed = static_cast<uint32_t>(old) * 1103515245u + 12345u;
    uint32_t counter = static_cast<uint32_t>(old >> 32) + 1u;
    next = static_cast<uint64_t>(seed) | (static_cast<uint64_t>(counter) << 32);
  } while (!name_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
  unsigned draw = (static_cast<uint32_t>(next) >> 16) & 0x7FFFu;
  unsigned counter = static_cast<uint32_t>(old >> 32);
  std::snprintf(buf, 64, "%s_S%u%u%u", "CONS", draw, static_cast<unsigned>(static_cast<uint32_t>(sys_time)), counter);
}

// Contract: step 1 clears a pending error of a level above 1 (the test is
// reached after errors that a caller chose to pass over); the name test
// comes before the definition test.
bool check_exist_cons(int db, int table_id, int ref_table_id, const char *name, char type, const char *define) {
  Thd *thd = curr_thd();
  if (thd->err_level > 1) {
    thd->err_level = 0;
    thd->err_no = 0;
    thd->err_code = 0;
    thd->err_msg[0] = 0;
  }
  CScanHold s(cons_cursor(db, "TABLE_ID", table_id, false));
  if (!s->begin()) return false;
  while (s->next())
    if (get_field_char(s.get(), "CONS_TYPE") == type && text_eq(get_field_str(s.get(), "CONS_NAME"), name))
      zp_raise(ZP_ERROR, ERR_CONS_EXIST, name);
  CScanHold d(cons_cursor(db, "TABLE_ID", table_id, false));
  if (!d->begin()) return false;
  while (d->next()) {
    if (get_field_char(d.get(), "CONS_TYPE") != type) continue;
    if (ref_table_id > 0 && get_field_i4(d.get(), "REF_TABLE_ID") != ref_table_id) continue;
    if (!text_eq(get_field_str(d.get(), "DEFINE"), define)) continue;
    const char *existing = get_field_str(d.get(), "CONS_NAME");
    zp_raise(ZP_ERROR, kErrConsSameDef, existing != nullptr ? existing : "", name);
  }
  return false;
}

void reg_constraint(int db, int table_id, const char *name, char type, const char *define) {
  char gen[64];
  if (name == nullptr) {
    gen_cons_name(gen);
    name = gen;
  }
  check_exist_cons(db, table_id, -1, name, type, define);
  Table *t = cons_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  char letter[2] = {type, 0};
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "TABLE_ID", table_id);
  set_field_str(rec, t, "CONS_NAME", name);
  set_field_char(rec, t, "CONS_TYPE", letter);
  set_field_str(rec, t, "DEFINE", define);
  set_field_bool(rec, t, "ENABLE", 1);
  set_field_bool(rec, t, "VALID", 1);
  set_field_bool(rec, t, "IS_SYS", 0);
  insert_table_row(t, rec, 0);
  mc_free(rec);
}

// Contract: the steps run in this order: the referenced table (1136,
// 1235), the definition text, the match letter, the action letters (update
// first; 229), the system table (191), the generated name and the
// duplicate test, the row, the dependency.
void reg_fkconstraint(int db, int owner, int, int table_id, FkConstraint *f) {
  Table *ref = open_table(db, f->ref_table != nullptr ? f->ref_table : "", LOCK_S, -1);
  if (ref == nullptr) zp_raise(ZP_ERROR, kErrRefTabMissing, f->ref_table != nullptr ? f->ref_table : "");
  if (ref->temp_type != 0) zp_raise(ZP_ERROR, ERR_TAB_5257);
  const int32_t ref_id = ref->obj_id, ref_owner = ref->owner_id;
  char *define = nullptr;
  size_t len = 0;
  append_group(define, len, f->fk_cols);
  append_group(define, len, f->ref_cols);
  char match[2] = {fk_match_letter(f->match_type), 0};
  char upd[2] = {fk_action_letter((f->actions >> 4) & 0xF), 0};
  if (upd[0] == 0) zp_raise(ZP_ERROR, ERR_FK_ON_UPDATE);
  char del[2] = {fk_action_letter(f->actions & 0xF), 0};
  if (del[0] == 0) zp_raise(ZP_ERROR, ERR_FK_ON_UPDATE);
  Table *t = cons_tab();
  char gen[64];
  const char *name = f->name;
  if (name == nullptr) {
    gen_cons_name(gen);
    name = gen;
  }
  check_exist_cons(db, table_id, ref_id, name, 'F', define);
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "TABLE_ID", table_id);
  set_field_str(rec, t, "CONS_NAME", name);
  set_field_i4(rec, t, "REF_TABLE_ID", ref_id);
  set_field_char(rec, t, "CONS_TYPE", "F");
  set_field_char(rec, t, "MATCH_TYPE", match);
  set_field_bool(rec, t, "DEFERRABLE", f->deferrable ? 1 : 0);
  set_field_bool(rec, t, "INITDEFERRED", f->init_deferred ? 1 : 0);
  set_field_char(rec, t, "UPDATE_ACTION", upd);
  set_field_char(rec, t, "DELETE_ACTION", del);
  set_field_str(rec, t, "DEFINE", define);
  set_field_bool(rec, t, "ENABLE", 1);
  set_field_bool(rec, t, "VALID", 1);
  insert_table_row(t, rec, 0);
  mc_free(rec);
  mc_free(define);
  if (ref_id >= 1) reg_depend(db, OBJ_TABLE, ref_owner, ref_id, OBJ_TABLE, owner, table_id);
}

// ---- single rows --------------------------------------------------------------------------

void drop_cons_def(int db, int table_id, const char *name) {
  CScanHold s(cons_cursor(db, "TABLE_ID", table_id, true));
  if (seek_named(s.get(), name)) s->remove();
}

void set_cons_valid(int db, int table_id, const char *name, bool valid) {
  CScanHold s(cons_cursor(db, "TABLE_ID", table_id, true));
  if (!seek_named(s.get(), name)) return;
  Table *t = cons_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_bool(rec, t, "VALID", valid ? 1 : 0);
  s->update(rec);
  mc_free(rec);
}

char *get_check_define(int db, int table_id, const char *name) {
  CScanHold s(cons_cursor(db, "TABLE_ID", table_id, false));
  if (!seek_named(s.get(), name)) return nullptr;
  const char *d = get_field_str(s.get(), "DEFINE");
  return d != nullptr ? mc_strdup(curr_mem(), d) : nullptr;
}

char *get_puk_cons_name(int db, int table_id, char *keys) {
  CScanHold s(cons_cursor(db, "TABLE_ID", table_id, false));
  if (!s->begin()) return nullptr;
  while (s->next()) {
    char type = get_field_char(s.get(), "CONS_TYPE");
    if (type != 'P' && type != 'U') continue;
    if (!text_eq(get_field_str(s.get(), "DEFINE"), keys)) continue;
    const char *n = get_field_str(s.get(), "CONS_NAME");
    return n != nullptr ? mc_strdup(curr_mem(), n) : nullptr;
  }
  return nullptr;
}

// ---- a dropped column ---------------------------------------------------------------------

// Contract: over the table's rows, with Q the column's quoted name:
// 'C' goes when its analysed condition reads the column (when the text no
// longer analyses, when it holds "(" Q ")"); 'N' goes when its DEFINE is Q,
// clearing the column's NOT_NULL; 'P' and 'U' go when one of their key
// names is the column, 'P' clearing NOT_NULL; 'F' and 'D' stay.
void check_invalid_cons(Table *t, const char *col_name) {
  if (t == nullptr || col_name == nullptr) return;
  const int col_no = get_field_no(t, col_name);
  char *q = quoted(col_name);
  size_t ql = std::strlen(q);
  char *paren_q = static_cast<char *>(mc_alloc(curr_mem(), ql + 3));
  paren_q[0] = '(';
  std::memcpy(paren_q + 1, q, ql);
  paren_q[ql + 1] = ')';
  paren_q[ql + 2] = 0;
  CScanHold s(cons_cursor(t->db_id, "TABLE_ID", t->obj_id, true));
  if (!s->begin()) return;
  while (s->next()) {
    const char type = get_field_char(s.get(), "CONS_TYPE");
    const char *define = get_field_str(s.get(), "DEFINE");
    if (define == nullptr) continue;
    switch (type) {
      case 'C': {
        int reads = col_no >= 0 ? check_reads_column(t, define, col_no) : -1;
        if (reads == 1 || (reads < 0 && std::strstr(define, paren_q) != nullptr)) s->remove();
        break;
      }
      case 'N':
        if (text_eq(define, q)) {
          s->remove();
          if (col_no >= 0) set_field_not_null(t->db_id, t->obj_id, col_no, false);
        }
        break;
      case 'P':
      case 'U': {
        List *names = key_names(define);
        bool hit = names_contain(names, col_name);
        freeListD(names);
        if (!hit) break;
        s->remove();
        if (type == 'P' && col_no >= 0) set_field_not_null(t->db_id, t->obj_id, col_no, false);
        break;
      }
      default: break;
    }
  }
}

// ---- removal --------------------------------------------------------------------------------

namespace {

void remove_rows(int db, const char *col, int table_id, bool fk_only) {
  CScanHold s(cons_cursor(db, col, table_id, true));
  if (!s->begin()) return;
  while (s->next())
    if (!fk_only || get_field_char(s.get(), "CONS_TYPE") == 'F') s->remove();
}

}  // namespace

void remove_constraints(int db, int table_id) {
  remove_rows(db, "TABLE_ID", table_id, false);
  remove_rows(db, "REF_TABLE_ID", table_id, false);
}

void remove_fk_constraints(int db, int table_id) {
  remove_rows(db, "TABLE_ID", table_id, true);
  remove_rows(db, "REF_TABLE_ID", table_id, true);
}

// ---- foreign keys that refer to a key -----------------------------------------------------

bool have_fk_depend(int db, int table_id, char *keys) {
  if (keys == nullptr) return false;
  CScanHold s(cons_cursor(db, "REF_TABLE_ID", table_id, false));
  if (!s->begin()) return false;
  while (s->next())
    if (refers_to_keys(s.get(), keys)) return true;
  return false;
}

bool have_fk_depend(Index *x) {
  if (x == nullptr || x->table == nullptr) return false;
  Table *t = x->table;
  foreach_cell(cell, t->constraints) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c->kind != CONS_REFKEY) continue;
    int child_id = refkey_of(c)->ref_table_id;
    ZPDBObj *o = child_id == t->obj_id ? t : cache_get_obj(t->db_id, child_id);
    if (o == nullptr || o->obj_type != OBJ_TABLE) continue;
    foreach_cell(oc, static_cast<Table *>(o)->constraints) {
      auto *f = static_cast<Constraint *>(lfirst(oc));
      if (f->kind == CONS_FKEY && fkey_index(fkey_of(f)) == x) return true;
    }
  }
  return false;
}

namespace {

// The first primary or unique index of t whose column keys, in order, carry
// the names; null when none.
Index *key_index_of(Table *t, List *names) {
  const int n = length(names);
  foreach_cell(cell, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(cell));
    if (!x->is_primary && !x->is_unique) continue;
    if (x->key_num != n) continue;
    bool same = true;
    int i = 0;
    foreach_cell(nc, names) {
      const IdxField &k = x->fields[i++];
      if (k.func_expr != nullptr || k.field_no < 0 || k.field_no >= t->field_num ||
          !cata_name_eq(t->fields[k.field_no].name, static_cast<const char *>(lfirst(nc)))) {
        same = false;
        break;
      }
    }
    if (same) return x;
  }
  return nullptr;
}

// Unlinks from t the records of foreign key name between child child_id
// and parent parent_id of the given kind. Records are not freed: a
// statement on the table may be reading them; their memory goes with the
// table's.
void unlink_named(Table *t, int kind, const char *name, int other_id) {
  for (;;) {
    Constraint *hit = nullptr;
    foreach_cell(cell, t->constraints) {
      auto *c = static_cast<Constraint *>(lfirst(cell));
      if (c->kind != kind || !text_eq(c->name, name)) continue;
      int other = kind == CONS_FKEY ? fkey_of(c)->ref_table_id : refkey_of(c)->ref_table_id;
      if (other != other_id) continue;
      hit = c;
      break;
    }
    if (hit == nullptr || !cons_unlink(t, hit)) return;
  }
}

}  // namespace

// Contract: the key index is looked for first and nothing changes without
// it. Each matching row loses, on its cached referencing table, the
// foreign-key record of its name that refers to t (and t loses the action
// record of that name for that child), then the row is deleted.
void drop_fk_constraints(int db, Table *t, char *keys) {
  if (t == nullptr || keys == nullptr) return;
  List *names = key_names(keys);
  Index *key_index = names != nullptr ? key_index_of(t, names) : nullptr;
  freeListD(names);
  if (key_index == nullptr) return;
  CScanHold s(cons_cursor(db, "REF_TABLE_ID", t->obj_id, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (!refers_to_keys(s.get(), keys)) continue;
    const char *name = get_field_str(s.get(), "CONS_NAME");
    const int child_id = get_field_i4(s.get(), "TABLE_ID");
    ZPDBObj *o = child_id == t->obj_id ? t : cache_get_obj(db, child_id);
    if (o != nullptr && o->obj_type == OBJ_TABLE) unlink_named(static_cast<Table *>(o), CONS_FKEY, name, t->obj_id);
    unlink_named(t, CONS_REFKEY, name, child_id);
    s->remove();
  }
}

void cata_enable_fk_constraints(int db, Table *t, char *keys, bool enable) {
  if (t == nullptr) return;
  CScanHold s(cons_cursor(db, "REF_TABLE_ID", t->obj_id, true));
  if (!s->begin()) return;
  Table *ct = cons_tab();
  while (s->next()) {
    if (!refers_to_keys(s.get(), keys)) continue;
    Record *rec = make_record(curr_mem(), ct->field_num);
    set_field_bool(rec, ct, "ENABLE", enable ? 1 : 0);
    s->update(rec);
    mc_free(rec);
  }
}
