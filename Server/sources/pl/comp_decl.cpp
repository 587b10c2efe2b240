// Declarations and PL types.
#include "pl/comp_decl.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/domain.h"
#include "catalog/schema.h"
#include "catalog/trig_cata.h"
#include "catalog/view.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_expr.h"
#include "pl/comp_pack.h"
#include "pl/comp_scope.h"
#include "pl/comp_errors.h"
#include "pl/compiler.h"
#include "pl/pls_itab.h"
#include "sql/parse_expr.h"
#include "types/type_table.h"

namespace {


// A local type with the length word it was declared with.
struct LocalTypeLen {
  const TType *type;
  int32_t len;
};

Typenam *typenam(Node *n) { return reinterpret_cast<Typenam *>(n); }

// The descriptor comes zeroed, so whatever the caller does not fill reads as null or 0.
// make_table_row_type relies on this when it counts member_count up from 0, and build_elem_id when
// it takes udt_id 0 to mean a type without a catalog id.
template <class T>
T *new_desc(MemCtx *m, int tag, TypeID id, const char *name) {
  T *d = static_cast<T *>(mc_alloc0(m, sizeof(T)));
  d->tag = tag;
  d->type_id = id;
  d->name = name ? mc_strdup(m, name) : nullptr;
  return d;
}

// A copy of a descriptor's record (members and elements shared), so that
// the copy can take a name of its own.
TType *copy_desc(MemCtx *m, const TType *t) {
  // The size must be that of the full derived struct, because callers cast the copy back to it. A
  // kind with its own struct needs a case here; otherwise only the TType part is copied and its
  // element or member fields are lost.
  size_t size = sizeof(TType);
  switch (t->type_id) {
    case TID_OBJECT: size = sizeof(TObject); break;
    case TID_RECORD2:
    case TID_RECORD:
    case TID_ROWREC: size = sizeof(TRecordType); break;
    case TID_VARRAY: size = sizeof(TVarrayType); break;
    case TID_NTABLE:
    case TID_IDXTABLE: size = sizeof(TTableType); break;
    case TID_CURSOR:
    case TID_REFCUR: size = sizeof(TCursorType); break;
    default:
      if (tid_is_array(t->type_id)) size = sizeof(TArrType);
      break;
  }
  TType *c = static_cast<TType *>(mc_alloc(m, size));
  std::memcpy(c, t, size);
  c->shared = 0;
  return c;
}

// This overwrites tn->kind, which held a TYPENAM_ form, with the type id. A resolver must
// therefore finish reading kind before calling it, and compile_typenam must test resolved before
// it switches on kind. The constant true lets resolvers end with a single return.
bool set_resolved(Typenam *tn, TType *t, int32_t len) {
  tn->resolved = t;
  tn->type_mod = len;
  tn->kind = t->type_id;
  return true;
}

// The element kind the INIT instructions carry.
int32_t init_elem_kind(const TType *t) {
  int32_t id = t->type_id;
  return id;
}

// The element id the BUILD instructions carry: the catalog id of an object,
// varray or nested-table element, else its kind.
int32_t build_elem_id(const TType *t) {
  int32_t id = t->type_id;
  // For example, a nested-table element with udt_id 1234 gives 1234, while one declared inside the
  // unit has udt_id 0 and gives TID_NTABLE.
  if ((id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) && t->udt_id > 0) return t->udt_id;
  return id;
}


// The list is searched in declaration order and the first match wins, whatever kind of type it is;
// get_compiled_udt differs in passing over kinds that are not composite.
TType *find_local_type(const Compiler *c, const char *name) {
  foreach_cell(cell, c->local_types) {
    TType *t = static_cast<TType *>(lfirst(cell));
    if (pl_word_eq(t->name, name)) return t;
  }
  return nullptr;
}

// The order of lookups decides what a name means: first parse_typenam, then the unit's own types,
// then the types of a package specification. A local type is therefore reached only when
// parse_typenam does not know the name. The error is recorded once, after all three have failed.
bool plain_name(Compiler *c, Typenam *tn) {
  Domain dom;
  DType r = parse_typenam(curr_thd()->db_id, tn, dom);
  if (r.type) return set_resolved(tn, r.type, r.modifier);
  if (TType *t = find_local_type(c, tn->name)) {
    int32_t k = t->type_id;
    // The output function is filled in on the descriptor itself and only when it has none, so
    // every later user of the same descriptor sees it too.
    if ((k == TID_OBJECT || k == TID_VARRAY || k == TID_NTABLE) && t->output == nullptr) t->output = udt_output;
    return set_resolved(tn, t, local_type_len(c, t));
  }
  // pk.type: a type of a package's specification.
  TType *pt = nullptr;
  int32_t pt_len = -1;
  if (pack_type_ref(c, tn->name, &pt, &pt_len) && pt != nullptr) {
    int32_t k = pt->type_id;
    if ((k == TID_OBJECT || k == TID_VARRAY || k == TID_NTABLE) && pt->output == nullptr) pt->output = udt_output;
    return set_resolved(tn, pt, pt_len);
  }
  add_parse_error(PLE_TYPE_NO_EXIST, tn->name ? tn->name : "");
  return false;
}

// Fields are compiled in declaration order through compile_typenam, so a field may itself be a
// record or a collection. Member defaults are only stored here as expressions; init_members turns
// them into code for each variable of the type.
bool record_type(Compiler *c, Typenam *tn) {
  int n = length(tn->fields);
  TRecordType *r = new_desc<TRecordType>(curr_mem(), TT_TAG_RECORD, TID_RECORD, nullptr);
  r->member_count = n;
  r->members = static_cast<TMember *>(mc_alloc0(curr_mem(), sizeof(TMember) * static_cast<size_t>(n > 0 ? n : 1)));
  int i = 0;
  foreach_cell(cell, tn->fields) {
    VarDef *f = static_cast<VarDef *>(lfirst(cell));
    Typenam *ft = compile_typenam(c, typenam(f->type));
    // Leaving early keeps tn unresolved, so the half-filled record is never reachable through it.
    if (ft == nullptr) return false;
    TMember &m = r->members[i++];
    m.name = f->name ? mc_strdup(curr_mem(), f->name) : nullptr;
    m.flag1 = f->is_constant;
    m.flag2 = f->not_null;
    m.type = ft->resolved;
    m.modifier = ft->type_mod;
    m.def_expr = f->default_expr;
  }
  return set_resolved(tn, r, -1);
}

// The element type is resolved first, since both the varray and the table descriptor store its
// type and length word. Only an index-by table goes on to resolve a key type, and without a usable
// key it has no descriptor at all.
bool collection_type(Compiler *c, Typenam *tn) {
  Typenam *elem = tn->elem_type ? typenam(tn->elem_type) : nullptr;
  Typenam *et = elem ? compile_typenam(c, elem) : nullptr;
  if (et == nullptr) {
    if (tn->kind == TYPENAM_TABLE) add_parse_error(PLE_NO_TEMPLATE, elem && elem->name ? elem->name : "");
    return false;
  }
  if (tn->kind == TYPENAM_VARRAY) {
    TVarrayType *v = new_desc<TVarrayType>(curr_mem(), TT_TAG_VARRAY, TID_VARRAY, nullptr);
    v->elem_type = et->resolved;
    v->elem_modifier = et->type_mod;
    // The declared limit is used twice later: emit_init writes it into the INIT code, and
    // compile_default_construct refuses a constructor with more arguments than this.
    v->max_count = tn->max_elems;
    return set_resolved(tn, v, -1);
  }
  TTableType *t = new_desc<TTableType>(curr_mem(), TT_TAG_TABLE, tn->kind == TYPENAM_TABLE ? TID_NTABLE : TID_IDXTABLE, nullptr);
  t->elem_type = et->resolved;
  t->elem_modifier = et->type_mod;
  if (tn->kind == TYPENAM_INDEX_TABLE) {
    Typenam *key = tn->key_type ? typenam(tn->key_type) : nullptr;
    Typenam *kt = key ? compile_typenam(c, key) : nullptr;
    if (kt == nullptr) return false;
    // Only the key types the index-by table orders are accepted.
    if (!itab_key_type_ok(kt->resolved->type_id)) {
      add_parse_error(PLE_TYPE_NAME, key->name ? key->name : "");
      return false;
    }
    t->key_type_id = kt->resolved->type_id;
  }
  return set_resolved(tn, t, -1);
}

// name%ROWTYPE: a table's (or a view's) columns, else a PL collection of
// records or a cursor.
bool rowtype(Compiler *c, Typenam *tn) {
  const char *name = tn->name ? tn->name : "";
  const char *dot = std::strchr(name, '.');
  // At most one dot is allowed. With a.b.c the error names only the first part, a, cut to 255
  // bytes so that it fits the buffer with its terminator.
  if (dot && std::strchr(dot + 1, '.')) {
    char first[256];
    size_t n = static_cast<size_t>(dot - name) < sizeof first - 1 ? static_cast<size_t>(dot - name) : sizeof first - 1;
    std::memcpy(first, name, n);
    first[n] = 0;
    zp_raise(ZP_ERROR, PLE_OBJ_NAME, first);
  }
  const int db = curr_thd()->db_id;
  // pk.c%ROWTYPE: the row of a package's cursor.
  if (dot) {
    // The package cursor has to be tried before the schema check below, because the word before
    // the dot is then a package name and the check would raise an error for it.
    PlVarDesc k{};
    if (pack_cursor_desc(c, name, &k) && static_cast<TCursorType *>(k.type)->elem_type != nullptr) {
      // A cursor's row carries TID_ROWREC, but a variable declared from it must count as a
      // TID_RECORD, the kind that constructors and make_init_type expand. The id is changed on a
      // copy because the cursor keeps using its own descriptor.
      TType *row = copy_desc(curr_mem(), static_cast<TCursorType *>(k.type)->elem_type);
      row->type_id = TID_RECORD;
      return set_resolved(tn, row, -1);
    }
  }
  if (dot) {
    int schema_len = static_cast<int>(dot - name);
    check_ident_length_func(3, 128, schema_len, static_cast<int>(std::strlen(dot + 1)));
    std::string schema(name, static_cast<size_t>(schema_len));
    // Raising here reports the unknown schema itself, instead of letting the table and view
    // lookups fail and end in the vaguer PLE_NO_TEMPLATE.
    if (get_schema_id(db, schema.c_str()) <= 0) zp_raise(ZP_ERROR, PLE_NO_SCHEMA, schema.c_str());
  } else {
    check_ident_length_func(2, 128, static_cast<int>(std::strlen(name)));
  }
  // Tables and then views are tried before PL variables, so a table with the same name as a cursor
  // or collection variable supplies the row.
  if (Table *t = open_table(db, name, LOCK_IS, -1)) return set_resolved(tn, make_table_row_type(t), -1);
  // A view's row type: its columns, through the view seen as a table.
  if (View *v = open_view(db, name, LOCK_IS, -1)) return set_resolved(tn, make_table_row_type(view2table(v, curr_mem())), -1);
  if (dot == nullptr) {
    PlVar *v = get_var_node(c, name);
    TType *t = v ? v->type : nullptr;
    if (t && (t->type_id == TID_NTABLE || t->type_id == TID_IDXTABLE || t->type_id == TID_VARRAY)) {
      TType *e = t->type_id == TID_VARRAY ? static_cast<TVarrayType *>(t)->elem_type : static_cast<TTableType *>(t)->elem_type;
      // The element is already a TID_RECORD, so its descriptor is shared and not copied. A
      // collection of anything else falls through to the error at the end.
      if (e && e->type_id == TID_RECORD) return set_resolved(tn, e, -1);
    } else if (t && t->type_id == TID_CURSOR && static_cast<TCursorType *>(t)->elem_type) {
      TType *row = copy_desc(curr_mem(), static_cast<TCursorType *>(t)->elem_type);
      row->type_id = TID_RECORD;
      return set_resolved(tn, row, -1);
    }
  }
  add_parse_error(PLE_NO_TEMPLATE, name);
  return false;
}

// name%TYPE: a PL variable's type (or the member below it), else a table
// column's.
bool type_of(Compiler *c, Typenam *tn) {
  const char *name = tn->name ? tn->name : "";
  const char *dot = std::strchr(name, '.');
  // Without a dot only a PL variable can be meant, since a column needs its table's name; the
  // variable's length word is taken along with its type.
  if (dot == nullptr) {
    PlVarDesc d = get_var_dtype(c, name);
    if (d.type == nullptr) {
      add_parse_error(PLE_NO_TEMPLATE, name);
      return false;
    }
    return set_resolved(tn, d.type, d.len);
  }
  size_t n = static_cast<size_t>(dot - name);
  char *first = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(first, name, n);
  first[n] = 0;
  PlVarDesc d = get_var_dtype(c, first);
  // A PL variable hides a table of the same name: once the first part resolves to a variable, a
  // member that is not found is an error and the column lookup below is not tried.
  if (d.type) {
    Ident path{};
    // The path lives on the stack, which is enough because get_final_dtype only reads it and
    // returns the member's own type pointer.
    path.tag = T_Ident;
    path.name = mc_strdup(curr_mem(), dot + 1);
    if (char *more = std::strchr(path.name, '.')) *more = 0;
    DType m = get_final_dtype(d.type, &path);
    if (m.type == nullptr) {
      add_parse_error(PLE_NO_TEMPLATE, name);
      return false;
    }
    return set_resolved(tn, m.type, m.modifier);
  }
  Domain dom;
  DType r = parse_typenam(curr_thd()->db_id, tn, dom);
  if (r.type == nullptr) {
    add_parse_error(PLE_NO_TEMPLATE, name);
    return false;
  }
  return set_resolved(tn, r.type, r.modifier);
}

// The initialisation of a variable of composite type t at addr.
void emit_init(Compiler *c, int32_t addr, TType *t) {
  // Only composite kinds get an INIT instruction; scalars and REF CURSOR variables fall to the
  // default and write nothing. An element type that is missing is written as 0, which keeps the
  // number of operand words fixed.
  uint32_t a = static_cast<uint32_t>(addr);
  switch (t->type_id) {
    case TID_OBJECT: compile_init_obj(c, addr, t); break;
    case TID_RECORD:
    case TID_ROWREC: compile_init_rec(c, addr, t); break;
    case TID_NTABLE: {
      TTableType *tt = static_cast<TTableType *>(t);
      emit_op(c, PLOP_INIT_TAB, a, static_cast<uint32_t>(tt->elem_type ? init_elem_kind(tt->elem_type) : 0));
      break;
    }
    case TID_IDXTABLE: {
      TTableType *tt = static_cast<TTableType *>(t);
      // The words are the address, the element kind and then the key type; a varray instead has
      // its limit before the element kind. The order is part of the instruction's format.
      emit_code(c, PLOP_INIT_ITAB);
      emit_code(c, a);
      emit_code(c, static_cast<uint32_t>(tt->elem_type ? init_elem_kind(tt->elem_type) : 0));
      emit_code(c, static_cast<uint32_t>(tt->key_type_id));
      break;
    }
    case TID_VARRAY: {
      TVarrayType *v = static_cast<TVarrayType *>(t);
      emit_code(c, PLOP_INIT_VARRAY);
      emit_code(c, a);
      emit_code(c, static_cast<uint32_t>(v->max_count));
      emit_code(c, static_cast<uint32_t>(v->elem_type ? init_elem_kind(v->elem_type) : 0));
      break;
    }
    default: break;
  }
}

// The constant defaults of a record's members or an object's attributes.
void init_members(Compiler *c, int32_t addr, const TMember *ms, int n, bool object) {
  // Each default needs three steps: push the composite, push the constant in the member's type,
  // store by zero-based index. In a record of three members where only the second has a default,
  // say 5, the code is LOAD_VAR addr, the constant 5, SET_REC_MEMBER 1.
  for (int i = 0; i < n; i++) {
    const TMember &m = ms[i];
    if (m.def_expr == nullptr) continue;
    if (m.def_expr->tag != T_ConstNode) {
      add_parse_error(PLE_NOT_CONST, m.name ? m.name : "");
      // The loop goes on after a default that is not a constant, so one pass reports every such
      // member.
      continue;
    }
    emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(addr));
    compile_const_as(c, m.def_expr, DType{0, m.type, m.modifier});
    if (object)
      emit_op(c, PLOP_SET_OBJ_MEMBER, static_cast<uint32_t>(i), static_cast<uint32_t>(m.modifier));
    else
      emit_op(c, PLOP_SET_REC_MEMBER, static_cast<uint32_t>(i));
  }
}

