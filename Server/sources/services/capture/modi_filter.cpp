// The filter condition of a poll; see modi_filter.h.
#include "services/capture/modi_filter.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "services/capture/modi_msg.h"

namespace mfilt {

// FT_NULL passes wherever an integer or a truth value is wanted. FT_TEXT passes neither test: a
// text constant beside a comparison must first be turned into FT_INT by fit_text.
enum FTy { FT_INT, FT_BOOL, FT_TEXT, FT_NULL };

enum FOp {
  FO_CONST, FO_COL, FO_NEG, FO_ADD, FO_SUB, FO_MUL, FO_DIV, FO_MOD,
  FO_EQ, FO_NE, FO_LT, FO_LE, FO_GT, FO_GE,
  FO_ISNULL, FO_NOTNULL, FO_BETWEEN, FO_IN, FO_NOT, FO_AND, FO_OR,
};

// One node of the expression tree. The kids are indexes into the filter's node vector, and an
// operand is added before the node that uses it.
struct FNode {
  FOp op;
  FTy ty;
  int64_t v = 0;      // constants
  bool null = false;  // a NULL constant
  int col = 0;
  bool is_time = false;  // a time column
  std::string text;      // a text constant before its conversion
  std::vector<int> kids;
};

FNode mk(FOp op, FTy ty) {
  FNode n;
  n.op = op;
  n.ty = ty;
  return n;
}

// The ten columns and where their header fields stand.
struct FCol {
  const char *name;
  // The width picks the load in col_value, so it must match the size of the header field at that
  // offset.
  int off, width;
  bool time;
};
const FCol kFiltCols[10] = {
    {"TRAN_ID", RH_TRAN, 8, false},  {"ACTION", RH_ACTION, 1, false},     {"PARTI_NO", RH_PARTI, 1, false},
    {"SRC_NID", RH_SRC, 2, false},   {"DB_ID", RH_DB, 4, false},          {"DILIVER_TIME", RH_DTIME, 8, true},
    {"COMMIT_TIME", RH_CTIME, 8, true}, {"FNO", RH_FNO, 4, false},        {"FPOS", RH_FPOS, 8, false},
    {"OBJ_ID", RH_OBJ, 4, false},
};

[[noreturn]] void bad() { zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 3); }

// Days from 1970-01-01 of a civil date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end. 1970-01-01 becomes January of
  // year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// 'YYYY-MM-DD[ HH:MI:SS[.ffffff]]' as microseconds of the server clock.
bool parse_time(const std::string &s, int64_t *out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char frac[8] = {0};
  int n = 0;
  const int got = std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n);
  if (got != 3) return false;
  const char *p = s.c_str() + n;
  if (*p == ' ' || *p == 'T') {
    int k = 0;
    if (std::sscanf(p + 1, "%2d:%2d:%2d%n", &h, &mi, &se, &k) != 3) return false;
    p += 1 + k;
    if (*p == '.') {
      // The fraction is padded on the right to six digits, so '.5' gives 500000 microseconds, not
      // 5. A seventh digit stays unread and fails the end-of-text test below.
      p++;
      int i = 0;
      while (std::isdigit(static_cast<unsigned char>(*p)) && i < 6) frac[i++] = *p++;
      while (i < 6) frac[i++] = '0';
    }
  }
  if (*p != 0) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  const int64_t us = frac[0] ? std::atoll(frac) : 0;
  *out = ((days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 24 + h) * 60 + mi) * 60000000LL +
         se * 1000000LL + us;
  return true;
}

// Recursive descent, loosest binding first: expr, and_, not_, pred, sum, prod, unary, primary.
// Each level returns the index of its node and checks operand types while parsing, so a badly
// typed condition is refused before any record is read.
struct FParser {
  const char *p;
  std::vector<FNode> &nodes;

