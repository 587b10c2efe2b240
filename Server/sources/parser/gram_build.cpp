// Tree-building helpers of the expression and query grammar actions.
#include "parser/gram_build.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/treefuncs.h"
#include "types/type_table.h"

namespace {

// Folds only a to z, so bytes outside ASCII must match exactly. Strings of different length differ
// at the shorter one's terminator, which ends the loop before either is read past its end.
bool gb_ascii_ieq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
    int cb = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// Copies exactly n bytes and adds the terminator itself, so s need not end at n. The copy lives as
// long as the current memory context.
char *dup_text(const char *s, size_t n) {
  char *d = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(d, s, n);
  d[n] = '\0';
  return d;
}

// A plain cast with no tag check, so callers test the tag first or know the chain holds Ident
// parts. Null stays null, which the chain loops use as their end.
Ident *as_ident(Node *n) { return reinterpret_cast<Ident *>(n); }

}  // namespace

bool node_has_loc(const Node *n) { return gram_loc::has_loc(n); }

// Called on its own before helpers that report errors without taking a location; GRAM_ERR does the
// same step before each error it records.
void gram_err_pos(const TokLoc &loc) {
  set_parse_err_pos(loc.start_offset, loc.end_offset, loc.start_pos, loc.end_pos);
}

// ---- names, calls and parameters ---------------------------------------------------

Ident *ident_name(const char *name) {
  Ident *i = new_node<Ident>(T_Ident);
  i->part_kind = IDENT_NAME;
  i->name = const_cast<char *>(name);
  return i;
}

// The part has no name of its own: the function name sits in the part before it, linked through
// next.
Ident *ident_call(List *args) {
  Ident *i = new_node<Ident>(T_Ident);
  i->part_kind = IDENT_CALL;
  i->args = args;
  return i;
}

namespace {

Ident *ident_param(char *name, int32_t no) {
  Ident *i = new_node<Ident>(T_Ident);
  i->part_kind = IDENT_PARAM;
  i->name = name;
  i->param_no = no;
  return i;
}

// Appends v to an array in the current memory context, doubling it when full.
template <class T>
void grow_append(T *&arr, int &n, int &cap, T v) {
  // Capacity goes 0, 8, 16, 32. The old array is not freed here but left to its memory context, so
  // a pointer to an element must not be kept across an append.
  if (n == cap) {
    int nc = cap ? cap * 2 : 8;
    T *na = static_cast<T *>(mc_alloc(curr_mem(), sizeof(T) * static_cast<size_t>(nc)));
    for (int i = 0; i < n; i++) na[i] = arr[i];
    arr = na;
    cap = nc;
  }
  arr[n++] = v;
}

// A linear search over the distinct ':n' values; param_written stores each number once.
bool number_written(const ParamNumbering &p, int32_t no) {
  for (int i = 0; i < p.n_written; i++)
    if (p.written[i] == no) return true;
  return false;
}

// The next counter value that no ':n' of this parse has taken.
int32_t next_free_no(ParseThdState *st) {
  // Steps before testing, so the current counter value is never handed out again. With the counter
  // at 3 and 4 and 5 written, the result is 6.
  do {
    ++st->param_no;
  } while (number_written(st->params, st->param_no));
  return st->param_no;
}

// Keeps every parameter of the parse for the secret check at its end.
Ident *noted_param(Ident *i) {
  ParamNumbering &p = parse_thd_state()->params;
  grow_append(p.all, p.n_all, p.cap_all, i);
  return i;
}

}  // namespace

// Drops the written, counted and noted arrays together. The counter param_no lives outside this
// record and is not changed here.
void param_numbering_reset() { parse_thd_state()->params = ParamNumbering{}; }

// The node goes into two arrays: all, for the check at the end of the parse, and counted, so that
// param_written can still renumber it when a later ':n' claims its number.
Ident *param_counted(char *name) {
  ParseThdState *st = parse_thd_state();
  Ident *i = noted_param(ident_param(name, next_free_no(st)));
  ParamNumbering &p = st->params;
  grow_append(p.counted, p.n_counted, p.cap_counted, i);
  return i;
}

Ident *param_written(int32_t no) {
  ParseThdState *st = parse_thd_state();
  ParamNumbering &p = st->params;
  // Only the first ':n' with a given number can collide. After it is recorded, next_free_no skips
  // that number, so a repeat finds no counted parameter to move.
  if (!number_written(p, no)) {
    grow_append(p.written, p.n_written, p.cap_written, no);
    // At most one counted parameter holds no; the counter has passed every
    // counted number, so the next free value is new to the whole statement.
    for (int k = 0; k < p.n_counted; k++)
      if (p.counted[k]->param_no == no) {
        // Renumbers the node in place, so a tree already holding it sees the new number. With the
        // counter starting at 0, '? ? :1' first gives 1 and 2; ':1' then moves the first '?' to 3,
        // and the final numbers are 3, 2, 1.
        p.counted[k]->param_no = next_free_no(st);
        break;
      }
  }
  // Each occurrence of ':n' gets its own node with the shared number and no name.
  return noted_param(ident_param(nullptr, no));
}

