// The filter condition of a poll: one expression over the ten header
// columns of "~TMP_modi_log" (TRAN_ID, ACTION, PARTI_NO, SRC_NID, DB_ID,
// DILIVER_TIME, COMMIT_TIME, FNO, FPOS, OBJ_ID) and constants, parsed by a
// reader of its own and evaluated per record; the text never becomes part
// of an SQL statement.
#pragma once

#include <cstdint>
#include <memory>

struct ModiFilter;

// Contract: compiles the condition. Integer, text (for the two times: a
// date and time 'YYYY-MM-DD[ HH:MI:SS[.ffffff]]'), NULL, TRUE and FALSE
// constants; the columns by name (letter case ignored, double quotes
// allowed); + - * / %, = <> != < <= > >=, IS [NOT] NULL, [NOT] BETWEEN,
// [NOT] IN (list), NOT, AND, OR and parentheses. Anything else (another
// name, a sub-query, a second statement, a ';') raises 702 naming argument
// 3; a condition that is not a truth value raises 100.
std::shared_ptr<ModiFilter> modi_filter_compile(const char *text);
// True when the condition holds for the record header; false and NULL do
// not pass. A division by zero raises 5.
bool modi_filter_check(const ModiFilter *f, const char *hdr);
