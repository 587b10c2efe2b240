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

// Where a statement text stands at its end for the reader that gathers it
// line by line: inside a quoted text ('...', with '' inside) or a quoted
// name ("..."), inside a comment ("--" to the end of the line, "/* */"),
// or outside them. The text is fed in order, a piece at a time, so that a
// long statement is scanned once.
struct ZsSqlScan {
  enum Mode { PLAIN, QUOTE, DQUOTE, LINE_COMMENT, BLOCK_COMMENT };
  Mode mode = PLAIN;
  bool pending_star = false;   // BLOCK_COMMENT: the last byte was '*'
  char prev = 0;               // the last byte fed in PLAIN ("-" or "/" may open a comment)
  bool quote_closing = false;  // QUOTE/DQUOTE: the last byte was the closing quote, or half of a doubled one
  bool semicolon_last = false; // the last non-blank byte outside quotes and comments is ';' and nothing followed
  void feed(const char *p, size_t n);
  void feed(const std::string &s) { feed(s.data(), s.size()); }
  // The text ends a statement: outside every quote and comment, its last
  // non-blank byte a ';'.
  bool ends_statement() const;
};
