// The OpenSSL implementation set of the provider tables: every slot reads
// only the OpenSSL binding record. The SM and cipher slots of the algorithm
// table are added with the modules that implement them; until then their
// places stay null.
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

}  // namespace

void load_crypto_alg_openssl(zp_crypto_alg_st *tab) {
  tab->err_str_get = openssl_err_str_get;
  tab->random_bytes = openssl_random_bytes;
  tab->alg_init = openssl_alg_init;
  tab->provider_load = openssl_provider_load;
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
