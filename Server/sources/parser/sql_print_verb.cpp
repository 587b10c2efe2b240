// The verbose tree printer of plan conditions (EXPLAIN VERBOSE). It is the
// plain printer with two changes: a sub-query is not printed in place but
// under a generated name ("SublkExpr_" and the caller's counter), its planned
// operator tree recorded in the caller's list; and analysed expressions are
// written in more detail (ordering directions, conversions with their target
// type, constants of every type with their type). Raw grammar nodes print as
// the plain printer prints them, except COALESCE.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "parser/expr_names.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "parser/sql_print_int.h"
#include "types/cast.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_output.h"
#include "types/datetime/timez.h"
#include "types/interval/iv_text.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

using sqlprint::Printer;

// Window function names by kind (1 ROW_NUMBER .. 8 LAST_VALUE); kind 9 is
// an aggregate and carries its own name.
constexpr const char *kVerbWinNames[] = {nullptr,  "ROW_NUMBER", "RANK",        "DENSE_RANK", "NTILE",
                                         "LEAD",   "LAG",        "FIRST_VALUE", "LAST_VALUE"};
// These kinds pick the argument layout in verb_window. kVerbWinAggr is also the upper bound for
// indexing kVerbWinNames, whose last entry is 8, so a new named kind needs both the table and
// these values moved.
constexpr int32_t kVerbWinNtile = 4, kVerbWinLead = 5, kVerbWinLag = 6, kVerbWinAggr = 9;

// Used both to format a value and, for TID_DT, as the printed second argument of TO_DATE, so the
// text and its mask cannot drift apart.
const char *const kVerbDtMask = "YYYY-MM-DD HH24:MI:SSSSS";

// Holds references to the caller's list and counter, so both must outlive the printer. Nested
// nodes share them, which keeps generated names distinct within one printing.
struct VerbPrinter : Printer {
  XVector<VerbScan> &scans;
  int &counter;

  VerbPrinter(XString &o, XVector<VerbScan> &s, int &c) : Printer(o), scans(s), counter(c) {}

  void dispatch(Node *n) override;
  void verb_const(ExprConst *e);
  void verb_sublink(ExprSubLink *s);
  void verb_window(ExprWindowFunc *w);
  void verb_json_value(ExprJsonValue *j);
  void verb_rel_columns(Relation *r);
  void verb_quoted_raw(const char *s, size_t len);
  void verb_type_name(const TType *t, int32_t mod);
};

// Text between single quotes with every quote doubled, bytes as they are.
void VerbPrinter::verb_quoted_raw(const char *s, size_t len) {
  put("'");
  // At the top of the loop k is at most 254. A quote adds two bytes, giving 256, and the
  // terminator then lands on index 256, the last byte of the array.
  char piece[257];
  size_t k = 0;
  for (size_t i = 0; i < len; ++i) {
    piece[k++] = s[i];
    if (s[i] == '\'') piece[k++] = '\'';
    // Flushing at 255 rather than at the full size leaves room for a doubled quote and the
    // terminator; both bytes of a doubled quote go out in the same piece.
    if (k >= 255) {
      piece[k] = 0;
      put(piece);
      k = 0;
    }
  }
  piece[k] = 0;
  put(piece);
  put("'");
}

// A result type written as a type name (as a Typenam with that name and
// modifier prints).
void VerbPrinter::verb_type_name(const TType *t, int32_t mod) {
  if (t == nullptr || t->name == nullptr) return;
  // A temporary node on the stack lets typenam() do the formatting, so types print here by the
  // same rules as raw type names. It borrows the name and is gone after the call.
  Typenam tn{};
  tn.tag = T_Typenam;
  tn.name = const_cast<char *>(t->name);
  tn.type_mod = mod;
  typenam(&tn);
}