// head must be a non-null Ident, and each part after it is taken to be one too. The walk stops at
// the first null next, so a part's own tail is kept when it is itself a chain.
Node *ident_append(Node *head, Ident *part) {
  Ident *last = as_ident(head);
  while (last->next) last = as_ident(last->next);
  last->next = N(part);
  return head;
}

Node *ident_call_chain(const char *name, List *args) {
  Ident *h = ident_name(name);
  h->next = N(ident_call(args));
  return N(h);
}

Ident *xml_attributes_chain(List *args) {
  Ident *h = ident_name("XMLATTRIBUTES");
  // Replaces the IDENT_NAME kind set by ident_name. As a result ident_head_name and ident2names
  // both return null for this chain, although its first part has a name.
  h->part_kind = IDENT_CALL;
  h->next = N(ident_call(args));
  return h;
}

// For a.b the result is b, for a alone it is a. A second part without a name falls back to the
// first. The string belongs to the node and is not copied.
char *xml_attribute_name(Node *n) {
  if (!is_a(n, T_Ident)) return nullptr;
  Ident *i = as_ident(n);
  Ident *second = i->next && is_a(i->next, T_Ident) ? as_ident(i->next) : nullptr;
  if (second && second->name) return second->name;
  return i->name;
}

// A head that is a call or a parameter gives null even if its name field is set, so callers can
// match special function names without mistaking a ':name' for one.
const char *ident_head_name(Node *n) {
  if (!is_a(n, T_Ident)) return nullptr;
  Ident *i = as_ident(n);
  return i->part_kind == IDENT_NAME ? i->name : nullptr;
}

// With g_cata_caps set, ASCII letter case is ignored; otherwise the names must match byte for
// byte.
bool gram_name_eq(const char *a, const char *b) {
  return g_cata_caps ? gb_ascii_ieq(a, b) : std::strcmp(a, b) == 0;
}

// allowed ends with a null pointer. rename is stored without a copy, so it must outlive the tree;
// string literals do.
Node *ident_special_call(Node *head, List *args, const char *const *allowed, const char *rename,
                         const TokLoc &loc) {
  const char *h = ident_head_name(head);
  bool ok = false;
  if (h)
    for (const char *const *p = allowed; *p && !ok; ++p) ok = gram_name_eq(h, *p);
  // The error is only recorded. The call part is still appended, under the name as written, so the
  // grammar action gets a usable node and parsing can go on.
  if (!ok) GRAM_ERR(loc, ERR_PARSE);
  if (ok && rename) as_ident(head)->name = const_cast<char *>(rename);
  return at(ident_append(head, ident_call(args)), loc);
}

Node *ident_convert(Node *head, Node *arg, Node *to, const TokLoc &loc) {
  const char *h = ident_head_name(head);
  // This test ignores case whatever g_cata_caps says, unlike gram_name_eq. A match builds a new
  // chain under the literal name, and head is not part of it.
  if (h && gb_ascii_ieq(h, "CONVERT"))
    return at(ident_call_chain("CONVERT", lappend(lappend(nullptr, arg), to)), loc);
  return at(head, loc);
}

char *name_join(const char *a, const char *b, const TokLoc &loc) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  // The limit applies to the two lengths without the dot. The buffer is sized from the real
  // lengths, so a name that is too long is still joined whole after the error.
  if (la + lb > 380) GRAM_ERR(loc, NAME_TOO_LONG, 384);
  char *d = static_cast<char *>(mc_alloc(curr_mem(), la + lb + 2));
  std::memcpy(d, a, la);
  d[la] = '.';
  // Copying lb + 1 bytes brings b's terminator along; the 2 extra bytes allocated are for it and
  // the dot.
  std::memcpy(d + la + 1, b, lb + 1);
  return d;
}

char *ident2names(Node *n) {
  if (!is_a(n, T_Ident)) return nullptr;
  size_t len = 0;
  // The first pass measures and also rejects a chain holding a call, a parameter or a nameless
  // part, so the second pass can copy without checks. One extra byte per part covers the dots and
  // the terminator: a.bc needs 2 + 3 = 5.
  for (Ident *i = as_ident(n); i; i = as_ident(i->next)) {
    if (i->part_kind != IDENT_NAME || i->name == nullptr) return nullptr;
    len += std::strlen(i->name) + 1;
  }
  char *d = static_cast<char *>(mc_alloc(curr_mem(), len));
  char *p = d;
  for (Ident *i = as_ident(n); i; i = as_ident(i->next)) {
    size_t l = std::strlen(i->name);
    if (p != d) *p++ = '.';
    std::memcpy(p, i->name, l);
    p += l;
  }
  *p = '\0';
  return d;
}

