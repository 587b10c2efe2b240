// The TO_CHAR(NUMERIC, model) format model and its inverse TO_NUMBER(text, model).
#include <gtest/gtest.h>

#include <string>

#include "test_numeric_type_util.h"

using namespace numtest;

namespace {

// Formats numbers through a model and reads formatted text back, checking exact strings one way
// and values the other. Both directions go through the shared call helper with text cells. Bad
// models raise 387 in both, while text that does not fit its model raises 71.
std::string to_char(const char *v, const char *model) {
  return as_text(call(numeric_to_str2, {num(v), text(model)}));
}

// The rows pin these rules: 9 pads with blanks and 0 with zeros, FM drops the padding, halves
// round away from zero (0.125 to 0.13), and a value too wide for the model becomes # signs. A
// value that rounds to zero loses its minus, as -0.04 does under 9.9.
TEST(NumericFmt, Layouts) {
  struct Case {
    const char *value, *model, *want;
  } cases[] = {
      {"1234.567", "9,999.99", "1,234.57"},
      {"123", "9,999", "  123"},
      {"123", "0,999", "0,123"},
      {"12.5", "0000.00", "0012.50"},
      {"12.5", "9999.99", "  12.50"},
      {"12.5", "FM9999.99", "12.50"},
      {"-12.5", "9999.9", "  -12.5"},
      {"12.5", "S99.9", "+12.5"},
      {"-12.5", "S99.9", "-12.5"},
      {"-12.5", "99.9S", "12.5-"},
      {"12.5", "99.9S", "12.5+"},
      {"12.5", "$99.99", "$12.50"},
      {"-12.5", "$99.99", "-$12.50"},
      {"123.4", "99.9", "#####"},
      {"-123.4", "99.9", "#####"},
      {"0.125", "9.99", "0.13"},
      {"0.5", "99.9", " 0.5"},
      {"1234567", "9G999G999", "1,234,567"},
      {"1234.5", "9999D9", "1234.5"},
      {"5", "9909", "  05"},
      {"12", "9 9", "1 2"},
      {"1.5", "9.9 9", "1.5 0"},
      {"-0.04", "9.9", "0.0"},
      {"42", "B99", "42"},
      {"123", "", "###"},
  };
  for (const Case &c : cases) EXPECT_EQ(to_char(c.value, c.model), c.want) << c.value << " with '" << c.model << "'";
}

TEST(NumericFmt, MalformedModels) {
  // The value is a plain 1 throughout, so only the model can cause the error.
  for (const char *m : {"9.9.9", "99X", ".99", "9S9", "FX9", "$$9", "9.9,9", "99.", "S9S", "9f", "F"})
    EXPECT_EQ(raised([&] { to_char("1", m); }), 387) << m;
  // Only the first 47 characters of a model count.
  const std::string long_model = std::string(47, '9') + "X";
  // The X is character 48, so it is cut off before it can raise 387, and the output is 47 wide.
  EXPECT_EQ(to_char("7", long_model.c_str()), std::string(46, ' ') + "7");
}

TEST(NumericFmt, NullArguments) {
  ZPVar r = call(numeric_to_str2, {null_cell(), text("99")});
  EXPECT_TRUE(var_is_null(&r));
  // Unlike a NULL value, a NULL model does not make the result NULL.
  r = call(numeric_to_str2, {num("12"), null_cell()});
  EXPECT_EQ(as_text(r), "##") << "a NULL model counts as empty";
}

TEST(NumericFmt, ToNumberReadsTheLayoutBack) {
  struct Case {
    const char *text, *model, *want;
  } cases[] = {
      {"1,234.57", "9,999.99", "1234.57"},
      {"  -12.5", "9999.9", "-12.5"},
      {"12.5-", "99.9S", "-12.5"},
      {"$12.50", "$99.99", "12.5"},
      {"0012.50", "0000.00", "12.5"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(as_num(call(str_to_number2, {text(c.text), text(c.model)})), c.want) << c.text;
  // Three integer digits do not fit the two that the model allows.
  EXPECT_EQ(raised([] { call(str_to_number2, {text("123.4"), text("99.9")}); }), 71);
  // The overflow filler written by TO_CHAR cannot be read back as a number.
  EXPECT_EQ(raised([] { call(str_to_number2, {text("#####"), text("99.9")}); }), 71);
  EXPECT_EQ(raised([] { call(str_to_number2, {text("1.2"), text("9.9.9")}); }), 387);
  // A sign between digits is refused.
  EXPECT_EQ(raised([] { call(str_to_number2, {text("1-2"), text("999")}); }), 71);
}

}  // namespace
