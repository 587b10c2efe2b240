// Building and freeing the TLS and TLCP server contexts.
//
// Every refusal of a file or setting is recorded in EVENT.LOG and the
// start-up goes on, with one exception: with mutual authentication on, a
// revocation list that cannot be loaded or enforced leaves the context
// unbuilt, so that revoked client certificates are never accepted.
#include "crypto/tls_env.h"

#include "crypto/crypto.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"

void *tls_ctx = nullptr;
void *tlcp_ctx = nullptr;

const char *g_tls_ca_crt = "BIN/tls/cacert.pem";
const char *g_tls_ca_crl = "BIN/tls/crl.pem";
const char *g_tls_crt = "BIN/tls/database.crt";
const char *g_tls_key = "BIN/tls/database.key";
const char *g_tlcp_ca_crt = "BIN/tlcp/cacert.pem";
const char *g_tlcp_ca_crl = "BIN/tlcp/crl.pem";
const char *g_tlcp_sign_crt = "BIN/tlcp/database-sign.crt";
const char *g_tlcp_sign_key = "BIN/tlcp/database-sign.key";
const char *g_tlcp_enc_crt = "BIN/tlcp/database-enc.crt";
const char *g_tlcp_enc_key = "BIN/tlcp/database-enc.key";

namespace {

const char *const PROTO_TLS = "SSL/TLS";
const char *const PROTO_TLCP = "TLCP";

void tls_event(const char *fmt, const char *proto, const char *file = nullptr) {
  reg_sys_event("SYS_START", "SYSTEM", "", fmt, proto, file);
}

// CA chain and revocation list of a context. False when the context must
// not be used: mutual authentication is on and the revocation list could
// not be put in force.
bool load_ca_files(void *ctx, const char *proto, const char *ca_crt, const char *ca_crl) {
  if (zp_ssl.ssl_ctx_load_ca_crt_pem_file(ctx, ca_crt) != 0)
    tls_event("Load %s protocol CA certificate chian file(%s) failed", proto, ca_crt);
  if (zp_ssl.ssl_ctx_load_ca_crl_pem_file(ctx, ca_crl) != 0) {
    tls_event("Load %s protocol CA certificate revocation list chain file(%s) failed", proto, ca_crl);
    return !mtls_enable;
  }
  if (zp_ssl.ssl_ctx_enable_crl_check(ctx) != 0) {
    tls_event("Enable %s protocol CA certificate revocation list check failed", proto);
    return !mtls_enable;
  }
  return true;
}

void use_file(int (*slot)(void *, const char *), void *ctx, const char *fmt, const char *proto, const char *file) {
  if (slot(ctx, file) != 0) tls_event(fmt, proto, file);
}

void enable_peer_verify(void *ctx, const char *proto) {
  if (mtls_enable && zp_ssl.ssl_ctx_enable_peer_verify(ctx) != 0)
    tls_event("Enable %s protocol peer certificate verify failed", proto);
}

// Drops a context that must not serve connections.
void fail_closed(void **ctx, const char *proto) {
  zp_ssl.ssl_ctx_free(*ctx);
  *ctx = nullptr;
  tls_event("Init %s protocol context failed", proto);
}

}  // namespace

void init_tls_env() {
  if (!zp_ssl.err_str_get) {  // no provider: nothing to build with
    tls_event("Init %s protocol context failed", PROTO_TLS);
    return;
  }
  zp_ssl.ssl_init();
  const void *method = zp_ssl.ssl_method_get_tls_server();
  tls_ctx = zp_ssl.ssl_ctx_new(method);
  if (!tls_ctx) {
    tls_event("Init %s protocol context failed", PROTO_TLS);
    return;
  }
  if (!load_ca_files(tls_ctx, PROTO_TLS, g_tls_ca_crt, g_tls_ca_crl)) {
    fail_closed(&tls_ctx, PROTO_TLS);
    return;
  }
  use_file(zp_ssl.ssl_ctx_use_crt_pem_file, tls_ctx, "Load %s protocol database certificate file(%s) failed",
           PROTO_TLS, g_tls_crt);
  use_file(zp_ssl.ssl_ctx_use_key_pem_file, tls_ctx, "Load %s protocol database key file(%s) failed", PROTO_TLS,
           g_tls_key);
  enable_peer_verify(tls_ctx, PROTO_TLS);
}

void init_tlcp_env() {
  if (link_tongsuo_ver == 0) {
    tls_event("Init %s protocol context skipped", PROTO_TLCP);
    return;
  }
  if (!zp_ssl.err_str_get) {
    tls_event("Init %s protocol environment failed", PROTO_TLCP);
    return;
  }
  const void *method = zp_ssl.ssl_method_get_tlcp_server();
  tlcp_ctx = zp_ssl.ssl_ctx_new(method);
  if (!tlcp_ctx) {
    tls_event("Init %s protocol environment failed", PROTO_TLCP);
    return;
  }
  if (!load_ca_files(tlcp_ctx, PROTO_TLCP, g_tlcp_ca_crt, g_tlcp_ca_crl)) {
    fail_closed(&tlcp_ctx, PROTO_TLCP);
    return;
  }
  use_file(zp_ssl.ssl_ctx_use_sign_crt_pem_file, tlcp_ctx, "Load %s protocol database certificate file(%s) failed",
           PROTO_TLCP, g_tlcp_sign_crt);
  use_file(zp_ssl.ssl_ctx_use_sign_key_pem_file, tlcp_ctx, "Load %s protocol database key file(%s) failed",
           PROTO_TLCP, g_tlcp_sign_key);
  use_file(zp_ssl.ssl_ctx_use_enc_crt_pem_file, tlcp_ctx, "Load %s protocol database certificate file(%s) failed",
           PROTO_TLCP, g_tlcp_enc_crt);
  use_file(zp_ssl.ssl_ctx_use_enc_key_pem_file, tlcp_ctx, "Load %s protocol database key file(%s) failed",
           PROTO_TLCP, g_tlcp_enc_key);
  enable_peer_verify(tlcp_ctx, PROTO_TLCP);
}

void free_tls_env() {
  if (tls_ctx) zp_ssl.ssl_ctx_free(tls_ctx);
  tls_ctx = nullptr;
}

void free_tlcp_env() {
  if (tlcp_ctx) zp_ssl.ssl_ctx_free(tlcp_ctx);
  tlcp_ctx = nullptr;
}
