// Binding records of the crypto provider: one untyped pointer per library
// entry point, filled by name from the opened libraries. Only the record of
// the opened library kind is filled; the other stays all null. The typed
// function shapes below are those the slot implementations call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

enum ZpDlFunc {
#define ZP_DL(name, group) DLF_##name,
#include "crypto/dl_names.inc"
#undef ZP_DL
  DLF_COUNT
};

struct ZpDlRec {
  void *fn[DLF_COUNT];
};

extern ZpDlRec zp_dl_openssl;
extern ZpDlRec zp_dl_tongsuo;

// Exported name of an entry point.
const char *dl_func_name(ZpDlFunc f);

// Raises 1434 "Not found function: <name>" for the first null pointer among
// the given entry points of a record.
void dl_require(const ZpDlRec *rec, std::initializer_list<ZpDlFunc> funcs);

// Library entry point shapes (opaque library objects as void *).
typedef unsigned long (*fn_ERR_get_error)();
typedef void (*fn_ERR_error_string_n)(unsigned long e, char *buf, size_t len);
typedef void (*fn_ERR_clear_error)();
typedef int (*fn_RAND_bytes)(unsigned char *buf, int num);
typedef int (*fn_OPENSSL_init_crypto)(uint64_t opts, const void *settings);
typedef int (*fn_OPENSSL_init_ssl)(uint64_t opts, const void *settings);
typedef int (*fn_SSL_library_init)();
typedef void *(*fn_OSSL_PROVIDER_load)(void *libctx, const char *name);
typedef void *(*fn_X509_VERIFY_PARAM_new)();
typedef int (*fn_X509_VERIFY_PARAM_set_flags)(void *param, unsigned long flags);
typedef void (*fn_X509_VERIFY_PARAM_free)(void *param);
typedef const void *(*fn_method)();
typedef void *(*fn_SSL_CTX_new)(const void *method);
typedef void (*fn_SSL_CTX_set_verify)(void *ctx, int mode, void *cb);
typedef void (*fn_SSL_CTX_free)(void *ctx);
typedef int (*fn_SSL_CTX_load_verify_locations)(void *ctx, const char *file, const char *path);
typedef int (*fn_SSL_CTX_set1_param)(void *ctx, void *param);
typedef int (*fn_SSL_CTX_use_file)(void *ctx, const char *file, int type);
typedef int (*fn_SSL_CTX_enable_ntls)(void *ctx);
typedef void *(*fn_SSL_new)(void *ctx);
typedef void (*fn_SSL_free)(void *ssl);
typedef int (*fn_SSL_set_fd)(void *ssl, int fd);
typedef int (*fn_SSL_handshake)(void *ssl);
typedef int (*fn_SSL_read)(void *ssl, void *buf, int num);
typedef int (*fn_SSL_write)(void *ssl, const void *buf, int num);
typedef int (*fn_SSL_get_error)(const void *ssl, int ret);
typedef int (*fn_SSL_pending)(const void *ssl);
typedef const void *(*fn_SSL_get_current_cipher)(const void *ssl);
typedef const char *(*fn_SSL_CIPHER_get_name)(const void *cipher);
// Digests, HMAC, ciphers and key derivation (opaque EVP objects as void *).
typedef const void *(*fn_EVP_obj)();  // EVP_md5, EVP_aes_128_cbc ...
typedef void *(*fn_EVP_MD_CTX_new)();
typedef void (*fn_EVP_MD_CTX_free)(void *ctx);
typedef int (*fn_EVP_DigestInit_ex)(void *ctx, const void *md, void *engine);
typedef int (*fn_EVP_DigestUpdate)(void *ctx, const void *data, size_t len);
typedef int (*fn_EVP_DigestFinal_ex)(void *ctx, unsigned char *out, unsigned int *len);
typedef void *(*fn_EVP_MD_fetch)(void *libctx, const char *name, const char *props);
typedef void (*fn_EVP_MD_free)(void *md);
typedef void *(*fn_EVP_CIPHER_fetch)(void *libctx, const char *name, const char *props);
typedef void (*fn_EVP_CIPHER_free)(void *cipher);
typedef unsigned char *(*fn_HMAC)(const void *md, const void *key, int key_len, const unsigned char *data,
                                  size_t len, unsigned char *out, unsigned int *out_len);
typedef void *(*fn_EVP_CIPHER_CTX_new)();
typedef void (*fn_EVP_CIPHER_CTX_free)(void *ctx);
typedef int (*fn_EVP_CIPHER_CTX_block_size)(const void *ctx);
typedef int (*fn_EVP_CIPHER_CTX_set_padding)(void *ctx, int pad);
typedef int (*fn_EVP_CipherInit_ex)(void *ctx, const void *cipher, void *engine, const unsigned char *key,
                                    const unsigned char *iv);
typedef int (*fn_EVP_EncryptInit)(void *ctx, const void *cipher, const unsigned char *key, const unsigned char *iv);
typedef int (*fn_EVP_CipherUpdate)(void *ctx, unsigned char *out, int *out_len, const unsigned char *in, int len);
typedef int (*fn_EVP_CipherFinal)(void *ctx, unsigned char *out, int *out_len);
typedef void *(*fn_PKCS5_pbe_set)(int alg, int iter, const unsigned char *salt, int salt_len);
typedef int (*fn_PKCS5_PBE_keyivgen)(void *ctx, const char *pass, int pass_len, void *param, const void *cipher,
                                     const void *md, int en_de);