// An analysed constant with its type: NULL of any type is " NULL "; a type
// without a text form raises 850.
void VerbPrinter::verb_const(ExprConst *e) {
  ZPVar *v = &e->value;
  // Null is tested before the type or the data is looked at, so the cases below may read the
  // value's bytes.
  if (var_is_null(v)) {
    put(" NULL ");
    return;
  }
  const int32_t tid = e->type ? e->type->type_id : 0;
  const char *d = var_data(v);
  // One buffer serves the date, time and interval cases, so it takes the larger of the two
  // capacities.
  char buf[IV_TEXT_CAP > DT_TEXT_CAP ? IV_TEXT_CAP : DT_TEXT_CAP];
  // The value is a plain byte pointer; memcpy reads it without assuming alignment.
  auto i32 = [&] {
    int32_t x;
    std::memcpy(&x, d, 4);
    return x;
  };
  auto i64 = [&] {
    int64_t x;
    std::memcpy(&x, d, 8);
    return x;
  };
  switch (tid) {
    case TID_BOOL: put(d[0] ? "TRUE" : "FALSE"); return;
    // The cast fixes the sign, since plain char may be unsigned on some platforms: byte 0xFF
    // prints as -1.
    case TID_I1: num(static_cast<int8_t>(d[0])); return;
    case TID_I2: {
      int16_t x;
      std::memcpy(&x, d, 2);
      num(x);
      return;
    }
    case TID_I4: num(i32()); return;
    case TID_I8: num(i64()); return;
    case TID_NUM: {
      char nb[DEC_STR_SIZE];
      numeric2str(reinterpret_cast<const Decimal *>(d), static_cast<int>(v->len), nb);
      put(nb);
      // The modifier packs precision in the high 16 bits and scale in the low 16: 655362 is 10 *
      // 65536 + 2 and prints NUMERIC(10,2). Zero or a negative modifier prints the bare type name.
      if (e->typmod > 0) putf(" :: NUMERIC(%d,%d)", e->typmod >> 16, e->typmod & 0xffff);
      else put(" :: NUMERIC");
      return;
    }
    case TID_R4: {
      float f;
      std::memcpy(&f, d, 4);
      // Widening 0.1f to double exposes digits such as 0.10000000149; eight significant digits
      // bring it back to 0.1.
      putf("%.8g", static_cast<double>(f));
      return;
    }
    case TID_R8: {
      double f;
      std::memcpy(&f, d, 8);
      putf("%.16g", f);
      return;
    }
    case TID_DATE: {
      tagDateTime tm{};
      date2tm(i32(), &tm);
      tm2str(tm, buf, sizeof buf, "YYYY-MM-DD");
      put("TO_XDATE('");
      put(buf);
      put("','YYYY-MM-DD')");
      return;
    }
    case TID_TIME:
      time2str(i32(), buf, sizeof buf);
      put("'");
      put(buf);
      put("'");
      return;
    case TID_TZ: {
      char tz[TIMEZ_TEXT_CAP];
      timez2s(d, tz);
      put("'");
      put(tz);
      put("'");
      return;
    }
    case TID_DT: {
      tagDateTime tm{};
      dt2tm(i64(), &tm);
      tm2str(tm, buf, sizeof buf, kVerbDtMask);
      put("TO_DATE('");
      put(buf);
      put("','");
      put(kVerbDtMask);
      put("')");
      return;
    }
    case TID_DTZ:
      dtz2s(d, buf, sizeof buf, kVerbDtMask);
      put("'");
      put(buf);
      put("'");
      return;
    // interval_to_str appends straight to out, the same string put() writes to, so the text stays
    // in order.
    case TID_Y: case TID_MON: case TID_D: case TID_H: case TID_MI:
      interval_to_str(out, v, e);
      return;
    // These four types are held in 4 bytes, the ones ending in seconds below in 8. The type id
    // picks both the converter and the qualifier, so the two chains must stay in step.
    case TID_Y2M: case TID_D2H: case TID_D2M: case TID_H2M: {
      const int32_t x = i32();
      if (tid == TID_Y2M) tlym2str(x, buf);
      else if (tid == TID_D2H) tldh2str(x, buf);
      else if (tid == TID_D2M) tldm2str(x, buf);
      else tlhm2str(x, buf);
      put(" INTERVAL '");
      put(buf);
      // The closing quote of the interval text is part of each qualifier string, so a new branch
      // here must start with it too.
      put(tid == TID_Y2M ? "' YEAR TO MONTH" : tid == TID_D2H ? "' DAY TO HOUR"
                         : tid == TID_D2M ? "' DAY TO MINUTE" : "' HOUR TO MINUTE");
      return;
    }
    case TID_D2S: case TID_H2S: case TID_M2S: case TID_S: {
      const int64_t x = i64();
      if (tid == TID_D2S) tlds2str(x, buf);
      else if (tid == TID_H2S) tlhs2str(x, buf);
      else if (tid == TID_M2S) tlms2str(x, buf);
      else tls2str(x, buf);
      put(" INTERVAL '");
      put(buf);
      put(tid == TID_D2S ? "' DAY TO SECOND" : tid == TID_H2S ? "' HOUR TO SECOND"
                         : tid == TID_M2S ? "' MINUTE TO SECOND" : "' SECOND");
      return;
    }
    case TID_GUID: {
      // A short value has no GUID text; reading 16 bytes of it would run past it.
      if (v->len < 16) zp_raise(ZP_ERROR, ERR_NO_SQL_TEXT);
      static const char hex[] = "0123456789ABCDEF";
      // One quote, 32 hex digits, one quote and the terminator make 35 bytes.
      char g[35];
      g[0] = '\'';
      for (int i = 0; i < 16; ++i) {
        // Without the unsigned cast a byte of 0x80 or more could be negative, and its shifted
        // value would index before the hex table. Byte 0xA5 gives "A5"; for i = 15 the digits land
        // at 31 and 32, just before the closing quote at 33.
        const auto b = static_cast<uint8_t>(d[i]);
        g[1 + 2 * i] = hex[b >> 4];
        g[2 + 2 * i] = hex[b & 0xf];
      }
      g[33] = '\'';
      g[34] = 0;
      put(g);
      return;
    }
    // Character data goes through literal(), which converts from the session character set; the
    // JSON, XML and cast texts below are quoted byte for byte instead.
    case TID_CHAR: literal(d, static_cast<int>(v->len)); return;
    case TID_JSON: case TID_XML: {
      const Blob *b = var_blob(v);
      ZPVar text{};
      // The document is loaded into a local value that must stay alive until it has been quoted,
      // and is freed after that. A null result prints as an empty quoted string.
      if (b != nullptr) load_lob_data(b, &text);
      if (var_is_null(&text)) verb_quoted_raw("", 0);
      else verb_quoted_raw(var_data(&text), text.len);
      var_free(&text);
      return;
    }
    default: break;
  }
  if (tid_is_array(tid)) {
    ZPVar text{};
    cast_any_array_to_str(v, -1, &text);
    if (var_is_null(&text)) verb_quoted_raw("", 0);
    else verb_quoted_raw(var_data(&text), text.len);
    var_free(&text);
    put("::");
    if (e->type->name) put(e->type->name);
    return;
  }
  // Any other type with a cast to text (the geometric ones, for example)
  // prints as that text and the type's name, as an array does.
  if (e->type != nullptr && e->type->name != nullptr) {
    // Types not handled by the switch are looked up for a conversion to text; when there is none,
    // control falls through to the error at the end.
    if (TypeConvFn to_text = convert_func(tid, TID_CHAR)) {
      ZPVar text{};
      to_text(v, -1, &text);
      if (var_is_null(&text)) verb_quoted_raw("", 0);
      else verb_quoted_raw(var_data(&text), text.len);
      var_free(&text);
      put("::");
      put(e->type->name);
      return;
    }
  }
  zp_raise(ZP_ERROR, ERR_NO_SQL_TEXT);
}

