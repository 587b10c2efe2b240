// The compiler's spine: the entry, the layout of one unit, the statement
// dispatcher, the code buffer, the position table, the variable
// descriptions and the dependency list.
#include <cstring>

#include "catalog/analysis_iface.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/gram_pl.h"
#include "parser/gram_session.h"
#include "parser/lexer.h"
#include "parser/nodes.h"
#include "pl/bldin_funcs.h"
#include "pl/comp_call.h"
#include "pl/comp_const.h"
#include "pl/comp_decl.h"
#include "pl/comp_scope.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/comp_errors.h"
#include "pl/compiler.h"

// Lays a parsed unit out as a flat array of 32-bit words, together with its constants, a
// source-position table, variable descriptions and a dependency list. compile and compile_units
// set the Compiler up through compile_run, then reach compile_unit, which sends declarations to
// compile_decl and body statements to compile_stmt. Those two pick a specialised compiler by node
// tag, and its output comes back through emit_code. Forward addresses are written as zero and
// patched once known, so the order of emission matters. Thread state is swapped in for the run and
// restored on exit, which lets one compilation run inside another.
thread_local TObject *t_compile_object_type = nullptr;

namespace {

// Points at the compilation running on this thread. compile_run sets it and ThdCompileState puts
// the former value back, so after an inner compilation the outer one is current again.
thread_local Compiler *t_curr_compiler = nullptr;


// An overlay for reading the position fields of a node of whatever kind. It works only while
// located nodes begin with the ZP_LOC_HEAD members in this same layout.
struct LocHead {
  ZP_LOC_HEAD;
};

const LocHead *loc(const Node *n) { return reinterpret_cast<const LocHead *>(n); }

template <class T>
T *as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// The thread's procedure-call state, saved around one compilation.
struct ThdCompileState {
  // The constructor only copies the values, so the object must exist before compile_run overwrites
  // them. The destructor does the restoring, which covers a normal return and a propagating
  // exception alike.
  Thd *thd;
  int32_t bound_param_num;
  BoundParam *bound_params;
  int32_t batch_rows;
  int32_t compile_state;
  const Request *request;
  Compiler *compiler;