Ident *names2ident(const char *names) {
  char *copy = mc_strdup(curr_mem(), names);
  Ident *head = nullptr, *tail = nullptr;
  for (char *part = copy;;) {
    char *dot = std::strchr(part, '.');
    if (dot != nullptr) *dot = '\0';
    // An empty part keeps its place with a null name: 'a..b' gives a, null, b, and an empty string
    // gives one nameless part. ident2names returns null for such chains, so they cannot be joined
    // back.
    Ident *i = ident_name(*part ? part : nullptr);
    if (tail == nullptr)
      head = i;
    else
      tail->next = reinterpret_cast<Node *>(i);
    tail = i;
    if (dot == nullptr) break;
    part = dot + 1;
  }
  return head;
}

// DISTINCT and the ordering go on the outer call part, not on the inner CONCAT. Without sep the
// outer call has the CONCAT chain as its only argument.
Node *make_group_concat(bool distinct, List *exprs, List *order, Node *sep) {
  Node *inner = ident_call_chain("CONCAT", exprs);
  List *args = lappend(nullptr, inner);
  if (sep) args = lappend(args, sep);
  Ident *call = ident_call(args);
  call->distinct_arg = distinct ? 1 : 0;
  call->within_group = order;
  Ident *h = ident_name("GROUP_CONCAT");
  h->next = N(call);
  return N(h);
}

// ---- constants and type names ------------------------------------------------------------

namespace {
// The node's own tag is T_ConstNode; the kind of value is in val.tag. Code that tells a string
// from an integer must look at the latter.
ConstNode *new_const(NodeTag kind) {
  ConstNode *c = new_node<ConstNode>(T_ConstNode);
  c->val.tag = kind;
  return c;
}
}  // namespace

ConstNode *const_int(int v) {
  ConstNode *c = new_const(T_Integer);
  c->val.val.ival = v;
  return c;
}

// Keeps the pointer rather than a copy, so s must live as long as the tree.
ConstNode *const_str(char *s) {
  ConstNode *c = new_const(T_String);
  c->val.val.str = s;
  return c;
}

// Gives no type name, which is what is_plain_null looks for. Passing the result through
// const_typed with a type name takes it out of the NULL folding in make_compare.
ConstNode *const_null() { return new_const(T_Null); }

// b is stored as given and is not reduced to 0 or 1: make_compare passes 255 for unknown.
ConstNode *const_bool(int b) {
  ConstNode *c = new_const(T_Boolean);
  c->val.val.ival = b;
  c->type_name = const_cast<char *>("BOOLEAN");
  c->type_mod = -1;
  return c;
}

// Changes c in place and returns the same node, replacing a type set earlier.
ConstNode *const_typed(ConstNode *c, const char *type_name, int type_mod) {
  c->type_name = const_cast<char *>(type_name);
  c->type_mod = type_mod;
  return c;
}

Typenam *typenam(const char *name, int type_mod) {
  Typenam *t = new_node<Typenam>(T_Typenam);
  t->name = const_cast<char *>(name);
  t->type_mod = type_mod;
  return t;
}

Typenam *typenam_kind(int kind, char *name) {
  Typenam *t = new_node<Typenam>(T_Typenam);
  t->kind = kind;
  t->name = name;
  t->type_mod = -1;
  return t;
}

Typenam *generic_type(char *name) {
  // Tested on the name as written, before the type-name map is consulted.
  if (gb_ascii_ieq(name, "SYS_REFCURSOR")) return typenam_kind(TYPENAM_REF_CURSOR, nullptr);
  const char *mapped = xlateSqlType(name);
  // Tests the mapped name, so any name that the map turns into VARCHAR gets the same varying CHAR.
  if (gb_ascii_ieq(mapped, "VARCHAR")) {
    Typenam *t = typenam("CHAR", -1);
    t->varying = 1;
    t->no_default_len = 1;
    return t;
  }
  return typenam(mapped, -1);
}

char *concat_text(const char *a, const char *b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  char *d = static_cast<char *>(mc_alloc(curr_mem(), la + lb + 1));
  std::memcpy(d, a, la);
  std::memcpy(d + la, b, lb + 1);
  return d;
}

// Edits s in place when it has a sign, so s must be writable: ' +5' becomes ' -5' and '-5' becomes
// ' 5'. Without a sign '5' becomes '-5' in new memory. Callers must use the returned pointer, not
// s.
char *neg_interval_text(char *s) {
  char *p = s;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p == '+') {
    *p = '-';
    return s;
  }
  if (*p == '-') {
    *p = ' ';
    return s;
  }
  return concat_text("-", s);
}

