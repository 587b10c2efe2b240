// The body of a catalog object type: its method definitions checked
// against the declaration and compiled, each into a routine record whose
// first parameter is SELF (member methods), which SQL calls as it calls a
// stored function (pl/udt_build.h).
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/domain.h"
#include "catalog/proc_cata.h"
#include "catalog/udt_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/lexer.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pl/compiler.h"
#include "pl/udt_build.h"
#include "sql/parse_expr.h"
#include "types/type_table.h"

namespace udt_method_impl {

void set_pos_of(const void *node) {
  const auto *l = static_cast<const LocNode *>(node);
  if (l != nullptr)
    set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                      static_cast<uint32_t>(l->end_pos));
}

UdtBody *body_of_text(const char *text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  List *l = parse_str(text, 0, PARSE_STR_STMTS);
  if (l == nullptr) return nullptr;
  Node *n = static_cast<Node *>(lfirst(l));
  return n != nullptr && n->tag == T_UdtBody ? reinterpret_cast<UdtBody *>(n) : nullptr;
}

// The parameter types of a definition, resolved.
bool param_types(int db, ProcDef *d, std::vector<DType> &out) {
  foreach_cell(a, d->params) {
    auto *fa = static_cast<FuncArg *>(lfirst(a));
    auto *tn = reinterpret_cast<Typenam *>(fa->type);
    Domain dom{};
    DType t = tn != nullptr ? parse_typenam(db, tn, dom) : DType{0, nullptr, -1};
    if (t.type == nullptr) return false;
    out.push_back(t);
  }
  return true;
}

int32_t kind_of(const ProcDef *d) { return d->member_kind != 0 ? d->member_kind : UDT_M_MEMBER; }

// The declared method a definition gives the code of: same name, kind,
// pipelined flag and parameter types; null when none.
UdtMethod *declared(TObject *t, const ProcDef *d, const std::vector<DType> &types) {
  for (int i = 0; i < t->method_count; i++) {
    auto *m = static_cast<UdtMethod *>(t->methods[i]);
    if (!type_name_eq(m->name, d->name) || m->kind != kind_of(d) || m->pipelined != (d->pipelined != 0) ||
        m->param_count != static_cast<int>(types.size()))
      continue;
    bool same = true;
    for (int k = 0; k < m->param_count && same; k++) same = is_same_type(m->params[k].type, types[k].type);
    if (same) return m;
  }
  return nullptr;
}

// A SELF parameter of type t in front of a member method's parameters
// (IN OUT for a procedure, which may change SELF).
void add_self(TObject *t, ProcDef *d) {
  auto *tn = new_node<Typenam>(T_Typenam);
  tn->name = t->name;
  tn->resolved = t;
  tn->kind = TID_OBJECT;
  tn->type_mod = -1;
  FuncArg *self = pl_func_arg(mc_strdup(curr_mem(), "SELF"), d->ret_type != nullptr ? ARG_IN : ARG_IN_OUT,
                              reinterpret_cast<Node *>(tn), nullptr);
  d->params = lcons(self, d->params);
}

// The body compiling on this thread: its definitions, each with the
// routine record made for it before any of them compiles, and the calls
// of them to patch with their routines' pointers once all have compiled
// (a method may call any method the type declares and the body defines,
// whatever their order: later ones, itself, one another).
struct BodyDef {
  UdtMethod *method;
  ProcDef *def;
  StoredProc *unit;
};
struct BodyCallRef {
  size_t caller;  // index of the calling definition
  int32_t addr;   // the pointer's two words in the caller's code
  size_t callee;
};
struct BodyCompile {
  TObject *type;
  std::vector<BodyDef> defs;
  std::vector<BodyCallRef> refs;
  size_t current = 0;
  BodyCompile *outer;  // a body compiling when this one began (a type its code loads)
};
thread_local BodyCompile *t_body = nullptr;

size_t def_index(const BodyCompile *b, const UdtMethod *m) {
  for (size_t i = 0; i < b->defs.size(); i++)
    if (b->defs[i].method == m) return i;
  return b->defs.size();
}

}  // namespace udt_method_impl

TObject *udt_body_type() { return udt_method_impl::t_body != nullptr ? udt_method_impl::t_body->type : nullptr; }

ProcDef *udt_body_def(const UdtMethod *m) {
  using namespace udt_method_impl;
  if (t_body == nullptr) return nullptr;
  const size_t i = def_index(t_body, m);
  return i < t_body->defs.size() ? t_body->defs[i].def : nullptr;
}

void udt_body_call_ref(const UdtMethod *m, int32_t addr) {
  using namespace udt_method_impl;
  if (t_body == nullptr) return;
  const size_t i = def_index(t_body, m);
  if (i < t_body->defs.size()) t_body->refs.push_back({t_body->current, addr, i});
}

