// The object-type builder (pl/udt_build.h).
#include "pl/udt_build.h"

#include <cstring>

#include "catalog/cata_obj.h"
#include "catalog/domain.h"
#include "catalog/udt_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/lexer.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/treefuncs.h"
#include "sql/parse_expr.h"
#include "types/type_table.h"
#include "types/udt_flat.h"

namespace udt_build_impl {

// Upper bound on the inherited and own members of one object type taken together.
constexpr int kMaxMembers = 32767;

// Records where the node stands in the source so that the error raised right after it can point
// there. A null node leaves the earlier position in place. The cast requires that the node begins
// with the LocNode fields.
void set_pos_of(const void *node) {
  const auto *l = static_cast<const LocNode *>(node);
  if (l != nullptr)
    set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                      static_cast<uint32_t>(l->end_pos));
}

// Never returns null, so the result can go straight into an error message or a name comparison.
const char *tn_name(const Node *n) {
  const auto *tn = reinterpret_cast<const Typenam *>(n);
  return tn != nullptr && tn->name != nullptr ? tn->name : "";
}

// A type name resolved as a column type is (null when unknown).
DType resolve(int db, Node *n) {
  // A null type is the failure mark that callers test; -1 is the modifier that goes with it.
  DType r{0, nullptr, -1};
  auto *tn = reinterpret_cast<Typenam *>(n);
  if (tn == nullptr) return r;
  Domain dom{};
  try {
    r = parse_typenam(db, tn, dom);
  } catch (const ZPEx &e) {
    // Only failures up to ZP_ERROR count as an unknown type; anything more severe goes on to the
    // caller. The thread's error fields are cleared so that the swallowed failure doesn't linger
    // and the caller can raise its own error with the member or parameter name.
    if (e.level > ZP_ERROR) throw;
    Thd *t = curr_thd();
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
    r.type = nullptr;
  }
  return r;
}

// Returns the pointer held in the parse tree, not a copy; check_member_name relies on that
// address.
const char *member_name_of(const Node *item) {
  if (item == nullptr) return nullptr;
  if (item->tag == T_VarDef) return reinterpret_cast<const VarDef *>(item)->name;
  if (item->tag == T_ProcDecl) return reinterpret_cast<const ProcDecl *>(item)->name;
  return nullptr;
}

// Walks the whole supertype chain. Member arrays already include inherited entries, but each
// type's method array holds just its own methods, so looking at the direct supertype alone would
// miss older ones.
bool super_has(const TObject *super, const char *name) {
  for (const TObject *s = super; s != nullptr; s = s->super_type) {
    for (int i = 0; i < s->member_count; i++)
      if (s->members[i].name != nullptr && type_name_eq(s->members[i].name, name)) return true;
    for (int i = 0; i < s->method_count; i++) {
      const auto *m = static_cast<const UdtMethod *>(s->methods[i]);
      if (type_name_eq(m->name, name)) return true;
    }
  }
  return false;
}

// Whether name clashes with a member or method of super or with another
// item of items (the very same text is the item itself and skipped).
bool check_member_name(const char *name, const TObject *super, List *items) {
  if (super_has(super, name)) return true;
  foreach_cell(c, items) {
    const char *other = member_name_of(static_cast<const Node *>(lfirst(c)));
    // Compares addresses, not text: the caller must pass the name pointer taken from the item
    // itself. A copied name would match its own declaration and be reported as a clash.
    if (other == nullptr || other == name) continue;
    if (type_name_eq(other, name)) return true;
  }
  return false;
}

// Compares the types position by position; parameter names, modifiers and the return type play no
// part.
bool same_params(const UdtMethod &a, const UdtMethod &b) {
  if (a.param_count != b.param_count) return false;
  for (int i = 0; i < a.param_count; i++)
    if (!is_same_type(a.params[i].type, b.params[i].type)) return false;
  return true;
}

