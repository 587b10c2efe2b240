// The membership, range and JSON instructions: TEST IN, TEST_NOT_IN,
// TEST_BETWEEN, TEST_NOT_BETWEEN, JSON_VALUE and JSON_MEMBER_OF.
//
// IN and BETWEEN carry the type id of their operands and compare through
// that type's compare operation, so one opcode serves every ordered type.
// They follow SQL's three-valued logic: a NULL tested value or a NULL bound
// makes the answer unknown (a NULL BOOLEAN, which conditions take as not
// true), a NULL list value never matches. The compare operation itself
// never sees a NULL operand, whose slot holds no value of the type.
#include <cstdio>
#include <cstring>

#include "pl/interp_member_ops.h"
#include "types/type_table.h"
#include "types/json/json_fn.h"
#include "types/var_obj.h"
#include "types/zpvar.h"

namespace {

// The compare operation of type id t; leaves the run with 485 when the id
// names no type with an ordering (a type dropped after compilation).
TypeCompareFn mem_cmp(PlRun &r, int32_t t) {
  TType *d = pl_resolve_tid(t);
  if (d == nullptr || d->compare == nullptr) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", t);
    pl_leave(r, ERR_TYPE_NAME_BAD, static_cast<const char *>(name));
  }
  return d->compare;
}

inline int mem_order(TypeCompareFn c, const ZPVar *a, const ZPVar *b) {
  return c(var_data(a), static_cast<int>(a->len), var_data(b), static_cast<int>(b->len));
}

// The three truth values of SQL.
enum MemTri : int8_t { MEM_TRI_FALSE = 0, MEM_TRI_TRUE = 1, MEM_TRI_UNKNOWN = 2 };

inline MemTri mem_tri_not(MemTri t) { return t == MEM_TRI_UNKNOWN ? MEM_TRI_UNKNOWN : (t == MEM_TRI_TRUE ? MEM_TRI_FALSE : MEM_TRI_TRUE); }

// Writes the BOOLEAN of t over v (already released): length 1, not-NULL,
// the value byte; unknown is the all-zero NULL slot.
inline void mem_put_tri(ZPVar *v, MemTri t) {
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  if (t == MEM_TRI_UNKNOWN) return;
  v->len = 1;
  v->flags = VAR_NOTNULL;
  v->val.bytes[0] = t == MEM_TRI_TRUE ? 1 : 0;
}

// x IN (v1 .. vn): TRUE when a list value equals x; otherwise unknown when
// x or a list value is NULL, else FALSE. An empty list is FALSE.
MemTri mem_test_in(PlRun &r, int32_t t, int32_t n) {
  if (n <= 0) return MEM_TRI_FALSE;
  const ZPVar *x = &r.stack[r.top - n - 1];
  if (var_is_null(x)) return MEM_TRI_UNKNOWN;
  TypeCompareFn c = mem_cmp(r, t);
  bool saw_null = false;
  for (int32_t i = 0; i < n; i++) {
    const ZPVar *v = &r.stack[r.top - n + i];
    if (var_is_null(v)) {
      saw_null = true;
      continue;
    }
    if (mem_order(c, x, v) == 0) return MEM_TRI_TRUE;
  }
  return saw_null ? MEM_TRI_UNKNOWN : MEM_TRI_FALSE;
}

// lo <= x AND x <= hi in three-valued logic: x below lo is FALSE without a
// look at hi; a NULL x or bound leaves its half unknown.
MemTri mem_test_between(PlRun &r, int32_t t) {
  const ZPVar *x = &r.stack[r.top - 3];
  const ZPVar *lo = &r.stack[r.top - 2];
  const ZPVar *hi = &r.stack[r.top - 1];
  if (var_is_null(x)) return MEM_TRI_UNKNOWN;
  TypeCompareFn c = mem_cmp(r, t);
  MemTri ge = MEM_TRI_UNKNOWN;
  if (!var_is_null(lo)) {
    if (mem_order(c, x, lo) < 0) return MEM_TRI_FALSE;
    ge = MEM_TRI_TRUE;
  }
  MemTri le = MEM_TRI_UNKNOWN;
  if (!var_is_null(hi)) {
    if (mem_order(c, x, hi) > 0) return MEM_TRI_FALSE;
    le = MEM_TRI_TRUE;
  }
  return (ge == MEM_TRI_TRUE && le == MEM_TRI_TRUE) ? MEM_TRI_TRUE : MEM_TRI_UNKNOWN;
}