// A sub-link prints its generated name where the sub-query stands and
// records the sub-query's plan under that name; the sub-query's text is
// never written. The name takes the counter's value, which then moves on.
void VerbPrinter::verb_sublink(ExprSubLink *s) {
  VerbScan rec{};
  rec.plan = s->plan;
  rec.kind = 1;
  // The prefix takes 10 characters and a 32-bit unsigned number at most 10 more, so with the
  // terminator 21 of the 24 bytes are used.
  std::snprintf(rec.name, sizeof rec.name, "SublkExpr_%u", static_cast<unsigned>(counter));
  // The counter moves before the left-hand expressions are printed, so a sub-link nested in them
  // takes the next number instead of repeating this one.
  ++counter;
  switch (s->sublink_kind) {
    case SUBLINK_EXISTS: put(" EXISTS ("); put(rec.name); put(")"); break;
    case SUBLINK_NOT_EXISTS: put(" NOT EXISTS ("); put(rec.name); put(")"); break;
    case SUBLINK_EXPR:
      put("(");
      put(rec.name);
      put(")");
      // A name starting with '<' is not written as an alias.
      if (s->name && s->name[0] != '<') {
        put(" AS ");
        name(s->name);
      }
      break;
    // Comparison forms: with code 1, kind ANY and counter 0, a left side x prints as "(x) = ANY
    // (SublkExpr_0)". A code outside 1 to 6 writes no operator, which also keeps the table index
    // in range.
    default: {
      static const char *const cmp[] = {"", "=", ">", "<", ">=", "<=", "<>"};
      put("(");
      items(s->left_exprs);
      put(") ");
      if (s->cmp_code >= 1 && s->cmp_code <= 6) put(cmp[s->cmp_code]);
      put(s->sublink_kind == SUBLINK_ALL ? " ALL(" : s->sublink_kind == SUBLINK_ANY ? " ANY (" : " (");
      put(rec.name);
      put(")");
    }
  }
  // Added last, after any sub-links in the left-hand list. If this one is SublkExpr_3 and a nested
  // one SublkExpr_4, the list holds 4 before 3, so match entries by name and not by position.
  scans.add(rec);
}