  explicit ThdCompileState(Thd *t)
      : thd(t), bound_param_num(t->bound_param_num), bound_params(t->bound_params), batch_rows(t->batch_rows),
        compile_state(t->compile_state), request(thd_request), compiler(t_curr_compiler) {}
  ~ThdCompileState() {
    thd->bound_param_num = bound_param_num;
    thd->bound_params = bound_params;
    thd->batch_rows = batch_rows;
    thd->compile_state = compile_state;
    thd_request = request;
    t_curr_compiler = compiler;
  }
  // A copy would restore the same state a second time when it was destroyed, possibly over newer
  // values.
  ThdCompileState(const ThdCompileState &) = delete;
  ThdCompileState &operator=(const ThdCompileState &) = delete;
};

// The operand counts the frames to leave: the open exception frames plus the unit's own. With
// frame_depth 0 it is 1, with two open frames it is 3.
void emit_ret(Compiler *c, const ProcDef *def) {
  emit_op(c, def->member_kind == MEMBER_CONSTRUCTOR ? PLOP_RET_SELF : PLOP_RET_NULL,
          static_cast<uint32_t>(c->frame_depth + 1));
}

// The end of a code segment: the autonomous transaction's end, the return
// and the end marker.
void emit_end_code(Compiler *c, const PlUnit *u) {
  if (u->autonomous) {
    emit_op(c, PLOP_TRANS_COMMIT);
    emit_op(c, PLOP_ATRAN_POP);
  }
  emit_ret(c, u->def);
  emit_op(c, PLOP_END_CODE_SEGMENT);
}

// PRAGMA: AUTONOMOUS_TRANSACTION (or AUTONOMOUS) makes the unit autonomous;
// EXCEPTION_INIT gives a declared exception its number; every other name is
// accepted and changes nothing.
void compile_pragma(Compiler *c, PlUnit *u, PragmaDef *p) {
  if (pl_word_eq(p->pragma, "AUTONOMOUS_TRANSACTION") || pl_word_eq(p->pragma, "AUTONOMOUS")) {
    u->autonomous = 1;
    return;
  }
  if (!p->exception_init && !pl_word_eq(p->pragma, "EXCEPTION_INIT")) return;
  Node *arg = p->args ? static_cast<Node *>(lfirst(p->args)) : nullptr;
  if (arg == nullptr || arg->tag != T_ExceptionItem) zp_raise(ZP_ERROR, PLE_PRAGMA_ARGS);
  ExceptionItem *item = as<ExceptionItem>(arg);
  // Both ends are included: 1 and 99999 are accepted, 0 and 100000 raise.
  if (item->error_no < 1 || item->error_no > 99999) zp_raise(ZP_ERROR, PLE_PRAGMA_RANGE);
  foreach_cell(cell, c->exceptions) {
    ExceptionDef *e = static_cast<ExceptionDef *>(lfirst(cell));
    if (pl_name_eq(e->name, item->exception)) {
      e->error_no = item->error_no;
      return;
    }
  }
  zp_raise(ZP_ERROR, PLE_PRAGMA_UNDEF, item->exception ? item->exception : "");
}

void compile_decl(Compiler *c, PlUnit *u, Node *d) {
  // The position is set before the dispatch so that an error inside the declaration's compiler
  // points at this node. A raised error skips the clearing below and keeps the position.
  pl_set_pos(d);
  switch (d->tag) {
    case T_VarDef: compile_vardef(c, as<VarDef>(d)); break;
    case T_PragmaDef: compile_pragma(c, u, as<PragmaDef>(d)); break;
    case T_TypeDef: compile_typedef(c, as<TypeDef>(d), nullptr); break;
    case T_CursorDef: compile_cursordef(c, d); break;
    case T_ExceptionDef: compile_exception_def(c, d); break;
    // Other declaration tags are passed over without code or error, so a new kind needs its own
    // case here.
    default: break;
  }
  pl_clear_pos();
}

// Transaction control inside a unit: BEGIN, COMMIT, ROLLBACK [TO name],
// SAVEPOINT name, RELEASE name; other kinds write nothing.
void compile_trans(Compiler *c, Node *stmt) {
  // A trigger may not control transactions; the check precedes the switch, so it raises even for
  // kinds that would write nothing.
  if (c->in_trigger) zp_raise(ZP_ERROR, PLE_TRIGGER_TCL);
  TransactionStmt *t = as<TransactionStmt>(stmt);
  switch (t->trans_kind) {
    case 6: emit_op(c, PLOP_TRANS_BEGIN); break;
    case 7: emit_op(c, PLOP_TRANS_COMMIT); break;
    case 8:
      // ROLLBACK with a savepoint name goes back to that savepoint, with the name's place in the
      // constant area as operand; without a name it aborts the transaction.
      if (t->savepoint)
        emit_op(c, PLOP_TRANS_RB_TO, static_cast<uint32_t>(make_const_utfstr(c, t->savepoint, 0)));
      else
        emit_op(c, PLOP_TRANS_ABORT);
      break;
    case 9: emit_op(c, PLOP_TRANS_SAVEPOINT, static_cast<uint32_t>(make_const_utfstr(c, t->savepoint, 0))); break;
    case 10: emit_op(c, PLOP_TRANS_RELEASE, static_cast<uint32_t>(make_const_utfstr(c, t->savepoint, 0))); break;
    default: break;
  }
}

// A LANGUAGE C unit: ADJ_SP, the call of the built-in function with the
// parameters, and the return.
void compile_language_c(Compiler *c, PlUnit *u, ProcDef *def, SysFuncFn fn) {
  // No local slots are reserved (first operand 0), since such a unit has no compiled body; the
  // second operand is the parameters' slot count, which compile_unit must have summed by now.
  emit_op(c, PLOP_ADJ_SP, 0, static_cast<uint32_t>(u->args));
  // A code word has 32 bits, so the 64-bit function address takes two, low half first. The full
  // sequence is SYS_CALL, low, high, parameter count, return type id; the reader of the code must
  // take the words in this order.
  uint64_t p = reinterpret_cast<uint64_t>(fn);
  emit_code(c, PLOP_SYS_CALL);
  emit_code(c, static_cast<uint32_t>(p));
  emit_code(c, static_cast<uint32_t>(p >> 32));
  emit_code(c, static_cast<uint32_t>(length(def->params)));
  TType *rt = def->ret_type ? as<Typenam>(def->ret_type)->resolved : nullptr;
  emit_code(c, static_cast<uint32_t>(rt ? rt->type_id : 1));
  // A constructor returns its object even if a return type is present, because that test comes
  // first.
  uint32_t ret = def->member_kind == MEMBER_CONSTRUCTOR ? PLOP_RET_SELF : def->ret_type ? PLOP_RET : PLOP_RET_NULL;
  emit_op(c, ret, static_cast<uint32_t>(c->frame_depth + 1));
}

// Whether the unit compiles as PL; false after reporting or finishing a
// LANGUAGE C unit.
bool check_language(Compiler *c, PlUnit *u, ProcDef *def) {
  const char *lang = def->ext_language;
  // A null language counts as PL. The comparison ignores ASCII case, so "plsql" passes too.
  if (lang == nullptr || pl_word_eq(lang, "PLSQL") || pl_word_eq(lang, "TSQL")) return true;
  if (pl_word_eq(lang, "C")) {
    if (def->ext_library) {
      add_parse_error(PLE_EXT_LIB);
      return false;
    }
    SysFuncFn fn = get_buildin_func(def->ext_name);
    if (fn == nullptr) {
      add_parse_error(PLE_NO_LOCAL_FUNC, def->ext_name ? def->ext_name : "");
      return false;
    }
    // The whole C unit is finished here, and the false result makes compile_unit stop before it
    // writes a body. The parameter descriptions follow the code because their range ends at the
    // last word written.
    compile_language_c(c, u, def, fn);
    reg_proc_para_info(c, u->entry, u);
    return false;
  }
  add_parse_error(PLE_LANGUAGE, lang);
  return false;
}

// Overwrites a word already emitted. Addresses are indexes into c->code and not pointers, so they
// stay valid when emit_code moves the buffer.
void patch(Compiler *c, int32_t addr, uint32_t value) { c->code[addr] = value; }

}  // namespace

