// Random digits, the probable-prime test and search, and RSA key pairs of
// a 256-bit modulus. Every random choice comes from the operating system's
// random source (getrandom), never from a seeded pseudo-random generator.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "crypto/mpi.h"
#include "frame/error.h"

namespace {

const uint32_t small_primes[27] = {3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,  43,  47,
                                   53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107};
const uint32_t exponent_tab[5] = {3, 5, 17, 257, 65537};
enum { KEY_DIGITS = 8, PRIME_DIGITS = 4, PRIME_ROUNDS = 10, MAX_PRIME_DRAWS = 1000 };

uint32_t os_random_u32() {
  uint32_t v;
  for (;;) {
    ssize_t n = getrandom(&v, sizeof v, 0);
    if (n == (ssize_t)sizeof v) return v;
    if (n < 0 && errno == EINTR) continue;
    zp_raise(ZP_ERROR, ERR_CRYPTO_COM_IMPL_ERROR, "random source unavailable");
  }
}

void wipe(uint32_t *w, uint32_t digits) { explicit_bzero(w, digits * sizeof(uint32_t)); }

}  // namespace

uint32_t spPseudoRand(uint32_t lower, uint32_t upper) {
  uint32_t u = os_random_u32();
  if (upper == 0xFFFFFFFFu) return lower + u;
  // Uniform in [0, upper] by rejecting the incomplete top range.
  const uint64_t range = (uint64_t)upper + 1;
  const uint64_t limit = (1ull << 32) - ((1ull << 32) % range);
  while (u >= limit) u = os_random_u32();
  return lower + (uint32_t)(u % range);
}

int mpIsPrime(const uint32_t *w, uint32_t digits, uint32_t rounds) {
  if (digits == 0 || digits > MP_MAX_DIGITS) return 0;
  if (!(w[0] & 1)) return 0;
  if (mpShortCmp(w, 1, digits) <= 0) return 0;
  for (uint32_t p : small_primes)
    if (mpShortMod(w, p, digits) == 0) return 0;

  // w - 1 = 2^a * m with m odd.
  uint32_t w1[MP_MAX_DIGITS], m[MP_MAX_DIGITS], b[MP_MAX_DIGITS], z[MP_MAX_DIGITS];
  mpShortSub(w1, w, 1, digits);
  mpSetEqual(m, w1, digits);
  uint32_t a = 0;
  while (!(m[0] & 1)) {
    mpShiftRight(m, m, 1, digits);
    a++;
  }
  const bool one_digit = mpShortCmp(w, w[0], digits) == 0;
  for (uint32_t round = 0; round < rounds; round++) {
    // A base in [2, w - 2]: one digit, so any draw fits below a longer w.
    mpSetZero(b, digits);
    b[0] = one_digit ? spPseudoRand(2, w[0] - 4) : spPseudoRand(2, 0xFFFFFFFDu);
    mpModExp(z, b, m, w, digits);
    if (mpShortCmp(z, 1, digits) == 0 || mpCompare(z, w1, digits) == 0) continue;
    bool passed = false;
    for (uint32_t j = 1; j < a && !passed; j++) {
      mpModMult(z, z, z, w, digits);
      if (mpCompare(z, w1, digits) == 0)
        passed = true;
      else if (mpShortCmp(z, 1, digits) == 0)
        return 0;
    }
    if (!passed) return 0;
  }
  return 1;
}

int GenRsaPrime(uint32_t *w, uint32_t digits) {
  if (digits == 0 || digits > MP_MAX_DIGITS) return -1;
  for (uint32_t i = 0; i < digits; i++) w[i] = spPseudoRand(0, 0xFFFFFFFFu);
  w[digits - 1] |= 0xC0000000u;
  w[0] |= 1;
  while (!mpIsPrime(w, digits, PRIME_ROUNDS)) {
    mpShortAdd(w, w, 2, digits);
    if (!(w[digits - 1] & 0x80000000u)) return -1;
  }
  return 0;
}

namespace {

// A prime of 4 digits (in an 8-digit number) with gcd(p - 1, e) = 1.
int draw_prime(uint32_t *p, const uint32_t *e) {
  uint32_t pm1[KEY_DIGITS], g[KEY_DIGITS];
  for (int tries = 0; tries < MAX_PRIME_DRAWS; tries++) {
    mpSetZero(p, KEY_DIGITS);
    if (GenRsaPrime(p, PRIME_DIGITS) != 0) return -1;
    mpShortSub(pm1, p, 1, PRIME_DIGITS);
    mpGcd(g, pm1, e, PRIME_DIGITS);
    bool ok = mpShortCmp(g, 1, PRIME_DIGITS) == 0;
    wipe(pm1, KEY_DIGITS);
    if (ok) return 0;
  }
  return -1;
}

}  // namespace

int GenerateRSAKeys(uint32_t *n, uint32_t *e, uint32_t *d, uint32_t exponent_index) {
  mpSetZero(e, KEY_DIGITS);
  e[0] = exponent_tab[exponent_index > 4 ? 4 : exponent_index];
  uint32_t p[KEY_DIGITS], q[KEY_DIGITS], pm1[KEY_DIGITS], qm1[KEY_DIGITS], phi[KEY_DIGITS];
  int rc = draw_prime(p, e);
  // Two equal primes would make n a square with a wrong phi.
  do {
    if (rc == 0) rc = draw_prime(q, e);
  } while (rc == 0 && mpCompare(p, q, KEY_DIGITS) == 0);
  if (rc == 0) {
    mpMultiply(n, p, q, PRIME_DIGITS);
    mpShortSub(pm1, p, 1, KEY_DIGITS);
    mpShortSub(qm1, q, 1, KEY_DIGITS);
    mpMultiply(phi, pm1, qm1, PRIME_DIGITS);
    mpModInv(d, e, phi, KEY_DIGITS);
  }
  wipe(p, KEY_DIGITS);
  wipe(q, KEY_DIGITS);
  wipe(pm1, KEY_DIGITS);
  wipe(qm1, KEY_DIGITS);
  wipe(phi, KEY_DIGITS);
  return rc;
}
