// Opening the crypto library pair, telling OpenSSL from Tongsuo, binding
// entry points, and the provider tables' slot conventions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "crypto/tls_env.h"
#include "crypto_test_util.h"

namespace {

// Each case starts from the process start state of the provider.
void reset_provider() {
  // A value-initialised record has null in every entry, so a pointer bound by an earlier case
  // can't satisfy or break the null checks of the next one.
  zp_dl_openssl = ZpDlRec{};
  zp_dl_tongsuo = ZpDlRec{};
  zp_alg = zp_crypto_alg_st{};
  zp_ssl = zp_crypto_ssl_st{};
  link_openssl_ver = link_tongsuo_ver = 0;
  crypto_lib_ver[0] = 0;
}

// Set-up and tear-down mirror each other: the work directory exists before the provider state is
// reset, and the libraries are unloaded before the base class takes the directory down.
class Provider : public CryptoWorkDir {
 protected:
  void SetUp() override {
    CryptoWorkDir::SetUp();
    reset_provider();
  }
  void TearDown() override {
    // reset_provider doesn't touch handle_crypto and handle_ssl, so giving up the libraries is
    // left to this call.
    unload_dl_func();
    CryptoWorkDir::TearDown();
  }
};

// The real search on this system: release 3 found after a missing 1.1.
TEST_F(Provider, LoadsSystemOpenSSL3) {
  // The loader reports on two channels, the console and the event log. Both are kept here and
  // checked separately.
  testing::internal::CaptureStdout();
  load_dl_func();
  load_crypto_alg();
  load_crypto_ssl();
  init_ossl_provider();
  std::string out = testing::internal::GetCapturedStdout();
  std::string ev = events();
  EXPECT_NE(ev.find("libcrypto.so.1.1 not found"), std::string::npos) << ev;
  size_t found3 = ev.find("libcrypto.so.3 has been found");
  size_t ssl3 = ev.find("libssl.so.3 has been found");
  ASSERT_NE(found3, std::string::npos);
  ASSERT_NE(ssl3, std::string::npos);
  // Positions in the log stand for order in time: the crypto library has to be opened before its
  // SSL partner.
  EXPECT_LT(found3, ssl3);
  EXPECT_NE(ev.find("Load OpenSSL library, version 3.0.0"), std::string::npos) << ev;
  EXPECT_EQ(ev.find("Load function"), std::string::npos) << "release-3 group complete";
  // An exact count, so one more start event, such as a further library being tried, fails the
  // case.
  EXPECT_EQ(count_of(ev, "SYS_START"), 4);
  EXPECT_NE(out.find("Load OpenSSL library, version number: 3.0.0\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Failed to load"), std::string::npos);
  EXPECT_STREQ(crypto_lib_ver, "OpenSSL 3.0.0");
  // The top four bits of the version number hold the major release: 0x30000000 >> 28 is 3.
  EXPECT_EQ(link_openssl_ver >> 28, 3u);
  EXPECT_EQ(link_tongsuo_ver, 0u);
  EXPECT_NE(handle_crypto, nullptr);
  EXPECT_NE(handle_ssl, nullptr);
  // Only the opened kind's record is filled.
  EXPECT_NE(zp_dl_openssl.fn[DLF_RAND_bytes], nullptr);
  EXPECT_NE(zp_dl_openssl.fn[DLF_OSSL_PROVIDER_load], nullptr);
  // SSL_library_init is a name from before release 1.1 and NTLS_method belongs to Tongsuo, so
  // release 3 leaves both entries null.
  EXPECT_EQ(zp_dl_openssl.fn[DLF_SSL_library_init], nullptr);
  EXPECT_EQ(zp_dl_openssl.fn[DLF_NTLS_method], nullptr);
  for (int i = 0; i < DLF_COUNT; i++) EXPECT_EQ(zp_dl_tongsuo.fn[i], nullptr) << dl_func_name((ZpDlFunc)i);
  // Every SSL slot is filled.
  void *const *slots = reinterpret_cast<void *const *>(&zp_ssl);
  // The table is read as a plain array of pointers, which holds only while zp_crypto_ssl_st
  // consists of consecutive pointer slots. The 27 is written by hand and has to follow the struct
  // when slots are added.
  for (int i = 0; i < 27; i++) EXPECT_NE(slots[i], nullptr) << "SSL slot " << i + 1;
  EXPECT_NE(zp_alg.err_str_get, nullptr);
  EXPECT_NE(zp_alg.random_bytes, nullptr);
}

TEST_F(Provider, GeneralSlotsOverOpenSSL) {
  testing::internal::CaptureStdout();
  load_dl_func();
  load_crypto_alg();
  load_crypto_ssl();
  testing::internal::GetCapturedStdout();
  uint8_t a[32] = {0}, b[32] = {0};
  EXPECT_EQ(zp_alg.random_bytes(32, a), 0);
  EXPECT_EQ(zp_ssl.random_bytes(32, b), 0);
  // Both buffers start as zeros, so a slot that returned 0 without writing would leave them equal
  // and fail here.
  EXPECT_NE(std::memcmp(a, b, 32), 0);
  EXPECT_EQ(zp_alg.alg_init(), 0);
  static void *provider = zp_alg.provider_load(nullptr, "default");  // held, like the server does
  EXPECT_NE(provider, nullptr);
  char text[256];
  zp_alg.err_str_get(1433, text, sizeof text);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test;
  // the text after the bracket is left open.
  EXPECT_EQ(std::string(text).rfind("连接加密实现错误(", 0), 0u) << text;
  zp_alg.err_str_get(7, text, sizeof text);
  EXPECT_STREQ(text, "Invalid Crypto ERROR number: 7");
  // The size counts the terminating zero, so at most 9 characters fit. The buffer still holds the
  // 30 characters of the previous message, so a call that wrote nothing or left out the terminator
  // would also fail the length check.
  zp_alg.err_str_get(1431, text, 10);
  EXPECT_LT(std::strlen(text), 10u);
  // TLCP is refused by the OpenSSL set.
  std::string msg;
  // raised gives the code of the error a call raises, or 0 if none. 1433 marks a refusal by the
  // implementation itself, unlike 1434 for an entry point that wasn't found.
  EXPECT_EQ(raised([] { zp_ssl.ssl_method_get_tlcp_server(); }, &msg), 1433);
  EXPECT_NE(msg.find("Unsupported TLCP protocol for OpenSSL implementation"), std::string::npos) << msg;
  EXPECT_EQ(raised([] { zp_ssl.ssl_ctx_use_enc_key_pem_file(nullptr, "x"); }), 1433);
  // Null and pre-handshake connections have no cipher; peer verify is 0.
  EXPECT_EQ(zp_ssl.get_current_cipher_name(nullptr), nullptr);
  void *ctx = zp_ssl.ssl_ctx_new(zp_ssl.ssl_method_get_tls_server());
  ASSERT_NE(ctx, nullptr);
  void *ssl = zp_ssl.ssl_new(ctx);
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(zp_ssl.get_current_cipher_name(ssl), nullptr);
  EXPECT_EQ(zp_ssl.ssl_ctx_enable_peer_verify(ctx), 0);
  // A file that can't be loaded comes back as a return value, not as a raised error like the TLCP
  // refusals above.
  EXPECT_EQ(zp_ssl.ssl_ctx_load_ca_crl_pem_file(ctx, "no/such/crl.pem"), 1433);
  EXPECT_EQ(zp_ssl.ssl_ctx_enable_crl_check(ctx), 0);
  zp_ssl.ssl_free(ssl);
  zp_ssl.ssl_ctx_free(ctx);
}

// Four different names, so that each miss can be looked up in the log by its own name.
const char *const NONE_CRYPTO[] = {"libzp_none_crypto.so.1.1", "libzp_none_crypto.so.3", "libzp_none_crypto.so.1.0.0",
                                   "libzp_none_crypto.so"};

TEST_F(Provider, NoLibraryPairStopsTheStart) {
  CryptoLibPair pairs[4];
  for (int i = 0; i < 4; i++) pairs[i] = {NONE_CRYPTO[i], "libzp_none_ssl.so"};
  std::string msg;
  EXPECT_EQ(raised([&] { load_dl_func_from(pairs, 4); }, &msg), 1434);
  EXPECT_NE(msg.find("Load openssl lib failed"), std::string::npos) << msg;
  std::string ev = events();
  // Four misses for four pairs, not eight: once the crypto library is missing, its SSL partner
  // isn't tried.
  EXPECT_EQ(count_of(ev, " not found"), 4);
  for (const char *n : NONE_CRYPTO) EXPECT_NE(ev.find(std::string(n) + " not found"), std::string::npos) << n;
  EXPECT_EQ(handle_crypto, nullptr);
  EXPECT_EQ(handle_ssl, nullptr);
  // The error row is 18073 with the argument in its text.
  EXPECT_NE(read_file(dir_ + "/ZPLOG/ERROR.LOG").find("Load openssl lib failed"), std::string::npos);
}

// A crypto library whose SSL partner is missing is closed; the search goes
// on, and a crypto library is never combined with another pair's SSL.
TEST_F(Provider, CryptoWithoutItsSslIsSkipped) {
  // Both pairs name the same crypto library, so it is found twice, once before the missing partner
  // and once before the real one. Reusing the first find would give a count of 1.
  CryptoLibPair pairs[] = {{"libcrypto.so.3", "libzp_none_ssl.so.3"}, {"libcrypto.so.3", "libssl.so.3"}};
  testing::internal::CaptureStdout();
  load_dl_func_from(pairs, 2);
  testing::internal::GetCapturedStdout();
  std::string ev = events();
  EXPECT_EQ(count_of(ev, "libcrypto.so.3 has been found"), 2);
  EXPECT_EQ(count_of(ev, "libzp_none_ssl.so.3 not found"), 1);
  EXPECT_EQ(count_of(ev, "libssl.so.3 has been found"), 1);
  EXPECT_NE(handle_ssl, nullptr);
}

#ifdef ZP_TONGSUO_SHIM
// The shim exports only OpenSSL_version_num and Tongsuo_version_num.
class TongsuoShim : public Provider {
 protected:
  void SetUp() override {
    Provider::SetUp();
    // Opening a library that is already loaded yields the same instance. This handle keeps the
    // shim loaded, so a version set through it is the one the loader reads later.
    shim_ = dlopen(ZP_TONGSUO_SHIM, RTLD_NOW);
    ASSERT_NE(shim_, nullptr) << dlerror();
  }
  void TearDown() override {
    // A fatal failure in SetUp skips the test body but still runs TearDown, so the handle may be
    // null here.
    if (shim_) dlclose(shim_);
    Provider::TearDown();
  }
  // Call it before load(), which reads the version while it tells the two kinds apart.
  void set_version(unsigned long v) {
    reinterpret_cast<void (*)(unsigned long)>(dlsym(shim_, "zp_shim_set_tongsuo_ver"))(v);
  }
  std::string load() {
    // The shim stands in both places of the pair, so the search succeeds with this single file.
    CryptoLibPair pairs[] = {{ZP_TONGSUO_SHIM, ZP_TONGSUO_SHIM}};
    testing::internal::CaptureStdout();
    load_dl_func_from(pairs, 1);
    load_crypto_alg();
    load_crypto_ssl();
    return testing::internal::GetCapturedStdout();
  }
  void *shim_ = nullptr;
};

TEST_F(TongsuoShim, DetectedByVersionEntryPoint) {
  std::string out = load();
  // The shim's own version, as no set_version came before. The top digit is the major release and
  // the next two the minor: 0x8, 0x04 reads as 8.4.
  EXPECT_EQ(link_tongsuo_ver, 0x80400000u);
  EXPECT_STREQ(crypto_lib_ver, "Tongsuo 8.4.0");
  EXPECT_NE(out.find("Load Tongsuo library, version number: 8.4.0\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to load some encryption functions. Check EVENT.LOG for more information.\r\n"),
            std::string::npos);
  std::string ev = events();
  EXPECT_NE(ev.find("Load Tongsuo library, version 8.4.0"), std::string::npos) << ev;
  // The other absent entry points aren't reported at load time; they show up when a slot needs
  // them, as below.
  EXPECT_EQ(count_of(ev, "Load function OSSL_PROVIDER_load failed"), 1);
  // The Tongsuo set fills the tables; its slots read only the Tongsuo
  // record, so every refusal names the first missing entry point.
  for (int i = 0; i < DLF_COUNT; i++) EXPECT_EQ(zp_dl_openssl.fn[i], nullptr);
  EXPECT_EQ(zp_alg.md5, nullptr);
  EXPECT_EQ(zp_alg.md4, nullptr);
  std::string msg;
  EXPECT_EQ(raised([] { zp_ssl.ssl_method_get_tlcp_server(); }, &msg), 1434);
  EXPECT_NE(msg.find("Not found function: NTLS_server_method"), std::string::npos) << msg;
  EXPECT_EQ(raised([] { zp_ssl.ssl_ctx_new(nullptr); }, &msg), 1434);
  EXPECT_NE(msg.find("Not found function: SSL_CTX_new"), std::string::npos) << msg;
  // The null buffer is never written: the missing entry point is noticed first.
  EXPECT_EQ(raised([] { zp_alg.random_bytes(4, nullptr); }, &msg), 1434);
  EXPECT_NE(msg.find("Not found function: RAND_bytes"), std::string::npos) << msg;
  EXPECT_EQ(raised([] { zp_alg.provider_load(nullptr, "default"); }, &msg), 1434);
  // The TLCP context set-up is attempted under Tongsuo and its slot error
  // ends the start-up.
  EXPECT_EQ(raised([] { init_tlcp_env(); }), 1434);
  EXPECT_EQ(tlcp_ctx, nullptr);
}

TEST_F(TongsuoShim, BelowRelease84NeedsNoProviderEntryPoint) {
  set_version(0x80300000);
  std::string out = load();
  EXPECT_STREQ(crypto_lib_ver, "Tongsuo 8.3.0");
  EXPECT_EQ(events().find("Load function"), std::string::npos);
  EXPECT_EQ(out.find("Failed to load"), std::string::npos);
  // Below 8.4 the slot answers null without raising, while the same call at 8.4 ends in 1434.
  EXPECT_EQ(zp_alg.provider_load(nullptr, "legacy"), nullptr);
}

// The shim still exports Tongsuo_version_num here, so the value it returns decides the kind, not
// its presence.
TEST_F(TongsuoShim, ZeroVersionCountsAsOpenSSL) {
  set_version(0);
  std::string out = load();
  EXPECT_EQ(link_tongsuo_ver, 0u);
  EXPECT_STREQ(crypto_lib_ver, "OpenSSL 3.0.0");
  // Release 3 without its release-3 names: one event per name, one line.
  std::string ev = events();
  // The event log gets an entry for each missing name, ten in all, while the console sums them up
  // in one line.
  EXPECT_EQ(count_of(ev, "Load function "), 10);
  EXPECT_NE(ev.find("Load function EVP_PKEY_fromdata failed"), std::string::npos);
  EXPECT_EQ(count_of(out, "Failed to load some encryption functions."), 1);
  std::string msg;
  // 1433 instead of 1434 shows that the OpenSSL set filled the tables: it refuses TLCP outright
  // and doesn't look for an entry point.
  EXPECT_EQ(raised([] { zp_ssl.ssl_method_get_tlcp_server(); }, &msg), 1433);
}
#endif

}  // namespace
