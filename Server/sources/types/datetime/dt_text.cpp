// The date-time text parser: one pass over the text driven by the mask,
// a second pass when a two-digit year left text over, then range checks.
#include "types/datetime/dt_text.h"

#include <array>
#include <cstring>

#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"

namespace {

struct Element {
  const char *word;
  int code;
};

// Longer words first where one starts another, so the first match is the
// longest.
constexpr Element kElements[] = {
    {"AD", TFMT_AD},         {"AM", TFMT_AM},        {"BC", TFMT_BC},         {"DAY", TFMT_DAY},
    {"DDD", TFMT_DDD},       {"DD", TFMT_DD},        {"DY", TFMT_DY},         {"D", TFMT_D},
    {"HH24", TFMT_HH24},     {"HH", TFMT_HH},        {"J", TFMT_J},           {"MI", TFMT_MI},
    {"MM", TFMT_MM},         {"MONTH", TFMT_MONTH},  {"MON", TFMT_MON},       {"PM", TFMT_PM},
    {"SSSSSSSS", TFMT_SS8},  {"SSSSSSS", 22},        {"SSSSSS", 21},          {"SSSSS", 20},
    {"SSSS", 19},            {"SSS", 18},            {"SS", TFMT_SS},         {"YYYY", TFMT_YYYY},
    {"YYY", TFMT_YYY},       {"YY", TFMT_YY},
};

// The elements of each first letter: kElements[begin] to kElements[end - 1].
struct LetterGroup {
  int begin = 0, end = 0;
};
constexpr std::array<LetterGroup, 26> make_letter_groups() {
  std::array<LetterGroup, 26> g{};
  const int n = static_cast<int>(sizeof kElements / sizeof kElements[0]);
  for (int i = 0; i < n; i++) {
    LetterGroup &x = g[kElements[i].word[0] - 'A'];
    if (x.end == 0) x.begin = i;
    x.end = i + 1;
  }
  return g;
}
constexpr std::array<LetterGroup, 26> kLetterGroups = make_letter_groups();

inline bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether the rest of p is exactly word (ASCII letters in any case).
bool rest_is(const char *p, const char *word) {
  for (; *word != 0; p++, word++)
    if (upper(*p) != *word) return false;
  return *p == 0;
}

constexpr int kMysqlMode = 2;

int session_compat_mode() {
  Thd *t = curr_thd();
  return t != nullptr && t->conn != nullptr ? t->conn->compat_mode : 0;
}

// This year in the server's time zone.
int current_year() {
  tagDateTime tm{};
  dt2tm(dt_now_local_us(), &tm);
  return tm.year;
}

// Fields of one pass, before the checks.
struct Fields {
  int64_t year = 0;
  int64_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t frac = 0;
  int32_t tz = 0;
  bool has_tz = false;
  bool used_yy = false;
};

enum class PassEnd { kOk, kFail, kRetryFourDigitYear };

class Parser {
 public:
  Parser(const char *text, const char *mask, int frac_digits, bool mysql, bool second_pass)
      : p_(text), mask_(mask), frac_digits_(frac_digits), mysql_(mysql), second_pass_(second_pass) {}

