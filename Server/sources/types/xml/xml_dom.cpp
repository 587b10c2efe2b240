// Text helpers over the Xerces-C DOM: UTF-16 and UTF-8 conversion, string
// values and the markup of nodes. Every walk keeps its own stack, so a deep
// document never deepens the thread's stack.
#include <cstring>
#include <utility>
#include <vector>

#include "types/xml/xml_xpath.h"

using namespace xercesc;

namespace xmlx {

// Takes a count rather than a terminator, so a zero unit inside the range is converted like any
// other. Output is appended, so earlier content of out stays.
void u16_to_utf8(const XMLCh *s, size_t n, std::string *out) {
  for (size_t i = 0; i < n; i++) {
    uint32_t c = s[i];
    // Only a high surrogate directly followed by a low one is joined; an unpaired one falls
    // through and is written as a three-byte sequence. For the pair D83D DE00, c becomes 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the extra i++ skips the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
      i++;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: 0x20AC gives E2 82 AC.
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void u16_to_utf8(const XMLCh *s, std::string *out) {
  // Null appends nothing, so callers can pass a node's value without testing it first.
  if (s == nullptr) return;
  size_t n = 0;
  while (s[n]) n++;
  u16_to_utf8(s, n, out);
}

std::u16string utf8_to_u16(const char *s, size_t n) {
  std::u16string r;
  // n units are enough: sequences of one to three bytes yield one unit and four bytes yield two.
  r.reserve(n);
  const auto *u = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n;) {
    uint32_t c = u[i];
    // The lead byte's top bits give the length. A byte that fits no pattern, such as a stray
    // continuation byte, counts as length 1 and becomes the unit of the same value.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the buffer is taken byte by byte, which keeps the reads of
    // u[i + 1] to u[i + 3] below inside n.
    if (i + len > n) len = 1;
    if (len == 2) c = ((c & 0x1F) << 6) | (u[i + 1] & 0x3F);
    else if (len == 3) c = ((c & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F);
    else if (len == 4) c = ((c & 0x07) << 18) | ((u[i + 1] & 0x3F) << 12) | ((u[i + 2] & 0x3F) << 6) | (u[i + 3] & 0x3F);
    i += len;
    if (c >= 0x10000) {
      c -= 0x10000;
      // The reverse of the joining in u16_to_utf8: 0x1F600 less 0x10000 is 0xF600, giving D83D and
      // DE00.
      r.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(c));
    }
  }
  return r;
}

// When n is itself a leaf its value is taken whatever with_cdata says; the flag only decides
// whether CDATA sections found below n count.
void node_string_value(const XNode *n, std::string *out, bool with_cdata) {
  if (n == nullptr) return;
  switch (n->getNodeType()) {
    case DOMNode::TEXT_NODE:
    case DOMNode::CDATA_SECTION_NODE:
    case DOMNode::ATTRIBUTE_NODE:
    case DOMNode::COMMENT_NODE:
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
      u16_to_utf8(n->getNodeValue(), out);
      return;
    default:
      break;
  }
  // Pre-order over the descendants: first child, else next sibling, else
  // the next sibling of the nearest ancestor below n.
  const XNode *c = n->getFirstChild();
  while (c != nullptr) {
    DOMNode::NodeType t = c->getNodeType();
    if (t == DOMNode::TEXT_NODE || (with_cdata && t == DOMNode::CDATA_SECTION_NODE)) u16_to_utf8(c->getNodeValue(), out);
    // Only elements are entered, so comments and instructions below n add nothing.
    if (t == DOMNode::ELEMENT_NODE && c->getFirstChild() != nullptr) {
      c = c->getFirstChild();
      continue;
    }
    while (c != nullptr && c != n && c->getNextSibling() == nullptr) c = c->getParentNode();
    // Climbing back to n means its subtree is finished; going on to a sibling from here would take
    // in text outside n.
    if (c == nullptr || c == n) break;
    c = c->getNextSibling();
  }
}

namespace {

// Testing single bytes after the conversion is sound because every byte of a multi-byte UTF-8
// sequence is 0x80 or above and cannot equal one of these ASCII characters.
void escape(const XMLCh *s, std::string *out, bool attr) {
  std::string raw;
  u16_to_utf8(s, &raw);
  for (char ch : raw) {
    switch (ch) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"':
        if (attr) *out += "&quot;";
        else *out += ch;
        break;
      default: *out += ch;
    }
  }
}

const XMLCh kXmlnsUri[] = u"http://www.w3.org/2000/xmlns/";
const XMLCh kXmlns[] = u"xmlns";

bool is_ns_decl(const DOMNode *a) {
  const XMLCh *uri = a->getNamespaceURI();
  // Prefixed declarations are recognised by this namespace; the name test below also accepts a
  // plain xmlns attribute that carries no namespace URI.
  if (uri != nullptr && XMLString::equals(uri, kXmlnsUri)) return true;
  return XMLString::equals(a->getNodeName(), kXmlns);
}

void put_attr(const DOMNode *a, std::string *out) {
  *out += ' ';
  u16_to_utf8(a->getNodeName(), out);
  *out += "=\"";
  escape(a->getNodeValue(), out, true);
  *out += '"';
}

// The start tag of e; on the top element the namespace declarations in
// scope that e does not carry itself come first, then e's own attributes.
void start_tag(const DOMElement *e, bool top, std::string *out) {
  *out += '<';
  u16_to_utf8(e->getNodeName(), out);
  DOMNamedNodeMap *attrs = e->getAttributes();
  XMLSize_t na = attrs ? attrs->getLength() : 0;
  if (top) {
    // Names already declared, starting with e's own. The walk goes from the nearest ancestor
    // outwards, so the first declaration met for a prefix wins, as XML scoping requires: with p
    // bound to 1 on the grandparent and to 2 on the parent, only 2 is written.
    std::vector<std::u16string> seen;
    for (XMLSize_t i = 0; i < na; i++) {
      DOMNode *a = attrs->item(i);
      if (is_ns_decl(a)) seen.emplace_back(a->getNodeName());
    }
    for (const DOMNode *p = e->getParentNode(); p != nullptr && p->getNodeType() == DOMNode::ELEMENT_NODE;
         p = p->getParentNode()) {
      DOMNamedNodeMap *pa = p->getAttributes();
      XMLSize_t pn = pa ? pa->getLength() : 0;
      for (XMLSize_t i = 0; i < pn; i++) {
        DOMNode *a = pa->item(i);
        if (!is_ns_decl(a)) continue;
        std::u16string nm(a->getNodeName());
        bool dup = false;
        for (const auto &x : seen) dup = dup || x == nm;
        if (dup) continue;
        // Recorded before the empty-value test, so that an inner xmlns="" still hides a default
        // namespace declared further out.
        seen.push_back(nm);
        // A default namespace undeclared is not repeated.
        if (nm == u"xmlns" && (a->getNodeValue() == nullptr || a->getNodeValue()[0] == 0)) continue;
        put_attr(a, out);
      }
    }
  }
  for (XMLSize_t i = 0; i < na; i++) put_attr(attrs->item(i), out);
}

}  // namespace

// A node selected on its own gives its bare value if it is an attribute, text or CDATA section,
// with no escaping; the same text inside an element is escaped by the walk below.
void node_serialise(const XNode *n, std::string *out) {
  if (n == nullptr) return;
  switch (n->getNodeType()) {
    case DOMNode::ATTRIBUTE_NODE:
    case DOMNode::TEXT_NODE:
    case DOMNode::CDATA_SECTION_NODE:
      u16_to_utf8(n->getNodeValue(), out);
      return;
    case DOMNode::COMMENT_NODE:
      *out += "<!--";
      u16_to_utf8(n->getNodeValue(), out);
      *out += "-->";
      return;
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
      *out += "<?";
      u16_to_utf8(n->getNodeName(), out);
      if (n->getNodeValue() && n->getNodeValue()[0]) {
        *out += ' ';
        u16_to_utf8(n->getNodeValue(), out);
      }
      *out += "?>";
      return;
    case DOMNode::ELEMENT_NODE:
    case DOMNode::DOCUMENT_NODE:
    case DOMNode::DOCUMENT_FRAGMENT_NODE:
      break;
    default:
      return;
  }
  // Each stack entry is an element whose start tag is written; its end tag
  // follows when the walk leaves it.
  std::vector<const XNode *> open;
  const XNode *c = n;
  // True only for the first node visited: elements further down inherit the declarations written
  // on it and need no repeats.
  bool top = true;
  for (;;) {
    bool descend = false;
    DOMNode::NodeType t = c->getNodeType();
    if (t == DOMNode::ELEMENT_NODE) {
      start_tag(static_cast<const DOMElement *>(c), top, out);
      if (c->getFirstChild() == nullptr) {
        *out += "/>";
      } else {
        *out += '>';
        descend = true;
      }
    } else if (t == DOMNode::DOCUMENT_NODE || t == DOMNode::DOCUMENT_FRAGMENT_NODE) {
      descend = c->getFirstChild() != nullptr;
    } else if (t == DOMNode::TEXT_NODE || t == DOMNode::CDATA_SECTION_NODE) {
      // A CDATA section is written as ordinary escaped text without its delimiters, so its
      // characters survive but not its form.
      escape(c->getNodeValue(), out, false);
    } else if (t == DOMNode::COMMENT_NODE || t == DOMNode::PROCESSING_INSTRUCTION_NODE) {
      // Recursion stops after one level, since these two node types return from the switch above.
      node_serialise(c, out);
    }
    top = false;
    if (descend) {
      // Pushed only when there are children, so an element closed with "/>" never gets an end tag,
      // and any node reached below n has its parent on top of the stack.
      open.push_back(c);
      c = c->getFirstChild();
      continue;
    }
    // A childless n ends here, before its siblings are looked at.
    if (c == n) return;
    // Leave finished elements.
    while (c->getNextSibling() == nullptr) {
      // The stack cannot be empty here: c is not n, so its parent was pushed. Document and
      // fragment nodes are popped too but write no end tag.
      c = open.back();
      open.pop_back();
      if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
        *out += "</";
        u16_to_utf8(c->getNodeName(), out);
        *out += '>';
      }
      if (c == n) return;
    }
    c = c->getNextSibling();
  }
}

}  // namespace xmlx