Compiler *curr_compiler() { return t_curr_compiler; }

bool pl_word_eq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  for (;; a++, b++) {
    // Unsigned bytes keep the range tests and the subtraction independent of whether char is
    // signed; bytes outside a to z are compared unchanged.
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    // If one string is a prefix of the other, its terminating zero differs from the other's next
    // byte and ends the loop here, so neither is read past its end.
    if (x != y) return false;
    if (x == 0) return true;
  }
}

bool pl_name_eq(const char *a, const char *b) {
  // strcmp must not be given a null pointer, so nulls are turned away before either comparison.
  if (a == nullptr || b == nullptr) return false;
  return g_cata_caps ? pl_word_eq(a, b) : std::strcmp(a, b) == 0;
}

void pl_set_pos(const Node *n) {
  if (n == nullptr) return;
  const LocHead *l = loc(n);
  set_parse_err_pos(l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos),
                    static_cast<uint32_t>(l->end_pos));
}

void pl_clear_pos() { clear_parse_err_pos(); }

void emit_code(Compiler *c, uint32_t word) {
  // Capacity is in bytes and code_len in words. With the first 10240 bytes, growth happens when
  // code_len is 2552, because 2552 * 4 + 32 = 10240, and the new capacity is 20480.
  if (static_cast<uint32_t>(c->code_len) * 4u + 32u >= c->code_capacity) {
    uint32_t cap = c->code_capacity + PL_CODE_STEP;
    // Growth uses the context the buffer came from, even if the thread's current context has
    // changed since.
    MemCtx *m = c->buf_mem ? c->buf_mem : curr_mem();
    c->code = static_cast<uint32_t *>(c->code ? mc_realloc(m, c->code, cap) : mc_alloc0(m, cap));
    c->code_capacity = cap;
  }
  c->code[c->code_len++] = word;
}

