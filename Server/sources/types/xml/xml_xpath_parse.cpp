// The compiler of the path language: a recursive-descent reader of UTF-8
// path text into the expression tree, with the byte offset of every error.
#include <cstdlib>
#include <cstring>

#include "types/xml/xml_xpath_int.h"

namespace xmlx {

void ExprDeleter::operator()(Expr *e) const { delete e; }

namespace {

// The limit counts live Depth guards, not brackets. One pair of parentheses passes through step,
// expr, single and unary, so it costs four. A literal inside 49 pairs holds 200 guards and passes,
// while a 50th pair fails.
constexpr int kMaxNesting = 200;

// Every byte from 0x80 up counts as a name character, so multi-byte UTF-8 names are taken whole
// without being decoded. The parameter must be unsigned: as a signed char such a byte would be
// negative and fail the test.
bool name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
// Since "-" belongs to names, "a-b" is one name and a subtraction of two names needs a blank
// before the minus. The colon is left out, so prefix and local part are measured separately.
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

ExprPtr mk(Op op, size_t off) {
  ExprPtr e(new Expr);
  e->op = op;
  e->off = off;
  return e;
}

// Each grammar method starts at the cursor, leaves it behind what it read and returns an owned
// subtree. The levels call each other from loosest to tightest binding: expr, single, or, and,
// comparison, range, additive, multiplicative, union, unary, path, step. The text is borrowed and
// bounded by its length, so it must outlive the parser but needs no terminating zero.
class Parser {
 public:
  Parser(const char *t, size_t n) : s_(t), n_(n) {}

  // A complete expression must use up the whole text. For "1 2" the tree for 1 is built, then the
  // leftover 2 is reported at offset 2.
  ExprPtr run() {
    ExprPtr e = expr();
    ws();
    if (p_ < n_) fail("unexpected text");
    return e;
  }

 private:
  const char *s_;
  size_t n_;
  // Byte offset of the next unread character. The error helpers report this value, so code that
  // wants an error to point further back resets it before failing.
  size_t p_ = 0;
  int depth_ = 0;

  [[noreturn]] void fail(const std::string &why, int code = 91) { throw XPathError{code, p_, why}; }
  [[noreturn]] void unsupported(const std::string &what) { throw XPathError{245, p_, what + " is not supported"}; }

  // Counts recursion for as long as the guard lives, so every return path and every exception
  // below it lowers the count again. Without the limit, deeply nested input could exhaust the call
  // stack.
  struct Depth {
    Parser &p;
    explicit Depth(Parser &x) : p(x) {
      if (++p.depth_ > kMaxNesting) p.fail("expression nested too deeply");
    }
    ~Depth() { --p.depth_; }
  };

