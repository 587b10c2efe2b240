// Entry points that turn a text into its list of statement trees.
#pragma once

struct DBC;
struct List;

// Parses a client request in the connection's character set. Returns the
// statement trees (each with its span of the text) in the current memory
// context. Raises error 90 when the text holds no statement or any syntax
// error was recorded (the recorded errors travel to the client with it), and
// lexical errors at once.
List *parse_request(DBC *dbc, const char *text);

// Parses an SQL text made by the server itself (UTF-8). flag is kept in the
// thread's parser state for the grammar; mode 1 is refused.
List *parse_str(const char *text, int flag, int mode);
