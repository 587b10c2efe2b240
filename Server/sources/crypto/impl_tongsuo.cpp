// The Tongsuo implementation set of the provider tables: every slot reads
// only the Tongsuo binding record. Tongsuo adds TLCP (separate signing and
// encryption certificates). The SM and cipher slots of the algorithm table
// are added with the modules that implement them; until then their places
// stay null (md5 and md4 stay null in this set for good).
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

}  // namespace

void load_crypto_alg_tongsuo(zp_crypto_alg_st *tab) {
  tab->err_str_get = tongsuo_err_str_get;
  tab->random_bytes = tongsuo_random_bytes;
  tab->alg_init = tongsuo_alg_init;
  tab->provider_load = tongsuo_provider_load;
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