  // Blanks and (: comments :), which nest.
  void ws() {
    // Blanks and comments may alternate, so the scan starts over after each comment and ends when
    // neither is found.
    for (;;) {
      while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) p_++;
      if (p_ + 1 < n_ && s_[p_] == '(' && s_[p_ + 1] == ':') {
        size_t start = p_;
        int level = 0;
        while (p_ + 1 < n_) {
          // The opening mark itself raises the level to 1. "(: a (: b :) c :)" goes through 1, 2,
          // 1, 0 and ends at the last mark. Both characters are consumed together, so "(:)" does
          // not close itself.
          if (s_[p_] == '(' && s_[p_ + 1] == ':') { level++; p_ += 2; continue; }
          if (s_[p_] == ':' && s_[p_ + 1] == ')') { p_ += 2; if (--level == 0) break; continue; }
          p_++;
        }
        // The cursor goes back to the opening mark, so the error points at the comment that was
        // not closed rather than at the end of the text.
        if (level != 0) { p_ = start; fail("unterminated comment"); }
        continue;
      }
      return;
    }
  }
  // Moves the cursor past blanks and comments first, then looks k raw bytes ahead. peek(1) is
  // therefore the directly adjacent byte: "//" is seen as a pair, "/ /" is not. At the end of the
  // text the result is a zero byte.
  char peek(size_t k = 0) {
    ws();
    return p_ + k < n_ ? s_[p_ + k] : '\0';
  }
  // Compares a plain prefix with no word boundary, so it suits punctuation; keywords go through
  // eat_word. A caller choosing between "<" and "<=" has to try the longer token first. On failure
  // the cursor has still moved past leading blanks.
  bool eat(const char *tok) {
    ws();
    size_t l = std::strlen(tok);
    if (p_ + l <= n_ && std::memcmp(s_ + p_, tok, l) == 0) { p_ += l; return true; }
    return false;
  }
  void need(const char *tok) {
    if (!eat(tok)) fail(std::string("expected \"") + tok + "\"");
  }
  // An NCName at the cursor (not consumed when k is false).
  size_t ncname_len(size_t at) const {
    // Works at a given offset without skipping blanks, and 0 means that no name starts there.
    if (at >= n_ || !name_start(static_cast<unsigned char>(s_[at]))) return 0;
    size_t q = at + 1;
    while (q < n_ && name_char(static_cast<unsigned char>(s_[q]))) q++;
    return q - at;
  }
  // The keyword kw as a whole word at the cursor.
  bool word_at(const char *kw) {
    ws();
    size_t l = std::strlen(kw);
    // The name found at the cursor must be exactly as long as the keyword, otherwise "order" would
    // be read as the operator "or" followed by "der".
    return p_ + l <= n_ && std::memcmp(s_ + p_, kw, l) == 0 && ncname_len(p_) == l;
  }
  bool eat_word(const char *kw) {
    if (!word_at(kw)) return false;
    p_ += std::strlen(kw);
    return true;
  }
  // The next non-blank character after the word of length l at the cursor.
  char after_word(size_t l) {
    size_t save = p_;
    p_ += l;
    char c = peek();
    // This is pure lookahead: peek may have crossed blanks and comments, so the saved cursor is
    // put back.
    p_ = save;
    return c;
  }

  // After a keyword of length l at the cursor: "{", or a name and "{" (the
  // computed constructors).
  bool constructor_follows(size_t l) {
    size_t save = p_;
    p_ += l;
    bool yes = peek() == '{';
    // qname_text cannot fail here, because peek has already skipped the blanks and a name was just
    // measured at the cursor.
    if (!yes && ncname_len(p_) > 0) {
      qname_text();
      yes = peek() == '{';
    }
    p_ = save;
    return yes;
  }

  ExprPtr expr() {
    Depth d(*this);
    // The blanks are skipped before the offset is taken, so a node's offset names its first real
    // character and not the gap before it.
    size_t off = (ws(), p_);
    ExprPtr first = single();
    // A lone expression is returned without a wrapper, so a Comma node built here has at least two
    // children. The empty sequence is built in step as a Comma without children.
    if (peek() != ',') return first;
    ExprPtr seq = mk(Op::Comma, off);
    seq->kids.push_back(std::move(first));
    while (eat(",")) seq->kids.push_back(single());
    return seq;
  }

  ExprPtr single() {
    Depth d(*this);
    ws();
    size_t off = p_;
    // Keywords are not reserved. "for" counts as one when "$" follows, so an element named for can
    // still be used as a path step.
    if ((word_at("for") || word_at("let")) && after_word(3) == '$') unsupported("FLWOR");
    if ((word_at("some") || word_at("every")) && after_word(word_at("some") ? 4 : 5) == '$') {
      // Exactly one of the two words is consumed; the comma operator eats "every" and yields
      // false.
      bool some = eat_word("some") || (eat_word("every"), false);
      ExprPtr q = mk(some ? Op::Some : Op::Every, off);
      do {
        need("$");
        q->vars.push_back(qname_text());
        if (!eat_word("in")) fail("expected \"in\"");
        // The children line up with the variables and the condition comes last. "some $x in a, $y
        // in b satisfies c" gives vars x, y and kids a, b, c. Each part is read with single,
        // because a comma here separates bindings.
        q->kids.push_back(single());
      } while (eat(","));
      if (!eat_word("satisfies")) fail("expected \"satisfies\"");
      q->kids.push_back(single());
      return q;
    }
    if (word_at("if") && after_word(2) == '(') {
      eat_word("if");
      ExprPtr e = mk(Op::If, off);
      need("(");
      // The children are the condition, the then branch and the else branch, in that order. The
      // condition may contain commas, the branches may not: "if (a) then b else c, d" is a
      // sequence of the whole if and d.
      e->kids.push_back(expr());
      need(")");
      if (!eat_word("then")) fail("expected \"then\"");
      e->kids.push_back(single());
      if (!eat_word("else")) fail("expected \"else\"");
      e->kids.push_back(single());
      return e;
    }
    return or_expr();
  }

