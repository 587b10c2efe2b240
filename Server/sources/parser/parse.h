// Entry points that turn a text into its list of statement trees.
#pragma once

struct SessionState;
struct List;

// Parses a client request in the connection's character set. Returns the
// statement trees (each with its span of the text) in the current memory
// context. Raises 1277 for a session whose language is TSQL (1) before the
// text is read, error 90 when the text holds no statement or any syntax
// error was recorded (the recorded errors travel to the client with it), and
// lexical errors at once. The caller's list of parse errors is back in place
// when the call returns.
List *parse_request(SessionState *dbc, const char *text);

// Parses a statement text in UTF-8 the way a request is parsed when
// lexer_flag is set (else as a stored text), for the entries that parse and
// plan a statement of their own; errors as parse_request.
List *parse_utf8(const char *text, bool lexer_flag);

// What a text parsed by parse_str may hold. Texts that come from outside a
// request (hint comments, search patterns, row-policy conditions) are parsed
// with their own kind, so that they can never add a statement: anything but
// one item of that kind (an optional final ';' aside) is a syntax error.
enum ParseStrMode {
  PARSE_STR_STMTS = 0,         // a list of statements
  PARSE_STR_HINTS = 2,         // optimizer hints: a list of AssistantStmt, or '@' '(' names ')'
  PARSE_STR_TEXT_PATTERN = 3,  // one full-text search pattern: a one-element list (TextPattern)
  PARSE_STR_CONDITION = 4,     // one condition: a one-element list (the expression)
  PARSE_STR_TYPE = 5,          // one type name: a one-element list (the Typenam)
};

// Parses an SQL text made by the server itself (UTF-8). flag is kept in the
// thread's parser state for the grammar; mode is a ParseStrMode (1 is
// refused; other values parse statements).
List *parse_str(const char *text, int flag, int mode);
