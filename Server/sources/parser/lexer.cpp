// The hand-written lexer and the parser's token function.
//
// next_token scans one token in place from the cursor: nothing of the text is
// copied except the values handed to the parser (identifiers, numbers,
// literals), which go into the current memory context. base_yylex adds the
// look-ahead of a few word pairs and the keyword-filter flag.
#include "parser/lexer.h"

#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram.hpp"
#include "parser/keywords.h"
#include "parser/treefuncs.h"

// ---- literal bodies: one scanner for the lexer and the log masker ----------------

unsigned lex_mb_len(const CharSet *cs, const char *p, const char *end) {
  if (static_cast<unsigned char>(*p) < 0x80 || cs == nullptr) return 0;
  const char *e = end && end < p + 5 ? end : p + 5;
  unsigned n = cs->charset_ops->ismbchar(cs, p, e);
  return n > 1 ? n : 0;
}

namespace {
// The end of a text: a NUL byte, or end when it is given.
inline bool at_end(const char *p, const char *end) { return (end && p >= end) || *p == '\0'; }

// The closing quote of a body that begins at p: a quote that is not doubled;
// with backslash, a backslash takes the byte after it. Multi-byte characters
// are taken whole. Null when the text ends first. *escaped tells whether a
// doubled quote or a backslash pair was met.
const char *quoted_body_end(const char *p, const char *end, char quote, bool backslash, const CharSet *cs,
                            bool *escaped) {
  for (;;) {
    // A text that ends with its NUL: the run of ASCII bytes other than the
    // quote and the backslash is passed in one tight loop (literals of a
    // long INSERT are mostly such bytes).
    if (!end) {
      const auto q = static_cast<unsigned char>(quote);
      for (auto c = static_cast<unsigned char>(*p); c != 0 && c < 0x80 && c != '\\' && c != q;)
        c = static_cast<unsigned char>(*++p);
    }
    if (at_end(p, end)) return nullptr;
    char c = *p;
    if (c == quote) {
      if (at_end(p + 1, end) || p[1] != quote) return p;
      *escaped = true;
      p += 2;
    } else if (c == '\\' && backslash) {
      *escaped = true;
      ++p;
      if (at_end(p, end)) return nullptr;
      ++p;
    } else if (unsigned n = lex_mb_len(cs, p, end)) {
      p += n;
    } else {
      ++p;
    }
  }
}

// The closing delimiter of a Q-string body (close followed by a quote).
const char *q_body_end(const char *p, const char *end, char close, const CharSet *cs) {
  for (;;) {
    if (at_end(p, end)) return nullptr;
    if (*p == close && !at_end(p + 1, end) && p[1] == '\'') return p;
    if (unsigned n = lex_mb_len(cs, p, end))
      p += n;
    else
      ++p;
  }
}

// The closing delimiter of a double-quoted name: " not doubled, or `.
const char *dq_body_end(const char *p, const char *end, const CharSet *cs) {
  for (;;) {
    if (at_end(p, end)) return nullptr;
    char c = *p;
    if (c == '"' && !at_end(p + 1, end) && p[1] == '"') {
      p += 2;
      continue;
    }
    if (c == '"' || c == '`') return p;
    if (unsigned n = lex_mb_len(cs, p, end))
      p += n;
    else
      ++p;
  }
}

char q_close_of(char open) {
  switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    case '!':
    case '\\': return open;
    default: return 0;
  }
}
}  // namespace

bool lex_scan_literal(const char *text, int32_t len, int32_t pos, const CharSet *cs, bool backslash,
                      LitSpan *out) {
  if (pos < 0 || pos >= len) return false;
  const char *end = text + len, *p = text + pos;
  char c = *p;
  int kind = LIT_NONE;
  int32_t skip = 0;  // bytes before the opening quote
  bool has_quote = pos + 1 < len && p[1] == '\'';
  if (c == '\'') {
    kind = LIT_STRING;
  } else if (c == '"') {
    kind = LIT_DQUOTE;
  } else if (has_quote && (c == 'N' || c == 'M')) {
    kind = LIT_STRING, skip = 1;
  } else if (has_quote && (c == 'B' || c == 'b')) {
    kind = LIT_BITS, skip = 1;
  } else if (has_quote && (c == 'X' || c == 'x' || c == 'H')) {
    kind = LIT_HEX, skip = 1;
  } else if (has_quote && (c == 'Q' || c == 'q')) {
    kind = LIT_QSTRING, skip = 1;
  } else {
    return false;
  }
  out->kind = kind;
  out->start = pos;
  const char *body = p + skip + 1;
  const char *close = nullptr;
  int32_t tail = 1;  // bytes of the closing delimiter
  bool escaped = false;
  if (kind == LIT_QSTRING) {
    char q = body < end ? q_close_of(*body) : 0;
    if (q) {
      ++body;
      close = q_body_end(body, end, q, cs);
      tail = 2;
    }
  } else if (kind == LIT_DQUOTE) {
    close = dq_body_end(body, end, cs);
  } else {
    close = quoted_body_end(body, end, '\'', kind == LIT_STRING && backslash, cs, &escaped);
  }
  if (body > end) body = end;
  out->body = static_cast<int32_t>(body - text);
  if (close) {
    out->body_end = static_cast<int32_t>(close - text);
    out->end = out->body_end + tail;
    out->closed = true;
  } else {
    // Cut off: the literal runs to the end of the text (or its NUL byte).
    const char *e = body;
    while (e < end && *e) ++e;
    out->body_end = out->end = static_cast<int32_t>(e - text);
    out->closed = false;
  }
  return true;
}