typedef void (*fn_X509_ALGOR_free)(void *algor);
typedef int (*fn_PKCS5_PBKDF2_HMAC)(const char *pass, int pass_len, const unsigned char *salt, int salt_len,
                                    int iter, const void *md, int key_len, unsigned char *out);
typedef void *(*fn_EVP_PKEY_CTX_new_id)(int id, void *engine);
typedef void (*fn_EVP_PKEY_CTX_free)(void *ctx);
typedef int (*fn_EVP_PKEY_derive_init)(void *ctx);
typedef int (*fn_EVP_PKEY_CTX_ctrl)(void *ctx, int key_type, int op, int cmd, int p1, void *p2);
typedef int (*fn_EVP_PKEY_derive)(void *ctx, unsigned char *key, size_t *key_len);

// Typed access to an entry point of a record: DLFN(rec, RAND_bytes, fn_RAND_bytes)(...).
#define DLFN(rec, name, type) (reinterpret_cast<type>((rec)->fn[DLF_##name]))

// Shared slot bodies over a binding record (crypto_slots.cpp); the OpenSSL
// and Tongsuo sets call them with their own record.
void slot_err_str_get(const ZpDlRec *r, uint32_t code, char *buf, uint64_t len);
int slot_random_bytes(const ZpDlRec *r, uint64_t count, uint8_t *out);
int slot_alg_init(const ZpDlRec *r);
int slot_ssl_init_11(const ZpDlRec *r);
void *slot_ssl_ctx_new(const ZpDlRec *r, const void *method);
void slot_ssl_ctx_free(const ZpDlRec *r, void *ctx);
int slot_ssl_ctx_load_verify(const ZpDlRec *r, void *ctx, const char *path);
int slot_ssl_ctx_enable_crl_check(const ZpDlRec *r, void *ctx);
int slot_ssl_ctx_enable_peer_verify(const ZpDlRec *r, void *ctx);
void *slot_ssl_new(const ZpDlRec *r, void *ctx);
void slot_ssl_free(const ZpDlRec *r, void *ssl);
int slot_ssl_set_fd(const ZpDlRec *r, void *ssl, int32_t fd);
int slot_ssl_accept(const ZpDlRec *r, void *ssl);
int slot_ssl_connect(const ZpDlRec *r, void *ssl);
int64_t slot_ssl_read(const ZpDlRec *r, void *ssl, void *buf, uint64_t len);
int64_t slot_ssl_write(const ZpDlRec *r, void *ssl, const void *buf, uint64_t len);
const char *slot_get_current_cipher_name(const ZpDlRec *r, void *ssl);
const void *slot_method(const ZpDlRec *r, ZpDlFunc f);
int slot_ssl_ctx_use_file(const ZpDlRec *r, ZpDlFunc f, void *ctx, const char *path);

// General algorithm slots over a binding record (crypto_slots.cpp). The
// cipher rows name the initialisation slots; kind and chain-mode codes are
// those of crypto/cipher_pad.h.
enum CipherRow { CROW_DES, CROW_DES3_2KEY, CROW_DES3, CROW_AES128, CROW_AES192, CROW_AES256 };
uint8_t *slot_digest(const ZpDlRec *r, ZpDlFunc md, const uint8_t *data, uint64_t len, uint8_t *out);
uint8_t *slot_hash(const ZpDlRec *r, const uint8_t *data, uint64_t len, uint8_t *out, int32_t kind);
uint8_t *slot_hmac(const ZpDlRec *r, const void *key, int32_t key_len, const uint8_t *data, uint64_t len,
                   uint8_t *out, uint32_t *out_len, int32_t kind);
void *slot_cipher_init(const ZpDlRec *r, CipherRow row, const uint8_t *key, const uint8_t *iv, int32_t chain_mode,
                       bool encrypt);
void *slot_pbe_md5des_init(const ZpDlRec *r, const uint8_t *password, const uint8_t *salt8, int32_t chain_mode,
                           bool encrypt);
void slot_block_enc(const ZpDlRec *r, bool aes, const uint8_t *key, const uint8_t *iv, const uint8_t *in,
                    uint32_t in_len, uint8_t *out, uint32_t *out_len, int32_t kind, int32_t chain_mode,
                    int32_t padding);
void slot_block_dec(const ZpDlRec *r, bool aes, const uint8_t *key, const uint8_t *iv, const uint8_t *in,
                    uint32_t in_len, uint8_t *out, uint32_t *out_len, int32_t kind, int32_t chain_mode,
                    int32_t padding);
uint8_t *slot_rc4(const ZpDlRec *r, const uint8_t *in, uint64_t len, const uint8_t *key16, uint8_t *out);
// Gives back the digests and ciphers the slots fetched once from the
// library (release 3) and the digest contexts the threads keep: before the
// library is closed or its records are bound again, and at exit before the
// providers are unloaded. No slot may run meanwhile.
void drop_fetched_algs();

// The SM2, SM3 and SM4 slots of each set (sm_slots.cpp).
struct zp_crypto_alg_st;
void load_sm_slots_openssl(zp_crypto_alg_st *tab);
void load_sm_slots_tongsuo(zp_crypto_alg_st *tab);

// Test seam: the library pairs tried by load_dl_func, in order.
struct CryptoLibPair {
  const char *crypto;
  const char *ssl;
};
void load_dl_func_from(const CryptoLibPair *pairs, int n);
