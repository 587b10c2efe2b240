// The character-set definition reader: the XML tokenizer and parser, and the
// callbacks that fill a staged CharSet from a definition.
#include "charset/cs_xml.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "charset/strfmt.h"

// ---- the parser record --------------------------------------------------------

void zp_xml_parser_create(ZPXmlParser *p) { memset(p, 0, sizeof(*p)); }
void zp_xml_parser_free(ZPXmlParser *) {}
void zp_xml_set_enter_handler(ZPXmlParser *p, ZPXmlHandler fn) { p->enter = fn; }
void zp_xml_set_value_handler(ZPXmlParser *p, ZPXmlHandler fn) { p->value = fn; }
void zp_xml_set_leave_handler(ZPXmlParser *p, ZPXmlHandler fn) { p->leave_xml = fn; }
void zp_xml_set_user_data(ZPXmlParser *p, void *data) { p->user_data = data; }

const char *zp_xml_error_string(const ZPXmlParser *p) { return p->errstr; }

size_t zp_xml_error_pos(const ZPXmlParser *p) {
  for (const char *s = p->cur; s > p->beg; s--)
    if (s[-1] == '\n') return static_cast<size_t>(p->cur - (s - 1));
  return static_cast<size_t>(p->cur - p->beg);
}

size_t zp_xml_error_lineno(const ZPXmlParser *p) {
  size_t n = 0;
  for (const char *s = p->beg; s < p->cur; s++)
    if (*s == '\n') n++;
  return n;
}

// ---- the tokenizer --------------------------------------------------------------
namespace {

bool xml_is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An identifier ends at these characters or at white space.
bool xml_ident_stop(char c) {
  return c == '?' || c == '\'' || c == '"' || c == '=' || c == '/' || c == '<' || c == '>' ||
         xml_is_space(c);
}

void xml_trim(ZPXmlToken *t) {
  while (t->beg < t->end && xml_is_space(t->beg[0])) t->beg++;
  while (t->end > t->beg && xml_is_space(t->end[-1])) t->end--;
}

const char *xml_lex_name(int lex) {
  switch (lex) {
    case '!': return "'!'";
    case '/': return "'/'";
    case '<': return "'<'";
    case '=': return "'='";
    case '>': return "'>'";
    case '?': return "'?'";
    case XML_COMMENT: return "COMMENT";
    case XML_EOF: return "EOF";
    case XML_IDENT: return "IDENT";
    case XML_STRING: return "STRING";
    case XML_TEXT: return "TEXT";
    default: return "UNKNOWN";
  }
}

bool xml_at(const ZPXmlParser *p, const char *s) {
  size_t n = strlen(s);
  return static_cast<size_t>(p->end - p->cur) >= n && memcmp(p->cur, s, n) == 0;
}

}  // namespace

int zp_xml_scan(ZPXmlParser *p, ZPXmlToken *tok) {
  while (p->cur < p->end && xml_is_space(*p->cur)) p->cur++;
  if (p->cur >= p->end) {
    tok->beg = tok->end = p->end;
    return XML_EOF;
  }
  tok->beg = p->cur;
  if (xml_at(p, "<!--")) {
    p->cur += 4;
    while (p->cur < p->end && !xml_at(p, "-->")) p->cur++;
    p->cur = xml_at(p, "-->") ? p->cur + 3 : p->end;
    tok->end = p->cur;
    return XML_COMMENT;
  }
  char c = *p->cur;
  if (strchr("?=/<>!", c) != nullptr) {
    p->cur++;
    tok->end = p->cur;
    return c;
  }
  if (c == '\'' || c == '"') {
    p->cur++;
    tok->beg = p->cur;
    while (p->cur < p->end && *p->cur != c) p->cur++;
    tok->end = p->cur;
    if (p->cur < p->end) p->cur++;  // the closing quote
    xml_trim(tok);
    return XML_STRING;
  }
  while (p->cur < p->end && !xml_ident_stop(*p->cur)) p->cur++;
  tok->end = p->cur;
  xml_trim(tok);
  return XML_IDENT;
}