  // Reads operands of the next tighter level and folds them to the left: "a or b or c" becomes (a
  // or b) or c. Each node made in the chain carries the offset where the first operand starts.
  ExprPtr binary_chain(Op op, ExprPtr (Parser::*sub)(), const char *kw) {
    size_t off = (ws(), p_);
    ExprPtr l = (this->*sub)();
    while (eat_word(kw)) {
      ExprPtr b = mk(op, off);
      b->kids.push_back(std::move(l));
      b->kids.push_back((this->*sub)());
      l = std::move(b);
    }
    return l;
  }
  ExprPtr or_expr() { return binary_chain(Op::Or, &Parser::and_expr, "or"); }
  ExprPtr and_expr() { return binary_chain(Op::And, &Parser::cmp_expr, "and"); }

  // Takes at most one comparison. In "a = b = c" the second "=" is left unread, and run reports it
  // as unexpected text.
  ExprPtr cmp_expr() {
    size_t off = (ws(), p_);
    ExprPtr l = range_expr();
    struct K { const char *t; Op op; Cmp c; bool word; };
    // The two-character operators stand before their one-character prefixes because eat matches
    // prefixes. With "<" first, "a <= b" would lose its "<" and leave "= b" as the right operand.
    // Symbols give general comparisons, words give value comparisons.
    static const K ks[] = {{"!=", Op::GenCmp, Cmp::Ne, false}, {"<=", Op::GenCmp, Cmp::Le, false},
                           {">=", Op::GenCmp, Cmp::Ge, false}, {"=", Op::GenCmp, Cmp::Eq, false},
                           {"<", Op::GenCmp, Cmp::Lt, false},  {">", Op::GenCmp, Cmp::Gt, false},
                           {"eq", Op::ValCmp, Cmp::Eq, true},  {"ne", Op::ValCmp, Cmp::Ne, true},
                           {"lt", Op::ValCmp, Cmp::Lt, true},  {"le", Op::ValCmp, Cmp::Le, true},
                           {"gt", Op::ValCmp, Cmp::Gt, true},  {"ge", Op::ValCmp, Cmp::Ge, true}};
    ws();
    // Has to come before the table, where "<<" would match as "<" and fail later with a less
    // fitting message.
    if ((peek() == '<' && peek(1) == '<') || (peek() == '>' && peek(1) == '>') || word_at("is"))
      fail("node comparisons are not supported");
    for (const K &k : ks) {
      if (k.word ? eat_word(k.t) : eat(k.t)) {
        ExprPtr b = mk(k.op, off);
        b->cmp = k.c;
        b->kids.push_back(std::move(l));
        b->kids.push_back(range_expr());
        return b;
      }
    }
    return l;
  }

  ExprPtr range_expr() {
    size_t off = (ws(), p_);
    ExprPtr l = additive();
    // A single test, not a loop, so "1 to 2 to 3" stops before the second "to".
    if (eat_word("to")) {
      ExprPtr b = mk(Op::Range, off);
      b->kids.push_back(std::move(l));
      b->kids.push_back(additive());
      return b;
    }
    return l;
  }

  // An operand has been read before a sign is looked for, so "-" is binary here. The loop folds to
  // the left: "5-2-1" becomes (5-2)-1, which is 2.
  ExprPtr additive() {
    size_t off = (ws(), p_);
    ExprPtr l = multiplicative();
    for (;;) {
      Op op;
      if (eat("+")) op = Op::Add;
      else if (eat("-")) op = Op::Sub;
      else return l;
      ExprPtr b = mk(op, off);
      b->kids.push_back(std::move(l));
      b->kids.push_back(multiplicative());
      l = std::move(b);
    }
  }

