// zsql's bulk-load commands, one line each:
//   \import [APPEND|REPLACE] name FROM 'file' [SEP 'c' | CSV] [HEADER] [MODE n] [RESUME n]
//   \load   [APPEND|REPLACE] name FROM 'file' [SEP 'c' | CSV] [HEADER] [PARALLEL p[, i]]
// \import sends IMPORT ... FROM STREAM, one row per line (LF or CRLF);
// \load sends LOAD ... FROM STREAM in pieces of at most 1 MiB. SEP 'c'
// sends each line as text rows ended by the separator; CSV (the default)
// parses RFC 4180 quoting and sends the binary form, so that separators,
// quotes and line breaks inside a field arrive whole. An empty field or
// NULL (any case) is NULL. FROM - reads standard input. RESUME n resumes
// import number n: the lines the server already received are skipped.
#pragma once

#include <istream>
#include <string>

#include "zclient.h"

// The commands' lines of zsql --help.
const char *zsql_import_help();
// Whether the text is a backslash command.
bool zsql_is_backslash(const std::string &text);
// Runs one backslash command on the connection. out gets, as messages,
// "file:LINE: [E...] message" per rejected row and "N rows received, K
// rejected"; a refused statement or a bad command is out->failed. stdin_in
// is what FROM - reads (null: std::cin). False when the connection failed
// (err).
bool zsql_backslash(ZcConn *conn, const std::string &text, std::istream *stdin_in, ZcReply *out, std::string *err);