  void ws() {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  }
  // Matches a whole keyword in any letter case and moves on only when it matches. The character
  // after it must not continue a name, so IN does not match the start of INTO.
  bool word(const char *w) {
    ws();
    const size_t n = std::strlen(w);
    if (strncasecmp(p, w, n) != 0) return false;
    const char c = p[n];
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#') return false;
    p += n;
    return true;
  }
  // A plain prefix test with no look at what follows, so callers must try longer symbols before
  // shorter ones.
  bool sym(const char *s) {
    ws();
    const size_t n = std::strlen(s);
    if (std::strncmp(p, s, n) != 0) return false;
    p += n;
    return true;
  }
  // Nodes are passed around as indexes because push_back may move the vector; a reference held
  // across a call that parses or adds would dangle.
  int add(FNode n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size()) - 1;
  }
  int bin(FOp op, FTy ty, int a, int b) {
    FNode n = mk(op, ty);
    n.kids = {a, b};
    return add(std::move(n));
  }
  FTy ty(int i) const { return nodes[static_cast<size_t>(i)].ty; }

  // An integer operand: an integer or NULL.
  void need_int(int i) {
    if (ty(i) != FT_INT && ty(i) != FT_NULL) bad();
  }
  void need_bool(int i) {
    if (ty(i) != FT_BOOL && ty(i) != FT_NULL) bad();
  }
  // A text constant compared with a value: only beside a time, as its
  // microseconds.
  void fit_text(int i, int other) {
    FNode &n = nodes[static_cast<size_t>(i)];
    if (n.ty != FT_TEXT) return;
    const FNode &o = nodes[static_cast<size_t>(other)];
    // The other side must be a bare time column. An expression such as COMMIT_TIME + 1 does not
    // count, and neither does a second text constant.
    if (!(o.op == FO_COL && o.is_time)) bad();
    if (!parse_time(n.text, &n.v)) bad();
    // From here on the node is an ordinary integer constant, so a further comparison with the same
    // operand, as in BETWEEN or IN, skips the conversion.
    n.ty = FT_INT;
  }
  void cmp_operands(int a, int b) {
    // The text may stand on either side, so both directions are tried. This has to come before
    // need_int, which refuses text that is still unconverted.
    fit_text(a, b);
    fit_text(b, a);
    need_int(a);
    need_int(b);
  }

  int primary() {
    ws();
    if (sym("(")) {
      const int e = expr();
      if (!sym(")")) bad();
      return e;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      int64_t v = 0;
      while (std::isdigit(static_cast<unsigned char>(*p))) {
        const int d = *p++ - '0';
        // Tested before the multiplication so that v cannot overflow: 9223372036854775807 is
        // accepted, and a last digit of 8 is refused. The minus sign is a node of its own, so
        // -9223372036854775808 cannot be written as a constant either.
        if (v > (INT64_MAX - d) / 10) bad();
        v = v * 10 + d;
      }
      if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '.') bad();
      FNode n = mk(FO_CONST, FT_INT);
      n.v = v;
      return add(std::move(n));
    }
    if (*p == '\'') {
      std::string s;
      for (p++;; p++) {
        if (*p == 0) bad();
        if (*p == '\'') {
          // A doubled quote stands for one quote: 'a''b' yields a'b. Reaching the end of the text
          // before the closing quote is an error.
          if (p[1] == '\'') {
            s += '\'';
            p++;
            continue;
          }
          p++;
          break;
        }
        s += *p;
      }
      FNode n = mk(FO_CONST, FT_TEXT);
      n.text = s;
      return add(std::move(n));
    }
    if (word("NULL")) {
      FNode n = mk(FO_CONST, FT_NULL);
      n.null = true;
      return add(std::move(n));
    }
    if (word("TRUE") || word("FALSE")) {
      FNode n = mk(FO_CONST, FT_BOOL);
      // word has already moved p past the keyword, so the four characters before p are TRUE or,
      // for FALSE, ALSE.
      n.v = strncasecmp(p - 4, "TRUE", 4) == 0 ? 1 : 0;
      return add(std::move(n));
    }
    // A column, bare or in double quotes.
    std::string name;
    // A quoted name is compared as written, while a bare one is raised to upper case first. The
    // table holds upper-case names, so "fno" in quotes finds no column and fno without them does.
    if (*p == '"') {
      for (p++; *p != '"'; p++) {
        if (*p == 0) bad();
        name += *p;
      }
      p++;
    } else {
      while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') name += *p++;
      for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (int i = 0; i < 10; i++)
      if (name == kFiltCols[i].name) {
        FNode n = mk(FO_COL, FT_INT);
        n.col = i;
        n.is_time = kFiltCols[i].time;
        return add(std::move(n));
      }
    bad();
  }
  int unary() {
    if (sym("-")) {
      const int a = unary();
      need_int(a);
      FNode n = mk(FO_NEG, FT_INT);
      n.kids = {a};
      return add(std::move(n));
    }
    if (sym("+")) return unary();
    return primary();
  }
  // The loop makes the operators left-associative: 20 / 5 / 2 is (20 / 5) / 2 = 2. Operands are
  // checked only once an operator is seen, so a lone truth value in parentheses can pass through
  // to the logical levels.
  int prod() {
    int a = unary();
    for (;;) {
      FOp op;
      if (sym("*")) op = FO_MUL;
      else if (sym("/")) op = FO_DIV;
      else if (sym("%")) op = FO_MOD;
      else return a;
      const int b = unary();
      need_int(a);
      need_int(b);
      a = bin(op, FT_INT, a, b);
    }
  }
  int sum() {
    int a = prod();
    for (;;) {
      FOp op;
      if (sym("+")) op = FO_ADD;
      else if (sym("-")) op = FO_SUB;
      else return a;
      const int b = prod();
      need_int(a);
      need_int(b);
      a = bin(op, FT_INT, a, b);
    }
  }
  int pred() {
    const int a = sum();
    FOp op;
    // The two-character operators come first; otherwise '<' would match the start of '<=' and
    // leave the '=' behind.
    if (sym("<=")) op = FO_LE;
    else if (sym(">=")) op = FO_GE;
    else if (sym("<>") || sym("!=")) op = FO_NE;
    else if (sym("=")) op = FO_EQ;
    else if (sym("<")) op = FO_LT;
    else if (sym(">")) op = FO_GT;
    else {
      if (word("IS")) {
        const bool neg = word("NOT");
        if (!word("NULL")) bad();
        FNode n = mk(neg ? FO_NOTNULL : FO_ISNULL, FT_BOOL);
        n.kids = {a};
        return add(std::move(n));
      }
      // NOT is consumed before it is known whether BETWEEN or IN follows. If neither does, p goes
      // back and the operand is returned alone, leaving the text for the callers to take or
      // refuse.
      const char *save = p;
      const bool neg = word("NOT");
      if (word("BETWEEN")) {
        // The bounds are read by sum, which stops at AND, so the first AND separates the bounds
        // and a later one is the logical operator.
        const int lo = sum();
        if (!word("AND")) bad();
        const int hi = sum();
        cmp_operands(a, lo);
        cmp_operands(a, hi);
        FNode n = mk(FO_BETWEEN, FT_BOOL);
        n.kids = {a, lo, hi};
        return negate(add(std::move(n)), neg);
      }
      if (word("IN")) {
        if (!sym("(")) bad();
        // The node stays local while the list is read, because each element adds nodes of its own
        // to the vector. kids[0] is the tested value and the rest are the elements.
        FNode n = mk(FO_IN, FT_BOOL);
        n.kids = {a};
        do {
          const int e = sum();
          cmp_operands(a, e);
          n.kids.push_back(e);
        } while (sym(","));
        if (!sym(")")) bad();
        return negate(add(std::move(n)), neg);
      }
      p = save;
      return a;
    }
    const int b = sum();
    cmp_operands(a, b);
    return bin(op, FT_BOOL, a, b);
  }
  int negate(int a, bool neg) {
    if (!neg) return a;
    FNode n = mk(FO_NOT, FT_BOOL);
    n.kids = {a};
    return add(std::move(n));
  }
  // NOT binds looser than a comparison: NOT FNO = 3 means NOT (FNO = 3).
  int not_() {
    if (word("NOT")) {
      const int a = not_();
      need_bool(a);
      return negate(a, true);
    }
    return pred();
  }
  int and_() {
    int a = not_();
    while (word("AND")) {
      const int b = not_();
      need_bool(a);
      need_bool(b);
      a = bin(FO_AND, FT_BOOL, a, b);
    }
    return a;
  }
  int expr() {
    int a = and_();
    while (word("OR")) {
      const int b = and_();
      need_bool(a);
      need_bool(b);
      a = bin(FO_OR, FT_BOOL, a, b);
    }
    return a;
  }
};

