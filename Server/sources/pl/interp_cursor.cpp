// Cursors from PL code: OPEN of a static and a dynamic cursor, the fetches
// into values, records and collections, CLOSE, the cursor attributes and
// those of the implicit cursor SQL%, and sub-queries inside expressions
// (SUB_LINK).
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/expr_param.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "pl/interp_run.h"
#include "pl/interp_sql.h"
#include "sql/cursor.h"
#include "sql/plan_target.h"
#include "sql/plcoll_calls.h"
#include "storage/expr_iface.h"
#include "types/cast.h"
#include "types/string/char_type.h"
#include "types/var_obj.h"

namespace {

// The cursor of the SQL text (a copy, analysed and planned inside an arena
// of its own that is freed afterwards, whatever happens).
Cursor *create_cursor_in_arena(Thd *t, const char *name, const char *text) {
  BinMem *arena = create_bin_mem(curr_mem(), 8192, false, 106);
  struct ArenaGuard {
    BinMem *a;
    MemCtx *saved;
    ~ArenaGuard() {
      curr_thd()->curr_mem = saved;
      destroy_mem_ctx(&a->head);
    }
  } guard{arena, t->curr_mem};
  t->curr_mem = &arena->head;
  const size_t n = std::strlen(text);
  char *copy = static_cast<char *>(mc_alloc0(&arena->head, n + 2));
  std::memcpy(copy, text, n);
  return create_cursor(name, copy);
}


// A cursor cell holds its cursor's address as an 8-byte value of its own
// (not NULL, not by pointer), so that stores and returns, which copy a
// value's bytes, copy the address. A package variable's cell stays marked
// global.
void set_cell_cursor(ZPVar *v, Cursor *c) {
  if (v->buf != nullptr) mc_free(v->buf);
  const uint8_t global = v->flags2 & VAR2_GLOBAL;
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  v->flags2 = global;
  v->flags = VAR_NOTNULL;
  v->len = 8;
  v->val.ptr = c;
}

// The cursor a cursor cell holds, or null. A cell whose cursor was closed
// elsewhere (a copy of a REF CURSOR, the cursors of an ended call) holds an
// address the session no longer lists; it counts as holding none.
Cursor *cell_cursor(const Thd *t, const ZPVar *v) {
  if (var_is_null(v) || v->len != 8 || v->val.ptr == nullptr) return nullptr;
  auto *c = static_cast<Cursor *>(v->val.ptr);
  if (t->conn == nullptr) return c->tag == CURSOR_TAG ? c : nullptr;
  for (Cursor *x = t->conn->cursors; x != nullptr; x = x->next)
    if (x == c) return c;
  return nullptr;
}

}  // namespace

void pl_close_cell_cursor(Thd *t, ZPVar *cell) {
  if (t == nullptr || t->conn == nullptr) return;
  if (Cursor *c = cell_cursor(t, cell)) close_cursor(t->conn, c);
}

bool pl_cursor_listed(const Cursor *c) {
  const Thd *t = curr_thd();
  if (c == nullptr || t->conn == nullptr) return false;
  for (Cursor *x = t->conn->cursors; x != nullptr; x = x->next)
    if (x == c) return true;
  return false;
}

void pl_cursor_close(Cursor *c) {
  if (pl_cursor_listed(c)) close_cursor(curr_thd()->conn, c);
}

int pl_cursor_columns(const Cursor *c) { return c != nullptr ? c->col_num : 0; }

