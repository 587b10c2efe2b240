// The decimal operations against reference cases computed independently by
// scripts/gen/gen_decimal_cases.py (Python decimal, half-up rounding).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_decimal_util.h"

namespace {

// Reads "magnitude/scale" with an optional leading minus, the form dec_exact prints, so operands
// reach the operations without passing through str2numeric. "-1250/2" gives magnitude 1250, scale
// 2, negative, with the trailing zero kept. The slash must be present and the digits are not
// checked.
Decimal raw_value(const std::string &t) {
  bool neg = !t.empty() && t[0] == '-';
  size_t slash = t.find('/');
  std::string mag = t.substr(neg ? 1 : 0, slash - (neg ? 1 : 0));
  return dec_raw(u128_of(mag), std::stoi(t.substr(slash + 1)), neg);
}

typedef int (*BinOp)(const Decimal *, int, const Decimal *, int, Decimal *);
typedef int (*RoundOp)(const Decimal *, int, int, Decimal *);

// Null for an unknown name is what lets the if chain in the test move on to the next family of
// operations.
BinOp bin_op(const std::string &op) {
  if (op == "add") return numeric_add;
  if (op == "sub") return numeric_sub;
  if (op == "mul") return numeric_mul;
  if (op == "div") return numeric_div;
  return nullptr;
}

RoundOp round_op(const std::string &op) {
  if (op == "round") return numeric_round;
  if (op == "round2") return numeric_round2;
  if (op == "trunc") return numeric_trunc;
  return nullptr;
}

}  // namespace

TEST(DecimalCases, MatchReference) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/decimal_cases.txt");
  ASSERT_TRUE(in.good()) << "missing decimal_cases.txt";
  std::string line;
  int checked = 0, failed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string op;
    ls >> op;
    int st = -1, want_st = 0;
    std::string want, got;
    Decimal r;
    // An operation that fails may leave r unwritten, yet the failure message still prints it
    // through dec_exact.
    std::memset(&r, 0, sizeof r);
    if (BinOp f = bin_op(op)) {
      std::string a, b;
      ls >> a >> b >> want_st >> want;
      Decimal x = raw_value(a), y = raw_value(b);
      st = f(&x, dec_min_len(&x), &y, dec_min_len(&y), &r);
    } else if (RoundOp f = round_op(op)) {
      std::string a;
      int d;
      ls >> a >> d >> want_st >> want;
      Decimal x = raw_value(a);
      st = f(&x, dec_min_len(&x), d, &r);
    } else if (op == "cmp") {
      std::string a, b;
      int want_cmp;
      ls >> a >> b >> want_cmp;
      Decimal x = raw_value(a), y = raw_value(b);
      int c = numeric_cmp(&x, dec_min_len(&x), &y, dec_min_len(&y));
      // A comparison yields an order, not a status and a Decimal, so it does its own counting and
      // skips the shared check below.
      ++checked;
      if (c != want_cmp) {
        ++failed;
        ADD_FAILURE() << line << " -> " << c;
      }
      continue;
    } else if (op == "divf") {
      std::string a, b;
      int places;
      ls >> a >> b >> places >> want_st >> want;
      Decimal x = raw_value(a), y = raw_value(b);
      st = numeric_div_fast(&x, &y, &r, places);
    } else if (op == "sqrt") {
      std::string a, dash;
      // The second column of a sqrt line is a filler; it is read only to reach the expected
      // status.
      ls >> a >> dash >> want_st >> want;
      Decimal x = raw_value(a);
      st = numeric_sqrt(&x, dec_min_len(&x), &r);
    } else if (op == "parse") {
      // The quoted text may hold blanks, which >> would split on, so it is cut from the raw line
      // between the first and the last quote.
      size_t q1 = line.find('\''), q2 = line.rfind('\'');
      std::string text = line.substr(q1 + 1, q2 - q1 - 1);
      std::istringstream rest(line.substr(q2 + 1));
      int p, s;
      char comma;
      rest >> p >> comma >> s >> want_st >> want;
      // Precision 0 in the data selects word -1, the free form without precision or scale.
      st = str2numeric(text.data(), (int)text.size(), &r, p ? dec_word(p, s) : -1);
    } else {
      ADD_FAILURE() << "unknown case: " << line;
      continue;
    }
    ++checked;
    // The digits of a failed operation's output are not part of its contract.
    bool ok = st == want_st && (st != 0 || dec_exact(r) == want);
    if (!ok) {
      ++failed;
      ADD_FAILURE() << line << " -> " << st << " " << dec_exact(r);
    }
    if (failed > 20) break;
  }
  // Without this floor, an empty or truncated data file would pass with nothing compared.
  EXPECT_GT(checked, 2000);
}
