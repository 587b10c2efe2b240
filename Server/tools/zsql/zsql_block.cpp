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