namespace {

Cursor *open_cursor_of(const Thd *t, const ZPVar *v) {
  Cursor *c = cell_cursor(t, v);
  return c != nullptr && c->opened ? c : nullptr;
}

// The cursor's own parameters are the thread's binding for the scope.
struct CursorBind {
  Thd *t;
  int32_t num;
  BoundParam *params;
  int32_t batch;
  CursorBind(Thd *th, Cursor *c)
      : t(th), num(th->bound_param_num), params(th->bound_params), batch(th->batch_rows) {
    t->bound_param_num = c->param_num;
    t->bound_params = c->params;
    t->batch_rows = 0;
  }
  ~CursorBind() {
    t->bound_param_num = num;
    t->bound_params = params;
    t->batch_rows = batch;
  }
};

// The cursor keeps deep copies of the values bound at OPEN in its own
// memory, so later fetches see them after the stack slots are gone.
void keep_params(Cursor *c, const BoundParam *src, int n) {
  c->param_num = n;
  if (n == 0) return;
  c->params = static_cast<BoundParam *>(mc_alloc0(c->mem, sizeof(BoundParam) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    BoundParam *d = &c->params[i];
    const ZPVar *v = &src[i].value;
    d->type_id = src[i].type_id;
    d->value.len = v->len;
    d->value.flags = static_cast<uint8_t>(v->flags & (VAR_NOTNULL | VAR_OBJECT));
    if (var_is_null(v)) continue;
    if (v->flags & VAR_OBJECT) {
      d->value.val.ptr = var_clone_obj(c->mem, static_cast<const PlsObj *>(v->val.ptr));
      d->value.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      d->value.flags2 = VAR2_OWNS_OBJ;
    } else if (v->len > 8) {
      char *b = static_cast<char *>(mc_alloc(c->mem, v->len + 1));
      std::memcpy(b, var_data(v), v->len);
      b[v->len] = 0;
      d->value.buf = b;
      d->value.cap = v->len + 1;
      d->value.val.ptr = b;
      d->value.flags |= VAR_BYPTR;
    } else {
      d->value.val.i8 = 0;
      std::memcpy(d->value.val.bytes, var_data(v), v->len);
    }
  }
}

// Offers an error of level 1 to 3 thrown by the SQL layer to the handlers
// with the address of the next instruction as the failing position.
[[noreturn]] void sql_error(PlRun &r, const ZPEx &e, int32_t next) {
  if (e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
  if (pl_seek_handler(r, e.level, e.number, next)) throw PlResume{};
  zp_raise0();
}

// Contract: opens a cursor over text into variable v with the pn host
// pairs at bottom (+1 with a text slot): the session's cursor limit is
// checked first (1272 above max_cursor_num), the cursor is made and planned
// in a temporary arena, listed as a PL cursor, keeps deep copies of its
// parameters and is opened; the operand slots go; a cursor v held before is
// closed and v points to the new one.
void open_into(PlRun &r, const char *name, char *text, int32_t v, int32_t pn, int32_t bottom, int32_t next,
               bool text_slot) {
  Thd *t = r.thd;
  SessionState *dbc = t->conn;
  if (dbc == nullptr || dbc->cursor_num > max_cursor_num) {
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
    if (dbc == nullptr) pl_raise(r, next, ERR_NO_SUPPORT);
    pl_raise(r, next, ERR_19243, max_cursor_num);
  }
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  Cursor *c = nullptr;
  try {
    PlHostBind bind(&r.stack[bottom + (text_slot ? 1 : 0)], pn);
    c = create_cursor_in_arena(t, name, text);
    if (c != nullptr) {
      attach_cursor(dbc, c, true);
      keep_params(c, bind.params(), bind.count());
      try {
        open_cursor(c);
      } catch (...) {
        close_cursor(dbc, c);
        throw;
      }
    }
  } catch (const ZPEx &e) {
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
    sql_error(r, e, next);
  }
  pl_release_range(r, bottom, r.top);
  r.top = bottom;
  ZPVar *var = pl_var_slot(r, v, next);
  if (Cursor *old = cell_cursor(t, var)) close_cursor(dbc, old);
  set_cell_cursor(var, c);
  // A package's cursor is the session's: it stays open after the request
  // (the cursors a call or block opened otherwise go with it) until it is
  // closed, the package's state is dropped or the session ends.
  if (c != nullptr && (var->flags2 & VAR2_GLOBAL)) dbc->proc_cursors = lremove(c, dbc->proc_cursors);
  r.ip = next;
}

// The current value of column k of c into d (a released slot), converted
// to type to with modifier mod when the column's type differs (361 when it
// cannot be).
void column_into(Cursor *c, int k, int32_t to, int32_t mod, ZPVar *d) {
  ZPVar *s = &c->values[k];
  std::memset(static_cast<void *>(d), 0, sizeof(ZPVar));
  if (var_is_null(s)) return;
  const int32_t from = c->targets[k].type_id;
  if (from == to) {
    d->len = s->len;
    if (s->flags & VAR_OBJECT) {
      d->val.ptr = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(s->val.ptr));
      d->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      d->flags2 = VAR2_OWNS_OBJ;
    } else if (s->len > 8) {
      char *b = static_cast<char *>(mc_alloc(curr_mem(), s->len + 2));
      std::memcpy(b, var_data(s), s->len);
      b[s->len] = b[s->len + 1] = 0;
      d->buf = b;
      d->cap = s->len + 2;
      d->val.ptr = b;
      d->flags = VAR_NOTNULL | VAR_BYPTR;
    } else {
      std::memcpy(d->val.bytes, var_data(s), s->len);
      d->flags = VAR_NOTNULL;
    }
    return;
  }
  if (!can_convert(from, c->targets[k].typmod, to, mod)) zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(to));
  convert_data(s, from, d, to, mod);
}

int32_t cur_int_of(const ZPVar *v) {
  int32_t x = 0;
  if (!var_is_null(v)) std::memcpy(&x, var_data(v), 4);
  return x;
}

ZPVar *ref_target(ZPVar *v) { return (v->flags & VAR_REF) ? static_cast<ZPVar *>(v->val.ptr) : v; }

}  // namespace