// Sets the thread's schema and user to the type's for the build and puts
// them back on every exit.
struct AsTypeOwner {
  Thd *t;
  int32_t db, schema, user;
  AsTypeOwner(Thd *thd, int d, int s, int u) : t(thd), db(thd->db_id), schema(thd->schema_id), user(thd->user_id) {
    t->db_id = d;
    t->schema_id = s;
    // An owner of 0 keeps the current user, while database and schema are switched regardless.
    if (u != 0) t->user_id = u;
  }
  ~AsTypeOwner() {
    t->db_id = db;
    t->schema_id = schema;
    t->user_id = user;
  }
  AsTypeOwner(const AsTypeOwner &) = delete;
  AsTypeOwner &operator=(const AsTypeOwner &) = delete;
};

// Takes the first statement of the text only, and gives null when the text is empty or that
// statement is no type declaration.
UdtDecl *decl_of_text(const char *spec) {
  if (spec == nullptr || spec[0] == '\0') return nullptr;
  List *l = parse_str(spec, 0, PARSE_STR_STMTS);
  if (l == nullptr) return nullptr;
  Node *n = static_cast<Node *>(lfirst(l));
  return n != nullptr && n->tag == T_UdtDecl ? reinterpret_cast<UdtDecl *>(n) : nullptr;
}

}  // namespace udt_build_impl



