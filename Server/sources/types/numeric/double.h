// The FLOAT (binary32, type 8) and DOUBLE (binary64, type 9) type modules:
// descriptor operations, operators, BETWEEN functions, casts into the types,
// window frame comparators, SQL functions and aggregates. The casts into the
// types are declared in types/cast_funcs.h, the builders in
// types/type_table.h.
#pragma once

#include <cstdint>

#include "types/ttype.h"

// An incomplete type is enough for the extern declarations at the end, so this header does not
// need the full definition.
struct RegContrib;

// ---- descriptor operations ------------------------------------------------------
int double_cmp(const char *a, int alen, const char *b, int blen);
int float_cmp(const char *a, int alen, const char *b, int blen);
void double_output(ZPVar *v, SessionState *session);
void float_output(ZPVar *v, SessionState *session);
void double_in(ZPVar *src, int modifier, ZPVar *result);
void float_in(ZPVar *src, int modifier, ZPVar *result);
void double_out(ZPVar *src, int modifier, ZPVar *result);
void float_out(ZPVar *src, int modifier, ZPVar *result);
// Modifier, length and mode are three neighbouring ints with the modifier first, so a call with
// two of them swapped still compiles.
void double_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void float_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void double_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
void float_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
void double_modify(XString *out, const char **cursor, int len);
void float_modify(XString *out, const char **cursor, int len);
void double_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void float_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void double_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void float_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);

// ---- operators ------------------------------------------------------------------
#define ZP_FP_OPS(X)                                                                      \
  X(double_e_cmp_d) X(double_ne_cmp_d) X(double_l_cmp_d) X(double_g_cmp_d)               \
  X(double_le_cmp_d) X(double_ge_cmp_d) X(double_add_d) X(double_sub_d) X(double_mul_d)  \
  X(double_div_d) X(double_sadd) X(double_ssub) X(float_e_cmp_f) X(float_ne_cmp_f)       \
  X(float_l_cmp_f) X(float_g_cmp_f) X(float_le_cmp_f) X(float_ge_cmp_f) X(float_add_f)   \
  X(float_sub_f) X(float_mul_f) X(float_div_f) X(float_sadd) X(float_ssub)               \
  X(r8_between00) X(r8_between01) X(r8_between10) X(r8_between11) X(r4_between00)        \
  X(r4_between01) X(r4_between10) X(r4_between11)

// ---- SQL functions ------------------------------------------------------------
#define ZP_FP_FUNCS(X)                                                                     \
  X(double_abs) X(float_abs) X(double_square) X(float_square) X(double_radians)           \
  X(float_radians) X(double_degrees) X(double_sin) X(double_cos) X(float_sin) X(float_cos) \
  X(double_tan) X(float_tan) X(double_cot) X(float_cot) X(double_asin) X(float_asin)      \
  X(double_acos) X(float_acos) X(double_atan) X(double_atan2) X(double_atand)             \
  X(double_atan2d) X(double_sind) X(double_cosd) X(double_tand) X(double_cotd)            \
  X(double_asind) X(double_acosd) X(double_sinh) X(double_cosh) X(double_tanh)            \
  X(double_asinh) X(double_acosh) X(double_atanh) X(double_cbrt) X(double_erf)            \
  X(double_erfc) X(double_exp) X(double_log) X(double_log1) X(double_log2)                \
  X(double_log10) X(float_log2) X(float_log10) X(double_sqrt) X(float_sqrt)               \
  X(double_power) X(double_poweri) X(float_power) X(float_poweri) X(double_ceiling)       \
  X(double_floor) X(float_ceiling) X(float_floor) X(double_round) X(double_round1)        \
  X(float_round) X(float_round1) X(double_trunc) X(double_trunc1) X(float_trunc)          \
  X(float_trunc1) X(double_remainder) X(float_remainder) X(double_sign) X(float_sign)     \
  X(r8_nanvl) X(double_isnull) X(double_to_str) X(float_to_str) X(double_to_hex)          \
  X(float_to_hex) X(double_random) X(double_random_normal) X(double_setseed)

