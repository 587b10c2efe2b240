// Packages in the PL layer: compilation of a stored package's specification
// and body into one PLPackage, and the member look-ups (see pl/pl_pack.h).
#include "pl/pl_pack.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/pack_cata.h"
#include "catalog/proc_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pl/comp_call.h"
#include "pl/comp_cursor.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "pl/disasm.h"
#include "pl/interp_sql.h"
#include "pl/pl_call.h"
#include "pl/pl_unit.h"
#include "sql/ddl_package.h"
#include "sql/ddl_recompile.h"
#include "types/type_table.h"

namespace {

constexpr int kPackMemTag = 111;
// Package ids above this do not fit the variable address word.
constexpr int32_t kMaxPackIdForVars = 0x3FFFF;

template <class T>
T *pk_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// The first statement of a stored text, parsed in the current context.
Node *first_stmt(const char *text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  List *l = parse_str(text, 0, 0);
  return l != nullptr ? static_cast<Node *>(lfirst(l)) : nullptr;
}

// Same count of parameters with pairwise the same types.
bool same_params(List *a, List *b) {
  if (length(a) != length(b)) return false;
  List *cb = b;
  foreach_cell(ca, a) {
    auto *pa = static_cast<ProcParam *>(lfirst(ca));
    auto *pb = static_cast<ProcParam *>(lfirst(cb));
    if (pa->type == nullptr || pb->type == nullptr || !is_same_type(pa->type, pb->type)) return false;
    cb = lnext(cb);
  }
  return true;
}

// Deep copy of a parameter list into m (the defaults' parse trees are the
// package's: they live in m as the parsed texts do).
List *copy_params(MemCtx *m, List *params) {
  List *out = nullptr;
  foreach_cell(cell, params) {
    auto *p = static_cast<ProcParam *>(lfirst(cell));
    auto *q = static_cast<ProcParam *>(mc_alloc0(m, sizeof(ProcParam)));
    *q = *p;
    q->name = mc_strdup(m, p->name != nullptr ? p->name : "");
    out = mc_lappend(m, out, q);
  }
  return out;
}

struct PackCompile {
  StoredPack *sp;
  PLPackage *pk;
  PackDecl *spec;
  PackBody *body;
  bool tolerant;
  bool body_ok;
  int32_t addr_base;  // id << 12, with the system bit
};

// At most 4095 variables (indexes 0 to 4094).
int32_t var_addr(PackCompile &pc, int32_t index) {
  if (index >= 4095) zp_raise(ZP_ERROR, ERR_PKG_GLOBALS_MAX);
  return pc.addr_base | index;
}

Procedure *new_member(PLPackage *pk, const char *name, List *params, TType *ret, int32_t ret_len, int32_t rights,
                      bool body_only, bool pipelined) {
  auto *p = static_cast<Procedure *>(mc_alloc0(pk->mem, sizeof(Procedure)));
  p->id = length(pk->members);
  p->db_id = pk->db_id;
  p->schema_id = pk->schema_id;
  p->owner_id = pk->owner_id;
  p->name = mc_strdup(pk->mem, name != nullptr ? name : "");
  p->mem = pk->mem;
  p->package = pk;
  p->params = copy_params(pk->mem, params);
  p->return_type = ret;
  p->return_len = ret != nullptr ? ret_len : -1;
  p->rights = rights;
  p->body_only = body_only ? 1 : 0;
  p->pipelined = pipelined ? 1 : 0;
  p->live = pk->live;
  pk->members = mc_lappend(pk->mem, pk->members, p);
  return p;
}

TType *resolved_type(Compiler *c, Node *tn, int32_t *len) {
  *len = -1;
  if (tn == nullptr) return nullptr;
  Typenam *t = compile_typenam(c, pk_as<Typenam>(tn));
  if (t == nullptr || t->resolved == nullptr) return nullptr;
  *len = t->type_mod;
  return t->resolved;
}

// The specification, in declaration order: its types (kept in the package,
// so the signatures, the body and other units name them), its exceptions
// (numbered for the whole package), duplicate variables (511) and
// signatures (512), the member records.
void spec_step(Compiler *c, PackCompile &pc) {
  PLPackage *pk = pc.pk;
  std::vector<VarDef *> vars;
  foreach_cell(cell, pc.spec->specs) {
    Node *n = static_cast<Node *>(lfirst(cell));
    pl_set_pos(n);
    if (n->tag == T_TypeDef) {
      TType *t = compile_typedef(c, pk_as<TypeDef>(n), pk->mem);
      if (t != nullptr) {
        pk->types = mc_lappend(pk->mem, pk->types, t);
        pk->type_lens = mc_lappendi(pk->mem, pk->type_lens, local_type_len(c, t));
      }
    } else if (n->tag == T_ExceptionDef) {
      compile_exception_def(c, n);
      // Public: other units catch and raise it as pk.e.
      if (member(n, c->exceptions)) pk->exceptions = mc_lappend(pk->mem, pk->exceptions, n);
    } else if (n->tag == T_VarDef) {
      VarDef *v = pk_as<VarDef>(n);
      for (VarDef *o : vars)
        if (pl_name_eq(o->name, v->name)) zp_raise(ZP_ERROR, ERR_PKG_VAR_DUP, v->name != nullptr ? v->name : "");
      vars.push_back(v);
    } else if (n->tag == T_ProcDecl) {
      ProcDecl *d = pk_as<ProcDecl>(n);
      List *params = compile_func_args(c, d->params);
      int32_t len = -1;
      TType *ret = resolved_type(c, d->ret_type, &len);
      if (d->ret_type != nullptr && ret == nullptr) zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, d->name != nullptr ? d->name : "");
      foreach_cell(mc, pk->members) {
        auto *m = static_cast<Procedure *>(lfirst(mc));
        if (pl_name_eq(m->name, d->name) && same_params(m->params, params))
          zp_raise(ZP_ERROR, ERR_PKG_SIG_DUP, d->name != nullptr ? d->name : "");
      }
      const int32_t rights = d->authid == AUTHID_CURRENT_USER ? 2 : pk->rights;
      new_member(pk, d->name, params, ret, len, rights, false, d->pipelined != 0);
    }
  }
  pk->public_types = length(pk->types);
  pl_clear_pos();
}

