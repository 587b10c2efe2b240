// Slot bodies shared by the OpenSSL and Tongsuo implementation sets. Each
// takes the binding record of its set, tests every entry point it calls
// before doing anything, and maps library success to 0 and failure to the
// family's number (1431 random bytes, 1432 algorithms, 1433 SSL).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "charset/strfmt.h"
#include "crypto/cipher_pad.h"
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"
#include "frame/memctx.h"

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

// ---- digests, HMAC and the DES, AES and RC4 ciphers -----------------------------

// ---- algorithms fetched once -------------------------------------------------------
//
// Release 3 looks an algorithm up in its provider store (under the store's
// locks) each time a legacy object such as EVP_sha256() initialises a
// context, and each time one is fetched by name. The digest and cipher
// slots fetch each algorithm once, at its first use, and keep it until
// drop_fetched_algs; a library without the fetching names (before release
// 3, or a fetch that fails, say before the legacy provider is loaded) goes
// the old way for that call. The digest slots also keep one context per
// thread: an explicitly fetched digest keeps the provider's own context
// from one initialisation to the next. Cipher contexts are not kept, as
// they would hold the last key's schedule between calls.

namespace {
namespace fetched {

constexpr int kDigests = 8;  // by digest kind, 1 to 7

const char *const digest_name[kDigests] = {nullptr, "MD4", "MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};

// By cipher row and chain mode (CBC, CFB, ECB, OFB), as cipher_tab below.
const char *const cipher_name[6][4] = {
    {"DES-CBC", "DES-CFB", "DES-ECB", "DES-OFB"},
    {"DES-EDE-CBC", "DES-EDE-CFB", "DES-EDE", "DES-EDE-OFB"},
    {"DES-EDE3-CBC", "DES-EDE3-CFB", "DES-EDE3", "DES-EDE3-OFB"},
    {"AES-128-CBC", "AES-128-CFB", "AES-128-ECB", "AES-128-OFB"},
    {"AES-192-CBC", "AES-192-CFB", "AES-192-ECB", "AES-192-OFB"},
    {"AES-256-CBC", "AES-256-CFB", "AES-256-ECB", "AES-256-OFB"},
};

// What one binding record fetched, with the entry points that free it (a
// record may be bound again before its objects are dropped).
struct Cache {
  std::atomic<void *> md[kDigests] = {};
  std::atomic<void *> cipher[6][4] = {};
  fn_EVP_MD_free md_free = nullptr;
  fn_EVP_CIPHER_free cipher_free = nullptr;
};

// A thread's digest context and the entry point that frees it; listed so
// that drop_fetched_algs frees every thread's context.
struct ThreadCtx {
  void *ctx = nullptr;
  const ZpDlRec *rec = nullptr;
  fn_EVP_MD_CTX_free ctx_free = nullptr;
  ThreadCtx *prev = nullptr, *next = nullptr;
  bool listed = false;
  ~ThreadCtx();
};

std::mutex mu;  // guards the fetches, the frees and the list of contexts
Cache caches[2];
ThreadCtx *thread_ctxs = nullptr;

Cache &cache_of(const ZpDlRec *r) { return caches[r == &zp_dl_tongsuo ? 1 : 0]; }

void unlist(ThreadCtx *t) {
  if (!t->listed) return;
  if (t->prev) t->prev->next = t->next;
  else thread_ctxs = t->next;
  if (t->next) t->next->prev = t->prev;
  t->prev = t->next = nullptr;
  t->listed = false;
}

ThreadCtx::~ThreadCtx() {
  std::lock_guard<std::mutex> g(mu);
  if (ctx != nullptr && ctx_free != nullptr) ctx_free(ctx);
  ctx = nullptr;
  unlist(this);
}

// The digest of a kind fetched from r's library; null when r cannot fetch
// or the fetch fails (nothing is kept then).
void *digest(const ZpDlRec *r, int32_t kind) {
  if (kind < 1 || kind >= kDigests) return nullptr;
  Cache &c = cache_of(r);
  if (void *md = c.md[kind].load(std::memory_order_acquire)) return md;
  if (r->fn[DLF_EVP_MD_fetch] == nullptr || r->fn[DLF_EVP_MD_free] == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(mu);
  if (void *md = c.md[kind].load(std::memory_order_relaxed)) return md;
  void *md = DLFN(r, EVP_MD_fetch, fn_EVP_MD_fetch)(nullptr, digest_name[kind], nullptr);
  if (md == nullptr) return nullptr;
  c.md_free = DLFN(r, EVP_MD_free, fn_EVP_MD_free);
  c.md[kind].store(md, std::memory_order_release);
  return md;
}

// The cipher of a row and chain index fetched once, as digest.
void *cipher(const ZpDlRec *r, CipherRow row, int ci) {
  Cache &c = cache_of(r);
  if (void *x = c.cipher[row][ci].load(std::memory_order_acquire)) return x;
  if (r->fn[DLF_EVP_CIPHER_fetch] == nullptr || r->fn[DLF_EVP_CIPHER_free] == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(mu);
  if (void *x = c.cipher[row][ci].load(std::memory_order_relaxed)) return x;
  void *x = DLFN(r, EVP_CIPHER_fetch, fn_EVP_CIPHER_fetch)(nullptr, cipher_name[row][ci], nullptr);
  if (x == nullptr) return nullptr;
  c.cipher_free = DLFN(r, EVP_CIPHER_free, fn_EVP_CIPHER_free);
  c.cipher[row][ci].store(x, std::memory_order_release);
  return x;
}

thread_local ThreadCtx tctx;

// The calling thread's digest context for r's library, made at its first
// use; null when the library cannot make one.
void *thread_md_ctx(const ZpDlRec *r) {
  ThreadCtx &t = tctx;
  if (t.ctx != nullptr && t.rec == r) return t.ctx;
  std::lock_guard<std::mutex> g(mu);
  if (t.ctx != nullptr && t.ctx_free != nullptr) t.ctx_free(t.ctx);
  t.ctx = DLFN(r, EVP_MD_CTX_new, fn_EVP_MD_CTX_new)();
  t.rec = r;
  t.ctx_free = DLFN(r, EVP_MD_CTX_free, fn_EVP_MD_CTX_free);
  if (!t.listed) {
    t.next = thread_ctxs;
    if (thread_ctxs) thread_ctxs->prev = &t;
    thread_ctxs = &t;
    t.listed = true;
  }
  return t.ctx;
}

// After a failed step the thread's context is made afresh at its next use.
void forget_thread_md_ctx() {
  ThreadCtx &t = tctx;
  std::lock_guard<std::mutex> g(mu);
  if (t.ctx != nullptr && t.ctx_free != nullptr) t.ctx_free(t.ctx);
  t.ctx = nullptr;
}

}  // namespace fetched
}  // namespace

void drop_fetched_algs() {
  std::lock_guard<std::mutex> g(fetched::mu);
  for (fetched::ThreadCtx *t = fetched::thread_ctxs; t != nullptr; t = t->next) {
    if (t->ctx != nullptr && t->ctx_free != nullptr) t->ctx_free(t->ctx);
    t->ctx = nullptr;
    t->rec = nullptr;
  }
  for (fetched::Cache &c : fetched::caches) {
    for (auto &m : c.md)
      if (void *x = m.exchange(nullptr)) c.md_free(x);
    for (auto &row : c.cipher)
      for (auto &e : row)
        if (void *x = e.exchange(nullptr)) c.cipher_free(x);
  }
}


namespace crypto_alg {

// The library's oldest queued error as text (zero-filled, 256 bytes).
void lib_error_text(const ZpDlRec *r, char *text) {
  std::memset(text, 0, 256);
  DLFN(r, ERR_error_string_n, fn_ERR_error_string_n)(DLFN(r, ERR_get_error, fn_ERR_get_error)(), text, 256);
}

ZpDlFunc digest_of(int32_t kind) {
  switch (kind) {
    case ZP_DIGEST_MD4: return DLF_EVP_md4;
    case ZP_DIGEST_MD5: return DLF_EVP_md5;
    case ZP_DIGEST_SHA1: return DLF_EVP_sha1;
    case ZP_DIGEST_SHA224: return DLF_EVP_sha224;
    case ZP_DIGEST_SHA256: return DLF_EVP_sha256;
    case ZP_DIGEST_SHA384: return DLF_EVP_sha384;
    case ZP_DIGEST_SHA512: return DLF_EVP_sha512;
    default: return DLF_COUNT;
  }
}

// The digest kind of a legacy digest entry; 0 for any other entry.
int32_t kind_of(ZpDlFunc md) {
  for (int32_t k = ZP_DIGEST_MD4; k <= ZP_DIGEST_SHA512; k++)
    if (digest_of(k) == md) return k;
  return 0;
}

// The library cipher of each initialisation slot by chain mode (CBC, CFB,
// ECB, OFB).
const ZpDlFunc cipher_tab[6][4] = {
    {DLF_EVP_des_cbc, DLF_EVP_des_cfb64, DLF_EVP_des_ecb, DLF_EVP_des_ofb},
    {DLF_EVP_des_ede_cbc, DLF_EVP_des_ede_cfb64, DLF_EVP_des_ede_ecb, DLF_EVP_des_ede_ofb},
    {DLF_EVP_des_ede3_cbc, DLF_EVP_des_ede3_cfb64, DLF_EVP_des_ede3_ecb, DLF_EVP_des_ede3_ofb},
    {DLF_EVP_aes_128_cbc, DLF_EVP_aes_128_cfb128, DLF_EVP_aes_128_ecb, DLF_EVP_aes_128_ofb},
    {DLF_EVP_aes_192_cbc, DLF_EVP_aes_192_cfb128, DLF_EVP_aes_192_ecb, DLF_EVP_aes_192_ofb},
    {DLF_EVP_aes_256_cbc, DLF_EVP_aes_256_cfb128, DLF_EVP_aes_256_ecb, DLF_EVP_aes_256_ofb},
};

// 0 to 3 for CBC, CFB, ECB and OFB; -1 for anything else.
int chain_index(int32_t chain_mode) {
  switch (chain_mode) {
    case ZP_CHAIN_CBC: return 0;
    case ZP_CHAIN_CFB: return 1;
    case ZP_CHAIN_ECB: return 2;
    case ZP_CHAIN_OFB: return 3;
    default: return -1;
  }
}

void require_row(const ZpDlRec *r, CipherRow row) {
  dl_require(r, {cipher_tab[row][0], cipher_tab[row][1], cipher_tab[row][2], cipher_tab[row][3]});
}

// A library cipher context freed on every way out of a scope.
struct CipherCtx {
  const ZpDlRec *r;
  void *ctx;
  CipherCtx(const ZpDlRec *rec, void *c) : r(rec), ctx(c) {}
  ~CipherCtx() {
    if (ctx) DLFN(r, EVP_CIPHER_CTX_free, fn_EVP_CIPHER_CTX_free)(ctx);
  }
  CipherCtx(const CipherCtx &) = delete;
  CipherCtx &operator=(const CipherCtx &) = delete;
};

// A block of the current memory context given back on every way out.
struct TempBuf {
  uint8_t *p;
  explicit TempBuf(size_t n) : p(static_cast<uint8_t *>(mc_alloc(curr_mem(), n))) {}
  ~TempBuf() { mc_free(p); }
  TempBuf(const TempBuf &) = delete;
  TempBuf &operator=(const TempBuf &) = delete;
};

// The context of a one-shot DES or AES call, made by the initialisation
// slot of the kind; 578 for a kind outside the family.
void *init_for_kind(const ZpDlRec *r, bool aes, int32_t kind, const uint8_t *key, const uint8_t *iv,
                    int32_t chain_mode, bool encrypt) {
  if (aes) {
    switch (kind) {
      case ZP_CIPHER_AES128: return slot_cipher_init(r, CROW_AES128, key, iv, chain_mode, encrypt);
      case ZP_CIPHER_AES192: return slot_cipher_init(r, CROW_AES192, key, iv, chain_mode, encrypt);
      case ZP_CIPHER_AES256: return slot_cipher_init(r, CROW_AES256, key, iv, chain_mode, encrypt);
      default: break;
    }
  } else {
    switch (kind) {
      case ZP_CIPHER_DES: return slot_cipher_init(r, CROW_DES, key, iv, chain_mode, encrypt);
      case ZP_CIPHER_DES3_2KEY: return slot_cipher_init(r, CROW_DES3_2KEY, key, iv, chain_mode, encrypt);
      case ZP_CIPHER_DES3: return slot_cipher_init(r, CROW_DES3, key, iv, chain_mode, encrypt);
      case ZP_CIPHER_PBE_MD5DES: return slot_pbe_md5des_init(r, key, iv, chain_mode, encrypt);
      default: break;
    }
  }
  zp_raise(ZP_ERROR, ERR_BAD_ARGS);
}

bool pads(int32_t chain_mode) { return chain_mode == ZP_CHAIN_CBC || chain_mode == ZP_CHAIN_ECB; }

}  // namespace crypto_alg

// One-shot digest: init, update and final over the thread's context and
// the digest fetched once (or, where the library cannot fetch, a context of
// the call's own and the library's legacy object); 1422 with the library's
// error text on the first failure.
uint8_t *slot_digest(const ZpDlRec *r, ZpDlFunc md, const uint8_t *data, uint64_t len, uint8_t *out) {
  dl_require(r, {DLF_EVP_MD_CTX_new, DLF_EVP_MD_CTX_free, DLF_EVP_DigestInit_ex, DLF_EVP_DigestUpdate,
                 DLF_EVP_DigestFinal_ex, DLF_ERR_get_error, DLF_ERR_error_string_n, md});
  if (!out || (!data && len)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  auto init = DLFN(r, EVP_DigestInit_ex, fn_EVP_DigestInit_ex);
  auto update = DLFN(r, EVP_DigestUpdate, fn_EVP_DigestUpdate);
  auto final = DLFN(r, EVP_DigestFinal_ex, fn_EVP_DigestFinal_ex);
  bool ok;
  void *fmd = fetched::digest(r, crypto_alg::kind_of(md));
  void *ctx = fmd != nullptr ? fetched::thread_md_ctx(r) : nullptr;
  if (ctx != nullptr) {
    ok = init(ctx, fmd, nullptr) > 0 && update(ctx, data ? data : out, len) > 0 && final(ctx, out, nullptr) > 0;
    if (!ok) fetched::forget_thread_md_ctx();
  } else {
    ctx = DLFN(r, EVP_MD_CTX_new, fn_EVP_MD_CTX_new)();
    ok = ctx && init(ctx, reinterpret_cast<fn_EVP_obj>(r->fn[md])(), nullptr) > 0 &&
         update(ctx, data ? data : out, len) > 0 && final(ctx, out, nullptr) > 0;
    if (ctx) DLFN(r, EVP_MD_CTX_free, fn_EVP_MD_CTX_free)(ctx);
  }
  if (!ok) {
    char text[256];
    crypto_alg::lib_error_text(r, text);
    zp_raise(ZP_ERROR, ERR_FUNC_OPENSSL_HASH, text);
  }
  return out;
}

uint8_t *slot_hash(const ZpDlRec *r, const uint8_t *data, uint64_t len, uint8_t *out, int32_t kind) {
  ZpDlFunc md = crypto_alg::digest_of(kind);
  if (md == DLF_COUNT) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  return slot_digest(r, md, data, len, out);
}

namespace {

// HMAC-MD5 and HMAC-SHA1 as two runs of the digest (RFC 2104): the
// library's one-shot HMAC() of release 3 fetches the MAC, makes a MAC
// context and fetches the digest again by name at every call (each fetch
// under the provider store's locks); here the digest fetched once serves
// both runs over the thread's context.
//
// Contract: the MAC of data under key with the fetched digest md (block 64
// bytes, as for MD5 and SHA-1) into out over ctx; false when the library
// fails a step (the caller then raises).
bool hmac_by_digest(const ZpDlRec *r, void *md, void *ctx, const uint8_t *key, size_t key_len, const uint8_t *data,
                    size_t len, uint8_t *out, unsigned int *out_len) {
  auto init = DLFN(r, EVP_DigestInit_ex, fn_EVP_DigestInit_ex);
  auto update = DLFN(r, EVP_DigestUpdate, fn_EVP_DigestUpdate);
  auto final = DLFN(r, EVP_DigestFinal_ex, fn_EVP_DigestFinal_ex);
  constexpr size_t kBlock = 64;
  uint8_t k[kBlock] = {0}, pad[kBlock], inner[64];
  unsigned int n = 0;
  bool ok = true;
  if (key_len > kBlock) {
    ok = init(ctx, md, nullptr) > 0 && update(ctx, key, key_len) > 0 && final(ctx, k, &n) > 0;
  } else if (key_len > 0) {
    std::memcpy(k, key, key_len);
  }
  for (size_t i = 0; i < kBlock; i++) pad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
  ok = ok && init(ctx, md, nullptr) > 0 && update(ctx, pad, kBlock) > 0 && (len == 0 || update(ctx, data, len) > 0) &&
       final(ctx, inner, &n) > 0;
  for (size_t i = 0; i < kBlock; i++) pad[i] = static_cast<uint8_t>(k[i] ^ 0x5c);
  ok = ok && init(ctx, md, nullptr) > 0 && update(ctx, pad, kBlock) > 0 && update(ctx, inner, n) > 0 &&
       final(ctx, out, out_len) > 0;
  explicit_bzero(k, sizeof k);
  explicit_bzero(pad, sizeof pad);
  explicit_bzero(inner, sizeof inner);
  return ok;
}

}  // namespace

uint8_t *slot_hmac(const ZpDlRec *r, const void *key, int32_t key_len, const uint8_t *data, uint64_t len,
                   uint8_t *out, uint32_t *out_len, int32_t kind) {
  dl_require(r, {DLF_HMAC, DLF_EVP_md5, DLF_EVP_sha1});
  ZpDlFunc md = kind == ZP_HMAC_MD5 ? DLF_EVP_md5 : kind == ZP_HMAC_SHA1 ? DLF_EVP_sha1 : DLF_COUNT;
  if (md == DLF_COUNT || !out || key_len < 0 || (!key && key_len) || (!data && len)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  unsigned int n = 0;
  static const uint8_t no_bytes[1] = {0};
  const bool by_digest = r->fn[DLF_EVP_MD_CTX_new] != nullptr && r->fn[DLF_EVP_MD_CTX_free] != nullptr &&
                         r->fn[DLF_EVP_DigestInit_ex] != nullptr && r->fn[DLF_EVP_DigestUpdate] != nullptr &&
                         r->fn[DLF_EVP_DigestFinal_ex] != nullptr;
  void *fmd = by_digest ? fetched::digest(r, kind == ZP_HMAC_MD5 ? ZP_DIGEST_MD5 : ZP_DIGEST_SHA1) : nullptr;
  if (void *ctx = fmd != nullptr ? fetched::thread_md_ctx(r) : nullptr) {
    if (!hmac_by_digest(r, fmd, ctx, static_cast<const uint8_t *>(key), static_cast<size_t>(key_len), data, len, out,
                        &n)) {
      fetched::forget_thread_md_ctx();
      char text[256];
      crypto_alg::lib_error_text(r, text);
      zp_raise(ZP_ERROR, ERR_FUNC_OPENSSL_HASH, text);
    }
    if (out_len) *out_len = n;
    return out;
  }
  uint8_t *res = DLFN(r, HMAC, fn_HMAC)(reinterpret_cast<fn_EVP_obj>(r->fn[md])(), key ? key : no_bytes, key_len,
                                        data ? data : no_bytes, len, out, &n);
  if (out_len) *out_len = n;
  return res;
}

// Contract: a null key or IV (the IV is required even in ECB, which does
// not read it), or a chain mode outside the four, raises 578; a context the
// library cannot make or initialise is freed and raises 1409.
void *slot_cipher_init(const ZpDlRec *r, CipherRow row, const uint8_t *key, const uint8_t *iv, int32_t chain_mode,
                       bool encrypt) {
  dl_require(r, {DLF_EVP_CIPHER_CTX_new, DLF_EVP_CIPHER_CTX_free, DLF_EVP_EncryptInit_ex, DLF_EVP_DecryptInit_ex});
  crypto_alg::require_row(r, row);
  const int ci = crypto_alg::chain_index(chain_mode);
  if (!key || !iv || ci < 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  crypto_alg::CipherCtx c(r, DLFN(r, EVP_CIPHER_CTX_new, fn_EVP_CIPHER_CTX_new)());
  if (!c.ctx) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  const void *cipher = fetched::cipher(r, row, ci);
  if (cipher == nullptr) cipher = reinterpret_cast<fn_EVP_obj>(r->fn[crypto_alg::cipher_tab[row][ci]])();
  auto init = encrypt ? DLFN(r, EVP_EncryptInit_ex, fn_EVP_CipherInit_ex) : DLFN(r, EVP_DecryptInit_ex, fn_EVP_CipherInit_ex);
  if (init(c.ctx, cipher, nullptr, key, iv) != 1) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  void *ctx = c.ctx;
  c.ctx = nullptr;
  return ctx;
}

// Contract: DES keyed from a password by PBKDF1 with MD5 (1000 rounds, an
// 8-byte salt). The password is read as a text of at most 24 bytes and
// always used as 24 bytes, zero-padded when shorter. Null password or salt
// raise 578; a library failure 1409.
void *slot_pbe_md5des_init(const ZpDlRec *r, const uint8_t *password, const uint8_t *salt8, int32_t chain_mode,
                           bool encrypt) {
  dl_require(r, {DLF_EVP_CIPHER_CTX_new, DLF_EVP_CIPHER_CTX_free, DLF_PKCS5_pbe_set, DLF_PKCS5_PBE_keyivgen,
                 DLF_EVP_md5, DLF_X509_ALGOR_free});
  crypto_alg::require_row(r, CROW_DES);
  const int ci = crypto_alg::chain_index(chain_mode);
  if (!password || !salt8 || ci < 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int kPbeMd5Des = 10, kRounds = 1000, kPassLen = 24;
  void *algor = DLFN(r, PKCS5_pbe_set, fn_PKCS5_pbe_set)(kPbeMd5Des, kRounds, salt8, 8);
  if (!algor) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  char pass[kPassLen] = {0};
  const char *pw = reinterpret_cast<const char *>(password);
  std::memcpy(pass, pw, strnlen(pw, kPassLen));
  void *ctx = DLFN(r, EVP_CIPHER_CTX_new, fn_EVP_CIPHER_CTX_new)();
  int rc = 0;
  if (ctx) {
    // The parameters are the second member of the algorithm record.
    void *param = static_cast<void **>(algor)[1];
    const void *cipher = reinterpret_cast<fn_EVP_obj>(r->fn[crypto_alg::cipher_tab[CROW_DES][ci]])();
    rc = DLFN(r, PKCS5_PBE_keyivgen, fn_PKCS5_PBE_keyivgen)(ctx, pass, kPassLen, param, cipher,
                                                            DLFN(r, EVP_md5, fn_EVP_obj)(), encrypt ? 1 : 0);
  }
  explicit_bzero(pass, sizeof pass);
  DLFN(r, X509_ALGOR_free, fn_X509_ALGOR_free)(algor);
  if (rc != 1) {
    if (ctx) DLFN(r, EVP_CIPHER_CTX_free, fn_EVP_CIPHER_CTX_free)(ctx);
    zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  }
  return ctx;
}

// Contract: one-shot encryption into out (room for in_len plus one block).
// The kind picks the initialisation slot (578 outside the family; for the
// password-based kind key is the password and iv the salt); CBC and ECB pad
// with pad_data, CFB and OFB encrypt the input as it is. A failed padding,
// update or final raises 1409 after the context and buffer are released.
void slot_block_enc(const ZpDlRec *r, bool aes, const uint8_t *key, const uint8_t *iv, const uint8_t *in,
                    uint32_t in_len, uint8_t *out, uint32_t *out_len, int32_t kind, int32_t chain_mode,
                    int32_t padding) {
  dl_require(r, {DLF_EVP_CIPHER_CTX_set_padding, DLF_EVP_EncryptUpdate, DLF_EVP_EncryptFinal,
                 DLF_EVP_CIPHER_CTX_free});
  if ((!in && in_len) || !out || !out_len || in_len > (uint32_t)INT_MAX - 16) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  static const uint8_t no_bytes[1] = {0};
  if (!in) in = no_bytes;
  crypto_alg::CipherCtx c(r, crypto_alg::init_for_kind(r, aes, kind, key, iv, chain_mode, true));
  DLFN(r, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(c.ctx, 0);
  const uint8_t *src = in;
  uint32_t n = in_len;
  crypto_alg::TempBuf buf(crypto_alg::pads(chain_mode) ? (size_t)in_len + (aes ? 16 : 8) : 1);
  if (crypto_alg::pads(chain_mode)) {
    if (!pad_data(in, (int32_t)in_len, buf.p, &n, kind, padding)) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
    src = buf.p;
  }
  int first = 0, second = 0;
  bool ok = DLFN(r, EVP_EncryptUpdate, fn_EVP_CipherUpdate)(c.ctx, out, &first, src, (int)n) == 1 &&
            DLFN(r, EVP_EncryptFinal, fn_EVP_CipherFinal)(c.ctx, out + first, &second) == 1;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  *out_len = (uint32_t)(first + second);
}

// Contract: one-shot decryption into out (room for in_len plus one block);
// CBC and ECB then take the padding off with unpad_data. A failed update,
// final or unpadding raises 1409.
void slot_block_dec(const ZpDlRec *r, bool aes, const uint8_t *key, const uint8_t *iv, const uint8_t *in,
                    uint32_t in_len, uint8_t *out, uint32_t *out_len, int32_t kind, int32_t chain_mode,
                    int32_t padding) {
  dl_require(r, {DLF_EVP_CIPHER_CTX_set_padding, DLF_EVP_DecryptUpdate, DLF_EVP_DecryptFinal,
                 DLF_EVP_CIPHER_CTX_free});
  if ((aes && (!key || !iv)) || (!in && in_len) || !out || !out_len || in_len > (uint32_t)INT_MAX - 16)
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  static const uint8_t no_bytes[1] = {0};
  if (!in) in = no_bytes;
  crypto_alg::CipherCtx c(r, crypto_alg::init_for_kind(r, aes, kind, key, iv, chain_mode, false));
  DLFN(r, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(c.ctx, 0);
  int first = 0, second = 0;
  bool ok = DLFN(r, EVP_DecryptUpdate, fn_EVP_CipherUpdate)(c.ctx, out, &first, in, (int)in_len) == 1 &&
            DLFN(r, EVP_DecryptFinal, fn_EVP_CipherFinal)(c.ctx, out + first, &second) == 1;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  *out_len = (uint32_t)(first + second);
  if (crypto_alg::pads(chain_mode) && !unpad_data(out, first + second, out_len, kind, padding))
    zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
}

// Contract: RC4 with a 16-byte key over len bytes into out; a null
// argument raises 578, a context or step the library refuses 1409.
uint8_t *slot_rc4(const ZpDlRec *r, const uint8_t *in, uint64_t len, const uint8_t *key16, uint8_t *out) {
  dl_require(r, {DLF_EVP_CIPHER_CTX_new, DLF_EVP_CIPHER_CTX_free, DLF_EVP_EncryptInit, DLF_EVP_EncryptUpdate,
                 DLF_EVP_EncryptFinal, DLF_EVP_rc4});
  if (!in || !out || !key16) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  crypto_alg::CipherCtx c(r, DLFN(r, EVP_CIPHER_CTX_new, fn_EVP_CIPHER_CTX_new)());
  if (!c.ctx) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  bool ok = DLFN(r, EVP_EncryptInit, fn_EVP_EncryptInit)(c.ctx, DLFN(r, EVP_rc4, fn_EVP_obj)(), key16, nullptr) == 1;
  // A stream cipher: the input goes through in pieces that fit the
  // library's int lengths.
  uint64_t done = 0;
  while (ok && done < len) {
    const int piece = (int)std::min<uint64_t>(len - done, 1u << 30);
    int n = 0;
    ok = DLFN(r, EVP_EncryptUpdate, fn_EVP_CipherUpdate)(c.ctx, out + done, &n, in + done, piece) == 1;
    done += (uint64_t)n;
  }
  int tail = 0;
  ok = ok && DLFN(r, EVP_EncryptFinal, fn_EVP_CipherFinal)(c.ctx, out + done, &tail) == 1;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  return out;
}
