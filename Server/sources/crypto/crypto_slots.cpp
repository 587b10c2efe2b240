// Slot bodies shared by the OpenSSL and Tongsuo implementation sets. Each
// takes the binding record of its set, tests every entry point it calls
// before doing anything, and maps library success to 0 and failure to the
// family's number (1431 random bytes, 1432 algorithms, 1433 SSL).
#include <climits>
#include <cstring>

#include "charset/strfmt.h"
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"

namespace {

enum : int {
  SSL_FILETYPE_PEM = 1,
  VERIFY_NONE = 0,
  VERIFY_PEER_REQUIRED = 3,  // verify the peer, fail when it sends no certificate
};
const unsigned long CRL_CHECK_FLAGS = 0xc;  // CRL check for the peer and the whole chain
const uint64_t INIT_SSL_FLAGS = 0x22014c;
const uint64_t INIT_CRYPTO_FLAGS = 0x2010e;

int code_of(bool ok, int family) { return ok ? 0 : family; }

int clamp_len(uint64_t len) { return len > (uint64_t)INT_MAX ? INT_MAX : (int)len; }

}  // namespace

void slot_err_str_get(const ZpDlRec *r, uint32_t code, char *buf, uint64_t len) {
  dl_require(r, {DLF_ERR_get_error, DLF_ERR_error_string_n});
  char lib_text[2048];
  std::memset(lib_text, 0, sizeof lib_text);
  unsigned long e = DLFN(r, ERR_get_error, fn_ERR_get_error)();
  DLFN(r, ERR_error_string_n, fn_ERR_error_string_n)(e, lib_text, sizeof lib_text);
  if (!buf || len == 0) return;
  const ErrInfo *row = (code >= ERR_CRYPTO_COM_IMPL_ERROR && code <= ERR_CRYPTO_SSL_IMPL_ERROR) ? err_row((int)code)
                                                                                                  : nullptr;
  if (row && row->msg)
    zp_snprintf(buf, len, row->msg, lib_text);
  else
    zp_snprintf(buf, len, "Invalid Crypto ERROR number: %d", (int)code);
}

int slot_random_bytes(const ZpDlRec *r, uint64_t count, uint8_t *out) {
  dl_require(r, {DLF_RAND_bytes});
  if (count > (uint64_t)INT_MAX || (!out && count)) return ERR_CRYPTO_COM_IMPL_ERROR;
  return code_of(DLFN(r, RAND_bytes, fn_RAND_bytes)(out, (int)count) == 1, ERR_CRYPTO_COM_IMPL_ERROR);
}

int slot_alg_init(const ZpDlRec *r) {
  dl_require(r, {DLF_OPENSSL_init_crypto});
  return code_of(DLFN(r, OPENSSL_init_crypto, fn_OPENSSL_init_crypto)(INIT_CRYPTO_FLAGS, nullptr) == 1,
                 ERR_CRYPTO_ALG_IMPL_ERROR);
}

int slot_ssl_init_11(const ZpDlRec *r) {
  dl_require(r, {DLF_OPENSSL_init_ssl});
  return code_of(DLFN(r, OPENSSL_init_ssl, fn_OPENSSL_init_ssl)(INIT_SSL_FLAGS, nullptr) == 1,
                 ERR_CRYPTO_SSL_IMPL_ERROR);
}

void *slot_ssl_ctx_new(const ZpDlRec *r, const void *method) {
  dl_require(r, {DLF_SSL_CTX_new, DLF_SSL_CTX_set_verify});
  void *ctx = DLFN(r, SSL_CTX_new, fn_SSL_CTX_new)(method);
  if (ctx) DLFN(r, SSL_CTX_set_verify, fn_SSL_CTX_set_verify)(ctx, VERIFY_NONE, nullptr);
  return ctx;
}

void slot_ssl_ctx_free(const ZpDlRec *r, void *ctx) {
  dl_require(r, {DLF_SSL_CTX_free});
  DLFN(r, SSL_CTX_free, fn_SSL_CTX_free)(ctx);
}

int slot_ssl_ctx_load_verify(const ZpDlRec *r, void *ctx, const char *path) {
  dl_require(r, {DLF_SSL_CTX_load_verify_locations});
  if (!ctx || !path) return ERR_CRYPTO_SSL_IMPL_ERROR;
  return code_of(DLFN(r, SSL_CTX_load_verify_locations, fn_SSL_CTX_load_verify_locations)(ctx, path, nullptr) == 1,
                 ERR_CRYPTO_SSL_IMPL_ERROR);
}

int slot_ssl_ctx_enable_crl_check(const ZpDlRec *r, void *ctx) {
  dl_require(r, {DLF_X509_VERIFY_PARAM_new, DLF_X509_VERIFY_PARAM_set_flags, DLF_SSL_CTX_set1_param,
                 DLF_X509_VERIFY_PARAM_free});
  if (!ctx) return ERR_CRYPTO_SSL_IMPL_ERROR;
  void *param = DLFN(r, X509_VERIFY_PARAM_new, fn_X509_VERIFY_PARAM_new)();
  if (!param) return ERR_CRYPTO_SSL_IMPL_ERROR;
  bool ok = DLFN(r, X509_VERIFY_PARAM_set_flags, fn_X509_VERIFY_PARAM_set_flags)(param, CRL_CHECK_FLAGS) == 1 &&
            DLFN(r, SSL_CTX_set1_param, fn_SSL_CTX_set1_param)(ctx, param) == 1;
  DLFN(r, X509_VERIFY_PARAM_free, fn_X509_VERIFY_PARAM_free)(param);
  return code_of(ok, ERR_CRYPTO_SSL_IMPL_ERROR);
}

