// The tree printer: raw grammar nodes, analysed expressions and type names
// written back as SQL text that parses to the same tree.
//
// Conventions: every fragment carries its own blanks; names are quoted with
// their stored spelling; string literals are single-quoted; the tree's
// grouping is kept with parentheses, never by precedence. A grammar node
// without a printed form raises error 850 naming its tag rather than leaving
// a gap; analysed kinds without one print nothing. Nesting is bounded like
// the other tree walkers (error 1215).
#include "parser/sql_print.h"
#include "parser/sql_print_int.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <string>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/expr_nodes.h"
#include "parser/gram_dml.h"
#include "parser/gram_hint.h"
#include "parser/gram_index.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "parser/treefuncs.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/numeric/fp_shortest.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace sqlprint {

namespace {

// A node the printer has no text form for: the row's text takes no
// argument, so the tag goes to the trace log.
[[noreturn]] void no_sql_text(int tag) {
  // The tag is traced before the raise because zp_raise never returns here; after it, nothing
  // would record which kind of node had no text form.
  reg_sys_trace("SQL_PRINT", "no SQL text form for node tag %d", tag);
  zp_raise(ZP_ERROR, ERR_NO_SQL_TEXT);
}

}  // namespace

// Compares two terminated strings, folding just the letters a to z, so bytes of multi-byte
// characters must match exactly. The loop stops at the end of the shorter string and the last test
// then asks whether both ended: "NUM" against "NUMERIC" stops at 'E' and gives 0. Neither pointer
// may be null.
int ascii_ieq(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return 0;
  }
  return *a == *b;
}

// A prefix test only: a name of at least eight bytes whose first eight spell INTERVAL in either
// case. A null name is false. It does not prove that the rest is a known interval; interval_tid
// decides that.
bool is_interval_name(const char *n) { return n && std::strlen(n) >= 8 && [&] {
  char h[9];
  // The prefix is copied out and terminated because ascii_ieq compares whole strings and would
  // report "INTERVAL DAY" as different from "INTERVAL".
  std::memcpy(h, n, 8);
  h[8] = 0;
  return ascii_ieq(h, "INTERVAL");
}(); }

// Formats into a fixed buffer, so a piece longer than 95 characters is cut without an error. Use
// it for numbers and short fixed words; texts of free length go through put, name or literal.
void Printer::putf(const char *fmt, ...) {
  char buf[96];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out += buf;
}

// Narrower integers are widened by the call. The longest result, the smallest 64-bit value with
// its sign, has 20 characters and fits the buffer of putf.
void Printer::num(int64_t v) { putf("%" PRId64, v); }

// A quoted name, held in a block sized for its worst case.
void Printer::name(const char *n) {
  // A null name writes nothing at all, not even quotes, while an empty one is written as "".
  // Callers rely on this for optional names.
  if (!n) return;
  size_t len = std::strlen(n);
  char small[160];
  // In the worst case each byte is a dot or a quote and becomes three bytes at most; the two outer
  // quotes and the terminator add three more. A name of 52 bytes needs 159 and stays on the stack,
  // one of 53 needs 162 and takes a block of the current memory context.
  char *buf = 3 * len + 3 <= sizeof small ? small
                                          : static_cast<char *>(mc_alloc(curr_mem(), 3 * len + 3));
  // std_name does not know the size of its buffer, so the size worked out above is what keeps it
  // inside.
  std_name(n, buf);
  out += buf;
  if (buf != small) mc_free(buf);
}

// Writes a single-quoted string with inner quotes doubled. A null text counts as empty and a
// negative length means the text is terminated and gets measured. The bytes are taken to be in the
// session's character set and come out in UTF-8; when the session has none set they are copied as
// they are.
void Printer::literal(const char *s, int len) {
  if (!s) s = "";
  if (len < 0) len = static_cast<int>(std::strlen(s));
  const CharSet *from = curr_thd()->sess_cset;
  char *conv = nullptr;
  // The conversion is skipped for text already in UTF-8 and for an empty text, where there is
  // nothing to convert and no block to free.
  if (from && from != &zp_charset_utf8_general_ci && len > 0) {
    int n = 0;
    conv = strconv(curr_mem(), from, &zp_charset_utf8_general_ci, s, len, &n);
    // Text and length are replaced together, since the UTF-8 form may have another number of
    // bytes. Quotes are looked for only after this step: in UTF-8 a quote byte is never part of a
    // longer character.
    s = conv;
    len = n;
  }
  XString &o = out;
  o += "'";
  // The text is gathered in pieces to avoid appending byte by byte. One round adds at most two
  // bytes and the piece is flushed from 255 on, so k can reach 256 (254 plus a doubled quote) and
  // the terminator still lands on the last of the 257 places.
  char piece[257];
  int k = 0;
  for (int i = 0; i < len; ++i) {
    piece[k++] = s[i];
    if (s[i] == '\'') piece[k++] = '\'';
    if (k >= 255) {
      piece[k] = 0;
      o += piece;
      k = 0;
    }
  }
  // Whatever is left after the last full piece; for an empty text this appends nothing and the
  // result is ''.
  piece[k] = 0;
  o += piece;
  o += "'";
  if (conv) mc_free(conv);
}

// Prints the elements through node with the separator between them. An empty list prints nothing,
// so callers write the surrounding parentheses or clause word themselves. A null element prints
// nothing but still gets its separator.
void Printer::items(List *l, const char *sep) {
  bool first = true;
  foreach_cell(c, l) {
    if (!first) put(sep);
    first = false;
    node(static_cast<Node *>(lfirst(c)));
  }
}

void Printer::names(List *l) {  // a list of Value strings or plain char*; each quoted
  bool first = true;
  foreach_cell(c, l) {
    if (!first) put(",");
    first = false;
    Node *n = static_cast<Node *>(lfirst(c));
    if (n && (n->tag == T_String || n->tag == T_Ident)) {
      node_name(n);
    } else {
      name(static_cast<const char *>(lfirst(c)));
    }
  }
}

// Only strings and identifiers have a name to give; for another tag nothing is written. Of an
// identifier just the first part is taken, not the parts chained behind it.
void Printer::node_name(Node *n) {
  if (n->tag == T_String) name(strVal(reinterpret_cast<Value *>(n)));
  else if (n->tag == T_Ident) name(reinterpret_cast<Ident *>(n)->name);
}

// ---- interval qualifiers ------------------------------------------------------

void interval_qualifier(Printer &p, int32_t tid, int mod, int sec_default) {
  // Both tables are indexed by the distance from TID_Y, so they depend on the thirteen interval
  // type ids being consecutive and in this order. The name table of interval_tid follows the same
  // order; a change to one has to be made in all three.
  static const char *const lead[] = {"YEAR", "YEAR", "MONTH", "DAY", "DAY", "HOUR", "DAY", "HOUR",
                                     "MINUTE", "DAY", "HOUR", "MINUTE", "SECOND"};
  static const char *const tail[] = {"", " TO MONTH", "", "", " TO HOUR", "", " TO MINUTE",
                                     " TO MINUTE", "", " TO SECOND", " TO SECOND", " TO SECOND", ""};
  // An id outside the interval range writes nothing, which also keeps the index within the tables.
  if (tid < TID_Y || tid > TID_S) return;
  int i = tid - TID_Y;
  // The modifier packs the leading precision in the high 16 bits and the scale of the seconds in
  // the low 16. For DAY TO SECOND, 0x30006 gives " DAY(3) TO SECOND(6)"; a plain 6 has no leading
  // precision and gives " DAY TO SECOND(6)".
  int prec = mod >> 16, scale = mod & 0xffff;
  bool has_lead = mod >= 0x10000;
  // SECOND alone takes both numbers in one pair, so a leading precision has to be written even
  // when the modifier has none. The caller supplies it: modifier 6 with a default of 9 gives "
  // SECOND(9,6)".
  if (tid == TID_S) {
    p.putf(" SECOND(%d,%d)", has_lead ? prec : sec_default, scale);
    return;
  }
  if (has_lead) p.putf(" %s(%d)", lead[i], prec);
  else p.putf(" %s", lead[i]);
  // Only the forms that end in SECOND have a scale to write; they are the ones from TID_D2S on,
  // SECOND itself having returned above.
  if (tid >= TID_D2S) p.putf("%s(%d)", tail[i], scale);
  else p.put(tail[i]);
}

// Interval type names map to their type ids without the date-time module.
int32_t interval_tid(const char *name) {
  // The position in this list is the distance from TID_Y: "INTERVAL DAY" is at 3 and yields TID_Y
  // + 3. Case is ignored, but the words must be separated by exactly one blank.
  static const char *const names[] = {
      "INTERVAL YEAR",   "INTERVAL YEAR TO MONTH",    "INTERVAL MONTH",         "INTERVAL DAY",
      "INTERVAL DAY TO HOUR", "INTERVAL HOUR",        "INTERVAL DAY TO MINUTE", "INTERVAL HOUR TO MINUTE",
      "INTERVAL MINUTE", "INTERVAL DAY TO SECOND",    "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE TO SECOND",
      "INTERVAL SECOND"};
  for (int i = 0; i < 13; ++i)
    if (ascii_ieq(name, names[i])) return TID_Y + i;
  // Another name is looked up in the type registry, and 0 is returned when it is not known there.
  // Callers therefore have to accept ids that are not intervals; interval_qualifier and
  // append_type_define test the range themselves.
  TType *t = get_type(name);
  return t ? t->type_id : 0;
}