void reg_stmt_info(Compiler *c, int start, int pos, int pos2) {
  if (c->pos_count >= c->pos_capacity) {
    int cap = c->pos_capacity + PL_POS_STEP;
    MemCtx *m = c->buf_mem ? c->buf_mem : curr_mem();
    size_t bytes = sizeof(CodeSrcPos) * static_cast<size_t>(cap);
    c->positions = static_cast<CodeSrcPos *>(c->positions ? mc_realloc(m, c->positions, bytes) : mc_alloc(m, bytes));
    c->pos_capacity = cap;
  }
  // The end address is inclusive. A statement that starts at 40 and writes three words gives {40,
  // 42}; one that writes nothing gives {40, 39}, an end below its start.
  c->positions[c->pos_count++] = CodeSrcPos{start, c->code_len - 1, pos, pos2};
}

void reg_stmt_info(Compiler *c, int start, const Node *stmt) {
  reg_stmt_info(c, start, loc(stmt)->start_pos, loc(stmt)->end_pos);
}

namespace {

// Makes room for n more entries and returns the first free one without advancing the count. The
// pointer holds only until the next growth, which may move the array.
ProcVarInfo *more_var_infos(Compiler *c, int n) {
  if (c->var_info_count + n >= c->var_info_capacity) {
    // Adds at least 256 entries, or n if larger: from capacity 256, a request for 300 gives 556.
    int cap = c->var_info_capacity + (n > 256 ? n : 256);
    MemCtx *m = c->buf_mem ? c->buf_mem : curr_mem();
    size_t bytes = sizeof(ProcVarInfo) * static_cast<size_t>(cap);
    c->var_infos = static_cast<ProcVarInfo *>(c->var_infos ? mc_realloc(m, c->var_infos, bytes) : mc_alloc(m, bytes));
    c->var_info_capacity = cap;
  }
  return c->var_infos + c->var_info_count;
}

void put_var_info(Compiler *c, int entry, int proc_no, const PlVar *v) {
  ProcVarInfo *vi = more_var_infos(c, 1);
  // The name is borrowed, not copied, so the declaration's string must live as long as the table
  // is used.
  vi->name = const_cast<char *>(v->name);
  // A variable whose type was not resolved is still described, with type id 0.
  vi->type_id = v->type ? v->type->type_id : 0;
  vi->type_mod = v->len;
  vi->scope_start = entry;
  // The range ends at the last word written so far, so call this after the scope's code and before
  // any code that lies outside it.
  vi->scope_end = c->code_len - 1;
  vi->slot = v->slot;
  vi->proc_no = proc_no;
  c->var_info_count++;
}

}  // namespace

void reg_proc_para_info(Compiler *c, int entry, const PlUnit *u) {
  // Reserves room for the whole list first, so the loop does not reallocate entry by entry. The
  // returned pointer is not needed, since put_var_info fetches its own.
  more_var_infos(c, length(u->params));
  foreach_cell(cell, u->params) put_var_info(c, entry, u->number, static_cast<PlVar *>(lfirst(cell)));
}

void reg_local_var_info(Compiler *c, int entry, int proc_no, List *vars) {
  more_var_infos(c, length(vars));
  foreach_cell(cell, vars) {
    PlVar *v = static_cast<PlVar *>(lfirst(cell));
    if (v->what == PLV_CURSOR) continue;
    put_var_info(c, entry, proc_no, v);
  }
}