const char *tname(const TType *t) { return t && t->name ? t->name : ""; }

// Each constructor argument converted to the element type of a table or
// varray type; false after reporting (309 for an untyped argument, 745 or
// 747 for one that does not convert).
bool convert_elems(Compiler *c, List *args, TType *elem, int32_t elem_len, bool varray, TType *type) {
  // On success the converted values have been pushed in argument order, ready for the BUILD
  // instruction that takes their count. An empty list is valid and leads to a BUILD with count 0.
  foreach_cell(cell, args) {
    DType v = compile_expr(c, static_cast<Node *>(lfirst(cell)));
    if (v.type == nullptr) {
      add_parse_error(PLE_EXPR, "");
      return false;
    }
    if (!compile_type_convert(c, v, DType{0, elem, elem_len})) {
      if (varray)
        add_parse_error(PLE_VARRAY_ARG_TYPE, tname(v.type), tname(type), tname(elem));
      else
        add_parse_error(PLE_TAB_ARG_TYPE, tname(v.type), tname(type), tname(elem));
      return false;
    }
  }
  return true;
}

}  // namespace

void add_udt_depend_item(Compiler *c, const TType *t, int action) {
  // Only types with a catalog id can be depended on. A type declared inside the unit has udt_id 0
  // and adds nothing.
  if (t == nullptr || t->udt_id <= 0) return;
  int32_t k = t->type_id;
  if (k != TID_OBJECT && k != TID_VARRAY && k != TID_NTABLE) return;
  add_depend_item(c, t->schema_id, t->user_id, t->udt_id, PL_DEP_OBJ_TYPE, action);
}