// Finds the type whose name is printed after a pretreated parameter. Null means that there is no
// type to name, and ident then writes the marker alone.
TType *param_type(int32_t tid) {
  // In an id that fits 16 bits the top bit is a mark and not part of the number, so 0x8007 is
  // looked up as 7. Larger ids keep their bits, as there the same bit belongs to the number.
  if (tid <= 0xFFFF) tid &= ~0x8000;
  if (tid <= 79) return get_type(tid);
  if (tid == TID_REFCUR) return SysTypeRefCur;
  // Above 79 and up to 1013 only the reference cursor tested before has a type; the other ids of
  // that stretch give null without a look-up.
  if (tid <= 1013) return nullptr;
  // For an array id the last four decimal digits decide: it is looked up when they are at most 79
  // and gives null otherwise. The test stands before the general look-up so that such arrays do
  // not reach it.
  if (tid_is_array(tid)) return tid % 10000 <= 79 ? get_type(tid) : nullptr;
  return get_type(tid);
}

// ---- names and constants -----------------------------------------------------

void Printer::raw_const(ConstNode *c) {
  // A constant with a type name is wrapped: an interval becomes INTERVAL, value, qualifier, and
  // another type becomes CAST(value AS type). This part writes only the opening; typed_suffix
  // writes the rest, including the closing parenthesis of the CAST.
  bool typed = c->type_name != nullptr;
  bool interval = typed && is_interval_name(c->type_name);
  if (typed) put(interval ? "INTERVAL " : "CAST(");
  // The tag is switched on as an int because the value 158, used for MAXVALUE, is not a member of
  // NodeTag.
  switch (static_cast<int>(c->val.tag)) {
    case T_Boolean: {
      // Only the low byte counts: 1 is true, 0 is false and whatever else it holds is the unknown
      // value, printed as NULL.
      uint8_t b = static_cast<uint8_t>(c->val.val.ival);
      put(b == 1 ? "TRUE" : b == 0 ? "FALSE" : "NULL");
      break;
    }
    case T_Integer: num(c->val.val.ival); break;
    // A numeric is kept as the text it was read from and is copied unchanged, so no digit is lost
    // by a conversion.
    case T_Numeric: put(c->val.val.str); break;
    case T_String: literal(c->val.val.str); break;
    case T_HexString: put("x'"); put(c->val.val.str); put("'"); break;
    case T_BitString: put("b'"); put(c->val.val.str); put("'"); break;
    case T_Null: put(" NULL "); break;
    case 158: put(" MAXVALUE "); break;
    default: no_sql_text(static_cast<int>(c->val.tag));
  }
  // Has to run for each typed constant, since an opened CAST( is closed nowhere else.
  if (typed) typed_suffix(c->type_name, c->type_mod);
}

// After the value of a typed literal; a precision goes in front of WITH TIME
// ZONE so that the text reads back.
void Printer::typed_suffix(const char *tn, int mod) {
  // An interval was opened without a parenthesis, so this branch closes none; the other branches
  // each end with one. The 9 is the leading precision written for SECOND when the modifier has
  // none.
  if (is_interval_name(tn)) {
    interval_qualifier(*this, interval_tid(tn), mod, 9);
  } else if (ascii_ieq(tn, "NUMERIC")) {
    // A modifier below 1 means no precision was given. Otherwise precision and scale are unpacked
    // from the two halves: 655362 is 10 * 65536 + 2 and gives " AS NUMERIC(10,2)) ".
    if (mod < 1) put(" AS NUMERIC)");
    else putf(" AS NUMERIC(%d,%d)) ", mod >> 16, mod & 0xffff);
  } else if (mod < 1) {
    put(" AS ");
    put(tn);
    put(") ");
  } else if (const char *wtz = std::strstr(tn, " WITH TIME ZONE")) {
    put(" AS ");
    // The name is cut before the zone words and the precision put in between: TIMESTAMP WITH TIME
    // ZONE with modifier 3 becomes " AS TIMESTAMP(3) WITH TIME ZONE) ".
    out += std::string(tn, static_cast<size_t>(wtz - tn)).c_str();
    putf("(%d) WITH TIME ZONE) ", mod);
  } else {
    put(" AS ");
    put(tn);
    putf("(%d)) ", mod);
  }
}

void Printer::typenam(Typenam *t) {
  // SYS_REFCURSOR is kept as a kind without a name.
  const char *n = t->name ? t->name : t->kind == TYPENAM_REF_CURSOR ? "SYS_REFCURSOR" : "";
  // The branches below mirror typed_suffix but write a bare type name, without AS and without a
  // closing parenthesis. Each begins with a blank of its own, which is why the CAST printers write
  // " AS" with none behind it.
  int mod = t->type_mod;
  if (ascii_ieq(n, "NUMERIC")) {
    putf(" NUMERIC(%d,%d)", mod >> 16, mod & 0xffff);
  } else if (is_interval_name(n)) {
    put(" INTERVAL");
    interval_qualifier(*this, interval_tid(n), mod, 8);
  } else if (ascii_ieq(n, "CHAR")) {
    put(" ");
    // CHAR and VARCHAR share one stored name and differ by the varying flag, so the flag picks the
    // word: CHAR, varying, modifier 20 gives " VARCHAR(20)". Without a length the parentheses are
    // left out.
    put(t->varying ? "VARCHAR" : n);
    if (mod >= 1) putf("(%d)", mod);
  } else if (mod < 1) {
    put(" ");
    put(n);
  } else if (const char *wtz = std::strstr(n, " WITH TIME ZONE")) {
    put(" ");
    out += std::string(n, static_cast<size_t>(wtz - n)).c_str();
    putf("(%d) WITH TIME ZONE", mod);
  } else {
    put(" ");
    put(n);
    putf("(%d)", mod);
  }
  // One "[]" per dimension: a multi-dimensional type keeps its rank.
  foreach_cell(c, t->array_bounds) put("[]");
}

void Printer::ident(Ident *id) {
  // A pretreated identifier is a parameter whose number counts from 0, while the text counts from
  // 1: param_no 0 prints ":1". This is tested first, so its name and further parts are not looked
  // at.
  if (id->pretreated) {
    putf(":%d", id->param_no + 1);
    TType *t = id->param_type ? param_type(id->param_type) : nullptr;
    // With no type id, or one that param_type cannot resolve, the marker stands without a type.
    if (!t) return;
    put(" :: ");
    if (t->type_id == TID_TZ) put("\"");
    put(t->name);
    if (t->type_id == TID_TZ) put("\"");
    return;
  }
  // A parameter not yet pretreated prints as written: ":name", ":name.part" with one further part,
  // or ":" and its number. That number counts from 1 already (parse.cpp subtracts 1 to use it as
  // an index), so nothing is added here.
  if (id->part_kind == IDENT_PARAM) {
    put(":");
    if (id->name) {
      name(id->name);
      Ident *nx = reinterpret_cast<Ident *>(id->next);
      if (nx && nx->name) {
        put(".");
        name(nx->name);
      }
    } else {
      num(id->param_no);
    }
    return;
  }
  // GROUP_CONCAT has its own argument syntax, with ORDER BY and SEPARATOR inside the parentheses,
  // so it cannot take the general path below, which would write WITHIN GROUP. Its name is written
  // without quotes. Without a following part it is an ordinary name.
  if (id->name && ascii_ieq(id->name, "GROUP_CONCAT") && id->next) {
    put(id->name);
    for (Ident *p = reinterpret_cast<Ident *>(id->next); p; p = reinterpret_cast<Ident *>(p->next)) {
      // Only the parts that hold a call are printed; a part that is just a name is passed over.
      if (!(p->args || p->part_kind == IDENT_CALL)) continue;
      put("(");
      if (p->distinct_arg) put("DISTINCT ");
      if (p->star_arg) {
        put("*");
      } else if (p->args) {
        // The grammar wraps the items in a CONCAT call: write its arguments.
        Node *first = static_cast<Node *>(lfirst(p->args));
        // The first argument is unwrapped only when it is an identifier named CONCAT whose next
        // part is a call: CONCAT(a, b) prints as the items a and b. Just the outermost call is
        // taken off, and another first argument is printed as it stands.
        Ident *w = is_a(first, T_Ident) ? reinterpret_cast<Ident *>(first) : nullptr;
        Ident *wc = w && w->name && ascii_ieq(w->name, "CONCAT") ? reinterpret_cast<Ident *>(w->next) : nullptr;
        if (wc && wc->part_kind == IDENT_CALL) items(wc->args);
        else node(first);
      }
      if (p->within_group) {
        put(" ORDER BY ");
        items(p->within_group);
      }
      // The second argument of the call, when there is one, is the separator and not another item.
      if (p->args && p->args->next) {
        put(" SEPARATOR ");
        node(static_cast<Node *>(lfirst(p->args->next)));
      }
      put(")");
    }
    return;
  }
  // The parts behind the first name are written in chain order: a part with arguments or of kind
  // IDENT_CALL becomes a parenthesised list, another named part gets a dot and its quoted name. So
  // s, f, call(x) comes out as "s"."f"(x).
  name(id->name);
  for (Ident *p = reinterpret_cast<Ident *>(id->next); p; p = reinterpret_cast<Ident *>(p->next)) {
    // The kind is tested as well as the arguments because a call without arguments has an empty,
    // and so null, list; it must still print "()".
    if (p->args || p->part_kind == IDENT_CALL) {
      put("(");
      if (p->distinct_arg) put("DISTINCT ");
      if (p->star_arg) put("*");
      else items(p->args);
      put(")");
      if (p->within_group) {
        put(" WITHIN GROUP (ORDER BY ");
        items(p->within_group);
        put(")");
      }
    } else if (p->name) {
      put(".");
      name(p->name);
    }
  }
}

