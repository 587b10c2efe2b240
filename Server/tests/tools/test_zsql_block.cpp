// zsql's input: which statement texts are PL blocks, which end only with a
// line holding only '/', and which are statements ending with ';'.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zsql_block.h"

namespace {

TEST(ZsqlBlock, BlocksAgainstStatementsSharingTheirFirstWord) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"BEGIN NULL; END;", true},
      {"BEGIN\n  x := 1;", true},
      {"begin null; end;", true},
      {"BEGIN SELECT 1 END;", true},
      {"BEGIN;", false},
      {"BEGIN ;", false},
      {"begin work;", false},
      {"BEGIN TRAN;", false},
      {"BEGIN TRANSACTION;", false},
      {"BEGIN /* c */ WORK;", false},
      {"-- lead\nBEGIN;", false},
      {"BEGIN WORKS := 1; END;", true},
      {"DECLARE x INT := 1;", true},
      {"DECLARE\n  s VARCHAR(3);", true},
      {"DECLARE BEGIN NULL; END;", true},
      {"DECLARE c CURSOR FOR SELECT 1;", false},
      {"DECLARE c () CURSOR FOR SELECT 1;", false},
      {"DECLARE c CURSOR IS SELECT 1;", true},
      {"CREATE OR REPLACE PROCEDURE p IS BEGIN NULL; END;", true},
      {"CREATE PACKAGE BODY p IS", true},
      {"CREATE TABLE t (a INT);", false},
      {"SELECT 1;", false},
  };
  for (auto &[text, block] : cases) EXPECT_EQ(zs_opens_block(text), block) << text;
}

// A statement ends at a ';' outside quoted texts, quoted names and
// comments: the INSERTs of a table dump hold ';' and line breaks inside
// their texts. Each text is fed in the pieces given (as lines arrive).
TEST(ZsqlBlock, StatementEndsOnlyAtASemicolonOutsideQuotesAndComments) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"SELECT 1;"}, true},
      {{"SELECT 1 ;  "}, true},
      {{"SELECT 1"}, false},
      {{"INSERT INTO t VALUES ('a;"}, false},
      {{"INSERT INTO t VALUES ('a;", "\nb');"}, true},
      {{"SELECT 'it''s;"}, false},
      {{"SELECT 'it''", "s';"}, true},
      {{"SELECT 'x'';'", ";"}, true},
      {{"SELECT ''", ";"}, true},
      {{"SELECT 'a'';"}, false},
      {{"SELECT \"a;"}, false},
      {{"SELECT \"a;\" FROM t;"}, true},
      {{"SELECT 1 -- done;"}, false},
      {{"SELECT 1 -- done;", "\n;"}, true},
      {{"SELECT 1 /* a; */;"}, true},
      {{"SELECT 1 /* a;"}, false},
      {{"SELECT 1 /* a */", " - 2;"}, true},
      {{"SELECT 5-", "-1;"}, false},
      {{"SELECT '/*';"}, true},
      {{"SELECT '--';"}, true},
      {{"SELECT 1; SELECT 'x"}, false},
  };
  for (auto &[pieces, ends] : cases) {
    ZsSqlScan scan;
    std::string all;
    for (const std::string &p : pieces) {
      scan.feed(p);
      all += p;
    }
    EXPECT_EQ(scan.ends_statement(), ends) << all;
  }
}

}  // namespace