int32_t local_type_len(const Compiler *c, const TType *t) {
  foreach_cell(cell, c->local_type_lens) {
    const LocalTypeLen *l = static_cast<const LocalTypeLen *>(lfirst(cell));
    // The match is on the descriptor's address, not its name, so it works only for the very
    // pointer that compile_typedef put in local_types. A copy of that type gets -1, the same as a
    // type with no length.
    if (l->type == t) return l->len;
  }
  return -1;
}

Typenam *compile_typenam(Compiler *c, Typenam *tn) {
  if (tn == nullptr) return nullptr;
  // A type name is resolved once and the result stays on the node, so compiling the same node
  // again neither repeats the lookups nor records its errors twice. After a failure resolved stays
  // null and the next call tries again.
  if (tn->resolved) return tn;
  bool ok = false;
  switch (tn->kind) {
    case TYPENAM_PLAIN: ok = plain_name(c, tn); break;
    case TYPENAM_RECORD: ok = record_type(c, tn); break;
    case TYPENAM_VARRAY:
    case TYPENAM_TABLE:
    case TYPENAM_INDEX_TABLE: ok = collection_type(c, tn); break;
    // The element type stays null, as the rows of a REF CURSOR are not known at compile time;
    // compile_fetch accordingly skips its row checks for one.
    case TYPENAM_REF_CURSOR: ok = set_resolved(tn, new_desc<TCursorType>(curr_mem(), TT_TAG_CURSOR, TID_REFCUR, "REFCUR"), -1); break;
    case TYPENAM_ROWTYPE: ok = rowtype(c, tn); break;
    case TYPENAM_TYPE: ok = type_of(c, tn); break;
    default: break;
  }
  return ok ? tn : nullptr;
}

