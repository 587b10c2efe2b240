// Runner of test files in the sqllogictest format: records "statement ok",
// "statement error [text]", "query <types> [nosort|rowsort|valuesort]
// [label]" with "----" and the expected values, "hash-threshold N", "halt",
// and the conditions "skipif <engine>" / "onlyif <engine>".
//
// Connection labels: a word "con" followed by digits after "statement ok",
// after "statement error" (before the expected text) or among the words
// after a query's types names the session the record runs on, so that one
// file drives several sessions ("statement ok con1", "query I con2
// rowsort"). Records without one run on the default session.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "zclient.h"

// Runs one statement on the session named conn ("" for the default one; a
// named session is opened at its first use). Returns false when the
// connection failed (err says why); a server error comes back as
// reply->failed.
using SltExec =
    std::function<bool(const std::string &conn, const std::string &sql, ZcReply *reply, std::string *err)>;

// True for a connection label: "con" followed by one or more digits.
bool slt_is_conn_label(const std::string &word);

struct SltStats {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// The engine name that skipif/onlyif compare with.
extern const char *const slt_engine_name;

// Runs the records of a file's text; failures are described on `out` with
// the file name and line. `name` is only used in those descriptions.
void slt_run_text(const std::string &name, const std::string &text, const SltExec &exec, SltStats *stats,
                  FILE *out);
// Reads the file and runs it; an unreadable file counts as one failure.
void slt_run_file(const std::string &path, const SltExec &exec, SltStats *stats, FILE *out);
// The text a query record compares for one value of a column of the given
// type letter ('I', 'R' or 'T').
std::string slt_format_value(char type_letter, int32_t type_id, const ZcValue &v);