// ---- per-thread parser state -------------------------------------------------------

namespace {
thread_local ParseThdState t_parse_state;
}

ParseThdState *parse_thd_state() { return &t_parse_state; }

void set_parse_err_pos(int32_t start_offset, int32_t end_offset, uint32_t start_pos,
                       uint32_t end_pos) {
  ParseThdState *st = &t_parse_state;
  st->err_start_offset = start_offset;
  st->err_end_offset = end_offset;
  st->err_start_pos = start_pos;
  st->err_end_pos = end_pos;
  // All four words zero is "no position"; a known position at line 0,
  // column 0 (its end offset is past the first token) is still one.
  const bool known = start_offset != 0 || end_offset != 0 || start_pos != 0 || end_pos != 0;
  curr_thd()->parse_pos = start_pos != 0 ? static_cast<int32_t>(start_pos) : known ? ZP_POS_ORIGIN : 0;
}

void clear_parse_err_pos() { set_parse_err_pos(0, 0, 0, 0); }

// ---- keyword table -----------------------------------------------------------------

int g_keyword_num = KEYWORD_NUM;

void init_lexer_keyword() {
  g_keyword_num = KEYWORD_NUM;
  install_type_tree_calls();
}

namespace {
inline int kw_upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Compares as signed bytes with a-z read as A-Z on both sides.
int kw_cmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = kw_upper(static_cast<signed char>(*a));
    int cb = kw_upper(static_cast<signed char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}
}  // namespace

namespace {
// The search key of a word: its first 8 bytes with a-z read as A-Z, each
// byte flipped by 0x80 (so that unsigned order is the signed-byte order of
// kw_cmp), packed first byte highest; the bytes after the end count as the
// flipped NUL. Two words whose keys differ compare as their keys do; equal
// keys leave the bytes from the ninth on to kw_cmp, unless the words end
// within the first 8 bytes, when they are equal.
uint64_t kw_key(const char *s, bool *short_word) {
  uint64_t k = 0;
  int i = 0;
  for (; i < 8 && s[i] != 0; i++)
    k = k << 8 | (static_cast<uint8_t>(kw_upper(static_cast<signed char>(s[i]))) ^ 0x80u);
  *short_word = i < 8;
  for (; i < 8; i++) k = k << 8 | 0x80u;
  return k;
}

// The keys of the table's names, made once: the search reads this small
// array instead of following a name pointer at every step.
struct KeywordKeys {
  uint64_t key[KEYWORD_NUM];
  KeywordKeys() {
    bool short_word;
    for (int i = 0; i < KEYWORD_NUM; i++) key[i] = kw_key(ScanKeywords[i].name, &short_word);
  }
};
}  // namespace

