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

}  // namespace