// Whether "$INIT" may be left out: no initialisation part or handlers in
// the body, nothing declared but variables, cursors, types and exceptions,
// and every variable's default a literal or none (the values are then
// checked one by one as they compile, see literal_first).
bool literal_candidate(const PackCompile &pc) {
  if (pc.body != nullptr && (pc.body->init_stmts != nullptr || pc.body->handlers != nullptr)) return false;
  auto var_ok = [](Node *n) {
    const Node *d = pk_as<VarDef>(n)->default_expr;
    return d == nullptr || d->tag == T_ConstNode;
  };
  foreach_cell(cell, pc.spec->specs) {
    Node *n = static_cast<Node *>(lfirst(cell));
    if (n->tag == T_VarDef && !var_ok(n)) return false;
  }
  if (pc.body == nullptr) return true;
  foreach_cell(cell, pc.body->declarations) {
    Node *n = static_cast<Node *>(lfirst(cell));
    if (n->tag == T_VarDef) {
      if (!var_ok(n)) return false;
    } else if (n->tag != T_TypeDef && n->tag != T_ExceptionDef && n->tag != T_CursorDef) {
      return false;
    }
  }
  return true;
}

// Contract: the first value of package variable v from the code its
// declaration compiled to at code[start..code_len): nothing (no default of
// a scalar type: NULL), or one constant of the literal followed by the plain
// store (STO, or STO_STR for text that fits its declared length in bytes,
// so no character count or truncation rule applies). Only the integer,
// boolean, floating and text types qualify; anything else gives false and
// the package keeps "$INIT".
bool literal_first(const Compiler *c, int32_t start, const PlVar *v, MemCtx *m, ZPVar *out) {
  std::memset(static_cast<void *>(out), 0, sizeof *out);
  if (v->type == nullptr) return false;
  switch (v->type->type_id) {
    case TID_I1: case TID_I2: case TID_I4: case TID_I8: case TID_BOOL: case TID_R4: case TID_R8: case TID_CHAR: break;
    default: return false;
  }
  if (start == c->code_len) return true;
  const auto *code = c->code;
  const uint32_t op = code[start];
  int32_t w = 2;  // the constant's words
  uint8_t bytes[8] = {};
  uint32_t n = 0;
  bool null = false;
  const char *text = nullptr;
  switch (op) {
    case PLOP_CONST_NULL: w = 1; null = true; break;
    case PLOP_CONST_BOOL: {
      const auto b = static_cast<int32_t>(code[start + 1]);
      if (b < 0) null = true;
      bytes[0] = b > 0 ? 1 : 0;
      n = 1;
      break;
    }
    case PLOP_CONST_I1: { const auto x = static_cast<int8_t>(code[start + 1]); std::memcpy(bytes, &x, n = 1); break; }
    case PLOP_CONST_I2: { const auto x = static_cast<int16_t>(code[start + 1]); std::memcpy(bytes, &x, n = 2); break; }
    case PLOP_CONST_I:
    case PLOP_CONST_F: { const auto x = static_cast<int32_t>(code[start + 1]); std::memcpy(bytes, &x, n = 4); break; }
    case PLOP_CONST_L:
    case PLOP_CONST_D: {
      const uint64_t x = static_cast<uint64_t>(code[start + 1]) | static_cast<uint64_t>(code[start + 2]) << 32;
      std::memcpy(bytes, &x, n = 8);
      w = 3;
      break;
    }
    case PLOP_CONST_STR: {
      const int32_t off = static_cast<int32_t>(code[start + 1]);
      std::memcpy(&n, c->consts + off, 4);
      text = c->consts + off + 4;
      break;
    }
    default: return false;
  }
  const int32_t st = start + w;
  if (st >= c->code_len) return false;
  if (code[st] == PLOP_STO) {
    if (st + 2 != c->code_len || text != nullptr) return false;
  } else if (code[st] == PLOP_STO_STR) {
    const auto max_chars = static_cast<int32_t>(code[st + 2]);
    if (st + 3 != c->code_len || (text == nullptr && !null)) return false;
    if (text != nullptr && max_chars > 0 && n > static_cast<uint32_t>(max_chars)) return false;
  } else {
    return false;
  }
  if (null) return true;
  if (text != nullptr) {
    char *copy = static_cast<char *>(mc_alloc0(m, n + 3));
    std::memcpy(copy, text, n);
    out->val.ptr = copy;
    out->flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    std::memcpy(out->val.bytes, bytes, n);
    out->flags = VAR_NOTNULL;
  }
  out->len = n;
  return true;
}