// ---- windows -------------------------------------------------------------------

void Printer::window(WindowExpr *w) {
  // A null function prints nothing, leaving just the OVER part. The JSON aggregates use this
  // method too, after writing their own call.
  node(w->func);
  put(" OVER(");
  // Ends with a blank instead of a comma after the last item, so that the clause word that follows
  // does not run into it.
  auto list = [&](List *l) {
    foreach_cell(c, l) {
      node(static_cast<Node *>(lfirst(c)));
      put(c->next ? "," : " ");
    }
  };
  if (w->partition_by) {
    put(" PARTITION BY ");
    list(w->partition_by);
  }
  if (w->order_by) {
    put(" ORDER BY ");
    list(w->order_by);
  }
  int f = w->frame_flags;
  // No flags means that no frame was written, and none is added: the text leaves the default frame
  // to whoever reads it.
  if (f) {
    bool rows = f & WIN_ROWS;
    bool between = f & WIN_BETWEEN;
    put(rows ? " ROWS " : (f & WIN_RANGE) ? " RANGE " : " ");
    if (between) put("BETWEEN ");
    // A bound of a ROWS frame may be held as an integer or as an expression. The integer is used
    // when it is not zero or when there is no expression, so a plain 0 still prints "0"; with
    // offset 0 and an expression the expression wins. A RANGE bound is printed from its
    // expression.
    auto value = [&](int32_t off, Node *e) {
      if (rows && (off != 0 || !e)) num(off);
      else node(e);
    };
    const char *and_ = between ? " AND " : "";
    // Each kind of start bound has its own bit, and the matching end bound below has the next
    // higher one: 0x20 and 0x40 for UNBOUNDED PRECEDING, 0x800 and 0x1000 for a value PRECEDING.
    // The tests are exclusive, so the first bit found decides.
    if (f & 0x20) { put(" UNBOUNDED PRECEDING"); put(and_); }
    else if (f & 0x80) { put(" UNBOUNDED FOLLOWING"); put(and_); }
    else if (f & 0x200) { put(" CURRENT ROW"); put(and_); }
    else if (f & 0x800) { value(w->win_start_offset, w->start_expr); put(" PRECEDING"); put(and_); }
    else if (f & 0x2000) { value(w->win_start_offset, w->start_expr); put(" FOLLOWING"); put(and_); }
    // A frame has an end bound only in the BETWEEN form. ROWS with 0x800, start offset 2 and 0x400
    // gives "ROWS BETWEEN 2 PRECEDING AND CURRENT ROW", blanks aside.
    if (between) {
      if (f & 0x40) put(" UNBOUNDED PRECEDING");
      else if (f & 0x100) put(" UNBOUNDED FOLLOWING");
      else if (f & 0x400) put(" CURRENT ROW");
      else if (f & 0x1000) { value(w->win_end_offset, w->end_expr); put(" PRECEDING"); }
      else if (f & 0x4000) { value(w->win_end_offset, w->end_expr); put(" FOLLOWING"); }
    }
  }
  put(")");
}

// ---- statements ----------------------------------------------------------------

// XMLTABLE(x PASSING d COLUMNS c1 VARCHAR PATH p1, ...): the grammar keeps it
// as a call of XMLTABLE with the arguments [column count, x, d, p1, p2, ...]
// and the column names in the reference's alias. Every column is written as
// VARCHAR. False when the reference is not of that form.
bool Printer::xmltable(TabNode *t) {
  // Both refusals come before the first word is written, so a false result leaves the text
  // untouched and the caller can print the same reference as TABLE(...).
  if (!is_a(t->func_expr, T_Ident)) return false;
  Ident *id = reinterpret_cast<Ident *>(t->func_expr);
  // Whether the case of the name matters follows the g_cata_caps setting.
  if (!id->name || !(g_cata_caps ? ascii_ieq(id->name, "XMLTABLE") : !std::strcmp(id->name, "XMLTABLE")))
    return false;
  Ident *call = reinterpret_cast<Ident *>(id->next);
  // The list is walked one cell at a time with a null test at each step, so a short list leaves
  // gaps in the text instead of following a null pointer. The first cell, the column count, is
  // skipped.
  List *args = call ? call->args : nullptr;
  List *x = args ? args->next : nullptr;
  List *d = x ? x->next : nullptr;
  put(" XMLTABLE(");
  if (x) node(static_cast<Node *>(lfirst(x)));
  put(" PASSING ");
  if (d) node(static_cast<Node *>(lfirst(d)));
  put(" COLUMNS ");
  List *path = d ? d->next : nullptr;
  List *col = t->alias ? t->alias->col_names : nullptr;
  // Names and paths are taken in pairs and the shorter list ends the loop: three names with two
  // paths give two columns.
  for (bool first = true; col && path; col = col->next, path = path->next, first = false) {
    if (!first) put(",");
    Node *cn = static_cast<Node *>(lfirst(col));
    if (cn && cn->tag == T_String) name(strVal(reinterpret_cast<Value *>(cn)));
    else name(static_cast<const char *>(lfirst(col)));
    put(" VARCHAR PATH ");
    node(static_cast<Node *>(lfirst(path)));
  }
  put(") ");
  // The alias is written here because the caller returns at once after a true result. Its column
  // names are not repeated, as they already stand in the COLUMNS part.
  if (t->alias) {
    put(" AS ");
    name(t->alias->name);
  }
  return true;
}

void Printer::alias_cols(AliasNode *a) {
  // Without column names nothing is written; an empty pair of parentheses behind an alias would
  // not be a valid column list.
  if (!a || !a->col_names) return;
  put("(");
  names(a->col_names);
  put(")");
}

