// Index key-list texts: the KEYS text of a SYS_INDEXES row parsed back into
// key entries through a generated CREATE INDEX statement, the canonical text
// of an open index, its rewrite in the catalog, and the matching of a text
// against a table's indexes.
#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/cons_rename.h"
#include "catalog/cscan.h"
#include "catalog/idx_form.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/params.h"
#include "parser/gram_index.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "parser/expr_nodes.h"
#include "parser/sql_print.h"
#include "parser/walkers.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// Length of name as one double-quoted identifier: the quotes and every
// inner quote doubled.
size_t quoted_len(const char *name) {
  size_t n = 2;
  for (const char *p = name; *p; p++) n += *p == '"' ? 2 : 1;
  return n;
}

// Writes name as one double-quoted identifier at w (quoted_len bytes) and
// returns the end. A dot stays inside the quotes: a column or index name is
// one identifier of the grammar, and a name split at its dots would not
// parse back into the same key.
char *put_quoted(char *w, const char *name) {
  *w++ = '"';
  for (const char *p = name; *p; p++) {
    *w++ = *p;
    if (*p == '"') *w++ = '"';
  }
  *w++ = '"';
  return w;
}

// "CREATE INDEX <index> ON <table>(<keys>);" in a block of the current
// context sized to the text. The index name is one quoted identifier; the
// table name is quoted with std_name (its dots separate the parts of a
// qualified name, which the grammar joins again); keys go in as stored.
char *create_index_text(const char *index_name, const char *table_name, const char *keys) {
  static constexpr char kHead[] = "CREATE INDEX ";
  static constexpr char kOn[] = " ON ";
  const size_t tcap = 3 * std::strlen(table_name) + 3;
  char *tq = static_cast<char *>(mc_alloc(curr_mem(), tcap));
  std_name(table_name, tq);
  const size_t len = (sizeof kHead - 1) + quoted_len(index_name) + (sizeof kOn - 1) + std::strlen(tq) + 1 +
                     std::strlen(keys) + 2;
  char *out = static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  char *w = out;
  std::memcpy(w, kHead, sizeof kHead - 1);
  w += sizeof kHead - 1;
  w = put_quoted(w, index_name);
  std::memcpy(w, kOn, sizeof kOn - 1);
  w += sizeof kOn - 1;
  const size_t tl = std::strlen(tq);
  std::memcpy(w, tq, tl);
  w += tl;
  *w++ = '(';
  const size_t kl = std::strlen(keys);
  std::memcpy(w, keys, kl);
  w += kl;
  *w++ = ')';
  *w++ = ';';
  *w = 0;
  mc_free(tq);
  return out;
}

