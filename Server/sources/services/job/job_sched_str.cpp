// The calendar-string parser: tokens from the SQL lexer over the text alone,
// clauses checked against the frequency and the clauses met before them.
#include "services/job/job_sched_str.h"

#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram.hpp"
#include "parser/lexer.h"

namespace {

// ASCII letters folded on both sides.
bool word_eq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
    // x equals y here, so a zero ends both words at once. "Jun" against "June" has already failed
    // one step earlier, as 0 against 'E'; a prefix is no match.
    if (x == 0) return true;
  }
}

// Index of w in the null-ended names, each entry giving its value; -1 none.
struct NameVal {
  const char *name;
  int value;
};
int name_value(const NameVal *tab, const char *w) {
  for (; tab->name; ++tab)
    if (word_eq(tab->name, w)) return tab->value;
  return -1;
}

// JOB_FREQ_NONE has no word here, so a parsed frequency lies in 1 to 8, the bits that kAllFreqs
// covers.
const NameVal kFreqs[] = {{"YEARLY", JOB_FREQ_YEARLY},     {"MONTHLY", JOB_FREQ_MONTHLY},
                          {"WEEKLY", JOB_FREQ_WEEKLY},     {"DAILY", JOB_FREQ_DAILY},
                          {"HOURLY", JOB_FREQ_HOURLY},     {"MINUTELY", JOB_FREQ_MINUTELY},
                          {"SECONDLY", JOB_FREQ_SECONDLY}, {"ONCE", JOB_FREQ_ONCE},
                          {nullptr, 0}};
// Only whole words match: "Sep" and "September" give 9, while "Sept" finds no entry and
// month_item() raises ERR_JOB_BYMONTH.
const NameVal kMonths[] = {{"January", 1},   {"Jan", 1},  {"February", 2}, {"Feb", 2},   {"March", 3},
                           {"Mar", 3},       {"April", 4}, {"Apr", 4},     {"May", 5},   {"June", 6},
                           {"Jun", 6},       {"JULY", 7}, {"Jul", 7},      {"August", 8}, {"Aug", 8},
                           {"September", 9}, {"Sep", 9},  {"October", 10}, {"Oct", 10},  {"November", 11},
                           {"Nov", 11},      {"December", 12}, {"Dec", 12}, {nullptr, 0}};
const NameVal kWeekdays[] = {{"Sunday", 0},   {"Sun", 0},      {"Monday", 1},   {"Mon", 1},   {"Tuesday", 2},
                             {"Tues", 2},     {"Tue", 2},      {"Wednesday", 3}, {"Wed", 3},  {"Thursday", 4},
                             {"Thurs", 4},    {"Thu", 4},      {"Friday", 5},   {"Fri", 5},   {"Saturday", 6},
                             {"Sat", 6},      {nullptr, 0}};

// The clauses, in the order of their bits.
enum Clause {
  // Each value is both the clause's row in kRules and its bit in SchedParser::seen, so a new
  // clause needs its rule at the same position.
  C_INTERVAL,
  C_PERIODS,
  C_BYMONTH,
  C_BYWEEKNO,
  C_BYYEARDAY,
  C_BYDATE,
  C_BYMONTHDAY,
  C_BYDAY,
  C_BYHOUR,
  C_BYMINUTE,
  C_BYSECOND,
  C_BYSETPOS,
  C_BYPERIOD,
};
const NameVal kClauses[] = {{"INTERVAL", C_INTERVAL},     {"PERIODS", C_PERIODS},     {"BYMONTH", C_BYMONTH},
                            {"BYWEEKNO", C_BYWEEKNO},     {"BYYEARDAY", C_BYYEARDAY}, {"BYDATE", C_BYDATE},
                            {"BYMONTHDAY", C_BYMONTHDAY}, {"BYDAY", C_BYDAY},         {"BYHOUR", C_BYHOUR},
                            {"BYMINUTE", C_BYMINUTE},     {"BYSECOND", C_BYSECOND},   {"BYSETPOS", C_BYSETPOS},
                            {"BYPERIOD", C_BYPERIOD},     {nullptr, 0}};

constexpr unsigned bit(int c) { return 1u << c; }
constexpr unsigned fbit(int f) { return 1u << f; }
// Bits 1 to 8, one for each frequency from JOB_FREQ_YEARLY to JOB_FREQ_ONCE; bit 0, JOB_FREQ_NONE,
// stays clear.
constexpr unsigned kAllFreqs = 0x1FEu;