void Printer::select(SelectStmt *s) {
  // The clauses are written in the order the grammar reads them. Prefixes (WITH, CREATE TABLE) and
  // the tail (FOR UPDATE, LIMIT, OFFSET, PARALLEL) are shared by both forms; between them a
  // statement is either a set operation or a plain SELECT.
  if (s->with_list) {
    put("WITH ");
    foreach_cell(c, s->with_list) {
      Node *it = static_cast<Node *>(lfirst(c));
      if (is_a(it, T_SubQryNode)) {
        SubQryNode *q = reinterpret_cast<SubQryNode *>(it);
        if (q->alias) {
          name(q->alias->name);
          alias_cols(q->alias);
        }
        put(" AS (");
        node(q->subselect);
        put(c->next ? "),\r\n" : ")\r\n");
      } else {
        // A WITH item of another kind is refused instead of being dropped, since the query would
        // then refer to a name that the text does not define. A null item is reported with tag 0.
        no_sql_text(it ? static_cast<int>(it->tag) : 0);
      }
    }
  }
  if (s->create_table) {
    put("CREATE ");
    if (s->temp_kind == 1) put("TEMP ");
    else if (s->temp_kind == 2) put("GLOBAL TEMP ");
    put("TABLE ");
    name(s->create_table);
    put(" AS ");
  }
  // For a set operation only the two inputs, the operator and ORDER BY are printed. Both inputs
  // are parenthesised, so a nested operation keeps its grouping and an ORDER BY or LIMIT of one
  // input does not slip to the whole.
  if (s->set_op) {
    put("(");
    node(s->larg);
    put(")");
    put(s->set_op == SETOP_UNION ? "\r\nUNION " : s->set_op == SETOP_INTERSECT ? "\r\nINTERSECT " : "\r\nEXCEPT ");
    if (s->set_all) put(" ALL ");
    if (s->corresponding) {
      put(" CORRESPONDING ");
      // The list is not null in either form of CORRESPONDING: a first cell holding null stands for
      // the bare word, and a first cell with a name starts the BY list.
      if (lfirst(s->corresponding)) {
        put(" BY ");
        names(s->corresponding);
        put(" ");
      }
    }
    put("\r\n(");
    node(s->rarg);
    put(")");
    if (s->sort_list) {
      put("\r\nORDER BY ");
      items(s->sort_list);
    }
  } else {
    put(" SELECT");
    if (s->hint) {
      put(" /*+");
      put(s->hint);
      put("*/");
    }
    put(s->distinct ? " DISTINCT\r\n" : "\r\n");
    items(s->target_list, ",\r\n");
    if (s->from_list) {
      put("\r\nFROM\r\n");
      items(s->from_list, ",\r\n");
    }
    if (s->where_clause) {
      put("\r\nWHERE ");
      node(s->where_clause);
    }
    if (s->connect_by) {
      // START WITH may stand on either side of CONNECT BY; start_first tells which side, and the
      // two tests around CONNECT BY are opposites, so it is written once.
      if (s->start_first && s->start_with) {
        put("\r\nSTART WITH ");
        node(s->start_with);
      }
      put("\r\nCONNECT BY ");
      if (s->nocycle) put("NOCYCLE ");
      node(s->connect_by);
      if (!s->start_first && s->start_with) {
        put("\r\nSTART WITH ");
        node(s->start_with);
      }
      if (s->keep_cond) {
        put("\r\nKEEP ");
        node(s->keep_cond);
      }
    }
    if (s->group_list) {
      put("\r\nGROUP BY ");
      items(s->group_list);
    }
    if (s->having) {
      put("\r\nHAVING ");
      node(s->having);
    }
    if (s->sort_list) {
      put("\r\nORDER BY ");
      items(s->sort_list);
    }
    if (s->snapshot) {
      // At its longest this piece has 88 characters (a number of 11 and two of 20, with their
      // words), which stays below the 95 that putf can hold.
      putf("\r\nFOR SNAPSHOT OF %d\r\nAFTER %" PRId64 "\r\nSTART AT %" PRId64, s->snap_no, s->snap_after,
           s->snap_start);
    }
  }
  // FOR UPDATE comes before LIMIT and OFFSET in the grammar.
  bool named = false;
  // The list holds plain texts, not nodes. A null entry is FOR UPDATE without columns; each other
  // entry is a dotted column name, where the first brings the words FOR UPDATE OF and the later
  // ones a comma.
  foreach_cell(c, s->for_update) {
    put(" ");
    const char *n = static_cast<const char *>(lfirst(c));
    if (!n) {
      put(" FOR UPDATE");
      continue;
    }
    put(named ? "," : "FOR UPDATE OF ");
    named = true;
    const char *parts[4];
    int lens[4], np = 0;
    const char *p = n;
    for (;;) {
      const char *dot = std::strchr(p, '.');
      // Tested before a part is stored, so three parts pass and a fourth raises: "a.b.c" is
      // accepted, while "a.b.c.d" fails with "a", the text before the first dot, in the message.
      if (np == 3) zp_raise(ZP_ERROR, OBJ_NAME_ERR, std::string(n, std::strchr(n, '.') - n).c_str());
      parts[np] = p;
      lens[np++] = dot ? static_cast<int>(dot - p) : static_cast<int>(std::strlen(p));
      if (!dot) break;
      p = dot + 1;
    }
    // Missing parts are passed as length 0, so one call covers names of one, two and three parts.
    check_ident_length_func(np, 128, lens[0], np > 1 ? lens[1] : 0, np > 2 ? lens[2] : 0);
    for (int i = 0; i < np; ++i) {
      if (i) put(".");
      std::string part(parts[i], static_cast<size_t>(lens[i]));
      // Each part is quoted by itself, so "t.c" comes out as "t"."c" and reads back as two parts.
      name(part.c_str());
    }
  }
  auto lim = [&](const char *kw, Node *v) {
    if (!v) return;
    put(kw);
    // A plain number here is a bare Value with tag T_Integer, a kind that dispatch does not know
    // and would refuse with an error. It is therefore printed directly; another expression goes
    // through node.
    if (v->tag == T_Integer) num(intVal(reinterpret_cast<Value *>(v)));
    else node(v);
  };
  lim("\r\nLIMIT ", s->limit);
  lim("\r\nOFFSET ", s->offset);
  // Degrees 0 and 1 print nothing; the clause appears from 2 on.
  if (s->parallel >= 2) putf(" PARALLEL %d", s->parallel);
}

// Shared by UPDATE and the matched branch of MERGE. An item without a value stands for DEFAULT, so
// a null here has a meaning and must not be skipped.
void Printer::set_list(List *l) {
  bool first = true;
  foreach_cell(c, l) {
    if (!first) put(",");
    first = false;
    SetTargetNode *st = static_cast<SetTargetNode *>(lfirst(c));
    node(st->target);
    put("=");
    if (st->value) node(st->value);
    else put("DEFAULT");
  }
}

// The source of an INSERT: VALUES rows (a null item is DEFAULT), a query,
// a record variable, or DEFAULT VALUES.
void Printer::insert_src(InsertStmt *i, bool merge) {
  // The sources are tried in a fixed order and the first one present is printed; DEFAULT VALUES is
  // what remains when none applies. The values are a list of rows, each itself a list: two rows
  // print as "(1,2),(3,4)".
  if (i->values) {
    put(" VALUES ");
    foreach_cell(r, i->values) {
      put("(");
      bool first = true;
      foreach_cell(c, static_cast<List *>(lfirst(r))) {
        if (!first) put(",");
        first = false;
        Node *v = static_cast<Node *>(lfirst(c));
        if (v) node(v);
        else put("DEFAULT");
      }
      put(r->next ? ")," : ")");
    }
  } else if (i->values_var) {
    put(" VALUES ");
    node(i->values_var);
  } else if (i->select && !merge) {
    put(" (");
    node(i->select);
    put(")");
  } else {
    put(" DEFAULT VALUES ");
  }
}

void print_dml_tail(Printer &p, List *returning, int flags) {
  // The order is fixed: RETURNING first, then WITH NO UNDO. Statements that have no RETURNING list
  // pass null and get only the flag.
  if (returning) {
    p.put(" RETURNING ");
    p.items(returning);
  }
  if (flags & DML_NO_UNDO) p.put(" WITH NO UNDO");
}

// ---- analysed expressions ---------------------------------------------------------

void Printer::expr_const(ExprConst *e) {
  // Whether the value is null is asked before its data is touched; the typed branches below read
  // the data without a further test.
  ZPVar *v = &e->value;
  if (var_is_null(v)) {
    put(" NULL ");
    return;
  }
  // A constant without a type gets id 0 and ends in the default branch, where the error is raised.
  int32_t tid = e->type ? e->type->type_id : 0;
  const char *d = var_data(v);
  switch (tid) {
    case TID_BOOL: put(d[0] ? "TRUE" : "FALSE"); return;
    case TID_I1: num(static_cast<int8_t>(d[0])); return;
    // The integers are copied out of the value's bytes instead of being read through a cast
    // pointer, so the data need not be aligned for its type.
    case TID_I2: { int16_t x; std::memcpy(&x, d, 2); num(x); return; }
    case TID_I4: { int32_t x; std::memcpy(&x, d, 4); num(x); return; }
    case TID_I8: { int64_t x; std::memcpy(&x, d, 8); num(x); return; }
    case TID_NUM: {
      char buf[DEC_STR_SIZE];
      numeric2str(reinterpret_cast<const Decimal *>(d), static_cast<int>(v->len), buf);
      put(buf);
      return;
    }
    case TID_R4: {
      float f;
      std::memcpy(&f, d, 4);
      char buf[32];
      // Single and double precision each use their own conversion. The shortest text for a float
      // 0.1 is 0.1; widened to a double first it would print as 0.10000000149011612.
      float_to_shortest_decimal_buf(f, buf);
      put(buf);
      return;
    }
    case TID_R8: {
      double f;
      std::memcpy(&f, d, 8);
      char buf[32];
      double_to_shortest_decimal_buf(f, buf);
      put(buf);
      return;
    }
    case TID_DATE: case TID_TIME: case TID_DT:
      // Date and time constants are refused with their own error instead of being printed from
      // their stored bytes.
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      return;
    // The length comes from the value, so the data need not be terminated. literal adds the quotes
    // and converts from the session's character set.
    case TID_CHAR: literal(d, static_cast<int>(v->len)); return;
    default: no_sql_text(static_cast<int>(tid));
  }
}

// An analysed sub-link: EXISTS forms, a scalar sub-query (with its name),
// or a comparison of the left-hand expressions with the sub-query's rows.
void Printer::expr_sublink(ExprSubLink *s) {
  // The EXISTS forms and the comparisons only write their opening here and share the sub-query and
  // the closing parenthesis after the switch. The scalar form returns early because an alias may
  // follow its parenthesis.
  switch (s->sublink_kind) {
    case SUBLINK_EXISTS: put(" EXISTS ("); break;
    case SUBLINK_NOT_EXISTS: put(" NOT EXISTS ("); break;
    case SUBLINK_EXPR:
      put("(");
      node(reinterpret_cast<Node *>(s->subquery));
      put(")");
      // A name that begins with '<' is left out, so that it does not turn into an alias in the
      // text.
      if (s->name && s->name[0] != '<') {
        put(" AS ");
        name(s->name);
      }
      return;
    default: {
      // The comparison code indexes this table from 1 to 6: code 4 with kind SUBLINK_ANY gives
      // "(x) >= ANY (...)". A code outside the range prints no operator, and a kind other than ALL
      // and ANY prints no quantifier.
      static const char *const cmp[] = {"", "=", ">", "<", ">=", "<=", "<>"};
      put("(");
      items(s->left_exprs);
      put(") ");
      if (s->cmp_code >= 1 && s->cmp_code <= 6) put(cmp[s->cmp_code]);
      put(s->sublink_kind == SUBLINK_ALL ? " ALL(" : s->sublink_kind == SUBLINK_ANY ? " ANY (" : " (");
    }
  }
  node(reinterpret_cast<Node *>(s->subquery));
  put(")");
}

