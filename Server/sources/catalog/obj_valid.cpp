// VALID and the owner of schema objects, and the object-validity task.
#include "catalog/obj_valid.h"

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/idx_rows.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/trig_pack_iface.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

void (*obj_valid_task_hook)(const ObjValidRec *rec) = nullptr;

namespace {

// The kinds whose own system table carries VALID and USER_ID: the table's
// position among the system tables and its id column.
struct KindTab {
  int32_t obj_type;
  int sys_pos;
  const char *id_col;
};
constexpr KindTab kKindTabs[] = {
    {OBJ_TABLE, 6, "TABLE_ID"},      {OBJ_PROCEDURE, 17, "PROC_ID"}, {OBJ_SEQUENCE, 16, "SEQ_ID"},
    {OBJ_VIEW, 15, "VIEW_ID"},       {OBJ_TRIGGER, 19, "TRIG_ID"},   {OBJ_PACKAGE, 18, "PACK_ID"},
    {OBJ_UDT, 21, "TYPE_ID"},
};

const KindTab *kind_tab(int32_t obj_type) {
  for (const KindTab &k : kKindTabs)
    if (k.obj_type == obj_type) return &k;
  return nullptr;
}

// Rewrites one column of the first row of obj_id in the kind's table (the
// other columns keep their values); no row: nothing.
void update_kind_row(int db, const KindTab *k, int obj_id, const char *col, bool is_bool, int v) {
  ZPVar key = cata_int_key(obj_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(k->sys_pos), k->id_col, &key, true));
  if (!s->begin() || !s->next()) return;
  Table *t = s->table;
  Record *rec = make_record(curr_mem(), t->field_num);
  if (is_bool)
    set_field_bool(rec, t, col, static_cast<signed char>(v));
  else
    set_field_i4(rec, t, col, v);
  s->update(rec);
  mc_free(rec);
}

}  // namespace

void set_obj_valid(int db, int obj_type, int obj_id, bool valid) {
  const KindTab *k = kind_tab(obj_type);
  if (k == nullptr) return;
  update_kind_row(db, k, obj_id, "VALID", true, valid ? 1 : 0);
}

// Contract: SYS_OBJECTS first (its OBJ_TYPE picks the kind's table; no row
// counts as type 0), then the kind's own row, then the cached object,
// whatever the type. Only USER_ID changes; grants, schema and cache keys
// stay.
void chg_obj_owner(int db, int obj_id, int new_owner) {
  int32_t type = 0;
  {
    ZPVar key = cata_int_key(obj_id);
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "OBJ_ID", &key, true));
    if (s->begin() && s->next()) {
      type = get_field_i4(s.get(), "OBJ_TYPE");
      Table *t = s->table;
      Record *rec = make_record(curr_mem(), t->field_num);
      set_field_i4(rec, t, "USER_ID", new_owner);
      s->update(rec);
      mc_free(rec);
    }
  }
  if (const KindTab *k = kind_tab(type)) update_kind_row(db, k, obj_id, "USER_ID", false, new_owner);
  if (ZPDBObj *obj = cache_get_obj(db, obj_id)) obj->owner_id = new_owner;
}

// Contract: one transaction in the worker's own block per record: begin,
// change, commit. An error rolls the transaction back (its row changes are
// undone), which also frees its locks and resets the block; the task then
// ends quietly and the worker goes on. The record is freed either way.
void obj_valid_task(void *data) {
  auto *rec = static_cast<ObjValidRec *>(data);
  Thd *thd = curr_thd();
  if (!thd->own_trans) thd_take_trans(thd);
  TransCtl *c = thd->own_trans;  // never a session's transaction
  bind_trans(c);
  try {
    if (c->iso_level == 0) c->iso_level = 1;
    tx_model->begin_command(false);
    if (rec->kind == OBJ_INDEX)
      set_index_valid(rec->db, rec->obj_id, 0);
    else if (rec->kind == OBJ_PACKAGE && rec->has_all_ok)
      set_pack_all_ok(rec->db, rec->obj_id, rec->all_ok != 0);
    else
      set_obj_valid(rec->db, rec->kind, rec->obj_id, rec->valid != 0);
    if (obj_valid_task_hook) obj_valid_task_hook(rec);
    mc_free(rec);
    rec = nullptr;
    tx_model->commit_trans(c);
  } catch (const ZPEx &) {
    FreeAllRs(thd);
    if (rec) mc_free(rec);
    try {
      tx_model->abort_trans(c);
    } catch (const ZPEx &) {
      FreeAllRs(thd);
      tx_model->clean_trans(c);
    }
  }
}

void init_obj_valid_task() { task_handler_tab[TASK_OBJ_VALID] = obj_valid_task; }