// Contract: binary search of the sorted table, comparing as kw_cmp does.
const ScanKeyword *find_keyword(const char *word) {
  static const KeywordKeys keys;
  bool short_word;
  const uint64_t wk = kw_key(word, &short_word);
  int lo = 0, hi = g_keyword_num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) >> 1;
    const uint64_t mk = keys.key[mid];
    int c;
    if (wk != mk)
      c = wk < mk ? -1 : 1;
    else
      c = short_word ? 0 : kw_cmp(word + 8, ScanKeywords[mid].name + 8);
    if (c == 0) return &ScanKeywords[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// ---- the scanner --------------------------------------------------------------------

namespace {

constexpr int MAX_IDENT_LEN = 127;  // bytes of UTF-8; reported as 128

// Number states.
enum { S_NONE = 0, S_IDENT, S_INT, S_DOT, S_FRAC, S_EXP, S_EXPDIG, S_SUFFIX };

bool is_utf8_cset(const CharSet *cs) {
  return cs == nullptr || cs == &zp_charset_utf8_general_ci || cs == &zp_charset_utf8_bin ||
         (cs->charset_name && std::strcmp(cs->charset_name, zp_charset_utf8_general_ci.charset_name) == 0);
}

bool same_cset(const CharSet *a, const CharSet *b) {
  if (a == b || a == nullptr || b == nullptr) return true;
  return a->charset_name && b->charset_name && std::strcmp(a->charset_name, b->charset_name) == 0;
}

// A scan in progress: the cursor and its line and column.
struct Scan {
  LexInfo *lex;
  const char *p;
  uint32_t line;
  uint32_t col;

  uint32_t pos() const { return lex_pos(line, col); }
  void step(int n = 1) {
    p += n;
    col += static_cast<uint32_t>(n);
  }
  void newline() {
    ++p;
    ++line;
    col = 0;
  }
  int32_t off(const char *q) const { return static_cast<int32_t>(q - lex->text); }
};

// Length of the multi-byte character at p (0 when the byte does not start one).
inline unsigned mb_len(const LexInfo *lex, const char *p) { return lex_mb_len(lex->cset, p, nullptr); }

inline bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\r' || static_cast<unsigned char>(c) == 0xA1;
}

// Raises a lexical error against the part scanned so far.
[[noreturn]] void lex_fail(const Scan &sc, int err, const char *arg = nullptr) {
  set_parse_err_pos(sc.off(sc.lex->tok_start), sc.off(sc.p), sc.lex->tok_start_pos, sc.pos());
  if (arg)
    zp_raise(ZP_ERROR, err, arg);
  else if (err == ERR_IDENT_TOO_LONG)
    zp_raise(ZP_ERROR, err, MAX_IDENT_LEN + 1);
  else
    zp_raise(ZP_ERROR, err);
  __builtin_unreachable();
}

char *copy_text(const char *s, size_t n) {
  char *d = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(d, s, n);
  d[n] = '\0';
  return d;
}

// Converts n bytes from the text's character set to UTF-8.
char *to_utf8(const LexInfo *lex, const char *s, size_t n, size_t *out_len) {
  if (is_utf8_cset(lex->cset)) {
    *out_len = n;
    return copy_text(s, n);
  }
  int out = 0;
  char *r = strconv(curr_mem(), lex->cset, &zp_charset_utf8_general_ci, s, static_cast<int>(n), &out);
  *out_len = static_cast<size_t>(out);
  return r;
}

// Converts a string literal's content to the thread's character set. In a
// client request a character that set cannot hold refuses the literal
// (1449, at the literal) rather than being dropped from the value.
char *to_thread_cset(const Scan &sc, char *s, size_t n) {
  const LexInfo *lex = sc.lex;
  const CharSet *to = lex->thd ? lex->thd->work_cset : nullptr;
  if (to == nullptr || same_cset(lex->cset, to)) return s;
  if (lex->is_request && str_first_unmapped(lex->cset, to, s, n) >= 0) {
    set_parse_err_pos(sc.off(lex->tok_start), sc.off(sc.p), lex->tok_start_pos, sc.pos());
    str_check_mapped(lex->cset, to, s, n);
  }
  int out = 0;
  return strconv(curr_mem(), lex->cset, to, s, static_cast<int>(n), &out);
}

int compat_mode(const LexInfo *lex) {
  const SessionState *dbc = lex->thd ? lex->thd->conn : nullptr;
  return dbc ? static_cast<int>(dbc->compat_mode) : static_cast<int>(CMODE_NONE);
}

// Folds a UTF-8 identifier in place by the compatibility mode.
void fold_ident(const LexInfo *lex, char *s) {
  int mode = compat_mode(lex);
  if (mode == CMODE_MYSQL) return;
  bool upper = mode != CMODE_POSTGRESQL;
  bool ascii = true;
  for (char *q = s; *q; ++q) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c >= 0x80) {
      ascii = false;
    } else if (upper) {
      if (c >= 'a' && c <= 'z') *q = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      *q = static_cast<char>(c + 32);
    }
  }
  if (ascii) return;
  const CharSet *u = &zp_charset_utf8_general_ci;
  if (upper)
    u->charset_ops->caseup_str(u, s);
  else
    u->charset_ops->casedn_str(u, s);
}

