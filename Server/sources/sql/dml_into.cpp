// INTO binding: see dml_into.h.
#include "sql/dml_into.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "sql/plcoll_calls.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "types/ttype.h"
#include "types/var_obj.h"

namespace {

constexpr uint8_t kVarInGlobalMem = 0x01;  // second flag byte: the variable lives in the PL global memory

// The variable of a slot, or null.
ZPVar *slot_var(IntoSlot *s) {
  if (s->ref != nullptr) return s->ref;
  return s->held ? &s->cell : nullptr;
}

MemCtx *var_memory(const DMLIntoCtl *ctl, const ZPVar *v) {
  if ((v->flags2 & kVarInGlobalMem) == 0) return ctl->memory;
  // Global values exist only once the interpreter has set up its memory.
  if (proc_gmem == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return proc_gmem;
}

// Whether v holds a PL object.
bool holds_object(const ZPVar *v) {
  return v != nullptr && !var_is_null(v) && (v->flags & VAR_OBJECT) != 0 && v->val.ptr != nullptr;
}

PlsObj *object_of(ZPVar *v) { return static_cast<PlsObj *>(v->val.ptr); }

// Drops the variable's value: an owned object is freed; the owned buffer
// stays for the next value.
void release_value(ZPVar *v) {
  if ((v->flags2 & VAR2_OWNS_OBJ) != 0 && v->val.ptr != nullptr) var_free_obj(object_of(v));
  v->flags2 = static_cast<uint8_t>(v->flags2 & ~VAR2_OWNS_OBJ);
  v->flags = 0;
  v->len = 0;
  v->val.i8 = 0;
}

// Assigns src to the variable dst, in the variable's memory: objects are
// cloned, bytes of more than 8 go into the variable's own buffer (room for
// L + 1 bytes, grown to 2L + 1 when short).
void assign(const DMLIntoCtl *ctl, ZPVar *dst, const ZPVar *src) {
  release_value(dst);
  if (var_is_null(src)) return;
  MemCtx *mem = var_memory(ctl, dst);
  if ((src->flags & VAR_OBJECT) != 0) {
    dst->len = src->len;
    dst->val.ptr = src->val.ptr != nullptr ? var_clone_obj(mem, static_cast<const PlsObj *>(src->val.ptr)) : nullptr;
    dst->flags2 |= VAR2_OWNS_OBJ;
    dst->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    return;
  }
  {
    CurrMemScope in_var(mem);
    var_set_bytes(dst, var_data(src), src->len);
  }
  dst->len = src->len;
  dst->flags = static_cast<uint8_t>((dst->flags & ~(VAR_NOTNULL | VAR_OBJECT)) |
                                    (src->flags & (VAR_NOTNULL | VAR_OBJECT)));
}

// Whether the integer part of a NUMERIC value fits the declared precision
// and scale: at most precision - scale digits before the point. (The
// digit-count check alone compares the stored digits with the precision,
// whatever the declared scale.)
bool fits_numeric(const Decimal *d, int len, int32_t declared) {
  if (declared < 0) return true;
  const int p = static_cast<int>(static_cast<uint32_t>(declared) >> 16), sc = declared & 0xFFFF;
  if (p <= 0 || p > 38 || sc > p) return true;
  char t[DEC_STR_SIZE];
  const int n = numeric2str(d, len, t);
  int i = 0;
  while (i < n && (t[i] == '-' || t[i] == '+' || t[i] == '0')) ++i;
  int digits = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') {
    ++digits;
    ++i;
  }
  return digits <= p - sc;
}

// The length checks of a value whose type equals the declared one.
// Returns the byte length to assign (a CHAR value may be cut).
uint32_t checked_length(const ZPVar *v, int32_t type, int32_t declared) {
  const uint32_t len = v->len;
  switch (type) {
    case TID_CHAR:
      if (declared > 0 && len > static_cast<uint32_t>(declared)) {
        if (!str_trunc_warning) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
        zp_notice(ERR_STR_TOO_LONG);
        // The value is server text (the database's character set), not
        // the client's: the cut falls between its characters.
        const CharSet *cs = curr_thd()->work_cset != nullptr ? curr_thd()->work_cset : &zp_charset_utf8_general_ci;
        return static_cast<uint32_t>(strnlen(cs, var_data(v), static_cast<int>(len), declared));
      }
      return len;
    case TID_BIT:
    case TID_VARBIT:
      if (declared > 0 && len >= 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(var_data(v));
        const uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (bits > static_cast<uint32_t>(declared)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
      }
      return len;
    case TID_NUM: {
      const auto *d = reinterpret_cast<const Decimal *>(var_data(v));
      if (check_numeric(d, static_cast<int>(len), declared) == 2 || !fits_numeric(d, static_cast<int>(len), declared))
        zp_raise(ZP_ERROR, ERR_DATA_LEN);
      return len;
    }
    default:
      return len;
  }
}

// A converted copy of a column value, freed with the scope.
struct Converted {
  ZPVar v{};
  ~Converted() { var_free(&v); }
};

// Converts value (column type from, modifier from_mod) to (to, to_mod) into
// out; 361 with the target type when no conversion exists.
void convert_value(ZPVar *value, int32_t from, int32_t from_mod, int32_t to, int32_t to_mod, ZPVar *out) {
  if (!can_convert(from, from_mod, to, to_mod)) zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(to));
  convert_data(value, from, out, to, to_mod);
}

void into_scalars(DMLIntoCtl *ctl, int n, Target *cols, ZPVar *values) {
  for (int i = 0; i < n; ++i) {
    IntoSlot *s = &ctl->targets[i];
    ZPVar *var = slot_var(s);
    ZPVar *value = &values[i];
    if (var == nullptr) {
      var_free(value);
      continue;
    }
    if (var_is_null(value)) {
      release_value(var);
      continue;
    }
    if (cols[i].type_id == s->type_id) {
      const uint32_t len = checked_length(value, s->type_id, s->modifier);
      if (len == value->len) {
        assign(ctl, var, value);
      } else {
        ZPVar cut = *value;
        cut.len = len;
        assign(ctl, var, &cut);
      }
      continue;
    }
    Converted tmp;
    convert_value(value, cols[i].type_id, cols[i].typmod, s->type_id, s->modifier, &tmp.v);
    assign(ctl, var, &tmp.v);
  }
}

void append_to(int32_t kind, PlsObj *coll, ZPVar *value, bool in_gmem) {
  switch (kind) {
    case TID_VARRAY: plcoll_calls.append_varray(coll, value, in_gmem); break;
    case TID_NTABLE: plcoll_calls.append_tab(coll, value, in_gmem); break;
    case TID_IDXTABLE: plcoll_calls.append_itab(coll, value, in_gmem); break;
    default: break;
  }
}

void into_collections(DMLIntoCtl *ctl, int n, Target *cols, ZPVar *values) {
  for (int i = 0; i < n; ++i) {
    IntoSlot *s = &ctl->targets[i];
    ZPVar *var = slot_var(s);
    if (!holds_object(var)) zp_raise(ZP_ERROR, ERR_INTO_NO_VAR);
    const bool in_gmem = (var->flags2 & kVarInGlobalMem) != 0;
    if (cols[i].type_id == s->type_id) {
      append_to(s->coll_kind, object_of(var), &values[i], in_gmem);
      continue;
    }
    Converted tmp;
    convert_value(&values[i], cols[i].type_id, cols[i].typmod, s->type_id, s->modifier, &tmp.v);
    append_to(s->coll_kind, object_of(var), &tmp.v, in_gmem);
  }
}

void into_record(DMLIntoCtl *ctl, int n, Target *cols, ZPVar *values) {
  ZPVar *var = slot_var(&ctl->targets[0]);
  if (var == nullptr || var_is_null(var)) zp_raise(ZP_ERROR, ERR_INTO_NO_VAR);
  PlsObj *rec = plcoll_calls.make_record(n, false);
  ZPVar *fields = plcoll_calls.record_fields(rec);
  for (int i = 0; i < n; ++i) {
    IntoSlot *f = &ctl->targets[i + 1];
    ZPVar *value = &values[i];
    if (cols[i].type_id == f->type_id) {
      fields[i].len = value->len;
      fields[i].flags = value->flags;
      fields[i].val = value->val;
      fields[i].flags2 = static_cast<uint8_t>(fields[i].flags2 & ~VAR2_OWNS_OBJ);
    } else {
      convert_value(value, cols[i].type_id, cols[i].typmod, f->type_id, f->modifier, &fields[i]);
    }
  }
  ZPVar obj{};
  obj.len = 8;
  obj.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  obj.val.ptr = rec;
  assign(ctl, var, &obj);
  var_free_obj(rec);
}

void into_records(DMLIntoCtl *ctl, int n, Target *cols, ZPVar *values) {
  IntoSlot *head = &ctl->targets[0];
  ZPVar *var = slot_var(head);
  if (!holds_object(var)) zp_raise(ZP_ERROR, ERR_INTO_NO_VAR);
  const bool in_gmem = (var->flags2 & kVarInGlobalMem) != 0;
  ZPVar *fields;
  {
    CurrMemScope in_ctl(ctl->memory);
    fields = plcoll_calls.append_new_rec(object_of(var), head->coll_kind, n, in_gmem);
  }
  if (fields == nullptr) return;
  MemCtx *mem = var_memory(ctl, var);
  for (int i = 0; i < n; ++i) {
    IntoSlot *f = &ctl->targets[i + 1];
    if (cols[i].type_id == f->type_id) {
      assign(ctl, &fields[i], &values[i]);
      continue;
    }
    if (!can_convert(cols[i].type_id, cols[i].typmod, f->type_id, f->modifier))
      zp_raise(ZP_ERROR, ERR_INTO_TYPE_ID, static_cast<int>(f->type_id));
    CurrMemScope in_var(mem);
    convert_data(&values[i], cols[i].type_id, &fields[i], f->type_id, f->modifier);
  }
}

}  // namespace