  ExprPtr multiplicative() {
    size_t off = (ws(), p_);
    ExprPtr l = union_expr();
    for (;;) {
      Op op;
      // A star after a complete operand means multiplication, while step takes one in operand
      // position as a wildcard. "* * *" therefore multiplies two wildcard steps.
      if (eat("*")) op = Op::Mul;
      else if (eat_word("div")) op = Op::Div;
      else if (eat_word("idiv")) op = Op::IDiv;
      else if (eat_word("mod")) op = Op::Mod;
      else return l;
      ExprPtr b = mk(op, off);
      b->kids.push_back(std::move(l));
      b->kids.push_back(union_expr());
      l = std::move(b);
    }
  }

  ExprPtr union_expr() {
    size_t off = (ws(), p_);
    ExprPtr l = unary();
    while ((peek() == '|' && (eat("|"), true)) || eat_word("union")) {
      ExprPtr b = mk(Op::Union, off);
      b->kids.push_back(std::move(l));
      b->kids.push_back(unary());
      l = std::move(b);
    }
    if (word_at("intersect") || word_at("except")) fail("intersect and except are not supported");
    return l;
  }

  // Calls itself for repeated signs, hence its own guard. "--1" builds two nested Neg nodes; a
  // plus sign leaves no node behind.
  ExprPtr unary() {
    Depth d(*this);
    size_t off = (ws(), p_);
    if (eat("-")) {
      ExprPtr e = mk(Op::Neg, off);
      e->kids.push_back(unary());
      return e;
    }
    if (eat("+")) return unary();
    return path();
  }

  // ---- paths ---------------------------------------------------------------------

  bool step_can_start() {
    char c = peek();
    return c == '@' || c == '.' || c == '*' || c == '$' || c == '(' || c == '"' || c == '\'' || is_digit(c) ||
           name_start(static_cast<unsigned char>(c));
  }

  // The lists desc and kids grow together: desc[i] tells whether "//" stood before kids[i].
  // "/a//b" gives start Root, kids a, b and desc false, true. A leading "//" is recorded in start
  // instead, so the first flag is false there too.
  ExprPtr path() {
    size_t off = (ws(), p_);
    ExprPtr p = mk(Op::Path, off);
    if (peek() == '/' && peek(1) == '/') {
      p_ += 2;
      p->start = PathStart::RootDescendant;
      p->desc.push_back(false);
      p->kids.push_back(step());
    } else if (peek() == '/') {
      p_ += 1;
      p->start = PathStart::Root;
      // After a leading "/" a variable, parenthesis, string or number is not taken as a step. The
      // path ends as the bare root without children, and what follows is left to the caller.
      if (!step_can_start() || peek() == '$' || peek() == '(' || peek() == '"' || peek() == '\'' || is_digit(peek()))
        return p;  // "/" alone: the root
      p->desc.push_back(false);
      p->kids.push_back(step());
    } else {
      if (peek() == '<') unsupported("a constructor");
      if (!step_can_start()) fail(p_ >= n_ ? "unexpected end of the expression" : "expected an expression");
      p->desc.push_back(false);
      p->kids.push_back(step());
    }
    for (;;) {
      if (peek() == '/' && peek(1) == '/') {
        p_ += 2;
        p->desc.push_back(true);
      } else if (peek() == '/') {
        p_ += 1;
        p->desc.push_back(false);
      } else {
        break;
      }
      p->kids.push_back(step());
    }
    // A relative path of one step is that step itself.
    if (p->start == PathStart::Relative && p->kids.size() == 1) return std::move(p->kids[0]);
    return p;
  }

  // Predicates are kept in written order, so "a[1][2]" stores 1, then 2. Each one is a full
  // expression and may contain commas.
  void predicates(Expr *e) {
    while (eat("[")) {
      e->preds.push_back(expr());
      need("]");
    }
  }

