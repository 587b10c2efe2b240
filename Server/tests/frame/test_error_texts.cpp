// Every error row the server can raise has a text: a client never sees the
// bare "错误号N" of a row whose text was not written. The test reads the
// server's sources and collects the rows they raise: the constants of the
// error list used anywhere in the code, the local constants that give an
// error number directly (kErrX = N, ERR_X = N) and the return codes of the
// heap operations that the table layer raises as they are.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/error.h"

namespace {

namespace fs = std::filesystem;

// The code of a source file without its comments; string and character
// literals stay, so that a "//" inside a literal does not cut the line.
std::string strip_comments(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') i++;
      out += '\n';
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? s.size() : e + 1;
      out += ' ';
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      out.append(s, i, j - i + 1);
      i = j;
    } else {
      out += c;
    }
  }
  return out;
}

struct Use {
  int number;
  std::string where;  // file and the name that raises it
};

// The constants of the error list by name.
std::map<std::string, int> list_constants() {
  struct Named {
    const char *name;
    int number;
  };
  const Named named[] = {
#define ZP_ERR(number, name, code, text) {#name, number},
#define ZP_ERR_LOCAL(number, name, code, text) {#name, number},
#define ZP_ERR_ROW(number, name, code, text)
#include "frame/errors.def"
  };
  std::map<std::string, int> m;
  for (const Named &n : named) m[n.name] = n.number;
  return m;
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The number assigned to the name ending at code[i] ("= 123"), or -1.
int assigned_number(const std::string &code, size_t i) {
  while (i < code.size() && code[i] == ' ') i++;
  if (i >= code.size() || code[i] != '=' || (i + 1 < code.size() && code[i + 1] == '=')) return -1;
  i++;
  while (i < code.size() && code[i] == ' ') i++;
  size_t j = i;
  while (j < code.size() && std::isdigit(static_cast<unsigned char>(code[j]))) j++;
  if (j == i || (j < code.size() && ident_char(code[j]))) return -1;
  return std::stoi(code.substr(i, j - i));
}

// The rows the sources raise, each with one place that raises it.
std::vector<Use> raised_rows() {
  const std::map<std::string, int> constants = list_constants();
  const fs::path root = fs::path(ZP_SOURCE_DIR) / "Server" / "sources";
  std::vector<Use> uses;
  for (const auto &ent : fs::recursive_directory_iterator(root)) {
    const std::string ext = ent.path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".yy") continue;
    const std::string rel = fs::relative(ent.path(), root).generic_string();
    // The list itself, and the header that sizes the table from it.
    if (rel == "frame/errors.def" || rel == "frame/error.h") continue;
    std::ifstream in(ent.path(), std::ios::binary);
    const std::string code = strip_comments(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // The heap operations return error numbers that the table layer raises.
    const bool heap_codes = rel == "storage/heap_change.h";
    for (size_t i = 0; i < code.size();) {
      if (!ident_char(code[i]) || (i > 0 && ident_char(code[i - 1]))) {
        i++;
        continue;
      }
      size_t j = i;
      while (j < code.size() && ident_char(code[j])) j++;
      const std::string name = code.substr(i, j - i);
      auto c = constants.find(name);
      if (c != constants.end()) uses.push_back({c->second, rel + ": " + name});
      const bool local = name.rfind("kErr", 0) == 0 || name.rfind("ERR_", 0) == 0 || (heap_codes && name.rfind("HEAP_", 0) == 0);
      if (local) {
        const int n = assigned_number(code, j);
        if (n > 0) uses.push_back({n, rel + ": " + name});
      }
      i = j;
    }
  }
  return uses;
}

TEST(ErrorTexts, CommentsAndLiteralsAreToldApart) {
  EXPECT_EQ(strip_comments("a // ERR_X\nb"), "a \nb");
  EXPECT_EQ(strip_comments("a /* ERR_X\n */b"), "a  b");
  EXPECT_EQ(strip_comments("f(\"http://x\", ERR_Y); // z"), "f(\"http://x\", ERR_Y); \n");
  EXPECT_EQ(strip_comments("c = '\"'; ERR_Z"), "c = '\"'; ERR_Z");
}

// Every row the sources raise has a text; the failure names the rows and one
// place that raises each.
TEST(ErrorTexts, EveryRaisedRowHasAText) {
  const std::vector<Use> uses = raised_rows();
  std::set<int> rows;
  std::map<int, std::string> missing;
  for (const Use &u : uses) {
    ASSERT_GE(u.number, 0) << u.where;
    ASSERT_LT(u.number, ERR_INFO_NUM) << u.where;
    rows.insert(u.number);
    if (err_info_tab[u.number].msg == nullptr) missing.emplace(u.number, u.where);
  }
  // The scan reaches the sources: the server raises several hundred rows.
  EXPECT_GT(rows.size(), 400u);
  for (int n : {int(ERR_DIV_ZERO), int(ERR_SUB_MISMATCH), int(ERR_IDX_TAB_NAME), int(ERR_ORDER_LIMIT_OPTION), 652, 802, 1212})
    EXPECT_TRUE(rows.count(n)) << "row " << n << " not found among the raised rows";
  std::ostringstream list;
  for (const auto &[n, where] : missing) list << "\n  row " << n << " (" << where << ")";
  EXPECT_TRUE(missing.empty()) << missing.size() << " raised rows without a text:" << list.str();
}

// Rows that the analyses of set operations and PIVOT raise; they keep the
// argument lists those analyses pass.
TEST(ErrorTexts, RowsOfTheSetOperationAndPivotAnalyses) {
  const struct {
    int number;
    const char *kinds;
  } rows[] = {{119, ""}, {121, ""}, {123, "s"}, {649, "ss"},     {711, "ss"},    {967, ""},
              {968, "s"}, {1216, "d"}, {132, "s"}, {651, ""},    {1135, "s"},    {1231, ""},
              {1410, ""}, {1411, ""},  {1126, ""}, {ERR_ORDER_LIMIT_OPTION, ""}};
  for (const auto &r : rows) {
    const char *msg = err_info_tab[r.number].msg;
    ASSERT_NE(msg, nullptr) << r.number;
    EXPECT_NE(msg[0], 0) << r.number;
    char kinds[32];
    ASSERT_GE(zp_err::fmt_kinds(msg, kinds, sizeof kinds), 0) << r.number;
    EXPECT_STREQ(kinds, r.kinds) << r.number << ": " << msg;
  }
}

}  // namespace
