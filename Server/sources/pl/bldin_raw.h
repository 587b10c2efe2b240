// The RAW package's handlers: bitwise operations on byte strings,
// conversions between RAW and numbers or text, comparison, concatenation,
// character-set conversion, repetition, overlay, reversal, sub-strings,
// byte translation and byte ranges. They read the argument cells' bytes
// (the package declaration fixes the types) and keep no state.
#pragma once

#include "types/ttype.h"

void bldin_raw_bit_and(SysFuncArgs *args, ZPVar *result);
void bldin_raw_bit_or(SysFuncArgs *args, ZPVar *result);
void bldin_raw_bit_xor(SysFuncArgs *args, ZPVar *result);
void bldin_raw_complement(SysFuncArgs *args, ZPVar *result);
void bldin_double2raw(SysFuncArgs *args, ZPVar *result);
void bldin_float2raw(SysFuncArgs *args, ZPVar *result);
void bldin_integer2raw(SysFuncArgs *args, ZPVar *result);
void bldin_numeric2raw(SysFuncArgs *args, ZPVar *result);
void bldin_raw2double(SysFuncArgs *args, ZPVar *result);
void bldin_raw2float(SysFuncArgs *args, ZPVar *result);
void bldin_raw2integer(SysFuncArgs *args, ZPVar *result);
void bldin_raw2numeric(SysFuncArgs *args, ZPVar *result);
// RAW2VARCHAR2, RAW2NVARCHAR2 and VARCHAR22RAW: the value unchanged.
void bldin_raw_cast(SysFuncArgs *args, ZPVar *result);
// The same, the result pointing at the argument's bytes when longer than 8.
void bldin_raw_cast_lent(SysFuncArgs *args, ZPVar *result);
void bldin_raw_compare(SysFuncArgs *args, ZPVar *result);
void bldin_raw_concat(SysFuncArgs *args, ZPVar *result);
void bldin_raw_convert(SysFuncArgs *args, ZPVar *result);
void bldin_raw_copys(SysFuncArgs *args, ZPVar *result);
void bldin_raw_length(SysFuncArgs *args, ZPVar *result);
void bldin_raw_overlay(SysFuncArgs *args, ZPVar *result);
void bldin_raw_reverse(SysFuncArgs *args, ZPVar *result);
void bldin_raw_substr(SysFuncArgs *args, ZPVar *result);
// SUBSTR whose result of more than 8 bytes points into argument 1's bytes
// (bldin_funcs.h, BuildinFunc::lent).
void bldin_raw_substr_lent(SysFuncArgs *args, ZPVar *result);
void bldin_raw_translate(SysFuncArgs *args, ZPVar *result);
void bldin_raw_transliterate(SysFuncArgs *args, ZPVar *result);
void bldin_raw_xrange(SysFuncArgs *args, ZPVar *result);
