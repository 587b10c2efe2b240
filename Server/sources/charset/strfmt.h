// String and number routines shared by the character-set layer and the rest
// of the server: a bounded printf with a fixed set of conversions, formatting
// into the current memory context, integer and floating-point parsers, integer
// printers and the classic zero-terminated string helpers.
//
// The parsers are named zp_strtol / zp_strtoul / zp_strnlen rather than the
// C library's names, so linked libraries keep the C library's own versions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- tables -----------------------------------------------------------------
extern const char _dig_vec_upper[];  // "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
extern const char _dig_vec_lower[];  // "0123456789abcdefghijklmnopqrstuvwxyz"
extern const int64_t lfactor[9];     // 1, 10, ..., 100000000
extern const double scaler1[10];     // 1e0 .. 1e9
extern const double scaler10[10];    // 1e0, 1e10, ..., 1e90

// Process-wide allocation hooks for string code outside memory contexts.
// The default allocator ends the process with status 1 when malloc fails.
extern void *(*zp_str_malloc)(size_t n);
extern void (*zp_str_free)(void *p);
void *zp_str_malloc_default(size_t n);
void zp_str_free_default(void *p);

// ---- formatting -------------------------------------------------------------
// Conversions: %c %d %u %x %ld %s %p %q (q: the low 32 bits of a 64-bit
// argument as an IPv4 address). A width ("*" or digits, a leading 0 pads with
// zeros) applies to the number conversions; a precision limits %s; "-" is
// accepted and ignored. Any other conversion character prints "%" and is
// dropped. After "l" any conversion prints a 64-bit argument in signed decimal.
// Writes at most size - 1 characters and a terminating zero (nothing when size
// is 0); returns the number of characters written.
size_t zp_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
size_t zp_snprintf(char *buf, size_t size, const char *fmt, ...);
// An upper estimate of the length zp_vsnprintf produces for fmt and args.
size_t zp_compute_vslen(const char *fmt, va_list args);
// The formatted text in a new block of the calling thread's current memory
// context; raises the memory error when the block cannot be had.
char *tstr_format(const char *fmt, ...);

// ---- parsing ----------------------------------------------------------------
// strtol with the result clamped to the 32-bit range: errno 34 (ERANGE) with
// 2147483647 or -2147483648; errno 33 (EDOM) when there is no digit (end =
// text). A base of 1 or outside 0..36 is taken as 10. errno is untouched on
// success.
long zp_strtol(const char *text, char **end, int base);
// The same in 64 bits: overflow gives ERANGE and 18446744073709551615; "-"
// negates the unsigned value.
unsigned long zp_strtoul(const char *text, char **end, int base);
// Decimal text to 64 bits. With end not null, *end is the end of the input on
// entry. err: 0 positive, -1 negative, 1 out of range (gives
// 18446744073709551615 or -9223372036854775808), 2 no number (end = text).
long long zp_strtoll10(const char *text, char **end, int *err);
// Decimal text up to *end to a double; *end becomes the end of the number.
// err 0, or 3 on overflow (the result is then the largest double).
double zp_strtod(const char *text, char **end, int *err);
// zp_strtod over a zero-terminated text of at most 65535 bytes.
double zp_atof(const char *text);
// Text in radix 2..36 to a value in [lower, upper]. Returns the position after
// the digits, or null with errno 33 (bad radix or no digit; *out = 0) or 34
// (out of range). errno is 0 on success.
const char *str2int(const char *text, int radix, long lower, long upper, long *out);

// ---- printing integers ------------------------------------------------------
// All write a zero-terminated text and return the position of the terminator.
// Radix 2..36: the value as unsigned; -36..-2: signed; otherwise null.
char *int2str(long value, char *dst, int radix, int upper_case);
// Decimal; a negative radix means signed.
char *int10_to_str(long value, char *dst, int radix);
char *longlong2str(long long value, char *dst, int radix);
char *longlong10_to_str(long long value, char *dst, int radix);
// Signed decimal; returns dst.
char *llstr(long long value, char *dst);
// "a.b.c.d", the most significant byte first; dst needs 16 bytes.
char *ip_to_str(uint32_t address, char *dst);

// ---- zero-terminated string helpers -----------------------------------------
char *strmov(char *dst, const char *src);
char *strnmov(char *dst, const char *src, size_t n);
// Copies at most n bytes and terminates: dst needs n + 1 bytes.
char *strmake(char *dst, const char *src, size_t n);
// The text arguments end with a null pointer.
char *strxmov(char *dst, const char *src, ...);
char *strxnmov(char *dst, size_t n, const char *src, ...);
// Extends buf with c up to n characters and terminates at n: buf needs n + 1.
char *strappend(char *buf, size_t n, char c);
char *strfill(char *buf, size_t n, char c);
char *strend(const char *s);
char *strcend(const char *s, char c);
char *strcont(const char *s, const char *set);
int is_prefix(const char *s, const char *t);
size_t strinstr(const char *s, const char *t);
size_t r_strinstr(const char *s, size_t n, const char *t);
size_t zp_strnlen(const char *s, size_t n);
// Copies n rounded up to a multiple of 512 bytes: both areas must be that big.
void bmove512(void *dst, const void *src, size_t n);
void bmove_upp(unsigned char *dst_end, const unsigned char *src_end, size_t n);
unsigned char *bchange(unsigned char *buf, size_t old_n, const unsigned char *src,
                       size_t new_n, size_t total);
