// How zsql tells a PL block, which holds ';' of its own and ends only with a
// line holding only '/', from a statement that ends with ';'.
#pragma once

#include <string>

// Whether the statement text gathered so far is a PL block: its first words
// are DECLARE (but not the SQL cursor statement DECLARE name [()] CURSOR FOR
// ...), BEGIN (but not the transaction statement BEGIN [WORK | TRAN |
// TRANSACTION] ;), or CREATE [OR REPLACE] and then PROCEDURE, FUNCTION,
// PACKAGE, TRIGGER or TYPE (BODY may follow the last two). Comments ("--",
// "/* */") before and between the words are skipped.
bool zs_opens_block(const std::string &text);
