// Triggers in the catalog; see trig_cata.h.
#include "catalog/trig_cata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/objkind.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/schema.h"
#include "catalog/schobj_iface.h"
#include "catalog/tabdrop_iface.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/trig_pack_iface.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/record.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

TrigCalls trig_calls = {nullptr, nullptr, nullptr};

namespace trig_cata_impl {
namespace {

constexpr int kSysTriggersPos = 19;  // SYS_TRIGGERS in sys_tables
constexpr auto kErrTrigInvalid = static_cast<ZPErrNo>(899);  // 触发器%s被标识为失效
// Grammar timing values as stored in TRIG_TIME.
constexpr int kTimeBefore = 1, kTimeInstead = 2, kTimeAfter = 4;

Table *trigs_tab() { return cata_sys_table(kSysTriggersPos); }

// The timing mask of run_trigger for a stored TRIG_TIME.
int32_t timing_mask(int time) {
  switch (time) {
    case kTimeBefore: return TRIG_TM_BEFORE;
    case kTimeInstead: return TRIG_TM_INSTEAD;
    case kTimeAfter: return TRIG_TM_AFTER;
    default: return 0;
  }
}

// The timing mask a phase of try_run_trigger runs.
int32_t phase_mask(int phase) {
  switch (phase) {
    case 3: return TRIG_TM_BEFORE | TRIG_TM_INSTEAD;
    case 4: return TRIG_TM_AFTER;
    case 2: return TRIG_TM_INSTEAD;
    default: return 0;
  }
}

// The column numbers of the UPDATE OF names the stored text gives, read
// from the text's "UPDATE OF" list: a name that is no column of target is
// left out (the trigger then fires for the columns still there).
void resolve_upd_cols(Trigger *tr, Table *target, const char *list) {
  if (list == nullptr || target == nullptr) return;
  int n = 1;
  for (const char *p = list; *p; ++p) n += *p == ',';
  tr->upd_cols = static_cast<int32_t *>(mc_alloc0(tr->mem, sizeof(int32_t) * static_cast<size_t>(n)));
  const char *p = list;
  while (*p) {
    const char *e = std::strchr(p, ',');
    size_t len = e != nullptr ? static_cast<size_t>(e - p) : std::strlen(p);
    char name[256];
    if (len >= sizeof name) len = sizeof name - 1;
    std::memcpy(name, p, len);
    name[len] = 0;
    for (int i = 0; i < target->field_num; i++) {
      const Field &f = target->fields[i];
      if (!f.deleted && f.name != nullptr && cata_name_eq(f.name, name)) {
        tr->upd_cols[tr->upd_col_num++] = i;
        break;
      }
    }
    if (e == nullptr) break;
    p = e + 1;
  }
}

Trigger *new_trigger_record() {
  MemCtx *m = &create_link_mem(&cata_mem.head, true)->head;
  auto *tr = static_cast<Trigger *>(mc_alloc0(m, sizeof(Trigger)));
  tr->mem = m;
  pthread_mutex_init(&tr->compile_lock, nullptr);
  return tr;
}

// The record from the cursor's current row.
Trigger *trigger_of_row(CScan *s, Table *target) {
  Trigger *tr = new_trigger_record();
  try {
    tr->trig_id = get_field_i4(s, "TRIG_ID");
    tr->db_id = get_field_i4(s, "DB_ID");
    tr->schema_id = get_field_i4(s, "SCHEMA_ID");
    tr->owner_id = get_field_i4(s, "USER_ID");
    tr->obj_id = get_field_i4(s, "OBJ_ID");
    tr->name = mc_strdup(tr->mem, get_field_str(s, "TRIG_NAME"));
    tr->timing = timing_mask(get_field_i4(s, "TRIG_TIME"));
    tr->events = get_field_i4(s, "TRIG_EVENT");
    tr->level = get_field_i4(s, "TRIG_TYPE") == TRIG_LEVEL_ROW ? TRIG_LEVEL_ROW : TRIG_LEVEL_STATEMENT;
    tr->enabled = get_field_bool(s, "ENABLE");
    char *cond = get_field_str(s, "TRIG_COND");
    tr->cond = cond != nullptr && cond[0] ? mc_strdup(tr->mem, cond) : nullptr;
    char *text = get_field_clob(s, "DEFINE");
    tr->define = mc_strdup(tr->mem, text != nullptr ? text : "");
    // RESERVED1 keeps the UPDATE OF column names, comma-separated.
    resolve_upd_cols(tr, target, get_field_str(s, "RESERVED1"));
    tr->valid = true;
  } catch (...) {
    free_trigger(tr);
    throw;
  }
  return tr;
}

List **trigger_list(ZPDBObj *obj) {
  if (obj == nullptr) return nullptr;
  if (obj->obj_type == OBJ_TABLE) return &static_cast<Table *>(obj)->triggers;
  if (obj->obj_type == OBJ_VIEW) return &static_cast<View *>(obj)->triggers;
  return nullptr;
}

// A change of the cached copy of a trigger on table or view owner: taken
// off (enable -1) or its ENABLE set (0, 1).
struct CacheChange {
  int32_t db, owner, trig_id;
  int8_t enable;
};

void apply_cache_change(void *arg, bool) {
  const auto *c = static_cast<const CacheChange *>(arg);
  ZPDBObj *o = cache_get_obj(c->db, c->owner);
  if (c->enable < 0) {
    free_trigger(detach_trigger(o, c->trig_id));
    return;
  }
  if (List **l = trigger_list(o))
    foreach_cell(cell, *l) {
      auto *tr = static_cast<Trigger *>(lfirst(cell));
      if (tr->trig_id == c->trig_id) tr->enabled = c->enable != 0;
    }
}

// Contract: the change reaches the cached table or view when the caller's
// transaction commits, so that a statement or commit that fails leaves the
// cached triggers as the rolled-back catalog has them; at once when the
// thread has no active transaction. The table's exclusive lock, which the
// DDL holds to its end, keeps other sessions from firing in between.
void change_cached_at_commit(int db, int owner, int trig_id, int enable) {
  TransCtl *t = curr_thd()->curr_trans;
  CacheChange now{db, owner, trig_id, static_cast<int8_t>(enable)};
  if (t == nullptr || t->active == 0) {
    apply_cache_change(&now, true);
    return;
  }
  CacheChange *c;
  {
    MutexGuard g(trans_op_mutex(t));
    c = static_cast<CacheChange *>(mc_alloc(&t->trans_mem.head, sizeof(CacheChange)));
  }
  *c = now;
  on_trans_commit(apply_cache_change, c);
}

// Second flag byte of a new-row cell that the UPDATE statement assigned.
constexpr uint8_t kCellAssigned = 0x02;

// Whether a row UPDATE applies to the trigger's UPDATE OF list: one of its
// columns was assigned by the statement (the new row's assigned marks);
// a row without any mark (a change that is no UPDATE statement's) counts
// a column whose value changed. Without the old row every column counts.
bool upd_cols_apply(const Trigger *tr, const Record *rec, const Record *old) {
  if (tr->upd_col_num == 0 || rec == nullptr) return true;
  bool marked = false;
  for (int i = 0; i < rec->col_num && !marked; i++) marked = (rec->cols[i].flags2 & kCellAssigned) != 0;
  for (int i = 0; i < tr->upd_col_num; i++) {
    int c = tr->upd_cols[i];
    if (c >= rec->col_num) return true;
    const ZPVar *a = &rec->cols[c];
    if (marked) {
      if (a->flags2 & kCellAssigned) return true;
      continue;
    }
    if (old == nullptr || c >= old->col_num) return true;
    const ZPVar *b = &old->cols[c];
    if (var_is_null(a) != var_is_null(b)) return true;
    if (var_is_null(a)) continue;
    if (a->len != b->len || std::memcmp(var_data(a), var_data(b), a->len) != 0) return true;
  }
  return false;
}

// Compiles the trigger on first use; 899 when its body does not compile.
// A view's trigger compiles against the view's table-shaped descriptor,
// made in the trigger's context.
void make_ready(Trigger *tr, Table *target, View *view) {
  if (!tr->compiled) {
    MutexGuard g(&tr->compile_lock);
    if (!tr->compiled) {
      if (target == nullptr && view != nullptr) target = view2table(view, tr->mem);
      try {
        if (trig_calls.compile == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        trig_calls.compile(tr, target);
        tr->valid = true;
      } catch (const ZPEx &e) {
        // A resource or cancel error says nothing of the text: try again.
        if (e.level > ZP_ERROR || e.number == ERR_NO_SUPPORT) throw;
        clear_parse_errors();
        tr->valid = false;
        tr->broken = true;
      }
      tr->compiled = true;
    }
  }
  if (!tr->valid || tr->body == nullptr) zp_raise(ZP_ERROR, kErrTrigInvalid, tr->name != nullptr ? tr->name : "");
}

// Whether a statement UPDATE that assigns the columns of a applies to the
// trigger's UPDATE OF list (no list, or no a: it does).
bool stmt_upd_cols_apply(const Trigger *tr, const TrigAssigned *a) {
  if (tr->upd_col_num == 0 || a == nullptr) return true;
  for (int i = 0; i < tr->upd_col_num; i++) {
    const int c = tr->upd_cols[i];
    if (c >= a->n || a->assigned[c]) return true;
  }
  return false;
}

// Contract: see try_run_trigger.
int run_list(List *triggers, Table *target, View *view, int level, int event, int phase, Record *rec, Record *old,
             const TrigAssigned *assigned) {
  const int32_t mask = phase_mask(phase);
  int instead = 0;
  foreach_cell(c, triggers) {
    auto *tr = static_cast<Trigger *>(lfirst(c));
    if (!tr->enabled || tr->level != level || (tr->events & event) == 0 || (tr->timing & mask) == 0) continue;
    if (event == TRIG_EV_UPDATE && level == TRIG_LEVEL_ROW && !upd_cols_apply(tr, rec, old)) continue;
    if (event == TRIG_EV_UPDATE && level != TRIG_LEVEL_ROW && !stmt_upd_cols_apply(tr, assigned)) continue;
    Thd *thd = curr_thd();
    bool nested_self = false;
    for (int i = 0; i < thd->trig_depth; i++) nested_self |= thd->trig_stack[i] == tr;
    if (nested_self) continue;  // a trigger never runs inside itself
    if (thd->trig_depth >= THD_TRIG_MAX) zp_raise(ZP_ERROR, ERR_NEST_DEPTH, "触发器", static_cast<int>(THD_TRIG_MAX));
    make_ready(tr, target, view);
    if (!check_trig_cond(tr, rec, old)) continue;
    run_trigger(tr, rec, old, event, tr->timing & mask);
    if (tr->timing & TRIG_TM_INSTEAD) instead = 1;
  }
  return instead;
}

}  // namespace
}  // namespace trig_cata_impl


// ---- rows ---------------------------------------------------------------------------------

void reg_trigger_row(const TrigRow &row) {
  Table *t = trig_cata_impl::trigs_tab();
  Record *rec = make_record(curr_mem(), t->field_num);
  const bool is_sys = curr_thd()->user_id < 0;
  set_field_oid(rec, t, "DB_ID", row.db);
  set_field_oid(rec, t, "SCHEMA_ID", row.schema);
  set_field_oid(rec, t, "USER_ID", row.owner);
  set_field_oid(rec, t, "OBJ_ID", row.obj_id);
  set_field_oid(rec, t, "TRIG_ID", row.trig_id);
  set_field_str(rec, t, "TRIG_NAME", row.name);
  set_field_i4(rec, t, "TRIG_TIME", row.time);
  set_field_i4(rec, t, "TRIG_EVENT", row.events);
  set_field_i4(rec, t, "TRIG_TYPE", row.level);
  if (row.cond != nullptr) set_field_str(rec, t, "TRIG_COND", row.cond);
  set_field_str(rec, t, "LANGUAGE", "PLSQL");
  set_field_clob(rec, t, "DEFINE", row.define != nullptr ? row.define : "");
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "ENABLE", 1);
  set_field_bool(rec, t, "VALID", 1);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  if (row.comment != nullptr && row.comment[0]) set_field_dbstr(rec, t, "COMMENTS", row.comment);
  if (row.upd_cols != nullptr && row.upd_cols[0]) set_field_str(rec, t, "RESERVED1", row.upd_cols);
  insert_table_row(t, rec, 0);
  mc_free(rec);
  reg_obj_info(row.db, row.owner, row.schema, row.trig_id, row.name, OBJ_TRIGGER, is_sys);
}

