// Password verifiers: what SYS_USERS.PASSWORD holds instead of a password.
//
// A verifier is 52 bytes: the PBKDF2-HMAC-SHA256 round count as an unsigned
// 32-bit little-endian number, 16 random salt bytes and the 32-byte digest of
// the password under that salt and count. Each verifier is checked with its
// own count, so changing pwd_hash_rounds affects only new verifiers.
#pragma once

#include <cstdint>

enum { PWD_VERIFIER_LEN = 52, PWD_SALT_LEN = 16, PWD_DIGEST_LEN = 32, PWD_MIN_ROUNDS = 1000,
       PWD_MAX_ROUNDS = 10000000 };

// The PBKDF2-HMAC-SHA256 digest of password under salt with rounds rounds.
void pwd_derive(const char *password, const uint8_t *salt, int salt_len, int rounds, uint8_t out[PWD_DIGEST_LEN]);
// A new verifier of password: a random salt and the current pwd_hash_rounds.
void pwd_make_verifier(const char *password, uint8_t out[PWD_VERIFIER_LEN]);
// The verifier of password with a given salt and count (the key file's
// former lines keep theirs).
void pwd_pack_verifier(int rounds, const uint8_t salt[PWD_SALT_LEN], const uint8_t digest[PWD_DIGEST_LEN],
                       uint8_t out[PWD_VERIFIER_LEN]);
// The round count stored in a verifier; 0 when len is not that of a verifier
// or the count is out of range.
int pwd_verifier_rounds(const uint8_t *v, int len);
// Whether password matches the verifier (compared in constant time). A
// value that is no verifier matches nothing.
bool pwd_check_verifier(const char *password, const uint8_t *v, int len);
// n random bytes from the crypto library.
void pwd_random_bytes(uint8_t *out, int n);
