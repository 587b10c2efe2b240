// The text conversion functions of the date and time types. Every handler
// gives NULL when an argument is NULL.
//
// TO_CHAR (TO_NCHAR, STROF) formats under a date-time mask: the session's
// mask with one argument, else the mask given (cut to 31 bytes; an empty
// one stands for def_timefmt); a TIME alone is "HH:MI:SS[.mmm]".
// DATE_FORMAT and TIME_FORMAT format under a '%' format (63 bytes for DATE
// and DATETIME, 31 otherwise; an empty format gives NULL). A DATETIME WITH
// TIME ZONE is written in its local time followed by its zone ("+hh:mi", or
// "-hh:mi" for a zone of 0 or below). The whole text goes into the result,
// however long; date elements in the mask or format of a TIME raise 387.
//
// TO_DATE, TO_TIMESTAMP and TO_XDATE read a text of at most 32 bytes,
// TO_TIMESTAMPZ one of at most 48 (607 beyond; an empty text gives NULL),
// under the session's mask or the mask given (cut to 31 bytes); 608 with
// the text when it does not parse. TO_TIMESTAMPZ also reads a DATE '...' or
// TIMESTAMP '...' literal and keeps a zone in the text, else takes the
// server's zone. GET_FORMAT(kind, name) names the standard '%' formats
// (kind 0 DATE, 1 DATETIME, 2 TIME; NULL for another kind or name).
#pragma once

#include "types/registry.h"

void date2char1(SysFuncArgs *a, ZPVar *r);
void date2char(SysFuncArgs *a, ZPVar *r);
void date2char2(SysFuncArgs *a, ZPVar *r);
void dt2char1(SysFuncArgs *a, ZPVar *r);
void dt2char(SysFuncArgs *a, ZPVar *r);
void dt2char2(SysFuncArgs *a, ZPVar *r);
void dtz2char1(SysFuncArgs *a, ZPVar *r);
void dtz2char(SysFuncArgs *a, ZPVar *r);
void dtz2char2(SysFuncArgs *a, ZPVar *r);
void time2char1(SysFuncArgs *a, ZPVar *r);
void time2char(SysFuncArgs *a, ZPVar *r);
void time2char2(SysFuncArgs *a, ZPVar *r);
void get_format(SysFuncArgs *a, ZPVar *r);

// The mask and format checks of the values without a date (TIME, TIME WITH
// TIME ZONE): an element or '%' directive that prints a date field raises
// 387 (with the rest of the mask, or with the format).
void tf_time_mask_check(const char *mask);
void tf_time_format_check(const char *format);
void str2dt_p1(SysFuncArgs *a, ZPVar *r);
void str2dt_p2(SysFuncArgs *a, ZPVar *r);
void str2xdate(SysFuncArgs *a, ZPVar *r);
void str2dtz_p1(SysFuncArgs *a, ZPVar *r);
void str2dtz_p2(SysFuncArgs *a, ZPVar *r);

// The records of these functions in the registry.
extern const RegContrib dt_textfn_reg_contrib;