int trig_owner_id(int db, int trig_id) {
  ZPVar key = cata_int_key(trig_id);
  CScanHold s(cscan_new(curr_mem(), db, trig_cata_impl::trigs_tab(), "TRIG_ID", &key, false));
  if (!s->begin() || !s->next()) return 0;
  return get_field_i4(s.get(), "OBJ_ID");
}

ObjInfo get_trig_obj_info(int db, int trig_id) {
  int owner = trig_owner_id(db, trig_id);
  ObjInfo o{};
  if (owner <= 0) return o;
  return get_obj_info(db, owner);
}

void drop_trigger_by_id(int db, int trig_id, int) {
  const int owner = trig_owner_id(db, trig_id);
  {
    ZPVar key = cata_int_key(trig_id);
    CScanHold s(cscan_new(curr_mem(), db, trig_cata_impl::trigs_tab(), "TRIG_ID", &key, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_obj_info(db, trig_id);
  remove_depend(db, trig_id);
  remove_acls(db, trig_id, OBJ_TRIGGER);
  del_obj_audits(db, trig_id);
  if (owner > 0) trig_cata_impl::change_cached_at_commit(db, owner, trig_id, -1);
}

// A dropped table takes its triggers with it: rows, dependencies, grants
// and audits, as DROP TRIGGER removes them.
void delete_trig_defines(int db, int table_id) {
  std::vector<int> ids;
  {
    ZPVar key = cata_int_key(table_id);
    CScanHold s(cscan_new(curr_mem(), db, trig_cata_impl::trigs_tab(), "OBJ_ID", &key, false));
    if (s->begin())
      while (s->next()) ids.push_back(get_field_i4(s.get(), "TRIG_ID"));
  }
  for (int id : ids) drop_trigger_by_id(db, id, 1);
}

void drop_trigger(int db, ObjInfo info) { drop_trigger_by_id(db, info.obj_id, 1); }

void set_trigger_enabled(int db, int trig_id, bool enable) {
  int owner = 0;
  {
    ZPVar key = cata_int_key(trig_id);
    CScanHold s(cscan_new(curr_mem(), db, trig_cata_impl::trigs_tab(), "TRIG_ID", &key, true));
    if (!s->begin() || !s->next()) return;
    owner = get_field_i4(s.get(), "OBJ_ID");
    Table *t = s->table;
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_bool(rec, t, "ENABLE", enable ? 1 : 0);
    s->update(rec);
    mc_free(rec);
  }
  trig_cata_impl::change_cached_at_commit(db, owner, trig_id, enable ? 1 : 0);
}

// ---- open triggers --------------------------------------------------------------------

Trigger *load_trigger(int db, int trig_id, Table *target) {
  ZPVar key = cata_int_key(trig_id);
  CScanHold s(cscan_new(curr_mem(), db, trig_cata_impl::trigs_tab(), "TRIG_ID", &key, false));
  if (!s->begin() || !s->next()) return nullptr;
  return trig_cata_impl::trigger_of_row(s.get(), target);
}

Trigger *new_trigger(const TrigRow &row, Table *target) {
  Trigger *tr = trig_cata_impl::new_trigger_record();
  tr->trig_id = row.trig_id;
  tr->db_id = row.db;
  tr->schema_id = row.schema;
  tr->owner_id = row.owner;
  tr->obj_id = row.obj_id;
  tr->name = mc_strdup(tr->mem, row.name);
  tr->timing = trig_cata_impl::timing_mask(row.time);
  tr->events = row.events;
  tr->level = row.level == TRIG_LEVEL_ROW ? TRIG_LEVEL_ROW : TRIG_LEVEL_STATEMENT;
  tr->enabled = true;
  tr->valid = true;
  tr->cond = row.cond != nullptr ? mc_strdup(tr->mem, row.cond) : nullptr;
  tr->define = mc_strdup(tr->mem, row.define != nullptr ? row.define : "");
  trig_cata_impl::resolve_upd_cols(tr, target, row.upd_cols);
  return tr;
}

void compile_trigger_now(Trigger *tr, Table *target) {
  if (trig_calls.compile == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  trig_calls.compile(tr, target);
  tr->compiled = true;
  tr->valid = true;
}

void free_trigger(Trigger *tr) {
  if (tr == nullptr) return;
  if (tr->body != nullptr && trig_calls.free_body != nullptr) trig_calls.free_body(tr->body);
  tr->body = nullptr;
  pthread_mutex_destroy(&tr->compile_lock);
  destroy_mem_ctx(tr->mem);
}

void free_table_triggers(Table *t) {
  List *l = t->triggers;
  t->triggers = nullptr;
  foreach_cell(c, l) free_trigger(static_cast<Trigger *>(lfirst(c)));
  freeList(l);
}

void attach_trigger(ZPDBObj *obj, Trigger *trig) {
  List **l = trig_cata_impl::trigger_list(obj);
  if (l == nullptr || trig == nullptr) return;
  // In id order, the order of creation, which is the firing order.
  List *rebuilt = nullptr;
  bool placed = false;
  foreach_cell(c, *l) {
    auto *o = static_cast<Trigger *>(lfirst(c));
    if (!placed && o->trig_id > trig->trig_id) {
      rebuilt = cata_lappend(rebuilt, trig);
      placed = true;
    }
    rebuilt = cata_lappend(rebuilt, o);
  }
  if (!placed) rebuilt = cata_lappend(rebuilt, trig);
  freeList(*l);
  *l = rebuilt;
}

Trigger *detach_trigger(ZPDBObj *obj, int trig_id) {
  List **l = trig_cata_impl::trigger_list(obj);
  if (l == nullptr) return nullptr;
  foreach_cell(c, *l) {
    auto *tr = static_cast<Trigger *>(lfirst(c));
    if (tr->trig_id == trig_id) {
      *l = lremove(tr, *l);
      return tr;
    }
  }
  return nullptr;
}

// Every trigger row of object obj_id, in trigger-id order (the order of
// creation), none compiled yet; target is the table they fire on (null for
// a view).
static List *load_triggers_of(int db, int obj_id, Table *target) {
  std::vector<Trigger *> got;
  try {
    ZPVar key = cata_int_key(obj_id);
    CScanHold s(cscan_new(curr_mem(), db, trig_cata_impl::trigs_tab(), "OBJ_ID", &key, false));
    if (s->begin())
      while (s->next()) got.push_back(trig_cata_impl::trigger_of_row(s.get(), target));
  } catch (...) {
    for (Trigger *tr : got) free_trigger(tr);
    throw;
  }
  std::sort(got.begin(), got.end(), [](const Trigger *a, const Trigger *b) { return a->trig_id < b->trig_id; });
  List *out = nullptr;
  for (Trigger *tr : got) out = cata_lappend(out, tr);
  return out;
}

// The loader's list: every row of the table, in trigger-id order (the
// order of creation), none compiled yet. A text that no longer compiles
// leaves the table readable; firing the trigger raises 899.
List *load_table_triggers(Table *table) { return load_triggers_of(table->db_id, table->obj_id, table); }

void close_trigger(ZPDBObj *obj, int trig_id) { free_trigger(detach_trigger(obj, trig_id)); }

void open_trigger(ZPDBObj *obj, int trig_id) {
  if (obj == nullptr || trig_cata_impl::trigger_list(obj) == nullptr) return;
  Table *target = obj->obj_type == OBJ_TABLE ? static_cast<Table *>(obj) : nullptr;
  attach_trigger(obj, load_trigger(obj->db_id, trig_id, target));
}

// ---- firing -------------------------------------------------------------------------------

bool has_row_triggers(const Table *t, int event) {
  foreach_cell(c, t->triggers) {
    const auto *tr = static_cast<const Trigger *>(lfirst(c));
    if (tr->enabled && tr->level == TRIG_LEVEL_ROW && (tr->events & event) != 0) return true;
  }
  return false;
}

int try_run_trigger(Table *t, int level, int event, int timing, Record *rec, Record *old, bool, void *assigned) {
  if (t->triggers == nullptr) return 0;
  return trig_cata_impl::run_list(t->triggers, t, nullptr, level, event, timing, rec, old,
                                  static_cast<const TrigAssigned *>(assigned));
}

// ---- views ------------------------------------------------------------------------------

Table *view2table(View *v, MemCtx *m) {
  auto *t = static_cast<Table *>(mc_alloc0(m, sizeof(Table)));
  t->obj_id = v->obj_id;
  t->db_id = v->db_id;
  t->schema_id = v->schema_id;
  t->owner_id = v->owner_id;
  t->obj_type = OBJ_VIEW;
  t->name = mc_strdup(m, v->name != nullptr ? v->name : "");
  t->field_num = v->col_count;
  t->fields = static_cast<Field *>(mc_alloc0(m, sizeof(Field) * static_cast<size_t>(v->col_count + 1)));
  for (int i = 0; i < v->col_count; i++) {
    Field &f = t->fields[i];
    f.name = mc_strdup(m, v->cols[i].name != nullptr ? v->cols[i].name : "");
    f.type = v->cols[i].type;
    f.scale = v->cols[i].type_mod;
    f.timestamp_t = 'n';
  }
  return t;
}

List *load_view_triggers(View *v) { return load_triggers_of(v->db_id, v->obj_id, nullptr); }

void free_view_triggers(View *v) {
  List *l = v->triggers;
  v->triggers = nullptr;
  foreach_cell(c, l) free_trigger(static_cast<Trigger *>(lfirst(c)));
  freeList(l);
}

int run_view_triggers(View *v, int level, int event, int timing, Record *rec, Record *old) {
  if (v->triggers == nullptr) return 0;
  return trig_cata_impl::run_list(v->triggers, nullptr, v, level, event, timing, rec, old, nullptr);
}
