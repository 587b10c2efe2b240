// The Tongsuo implementation set of the provider tables: every slot reads
// only the Tongsuo binding record. Tongsuo adds TLCP (separate signing and
// encryption certificates). The SM slots of the algorithm table come from
// sm_slots.cpp (md5 and md4 stay null in this set: hash covers them).
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"

namespace {

const ZpDlRec *const R = &zp_dl_tongsuo;

void tongsuo_err_str_get(uint32_t code, char *buf, uint64_t len) { slot_err_str_get(R, code, buf, len); }
int tongsuo_random_bytes(uint64_t count, uint8_t *out) { return slot_random_bytes(R, count, out); }
int tongsuo_alg_init() { return slot_alg_init(R); }

void *tongsuo_provider_load(void *libctx, const char *name) {
  if (link_tongsuo_ver <= 0x803fffff) return nullptr;
  dl_require(R, {DLF_OSSL_PROVIDER_load});
  return DLFN(R, OSSL_PROVIDER_load, fn_OSSL_PROVIDER_load)(libctx, name);
}

int tongsuo_ssl_init() { return slot_ssl_init_11(R); }

// A context made from one of the TLCP methods is switched to TLCP before
// its verify mode is set.
void *tongsuo_ssl_ctx_new(const void *method) {
  dl_require(R, {DLF_SSL_CTX_new, DLF_NTLS_method, DLF_NTLS_server_method, DLF_NTLS_client_method,
                 DLF_SSL_CTX_enable_ntls, DLF_SSL_CTX_set_verify});
  void *ctx = DLFN(R, SSL_CTX_new, fn_SSL_CTX_new)(method);
  if (!ctx) return nullptr;
  if (method == DLFN(R, NTLS_method, fn_method)() || method == DLFN(R, NTLS_server_method, fn_method)() ||
      method == DLFN(R, NTLS_client_method, fn_method)())
    DLFN(R, SSL_CTX_enable_ntls, fn_SSL_CTX_enable_ntls)(ctx);
  DLFN(R, SSL_CTX_set_verify, fn_SSL_CTX_set_verify)(ctx, 0, nullptr);
  return ctx;
}

void tongsuo_ssl_ctx_free(void *ctx) { slot_ssl_ctx_free(R, ctx); }
int tongsuo_ssl_ctx_load_ca_crt_pem_file(void *ctx, const char *path) { return slot_ssl_ctx_load_verify(R, ctx, path); }
int tongsuo_ssl_ctx_load_ca_crl_pem_file(void *ctx, const char *path) { return slot_ssl_ctx_load_verify(R, ctx, path); }
int tongsuo_ssl_ctx_enable_crl_check(void *ctx) { return slot_ssl_ctx_enable_crl_check(R, ctx); }
int tongsuo_ssl_ctx_enable_peer_verify(void *ctx) { return slot_ssl_ctx_enable_peer_verify(R, ctx); }
void *tongsuo_ssl_new(void *ctx) { return slot_ssl_new(R, ctx); }
void tongsuo_ssl_free(void *ssl) { slot_ssl_free(R, ssl); }
int tongsuo_ssl_set_fd(void *ssl, int32_t fd) { return slot_ssl_set_fd(R, ssl, fd); }
int tongsuo_ssl_accept(void *ssl) { return slot_ssl_accept(R, ssl); }
int tongsuo_ssl_connect(void *ssl) { return slot_ssl_connect(R, ssl); }
int64_t tongsuo_ssl_read(void *ssl, void *buf, uint64_t len) { return slot_ssl_read(R, ssl, buf, len); }
int64_t tongsuo_ssl_write(void *ssl, const void *buf, uint64_t len) { return slot_ssl_write(R, ssl, buf, len); }
const char *tongsuo_get_current_cipher_name(void *ssl) { return slot_get_current_cipher_name(R, ssl); }
const void *tongsuo_ssl_method_get_tls_server() { return slot_method(R, DLF_TLS_server_method); }
const void *tongsuo_ssl_method_get_tls_client() { return slot_method(R, DLF_TLS_client_method); }
int tongsuo_ssl_ctx_use_crt_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_certificate_file, ctx, path);
}
int tongsuo_ssl_ctx_use_key_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_PrivateKey_file, ctx, path);
}
const void *tongsuo_ssl_method_get_tlcp_server() { return slot_method(R, DLF_NTLS_server_method); }
const void *tongsuo_ssl_method_get_tlcp_client() { return slot_method(R, DLF_NTLS_client_method); }
int tongsuo_ssl_ctx_use_sign_crt_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_sign_certificate_file, ctx, path);
}
int tongsuo_ssl_ctx_use_sign_key_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_sign_PrivateKey_file, ctx, path);
}
int tongsuo_ssl_ctx_use_enc_crt_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_enc_certificate_file, ctx, path);
}
int tongsuo_ssl_ctx_use_enc_key_pem_file(void *ctx, const char *path) {
  return slot_ssl_ctx_use_file(R, DLF_SSL_CTX_use_enc_PrivateKey_file, ctx, path);
}


