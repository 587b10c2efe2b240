// Rows of SYS_ERR_DEFS and the parameter rows of SYS_VARS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/systab_rows.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/srow.h"

namespace systab_rows_test {

// The string is built from the pointer and the length that srow_col reports, so the column bytes
// need no terminating zero and come back in the character set the row was made in.
std::string text_of(const SRow *r, int col) {
  int len = 0;
  const char *p = srow_col(r, col, &len);
  return std::string(p, static_cast<size_t>(len));
}
// A column that is not four bytes long reads as 0, so expect nonzero values here: an expected 0
// would also match a column of the wrong width.
int32_t i4_of(const SRow *r, int col) {
  int len = 0;
  const char *p = srow_col(r, col, &len);
  int32_t v = 0;
  if (len == 4) std::memcpy(&v, p, 4);
  return v;
}

class SysRows : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    // The working set belongs to the session state, not to the fixture; TearDown puts it back so
    // that the GBK case does not change later tests.
    saved_ = curr_thd()->work_cset;
    curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  }
  void TearDown() override { curr_thd()->work_cset = saved_; }
  const CharSet *saved_ = nullptr;
};

TEST_F(SysRows, ErrorDefinitionsOnePerRowEmptyTextsNotNull) {
  XVector<SRow *> rows;
  sys_errdefs_rows_maker(curr_mem(), rows);
  ASSERT_EQ(rows.count, ERR_INFO_NUM);
  // The row's index equals its first column (245), while the error number in the second column is
  // a separate value (19067).
  const SRow *r = rows[245];
  ASSERT_EQ(srow_col_num(r), 4);
  EXPECT_EQ(i4_of(r, 0), 245);
  EXPECT_EQ(i4_of(r, 1), 19067);
  EXPECT_EQ(text_of(r, 2), "ERR_NO_SUPPORT");
  EXPECT_EQ(text_of(r, 3), "系统不支持的操作");
  // A row without a name and text: both empty, neither NULL.
  const SRow *blank = rows[172];
  EXPECT_FALSE(srow_is_null(blank, 2));
  EXPECT_FALSE(srow_is_null(blank, 3));
  EXPECT_EQ(text_of(blank, 2), "");
  EXPECT_EQ(text_of(blank, 3), "");
}

// The GBK working set gets the message in GBK (two bytes a character).
TEST_F(SysRows, ErrorTextsInTheWorkingCharacterSet) {
  curr_thd()->work_cset = &zp_charset_gbk_chinese_ci;
  XVector<SRow *> rows;
  sys_errdefs_rows_maker(curr_mem(), rows);
  // The same eight characters take 24 bytes in UTF-8, so 16 shows that the text was converted; the
  // ASCII name below has the same bytes in both sets.
  EXPECT_EQ(text_of(rows[245], 3).size(), 16u);  // eight characters
  EXPECT_EQ(text_of(rows[245], 2), "ERR_NO_SUPPORT");
}

TEST_F(SysRows, ParameterRowsWithRangesAndAccess) {
  XVector<SRow *> rows;
  append_setup_rows(curr_mem(), rows);
  // Entries of g_var without a target yield no row, so the expected count leaves them out.
  int params = 0;
  for (int i = 0; i < g_var_num; i++)
    if (g_var[i].target) params++;
  ASSERT_EQ(rows.count, params);
  // The checks inside the loop run only for a matching name; these flags make the test fail when a
  // parameter has no row at all.
  bool seen_int = false, seen_bool = false;
  for (int i = 0; i < rows.count; i++) {
    const SRow *r = rows[i];
    ASSERT_EQ(srow_col_num(r), 9);
    EXPECT_EQ(i4_of(r, 7), 1);  // POSITION
    std::string name = text_of(r, 1);
    if (name == "cata_hash_size") {
      seen_int = true;
      EXPECT_EQ(text_of(r, 2), std::to_string(cata_hash_size));
      EXPECT_EQ(text_of(r, 6), "[1024,131072]");
      EXPECT_EQ(text_of(r, 3), "R/W");
    }
    if (name == "cata_case_sensitive") {
      seen_bool = true;
      EXPECT_EQ(text_of(r, 6), "{true,false}");
    }
  }
  EXPECT_TRUE(seen_int);
  EXPECT_TRUE(seen_bool);
}

}  // namespace systab_rows_test
