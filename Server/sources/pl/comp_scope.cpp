// Scopes, variables and storage addressing.
#include "pl/comp_scope.h"
#include "pl/comp_errors.h"
#include "pl/comp_pack.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/request.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_expr.h"
#include "types/type_table.h"

namespace {


// ---- the name table of a level --------------------------------------------------

struct NameTab {
  // The count stays a power of two (64, then times four) because buckets are picked with hash &
  // (buckets - 1); with 64 buckets the mask is 63. Any other count would leave some buckets
  // unreachable.
  int32_t buckets;  // a power of two
  PlVar **slot;
};

// Hashes a name for the level tables. When g_cata_caps is set, lower-case ASCII letters are folded
// first ('a', 97, becomes 65), so AbC and ABC share a bucket. Names that pl_name_eq takes as equal
// must hash alike, or level_find would search the wrong chain. The unsigned multiplication wraps,
// which is defined behaviour.
uint32_t name_hash(const char *s) {
  uint32_t h = 2166136261u;
  bool fold = g_cata_caps;
  for (; *s; s++) {
    unsigned char ch = static_cast<unsigned char>(*s);
    if (fold && ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
    h = (h ^ ch) * 16777619u;
  }
  return h;
}

// Links v in at the head of its chain, so a chain runs from the latest declaration to the
// earliest; level_find relies on that order. The link lives in the variable itself, so a variable
// can be in one table at a time.
void tab_put(NameTab *t, PlVar *v) {
  uint32_t b = name_hash(v->name) & static_cast<uint32_t>(t->buckets - 1);
  v->hash_next = t->slot[b];
  t->slot[b] = v;
}

// Builds (or regrows) the name table of level d from its list.
void tab_build(Compiler *c, int d, int buckets) {
  // Both the table and its bucket array come from the current memory context, which therefore has
  // to live as long as the level is searched. Zeroed memory makes every bucket an empty chain.
  NameTab *t = static_cast<NameTab *>(mc_alloc0(curr_mem(), sizeof(NameTab)));
  t->buckets = buckets;
  t->slot = static_cast<PlVar **>(mc_alloc0(curr_mem(), sizeof(PlVar *) * static_cast<size_t>(buckets)));
  // The list is in declaration order, so inserting from its start rebuilds the chains latest
  // first. Each insertion overwrites hash_next, so links left by a previous table do no harm.
  foreach_cell(cell, c->scope_vars[d]) tab_put(t, static_cast<PlVar *>(lfirst(cell)));
  c->scope_hash[d] = reinterpret_cast<PlNameTab *>(t);
}

// The declaration of name at level d, the first one made when several.
PlVar *level_find(const Compiler *c, int d, const char *name) {
  // A null name matches nothing, and must be caught before name_hash reads through it.
  if (name == nullptr) return nullptr;
  if (const NameTab *t = reinterpret_cast<const NameTab *>(c->scope_hash[d])) {
    PlVar *hit = nullptr;
    for (PlVar *v = t->slot[name_hash(name) & static_cast<uint32_t>(t->buckets - 1)]; v; v = v->hash_next)
      if (pl_name_eq(v->name, name)) hit = v;  // chains hold the latest first
    return hit;
  }
  // Small levels have no table. The list is in declaration order, so the first match here is the
  // same variable that the hashed search returns as its last match.
  foreach_cell(cell, c->scope_vars[d]) {
    PlVar *v = static_cast<PlVar *>(lfirst(cell));
    if (pl_name_eq(v->name, name)) return v;
  }
  return nullptr;
}

// Parameters are not in the level tables, so they are searched linearly in the unit's own list.
PlVar *param_find(const PlUnit *u, const char *name) {
  foreach_cell(cell, u->params) {
    PlVar *v = static_cast<PlVar *>(lfirst(cell));
    if (pl_name_eq(v->name, name)) return v;
  }
  return nullptr;
}

// A null type is the "not found" answer of the lookups; callers test the type and not the address,
// since 0 is a valid slot.
PlVarDesc empty_desc() { return PlVarDesc{0, nullptr, -1, 0, 0}; }

// Describes a variable at the address the caller chose: its plain slot, or the enclosing form. A
// parameter is writable when bit 2 of its mode is set, so mode 1 is read-only while 2 and 3 are
// not; anything else is read-only when declared constant.
PlVarDesc var_desc(const PlVar *v, int32_t addr) {
  PlVarDesc d{addr, v->type, v->len, 0, 0};
  if (v->what == PLV_PARAM)
    d.read_only = (v->mode & 2) == 0;
  else
    d.read_only = v->constant;
  return d;
}

// Packs the owning unit's number above the 12 slot bits: unit 2, slot 5 gives 0x2005 together with
// the PL_ADDR_ENCLOSING flag. Masking the slot keeps it out of the unit number, and also lets a
// slot that get_var_node has already rewritten be packed again for the same unit with the same
// result.
int32_t enclosing_addr(const PlUnit *u, int32_t slot) {
  return static_cast<int32_t>(PL_ADDR_ENCLOSING | static_cast<uint32_t>(u->number) << 12 |
                              (static_cast<uint32_t>(slot) & PL_ADDR_SLOT_MASK));
}

PlVar *pack_find(const Compiler *c, const char *name) {
  foreach_cell(cell, c->pack_vars) {
    PlVar *v = static_cast<PlVar *>(lfirst(cell));
    if (pl_name_eq(v->name, name)) return v;
  }
  return nullptr;
}

// These casts check nothing. Callers have to look at the tag before they rely on the other Ident
// fields, as compile_lvar and ident_text do.
const Ident *first_part(const Node *target) { return reinterpret_cast<const Ident *>(target); }
const Ident *next_part(const Ident *p) { return reinterpret_cast<const Ident *>(p->next); }

// The innermost unit's language is "TSQL": read-only targets may be assigned.
bool tsql_unit(const Compiler *c) {
  const PlUnit *u = innermost_unit(c);
  return u && u->def && pl_word_eq(u->def->ext_language, "TSQL");
}

// The request parameters of the first group of an anonymous block.
const ZPParam *request_params(const Compiler *c, int *count) {
  *count = 0;
  // The count is still 0 here, so param_target finds no name and rejects every number without
  // touching the null array.
  if (c->request == nullptr || c->request->params == nullptr) return nullptr;
  *count = c->request->per_group;
  return c->request->params;
}

// The member of a record or object type by name: its index, or -1.
int member_index(const TMember *m, int n, const char *name) {
  for (int i = 0; i < n; i++)
    if (pl_name_eq(m[i].name, name)) return i;
  return -1;
}

// Pushes the member or element of the container on top (the member-read
// emitter of composite values, in its simplest forms).
void emit_get_member(Compiler *c, int32_t kind, int32_t fno) {
  // Only records and objects carry a member index in the instruction. For the collection kinds the
  // subscript is already on the stack, pushed by compile_lvar, and fno is ignored.
  switch (kind) {
    case PL_LV_REC: emit_op(c, PLOP_GET_REC_MEMBER, static_cast<uint32_t>(fno)); break;
    case PL_LV_OBJ: emit_op(c, PLOP_GET_OBJ_MEMBER, static_cast<uint32_t>(fno)); break;
    case PL_LV_VARRAY: emit_op(c, PLOP_GET_VARRAY_MEMBER); break;
    case PL_LV_NTAB: emit_op(c, PLOP_GET_TAB_MEMBER); break;
    case PL_LV_ITAB: emit_op(c, PLOP_GET_ITAB_MEMBER); break;
    default: break;
  }
}

// The parameter reference of a single-part target.
PlVarDesc param_target(Compiler *c, const Ident *id, const Node *target, int32_t *kind) {
  // A formal parameter of the innermost unit wins over a client parameter of the same name. It
  // leaves *kind at the PL_LV_VAR that compile_lvar set, so it is stored like a variable.
  if (id->name && *id->name) {
    PlVarDesc d = get_fparam_dtype(c, id->name);
    if (d.type) return d;
  }
  // A unit with a name has only its formals; the request's parameters are reachable from an
  // unnamed block alone.
  const PlUnit *u = innermost_unit(c);
  if (u && u->def && u->def->name) {
    add_parse_error(PLE_PARAM_UNDEF, id->name ? id->name : "");
    return empty_desc();
  }
  if (id->next) {
    add_parse_error(PLE_PARAM_EXPR, ident_text(target));
    return empty_desc();
  }
  int count = 0;
  const ZPParam *p = request_params(c, &count);
  int index = -1;
  if (id->name && *id->name) {
    for (int i = 0; i < count; i++)
      if (pl_name_eq(p[i].name, id->name)) {
        index = i;
        break;
      }
    if (index < 0) {
      add_parse_error(PLE_PARAM_UNDEF, id->name);
      return empty_desc();
    }
  } else {
    // Parameter numbers start at 1 and the array at 0: with two parameters, :2 becomes index 1,
    // while :0 and :3 are refused.
    if (id->param_no < 1 || id->param_no > count) {
      add_parse_error(PLE_PARAM_NO, id->param_no);
      return empty_desc();
    }
    index = id->param_no - 1;
  }
  // The address is an index into the request's parameters here, not a frame slot. It means
  // something only together with PL_LV_PARAM, which selects SET_PARAM for the store.
  PlVarDesc d{index, pl_type_by_id(p[index].type_id), -1, 0, 0};
  if (d.type == nullptr) {
    add_parse_error(PLE_PARAM_NO, index + 1);
    return empty_desc();
  }
  *kind = PL_LV_PARAM;
  return d;
}

// An attribute of the object type whose member is compiled: its index, or
// -1.
int self_attr(const Compiler *c, const char *name) {
  // Outside an object type's member there is no attribute to find, and names go on to the ordinary
  // lookups.
  if (c->object_type == nullptr) return -1;
  return member_index(c->object_type->members, c->object_type->member_count, name);
}

}  // namespace

// ---- declarations at a level ------------------------------------------------------

PlVar *declare_var(Compiler *c, const char *name, Node *decl, uint8_t what) {
  // At least one level must be open, otherwise the index would be -1.
  int d = c->scope_depth - 1;
  PlVar *v = static_cast<PlVar *>(mc_alloc0(curr_mem(), sizeof(PlVar)));
  // The pointer is kept, not copied, so the name must live as long as the variable. Type and slot
  // are left zero for the caller to fill in; until the type is set, get_var_dtype finds the name
  // but answers with an empty description.
  v->name = name;
  v->decl = decl;
  v->len = -1;
  v->what = what;
  c->scope_vars[d] = lappend(c->scope_vars[d], v);
  int n = ++c->scope_var_count[d];
  NameTab *t = reinterpret_cast<NameTab *>(c->scope_hash[d]);
  // The variable is already in the list, so a build or regrowth picks it up by itself and only the
  // last branch inserts it; doing both would link it twice. With 64 buckets the 129th declaration
  // rebuilds the table with 256.
  if (t == nullptr) {
    if (n > PL_HASH_MIN) tab_build(c, d, 64);
  } else if (n > 2 * t->buckets) {
    tab_build(c, d, t->buckets * 4);
  } else {
    tab_put(t, v);
  }
  return v;
}

int32_t take_slot(Compiler *c) {
  PlUnit *u = innermost_unit(c);
  // Without a unit there is no frame to count in, and 0 is returned without reserving anything.
  if (u == nullptr) return 0;
  int32_t slot = u->next_slot++;
  // The flag limits the report to one per unit, although every later call is past the limit as
  // well.
  if (slot >= PL_MAX_SLOTS && !u->slots_reported) {
    // Slot 4096 would read as a package address: the unit is refused.
    u->slots_reported = 1;
    add_parse_error(PLE_NO_SUPPORT);
  }
  return slot;
}

// ---- lookups ---------------------------------------------------------------------------

// Innermost level outwards: a level's declarations, then at a procedure
// level its parameters; past the first procedure level only the enclosing
// procedures of a nested one; the package's variables last.
PlVarDesc get_var_dtype(Compiler *c, const char *name) {
  for (int d = c->scope_depth - 1; d >= 0; d--) {
    // A declaration whose type is not known yet still ends the search, so it hides an outer
    // variable of the same name instead of letting that one through.
    if (PlVar *v = level_find(c, d, name)) return v->type ? var_desc(v, v->slot) : empty_desc();
    PlUnit *u = c->scope_units[d];
    if (u == nullptr) continue;
    if (PlVar *p = param_find(u, name)) return var_desc(p, p->slot);
    // The third argument is a count of levels, and the callee starts two below it: from procedure
    // level 2 it is 3, and the walk begins at level 1, just outside this procedure.
    if (u->parent && d > 0) {
      PlVarDesc r = get_var_dtype_parent(c, name, d + 1);
      if (r.type) return r;
    }
    // A procedure level ends the walk whether or not the procedure is nested, since the parent's
    // levels were searched above. Going on would hand out plain slot addresses that belong to
    // another unit's frame.
    break;
  }
  if (PlVar *v = pack_find(c, name)) {
    PlVarDesc r = var_desc(v, v->slot);
    // Only package variables report not_null from here; var_desc leaves it at 0 for locals and
    // parameters.
    r.not_null = v->not_null;
    return r;
  }
  // pk.c: a cursor a package declares (FETCH, CLOSE, the attributes), when
  // the first part names no variable of the unit.
  if (const char *dot = std::strchr(name, '.')) {
    const std::string first(name, static_cast<size_t>(dot - name));
    PlVarDesc r = empty_desc();
    if (get_var_dtype(c, first.c_str()).type == nullptr && pack_cursor_desc(c, name, &r)) return r;
  }
  return empty_desc();
}

PlVarDesc get_var_dtype_parent(Compiler *c, const char *name, int levels) {
  // Addresses from here carry the number of the unit that owns the level, because the running
  // frame is the nested procedure's. The walk ends at the first level that has no unit of its own.
  for (int d = levels - 2; d >= 0 && c->scope_units[d]; d--) {
    PlUnit *u = c->scope_units[d];
    if (PlVar *v = level_find(c, d, name)) return v->type ? var_desc(v, enclosing_addr(u, v->slot)) : empty_desc();
    if (PlVar *p = param_find(u, name)) return var_desc(p, enclosing_addr(u, p->slot));
  }
  return empty_desc();
}

PlVarDesc get_pproc_var_dtype(Compiler *c, const char *proc, const char *name) {
  const PlUnit *inner = innermost_unit(c);
  bool passed = false;
  for (int d = c->scope_depth - 1; d >= 0; d--) {
    PlUnit *u = c->scope_units[d];
    if (u == nullptr) continue;
    // The innermost unit is stepped over even when its name equals proc; only units outside it are
    // compared.
    if (u == inner) {
      passed = true;
      continue;
    }
    if (!passed || u->def == nullptr || !pl_name_eq(u->def->name, proc)) continue;
    // The named unit's own levels run from its procedure level up to the
    // level of the unit nested in it.
    for (int k = d + 1; k < c->scope_depth && c->scope_units[k] == nullptr; k++)
      if (PlVar *v = level_find(c, k, name)) return v->type ? var_desc(v, enclosing_addr(u, v->slot)) : empty_desc();
    if (PlVar *v = level_find(c, d, name)) return v->type ? var_desc(v, enclosing_addr(u, v->slot)) : empty_desc();
    if (PlVar *p = param_find(u, name)) return var_desc(p, enclosing_addr(u, p->slot));
    // The first enclosing unit with the right name decides. If it lacks the variable, units
    // further out with the same name are not tried.
    return empty_desc();
  }
  return empty_desc();
}

PlVarDesc get_fparam_dtype(Compiler *c, const char *name) {
  // The plain slot is right here, since get_func_arg looks only at the innermost unit, whose frame
  // is the current one.
  PlVar *p = get_func_arg(c, name);
  return p ? var_desc(p, p->slot) : empty_desc();
}

PlVar *get_func_arg(Compiler *c, const char *name) {
  PlUnit *u = innermost_unit(c);
  return u ? param_find(u, name) : nullptr;
}

// Every level outwards, then the package; a name found past the innermost
// procedure gets the enclosing address form for good.
PlVar *get_var_node(Compiler *c, const char *name) {
  // Unlike get_var_dtype this returns the variable itself, typed or not, and does not stop at a
  // procedure that is not nested.
  bool passed = false;
  for (int d = c->scope_depth - 1; d >= 0; d--) {
    PlUnit *u = c->scope_units[d];
    PlVar *v = level_find(c, d, name);
    if (v == nullptr && u) v = param_find(u, name);
    if (v) {
      if (passed && u && (static_cast<uint32_t>(v->slot) & PL_ADDR_ENCLOSING) == 0) v->slot = enclosing_addr(u, v->slot);
      return v;
    }
    if (u) passed = true;
  }
  return pack_find(c, name);
}

bool is_defined_var(Compiler *c, const char *name) {
  // Only the innermost level counts, so an inner block may reuse an outer name. At a procedure
  // level the formals count too, so a local variable cannot take the name of a parameter.
  int d = c->scope_depth - 1;
  if (d < 0) return false;
  if (level_find(c, d, name)) return true;
  return c->scope_units[d] && param_find(c->scope_units[d], name);
}

bool check_type_name_conflict(Compiler *c, const char *name) {
  // Types local to the unit are checked before the type table; a hit in either is a conflict.
  foreach_cell(cell, c->local_types) {
    TType *t = static_cast<TType *>(lfirst(cell));
    if (pl_name_eq(t->name, name)) return true;
  }
  return get_type(name) != nullptr;
}

int get_gvar_dtype(const char *name, TType **type) {
  static const struct {
    const char *name;
    int number;
    TypeID type;
  } gvars[] = {{"ERROR", 1, TID_I4}, {"ROWCOUNT", 2, TID_I4}, {"FETCH_STATUS", 3, TID_I4}, {"IDENTITY", 4, TID_I8}, {"TRANCOUNT", 5, TID_I8}};
  for (const auto &g : gvars)
    if (pl_word_eq(name, g.name)) {
      *type = get_type(g.type);
      // The table's numbers start at 1, which leaves 0 free to mean that the name is no global
      // variable.
      return g.number;
    }
  *type = nullptr;
  return 0;
}

int get_except_id(Compiler *c, const char *name) {
  if (name == nullptr) return -1;
  // The error table is asked first, so an exception declared under one of its symbolic names is
  // not reached. NO_ERR gives 0, so callers have to compare with -1 and not with zero to detect a
  // miss.
  if (const ErrInfo *e = get_sys_err_info(name)) return e->code;
  static const struct {
    const char *name;
    int code;
  } predefined[] = {{"NO_ERR", 0}, {"ZERO_DIVIDE", 19005}, {"NO_DATA_FOUND", 19009}, {"TOO_MANY_ROWS", 19010}, {"DUP_VAL_ON_INDEX", 13001}};
  for (const auto &p : predefined)
    if (pl_word_eq(name, p.name)) return p.code;
  foreach_cell(cell, c->exceptions) {
    ExceptionDef *e = static_cast<ExceptionDef *>(lfirst(cell));
    if (pl_name_eq(e->name, name)) return e->error_no;
  }
  // pk.e: an exception of a package specification.
  if (std::strchr(name, '.') != nullptr) return pack_exception_id(c, name);
  return -1;
}

void unreg_var(Compiler *c, PlVar *v) {
  for (int d = c->scope_depth - 1; d >= 0; d--) {
    // The innermost level that holds v is the only one changed.
    if (!member(v, c->scope_vars[d])) continue;
    c->scope_vars[d] = lremove(v, c->scope_vars[d]);
    c->scope_var_count[d]--;
    // Chains are linked one way only, so the table is rebuilt from the shortened list, with the
    // same bucket count, instead of unlinking v. Without this, level_find would still return the
    // removed variable.
    if (c->scope_hash[d]) tab_build(c, d, reinterpret_cast<NameTab *>(c->scope_hash[d])->buckets);
    return;
  }
}

// ---- emitters ---------------------------------------------------------------------------

void make_lvar_addr(Compiler *c, int32_t addr, int32_t kind) {
  // For a variable or parameter addr is its address word; for an object or record it is the member
  // index. Collections ignore it: container and subscript must already be on the stack, as
  // compile_lvar leaves them.
  switch (kind) {
    case PL_LV_VAR:
    case PL_LV_PARAM: emit_op(c, PLOP_L_REF, static_cast<uint32_t>(addr)); break;
    case PL_LV_OBJ: emit_op(c, PLOP_GET_OBJ_MEMBER_PTR, static_cast<uint32_t>(addr)); emit_op(c, PLOP_L_REF0); break;
    case PL_LV_REC: emit_op(c, PLOP_GET_REC_MEMBER_PTR, static_cast<uint32_t>(addr)); emit_op(c, PLOP_L_REF0); break;
    case PL_LV_VARRAY: emit_op(c, PLOP_GET_VARRAY_MEMBER_PTR); emit_op(c, PLOP_L_REF0); break;
    case PL_LV_NTAB: emit_op(c, PLOP_GET_TAB_MEMBER_PTR); emit_op(c, PLOP_L_REF0); break;
    case PL_LV_ITAB: emit_op(c, PLOP_GET_ITAB_MEMBER_PTR); emit_op(c, PLOP_L_REF0); break;
    default: break;
  }
}

// The store of a variable by its type id: STO for fixed-size values (and
// REF CURSOR), STO_N with the precision word, STO_STR with the length,
// STO_BIN, STO_BIT / STO_VARBIT with the bit length, STO_LOB for large and
// array values, STO_REC for records, STO_OBJ for everything else.
void make_sto_var(Compiler *c, int32_t addr, int32_t type_id, int32_t len, int32_t kind) {
  // The casts keep the bit pattern, so a length of -1 goes into the code as 0xFFFFFFFF.
  uint32_t a = static_cast<uint32_t>(addr), l = static_cast<uint32_t>(len);
  switch (kind) {
    // Only plain variables go on to the choice by type id; each other kind emits its one
    // instruction and returns.
    case PL_LV_VAR: break;
    case PL_LV_OBJ: emit_op(c, PLOP_SET_OBJ_MEMBER, a, l); return;
    case PL_LV_REC: emit_op(c, PLOP_SET_REC_MEMBER, a); return;
    case PL_LV_VARRAY: emit_op(c, PLOP_SET_VARRAY_MEMBER, l); return;
    case PL_LV_NTAB: emit_op(c, PLOP_SET_TAB_MEMBER, l); return;
    case PL_LV_ITAB: emit_op(c, PLOP_SET_ITAB_MEMBER); return;
    case PL_LV_PARAM: emit_op(c, PLOP_SET_PARAM, a, static_cast<uint32_t>(type_id)); return;
    default: return;
  }
  int32_t t = type_id;
  if ((t >= 2 && t <= 6) || (t >= 8 && t <= 11) || t == 13 || (t >= 15 && t <= 27) || t == 29 || t == TID_REFCUR) {
    emit_op(c, PLOP_STO, a);
  } else if (t == TID_NUM) {
    emit_op(c, PLOP_STO_N, a, l);
  } else if (t == TID_CHAR) {
    emit_op(c, PLOP_STO_STR, a, l);
  } else if (t == TID_BIN) {
    emit_op(c, PLOP_STO_BIN, a);
  } else if (t == TID_BIT) {
    emit_op(c, PLOP_STO_BIT, a, l);
  } else if (t == TID_VARBIT) {
    emit_op(c, PLOP_STO_VARBIT, a, l);
  } else if (t == TID_CLOB || t == TID_BLOB || t == TID_JSON || t == TID_XML || tid_is_array(t)) {
    emit_op(c, PLOP_STO_LOB, a);
  } else if (t == TID_RECORD) {
    emit_op(c, PLOP_STO_REC, a);
  } else {
    emit_op(c, PLOP_STO_OBJ, a);
  }
}

const char *ident_text(const Node *target) {
  // The text is built in a fixed buffer and cut when too long. The loop bound keeps two bytes
  // free, for a dot and the terminator. Parts a, b and a call give "a.b(..)"; an unnamed third
  // parameter gives ":3".
  char buf[1024];
  size_t n = 0;
  buf[0] = 0;
  for (const Ident *p = first_part(target); p && n < sizeof buf - 2; p = next_part(p)) {
    if (p->tag != T_Ident && p->tag != T_IdentArray) break;
    if (p->part_kind == IDENT_CALL) {
      n += static_cast<size_t>(std::snprintf(buf + n, sizeof buf - n, "(..)"));
      continue;
    }
    if (n > 0) buf[n++] = '.';
    if (p->part_kind == IDENT_PARAM) {
      if (p->name && *p->name)
        n += static_cast<size_t>(std::snprintf(buf + n, sizeof buf - n, ":%s", p->name));
      else
        n += static_cast<size_t>(std::snprintf(buf + n, sizeof buf - n, ":%d", p->param_no));
    } else {
      n += static_cast<size_t>(std::snprintf(buf + n, sizeof buf - n, "%s", p->name ? p->name : ""));
    }
    // snprintf returns the length it wanted, not what it wrote: at 1000, a 40-character name moves
    // n to 1040. Clamping to 1023 keeps the terminator inside the buffer and ends the loop.
    if (n >= sizeof buf) n = sizeof buf - 1;
    buf[n] = 0;
  }
  // The buffer is on the stack, so callers get a copy in the current context.
  return mc_strdup(curr_mem(), buf);
}

// A target: a variable, a parameter (formal, or a client parameter of an
// anonymous block), an attribute of SELF, or a chain of members and
// elements below one of them. See the header.
PlVarDesc compile_lvar(Compiler *c, Node *target, int32_t *kind) {
  *kind = PL_LV_VAR;
  const Ident *id = first_part(target);
  if (id == nullptr || (id->tag != T_Ident && id->tag != T_IdentArray)) {
    add_parse_error(PLE_EXPR, "");
    return empty_desc();
  }
  if (id->next == nullptr) {
    // An attribute of SELF is tried before the variables, so it hides a local variable of the same
    // name inside a member.
    int attr = self_attr(c, id->name);
    if (attr >= 0 && id->part_kind == IDENT_NAME) {
      // The object is pushed now, ahead of the value, because SET_OBJ_MEMBER names only the
      // member's index and needs its container beneath the value.
      emit_op(c, PLOP_LOAD_OBJ, 0);
      const TMember &m = c->object_type->members[attr];
      *kind = PL_LV_OBJ;
      return PlVarDesc{attr, m.type, m.modifier, m.flag2, m.flag1};
    }
    if (id->part_kind == IDENT_PARAM) return param_target(c, id, target, kind);
    // A plain variable emits nothing here; its address goes into the store instruction.
    PlVarDesc d = get_var_dtype(c, id->name);
    if (d.type == nullptr) {
      add_parse_error(PLE_VAR_UNDEF, ident_text(target));
      return empty_desc();
    }
    if (d.read_only && !tsql_unit(c)) {
      add_parse_error(PLE_READ_ONLY, ident_text(target));
      return empty_desc();
    }
    return d;
  }

  // A chain: the first part's value is pushed, then each further part
  // selects a member or an element.
  PlVarDesc cur;
  int attr = self_attr(c, id->name);
  if (attr >= 0 && id->part_kind == IDENT_NAME) {
    // With the attribute at the head of a longer chain, its value becomes the first container, so
    // it is read here instead of being described as the target.
    emit_op(c, PLOP_LOAD_OBJ, 0);
    emit_op(c, PLOP_GET_OBJ_MEMBER, static_cast<uint32_t>(attr));
    const TMember &m = c->object_type->members[attr];
    cur = PlVarDesc{attr, m.type, m.modifier, 0, 0};
  } else {
    // The parameter branch looks at formals only, so a client parameter of an anonymous block
    // cannot start a chain.
    cur = id->part_kind == IDENT_PARAM ? get_fparam_dtype(c, id->name) : get_var_dtype(c, id->name);
    // pk.variable: a package's variable.
    if (cur.type == nullptr && id->part_kind == IDENT_NAME) {
      PlVarDesc pv;
      // *kind is still PL_LV_VAR, so the description pack_lvar filled in is stored by type id to
      // its address.
      if (pack_lvar(c, id, &pv)) return pv;
    }
    if (cur.type == nullptr && (id->args != nullptr || id->part_kind == IDENT_CALL)) {
      // Not a variable: a package variable's chain starts with a plain name.
      add_parse_error(PLE_EXPR, ident_text(target));
      return empty_desc();
    }
    if (cur.type == nullptr) {
      if (id->part_kind == IDENT_PARAM)
        add_parse_error(PLE_PARAM_UNDEF, id->name ? id->name : "");
      else
        add_parse_error(PLE_VAR_UNDEF, ident_text(target));
      return empty_desc();
    }
    emit_op(c, PLOP_LOAD_OBJ, static_cast<uint32_t>(cur.addr));
  }
  // For a.b.c, LOAD_OBJ has pushed a, the step for b emits a member read, and the step for c emits
  // no read but returns c's index and container kind. The stack then holds the container that the
  // store writes into.
  for (const Ident *p = next_part(id); p; p = next_part(p)) {
    bool last = p->next == nullptr;
    TType *t = cur.type;
    int32_t tk = t->type_id;
    int32_t step_kind;
    PlVarDesc next{0, nullptr, -1, 0, 0};
    if (tk == TID_OBJECT || tk == TID_RECORD) {
      if (p->part_kind != IDENT_NAME || p->name == nullptr) {
        add_parse_error(PLE_EXPR_BAD);
        return empty_desc();
      }
      // Objects and records keep their members in unrelated classes, so the cast has to follow the
      // type id.
      const TMember *ms = tk == TID_OBJECT ? static_cast<TObject *>(t)->members : static_cast<TRecordType *>(t)->members;
      int n = tk == TID_OBJECT ? static_cast<TObject *>(t)->member_count : static_cast<TRecordType *>(t)->member_count;
      int fno = member_index(ms, n, p->name);
      if (fno < 0) {
        add_parse_error(PLE_NO_FIELD, t->name ? t->name : "", p->name);
        return empty_desc();
      }
      // The type id serves directly as the target kind in emit_get_member, make_lvar_addr and
      // make_sto_var, so the container TID_ values must equal their PL_LV_ counterparts. A kind
      // that matches none falls into the default case and emits nothing.
      step_kind = tk;
      next = PlVarDesc{fno, ms[fno].type, ms[fno].modifier, ms[fno].flag2, ms[fno].flag1};
    } else if (tk == TID_VARRAY || tk == TID_NTABLE || tk == TID_IDXTABLE) {
      if (tk == TID_VARRAY && static_cast<TVarrayType *>(t)->max_count == 0) {
        add_parse_error(PLE_NOT_ARRAY, ident_text(target));
        return empty_desc();
      }
      if (p->part_kind != IDENT_CALL || length(p->args) != 1) {
        add_parse_error(PLE_EXPR, ident_text(target));
        return empty_desc();
      }
      // The subscript's code follows the container's, so it ends up on top of it.
      DType sub = compile_expr(c, static_cast<Node *>(lfirst(p->args)));
      if (sub.type == nullptr) {
        add_parse_error(PLE_EXPR, ident_text(target));
        return empty_desc();
      }
      // An index table takes its own key type; arrays and nested tables are subscripted by
      // integer. The subscript is converted before any element instruction uses it.
      TType *key = tk == TID_IDXTABLE ? pl_type_by_id(static_cast<TTableType *>(t)->key_type_id) : get_type(TID_I4);
      if (!compile_type_convert(c, sub, DType{0, key, -1})) {
        add_parse_error(PLE_CONVERT, sub.type->name ? sub.type->name : "", key && key->name ? key->name : "INTEGER");
        return empty_desc();
      }
      step_kind = tk;
      if (tk == TID_VARRAY)
        next = PlVarDesc{0, static_cast<TVarrayType *>(t)->elem_type, static_cast<TVarrayType *>(t)->elem_modifier, 0, 0};
      else
        next = PlVarDesc{0, static_cast<TTableType *>(t)->elem_type, static_cast<TTableType *>(t)->elem_modifier, 0, 0};
    } else if (tk == TID_ROWREC) {
      add_parse_error(PLE_READ_ONLY, ident_text(target));
      return empty_desc();
    } else {
      add_parse_error(PLE_EXPR, ident_text(target));
      return empty_desc();
    }
    // A member or element without a type cannot be stored to or stepped into; refusing it here
    // also keeps cur.type non-null for the next round.
    if (next.type == nullptr) {
      add_parse_error(PLE_EXPR, ident_text(target));
      return empty_desc();
    }
    if (last) {
      *kind = step_kind;
      return next;
    }
    // An inner part is replaced on the stack by its value, which serves as the container for the
    // next part.
    emit_get_member(c, step_kind, next.addr);
    cur = next;
  }
  return cur;
}

// target := value: the target's code, the value (a literal written
// directly in the target's type, any other expression converted to it),
// then the store.
void compile_varassign(Compiler *c, Node *stmt) {
  VarAssign *a = reinterpret_cast<VarAssign *>(stmt);
  const Ident *id = first_part(a->target);
  if (id && id->tag == T_Ident && id->part_kind == 3) return;
  int32_t kind = PL_LV_VAR;
  // The target's code has to come before the value's: the store expects container and subscript
  // below the value. It also means that subscripts are evaluated before the right-hand side.
  PlVarDesc d = compile_lvar(c, a->target, &kind);
  if (d.type == nullptr) {
    add_parse_error(PLE_EXPR, ident_text(a->target));
    return;
  }
  // The length or precision travels with the type, so the value is converted to the declared form
  // and not just to the base type.
  DType target{0, d.type, d.len};
  if (a->value && a->value->tag == T_ConstNode) {
    // The constant is written in the target's type at compile time, so no conversion instruction
    // follows it.
    compile_const_as(c, a->value, target);
  } else {
    DType v = compile_expr(c, a->value);
    if (v.type == nullptr || !compile_type_convert(c, v, target)) {
      add_parse_error(PLE_ASSIGN_TYPE);
      return;
    }
  }
  // This emits the same words as the PL_LV_PARAM case of make_sto_var, so a change to the
  // instruction's operands has to be made in both places.
  if (kind == PL_LV_PARAM) {
    emit_op(c, PLOP_SET_PARAM, static_cast<uint32_t>(d.addr), static_cast<uint32_t>(d.type->type_id));
    return;
  }
  make_sto_var(c, d.addr, d.type->type_id, d.len, kind);
}