// An unquoted word: identifier or keyword.
int finish_word(Scan &sc, const char *start, TokVal *val) {
  LexInfo *lex = sc.lex;
  size_t n = 0;
  char *w = to_utf8(lex, start, static_cast<size_t>(sc.p - start), &n);
  if (n > MAX_IDENT_LEN) lex_fail(sc, ERR_IDENT_TOO_LONG);
  fold_ident(lex, w);
  if (w[0] == '\0') lex_fail(sc, ERR_EMPTY_STR_IDENT);
  val->str = w;
  const ScanKeyword *kw = find_keyword(w);
  if (kw == nullptr) return IDENT;
  if (t_parse_state.kw_filter && lex->thd && lex->thd->conn && lex->thd->conn->keyword_filter) {
    const char *filter = lex->thd->conn->keyword_filter;
    size_t wl = std::strlen(w);
    for (const char *f = std::strstr(filter, w); f; f = std::strstr(f + 1, w))
      if (f > filter && f[-1] == ',' && f[wl] == ',') return IDENT;
  }
  return kw->token;
}

// Continues an identifier over letters, digits and multi-byte characters; a
// Q or q directly followed by a quote starts a Q-string and ends the word.
void scan_ident_rest(Scan &sc) {
  for (;;) {
    char e = *sc.p;
    if (is_letter(e) || is_digit(e)) {
      if ((e == 'q' || e == 'Q') && sc.p[1] == '\'') return;
      sc.step();
    } else if (unsigned n = mb_len(sc.lex, sc.p)) {
      if (static_cast<unsigned char>(e) == 0xA1) return;
      sc.step(static_cast<int>(n));
    } else {
      return;
    }
  }
}

// Ends a number by its state.
int finish_number(const char *start, const char *end, int state, TokVal *val) {
  size_t n = static_cast<size_t>(end - start);
  if (state == S_INT) {
    if (n <= 10) {
      int64_t v = 0;
      for (const char *q = start; q < end; ++q) v = v * 10 + (*q - '0');
      if (v <= 2147483647) {
        val->ival = static_cast<int32_t>(v);
        return ICONST;
      }
    }
    val->str = copy_text(start, n);
    return FCONST;
  }
  if (state == S_SUFFIX) --n;  // the D or F suffix is not part of the text
  val->str = copy_text(start, n);
  return FCONST;
}

// Scans from the cursor (at a digit, or at a '.' followed by a digit).
int scan_number(Scan &sc, TokVal *val) {
  const char *start = sc.p;
  int state;
  if (*sc.p == '.') {
    sc.step(2);
    state = S_FRAC;
  } else {
    sc.step();
    state = S_INT;
  }
  for (;;) {
    char c = *sc.p;
    if (is_digit(c)) {
      if (state == S_DOT) state = S_FRAC;
      else if (state == S_EXP) state = S_EXPDIG;
      sc.step();
    } else if (c == '.') {
      if (state != S_INT) break;
      // "1..2" is a range: the integer ends before the dots; with three dots
      // the first one belongs to the number.
      if (sc.p[1] == '.' && sc.p[2] != '.') break;
      state = S_DOT;
      sc.step();
    } else if ((c == 'e' || c == 'E') && (state == S_INT || state == S_FRAC)) {
      state = S_EXP;
      sc.step();
      if (*sc.p == '+' || *sc.p == '-') sc.step();
    } else if ((c == 'd' || c == 'D' || c == 'f' || c == 'F') &&
               (state == S_INT || state == S_FRAC || state == S_EXPDIG)) {
      state = S_SUFFIX;
      sc.step();
      break;
    } else {
      break;
    }
  }
  return finish_number(start, sc.p, state, val);
}

// Moves the cursor to stop (to the end of the text when stop is null),
// counting lines.
void advance_to(Scan &sc, const char *stop) {
  if (!stop) stop = sc.p + std::strlen(sc.p);
  if (stop <= sc.p) return;
  const char *q = sc.p;
  while (const char *nl = static_cast<const char *>(std::memchr(q, '\n', static_cast<size_t>(stop - q)))) {
    ++sc.line;
    sc.col = 0;
    q = nl + 1;
  }
  sc.col += static_cast<uint32_t>(stop - q);
  sc.p = stop;
}

// Finds the end of a literal delimited by a single quote that is not doubled,
// counting lines; multi-byte characters are taken whole. Leaves the cursor on
// the closing quote and tells whether the content held a doubled quote or a
// backslash pair.
void scan_quoted(Scan &sc, char quote, bool backslash, bool *escaped) {
  const char *close = quoted_body_end(sc.p, nullptr, quote, backslash, sc.lex->cset, escaped);
  advance_to(sc, close);
  if (!close) lex_fail(sc, ERR_UNPAIRED_QUOTE);
}