// The key elements of the CREATE INDEX statement that text parses to.
List *key_elems(const char *text) {
  List *stmts = parse_str(text, 0, PARSE_STR_STMTS);
  if (stmts == nullptr || stmts->next != nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
  auto *stmt = static_cast<IndexStmt *>(lfirst(stmts));
  if (stmt == nullptr || stmt->tag != T_IndexStmt) zp_raise(ZP_ERROR, ERR_PARSE);
  return stmt->keys;
}

// The key elements of keys, parsed as the statement that makes index idx
// on table tab.
List *elems_of_keys(const char *idx, const char *tab, const char *keys) {
  char *sql = create_index_text(idx, tab, keys);
  List *elems = nullptr;
  try {
    elems = key_elems(sql);
  } catch (...) {
    mc_free(sql);
    throw;
  }
  mc_free(sql);
  return elems;
}

// The column of a key element. The lexer keeps a dot of a quoted name as
// byte 1 (so that the name is not split there): a name not found as read is
// looked up again with its dots back.
int32_t key_column(const Table *t, const char *name) {
  if (name == nullptr) return FIELD_NOT_FOUND;
  int32_t fno = get_field_no(t, name);
  if (fno >= 0 || std::strchr(name, NAME_DOT) == nullptr) return fno;
  char *dotted = mc_strdup(curr_mem(), name);
  cata_name_to_user(dotted, std::strlen(dotted));
  fno = get_field_no(t, dotted);
  mc_free(dotted);
  return fno;
}

// Case rule of the catalog for two whole texts (null matches nothing).
bool keys_equal(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  if (g_cata_caps) return cata_name_cmp(a, b) == 0;
  return std::strcmp(a, b) == 0;
}

// traver_check_expr callback: a column reference to column *p.
signed char refs_col(Expr *e, void *p, void *) {
  if (e != nullptr && e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->col_no == *static_cast<int *>(p))
    return 1;
  return -1;
}

// A column's name change as point_func_keys hands it to its callback.
struct ColRename {
  int fno;
  const char *old_name;  // the pointer being freed
  char *new_name;
};

void repoint(char **slot, const ColRename &r) {
  if (*slot == r.old_name) *slot = r.new_name;
}

// traver_expr callback: every name pointer of a column reference that
// still holds the old name of column r->fno takes the new one: the
// reference's own names and, in the entry of its relation (which the
// printer reads), the column's name and exposed name.
char repoint_col(Expr *e, void *p, void *) {
  if (e == nullptr || e->tag != T_ExprAttr) return 1;
  const ColRename &r = *static_cast<const ColRename *>(p);
  auto *a = reinterpret_cast<ExprAttr *>(e);
  if (a->col_no == r.fno) {
    repoint(&a->col_name, r);
    repoint(&a->name, r);
  }
  Relation *rel = a->rel;
  if (rel != nullptr && rel->column_map != nullptr && r.fno < rel->column_count)
    if (RColumn *c = rel->column_map[r.fno]) {
      repoint(&c->name, r);
      repoint(&c->exposed_name, r);
    }
  return 1;
}

// Contract: the first wanted index whose canonical text is keys; else,
// when the table has a wanted index with a function key, the first wanted
// one whose SYS_INDEXES row holds keys as its KEYS text (the statement's
// spelling, which a constraint of CREATE UNIQUE INDEX also holds and which
// the canonical text does not reproduce for a function key).
template <class Pred>
Index *match_keys(Table *t, const char *keys, Pred wanted) {
  if (t == nullptr || keys == nullptr) return nullptr;
  bool func = false;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (!wanted(x)) continue;
    char *text = index_key2str(x);
    const bool eq = keys_equal(text, keys);
    mc_free(text);
    if (eq) return x;
    func = func || has_func_key(x);
  }
  if (!func) return nullptr;
  Table *st = get_sys_table(0, "SYS_INDEXES");
  if (st == nullptr) return nullptr;
  ZPVar k = cata_int_key(t->obj_id);
  CScanHold s(cscan_new(curr_mem(), t->db_id, st, "TABLE_ID", &k, false));
  if (!s->begin()) return nullptr;
  while (s->next()) {
    if (get_field_i4(s.get(), "DB_ID") != t->db_id || !keys_equal(get_field_str(s.get(), "KEYS"), keys)) continue;
    const int64_t id = get_field_i4(s.get(), "INDEX_ID");
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (static_cast<int64_t>(x->index_id) == id && wanted(x)) return x;
    }
  }
  return nullptr;
}

}  // namespace

// Contract: the text is parsed as the key list of a CREATE INDEX statement.
// Element i fills key i: a function element is analysed into the whole
// entry; a column element takes the column's number (a missing or pseudo
// column: 220 with the name) and its ordering, B-tree and bitmap keys also
// the column type's id and compare operation; an R-tree key makes a
// one-key index on that column; a full-text key sets nothing more. At most
// key_num elements are read; a text with fewer leaves key_num at their
// count, so no key entry stays unfilled.
void parse_index_keys(Table *t, Index *idx, const char *keys) {
  const char *text = keys != nullptr ? keys : "";
  // The names only complete the statement: an empty one (which the lexer
  // refuses as an identifier) stands in as a placeholder.
  auto named = [](const char *n, const char *placeholder) { return n != nullptr && n[0] != 0 ? n : placeholder; };
  List *elems = elems_of_keys(named(idx->index_name, "I"), named(t->name, "T"), text);
  int i = 0;
  foreach_cell(c, elems) {
    if (i >= idx->key_num) break;
    auto *e = static_cast<IndexElem *>(lfirst(c));
    if (e->args != nullptr) {
      idx->fields[i++] = parse_func_idx_elem(idx->mem, t, e);
      continue;
    }
    const int32_t fno = key_column(t, e->column);
    if (fno < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, static_cast<const char *>(e->column ? e->column : ""));
    IdxField &k = idx->fields[i];
    k.field_no = fno;
    k.desc = e->descending == 1 ? 1 : 0;
    if (idx->index_type == IDX_BTREE || idx->index_type == IDX_BITMAP) {
      if (const TType *type = t->fields[fno].type) {
        k.type_id = type->type_id;
        k.compare = type->compare;
      }
    } else if (idx->index_type == IDX_RTREE) {
      idx->fields[0].field_no = fno;
      idx->key_num = 1;
      return;
    }
    i++;
  }
  if (i < idx->key_num) idx->key_num = i;
}

