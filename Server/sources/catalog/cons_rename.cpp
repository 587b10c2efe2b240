// A column rename in key-list texts and SYS_CONSTRAINTS rows. See
// cons_rename.h.
#include "catalog/cons_rename.h"

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

// A text growing in the current memory context.
struct RnText {
  char *p = nullptr;
  size_t len = 0;
  size_t cap = 0;

  void put(const char *s, size_t n) {
    if (len + n + 1 > cap) {
      size_t want = cap == 0 ? 64 : cap;
      while (want < len + n + 1) want *= 2;
      p = static_cast<char *>(mc_realloc(curr_mem(), p, want));
      cap = want;
    }
    std::memcpy(p + len, s, n);
    len += n;
    p[len] = 0;
  }
  void put(const char *s) { put(s, std::strlen(s)); }
  void putc(char c) { put(&c, 1); }
  char last() const { return len > 0 ? p[len - 1] : 0; }
  // The text as it stands (an empty text is still a block).
  char *done() {
    if (p == nullptr) put("", 0);
    return p;
  }
};

// One token of a key-list text, read as next_quoted_token reads it, but a
// quoted empty name is still a token.
const char *rn_read_token(const char *text, int *pos, char *buf, bool *quoted) {
  const char *tok = next_quoted_token(text, pos, buf, quoted);
  return tok == nullptr && *quoted ? buf : tok;
}

bool rn_paren(const char *tok, bool quoted, char c) { return !quoted && tok[0] == c && tok[1] == 0; }

// The name quoted, its inner quotes doubled, then a comma.
void rn_put_name(RnText &out, const char *name) {
  out.putc('"');
  for (const char *p = name; *p; p++) {
    out.putc(*p);
    if (*p == '"') out.putc('"');
  }
  out.put("\",");
}

// Rewrites the list of names that starts at *pos (after its "(" or at the
// start of a bare list) into out, up to and including its ")". Returns true
// when the list was closed by ")"; *pos then stands after it.
bool rn_rewrite_list(RnText &out, const char *text, int *pos, const char *old_name, const char *new_name) {
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
  bool quoted = false;
  bool closed = false;
  for (const char *tok; (tok = rn_read_token(text, pos, buf, &quoted)) != nullptr;) {
    if (rn_paren(tok, quoted, '(')) {
      out.putc('(');
    } else if (rn_paren(tok, quoted, ')')) {
      // The closing parenthesis takes the place of the comma after the
      // last name; an empty list keeps its "(".
      if (out.last() == ',')
        out.p[out.len - 1] = ')';
      else
        out.putc(')');
      closed = true;
      break;
    } else {
      bool hit = old_name != nullptr && cata_name_eq(tok, old_name);
      rn_put_name(out, hit ? new_name : tok);
    }
  }
  mc_free(buf);
  if (!closed && out.last() == ',') out.p[--out.len] = 0;
  return closed;
}

Table *rn_cons_tab() {
  Table *t = get_sys_table(0, "SYS_CONSTRAINTS");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");
  return t;
}

// Writes DEFINE of the cursor's current row.
void rn_set_define(CScan *s, Table *t, const char *define) {
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_str(rec, t, "DEFINE", define);
  ZPVar cell = rec->cols[cata_col_no(t, "DEFINE")];
  s->update(rec);
  var_free(&cell);
  mc_free(rec);
}

void rn_call_args(Node *n, const char *old_name, const char *new_name, int depth);

void rn_call_args_list(List *l, const char *old_name, const char *new_name, int depth) {
  for (List *c = l; c; c = c->next) rn_call_args(static_cast<Node *>(lfirst(c)), old_name, new_name, depth);
}

