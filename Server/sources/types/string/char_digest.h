// Digests and AES encryption of CHAR values: SHA, SHA1, SHA2, MD5, MD5_OLD,
// STANDARD_HASH, AES_ENCRYPT and AES_DECRYPT (char_digest.cpp), with their
// registry records.
#pragma once

#include "types/ttype.h"

struct AesCryptParam;
struct RegContrib;

// SHA(text) and SHA1(text): 40 lower-case hexadecimal characters.
void zp_str_sha1(SysFuncArgs *a, ZPVar *r);
// SHA2(text, bits): bits 224, 256 (or 0), 384, 512; anything else NULL.
void zp_str_sha2(SysFuncArgs *a, ZPVar *r);
// MD5(text), MD5_OLD(text): 32 upper-case hexadecimal characters.
void str_to_md5(SysFuncArgs *a, ZPVar *r);
void str_to_md5_old(SysFuncArgs *a, ZPVar *r);
// STANDARD_HASH(expr [, method]): lower-case hexadecimal of the bytes
// before the first zero byte, typed BINARY.
void standard_hash(SysFuncArgs *a, ZPVar *r);
// AES_ENCRYPT / AES_DECRYPT(data, key [, mode [, iv [, kdf [, salt [, kdf_arg]]]]]):
// the raw ciphertext or plaintext.
void aes_encrypt(SysFuncArgs *a, ZPVar *r);
void aes_decrypt(SysFuncArgs *a, ZPVar *r);
// Fills the zeroed block from the argument cells (argc of them). The texts
// it points to (mode, KDF name, salt, KDF argument) are NUL-terminated
// copies in the current memory context, given back by aes_param_release.
void get_aes_param(int argc, const ZPVar *args, AesCryptParam *param);
void aes_param_release(AesCryptParam *param);

extern const RegContrib char_digest_reg_contrib;