// ---- the parser -------------------------------------------------------------------
namespace {

// Appends a name to the path and calls the enter handler with the whole path.
// A path that would not fit its buffer (with its terminator) stops the parse.
int xml_enter(ZPXmlParser *p, const char *name, size_t len) {
  size_t used = static_cast<size_t>(p->attrend - p->attr);
  size_t dot = used > 0 ? 1 : 0;
  if (used + dot + len >= XML_PATH_LEN) {
    snprintf(p->errstr, sizeof(p->errstr), "To deep XML");
    return 1;
  }
  if (dot) *p->attrend++ = '.';
  memcpy(p->attrend, name, len);
  p->attrend += len;
  *p->attrend = '\0';
  return p->enter ? p->enter(p, p->attr, static_cast<size_t>(p->attrend - p->attr)) : 0;
}

// Leaves the last open name. With a name (a closing tag) it must be that
// name; the leave handler gets the whole path, then the name is removed.
int xml_leave(ZPXmlParser *p, const char *name, size_t len) {
  char *last = p->attrend;
  while (last > p->attr && last[-1] != '.') last--;
  size_t last_len = static_cast<size_t>(p->attrend - last);
  if (name != nullptr && (len != last_len || memcmp(name, last, len) != 0)) {
    int given = static_cast<int>(len < 31 ? len : 31);
    int wanted = static_cast<int>(last_len < 31 ? last_len : 31);
    snprintf(p->errstr, sizeof(p->errstr), "'</%.*s>' unexpected ('</%.*s>' wanted)", given, name,
             wanted, last);
    return 1;
  }
  int rc = p->leave_xml ? p->leave_xml(p, p->attr, static_cast<size_t>(p->attrend - p->attr)) : 0;
  p->attrend = last > p->attr ? last - 1 : p->attr;  // drop the name and its dot
  *p->attrend = '\0';
  return rc;
}

int xml_syntax(ZPXmlParser *p, const char *fmt, int lex) {
  snprintf(p->errstr, sizeof(p->errstr), fmt, xml_lex_name(lex));
  return 1;
}

// One tag from just after its '<'.
int xml_tag(ZPXmlParser *p) {
  ZPXmlToken a, b;
  int lex = zp_xml_scan(p, &a);
  if (lex == '/') {
    if ((lex = zp_xml_scan(p, &a)) != XML_IDENT)
      return xml_syntax(p, "1: %s unexpected (ident wanted)", lex);
    if (xml_leave(p, a.beg, static_cast<size_t>(a.end - a.beg))) return 1;
    lex = zp_xml_scan(p, &a);
  } else {
    int question = 0;
    if (lex == '!' || lex == '?') {
      question = lex;
      lex = zp_xml_scan(p, &a);
    }
    if (lex != XML_IDENT) return xml_syntax(p, "3: %s unexpected (ident or '/' wanted)", lex);
    if (xml_enter(p, a.beg, static_cast<size_t>(a.end - a.beg))) return 1;
    lex = zp_xml_scan(p, &b);
    while (lex == XML_IDENT || lex == XML_STRING) {
      int next = zp_xml_scan(p, &a);
      if (next == '=') {
        if (xml_enter(p, b.beg, static_cast<size_t>(b.end - b.beg))) return 1;
        lex = zp_xml_scan(p, &a);
        if (lex != XML_IDENT && lex != XML_STRING)
          return xml_syntax(p, "4: %s unexpected (ident or string wanted)", lex);
        if (p->value && p->value(p, a.beg, static_cast<size_t>(a.end - a.beg))) return 1;
        if (xml_leave(p, nullptr, 0)) return 1;
        lex = zp_xml_scan(p, &b);
      } else if (next == XML_IDENT || next == XML_STRING) {
        // A name without a value: entered and left; the one after it is dropped.
        if (xml_enter(p, b.beg, static_cast<size_t>(b.end - b.beg))) return 1;
        if (xml_leave(p, nullptr, 0)) return 1;
        lex = zp_xml_scan(p, &b);
      } else {
        lex = next;  // the name is dropped; the token after it is handled next
      }
    }
    if (lex == '/') {
      if (xml_leave(p, nullptr, 0)) return 1;
      lex = zp_xml_scan(p, &a);
    }
    if (question == '?') {
      if (lex != '?') return xml_syntax(p, "6: %s unexpected ('?' wanted)", lex);
      if (xml_leave(p, nullptr, 0)) return 1;
      lex = zp_xml_scan(p, &a);
    } else if (question == '!') {
      if (xml_leave(p, nullptr, 0)) return 1;
    }
  }
  if (lex != '>') return xml_syntax(p, "5: %s unexpected ('>' wanted)", lex);
  return 0;
}

}  // namespace