bool has_spec_vars(const PackDecl *spec) {
  foreach_cell(cell, spec->specs) {
    const int tag = static_cast<Node *>(lfirst(cell))->tag;
    if (tag == T_VarDef || tag == T_CursorDef) return true;
  }
  return false;
}

// The initialisation unit "$INIT": the specification's variables, then the
// body's declarations, then the body's BEGIN part and its handlers. Every
// package variable gets its address word here, in that order.
void init_step(Compiler *c, PackCompile &pc) {
  PLPackage *pk = pc.pk;
  const bool body_decls = pc.body != nullptr && (pc.body->declarations != nullptr || pc.body->init_stmts != nullptr);
  if (!has_spec_vars(pc.spec) && !body_decls) return;
  auto *def = static_cast<ProcDef *>(mc_alloc0(curr_mem(), sizeof(ProcDef)));
  def->tag = T_ProcDef;
  def->name = mc_strdup(curr_mem(), "$INIT");
  if (pc.body != nullptr) {
    def->body = pc.body->init_stmts;
    def->handlers = pc.body->handlers;
  }
  ScopeGuard guard(c);
  auto *u = static_cast<PlUnit *>(mc_alloc0(curr_mem(), sizeof(PlUnit)));
  u->def = def;
  push_scope(c, reinterpret_cast<Node *>(def), u);
  u->entry = c->code_len;
  emit_code(c, 0);
  emit_code(c, 0);
  emit_code(c, PLOP_ADJ_SP);
  u->adj_sp = c->code_len;
  emit_code(c, 0);
  emit_code(c, 0);
  // Without "$INIT" (every default a literal) the first values are kept
  // by index and the unit's code is taken back.
  bool literal = literal_candidate(pc);
  const int32_t pos_before = c->pos_count;
  std::vector<std::pair<bool, ZPVar>> firsts;
  auto pack_var = [&](VarDef *d, int32_t addr) {
    const int32_t start = c->code_len;
    const int before = length(c->pack_vars);
    compile_pack_vardef(c, d, addr);
    if (!literal) return;
    ZPVar first;
    if (length(c->pack_vars) != before + 1 ||
        !literal_first(c, start, static_cast<PlVar *>(lfirst(llast(c->pack_vars))), pk->mem, &first)) {
      literal = false;
      return;
    }
    firsts.emplace_back(true, first);
  };
  // A cursor's cell starts as no cursor: nothing to run.
  auto pack_cursor = [&](CursorDef *d, int32_t addr) {
    const int before = length(c->pack_vars);
    compile_pack_cursordef(c, d, addr);
    if (length(c->pack_vars) != before + 1) literal = false;
    ZPVar none;
    std::memset(static_cast<void *>(&none), 0, sizeof none);
    firsts.emplace_back(false, none);
  };
  int32_t index = 0;
  foreach_cell(cell, pc.spec->specs) {
    Node *n = static_cast<Node *>(lfirst(cell));
    if (n->tag != T_VarDef && n->tag != T_CursorDef) continue;
    pl_set_pos(n);
    if (n->tag == T_CursorDef)
      pack_cursor(pk_as<CursorDef>(n), var_addr(pc, index++));
    else
      pack_var(pk_as<VarDef>(n), var_addr(pc, index++));
  }
  const int32_t public_count = index;
  if (pc.body != nullptr) {
    foreach_cell(cell, pc.body->declarations) {
      Node *n = static_cast<Node *>(lfirst(cell));
      pl_set_pos(n);
      switch (n->tag) {
        case T_VarDef: pack_var(pk_as<VarDef>(n), var_addr(pc, index++)); break;
        case T_TypeDef: {
          TType *t = compile_typedef(c, pk_as<TypeDef>(n), pk->mem);
          if (t != nullptr) {
            pk->types = mc_lappend(pk->mem, pk->types, t);
            pk->type_lens = mc_lappendi(pk->mem, pk->type_lens, local_type_len(c, t));
          }
          break;
        }
        case T_ExceptionDef: compile_exception_def(c, n); break;
        case T_CursorDef: pack_cursor(pk_as<CursorDef>(n), var_addr(pc, index++)); break;
        default: break;
      }
    }
    pl_clear_pos();
    compile_stmt_list(c, pc.body->init_stmts);
  }
  c->code[u->adj_sp] = static_cast<uint32_t>(u->next_slot - u->args);
  emit_op(c, PLOP_RET_NULL, static_cast<uint32_t>(c->frame_depth + 1));
  emit_op(c, PLOP_END_CODE_SEGMENT);
  if (def->handlers != nullptr) {
    c->code[u->entry] = static_cast<uint32_t>(c->code_len);
    compile_handlers(c, def->handlers);
    emit_op(c, PLOP_RET_NULL, static_cast<uint32_t>(c->frame_depth + 1));
    emit_op(c, PLOP_END_CODE_SEGMENT);
    c->code[u->adj_sp] = static_cast<uint32_t>(u->next_slot - u->args);
  }
  // Errors recorded keep the unit (the package is refused anyway).
  if (curr_thd()->parse_errs != nullptr) literal = false;
  if (literal) {
    c->code_len = u->entry;
    c->pos_count = pos_before;
  } else {
    reg_local_var_info(c, u->entry, 0, c->scope_vars[c->scope_depth - 1]);
  }
  pk->var_count = index;
  // The package's cursors as other units open them.
  foreach_cell(cell, c->cursors) {
    const auto *p = static_cast<const PlCursor *>(lfirst(cell));
    if ((static_cast<uint32_t>(p->slot) & ~PL_ADDR_SLOT_MASK) != static_cast<uint32_t>(pc.addr_base)) continue;
    if (p->sql == 0 || p->row == nullptr) continue;
    auto *k = static_cast<PackCursor *>(mc_alloc0(pk->mem, sizeof(PackCursor)));
    k->name = mc_strdup(pk->mem, p->def->name != nullptr ? p->def->name : "");
    k->addr = p->slot;
    k->is_public = static_cast<int32_t>(p->slot & PL_ADDR_SLOT_MASK) < public_count ? 1 : 0;
    k->sql_text = mc_strdup(pk->mem, reinterpret_cast<const ConstSql *>(c->consts + p->sql)->sql_text);
    k->def = p->def;
    k->formal_types = p->formal_types;
    k->vars = p->vars;
    k->row = p->row;
    foreach_cell(vc, c->pack_vars) {
      const auto *v = static_cast<const PlVar *>(lfirst(vc));
      if (v->slot == p->slot) k->type = v->type;
    }
    pk->cursors = mc_lappend(pk->mem, pk->cursors, k);
  }
  // The variables the units of the package and their callers address.
  int32_t i = 0;
  foreach_cell(cell, c->pack_vars) {
    auto *v = static_cast<PlVar *>(lfirst(cell));
    auto *pv = static_cast<PackVar *>(mc_alloc0(pk->mem, sizeof(PackVar)));
    pv->name = mc_strdup(pk->mem, v->name != nullptr ? v->name : "");
    pv->type = v->type;
    pv->len = v->len;
    pv->addr = v->slot;
    pv->constant = v->constant;
    pv->is_public = (v->slot & 0xFFF) < public_count ? 1 : 0;
    if (literal && static_cast<size_t>(i) < firsts.size() && firsts[static_cast<size_t>(i)].first) {
      pv->has_first = 1;
      pv->first = firsts[static_cast<size_t>(i)].second;
    }
    pk->vars = mc_lappend(pk->mem, pk->vars, pv);
    i++;
  }
  if (literal) return;
  Procedure *ip = static_cast<Procedure *>(mc_alloc0(pk->mem, sizeof(Procedure)));
  ip->id = -1;
  ip->db_id = pk->db_id;
  ip->schema_id = pk->schema_id;
  ip->owner_id = pk->owner_id;
  ip->name = mc_strdup(pk->mem, "$INIT");
  ip->mem = pk->mem;
  ip->package = pk;
  ip->rights = pk->rights;
  ip->entry = u->entry;
  ip->valid = 1;
  ip->live = pk->live;
  pk->init_proc = ip;
}