namespace {
// max_lead is both the largest leading precision and the one used when none is given. has_frac
// marks the kinds ending in seconds, which also take a fraction precision.
struct IntervalKind {
  const char *name;
  int max_lead;
  bool has_frac;
};
// The index is the kind number stored in the top four bits of a qualifier, so the order of the
// rows must not change.
const IntervalKind k_interval_kinds[14] = {
    {"INTERVAL", 9, false},
    {"INTERVAL YEAR", 9, false},
    {"INTERVAL MONTH", 9, false},
    {"INTERVAL YEAR TO MONTH", 8, false},
    {"INTERVAL DAY", 9, false},
    {"INTERVAL HOUR", 9, false},
    {"INTERVAL MINUTE", 9, false},
    {"INTERVAL SECOND", 9, true},
    {"INTERVAL DAY TO HOUR", 7, false},
    {"INTERVAL DAY TO MINUTE", 6, false},
    {"INTERVAL DAY TO SECOND", 7, true},
    {"INTERVAL HOUR TO MINUTE", 7, false},
    {"INTERVAL HOUR TO SECOND", 7, true},
    {"INTERVAL MINUTE TO SECOND", 7, true},
};
}  // namespace

// Takes the word unsigned so that the shift brings in zeros: kinds from 8 up set the top bit, and
// interval_qualifier returns those as negative numbers. Four bits can hold 14 and 15, which have
// no row and get the plain name.
const char *interval_type_name(uint32_t qualifier) {
  uint32_t kind = qualifier >> 28;
  return kind < 14 ? k_interval_kinds[kind].name : "INTERVAL";
}

// kind must be 0 to 13, as it indexes the table directly. The word holds kind in bits 28 to 31,
// lead in 16 to 27 and the fraction below. Kind 10 with lead and frac both -1 takes 7 and 6 and
// gives 0xA0070006.
int32_t interval_qualifier(int kind, int lead, int frac, const TokLoc &loc) {
  const IntervalKind &k = k_interval_kinds[kind];
  if (lead < 0) lead = k.max_lead;
  if (lead > k.max_lead) GRAM_ERR(loc, ERR_TYPE_MAX_PREC, k.name, k.max_lead);
  uint32_t q = static_cast<uint32_t>(kind) << 28 | (static_cast<uint32_t>(lead) & 0xFFF) << 16;
  // For kinds without seconds a given frac is ignored and the low bits stay zero.
  if (k.has_frac) {
    if (frac < 0) frac = 6;
    if (frac > 6) GRAM_ERR(loc, ERR_TYPE_MAX_SCALE, k.name, 6);
    q |= static_cast<uint32_t>(frac) & 0xFFFF;
  }
  return static_cast<int32_t>(q);
}

// A negative d means none was given: TIME then takes 3 and other types 6, which are also their
// limits. kw is compared exactly, so it must be in capitals. A value over the limit is reported
// but returned unchanged.
int32_t datetime_digits(const char *kw, int d, const TokLoc &loc) {
  bool is_time = std::strcmp(kw, "TIME") == 0;
  if (d < 0) d = is_time ? 3 : 6;
  if (d > 6) {
    if (is_time)
      GRAM_ERR(loc, ERR_TYPE_MAX_SCALE, "TIME", 3);
    else
      GRAM_ERR(loc, ERR_TYPE_MAX_SCALE, kw, 6);
  } else if (is_time && d > 3) {
    GRAM_ERR(loc, ERR_TYPE_MAX_SCALE, "TIME", 3);
  }
  return d;
}

// Precision 1 to 32 is FLOAT and 33 to 128 is DOUBLE. Values outside the range are reported and
// still give a name, so the type node can be built.
const char *float_name(int prec, const TokLoc &loc) {
  if (prec < 1) {
    GRAM_ERR(loc, ERR_FLOAT_PREC1);
    return "FLOAT";
  }
  if (prec > 128) {
    GRAM_ERR(loc, ERR_FLOAT_PREC2);
    return "DOUBLE";
  }
  return prec <= 32 ? "FLOAT" : "DOUBLE";
}

int32_t numeric_mod(int p, int s, bool decimal, const TokLoc &loc) {
  if (p < 1 || p > 38) {
    if (decimal)
      GRAM_ERR(loc, ERR_DECI_PREC, p, 38);
    else
      GRAM_ERR(loc, ERR_NUM_PREC, p, 38);
  } else if (s > p) {
    if (decimal)
      GRAM_ERR(loc, ERR_DECI_SCALE, s, p);
    else
      GRAM_ERR(loc, ERR_NUM_SCALE, s, p);
  }
  // Precision is in the high half and scale in the low half: (10, 2) gives 0x000A0002. The mask
  // stops a negative scale from overwriting the precision: (10, -2) gives 0x000AFFFE.
  return static_cast<int32_t>(static_cast<uint32_t>(p) << 16 | (static_cast<uint32_t>(s) & 0xFFFF));
}

// Accepts 1 to 60000. A length outside that is reported and still returned as it is.
int32_t str_len_mod(int n, const TokLoc &loc) {
  if (n < 1)
    GRAM_ERR(loc, ERR_STR_LEN1);
  else if (n > 60000)
    GRAM_ERR(loc, ERR_STR_LEN2, 60000);
  return n;
}

