// Date-time text parsing by format masks: the tokenizer's longest-word
// rule, the default mask, fractions, zones, eras, two- and three-digit
// years, day-of-year, the lenient forms of the MYSQL mode and the range
// checks.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "frame/params.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_raised.h"
#include "types/datetime/dt_text.h"

namespace dt_text_test {

// The calling thread's session in a compatibility mode, for the case.
struct ModeSession {
  SessionState dbc{};
  SessionState *saved;
  explicit ModeSession(int mode) {
    dbc.compat_mode = static_cast<uint8_t>(mode);
    saved = curr_thd()->conn;
    curr_thd()->conn = &dbc;
  }
  ~ModeSession() { curr_thd()->conn = saved; }
};

TEST(DtText, MaskTokensTakeTheLongestWord) {
  const char *mask = "yyyy-MM-dd hh24:mi:ssss.DDD Day MONTH mon J x";
  std::vector<int> codes;
  std::vector<std::string> seps;
  char sep[DT_SEP_MAX];
  for (int c; (c = next_tfmt(mask, sep)) != 0;) {
    codes.push_back(c);
    if (c == TFMT_SEP) seps.push_back(sep);
  }
  EXPECT_EQ(codes, (std::vector<int>{26, 27, 13, 27, 6, 27, 10, 27, 12, 27, 19, 27, 7, 27, 4, 27, 15, 27, 14, 27,
                                     11, 27}));
  EXPECT_EQ(seps.front(), "-");
  EXPECT_STREQ(mask, "x");  // no element starts with X: the walk ends there
  // Words that are no elements, and a separator run of 32 characters.
  const char *p = nullptr;
  for (const char *m : {"A", "B", "H", "M", "S", "Y", "MO", "HH12"}) {
    p = m;
    int code = next_tfmt(p, sep);
    if (std::string(m) == "HH12") code = next_tfmt(p, sep);  // HH, then "12"
    EXPECT_EQ(code, 0) << m;
  }
  // "DA" and "MONT" are the elements D and MON followed by words that are
  // none.
  p = "DA";
  EXPECT_EQ(next_tfmt(p, sep), TFMT_D);
  EXPECT_EQ(next_tfmt(p, sep), 0);
  p = "MONT";
  EXPECT_EQ(next_tfmt(p, sep), TFMT_MON);
  EXPECT_EQ(next_tfmt(p, sep), 0);
  const std::string long_sep(32, '-');
  p = long_sep.c_str();
  EXPECT_EQ(next_tfmt(p, sep), 0);
  const std::string ok_sep(31, '-');
  p = ok_sep.c_str();
  EXPECT_EQ(next_tfmt(p, sep), TFMT_SEP);
  EXPECT_EQ(std::string(sep), ok_sep);
}

struct Case {
  const char *text;
  const char *mask;  // null: the default mask
  int frac;
  bool ok;
  int y = 0, m = 0, d = 0, secs = 0, usec = 0, zone = 0, has_zone = 0;
};

void check(const Case &c) {
  tagDateTime tm{};
  tm.year = 77;  // left untouched on failure
  const bool ok = str2tm(c.text, c.mask, c.frac, tm);
  ASSERT_EQ(ok, c.ok) << "'" << c.text << "' by " << (c.mask ? c.mask : "default");
  if (!ok) {
    EXPECT_EQ(tm.year, 77);
    return;
  }
  EXPECT_EQ(tm.year, c.y) << c.text;
  EXPECT_EQ(tm.month, c.m) << c.text;
  EXPECT_EQ(tm.day, c.d) << c.text;
  EXPECT_EQ(tm.secs, c.secs) << c.text;
  EXPECT_EQ(tm.usec, c.usec) << c.text;
  EXPECT_EQ(tm.zone, c.zone) << c.text;
  EXPECT_EQ(tm.has_zone, c.has_zone) << c.text;
}

TEST(DtText, DefaultMaskFractionsZonesAndEras) {
  const Case cases[] = {
      {"2024-02-29", nullptr, 6, true, 2024, 2, 29, 0, 0, 0, 0},
      {"2023-02-29", nullptr, 6, false},
      {"2024-1-5 7:3:9", nullptr, 6, true, 2024, 1, 5, 7 * 3600 + 3 * 60 + 9, 0, 0, 0},
      {"2024-01-01 10", nullptr, 6, true, 2024, 1, 1, 36000, 0, 0, 0},
      {"  2024-01-01", nullptr, 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"2024-01-01 10:00:00.1234567", nullptr, 6, true, 2024, 1, 1, 36000, 123456, 0, 0},
      {"2024-01-01 10:00:00.1234567", nullptr, 3, true, 2024, 1, 1, 36000, 123000, 0, 0},
      {"2024-01-01 10:00:00.1234567", nullptr, 0, true, 2024, 1, 1, 36000, 0, 0, 0},
      {"2024-01-01 10:00:00.5", nullptr, -1, true, 2024, 1, 1, 36000, 500000, 0, 0},
      {"2024-01-01 10:00:00 +08:00", nullptr, 6, true, 2024, 1, 1, 36000, 0, 480, 1},
      {"2024-01-01 10:00:00 +8", nullptr, 6, true, 2024, 1, 1, 36000, 0, 480, 1},
      {"2024-01-01 10:00:00 +15:00", nullptr, 6, false},
      {"2024-01-01 10:00:00 -12:59", nullptr, 6, true, 2024, 1, 1, 36000, 0, -779, 1},
      {"2024-01-01 10:00:00 +14:59", nullptr, 6, true, 2024, 1, 1, 36000, 0, 899, 1},
      {"2024-01-01 bc", nullptr, 6, true, -2023, 1, 1, 0, 0, 0, 0},
      {"0001-01-01 BC", nullptr, 6, false},
      {"0002-01-01 BC", nullptr, 6, true, -1, 1, 1, 0, 0, 0, 0},
      {"2024-01-01 AD", nullptr, 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"2024-01-01 10:00:00 BC", nullptr, 6, true, -2023, 1, 1, 36000, 0, 0, 0},
      {"2024-13-01", nullptr, 6, false},
      {"2024-01-01 24:00:00", nullptr, 6, false},
      {"2024-01-01 23:60:00", nullptr, 6, false},
      {"2024-01-01 23:59:60", nullptr, 6, false},
      {"2024-04-31", nullptr, 6, false},
      {"1900-02-29", nullptr, 6, false},
      {"2000-02-29", nullptr, 6, true, 2000, 2, 29, 0, 0, 0, 0},
      {"0000-01-01", nullptr, 6, false},
      {"2024/01/01", nullptr, 6, false},
      {"2024-01-01T10:00:00", nullptr, 6, false},
      {"2024-01-01 xyz", nullptr, 6, false},
      {"", nullptr, 6, false},
      {"10:00 PM", "HH:MI AM", 6, false},
      {"060 2024", "DDD YYYY", 6, true, 2024, 2, 29, 0, 0, 0, 0},
      {"060 2023", "DDD YYYY", 6, false},
      {"366 2024", "DDD YYYY", 6, true, 2024, 12, 31, 0, 0, 0, 0},
      {"05.03.2024", "DD.MM.YYYY", 6, true, 2024, 3, 5, 0, 0, 0, 0},
      {"20240305", "YYYYMMDD", 6, true, 2024, 3, 5, 0, 0, 0, 0},
  };
  for (const Case &c : cases) check(c);
}

// Two- and three-digit years take today's century or millennium; a
// two-digit year that leaves text over reads four digits in a second pass.
TEST(DtText, ShortYearsTakeTodaysCenturyOrASecondPass) {
  // Today's year, through the parser's own clock rule.
  const time_t t = time(nullptr) + g_sys_timez;
  struct tm g;
  gmtime_r(&t, &g);
  const int year = g.tm_year + 1900;
  const Case cases[] = {
      {"1999", "YY", 6, true, 1999, 1, 1, 0, 0, 0, 0},
      {"26-03-04", "YY-MM-DD", 6, true, year / 100 * 100 + 26, 3, 4, 0, 0, 0, 0},
      {"5-03-04", "YYY-MM-DD", 6, true, year / 1000 * 1000 + 5, 3, 4, 0, 0, 0, 0},
  };
  for (const Case &c : cases) check(c);
}

TEST(DtText, MysqlModeIsLenientAndSkipsZeros) {
  const Case cases[] = {
      {"2024/01/01", nullptr, 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"2024-01-01T10:00:00", nullptr, 6, true, 2024, 1, 1, 36000, 0, 0, 0},
      {"2024-01-05 x07:08", nullptr, 6, true, 2024, 1, 5, 7 * 3600 + 8 * 60, 0, 0, 0},
      {"20240101", "YYYYMMDD", 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"20240101103000", "YYYYMMDDHH24MISS", 6, true, 2024, 1, 1, 37800, 0, 0, 0},
      {"2024.01.05", "YYYY.MM.DD", 6, true, 2024, 1, 5, 0, 0, 0, 0},
  };
  ModeSession s(2);
  for (const Case &c : cases) check(c);
  // The same texts outside the mode: the separators must match.
  ModeSession none(0);
  tagDateTime tm{};
  EXPECT_FALSE(str2tm("2024/01/01", nullptr, 6, tm));
  EXPECT_FALSE(str2tm("2024-01-05 x07:08", nullptr, 6, tm));
}

TEST(DtText, WrappersRaise608WithTheText) {
  EXPECT_EQ(str2date("2000-02-29", nullptr, 0), 11016);
  EXPECT_EQ(str2dt("1970-01-01 00:00:01.5", nullptr, 6), 1500000);
  EXPECT_EQ(raised([] { str2date("2023-02-29", nullptr, 0); }), 608);
  EXPECT_STREQ(curr_thd()->err_msg, "时间值常数错误('2023-02-29')");
  EXPECT_EQ(raised([] { str2dt("12.30", nullptr, 6); }), 608);
}

// A walk gives the items next_tfmt gives, whether the thread's tokenized
// mask serves it or (a second walk under way, a mask too long to keep) the
// mask is read item by item; a changed mask text is tokenized afresh.
TEST(DtText, MaskWalksGiveTheTokenizersItems) {
  auto items = [](const char *mask) {
    std::vector<std::string> v;
    const char *p = mask;
    char sep[DT_SEP_MAX];
    for (int c; (c = next_tfmt(p, sep)) != 0;) v.push_back(std::to_string(c) + (c == TFMT_SEP ? sep : ""));
    return v;
  };
  auto walked = [](MaskWalk &w) {
    std::vector<std::string> v;
    const char *sep = nullptr;
    for (int c; (c = w.next(sep)) != 0;) v.push_back(std::to_string(c) + (c == TFMT_SEP ? sep : ""));
    return v;
  };
  char mask[80] = "YYYY-MM-DD HH24:MI:SS";
  {
    MaskWalk outer(mask);
    const char *sep = nullptr;
    EXPECT_EQ(outer.next(sep), TFMT_YYYY);
    MaskWalk inner("DD.MM.YYYY");  // under way at the same time
    EXPECT_EQ(walked(inner), items("DD.MM.YYYY"));
    std::vector<std::string> rest = walked(outer);
    rest.insert(rest.begin(), std::to_string(TFMT_YYYY));
    EXPECT_EQ(rest, items(mask));
    EXPECT_STREQ(outer.rest(), "");
  }
  std::strcpy(mask, "DD/MM/YYYY");  // the same buffer, another text
  MaskWalk again(mask);
  EXPECT_EQ(walked(again), items(mask));
  const std::string long_mask = std::string(40, 'Y') + "-" + std::string(40, 'D') + " X";
  MaskWalk live(long_mask.c_str());
  EXPECT_EQ(walked(live), items(long_mask.c_str()));
  EXPECT_STREQ(live.rest(), "X");  // no element starts with X
}

}  // namespace dt_text_test
