// The crypto provider: one pair of crypto and SSL libraries opened at
// start-up with dlopen (OpenSSL 1.0/1.1/3 or Tongsuo), their entry points
// resolved by name into a binding record, and two tables of function
// pointers (algorithms and SSL) filled with the implementation set that
// suits the opened library. Everything here is written by the start-up
// thread before any other thread exists and is read-only afterwards.
#pragma once

#include <cstdint>

// ---- library state ----
extern void *handle_crypto;           // null when not open
extern void *handle_ssl;              // null when not open
extern uint64_t link_openssl_ver;     // packed 0xMNNFFPPS
extern uint64_t link_tongsuo_ver;     // 0 for plain OpenSSL
extern char crypto_lib_ver[64];       // "OpenSSL 3.0.0" / "Tongsuo 8.4.0"

// Version triple of a packed number.
inline unsigned crypto_ver_major(uint64_t v) { return (unsigned)(v >> 28) & 0xF; }
inline unsigned crypto_ver_minor(uint64_t v) { return (unsigned)(v >> 20) & 0xFF; }
inline unsigned crypto_ver_fix(uint64_t v) { return (unsigned)(v >> 12) & 0xFF; }

// ---- provider tables ----
// A slot returning "int" gives 0 on success or one error number per family
// (1431 random bytes, 1432 algorithms, 1433 SSL). Handles are library
// objects owned by the caller and freed through the matching slot. The SM2
// encryption, decryption and signing slots hand out their output in a
// buffer from the current memory context (the caller passes a null
// pointer and frees the result with mc_free).
struct zp_crypto_alg_st {
  void (*err_str_get)(uint32_t code, char *buf, uint64_t len);
  int (*random_bytes)(uint64_t count, uint8_t *out);
  int (*alg_init)();
  void *(*provider_load)(void *libctx, const char *name);
  void *(*sm2_key_gen)();
  void *(*sm2_key_new)();
  void *(*sm2_pri_key_new)();
  void *(*sm2_pub_key_new)();
  void (*sm2_key_free)(void *key);
  void (*sm2_pri_key_free)(void *pri);
  void (*sm2_pub_key_free)(void *pub);
  int (*bin_to_sm2_pri_key)(const uint8_t *bin32, void *pri);
  int (*bin_to_sm2_pub_key)(const uint8_t *bin64, void *pub);
  int (*sm2_pri_key_to_bin)(void *pri, uint8_t *out32);
  int (*sm2_pub_key_to_bin)(void *pub, uint8_t *out64);
  int (*sm2_key_get_pri)(void *key, void **pri);
  int (*sm2_key_get_pub)(void *key, void **pub);
  int (*sm2_key_set_pri)(void *key, void *pri);
  int (*sm2_key_set_pub)(void *key, void *pub);
  int (*sm2_z_digest)(void *key, const uint8_t *id, uint64_t id_len, uint8_t *out32, uint64_t *out_len);
  int (*sm2_h_digest)(const uint8_t *z, uint64_t z_len, const uint8_t *msg, uint64_t msg_len, uint8_t *out,
                      uint64_t *out_len);
  int (*sm2_encrypt)(void *key, const uint8_t *in, uint64_t len, uint8_t **out, uint64_t *out_len);
  int (*sm2_decrypt)(void *key, const uint8_t *in, uint64_t len, uint8_t **out, uint64_t *out_len);
  int (*sm2_sign)(void *key, const uint8_t *dgst, uint64_t dgst_len, uint8_t **sig, uint64_t *sig_len);
  int (*sm2_verify)(void *key, const uint8_t *dgst, uint64_t dgst_len, const uint8_t *sig64, uint64_t sig_len);
  void *(*sm3_ctx_new)();
  void (*sm3_ctx_free)(void *ctx);
  int (*sm3_ctx_reset)(void *ctx);
  int (*sm3_digest_init)(void *ctx);
  int (*sm3_digest_update)(void *ctx, const uint8_t *data, uint64_t len);
  int (*sm3_digest_final)(void *ctx, uint8_t *out32, uint64_t *out_len);
  int (*sm3_digest)(const uint8_t *data, uint64_t len, uint8_t *out32, uint64_t *out_len);
  void *(*sm4_key_new)();
  void (*sm4_key_free)(void *key);
  void *(*sm4_cbc_ctx_new)();
  void (*sm4_cbc_ctx_free)(void *ctx);
  int (*sm4_cbc_ctx_reset)(void *ctx);
  int (*bin_to_sm4_key)(const uint8_t *bin16, void *key);
  int (*sm4_cbc_encrypt_init)(void *ctx, void *key, const uint8_t *iv16);
  int (*sm4_cbc_encrypt_update)(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len);
  int (*sm4_cbc_encrypt_final)(void *ctx, uint8_t *out, uint64_t *out_len);
  int (*sm4_cbc_decrypt_init)(void *ctx, void *key, const uint8_t *iv16);
  int (*sm4_cbc_decrypt_update)(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len);
  int (*sm4_cbc_decrypt_final)(void *ctx, uint8_t *out, uint64_t *out_len);
  int (*sm4_cbc_encrypt)(void *key, const uint8_t *iv, const uint8_t *in, uint64_t len, uint8_t *out,
                         uint64_t *out_len);
  int (*sm4_cbc_decrypt)(void *key, const uint8_t *iv, const uint8_t *in, uint64_t len, uint8_t *out,
                         uint64_t *out_len);
  void *(*sm4_gcm_ctx_new)();
  void (*sm4_gcm_ctx_free)(void *ctx);
  int (*sm4_gcm_ctx_reset)(void *ctx);
  int (*sm4_gcm_encrypt_init)(void *ctx, void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len,
                              uint64_t *out_len);
  int (*sm4_gcm_encrypt_update)(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len);
  int (*sm4_gcm_encrypt_final)(void *ctx, uint8_t *out, uint64_t *out_len, uint8_t *tag16);
  int (*sm4_gcm_decrypt_init)(void *ctx, void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len,
                              uint64_t *out_len);
  int (*sm4_gcm_decrypt_update)(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len);
  int (*sm4_gcm_decrypt_final)(void *ctx, const uint8_t *tag16, uint8_t *out, uint64_t *out_len);
  int (*sm4_gcm_encrypt)(void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len, const uint8_t *in,
                         uint64_t len, uint8_t *out, uint64_t *out_len, uint8_t *tag16);
  int (*sm4_gcm_decrypt)(void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len, const uint8_t *in,
                         uint64_t len, const uint8_t *tag16, uint8_t *out, uint64_t *out_len);
  uint8_t *(*sha1)(const uint8_t *data, uint64_t len, uint8_t *out20);
  uint8_t *(*md5)(const uint8_t *data, uint64_t len, uint8_t *out16);
  uint8_t *(*md4)(const uint8_t *data, uint64_t len, uint8_t *out16);
  uint8_t *(*hash)(const uint8_t *data, uint64_t len, uint8_t *out, int32_t kind);
  uint8_t *(*hmac)(const void *key, int32_t key_len, const uint8_t *data, uint64_t len, uint8_t *out,
                   uint32_t *out_len, int32_t kind);
  void *(*des_init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
  void *(*des3_init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);  // 3des_init
  void *(*des3_2key_init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);  // 3des_2key_init
  void *(*pbe_md5des_init)(const uint8_t *password, const uint8_t *salt8, int32_t chain_mode, bool encrypt);
  void (*des_enc)(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                  uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding);
  void (*des_dec)(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                  uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding);
  void *(*aes128_init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
  void *(*aes192_init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
  void *(*aes256_init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
  void (*aes_enc)(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                  uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding);
  void (*aes_dec)(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                  uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding);
  uint8_t *(*rc4)(const uint8_t *in, uint64_t len, const uint8_t *key16, uint8_t *out);
};
static_assert(sizeof(zp_crypto_alg_st) == 74 * sizeof(void *), "the algorithm table has 74 slots");

struct zp_crypto_ssl_st {
  void (*err_str_get)(uint32_t code, char *buf, uint64_t len);
  int (*random_bytes)(uint64_t count, uint8_t *out);
  int (*ssl_init)();
  void *(*ssl_ctx_new)(const void *method);
  void (*ssl_ctx_free)(void *ctx);
  int (*ssl_ctx_load_ca_crt_pem_file)(void *ctx, const char *path);
  int (*ssl_ctx_load_ca_crl_pem_file)(void *ctx, const char *path);
  int (*ssl_ctx_enable_crl_check)(void *ctx);
  int (*ssl_ctx_enable_peer_verify)(void *ctx);
  void *(*ssl_new)(void *ctx);
  void (*ssl_free)(void *ssl);
  int (*ssl_set_fd)(void *ssl, int32_t fd);
  int (*ssl_accept)(void *ssl);
  int (*ssl_connect)(void *ssl);
  int64_t (*ssl_read)(void *ssl, void *buf, uint64_t len);
  int64_t (*ssl_write)(void *ssl, const void *buf, uint64_t len);
  const char *(*get_current_cipher_name)(void *ssl);
  const void *(*ssl_method_get_tls_server)();
  const void *(*ssl_method_get_tls_client)();
  int (*ssl_ctx_use_crt_pem_file)(void *ctx, const char *path);
  int (*ssl_ctx_use_key_pem_file)(void *ctx, const char *path);
  const void *(*ssl_method_get_tlcp_server)();
  const void *(*ssl_method_get_tlcp_client)();
  int (*ssl_ctx_use_sign_crt_pem_file)(void *ctx, const char *path);
  int (*ssl_ctx_use_sign_key_pem_file)(void *ctx, const char *path);
  int (*ssl_ctx_use_enc_crt_pem_file)(void *ctx, const char *path);
  int (*ssl_ctx_use_enc_key_pem_file)(void *ctx, const char *path);
};
static_assert(sizeof(zp_crypto_ssl_st) == 27 * sizeof(void *), "the SSL table has 27 slots");

extern zp_crypto_alg_st zp_alg;
extern zp_crypto_ssl_st zp_ssl;

// ---- connection state on non-blocking sockets ----
// Helpers outside the SSL table, over the binding record of the opened
// library. Their entry points are optional: a library without one leaves
// the helper answering "unknown" (-1), 0 pending bytes, or doing nothing.
// The library's reasons for a failed read or write (SSL_get_error).
enum : int {
  ZP_SSL_ERROR_SSL = 1,
  ZP_SSL_ERROR_WANT_READ = 2,
  ZP_SSL_ERROR_WANT_WRITE = 3,
  ZP_SSL_ERROR_SYSCALL = 5,
  ZP_SSL_ERROR_ZERO_RETURN = 6,
};
// Clears the calling thread's library error queue, so that the reason of the
// next read or write is its own.
void zp_ssl_clear_errors();
// The reason a read or write on the connection returned ret (<= 0); -1 when
// the library gives no way to tell.
int zp_ssl_io_error(void *ssl, int64_t ret);
// Plain bytes of a received record the library holds, not yet read.
int zp_ssl_pending(void *ssl);

// ---- start-up and shutdown ----
// Opens the library pair, detects kind and version, fills the binding
// record. Raises 1434 when no pair opens or the version is unreadable.
void load_dl_func();
void load_dl_openssl();
void load_dl_tongsuo();
// Fill zp_alg / zp_ssl with the set of the opened library.
void load_crypto_alg();
void load_crypto_ssl();
void load_crypto_alg_openssl(zp_crypto_alg_st *tab);
void load_crypto_alg_tongsuo(zp_crypto_alg_st *tab);
void load_crypto_ssl_openssl(zp_crypto_ssl_st *tab);
void load_crypto_ssl_tongsuo(zp_crypto_ssl_st *tab);
// Loads the "legacy" and then the "default" provider (release 3 only).
void init_ossl_provider();
// Closes the crypto and then the SSL library.
void unload_dl_func();