// A value in three-valued logic. When null is set, v carries no meaning and must not be read as a
// result; truth values are 0 and 1.
struct FVal {
  int64_t v;
  bool null;
};

}  // namespace mfilt

struct ModiFilter {
  std::vector<mfilt::FNode> nodes;
  int root = 0;
};

namespace mfilt {

int64_t col_value(const char *hdr, int c) {
  const FCol &k = kFiltCols[c];
  switch (k.width) {
    case 1: return static_cast<uint8_t>(hdr[k.off]);
    case 2: return modi_rd<uint16_t>(hdr, static_cast<size_t>(k.off));
    // FNO is read unsigned, so a file number with the top bit set stays positive; the other
    // four-byte fields keep their sign.
    case 4: return k.off == RH_FNO ? static_cast<int64_t>(modi_rd<uint32_t>(hdr, static_cast<size_t>(k.off)))
                                   : modi_rd<int32_t>(hdr, static_cast<size_t>(k.off));
    default: return modi_rd<int64_t>(hdr, static_cast<size_t>(k.off));
  }
}

FVal eval(const ModiFilter *f, int i, const char *hdr) {
  const FNode &n = f->nodes[static_cast<size_t>(i)];
  // Operands are evaluated on demand, which lets AND, OR and IN stop early.
  auto k = [&](size_t j) { return eval(f, n.kids[j], hdr); };
  switch (n.op) {
    case FO_CONST: return {n.v, n.null};
    case FO_COL: return {col_value(hdr, n.col), false};
    case FO_NEG: {
      const FVal a = k(0);
      return {static_cast<int64_t>(0ull - static_cast<uint64_t>(a.v)), a.null};
    }
    case FO_ADD: case FO_SUB: case FO_MUL: case FO_DIV: case FO_MOD: {
      const FVal a = k(0), b = k(1);
      if (a.null || b.null) return {0, true};
      // The arithmetic is done unsigned so that an overflow wraps around; in signed integers it
      // would be undefined behaviour.
      const uint64_t x = static_cast<uint64_t>(a.v), y = static_cast<uint64_t>(b.v);
      switch (n.op) {
        case FO_ADD: return {static_cast<int64_t>(x + y), false};
        case FO_SUB: return {static_cast<int64_t>(x - y), false};
        case FO_MUL: return {static_cast<int64_t>(x * y), false};
        default:
          // NULL operands have already returned, so NULL / 0 is NULL and does not raise.
          if (b.v == 0) zp_raise(ZP_ERROR, ERR_DIV_ZERO);
          // Dividing the smallest 64-bit value by -1 overflows and can trap, so the quotient is a
          // wrapping negation and the remainder is 0.
          if (b.v == -1) return {n.op == FO_DIV ? static_cast<int64_t>(0ull - x) : 0, false};
          return {n.op == FO_DIV ? a.v / b.v : a.v % b.v, false};
      }
    }
    case FO_EQ: case FO_NE: case FO_LT: case FO_LE: case FO_GT: case FO_GE: {
      const FVal a = k(0), b = k(1);
      if (a.null || b.null) return {0, true};
      bool r = false;
      switch (n.op) {
        case FO_EQ: r = a.v == b.v; break;
        case FO_NE: r = a.v != b.v; break;
        case FO_LT: r = a.v < b.v; break;
        case FO_LE: r = a.v <= b.v; break;
        case FO_GT: r = a.v > b.v; break;
        default: r = a.v >= b.v; break;
      }
      return {r, false};
    }
    case FO_ISNULL: return {k(0).null, false};
    case FO_NOTNULL: return {!k(0).null, false};
    case FO_BETWEEN: {
      const FVal a = k(0), lo = k(1), hi = k(2);
      if (a.null) return {0, true};
      // a >= lo AND a <= hi in three values.
      const FVal ge = lo.null ? FVal{0, true} : FVal{a.v >= lo.v, false};
      const FVal le = hi.null ? FVal{0, true} : FVal{a.v <= hi.v, false};
      // One failed bound settles the result even if the other is NULL: 5 BETWEEN 7 AND NULL is
      // false, while 5 BETWEEN 3 AND NULL is NULL.
      if ((!ge.null && !ge.v) || (!le.null && !le.v)) return {0, false};
      if (ge.null || le.null) return {0, true};
      return {1, false};
    }
    case FO_IN: {
      const FVal a = k(0);
      if (a.null) return {0, true};
      // A NULL element matters only if nothing matches: 5 IN (5, NULL) is true, 5 IN (3, NULL) is
      // NULL, and so is its NOT IN form, which then does not pass.
      bool unknown = false;
      for (size_t j = 1; j < n.kids.size(); j++) {
        const FVal e = k(j);
        if (e.null) unknown = true;
        else if (e.v == a.v) return {1, false};
      }
      return {0, unknown};
    }
    case FO_NOT: {
      const FVal a = k(0);
      return {!a.v, a.null};
    }
    case FO_AND: {
      const FVal a = k(0);
      // A false left side skips the right one, so FNO <> 0 AND 10 / FNO > 1 does not raise for FNO
      // 0. A NULL left side still needs the right, since NULL AND false is false.
      if (!a.null && !a.v) return {0, false};
      const FVal b = k(1);
      if (!b.null && !b.v) return {0, false};
      return {1, a.null || b.null};
    }
    case FO_OR: {
      const FVal a = k(0);
      if (!a.null && a.v) return {1, false};
      const FVal b = k(1);
      if (!b.null && b.v) return {1, false};
      return {0, a.null || b.null};
    }
  }
  return {0, true};
}

}  // namespace mfilt

std::shared_ptr<ModiFilter> modi_filter_compile(const char *text) {
  using namespace mfilt;
  auto f = std::make_shared<ModiFilter>();
  // A null pointer is read as empty text, which primary refuses because it finds no operand. The
  // parser fills the filter's own node vector.
  FParser ps{text != nullptr ? text : "", f->nodes};
  f->root = ps.expr();
  ps.ws();
  // Text left after a complete expression is refused here, ahead of the type test, so FNO 1
  // reports the argument error and not the missing truth value.
  if (*ps.p != 0) bad();
  const FTy t = f->nodes[static_cast<size_t>(f->root)].ty;
  // A bare NULL is refused too: it may be an operand of AND, OR or NOT, but as the whole condition
  // its type is FT_NULL.
  if (t != FT_BOOL) zp_raise(ZP_ERROR, ERR_MUST_BOOL);
  return f;
}

// Evaluation only reads the filter, so one compiled condition can be applied to record after
// record. An unknown result counts as no match.
bool modi_filter_check(const ModiFilter *f, const char *hdr) {
  using namespace mfilt;
  const FVal v = eval(f, f->root, hdr);
  return !v.null && v.v != 0;
}
