// Telling PL blocks from statements in zsql's input (see zsql_block.h).
#include "zsql_block.h"

#include <cctype>
#include <cstring>

namespace {

// The next token of s from *at on, after blanks and comments ("--" to the
// end of the line, "/* ... */"): a word upper-cased, a double-quoted name
// with its quotes, or one other character; "" at the end.
std::string next_token(const std::string &s, size_t *at) {
  size_t i = *at;
  for (;;) {
    while (i < s.size() && std::strchr(" \t\r\n", s[i]) != nullptr) i++;
    if (s.compare(i, 2, "--") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) i = s.size();
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      i = i == std::string::npos ? s.size() : i + 2;
    } else {
      break;
    }
  }
  std::string w;
  if (i < s.size() && s[i] == '"') {
    const size_t end = s.find('"', i + 1);
    const size_t stop = end == std::string::npos ? s.size() : end + 1;
    w = s.substr(i, stop - i);
    i = stop;
  } else if (i < s.size() && !std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_') {
    w = s[i++];
  } else {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
      w += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
  }
  *at = i;
  return w;
}

}  // namespace

bool zs_opens_block(const std::string &s) {
  size_t at = 0;
  std::string w = next_token(s, &at);
  if (w == "BEGIN") {
    w = next_token(s, &at);
    return !(w == ";" || w == "WORK" || w == "TRAN" || w == "TRANSACTION");
  }
  if (w == "DECLARE") {
    next_token(s, &at);  // the cursor's name
    w = next_token(s, &at);
    if (w == "(" && next_token(s, &at) == ")") w = next_token(s, &at);
    return !(w == "CURSOR" && next_token(s, &at) == "FOR");
  }
  if (w != "CREATE") return false;
  w = next_token(s, &at);
  if (w == "OR") {
    if (next_token(s, &at) != "REPLACE") return false;
    w = next_token(s, &at);
  }
  return w == "PROCEDURE" || w == "FUNCTION" || w == "PACKAGE" || w == "TRIGGER" || w == "TYPE";
}


// A quote ends a quoted text unless the next byte is the same quote (the
// doubled form); so a closing quote is only known at the next byte.
void ZsSqlScan::feed(const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const char c = p[i];
    switch (mode) {
      case QUOTE:
      case DQUOTE: {
        const char q = mode == QUOTE ? '\'' : '"';
        if (quote_closing) {
          quote_closing = false;
          if (c == q) continue;  // a doubled quote inside the text
          mode = PLAIN;
          prev = 0;
          break;  // c is read as plain text below
        }
        if (c == q) quote_closing = true;
        continue;
      }
      case LINE_COMMENT:
        if (c == '\n') mode = PLAIN;
        continue;
      case BLOCK_COMMENT:
        if (pending_star && c == '/') {
          mode = PLAIN;
          pending_star = false;
          prev = 0;
          continue;
        }
        pending_star = c == '*';
        continue;
      case PLAIN: break;
    }
    // PLAIN (or a quoted text that just closed).
    if (c == '\'' || c == '"') {
      mode = c == '\'' ? QUOTE : DQUOTE;
      quote_closing = false;
      semicolon_last = false;
    } else if (c == '-' && prev == '-') {
      mode = LINE_COMMENT;
      semicolon_last = false;
    } else if (c == '*' && prev == '/') {
      mode = BLOCK_COMMENT;
      pending_star = false;
      semicolon_last = false;
    } else if (c == ';') {
      semicolon_last = true;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      semicolon_last = false;
    }
    prev = mode == PLAIN ? c : 0;
  }
}

bool ZsSqlScan::ends_statement() const {
  // A quote that has just closed leaves the text outside it.
  if ((mode == QUOTE || mode == DQUOTE) && !quote_closing) return false;
  if (mode == LINE_COMMENT || mode == BLOCK_COMMENT) return false;
  if (mode == QUOTE || mode == DQUOTE) return false;  // the closing quote is the last byte: no ';' after it
  return semicolon_last;
}
