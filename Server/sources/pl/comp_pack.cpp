// The compiler's package forms (see pl/comp_pack.h).
#include "pl/comp_pack.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/pack_cata.h"
#include "catalog/schema.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_call.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_ident.h"
#include "pl/pl_pack.h"
#include "pl/pl_unit.h"

namespace {

// Resolves dotted names that begin with a package and compiles, or describes for the caller, the
// member they lead to. A name is first turned into a PLPackage by find_package, which keeps the
// catalog's packages referenced through c->held. The member is then looked up, and comparing pk
// with c->package by pointer tells inside from outside, which decides both access to private
// members and whether a dependency is recorded. In the forms that return bool with a type, true
// means the name was claimed, even when an error was recorded.
constexpr DType kNoType{0, nullptr, -1};

const Ident *part_next(const Ident *p) { return p != nullptr ? reinterpret_cast<const Ident *>(p->next) : nullptr; }
bool part_named(const Ident *p) { return p != nullptr && p->part_kind == IDENT_NAME && p->name != nullptr; }
bool part_call(const Ident *p) { return p != nullptr && p->part_kind == IDENT_CALL; }

// The package a name means: the one being compiled, else the catalog's
// (held by the unit from now on). Null when the name is no package.
PLPackage *find_package(Compiler *c, int db, int schema, const char *name) {
  // A name written with a schema skips this shortcut and goes to open_package, even while a
  // package of that name is being compiled.
  if (c->package != nullptr && schema <= 0 && pl_name_eq(c->package->name, name)) return c->package;
  StoredPack *sp = open_package(db, schema, name, LOCK_S);
  if (sp == nullptr) return nullptr;
  if (sp->pkg == nullptr) {
    // open_package has already counted a reference, so an entry without a compiled package must
    // give it back before the name is refused.
    pack_unref(sp);
    return nullptr;
  }
  // The unit holds one reference per package (pl_release_held gives it
  // back); a package held already gives the new one back at once.
  if (member(sp, c->held))
    pack_unref(sp);
  else
    c->held = mc_lappend(c->mem != nullptr ? c->mem : curr_mem(), c->held, sp);
  return sp->pkg;
}

void depend_on(Compiler *c, PLPackage *pk) {
  // A package does not depend on itself, and system packages are not recorded as dependencies.
  if (pk != c->package && !pk->is_sys)
    add_depend_item(c, pk->schema_id, pk->owner_id, pk->id, PL_DEP_OBJ_PACKAGE, PL_DEP_ACT_CALL);
}

// The call of member name with the argument nodes call_args.
DType member_call(Compiler *c, PLPackage *pk, const char *name, List *call_args, bool *found) {
  *found = false;
  List *args = nullptr;
  const bool typed = precompile_rparams(c, call_args, &args);
  std::vector<TType *> types;
  foreach_cell(cell, args) types.push_back(static_cast<PlArg *>(lfirst(cell))->type.type);
  Procedure *m = get_pack_member_proc(pk, name, types.data(), static_cast<int>(types.size()));
  // When the arguments could not be typed, a lookup by name alone still tells whether the member
  // exists. The caller then sees found set and adds no unknown-member error.
  if (m == nullptr && !typed) m = get_pack_member_proc(pk, name, nullptr, 0);
  if (m == nullptr) return kNoType;
  *found = true;
  if (m->body_only && pk != c->package) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, name);
  // Reached with found already true: the member exists, but without typed arguments no call can be
  // emitted, so the type stays empty.
  if (!typed) return kNoType;
  depend_on(c, pk);
  if (m->pipelined) add_parse_error(ERR_NO_SUPPORT);
  return compile_proc_call(c, m, args);
}

}  // namespace

