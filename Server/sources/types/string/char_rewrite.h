// The CHAR functions that rewrite a text or build one text from several:
// REPLACE, TRANSLATE, STUFF and INSERT, OVERLAY, REVERSE, UPPER, LOWER,
// INITCAP, CONCAT, CONCAT_WS and ELT. Texts are in the session's database
// character set; positions and lengths count its characters.
#pragma once

#include "types/ttype.h"

struct Method;

// REPLACE(s, search): every occurrence of search removed. REPLACE(s, search,
// replacement): every occurrence replaced (a NULL replacement is empty).
// Occurrences are found at any byte offset, ASCII letters matching either
// case, and never overlap. A NULL or empty search, or an empty s, gives s.
// The three-argument form raises 963 when the result could pass 1073741823
// bytes.
void str_replace2(SysFuncArgs *a, ZPVar *r);
void str_replace(SysFuncArgs *a, ZPVar *r);
// TRANSLATE(s, from, to): each character of s found in from becomes the to
// character of the same index, or disappears when to is shorter. Any NULL
// or empty argument gives NULL.
void str_translate(SysFuncArgs *a, ZPVar *r);
// STUFF and INSERT(s, start, length, replacement): length characters from
// start replaced; s unchanged when start is below 1 or past the end, or the
// length is negative.
void str_stuff(SysFuncArgs *a, ZPVar *r);
// OVERLAY(s, replacement, start [, length]): the first start - 1
// characters, the replacement, then s from character start + length (the
// length defaults to the replacement's character count). A start below 1
// raises 1405, a start + length outside 32 bits raises 73.
void str_overlay(SysFuncArgs *a, ZPVar *r);
void str_overlay1(SysFuncArgs *a, ZPVar *r);
// REVERSE: the characters in reverse order, each keeping its bytes.
void str_reverse(SysFuncArgs *a, ZPVar *r);
// UPPER and LOWER: the character set's own case mapping.
void str_upper(SysFuncArgs *a, ZPVar *r);
void str_lower(SysFuncArgs *a, ZPVar *r);
// INITCAP: the first letter of each word (run of letters and digits under
// the process locale) upper case, the others lower case; ASCII only. An
// empty text gives NULL.
void initcap(SysFuncArgs *a, ZPVar *r);
// CONCAT of any number of texts (604 for none), NULL ones skipped; NULL when
// all are NULL, and an empty result is NULL under def_empty_str_as_null.
void str_concat(SysFuncArgs *a, ZPVar *r);
// CONCAT_WS(separator, ...): the non-NULL texts joined with the separator
// (604 for fewer than two arguments); NULL for a NULL separator or when all
// texts are NULL; an empty result is NULL under def_empty_str_as_null.
void str_concat_ws(SysFuncArgs *a, ZPVar *r);
// ELT(index, ...): the index-th text after the index (604 for fewer than two
// arguments); the index is read as a decimal integer prefix; NULL when out
// of range.
void str_elt(SysFuncArgs *a, ZPVar *r);

// The record of the CONCAT function.
extern Method mtd_str_concat;