void pl_op_const_cursor(PlRun &r) {
  const int32_t name_lit = r.code[r.ip + 1];
  const int32_t sql_lit = r.code[r.ip + 2];
  const int32_t v = r.code[r.ip + 3];
  const int32_t pn = r.code[r.ip + 4];
  const int32_t next = r.ip + 5;
  auto *rec = reinterpret_cast<ConstSql *>(const_cast<char *>(r.pool) + sql_lit);
  const char *name = name_lit >= 0 ? pl_pool_bytes(r, name_lit) : nullptr;
  open_into(r, name, rec->sql_text, v, pn, r.top - 2 * pn, next, false);
}

void pl_op_dyna_cursor(PlRun &r) {
  const int32_t name_lit = r.code[r.ip + 1];
  const int32_t v = r.code[r.ip + 2];
  const int32_t pn = r.code[r.ip + 3];
  const int32_t next = r.ip + 4;
  const int32_t bottom = r.top - 2 * pn - 1;
  const ZPVar *tv = &r.stack[bottom];
  // Text values are held in the database's character set.
  const CharSet *db = str_db_cset();
  const CharSet *from = db != nullptr ? db : &zp_charset_utf8_general_ci;
  char *text = var_is_null(tv) || tv->len == 0
                   ? static_cast<char *>(mc_alloc0(curr_mem(), 2))
                   : strconv(curr_mem(), from, &zp_charset_utf8_general_ci, var_data(tv), static_cast<int>(tv->len), nullptr);
  const char *name = name_lit >= 0 ? pl_pool_bytes(r, name_lit) : nullptr;
  open_into(r, name, text, v, pn, bottom, next, true);
}

void pl_op_close_cursor(PlRun &r) {
  ZPVar *var = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  if (Cursor *c = open_cursor_of(r.thd, var)) {
    close_cursor(r.thd->conn, c);
    set_cell_cursor(var, nullptr);
    if (r.thd->conn != nullptr) r.thd->conn->cur_open = 0;
  }
  r.ip += 2;
}