// Gives each listed name the handler signature. A function added to one of the lists is declared
// here without further edits, but it still needs a definition with exactly these parameters.
#define ZP_FP_DECL_FN(fn) void fn(SysFuncArgs *args, ZPVar *result);
// The two lists stay defined after this expansion while the declaring macro is dropped, so another
// source can expand the same names with a macro of its own.
ZP_FP_OPS(ZP_FP_DECL_FN)
ZP_FP_FUNCS(ZP_FP_DECL_FN)
#undef ZP_FP_DECL_FN

// ---- window RANGE frame comparators ---------------------------------------------
int w_doule_cmp_float_op(const char *left, int lsize, const char *right, int rsize);
int w_doule_cmp_int_op(const char *left, int lsize, const char *right, int rsize);

// ---- the session random generator ---------------------------------------------
// Seeds the state words from a 64-bit seed.
void fp_rand_seed(uint64_t state[2], uint64_t seed);
// The next 64-bit output; advances the state.
uint64_t fp_rand_next(uint64_t state[2]);

// ---- aggregates -------------------------------------------------------------------
// The states are packed: the executor may place them at any byte offset.
struct R8SumState {  // SUM, MIN, MAX of DOUBLE: 9 bytes
  // Packing removes the alignment guarantee, so access the members through the struct. A plain
  // double pointer to this field could be misaligned.
  double value;
  // Zero until a first non-NULL input arrives. It separates "no rows", which yields NULL, from a
  // genuine total or extreme of 0.
  uint8_t has;
} __attribute__((packed));
// The count decides between NULL and a value at the end, so no separate flag is needed.
struct R8AvgState {  // AVG of DOUBLE: 16 bytes
  // The running total while rows are added and states are merged; double_avg_final replaces it
  // with the mean. After that it can no longer be accumulated into or merged.
  double sum;
  // Counts the non-NULL inputs and is left as it is by final, because the result function still
  // tests it for zero.
  int64_t count;
} __attribute__((packed));
struct R4AvgState {  // AVG of FLOAT: 16 bytes
  float sum;
  // Keeps count at offset 8. In a packed struct it would otherwise follow sum directly at offset 4
  // and the state would shrink to 12 bytes.
  uint8_t pad[4];
  int64_t count;
} __attribute__((packed));
// The variance families of both types: count, sum (the final value after
// final) and sum of squared deviations; 24 bytes. FLOAT keeps the same
// mergeable moments, computed from the widened inputs.
struct R8VarState {
  // The row count is held as a double because it enters the moment formulas directly; whole
  // numbers stay exact up to 2^53.
  double n;
  // Plays two roles: the sum of the inputs until final, the finished statistic afterwards. Merging
  // must therefore be complete before any final function runs.
  double sx;
  // The sum of (x - mean)^2. For the inputs 1, 2, 3 the state is n = 3, sx = 6, sxx = 2. The
  // DOUBLE final functions read it without changing it.
  double sxx;
} __attribute__((packed));
struct R4SumState {  // SUM of FLOAT: 9 bytes
  float value;
  uint8_t has;
  // Brings the packed size to 4 + 1 + 4 = 9 bytes, the same as R8SumState; the assertion below
  // depends on it.
  uint8_t pad[4];
} __attribute__((packed));
// The same value-and-flag scheme as the DOUBLE extremes, but without the padding of R4SumState, so
// the two FLOAT states are not interchangeable in size.
struct R4MinState {  // MIN, MAX of FLOAT: 5 bytes
  float value;
  uint8_t has;
} __attribute__((packed));