// A window function: its name and arguments, then " OVER(" with the
// partition and order lists ("," between items, " " after the last).
void VerbPrinter::verb_window(ExprWindowFunc *w) {
  const int32_t k = w->win_kind;
  if (k == kVerbWinAggr) {
    if (w->aggre && w->aggre->name) put(w->aggre->name);
    put("(");
    if (w->distinct) put("DISTINCT ");
    if (w->arg) node(reinterpret_cast<Node *>(w->arg));
    else put("*");
    foreach_cell(c, w->extra_args) {
      put(",");
      node(static_cast<Node *>(lfirst(c)));
    }
    put(")");
  } else if (k >= 1 && k < kVerbWinAggr) {
    put(kVerbWinNames[k]);
    put("(");
    // NTILE prints the bucket count kept in the node and ignores arg.
    if (k == kVerbWinNtile) {
      num(w->buckets);
    } else if (w->arg) {
      node(reinterpret_cast<Node *>(w->arg));
      // With an argument present, the offset is written even when there is no default: LEAD(x,1),
      // or LEAD(x,1,0) with a default of 0.
      if (k == kVerbWinLead || k == kVerbWinLag) {
        put(",");
        num(w->lag_offset);
        if (w->lag_default) {
          put(",");
          node(reinterpret_cast<Node *>(w->lag_default));
        }
      }
    }
    put(")");
  }
  // Written for any kind, even one that printed no function name; with neither list the result is
  // " OVER()".
  put(" OVER(");
  auto list = [&](List *l) {
    foreach_cell(c, l) {
      node(static_cast<Node *>(lfirst(c)));
      // The space after the last item separates it from what follows. Order items come through
      // node(), so SortItem adds their direction and null placement.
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
  put(")");
}

// JSON_VALUE with its RETURNING type and the ON EMPTY / ON ERROR parts: no
// behaviour is ERROR, a NULL constant is NULL (not written), anything else
// is DEFAULT and its value.
void VerbPrinter::verb_json_value(ExprJsonValue *j) {
  put("JSON_VALUE(");
  node(reinterpret_cast<Node *>(j->doc));
  put(",");
  node(reinterpret_cast<Node *>(j->path));
  put(" RETURNING");
  verb_type_name(j->type, j->typmod);
  auto behaviour = [&](Expr *b, const char *error, const char *on) {
    // A T_ExprJsonDefRet wrapper is peeled off first, so a wrapper with no argument counts as no
    // behaviour, just like a null pointer.
    Expr *dv = b != nullptr && b->tag == T_ExprJsonDefRet ? reinterpret_cast<ExprUnary *>(b)->arg : b;
    if (dv == nullptr) {
      put(error);
      return;
    }
    // The whole clause is left out here, including its ON EMPTY or ON ERROR tail. A constant 0
    // would instead give " DEFAULT 0 ON EMPTY".
    if (dv->tag == T_ExprConst && var_is_null(&reinterpret_cast<ExprConst *>(dv)->value)) return;
    put(" DEFAULT ");
    node(reinterpret_cast<Node *>(dv));
    put(on);
  };
  behaviour(j->on_empty, " ERROR ON EMPTY", " ON EMPTY");
  behaviour(j->on_error, " ERROR ON ERROR", " ON ERROR");
  put(")");
}

// "(" the quoted column names of a join or sub-query relation ")": at most
// its column count, up to the first column without a name.
void VerbPrinter::verb_rel_columns(Relation *r) {
  put("(");
  // With no column map the loop does not run and the result is "()".
  for (int i = 0; i < r->column_count && r->column_map; ++i) {
    RColumn *c = r->column_map[i];
    // A non-empty exposed name wins over the column's own name; an empty one falls back to it.
    const char *n = c == nullptr ? nullptr : c->exposed_name && *c->exposed_name ? c->exposed_name : c->name;
    if (n == nullptr) break;
    if (i) put(",");
    name(n);
  }
  put(")");
}

// Handles the node kinds whose verbose text differs and leaves the rest to the base class.
// Children must go through node(), directly or by items(), so that nesting stays bounded and
// nested sub-links reach verb_sublink.
void VerbPrinter::dispatch(Node *n) {
  auto sub = [&](void *x) { node(static_cast<Node *>(x)); };
  auto paren = [&](void *x) {
    put("(");
    sub(x);
    put(")");
  };
  auto args = [&](const char *open, List *l, const char *close) {
    put(open);
    items(l);
    put(close);
  };
  switch (static_cast<int>(n->tag)) {
    case T_CoalesceNode: args("COALESCE (", reinterpret_cast<ArgsNode *>(n)->args, ")"); return;
    case T_RTable: {
      // The second cast goes down the class hierarchy with static_cast, so the compiler applies
      // any offset between Relation and RTable; the other relation cases do the same.
      RTable *r = static_cast<RTable *>(reinterpret_cast<Relation *>(n));
      name(r->name);
      // An alias that merely repeats the table name is dropped. With g_cata_caps set, alias t1 on
      // table T1 counts as a repeat; without it the comparison is exact and the alias is printed.
      // A table without a name prints its alias.
      const bool differs = r->alias && (!r->name || (g_cata_caps ? !sqlprint::ascii_ieq(r->alias, r->name)
                                                                 : std::strcmp(r->alias, r->name) != 0));
      if (differs) {
        put(" AS ");
        name(r->alias);
      }
      return;
    }
    case T_RSubJoin: {
      RSubJoin *j = static_cast<RSubJoin *>(reinterpret_cast<Relation *>(n));
      static const char *const kw[] = {" INNER JOIN ", " LEFT JOIN ", " FULL JOIN ", " RIGHT JOIN "};
      put("(");
      sub(j->left);
      if (j->join_type >= 0 && j->join_type <= 3) put(kw[j->join_type]);
      sub(j->right);
      if (j->join_cond) {
        put(" ON ");
        sub(j->join_cond);
      }
      put(")");
      // An alias starting with '?' is left out together with its column list.
      if (j->alias && j->alias[0] != '?') {
        put(" AS ");
        name(j->alias);
        verb_rel_columns(j);
      }
      return;
    }
    case T_RSubQry: {
      RSubQry *q = static_cast<RSubQry *>(reinterpret_cast<Relation *>(n));
      // Unlike a sub-link, a sub-query used as a relation is printed in place, takes no number and
      // is not recorded itself; sub-links inside it still are.
      paren(q->query);
      if (q->alias && q->alias[0] != '<') {
        put("as ");
        name(q->alias);
        verb_rel_columns(q);
      }
      return;
    }
    case T_SortItem: {
      SortItem *s = reinterpret_cast<SortItem *>(n);
      sub(s->expr);
      // Only a negative direction means descending; zero prints as ASC. The null placement is
      // written in either case.
      put(s->direction < 0 ? " DESC " : " ASC ");
      put(s->nulls_first ? " NULLS FIRST" : " NULLS LAST");
      return;
    }
    case T_ExprCast: case T_ExprXmlCast: {
      ExprCast *c = reinterpret_cast<ExprCast *>(n);
      put(n->tag == T_ExprCast ? " CAST(" : "XMLCAST(");
      sub(c->arg);
      put(" AS");
      if (c->type) append_type_define(out, c->type->name, c->typmod);
      put(")");
      return;
    }
    case T_ExprRownum: {
      const char *nm = reinterpret_cast<Expr *>(n)->name;
      if (nm) put(nm);
      return;
    }
    case T_ExprAttr: {
      const char *nm = get_detail_expr_name(reinterpret_cast<Expr *>(n));
      if (nm) put(nm);
      return;
    }
    case T_ExprConst: verb_const(reinterpret_cast<ExprConst *>(n)); return;
    case T_ExprConstructor: args("(", reinterpret_cast<ExprConstructor *>(n)->args, ")"); return;
    // Spelled out as two comparisons, each bound strict or inclusive by its own flag: x from 1
    // inclusive to 5 exclusive prints "BETWEEN (x)>=(1) AND (x)<(5)".
    case T_ExprBetween: {
      ExprBetween *b = reinterpret_cast<ExprBetween *>(n);
      put("BETWEEN ");
      paren(b->arg);
      put(b->bound_flags & BETWEEN_LOW_INCL ? ">=" : ">");
      paren(b->low);
      put(" AND ");
      // The tested expression is printed a second time, so a sub-link inside it takes two numbers
      // and is recorded twice.
      paren(b->arg);
      put(b->bound_flags & BETWEEN_HIGH_INCL ? "<=" : "<");
      paren(b->high);
      return;
    }
    case T_ExprCoalesce: args("COALESCE(", reinterpret_cast<ExprArgs *>(n)->args, ") "); return;
    case T_ExprLeast: args("LEAST(", reinterpret_cast<ExprArgs *>(n)->args, ") "); return;
    case T_ExprGreatest: args("GREATEST(", reinterpret_cast<ExprArgs *>(n)->args, ") "); return;
    case T_ExprAggr: {
      ExprAggr *a = reinterpret_cast<ExprAggr *>(n);
      if (a->aggr && a->aggr->aggre && a->aggr->aggre->name) put(a->aggr->aggre->name);
      put("(");
      if (a->aggr) sub(a->aggr->arg);
      put(") ");
      if (a->name) {
        put(" AS ");
        // Written as it stands, without the quotes name() would add.
        put(a->name);
      }
      return;
    }
    case T_ExprSubLink: verb_sublink(reinterpret_cast<ExprSubLink *>(n)); return;
    case T_ExprIf: {
      ExprIf *f = reinterpret_cast<ExprIf *>(n);
      put(" IF(");
      sub(f->cond);
      put(",");
      sub(f->then_expr);
      put(",");
      sub(f->else_expr);
      put(")");
      return;
    }
    case T_ExprBoolTest: {
      static const char *const t[] = {" IS TRUE ",  " IS NOT TRUE ", " IS FALSE ",
                                      " IS NOT FALSE ", " IS UNKNOWN ", " IS NOT UNKNOWN "};
      ExprBoolTest *b = reinterpret_cast<ExprBoolTest *>(n);
      sub(b->arg);
      // The table alternates plain and negated tests, so 2 is " IS FALSE " and 3 is " IS NOT FALSE
      // ". An out-of-range value prints just the argument.
      if (b->test >= 0 && b->test <= 5) put(t[b->test]);
      return;
    }
    case T_ExprRecMember: {
      ExprMember *m = reinterpret_cast<ExprMember *>(n);
      sub(m->arg);
      put("[");
      num(m->member_no);
      put("]");
      return;
    }
    case T_ExprArray: {
      ExprArray *a = reinterpret_cast<ExprArray *>(n);
      // Elements 1 and 2 print as '{1,2}':: followed by the type name, or by nothing when
      // param_type finds no descriptor or it has no name.
      args("'{", a->elements, "}'::");
      TType *t = sqlprint::param_type(a->array_type);
      if (t && t->name) put(t->name);
      return;
    }
    case T_ExprIn: {
      ExprIn *i = reinterpret_cast<ExprIn *>(n);
      sub(i->arg);
      args(i->not_in ? " NOT IN (" : " IN (", i->items, ")");
      return;
    }
    case T_ExprVIn: {
      ExprVIn *v = reinterpret_cast<ExprVIn *>(n);
      args("(", v->left_exprs, ") ");
      put(v->not_in ? " NOT IN (" : " IN (");
      // Each cell of rows holds a list rather than a node, so it goes to items() and not to
      // node(). Two rows print as "((1,2),(3,4))" after IN.
      foreach_cell(r, v->rows) {
        args("(", static_cast<List *>(lfirst(r)), ")");
        if (r->next) put(",");
      }
      put(")");
      return;
    }
    case T_ExprWindowFunc: verb_window(reinterpret_cast<ExprWindowFunc *>(n)); return;
    case T_ExprJsonValue: verb_json_value(reinterpret_cast<ExprJsonValue *>(n)); return;
    case T_ExprMemberOf: {
      ExprMemberOf *m = reinterpret_cast<ExprMemberOf *>(n);
      sub(m->value);
      put(" MEMBER OF(");
      sub(m->array);
      put(")");
      return;
    }
    default:
      // Everything else (raw nodes, the query, the analysed kinds both
      // printers write alike) is the plain printer's; children come back here.
      Printer::dispatch(n);
  }
}

}  // namespace

// Neither the list nor the counter is reset, so passing the same pair for several conditions keeps
// numbering on and gathers their sub-queries in one list.
void verb_node2str(Node *node, XString &text, XVector<VerbScan> &scans, int &counter) {
  VerbPrinter p(text, scans, counter);
  p.node(node);
}

char *verb_strof(Node *node, XVector<VerbScan> &scans, int &counter) {
  XString text;
  verb_node2str(node, text, scans, counter);
  // The text is copied out with tostr() before the local string goes out of scope.
  return text.tostr();
}