char *index_key2str(const Index *x) {
  const Table *t = x->table;
  const int n = x->key_num > 0 ? x->key_num : 0;
  // The function keys' texts first, so that one block sized to the whole
  // text takes everything.
  char **func = n ? static_cast<char **>(mc_alloc0(curr_mem(), sizeof(char *) * static_cast<size_t>(n))) : nullptr;
  size_t len = 0;
  for (int i = 0; i < n; i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr != nullptr) {
      func[i] = strof(reinterpret_cast<Node *>(k.func_expr));
      len += std::strlen(func[i]);
    } else {
      const char *name = t != nullptr && k.field_no >= 0 && k.field_no < t->field_num ? t->fields[k.field_no].name : "";
      len += quoted_len(name != nullptr ? name : "");
    }
    if (k.desc == 1) len += 5;
    len += 1;
  }
  char *out = static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  char *w = out;
  for (int i = 0; i < n; i++) {
    const IdxField &k = x->fields[i];
    if (i > 0) *w++ = ',';
    if (func[i] != nullptr) {
      const size_t fl = std::strlen(func[i]);
      std::memcpy(w, func[i], fl);
      w += fl;
      mc_free(func[i]);
    } else {
      const char *name = t != nullptr && k.field_no >= 0 && k.field_no < t->field_num ? t->fields[k.field_no].name : "";
      w = put_quoted(w, name != nullptr ? name : "");
    }
    if (k.desc == 1) {
      std::memcpy(w, " DESC", 5);
      w += 5;
    }
  }
  *w = 0;
  if (func != nullptr) mc_free(func);
  return out;
}

void rebuild_index_keys(const Index *x) {
  char *text = index_key2str(x);
  Table *st = get_sys_table(0, "SYS_INDEXES");
  if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_INDEXES");
  ZPVar id = cata_int_key(static_cast<int>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), x->db_id, st, "INDEX_ID", &id, true));
  if (s->begin() && s->next()) {
    Record *rec = make_record(curr_mem(), st->field_num);
    set_field_str(rec, st, "KEYS", text);
    ZPVar keys_cell = rec->cols[cata_col_no(st, "KEYS")];
    s->update(rec);
    var_free(&keys_cell);
    mc_free(rec);
  }
  mc_free(text);
}

List *key_list_elems(const char *keys) { return elems_of_keys("I", "T", keys != nullptr ? keys : ""); }

char *key_elems_str(const List *elems) {
  std::string s;
  for (const List *c = elems; c != nullptr; c = c->next) {
    const auto *e = static_cast<const IndexElem *>(lfirst(c));
    const char *name = e->column != nullptr ? e->column : "";
    std::string buf(3 * std::strlen(name) + 3, '\0');
    if (!s.empty()) s += ',';
    s += std_name(name, buf.data());
    if (e->args != nullptr) {
      s += '(';
      bool first = true;
      foreach_cell(a, e->args) {
        if (!first) s += ',';
        first = false;
        s += strof(static_cast<Node *>(lfirst(a)));
      }
      s += ')';
    }
    if (e->descending) s += " DESC";
  }
  return mc_strdup(curr_mem(), s.c_str());
}

namespace {

// Reads the double-quoted identifier at p (on its opening quote) into name,
// its doubled quotes read as one; returns the position after the closing
// quote.
const char *read_quoted(const char *p, std::string *name) {
  for (p++; *p != 0; p++) {
    if (*p == '"') {
      if (p[1] != '"') return p + 1;
      p++;
    }
    if (name != nullptr) *name += *p;
  }
  return p;
}

}  // namespace