// Runs until the input ends: text between tags goes trimmed to the value
// handler (when not empty), comments are skipped, and each tag enters or
// leaves names of the path. The first syntax error or non-zero handler
// result stops the parse with 1.
int zp_xml_parse(ZPXmlParser *p, const char *text, size_t len) {
  p->attrend = p->attr;
  p->attr[0] = '\0';
  p->errstr[0] = '\0';
  p->beg = p->cur = text;
  p->end = text + len;
  while (p->cur < p->end) {
    if (*p->cur != '<') {
      ZPXmlToken t{p->cur, p->cur};
      while (p->cur < p->end && *p->cur != '<') p->cur++;
      t.end = p->cur;
      xml_trim(&t);
      if (t.end > t.beg && p->value && p->value(p, t.beg, static_cast<size_t>(t.end - t.beg)))
        return 1;
      continue;
    }
    if (xml_at(p, "<!--")) {
      ZPXmlToken t;
      zp_xml_scan(p, &t);
      continue;
    }
    p->cur++;
    if (xml_tag(p)) return 1;
  }
  return 0;
}

// ---- the definition callbacks --------------------------------------------------------
namespace {

enum {
  CSX_NONE = 1,
  CSX_COLL_ID = 2,
  CSX_CS_NAME = 3,
  CSX_FAMILY = 4,
  CSX_ORDER = 5,
  CSX_COLL_NAME = 6,
  CSX_FLAG = 7,
  CSX_CHARSET = 8,
  CSX_COLLATION = 9,
  CSX_UPPER = 10,
  CSX_LOWER = 11,
  CSX_UNICODE = 12,
  CSX_SORT = 13,
  CSX_CTYPE = 14,
  CSX_PRIMARY_ID = 15,
  CSX_BINARY_ID = 16,
  CSX_DESCRIPTION = 17,
  CSX_RESET = 18,
  CSX_RULE_P = 19,
  CSX_RULE_S = 20,
  CSX_RULE_T = 21,
};

const CsXmlSection cs_xml_sec_tab[] = {
    {CSX_NONE, "xml"},
    {CSX_NONE, "xml.version"},
    {CSX_NONE, "xml.encoding"},
    {CSX_NONE, "charsets"},
    {CSX_NONE, "charsets.max-id"},
    {CSX_CHARSET, "charsets.charset"},
    {CSX_PRIMARY_ID, "charsets.charset.primary-id"},
    {CSX_BINARY_ID, "charsets.charset.binary-id"},
    {CSX_CS_NAME, "charsets.charset.name"},
    {CSX_FAMILY, "charsets.charset.family"},
    {CSX_DESCRIPTION, "charsets.charset.description"},
    {CSX_NONE, "charsets.charset.alias"},
    {CSX_NONE, "charsets.charset.ctype"},
    {CSX_CTYPE, "charsets.charset.ctype.map"},
    {CSX_NONE, "charsets.charset.upper"},
    {CSX_UPPER, "charsets.charset.upper.map"},
    {CSX_NONE, "charsets.charset.lower"},
    {CSX_LOWER, "charsets.charset.lower.map"},
    {CSX_NONE, "charsets.charset.unicode"},
    {CSX_UNICODE, "charsets.charset.unicode.map"},
    {CSX_COLLATION, "charsets.charset.collation"},
    {CSX_COLL_NAME, "charsets.charset.collation.name"},
    {CSX_COLL_ID, "charsets.charset.collation.id"},
    {CSX_ORDER, "charsets.charset.collation.order"},
    {CSX_FLAG, "charsets.charset.collation.flag"},
    {CSX_SORT, "charsets.charset.collation.map"},
    {CSX_RESET, "charsets.charset.collation.rules.reset"},
    {CSX_RULE_P, "charsets.charset.collation.rules.p"},
    {CSX_RULE_S, "charsets.charset.collation.rules.s"},
    {CSX_RULE_T, "charsets.charset.collation.rules.t"},
};

enum {
  CSX_CSNAME_LEN = 32,
  CSX_NAME_LEN = 32,
  CSX_CTYPE_LEN = 257,
  CSX_TAB_LEN = 256,
  CSX_COMMENT_LEN = 64,
  CSX_RULES_LEN = 128,
  CSX_RULE_VALUE_MAX = 15,
};

// The record a definition is read into; the CharSet's text and table fields
// point into its buffers.
struct CsXmlStage {
  char csname[CSX_CSNAME_LEN];
  char name[CSX_NAME_LEN];
  uchar ctype[CSX_CTYPE_LEN];
  uchar to_lower[CSX_TAB_LEN];
  uchar to_upper[CSX_TAB_LEN];
  uchar sort_order[CSX_TAB_LEN];
  uint16_t tab_to_uni[CSX_TAB_LEN];
  char comment[CSX_COMMENT_LEN];
  char tailoring[CSX_RULES_LEN];
  size_t tailoring_length;
  CharSet cs;
  CsAddCollation add_collation;
};

// Copies at most size - 1 bytes of the value and terminates it.
void csx_copy(char *dst, size_t size, const char *src, size_t len) {
  if (len > size - 1) len = size - 1;
  memcpy(dst, src, len);
  dst[len] = '\0';
}

// A decimal value read from a terminated copy (the text is not terminated).
long csx_decimal(const char *text, size_t len) {
  char buf[32];
  csx_copy(buf, sizeof(buf), text, len);
  return zp_strtol(buf, nullptr, 10);
}

// Calls fn(value) for each whitespace-separated hexadecimal number of the
// text until fn returns false or the text ends.
template <class Fn>
void csx_each_hex(const char *str, size_t len, Fn fn) {
  const char *s = str, *e = str + len;
  while (s < e) {
    while (s < e && xml_is_space(*s)) s++;
    if (s >= e) break;
    const char *w = s;
    while (s < e && !xml_is_space(*s)) s++;
    char buf[32];
    csx_copy(buf, sizeof(buf), w, static_cast<size_t>(s - w));
    if (!fn(zp_strtoul(buf, nullptr, 16))) break;
  }
}

size_t fill_uint16(uint16_t *a, size_t size, const char *str, size_t len) {
  size_t n = 0;
  csx_each_hex(str, len, [&](unsigned long v) {
    if (n >= size) return false;
    a[n++] = static_cast<uint16_t>(v);
    return n < size;
  });
  return n;
}

// Whether a flag value is the word: compared over the value's own length,
// at most the word with its terminator.
bool csx_flag_is(const char *text, size_t len, const char *word) {
  return len <= strlen(word) && memcmp(text, word, len) == 0;
}

// Appends " op value" to the rules text while it stays within its buffer.
void csx_add_rule(CsXmlStage *st, const char *op, const char *text, size_t len) {
  if (len > CSX_RULE_VALUE_MAX) len = CSX_RULE_VALUE_MAX;
  size_t oplen = strlen(op);
  size_t add = 1 + oplen + 1 + len;
  if (st->tailoring_length + add > CSX_RULES_LEN - 1) return;
  char *d = st->tailoring + st->tailoring_length;
  *d++ = ' ';
  memcpy(d, op, oplen);
  d += oplen;
  *d++ = ' ';
  memcpy(d, text, len);
  d += len;
  *d = '\0';
  st->tailoring_length += add;
  st->cs.tailoring = st->tailoring;
}

// The collation fields a new collation element starts without.
void csx_clear_collation(CsXmlStage *st) {
  st->name[0] = '\0';
  st->tailoring[0] = '\0';
  st->tailoring_length = 0;
  memset(st->sort_order, 0, sizeof(st->sort_order));
  st->cs.collation_name = nullptr;
  st->cs.tailoring = nullptr;
  st->cs.sort_order = nullptr;
  st->cs.number = 0;
  st->cs.state = 0;
}

}  // namespace