// Tries a variable first, then a member routine, then a type's constructor. *called is written
// only for a routine call, so the caller must initialise it.
bool pack_compile_ref(Compiler *c, int db, int schema, const Ident *p, DType *out, bool *called) {
  PLPackage *pk = find_package(c, db, schema, p->name);
  if (pk == nullptr) return false;
  const Ident *m = part_next(p);
  *out = kNoType;
  // The package's name alone, or followed directly by an argument list, is not a value. The result
  // is still true because the name did mean a package.
  if (!part_named(m)) {
    add_parse_error(PLE_EXPR, p->name);
    return true;
  }
  const Ident *after = part_next(m);
  // The variable, read with the parts after it (pk.v.a, pk.vs(2)).
  auto read_var = [&](const PackVar *v) {
    if (!v->is_public && pk != c->package) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, m->name);
    emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(v->addr));
    depend_on(c, pk);
    // The chain is continued from m, the variable's own part, so compile_member takes up whatever
    // follows it: for pk.v.a it goes on with a.
    DType r = compile_member(c, m, v->type);
    // A variable read whole carries no length modifier; with parts after it, the modifier from
    // compile_member is kept.
    if (after == nullptr) r.modifier = -1;
    *out = r;
    return true;
  };
  // A variable, unless a member routine of that name is called
  // (pk.vs(2) is an element of a collection variable).
  if (const PackVar *v = get_pack_var(pk, m->name)) {
    bool routine = false;
    // Only names are compared here, not arguments. With both a variable and a routine named f,
    // pk.f(2) is the call and pk.f is the variable.
    if (part_call(after))
      foreach_cell(cell, pk->members) routine = routine || pl_name_eq(static_cast<Procedure *>(lfirst(cell))->name, m->name);
    if (!routine) return read_var(v);
  }
  // Taken before the arguments are compiled, so it marks the last error that precedes this call
  // when it is handed to compile_call_members.
  const ParseErr *before = curr_thd()->parse_errs_tail;
  bool found = false;
  // The part where the call ends: the argument part in pk.f(1).a, but f itself in pk.f.a. Members
  // of the result are read from there on.
  const Ident *last = part_call(after) ? after : m;
  DType r = member_call(c, pk, m->name, part_call(after) ? after->args : nullptr, &found);
  // pk.type(args): the default constructor of a type of the specification.
  if (!found && part_call(after)) {
    bool is_public = false;
    if (TType *t = get_pack_member_type(pk, m->name, &is_public)) {
      if (!is_public && pk != c->package) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, m->name);
      depend_on(c, pk);
      r = compile_default_construct(c, t, after->args, nullptr);
      if (r.type != nullptr && part_next(after) != nullptr) r = compile_member(c, after, r.type);
      *out = r;
      return true;
    }
  }
  if (!found) {
    add_parse_error(PLE_EXPR, m->name);
    return true;
  }
  *called = true;
  *out = compile_call_members(c, p, last, r, before);
  return true;
}

// Passing c->package as the package means the private-member check cannot fire and no dependency
// is recorded.
bool pack_compile_own_call(Compiler *c, const char *name, List *call_args, DType *out) {
  if (c->package == nullptr) return false;
  bool found = false;
  *out = member_call(c, c->package, name, call_args, &found);
  return found;
}

bool pack_lvar(Compiler *c, const Ident *id, PlVarDesc *out) {
  const Ident *m = part_next(id);
  // Exactly two parts are accepted, so pk.v.a is refused here before any package is opened.
  if (!part_named(id) || !part_named(m) || part_next(m) != nullptr) return false;
  PLPackage *pk = find_package(c, curr_thd()->db_id, 0, id->name);
  if (pk == nullptr) return false;
  *out = PlVarDesc{0, nullptr, -1, 0, 0};
  const PackVar *v = get_pack_var(pk, m->name);
  if (v == nullptr) {
    add_parse_error(PLE_VAR_UNDEF, m->name);
    return true;
  }
  if (!v->is_public && pk != c->package) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, m->name);
  if (v->constant) {
    add_parse_error(PLE_READ_ONLY, m->name);
    return true;
  }
  depend_on(c, pk);
  *out = PlVarDesc{v->addr, v->type, v->len, 0, 0};
  return true;
}

// Only describes the variable: no code is emitted, no dependency recorded and no error raised. A
// private variable seen from outside gives false, unlike in pack_lvar, and parts beyond the second
// are left to the caller.
bool pack_var_type(Compiler *c, const Ident *id, DType *out, const Ident **var) {
  const Ident *m = part_next(id);
  if (!part_named(id) || !part_named(m)) return false;
  PLPackage *pk = find_package(c, curr_thd()->db_id, 0, id->name);
  if (pk == nullptr) return false;
  const PackVar *v = get_pack_var(pk, m->name);
  if (v == nullptr || (!v->is_public && pk != c->package)) return false;
  *out = DType{0, v->type, v->len};
  *var = m;
  return true;
}

bool pack_type_ref(Compiler *c, const char *name, TType **out, int32_t *len) {
  *out = nullptr;
  if (len != nullptr) *len = -1;
  if (name == nullptr) return false;
  const char *d1 = std::strchr(name, '.');
  if (d1 == nullptr) return false;
  const char *d2 = std::strchr(d1 + 1, '.');
  // More than three parts cannot be a package's type.
  if (d2 != nullptr && std::strchr(d2 + 1, '.') != nullptr) return false;
  const int db = curr_thd()->db_id;
  int schema = 0;
  std::string pack(name, static_cast<size_t>(d1 - name));
  const char *type = d1 + 1;
  // For "s.pk.t", the text before the first dot is looked up as the schema, pack becomes "pk" and
  // type points at "t". With one dot, schema stays 0.
  if (d2 != nullptr) {
    schema = get_schema_id(db, pack.c_str());
    if (schema <= 0) return false;
    pack.assign(d1 + 1, static_cast<size_t>(d2 - d1 - 1));
    type = d2 + 1;
  }
  PLPackage *pk = find_package(c, db, schema, pack.c_str());
  if (pk == nullptr) return false;
  bool is_public = false;
  TType *t = get_pack_member_type(pk, type, &is_public, len);
  if (t != nullptr && !is_public && pk != c->package) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, type);
  if (t != nullptr) depend_on(c, pk);
  *out = t;
  // True even when t is null: the package exists but has no such type, and the caller must check
  // *out.
  return true;
}