// The body's members: each is matched to its specification record (name,
// pipelined flag, parameter types) or becomes a private member; then each is
// compiled into the shared code. A member that fails leaves the others
// callable when the compilation is tolerant.
void members_step(Compiler *c, PackCompile &pc) {
  PLPackage *pk = pc.pk;
  Thd *t = curr_thd();
  std::vector<std::pair<ProcDef *, Procedure *>> todo;
  foreach_cell(cell, pc.body->routines) {
    ProcDef *d = static_cast<ProcDef *>(lfirst(cell));
    pl_set_pos(reinterpret_cast<Node *>(d));
    List *params = compile_func_args(c, d->params);
    Procedure *m = nullptr;
    foreach_cell(mc, pk->members) {
      auto *p = static_cast<Procedure *>(lfirst(mc));
      if (pl_name_eq(p->name, d->name) && p->pipelined == (d->pipelined != 0) && same_params(p->params, params)) {
        m = p;
        break;
      }
    }
    int32_t len = -1;
    TType *ret = resolved_type(c, d->ret_type, &len);
    if (m == nullptr) {
      const int32_t rights = d->authid == AUTHID_CURRENT_USER ? 2 : pk->rights;
      m = new_member(pk, d->name, params, ret, len, rights, true, d->pipelined != 0);
    } else {
      m->return_type = ret;
      m->return_len = ret != nullptr ? len : -1;
    }
    todo.emplace_back(d, m);
  }
  pl_clear_pos();
  for (auto &[d, m] : todo) {
    ParseErr *before = t->parse_errs, *before_tail = t->parse_errs_tail;
    t->parse_errs = t->parse_errs_tail = nullptr;
    const int32_t entry = c->code_len;
    bool ok = false;
    try {
      compile_unit(c, d, nullptr, 0);
      ok = t->parse_errs == nullptr;
    } catch (const ZPEx &e) {
      if (!pc.tolerant || e.level > ZP_ERROR) {
        if (before != nullptr) {
          if (t->parse_errs != nullptr) before_tail->next = t->parse_errs;
          t->parse_errs = before;
          if (t->parse_errs_tail == nullptr) t->parse_errs_tail = before_tail;
        }
        throw;
      }
      // The raised error becomes one of the body's recorded errors.
      add_parse_error(ERR_CODE_COMPILE);
    }
    if (before != nullptr) {
      if (t->parse_errs != nullptr) before_tail->next = t->parse_errs;
      t->parse_errs = before;
      if (t->parse_errs_tail == nullptr) t->parse_errs_tail = before_tail;
    }
    if (ok) {
      m->entry = entry;
      m->valid = 1;
    } else {
      pc.body_ok = false;
    }
  }
}

