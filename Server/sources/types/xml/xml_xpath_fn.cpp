// The core functions of the path language: strings, numbers, booleans,
// sequences and node names. Functions that would open a document, a
// collection or a text resource are refused at compilation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "types/xml/xml_xpath_int.h"

using namespace xercesc;

namespace xmlx {

namespace {

// These values are what fn_lookup returns and Expr::fn stores. They start at 0, so they never
// collide with its -1 and -2. A new function needs a value here, a row in kFns and a case in
// fn_call.
enum Fn {
  F_STRING, F_DATA, F_COUNT, F_SUM, F_AVG, F_MIN, F_MAX, F_POSITION, F_LAST, F_NAME, F_LOCAL_NAME,
  F_NAMESPACE_URI, F_CONCAT, F_CONTAINS, F_STARTS_WITH, F_ENDS_WITH, F_SUBSTRING, F_SUBSTRING_BEFORE,
  F_SUBSTRING_AFTER, F_STRING_LENGTH, F_NORMALIZE_SPACE, F_TRANSLATE, F_UPPER_CASE, F_LOWER_CASE,
  F_STRING_JOIN, F_NOT, F_TRUE, F_FALSE, F_BOOLEAN, F_NUMBER, F_FLOOR, F_CEILING, F_ROUND, F_ABS, F_EMPTY,
  F_EXISTS, F_DISTINCT_VALUES, F_REVERSE, F_ROOT
};

struct FnDef {
  const char *name;
  int min_args, max_args;  // max -1: any number
  Fn fn;
};

// The argument bounds here are what lets fn_call index a[0], a[1] or a[2] without a check. A row
// with a minimum of 0 needs a case that tests n or falls back to the context item.
const FnDef kFns[] = {
    {"string", 0, 1, F_STRING}, {"data", 1, 1, F_DATA}, {"count", 1, 1, F_COUNT}, {"sum", 1, 2, F_SUM},
    {"avg", 1, 1, F_AVG}, {"min", 1, 1, F_MIN}, {"max", 1, 1, F_MAX}, {"position", 0, 0, F_POSITION},
    {"last", 0, 0, F_LAST}, {"name", 0, 1, F_NAME}, {"local-name", 0, 1, F_LOCAL_NAME},
    {"namespace-uri", 0, 1, F_NAMESPACE_URI}, {"concat", 2, -1, F_CONCAT}, {"contains", 2, 2, F_CONTAINS},
    {"starts-with", 2, 2, F_STARTS_WITH}, {"ends-with", 2, 2, F_ENDS_WITH}, {"substring", 2, 3, F_SUBSTRING},
    {"substring-before", 2, 2, F_SUBSTRING_BEFORE}, {"substring-after", 2, 2, F_SUBSTRING_AFTER},
    {"string-length", 0, 1, F_STRING_LENGTH}, {"normalize-space", 0, 1, F_NORMALIZE_SPACE},
    {"translate", 3, 3, F_TRANSLATE}, {"upper-case", 1, 1, F_UPPER_CASE}, {"lower-case", 1, 1, F_LOWER_CASE},
    {"string-join", 2, 2, F_STRING_JOIN}, {"not", 1, 1, F_NOT}, {"true", 0, 0, F_TRUE}, {"false", 0, 0, F_FALSE},
    {"boolean", 1, 1, F_BOOLEAN}, {"number", 0, 1, F_NUMBER}, {"floor", 1, 1, F_FLOOR},
    {"ceiling", 1, 1, F_CEILING}, {"round", 1, 1, F_ROUND}, {"abs", 1, 1, F_ABS}, {"empty", 1, 1, F_EMPTY},
    {"exists", 1, 1, F_EXISTS}, {"distinct-values", 1, 1, F_DISTINCT_VALUES}, {"reverse", 1, 1, F_REVERSE},
    {"root", 0, 1, F_ROOT},
};

// The nullptr at the end stops the loop in fn_lookup and has to stay last.
const char *const kResourceFns[] = {"doc", "doc-available", "collection", "unparsed-text", "unparsed-text-available",
                                    "unparsed-text-lines", "document", nullptr};

// Code points of UTF-8 text.
std::vector<std::string> chars(const std::string &s) {
  std::vector<std::string> r;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
    // matches no pattern and counts as one character.
    size_t l = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte. The length is at least 1,
    // so the loop always advances, and joining the pieces gives back the input.
    if (i + l > s.size()) l = 1;
    r.emplace_back(s, i, l);
    i += l;
  }
  return r;
}

// The string of an optional single-item argument (empty for the empty
// sequence).
std::string str_arg(const Expr &e, const Seq &s) {
  Seq a = atomise(s);
  if (a.empty()) return std::string();
  if (a.size() > 1) dyn_error(e, "an argument holds more than one value where one is expected");
  std::string r;
  item_text(a[0], &r);
  return r;
}

// Returns false for the empty sequence and leaves out untouched, so callers must test the result
// before reading the item. Only an Untyped value is converted from text; any other value that is
// not numeric is an error.
bool num_arg(const Expr &e, const Seq &s, Item *out) {
  Seq a = atomise(s);
  if (a.empty()) return false;
  if (a.size() > 1) dyn_error(e, "an argument holds more than one value where one is expected");
  Item it = a[0];
  if (it.kind == ItemKind::Untyped) {
    double d;
    if (!parse_double(it.s, &d)) dyn_error(e, "\"" + it.s + "\" is not a number");
    it = Item::of_num(d, ItemKind::Dbl);
  }
  if (!it.is_numeric()) dyn_error(e, "the argument is not a number");
  *out = it;
  return true;
}

// The result is null exactly when the sequence is empty, which is not an error here. Several
// items, or one that is not a node, are.
const XNode *node_arg(const Expr &e, const Seq &s, bool *empty) {
  *empty = s.empty();
  if (s.empty()) return nullptr;
  if (s.size() > 1 || !s[0].is_node()) dyn_error(e, "the argument is not a single node");
  return s[0].node;
}

// Applies the rule of num_arg to one member of a sequence: Untyped text becomes a Dbl, numbers
// keep their kind, the rest is an error.
Item numeric_of(const Expr &e, const Item &x) {
  if (x.kind == ItemKind::Untyped) {
    double d;
    if (!parse_double(x.s, &d)) dyn_error(e, "\"" + x.s + "\" is not a number");
    return Item::of_num(d, ItemKind::Dbl);
  }
  if (!x.is_numeric()) dyn_error(e, "the values are not numbers");
  return x;
}

}  // namespace