// Per clause: the frequencies allowed, the earlier clauses it conflicts
// with, the upper bound of an item and the range error.
struct ClauseRule {
  unsigned freqs;
  // Tested only against clauses already parsed, so a pair that must clash in either order has to
  // be listed in both rows. BYWEEKNO lists BYDAY but not the reverse: BYDAY followed by BYWEEKNO
  // is refused, BYWEEKNO followed by BYDAY is accepted.
  unsigned conflicts;
  // Both ends are inclusive. The BYDAY row leaves them 0 because day_item() makes its own checks,
  // and INTERVAL and PERIODS are tested against hi alone.
  uint32_t lo, hi;
  ZPErrNo err;
};
// Indexed directly by Clause. A row out of order would still compile and apply one clause's limits
// to another.
const ClauseRule kRules[] = {
    {kAllFreqs, 0, 0, 999, ERR_JOB_INTERVAL},
    {kAllFreqs, 0, 0, 999, ERR_JOB_PERIODS},
    {fbit(JOB_FREQ_YEARLY), bit(C_BYDATE) | bit(C_BYYEARDAY), 1, 12, ERR_JOB_BYMONTH},
    {fbit(JOB_FREQ_YEARLY) | fbit(JOB_FREQ_MONTHLY), bit(C_BYYEARDAY) | bit(C_BYMONTHDAY) | bit(C_BYDAY), 1, 53,
     ERR_JOB_BYWEEKNO},
    {fbit(JOB_FREQ_YEARLY), bit(C_BYMONTH) | bit(C_BYDATE) | bit(C_BYDAY) | bit(C_BYMONTHDAY) | bit(C_BYWEEKNO), 1,
     366, ERR_JOB_BYYEARDAY},
    {fbit(JOB_FREQ_YEARLY), bit(C_BYMONTH) | bit(C_BYYEARDAY) | bit(C_BYDAY) | bit(C_BYMONTHDAY) | bit(C_BYWEEKNO), 1,
     366, ERR_JOB_BYDATE},
    {fbit(JOB_FREQ_YEARLY) | fbit(JOB_FREQ_MONTHLY), bit(C_BYYEARDAY) | bit(C_BYDATE) | bit(C_BYWEEKNO) | bit(C_BYDAY),
     1, 31, ERR_JOB_BYMONTHDAY},
    {fbit(JOB_FREQ_YEARLY) | fbit(JOB_FREQ_MONTHLY) | fbit(JOB_FREQ_WEEKLY),
     bit(C_BYYEARDAY) | bit(C_BYDATE) | bit(C_BYMONTHDAY), 0, 0, ERR_JOB_BYDAY},
    {kAllFreqs, 0, 0, 24, ERR_JOB_BYHOUR},
    {kAllFreqs, 0, 0, 59, ERR_JOB_BYMINUTE},
    {kAllFreqs, 0, 0, 59, ERR_JOB_BYSECOND},
    {kAllFreqs, 0, 0, 100, ERR_JOB_BYSETPOS},
    {kAllFreqs, 0, 0, 59, ERR_JOB_BYPERIOD},
};

// The state of one parse. run() reads FREQ and then hands each clause to clause(), which collects
// the items in scratch and lets store() copy them to the schedule. tok and val hold one token of
// lookahead, and each reading method leaves the first token it did not use there.
struct SchedParser {
  LexInfo lex{};
  int tok = 0;
  TokVal val{};
  JobSchedule *out = nullptr;
  MemCtx *ctx = nullptr;
  unsigned seen = 0;
  // Only the first n entries mean anything; clause() resets n before each list.
  int32_t scratch[JOB_LIST_MAX];
  int n = 0;

  void next() {
    TokLoc loc;
    tok = next_token(&lex, &val, &loc);
  }
  [[noreturn]] static void syntax() { zp_raise(ZP_ERROR, ERR_JOB_SCHEDULE); }
  // The word of the current token: identifiers, and the keyword INTERVAL
  // with its text; anything else is the empty word.
  const char *word() const {
    if ((tok == IDENT || tok == INTERVAL) && val.str) return val.str;
    return "";
  }
  void expect(int t) {
    if (tok != t) syntax();
    next();
  }
  // The current token as an unsigned integer constant, then the next token.
  uint32_t integer() {
    if (tok != ICONST) syntax();
    uint32_t v = static_cast<uint32_t>(val.ival);
    next();
    return v;
  }
  void push(int32_t v) {
    if (n >= JOB_LIST_MAX) syntax();
    scratch[n++] = v;
  }
  // After an item: "," goes on to the next one (true), ";" ends the list.
  bool more_items() {
    if (tok == ',') {
      next();
      return true;
    }
    // The ";" stays current for run() to consume. The last clause needs one too:
    // "FREQ=DAILY;BYHOUR=9" ends on token 0 here and is a syntax error.
    if (tok != ';') syntax();
    return false;
  }

