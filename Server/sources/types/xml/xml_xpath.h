// The path language over parsed documents: a compiled expression tree, the
// items and sequences it yields, and the evaluation over a Xerces-C DOM.
// Compilation and evaluation throw XPathError; nothing here raises a server
// error, so the adapter can turn every failure into its own answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

namespace xmlx {

using XNode = xercesc::DOMNode;

// A failure of compilation or evaluation: the server error it maps to (91 a
// path that does not parse or fails, 245 a construct outside the subset or a
// function that would open a resource), the byte offset in the path text and
// the reason.
struct XPathError {
  int code;
  size_t offset;
  std::string reason;
};

enum class ItemKind : uint8_t { Node, Untyped, Str, Int, Dec, Dbl, Bool };

struct Item {
  ItemKind kind = ItemKind::Str;
  const XNode *node = nullptr;
  std::string s;  // Untyped, Str
  int64_t i = 0;  // Int
  double d = 0;   // Dec, Dbl
  bool b = false; // Bool
  static Item of_node(const XNode *n) { Item it; it.kind = ItemKind::Node; it.node = n; return it; }
  static Item of_str(std::string v, ItemKind k = ItemKind::Str) { Item it; it.kind = k; it.s = std::move(v); return it; }
  static Item of_int(int64_t v) { Item it; it.kind = ItemKind::Int; it.i = v; return it; }
  static Item of_num(double v, ItemKind k) { Item it; it.kind = k; it.d = v; return it; }
  static Item of_bool(bool v) { Item it; it.kind = ItemKind::Bool; it.b = v; return it; }
  bool is_node() const { return kind == ItemKind::Node; }
  bool is_numeric() const { return kind == ItemKind::Int || kind == ItemKind::Dec || kind == ItemKind::Dbl; }
};
using Seq = std::vector<Item>;

struct Expr;
struct ExprDeleter { void operator()(Expr *e) const; };
using ExprPtr = std::unique_ptr<Expr, ExprDeleter>;

// Contract: compiles UTF-8 path text; throws XPathError (91 with the offset
// of the first byte it could not take, 245 for FLWOR and constructors).
// Prefixes of name tests are resolved against the document at evaluation.
ExprPtr xpath_compile(const char *text, size_t len);

// Contract: evaluates e with ctx as the context item (position and size 1
// when given, no context item when null); the result sequence. Throws
// XPathError (91) for dynamic and type errors, 245 for resource functions.
Seq xpath_eval(const Expr &e, const XNode *ctx);

// The text of an item as the query functions return it: a node as markup
// (an element with its attributes in document order and the namespaces in
// scope on the top element, "<a/>" when empty; attribute and text nodes as
// their values), an atomic value in its lexical form.
void item_text(const Item &it, std::string *out);
// The string value (atomised text) of an item.
std::string item_string(const Item &it);

// ---- DOM helpers shared by the evaluator and the adapter ----------------------

// UTF-16 text of the library to UTF-8, appended.
void u16_to_utf8(const XMLCh *s, std::string *out);
void u16_to_utf8(const XMLCh *s, size_t n, std::string *out);
std::u16string utf8_to_u16(const char *s, size_t n);
// Appends the text of every text and CDATA node under n in document order
// (the string value), walking with an explicit stack.
void node_string_value(const XNode *n, std::string *out, bool with_cdata = true);
// Appends the markup of n (see item_text).
void node_serialise(const XNode *n, std::string *out);

}  // namespace xmlx