TType *compile_typedef(Compiler *c, TypeDef *def, MemCtx *ctx) {
  if (check_type_name_conflict(c, def->name)) {
    add_parse_error(PLE_TYPE_NAME, def->name ? def->name : "");
    return nullptr;
  }
  Typenam *tn = compile_typenam(c, typenam(def->type));
  if (tn == nullptr) return nullptr;
  MemCtx *m = ctx ? ctx : curr_mem();
  // The new name is set on a copy. Naming tn->resolved directly would rename a descriptor that
  // other declarations, or the type it was derived from, still use.
  TType *t = copy_desc(m, tn->resolved);
  t->name = def->name ? mc_strdup(m, def->name) : nullptr;
  add_udt_depend_item(c, tn->resolved, PL_DEP_ACT_DECL);
  if (!member(t, c->local_types)) c->local_types = lappend(c->local_types, t);
  // The length word is stored beside the type so that plain_name can hand it back when a variable
  // is declared with this name.
  LocalTypeLen *l = static_cast<LocalTypeLen *>(mc_alloc(curr_mem(), sizeof(LocalTypeLen)));
  l->type = t;
  l->len = tn->type_mod;
  c->local_type_lens = lappend(c->local_type_lens, l);
  return t;
}

namespace {

// The default of a variable at addr of type t (length word len): a
// literal written in the variable's type, any other expression converted
// to it, then the store and the declaration's code range.
void compile_default(Compiler *c, VarDef *def, int32_t addr, TType *t, int32_t len) {
  Node *dv = def->default_expr;
  if (dv == nullptr) return;
  // A literal NULL default writes no code, exactly as if no default had been given.
  if (dv->tag == T_ConstNode && reinterpret_cast<ConstNode *>(dv)->val.tag == T_Null) return;
  // The start is noted before the value is compiled, so the registered range covers the
  // expression, its conversion and the store.
  int start = c->code_len;
  DType target{0, t, len};
  if (dv->tag == T_ConstNode) {
    compile_const_as(c, dv, target);
  } else {
    DType d = compile_expr(c, dv);
    if (d.type == nullptr || !compile_type_convert(c, d, target)) {
      add_parse_error(PLE_DEFAULT_TYPE, def->name ? def->name : "");
      return;
    }
  }
  make_sto_var(c, addr, t->type_id, len, PL_LV_VAR);
  reg_stmt_info(c, start, reinterpret_cast<Node *>(def));
}

}  // namespace

