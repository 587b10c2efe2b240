// The cryptography package's handlers: symmetric encryption and decryption
// of RAW values and LOBs, digests, HMACs and random values, all over the
// crypto provider's algorithm table (crypto/crypto.h).
#pragma once

#include <cstdint>

#include "types/ttype.h"

void bldin_encrypt1(SysFuncArgs *args, ZPVar *result);
void bldin_decrypt1(SysFuncArgs *args, ZPVar *result);
void bldin_encrypt_lob(SysFuncArgs *args, ZPVar *result);
void bldin_decrypt_lob(SysFuncArgs *args, ZPVar *result);
void bldin_raw_hash(SysFuncArgs *args, ZPVar *result);
void bldin_lob_hash(SysFuncArgs *args, ZPVar *result);
void bldin_raw_hmac(SysFuncArgs *args, ZPVar *result);
void bldin_lob_hmac(SysFuncArgs *args, ZPVar *result);
void bldin_random_bytes(SysFuncArgs *args, ZPVar *result);
void bldin_random_integer(SysFuncArgs *args, ZPVar *result);
void bldin_random_number(SysFuncArgs *args, ZPVar *result);

// The cipher of a type code (algorithm | chain mode | padding) over length
// bytes of data into out (room for length + 16 bytes); the key's first 32
// bytes in a zeroed 32-byte block, the IV from iv when it is at least a
// block long, else zeros. 578 for a key of no bytes, an unknown algorithm
// or mode, a zero mode or padding outside RC4, an AES key (type 4) above 32
// bytes; the provider's 578 and 1409 pass through.
void zp_encrypt_decrypt(const uint8_t *key, uint32_t key_len, const uint8_t *iv, uint32_t iv_len,
                        const uint8_t *data, uint32_t length, uint8_t *out, uint32_t *out_length, int32_t type,
                        bool encrypt);
// The digest length of a kind (1 MD4 .. 7 SHA-512); 578 for another.
int set_hash_result_len(int32_t kind);
