// The process-wide TLS and TLCP server contexts, built at start-up from the
// certificate and key files under BIN/tls and BIN/tlcp of the work directory
// through the SSL slots of the crypto provider, and freed at shutdown.
#pragma once

extern void *tls_ctx;   // null when it could not be made
extern void *tlcp_ctx;  // null when it could not be made or TLCP is unavailable

extern const char *g_tls_ca_crt;
extern const char *g_tls_ca_crl;
extern const char *g_tls_crt;
extern const char *g_tls_key;
extern const char *g_tlcp_ca_crt;
extern const char *g_tlcp_ca_crl;
extern const char *g_tlcp_sign_crt;
extern const char *g_tlcp_sign_key;
extern const char *g_tlcp_enc_crt;
extern const char *g_tlcp_enc_key;

// Build the contexts; every refusal is a start-up event. An entry point
// missing from the library raises 1434 (not caught here).
void init_tls_env();
void init_tlcp_env();
// Free a context when it exists.
void free_tls_env();
void free_tlcp_env();
