// The rules of backup plans that need no catalog: the stored period, the
// first run, type words, offsets and the numbering and dropping of items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/bldin_bakplan.h"
#include "zp_raised.h"

using zp_test::raised;

namespace {

BakItem item(int no, const char *op, const char *file, int off) {
  BakItem it;
  it.item_no = no;
  it.op_type = op;
  it.file_name = file;
  it.time_off = off;
  return it;
}

TEST(BakPlanRules, PeriodFirstRunAndOffsets) {
  EXPECT_EQ(bak_plan_period(5), 10);
  EXPECT_EQ(bak_plan_period(10), 10);
  EXPECT_EQ(bak_plan_period(-3), 10);
  EXPECT_EQ(bak_plan_period(1440), 1440);
  // 3,000 minutes past the start, in 64 bits.
  const int64_t start = 1700000000LL * 1000000;
  EXPECT_EQ(bak_first_run(start, 3000), start + 180000000000LL);
  // An offset equal to the period is refused, one below passes.
  EXPECT_EQ(raised([] { bak_check_offset(60, 60); }), 1187);
  EXPECT_EQ(raised([] { bak_check_offset(61, 60); }), 1187);
  EXPECT_EQ(raised([] { bak_check_offset(59, 60); }), 0);
}

TEST(BakPlanRules, TypeWords) {
  static const char *const kTypes[] = {"BAK", "EXP"};
  char a[] = "bak", b[] = "eXp", c[] = "bakx";
  EXPECT_EQ(bak_type_word(a, kTypes, 2, 2, "BAK or EXP"), 0);
  EXPECT_STREQ(a, "BAK");
  EXPECT_EQ(bak_type_word(b, kTypes, 2, 2, "BAK or EXP"), 1);
  EXPECT_STREQ(b, "EXP");
  EXPECT_EQ(raised([&] { bak_type_word(c, kTypes, 2, 2, "BAK or EXP"); }), 1180);
}

TEST(BakPlanRules, IncrementalItem) {
  struct Case {
    std::vector<BakItem> items;
    int offset;
    int want_no;   // 0 when refused
    int want_err;
  } cases[] = {
      {{}, 40, 0, 1192},                                            // no full item yet
      {{item(1, "BACKUP", "f", 30)}, 30, 0, 1193},                  // not after the full one
      {{item(1, "BACKUP", "f", 30)}, 31, 2, 0},                     // the number after it
      {{item(1, "backup", "f", 30)}, 45, 2, 0},                     // case of the stored word
      {{item(1, "BACKUP", "f", 30), item(2, "BACKUP_INC", "f", 40)}, 50, 0, 1189},
  };
  for (const Case &c : cases) {
    int32_t no = 0;
    EXPECT_EQ(raised([&] { no = bak_inc_item_no(c.items, c.offset); }), c.want_err) << c.offset;
    EXPECT_EQ(no, c.want_no) << c.offset;
  }
}

TEST(BakPlanRules, ExportNumbersAndFileNames) {
  EXPECT_EQ(bak_exp_item_no({}, "a.exp"), 1);
  const std::vector<BakItem> items = {item(1, "EXPORT", "a.exp", 0), item(4, "EXPORT", "b.exp", 0)};
  EXPECT_EQ(bak_exp_item_no(items, "c.exp"), 5);
  EXPECT_EQ(raised([&] { bak_exp_item_no(items, "B.EXP"); }), 1194);
  for (const char *bad : {"../x", "a/b", "/abs", "..", "."})
    EXPECT_EQ(raised([&] { bak_check_file_name(bad); }), 578) << bad;
  for (const char *good : {"day.bak", "a..b", "...x"}) EXPECT_EQ(raised([&] { bak_check_file_name(good); }), 0) << good;
}

TEST(BakPlanRules, DropByNumberWhileAnIncrementDependsOnIt) {
  const std::vector<BakItem> both = {item(1, "BACKUP", "f", 30), item(2, "BACKUP_INC", "f", 40)};
  EXPECT_EQ(raised([&] { bak_check_drop_no(both, 1); }), 1197);
  EXPECT_EQ(raised([&] { bak_check_drop_no(both, 2); }), 0);
  EXPECT_EQ(raised([&] { bak_check_drop_no({item(1, "BACKUP", "f", 30)}, 1); }), 0);
}

TEST(BakPlanRules, MoveTargetIsTheSource) {
  EXPECT_TRUE(bak_move_is_source("/backup", "/BACKUP/DAY"));
  EXPECT_TRUE(bak_move_is_source("/BACKUP/DAY", "/BACKUP/DAY"));
  EXPECT_FALSE(bak_move_is_source("/BACKUP2", "/BACKUP/DAY"));
  EXPECT_FALSE(bak_move_is_source("/BACKUP/DAY/OLD", "/BACKUP/DAY"));
}

}  // namespace
