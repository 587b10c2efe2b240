// The OpenSSL implementation set of the provider tables: every slot reads
// only the OpenSSL binding record. The SM slots of the algorithm table come
// from sm_slots.cpp, with the version gates of this set.
#include "crypto/aes_param.h"
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"

namespace {

const ZpDlRec *const R = &zp_dl_openssl;
const char *const NO_TLCP = "Unsupported TLCP protocol for OpenSSL implementation";

void openssl_err_str_get(uint32_t code, char *buf, uint64_t len) { slot_err_str_get(R, code, buf, len); }
int openssl_random_bytes(uint64_t count, uint8_t *out) { return slot_random_bytes(R, count, out); }
int openssl_alg_init() { return slot_alg_init(R); }

void *openssl_provider_load(void *libctx, const char *name) {
  if (link_openssl_ver <= 0x2fffffff) return nullptr;
  dl_require(R, {DLF_OSSL_PROVIDER_load});
  return DLFN(R, OSSL_PROVIDER_load, fn_OSSL_PROVIDER_load)(libctx, name);
}

int openssl_ssl_init() {
  if (link_openssl_ver < 0x10100000) {
    dl_require(R, {DLF_SSL_library_init});
    return DLFN(R, SSL_library_init, fn_SSL_library_init)() == 1 ? 0 : ERR_CRYPTO_SSL_IMPL_ERROR;
  }
  return slot_ssl_init_11(R);
}

void *openssl_ssl_ctx_new(const void *method) { return slot_ssl_ctx_new(R, method); }
void openssl_ssl_ctx_free(void *ctx) { slot_ssl_ctx_free(R, ctx); }
int openssl_ssl_ctx_load_ca_crt_pem_file(void *ctx, const char *path) { return slot_ssl_ctx_load_verify(R, ctx, path); }
int openssl_ssl_ctx_load_ca_crl_pem_file(void *ctx, const char *path) { return slot_ssl_ctx_load_verify(R, ctx, path); }
int openssl_ssl_ctx_enable_crl_check(void *ctx) { return slot_ssl_ctx_enable_crl_check(R, ctx); }
int openssl_ssl_ctx_enable_peer_verify(void *ctx) { return slot_ssl_ctx_enable_peer_verify(R, ctx); }
void *openssl_ssl_new(void *ctx) { return slot_ssl_new(R, ctx); }
void openssl_ssl_free(void *ssl) { slot_ssl_free(R, ssl); }
int openssl_ssl_set_fd(void *ssl, int32_t fd) { return slot_ssl_set_fd(R, ssl, fd); }
int openssl_ssl_accept(void *ssl) { return slot_ssl_accept(R, ssl); }
int openssl_ssl_connect(void *ssl) { return slot_ssl_connect(R, ssl); }
int64_t openssl_ssl_read(void *ssl, void *buf, uint64_t len) { return slot_ssl_read(R, ssl, buf, len); }
int64_t openssl_ssl_write(void *ssl, const void *buf, uint64_t len) { return slot_ssl_write(R, ssl, buf, len); }
const char *openssl_get_current_cipher_name(void *ssl) { return slot_get_current_cipher_name(R, ssl); }
// On release 1.0 the SSLv23 methods fill these places.
const void *openssl_ssl_method_get_tls_server() { return slot_method(R, DLF_TLS_server_method); }
const void *openssl_ssl_method_get_tls_client() { return slot_method(R, DLF_TLS_client_method); }
int openssl_ssl_ctx_use_crt_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_certificate_file, ctx, path);
}
int openssl_ssl_ctx_use_key_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_PrivateKey_file, ctx, path);
}

[[noreturn]] void no_tlcp() {
  zp_raise(ZP_ERROR, ERR_CRYPTO_SSL_IMPL_ERROR, NO_TLCP);
  __builtin_unreachable();
}
const void *openssl_ssl_method_get_tlcp_server() { no_tlcp(); }
const void *openssl_ssl_method_get_tlcp_client() { no_tlcp(); }
int openssl_ssl_ctx_use_sign_crt_pem_file(void *, const char *) { no_tlcp(); }
int openssl_ssl_ctx_use_sign_key_pem_file(void *, const char *) { no_tlcp(); }
int openssl_ssl_ctx_use_enc_crt_pem_file(void *, const char *) { no_tlcp(); }
int openssl_ssl_ctx_use_enc_key_pem_file(void *, const char *) { no_tlcp(); }


