// Date-time text by format masks: the mask tokenizer shared with the
// formatter, and the parser every date-time type reads text through.
#pragma once

#include <cstdint>

#include "types/datetime/dt_calendar.h"

// Codes of the mask items (the formatter switches on them too).
enum DtFmtCode : int {
  TFMT_END = 0,  // end of the mask or a word that is no element
  TFMT_AD = 1,
  TFMT_AM = 2,
  TFMT_BC = 3,
  TFMT_DAY = 4,
  TFMT_D = 5,
  TFMT_DD = 6,
  TFMT_DDD = 7,
  TFMT_DY = 8,
  TFMT_HH = 9,
  TFMT_HH24 = 10,
  TFMT_J = 11,
  TFMT_MI = 12,
  TFMT_MM = 13,
  TFMT_MON = 14,
  TFMT_MONTH = 15,
  TFMT_PM = 16,
  TFMT_SS = 17,  // 17 to 23: "SS" to "SSSSSSSS"
  TFMT_SS8 = 23,
  TFMT_YY = 24,
  TFMT_YYY = 25,
  TFMT_YYYY = 26,
  TFMT_SEP = 27,  // a separator run, copied into the caller's buffer
};

constexpr int DT_SEP_MAX = 32;  // separator buffer, terminator included

// The next item of the mask; mask moves past it. An ASCII letter or digit
// starts the longest element word spelled there (case-insensitive), 0 when
// none starts there; any other run up to the next ASCII letter or digit is
// a separator copied into sep (DT_SEP_MAX bytes) with code 27, 0 when it is
// longer than 31. 0 at the end of the mask.
int next_tfmt(const char *&mask, char *sep);

// The items of a mask, as next_tfmt gives them, for a parse or a format:
// a mask of up to 63 characters is tokenized once per thread and reused
// while the same text comes again (the session mask, nearly always). A walk
// started while another is under way on the thread reads its mask item by
// item.
struct DtMaskCache;
class MaskWalk {
 public:
  explicit MaskWalk(const char *mask);
  ~MaskWalk();
  MaskWalk(const MaskWalk &) = delete;
  MaskWalk &operator=(const MaskWalk &) = delete;
  // The next item's code (0 at the end); sep the separator text of code 27.
  int next(const char *&sep);
  // The mask after the last item given.
  const char *rest() const { return rest_; }

 private:
  const char *mask_;
  const char *rest_;
  const DtMaskCache *cache_;  // null: the mask is walked item by item
  char live_sep_[DT_SEP_MAX];
  int index_ = 0;
};

// Parses text by mask (null or empty: the server's def_timefmt) keeping at
// most fraction_digits digits of a second's fraction (0 to 6; anything else
// counts as 6). True with year, month, day, secs, usec, zone and has_zone
// set; false, out untouched, when the text does not match or a field is out
// of range. Raises nothing.
bool str2tm(const char *text, const char *mask, int fraction_digits, tagDateTime &out);
// The DATETIME, or the DATE, of the parsed text; 608 with the text when it
// does not parse.
int64_t str2dt(const char *text, const char *mask, int fraction_digits);
int32_t str2date(const char *text, const char *mask, int fraction_digits);