// One input of a set operation: a branch prints its query, a nested set
// operation "(" left ")UNION(" right ")" (INTERSECT, EXCEPT, with " ALL"
// when given; another kind prints no word).
void Printer::setop_input(Relation *r) {
  if (r == nullptr) return;
  if (r->tag == T_RSubQry) {
    node(reinterpret_cast<Node *>(static_cast<RSubQry *>(r)->query));
    return;
  }
  if (r->tag != T_RSetOp) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  // This method calls itself without passing through node, so it has to count its own levels;
  // otherwise a long chain of set operations would escape the depth limit. Both use the same
  // counter, so mixed nesting adds up.
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("print tree");
  // The destructor lowers the counter on each way out after this point, also when an error raised
  // further down unwinds through here.
  struct Up { int &d; ~Up() { --d; } } up{depth};
  RSetOp *op = static_cast<RSetOp *>(r);
  // The parentheses come from this level, not from the inputs. EXCEPT over a UNION of A and B with
  // C prints "((A)UNION(B))EXCEPT(C)", which keeps the grouping without relying on precedence.
  put("(");
  setop_input(op->left);
  switch (op->setop_kind) {
    case 1: put(op->is_all ? ")UNION ALL(" : ")UNION("); break;
    case 2: put(op->is_all ? ")INTERSECT ALL(" : ")INTERSECT("); break;
    case 3: put(op->is_all ? ")EXCEPT ALL(" : ")EXCEPT("); break;
    default: break;
  }
  setop_input(op->right);
  put(")");
}

// An analysed SELECT level; a set operation prints its tree. FROM
// relations need the analyser's relation records and raise "not
// supported".
void Printer::query(Query *q) {
  if (q->setop_tree) {
    setop_input(q->setop_tree);
    return;
  }
  // Queries of other kinds add nothing to the text and raise no error.
  if (q->kind != QRY_SELECT) return;
  put("SELECT ");
  if (q->distinct) put(" DISTINCT ");
  items(q->targets);
  if (q->from_list) {
    put(" FROM ");
    items(q->from_list);
  }
  if (q->where) {
    put(" WHERE ");
    node(reinterpret_cast<Node *>(q->where));
  }
  if (q->group_exprs) {
    put(" GROUP BY ");
    items(q->group_exprs);
  }
  if (q->having) {
    put(" HAVING ");
    node(reinterpret_cast<Node *>(q->having));
  }
  if (q->order_by && !q->distinct) {
    put(" ORDER BY ");
    items(q->order_by);
  }
}

// The analysed kinds the printer knows; others print nothing.
void Printer::analysed(Node *n) {
  // The helpers take untyped pointers because the operands are declared with different record
  // types; what matters is the tag at their start. A null operand prints nothing, though paren
  // still writes its parentheses.
  auto sub = [&](void *x) { node(static_cast<Node *>(x)); };
  auto paren = [&](void *x) {
    put("(");
    sub(x);
    put(")");
  };
  // Switched on as an int because TAG_UPDASSIGN is a constant beside the enumeration and not a
  // NodeTag member.
  switch (static_cast<int>(n->tag)) {
    case TAG_UPDASSIGN: {
      // target=value; a DEFAULT item (no value) reads back as DEFAULT.
      UpdAssign *a = reinterpret_cast<UpdAssign *>(n);
      sub(a->target);
      put("=");
      if (a->value != nullptr) sub(a->value);
      else put("DEFAULT");
      return;
    }
    case T_ExprConst: expr_const(reinterpret_cast<ExprConst *>(n)); return;
    case T_ExprAttr: name(get_detail_expr_name(reinterpret_cast<Expr *>(n))); return;
    case T_AggrNode: sub(reinterpret_cast<AggrNode *>(n)->arg); return;
    case T_SortItem: sub(reinterpret_cast<SortItem *>(n)->expr); return;
    case T_ExprCast: sub(reinterpret_cast<ExprCast *>(n)->arg); return;
    case T_ExprFunc: {
      ExprFunc *f = reinterpret_cast<ExprFunc *>(n);
      name(f->func_name);
      put("(");
      items(f->args);
      put(")");
      return;
    }
    case T_ExprOp: {
      ExprOp *o = reinterpret_cast<ExprOp *>(n);
      // A prefix operator has no left operand, so -x prints as "-(x)" and a + b as "(a)+(b)". The
      // parentheses also keep operators spelled as words apart from their operands.
      if (o->left) paren(o->left);
      if (o->op_name) put(o->op_name);
      paren(o->right);
      return;
    }
    case T_ExprBetween: {
      // Written as two comparisons because each bound has its own flag and BETWEEN can only
      // express two inclusive ones. With just the low bound inclusive, x from 1 to 5 prints
      // "(x)>=(1) AND (x)<(5)". The operand appears twice in the text.
      ExprBetween *b = reinterpret_cast<ExprBetween *>(n);
      paren(b->arg);
      put(b->bound_flags & BETWEEN_LOW_INCL ? ">=" : ">");
      paren(b->low);
      put(" AND ");
      paren(b->arg);
      put(b->bound_flags & BETWEEN_HIGH_INCL ? "<=" : "<");
      paren(b->high);
      return;
    }
    case T_ExprAnd: {
      ExprBool *b = reinterpret_cast<ExprBool *>(n);
      put("(");
      sub(b->left);
      put(" ) AND (");
      sub(b->right);
      put(")");
      return;
    }
    case T_ExprOr: {
      ExprBool *b = reinterpret_cast<ExprBool *>(n);
      paren(b->left);
      put("OR");
      paren(b->right);
      return;
    }
    case T_ExprNot:
      put(" NOT");
      // The single operand of NOT is held in the right field of the shared boolean record.
      paren(reinterpret_cast<ExprBool *>(n)->right);
      return;
    case T_ExprMax: case T_ExprMin: {
      ExprMinMax *m = reinterpret_cast<ExprMinMax *>(n);
      put(n->tag == T_ExprMax ? "MAX(" : "MIN(");
      sub(m->left);
      put(",");
      sub(m->right);
      put(")");
      return;
    }
    case T_ExprAggr: {
      ExprAggr *a = reinterpret_cast<ExprAggr *>(n);
      // The name sits two records away and each link may be missing; the parentheses are written
      // even when no name can be found.
      if (a->aggr && a->aggr->aggre && a->aggr->aggre->name) put(a->aggr->aggre->name);
      put("(");
      if (a->aggr) sub(a->aggr->arg);
      put(") ");
      // The name is separated and quoted so that it reads back as an alias.
      if (a->name) {
        put(" AS ");
        name(a->name);
      }
      return;
    }
    case T_ExprSubLink: expr_sublink(reinterpret_cast<ExprSubLink *>(n)); return;
    case T_ExprCase: {
      ExprCase *c = reinterpret_cast<ExprCase *>(n);
      put(" CASE ");
      foreach_cell(w, c->whens) sub(lfirst(w));
      if (c->default_expr) {
        put(" ELSE ");
        sub(c->default_expr);
      }
      put(" END ");
      return;
    }
    case T_ExprWhen: {
      ExprWhen *w = reinterpret_cast<ExprWhen *>(n);
      put(" WHEN ");
      sub(w->cond);
      put(" THEN ");
      sub(w->result);
      return;
    }
    case T_ExprNvl: {
      ExprNvl *v = reinterpret_cast<ExprNvl *>(n);
      // A second value makes it NVL2, printed with three arguments; without one it is IFNULL or
      // NVL, as the flag says. The last argument and the closing parenthesis are common to the
      // three forms.
      if (v->if_not_null) {
        put(" NVL2( ");
        sub(v->arg);
        put(",");
        sub(v->if_not_null);
      } else {
        put(v->is_ifnull ? " IFNULL( " : " NVL( ");
        sub(v->arg);
      }
      put(",");
      sub(v->if_null);
      put(")");
      return;
    }
    case T_ExprIf: {
      ExprIf *f = reinterpret_cast<ExprIf *>(n);
      put(" IF( ");
      sub(f->cond);
      put(",");
      sub(f->then_expr);
      put(",");
      sub(f->else_expr);
      put(")");
      return;
    }
    case T_ExprIsNull: sub(reinterpret_cast<ExprUnary *>(n)->arg); put(" IS NULL "); return;
    case T_ExprIsNotNull: sub(reinterpret_cast<ExprUnary *>(n)->arg); put(" IS NOT NULL "); return;
    case T_ExprPrior: put(" PRIOR "); sub(reinterpret_cast<ExprUnary *>(n)->arg); return;
    case T_ExprIn: {
      ExprIn *i = reinterpret_cast<ExprIn *>(n);
      sub(i->arg);
      put(i->not_in ? " NOT IN (" : " IN (");
      items(i->items);
      put(") ");
      return;
    }
    case T_ExprGrouping: put("GROUPING("); sub(reinterpret_cast<ExprGrouping *>(n)->arg); put(")"); return;
    case T_ExprGroupingId:
      put("GROUPING_ID(");
      items(reinterpret_cast<ExprGroupingId *>(n)->args);
      put(")");
      return;
    case T_Query: query(reinterpret_cast<Query *>(n)); return;
    case T_RTable: case T_RSubJoin: case T_RSubQry:
      // The relation records belong to the analyser.
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      return;
    default: return;
  }
}