// Resource names are tested first and without regard to argc, so they give -2 even with a wrong
// number of arguments. A known name with a wrong number of arguments gives -1, just like an
// unknown name.
int fn_lookup(const std::string &name, size_t argc) {
  for (int i = 0; kResourceFns[i]; i++)
    if (name == kResourceFns[i]) return -2;
  for (const FnDef &d : kFns)
    if (name == d.name && static_cast<int>(argc) >= d.min_args && (d.max_args < 0 || static_cast<int>(argc) <= d.max_args))
      return d.fn;
  return -1;
}

// Evaluates every argument in the caller's focus, left to right, before choosing the function. No
// argument is lazy: an error in the second argument of sum is raised even when the first is not
// empty. The number in e.fn must come from fn_lookup for the same argument count.
Seq fn_call(EvalCtx &c, const Expr &e, const Focus &f) {
  std::vector<Seq> a;
  a.reserve(e.kids.size());
  for (const ExprPtr &k : e.kids) a.push_back(eval(c, *k, f));
  const size_t n = a.size();
  // Stands in for an omitted argument. A focus without an item is an error, not an empty sequence.
  auto ctx_seq = [&]() -> Seq {
    if (f.item == nullptr) dyn_error(e, "there is no context item");
    return Seq{*f.item};
  };
  // An index past the given arguments means the context item, which is how a function with an
  // optional string argument gets its default.
  auto str_of = [&](size_t i) { return str_arg(e, i < n ? a[i] : ctx_seq()); };
  switch (static_cast<Fn>(e.fn)) {
    case F_STRING: {
      Seq s = n ? a[0] : ctx_seq();
      if (s.empty()) return {Item::of_str("")};
      if (s.size() > 1) dyn_error(e, "string() of more than one item");
      return {Item::of_str(item_string(s[0]))};
    }
    case F_DATA: return atomise(a[0]);
    // Counts the items as they are, without atomising them.
    case F_COUNT: return {Item::of_int(static_cast<int64_t>(a[0].size()))};
    case F_SUM:
    case F_AVG: {
      Seq s = atomise(a[0]);
      if (s.empty()) {
        if (e.fn == F_AVG) return {};
        // The optional second argument is the value for an empty sum and is returned as it stands.
        // Without it the result is the integer 0.
        return n > 1 ? a[1] : Seq{Item::of_int(0)};
      }
      Item acc = numeric_of(e, s[0]);
      for (size_t i = 1; i < s.size(); i++) {
        Item x = numeric_of(e, s[i]);
        int64_t r;
        // Integers are added exactly as long as the total fits in 64 bits. On overflow acc.i still
        // holds the old total, so the branch below can redo this addition in floating point. From
        // then on acc is no longer Int and the remaining values are added as doubles.
        if (acc.kind == ItemKind::Int && x.kind == ItemKind::Int && !__builtin_add_overflow(acc.i, x.i, &r)) {
          acc.i = r;
        } else {
          ItemKind k = (acc.kind == ItemKind::Dbl || x.kind == ItemKind::Dbl) ? ItemKind::Dbl : ItemKind::Dec;
          acc = Item::of_num(to_double(acc) + to_double(x), k);
        }
      }
      if (e.fn == F_SUM) return {acc};
      // An average is never an Int: 1 and 2 add up to the Int 3 and give the Dec 1.5. The division
      // is by at least 1, since the empty sequence has returned above.
      ItemKind k = acc.kind == ItemKind::Dbl ? ItemKind::Dbl : ItemKind::Dec;
      return {Item::of_num(to_double(acc) / static_cast<double>(s.size()), k)};
    }
    case F_MIN:
    case F_MAX: {
      Seq s = atomise(a[0]);
      if (s.empty()) return {};
      // The first value decides how all are compared. Str values compare as text, where "10" is
      // less than "9"; otherwise each value must be a number, so Untyped 10 and 9 give a minimum
      // of 9.
      bool strings = s[0].kind == ItemKind::Str;
      Item best;
      for (size_t i = 0; i < s.size(); i++) {
        Item x = s[i];
        if (strings) {
          if (x.kind != ItemKind::Str) dyn_error(e, "min and max need values of one type");
        } else {
          x = numeric_of(e, x);
        }
        bool better;
        if (i == 0) better = true;
        else if (strings) better = e.fn == F_MIN ? x.s < best.s : x.s > best.s;
        else better = e.fn == F_MIN ? to_double(x) < to_double(best) : to_double(x) > to_double(best);
        // Comparisons with NaN are false, so without this line a NaN after the first value would
        // be passed over. One NaN makes the whole result NaN.
        if (!strings && std::isnan(to_double(x))) return {Item::of_num(NAN, ItemKind::Dbl)};
        if (better) best = x;
      }
      return {best};
    }
    case F_POSITION:
      if (f.item == nullptr) dyn_error(e, "there is no context item");
      return {Item::of_int(static_cast<int64_t>(f.pos))};
    case F_LAST:
      if (f.item == nullptr) dyn_error(e, "there is no context item");
      return {Item::of_int(static_cast<int64_t>(f.size))};
    case F_NAME:
    case F_LOCAL_NAME:
    case F_NAMESPACE_URI: {
      bool empty;
      const XNode *x = node_arg(e, n ? a[0] : ctx_seq(), &empty);
      std::string r;
      if (x != nullptr) {
        DOMNode::NodeType k = x->getNodeType();
        // Other kinds of node, such as text, comments and documents, give the empty string, and so
        // does an empty argument.
        bool named = k == DOMNode::ELEMENT_NODE || k == DOMNode::ATTRIBUTE_NODE || k == DOMNode::PROCESSING_INSTRUCTION_NODE;
        if (named) {
          // Xerces returns a null local name for nodes created without namespace support, hence
          // the fallback to the node name for local-name.
          if (e.fn == F_NAME) u16_to_utf8(x->getNodeName(), &r);
          else if (e.fn == F_LOCAL_NAME) u16_to_utf8(x->getLocalName() ? x->getLocalName() : x->getNodeName(), &r);
          else u16_to_utf8(x->getNamespaceURI(), &r);
        }
      }
      return {Item::of_str(r)};
    }
    case F_CONCAT: {
      std::string r;
      for (size_t i = 0; i < n; i++) r += str_arg(e, a[i]);
      return {Item::of_str(r)};
    }
    case F_CONTAINS: return {Item::of_bool(str_of(0).find(str_of(1)) != std::string::npos)};
    case F_STARTS_WITH: return {Item::of_bool(str_of(0).compare(0, str_of(1).size(), str_of(1)) == 0)};
    case F_ENDS_WITH: {
      std::string s = str_of(0), t = str_of(1);
      // The size test must come first, because the unsigned subtraction would wrap when t is
      // longer than s.
      return {Item::of_bool(s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0)};
    }
    case F_SUBSTRING: {
      std::vector<std::string> cs = chars(str_of(0));
      Item st, ln;
      if (!num_arg(e, a[1], &st)) return {Item::of_str("")};
      // Positions count characters from 1, and the range runs from start up to but not including
      // end. For "12345" with 1.5 and 2.6, start is 2 and end is 2 + 3 = 5, giving "234". A start
      // of 0 with length 3 gives only positions 1 and 2. A NaN fails both comparisons and selects
      // nothing.
      double start = std::round(to_double(st));
      double end = INFINITY;
      if (n > 2) {
        if (!num_arg(e, a[2], &ln)) return {Item::of_str("")};
        end = start + std::round(to_double(ln));
      }
      std::string r;
      for (size_t i = 0; i < cs.size(); i++) {
        double p = static_cast<double>(i + 1);
        if (p >= start && p < end) r += cs[i];
      }
      return {Item::of_str(r)};
    }
    case F_SUBSTRING_BEFORE:
    case F_SUBSTRING_AFTER: {
      std::string s = str_of(0), t = str_of(1);
      // The first match counts: "a=b=c" split at "=" gives "a" before and "b=c" after. An empty t
      // matches at 0, so before is empty and after is all of s.
      size_t p = s.find(t);
      if (p == std::string::npos) return {Item::of_str("")};
      return {Item::of_str(e.fn == F_SUBSTRING_BEFORE ? s.substr(0, p) : s.substr(p + t.size()))};
    }
    case F_STRING_LENGTH: {
      std::string s = n ? str_arg(e, a[0]) : item_string(ctx_seq()[0]);
      return {Item::of_int(static_cast<int64_t>(chars(s).size()))};
    }
    case F_NORMALIZE_SPACE: {
      std::string s = n ? str_arg(e, a[0]) : item_string(ctx_seq()[0]), r;
      bool blank = false;
      for (char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
          blank = true;
          continue;
        }
        // A run of blanks is only remembered, and written as one space when another character
        // follows. Leading blanks are dropped because r is still empty, trailing ones because
        // nothing follows.
        if (blank && !r.empty()) r += ' ';
        blank = false;
        r += ch;
      }
      return {Item::of_str(r)};
    }
    case F_TRANSLATE: {
      std::vector<std::string> s = chars(str_of(0)), from = chars(str_of(1)), to = chars(str_of(2));
      std::string r;
      for (const std::string &ch : s) {
        size_t k = 0;
        while (k < from.size() && from[k] != ch) k++;
        // Characters not in from are kept, and those without a partner in to are dropped. With
        // from "abc" and to "AB", "bar" becomes "BAr" and "c" vanishes. If from repeats a
        // character, its first place counts.
        if (k == from.size()) r += ch;
        else if (k < to.size()) r += to[k];
      }
      return {Item::of_str(r)};
    }
    case F_UPPER_CASE:
    case F_LOWER_CASE: {
      std::string s = str_of(0);
      for (char &ch : s) {
        // Only ASCII letters change. The bytes of longer UTF-8 characters lie outside these
        // ranges, so working byte by byte does not damage them.
        if (e.fn == F_UPPER_CASE && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        if (e.fn == F_LOWER_CASE && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      return {Item::of_str(s)};
    }
    case F_STRING_JOIN: {
      Seq s = atomise(a[0]);
      std::string sep = str_of(1), r;
      for (size_t i = 0; i < s.size(); i++) {
        if (i) r += sep;
        item_text(s[i], &r);
      }
      return {Item::of_str(r)};
    }
    case F_NOT: return {Item::of_bool(!ebv(e, a[0]))};
    case F_TRUE: return {Item::of_bool(true)};
    case F_FALSE: return {Item::of_bool(false)};
    case F_BOOLEAN: return {Item::of_bool(ebv(e, a[0]))};
    case F_NUMBER: {
      Seq s = atomise(n ? a[0] : ctx_seq());
      // Unlike num_arg, an empty or longer sequence gives NaN here and not an error.
      if (s.size() != 1) return {Item::of_num(NAN, ItemKind::Dbl)};
      if (s[0].kind == ItemKind::Bool) return {Item::of_num(s[0].b ? 1 : 0, ItemKind::Dbl)};
      return {Item::of_num(to_double(s[0]), ItemKind::Dbl)};
    }
    case F_FLOOR:
    case F_CEILING:
    case F_ROUND:
    case F_ABS: {
      Item x;
      if (!num_arg(e, a[0], &x)) return {};
      // An Int is already whole, so only abs can change it, and it never passes through a double,
      // which could lose digits.
      if (x.kind == ItemKind::Int) {
        if (e.fn == F_ABS && x.i < 0 && x.i != INT64_MIN) x.i = -x.i;
        return {x};
      }
      double d = x.d;
      if (e.fn == F_FLOOR) d = std::floor(d);
      else if (e.fn == F_CEILING) d = std::ceil(d);
      else if (e.fn == F_ROUND) d = std::floor(d + 0.5);
      else d = std::fabs(d);
      x.d = d;
      return {x};
    }
    case F_EMPTY: return {Item::of_bool(a[0].empty())};
    case F_EXISTS: return {Item::of_bool(!a[0].empty())};
    case F_DISTINCT_VALUES: {
      // Keeps the first of equal values, in input order. Numbers compare by value across kinds,
      // Str and Untyped by their text. Values of different families are never equal, so the Str
      // "1" and the number 1 both stay. Each value is compared with those kept so far, so the cost
      // grows with the square of the distinct values.
      Seq s = atomise(a[0]), r;
      for (const Item &x : s) {
        bool dup = false;
        for (const Item &y : r) {
          if (x.is_numeric() && y.is_numeric()) dup = to_double(x) == to_double(y);
          else if ((x.kind == ItemKind::Str || x.kind == ItemKind::Untyped) && (y.kind == ItemKind::Str || y.kind == ItemKind::Untyped)) dup = x.s == y.s;
          else if (x.kind == ItemKind::Bool && y.kind == ItemKind::Bool) dup = x.b == y.b;
          if (dup) break;
        }
        if (!dup) r.push_back(x);
      }
      return r;
    }
    case F_REVERSE: {
      // Reverses a copy of the items without atomising, so nodes stay nodes.
      Seq s = a[0];
      std::reverse(s.begin(), s.end());
      return s;
    }
    case F_ROOT: {
      bool empty;
      const XNode *x = node_arg(e, n ? a[0] : ctx_seq(), &empty);
      if (x == nullptr) return {};
      for (;;) {
        // In the DOM an attribute has no parent node, so the climb has to go through its owner
        // element. It ends at the topmost node, which need not be a document if the tree is
        // detached.
        const XNode *p = x->getNodeType() == DOMNode::ATTRIBUTE_NODE ? static_cast<const DOMAttr *>(x)->getOwnerElement()
                                                                    : x->getParentNode();
        if (p == nullptr) break;
        x = p;
      }
      return {Item::of_node(x)};
    }
  }
  // Each case above returns or raises an error, so this is reached only when e.fn is not a value
  // of Fn.
  dyn_error(e, "unknown function");
}

}  // namespace xmlx
