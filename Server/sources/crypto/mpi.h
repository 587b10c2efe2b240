// Unsigned multi-precision integers as arrays of 32-bit digits, least
// significant first, with their length in digits passed to every call; RSA
// key pairs of a 256-bit modulus for the enciphered login. Outside the
// process a number is a little-endian integer of 4 bytes per digit.
//
// Operations that keep numbers in scratch space of their own take at most
// MP_MAX_DIGITS digits. Nothing allocates memory and nothing raises.
#pragma once

#include <cstdint>

enum { MP_MAX_DIGITS = 51 };

// ---- RSA keys ----
// A new key pair into three 8-digit numbers; e from {3, 5, 17, 257, 65537}
// at position min(exponent_index, 4). 0, or -1 when a prime search failed.
int GenerateRSAKeys(uint32_t *n, uint32_t *e, uint32_t *d, uint32_t exponent_index);
// A random probable prime of `digits` digits with its two top bits set.
// 0, or -1 when the search ran past the largest number of that length.
int GenRsaPrime(uint32_t *w, uint32_t digits);
// 1 when w passes trial division and `rounds` Rabin-Miller rounds, else 0.
int mpIsPrime(const uint32_t *w, uint32_t digits, uint32_t rounds);
// y = x^e mod m (y separate from x, e not zero). 0, or -1 for a zero length.
int mpModExp(uint32_t *y, const uint32_t *x, const uint32_t *e, const uint32_t *m, uint32_t digits);
// A random digit in [lower, lower + upper] (addition modulo 2^32), drawn
// from the operating system's random source.
uint32_t spPseudoRand(uint32_t lower, uint32_t upper);

// ---- arithmetic ----
int mpModMult(uint32_t *a, const uint32_t *x, const uint32_t *y, const uint32_t *m, uint32_t digits);
int mpModInv(uint32_t *inv, const uint32_t *u, const uint32_t *m, uint32_t digits);
int mpGcd(uint32_t *g, const uint32_t *x, const uint32_t *y, uint32_t digits);
// w has 2 * digits digits.
void mpMultiply(uint32_t *w, const uint32_t *u, const uint32_t *v, uint32_t digits);
// q = u div v, r = u mod v, both udigits long. -1 when v is zero, else 0.
// The divisor is left as it was.
int mpDivide(uint32_t *q, uint32_t *r, const uint32_t *u, uint32_t udigits, const uint32_t *v, uint32_t vdigits);
// r (vdigits long) = u mod v.
int mpModulo(uint32_t *r, const uint32_t *u, uint32_t udigits, const uint32_t *v, uint32_t vdigits);
uint32_t mpAdd(uint32_t *w, const uint32_t *u, const uint32_t *v, uint32_t digits);       // carry
uint32_t mpSubtract(uint32_t *w, const uint32_t *u, const uint32_t *v, uint32_t digits);  // borrow
uint32_t mpShortAdd(uint32_t *w, const uint32_t *u, uint32_t d, uint32_t digits);
uint32_t mpShortSub(uint32_t *w, const uint32_t *u, uint32_t d, uint32_t digits);
int mpShortCmp(const uint32_t *u, uint32_t d, uint32_t digits);
uint32_t mpShortDiv(uint32_t *q, const uint32_t *u, uint32_t d, uint32_t digits);  // remainder
uint32_t mpShortMod(const uint32_t *u, uint32_t d, uint32_t digits);
int mpCompare(const uint32_t *u, const uint32_t *v, uint32_t digits);
// Shifts by 0 to 31 bits; returns the bits shifted out (32 or more: no-op, 0).
uint32_t mpShiftLeft(uint32_t *w, const uint32_t *u, uint32_t bits, uint32_t digits);
uint32_t mpShiftRight(uint32_t *w, const uint32_t *u, uint32_t bits, uint32_t digits);
void mpSetZero(uint32_t *w, uint32_t digits);
void mpSetEqual(uint32_t *w, const uint32_t *u, uint32_t digits);
// p[0..1] = x * y.
int spMultiply(uint32_t p[2], uint32_t x, uint32_t y);
// q, r of the two-digit u by v (top bit of v set); returns the quotient's
// overflow digit (0 or 1).
uint32_t spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v);
