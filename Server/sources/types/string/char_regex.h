// The regular-expression functions REGEXP_LIKE, REGEXP_COUNT, REGEXP_INSTR,
// REGEXP_SUBSTR and REGEXP_REPLACE, and the reading of their match-option
// letters. Patterns are Perl-compatible (the 8-bit PCRE library); texts of a
// multi-byte database character set are matched as UTF-8.
#pragma once

#include "types/ttype.h"

struct RegContrib;

// The PCRE compile options of a match-option text (only its length and bytes
// are read, so a NULL cell is the empty text): empty gives case-insensitive
// matching (1) unless cata_case_sensitive is on (0); otherwise, from 0, the
// letters left to right: 'i' sets 1, 'c' clears it, 'm' sets 2 (multi-line),
// 'n' sets 4 (dot matches a line feed), 'x' sets 8 (extended); any other
// byte raises 578.
int parse_option(const ZPVar *option);

// Handlers; the shorter forms fill the defaults of the longest one.
void regexp_like2(SysFuncArgs *a, ZPVar *r);
void regexp_like3(SysFuncArgs *a, ZPVar *r);
void regexp_count2(SysFuncArgs *a, ZPVar *r);
void regexp_count3(SysFuncArgs *a, ZPVar *r);
void regexp_count4(SysFuncArgs *a, ZPVar *r);
void regexp_instr2(SysFuncArgs *a, ZPVar *r);
void regexp_instr3(SysFuncArgs *a, ZPVar *r);
void regexp_instr4(SysFuncArgs *a, ZPVar *r);
void regexp_instr5(SysFuncArgs *a, ZPVar *r);
void regexp_substr2(SysFuncArgs *a, ZPVar *r);
void regexp_substr3(SysFuncArgs *a, ZPVar *r);
void regexp_substr4(SysFuncArgs *a, ZPVar *r);
void regexp_substr5(SysFuncArgs *a, ZPVar *r);
void regexp_replace2(SysFuncArgs *a, ZPVar *r);
void regexp_replace3(SysFuncArgs *a, ZPVar *r);
void regexp_replace4(SysFuncArgs *a, ZPVar *r);
void regexp_replace5(SysFuncArgs *a, ZPVar *r);
void regexp_replace6(SysFuncArgs *a, ZPVar *r);

// The records of these functions.
extern const RegContrib regex_reg_contrib;