void add_depend_item(Compiler *c, int schema_id, int owner_id, int object_id, int object_type, int action) {
  foreach_cell(cell, c->depends) {
    AuthChk *a = static_cast<AuthChk *>(lfirst(cell));
    if (auth_is_inner(a)) continue;
    // The action is not part of the comparison: a second request for the same object with another
    // action adds nothing, and the first action stays.
    if (a->leaf.obj_id == object_id && a->leaf.schema_id == schema_id && a->leaf.owner_id == owner_id &&
        a->leaf.obj_type == object_type)
      return;
  }
  MemCtx *m = c->mem ? c->mem : curr_mem();
  AuthChk *a = static_cast<AuthChk *>(mc_alloc0(m, sizeof(AuthChk)));
  a->kind = action;
  a->leaf.obj_id = object_id;
  a->leaf.schema_id = schema_id;
  a->leaf.owner_id = owner_id;
  // The type is stored in 8 bits and the duplicate test compares the stored value with the full
  // int, so types must fit in int8_t to be recognised again.
  a->leaf.obj_type = static_cast<int8_t>(object_type);
  c->depends = mc_lappend(m, c->depends, a);
}

// An in-place quicksort that recurses into the left part and loops on the right. Entries with
// equal starts may change their relative order.
void sort_src_pos(CodeSrcPos *t, int first, int last, int &rotor) {
  while (first < last) {
    // For a range 0..8, rotor 2 picks index 4, rotor 3 index 6 and rotor 1 index 2.
    int32_t pivot = t[first + (last - first) * rotor / 4].start;
    rotor = rotor == 3 ? 1 : rotor + 1;
    int i = first, j = last;
    for (;;) {
      while (t[i].start < pivot && i < last) i++;
      while (t[j].start > pivot && j > first) j--;
      if (j < i) break;
      CodeSrcPos tmp = t[i];
      t[i] = t[j];
      t[j] = tmp;
      i++;
      j--;
      // When i and j meet, the element there has not been compared with the pivot. It belongs to
      // both parts below, so it still reaches its place: the left sort moves it down if it is
      // small, the right pass moves it up if it is large.
      if (i >= j) break;
    }
    if (first < j) sort_src_pos(t, first, j, rotor);
    if (i >= last) break;
    first = i;
  }
}

// ---- scopes ------------------------------------------------------------------------

void push_scope(Compiler *c, Node *node, PlUnit *unit) {
  // Checked before anything is written, so index 99 is the last one filled and a failed push
  // leaves the stack as it was.
  if (c->scope_depth >= PL_MAX_SCOPES) zp_raise(ZP_ERROR, PLE_NEST, static_cast<int>(PL_MAX_SCOPES));
  int d = c->scope_depth++;
  c->scopes[d] = node;
  c->scope_vars[d] = nullptr;
  c->scope_units[d] = unit;
  c->scope_hash[d] = nullptr;
  c->scope_var_count[d] = 0;
}

void pop_scope_to(Compiler *c, int depth) {
  while (c->scope_depth > depth) {
    int d = --c->scope_depth;
    // Slots are cleared on the way out so that no pointer to a closed level stays in the arrays. A
    // depth at or above the current one changes nothing.
    c->scopes[d] = nullptr;
    c->scope_vars[d] = nullptr;
    c->scope_units[d] = nullptr;
    c->scope_hash[d] = nullptr;
    c->scope_var_count[d] = 0;
  }
}

PlUnit *innermost_unit(const Compiler *c) {
  // Blocks and loops push a null unit, so the search passes over them to the procedure level that
  // encloses them.
  for (int d = c->scope_depth - 1; d >= 0; d--)
    if (c->scope_units[d]) return c->scope_units[d];
  return nullptr;
}

// ---- the entry ---------------------------------------------------------------------

