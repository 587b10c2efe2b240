// Locking, closing and invalidating the dependents of a changed object.
#include "catalog/depend_inval.h"

#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/index.h"
#include "catalog/idx_rows.h"
#include "catalog/obj_valid.h"
#include "catalog/objkind.h"
#include "catalog/pack_cata.h"
#include "catalog/tab_rows.h"
#include "catalog/table.h"
#include "catalog/trig_pack_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/zpvar.h"

namespace {

constexpr int kSysDepends = 26;

// DDL notice actions.
enum : int { NOTIFY_REOPEN_INDEX = 12, NOTIFY_REOPEN_TRIG = 24, NOTIFY_CHANGED = 26, NOTIFY_CLOSED = 32 };

int32_t cell_i4(const ZPVar *v) {
  if (var_is_null(v)) return 0;
  int32_t x;
  std::memcpy(&x, v->val.bytes, 4);
  return x;
}

bool id_in(int32_t id, const List *l) {
  for (const List *c = l; c != nullptr; c = c->next)
    if (lfirsti(c) == id) return true;
  return false;
}

bool listed(int32_t id2, const List *result) {
  for (const List *c = result; c != nullptr; c = c->next)
    if (static_cast<const DependObj *>(lfirst(c))->id2 == id2) return true;
  return false;
}

// Frees the entries and the cells of a dependency list.
void free_depend_list(List *list) {
  foreach_cell(c, list) mc_free(lfirst(c));
  freeList(list);
}

void lock_obj(int db, int id, int timeout_ms) {
  if (glock(depend_lock_key(db, id), LOCK_X, timeout_ms) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
}

// Contract (lock order): the object, then (for a table) the tables its own
// foreign keys reference in constraint-row order, duplicates included, then
// each entry in list order: an index's table (none: skipped), a trigger's
// table (a trigger of anything else: skipped), any other dependent itself.
// The first lock not granted raises 874; the granted ones stay with the
// transaction.
void lock_phase(int db, int obj_type, int obj_id, int timeout_ms, const List *list) {
  List *refs = obj_type == OBJ_TABLE ? get_ref_tab_oids(db, obj_id) : nullptr;
  try {
    lock_obj(db, obj_id, timeout_ms);
    foreach_cell(c, refs) lock_obj(db, lfirsti(c), timeout_ms);
  } catch (...) {
    freeList(refs);
    throw;
  }
  freeList(refs);
  for (const List *c = list; c != nullptr; c = c->next) {
    const auto *d = static_cast<const DependObj *>(lfirst(c));
    if (d->type2 == OBJ_INDEX) {
      int tab = get_index_table_oid(db, d->id2);
      if (tab != 0) lock_obj(db, tab, timeout_ms);
    } else if (d->type2 == OBJ_TRIGGER) {
      ObjInfo info = get_trig_obj_info(db, d->id2);
      if (info.obj_type == OBJ_TABLE) lock_obj(db, info.obj_id, timeout_ms);
    } else {
      lock_obj(db, d->id2, timeout_ms);
    }
  }
}

// Closes the cached copy of (db, id) on this node, if any.
void close_cached(int db, int id) {
  if (ZPDBObj *o = cache_get_obj(db, id)) close_obj(o);
}

// Closes a trigger on its open table or view and opens it again there, and
// tells the other nodes; triggers of other owners, and owners not open
// here, are only told about.
void reopen_trigger_on(int db, int owner_id, int trig_id) {
  if (ZPDBObj *o = cache_get_obj(db, owner_id)) {
    close_trigger(o, trig_id);
    open_trigger(o, trig_id);
  }
  ddl_notify(db, owner_id, NOTIFY_REOPEN_TRIG, trig_id, nullptr);
}

}  // namespace

uint64_t depend_lock_key(int db, int obj_id) {
  return 0x2000000000000000ull + (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) +
         static_cast<uint32_t>(obj_id);
}

// Contract: breadth first over SYS_DEPENDS, one full scan of the database's
// rows per level, rows in cursor order. A row qualifies when its OBJ_ID1 is
// in the frontier, its OBJ_ID2 is not obj and not listed yet; its dependent
// joins the next frontier unless it is a table or an index. Cycles end
// because a listed object is never listed or followed again.
List *get_depend_list(int db, int obj_id) {
  MemCtx *mem = curr_mem();
  Table *t = cata_sys_table(kSysDepends);
  const int c_t1 = cata_col_no(t, "OBJ_TYPE1"), c_i1 = cata_col_no(t, "OBJ_ID1");
  const int c_t2 = cata_col_no(t, "OBJ_TYPE2"), c_i2 = cata_col_no(t, "OBJ_ID2");
  List *result = nullptr;
  List *frontier = mc_lappendi(mem, nullptr, obj_id);
  while (frontier != nullptr) {
    List *next = nullptr;
    {
      CScanHold s(cscan_new(mem, db, t, nullptr, nullptr, false));
      if (s->begin())
        while (s->next()) {
          const ZPVar *v = s->values();
          const int32_t id2 = cell_i4(&v[c_i2]);
          if (id2 == obj_id || !id_in(cell_i4(&v[c_i1]), frontier) || listed(id2, result)) continue;
          auto *d = static_cast<DependObj *>(mc_alloc(mem, sizeof(DependObj)));
          d->type1 = cell_i4(&v[c_t1]);
          d->id1 = cell_i4(&v[c_i1]);
          d->type2 = cell_i4(&v[c_t2]);
          d->id2 = id2;
          result = mc_lappend(mem, result, d);
          if (d->type2 != OBJ_INDEX && d->type2 != OBJ_TABLE) next = mc_lappendi(mem, next, id2);
        }
    }
    freeList(frontier);
    frontier = next;
  }
  return result;
}

List *get_depend_list(int db, int obj_type, int obj_id, int timeout_ms, bool lock) {
  List *list = get_depend_list(db, obj_id);
  if (lock) lock_phase(db, obj_type, obj_id, timeout_ms, list);
  return list;
}

void lock_depend_objs(int db, int obj_type, int obj_id, int timeout_ms) {
  List *list = get_depend_list(db, obj_id);
  lock_phase(db, obj_type, obj_id, timeout_ms, list);
  free_depend_list(list);
}

// Contract (closing rules): a dependent table or index is closed here
// without a notice when the changed object is a routine or a package; else
// only when the entry's depended-on object is a user-defined type, and then
// like any other dependent. Any other dependent: closed here and, with
// notify, action 26 is sent for it.
void close_depend_objs(int db, int obj_type, int obj_id, int timeout_ms, bool lock, bool notify) {
  List *list = get_depend_list(db, obj_type, obj_id, timeout_ms, lock);
  foreach_cell(c, list) {
    const auto *d = static_cast<const DependObj *>(lfirst(c));
    if (d->type2 == OBJ_TABLE || d->type2 == OBJ_INDEX) {
      if (obj_type == OBJ_PROCEDURE || obj_type == OBJ_PACKAGE) {
        close_cached(db, d->id2);
        continue;
      }
      if (d->type1 != OBJ_UDT) continue;
    }
    close_cached(db, d->id2);
    if (notify) ddl_notify(db, d->id2, NOTIFY_CHANGED, 0, nullptr);
  }
  free_depend_list(list);
}

void invalidate_depend_objs(int db, int obj_type, int obj_id, int timeout_ms, bool lock, bool notify,
                            bool view_invalid) {
  List *list = get_depend_list(db, obj_type, obj_id, timeout_ms, lock);
  invalidate_depend_list(db, list, notify, view_invalid);
}

void invalidate_depend_list(int db, List *list, bool notify, bool view_invalid) {
  foreach_cell(c, list) {
    const auto *d = static_cast<const DependObj *>(lfirst(c));
    switch (d->type1) {
      case OBJ_TABLE:
      case OBJ_PROCEDURE:
      case OBJ_SEQUENCE:
      case OBJ_VIEW:
      case OBJ_PACKAGE:
      case OBJ_UDT:
        invalidate_obj(db, d, notify, view_invalid);
        break;
      default:
        break;
    }
  }
  free_depend_list(list);
}

// Contract: by the dependent's type. A table only when it depends on a
// routine, package or type: closed here, action 32 sent whatever notify
// says, VALID untouched. Routines, packages and types: closed, VALID
// cleared, action 26 with notify. A view: closed, VALID cleared only with
// view_invalid, action 26 with notify. An index: VALID cleared in
// SYS_INDEXES and in the open table's descriptors, action 12 for its table
// always. A trigger: closed, VALID cleared, action 26 with notify, then
// reopened on its table or view (action 24). Other types: nothing.
void invalidate_obj(int db, const DependObj *d, bool notify, bool view_invalid) {
  switch (d->type2) {
    case OBJ_TABLE:
      if (d->type1 != OBJ_PROCEDURE && d->type1 != OBJ_PACKAGE && d->type1 != OBJ_UDT) return;
      if (ZPDBObj *o = cache_get_obj(db, d->id2); o != nullptr && o->obj_type == OBJ_TABLE)
        close_table(static_cast<Table *>(o), 0);
      ddl_notify(db, d->id2, NOTIFY_CLOSED, 0, nullptr);
      return;
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE:
    case OBJ_UDT:
      close_cached(db, d->id2);
      set_obj_valid(db, d->type2, d->id2, false);
      // A package compiled again may lay its variables out anew (a type of
      // the object it depends on changed): no session keeps a state made
      // for the old layout.
      if (d->type2 == OBJ_PACKAGE) remove_package_instances(db, d->id2);
      if (notify) ddl_notify(db, d->id2, NOTIFY_CHANGED, 0, nullptr);
      return;
    case OBJ_VIEW:
      close_cached(db, d->id2);
      if (view_invalid) set_obj_valid(db, OBJ_VIEW, d->id2, false);
      if (notify) ddl_notify(db, d->id2, NOTIFY_CHANGED, 0, nullptr);
      return;
    case OBJ_INDEX: {
      int tab = get_index_table_oid(db, d->id2);
      set_index_valid(db, d->id2, 0);
      if (ZPDBObj *o = cache_get_obj(db, tab); o != nullptr && o->obj_type == OBJ_TABLE) {
        foreach_cell(c, static_cast<Table *>(o)->indexes) {
          auto *x = static_cast<Index *>(lfirst(c));
          if (static_cast<int32_t>(x->index_id) == d->id2) x->valid = 0;
        }
      }
      ddl_notify(db, tab, NOTIFY_REOPEN_INDEX, d->id2, nullptr);
      return;
    }
    case OBJ_TRIGGER: {
      close_cached(db, d->id2);
      set_obj_valid(db, OBJ_TRIGGER, d->id2, false);
      if (notify) ddl_notify(db, d->id2, NOTIFY_CHANGED, 0, nullptr);
      ObjInfo owner = get_trig_obj_info(db, d->id2);
      if (owner.obj_type == OBJ_TABLE || owner.obj_type == OBJ_VIEW) reopen_trigger_on(db, owner.obj_id, d->id2);
      return;
    }
    default:
      return;
  }
}

// Contract: the dependency list of obj; for each dependent trigger whose
// table or view is not obj itself: reopened there when open here, and
// action 24 sent. No lock, no VALID change.
void ddl_notify_reopen_trig(int db, int obj_id) {
  List *list = get_depend_list(db, obj_id);
  foreach_cell(c, list) {
    const auto *d = static_cast<const DependObj *>(lfirst(c));
    if (d->type2 != OBJ_TRIGGER) continue;
    ObjInfo owner = get_trig_obj_info(db, d->id2);
    if (owner.obj_id == obj_id || (owner.obj_type != OBJ_TABLE && owner.obj_type != OBJ_VIEW)) continue;
    reopen_trigger_on(db, owner.obj_id, d->id2);
  }
  free_depend_list(list);
}