  // A month as a number, a name, or an identifier made up of digits. The result may be out of
  // range; clause() checks it for 1 to 12.
  int32_t month_item() {
    if (tok == ICONST) return static_cast<int32_t>(integer());
    const char *w = nullptr;
    if (tok == IDENT && val.str) {
      w = val.str;
    } else if (tok == DEC) {
      w = "Dec";
    } else {
      syntax();
    }
    // w is still read after this call, so the text of an identifier has to outlive the token that
    // follows it.
    next();
    bool digits = *w != 0;
    uint32_t v = 0;
    for (const char *p = w; *p; ++p) {
      if (*p < '0' || *p > '9') {
        digits = false;
        break;
      }
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      // The cap keeps a long digit string from overflowing v, and 1000 is still far enough out of
      // range for the caller to reject.
      if (v > 1000) v = 1000;
    }
    if (digits) return static_cast<int32_t>(v);
    int m = name_value(kMonths, w);
    if (m < 0) zp_raise(ZP_ERROR, ERR_JOB_BYMONTH);
    return m;
  }

  // One BYDAY item: an optional sign and ordinal, then a weekday name. Under MONTHLY, "-", 1,
  // "Fri" gives -1 * 65536 + 5 = -65531, which job_day_wday() turns back into 5 and job_day_ord()
  // into -1.
  int32_t day_item(int freq) {
    bool neg = false;
    if (tok == '-') {
      neg = true;
      next();
    }
    int ord = 1;
    bool has_ord = false;
    if (tok == ICONST) {
      int64_t o = val.ival;
      next();
      if (o <= 0) zp_raise(ZP_ERROR, ERR_JOB_BY_FREQ);
      // MONTHLY takes ordinals up to 53; the other frequencies that allow BYDAY accept only 1.
      if (freq == JOB_FREQ_MONTHLY ? o > 53 : o != 1) zp_raise(ZP_ERROR, ERR_JOB_BY_FREQ);
      ord = static_cast<int>(neg ? -o : o);
      has_ord = true;
    }
    if (tok != IDENT && tok != INTERVAL) {
      if (has_ord) zp_raise(ZP_ERROR, ERR_JOB_BYDAY);
      syntax();
    }
    // The name is looked up before next(), which replaces the token that word() reads.
    int wd = name_value(kWeekdays, word());
    next();
    if (wd < 0) zp_raise(ZP_ERROR, ERR_JOB_BYDAY);
    return job_day_item(ord, wd);
  }