// The order for a state is ini, then one accumulate call per row, then merges of partial states,
// then final, then result. The ini call is required because the other functions read the flag or
// count at once.
void double_sum_ini(void *st);
void double_sum(void *st, ZPVar *v);
void double_sum_final(void *st);
// Folds other into st and leaves other unchanged; both must have been initialised, even if they
// received no rows.
void double_sum_merge(void *st, void *other);
void double_sum_result(void *st, ZPVar *r);
void double_avg_ini(void *st);
void double_avg(void *st, ZPVar *v);
void double_avg_final(void *st);
void double_avg_merge(void *st, void *other);
void double_avg_result(void *st, ZPVar *r);
// MIN and MAX work on R8SumState, so their states must be allocated with the size of the SUM
// state.
void double_min_ini(void *st);
void double_min(void *st, ZPVar *v);
void double_min_final(void *st);
void double_min_merge(void *st, void *other);
void double_min_result(void *st, ZPVar *r);
void double_max_ini(void *st);
void double_max(void *st, ZPVar *v);
void double_max_final(void *st);
void double_max_merge(void *st, void *other);
void double_max_result(void *st, ZPVar *r);
// This ini, accumulate and merge trio serves the whole DOUBLE variance family. The members differ
// just in their final step and in how the result treats a single row.
void double_trans_data_ini(void *st);
void double_trans_data_accum(void *st, ZPVar *v);
void double_trans_data_merge(void *st, void *other);
// The four final functions combine two choices: divide by n or n - 1, and take the square root or
// not.
void double_stddev_pop_final(void *st);
void double_stddev_samp_final(void *st);
void double_var_pop_final(void *st);
void double_var_samp_final(void *st);
void double_stddev_pop_result(void *st, ZPVar *r);
void double_stddev_samp_result(void *st, ZPVar *r);
// This and double_var_result have no final of their own: they hand out what an earlier final
// function left in sx.
void double_stddev_result(void *st, ZPVar *r);
void double_var_pop_result(void *st, ZPVar *r);
void double_var_samp_result(void *st, ZPVar *r);
void double_var_result(void *st, ZPVar *r);

void float_sum_ini(void *st);
void float_sum(void *st, ZPVar *v);
void float_sum_final(void *st);
void float_sum_merge(void *st, void *other);
void float_sum_result(void *st, ZPVar *r);
void float_avg_ini(void *st);
void float_avg(void *st, ZPVar *v);
void float_avg_final(void *st);
void float_avg_merge(void *st, void *other);
void float_avg_result(void *st, ZPVar *r);
void float_min_ini(void *st);
void float_min(void *st, ZPVar *v);
void float_min_final(void *st);
void float_min_merge(void *st, void *other);
void float_min_result(void *st, ZPVar *r);
void float_max_ini(void *st);
void float_max(void *st, ZPVar *v);
void float_max_final(void *st);
void float_max_merge(void *st, void *other);
void float_max_result(void *st, ZPVar *r);
void float_var_ini(void *st);
void float_var(void *st, ZPVar *v);
void float_var_merge(void *st, void *other);
void float_var_final(void *st);
void float_ftdev_final(void *st);
void float_var_result(void *st, ZPVar *r);
void float_ftddev_result(void *st, ZPVar *r);
void float_varp_ini(void *st);
void float_varp(void *st, ZPVar *v);
void float_varp_merge(void *st, void *other);
void float_varp_final(void *st);
void float_ftdevp_final(void *st);
void float_varp_result(void *st, ZPVar *r);
void float_ftdevp_result(void *st, ZPVar *r);

// Guards the packed layout. Without the attribute, R8SumState would be padded to 16 bytes on
// common 64-bit platforms and no longer match the size stated for it.
static_assert(sizeof(R8SumState) == 9 && sizeof(R8AvgState) == 16 && sizeof(R8VarState) == 24,
              "DOUBLE aggregate state sizes");
static_assert(sizeof(R4SumState) == 9 && sizeof(R4AvgState) == 16 && sizeof(R4MinState) == 5,
              "FLOAT aggregate state sizes");

// ---- registry contributions ---------------------------------------------------
extern const RegContrib float_reg_contrib;
// A const object at namespace scope has internal linkage by default. The source that defines it
// must see this extern declaration, or other sources cannot link to it.
extern const RegContrib double_reg_contrib;
extern const RegContrib float_var_reg_contrib;
