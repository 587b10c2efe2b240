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

}  // namespace udt_method_impl

// Contract: see UdtBuildCalls::compile_body. Every method's old code goes
// first; a text that does not parse leaves them not compiled; 359 for a
// method defined twice, 360 for a definition no declaration matches, 597
// for a body that does not compile (no method compiled then). A method
// may call the methods defined before it in the body (a later one is not
// compiled yet: 898).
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
  std::vector<UdtMethod *> defined;
  std::vector<StoredProc *> units;
  try {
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
      for (UdtMethod *o : defined)
        if (o == m) {
          set_pos_of(d);
          zp_raise(ZP_ERROR, ERR_MEMBER_FUNC_DUP_DEF, d->name);
        }
      defined.push_back(m);
      if (m->kind != UDT_M_STATIC) add_self(type, d);
      StoredProc *sp = new_stored_proc(db, type->schema_id, type->user_id, type->udt_id, m->name, body_text);
      units.push_back(sp);
      // The body's bare attribute names are SELF's.
      struct ObjectScope {
        explicit ObjectScope(TObject *t) : saved(t_compile_object_type) { t_compile_object_type = t; }
        ~ObjectScope() { t_compile_object_type = saved; }
        TObject *saved;
      } scope(m->kind != UDT_M_STATIC ? type : nullptr);
      compile_stored_proc(sp, d);
      if (thd->parse_errs != nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
      sp->valid = true;
      // The methods defined after it may call it.
      m->unit = sp;
      m->compiled = true;
    }
  } catch (...) {
    for (UdtMethod *m : defined) {
      m->unit = nullptr;
      m->compiled = false;
    }
    for (StoredProc *sp : units) proc_unref(sp);
    throw;
  }
  for (size_t i = 0; i < defined.size(); i++) {
    defined[i]->unit = units[i];
    defined[i]->compiled = true;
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