char *text_to_utf8(LexInfo *lex, char *s) {
  const CharSet *from = lex->thd ? lex->thd->work_cset : nullptr;
  const CharSet *to = &zp_charset_utf8_general_ci;
  // When no conversion is needed the result is s itself, not a copy, so changing it changes the
  // input too.
  if (from == nullptr || from == to || s == nullptr) return s;
  // Two charset objects with the same name count as equal, which spares a conversion from UTF-8 to
  // itself.
  if (from->charset_name && to->charset_name && std::strcmp(from->charset_name, to->charset_name) == 0)
    return s;
  int out = 0;
  return strconv(curr_mem(), from, to, s, static_cast<int>(std::strlen(s)), &out);
}

// Contract: an unquoted word comes back with the letter case the statement
// gave it (converted to UTF-8 as every identifier is); anything else (a
// quoted name, no source text) is the folded value unchanged.
char *word_as_written(LexInfo *lex, const TokLoc &loc, char *folded) {
  if (lex->text == nullptr || loc.end_offset <= loc.start_offset) return folded;
  // The offsets of loc index lex->text directly, so loc must come from the same statement as lex.
  const char *s = lex->text + loc.start_offset;
  const unsigned char c = static_cast<unsigned char>(*s);
  if (c == '"' || c == '`' || c == '[') return folded;
  const int n = loc.end_offset - loc.start_offset;
  // The statement text is in the lexer's character set, whereas text_to_utf8 converts from the
  // thread's work character set.
  const CharSet *from = lex->cset;
  if (from != nullptr && from != &zp_charset_utf8_general_ci &&
      !(from->charset_name && std::strcmp(from->charset_name, zp_charset_utf8_general_ci.charset_name) == 0)) {
    int out = 0;
    return strconv(curr_mem(), from, &zp_charset_utf8_general_ci, s, n, &out);
  }
  // A word inside the statement has no terminator of its own, so it is copied even when no
  // conversion is needed.
  char *w = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  std::memcpy(w, s, static_cast<size_t>(n));
  w[n] = 0;
  return w;
}

// Without a thread or a session the answer is false.
bool gram_oracle_mode(LexInfo *lex) {
  const SessionState *dbc = lex->thd ? lex->thd->conn : nullptr;
  return dbc != nullptr && dbc->compat_mode == CMODE_ORACLE;
}

// ---- expressions ------------------------------------------------------------------------

OpNode *make_op(int kind, const char *name, Node *left, Node *right) {
  // name and both operands are stored as pointers. Callers here pass a null name for AND, OR and
  // the null tests, and a null right operand for the tests.
  OpNode *o = new_node<OpNode>(T_OpNode);
  o->op_kind = kind;
  o->op_name = const_cast<char *>(name);
  o->left = left;
  o->right = right;
  return o;
}

namespace {
// A NULL that carries a type name does not count, so comparisons with it are kept as ordinary
// operators.
bool is_plain_null(const Node *n) {
  if (!is_a(n, T_ConstNode)) return false;
  const ConstNode *c = reinterpret_cast<const ConstNode *>(n);
  return c->val.tag == T_Null && c->type_name == nullptr;
}
}  // namespace

// A comparison with an untyped NULL is unknown whatever the operator.
Node *make_compare(const char *op, Node *left, Node *right) {
  // 255 is the BOOLEAN value used for unknown. The other operand is dropped from the tree
  // altogether.
  if (is_plain_null(left) || is_plain_null(right)) return N(const_bool(255));
  return N(make_op(OP_OPER, op, left, right));
}

Node *make_in_list(Node *expr, List *values, bool not_in, const TokLoc &loc) {
  // A single value becomes a plain comparison: x NOT IN (5) turns into x <> 5. It is built with
  // make_op rather than make_compare, so x IN (NULL) is not folded here.
  if (length(values) == 1)
    return N(at(make_op(OP_OPER, not_in ? "<>" : "=", expr, static_cast<Node *>(lfirst(values))), loc));
  InListNode *n = new_node<InListNode>(T_InListNode);
  n->not_in = not_in ? 1 : 0;
  n->expr = expr;
  n->values = values;
  return N(at(n, loc));
}

namespace {
// Expands a row comparison over the cells from l and r onwards.
Node *row_expr(const char *op, const List *l, const List *r) {
  Node *le = static_cast<Node *>(lfirst(l));
  Node *re = static_cast<Node *>(lfirst(r));
  // The last pair uses op itself. For <= and >= this is the only place where equality is let
  // through; earlier pairs use the strict form.
  if (l->next == nullptr || r->next == nullptr) return N(make_op(OP_OPER, op, le, re));
  // The remaining pairs are expanded first and nested under the current one: (a, b) <= (c, d)
  // becomes a < c OR (a = c AND b <= d).
  Node *rest = row_expr(op, l->next, r->next);
  if (std::strcmp(op, "=") == 0) return N(make_op(OP_AND, nullptr, rest, N(make_op(OP_OPER, "=", le, re))));
  if (std::strcmp(op, "<>") == 0)
    return N(make_op(OP_OR, nullptr, rest, N(make_op(OP_OPER, "<>", le, re))));
  // '<>' also starts with '<', so it must have been handled above. Here '<' and '<=' give '<', and
  // other operators give '>'.
  const char *strict = op[0] == '<' ? "<" : ">";
  // le and re are used in both the equality and the strict comparison, so the result shares nodes.
  // A pass that changes operands in place would reach them twice.
  Node *eq_and_rest = N(make_op(OP_AND, nullptr, N(make_op(OP_OPER, "=", le, re)), rest));
  return N(make_op(OP_OR, nullptr, N(make_op(OP_OPER, strict, le, re)), eq_and_rest));
}
}  // namespace

