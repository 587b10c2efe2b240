// Cursor attributes in expressions: c%FOUND, c%NOTFOUND (c%NOFOUND),
// c%ISOPEN and c%ROWCOUNT of a declared cursor or a REF CURSOR variable
// (GET_CUR_ATTR with the variable's address), and the same attributes of
// the implicit cursor SQL (GET_SQL_ATTR).
#include <string>

#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_pack.h"
#include "pl/comp_scope.h"
#include "pl/compiler.h"
#include "pl/opcodes.h"
#include "types/type_table.h"

namespace {

// The attribute's code (0 FOUND, 1 NOTFOUND, 2 ISOPEN, 3 ROWCOUNT), or -1.
int attr_code(const char *attr) {
  static const struct {
    const char *name;
    int code;
  } attrs[] = {{"FOUND", 0}, {"NOTFOUND", 1}, {"NOFOUND", 1}, {"ISOPEN", 2}, {"ROWCOUNT", 3}};
  for (const auto &a : attrs)
    if (attr != nullptr && pl_name_eq(attr, a.name)) return a.code;
  return -1;
}

}  // namespace

// Contract: one value pushed, BOOLEAN (codes 0 to 2) or INTEGER
// (ROWCOUNT), length word -1. A name that is neither SQL nor a cursor
// records 684; an unknown attribute 720 (cursor) or 721 (SQL).
DType compile_cursor_attr(Compiler *c, Node *n) {
  const CursorAttrNode *a = reinterpret_cast<const CursorAttrNode *>(n);
  const Ident *id = a->cursor != nullptr && a->cursor->tag == T_Ident ? reinterpret_cast<const Ident *>(a->cursor)
                                                                      : nullptr;
  // pk.c%ATTR: a cursor of a package.
  std::string dotted;
  if (id != nullptr && id->name != nullptr && id->next != nullptr) {
    const Ident *m = reinterpret_cast<const Ident *>(id->next);
    if (m->part_kind == IDENT_NAME && m->name != nullptr && m->next == nullptr) {
      dotted = std::string(id->name) + "." + m->name;
      PlVarDesc k{};
      if (!pack_cursor_desc(c, dotted.c_str(), &k)) dotted.clear();
    }
  }
  if (id == nullptr || id->name == nullptr || (id->next != nullptr && dotted.empty())) {
    add_parse_error(PLE_EXPR, ident_text(a->cursor));
    return DType{0, nullptr, -1};
  }
  const char *cname = dotted.empty() ? id->name : dotted.c_str();
  const int code = attr_code(a->attr);
  TType *result = get_type(code == 3 ? TID_I4 : TID_BOOL);
  const PlVarDesc d = get_var_dtype(c, cname);
  if (d.type != nullptr && (d.type->type_id == TID_CURSOR || d.type->type_id == TID_REFCUR)) {
    if (code < 0) {
      add_parse_error(ERR_CUR_NO_ATTR, id->name, a->attr);
      return DType{0, nullptr, -1};
    }
    emit_op(c, PLOP_GET_CUR_ATTR, static_cast<uint32_t>(d.addr), static_cast<uint32_t>(code));
    return DType{0, result, -1};
  }
  if (d.type == nullptr && pl_name_eq(id->name, "SQL")) {
    if (code < 0) {
      add_parse_error(ERR_SQL_NO_ATTR, a->attr);
      return DType{0, nullptr, -1};
    }
    emit_op(c, PLOP_GET_SQL_ATTR, static_cast<uint32_t>(code));
    return DType{0, result, -1};
  }
  add_parse_error(PLE_VAR_UNDEF, id->name);
  return DType{0, nullptr, -1};
}