// Splits the name as pack_type_ref does, then searches the package's exceptions. The dependency is
// recorded only on a match.
int pack_exception_id(Compiler *c, const char *name) {
  if (name == nullptr) return -1;
  const char *d1 = std::strchr(name, '.');
  if (d1 == nullptr) return -1;
  const char *d2 = std::strchr(d1 + 1, '.');
  if (d2 != nullptr && std::strchr(d2 + 1, '.') != nullptr) return -1;
  const int db = curr_thd()->db_id;
  int schema = 0;
  std::string pack(name, static_cast<size_t>(d1 - name));
  const char *exc = d1 + 1;
  if (d2 != nullptr) {
    schema = get_schema_id(db, pack.c_str());
    if (schema <= 0) return -1;
    pack.assign(d1 + 1, static_cast<size_t>(d2 - d1 - 1));
    exc = d2 + 1;
  }
  PLPackage *pk = find_package(c, db, schema, pack.c_str());
  if (pk == nullptr) return -1;
  foreach_cell(cell, pk->exceptions) {
    const auto *e = static_cast<const ExceptionDef *>(lfirst(cell));
    if (pl_name_eq(e->name, exc)) {
      depend_on(c, pk);
      return e->error_no;
    }
  }
  return -1;
}

const PackCursor *pack_cursor_find(Compiler *c, const char *name, std::string *qual) {
  if (name == nullptr) return nullptr;
  // Split at the last dot, since the qualifier is wanted whole: "s.pk.c" gives q "s.pk" and cur
  // "c", and q is then divided into schema and package.
  const char *last = std::strrchr(name, '.');
  if (last == nullptr || last == name) return nullptr;
  const int db = curr_thd()->db_id;
  std::string q(name, static_cast<size_t>(last - name));
  const char *cur = last + 1;
  int schema = 0;
  std::string pack = q;
  const size_t d = q.find('.');
  if (d != std::string::npos) {
    if (q.find('.', d + 1) != std::string::npos) return nullptr;
    schema = get_schema_id(db, q.substr(0, d).c_str());
    if (schema <= 0) return nullptr;
    pack = q.substr(d + 1);
  }
  PLPackage *pk = find_package(c, db, schema, pack.c_str());
  if (pk == nullptr) return nullptr;
  foreach_cell(cell, pk->cursors) {
    const auto *k = static_cast<const PackCursor *>(lfirst(cell));
    if (!pl_name_eq(k->name, cur)) continue;
    if (!k->is_public && pk != c->package) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, cur);
    depend_on(c, pk);
    // Set only on success, and as the user wrote it, so pack_cursor_vars can rebuild the same
    // prefix.
    if (qual != nullptr) *qual = q;
    return k;
  }
  return nullptr;
}

bool pack_cursor_desc(Compiler *c, const char *name, PlVarDesc *out) {
  const PackCursor *k = pack_cursor_find(c, name, nullptr);
  // A cursor without a type cannot be described, so it is refused like an unknown name.
  if (k == nullptr || k->type == nullptr) return false;
  *out = PlVarDesc{k->addr, k->type, -1, 0, 0};
  return true;
}

List *pack_cursor_vars(const PackCursor *k, const std::string &qual) {
  List *out = nullptr;
  foreach_cell(cell, k->vars) {
    const auto *id = static_cast<const Ident *>(lfirst(cell));
    // The cursor's identifier, part by part.
    Ident *head = nullptr, *tail = nullptr;
    auto add = [&](Ident *p) {
      // Each node was copied whole, link included; without this reset the new chain would run on
      // into the cursor's own nodes.
      p->next = nullptr;
      if (tail != nullptr)
        tail->next = reinterpret_cast<Node *>(p);
      else
        head = p;
      tail = p;
    };
    size_t from = 0;
    // With qual "s.pk" the passes yield "s" and "pk"; the last one ends at the string's size,
    // which moves from past it and stops the loop. An identifier v then becomes s.pk.v.
    while (from <= qual.size()) {
      size_t to = qual.find('.', from);
      if (to == std::string::npos) to = qual.size();
      auto *p = static_cast<Ident *>(mc_alloc0(curr_mem(), sizeof(Ident)));
      // The qualifier's part starts as a copy of the identifier's first part to inherit its
      // remaining fields; kind, arguments and name are then replaced.
      std::memcpy(static_cast<void *>(p), id, sizeof(Ident));
      p->part_kind = IDENT_NAME;
      p->args = nullptr;
      p->pretreated = 0;
      // Duplicated because the substring is a temporary that dies with this statement.
      p->name = mc_strdup(curr_mem(), qual.substr(from, to - from).c_str());
      add(p);
      from = to + 1;
    }
    for (const Ident *part = id; part != nullptr; part = reinterpret_cast<const Ident *>(part->next)) {
      auto *p = static_cast<Ident *>(mc_alloc0(curr_mem(), sizeof(Ident)));
      // A shallow copy: name and arguments are still shared with the cursor's identifier, while
      // the cleared pretreated mark and the new link belong to the copy alone.
      std::memcpy(static_cast<void *>(p), part, sizeof(Ident));
      p->pretreated = 0;
      add(p);
    }
    out = lappend(out, head);
  }
  return out;
}