// chg_ident_name leaves the arguments of function calls alone, and a check
// such as ABS(X) > 0 would keep naming a column that is gone: this walk
// goes over the same operands, and renames the column references of every
// call's arguments (calls nested in them included).
void rn_call_args(Node *n, const char *old_name, const char *new_name, int depth) {
  if (n == nullptr) return;
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("rename column");
  switch (n->tag) {
    case T_Ident:
      // A call is a name followed by a part that carries the arguments.
      for (Node *p = n; is_a(p, T_Ident); p = reinterpret_cast<Ident *>(p)->next) {
        List *args = reinterpret_cast<Ident *>(p)->args;
        for (List *c = args; c; c = c->next) chg_ident_name(static_cast<Node *>(lfirst(c)), old_name, new_name);
        rn_call_args_list(args, old_name, new_name, depth);
      }
      return;
    case T_OpNode: {
      auto *o = reinterpret_cast<OpNode *>(n);
      rn_call_args(o->left, old_name, new_name, depth);
      rn_call_args(o->right, old_name, new_name, depth);
      return;
    }
    case T_InListNode:
      rn_call_args(reinterpret_cast<InListNode *>(n)->expr, old_name, new_name, depth);
      rn_call_args_list(reinterpret_cast<InListNode *>(n)->values, old_name, new_name, depth);
      return;
    case T_CastNode:
    case T_XmlCastNode: rn_call_args(reinterpret_cast<CastNode *>(n)->expr, old_name, new_name, depth); return;
    case T_CaseNode: {
      auto *c = reinterpret_cast<CaseNode *>(n);
      rn_call_args(c->arg, old_name, new_name, depth);
      for (List *w = c->whens; w; w = w->next) {
        auto *cw = static_cast<CaseWhenNode *>(lfirst(w));
        if (cw == nullptr) continue;
        rn_call_args(cw->cond, old_name, new_name, depth);
        rn_call_args(cw->result, old_name, new_name, depth);
      }
      rn_call_args(c->default_expr, old_name, new_name, depth);
      return;
    }
    case T_NvlNode: {
      auto *v = reinterpret_cast<NvlNode *>(n);
      rn_call_args(v->arg, old_name, new_name, depth);
      rn_call_args(v->if_null, old_name, new_name, depth);
      rn_call_args(v->if_not_null, old_name, new_name, depth);
      return;
    }
    case T_IfExprNode: {
      auto *f = reinterpret_cast<IfExprNode *>(n);
      rn_call_args(f->cond, old_name, new_name, depth);
      rn_call_args(f->then_expr, old_name, new_name, depth);
      rn_call_args(f->else_expr, old_name, new_name, depth);
      return;
    }
    case T_BetweenNode: {
      auto *b = reinterpret_cast<BetweenNode *>(n);
      rn_call_args(b->expr, old_name, new_name, depth);
      rn_call_args(b->low, old_name, new_name, depth);
      rn_call_args(b->high, old_name, new_name, depth);
      return;
    }
    default: return;
  }
}

// The check text with the column renamed, in its printed form.
char *rn_check_text(const char *define, const char *old_name, const char *new_name) {
  List *items = parse_str(define, 1, PARSE_STR_CONDITION);
  if (items == nullptr || lfirst(items) == nullptr) return nullptr;
  Node *cond = static_cast<Node *>(lfirst(items));
  chg_ident_name(cond, old_name, new_name);
  rn_call_args(cond, old_name, new_name, 0);
  return strof(cond);
}

bool rn_same(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Whether a key-list text holds a call: a name directly followed by "(",
// as in the key text of a function index; a bare or parenthesised list of
// names has none.
bool rn_has_call(const char *text) {
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
  int pos = 0;
  bool quoted = false;
  bool call = false;
  for (const char *tok; !call && (tok = rn_read_token(text, &pos, buf, &quoted)) != nullptr;)
    call = !rn_paren(tok, quoted, '(') && !rn_paren(tok, quoted, ')') && text[pos] == '(';
  mc_free(buf);
  return call;
}

// The text of a primary-key or unique row renamed: a function index's key
// text token-aware (rename_key_list; null when unchanged), a list of names
// by replace_pk_str.
char *rn_key_cons_text(char *define, const char *old_name, const char *new_name) {
  if (rn_has_call(define)) return rename_key_list(define, old_name, new_name);
  return replace_pk_str(define, old_name, new_name);
}

}  // namespace

char *replace_pk_str(char *text, const char *old_name, const char *new_name) {
  if (text == nullptr) return nullptr;
  RnText out;
  int pos = 0;
  if (rn_rewrite_list(out, text, &pos, old_name, new_name)) out.put(text + pos);
  return out.done();
}