// A string literal; the cursor is on the opening quote.
int scan_string(Scan &sc, char quote, TokVal *val) {
  sc.step();
  const char *start = sc.p;
  // Texts the server made itself (printed trees) double their quotes and
  // nothing else, so only client requests take backslash escapes.
  bool backslash = backslash_escapes && sc.lex->is_request;
  bool escaped = false;
  scan_quoted(sc, quote, backslash, &escaped);
  size_t n = static_cast<size_t>(sc.p - start);
  sc.step();  // the closing quote
  char *s = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  size_t len = 0;
  if (!escaped) {
    std::memcpy(s, start, n);
    len = n;
  } else {
    for (const char *q = start, *e = start + n; q < e;) {
      if (*q == quote) {
        s[len++] = quote;
        q += 2;
      } else if (*q == '\\' && backslash) {
        char c = q[1];
        q += 2;
        switch (c) {
          case 'b': s[len++] = '\b'; break;
          case '0': s[len++] = '\0'; break;
          case 'r': s[len++] = '\r'; break;
          case 't': s[len++] = '\t'; break;
          case 'n': s[len++] = '\n'; break;
          case '_':
          case '%':
            s[len++] = '\\';
            s[len++] = c;
            break;
          default: s[len++] = c; break;
        }
      } else if (unsigned m = mb_len(sc.lex, q)) {
        std::memcpy(s + len, q, m);
        len += m;
        q += m;
      } else {
        s[len++] = *q++;
      }
    }
  }
  s[len] = '\0';
  val->str = to_thread_cset(sc, s, len);
  return SCONST;
}

// B'...' and X'...'; the cursor is on the letter.
int scan_bits_or_hex(Scan &sc, bool hex, TokVal *val) {
  sc.step(2);
  const char *start = sc.p;
  bool escaped = false;
  scan_quoted(sc, '\'', false, &escaped);
  const char *end = sc.p;
  char *s = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(end - start) + 1));
  size_t len = 0;
  for (const char *q = start; q < end; ++q) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (hex) {
      if (c == 'H' || c == 'h') continue;
      bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      if (!ok) {
        sc.p = q;
        lex_fail(sc, ERR_HEX_STR);
      }
    } else if (c > '1') {
      sc.p = q;
      lex_fail(sc, ERR_BIT_STR);
    }
    s[len++] = static_cast<char>(c);
  }
  s[len] = '\0';
  sc.step();  // the closing quote
  val->str = s;
  return hex ? HEXCONST : BITCONST;
}

// Q'c...c'; the cursor is on the letter.
int scan_q_string(Scan &sc, TokVal *val) {
  sc.step(2);
  char close = q_close_of(*sc.p);
  if (!close) lex_fail(sc, ERR_CHAR_INCOMPLETE);
  sc.step();
  const char *start = sc.p;
  const char *end = q_body_end(sc.p, nullptr, close, sc.lex->cset);
  advance_to(sc, end);
  if (!end) lex_fail(sc, ERR_UNPAIRED_QUOTE);
  size_t n = static_cast<size_t>(sc.p - start);
  sc.step(2);
  val->str = to_thread_cset(sc, copy_text(start, n), n);
  return SCONST;
}

// A quoted identifier; the cursor is on the opening quote.
int scan_quoted_ident(Scan &sc, TokVal *val) {
  sc.step();
  while (*sc.p == ' ') sc.step();
  const char *start = sc.p;
  bool special = false;  // an escaped quote or a dot inside
  for (;;) {
    char c = *sc.p;
    if (c == '\0') lex_fail(sc, ERR_UNPAIRED_DQUOTE);
    if (c == '"' || c == '`') {
      if (c == '"' && sc.p[1] == '"') {
        special = true;
        sc.step(2);
        continue;
      }
      break;
    }
    if (c == '\n' || c == '\r') lex_fail(sc, ERR_19263);
    if (c == '%') lex_fail(sc, ERR_UNEXPECTED_SYMBOL, "%");
    // The byte a '.' is stored as: taken as it stands from a client,
    // "a<byte>b" would be the same name as "a.b". Stored texts read back
    // (key lists, conditions) hold it for their quoted dots.
    if (c == NAME_DOT && sc.lex->is_request) lex_fail(sc, ERR_CHAR_INCOMPLETE);
    if (c == '.') special = true;
    if (unsigned n = mb_len(sc.lex, sc.p))
      sc.step(static_cast<int>(n));
    else
      sc.step();
  }
  const char *end = sc.p;
  size_t n = static_cast<size_t>(end - start);
  if (n > MAX_IDENT_LEN + 1) lex_fail(sc, ERR_IDENT_TOO_LONG);
  if (n == 0) lex_fail(sc, ERR_EMPTY_IDENT);
  char buf[MAX_IDENT_LEN + 2];
  size_t len = 0;
  if (!special) {
    std::memcpy(buf, start, n);
    len = n;
  } else {
    for (const char *q = start; q < end;) {
      if (*q == '"') {
        buf[len++] = '"';
        q += 2;
      } else if (*q == '.') {
        buf[len++] = NAME_DOT;  // keeps the name from being split at the dot
        ++q;
      } else if (unsigned m = mb_len(sc.lex, q)) {
        std::memcpy(buf + len, q, m);
        len += m;
        q += m;
      } else {
        buf[len++] = *q++;
      }
    }
  }
  while (len > 0 && buf[len - 1] == ' ') --len;
  if (len == 0) lex_fail(sc, ERR_EMPTY_IDENT);
  size_t out = 0;
  char *name = to_utf8(sc.lex, buf, len, &out);
  if (out > MAX_IDENT_LEN) lex_fail(sc, ERR_IDENT_TOO_LONG);
  sc.step();  // the closing quote
  val->str = name;
  return IDENT;
}