// ---- digests, HMAC, DES, AES and RC4 ----
uint8_t *openssl_sha1(const uint8_t *data, uint64_t len, uint8_t *out20) {
  return slot_digest(R, DLF_EVP_sha1, data, len, out20);
}
uint8_t *openssl_md5(const uint8_t *data, uint64_t len, uint8_t *out16) {
  return slot_digest(R, DLF_EVP_md5, data, len, out16);
}
uint8_t *openssl_md4(const uint8_t *data, uint64_t len, uint8_t *out16) {
  return slot_digest(R, DLF_EVP_md4, data, len, out16);
}
uint8_t *openssl_hash(const uint8_t *data, uint64_t len, uint8_t *out, int32_t kind) {
  return slot_hash(R, data, len, out, kind);
}
uint8_t *openssl_hmac(const void *key, int32_t key_len, const uint8_t *data, uint64_t len, uint8_t *out,
                   uint32_t *out_len, int32_t kind) {
  return slot_hmac(R, key, key_len, data, len, out, out_len, kind);
}
void *openssl_des_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_DES, key, iv, chain_mode, encrypt);
}
void *openssl_3des_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_DES3, key, iv, chain_mode, encrypt);
}
void *openssl_3des_2key_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_DES3_2KEY, key, iv, chain_mode, encrypt);
}
void *openssl_pbe_md5des_init(const uint8_t *password, const uint8_t *salt8, int32_t chain_mode, bool encrypt) {
  return slot_pbe_md5des_init(R, password, salt8, chain_mode, encrypt);
}
void openssl_des_enc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_enc(R, false, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
void openssl_des_dec(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_dec(R, false, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
void openssl_aes_enc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_enc(R, true, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
void openssl_aes_dec(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_dec(R, true, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
uint8_t *openssl_rc4(const uint8_t *in, uint64_t len, const uint8_t *key16, uint8_t *out) {
  return slot_rc4(R, in, len, key16, out);
}

}  // namespace

// The AES initialisation slots of this set are also the initialisation of
// the AES parameter block's mode rows (aes_param.cpp).
void *openssl_aes128_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(&zp_dl_openssl, CROW_AES128, key, iv, chain_mode, encrypt);
}
void *openssl_aes192_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(&zp_dl_openssl, CROW_AES192, key, iv, chain_mode, encrypt);
}
void *openssl_aes256_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(&zp_dl_openssl, CROW_AES256, key, iv, chain_mode, encrypt);
}

void load_crypto_alg_openssl(zp_crypto_alg_st *tab) {
  load_sm_slots_openssl(tab);
  tab->err_str_get = openssl_err_str_get;
  tab->random_bytes = openssl_random_bytes;
  tab->alg_init = openssl_alg_init;
  tab->provider_load = openssl_provider_load;
  tab->sha1 = openssl_sha1;
  tab->md5 = openssl_md5;
  tab->md4 = openssl_md4;
  tab->hash = openssl_hash;
  tab->hmac = openssl_hmac;
  tab->des_init = openssl_des_init;
  tab->des3_init = openssl_3des_init;
  tab->des3_2key_init = openssl_3des_2key_init;
  tab->pbe_md5des_init = openssl_pbe_md5des_init;
  tab->des_enc = openssl_des_enc;
  tab->des_dec = openssl_des_dec;
  tab->aes128_init = openssl_aes128_init;
  tab->aes192_init = openssl_aes192_init;
  tab->aes256_init = openssl_aes256_init;
  tab->aes_enc = openssl_aes_enc;
  tab->aes_dec = openssl_aes_dec;
  tab->rc4 = openssl_rc4;
}

void load_crypto_ssl_openssl(zp_crypto_ssl_st *tab) {
  *tab = zp_crypto_ssl_st{
      openssl_err_str_get,
      openssl_random_bytes,
      openssl_ssl_init,
      openssl_ssl_ctx_new,
      openssl_ssl_ctx_free,
      openssl_ssl_ctx_load_ca_crt_pem_file,
      openssl_ssl_ctx_load_ca_crl_pem_file,
      openssl_ssl_ctx_enable_crl_check,
      openssl_ssl_ctx_enable_peer_verify,
      openssl_ssl_new,
      openssl_ssl_free,
      openssl_ssl_set_fd,
      openssl_ssl_accept,
      openssl_ssl_connect,
      openssl_ssl_read,
      openssl_ssl_write,
      openssl_get_current_cipher_name,
      openssl_ssl_method_get_tls_server,
      openssl_ssl_method_get_tls_client,
      openssl_ssl_ctx_use_crt_pem_file,
      openssl_ssl_ctx_use_key_pem_file,
      openssl_ssl_method_get_tlcp_server,
      openssl_ssl_method_get_tlcp_client,
      openssl_ssl_ctx_use_sign_crt_pem_file,
      openssl_ssl_ctx_use_sign_key_pem_file,
      openssl_ssl_ctx_use_enc_crt_pem_file,
      openssl_ssl_ctx_use_enc_key_pem_file,
  };
}