namespace {

// Runs body(c) as one compilation: the thread's bound parameters and
// compile state are saved and restored around it, c starts zeroed with
// fresh code and constant buffers, and a compilation that stops keeps no
// routine it opened nor a table descriptor it registered in the session.
// The tables are created when their statements run; the descriptors served
// the analysis of the unit's later statements only, so they go either way.
template <class Body>
void compile_run(Compiler *c, MemCtx *ctx, const char *src, const Request *request, PLPackage *package,
                 Body &&body) {
  Thd *thd = curr_thd();
  ThdCompileState saved(thd);
  thd->bound_param_num = 0;
  thd->bound_params = nullptr;
  thd->batch_rows = 0;
  thd_request = request;
  thd->compile_state = 1;
  // Wipes the whole record, so values a caller stored in c beforehand are lost; package, request
  // and source are therefore passed as arguments and stored after this.
  std::memset(c, 0, sizeof *c);
  t_curr_compiler = c;
  // Two contexts are in play: dependency items come from ctx, while the growing buffers belong to
  // the context current at this moment.
  c->mem = ctx;
  c->package = package;
  c->object_type = t_compile_object_type;
  c->buf_mem = curr_mem();
  c->code_capacity = PL_CODE_STEP;
  c->code = static_cast<uint32_t *>(mc_alloc0(c->buf_mem, PL_CODE_STEP));
  c->const_capacity = PL_CONST_STEP;
  c->consts = static_cast<char *>(mc_alloc0(c->buf_mem, PL_CONST_STEP));
  c->source = src;
  c->request = request;
  try {
    body(c);
  } catch (ZPEx &) {
    // The routine references are released only on failure. After a normal return, including one
    // with recorded errors, c->held still holds them for the caller.
    pl_release_held(c->held);
    c->held = nullptr;
    pl_drop_local_tables(c);
    throw;
  }
  pl_drop_local_tables(c);
  if (c->pos_count >= 2) {
    // Entries are appended when a statement ends, so an enclosing range can come after the ranges
    // inside it although it starts earlier; sorting by start puts them in address order.
    int rotor = 2;
    sort_src_pos(c->positions, 0, c->pos_count - 1, rotor);
  }
}

}  // namespace

void compile(Compiler *c, MemCtx *ctx, ProcDef *def, const char *src, const Request *request) {
  // A single unit has no package. The lambda captures only the definition pointer, since
  // compile_run finishes before this returns.
  compile_run(c, ctx, src, request, nullptr, [def](Compiler *cc) { compile_procedure(cc, def); });
}

void compile_units(Compiler *c, MemCtx *ctx, const char *src, PLPackage *package,
                   void (*units)(Compiler *c, void *arg), void *arg) {
  // There is no client request here. The callback is expected to lay out each unit itself, and all
  // of them share one address space and one count of nested procedures.
  compile_run(c, ctx, src, nullptr, package, [units, arg](Compiler *cc) { units(cc, arg); });
}

// The layout of one unit: the two header words, ADJ_SP, the declarations'
// code, the body's code, the end code (RET_NULL or RET_SELF with the open
// frames + 1, END_CODE_SEGMENT), the exception section, the table and code
// of the nested procedures. A unit whose parameters repeat a name, or
// whose language is refused, stops after recording its error.
void compile_procedure(Compiler *c, ProcDef *def) { compile_unit(c, def, nullptr, 0); }