// ---- digests, HMAC, DES, AES and RC4 ----
uint8_t *tongsuo_sha1(const uint8_t *data, uint64_t len, uint8_t *out20) {
  return slot_digest(R, DLF_EVP_sha1, data, len, out20);
}
uint8_t *tongsuo_hash(const uint8_t *data, uint64_t len, uint8_t *out, int32_t kind) {
  return slot_hash(R, data, len, out, kind);
}
uint8_t *tongsuo_hmac(const void *key, int32_t key_len, const uint8_t *data, uint64_t len, uint8_t *out,
                   uint32_t *out_len, int32_t kind) {
  return slot_hmac(R, key, key_len, data, len, out, out_len, kind);
}
void *tongsuo_des_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_DES, key, iv, chain_mode, encrypt);
}
void *tongsuo_3des_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_DES3, key, iv, chain_mode, encrypt);
}
void *tongsuo_3des_2key_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_DES3_2KEY, key, iv, chain_mode, encrypt);
}
void *tongsuo_pbe_md5des_init(const uint8_t *password, const uint8_t *salt8, int32_t chain_mode, bool encrypt) {
  return slot_pbe_md5des_init(R, password, salt8, chain_mode, encrypt);
}
void tongsuo_des_enc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_enc(R, false, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
void tongsuo_des_dec(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_dec(R, false, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
void tongsuo_aes_enc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_enc(R, true, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
void tongsuo_aes_dec(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint32_t in_len, uint8_t *out,
                 uint32_t *out_len, int32_t kind, int32_t chain_mode, int32_t padding) {
  slot_block_dec(R, true, key, iv, in, in_len, out, out_len, kind, chain_mode, padding);
}
uint8_t *tongsuo_rc4(const uint8_t *in, uint64_t len, const uint8_t *key16, uint8_t *out) {
  return slot_rc4(R, in, len, key16, out);
}
void *tongsuo_aes128_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_AES128, key, iv, chain_mode, encrypt);
}
void *tongsuo_aes192_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_AES192, key, iv, chain_mode, encrypt);
}
void *tongsuo_aes256_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt) {
  return slot_cipher_init(R, CROW_AES256, key, iv, chain_mode, encrypt);
}

}  // namespace

void load_crypto_alg_tongsuo(zp_crypto_alg_st *tab) {
  load_sm_slots_tongsuo(tab);
  tab->err_str_get = tongsuo_err_str_get;
  tab->random_bytes = tongsuo_random_bytes;
  tab->alg_init = tongsuo_alg_init;
  tab->provider_load = tongsuo_provider_load;
  tab->sha1 = tongsuo_sha1;
  // md5 and md4 stay null: those digests go through hash.
  tab->hash = tongsuo_hash;
  tab->hmac = tongsuo_hmac;
  tab->des_init = tongsuo_des_init;
  tab->des3_init = tongsuo_3des_init;
  tab->des3_2key_init = tongsuo_3des_2key_init;
  tab->pbe_md5des_init = tongsuo_pbe_md5des_init;
  tab->des_enc = tongsuo_des_enc;
  tab->des_dec = tongsuo_des_dec;
  tab->aes128_init = tongsuo_aes128_init;
  tab->aes192_init = tongsuo_aes192_init;
  tab->aes256_init = tongsuo_aes256_init;
  tab->aes_enc = tongsuo_aes_enc;
  tab->aes_dec = tongsuo_aes_dec;
  tab->rc4 = tongsuo_rc4;
}

void load_crypto_ssl_tongsuo(zp_crypto_ssl_st *tab) {
  *tab = zp_crypto_ssl_st{
      tongsuo_err_str_get,
      tongsuo_random_bytes,
      tongsuo_ssl_init,
      tongsuo_ssl_ctx_new,
      tongsuo_ssl_ctx_free,
      tongsuo_ssl_ctx_load_ca_crt_pem_file,
      tongsuo_ssl_ctx_load_ca_crl_pem_file,
      tongsuo_ssl_ctx_enable_crl_check,
      tongsuo_ssl_ctx_enable_peer_verify,
      tongsuo_ssl_new,
      tongsuo_ssl_free,
      tongsuo_ssl_set_fd,
      tongsuo_ssl_accept,
      tongsuo_ssl_connect,
      tongsuo_ssl_read,
      tongsuo_ssl_write,
      tongsuo_get_current_cipher_name,
      tongsuo_ssl_method_get_tls_server,
      tongsuo_ssl_method_get_tls_client,
      tongsuo_ssl_ctx_use_crt_pem_file,
      tongsuo_ssl_ctx_use_key_pem_file,
      tongsuo_ssl_method_get_tlcp_server,
      tongsuo_ssl_method_get_tlcp_client,
      tongsuo_ssl_ctx_use_sign_crt_pem_file,
      tongsuo_ssl_ctx_use_sign_key_pem_file,
      tongsuo_ssl_ctx_use_enc_crt_pem_file,
      tongsuo_ssl_ctx_use_enc_key_pem_file,
  };
}