// Skips a block comment or reads a hint; the cursor is on the '/'.
bool skip_block_comment(Scan &sc, TokVal *val, int *tok) {
  const char *open = sc.p;
  bool hint = sc.p[2] == '+';
  uint32_t open_pos = sc.pos();
  sc.step(hint ? 3 : 2);
  const char *start = sc.p;
  for (;;) {
    char c = *sc.p;
    if (c == '\0') {
      sc.lex->tok_start = open;
      sc.lex->tok_start_pos = open_pos;
      lex_fail(sc, ERR_UNTERM_COMMENT);
    }
    if (c == '*' && sc.p[1] == '/') break;
    if (c == '\n')
      sc.newline();
    else
      sc.step();
  }
  const char *end = sc.p;
  sc.step(2);
  if (!hint) return false;
  size_t n = 0;
  val->str = to_utf8(sc.lex, start, static_cast<size_t>(end - start), &n);
  *tok = _HINT_TEXT;
  return true;
}

// The operators returned as Op, longest first within each leading character.
const char *const k_ops[] = {"->>", "->", "&<|", "&&", "&<", "&>", "<<|", "<->", "<^", "<~", "<@",
                             ">^", ">~", "?-|", "?#", "@-@", "@>", "@@", "|>>", "|&>", "||", "##",
                             "~="};

// Per byte: whether it starts an operator of k_ops, and whether it is a
// token of its own. Looked up instead of walking the lists, since most
// tokens that reach scan_operator (the ( , ) between VALUES items) start
// no longer operator.
struct ByteKinds {
  bool op_start[256] = {};
  bool single[256] = {};
  ByteKinds() {
    for (const char *op : k_ops) op_start[static_cast<unsigned char>(op[0])] = true;
    for (const char *q = "%()*+,-./:;<=>?@[\\]^{}!&|"; *q; q++) single[static_cast<unsigned char>(*q)] = true;
  }
};
const ByteKinds k_byte_kinds;

int scan_operator(Scan &sc, TokVal *val) {
  const char *p = sc.p;
  char c = p[0], d = p[1];
  auto two = [&](int tok, const char *text) {
    sc.step(2);
    val->str = const_cast<char *>(text);
    return tok;
  };
  if ((c == '<' && d == '>') || (c == '!' && d == '=')) return two(NE, "<>");
  if (c == '<' && d == '=') return two(LE, "<=");
  if (c == '>' && d == '=') return two(GE, ">=");
  if (c == ':' && d == ':') {
    sc.step(2);
    return TYPECAST;
  }
  if (c == ':' && d == '=') {
    sc.step(2);
    return ASSIGN;
  }
  if (c == '.' && d == '.') {
    sc.step(2);
    return TWO_DOT;
  }
  if (c == '(' && d == '+' && p[2] == ')') {
    sc.step(3);
    return _O_JOIN;
  }
  const unsigned char u = static_cast<unsigned char>(c);
  size_t best = 0;
  if (k_byte_kinds.op_start[u]) {
    for (const char *op : k_ops) {
      if (op[0] != c) continue;
      size_t n = std::strlen(op);
      if (n > best && std::strncmp(p, op, n) == 0) best = n;
    }
  }
  if (best) {
    val->str = copy_text(p, best);
    sc.step(static_cast<int>(best));
    return Op;
  }
  if (c == '#') {
    sc.step();
    val->str = const_cast<char *>("#");
    return Op;
  }
  if (c == '~') {
    sc.step();
    val->str = const_cast<char *>("~");
    return '~';
  }
  if (k_byte_kinds.single[u]) {
    sc.step();
    return static_cast<unsigned char>(c);
  }
  return -1;
}

}  // namespace

