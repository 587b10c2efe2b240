// The SQL operators, functions and aggregates over BIT and VARBIT values
// (both share one layout, types/bits/bit_value.h), and the byte routines
// they share.
#pragma once

#include <cstdint>

#include "types/ttype.h"
#include "types/zpvar.h"

// ---- shared routines ---------------------------------------------------------------

// Order of two non-NULL values given as whole bytes (count field first):
// as unsigned numbers aligned at their last byte, the empty string lowest,
// equal numbers by bit count. Negative, 0 or positive.
int bit_value_order(const char *a, uint32_t alen, const char *b, uint32_t blen);

enum BitOp { BIT_OP_AND, BIT_OP_OR, BIT_OP_XOR };
// AND, OR or XOR of two non-NULL values into `out` (which may hold either
// operand). Equal data byte counts combine byte by byte (aligned at the last
// bit) and take the larger bit count; otherwise the shorter operand is
// first widened to the other's bit count with zero bits after its own.
// d = x op y over n data bytes; d may be x.
void bit_combine_bytes(BitOp op, const unsigned char *x, const unsigned char *y, unsigned char *d, uint64_t n);
void bit_combine(BitOp op, const char *a, uint32_t alen, const char *b, uint32_t blen, ZPVar *out);

// ---- operators and functions -------------------------------------------------------

void bit_e_cmp(SysFuncArgs *args, ZPVar *result);
void bit_ne_cmp(SysFuncArgs *args, ZPVar *result);
void bit_l_cmp(SysFuncArgs *args, ZPVar *result);
void bit_g_cmp(SysFuncArgs *args, ZPVar *result);
void bit_le_cmp(SysFuncArgs *args, ZPVar *result);
void bit_ge_cmp(SysFuncArgs *args, ZPVar *result);
void zp_bit_type_not(SysFuncArgs *args, ZPVar *result);
void zp_bit_type_and(SysFuncArgs *args, ZPVar *result);
void zp_bit_type_or(SysFuncArgs *args, ZPVar *result);
void zp_bit_type_xor(SysFuncArgs *args, ZPVar *result);
// The shifts over two consecutive cells (value, count).
void zp_bit_type_left_shift(ZPVar *operands, ZPVar *result);
void zp_bit_type_right_shift(ZPVar *operands, ZPVar *result);
// The same shifts as operator functions over the argument block.
void bit_left_shift_op(SysFuncArgs *args, ZPVar *result);
void bit_right_shift_op(SysFuncArgs *args, ZPVar *result);
void bit_length(SysFuncArgs *args, ZPVar *result);
void bit_count(SysFuncArgs *args, ZPVar *result);
// BITTOCHAR: the BIT-to-text cast with no target length.
void bit_to_char_func(SysFuncArgs *args, ZPVar *result);

// ---- aggregates (state: one 32-byte value cell) ---------------------------------

void agg_bit_and_ini(void *st);
void agg_bit_and_impl(void *st, ZPVar *v);
void agg_bit_and_final(void *st);
void agg_bit_and2var(void *st, ZPVar *out);
void agg_bit_and_merge(void *st, void *image);
void agg_bit_and_result(void *st, ZPVar *out);
void agg_bit_or_ini(void *st);
void agg_bit_or_impl(void *st, ZPVar *v);
void agg_bit_or_final(void *st);
void agg_bit_or2var(void *st, ZPVar *out);
void agg_bit_or_merge(void *st, void *image);
void agg_bit_or_result(void *st, ZPVar *out);
void agg_bit_xor_ini(void *st);
void agg_bit_xor_impl(void *st, ZPVar *v);
void agg_bit_xor_final(void *st);
void agg_bit_xor2var(void *st, ZPVar *out);
void agg_bit_xor_merge(void *st, void *image);
void agg_bit_xor_result(void *st, ZPVar *out);
void bit_min_ini(void *st);
void bit_min(void *st, ZPVar *v);
void bit_min_final(void *st);
void bit_min2var(void *st, ZPVar *out);
void bit_min_merge(void *st, void *image);
void bit_min_result(void *st, ZPVar *out);
void bit_max_ini(void *st);
void bit_max(void *st, ZPVar *v);
void bit_max_final(void *st);
void bit_max2var(void *st, ZPVar *out);
void bit_max_merge(void *st, void *image);
void bit_max_result(void *st, ZPVar *out);

struct RegContrib;
extern const RegContrib varbit_reg_contrib;
extern const RegContrib bit_reg_contrib;