  // Contract (one pass): the mask walk reads elements while text remains;
  // an element word that reads nothing consumes nothing; the walk ends at
  // the mask's end, an unknown word, or text ending inside a separator.
  // Then an optional zone, then "BC" or "AD" or nothing may remain. Text
  // left over after a two-digit year asks for a second pass.
  PassEnd run(Fields &f) {
    while (*p_ == ' ') p_++;
    zero_skip_ = mysql_ && decide_zero_skip();
    bool era_only = false;
    MaskWalk walk(mask_);
    const char *sep = nullptr;
    while (*p_ != 0 && !era_only) {
      const int code = walk.next(sep);
      if (code == TFMT_END) break;
      switch (code) {
        case TFMT_DD:
          f.day = number(2, 0);
          break;
        case TFMT_MM:
          f.month = number(2, 0);
          break;
        case TFMT_MI:
          f.minute = number(2, f.minute);
          break;
        case TFMT_YYYY:
          f.year = number(4, f.year);
          break;
        case TFMT_YYY:
          f.year = number(3, f.year) + current_year() / 1000 * 1000;
          break;
        case TFMT_YY:
          if (second_pass_) {
            f.year = number(4, f.year);
          } else {
            f.year = number(2, f.year) + current_year() / 100 * 100;
            f.used_yy = true;
          }
          break;
        case TFMT_HH:
        case TFMT_HH24: {
          while (is_blank(*p_)) p_++;
          if (rest_is(p_, "BC") || rest_is(p_, "AD")) {
            era_only = true;
            break;
          }
          if (!is_digit(*p_)) {
            if (!mysql_) return PassEnd::kFail;
            while (*p_ != 0 && !is_digit(*p_)) p_++;
          }
          f.hour = number(2, f.hour);
          break;
        }
        case TFMT_DDD: {
          const int64_t n = number(3, 0);
          // Without a year read so far the year is 0, a leap year.
          const int leap = dt_is_leap(f.year) ? 1 : 0;
          int m = 1;
          while (m <= 12 && mtod[leap][m] < n) m++;
          if (m <= 12) {
            f.month = m;
            f.day = n - mtod[leap][m - 1];
          } else {
            f.day = n;
          }
          break;
        }
        case TFMT_SEP:
          if (!separator(sep)) return PassEnd::kFail;
          break;
        default:
          if (code >= TFMT_SS && code <= TFMT_SS8) {
            f.second = number(2, f.second);
            if (*p_ == '.') fraction(f);
          }
          // Elements that read nothing: AD, AM, BC, DAY, D, DY, J, MON,
          // MONTH, PM.
          break;
      }
      if (text_ended_in_separator_) break;
    }
    if (!era_only) {
      while (is_blank(*p_)) p_++;
      if (*p_ == '+' || *p_ == '-') {
        const bool neg = *p_ == '-';
        p_++;
        while (*p_ == '0') p_++;
        int64_t h = digits(2, 0);
        int64_t m = 0;
        while (*p_ == ' ') p_++;
        if (*p_ == ':') {
          p_++;
          while (*p_ == '0') p_++;
          m = digits(2, 0);
        }
        f.tz = static_cast<int32_t>(neg ? -(h * 60 + m) : h * 60 + m);
        f.has_tz = true;
        while (is_blank(*p_)) p_++;
      }
    }
    if (*p_ == 0) return PassEnd::kOk;
    if (rest_is(p_, "BC")) {
      f.year = 1 - f.year;
      return PassEnd::kOk;
    }
    if (rest_is(p_, "AD")) return PassEnd::kOk;
    return f.used_yy && !second_pass_ ? PassEnd::kRetryFourDigitYear : PassEnd::kFail;
  }

 private:
  // Zero-skip: leading zeros of numbers are skipped, unless the text is a
  // compact run of digits (8 or at least 14 of them, or all the text), or a
  // four-digit run followed by '.'.
  bool decide_zero_skip() const {
    if (*p_ == 0) return false;
    if (!is_digit(*p_)) return true;
    int n = 0;
    while (is_digit(p_[n])) n++;
    if (p_[n] == 0) return false;
    if (n >= 14 || n == 8) return false;
    return !(n == 4 && p_[n] == '.');
  }

  // At most width decimal digits appended to held.
  int64_t digits(int width, int64_t held) {
    for (int i = 0; i < width && is_digit(*p_); i++, p_++) {
      if (held > 99999999) return held;  // more digits than any field holds: fails the checks
      held = held * 10 + (*p_ - '0');
    }
    return held;
  }
  // A numeric element: blanks (and zeros in zero-skip mode) skipped, then
  // its digits appended to held (replacing elements pass 0).
  int64_t number(int width, int64_t held) {
    while (is_blank(*p_) || (zero_skip_ && *p_ == '0')) p_++;
    return digits(width, held);
  }
  // The digits after the seconds' point: the first frac_digits_ kept,
  // truncated, as microseconds.
  void fraction(Fields &f) {
    p_++;
    int32_t v = 0;
    int kept = 0;
    for (; is_digit(*p_); p_++) {
      if (kept < frac_digits_) {
        v = v * 10 + (*p_ - '0');
        kept++;
      }
    }
    for (int i = kept; i < 6; i++) v *= 10;
    f.frac = v;
  }
  // Matches a separator run; false on a mismatch outside the lenient mode.
  bool separator(const char *sep) {
    for (const char *s = sep; *s != 0; s++) {
      if (*p_ == 0) {
        text_ended_in_separator_ = true;
        return true;
      }
      if (*p_ != *s) {
        if (!mysql_) return false;
        while (*p_ != 0 && (!is_alnum(static_cast<unsigned char>(*p_)) || *p_ == 'T')) p_++;
        return true;
      }
      p_++;
    }
    return true;
  }

  const char *p_;
  const char *mask_;
  int frac_digits_;
  bool mysql_;
  bool second_pass_;
  bool zero_skip_ = false;
  bool text_ended_in_separator_ = false;
};

bool checks_pass(const Fields &f) {
  if (f.tz < -779 || f.tz > 899) return false;
  if (f.year == 0 || f.year > 999999999 || f.year < -999999999) return false;
  if (f.day < 1 || f.month < 1 || f.month > 12) return false;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return false;
  const int32_t *len = dt_is_leap(f.year) ? month_days_rn : month_days;
  return f.day <= len[f.month];
}

}  // namespace