namespace {

// Contract: each cell of the cursor's current row that points at bytes it
// does not own (a column, or a value read in place in the row) takes a
// copy of them in a block of the cursor's context, flags unchanged. A
// cursor FOR loop reads its record's fields from the row as the body runs,
// and the body's own statements may change that row in its block.
void own_row_values(Cursor *c) {
  for (int i = 0; i < c->col_num; i++) {
    ZPVar *v = &c->values[i];
    if ((v->flags & 0x07) != VAR_BYPTR || (v->flags2 & VAR2_OWNS_OBJ) || v->val.ptr == nullptr) continue;
    if (v->buf != nullptr && v->val.ptr == v->buf) continue;
    char *b = static_cast<char *>(mc_alloc(c->mem, static_cast<size_t>(v->len) + 2));
    std::memcpy(b, v->val.ptr, v->len);
    b[v->len] = b[v->len + 1] = 0;
    if (v->buf != nullptr) mc_free(v->buf);
    v->buf = b;
    v->cap = v->len + 2;
    v->val.ptr = b;
  }
}

}  // namespace

void pl_op_cursor_next(PlRun &r) {
  const int32_t next = r.ip + 2;
  ZPVar *var = pl_var_slot(r, r.code[r.ip + 1], next);
  Cursor *c = open_cursor_of(r.thd, var);
  if (c == nullptr) {
    r.no_row = 1;
    if (r.thd->conn != nullptr) r.thd->conn->found = 0;
    r.ip = next;
    return;
  }
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  try {
    CursorBind bind(r.thd, c);
    r.no_row = cursor_next(c, true) ? 0 : 1;
    if (!r.no_row) own_row_values(c);
  } catch (const ZPEx &e) {
    r.no_row = 1;
    sql_error(r, e, next);
  }
  r.ip = next;
}

void pl_op_fetch(PlRun &r) {
  const int32_t fno = r.code[r.ip + 1];
  const int32_t type = r.code[r.ip + 2];
  const int32_t prec = r.code[r.ip + 3];
  const int32_t next = r.ip + 4;
  ZPVar *slot = &r.stack[r.top - 1];
  Cursor *c = open_cursor_of(r.thd, ref_target(slot));
  if (c == nullptr) {
    pl_release(slot);
    r.top -= 1;
    pl_raise(r, next, ERR_CUR_NO_OPEN);
  }
  pl_release(slot);
  if (c->found == 0) {
    r.ip = next;
    return;
  }
  if (fno < 0 || fno >= c->col_num) pl_raise(r, next, ERR_FETCH_FIELD_NO);
  try {
    column_into(c, fno, type, prec, slot);
  } catch (const ZPEx &e) {
    pl_release(slot);
    r.top -= 1;
    sql_error(r, e, next);
  }
  r.ip = next;
}

void pl_op_fetch_rec(PlRun &r) {
  const int32_t fn = r.code[r.ip + 2];
  const int32_t next = r.ip + 3;
  const int32_t bottom = r.top - 2 * fn;
  Cursor *c = open_cursor_of(r.thd, pl_var_slot(r, r.code[r.ip + 1], next));
  if (c == nullptr) {
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
    pl_raise(r, next, ERR_CUR_NO_OPEN);
  }
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  ZPVar out{};
  try {
    CursorBind bind(r.thd, c);
    if (cursor_next(c, true)) {
      if (fn > c->col_num) zp_raise(ZP_ERROR, ERR_FETCH_FIELDS);
      PlsObj *rec = plcoll_calls.make_record(c->col_num, false);
      ZPVar *fields = plcoll_calls.record_fields(rec);
      out.len = 8;
      out.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      out.flags2 = VAR2_OWNS_OBJ;
      out.val.ptr = rec;
      for (int i = 0; i < fn; i++)
        column_into(c, i, cur_int_of(&r.stack[bottom + 2 * i]), cur_int_of(&r.stack[bottom + 2 * i + 1]), &fields[i]);
    }
  } catch (const ZPEx &e) {
    pl_release(&out);
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
    sql_error(r, e, next);
  }
  pl_release_range(r, bottom, r.top);
  std::memcpy(static_cast<void *>(&r.stack[bottom]), &out, sizeof(ZPVar));
  r.top = bottom + 1;
  r.ip = next;
}