void mem_finish_in(PlRun &r, bool negate) {
  const int32_t t = r.code[r.ip + 1];
  const int32_t n = r.code[r.ip + 2];
  MemTri res = mem_test_in(r, t, n);
  if (negate) res = mem_tri_not(res);
  const int32_t low = r.top - n - 1;
  pl_release_range(r, low, r.top);
  mem_put_tri(&r.stack[low], res);
  r.top = low + 1;
  r.ip += 3;
  pl_check_top(r, r.ip);
}

void mem_finish_between(PlRun &r, bool negate) {
  const int32_t t = r.code[r.ip + 1];
  MemTri res = mem_test_between(r, t);
  if (negate) res = mem_tri_not(res);
  const int32_t low = r.top - 3;
  pl_release_range(r, low, r.top);
  mem_put_tri(&r.stack[low], res);
  r.top = low + 1;
  r.ip += 3;
  pl_check_top(r, r.ip);
}

// Stores the result of a JSON function into slot dst (released before):
// a composite is deep-copied and owned, a long value gets an owned buffer
// with a zero byte after it, a short one lies inline.
void mem_json_result_to(ZPVar *dst, ZPVar *res) {
  std::memset(static_cast<void *>(dst), 0, sizeof(ZPVar));
  if (var_is_null(res)) return;
  if (res->flags & VAR_OBJECT) {
    dst->val.ptr = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(res->val.ptr));
    dst->len = res->len;
    dst->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    dst->flags2 = VAR2_OWNS_OBJ;
    return;
  }
  const uint32_t n = res->len;
  if (n > 8) {
    char *b = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    std::memcpy(b, var_data(res), n);
    b[n] = 0;
    dst->buf = b;
    dst->cap = n;
    dst->val.ptr = b;
    dst->flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    std::memcpy(dst->val.bytes, var_data(res), n);
    dst->flags = VAR_NOTNULL;
  }
  dst->len = n;
}

int32_t mem_slot_i4(const ZPVar *v) {
  int32_t x = 0;
  if (!var_is_null(v)) std::memcpy(&x, var_data(v), 4);
  return x;
}

}  // namespace

TType *pl_resolve_tid(int32_t t) {
  if (t < 0) return nullptr;
  if (t <= 65535) t &= ~0x8000;
  if (t < SYS_DTYPE_SLOTS) return sys_dtypes[t];
  if (t == TID_REFCUR) return SysTypeRefCur;
  if (t <= 1013) return nullptr;
  if (t >= TID_ARR_BASE && t <= 19999) return t - TID_ARR_BASE <= 79 ? sys_arr_dtypes[t - TID_ARR_BASE] : nullptr;
  return get_udt(t, 0);
}

void pl_op_test_in(PlRun &r) { mem_finish_in(r, false); }
void pl_op_test_not_in(PlRun &r) { mem_finish_in(r, true); }
void pl_op_test_between(PlRun &r) { mem_finish_between(r, false); }
void pl_op_test_not_between(PlRun &r) { mem_finish_between(r, true); }

// JSON_VALUE over the ten slots from top - 10: document, path, the ON EMPTY
// flag and default, the ON ERROR flag and default, the type ids of the
// document and the path, the RETURNING type id and length.
void pl_op_json_value(PlRun &r) {
  const int32_t low = r.top - 10;
  ZPVar *cells = &r.stack[low];
  ZPVar res{};
  pl_publish(r);
  json_value(cells, static_cast<TypeID>(mem_slot_i4(&cells[6])), static_cast<TypeID>(mem_slot_i4(&cells[7])),
             static_cast<TypeID>(mem_slot_i4(&cells[8])), mem_slot_i4(&cells[9]), &res);
  pl_release_range(r, low, r.top);
  mem_json_result_to(&cells[0], &res);
  var_free(&res);
  r.top = low + 1;
  r.ip += 1;
  pl_check_top(r, r.ip);
}

// JSON_MEMBER_OF over document, value and the value's type id: INTEGER 1
// or 0, never NULL (a NULL document or value gives 0).
void pl_op_json_member_of(PlRun &r) {
  const int32_t low = r.top - 3;
  ZPVar *cells = &r.stack[low];
  ZPVar res{};
  pl_publish(r);
  json_member_of(cells, &res);
  const int32_t answer = var_is_null(&res) ? 0 : mem_slot_i4(&res);
  var_free(&res);
  pl_release_range(r, low, r.top);
  ZPVar *v = &cells[0];
  v->len = 4;
  v->flags = VAR_NOTNULL;
  std::memcpy(v->val.bytes, &answer, 4);
  r.top = low + 1;
  r.ip += 1;
  pl_check_top(r, r.ip);
}
