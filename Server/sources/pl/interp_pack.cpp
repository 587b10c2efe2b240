// The sessions' package states: one record per package a session used, in
// the session's 32 package buckets (a thread without a session keeps its
// own list), holding the variables as value cells whose values live in the
// procedure global memory.
#include "pl/interp_pack.h"

#include <cstdlib>
#include <cstring>

#include "catalog/pack_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "pl/compiler.h"
#include "pl/interp_run.h"
#include "pl/pl_pack.h"
#include "pl/pl_unit.h"
#include "sql/plcoll_calls.h"
#include "txn/lock.h"

namespace {

constexpr int32_t kSysPackDb = 1;

struct PackState {
  PackState *next;
  int32_t db;
  int32_t id;
  uint64_t gen;             // generation the values belong to
  const uint64_t *gen_cell; // the catalog's current generation
  int32_t count;
  ZPVar *vars;
  int32_t cursor_count;  // the package's cursors among the variables
  int32_t *cursors;      // their indexes
};

thread_local PackState *t_own_states;

PackState **bucket(Thd *t, int32_t id) {
  if (t->conn == nullptr) return &t_own_states;
  return reinterpret_cast<PackState **>(&t->conn->package_buckets[static_cast<uint32_t>(id) & 31u]);
}

void free_values(PackState *s) {
  for (int32_t i = 0; i < s->count; i++) pl_release(&s->vars[i]);
  std::free(s->vars);
  std::free(s->cursors);
  s->vars = nullptr;
  s->cursors = nullptr;
  s->count = 0;
  s->cursor_count = 0;
}

// A state dropped while its session goes on (the package changed, or its
// initialisation failed): the package's cursors it opened are closed, as
// their cells go. (At the session's end its cursors go with it.)
void unlink_state(Thd *t, PackState **head, PackState *s) {
  for (PackState **pp = head; *pp != nullptr; pp = &(*pp)->next)
    if (*pp == s) {
      *pp = s->next;
      break;
    }
  for (int32_t i = 0; i < s->cursor_count; i++)
    if (s->cursors[i] < s->count) pl_close_cell_cursor(t, &s->vars[s->cursors[i]]);
  free_values(s);
  std::free(s);
}

// The package whose state is made: the running unit's own when it is a
// member of it, else opened from the catalog (a counted reference in *held).
PLPackage *state_package(PlRun &r, int32_t db, int32_t id, StoredPack **held) {
  *held = nullptr;
  PLPackage *own = r.proc != nullptr ? r.proc->package : nullptr;
  if (own != nullptr && own->id == id && own->db_id == db) return own;
  pl_publish(r);
  StoredPack *sp = open_package_by_id(db, id, LOCK_NONE);
  if (sp == nullptr || sp->pkg == nullptr) {
    pack_unref(sp);
    return nullptr;
  }
  *held = sp;
  return sp->pkg;
}

// A package without "$INIT": each variable takes its literal default, its
// text copied into the procedure global memory as a store would.
void set_first_values(const PLPackage *pk, PackState *s) {
  foreach_cell(cell, pk->vars) {
    const auto *pv = static_cast<const PackVar *>(lfirst(cell));
    const int32_t index = pv->addr & PL_ADDR_SLOT_MASK;
    if (!pv->has_first || index >= s->count || !(pv->first.flags & VAR_NOTNULL)) continue;
    ZPVar *d = &s->vars[index];
    if (pv->first.flags & VAR_BYPTR) {
      const uint32_t n = pv->first.len;
      auto *buf = static_cast<char *>(mc_alloc0(proc_gmem, n + 3));
      std::memcpy(buf, pv->first.val.ptr, n);
      d->buf = buf;
      d->cap = n + 3;
      d->val.ptr = buf;
      d->flags = VAR_NOTNULL | VAR_BYPTR;
    } else {
      std::memcpy(d->val.bytes, pv->first.val.bytes, sizeof d->val.bytes);
      d->flags = VAR_NOTNULL;
    }
    d->len = pv->first.len;
  }
}

// Makes the state (NULL variables, marked global) and runs "$INIT" on it.
// The state is listed before the run, so the unit finds its variables; a
// failed run takes it off again, so the next use starts afresh.
PackState *make_state(PlRun &r, PackState **head, int32_t db, int32_t id, int32_t p) {
  StoredPack *held = nullptr;
  PLPackage *pk = state_package(r, db, id, &held);
  if (pk == nullptr) pl_raise(r, p, ERR_NO_SUPPORT);
  const uint64_t *cell = package_generation_cell(db, id);
  auto *s = static_cast<PackState *>(std::calloc(1, sizeof(PackState)));
  auto *vars = static_cast<ZPVar *>(std::calloc(static_cast<size_t>(pk->var_count > 0 ? pk->var_count : 1), sizeof(ZPVar)));
  if (s == nullptr || vars == nullptr) {
    std::free(s);
    std::free(vars);
    pack_unref(held);
    zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  }
  s->db = db;
  s->id = id;
  s->gen_cell = cell;
  s->gen = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
  s->count = pk->var_count;
  s->vars = vars;
  for (int32_t i = 0; i < s->count; i++) vars[i].flags2 = VAR2_GLOBAL;
  if (pk->init_proc == nullptr) set_first_values(pk, s);
  foreach_cell(cell, pk->vars) {
    const auto *pv = static_cast<const PackVar *>(lfirst(cell));
    if (pv->type == nullptr || pv->type->type_id != TID_CURSOR) continue;
    auto *grown = static_cast<int32_t *>(std::realloc(s->cursors, sizeof(int32_t) * static_cast<size_t>(s->cursor_count + 1)));
    if (grown == nullptr) break;
    s->cursors = grown;
    s->cursors[s->cursor_count++] = pv->addr & PL_ADDR_SLOT_MASK;
  }
  s->next = *head;
  *head = s;
  if (pk->init_proc != nullptr) {
    pl_publish(r);
    try {
      call_user_func(pk->init_proc, nullptr, 1);
    } catch (ZPEx &) {
      unlink_state(r.thd, head, s);
      pack_unref(held);
      throw;
    }
  }
  pack_unref(held);
  return s;
}

}  // namespace