namespace {
// Contract: BULK COLLECT from the cursor in local slot into collections:
// groups of 4 per target (fn of them, kind 1) or one collection of records
// (kind 3: reference, record TypeID, fn type pairs). The targets are
// emptied first; LIMIT < 0 fetches nothing, 0 every row, n at most n.
void fetch_bulk(PlRun &r, bool records) {
  const int32_t slot = r.code[r.ip + 1];
  const int32_t fn = r.code[r.ip + 2];
  const int32_t limit = r.code[r.ip + 3];
  const int32_t next = r.ip + 4;
  const int32_t slots = records ? 2 + 2 * fn : 4 * fn;
  const int32_t bottom = r.top - slots;
  ZPVar *g = &r.stack[bottom];
  auto drop = [&]() {
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
  };
  Cursor *c = open_cursor_of(r.thd, &r.stack[r.base + slot]);
  if (c == nullptr) {
    drop();
    pl_raise(r, next, ERR_CUR_NO_OPEN);
  }
  if (fn > c->col_num) {
    drop();
    pl_raise(r, next, ERR_FETCH_FIELDS);
  }
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  try {
    const int n_targets = records ? 1 : fn;
    for (int k = 0; k < n_targets; k++) {
      ZPVar *t = ref_target(&g[records ? 0 : 4 * k]);
      if (var_is_null(t) || !(t->flags & VAR_OBJECT)) zp_raise(ZP_ERROR, ERR_INTO_NO_VAR);
      plcoll_calls.clr(static_cast<PlsObj *>(t->val.ptr));
    }
    CursorBind bind(r.thd, c);
    for (int row = 0; limit >= 0; row++) {
      pl_publish(r);
      if (!cursor_next(c, records || limit > row)) break;
      if (records) {
        ZPVar *t = ref_target(&g[0]);
        const bool in_gmem = (t->flags2 & VAR2_GLOBAL) != 0;
        ZPVar *fields = plcoll_calls.append_new_rec(static_cast<PlsObj *>(t->val.ptr), cur_int_of(&g[1]), fn, in_gmem);
        for (int i = 0; fields != nullptr && i < fn; i++) {
          CurrMemScope in(in_gmem ? proc_gmem : curr_mem());
          column_into(c, i, cur_int_of(&g[2 + 2 * i]), cur_int_of(&g[3 + 2 * i]), &fields[i]);
        }
      } else {
        for (int k = 0; k < fn; k++) {
          ZPVar *t = ref_target(&g[4 * k]);
          const bool in_gmem = (t->flags2 & VAR2_GLOBAL) != 0;
          ZPVar value{};
          column_into(c, k, cur_int_of(&g[4 * k + 2]), cur_int_of(&g[4 * k + 3]), &value);
          auto *coll = static_cast<PlsObj *>(t->val.ptr);
          switch (cur_int_of(&g[4 * k + 1])) {
            case 1004: plcoll_calls.append_varray(coll, &value, in_gmem); break;
            case 1006: plcoll_calls.append_itab(coll, &value, in_gmem); break;
            default: plcoll_calls.append_tab(coll, &value, in_gmem); break;
          }
          pl_release(&value);
        }
      }
      if (limit > 0 && row + 1 >= limit) break;
    }
  } catch (const ZPEx &e) {
    drop();
    sql_error(r, e, next);
  }
  drop();
  r.ip = next;
}
}  // namespace

void pl_op_fetch_bulk(PlRun &r) { fetch_bulk(r, false); }
void pl_op_fetch_bulk_rec(PlRun &r) { fetch_bulk(r, true); }

void pl_op_get_cur_attr(PlRun &r) {
  const int32_t attr = r.code[r.ip + 2];
  const int32_t next = r.ip + 3;
  Cursor *c = open_cursor_of(r.thd, pl_var_slot(r, r.code[r.ip + 1], next));
  if (attr < 0 || attr > 3) {
    r.ip = next;
    return;
  }
  if (c == nullptr && attr != 2) pl_raise(r, next, ERR_CUR_NO_OPEN);
  ZPVar *v = pl_push(r, next);
  switch (attr) {
    case 0:
    case 1:
      if (c->found == 0xFF) break;
      v->len = 1;
      v->flags = VAR_NOTNULL;
      v->val.bytes[0] = static_cast<char>(attr == 0 ? c->found == 1 : c->found != 1);
      break;
    case 2:
      v->len = 1;
      v->flags = VAR_NOTNULL;
      v->val.bytes[0] = c != nullptr ? 1 : 0;
      break;
    default:
      v->len = 4;
      v->flags = VAR_NOTNULL;
      {
        const int32_t n = static_cast<int32_t>(c->row_count);
        std::memcpy(v->val.bytes, &n, 4);
      }
      break;
  }
  r.ip = next;
}

