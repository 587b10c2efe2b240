// The query functions: XMLEXISTS, EXTRACT, EXTRACTVALUE and XMLQUERY over
// an XML document and a path text, and the table functions XMLTABLE and
// XMLSEQUENCE, whose rows go to a nested table of objects (made through
// obj_tab_calls, types/var_obj.h, which the interpreter fills). Stored
// documents are UTF-8 and reach the adapter as they are; path texts and
// CHAR documents are converted from the session character set. A path that
// does not parse or fails raises 91, a document that does not parse 1364;
// only a path that selects nothing gives NULL, FALSE or no row.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/type_table.h"
#include "types/var_obj.h"
#include "types/xml/xml_adapter.h"
#include "types/xml/xml_sql.h"
#include "types/zpvar.h"

namespace {

// The UTF-8 text of a document argument: an XML value as stored, any other
// (CHAR) value converted from the session character set.
std::string doc_text(ZPVar *v, TypeID type) {
  ZPVar tmp{};
  std::string r;
  try {
    size_t n = 0;
    const char *t;
    if (type == TID_XML || type == TID_CLOB) {
      t = xml_cell_text(v, &tmp, &n);
    } else {
      t = var_data(v);
      n = v->len;
    }
    if (type == TID_XML) {
      r.assign(t, n);
    } else {
      size_t m = 0;
      const char *u = xml_db_to_utf8(t, n, &m);
      r.assign(u, m);
      if (u != t) mc_free(const_cast<char *>(u));
    }
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
  return r;
}

// The UTF-8 text of a path argument (CHAR in the session character set).
std::string path_text(ZPVar *v) {
  if (var_is_null(v)) return std::string();
  size_t m = 0;
  const char *u = xml_db_to_utf8(var_data(v), v->len, &m);
  std::string r(u, m);
  if (u != var_data(v)) mc_free(const_cast<char *>(u));
  // A NUL inside the text would cut the path short: refuse it.
  if (r.find('\0') != std::string::npos) zp_raise(ZP_ERROR, ERR_PARSE_INFO, "XPATH", "a NUL character in the path");
  return r;
}

typedef char *(*ExtractFn)(const char *, int, const char *, int *, XmlFault *);

// Contract (EXTRACT kind 0, EXTRACTVALUE 1, XMLQUERY 2): NULL document gives
// NULL; a NULL path raises 1365; the adapter's text (UTF-8) converted to the
// session set, or NULL when it is empty; a failure raises its error.
void exec_extract(SysFuncArgs *args, ZPVar *result, int kind) {
  ZPVar *doc = &args->args[0], *path = &args->args[1];
  if (var_is_null(doc)) {
    var_set_null(result);
    return;
  }
  if (var_is_null(path)) zp_raise(ZP_ERROR, ERR_XPATH);
  std::string d = doc_text(doc, args->types[0]);
  std::string p = path_text(path);
  static const ExtractFn fns[3] = {zp_extract, zp_extractvalue, zp_xquery};
  XmlFault f;
  int n = 0;
  char *r = fns[kind](d.data(), static_cast<int>(d.size()), p.c_str(), &n, &f);
  if (r == nullptr) {
    xml_raise_fault(f);
    var_set_null(result);
    return;
  }
  try {
    xml_set_char_result(r, static_cast<size_t>(n), result);
  } catch (...) {
    std::free(r);
    throw;
  }
  std::free(r);
}

void free_cells(SeqList *l) {
  while (l != nullptr) {
    SeqList *n = l->next;
    std::free(l->text);
    std::free(l);
    l = n;
  }
}

// The result of a table function: a nested table of objects, each of n
// members, that the result cell owns. rows() appends the objects.
class TabResult {
 public:
  TabResult(int capacity, int n) : tab_(obj_tab_calls.make(capacity)), cells_(static_cast<size_t>(n)) {}
  ~TabResult() {
    for (ZPVar &c : cells_) var_free(&c);
    if (tab_ != nullptr) var_free_obj(tab_);
  }
  TabResult(const TabResult &) = delete;
  TabResult &operator=(const TabResult &) = delete;

  // Cell i of the next row: the UTF-8 text converted to the session set, or
  // NULL when text is null.
  void set(int i, const char *text, size_t len) {
    ZPVar &c = cells_[static_cast<size_t>(i)];
    var_set_null(&c);
    if (text != nullptr) xml_set_char_result(text, len, &c);
  }
  // Appends the row of the cells set (types: the members' type ids, or null).
  void add_row(const int *types) {
    obj_tab_calls.append_object(tab_, cells_.data(), types, static_cast<int>(cells_.size()));
  }
  // Hands the table to result: length 8, an object by pointer it owns.
  void give(ZPVar *result) {
    var_clear(result);
    result->len = 8;
    result->val.ptr = tab_;
    result->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    result->flags2 = VAR2_OWNS_OBJ;
    tab_ = nullptr;
  }

 private:
  PlsObj *tab_;
  std::vector<ZPVar> cells_;
};

}  // namespace

// Contract: NULL document gives NULL, a NULL path FALSE; TRUE when the path
// yields at least one item (also the boolean false).
void xml_exists(SysFuncArgs *args, ZPVar *result) {
  ZPVar *doc = &args->args[0], *path = &args->args[1];
  if (var_is_null(doc)) {
    var_set_null(result);
    return;
  }
  char v = 0;
  if (!var_is_null(path)) {
    std::string d = doc_text(doc, args->types[0]);
    std::string p = path_text(path);
    XmlFault f;
    v = static_cast<char>(isNodeExists(d.data(), static_cast<int>(d.size()), p.c_str(), &f));
    if (!v) xml_raise_fault(f);
  }
  var_set_bytes(result, &v, 1);
}

void xml_extract(SysFuncArgs *args, ZPVar *result) { exec_extract(args, result, 0); }
void xml_extractvalue(SysFuncArgs *args, ZPVar *result) { exec_extract(args, result, 1); }
void xml_query(SysFuncArgs *args, ZPVar *result) { exec_extract(args, result, 2); }

// Contract: arguments (column count + 2, row path, document, column
// paths...); a NULL document or row path gives an empty table; a row per
// row item, a NULL member where a column selects nothing. A path that does
// not parse or fails (a column selecting more than one node) raises 91, a
// document that does not parse 1364.
void xml_table(SysFuncArgs *args, ZPVar *result) {
  const int ncols = args->argc - 3;
  TabResult tab(100, ncols > 0 ? ncols : 0);
  if (ncols < 1 || var_is_null(&args->args[1]) || var_is_null(&args->args[2])) {
    tab.give(result);
    return;
  }
  std::string doc = doc_text(&args->args[2], args->types[2]);
  std::string row = path_text(&args->args[1]);
  std::vector<std::string> paths;
  for (int i = 3; i < args->argc; i++) paths.push_back(path_text(&args->args[i]));
  std::vector<SeqList> cols(paths.size());
  for (size_t i = 0; i < paths.size(); i++) {
    cols[i].len = 0;
    cols[i].text = paths[i].data();
    cols[i].next = i + 1 < paths.size() ? &cols[i + 1] : nullptr;
  }
  XmlFault f;
  SeqList *cells = zp_table(doc.data(), static_cast<int>(doc.size()), row.c_str(), cols.data(), &f);
  try {
    xml_raise_fault(f);
    // The cells come in groups of ncols, one group per row item; a short
    // last group (never made by the adapter) is dropped.
    SeqList *c = cells;
    while (c != nullptr) {
      int k = 0;
      for (; k < ncols && c != nullptr; k++, c = c->next) tab.set(k, c->text, static_cast<size_t>(c->len));
      if (k == ncols) tab.add_row(nullptr);
    }
  } catch (...) {
    free_cells(cells);
    throw;
  }
  free_cells(cells);
  tab.give(result);
}

// Contract: NULL gives NULL; the text, enclosed in one root element, gives a
// row per top-level element holding its markup (a CHAR member); text
// between the elements gives no row.
void xml_sequence(SysFuncArgs *args, ZPVar *result) {
  if (var_is_null(&args->args[0])) {
    var_set_null(result);
    return;
  }
  TabResult tab(20, 1);
  std::string doc = "<ZEPT>" + doc_text(&args->args[0], args->types[0]) + "</ZEPT>";
  XmlFault f;
  SeqList *cells = zp_sequence(doc.data(), static_cast<int>(doc.size()), "/ZEPT/*", &f);
  static const int kCharMember[1] = {TID_CHAR};
  try {
    xml_raise_fault(f);
    for (SeqList *c = cells; c != nullptr; c = c->next) {
      tab.set(0, c->text != nullptr ? c->text : "", static_cast<size_t>(c->len));
      tab.add_row(kCharMember);
    }
  } catch (...) {
    free_cells(cells);
    throw;
  }
  free_cells(cells);
  tab.give(result);
}