void compile_all(Compiler *c, void *arg) {
  PackCompile &pc = *static_cast<PackCompile *>(arg);
  spec_step(c, pc);
  init_step(c, pc);
  if (pc.body != nullptr) members_step(c, pc);
}

// Every unit of the package points at the one copy of the code.
void publish_code(Compiler *c, PLPackage *pk) {
  MemCtx *m = pk->mem;
  pk->code = static_cast<int32_t *>(mc_alloc0(m, (static_cast<size_t>(c->code_len) + 2) * 4));
  std::memcpy(pk->code, c->code, static_cast<size_t>(c->code_len) * 4);
  pk->code_len = c->code_len;
  pk->consts = static_cast<char *>(mc_alloc0(m, c->const_len + 8));
  std::memcpy(pk->consts, c->consts, c->const_len);
  pk->const_len = c->const_len;
  auto *pos = static_cast<CodeSrcPos *>(mc_alloc0(m, sizeof(CodeSrcPos) * (c->pos_count + 1)));
  if (c->pos_count > 0) std::memcpy(pos, c->positions, sizeof(CodeSrcPos) * c->pos_count);
  auto *vi = static_cast<ProcVarInfo *>(mc_alloc0(m, sizeof(ProcVarInfo) * (c->var_info_count + 1)));
  for (int i = 0; i < c->var_info_count; i++) {
    vi[i] = c->var_infos[i];
    vi[i].name = mc_strdup(m, c->var_infos[i].name != nullptr ? c->var_infos[i].name : "");
  }
  pk->depends = c->depends;
  pk->held = c->held;
  auto fill = [&](Procedure *p) {
    p->code = pk->code;
    p->consts = pk->consts;
    p->code_len = pk->code_len;
    p->const_len = pk->const_len;
    p->positions = pos;
    p->pos_count = c->pos_count;
    p->var_infos = vi;
    p->var_info_count = c->var_info_count;
    p->depends = pk->depends;
  };
  if (pk->init_proc != nullptr) fill(pk->init_proc);
  foreach_cell(cell, pk->members) fill(static_cast<Procedure *>(lfirst(cell)));
}

}  // namespace