// Contract: see the header. The descriptor, names, members and methods
// live in mem; nothing is cached here.
TObject *make_udt_obj(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name, const char *spec,
                      Node *decl_node) {
  Thd *thd = curr_thd();
  udt_build_impl::AsTypeOwner as(thd, db, schema, owner);
  UdtDecl *decl = decl_node != nullptr ? reinterpret_cast<UdtDecl *>(decl_node) : udt_build_impl::decl_of_text(spec);
  // Other type classes are not an error here: the caller gets null.
  if (decl == nullptr || decl->type_class != UDT_OBJECT) return nullptr;
  TObject *super = nullptr;
  if (decl->super_type != nullptr) {
    TType *s = get_udt(db, schema, decl->super_type, thd->conn);
    if (s == nullptr || s->type_id != TID_OBJECT) zp_raise(ZP_ERROR, ERR_SUPERCLASS_NOT_FOUND, decl->super_type);
    super = static_cast<TObject *>(s);
  }
  auto *o = static_cast<TObject *>(mc_alloc0(mem, sizeof(TObject)));
  o->tag = TT_TAG_OBJECT;
  o->udt_id = type_id;
  o->db_id = db;
  o->schema_id = schema;
  o->user_id = owner;
  o->name = mc_strdup(mem, name);
  o->obj_type = OBJ_UDT;
  o->base_type_id = super != nullptr ? TID_OBJECT : 0;
  o->type_id = TID_OBJECT;
  o->output = udt_output;
  o->compare = udt_bytes_compare;
  o->default_mode = decl->authid != 0 ? decl->authid : 1;
  o->type_mem = mem;
  o->super_type = super;

  // Members and methods in declaration order.
  const int inherited = super != nullptr ? super->member_count : 0;
  // Counted ahead so that both arrays can be allocated at their final size; items of other kinds
  // take no slot.
  int own = 0, nmeth = 0;
  foreach_cell(c, decl->members) {
    const Node *it = static_cast<const Node *>(lfirst(c));
    if (it->tag == T_VarDef) own++;
    if (it->tag == T_ProcDecl) nmeth++;
  }
  const int total = inherited + own;
  // A type with methods alone fails here, unless its supertype brings members. With 3 inherited
  // and 2 own members the total is 5, and the own ones take indexes 3 and 4.
  if (total < 1 || total > udt_build_impl::kMaxMembers) zp_raise(ZP_ERROR, ERR_UDT_17096, "OBJECT", udt_build_impl::kMaxMembers);
  o->members = static_cast<TMember *>(mc_alloc0(mem, sizeof(TMember) * static_cast<size_t>(total)));
  // A shallow copy: the inherited entries keep pointing at the supertype's names, types and
  // default expressions. Keeping them first gives a member the same index in the supertype and the
  // subtype.
  for (int i = 0; i < inherited; i++) o->members[i] = super->members[i];
  o->methods = static_cast<void **>(mc_alloc0(mem, sizeof(void *) * static_cast<size_t>(nmeth > 0 ? nmeth : 1)));
  int mi = inherited;
  foreach_cell(c, decl->members) {
    Node *it = static_cast<Node *>(lfirst(c));
    if (it->tag == T_VarDef) {
      auto *v = reinterpret_cast<VarDef *>(it);
      // The list holds methods too, so this also catches a member that shares its name with a
      // method of the same type.
      if (udt_build_impl::check_member_name(v->name, super, decl->members)) {
        udt_build_impl::set_pos_of(v);
        zp_raise(ZP_ERROR, ERR_SAME_MEM_VAR_NAME, v->name);
      }
      DType dt = udt_build_impl::resolve(db, v->type);
      if (dt.type == nullptr) {
        udt_build_impl::set_pos_of(v->type);
        zp_raise(ZP_ERROR, ERR_MEM_VAR_TYPE, v->name);
      }
      // All three conditions must hold for a rejection. A non-array type with id 80 fails when its
      // udt_id is 0 but passes when it is 5; id 79 passes either way.
      if (dt.type->type_id > 79 && !tid_is_array(dt.type->type_id) && dt.type->udt_id <= 0) {
        udt_build_impl::set_pos_of(v->type);
        zp_raise(ZP_ERROR, ERR_TYPE_NAME_BAD, udt_build_impl::tn_name(v->type));
      }
      if (dt.type->is_large) {
        udt_build_impl::set_pos_of(v->type);
        zp_raise(ZP_ERROR, ERR_MEM_VAR_TYPE, udt_build_impl::tn_name(v->type));
      }
      if (v->default_expr != nullptr && v->default_expr->tag != T_ConstNode) {
        udt_build_impl::set_pos_of(v->default_expr);
        zp_raise(ZP_ERROR, ERR_MEMBER_INIT_NOT_CONST);
      }
      TMember &m = o->members[mi++];
      m.name = mc_strdup(mem, v->name);
      m.flag1 = v->is_constant;
      m.flag2 = v->not_null;
      // User-defined types are shared by pointer; others are cloned into mem so that the member's
      // type lives as long as the descriptor.
      m.type = dt.type->udt_id > 0 ? dt.type : clone_type(mem, dt.type);
      m.modifier = dt.modifier;
      m.def_expr = v->default_expr != nullptr ? clone_node(mem, v->default_expr) : nullptr;
      continue;
    }
    if (it->tag != T_ProcDecl) continue;
    auto *p = reinterpret_cast<ProcDecl *>(it);
    auto *m = static_cast<UdtMethod *>(mc_alloc0(mem, sizeof(UdtMethod)));
    m->name = mc_strdup(mem, p->name);
    // An unset kind means an ordinary member method. Lookups test the kind against a bit mask, so
    // a kind of 0 would never be found.
    m->kind = p->member_kind != 0 ? p->member_kind : UDT_M_MEMBER;
    m->pipelined = p->pipelined != 0;
    m->pos = p->start_pos;
    m->param_count = length(p->params);
    // The extra element keeps the allocation non-empty for a method without parameters.
    m->params = static_cast<DType *>(mc_alloc0(mem, sizeof(DType) * static_cast<size_t>(m->param_count + 1)));
    m->param_names = static_cast<char **>(mc_alloc0(mem, sizeof(char *) * static_cast<size_t>(m->param_count + 1)));
    int k = 0;
    foreach_cell(a, p->params) {
      auto *fa = static_cast<FuncArg *>(lfirst(a));
      DType pt = udt_build_impl::resolve(db, fa->type);
      if (pt.type == nullptr) {
        udt_build_impl::set_pos_of(fa);
        zp_raise(ZP_ERROR, ERR_PARAM_TYPE, p->name, udt_build_impl::tn_name(fa->type));
      }
      m->params[k] = pt;
      m->param_names[k] = mc_strdup(mem, fa->name != nullptr ? fa->name : "");
      k++;
    }
    if (m->kind == UDT_M_CONSTRUCTOR) {
      if (p->ret_type != nullptr) {
        DType rt = udt_build_impl::resolve(db, p->ret_type);
        if (rt.type == nullptr || rt.type->type_id != TID_OBJECT) {
          udt_build_impl::set_pos_of(p);
          zp_raise(ZP_ERROR, ERR_RET_TYPE, p->name);
        }
      }
      // The result is the type being built, whatever return type was written.
      m->ret = DType{0, o, -1};
    } else if (p->ret_type != nullptr) {
      // A method may return its own type, which is not in the catalog yet.
      const char *rn = udt_build_impl::tn_name(p->ret_type);
      // Storing the address of the unfinished descriptor is enough, since nothing reads through it
      // here.
      DType rt = type_name_eq(rn, name) ? DType{0, o, -1} : udt_build_impl::resolve(db, p->ret_type);
      if (rt.type == nullptr) {
        udt_build_impl::set_pos_of(p);
        zp_raise(ZP_ERROR, ERR_RET_TYPE, p->name);
      }
      m->ret = rt;
    }
    o->methods[o->method_count++] = m;
  }
  // Set only now, once every slot is filled; until this point the descriptor reports no members.
  o->member_count = total;
  // Methods: no clash with inherited names, none declared twice.
  for (int i = 0; i < o->method_count; i++) {
    auto *a = static_cast<UdtMethod *>(o->methods[i]);
    // The parameters don't matter here: reusing an inherited method's name is refused even with a
    // different signature.
    if (udt_build_impl::super_has(super, a->name)) zp_raise(ZP_ERROR, ERR_MEMBER_FUNC_VAR_CONFLICT, a->name);
    for (int j = i + 1; j < o->method_count; j++) {
      auto *b = static_cast<UdtMethod *>(o->methods[j]);
      // Overloads are allowed: f(INT) and f(VARCHAR) can stand together, as can equal signatures
      // of different kinds.
      if (type_name_eq(a->name, b->name) && a->kind == b->kind && udt_build_impl::same_params(*a, *b))
        zp_raise(ZP_ERROR, ERR_MEMBER_FUNC_DUP_DECL, b->name);
    }
  }
  return o;
}