size_t fill_uchar(uchar *a, size_t size, const char *str, size_t len) {
  size_t n = 0;
  csx_each_hex(str, len, [&](unsigned long v) {
    if (n >= size) return false;
    a[n++] = static_cast<uchar>(v);
    return n < size;
  });
  return n;
}

const CsXmlSection *cs_file_sec(const char *path, size_t len) {
  for (const CsXmlSection &s : cs_xml_sec_tab)
    if (strlen(s.path) == len && memcmp(s.path, path, len) == 0) return &s;
  return nullptr;
}

// A charset element clears the whole staged record; a collation element
// clears what belongs to one collation, so that a second collation of the
// same charset does not inherit the first one's name, flags or rules.
int cs_enter(ZPXmlParser *p, const char *path, size_t len) {
  CsXmlStage *st = static_cast<CsXmlStage *>(p->user_data);
  const CsXmlSection *s = cs_file_sec(path, len);
  if (s == nullptr) return 0;
  if (s->kind == CSX_CHARSET) {
    CsAddCollation keep = st->add_collation;
    memset(st, 0, sizeof(*st));
    st->add_collation = keep;
  } else if (s->kind == CSX_COLLATION) {
    csx_clear_collation(st);
  }
  return 0;
}

// Stores a value by the kind of the current path; values longer than their
// buffers are cut to them.
int cs_value(ZPXmlParser *p, const char *text, size_t len) {
  CsXmlStage *st = static_cast<CsXmlStage *>(p->user_data);
  const CsXmlSection *s = cs_file_sec(p->attr, static_cast<size_t>(p->attrend - p->attr));
  if (s == nullptr) return 0;
  CharSet &cs = st->cs;
  switch (s->kind) {
    case CSX_PRIMARY_ID: cs.id = static_cast<uint32_t>(csx_decimal(text, len)); break;
    case CSX_BINARY_ID: cs.binary_id = static_cast<uint32_t>(csx_decimal(text, len)); break;
    case CSX_COLL_ID: cs.number = static_cast<uint32_t>(csx_decimal(text, len)); break;
    case CSX_CS_NAME:
      csx_copy(st->csname, sizeof(st->csname), text, len);
      cs.charset_name = st->csname;
      break;
    case CSX_COLL_NAME:
      csx_copy(st->name, sizeof(st->name), text, len);
      cs.collation_name = st->name;
      break;
    case CSX_DESCRIPTION:
      csx_copy(st->comment, sizeof(st->comment), text, len);
      cs.comment = st->comment;
      break;
    case CSX_FLAG:
      if (csx_flag_is(text, len, "primary")) cs.state |= CS_PRIMARY;
      if (csx_flag_is(text, len, "binary")) cs.state |= CS_BINSORT;
      if (csx_flag_is(text, len, "compiled")) cs.state |= CS_COMPILED;
      break;
    case CSX_CTYPE:
      fill_uchar(st->ctype, CSX_CTYPE_LEN, text, len);
      cs.ctype = st->ctype;
      break;
    case CSX_UPPER:
      fill_uchar(st->to_upper, CSX_TAB_LEN, text, len);
      cs.to_upper = st->to_upper;
      break;
    case CSX_LOWER:
      fill_uchar(st->to_lower, CSX_TAB_LEN, text, len);
      cs.to_lower = st->to_lower;
      break;
    case CSX_SORT:
      fill_uchar(st->sort_order, CSX_TAB_LEN, text, len);
      cs.sort_order = st->sort_order;
      break;
    case CSX_UNICODE:
      fill_uint16(st->tab_to_uni, CSX_TAB_LEN, text, len);
      cs.to_unicode = st->tab_to_uni;
      break;
    case CSX_RESET: csx_add_rule(st, "&", text, len); break;
    case CSX_RULE_P: csx_add_rule(st, "<", text, len); break;
    case CSX_RULE_S: csx_add_rule(st, "<<", text, len); break;
    case CSX_RULE_T: csx_add_rule(st, "<<<", text, len); break;
    default: break;
  }
  return 0;
}

int cs_leave(ZPXmlParser *p, const char *path, size_t len) {
  CsXmlStage *st = static_cast<CsXmlStage *>(p->user_data);
  const CsXmlSection *s = cs_file_sec(path, len);
  if (s != nullptr && s->kind == CSX_COLLATION && st->add_collation != nullptr)
    return st->add_collation(&st->cs);
  return 0;
}

int zp_parse_charset_xml(const char *text, size_t length, CsAddCollation add_collation) {
  CsXmlStage st;
  memset(&st, 0, sizeof(st));
  st.add_collation = add_collation;
  ZPXmlParser p;
  zp_xml_parser_create(&p);
  zp_xml_set_user_data(&p, &st);
  zp_xml_set_enter_handler(&p, cs_enter);
  zp_xml_set_value_handler(&p, cs_value);
  zp_xml_set_leave_handler(&p, cs_leave);
  int rc = zp_xml_parse(&p, text, length) ? 1 : 0;
  zp_xml_parser_free(&p);
  return rc;
}
