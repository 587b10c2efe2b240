// The evaluator of the path language over a Xerces-C DOM: steps along the
// axes with predicates, document order, comparisons, arithmetic, the
// conditional and the quantifiers, and the text forms of items.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "types/xml/xml_xpath_int.h"

using namespace xercesc;

namespace xmlx {

// State shared by one evaluation: eval and its helpers pass the same object down, so variable
// bindings and the node numbering outlive the single expression that made them.
struct EvalCtx {
  // A stack of bindings, innermost last. The quantifiers push and pop here, and a reference
  // searches from the end, so an inner $x hides an outer one.
  std::vector<std::pair<std::string, Item>> vars;
  // Document order numbers keyed by node address, valid for the tree named by order_root. They are
  // filled by build_order when a sort first needs them, so paths that never sort pay nothing.
  std::unordered_map<const XNode *, uint32_t> order;
  const XNode *order_root = nullptr;
};

namespace {

const XMLCh kXmlnsNs[] = u"http://www.w3.org/2000/xmlns/";

// Namespace declarations sit among the attributes in the DOM, but the path language does not count
// them as attributes; the attribute axis uses this test to leave them out.
bool is_ns_attr(const XNode *a) {
  const XMLCh *uri = a->getNamespaceURI();
  if (uri != nullptr && XMLString::equals(uri, kXmlnsNs)) return true;
  return XMLString::equals(a->getNodeName(), u"xmlns");
}

const XNode *root_of(const XNode *n) {
  if (n->getNodeType() == DOMNode::ATTRIBUTE_NODE) n = static_cast<const DOMAttr *>(n)->getOwnerElement();
  // A document node has no owner document, so for it the DOM gives null and the node itself is the
  // root.
  const XNode *d = n->getOwnerDocument();
  return d != nullptr ? d : n;
}

// The DOM gives an attribute no parent, while the path language treats its owner element as one.
// Upward walks go through here so that they work from an attribute as well.
const XNode *parent_of(const XNode *n) {
  if (n->getNodeType() == DOMNode::ATTRIBUTE_NODE) return static_cast<const DOMAttr *>(n)->getOwnerElement();
  return n->getParentNode();
}

// Document order numbers of every node of n's tree, attributes right after
// their element.
void build_order(EvalCtx &c, const XNode *any) {
  const XNode *root = root_of(any);
  // The numbering is kept while the sorts stay in one tree. This relies on the tree not changing
  // during the evaluation.
  if (c.order_root == root) return;
  c.order.clear();
  c.order_root = root;
  uint32_t k = 0;
  const XNode *n = root;
  // Walks the tree without recursion, so a deeply nested document cannot exhaust the call stack.
  // For <a x="1"><b/></a> the numbers are document 0, a 1, x 2, b 3.
  while (n != nullptr) {
    c.order[n] = k++;
    if (DOMNamedNodeMap *a = n->getAttributes())
      for (XMLSize_t i = 0; i < a->getLength(); i++) c.order[a->item(i)] = k++;
    // Going down comes first; a node without children climbs until some ancestor has a next
    // sibling, and reaching the root again ends the walk.
    if (n->getFirstChild() != nullptr) {
      n = n->getFirstChild();
      continue;
    }
    while (n != nullptr && n != root && n->getNextSibling() == nullptr) n = n->getParentNode();
    if (n == nullptr || n == root) break;
    n = n->getNextSibling();
  }
}

// Puts nodes in document order and drops repeats. The items must all be nodes of one tree, because
// only the first one's root is numbered; callers check for atomic values beforehand.
void sort_nodes(EvalCtx &c, Seq *s) {
  if (s->size() < 2) return;
  build_order(c, (*s)[0].node);
  std::sort(s->begin(), s->end(), [&](const Item &a, const Item &b) { return c.order[a.node] < c.order[b.node]; });
  // Equal nodes are neighbours after the sort, which is what std::unique needs to remove all
  // repeats.
  s->erase(std::unique(s->begin(), s->end(), [](const Item &a, const Item &b) { return a.node == b.node; }), s->end());
}

bool kind_matches(const XNode *n, Test t) {
  DOMNode::NodeType k = n->getNodeType();
  switch (t) {
    case Test::AnyNode: return true;
    // CDATA sections are separate nodes in the DOM but plain text to the path language, so text()
    // takes both.
    case Test::Text: return k == DOMNode::TEXT_NODE || k == DOMNode::CDATA_SECTION_NODE;
    case Test::Comment: return k == DOMNode::COMMENT_NODE;
    case Test::PI: return k == DOMNode::PROCESSING_INSTRUCTION_NODE;
    case Test::DocNode: return k == DOMNode::DOCUMENT_NODE;
    default: return false;
  }
}

// The namespace bound to prefix in the document (the document element's
// scope first, then the context node's).
const XMLCh *prefix_uri(const Expr &st, const XNode *ctx) {
  std::u16string p = utf8_to_u16(st.prefix.data(), st.prefix.size());
  // The prefix xml is bound by the namespaces standard and needs no declaration, so it is answered
  // before the document is searched.
  if (p == u"xml") return u"http://www.w3.org/XML/1998/namespace";
  const XNode *doc = root_of(ctx);
  const XNode *el = doc->getNodeType() == DOMNode::DOCUMENT_NODE
                        ? static_cast<const DOMDocument *>(doc)->getDocumentElement()
                        : nullptr;
  const XMLCh *uri = el != nullptr ? el->lookupNamespaceURI(p.c_str()) : nullptr;
  // The context node's scope is a fallback for prefixes declared below the document element. When
  // both scopes bind the prefix differently, the document element's binding wins. An attribute has
  // no scope of its own, so its owner element is asked.
  if (uri == nullptr) {
    const XNode *e = ctx->getNodeType() == DOMNode::ATTRIBUTE_NODE ? parent_of(ctx) : ctx;
    if (e != nullptr && e->getNodeType() == DOMNode::ELEMENT_NODE) uri = e->lookupNamespaceURI(p.c_str());
  }
  if (uri == nullptr) throw XPathError{91, st.off, "undeclared namespace prefix " + st.prefix};
  return uri;
}

// The local name of a node (its whole name when the document was read
// without namespace processing).
const XMLCh *local_of(const XNode *n) { return n->getLocalName() != nullptr ? n->getLocalName() : n->getNodeName(); }

// The DOM may give no namespace as null or as an empty string; both count as equal here. An
// unprefixed name test passes a null uri and so matches nodes in no namespace, not those under a
// default namespace.
bool ns_equal(const XMLCh *a, const XMLCh *b) {
  bool ea = a == nullptr || a[0] == 0, eb = b == nullptr || b[0] == 0;
  if (ea || eb) return ea && eb;
  return XMLString::equals(a, b);
}

bool name_matches(const Expr &st, const XNode *n, bool attr_axis, const XMLCh *uri) {
  DOMNode::NodeType k = n->getNodeType();
  // A name or wildcard selects the main node kind of its axis: attributes on the attribute axis,
  // elements elsewhere. So self::* from an attribute finds nothing.
  bool principal = attr_axis ? k == DOMNode::ATTRIBUTE_NODE : k == DOMNode::ELEMENT_NODE;
  switch (st.test) {
    case Test::AnyName: return principal;
    case Test::NsWild: return principal && ns_equal(n->getNamespaceURI(), uri);
    case Test::LocalWild: return principal && st.local16 == local_of(n);
    case Test::Name:
      return principal && st.local16 == local_of(n) && ns_equal(n->getNamespaceURI(), uri);
    case Test::Element:
    case Test::AttrKind: {
      bool kind = st.test == Test::Element ? k == DOMNode::ELEMENT_NODE : k == DOMNode::ATTRIBUTE_NODE;
      if (!kind) return false;
      if (st.local.empty()) return true;
      return st.local16 == local_of(n) && ns_equal(n->getNamespaceURI(), uri);
    }
    case Test::PI:
      if (k != DOMNode::PROCESSING_INSTRUCTION_NODE) return false;
      if (st.local.empty()) return true;
      return utf8_to_u16(st.local.data(), st.local.size()) == n->getNodeName();
    default: return kind_matches(n, st.test);
  }
}

// Appends everything below n, without n itself, in document order and without recursion.
// Attributes are not included, as they are not children. The climb stops at n, so siblings of n
// are not reached.
void push_descendants(const XNode *n, std::vector<const XNode *> *out) {
  const XNode *c = n->getFirstChild();
  while (c != nullptr) {
    out->push_back(c);
    if (c->getFirstChild() != nullptr) {
      c = c->getFirstChild();
      continue;
    }
    while (c != nullptr && c != n && c->getNextSibling() == nullptr) c = c->getParentNode();
    if (c == nullptr || c == n) break;
    c = c->getNextSibling();
  }
}

// The nodes of an axis from n, in the axis's own order (reverse axes
// nearest first).
void axis_nodes(Axis a, const XNode *n, std::vector<const XNode *> *out) {
  // In the DOM an attribute has text nodes as children, but in the path language it has no
  // children or siblings; the flag keeps those axes empty for attributes.
  bool is_attr = n->getNodeType() == DOMNode::ATTRIBUTE_NODE;
  switch (a) {
    case Axis::Child:
      if (!is_attr)
        for (const XNode *c = n->getFirstChild(); c; c = c->getNextSibling()) out->push_back(c);
      break;
    case Axis::DescendantOrSelf:
      out->push_back(n);
      [[fallthrough]];
    case Axis::Descendant:
      if (!is_attr) push_descendants(n, out);
      break;
    case Axis::Self: out->push_back(n); break;
    case Axis::Parent:
      if (const XNode *p = parent_of(n)) out->push_back(p);
      break;
    case Axis::AncestorOrSelf:
      out->push_back(n);
      [[fallthrough]];
    case Axis::Ancestor:
      for (const XNode *p = parent_of(n); p; p = parent_of(p)) out->push_back(p);
      break;
    case Axis::Attribute:
      if (DOMNamedNodeMap *m = n->getNodeType() == DOMNode::ELEMENT_NODE ? n->getAttributes() : nullptr)
        for (XMLSize_t i = 0; i < m->getLength(); i++)
          if (!is_ns_attr(m->item(i))) out->push_back(m->item(i));
      break;
    case Axis::FollowingSibling:
      if (!is_attr)
        for (const XNode *c = n->getNextSibling(); c; c = c->getNextSibling()) out->push_back(c);
      break;
    case Axis::PrecedingSibling:
      if (!is_attr)
        for (const XNode *c = n->getPreviousSibling(); c; c = c->getPreviousSibling()) out->push_back(c);
      break;
    case Axis::Following: {
      const XNode *x = is_attr ? parent_of(n) : n;
      // The content of the owner element comes after its attributes in document order, so it
      // belongs to what follows an attribute.
      if (is_attr) push_descendants(x, out);
      // At each level up, the later siblings and their subtrees are taken. Ancestors are not
      // added, since they start before n.
      for (; x != nullptr; x = parent_of(x))
        for (const XNode *s = x->getNextSibling(); s; s = s->getNextSibling()) {
          out->push_back(s);
          push_descendants(s, out);
        }
      break;
    }
    case Axis::Preceding: {
      const XNode *x = is_attr ? parent_of(n) : n;
      std::vector<const XNode *> anc;
      for (const XNode *p = parent_of(x); p; p = parent_of(p)) anc.push_back(p);
      for (; x != nullptr; x = parent_of(x))
        for (const XNode *s = x->getPreviousSibling(); s; s = s->getPreviousSibling()) {
          std::vector<const XNode *> sub;
          sub.push_back(s);
          push_descendants(s, &sub);
          // Each earlier sibling's subtree is gathered forwards and then appended backwards, so
          // that the nearest node comes first. With <a><b/></a><c/> and n at c, the order is b,
          // then a.
          for (auto it = sub.rbegin(); it != sub.rend(); ++it) out->push_back(*it);
        }
      break;
    }
  }
}

bool is_reverse(Axis a) {
  return a == Axis::Parent || a == Axis::Ancestor || a == Axis::AncestorOrSelf || a == Axis::PrecedingSibling ||
         a == Axis::Preceding;
}

// Predicates over a sequence in its own order (positions from 1).
Seq apply_preds(EvalCtx &c, const std::vector<ExprPtr> &preds, Seq in) {
  for (const ExprPtr &p : preds) {
    Seq out;
    const size_t n = in.size();
    for (size_t i = 0; i < n; i++) {
      Focus f{&in[i], i + 1, n};
      Seq v = eval(c, *p, f);
      bool keep;
      // A single number is a position test, not a truth value: [2] keeps the second item, and
      // [1.5] keeps none because no position equals it. Other results are judged by ebv.
      if (v.size() == 1 && v[0].is_numeric()) keep = to_double(v[0]) == static_cast<double>(i + 1);
      else keep = ebv(*p, v);
      // The item may be moved out here because its predicate has been evaluated; later turns look
      // at later items and use the saved n for the size.
      if (keep) out.push_back(std::move(in[i]));
    }
    in = std::move(out);
  }
  return in;
}

Seq eval_step(EvalCtx &c, const Expr &st, const Item &ctx) {
  if (!ctx.is_node()) dyn_error(st, "a path step needs a node as its context item");
  const XNode *n = ctx.node;
  const XMLCh *uri = nullptr;
  // The prefix is resolved once per step, before the candidates are tested, so an undeclared
  // prefix raises an error even when the axis is empty.
  if ((st.test == Test::Name || st.test == Test::NsWild || st.test == Test::Element || st.test == Test::AttrKind) &&
      !st.prefix.empty())
    uri = prefix_uri(st, n);
  std::vector<const XNode *> cand;
  axis_nodes(st.axis, n, &cand);
  Seq hits;
  const bool attr_axis = st.axis == Axis::Attribute;
  for (const XNode *x : cand)
    if (name_matches(st, x, attr_axis, uri)) hits.push_back(Item::of_node(x));
  hits = apply_preds(c, st.preds, std::move(hits));
  // Predicates must see a reverse axis nearest first, so that ancestor::*[1] is the parent
  // element; after them the hits are turned round. A step therefore hands back document order
  // whatever its axis.
  if (is_reverse(st.axis)) std::reverse(hits.begin(), hits.end());
  return hits;
}

// Runs the steps from left to right, each over the items the one before it gave. A rooted path
// begins at the document node; a relative one takes its first kid's value as the starting
// sequence, and the loop then begins at the second kid.
Seq eval_path(EvalCtx &c, const Expr &e, const Focus &f) {
  Seq cur;
  size_t first = 0;
  if (e.start != PathStart::Relative) {
    if (f.item == nullptr) dyn_error(e, "the path starts at the root but there is no context item");
    if (!f.item->is_node()) dyn_error(e, "the context item of a rooted path is not a node");
    const XNode *r = root_of(f.item->node);
    if (r->getNodeType() != DOMNode::DOCUMENT_NODE) dyn_error(e, "the root is not a document node");
    cur.push_back(Item::of_node(r));
    if (e.start == PathStart::RootDescendant) {
      Expr dos;
      dos.op = Op::Step;
      dos.axis = Axis::DescendantOrSelf;
      dos.test = Test::AnyNode;
      cur = eval_step(c, dos, cur[0]);
    }
  } else {
    cur = eval(c, *e.kids[0], f);
    first = 1;
  }
  for (size_t i = first; i < e.kids.size(); i++) {
    // A "//" before a step stands for descendant-or-self::node()/. Because the step then runs once
    // per node found, //a[1] gives the first a child of each parent, not the first a in the
    // document.
    if (e.desc[i]) {
      Expr dos;
      dos.op = Op::Step;
      dos.axis = Axis::DescendantOrSelf;
      dos.test = Test::AnyNode;
      Seq ex;
      for (const Item &it : cur) {
        Seq s = eval_step(c, dos, it);
        ex.insert(ex.end(), s.begin(), s.end());
      }
      // When cur holds both a node and one of its descendants, their subtrees overlap; sorting
      // drops the repeats, so the next step does not visit a node twice.
      sort_nodes(c, &ex);
      cur = std::move(ex);
    }
    for (const Item &it : cur)
      if (!it.is_node()) dyn_error(*e.kids[i], "a path step needs a node as its context item");
    Seq next;
    const Expr &st = *e.kids[i];
    const size_t n = cur.size();
    for (size_t k = 0; k < n; k++) {
      Seq s;
      if (st.op == Op::Step) {
        s = eval_step(c, st, cur[k]);
      } else {
        // A kid that is not a plain step sees its place in the current sequence, so position() and
        // last() refer to the items of cur.
        Focus g{&cur[k], k + 1, n};
        s = eval(c, st, g);
      }
      next.insert(next.end(), std::make_move_iterator(s.begin()), std::make_move_iterator(s.end()));
    }
    bool nodes = false, atoms = false;
    for (const Item &it : next) (it.is_node() ? nodes : atoms) = true;
    if (nodes && atoms) dyn_error(st, "a path step yields both nodes and atomic values");
    // One plain step from one node is already ordered and free of repeats, so the sort is skipped.
    // Results of several nodes can interleave or repeat. Atomic values keep the order they were
    // made in.
    if (nodes && (n > 1 || st.op != Op::Step)) sort_nodes(c, &next);
    cur = std::move(next);
  }
  return cur;
}

// ---- comparisons -------------------------------------------------------------

int cmp3(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }
// Unordered means that a NaN took part: then != holds and all the other comparisons fail.
bool cmp_holds(Cmp op, int r, bool unordered) {
  if (unordered) return op == Cmp::Ne;
  switch (op) {
    case Cmp::Eq: return r == 0;
    case Cmp::Ne: return r != 0;
    case Cmp::Lt: return r < 0;
    case Cmp::Le: return r <= 0;
    case Cmp::Gt: return r > 0;
    case Cmp::Ge: return r >= 0;
  }
  return false;
}

bool is_stringy(const Item &a) { return a.kind == ItemKind::Str || a.kind == ItemKind::Untyped; }

// A text that is no number raises an error here instead of becoming NaN, unlike in to_double.
Item untyped_as_double(const Expr &e, const Item &a) {
  double d;
  if (!parse_double(a.s, &d)) dyn_error(e, "\"" + a.s + "\" is not a number");
  return Item::of_num(d, ItemKind::Dbl);
}

bool text_bool(const Expr &e, const std::string &s) {
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  dyn_error(e, "\"" + s + "\" is not a boolean");
}

// Compares two atoms. In a general comparison an untyped value takes the type of the other side:
// untyped "05" equals 5, but the string literal "05" against 5 is an error. Two untyped values
// compare as text, so "10" comes before "9".
bool compare_atoms(const Expr &e, Cmp op, Item a, Item b, bool general) {
  if (general) {
    if (a.kind == ItemKind::Untyped && b.is_numeric()) a = untyped_as_double(e, a);
    else if (b.kind == ItemKind::Untyped && a.is_numeric()) b = untyped_as_double(e, b);
    else if (a.kind == ItemKind::Untyped && b.kind == ItemKind::Bool) a = Item::of_bool(text_bool(e, a.s));
    else if (b.kind == ItemKind::Untyped && a.kind == ItemKind::Bool) b = Item::of_bool(text_bool(e, b.s));
  }
  if (a.is_numeric() && b.is_numeric()) {
    // Integers are compared as integers, since large ones (above 2 to the power 53) can become
    // equal once turned into doubles.
    if (a.kind == ItemKind::Int && b.kind == ItemKind::Int) return cmp_holds(op, a.i < b.i ? -1 : a.i > b.i ? 1 : 0, false);
    double x = to_double(a), y = to_double(b);
    return cmp_holds(op, cmp3(x, y), std::isnan(x) || std::isnan(y));
  }
  if (is_stringy(a) && is_stringy(b)) return cmp_holds(op, a.s.compare(b.s) < 0 ? -1 : a.s == b.s ? 0 : 1, false);
  if (a.kind == ItemKind::Bool && b.kind == ItemKind::Bool) return cmp_holds(op, int(a.b) - int(b.b), false);
  dyn_error(e, "values of different types cannot be compared");
}

// ---- arithmetic --------------------------------------------------------------

Item arith(const Expr &e, Op op, Item a, Item b) {
  if (a.kind == ItemKind::Untyped) a = untyped_as_double(e, a);
  if (b.kind == ItemKind::Untyped) b = untyped_as_double(e, b);
  if (!a.is_numeric() || !b.is_numeric()) dyn_error(e, "arithmetic needs numbers");
  if (a.kind == ItemKind::Int && b.kind == ItemKind::Int) {
    int64_t r;
    switch (op) {
      // On overflow the case breaks out of the switch and the sum is redone below in double,
      // giving a Dec instead of a wrapped integer. Subtraction and multiplication do the same.
      case Op::Add: if (!__builtin_add_overflow(a.i, b.i, &r)) return Item::of_int(r); break;
      case Op::Sub: if (!__builtin_sub_overflow(a.i, b.i, &r)) return Item::of_int(r); break;
      case Op::Mul: if (!__builtin_mul_overflow(a.i, b.i, &r)) return Item::of_int(r); break;
      case Op::IDiv:
      case Op::Mod:
        if (b.i == 0) dyn_error(e, "division by zero");
        if (b.i == -1) return Item::of_int(op == Op::Mod ? 0 : -a.i);
        return Item::of_int(op == Op::IDiv ? a.i / b.i : a.i % b.i);
      case Op::Div:
        if (b.i == 0) dyn_error(e, "division by zero");
        // Dividing integers gives a Dec, not an integer: 7 div 2 is 3.5, while 7 idiv 2 is 3.
        return Item::of_num(static_cast<double>(a.i) / static_cast<double>(b.i), ItemKind::Dec);
      default: break;
    }
  }
  ItemKind k = (a.kind == ItemKind::Dbl || b.kind == ItemKind::Dbl) ? ItemKind::Dbl : ItemKind::Dec;
  double x = to_double(a), y = to_double(b);
  switch (op) {
    case Op::Add: return Item::of_num(x + y, k);
    case Op::Sub: return Item::of_num(x - y, k);
    case Op::Mul: return Item::of_num(x * y, k);
    case Op::Div:
      // Only Dec raises an error on zero. With a Dbl operand the floating-point rules apply, so 1
      // divided by an untyped "0" gives INF.
      if (y == 0 && k == ItemKind::Dec) dyn_error(e, "division by zero");
      return Item::of_num(x / y, k);
    case Op::IDiv: {
      if (y == 0 || std::isnan(x) || std::isnan(y) || std::isinf(x)) dyn_error(e, "integer division of a value that has no integer quotient");
      double q = std::trunc(x / y);
      // The bound lies a little below the largest int64_t, so the cast that follows stays in
      // range.
      if (std::fabs(q) > 9.2e18) dyn_error(e, "integer division overflows");
      return Item::of_int(static_cast<int64_t>(q));
    }
    case Op::Mod:
      if (y == 0 && k == ItemKind::Dec) dyn_error(e, "division by zero");
      return Item::of_num(std::fmod(x, y), k);
    default: break;
  }
  dyn_error(e, "bad arithmetic");
}

// At most one atomic value of an operand; empty stays empty.
bool one_atom(const Expr &e, const Seq &s, Item *out) {
  Seq a = atomise(s);
  if (a.empty()) return false;
  if (a.size() > 1) dyn_error(e, "an operand holds more than one value");
  *out = std::move(a[0]);
  return true;
}

}  // namespace

// Marked as not returning, which lets functions such as compare_atoms and arith end in this call
// without a return value.
[[noreturn]] void dyn_error(const Expr &e, const std::string &why) { throw XPathError{91, e.off, why}; }

bool parse_double(const std::string &s, double *out) {
  size_t b = 0, n = s.size();
  while (b < n && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) b++;
  while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r')) n--;
  std::string t = s.substr(b, n - b);
  if (t == "NaN") { *out = NAN; return true; }
  if (t == "INF") { *out = INFINITY; return true; }
  if (t == "-INF") { *out = -INFINITY; return true; }
  if (t.empty()) return false;
  // The character check comes before strtod, which would also take hexadecimal numbers and words
  // such as "infinity" that the path language does not know.
  for (char ch : t)
    if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+' || ch == 'e' || ch == 'E')) return false;
  char *end = nullptr;
  errno = 0;
  *out = std::strtod(t.c_str(), &end);
  // The whole text must have been used: "1e5" passes, while "1-2" stops at the second sign and
  // fails.
  return end != nullptr && *end == 0;
}

double to_double(const Item &a) {
  switch (a.kind) {
    case ItemKind::Int: return static_cast<double>(a.i);
    case ItemKind::Dec:
    case ItemKind::Dbl: return a.d;
    case ItemKind::Bool: return a.b ? 1 : 0;
    default: {
      double d;
      return parse_double(a.kind == ItemKind::Node ? item_string(a) : a.s, &d) ? d : NAN;
    }
  }
}

namespace {

// The shortest text that reads back as d, without an exponent.
std::string plain_decimal(double d) {
  char buf[64];
  // Tries ever more digits until the text reads back as the same double; 17 digits are enough for
  // any finite one. So 0.1 gives "0.1" and not a long tail.
  for (int prec = 1; prec <= 17; prec++) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string t = buf;
  size_t e = t.find_first_of("eE");
  if (e == std::string::npos) return t;
  // Expand the exponent.
  bool neg = t[0] == '-';
  std::string mant = t.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
  int exp = std::atoi(t.c_str() + e + 1);
  std::string digits;
  int point = 0;
  for (char ch : mant) {
    if (ch == '.') point = static_cast<int>(digits.size());
    else digits += ch;
  }
  if (mant.find('.') == std::string::npos) point = static_cast<int>(digits.size());
  // Moves the decimal point by the exponent. 100 is printed as "1e+02": digits "1", point 1 + 2 =
  // 3, so two zeros are added. 1.5e-07 has digits "15" and point 1 - 7 = -6, giving "0.00000015".
  point += exp;
  std::string r;
  if (point <= 0) r = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  else if (point >= static_cast<int>(digits.size())) r = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  else r = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  return neg ? "-" + r : r;
}

}  // namespace

std::string num_text(const Item &a) {
  switch (a.kind) {
    case ItemKind::Int: return std::to_string(a.i);
    case ItemKind::Dec: return plain_decimal(a.d);
    case ItemKind::Dbl: {
      double d = a.d;
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
      if (d == 0) return std::signbit(d) ? "-0" : "0";
      double m = std::fabs(d);
      // Doubles from 0.000001 up to but not including a million are written plainly; others get an
      // exponent, so 1234567 becomes "1.234567E6".
      if (m >= 1e-6 && m < 1e6) return plain_decimal(d);
      // Exponent form: a mantissa with one digit before the point.
      char buf[64];
      for (int prec = 1; prec <= 17; prec++) {
        std::snprintf(buf, sizeof buf, "%.*E", prec - 1, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      std::string t = buf;
      size_t e = t.find('E');
      std::string mant = t.substr(0, e);
      // The mantissa needs a decimal part: 1000000 prints as "1E+06" and becomes "1.0E6". Passing
      // the exponent through atoi drops the plus sign and leading zeros.
      if (mant.find('.') == std::string::npos) mant += ".0";
      return mant + "E" + std::to_string(std::atoi(t.c_str() + e + 1));
    }
    default: return std::string();
  }
}

// Each node gives exactly one value. Comments and processing instructions give strings, other
// nodes untyped text, and this decides whether a later comparison may convert the value to a
// number.
Seq atomise(const Seq &s) {
  Seq r;
  r.reserve(s.size());
  for (const Item &it : s) {
    if (!it.is_node()) {
      r.push_back(it);
      continue;
    }
    DOMNode::NodeType k = it.node->getNodeType();
    std::string v;
    node_string_value(it.node, &v);
    r.push_back(Item::of_str(std::move(v), k == DOMNode::COMMENT_NODE || k == DOMNode::PROCESSING_INSTRUCTION_NODE
                                                ? ItemKind::Str
                                                : ItemKind::Untyped));
  }
  return r;
}

bool ebv(const Expr &e, const Seq &s) {
  if (s.empty()) return false;
  // A sequence that starts with a node is true whatever its length or content, so [b] tests that b
  // exists even if it is empty.
  if (s[0].is_node()) return true;
  if (s.size() > 1) dyn_error(e, "a sequence of more than one value has no truth value");
  const Item &a = s[0];
  switch (a.kind) {
    case ItemKind::Bool: return a.b;
    case ItemKind::Str:
    case ItemKind::Untyped: return !a.s.empty();
    case ItemKind::Int: return a.i != 0;
    default: return a.d != 0 && !std::isnan(a.d);
  }
}

Seq eval(EvalCtx &c, const Expr &e, const Focus &f) {
  switch (e.op) {
    case Op::Comma: {
      Seq r;
      for (const ExprPtr &k : e.kids) {
        Seq s = eval(c, *k, f);
        r.insert(r.end(), std::make_move_iterator(s.begin()), std::make_move_iterator(s.end()));
      }
      return r;
    }
    // The second operand is evaluated only if the first does not settle the answer, so an error in
    // it may not show.
    case Op::Or: return {Item::of_bool(ebv(e, eval(c, *e.kids[0], f)) || ebv(e, eval(c, *e.kids[1], f)))};
    case Op::And: return {Item::of_bool(ebv(e, eval(c, *e.kids[0], f)) && ebv(e, eval(c, *e.kids[1], f)))};
    // True as soon as one pair from the two sides matches: (1,2) = (2,3) holds, and so does (1,2)
    // != (2,3). An empty side gives false.
    case Op::GenCmp: {
      Seq a = atomise(eval(c, *e.kids[0], f)), b = atomise(eval(c, *e.kids[1], f));
      for (const Item &x : a)
        for (const Item &y : b)
          if (compare_atoms(e, e.cmp, x, y, true)) return {Item::of_bool(true)};
      return {Item::of_bool(false)};
    }
    case Op::ValCmp: {
      Item a, b;
      bool ha = one_atom(e, eval(c, *e.kids[0], f), &a), hb = one_atom(e, eval(c, *e.kids[1], f), &b);
      if (!ha || !hb) return {};
      // Value comparison treats untyped text as a string and converts nothing, so an attribute
      // compared by value with a number is an error, whereas the general form converts it.
      if (a.kind == ItemKind::Untyped) a.kind = ItemKind::Str;
      if (b.kind == ItemKind::Untyped) b.kind = ItemKind::Str;
      return {Item::of_bool(compare_atoms(e, e.cmp, a, b, false))};
    }
    case Op::Range: {
      Item a, b;
      bool ha = one_atom(e, eval(c, *e.kids[0], f), &a), hb = one_atom(e, eval(c, *e.kids[1], f), &b);
      if (!ha || !hb) return {};
      if (a.kind == ItemKind::Untyped) a = untyped_as_double(e, a);
      if (b.kind == ItemKind::Untyped) b = untyped_as_double(e, b);
      auto as_int = [&](const Item &x) -> int64_t {
        if (x.kind == ItemKind::Int) return x.i;
        double d = to_double(x);
        if (!x.is_numeric() || d != std::trunc(d)) dyn_error(e, "\"to\" needs integers");
        return static_cast<int64_t>(d);
      };
      int64_t lo = as_int(a), hi = as_int(b);
      if (hi >= lo && hi - lo >= 10000000) dyn_error(e, "the range is too long");
      Seq r;
      for (int64_t v = lo; v <= hi; v++) r.push_back(Item::of_int(v));
      return r;
    }
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::IDiv: case Op::Mod: {
      Item a, b;
      bool ha = one_atom(e, eval(c, *e.kids[0], f), &a), hb = one_atom(e, eval(c, *e.kids[1], f), &b);
      if (!ha || !hb) return {};
      return {arith(e, e.op, std::move(a), std::move(b))};
    }
    case Op::Neg: {
      Item a;
      if (!one_atom(e, eval(c, *e.kids[0], f), &a)) return {};
      if (a.kind == ItemKind::Untyped) a = untyped_as_double(e, a);
      if (!a.is_numeric()) dyn_error(e, "arithmetic needs numbers");
      // The smallest int64_t has no positive counterpart, so it is negated as a double and becomes
      // a Dec.
      if (a.kind == ItemKind::Int && a.i != INT64_MIN) a.i = -a.i;
      else if (a.kind == ItemKind::Int) a = Item::of_num(-static_cast<double>(a.i), ItemKind::Dec);
      else a.d = -a.d;
      return {a};
    }
    case Op::Union: {
      Seq a = eval(c, *e.kids[0], f), b = eval(c, *e.kids[1], f);
      a.insert(a.end(), b.begin(), b.end());
      for (const Item &it : a)
        if (!it.is_node()) dyn_error(e, "a union takes nodes only");
      sort_nodes(c, &a);
      return a;
    }
    case Op::If: return ebv(e, eval(c, *e.kids[0], f)) ? eval(c, *e.kids[1], f) : eval(c, *e.kids[2], f);
    case Op::Some:
    case Op::Every: {
      const bool some = e.op == Op::Some;
      const size_t nv = e.vars.size();
      const size_t base = c.vars.size();
      // Odometer over the bindings; a later binding may use an earlier one.
      std::vector<Seq> doms(nv);
      std::vector<size_t> idx(nv, 0);
      // The answer when nothing stops the loop: over an empty sequence "some" is false and "every"
      // is true.
      bool result = !some;
      size_t level = 0;
      struct Restore {
        EvalCtx &c;
        size_t n;
        // Runs on normal exit and when an error is thrown, so the bindings of this quantifier do
        // not remain visible to the expressions around it.
        ~Restore() { c.vars.resize(n); }
      } restore{c, base};
      doms[0] = eval(c, *e.kids[0], f);
      for (;;) {
        if (idx[level] >= doms[level].size()) {
          if (level == 0) break;
          // This level has run out: drop the binding of the level above as well and move that one
          // to its next value.
          c.vars.resize(base + level - 1);
          level--;
          idx[level]++;
          continue;
        }
        c.vars.resize(base + level);
        c.vars.emplace_back(e.vars[level], doms[level][idx[level]]);
        if (level + 1 < nv) {
          level++;
          // The domain is evaluated anew for each value of the outer variables, since it may refer
          // to them, as in $x in //a, $y in $x/b.
          doms[level] = eval(c, *e.kids[level], f);
          idx[level] = 0;
          continue;
        }
        bool sat = ebv(e, eval(c, *e.kids[nv], f));
        if (some && sat) { result = true; break; }
        if (!some && !sat) { result = false; break; }
        idx[level]++;
      }
      return {Item::of_bool(result)};
    }
    case Op::Path: return eval_path(c, e, f);
    case Op::Step:
      if (f.item == nullptr) dyn_error(e, "a step has no context item");
      return eval_step(c, e, *f.item);
    // Predicates here count over the whole sequence, unlike those of a step, which count per
    // context node: (//a)[1] gives at most one node.
    case Op::Filter: {
      Seq s = eval(c, *e.kids[0], f);
      return apply_preds(c, e.preds, std::move(s));
    }
    case Op::Literal: return {e.lit};
    case Op::Var:
      for (size_t i = c.vars.size(); i-- > 0;)
        if (c.vars[i].first == e.name) return {c.vars[i].second};
      throw XPathError{91, e.off, "undeclared variable $" + e.name};
    case Op::Dot:
      if (f.item == nullptr) dyn_error(e, "there is no context item");
      return {*f.item};
    case Op::Call: return fn_call(c, e, f);
  }
  dyn_error(e, "bad expression");
}

// Each call starts with no variables and no node numbering. Node items in the result point into
// the caller's document, so it must outlive them.
Seq xpath_eval(const Expr &e, const XNode *ctx) {
  EvalCtx c;
  Item it;
  Focus f;
  if (ctx != nullptr) {
    it = Item::of_node(ctx);
    f = Focus{&it, 1, 1};
  }
  return eval(c, e, f);
}

void item_text(const Item &it, std::string *out) {
  switch (it.kind) {
    case ItemKind::Node: node_serialise(it.node, out); return;
    case ItemKind::Str:
    case ItemKind::Untyped: *out += it.s; return;
    case ItemKind::Bool: *out += it.b ? "true" : "false"; return;
    default: *out += num_text(it); return;
  }
}

std::string item_string(const Item &it) {
  if (it.is_node()) {
    std::string s;
    node_string_value(it.node, &s);
    return s;
  }
  std::string s;
  item_text(it, &s);
  return s;
}

}  // namespace xmlx