// See the header; the steps keep this order because the INIT instruction
// is written before the default is checked.
void compile_vardef(Compiler *c, VarDef *def) {
  if (is_defined_var(c, def->name)) {
    add_parse_error(PLE_DUP_VAR, def->name ? def->name : "");
    return;
  }
  // The name is declared before its type is compiled and stays declared even if the type fails.
  // The slot is taken only once the type has resolved, so a failed declaration uses none.
  PlVar *v = declare_var(c, def->name, reinterpret_cast<Node *>(def), PLV_VAR);
  v->constant = def->is_constant;
  v->not_null = def->not_null;
  Typenam *tn = compile_typenam(c, typenam(def->type));
  if (tn == nullptr) {
    pl_set_pos(reinterpret_cast<Node *>(def));
    add_parse_error(PLE_VAR_TYPE, def->name ? def->name : "");
    return;
  }
  TType *t = tn->resolved;
  // Each REF CURSOR variable gets a descriptor of its own, because a type reached through a
  // typedef or %TYPE would otherwise be one record shared by several variables.
  if (t->type_id == TID_REFCUR) t = copy_desc(c->mem ? c->mem : curr_mem(), t);
  v->slot = take_slot(c);
  emit_init(c, v->slot, t);
  add_udt_depend_item(c, t, PL_DEP_ACT_DECL);
  v->len = tn->type_mod;
  v->type = t;
  compile_default(c, def, v->slot, t, tn->type_mod);
}