// Contract: see UdtBuildCalls::compile_body. Every method's old code goes
// first; a text that does not parse leaves them not compiled; 359 for a
// method defined twice, 360 for a definition no declaration matches (both
// checked over the whole body first), 597 for a body that does not compile
// (no method compiled then). A method calls any method the body defines,
// in any order; the calls are bound once every definition has compiled.
void compile_udt_body(int db, TObject *type, const char *body_text, Node *body_node) {
  using namespace udt_method_impl;
  for (int i = 0; i < type->method_count; i++) {
    auto *m = static_cast<UdtMethod *>(type->methods[i]);
    if (m->unit != nullptr) proc_unref(static_cast<StoredProc *>(m->unit));
    m->unit = nullptr;
    m->compiled = false;
  }
  UdtBody *body = body_node != nullptr ? reinterpret_cast<UdtBody *>(body_node) : body_of_text(body_text);
  if (body == nullptr) return;
  Thd *thd = curr_thd();
  BodyCompile bc{type, {}, {}, 0, t_body};
  struct BodyScope {
    explicit BodyScope(BodyCompile *b) { t_body = b; }
    ~BodyScope() { t_body = t_body->outer; }
  } body_scope(&bc);
  try {
    // The definitions against the declaration, and a routine record each.
    foreach_cell(c, body->routines) {
      auto *d = static_cast<ProcDef *>(lfirst(c));
      if (d == nullptr || d->tag != T_ProcDef) continue;
      std::vector<DType> types;
      if (!param_types(db, d, types)) {
        set_pos_of(d);
        zp_raise(ZP_ERROR, ERR_MEMBER_FUNC_UNDECL, d->name != nullptr ? d->name : "");
      }
      UdtMethod *m = declared(type, d, types);
      if (m == nullptr) {
        set_pos_of(d);
        zp_raise(ZP_ERROR, ERR_MEMBER_FUNC_UNDECL, d->name != nullptr ? d->name : "");
      }
      if (def_index(&bc, m) < bc.defs.size()) {
        set_pos_of(d);
        zp_raise(ZP_ERROR, ERR_MEMBER_FUNC_DUP_DEF, d->name);
      }
      if (m->kind != UDT_M_STATIC) add_self(type, d);
      StoredProc *sp = new_stored_proc(db, type->schema_id, type->user_id, type->udt_id, m->name, body_text);
      bc.defs.push_back({m, d, sp});
    }
    for (size_t i = 0; i < bc.defs.size(); i++) {
      BodyDef &bd = bc.defs[i];
      bc.current = i;
      // The body's bare attribute names are SELF's.
      struct ObjectScope {
        explicit ObjectScope(TObject *t) : saved(t_compile_object_type) { t_compile_object_type = t; }
        ~ObjectScope() { t_compile_object_type = saved; }
        TObject *saved;
      } scope(bd.method->kind != UDT_M_STATIC ? type : nullptr);
      compile_stored_proc(bd.unit, bd.def);
      if (thd->parse_errs != nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    }
  } catch (...) {
    for (BodyDef &bd : bc.defs) proc_unref(bd.unit);
    throw;
  }
  // The calls among the methods: the callee's routine in the caller's
  // code. The methods live and go together with the type, so they hold no
  // references on one another.
  for (const BodyCallRef &r : bc.refs) {
    const uint64_t a = reinterpret_cast<uint64_t>(bc.defs[r.callee].unit->proc);
    int32_t *code = bc.defs[r.caller].unit->proc->code;
    code[r.addr] = static_cast<int32_t>(static_cast<uint32_t>(a));
    code[r.addr + 1] = static_cast<int32_t>(static_cast<uint32_t>(a >> 32));
  }
  for (BodyDef &bd : bc.defs) {
    bd.unit->valid = true;
    bd.method->unit = bd.unit;
    bd.method->compiled = true;
  }
}

void free_udt_methods(TObject *type) {
  for (int i = 0; i < type->method_count; i++) {
    auto *m = static_cast<UdtMethod *>(type->methods[i]);
    if (m->unit != nullptr) proc_unref(static_cast<StoredProc *>(m->unit));
    m->unit = nullptr;
  }
}

void reg_udt_method_depends(int db, TObject *type, int owner, int type_id) {
  for (int i = 0; i < type->method_count; i++) {
    auto *m = static_cast<UdtMethod *>(type->methods[i]);
    auto *sp = static_cast<StoredProc *>(m->unit);
    if (sp == nullptr) continue;
    foreach_cell(c, sp->depends) reg_proc_depend_items(db, static_cast<const AuthChk *>(lfirst(c)), OBJ_UDT, owner, type_id);
  }
}

void install_udt_method_calls() {
  udt_build_calls.compile_body = compile_udt_body;
  udt_build_calls.free_methods = free_udt_methods;
  udt_build_calls.reg_depends = reg_udt_method_depends;
}
[[maybe_unused]] const bool udt_method_calls_installed = (install_udt_method_calls(), true);