void compile_unit(Compiler *c, ProcDef *def, PlUnit *parent, int number) {
  // Closes the unit's scope on each way out, including the early returns below and raised errors.
  ScopeGuard guard(c);
  PlUnit *u = static_cast<PlUnit *>(mc_alloc0(curr_mem(), sizeof(PlUnit)));
  u->def = def;
  u->parent = parent;
  u->number = number;
  push_scope(c, reinterpret_cast<Node *>(def), u);
  u->entry = c->code_len;
  // Noted before the body is compiled, so the address is already on record when the body's calls
  // are compiled.
  note_unit_entry(c, def, u->entry);
  // The first header word will hold the address of the exception section, the second that of the
  // nested-procedure table. Zero means there is none; a real address cannot be 0, as both sections
  // follow these words.
  emit_code(c, 0);
  emit_code(c, 0);

  if (def->ret_type) {
    Typenam *rt = compile_typenam(c, as<Typenam>(def->ret_type));
    if (rt) add_udt_depend_item(c, rt->resolved, PL_DEP_ACT_DECL);
  }

  // Formal parameters: a repeated name ends the unit.
  foreach_cell(a, def->params) {
    // Compares each parameter with the later ones, so the error position lands on the repetition
    // and not on the first use of the name.
    for (List *b = lnext(a); b; b = lnext(b)) {
      FuncArg *x = static_cast<FuncArg *>(lfirst(a)), *y = static_cast<FuncArg *>(lfirst(b));
      if (pl_name_eq(x->name, y->name)) {
        pl_set_pos(reinterpret_cast<Node *>(y));
        add_parse_error(PLE_DUP_PARAM, def->name ? def->name : "");
        return;
      }
    }
  }
  foreach_cell(a, def->params) u->args += compile_param(c, u, static_cast<Node *>(lfirst(a)));
  // Locals are numbered after the parameters: with three parameter slots, the first free slot is
  // 3.
  u->next_slot = u->args;

  // Has to follow the parameters, because a LANGUAGE C unit is completed in this call and needs
  // their slots and list.
  if (!check_language(c, u, def)) return;

  // Nested procedures are numbered in order of appearance.
  foreach_cell(cell, def->body) {
    Node *s = static_cast<Node *>(lfirst(cell));
    if (s->tag != T_ProcDef) continue;
    if (as<ProcDef>(s)->name == nullptr) zp_raise(ZP_ERROR, PLE_NO_SUBPROC_NAME);
    u->subprocs = lappend(u->subprocs, s);
    // The counter belongs to the compilation, not the unit, and the siblings are numbered before
    // any of them is compiled. If the outer unit holds A and B, they get 1 and 2, and a procedure
    // nested in A gets 3.
    u->subproc_numbers = lappendi(u->subproc_numbers, ++c->subproc_count);
  }

  emit_code(c, PLOP_ADJ_SP);
  // The number of local slots is unknown until the declarations and body are compiled, so its
  // address is kept and a zero stands in.
  u->adj_sp = c->code_len;
  emit_code(c, 0);
  emit_code(c, static_cast<uint32_t>(u->args));

  foreach_cell(cell, def->declarations) compile_decl(c, u, static_cast<Node *>(lfirst(cell)));

  if (u->autonomous) emit_op(c, PLOP_ATRAN_BEGIN);

  for (List *cell = def->body; cell; cell = lnext(cell)) {
    Node *s = static_cast<Node *>(lfirst(cell));
    if (s->tag == T_ProcDef) {
      ProcDef *sub = as<ProcDef>(s);
      // Only the return type is handled at this point, so it is compiled before the statements
      // that follow; the procedure's own code comes after the whole unit.
      if (sub->ret_type) compile_typenam(c, as<Typenam>(sub->ret_type));
      continue;
    }
    compile_stmt(c, s);
  }

  // With 3 parameter slots and next_slot at 5, the operand becomes 2.
  patch(c, u->adj_sp, static_cast<uint32_t>(u->next_slot - u->args));
  emit_end_code(c, u);
  if (def->handlers) {
    // The section starts right behind the normal end code, so ordinary execution returns before
    // reaching it.
    patch(c, u->entry, static_cast<uint32_t>(c->code_len));
    compile_handlers(c, def->handlers);
    emit_end_code(c, u);
    // Patched again because compiling the handlers may have taken more slots.
    patch(c, u->adj_sp, static_cast<uint32_t>(u->next_slot - u->args));
  }

  reg_proc_para_info(c, u->entry, u);
  // The top level is the unit's own again, as inner blocks have been left. Both registrations come
  // before the nested procedures so that their code stays outside these ranges.
  reg_local_var_info(c, u->entry, u->number, c->scope_vars[c->scope_depth - 1]);

  if (u->subprocs) {
    patch(c, u->entry + 1, static_cast<uint32_t>(c->code_len));
    int n = length(u->subprocs);
    // The table is a count followed by three words per procedure: number, name constant, code
    // address. With two procedures the count is 2, the first row is at table + 0 to 2 and the
    // second at table + 3 to 5.
    emit_code(c, static_cast<uint32_t>(n));
    int32_t table = c->code_len;
    // All rows are reserved before any nested code is written, since that code begins directly
    // after the table.
    for (int i = 0; i < 3 * n; i++) emit_code(c, 0);
    int k = 0;
    List *num = u->subproc_numbers;
    foreach_cell(cell, u->subprocs) {
      ProcDef *sub = static_cast<ProcDef *>(lfirst(cell));
      int sub_number = lfirsti(num);
      num = lnext(num);
      patch(c, table + 3 * k, static_cast<uint32_t>(sub_number));
      patch(c, table + 3 * k + 1, static_cast<uint32_t>(make_const_utfstr(c, sub->name, 0)));
      // Must be read just before compile_subproc, when code_len is the address at which the nested
      // unit will begin.
      patch(c, table + 3 * k + 2, static_cast<uint32_t>(c->code_len));
      compile_subproc(c, u, sub, sub_number);
      k++;
    }
  }
}