// ---- dispatch -----------------------------------------------------------------------

void Printer::node(Node *n) {
  // The way into the tree for nearly each child. Null is accepted and prints nothing, so callers
  // need no test for optional children, only for the words around them.
  if (!n) return;
  // Stops a very deep tree with an error before the recursion can exhaust the stack.
  if (++depth > TREE_MAX_DEPTH) tree_too_deep("print tree");
  struct Up { int &d; ~Up() { --d; } } up{depth};
  dispatch(n);
}

// The tag alone decides which record the node is cast to, so a node with a wrong tag would be read
// with the wrong layout. Raw grammar nodes are printed here, and analysed ones are handed to
// analysed by the default branch.
void Printer::dispatch(Node *n) {
  switch (n->tag) {
    case T_AliasNode: {
      AliasNode *a = reinterpret_cast<AliasNode *>(n);
      if (a->name && *a->name) {
        // A star must stay unquoted, as in quotes it would be an ordinary name. An alias t with
        // the column "*" prints "t".* and a plain name gets a dot behind it for the column that
        // follows.
        if (!std::strcmp(a->name, "*")) put("*");
        else { name(a->name); put("."); }
      }
      if (a->col_names) {
        // The grammar keeps an alias's column names as plain texts.
        const char *c = static_cast<const char *>(lfirst(a->col_names));
        if (c && !std::strcmp(c, "*")) put("*");
        else name(c ? c : "");
      }
      return;
    }
    case T_ConstNode: raw_const(reinterpret_cast<ConstNode *>(n)); return;
    case T_Ident: ident(reinterpret_cast<Ident *>(n)); return;
    case T_IdentArray: {
      IdentArray *a = reinterpret_cast<IdentArray *>(n);
      name(a->id.name);
      // Each further subscript is a node of its own with its index in id.args; the loop starts at
      // the node itself, so a[1][2] yields two bracket pairs while the name is written once.
      for (Node *p = n; p; p = reinterpret_cast<IdentArray *>(p)->next_subscript) {
        put("[");
        items(reinterpret_cast<IdentArray *>(p)->id.args);
        put("]");
      }
      return;
    }
    case T_NamedArg: {
      NamedArg *a = reinterpret_cast<NamedArg *>(n);
      name(a->name);
      put(" => ");
      node(a->value);
      return;
    }
    case T_UserVarNode: put("@"); put(reinterpret_cast<UserVarNode *>(n)->name); return;
    case T_OpNode: {
      OpNode *o = reinterpret_cast<OpNode *>(n);
      switch (o->op_kind) {
        case OP_OPER:
          // Operators written as functions keep that form: name(left, right), with the escape
          // value as a third argument when present. Two stored names are turned back into their
          // SQL spelling first.
          if (o->call_form) {
            put(ascii_ieq(o->op_name, "TOUCHS") ? "TOUCHES" : ascii_ieq(o->op_name, "DISJOIN") ? "DISJOINT" : o->op_name);
            put("("); node(o->left); put(", "); node(o->right);
            if (o->escape) { put(", "); node(o->escape); put(" "); }
            put(") ");
            return;
          }
          if (o->left) { put("("); node(o->left); put(") "); }
          // The outer-join mark belongs to one operand: 3 puts (+) behind the left one, before the
          // operator, and 1 puts it behind the right one.
          if (o->outer_join == 3) put("(+)");
          // The stored names of NOT LIKE, NOT ILIKE, TOUCHES and DISJOINT are
          // not words the grammar reads.
          if (ascii_ieq(o->op_name, "NOTLIKE")) put("NOT LIKE");
          else if (ascii_ieq(o->op_name, "NOTILIKE")) put("NOT ILIKE");
          else if (ascii_ieq(o->op_name, "TOUCHS")) put("TOUCHES");
          else if (ascii_ieq(o->op_name, "DISJOIN")) put("DISJOINT");
          else put(o->op_name);
          put(" ("); node(o->right); put(")");
          if (o->outer_join == 1) put("(+)");
          if (o->escape) { put(" ESCAPE "); node(o->escape); put(" "); }
          return;
        case OP_AND: put("("); node(o->left); put(") AND ("); node(o->right); put(")"); return;
        // OR puts no parentheses round its operands. Under AND and NOT it is still grouped,
        // because those two parenthesise theirs.
        case OP_OR: node(o->left); put(" OR "); node(o->right); return;
        case OP_NOT: put("NOT ("); node(o->right); put(")"); return;
        case OP_ISNULL: node(o->left); put(" IS NULL "); return;
        case OP_NOTNULL: node(o->left); put(" IS NOT NULL "); return;
        default: no_sql_text(static_cast<int>(n->tag)); return;
      }
    }
    case T_PriorNode: put("PRIOR "); node(reinterpret_cast<PriorNode *>(n)->expr); return;
    case T_InListNode: {
      InListNode *l = reinterpret_cast<InListNode *>(n);
      node(l->expr); put(l->not_in ? " NOT IN (" : " IN ("); items(l->values); put(")");
      return;
    }
    case T_VInListNode: {
      VInListNode *l = reinterpret_cast<VInListNode *>(n);
      put("("); items(l->exprs); put(") "); put(l->not_in ? " NOT IN (" : " IN (");
      // The rows are a list of lists, so the elements are unpacked here: (a, b) IN ((1,2),(3,4)).
      // Passing the outer list to items would treat a list cell as a node.
      foreach_cell(r, l->rows) { put("("); items(static_cast<List *>(lfirst(r))); put(r->next ? ")," : ")"); }
      put(")");
      return;
    }
    case T_CoalesceNode: put(" COALESCE ("); items(reinterpret_cast<ArgsNode *>(n)->args); put(")"); return;
    case T_LeastNode: put(" LEAST ("); items(reinterpret_cast<ArgsNode *>(n)->args); put(")"); return;
    case T_GreatestNode: put(" GREATEST ("); items(reinterpret_cast<ArgsNode *>(n)->args); put(")"); return;
    case T_CastNode: {
      CastNode *c = reinterpret_cast<CastNode *>(n);
      // No blank after AS, since typenam begins its text with one.
      put("CAST("); node(c->expr); put(" AS"); node(reinterpret_cast<Node *>(c->type)); put(")");
      return;
    }
    case T_XmlCastNode: {
      CastNode *c = reinterpret_cast<CastNode *>(n);
      put("XMLCAST("); node(c->expr); put(" AS"); node(reinterpret_cast<Node *>(c->type)); put(")");
      return;
    }
    case T_WindowExpr: window(reinterpret_cast<WindowExpr *>(n)); return;
    case T_SubLinkNode: {
      SubLinkNode *s = reinterpret_cast<SubLinkNode *>(n);
      switch (s->sublink_kind) {
        case SUBLINK_EXISTS: put(" EXISTS ("); break;
        case 2: put(" NOT EXISTS ("); break;
        case SUBLINK_EXPR: put("("); break;
        case SUBLINK_UNIQUE: put(" UNIQUE ("); break;
        case SUBLINK_MATCH:
          put("("); items(s->left_exprs); put(") MATCH ");
          // Two values share match_type: a non-zero high half means UNIQUE, and the low half is 1
          // for PARTIAL and 2 for FULL. So 0x10002 prints "MATCH UNIQUE FULL (".
          if (s->match_type >> 16) put("UNIQUE ");
          if ((s->match_type & 0xffff) == 1) put("PARTIAL ");
          else if ((s->match_type & 0xffff) == 2) put("FULL ");
          put("(");
          break;
        default:
          // A raw sub-link carries its operator as text, unlike the analysed one, which carries a
          // code for the table in expr_sublink.
          put("("); items(s->left_exprs); put(") "); put(s->op_name);
          put(s->sublink_kind == SUBLINK_ALL ? " ALL(" : s->sublink_kind == SUBLINK_ANY ? " ANY (" : " (");
      }
      node(s->subselect);
      put(")");
      return;
    }
    case T_CaseNode: {
      CaseNode *c = reinterpret_cast<CaseNode *>(n);
      // The operand exists only in the simple form; for CASE WHEN it is null and node writes
      // nothing.
      put(" CASE "); node(c->arg);
      foreach_cell(w, c->whens) node(static_cast<Node *>(lfirst(w)));
      if (c->default_expr) { put(" ELSE "); node(c->default_expr); }
      put(" END ");
      return;
    }
    case T_CaseWhenNode: {
      CaseWhenNode *w = reinterpret_cast<CaseWhenNode *>(n);
      put(" WHEN "); node(w->cond); put(" THEN "); node(w->result);
      return;
    }
    case T_ArrayExpr: put("ARRAY["); items(reinterpret_cast<ArrayExpr *>(n)->elements); put("]"); return;
    case T_NvlNode: {
      NvlNode *v = reinterpret_cast<NvlNode *>(n);
      if (v->if_not_null) {
        put(" NVL2("); node(v->arg); put(","); node(v->if_not_null); put(","); node(v->if_null); put(")");
      } else {
        put(v->is_ifnull ? " IFNULL(" : " NVL("); node(v->arg); put(","); node(v->if_null); put(")");
      }
      return;
    }
    case T_IfExprNode: {
      IfExprNode *f = reinterpret_cast<IfExprNode *>(n);
      put(" IF("); node(f->cond); put(","); node(f->then_expr); put(","); node(f->else_expr); put(")");
      return;
    }
    case T_BetweenNode: {
      BetweenNode *b = reinterpret_cast<BetweenNode *>(n);
      node(b->expr); put(b->not_between ? " NOT BETWEEN " : " BETWEEN "); node(b->low); put(" AND "); node(b->high);
      return;
    }
    case T_MemberOfNode: {
      MemberOfNode *m = reinterpret_cast<MemberOfNode *>(n);
      node(m->value); put(" MEMBER OF("); node(m->array); put(")");
      return;
    }
    case T_JsonArrayAggNode: {
      JsonArrayAggNode *j = reinterpret_cast<JsonArrayAggNode *>(n);
      put("JSON_ARRAYAGG("); node(j->expr); put(")");
      if (j->window) window(reinterpret_cast<WindowExpr *>(j->window));
      return;
    }
    case T_JsonObjectAggNode: {
      JsonObjectAggNode *j = reinterpret_cast<JsonObjectAggNode *>(n);
      put("JSON_OBJECTAGG("); node(j->key); put(","); node(j->value); put(")");
      if (j->window) window(reinterpret_cast<WindowExpr *>(j->window));
      return;
    }
    case T_JsonValueExpr: {
      JsonValueExpr *j = reinterpret_cast<JsonValueExpr *>(n);
      put("JSON_VALUE("); node(j->expr); put(","); node(j->path);
      if (j->ret_type) { put(" RETURNING"); node(reinterpret_cast<Node *>(j->ret_type)); }
      // Three cases besides a missing clause: no default value prints the ERROR form, a NULL
      // constant prints nothing, and another value prints DEFAULT with the given ending. The
      // record is cast without a test, so both fields must hold a JsonBehaviorNode or null.
      auto beh = [&](Node *b, const char *err, const char *def) {
        if (!b) return;
        Node *dv = reinterpret_cast<JsonBehaviorNode *>(b)->default_val;
        if (!dv) { put(err); return; }
        if (is_a(dv, T_ConstNode) && reinterpret_cast<ConstNode *>(dv)->val.tag == T_Null) return;
        put(" DEFAULT "); node(dv); put(def);
      };
      beh(j->on_empty, " ERROR ON EMPTY", "  ON EMPTY");
      beh(j->on_error, " ERROR ON ERROR", " ON ERROR");
      put(")");
      return;
    }
    case T_BoolTestNode: {
      static const char *const t[] = {" IS TRUE ", " IS NOT TRUE ", " IS FALSE ", " IS NOT FALSE ",
                                      " IS UNKNOWN ", " IS NOT UNKNOWN "};
      BoolTestNode *b = reinterpret_cast<BoolTestNode *>(n);
      node(b->expr);
      // The test code indexes the table, so a value outside 0 to 5 is kept away from it and prints
      // the expression alone.
      if (b->test >= 0 && b->test <= 5) put(t[b->test]);
      return;
    }
    case T_TextPattern: {
      TextPattern *t = reinterpret_cast<TextPattern *>(n);
      // The operator also tells what the left field is: a child node for '&', '|' and '^', but a
      // plain text for '[' and 't'. A new operator has to respect this, as the field itself is
      // untyped.
      switch (t->op) {
        case '&': put("("); node(static_cast<Node *>(t->left)); put(","); node(t->right); put(")"); return;
        case '|': put("("); node(static_cast<Node *>(t->left)); put("|"); node(t->right); put(")"); return;
        case '^': put("("); node(static_cast<Node *>(t->left)); put("^"); node(t->right); put(")"); return;
        case '[': put("["); put(static_cast<const char *>(t->left)); put("]"); return;
        case 't': put(static_cast<const char *>(t->left)); return;
        default: return;
      }
    }
    case T_Typenam: typenam(reinterpret_cast<Typenam *>(n)); return;
    // ---- table references and clause items
    case T_TabNode: {
      TabNode *t = reinterpret_cast<TabNode *>(n);
      // xmltable is tried first and has already written the alias when it returns true, hence the
      // return before the alias code below. When it returns false nothing was written and the call
      // is printed as TABLE(...).
      if (t->func_expr && xmltable(t)) {
        return;
      } else if (t->func_expr) {
        put(" TABLE("); node(t->func_expr); put(") ");
      } else {
        name(t->name);
        if (t->parti_clip) node(reinterpret_cast<Node *>(t->parti_clip));
        if (t->db_link) { put("@"); name(t->db_link); }
      }
      if (t->alias) { put(" AS "); name(t->alias->name); alias_cols(t->alias); }
      return;
    }
    case T_PartiClipNode: {
      PartiClipNode *p = reinterpret_cast<PartiClipNode *>(n);
      put(p->level == 0 ? " PARTITION (" : " SUBPARTITION ("); names(p->names); put(")");
      return;
    }
    case T_JoinNode: {
      JoinNode *j = reinterpret_cast<JoinNode *>(n);
      // Each join is enclosed in its own parentheses, so a join nested on either side reads back
      // with the same shape.
      put("("); node(j->left);
      if (j->natural) put(" NATURAL ");
      switch (j->join_type) {
        // An inner join with no ON, USING or NATURAL would not be complete as INNER JOIN, so it is
        // written as CROSS JOIN.
        case JOIN_INNER: put(j->on_cond || j->natural || j->using_cols ? " INNER JOIN " : " CROSS JOIN "); break;
        case JOIN_LEFT: put(" LEFT JOIN "); break;
        case JOIN_FULL: put(" FULL JOIN "); break;
        case JOIN_RIGHT: put(" RIGHT JOIN "); break;
        case JOIN_UNION: put(" UNION JOIN "); break;
        default: break;
      }
      node(j->right);
      // The columns of a natural join are not listed, because NATURAL already implies them and the
      // two words exclude each other.
      if (j->using_cols && !j->natural) { put(" USING ("); names(j->using_cols); put(")"); }
      else if (j->on_cond) { put(" ON "); node(j->on_cond); }
      put(")");
      if (j->alias) { put(" AS "); name(j->alias->name); alias_cols(j->alias); }
      return;
    }
    case T_SubQryNode: {
      SubQryNode *q = reinterpret_cast<SubQryNode *>(n);
      put("("); node(q->subselect); put(")");
      if (q->alias) { put(" AS "); name(q->alias->name); alias_cols(q->alias); }
      return;
    }
    case T_SortByNode: {
      SortByNode *s = reinterpret_cast<SortByNode *>(n);
      node(s->expr);
      // The direction is held as the comparison operator: ">" is descending. Ascending is the
      // default and prints nothing, and a null operator counts as ascending.
      if (s->order_op && !std::strcmp(s->order_op, ">")) put(" DESC ");
      if (s->nulls_order == 1) put(" NULLS FIRST");
      else if (s->nulls_order == 2) put(" NULLS LAST");
      return;
    }
    case T_GroupSetNode: {
      GroupSetNode *g = reinterpret_cast<GroupSetNode *>(n);
      put(g->group_kind == GSET_ROLLUP ? "ROLLUP" : g->group_kind == GSET_CUBE ? "CUBE"
          : g->group_kind == GSET_SETS ? "GROUPING SETS" : "");
      put("("); items(g->items); put(")");
      return;
    }
    case T_TargetNode: {
      TargetNode *t = reinterpret_cast<TargetNode *>(n);
      node(t->expr);
      if (t->alias) { put(" AS "); name(t->alias); }
      return;
    }
    case T_SelectStmt: select(reinterpret_cast<SelectStmt *>(n)); return;
    case T_InsertStmt: {
      InsertStmt *i = reinterpret_cast<InsertStmt *>(n);
      // Tested in this order, so REPLACE wins if both flags are set.
      put(i->dml_flags & DML_REPLACE ? " REPLACE INTO " : i->dml_flags & DML_IGNORE ? " INSERT IGNORE INTO "
                                                                                   : " INSERT INTO ");
      node(i->relation);
      if (i->columns) { put("("); items(i->columns); put(")"); }
      insert_src(i, false);
      print_dml_tail(*this, i->returning, i->dml_flags);
      return;
    }
    case T_InsertMultiTabStmt: {
      InsertMultiTabStmt *m = reinterpret_cast<InsertMultiTabStmt *>(n);
      put(m->insert_all ? "INSERT ALL " : "INSERT FIRST ");
      auto into = [&](List *l) {
        foreach_cell(c, l) {
          InsertStmt *i = static_cast<InsertStmt *>(lfirst(c));
          put("INTO "); node(i->relation);
          if (i->columns) { put("("); items(i->columns); put(") "); }
          // Here the values are one flat list of items, not a list of rows as in insert_src, which
          // is why that method is not used. A null item is DEFAULT as there.
          if (i->values) {
            put(" VALUES(");
            bool first = true;
            foreach_cell(v, i->values) {
              if (!first) put(",");
              first = false;
              Node *x = static_cast<Node *>(lfirst(v));
              if (x) node(x); else put("DEFAULT");
            }
            put(") ");
          }
          put(" ");
        }
      };
      foreach_cell(c, m->whens) {
        InsertWhenNode *w = static_cast<InsertWhenNode *>(lfirst(c));
        // A branch without a condition prints only its INTO parts, which is the form of an
        // unconditional INSERT ALL.
        if (w->cond) { put("WHEN "); node(w->cond); put(" THEN "); }
        into(w->into_list);
      }
      if (m->else_into) { put("ELSE "); into(m->else_into); }
      node(m->select);
      print_dml_tail(*this, nullptr, m->dml_flags);
      put(";");
      return;
    }
    case T_MergeIntoStmt: {
      MergeIntoStmt *m = reinterpret_cast<MergeIntoStmt *>(n);
      put(" MERGE INTO  "); node(m->target); put(" USING\r\n");
      SelectStmt *js = reinterpret_cast<SelectStmt *>(m->join_select);
      if (js) {
        // The source of the MERGE and its match condition are kept in a join inside the FROM list
        // of join_select: the right side is the source and the ON condition is the match. Items
        // that are not joins are passed over.
        foreach_cell(c, js->from_list) {
          Node *it = static_cast<Node *>(lfirst(c));
          if (!is_a(it, T_JoinNode)) continue;
          JoinNode *j = reinterpret_cast<JoinNode *>(it);
          node(j->right); put(" ON ("); node(j->on_cond); put(" ) ");
          if (j->alias) { put(" AS "); name(j->alias->name); alias_cols(j->alias); }
        }
      }
      if (m->update) {
        put("\r\nWHEN MATCHED THEN UPDATE SET ");
        // The matched branch is held as an UpdateStmt, of which only the SET list is used; its
        // conditions come from the MERGE node itself.
        set_list(reinterpret_cast<UpdateStmt *>(m->update)->set_list);
        if (m->update_where) { put(" WHERE "); node(m->update_where); }
        if (m->delete_where) { put(" DELETE WHERE "); node(m->delete_where); }
      }
      if (m->insert) {
        InsertStmt *i = reinterpret_cast<InsertStmt *>(m->insert);
        put("\r\nWHEN NOT MATCHED THEN INSERT ");
        if (i->columns) { put("("); items(i->columns); put(")"); }
        // The true flag keeps insert_src from printing a query as the source of the insert.
        insert_src(i, true);
        if (m->insert_where) { put(" WHERE "); node(m->insert_where); }
      }
      if (m->dml_flags & DML_NO_UNDO) put(" WITH NO UNDO");
      return;
    }
    case T_DeleteStmt: {
      DeleteStmt *d = reinterpret_cast<DeleteStmt *>(n);
      put(" DELETE "); node(d->table);
      if (d->from_list) { put(" FROM "); items(d->from_list); }
      if (d->where_clause) { put(" WHERE "); node(d->where_clause); }
      if (d->cursor_name) { put(" WHERE CURRENT OF "); name(d->cursor_name); }
      print_dml_tail(*this, d->returning, d->dml_flags);
      return;
    }
    case T_UpdateStmt: {
      UpdateStmt *u = reinterpret_cast<UpdateStmt *>(n);
      put(" UPDATE "); items(u->tables); put(" SET ");
      // With a feeding query the targets are written as one list, "(a,b)=(SELECT ...)", and values
      // held by the items are not printed. Otherwise each item prints its own target=value pair.
      if (u->set_select) {
        put("(");
        bool first = true;
        foreach_cell(c, u->set_list) {
          if (!first) put(",");
          first = false;
          node(static_cast<SetTargetNode *>(lfirst(c))->target);
        }
        put(")=("); node(u->set_select); put(")");
      } else {
        set_list(u->set_list);
      }
      if (u->from_list) { put(" FROM "); items(u->from_list); }
      if (u->where_clause) { put(" WHERE "); node(u->where_clause); }
      if (u->cursor_name) { put(" WHERE CURRENT OF "); name(u->cursor_name); }
      print_dml_tail(*this, u->returning, u->dml_flags);
      return;
    }
    case T_ExecuteStmt: {
      // The text form keeps IMMEDIATE and USING so that it reads back.
      ExecuteStmt *e = reinterpret_cast<ExecuteStmt *>(n);
      if (e->call) {
        put("EXECUTE ");
        node(e->call);
      } else {
        put("EXECUTE IMMEDIATE ");
        node(e->text_expr);
      }
      if (e->using_list) { put(" USING "); items(e->using_list); }
      return;
    }
    case T_ViewStmt: {
      ViewStmt *v = reinterpret_cast<ViewStmt *>(n);
      put("CREATE ");
      // The mode is a set of bits, so 3 prints both OR REPLACE and FORCE, in this order.
      if (v->create_mode & 1) put("OR REPLACE ");
      if (v->create_mode & 2) put("FORCE ");
      put("VIEW "); name(v->view);
      if (v->columns) { put("("); items(v->columns); put(")"); }
      put("\r\nAS\r\n"); node(v->query);
      if (v->view_option == 1) put("\r\nWITH READ ONLY");
      else if (v->view_option == 2) put("\r\nWITH CHECK OPTION");
      return;
    }
    default:
      // Tags from 200 to 399 belong to analysed nodes. T_PartiClipNode (214) lies in that range
      // but is a raw clause and has its own case above, so it does not arrive here. Tags outside
      // the range raise the error.
      if (n->tag >= 200 && n->tag < 400) {
        analysed(n);
        return;
      }
      no_sql_text(static_cast<int>(n->tag));
  }
}

}  // namespace sqlprint