  // A QName as written ("p:l" or "l"); fails when none is at the cursor.
  std::string qname_text() {
    ws();
    size_t l = ncname_len(p_);
    if (l == 0) fail("expected a name");
    std::string r(s_ + p_, l);
    p_ += l;
    // The colon must touch both names. "child::a" stops before the double colon, leaving it for
    // the axis test, and in "p:*" the prefix alone is returned.
    if (p_ + 1 < n_ && s_[p_] == ':' && s_[p_ + 1] != ':' && ncname_len(p_ + 1) > 0) {
      size_t l2 = ncname_len(p_ + 1);
      r += ':';
      r.append(s_ + p_ + 1, l2);
      p_ += 1 + l2;
    }
    return r;
  }

  // Leaves the output untouched when the word is no axis, so callers must check the result before
  // using it.
  static bool axis_of(const std::string &w, Axis *a) {
    static const struct { const char *n; Axis a; } axes[] = {
        {"child", Axis::Child}, {"descendant", Axis::Descendant}, {"descendant-or-self", Axis::DescendantOrSelf},
        {"self", Axis::Self}, {"parent", Axis::Parent}, {"ancestor", Axis::Ancestor},
        {"ancestor-or-self", Axis::AncestorOrSelf}, {"attribute", Axis::Attribute},
        {"following-sibling", Axis::FollowingSibling}, {"preceding-sibling", Axis::PrecedingSibling},
        {"following", Axis::Following}, {"preceding", Axis::Preceding}};
    for (const auto &x : axes)
      if (w == x.n) { *a = x.a; return true; }
    return false;
  }

  static bool kind_test(const std::string &w, Test *t) {
    static const struct { const char *n; Test t; } kinds[] = {
        {"node", Test::AnyNode}, {"text", Test::Text}, {"comment", Test::Comment},
        {"processing-instruction", Test::PI}, {"element", Test::Element}, {"attribute", Test::AttrKind},
        {"document-node", Test::DocNode}};
    for (const auto &x : kinds)
      if (w == x.n) { *t = x.t; return true; }
    return false;
  }

  void node_test(Expr *st) {
    ws();
    if (eat("*")) {
      // "*:name" matches a local name under any prefix and must be written without blanks. The
      // cursor is right behind the star, so the raw bytes are examined.
      if (p_ + 1 < n_ && s_[p_] == ':' && ncname_len(p_ + 1) > 0) {
        size_t l = ncname_len(p_ + 1);
        st->test = Test::LocalWild;
        st->local.assign(s_ + p_ + 1, l);
        st->local16 = utf8_to_u16(st->local.data(), st->local.size());
        p_ += 1 + l;
      } else {
        st->test = Test::AnyName;
      }
      return;
    }
    size_t l = ncname_len(p_);
    if (l == 0) fail("expected a node test");
    std::string w(s_ + p_, l);
    Test kt;
    // The word alone does not make a kind test: "text()" selects by kind, while "text" without a
    // parenthesis is an element or attribute name.
    if (kind_test(w, &kt) && after_word(l) == '(') {
      p_ += l;
      need("(");
      if (kt == Test::PI && (peek() == '"' || peek() == '\'' || ncname_len(p_) > 0)) {
        if (peek() == '"' || peek() == '\'') st->local = string_lit();
        else st->local = qname_text();
      } else if ((kt == Test::Element || kt == Test::AttrKind) && peek() != ')') {
        if (!eat("*")) {
          std::string q = qname_text();
          set_name(st, q);
          kt = kt == Test::Element ? Test::Element : Test::AttrKind;
          // Marks that the test carries a name. For "element()" and "element(*)" the field stays
          // as it was.
          st->name = "named";
        }
      }
      need(")");
      st->test = kt;
      return;
    }
    p_ += l;
    if (p_ + 1 < n_ && s_[p_] == ':' && s_[p_ + 1] == '*') {
      st->test = Test::NsWild;
      st->prefix = w;
      p_ += 2;
      return;
    }
    std::string q = w;
    if (p_ + 1 < n_ && s_[p_] == ':' && s_[p_ + 1] != ':' && ncname_len(p_ + 1) > 0) {
      size_t l2 = ncname_len(p_ + 1);
      q += ':';
      q.append(s_ + p_ + 1, l2);
      p_ += 1 + l2;
    }
    st->test = Test::Name;
    set_name(st, q);
  }

