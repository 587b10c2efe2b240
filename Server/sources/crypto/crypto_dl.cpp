// Opening the crypto library pair, detecting its kind and version, binding
// entry points by name, filling the provider tables, and closing it all.
#include "crypto/crypto.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/strfmt.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"
#include "frame/logfile.h"

void *handle_crypto = nullptr;
void *handle_ssl = nullptr;
uint64_t link_openssl_ver = 0;
uint64_t link_tongsuo_ver = 0;
char crypto_lib_ver[64] = {0};

ZpDlRec zp_dl_openssl = {};
ZpDlRec zp_dl_tongsuo = {};
zp_crypto_alg_st zp_alg = {};
zp_crypto_ssl_st zp_ssl = {};

namespace {

enum DlGroup { A, B, D, E, Ef, F, G, H, Ic, Is };

struct DlDesc {
  const char *name;
  DlGroup group;
};

const DlDesc dl_desc_tab[DLF_COUNT] = {
#define ZP_DL(name, group) {#name, group},
#include "crypto/dl_names.inc"
#undef ZP_DL
};

const CryptoLibPair lib_pair_tab[] = {
    {"libcrypto.so.1.1", "libssl.so.1.1"},
    {"libcrypto.so.3", "libssl.so.3"},
    {"libcrypto.so.1.0.0", "libssl.so.1.0.0"},
    {"libcrypto.so", "libssl.so"},
};

const char *const INCOMPLETE_MSG =
    "Failed to load some encryption functions. Check EVENT.LOG for more information.\r\n";

void start_event(const char *fmt, const char *arg) { reg_sys_event("SYS_START", "SYSTEM", "", fmt, arg); }

void *lookup(void *handle, const char *name) { return handle ? dlsym(handle, name) : nullptr; }

// Resolves every name of a group into a record from one library.
void bind_group(ZpDlRec *rec, void *handle, DlGroup g, ZpDlFunc skip = DLF_COUNT) {
  for (int i = 0; i < DLF_COUNT; i++) {
    if (dl_desc_tab[i].group != g || i == skip) continue;
    rec->fn[i] = lookup(handle, dl_desc_tab[i].name);
  }
}

// A name that must be present: its absence stops the start with 1434.
void bind_required(ZpDlRec *rec, ZpDlFunc place, const char *name) {
  rec->fn[place] = lookup(handle_crypto, name);
  if (!rec->fn[place]) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
}

void bind_required_ssl(ZpDlRec *rec, ZpDlFunc place, const char *name) {
  rec->fn[place] = lookup(handle_ssl, name);
  if (!rec->fn[place]) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
}

typedef unsigned long (*fn_version)();

// Release 3 renamed EVP_CIPHER_CTX_block_size (the old name is a macro
// there): the new name fills its place.
void bind_renamed_block_size(ZpDlRec *rec) {
  if (!rec->fn[DLF_EVP_CIPHER_CTX_block_size])
    rec->fn[DLF_EVP_CIPHER_CTX_block_size] = lookup(handle_crypto, "EVP_CIPHER_CTX_get_block_size");
}

}  // namespace

const char *dl_func_name(ZpDlFunc f) { return (unsigned)f < DLF_COUNT ? dl_desc_tab[f].name : "?"; }

void dl_require(const ZpDlRec *rec, std::initializer_list<ZpDlFunc> funcs) {
  for (ZpDlFunc f : funcs) {
    if (!rec->fn[f]) {
      char text[128];
      zp_snprintf(text, sizeof text, "Not found function: %s", dl_func_name(f));
      zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, text);
    }
  }
}

void load_dl_func_from(const CryptoLibPair *pairs, int n) {
  drop_fetched_algs();  // the records are bound anew
  void *hc = nullptr, *hs = nullptr;
  for (int i = 0; i < n && !hs; i++) {
    hc = dlopen(pairs[i].crypto, RTLD_LAZY);
    if (!hc) {
      start_event("%s not found", pairs[i].crypto);
      continue;
    }
    start_event("%s has been found", pairs[i].crypto);
    hs = dlopen(pairs[i].ssl, RTLD_LAZY);
    if (hs) {
      start_event("%s has been found", pairs[i].ssl);
    } else {
      start_event("%s not found", pairs[i].ssl);
      dlclose(hc);
      hc = nullptr;
    }
  }
  if (!hs) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, "Load openssl lib failed");
  handle_crypto = hc;
  handle_ssl = hs;

  auto ver_fn = reinterpret_cast<fn_version>(lookup(hc, "OpenSSL_version_num"));
  if (!ver_fn) ver_fn = reinterpret_cast<fn_version>(lookup(hc, "SSLeay"));
  if (!ver_fn) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, "Get openssl version failed");
  auto ts_fn = reinterpret_cast<fn_version>(lookup(hc, "BabaSSL_version_num"));
  if (!ts_fn) ts_fn = reinterpret_cast<fn_version>(lookup(hc, "Tongsuo_version_num"));
  link_openssl_ver = ver_fn();
  link_tongsuo_ver = ts_fn ? ts_fn() : 0;

  uint64_t v = link_tongsuo_ver ? link_tongsuo_ver : link_openssl_ver;
  const char *kind = link_tongsuo_ver ? "Tongsuo" : "OpenSSL";
  unsigned ma = crypto_ver_major(v), mi = crypto_ver_minor(v), fx = crypto_ver_fix(v);
  std::printf("Load %s library, version number: %u.%u.%u\r\n", kind, ma, mi, fx);
  std::fflush(stdout);
  char text[96];
  zp_snprintf(text, sizeof text, "Load %s library, version %u.%u.%u", kind, ma, mi, fx);
  start_event("%s", text);
  zp_snprintf(crypto_lib_ver, sizeof crypto_lib_ver, "%s %u.%u.%u", kind, ma, mi, fx);
  if (link_tongsuo_ver)
    load_dl_tongsuo();
  else
    load_dl_openssl();
}