// Contract: as the header says. The thread's user and schema are the
// package owner's for the compilation and the caller's again afterwards.
bool pl_compile_package(StoredPack *sp, bool tolerant, bool *body_ok) {
  Thd *t = curr_thd();
  *body_ok = true;
  if (sp->obj_id > kMaxPackIdForVars) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  BinMem *bm = create_bin_mem(&g_mem.head, 8192, true, kPackMemTag);
  MemCtx *m = &bm->head;
  const int32_t user = t->user_id, schema = t->schema_id;
  PLPackage *pk = nullptr;
  try {
    CurrMemScope scope(m);
    t->user_id = sp->owner_id;
    t->schema_id = sp->schema_id;
    Node *spec = first_stmt(sp->spec);
    if (spec == nullptr || spec->tag != T_PackDecl) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    Node *body = sp->body != nullptr ? first_stmt(sp->body) : nullptr;
    if (sp->body != nullptr && (body == nullptr || body->tag != T_PackBody)) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    pk = static_cast<PLPackage *>(mc_alloc0(m, sizeof(PLPackage)));
    pk->mem = m;
    pk->id = sp->obj_id;
    pk->db_id = sp->db_id;
    pk->schema_id = sp->schema_id;
    pk->owner_id = sp->owner_id;
    pk->name = mc_strdup(m, sp->name != nullptr ? sp->name : "");
    pk->is_sys = sp->is_sys ? 1 : 0;
    pk->no_lock = pk->is_sys;
    pk->live = &sp->valid;
    PackDecl *pd = pk_as<PackDecl>(spec);
    pk->rights = pd->authid == AUTHID_CURRENT_USER ? 2 : 1;
    PackCompile pc{sp, pk, pd, body != nullptr ? pk_as<PackBody>(body) : nullptr, tolerant, true, 0};
    pc.addr_base = static_cast<int32_t>(static_cast<uint32_t>(sp->obj_id) << 12);
    if (sp->is_sys && sp->db_id == 1) pc.addr_base |= static_cast<int32_t>(PL_ADDR_SYS_PACKAGE);
    auto *c = static_cast<Compiler *>(mc_alloc0(m, sizeof(Compiler)));
    compile_units(c, m, sp->body != nullptr ? sp->body : sp->spec, pk, compile_all, &pc);
    publish_code(c, pk);
    pk->valid = 1;
    *body_ok = pc.body_ok && t->parse_errs == nullptr;
  } catch (ZPEx &) {
    t->user_id = user;
    t->schema_id = schema;
    if (pk != nullptr) pl_release_held(pk->held);
    destroy_mem_ctx(m);
    throw;
  }
  t->user_id = user;
  t->schema_id = schema;
  if (!tolerant && !*body_ok) {
    pl_free_package(pk);
    zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  }
  if (sp->pkg != nullptr) pl_free_package(sp->pkg);
  pk->holder = sp;
  sp->pkg = pk;
  sp->depends = pk->depends;
  return true;
}