Node *makeRowExpr(const char *op, List *l, List *r) {
  // Rows of different length are reported, yet the expansion goes on over the shorter one. Null
  // comes back only if a row is empty.
  if (length(l) != length(r)) add_parse_error(ERR_ROW_EXPR);
  if (l == nullptr || r == nullptr) return nullptr;
  return row_expr(op, l, r);
}

namespace {
// Builds a left-deep tree: (a, b) with OP_ISNULL and OP_AND gives (a ISNULL) AND (b ISNULL). One
// cell gives the bare test and an empty list gives null.
Node *row_null_test(List *l, int test, int join) {
  Node *tree = nullptr;
  foreach_cell(c, l) {
    Node *t = N(make_op(test, nullptr, static_cast<Node *>(lfirst(c)), nullptr));
    tree = tree ? N(make_op(join, nullptr, tree, t)) : t;
  }
  return tree;
}
}  // namespace

Node *makeRowIsNull(List *l) { return row_null_test(l, OP_ISNULL, OP_AND); }
Node *makeRowNotNull(List *l) { return row_null_test(l, OP_NOTNULL, OP_OR); }

Node *make_sublink(int kind, const char *op, List *left, Node *select) {
  SubLinkNode *s = new_node<SubLinkNode>(T_SubLinkNode);
  s->sublink_kind = kind;
  s->op_name = const_cast<char *>(op);
  s->left_exprs = left;
  s->subselect = select;
  return N(s);
}

Node *make_overlaps(List *l, List *r, const TokLoc &loc) {
  if (length(l) > 2) GRAM_ERR(loc, ERR_OVERLAP_L_PARA);
  if (length(r) > 2) GRAM_ERR(loc, ERR_OVERLAP_R_PARA);
  // A new list is built, so l and r keep their cells: (a, b) OVERLAPS (c, d) becomes OVERLAPS(a,
  // b, c, d). Extra cells are reported above but still passed on.
  List *args = nullptr;
  foreach_cell(c, l) args = lappend(args, lfirst(c));
  foreach_cell(c, r) args = lappend(args, lfirst(c));
  return ident_call_chain("OVERLAPS", args);
}

// A bound goes into the start fields even when it will end the frame; window_between moves it to
// the end fields.
WindowExpr *window_bound(int flags, int offset, Node *expr) {
  WindowExpr *w = new_node<WindowExpr>(T_WindowExpr);
  w->frame_flags = flags;
  w->win_start_offset = offset;
  w->start_expr = expr;
  return w;
}

WindowExpr *window_single(WindowExpr *b, const TokLoc &loc) {
  if (b->frame_flags & (WIN_UNB_FOLLOWING | WIN_FOLLOWING)) GRAM_ERR(loc, ERR_WINDOW_RANGE);
  // A frame given by one bound ends at the current row, which is why a bound that follows it is
  // rejected above. An end flag is the matching start flag shifted left by one.
  b->frame_flags |= WIN_CURRENT_ROW << 1;
  return b;
}

WindowExpr *window_between(WindowExpr *s, WindowExpr *e, const TokLoc &loc) {
  // Merges both bounds into one word. 1 PRECEDING AND CURRENT ROW gives WIN_PRECEDING |
  // WIN_CURRENT_ROW << 1, and the tests below read start bits unshifted and end bits shifted.
  int t = e->frame_flags << 1 | s->frame_flags;
  bool bad = (t & WIN_UNB_FOLLOWING) ||
             ((t & WIN_CURRENT_ROW) && (t & (WIN_PRECEDING << 1))) ||
             ((t & WIN_FOLLOWING) &&
              (t & ((WIN_PRECEDING << 1) | (WIN_CURRENT_ROW << 1) | (WIN_UNB_PRECEDING << 1))));
  if (bad) GRAM_ERR(loc, ERR_WINDOW_RANGE);
  // s becomes the whole frame; e is only read and is not linked into the tree.
  s->win_end_offset = e->win_start_offset;
  s->end_expr = e->start_expr;
  s->frame_flags = t | WIN_BETWEEN;
  return s;
}

JsonBehaviorNode *json_null_behavior() {
  JsonBehaviorNode *b = new_node<JsonBehaviorNode>(T_JsonBehaviorNode);
  b->default_val = N(const_null());
  return b;
}

// ---- SELECT -------------------------------------------------------------------------------