// Contract: a quoted name that equals the table's name (catalog name rule),
// does not itself follow a dot and is followed by a dot and a quoted name
// that is neither followed by "(" nor by a further dot, is dropped with its
// dot; string literals are copied as they are.
char *unqualify_key_text(const char *text, const char *table_name) {
  std::string out;
  const char *p = text != nullptr ? text : "";
  char prev = 0;  // the last character kept that is not a blank
  while (*p != 0) {
    if (*p == '\'') {
      const char *start = p++;
      while (*p != 0 && !(*p == '\'' && p[1] != '\'')) p += *p == '\'' ? 2 : 1;
      if (*p != 0) p++;
      out.append(start, static_cast<size_t>(p - start));
      prev = '\'';
      continue;
    }
    if (*p == '"') {
      const char *start = p;
      std::string name;
      p = read_quoted(p, &name);
      if (table_name != nullptr && prev != '.' && p[0] == '.' && p[1] == '"' && cata_name_eq(name.c_str(), table_name)) {
        const char *after = read_quoted(p + 1, nullptr);
        if (*after != '(' && *after != '.') {
          p++;  // the qualifier and its dot go; the column's name follows
          continue;
        }
      }
      out.append(start, static_cast<size_t>(p - start));
      prev = '"';
      continue;
    }
    if (*p != ' ') prev = *p;
    out += *p++;
  }
  return mc_strdup(curr_mem(), out.c_str());
}

bool has_func_key(const Index *x) {
  for (int i = 0; i < x->key_num; i++)
    if (x->fields[i].func_expr != nullptr) return true;
  return false;
}

// Contract: a column key of the column, or a column reference anywhere in
// a function key's analysed call (also under a conversion of another call,
// which the key's referenced columns do not list).
bool index_reads_col(const Index *x, int fno) {
  for (int i = 0; i < x->key_num; i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr == nullptr) {
      if (k.field_no == fno) return true;
    } else if (traver_check_expr(k.func_expr, refs_col, &fno, nullptr, 0) >= 0) {
      return true;
    }
  }
  return false;
}

void point_func_keys(Index *x, int fno, const char *old_name, char *new_name) {
  if (old_name == nullptr) return;
  ColRename r{fno, old_name, new_name};
  for (int i = 0; i < x->key_num; i++)
    if (Expr *e = x->fields[i].func_expr; e != nullptr) traver_expr(e, repoint_col, &r, nullptr);
}

// Contract: the KEYS text of the index's row (none: nothing) with the
// column renamed by rename_key_list; the new text, or the unchanged one of
// an index that reads the column (a spelling the rename did not reach), is
// analysed over t (the renamed table), every function element in the
// current context, so that a text the next load could not read fails the
// statement here; the row is written only when the text changed.
void rename_func_index_keys(Table *t, const Index *x, int fno, const char *old_name, const char *new_name) {
  Table *st = get_sys_table(0, "SYS_INDEXES");
  if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_INDEXES");
  ZPVar id = cata_int_key(static_cast<int>(x->index_id));
  CScanHold s(cscan_new(curr_mem(), x->db_id, st, "INDEX_ID", &id, true));
  if (!s->begin() || !s->next()) return;
  const char *keys = get_field_str(s.get(), "KEYS");
  char *text = rename_key_list(keys, old_name, new_name);
  const char *check = text != nullptr ? text : index_reads_col(x, fno) ? keys : nullptr;
  if (check == nullptr) return;
  foreach_cell(c, key_list_elems(check)) {
    auto *e = static_cast<IndexElem *>(lfirst(c));
    if (e->args != nullptr) {
      (void)parse_func_idx_elem(curr_mem(), t, e);
    } else if (key_column(t, e->column) < 0) {
      zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, static_cast<const char *>(e->column ? e->column : ""));
    }
  }
  if (text == nullptr) return;
  Record *rec = make_record(curr_mem(), st->field_num);
  set_field_str(rec, st, "KEYS", text);
  ZPVar keys_cell = rec->cols[cata_col_no(st, "KEYS")];
  s->update(rec);
  var_free(&keys_cell);
  mc_free(rec);
  mc_free(text);
}

Index *find_puk_index(Table *t, const char *keys) {
  return match_keys(t, keys, [](const Index *x) { return x->is_primary || x->is_unique; });
}

Index *find_index_by_keys(Table *t, const char *keys) {
  return match_keys(t, keys, [](const Index *) { return true; });
}
