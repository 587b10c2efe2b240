// The SQL cryptographic functions (char_sm.cpp): SM2 keys, encryption,
// signatures and digests, SM3, SM4 in CBC and GCM mode, random bytes and
// the name of the loaded crypto library, with their registry records.
// Every function but CRYPTO_LIB raises 1432 without a crypto provider; a
// NULL required argument gives NULL; a wrong length or an empty value where
// data is required raises 578; a failure inside the provider gives NULL
// (SM2_VERIFY: FALSE).
#pragma once

#include "types/ttype.h"

struct RegContrib;

void crypto_lib(SysFuncArgs *a, ZPVar *r);
void random_bytes(SysFuncArgs *a, ZPVar *r);
void sm2_key_gen(SysFuncArgs *a, ZPVar *r);
void sm2_encrypt(SysFuncArgs *a, ZPVar *r);
void sm2_decrypt(SysFuncArgs *a, ZPVar *r);
void sm2_sign_2(SysFuncArgs *a, ZPVar *r);
void sm2_sign_4(SysFuncArgs *a, ZPVar *r);
void sm2_verify_3(SysFuncArgs *a, ZPVar *r);
void sm2_verify_4(SysFuncArgs *a, ZPVar *r);
void sm2_z_digest(SysFuncArgs *a, ZPVar *r);
void sm2_h_digest(SysFuncArgs *a, ZPVar *r);
void sm3_digest(SysFuncArgs *a, ZPVar *r);
void sm4_cbc_encrypt(SysFuncArgs *a, ZPVar *r);
void sm4_cbc_decrypt(SysFuncArgs *a, ZPVar *r);
void sm4_gcm_encrypt(SysFuncArgs *a, ZPVar *r);
void sm4_gcm_decrypt(SysFuncArgs *a, ZPVar *r);

extern const RegContrib char_sm_reg_contrib;
