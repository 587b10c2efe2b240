// zsql's commands that bring table rows into local files, one line each:
//   \export NAME TO 'file' [BETWEEN a AND b]
//   \export DATABASE TO 'dir'
//   \dump NAME TO 'file' [WHERE 'cond'] [DDL]
// \export runs EXPORT TABLE (over TRANSACTION BETWEEN a AND b when given)
// and writes RFC 4180 CSV: a header line of the column names ("#F1",
// "#F2", then the table's), one line per row: #F1 'T' (live) or 'F'
// (deleted), #F2 the ROWPOS, the values as the text of their client form;
// NULL as an empty field, an empty text as "". \export DATABASE writes one
// "schema.table.csv" per result set into the directory (made when
// missing); a '/' or a control byte of a name from the server becomes '_',
// so every file lies in that directory. \dump calls ZP_EXPORT.DUMP_TABLE
// with its text sent to the client and writes each row as one line. Every
// file is written as "file.part" and takes its name only when the request
// ended without error.
#pragma once

#include <string>

#include "zclient.h"

// Whether text is one of these commands (\export or \dump, any case).
bool zsql_is_export(const std::string &text);
// Runs one of them on the connection: out->messages gets "N rows written
// to FILE" per file; a refused statement or a bad command is out->failed.
// False when the connection failed (err).
bool zsql_export(ZcConn *conn, const std::string &text, ZcReply *out, std::string *err);
// The CSV field of one value (quoted when it holds a comma, a quote, a
// line break or is an empty text; quotes doubled); NULL is empty.
std::string zsql_csv_field(int32_t type_id, const ZcValue &v);
// The file name of a result set's table in \export DATABASE's directory:
// "schema.table.csv" from the header name "schema.table.column" of its
// third column, a quoted name's dot shown as '.', '/', '\0' and control
// bytes replaced by '_'.
std::string zsql_export_file_name(const std::string &col_name);
