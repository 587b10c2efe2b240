// The text package's handlers over a compiled vocabulary: TOKENS gives one
// record per occurrence with its byte offset, TOKEN_COUNTS one per word
// with its count; an unknown vocabulary gives nothing and no error; a
// table argument that holds no nested table is left alone.
#include <algorithm>
#include <string>
#include <vector>

#include "../storage/test_vocable_fixture.h"
#include "bldin_call.h"
#include "pl/bldin_text.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"

namespace pl_test {
namespace {

class BldinText : public vocfix::VocEnv {
 protected:
  void SetUp() override {
    vocfix::VocEnv::SetUp();
    pls_install_calls();  // the cells free nested tables and records
  }
  // Runs fn over the text with a fresh nested table (passed by reference);
  // each record as "word/field2/field3".
  std::vector<std::string> run(SysFuncFn fn, const char *voc_name, const std::string &text) {
    PlsTab *t = make_pls_tab(-1, false, 1003);
    ZPVar tab{};
    pls_set_cell(&tab, reinterpret_cast<PlsObj *>(t), false);
    BCall c({bbytes(voc_name), bbytes(text), bnull(), bi4(0)});
    c.cells[2].flags = VAR_NOTNULL | VAR_BYPTR | 0x04;
    c.cells[2].val.ptr = &tab;
    c.run(fn);
    std::vector<std::string> out;
    for (int32_t i = 1; i <= t->last; i++) {
      const auto *rec = static_cast<const PlsRec *>(nth_tab_member(t, i)->val.ptr);
      int32_t f2, f3;
      std::memcpy(&f2, rec->fields[1].val.bytes, 4);
      std::memcpy(&f3, rec->fields[2].val.bytes, 4);
      out.push_back(std::string(var_data(&rec->fields[0]), rec->fields[0].len) + "/" + std::to_string(f2) + "/" +
                    std::to_string(f3));
      EXPECT_TRUE(var_is_null(&rec->fields[3]));
    }
    c.cells[2] = ZPVar{};
    var_free(&tab);
    return out;
  }
};

TEST_F(BldinText, TokensAndCounts) {
  ASSERT_NE(voc("words", "CAT DOG"), nullptr);
  EXPECT_EQ(run(bldin_tokens1, "words", "cat and dog and cat"),
            (std::vector<std::string>{"cat/0/3", "dog/8/3", "cat/16/3"}));
  std::vector<std::string> counts = run(bldin_tokens2, "words", "cat and dog and cat");
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{"cat/2/3", "dog/1/3"}));
  EXPECT_TRUE(run(bldin_tokens1, "no_such_vocabulary", "cat").empty());
  EXPECT_EQ(curr_thd()->err_level, 0);
  // A table argument without a nested table: nothing is appended, nothing
  // is raised.
  BCall c({bbytes("words"), bbytes("cat"), bhex("01"), bi4(0)});
  EXPECT_EQ(zp_test::raised([&] { c.run(bldin_tokens1); }), 0);
}

}  // namespace
}  // namespace pl_test