void pl_op_get_sql_attr(PlRun &r) {
  const int32_t attr = r.code[r.ip + 1];
  const int32_t next = r.ip + 2;
  if (attr < 0 || attr > 3) {
    r.ip = next;
    return;
  }
  const SessionState *dbc = r.thd->conn;
  ZPVar *v = pl_push(r, next);
  v->flags = VAR_NOTNULL;
  if (attr == 3) {
    v->len = 4;
    const int32_t n = dbc != nullptr ? dbc->row_count : 0;
    std::memcpy(v->val.bytes, &n, 4);
  } else {
    v->len = 1;
    const bool found = dbc != nullptr && dbc->found != 0;
    const bool open = dbc != nullptr && dbc->cur_open != 0;
    v->val.bytes[0] = static_cast<char>(attr == 0 ? found : attr == 1 ? !found : open);
  }
  r.ip = next;
}

void pl_op_sub_link(PlRun &r) {
  const uint64_t lo = static_cast<uint32_t>(r.code[r.ip + 1]);
  const uint64_t hi = static_cast<uint32_t>(r.code[r.ip + 2]);
  Eval *e = reinterpret_cast<Eval *>(lo | hi << 32);
  const int32_t pn = r.code[r.ip + 4];
  const int32_t ws_len = r.code[r.ip + 5];
  const int32_t next = r.ip + 6;
  const int32_t bottom = r.top - 2 * pn;
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  ZPVar out{};
  try {
    PlHostBind bind(&r.stack[bottom], pn);
    char *ws = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(ws_len > 0 ? ws_len : 0) + 8));
    struct WsGuard {
      char *p;
      ~WsGuard() { mc_free(p); }
    } ws_guard{ws};
    compute_expr(e, &out, ws);
  } catch (const ZPEx &ex) {
    // The host slots go before the error is offered, so that a handler
    // resumes over a balanced stack.
    pl_release(&out);
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
    sql_error(r, ex, next);
  }
  pl_release_range(r, bottom, r.top);
  r.top = bottom;
  ZPVar *d = pl_push(r, next);
  std::memcpy(static_cast<void *>(d), &out, sizeof(ZPVar));
  r.ip = next;
}

// Contract: as open_into, for the dynamic SQL package: the cursor is the
// session's (off the request's list of PL cursors), its parameters deep
// copies of the pairs' values.
Cursor *pl_open_session_cursor(char *text, ZPVar *pairs, int pn, const char *const *names) {
  Thd *t = curr_thd();
  SessionState *dbc = t->conn;
  if (dbc == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (dbc->cursor_num > max_cursor_num) zp_raise(ZP_ERROR, ERR_19243, max_cursor_num);
  PlHostBind bind(pairs, pn);
  if (names != nullptr)
    for (int i = 0; i < pn; i++) bind.set_name(i, names[i]);
  Cursor *c = nullptr;
  c = create_cursor_in_arena(t, nullptr, text);
  if (c == nullptr) return nullptr;
  attach_cursor(dbc, c, false);
  keep_params(c, bind.params(), bind.count());
  try {
    open_cursor(c);
  } catch (...) {
    close_cursor(dbc, c);
    throw;
  }
  return c;
}

// The columns are read later (pl_cursor_column), after statements that
// may change the row: its values that point into it are copied now.
bool pl_cursor_fetch(Cursor *c) {
  Thd *t = curr_thd();
  CursorBind bind(t, c);
  if (!cursor_next(c, true)) return false;
  own_row_values(c);
  return true;
}

void pl_cursor_column(Cursor *c, int k, int32_t to, int32_t mod, ZPVar *d) { column_into(c, k, to, mod, d); }
