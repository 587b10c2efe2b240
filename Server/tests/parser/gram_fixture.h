// The grammar tests' fixture: parses a text with a UTF-8 session, dumps the
// trees and names the recorded parse errors by number. Shared by the test
// files of the statement families.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "gram_dump.h"
#include "net/dbc.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"
#include "parser/parse.h"


// True when a message was made from a table format (each %d or %s stands
// for any text).
inline bool fmt_match(const char *fmt, const char *text) {
  if (*fmt == '\0') return *text == '\0';
  if (fmt[0] == '%' && (fmt[1] == 'd' || fmt[1] == 's')) {
    for (const char *t = text;; ++t) {
      if (fmt_match(fmt + 2, t)) return true;
      if (*t == '\0') return false;
    }
  }
  return *fmt == *text && fmt_match(fmt + 1, text + 1);
}

// The numbers of the recorded parse errors, found from their texts among the
// numbers the grammar records (1009 for syntax errors).
// Further numbers a family's test file adds (from a static initialiser):
//   static const bool reg = gram_known_errors_add({258, 1208});
inline std::vector<int> &gram_known_errors() {
  static std::vector<int> known = {80,  81,  82,  83,  84,  85,  88,  89,  90,   136,  137,  138, 139,
                                   151, 152, 153, 305, 578, 581, 961, 970, 971, 1009, 1232, 1308};
  return known;
}
inline bool gram_known_errors_add(std::initializer_list<int> nums) {
  for (int n : nums) gram_known_errors().push_back(n);
  return true;
}

inline std::vector<int> error_codes() {
  const std::vector<int> &known = gram_known_errors();
  std::vector<int> v;
  for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) {
    int found = 0;
    for (int n : known)
      if (err_row(n) && err_row(n)->msg && fmt_match(err_row(n)->msg, e->text)) {
        found = n;
        break;
      }
    v.push_back(found);
  }
  return v;
}

inline std::string error_texts() {
  std::string s;
  for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) s += std::string(e->text) + "\n";
  return s;
}

class GramTest : public ::testing::Test {
 protected:
  SessionState dbc{};
  SessionState *saved_conn = nullptr;
  void SetUp() override {
    init_mem_mgr();
    dbc.compat_mode = CMODE_NONE;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    saved_conn = curr_thd()->conn;
    curr_thd()->conn = &dbc;
    clear_parse_errors();
  }
  void TearDown() override {
    curr_thd()->conn = saved_conn;
    clear_parse_errors();
  }

  // Parses a text and returns its statement list and the parser's code.
  List *parse(const std::string &text, int *rc = nullptr) {
    LexInfo lex{};
    lex.thd = curr_thd();
    lex.is_request = 1;
    lex.cset = &zp_charset_utf8_general_ci;
    lex.text = lex.cursor = lex.tok_start = text.c_str();
    clear_parse_errors();
    parse_thd_state()->param_no = 0;
    List *result = nullptr;
    int code = psql_yyparse(&result, &lex);
    parse_thd_state()->kw_filter = 0;
    if (rc) *rc = code;
    return result;
  }

  // The dump of the one statement of a text.
  std::string tree(const std::string &text) {
    int rc = 0;
    List *l = parse(text, &rc);
    if (rc != 0 || length(l) != 1) return "<parse failed: " + error_texts() + ">";
    if (curr_thd()->parse_errs) return "<errors: " + error_texts() + ">";
    return dump_node(lfirst(l));
  }

  // The first target's expression of SELECT <expr>.
  std::string expr(const std::string &e) {
    std::string t = tree("SELECT " + e);
    const std::string head = "SELECT{[";
    if (t.compare(0, head.size(), head) != 0) return t;
    return t.substr(head.size(), t.size() - head.size() - 2);
  }

  // The error numbers recorded for a text.
  std::vector<int> errors_of(const std::string &text) {
    parse(text);
    return error_codes();
  }

  // Compares the dump of each statement of a case file ("sql<TAB>dump" lines
  // under the test data directory) with the expected one; dump_of defaults to
  // tree(). With GRAM_DUMP_ACTUAL set, every dump that came out is printed.
  void expect_trees(const char *file, size_t min_cases,
                    const std::function<std::string(const std::string &)> &dump_of = nullptr);

  // Parses each line of a corpus file (blank lines and lines starting with
  // '#' skipped) as one statement without errors, whose tag is one of tags
  // when tags is not empty; returns the number of statements.
  int expect_corpus(const char *file, std::initializer_list<NodeTag> tags = {});
};

inline std::vector<std::pair<std::string, std::string>> load_cases(const char *file) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/" + file);
  std::vector<std::pair<std::string, std::string>> v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    v.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return v;
}

inline void GramTest::expect_trees(const char *file, size_t min_cases,
                                   const std::function<std::string(const std::string &)> &dump_of) {
  auto cases = load_cases(file);
  ASSERT_GT(cases.size(), min_cases) << file;
  for (auto &[sql, want] : cases) {
    std::string got = dump_of ? dump_of(sql) : tree(sql);
    if (getenv("GRAM_DUMP_ACTUAL")) printf("ACTUAL\t%s\t%s\n", sql.c_str(), got.c_str());
    EXPECT_EQ(got, want) << sql;
  }
}

inline int GramTest::expect_corpus(const char *file, std::initializer_list<NodeTag> tags) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    int rc = 0;
    List *l = parse(line, &rc);
    EXPECT_EQ(rc, 0) << line;
    EXPECT_EQ(length(l), 1) << line << "\n" << error_texts();
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << line << "\n" << error_texts();
    if (l && tags.size() != 0) {
      EXPECT_NE(std::find(tags.begin(), tags.end(), node_tag(lfirst(l))), tags.end()) << line;
    }
    ++n;
  }
  return n;
}