// Contract: the first list and the "(" of the second are copied byte for
// byte; the second list is rewritten and closed; what follows is dropped.
char *replace_fk_str(char *text, const char *old_name, const char *new_name) {
  if (text == nullptr) return nullptr;
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), std::strlen(text) + 1));
  int pos = 0;
  bool quoted = false;
  bool second = false;
  (void)rn_read_token(text, &pos, buf, &quoted);  // the "(" of the first list
  for (const char *tok; (tok = rn_read_token(text, &pos, buf, &quoted)) != nullptr;) {
    if (rn_paren(tok, quoted, '(')) {
      second = true;
      break;
    }
  }
  mc_free(buf);
  RnText out;
  if (!second) {
    out.put(text);
    return out.done();
  }
  out.put(text, static_cast<size_t>(pos));
  (void)rn_rewrite_list(out, text, &pos, old_name, new_name);
  return out.done();
}

// Contract: the key list parsed as CREATE INDEX reads it; a column element
// of the old name, and in a function element's arguments the one-part
// column names of the old name (also those in the arguments of calls
// nested there), take the new name; the list is printed back as CREATE
// INDEX writes it. Null when the printed list is the same as before the
// rename.
char *rename_key_list(const char *keys, const char *old_name, const char *new_name) {
  if (keys == nullptr || old_name == nullptr || new_name == nullptr) return nullptr;
  List *elems = key_list_elems(keys);
  char *before = key_elems_str(elems);
  foreach_cell(c, elems) {
    auto *e = static_cast<IndexElem *>(lfirst(c));
    if (e->args == nullptr) {
      if (e->column != nullptr && cata_name_eq(e->column, old_name)) e->column = const_cast<char *>(new_name);
      continue;
    }
    // The element is a call: its own name is the function's.
    for (List *a = e->args; a; a = a->next) chg_ident_name(static_cast<Node *>(lfirst(a)), old_name, new_name);
    rn_call_args_list(e->args, old_name, new_name, 0);
  }
  char *after = key_elems_str(elems);
  const bool same = std::strcmp(before, after) == 0;
  mc_free(before);
  if (!same) return after;
  mc_free(after);
  return nullptr;
}

// Contract: rows of the table first ('C' normalised even when it does not
// read the column, 'N' only when it is the column's, 'P', 'U' and 'F' their
// own list, a function index's 'U' text token-aware), then the rows that
// refer to the table; a row is written only when its text changed.
void update_cons_col_name(int db, int table_id, const char *old_name, const char *new_name) {
  if (old_name == nullptr || new_name == nullptr) return;
  Table *t = rn_cons_tab();
  {
    ZPVar key = cata_int_key(table_id);
    CScanHold s(cscan_new(curr_mem(), db, t, "TABLE_ID", &key, true));
    if (s->begin()) {
      RnText quoted_old;
      rn_put_name(quoted_old, old_name);
      quoted_old.p[--quoted_old.len] = 0;
      RnText quoted_new;
      rn_put_name(quoted_new, new_name);
      quoted_new.p[--quoted_new.len] = 0;
      while (s->next()) {
        char *define = get_field_str(s.get(), "DEFINE");
        if (define == nullptr) continue;
        char *changed = nullptr;
        switch (get_field_char(s.get(), "CONS_TYPE")) {
          case 'C': changed = rn_check_text(define, old_name, new_name); break;
          case 'N':
            if (cata_name_eq(define, quoted_old.p)) changed = quoted_new.p;
            break;
          case 'F': changed = replace_pk_str(define, old_name, new_name); break;
          case 'P':
          case 'U': changed = rn_key_cons_text(define, old_name, new_name); break;
          default: break;
        }
        if (changed != nullptr && !rn_same(changed, define)) rn_set_define(s.get(), t, changed);
      }
    }
  }
  ZPVar key = cata_int_key(table_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "REF_TABLE_ID", &key, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (get_field_char(s.get(), "CONS_TYPE") != 'F') continue;
    char *define = get_field_str(s.get(), "DEFINE");
    if (define == nullptr) continue;
    char *changed = replace_fk_str(define, old_name, new_name);
    if (!rn_same(changed, define)) rn_set_define(s.get(), t, changed);
  }
}
