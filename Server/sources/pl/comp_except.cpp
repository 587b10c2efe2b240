// Exceptions in the compiler: user exception declarations and their
// numbers, RAISE (named, with an optional message, or bare to raise the
// current exception again) and the exception section of a block or unit.
//
// An exception section is a table of (exception id, handler address) pairs
// followed by the handlers' code:
//
//     x: n  {id1, h1} ... {-1, ho}
//     h1: statements  GOTO e 0   ...   ho: statements  GOTO e 0
//     e:  [FINALLY statements]  CLR_EX
//
// The id of a system error is its external error code (what a client sees
// and what the interpreter matches), that of a user exception its number;
// -1 stands for OTHERS, which always takes the last filled pair. A handler
// naming several exceptions (WHEN a OR b) takes one pair per name, all
// leading to its code.
#include <cstring>

#include "frame/error.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_conv.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_scope.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "pl/pl_unit.h"
#include "types/type_table.h"

namespace {

inline constexpr ZPErrNo PLE_EXC_NO_LOW = ERR_EXCEPTION_NO_LOW;    // 667
inline constexpr ZPErrNo PLE_EXC_PREDEF = ERR_EXCEPTION_PREDEF;    // 668
inline constexpr ZPErrNo PLE_EXC_EXIST = ERR_EXCEPTION_EXIST;      // 669
inline constexpr ZPErrNo PLE_EXC_NO_USED = ERR_EXCEPTION_NO_USED;  // 670
inline constexpr ZPErrNo PLE_EXC_UNDEF = ERR_EXCEPTION_UNDEF;      // 786

constexpr int32_t EXC_USER_FLOOR = 50000;
constexpr int32_t EXC_OTHERS = -1;

// Whether a handler name is the catch-all OTHERS (folded like other names).
bool is_others(const char *name) { return name != nullptr && pl_name_eq(name, "OTHERS"); }

// The numbers a package gives its exceptions that carry none: 2^30 +
// (id << 12), the system bit 0x800, then 1 to 2047. Package ids stay below
// 2^18 (their variable addresses need that too), so the range is positive,
// lies above every number a unit assigns (from 50001 on) and differs
// between any two packages: a unit's own e1 and a package's pk.e never
// share a number, so neither is caught under the other's name.
constexpr int32_t EXC_PKG_BASE = 0x40000000;
constexpr int32_t EXC_PKG_SYS = 0x800;
constexpr int32_t EXC_PKG_SPAN = 0x7FF;

int32_t pack_exc_floor(const PLPackage *pk) {
  int32_t f = EXC_PKG_BASE + static_cast<int32_t>(static_cast<uint32_t>(pk->id & 0x3FFFF) << 12);
  if (pk->is_sys != 0 && pk->db_id == 1) f += EXC_PKG_SYS;
  return f;
}

// The names a handler node catches: its own and those after OR.
int handler_name_count(const ExceptionItem *h) {
  if (h->exception == nullptr) return 1;
  return 1 + length(h->or_names);
}

}  // namespace

// Contract: numbers a declaration and appends it to the compilation's list;
// a refused declaration is recorded (667 for a given number 0..50000, 668
// for an error-table symbol, 669 for a name, 670 for a number declared
// before) and not added. Without a number it takes the largest so far + 1,
// at least 50001; in a package the largest of the package's own range + 1
// (see pack_exc_floor), 670 when the range is used up.
void compile_exception_def(Compiler *c, Node *decl) {
  ExceptionDef *d = reinterpret_cast<ExceptionDef *>(decl);
  if (static_cast<uint32_t>(d->error_no) <= static_cast<uint32_t>(EXC_USER_FLOOR)) {
    add_parse_error(PLE_EXC_NO_LOW, EXC_USER_FLOOR);
    return;
  }
  if (get_sys_err_info(d->name) != nullptr) {
    add_parse_error(PLE_EXC_PREDEF, d->name);
    return;
  }
  const bool in_pack = c->package != nullptr;
  const int32_t lowest = in_pack ? pack_exc_floor(c->package) : EXC_USER_FLOOR;
  int32_t largest = lowest;
  foreach_cell(cell, c->exceptions) {
    const ExceptionDef *e = static_cast<const ExceptionDef *>(lfirst(cell));
    if (pl_name_eq(e->name, d->name)) {
      add_parse_error(PLE_EXC_EXIST, d->name);
      return;
    }
    if (d->error_no >= 0 && e->error_no == d->error_no) {
      add_parse_error(PLE_EXC_NO_USED, d->error_no);
      return;
    }
    if (e->error_no > largest && (!in_pack || e->error_no <= lowest + EXC_PKG_SPAN)) largest = e->error_no;
  }
  if (d->error_no < 0) {
    if (in_pack && largest >= lowest + EXC_PKG_SPAN) {
      add_parse_error(PLE_EXC_NO_USED, largest + 1);
      return;
    }
    d->error_no = largest + 1;
  }
  c->exceptions = lappend(c->exceptions, d);
}