  // Copies the collected items into the schedule. A clause written twice is not a conflict: the
  // later list replaces the earlier one, whose array is freed here. Without a context nothing is
  // stored, though the items have been checked by then.
  void store(JobList &l) {
    if (ctx == nullptr) return;
    int32_t *old = l.v;
    l.v = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 1)));
    std::memcpy(l.v, scratch, sizeof(int32_t) * static_cast<size_t>(n));
    l.n = n;
    if (old) mc_free(old);
  }

  // INTERVAL and PERIODS return from clause() before this is reached, so the default stands for
  // BYPERIOD alone. A new list clause without its own case would overwrite by_period.
  JobList &list_of(int c) {
    switch (c) {
      case C_BYMONTH: return out->by_month;
      case C_BYWEEKNO: return out->by_week_no;
      case C_BYYEARDAY: return out->by_year_day;
      case C_BYDATE: return out->by_date;
      case C_BYMONTHDAY: return out->by_month_day;
      case C_BYDAY: return out->by_day;
      case C_BYHOUR: return out->by_hour;
      case C_BYMINUTE: return out->by_minute;
      case C_BYSECOND: return out->by_second;
      case C_BYSETPOS: return out->by_set_pos;
      default: return out->by_period;
    }
  }

  // Parses one clause from its name up to, but not including, the closing ";". Frequency and
  // conflicts are checked before the value is read, so those errors come ahead of a bad value's.
  // It relies on run() having set out->freq.
  void clause(int c) {
    const ClauseRule &r = kRules[c];
    const int freq = out->freq;
    if ((r.freqs & fbit(freq)) == 0) zp_raise(ZP_ERROR, ERR_JOB_BY_FREQ);
    if (seen & r.conflicts) zp_raise(ZP_ERROR, ERR_JOB_BY_CONFLICT);
    // BYMONTH after a BYWEEKNO naming a week past the fifth: a week of the
    // year no month holds.
    if (c == C_BYMONTH && (seen & bit(C_BYWEEKNO)) && max_weekno > 5) zp_raise(ZP_ERROR, ERR_JOB_BYWEEKNO);
    next();
    expect('=');
    if (c == C_INTERVAL || c == C_PERIODS) {
      uint32_t v = integer();
      if (v > r.hi) zp_raise(ZP_ERROR, static_cast<int>(r.err));
      if (tok != ';') syntax();
      if (c == C_INTERVAL)
        out->interval = static_cast<int32_t>(v);
      else
        out->periods = static_cast<int32_t>(v);
      seen |= bit(c);
      return;
    }
    n = 0;
    int32_t mx = 0;
    // The body runs before any test for the end, so a list needs at least one item: "BYHOUR=;"
    // fails in integer().
    do {
      int32_t v;
      if (c == C_BYMONTH) {
        v = month_item();
        if (v < 1 || v > 12) zp_raise(ZP_ERROR, ERR_JOB_BYMONTH);
      } else if (c == C_BYDAY) {
        v = day_item(freq);
      } else if (c == C_BYMONTHDAY) {
        bool neg = false;
        if (tok == '-') {
          neg = true;
          next();
        }
        uint32_t u = integer();
        // The range applies to the magnitude, before the sign: -31 to -1 and 1 to 31 pass, 0 does
        // not.
        if (u < r.lo || u > r.hi) zp_raise(ZP_ERROR, static_cast<int>(r.err));
        v = neg ? -static_cast<int32_t>(u) : static_cast<int32_t>(u);
      } else {
        uint32_t u = integer();
        // Under MONTHLY the weeks are limited to 5 instead of the row's 53.
        uint32_t hi = (c == C_BYWEEKNO && freq == JOB_FREQ_MONTHLY) ? 5 : r.hi;
        if (u < r.lo || u > hi) zp_raise(ZP_ERROR, static_cast<int>(r.err));
        v = static_cast<int32_t>(u);
      }
      if (v > mx) mx = v;
      push(v);
    } while (more_items());
    if (c == C_BYWEEKNO) max_weekno = mx;
    store(list_of(c));
    seen |= bit(c);
  }

  // Largest item of the latest BYWEEKNO, kept for a BYMONTH that follows. With FREQ=YEARLY,
  // "BYWEEKNO=2,30;BYMONTH=3;" leaves 30 here and is refused, while "BYWEEKNO=2,4;BYMONTH=3;"
  // passes.
  int32_t max_weekno = 0;

  // FREQ has to come first, because the rule check of every later clause depends on it.
  void run(const char *text) {
    lex.thd = curr_thd();
    lex.cset = &zp_charset_utf8_general_ci;
    lex.text = lex.cursor = lex.tok_start = text ? text : "";
    next();
    if (!word_eq(word(), "FREQ")) syntax();
    next();
    expect('=');
    int f = name_value(kFreqs, word());
    if (f < 0) syntax();
    out->freq = f;
    next();
    expect(';');
    while (tok != 0) {
      // Tokens that cannot start a clause are passed over, so a doubled ";" does no harm; an
      // unknown word is a syntax error.
      if (tok != IDENT && tok != INTERVAL) {
        next();
        continue;
      }
      int c = name_value(kClauses, word());
      if (c < 0) syntax();
      clause(c);
      // The clause's closing ";".
      expect(';');
    }
    // Covers both a missing INTERVAL and "INTERVAL=0". The missing case depends on the caller
    // having zeroed the record.
    if (out->interval == 0) out->interval = 1;
  }
};

}  // namespace

// Contract: see the header. A list longer than JOB_LIST_MAX raises 1088
// before anything is written past the scratch area.
bool parse_job_sched_str(MemCtx *ctx, const char *text, JobSchedule *out) {
  SchedParser p;
  p.out = out;
  p.ctx = ctx;
  p.run(text);
  return true;
}

void job_sched_free(JobSchedule *s) {
  // Has to name every JobList of JobSchedule; a list added there and not here would keep its
  // array.
  JobList *lists[] = {&s->by_month,  &s->by_week_no, &s->by_year_day, &s->by_date,
                      &s->by_month_day, &s->by_day, &s->by_hour,     &s->by_minute,
                      &s->by_second, &s->by_set_pos, &s->by_period};
  for (JobList *l : lists) {
    mc_free(l->v);
    // store() frees any non-null v it replaces, so a stale pointer left here would be freed again
    // if the record were parsed into once more.
    l->v = nullptr;
    l->n = 0;
  }
}
