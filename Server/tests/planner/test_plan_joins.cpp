// Joins through the planner and the join operators against SQLite: three
// small tables with NULL and duplicate keys, every join type with and
// without equality keys, three-way and self joins, and conditions in ON
// against the same in WHERE. The tables and the expected rows come from
// data/join_cases.txt (scripts/gen/gen_join_cases.py).
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/table_row.h"
#include "plan_tools.h"
#include "sql/plan_expr.h"
#include "types/registry.h"

namespace plan_joins_test {

using table_test::col;

// The test compares these rows in the order the data file lists them, so the file must hold them
// sorted.
struct Case {
  std::string sql;
  std::vector<std::string> rows;
};
struct RefTable {
  std::string name;
  std::vector<std::string> cols;
  std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

class PlanJoins : public analyze_test::SessionTables {
 protected:
  // Tables are defined and filled in two passes over tables_, both numbering from 1201 in file
  // order, so the second pass opens the ids the first defined.
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    read_cases();
    int id = 1201;
    for (RefTable &t : tables_) {
      std::vector<table_test::ColDef> cols;
      for (const std::string &c : t.cols) cols.push_back(col(c.c_str()));
      define(id++, t.name.c_str(), cols);
    }
    trans_ = begin();
    id = 1201;
    for (RefTable &t : tables_) {
      Table *tab = open_table(1, id++, LOCK_NONE);
      ASSERT_NE(tab, nullptr);
      for (auto &r : t.rows) {
        Record *rec = record(tab);
        // A cell spelled NULL is not set at all, and r[i] belongs to the i-th column of the T
        // line.
        for (size_t i = 0; i < r.size(); i++)
          if (r[i] != "NULL") set_field_i4(rec, tab, t.cols[i].c_str(), std::stoi(r[i]));
        insert_table_row(tab, rec, 0);
      }
    }
  }
  void TearDown() override { close_session(); }

  // Each line is a tag character, a separator and the text from the third character on. V rows
  // attach to the latest T and R rows to the latest Q, so a T or Q line must come before its rows.
  void read_cases() {
    std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/join_cases.txt");
    ASSERT_TRUE(in.good()) << "missing join_cases.txt";
    for (std::string line; std::getline(in, line);) {
      // substr(2) needs two characters, so blank lines are skipped first.
      if (line.size() < 2) continue;
      const std::string rest = line.substr(2);
      switch (line[0]) {
        case 'T': {
          std::vector<std::string> w = words(rest);
          tables_.push_back({w[0], std::vector<std::string>(w.begin() + 1, w.end()), {}});
          break;
        }
        case 'V': tables_.back().rows.push_back(words(rest)); break;
        case 'Q': cases_.push_back({rest, {}}); break;
        case 'R': cases_.back().rows.push_back(rest); break;
        default: break;
      }
    }
  }
  std::vector<RefTable> tables_;
  std::vector<Case> cases_;
};

TEST_F(PlanJoins, RowsEqualSQLitesAsMultisets) {
  // Guards against a data file that parses to few or no cases, where the loop would pass without
  // testing anything.
  ASSERT_GE(cases_.size(), 10u);
  for (const Case &c : cases_) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> got;
    try {
      got = plan_tools::run_query(&dbc, c.sql);
    } catch (const ZPEx &e) {
      ADD_FAILURE() << "error " << e.number;
      // An error fails this query only, and the remaining ones still run.
      continue;
    }
    // Row order is not under test, so only the planner's rows are sorted. Duplicates stay, so a
    // join that repeats a row too often or too rarely still fails.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
}

}  // namespace plan_joins_test