int next_tfmt(const char *&mask, char *sep) {
  if (mask == nullptr || *mask == 0) return TFMT_END;
  if (is_alnum(static_cast<unsigned char>(*mask))) {
    // The elements are grouped by their first letter: only that group is
    // tried.
    const char first = upper(*mask);
    if (first < 'A' || first > 'Z') return TFMT_END;
    const LetterGroup g = kLetterGroups[first - 'A'];
    for (int i = g.begin; i < g.end; i++) {
      const Element &e = kElements[i];
      size_t n = 1;
      while (e.word[n] != 0 && upper(mask[n]) == e.word[n]) n++;
      if (e.word[n] == 0) {
        mask += n;
        return e.code;
      }
    }
    return TFMT_END;
  }
  size_t n = 0;
  while (mask[n] != 0 && !is_alnum(static_cast<unsigned char>(mask[n]))) n++;
  if (n > DT_SEP_MAX - 1) return TFMT_END;
  std::memcpy(sep, mask, n);
  sep[n] = 0;
  mask += n;
  return TFMT_SEP;
}

// The last mask a thread walked, tokenized.
struct DtMaskCache {
  static constexpr int kMaxMask = 63;
  char text[kMaxMask + 1] = {0};
  int n = 0;
  bool in_use = false;  // a walk reads the items
  struct Item {
    uint8_t code;
    uint8_t end;      // offset in the mask after the item
    uint8_t sep_off;  // the separator text in seps
  } items[kMaxMask + 1];
  char seps[2 * (kMaxMask + 1)];

  void fill(const char *mask, size_t len) {
    std::memcpy(text, mask, len + 1);
    n = 0;
    size_t used = 0;
    const char *p = text;
    char sep[DT_SEP_MAX];
    for (int code; (code = next_tfmt(p, sep)) != TFMT_END;) {
      Item &it = items[n++];
      it.code = static_cast<uint8_t>(code);
      it.end = static_cast<uint8_t>(p - text);
      it.sep_off = static_cast<uint8_t>(used);
      if (code == TFMT_SEP) {
        const size_t k = std::strlen(sep) + 1;
        std::memcpy(seps + used, sep, k);
        used += k;
      }
    }
  }
};
namespace {
thread_local DtMaskCache t_mask_cache;
}  // namespace

MaskWalk::MaskWalk(const char *mask) : mask_(mask), rest_(mask), cache_(nullptr) {
  DtMaskCache &c = t_mask_cache;
  if (mask == nullptr || c.in_use) return;
  if (std::strcmp(c.text, mask) != 0) {
    const size_t len = std::strlen(mask);
    if (len > DtMaskCache::kMaxMask) return;
    c.fill(mask, len);
  }
  c.in_use = true;
  cache_ = &c;
}

MaskWalk::~MaskWalk() {
  if (cache_ != nullptr) t_mask_cache.in_use = false;
}

int MaskWalk::next(const char *&sep) {
  if (cache_ == nullptr) {
    const int code = next_tfmt(rest_, live_sep_);
    sep = live_sep_;
    return code;
  }
  const DtMaskCache &c = *cache_;
  if (index_ >= c.n) return TFMT_END;
  const DtMaskCache::Item &it = c.items[index_++];
  rest_ = mask_ + it.end;
  sep = c.seps + it.sep_off;
  return it.code;
}

bool str2tm(const char *text, const char *mask, int fraction_digits, tagDateTime &out) {
  if (text == nullptr) return false;
  if (mask == nullptr || *mask == 0) mask = def_timefmt;
  const int frac = fraction_digits >= 0 && fraction_digits <= 6 ? fraction_digits : 6;
  const bool mysql = session_compat_mode() == kMysqlMode;
  Fields f;
  PassEnd end = Parser(text, mask, frac, mysql, false).run(f);
  if (end == PassEnd::kRetryFourDigitYear) {
    f = Fields();
    end = Parser(text, mask, frac, mysql, true).run(f);
  }
  if (end != PassEnd::kOk || !checks_pass(f)) return false;
  out.year = static_cast<int32_t>(f.year);
  out.month = static_cast<int32_t>(f.month);
  out.day = static_cast<int32_t>(f.day);
  out.usec = f.frac;
  out.secs = static_cast<int32_t>(f.hour * 3600 + f.minute * 60 + f.second);
  out.zone = static_cast<int16_t>(f.tz);
  out.has_zone = f.has_tz ? 1 : 0;
  return true;
}

int64_t str2dt(const char *text, const char *mask, int fraction_digits) {
  tagDateTime tm{};
  if (!str2tm(text, mask, fraction_digits, tm)) zp_raise(ZP_ERROR, ERR_TIME_CONST, text != nullptr ? text : "");
  return tm2dt(&tm);
}

int32_t str2date(const char *text, const char *mask, int fraction_digits) {
  tagDateTime tm{};
  if (!str2tm(text, mask, fraction_digits, tm)) zp_raise(ZP_ERROR, ERR_TIME_CONST, text != nullptr ? text : "");
  return tm2date(&tm);
}