namespace {
// Serialises the member records SQL calls (pk->sql_routines, their proc
// pointers) against the pins of running calls.
std::mutex sql_routine_mutex;
}  // namespace

void pl_free_package(PLPackage *pkg) {
  if (pkg == nullptr) return;
  // SQL's records of members refuse calls from now on; a statement that
  // still holds one keeps only the record.
  List *records = nullptr;
  {
    std::lock_guard<std::mutex> g(sql_routine_mutex);
    foreach_cell(cell, pkg->sql_routines) {
      auto *r = static_cast<StoredProc *>(lfirst(cell));
      r->valid = false;
      r->proc = nullptr;
      __atomic_store_n(&r->direct_fn, nullptr, __ATOMIC_RELEASE);
    }
    records = pkg->sql_routines;
    pkg->sql_routines = nullptr;
  }
  foreach_cell(cell, records) proc_unref(static_cast<StoredProc *>(lfirst(cell)));
  if (pkg->init_proc != nullptr) pl_free_unit_plans(pkg->init_proc);
  foreach_cell(cell, pkg->members) pl_free_unit_plans(static_cast<Procedure *>(lfirst(cell)));
  pl_release_held(pkg->held);
  destroy_mem_ctx(pkg->mem);
}

Procedure *get_pack_member_proc(PLPackage *pkg, const char *name, TType *const *types, int ntypes) {
  if (pkg == nullptr || name == nullptr) return nullptr;
  Procedure *fallback = nullptr;
  foreach_cell(cell, pkg->members) {
    auto *p = static_cast<Procedure *>(lfirst(cell));
    if (!pl_name_eq(p->name, name)) continue;
    const int n = length(p->params);
    if (ntypes > n) continue;
    // Missing arguments must have defaults.
    bool fits = true;
    int i = 0;
    foreach_cell(pc, p->params) {
      auto *fp = static_cast<ProcParam *>(lfirst(pc));
      if (i >= ntypes) {
        if (fp->default_expr == nullptr && (fp->mode & PROC_PARAM_OUT) == 0) fits = false;
      } else if (types != nullptr && types[i] != nullptr && fp->type != nullptr && !is_same_type(types[i], fp->type)) {
        if (fallback == nullptr) fallback = p;
        fits = false;
      }
      i++;
    }
    if (fits) return p;
  }
  // No exact match: the first of the name whose arguments convert (the call
  // binding reports what does not).
  return fallback;
}