  // "p:l" splits into prefix p and local part l, and a plain name clears the prefix. The fields
  // local and local16 hold the same name and have to change together.
  static void set_name(Expr *st, const std::string &q) {
    size_t c = q.find(':');
    if (c == std::string::npos) {
      st->prefix.clear();
      st->local = q;
    } else {
      st->prefix = q.substr(0, c);
      st->local = q.substr(c + 1);
    }
    st->local16 = utf8_to_u16(st->local.data(), st->local.size());
  }

  // The caller must have seen a quote at the cursor, because the first byte is read without a
  // bounds check.
  std::string string_lit() {
    ws();
    char q = s_[p_];
    size_t start = p_++;
    std::string r;
    for (;;) {
      if (p_ >= n_) { p_ = start; fail("unterminated string literal"); }
      if (s_[p_] == q) {
        // A doubled quote stands for one quote character: 'it''s' yields it's. The other kind of
        // quote needs no doubling.
        if (p_ + 1 < n_ && s_[p_ + 1] == q) { r += q; p_ += 2; continue; }
        p_++;
        return r;
      }
      r += s_[p_++];
    }
  }

  ExprPtr number_lit() {
    size_t off = p_;
    size_t q = p_;
    bool dot = false, exp = false;
    while (q < n_ && is_digit(s_[q])) q++;
    if (q < n_ && s_[q] == '.') { dot = true; q++; while (q < n_ && is_digit(s_[q])) q++; }
    if (q < n_ && (s_[q] == 'e' || s_[q] == 'E')) {
      size_t r = q + 1;
      if (r < n_ && (s_[r] == '+' || s_[r] == '-')) r++;
      // An exponent counts if at least one digit follows. In "1e" or "1e+" the scan stays before
      // the e, which the check below then rejects as a name.
      if (r < n_ && is_digit(s_[r])) {
        exp = true;
        q = r;
        while (q < n_ && is_digit(s_[q])) q++;
      }
    }
    // Requires a break between a number and a word: "10div 2" fails with the cursor on the d, at
    // offset 2.
    if (q < n_ && name_start(static_cast<unsigned char>(s_[q]))) { p_ = q; fail("a number runs into a name"); }
    std::string t(s_ + p_, q - p_);
    p_ = q;
    ExprPtr e = mk(Op::Literal, off);
    if (!dot && !exp) {
      // strtoll reports overflow through errno and does not clear it on success, so it is reset
      // first. A whole number beyond the range, such as 9223372036854775808, falls through and
      // becomes a decimal.
      errno = 0;
      long long v = std::strtoll(t.c_str(), nullptr, 10);
      if (errno == 0) { e->lit = Item::of_int(v); return e; }
    }
    // An exponent decides the kind: "1.5" is a decimal, "1e3" and "1.5e3" are doubles.
    e->lit = Item::of_num(std::strtod(t.c_str(), nullptr), exp ? ItemKind::Dbl : ItemKind::Dec);
    return e;
  }