void insertSelectOptions(SelectStmt *stmt, List *sort, List *for_update, Node *offset, Node *limit,
                         uint8_t limit_comma) {
  // An absent clause leaves the statement's own one alone. One given twice is reported and the
  // later one replaces the earlier.
  if (sort) {
    if (stmt->sort_list) add_parse_error(ERR_MULT_ORDER);
    stmt->sort_list = sort;
  }
  if (for_update) {
    if (stmt->for_update) add_parse_error(ERR_MULT_FOR_UPDATE);
    stmt->for_update = for_update;
  }
  if (offset) {
    if (stmt->offset) add_parse_error(ERR_MULT_OFFSET);
    stmt->offset = offset;
  }
  if (limit) {
    if (stmt->limit) add_parse_error(ERR_MULT_LIMIT);
    stmt->limit = limit;
  }
  stmt->limit_comma = limit_comma;
}

SelectStmt *apply_select_tail(Node *sel, List *sort, List *for_update, LimitNode *lim,
                              const TokLoc &loc) {
  SelectStmt *s = reinterpret_cast<SelectStmt *>(sel);
  // insertSelectOptions takes no location, so the position has to be set before the call for its
  // errors to point at this production.
  gram_err_pos(loc);
  insertSelectOptions(s, sort, for_update, lim ? lim->offset : nullptr, lim ? lim->count : nullptr,
                      lim ? lim->comma_form : 0);
  return s;
}

SelectStmt *make_setop(int op, bool all, List *corr, Node *l, Node *r) {
  SelectStmt *s = new_node<SelectStmt>(T_SelectStmt);
  s->set_op = op;
  s->set_all = all ? 1 : 0;
  s->corresponding = corr;
  s->larg = l;
  s->rarg = r;
  return s;
}

// The star is an AliasNode named '*' and not an Ident, so code that walks target lists must expect
// that tag in expr.
TargetNode *star_target() {
  TargetNode *t = new_node<TargetNode>(T_TargetNode);
  t->expr = N(make_alias(const_cast<char *>("*"), nullptr));
  return t;
}

// Contract: a null clause gives item; an item other than a TabNode, JoinNode
// or SubQryNode gives null. PIVOT: one SELECT * FROM item carrying the
// clause; PIVOT XML raises 1308 at once. UNPIVOT: the names of all unpivoted
// columns go to col_labels first (581 for a column that is not a name), then
// one SELECT * FROM item per IN item, each with a copy of the clause holding
// only that item, chained left to right with UNION ALL. The result is a
// sub-query aliased with the clause's alias.
Node *pivot_clause_to_subquery(Node *item, Node *clause) {
  if (clause == nullptr) return item;
  if (!is_a(item, T_TabNode) && !is_a(item, T_JoinNode) && !is_a(item, T_SubQryNode)) return nullptr;
  SubQryNode *sub = new_node<SubQryNode>(T_SubQryNode);
  // item is captured as a pointer and not cloned, so for UNPIVOT each branch reads from the same
  // FROM node.
  auto one_select = [item](Node *pivot) {
    SelectStmt *s = new_node<SelectStmt>(T_SelectStmt);
    s->target_list = lappend(nullptr, star_target());
    s->from_list = lappend(nullptr, item);
    s->pivot = pivot;
    return s;
  };
  // The flag is read through PivotNode before the clause's type is known. That needs is_pivot to
  // sit at the same place in both node types, and to be zero in an UnpivotNode, where make_unpivot
  // does not set it.
  if (reinterpret_cast<PivotNode *>(clause)->is_pivot) {
    PivotNode *p = reinterpret_cast<PivotNode *>(clause);
    if (p->xml) zp_raise(ZP_ERROR, ERR_UNSUPPORTED_OP, "specify XML format");
    sub->subselect = N(one_select(clause));
    sub->alias = p->alias;
    return N(sub);
  }
  UnpivotNode *u = reinterpret_cast<UnpivotNode *>(clause);
  // The labels must be complete before the cloning below, so that each copy carries the full list.
  // IN ((a, b), (c, d)) gives a, b, c, d in both copies.
  foreach_cell(c, u->in_list) {
    TargetNode *t = static_cast<TargetNode *>(lfirst(c));
    foreach_cell(e, reinterpret_cast<List *>(t->expr)) {
      Node *col = static_cast<Node *>(lfirst(e));
      if (!is_a(col, T_Ident)) zp_raise(ZP_ERROR, ERR_FIELD_EXPR);
      const char *name = reinterpret_cast<Ident *>(col)->name;
      u->col_labels = lappend(u->col_labels, const_str(name ? dup_text(name, std::strlen(name)) : nullptr));
    }
  }
  Node *chain = nullptr;
  for (int i = 0, n = length(u->in_list); i < n; ++i) {
    // The copy's own i-th item (an item's expr is a List, not a node).
    UnpivotNode *copy = reinterpret_cast<UnpivotNode *>(clone_node(curr_mem(), clause));
    List *cell = copy->in_list;
    for (int k = 0; k < i; ++k) cell = cell->next;
    copy->in_list = lappend(nullptr, lfirst(cell));
    Node *sel = N(one_select(N(copy)));
    // Three items give ((s1 UNION ALL s2) UNION ALL s3); a single item gives its SELECT with no
    // set operation around it.
    chain = chain == nullptr ? sel : N(make_setop(SETOP_UNION, true, nullptr, chain, sel));
  }
  sub->subselect = chain;
  sub->alias = u->alias;
  return N(sub);
}