// Searches the type first and then its supertypes, so the nearest match wins. Arguments are
// matched by count alone: among overloads with one parameter each, the first declared is returned.
const UdtMethod *udt_find_method(const TObject *type, const char *name, int kind_mask, int nargs) {
  for (const TObject *t = type; t != nullptr; t = t->super_type)
    for (int i = 0; i < t->method_count; i++) {
      const auto *m = static_cast<const UdtMethod *>(t->methods[i]);
      if ((m->kind & kind_mask) != 0 && type_name_eq(m->name, name) && m->param_count == nargs) return m;
    }
  return nullptr;
}

// No walk up the chain is needed, because the array starts with the inherited members. If the
// supertype has 2 members, the first own member has index 2.
int udt_member_index(const TObject *type, const char *name) {
  if (type == nullptr || name == nullptr) return -1;
  for (int i = 0; i < type->member_count; i++)
    if (type->members[i].name != nullptr && type_name_eq(type->members[i].name, name)) return i;
  return -1;
}

namespace {
// True means the method is declared, not that it can run: unit is null until it is compiled. When
// nothing matches, both outputs are left untouched.
bool find_method_call(TObject *type, const char *name, int mask, int nargs, StoredProc **unit, int *kind) {
  const UdtMethod *m = udt_find_method(type, name, mask, nargs);
  if (m == nullptr) return false;
  *unit = m->compiled ? static_cast<StoredProc *>(m->unit) : nullptr;
  *kind = m->kind;
  return true;
}
}  // namespace

void install_udt_build_calls() {
  udt_build_calls.make_obj = make_udt_obj;
  udt_build_calls.find_method = find_method_call;
}
// The initialiser runs the installation during static initialisation, before main in a statically
// linked program; the comma expression merely supplies the bool.
[[maybe_unused]] const bool udt_build_calls_installed = (install_udt_build_calls(), true);