  ExprPtr step() {
    Depth d(*this);
    size_t off = (ws(), p_);
    char c = peek();
    // Abbreviated steps.
    if (c == '.' && peek(1) == '.') {
      // Short for parent::node(). It is tested before the single dot, which would otherwise take
      // the first character.
      p_ += 2;
      ExprPtr st = mk(Op::Step, off);
      st->axis = Axis::Parent;
      st->test = Test::AnyNode;
      predicates(st.get());
      return st;
    }
    if (c == '@') {
      p_++;
      ExprPtr st = mk(Op::Step, off);
      st->axis = Axis::Attribute;
      node_test(st.get());
      predicates(st.get());
      return st;
    }
    // Primaries: a filter expression.
    if (c == '.' && !is_digit(peek(1))) {
      p_++;
      ExprPtr f = mk(Op::Dot, off);
      return filtered(std::move(f), off);
    }
    if (c == '$') {
      p_++;
      ExprPtr v = mk(Op::Var, off);
      v->name = qname_text();
      return filtered(std::move(v), off);
    }
    if (c == '(') {
      p_++;
      ExprPtr inner;
      if (peek() == ')') {
        // "()" becomes a Comma node without children.
        inner = mk(Op::Comma, off);  // the empty sequence
      } else {
        inner = expr();
      }
      need(")");
      // Parentheses leave no node of their own, but a predicate after them applies to the whole
      // inner result, as in "(a, b)[1]".
      return filtered(std::move(inner), off);
    }
    if (c == '"' || c == '\'') {
      ExprPtr l = mk(Op::Literal, off);
      l->lit = Item::of_str(string_lit());
      return filtered(std::move(l), off);
    }
    if (is_digit(c) || c == '.') return filtered(number_lit(), off);
    if (c == '*') {
      ExprPtr st = mk(Op::Step, off);
      node_test(st.get());
      predicates(st.get());
      return st;
    }
    size_t l = ncname_len(p_);
    if (l == 0) fail("expected a step");
    std::string w(s_ + p_, l);
    // An axis.
    {
      size_t save = p_;
      p_ += l;
      if (eat("::")) {
        Axis a;
        // The cursor returns to the start of the word, so the error points at the axis name and
        // not behind the double colon.
        if (!axis_of(w, &a)) { p_ = save; fail("unknown axis " + w); }
        ExprPtr st = mk(Op::Step, off);
        st->axis = a;
        node_test(st.get());
        predicates(st.get());
        return st;
      }
      p_ = save;
    }
    // Computed constructors and other forms outside the subset.
    static const char *const cons[] = {"element", "attribute", "text", "comment", "document",
                                       "processing-instruction", "namespace", nullptr};
    // The names stay usable as ordinary steps; they are refused when "{" follows directly or after
    // one more name.
    for (int i = 0; cons[i]; i++)
      if (w == cons[i] && constructor_follows(l)) unsupported("a constructor");
    if ((w == "ordered" || w == "unordered" || w == "validate") && after_word(l) == '{') unsupported(w);
    // A function call (kind tests excluded).
    Test kt;
    {
      size_t save = p_;
      std::string q = qname_text();
      // Kind tests such as "text(" look like calls and are left for node_test below.
      if (peek() == '(' && !(kind_test(q, &kt)) && q != "if") {
        p_++;
        ExprPtr call = mk(Op::Call, off);
        call->name = q;
        if (peek() != ')') {
          do call->kids.push_back(single()); while (eat(","));
        }
        need(")");
        // "fn:count" and "count" are looked up alike; a name with another prefix is passed on
        // whole. The node keeps the name as written.
        std::string bare = q.compare(0, 3, "fn:") == 0 ? q.substr(3) : q;
        int fn = fn_lookup(bare, call->kids.size());
        // The lookup depends on the argument count, so it runs after the closing parenthesis. The
        // cursor is past the call by then, which is why the stored offset is thrown directly
        // instead of through the helpers.
        if (fn == -2) throw XPathError{245, off, "function " + q + " is not supported"};
        if (fn < 0) throw XPathError{91, off, "unknown function " + q + "#" + std::to_string(call->kids.size())};
        call->fn = fn;
        return filtered(std::move(call), off);
      }
      p_ = save;
    }
    ExprPtr st = mk(Op::Step, off);
    node_test(st.get());
    predicates(st.get());
    return st;
  }

  // A step stores predicates on itself, whereas a primary such as "$x[1]" is wrapped in a Filter
  // node with the primary as its one child. Without "[" the primary is returned unchanged.
  ExprPtr filtered(ExprPtr prim, size_t off) {
    if (peek() != '[') return prim;
    ExprPtr f = mk(Op::Filter, off);
    f->kids.push_back(std::move(prim));
    predicates(f.get());
    return f;
  }
};

}  // namespace

// Returns a tree the caller owns, or throws XPathError. Names and strings are copied into the
// nodes.
ExprPtr xpath_compile(const char *text, size_t len) {
  Parser p(text, len);
  return p.run();
}

}  // namespace xmlx