using sqlprint::Printer;
using sqlprint::ascii_ieq;
using sqlprint::interval_qualifier;
using sqlprint::interval_tid;
using sqlprint::is_interval_name;

// Quotes a name into the caller's buffer and returns that buffer. A dot ends one quoted part and
// starts the next, so s.t becomes "s"."t". The buffer needs three bytes per byte of the name plus
// three, and the name must not be null.
char *std_name(const char *name, char *buf) {
  char *o = buf;
  *o++ = '"';
  for (const char *p = name; *p; ++p) {
    // An inner quote is doubled, as SQL asks within a quoted name: a"b becomes "a""b".
    if (*p == '"') {
      *o++ = '"';
      *o++ = '"';
    } else if (*p == '.') {
      *o++ = '"';
      *o++ = '.';
      *o++ = '"';
    } else {
      *o++ = *p;
    }
  }
  *o++ = '"';
  *o = 0;
  return buf;
}

// Appends to the text and does not clear it first, so several trees can be written one after
// another. When printing raises an error, what was written up to then stays in the text.
void node2str(Node *node, XString &text) {
  Printer p(text);
  p.node(node);
}

// The variant for callers that want one terminated string. A null node is accepted and gives the
// string of an empty text.
char *strof(Node *node) {
  XString text;
  node2str(node, text);
  return text.tostr();
}