void load_dl_func() { load_dl_func_from(lib_pair_tab, (int)(sizeof lib_pair_tab / sizeof lib_pair_tab[0])); }

void load_dl_openssl() {
  ZpDlRec *r = &zp_dl_openssl;
  const uint64_t v = link_openssl_ver;
  bool incomplete = false;
  bind_group(r, handle_crypto, A);
  bind_renamed_block_size(r);
  if (v < 0x10100000) {
    bind_required(r, DLF_EVP_MD_CTX_new, "EVP_MD_CTX_create");
    bind_required(r, DLF_EVP_MD_CTX_free, "EVP_MD_CTX_destroy");
  } else {
    bind_group(r, handle_crypto, B);
  }
  if (v >= 0x10100000 && v <= 0x2fffffff) bind_group(r, handle_crypto, D);
  if (v > 0x2fffffff) {
    for (int i = 0; i < DLF_COUNT; i++) {
      if (dl_desc_tab[i].group != E) continue;
      r->fn[i] = lookup(handle_crypto, dl_desc_tab[i].name);
      if (!r->fn[i]) {
        start_event("Load function %s failed", dl_desc_tab[i].name);
        incomplete = true;
      }
    }
    bind_group(r, handle_crypto, Ef);  // optional: the slots skip a missing one
  }
  bind_group(r, handle_ssl, F);
  if (v < 0x10100000) {
    bind_required_ssl(r, DLF_TLS_server_method, "SSLv23_server_method");
    bind_required_ssl(r, DLF_TLS_client_method, "SSLv23_client_method");
    r->fn[DLF_SSL_library_init] = lookup(handle_ssl, "SSL_library_init");
    if (!r->fn[DLF_SSL_library_init]) {
      start_event("Load function %s failed", "SSL_library_init");
      std::fputs(INCOMPLETE_MSG, stdout);  // at once; group E is never bound below release 3
    }
  } else {
    bind_group(r, handle_ssl, H);
  }
  if (incomplete) std::fputs(INCOMPLETE_MSG, stdout);
  std::fflush(stdout);
}

void load_dl_tongsuo() {
  ZpDlRec *r = &zp_dl_tongsuo;
  bind_group(r, handle_crypto, A);
  bind_renamed_block_size(r);
  bind_group(r, handle_crypto, B, DLF_EC_POINT_point2oct);
  bind_group(r, handle_crypto, D);
  bind_group(r, handle_ssl, F);
  bind_group(r, handle_ssl, H);
  bind_group(r, handle_crypto, Ic);
  bind_group(r, handle_ssl, Is);
  if (link_tongsuo_ver > 0x803fffff) {
    r->fn[DLF_OSSL_PROVIDER_load] = lookup(handle_crypto, "OSSL_PROVIDER_load");
    if (!r->fn[DLF_OSSL_PROVIDER_load]) {
      start_event("Load function %s failed", "OSSL_PROVIDER_load");
      std::fputs(INCOMPLETE_MSG, stdout);
      std::fflush(stdout);
    }
  }
}

void load_crypto_alg() {
  if (link_tongsuo_ver)
    load_crypto_alg_tongsuo(&zp_alg);
  else
    load_crypto_alg_openssl(&zp_alg);
}

void load_crypto_ssl() {
  if (link_tongsuo_ver)
    load_crypto_ssl_tongsuo(&zp_ssl);
  else
    load_crypto_ssl_openssl(&zp_ssl);
}

// The loaded providers stay active for the life of the process; their
// handles are held here so that they remain reachable.
static void *ossl_providers[2];

// At exit, before the library's own clean-up (registered earlier, so run
// later), the providers this process loaded are unloaded: the library's
// clean-up does not free a provider that still holds the reference its
// load handed out, nor what the provider allocated for itself.
static void unload_ossl_providers() {
  drop_fetched_algs();  // a fetched algorithm holds its provider
  using unload_fn = int (*)(void *);
  auto unload = handle_crypto ? reinterpret_cast<unload_fn>(dlsym(handle_crypto, "OSSL_PROVIDER_unload")) : nullptr;
  for (void *&p : ossl_providers) {
    if (p != nullptr && unload != nullptr) unload(p);
    p = nullptr;
  }
}

// Loads the legacy and default providers. A second start in one process
// (a test's set-up after another's) gives back the handles of the first
// before it takes new ones; libcrypto stays mapped once loaded, so the old
// handles are still valid here.
void init_ossl_provider() {
  if (!zp_alg.provider_load) return;
  if (ossl_providers[0] != nullptr || ossl_providers[1] != nullptr) unload_ossl_providers();
  ossl_providers[0] = zp_alg.provider_load(nullptr, "legacy");
  ossl_providers[1] = zp_alg.provider_load(nullptr, "default");
  static bool registered = false;
  if (!registered && (ossl_providers[0] != nullptr || ossl_providers[1] != nullptr)) {
    registered = true;
    std::atexit(unload_ossl_providers);
  }
}

void unload_dl_func() {
  drop_fetched_algs();
  if (handle_crypto) dlclose(handle_crypto);
  if (handle_ssl) dlclose(handle_ssl);
  handle_crypto = nullptr;
  handle_ssl = nullptr;
}