// Contract: every check comes before anything changes except the
// preparation of the targets; the node's INTO count and the thread's
// control are set last.
void set_dml_into(DMLIntoCtl *ctl, DMLNode *node, MemCtx *memory, IntoSlot *targets, int count, int kind,
                  int value) {
  if (count != node->target_num) zp_raise(ZP_ERROR, ERR_INTO_COUNT);
  switch (kind) {
    case INTO_SCALARS:
      for (int i = 0; i < count; ++i) {
        ZPVar *v = slot_var(&targets[i]);
        const int32_t t = targets[i].type_id;
        if (v != nullptr && (t == TID_OBJECT || t == TID_VARRAY || t == TID_NTABLE)) {
          release_value(v);
          if (v->buf != nullptr) mc_free(v->buf);
          v->buf = nullptr;
          v->cap = 0;
        }
      }
      break;
    case INTO_COLLECTIONS:
      for (int i = 0; i < count; ++i) {
        ZPVar *v = slot_var(&targets[i]);
        if (!holds_object(v)) zp_raise(ZP_ERROR, ERR_INTO_NO_VAR);
        plcoll_calls.clr(object_of(v));
      }
      break;
    case INTO_RECORDS: {
      ZPVar *v = slot_var(&targets[0]);
      if (!holds_object(v)) zp_raise(ZP_ERROR, ERR_INTO_NO_VAR);
      plcoll_calls.clr(object_of(v));
      break;
    }
    default:
      break;
  }
  const bool fields = kind == INTO_RECORD || kind == INTO_RECORDS;
  for (int i = 0; i < count; ++i) {
    const int32_t to = targets[fields ? i + 1 : i].type_id;
    if (!can_convert(node->targets[i].type_id, -1, to, -1)) zp_raise(ZP_ERROR, ERR_INTO_TYPE);
  }
  node->into_num = count;
  *ctl = DMLIntoCtl{kind, count, value, targets, memory};
  curr_thd()->into_ctl = ctl;
}

void dml_into(int n, Target *columns, ZPVar *values) {
  DMLIntoCtl *ctl = curr_thd()->into_ctl;
  if (ctl == nullptr) return;
  switch (ctl->kind) {
    case INTO_SCALARS: into_scalars(ctl, n, columns, values); break;
    case INTO_COLLECTIONS: into_collections(ctl, n, columns, values); break;
    case INTO_RECORD: into_record(ctl, n, columns, values); break;
    case INTO_RECORDS: into_records(ctl, n, columns, values); break;
    default: break;
  }
}