int slot_ssl_ctx_enable_peer_verify(const ZpDlRec *r, void *ctx) {
  dl_require(r, {DLF_SSL_CTX_set_verify});
  if (ctx) DLFN(r, SSL_CTX_set_verify, fn_SSL_CTX_set_verify)(ctx, VERIFY_PEER_REQUIRED, nullptr);
  return 0;
}

void *slot_ssl_new(const ZpDlRec *r, void *ctx) {
  dl_require(r, {DLF_SSL_new});
  return ctx ? DLFN(r, SSL_new, fn_SSL_new)(ctx) : nullptr;
}

void slot_ssl_free(const ZpDlRec *r, void *ssl) {
  dl_require(r, {DLF_SSL_free});
  DLFN(r, SSL_free, fn_SSL_free)(ssl);
}

int slot_ssl_set_fd(const ZpDlRec *r, void *ssl, int32_t fd) {
  dl_require(r, {DLF_SSL_set_fd});
  if (!ssl) return ERR_CRYPTO_SSL_IMPL_ERROR;
  return code_of(DLFN(r, SSL_set_fd, fn_SSL_set_fd)(ssl, fd) == 1, ERR_CRYPTO_SSL_IMPL_ERROR);
}

int slot_ssl_accept(const ZpDlRec *r, void *ssl) {
  dl_require(r, {DLF_SSL_accept});
  if (!ssl) return ERR_CRYPTO_SSL_IMPL_ERROR;
  return code_of(DLFN(r, SSL_accept, fn_SSL_handshake)(ssl) == 1, ERR_CRYPTO_SSL_IMPL_ERROR);
}

int slot_ssl_connect(const ZpDlRec *r, void *ssl) {
  dl_require(r, {DLF_SSL_connect});
  if (!ssl) return ERR_CRYPTO_SSL_IMPL_ERROR;
  return code_of(DLFN(r, SSL_connect, fn_SSL_handshake)(ssl) == 1, ERR_CRYPTO_SSL_IMPL_ERROR);
}

int64_t slot_ssl_read(const ZpDlRec *r, void *ssl, void *buf, uint64_t len) {
  dl_require(r, {DLF_SSL_read});
  if (!ssl) return -1;
  return DLFN(r, SSL_read, fn_SSL_read)(ssl, buf, clamp_len(len));
}

int64_t slot_ssl_write(const ZpDlRec *r, void *ssl, const void *buf, uint64_t len) {
  dl_require(r, {DLF_SSL_write});
  if (!ssl) return -1;
  return DLFN(r, SSL_write, fn_SSL_write)(ssl, buf, clamp_len(len));
}

const char *slot_get_current_cipher_name(const ZpDlRec *r, void *ssl) {
  dl_require(r, {DLF_SSL_get_current_cipher, DLF_SSL_CIPHER_get_name});
  if (!ssl) return nullptr;
  const void *c = DLFN(r, SSL_get_current_cipher, fn_SSL_get_current_cipher)(ssl);
  return c ? DLFN(r, SSL_CIPHER_get_name, fn_SSL_CIPHER_get_name)(c) : nullptr;
}

const void *slot_method(const ZpDlRec *r, ZpDlFunc f) {
  dl_require(r, {f});
  return reinterpret_cast<fn_method>(r->fn[f])();
}

int slot_ssl_ctx_use_file(const ZpDlRec *r, ZpDlFunc f, void *ctx, const char *path) {
  dl_require(r, {f});
  if (!ctx || !path) return ERR_CRYPTO_SSL_IMPL_ERROR;
  return code_of(reinterpret_cast<fn_SSL_CTX_use_file>(r->fn[f])(ctx, path, SSL_FILETYPE_PEM) == 1,
                 ERR_CRYPTO_SSL_IMPL_ERROR);
}

namespace {
const ZpDlRec *active_rec() { return link_tongsuo_ver ? &zp_dl_tongsuo : &zp_dl_openssl; }
}  // namespace

void zp_ssl_clear_errors() {
  const ZpDlRec *r = active_rec();
  if (r->fn[DLF_ERR_clear_error]) DLFN(r, ERR_clear_error, fn_ERR_clear_error)();
}

int zp_ssl_io_error(void *ssl, int64_t ret) {
  const ZpDlRec *r = active_rec();
  if (!ssl || !r->fn[DLF_SSL_get_error]) return -1;
  return DLFN(r, SSL_get_error, fn_SSL_get_error)(ssl, (int)ret);
}

int zp_ssl_pending(void *ssl) {
  const ZpDlRec *r = active_rec();
  if (!ssl || !r->fn[DLF_SSL_pending]) return 0;
  int n = DLFN(r, SSL_pending, fn_SSL_pending)(ssl);
  return n > 0 ? n : 0;
}