void compile_pack_vardef(Compiler *c, VarDef *def, int32_t addr) {
  foreach_cell(cell, c->pack_vars) {
    PlVar *v = static_cast<PlVar *>(lfirst(cell));
    if (v->what == PLV_VAR && pl_name_eq(v->name, def->name)) {
      add_parse_error(PLE_DUP_VAR, def->name ? def->name : "");
      return;
    }
  }
  // Unlike compile_vardef, the type is compiled before the variable exists, so a declaration whose
  // type fails leaves no entry in pack_vars.
  Typenam *tn = compile_typenam(c, typenam(def->type));
  if (tn == nullptr) {
    pl_set_pos(reinterpret_cast<Node *>(def));
    add_parse_error(PLE_VAR_TYPE, def->name ? def->name : "");
    return;
  }
  PlVar *v = static_cast<PlVar *>(mc_alloc0(curr_mem(), sizeof(PlVar)));
  v->name = def->name;
  v->decl = reinterpret_cast<Node *>(def);
  v->type = tn->resolved;
  v->len = tn->type_mod;
  // The slot holds the package address chosen by the caller; no statement slot of the unit is
  // taken. compile_default then stores to that address in the same way as for a local variable.
  v->slot = addr;
  v->what = PLV_VAR;
  v->constant = def->is_constant;
  v->not_null = def->not_null;
  c->pack_vars = lappend(c->pack_vars, v);
  emit_init(c, addr, v->type);
  compile_default(c, def, addr, v->type, v->len);
}