int next_token(LexInfo *lex, TokVal *val, TokLoc *loc) {
  lex->prev_start_pos = lex->tok_start_pos;
  lex->prev_end_pos = lex->pos;
  Scan sc{lex, lex->cursor, lex->pos >> 16, lex->pos & 0xFFFF};
  const char *prev_tok = lex->tok_start;
  uint32_t prev_tok_pos = lex->prev_start_pos;
  int tok = 0;
  val->lval = 0;

  for (;;) {
    char c = *sc.p;
    lex->tok_start = sc.p;
    lex->tok_start_pos = sc.pos();
    if (c == '\0') {
      tok = 0;
      break;
    }
    if (c == '\n') {
      sc.newline();
      continue;
    }
    if (unsigned n = mb_len(lex, sc.p)) {
      if (static_cast<unsigned char>(c) == 0xA1) {  // a full-width space
        sc.step(static_cast<int>(n));
        continue;
      }
      sc.step(static_cast<int>(n));  // an identifier starting with a multi-byte character
      scan_ident_rest(sc);
      tok = finish_word(sc, lex->tok_start, val);
      break;
    }
    if (is_space(c)) {
      sc.step();
      continue;
    }
    if (is_letter(c)) {
      char d = sc.p[1];
      if (d == '\'') {
        if (c == 'N' || c == 'M') {
          sc.step();
          tok = scan_string(sc, '\'', val);
          break;
        }
        if (c == 'B' || c == 'b') {
          tok = scan_bits_or_hex(sc, false, val);
          break;
        }
        if (c == 'X' || c == 'x' || c == 'H') {
          tok = scan_bits_or_hex(sc, true, val);
          break;
        }
        if (c == 'Q' || c == 'q') {
          tok = scan_q_string(sc, val);
          break;
        }
      }
      sc.step();
      scan_ident_rest(sc);
      tok = finish_word(sc, lex->tok_start, val);
      break;
    }
    if (is_digit(c) || (c == '.' && is_digit(sc.p[1]))) {
      tok = scan_number(sc, val);
      break;
    }
    if (c == '\'') {
      tok = scan_string(sc, '\'', val);
      break;
    }
    if (c == '"') {
      if (lex->is_request && compat_mode(lex) == CMODE_MYSQL)
        tok = scan_string(sc, '"', val);
      else
        tok = scan_quoted_ident(sc, val);
      break;
    }
    if (c == '`') {
      tok = scan_quoted_ident(sc, val);
      break;
    }
    if (c == '-' && sc.p[1] == '-') {
      while (*sc.p && *sc.p != '\n') sc.step();
      continue;
    }
    if (c == '/' && sc.p[1] == '*') {
      if (skip_block_comment(sc, val, &tok)) break;
      continue;
    }
    tok = scan_operator(sc, val);
    if (tok >= 0) break;
    // An unknown byte: reported against the token before it.
    lex->tok_start = prev_tok ? prev_tok : sc.p;
    lex->tok_start_pos = prev_tok_pos;
    set_parse_err_pos(sc.off(lex->tok_start), sc.off(lex->cursor), prev_tok_pos, lex->prev_end_pos);
    zp_raise(ZP_ERROR, ERR_CHAR_INCOMPLETE);
  }

  lex->cursor = sc.p;
  lex->pos = sc.pos();
  loc->start_offset = static_cast<int32_t>(lex->tok_start - lex->text);
  loc->start_pos = lex->tok_start_pos;
  loc->end_offset = static_cast<int32_t>(sc.p - lex->text);
  loc->end_pos = lex->pos;
  return tok;
}

// ---- the token function ---------------------------------------------------------------

namespace {
struct LexMark {
  const char *tok_start, *cursor;
  uint32_t prev_start_pos, prev_end_pos, tok_start_pos, pos;
};
inline LexMark lex_mark(const LexInfo *l) {
  return {l->tok_start, l->cursor, l->prev_start_pos, l->prev_end_pos, l->tok_start_pos, l->pos};
}
inline void lex_unread(LexInfo *l, const LexMark &m) {
  l->tok_start = m.tok_start;
  l->cursor = m.cursor;
  l->prev_start_pos = m.prev_start_pos;
  l->prev_end_pos = m.prev_end_pos;
  l->tok_start_pos = m.tok_start_pos;
  l->pos = m.pos;
}
}  // namespace