TType *get_pack_member_type(PLPackage *pkg, const char *name, bool *is_public, int32_t *len) {
  if (len != nullptr) *len = -1;
  if (pkg == nullptr) return nullptr;
  int i = 0;
  List *lc = pkg->type_lens;
  foreach_cell(cell, pkg->types) {
    auto *t = static_cast<TType *>(lfirst(cell));
    if (pl_name_eq(t->name, name)) {
      if (is_public != nullptr) *is_public = i < pkg->public_types;
      if (len != nullptr && lc != nullptr) *len = lfirsti(lc);
      return t;
    }
    i++;
    if (lc != nullptr) lc = lnext(lc);
  }
  return nullptr;
}

const PackVar *get_pack_var(PLPackage *pkg, const char *name) {
  if (pkg == nullptr || name == nullptr) return nullptr;
  foreach_cell(cell, pkg->vars) {
    auto *v = static_cast<PackVar *>(lfirst(cell));
    if (pl_name_eq(v->name, name)) return v;
  }
  return nullptr;
}

// Contract: a pin holds the catalog record of the member's package, so the
// package's code, types and constants stay while the call runs even when
// the package is replaced or dropped meanwhile; a record whose package is
// gone (or going) gives null.
StoredPack *pl_pin_member(StoredProc *r, Procedure **unit) {
  *unit = nullptr;
  if (r == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(sql_routine_mutex);
  Procedure *m = r->proc;
  if (m == nullptr || !r->valid || m->package == nullptr) return nullptr;
  StoredPack *holder = m->package->holder;
  if (!pack_ref_if_live(holder)) return nullptr;
  *unit = m;
  return holder;
}

namespace {

// Contract: the member of that name that takes nargs arguments (the others
// with defaults); its record is made once per compiled package and kept in
// it, so plans that name it stay valid as long as the package's code does.
StoredProc *pack_member_routine(StoredPack *sp, const char *name, int nargs, bool *is_private) {
  *is_private = false;
  PLPackage *pk = sp != nullptr ? sp->pkg : nullptr;
  if (pk == nullptr || name == nullptr) return nullptr;
  Procedure *m = nullptr;
  foreach_cell(cell, pk->members) {
    auto *p = static_cast<Procedure *>(lfirst(cell));
    if (!pl_name_eq(p->name, name) || length(p->params) < nargs) continue;
    int i = 0;
    bool ok = true;
    foreach_cell(pc, p->params) {
      if (i++ >= nargs && static_cast<ProcParam *>(lfirst(pc))->default_expr == nullptr) ok = false;
    }
    if (ok) {
      m = p;
      break;
    }
  }
  if (m == nullptr) return nullptr;
  *is_private = m->body_only != 0;
  std::lock_guard<std::mutex> g(sql_routine_mutex);
  foreach_cell(cell, pk->sql_routines) {
    auto *r = static_cast<StoredProc *>(lfirst(cell));
    if (r->proc == m) {
      proc_ref(r);
      return r;
    }
  }
  StoredProc *r = new_stored_proc(pk->db_id, pk->schema_id, pk->owner_id, pk->id, m->name, "");
  r->borrowed_unit = true;
  r->is_sys = pk->is_sys != 0;
  r->proc = m;
  r->params = m->params;
  r->param_num = length(m->params);
  r->return_type = m->return_type;
  r->return_len = m->return_len;
  r->rights = m->rights;
  r->pipelined = m->pipelined != 0;
  r->valid = m->valid != 0 && pk->valid != 0;
  if (r->valid) __atomic_store_n(&r->direct_fn, pl_unit_direct_fn(m), __ATOMIC_RELEASE);
  pk->sql_routines = mc_lappend(pk->mem, pk->sql_routines, r);
  proc_ref(r);
  return r;
}

}  // namespace


void install_pl_pack_hooks() {
  package_calls.compile = pl_compile_package;
  package_calls.free_pkg = pl_free_package;
  package_calls.member_routine = pack_member_routine;
  pl_code_calls.recompile_package = recompile_package;
}