// RAISE name [message]: the message converted to CHAR (pushed as it is when
// it does not convert) or NULL, then THROW id; an unknown name is recorded
// (786) and nothing is written. A bare RAISE is CONST_NULL THROW 0.
void compile_throw(Compiler *c, Node *stmt) {
  ThrowStmt *t = reinterpret_cast<ThrowStmt *>(stmt);
  if (t->exception == nullptr) {
    emit_op(c, PLOP_CONST_NULL);
    emit_op(c, PLOP_THROW, 0);
    return;
  }
  const int id = get_except_id(c, t->exception);
  if (id == -1) {
    add_parse_error(PLE_EXC_UNDEF, t->exception);
    return;
  }
  if (t->message != nullptr) {
    DType m = compile_expr(c, t->message);
    if (m.type == nullptr) return;
    (void)compile_type_convert(c, m.type, get_type(TID_CHAR));
  } else {
    emit_op(c, PLOP_CONST_NULL);
  }
  emit_op(c, PLOP_THROW, static_cast<uint32_t>(id));
}

// Contract: writes the exception section at code_len (the caller has put
// that address into PUSH_FRAME's operand or the unit's first header word):
// the table of one pair per handler name (a nameless FINALLY part keeps
// its {0, 0} pair), the named handlers in order, OTHERS last, each ending
// in a jump to the section's end, then the FINALLY statements and CLR_EX.
// An unknown name is recorded (786) and ends the section unfinished.
void compile_handlers(Compiler *c, List *handlers) {
  const int32_t x = c->code_len;
  int32_t n = 0;
  foreach_cell(cell, handlers) n += handler_name_count(static_cast<ExceptionItem *>(lfirst(cell)));
  emit_code(c, static_cast<uint32_t>(n));
  for (int32_t i = 0; i < 2 * n; i++) emit_code(c, 0);
  int32_t p = x + 1;
  ExceptionItem *nameless = nullptr;
  ExceptionItem *others = nullptr;
  List *exits = nullptr;

  auto body = [&](ExceptionItem *h) {
    compile_stmt_list(c, h->stmts);
    emit_op(c, PLOP_GOTO, 0, 0);
    exits = lappendi(exits, c->code_len - 2);
  };

  foreach_cell(cell, handlers) {
    ExceptionItem *h = static_cast<ExceptionItem *>(lfirst(cell));
    pl_set_pos(reinterpret_cast<Node *>(h));
    if (h->exception == nullptr && h->error_no <= 0) {
      nameless = h;
      continue;
    }
    if (h->exception == nullptr) {
      c->code[p] = static_cast<uint32_t>(h->error_no);
      c->code[p + 1] = static_cast<uint32_t>(c->code_len);
      p += 2;
      body(h);
      continue;
    }
    bool catch_all = is_others(h->exception);
    foreach_cell(nc, h->or_names) catch_all = catch_all || is_others(static_cast<const char *>(lfirst(nc)));
    if (catch_all) {
      others = h;
      continue;
    }
    const int32_t at = c->code_len;
    for (int k = 0; k < handler_name_count(h); k++) {
      const char *name = k == 0 ? h->exception : static_cast<const char *>(nth(k - 1, h->or_names));
      const int id = get_except_id(c, name);
      if (id == -1) {
        add_parse_error(PLE_EXC_UNDEF, name);
        pl_clear_pos();
        return;
      }
      c->code[p] = static_cast<uint32_t>(id);
      c->code[p + 1] = static_cast<uint32_t>(at);
      p += 2;
      if (k == 0) h->error_no = id;
    }
    body(h);
  }
  if (others != nullptr) {
    pl_set_pos(reinterpret_cast<Node *>(others));
    c->code[p] = static_cast<uint32_t>(EXC_OTHERS);
    c->code[p + 1] = static_cast<uint32_t>(c->code_len);
    body(others);
  }
  pl_clear_pos();
  foreach_cell(cell, exits) c->code[lfirsti(cell)] = static_cast<uint32_t>(c->code_len);
  if (nameless != nullptr) compile_stmt_list(c, nameless->stmts);
  emit_op(c, PLOP_CLR_EX);
}