// Appends a type as it would stand in a column definition, from its name and modifier and without
// a tree. A null name appends nothing. NUMERIC is written bare when the modifier is not positive,
// otherwise unpacked: 655362 gives " NUMERIC(10,2)".
void append_type_define(XString &text, const char *type_name, int type_mod) {
  if (!type_name) return;
  Printer p(text);
  if (ascii_ieq(type_name, "NUMERIC")) {
    if (type_mod <= 0) p.put(" NUMERIC");
    else p.putf(" NUMERIC(%d,%d)", type_mod >> 16, type_mod & 0xffff);
  } else if (is_interval_name(type_name)) {
    int32_t tid = interval_tid(type_name);
    // The id is checked before the word INTERVAL is written, so a name that only begins like an
    // interval leaves nothing behind.
    if (tid < TID_Y || tid > TID_S) return;
    p.put(" INTERVAL");
    // Without a positive leading precision only the low half is passed on. It is below 0x10000, so
    // the qualifier writes no leading precision, except for SECOND, which gets the 8.
    interval_qualifier(p, tid, (type_mod >> 16) <= 0 ? (type_mod & 0xffff) : type_mod, 8);
  } else if (type_mod <= 0) {
    p.put(" ");
    p.put(type_name);
  } else {
    p.putf(" %s(%d)", type_name, type_mod);
  }
}

// Writes an interval of a single unit from the 32-bit count at the start of the value's data: 5
// with a DAY type gives " INTERVAL '5' DAY". The value must not be null and must hold at least
// four bytes.
void interval_to_str(XString &text, ZPVar *value, ExprConst *expr) {
  int32_t v;
  std::memcpy(&v, var_data(value), 4);
  Printer p(text);
  p.putf(" INTERVAL '%d'", v);
  // The unit comes from the expression's type. Without an expression or a type, or for an interval
  // of more than one unit, no unit word follows the number.
  switch (expr && expr->type ? expr->type->type_id : 0) {
    case TID_Y: p.put(" YEAR"); break;
    case TID_MON: p.put(" MONTH"); break;
    case TID_D: p.put(" DAY"); break;
    case TID_H: p.put(" HOUR"); break;
    case TID_MI: p.put(" MINUTE"); break;
    default: break;
  }
}