void compile_init_rec(Compiler *c, int32_t addr, TType *rec) {
  TRecordType *r = static_cast<TRecordType *>(rec);
  // INIT_REC has to come first, since the member defaults written next load the record from addr
  // and store into it.
  emit_op(c, PLOP_INIT_REC, static_cast<uint32_t>(addr), static_cast<uint32_t>(r->member_count));
  init_members(c, addr, r->members, r->member_count, false);
}

void compile_init_obj(Compiler *c, int32_t addr, TType *obj) {
  TObject *o = static_cast<TObject *>(obj);
  emit_op(c, PLOP_INIT_OBJECT, static_cast<uint32_t>(addr), static_cast<uint32_t>(o->member_count));
  init_members(c, addr, o->members, o->member_count, true);
}

DType compile_default_construct(Compiler *c, TType *type, List *args, Node *) {
  DType none{0, nullptr, -1};
  // The dependency is recorded before the arguments are checked, so it is there even when the
  // constructor call turns out to be wrong.
  add_udt_depend_item(c, type, PL_DEP_ACT_CALL);
  int n = length(args);
  switch (type->type_id) {
    case TID_OBJECT: {
      TObject *o = static_cast<TObject *>(type);
      // Objects and records need exactly one argument per member. A varray takes any count up to
      // its limit, so 0 to 5 for a limit of 5, and tables take any number.
      if (n != o->member_count) {
        add_parse_error(PLE_OBJ_ARGS, tname(type));
        return none;
      }
      for (int i = 0; i < n; i++) {
        DType v = compile_expr(c, static_cast<Node *>(nth(i, args)));
        if (v.type == nullptr || !compile_type_convert(c, v, DType{0, o->members[i].type, o->members[i].modifier})) {
          add_parse_error(PLE_OBJ_ARG_TYPE, tname(type), o->members[i].name ? o->members[i].name : "");
          return none;
        }
      }
      // The type ids follow all the values instead of alternating with them. For two attributes
      // the pushed order is value 1, value 2, id 1, id 2, and then BUILD with 2.
      for (int i = 0; i < n; i++) emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(build_elem_id(o->members[i].type)));
      emit_op(c, PLOP_BUILD_OBJCET, static_cast<uint32_t>(n));
      break;
    }
    case TID_RECORD: {
      TRecordType *r = static_cast<TRecordType *>(type);
      if (n != r->member_count) {
        add_parse_error(PLE_REC_ARGS, tname(type));
        return none;
      }
      for (int i = 0; i < n; i++) {
        DType v = compile_expr(c, static_cast<Node *>(nth(i, args)));
        if (v.type == nullptr || !compile_type_convert(c, v, DType{0, r->members[i].type, r->members[i].modifier})) {
          add_parse_error(PLE_REC_ARG_TYPE, tname(type));
          return none;
        }
      }
      emit_op(c, PLOP_BUILD_REC, static_cast<uint32_t>(n));
      break;
    }
    case TID_NTABLE:
    case TID_IDXTABLE: {
      TTableType *t = static_cast<TTableType *>(type);
      if (!convert_elems(c, args, t->elem_type, t->elem_modifier, false, type)) return none;
      if (type->type_id == TID_NTABLE) {
        emit_op(c, PLOP_BUILD_TAB, static_cast<uint32_t>(n), static_cast<uint32_t>(build_elem_id(t->elem_type)));
      } else {
        emit_code(c, PLOP_BUILD_ITAB);
        emit_code(c, static_cast<uint32_t>(n));
        emit_code(c, static_cast<uint32_t>(build_elem_id(t->elem_type)));
        emit_code(c, static_cast<uint32_t>(t->key_type_id));
      }
      break;
    }
    case TID_VARRAY: {
      TVarrayType *v = static_cast<TVarrayType *>(type);
      if (n > v->max_count) {
        add_parse_error(PLE_VARRAY_ARGS, tname(type));
        return none;
      }
      if (!convert_elems(c, args, v->elem_type, v->elem_modifier, true, type)) return none;
      emit_code(c, PLOP_BUILD_VARRAY);
      emit_code(c, static_cast<uint32_t>(v->max_count));
      emit_code(c, static_cast<uint32_t>(n));
      emit_code(c, static_cast<uint32_t>(build_elem_id(v->elem_type)));
      break;
    }
    // Other kinds, TID_ROWREC among them, have no constructor; the null type is returned without
    // an error being recorded here.
    default: return none;
  }
  return DType{0, type, -1};
}

