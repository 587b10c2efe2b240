// Casts into the thirteen INTERVAL types from the integer, NUMERIC, FLOAT,
// DOUBLE and TIME types and from each other, and INTERVAL DAY TO SECOND to
// NUMERIC and DOUBLE. The entry points the cast table names are declared in
// types/cast_funcs.h (`i4_to_tld`, `tlh_to_tlds`, `tlds_to_num`, ...); they
// all go through iv_cast_count or iv_cast_store below.
#pragma once

#include <cstdint>

#include "types/interval/iv_type.h"
#include "types/zpvar.h"

// The unit a cast source counts in. IVU_LEAD is a bare number: it counts in
// the target's leading field (days for DAY TO SECOND, seconds for SECOND).
enum IvSrcUnit : int { IVU_YEAR, IVU_MONTH, IVU_DAY, IVU_HOUR, IVU_MINUTE, IVU_USEC, IVU_MSEC, IVU_LEAD };

// Contract: stores count (in unit) as a value of kind target under the
// target's length word. The count is brought to the target's unit (years
// from months truncate toward zero; every multiplication is checked).
// Then iv_cast_store's rules apply. Raises 380 for a converted value beyond
// 64 bits.
void iv_cast_count(int64_t count, IvSrcUnit unit, IvKind target, int32_t word, ZPVar *result);

// Contract: stores an already converted value (a count of the target's
// unit) as a value of kind target. Unless word is -1: the leading field
// (the value divided by the size of the target's leading field, truncated)
// may have at most the word's leading precision in digits (the target's
// default when the word carries none), else 380; and a microsecond target
// has its fraction cut to the word's fractional precision, SECOND rounding
// (above an exact half up, a negative value only truncated), the other three
// truncating. A value that does not fit the target's width raises 380
// whatever the word. lead_check false skips the digit check and the
// fraction cut (the NUMERIC source of DAY TO SECOND ignores the word).
void iv_cast_store(int64_t value, IvKind target, int32_t word, bool lead_check, ZPVar *result);

// INTERVAL DAY TO SECOND as days in a DOUBLE (no cast table row names it).
void tlds_to_double(ZPVar *src, int modifier, ZPVar *result);