TargetNode *pivot_in_item(Node *value, void *alias) {
  TargetNode *t = new_node<TargetNode>(T_TargetNode);
  // A row gives its own item list and a single value is wrapped in a new one, so readers always
  // find a List in expr. It is cast to Node only for storage and must be cast back before use, not
  // visited as a node.
  List *exprs = is_a(value, T_ConstRowNode) ? reinterpret_cast<ConstRowNode *>(value)->items
                                            : lappend(nullptr, value);
  t->expr = reinterpret_cast<Node *>(exprs);
  t->alias = static_cast<char *>(alias);
  return t;
}

PivotNode *make_pivot(uint8_t xml, List *aggs, List *for_cols, List *in_list, Node *alias) {
  PivotNode *p = new_node<PivotNode>(T_PivotNode);
  // pivot_clause_to_subquery picks its branch by this flag.
  p->is_pivot = 1;
  p->xml = xml;
  p->aggs = aggs;
  p->for_cols = for_cols;
  p->in_list = in_list;
  p->alias = reinterpret_cast<AliasNode *>(alias);
  return p;
}

UnpivotNode *make_unpivot(uint8_t include_nulls, List *value_cols, List *for_cols, List *in_list, Node *alias) {
  // col_labels is not filled here; pivot_clause_to_subquery adds the names when it expands the
  // clause.
  UnpivotNode *u = new_node<UnpivotNode>(T_UnpivotNode);
  u->include_nulls = include_nulls;
  u->value_cols = value_cols;
  u->for_cols = for_cols;
  u->in_list = in_list;
  u->alias = reinterpret_cast<AliasNode *>(alias);
  return u;
}

TabNode *make_xmltable(Node *xquery, Node *doc, List *columns) {
  TabNode *t = new_node<TabNode>(T_TabNode);
  // The count covers the query, the document and one path per column, but not itself: two columns
  // give 4 and the arguments [4, x, doc, path1, path2].
  ConstNode *count = const_int(length(columns) + 2);
  Ident *call = ident_call(lappend(lappend(lappend(nullptr, count), xquery), doc));
  call->col_alias = N(make_alias(nullptr, nullptr));
  AliasNode *names = reinterpret_cast<AliasNode *>(call->col_alias);
  foreach_cell(c, columns) {
    TargetNode *col = static_cast<TargetNode *>(lfirst(c));
    // Paths and names are appended in the same pass, so the name at position i, counted from 0,
    // belongs to argument i + 3.
    call->args = lappend(call->args, col->expr);
    names->col_names = lappend(names->col_names, col->alias);
  }
  Ident *head = ident_name("XMLTABLE");
  t->func_expr = ident_append(N(head), call);
  return t;
}

// A quoted alias keeps its dots from being read as qualifiers later.
char *alias_text(LexInfo *lex, char *s) {
  size_t n = std::strlen(s);
  char *d = dup_text(s, n);
  // Works on the copy, so the token text s is left as it was. The character set conversion comes
  // after this step.
  cata_name_from_user(d, n);
  return text_to_utf8(lex, d);
}

AliasNode *make_alias(char *name, List *cols) {
  AliasNode *a = new_node<AliasNode>(T_AliasNode);
  a->name = name;
  a->col_names = cols;
  return a;
}

// count comes before offset here, while insertSelectOptions takes offset before limit; both are
// Node pointers, so the compiler will not notice a swap.
LimitNode *make_limit(Node *count, Node *offset, uint8_t comma) {
  LimitNode *l = new_node<LimitNode>(T_LimitNode);
  l->count = count;
  l->offset = offset;
  l->comma_form = comma;
  return l;
}

JoinNode *make_join(int type, Node *l, Node *r) {
  JoinNode *j = new_node<JoinNode>(T_JoinNode);
  j->join_type = type;
  j->left = l;
  j->right = r;
  return j;
}

ConnectByClause *make_connect_by(uint8_t nocycle, Node *cond, Node *start, Node *keep,
                                 uint8_t start_first) {
  // Allocated zeroed and without new_node, so no tag is set; it must not be passed to at or is_a
  // as if it were a node.
  ConnectByClause *c = static_cast<ConnectByClause *>(mc_alloc0(curr_mem(), sizeof(ConnectByClause)));
  c->nocycle = nocycle;
  c->connect_by = cond;
  c->start_with = start;
  c->keep_cond = keep;
  c->start_first = start_first;
  return c;
}