void make_init_type(Compiler *c, TType *type) {
  if (type == nullptr) zp_raise(ZP_ERROR, PLE_PIPE_TYPE);
  int32_t k = type->type_id;
  // A catalog type is fully described by its id, so one word is enough and its members are not
  // written out.
  if ((k == TID_OBJECT || k == TID_VARRAY || k == TID_NTABLE) && type->udt_id > 0) {
    emit_code(c, static_cast<uint32_t>(type->udt_id));
    return;
  }
  emit_code(c, static_cast<uint32_t>(k));
  if (k != TID_RECORD) return;
  TRecordType *r = static_cast<TRecordType *>(type);
  emit_code(c, static_cast<uint32_t>(r->member_count));
  // Records are written depth first, each with its kind and member count ahead of its members. A
  // record of a scalar A and a record holding one scalar B gives TID_RECORD, 2, kind of A,
  // TID_RECORD, 1, kind of B. A member without a type raises the error above.
  for (int i = 0; i < r->member_count; i++) make_init_type(c, r->members[i].type);
}

DType get_final_dtype(TType *type, const Ident *path) {
  DType none{0, nullptr, -1};
  if (type == nullptr || path == nullptr) return none;
  // This resolves one step of a path only. For a member the first field of the result is its
  // zero-based position, so the third member gives 2; a null type means that nothing matched.
  int32_t k = type->type_id;
  if (k == TID_RECORD || k == TID_ROWREC || k == TID_OBJECT) {
    const TMember *ms = k == TID_OBJECT ? static_cast<TObject *>(type)->members : static_cast<TRecordType *>(type)->members;
    int n = k == TID_OBJECT ? static_cast<TObject *>(type)->member_count : static_cast<TRecordType *>(type)->member_count;
    for (int i = 0; i < n; i++)
      if (pl_name_eq(ms[i].name, path->name)) return DType{i, ms[i].type, ms[i].modifier};
    return none;
  }
  // A collection's element is reached only by a part written like a call, as in t(1); a plain name
  // after a collection matches nothing.
  if (path->part_kind == IDENT_CALL) {
    if (k == TID_VARRAY) return DType{0, static_cast<TVarrayType *>(type)->elem_type, static_cast<TVarrayType *>(type)->elem_modifier};
    if (k == TID_NTABLE || k == TID_IDXTABLE)
      return DType{0, static_cast<TTableType *>(type)->elem_type, static_cast<TTableType *>(type)->elem_modifier};
  }
  return none;
}

TType *get_compiled_udt(List *local_types, const char *name) {
  foreach_cell(cell, local_types) {
    TType *t = static_cast<TType *>(lfirst(cell));
    int32_t k = t->type_id;
    // The range test relies on the numeric order of the type ids, with the record and collection
    // kinds lying between TID_RECORD and TID_IDXTABLE. A local type of the same name but another
    // kind is passed over and the search continues.
    if (pl_word_eq(t->name, name) && (k == TID_OBJECT || (k >= TID_RECORD && k <= TID_IDXTABLE))) return t;
  }
  return nullptr;
}

TType *make_table_row_type(Table *t) {
  char name[48];
  std::snprintf(name, sizeof name, "T%d%%ROWTYPE", t->obj_id);
  TRecordType *r = new_desc<TRecordType>(curr_mem(), TT_TAG_RECORD, TID_RECORD, name);
  int n = 0;
  // Dropped columns stay in the field array, so the live ones are counted first to size the
  // members. With fields a, b (deleted) and c, the row has two members, a at 0 and c at 1, and
  // member positions can differ from field positions.
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].deleted) n++;
  r->members = static_cast<TMember *>(mc_alloc0(curr_mem(), sizeof(TMember) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) continue;
    TMember &m = r->members[r->member_count++];
    m.name = f.name ? mc_strdup(curr_mem(), f.name) : nullptr;
    m.type = f.type;
    // The length word of a member comes from the field's scale. No default is copied, so
    // compile_init_rec writes just the INIT_REC for a variable of this type.
    m.modifier = f.scale;
    m.flag2 = f.not_null;
  }
  return r;
}