// Null entries in the list do no harm, because compile_stmt returns at once for them.
void compile_stmt_list(Compiler *c, List *stmts) {
  foreach_cell(cell, stmts) compile_stmt(c, static_cast<Node *>(lfirst(cell)));
}

// Dispatches one statement by its tag; the kinds with a code range of their
// own register it (a statement without code registers an empty range).
void compile_stmt(Compiler *c, Node *stmt) {
  if (stmt == nullptr) return;
  pl_set_pos(stmt);
  // Taken before the dispatch, because the registered range runs from here to the last word the
  // statement writes.
  int start = c->code_len;
  bool reg = true;
  switch (stmt->tag) {
    case T_InsertStmt:
    case T_InsertMultiTabStmt:
    case T_MergeIntoStmt:
    case T_DeleteStmt:
    case T_UpdateStmt: compile_dmlstmt(c, stmt); break;
    case T_SelectStmt: compile_select(c, stmt); break;
    case T_OpenCursorStmt: compile_open_cursor(c, stmt); break;
    case T_CloseCursorStmt: compile_close_cursor(c, stmt); break;
    case T_CreateTabStmt:
      // Creating a table is refused in a trigger with the same error as transaction control.
      if (c->in_trigger) zp_raise(ZP_ERROR, PLE_TRIGGER_TCL);
      compile_create_table(c, stmt);
      reg = false;
      break;
    case T_FetchStmt: compile_fetch(c, stmt); break;
    case T_TransactionStmt:
      compile_trans(c, stmt);
      reg = false;
      break;
    case T_VarDef:
      compile_vardef(c, as<VarDef>(stmt));
      reg = false;
      break;
    case T_CursorDef:
      compile_cursordef(c, stmt);
      reg = false;
      break;
    case T_LabelStmt:
      compile_label(c, stmt);
      reg = false;
      break;
    case T_StmtBlock:
      compile_stmt_block(c, stmt);
      reg = false;
      break;
    case T_VarAssign: compile_varassign(c, stmt); break;
    case T_IfElseStmt:
      compile_ifelse(c, stmt);
      reg = false;
      break;
    case T_LoopStmt:
      compile_loop(c, stmt);
      reg = false;
      break;
    case T_ForStmt:
      compile_for(c, stmt);
      reg = false;
      break;
    case T_ForallStmt:
      compile_forall(c, stmt);
      reg = false;
      break;
    case T_ExceptionDef:
      compile_exception_def(c, stmt);
      reg = false;
      break;
    case T_ThrowStmt: compile_throw(c, stmt); break;
    case T_CaseStmt:
      compile_case_stmt(c, stmt);
      reg = false;
      break;
    case T_GotoStmt: compile_goto(c, stmt); break;
    case T_BreakStmt: compile_break(c, stmt); break;
    case T_ReturnStmt: compile_return(c, stmt); break;
    case T_ContinueStmt: compile_continue(c, stmt); break;
    case T_ExecuteStmt: compile_execute(c, stmt); break;
    // Writes no code but is still registered, so the statement keeps a source position with an
    // empty range.
    case T_NullStmt: break;
    case T_PipeRowStmt: compile_pipe_row(c, stmt); break;
    case T_VarListSetStmt:
      compile_sess_vars(c, stmt);
      reg = false;
      break;
    // Any tag without a case is handed on as embedded SQL, so a new control statement needs a case
    // above or it ends up here.
    default: compile_sql(c, stmt); break;
  }
  if (reg) reg_stmt_info(c, start, stmt);
  pl_clear_pos();
}