int base_yylex(TokVal *val, TokLoc *loc, LexInfo *lex) {
  ParseThdState *st = &t_parse_state;
  if (lex->start_token != 0 && !lex->start_given) {
    // The start token of an internal text: an empty span before its first byte.
    lex->start_given = 1;
    val->lval = 0;
    loc->start_offset = loc->end_offset = 0;
    loc->start_pos = loc->end_pos = lex->pos;
    st->last_token = lex->start_token;
    return lex->start_token;
  }
  int tok = next_token(lex, val, loc);
  switch (tok) {
    case _DELETE:
    case INSERT:
    case SELECT:
    case UPDATE:
    case MERGE:
      st->kw_filter = 1;
      break;
    case TABLE:
      if (st->last_token == ALTER || st->last_token == CREATE || st->last_token == DROP) {
        st->kw_filter = 1;
        st->last_token = TABLE;
        return TABLE;
      }
      break;
    case _DOUBLE:
    case UNION: {
      LexMark m = lex_mark(lex);
      TokVal v2;
      TokLoc l2;
      int t2 = next_token(lex, &v2, &l2);
      if (tok == _DOUBLE && t2 == PRECISION) {
        loc->end_offset = l2.end_offset;
      } else if (tok == UNION && t2 == JOIN) {
        loc->end_offset = l2.end_offset;
        tok = UNIONJOIN;
      } else {
        lex_unread(lex, m);
      }
      break;
    }
    case ACCOUNT:
    case PARALLEL: {
      LexMark m = lex_mark(lex);
      TokVal v2;
      TokLoc l2;
      int t2 = next_token(lex, &v2, &l2);
      lex_unread(lex, m);
      // In a hint list PARALLEL is the hint itself.
      bool keep = tok == ACCOUNT ? (t2 == UNLOCK || t2 == _LOCK)
                                 : (t2 == ICONST || lex->start_token == _START_HINT);
      if (!keep) tok = IDENT;
      break;
    }
    case REVERSE:
      if (st->last_token != _IN) tok = IDENT;
      break;
    case '%': {
      // '%' stays the attribute mark before a cursor attribute (x%FOUND) or
      // a type attribute (t.c%TYPE, t%ROWTYPE, t%ROW TYPE); anywhere else
      // it is the remainder operator. A quoted name after it ("FOUND") is
      // an operand.
      LexMark m = lex_mark(lex);
      TokVal v2;
      TokLoc l2;
      int t2 = next_token(lex, &v2, &l2);
      lex_unread(lex, m);
      switch (t2) {
        case ROWCOUNT:
        case FOUND:
        case NOFOUND:
        case NOTFOUND:
        case ISOPEN:
        case ROWTYPE:
        case TYPE:
        case ROW: break;
        default: tok = MOD_OP; break;
      }
      break;
    }
    default:
      break;
  }
  st->last_token = tok;
  return tok;
}

// Contract: recognises a request that is only a call of a prepared statement
// by a plain name: '?', spaces, an unquoted ASCII word that is not a
// keyword and not too long, then nothing but spaces and at most one ';'
// followed by spaces. Answers the word folded as the lexer folds it (in the
// current context) with its span in *start and *end (the '?' and the byte
// after the word; positions equal the offsets on a one-line text), or null
// for every other text and for a session set other than UTF-8, so that the
// grammar parses it as before.
char *lex_prepared_call_name(const LexInfo *lex, int32_t *start, int32_t *end) {
  if (!is_utf8_cset(lex->cset)) return nullptr;
  const char *t = lex->text;
  const char *p = t;
  while (*p == ' ') ++p;
  if (*p != '?') return nullptr;
  const char *q = p + 1;
  while (*q == ' ') ++q;
  if (!(lex_is_letter(*q) && *q != '_' && *q != '$')) return nullptr;
  const char *w = q;
  while (lex_is_letter(*q) || lex_is_digit(*q)) ++q;
  const char *e = q;
  while (*q == ' ') ++q;
  if (*q == ';') {
    ++q;
    while (*q == ' ') ++q;
  }
  if (*q != '\0') return nullptr;
  const size_t n = static_cast<size_t>(e - w);
  if (n > static_cast<size_t>(MAX_IDENT_LEN)) return nullptr;
  char word[MAX_IDENT_LEN + 1];
  std::memcpy(word, w, n);
  word[n] = '\0';
  if (find_keyword(word) != nullptr) return nullptr;
  char *name = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(name, word, n + 1);
  fold_ident(lex, name);
  *start = static_cast<int32_t>(p - t);
  *end = static_cast<int32_t>(e - t);
  return name;
}
