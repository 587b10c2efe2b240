// ERROR_CODES.md against the compiled error table: every row a client can
// receive is listed once under its number and external code, with an
// upper-case English symbol of its own (the row's name where it has one),
// a one-line English meaning, and the message the row really carries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/error.h"

namespace {

namespace fs = std::filesystem;

struct MdRow {
  std::string code, number, symbol, meaning, message;
};

// The cells of a table line "| a | b | ... |", with "\|" read as "|".
std::vector<std::string> md_cells(const std::string &line) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 1; i < line.size(); i++) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cur += '|';
      i++;
    } else if (line[i] == '|') {
      size_t b = cur.find_first_not_of(' '), e = cur.find_last_not_of(' ');
      out.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
      cur.clear();
    } else {
      cur += line[i];
    }
  }
  return out;
}

bool md_is_symbol(const std::string &s) {
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool md_is_ascii_text(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return !s.empty();
}

TEST(ErrorCodesMd, EveryRowHasSymbolMeaningAndItsMessage) {
  std::ifstream in(fs::path(ZP_SOURCE_DIR) / "ERROR_CODES.md");
  ASSERT_TRUE(in.good());
  std::map<int, MdRow> by_number;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| E", 0) != 0) continue;
    std::vector<std::string> c = md_cells(line);
    ASSERT_EQ(c.size(), 5u) << line;
    const int n = std::stoi(c[1]);
    EXPECT_TRUE(by_number.emplace(n, MdRow{c[0], c[1], c[2], c[3], c[4]}).second) << "row " << n << " listed twice";
  }
  std::set<std::string> names_seen, symbols;
  int listed = 0;
  for (int i = 0; i < ERR_INFO_NUM; i++) {
    const ErrInfo &r = err_info_tab[i];
    if (r.code == 0) {
      EXPECT_EQ(by_number.count(r.number), 0u) << "row " << r.number << " has no code and is listed";
      continue;
    }
    auto it = by_number.find(r.number);
    ASSERT_NE(it, by_number.end()) << "row " << r.number << " missing from ERROR_CODES.md";
    const MdRow &m = it->second;
    listed++;
    EXPECT_EQ(m.code, "E" + std::to_string(r.code)) << "row " << r.number;
    EXPECT_TRUE(md_is_symbol(m.symbol)) << "row " << r.number << ": symbol '" << m.symbol << "'";
    EXPECT_TRUE(symbols.insert(m.symbol).second) << "row " << r.number << ": symbol " << m.symbol << " used twice";
    EXPECT_TRUE(md_is_ascii_text(m.meaning)) << "row " << r.number << ": meaning '" << m.meaning << "'";
    // A row's own identifier name is its symbol (a repeated name is kept by
    // its first row only).
    if (r.name != nullptr && md_is_symbol(r.name) && names_seen.insert(r.name).second) {
      EXPECT_EQ(m.symbol, r.name) << "row " << r.number;
    }
    // (a table cell drops the spaces at the ends of a message)
    std::string msg = r.msg != nullptr ? r.msg : "";
    msg.erase(0, msg.find_first_not_of(' '));
    msg.erase(msg.find_last_not_of(' ') + 1);
    EXPECT_EQ(m.message, !msg.empty() ? msg : std::string("(no message yet: not raised)")) << "row " << r.number;
  }
  EXPECT_EQ(listed, static_cast<int>(by_number.size()));
}

}  // namespace