// Contract: the state found is current when its generation is the
// catalog's; a stale one is dropped and made again. An index past the
// state's variables (code compiled against another version of the package)
// raises 245 rather than reach another cell.
ZPVar *pl_pack_var_slot(PlRun &r, int32_t v, int32_t p) {
  const uint32_t w = static_cast<uint32_t>(v);
  const int32_t id = static_cast<int32_t>((w & ~PL_ADDR_SYS_PACKAGE) >> 12);
  const int32_t index = static_cast<int32_t>(w & PL_ADDR_SLOT_MASK);
  int32_t db;
  if (w & PL_ADDR_SYS_PACKAGE)
    db = kSysPackDb;
  else if (r.proc != nullptr && r.proc->package != nullptr && r.proc->package->id == id)
    db = r.proc->package->db_id;
  else
    db = r.proc != nullptr ? r.proc->db_id : r.thd->db_id;
  PackState **head = bucket(r.thd, id);
  PackState *s = *head;
  while (s != nullptr && (s->id != id || s->db != db)) s = s->next;
  if (s != nullptr && s->gen != __atomic_load_n(s->gen_cell, __ATOMIC_ACQUIRE)) {
    unlink_state(r.thd, head, s);
    s = nullptr;
  }
  if (s == nullptr) s = make_state(r, head, db, id, p);
  if (index >= s->count) pl_raise(r, p, ERR_NO_SUPPORT);
  return &s->vars[index];
}

void pl_free_session_packages(SessionState *sess) {
  if (sess == nullptr) return;
  for (void *&b : sess->package_buckets) {
    auto *s = static_cast<PackState *>(b);
    while (s != nullptr) {
      PackState *n = s->next;
      free_values(s);
      std::free(s);
      s = n;
    }
    b = nullptr;
  }
}
