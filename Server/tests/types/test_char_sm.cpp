// The argument rules of the SQL cryptographic functions: the provider check
// first, then NULL arguments, then lengths in argument order; and the
// functions without a provider. The values themselves are checked end to
// end against the openssl command line (Server/tests/sql/crypto_funcs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "test_raised.h"
#include "types/string/char_sm.h"

namespace char_sm_test {

const char *const NUL = "<NULL>";

// A cell of n bytes of 'k', or NULL for n < 0; a BIGINT for 'i' cases.
ZPVar bin(int n) {
  ZPVar c{};
  if (n >= 0) {
    std::string s((size_t)n, 'k');
    var_set_bytes(&c, s.data(), (uint32_t)n);
  }
  return c;
}
ZPVar i8(int64_t v) {
  ZPVar c{};
  var_set_bytes(&c, &v, 8);
  return c;
}

// Result as text ("<NULL>", "TRUE"/"FALSE" for one byte, else its length)
// or the error number raised.
std::string call(SysFuncFn fn, std::vector<ZPVar> args, int *err) {
  std::vector<TypeID> types(args.size(), 0);
  SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
  ZPVar r{};
  *err = raised([&] { fn(&a, &r); });
  std::string s = var_is_null(&r) ? NUL : std::to_string(r.len);
  var_free(&r);
  for (ZPVar &c : args) var_free(&c);
  return s;
}

class CharSm : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_charsm_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    init_err_mgr();
    testing::internal::CaptureStdout();
    load_dl_func();
    load_crypto_alg();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    unload_dl_func();
    zp_alg = zp_crypto_alg_st{};
    zp_dl_openssl = ZpDlRec{};
    close_err_mgr();
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << old_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << dir_;
  }
  std::string dir_, old_;
};

struct Case {
  const char *name;
  SysFuncFn fn;
  std::vector<int> lens;  // argument lengths, -1 NULL
  int err;                // expected error, 0 for none
  const char *want;       // result when no error
};

// NULL before lengths, lengths in argument order, optional id and
// additional data, and the provider's own failures as NULL or FALSE.
TEST_F(CharSm, NullsThenLengthsInArgumentOrder) {
  const Case cases[] = {
      {"sm3 empty", sm3_digest, {0}, 578, nullptr},
      {"sm3 null", sm3_digest, {-1}, 0, NUL},
      {"sm3", sm3_digest, {3}, 0, "32"},
      {"cbc null data wins over a short key", sm4_cbc_encrypt, {1, 16, -1}, 0, NUL},
      {"cbc short key", sm4_cbc_encrypt, {15, 16, 4}, 578, nullptr},
      {"cbc short iv", sm4_cbc_encrypt, {16, 15, 4}, 578, nullptr},
      {"cbc empty data", sm4_cbc_encrypt, {16, 16, 0}, 578, nullptr},
      {"cbc 16 bytes pad to 32", sm4_cbc_encrypt, {16, 16, 16}, 0, "32"},
      {"cbc undecryptable", sm4_cbc_decrypt, {16, 16, 5}, 0, NUL},
      {"gcm aad of 15", sm4_gcm_encrypt, {16, 12, 15, 4}, 578, nullptr},
      {"gcm iv of 16", sm4_gcm_encrypt, {16, 16, -1, 4}, 578, nullptr},
      {"gcm null data", sm4_gcm_encrypt, {16, 12, -1, -1}, 0, NUL},
      {"gcm decrypt of a bare tag", sm4_gcm_decrypt, {16, 12, 16, 16}, 0, NUL},
      {"encrypt pub of 63", sm2_encrypt, {63, 3}, 578, nullptr},
      {"encrypt null pub", sm2_encrypt, {-1, 3}, 0, NUL},
      {"encrypt empty data", sm2_encrypt, {64, 0}, 578, nullptr},
      {"encrypt with a point off the curve", sm2_encrypt, {64, 3}, 0, NUL},
      {"decrypt pri of 31", sm2_decrypt, {31, 9}, 578, nullptr},
      {"decrypt garbage", sm2_decrypt, {32, 9}, 0, NUL},
      {"sign digest of 31", sm2_sign_2, {32, 31}, 578, nullptr},
      {"sign 4 pub of 63", sm2_sign_4, {32, 63, -1, 3}, 578, nullptr},
      {"sign 4 empty id", sm2_sign_4, {32, 64, 0, 3}, 578, nullptr},
      {"sign 4 null message", sm2_sign_4, {32, 64, 16, -1}, 0, NUL},
      {"verify 3 null pub", sm2_verify_3, {-1, 32, 64}, 0, NUL},
      {"verify 3 signature of 63", sm2_verify_3, {64, 32, 63}, 578, nullptr},
      {"verify 3 off the curve is FALSE", sm2_verify_3, {64, 32, 64}, 0, "1"},
      {"verify 4 empty message", sm2_verify_4, {64, -1, 0, 64}, 578, nullptr},
      {"z digest pub of 63", sm2_z_digest, {63, -1}, 578, nullptr},
      {"h digest z of 31", sm2_h_digest, {31, 3}, 578, nullptr},
      {"h digest", sm2_h_digest, {32, 3}, 0, "32"},
  };
  for (const Case &c : cases) {
    std::vector<ZPVar> args;
    for (int n : c.lens) args.push_back(bin(n));
    int err = 0;
    std::string got = call(c.fn, args, &err);
    EXPECT_EQ(err, c.err) << c.name;
    if (!c.err) {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST_F(CharSm, RandomBytesCounts) {
  struct {
    int64_t n;
    int err;
    const char *want;
  } cases[] = {{0, 0, NUL}, {1, 0, "1"}, {1024, 0, "1024"}, {1025, 578, nullptr}, {-1, 578, nullptr}};
  for (const auto &c : cases) {
    int err = 0;
    std::string got = call(random_bytes, {i8(c.n)}, &err);
    EXPECT_EQ(err, c.err) << c.n;
    if (!c.err) {
      EXPECT_EQ(got, c.want) << c.n;
    }
  }
  int err = 0;
  EXPECT_EQ(call(random_bytes, {bin(-1)}, &err), NUL);
  EXPECT_EQ(err, 0);
}

// Without a provider CRYPTO_LIB answers UNKNOWN and everything else raises
// 1432, before looking at its arguments.
TEST_F(CharSm, NoProvider) {
  unload_dl_func();
  zp_alg = zp_crypto_alg_st{};
  const uint64_t ver = link_openssl_ver, tver = link_tongsuo_ver;
  link_openssl_ver = link_tongsuo_ver = 0;
  int err = 0;
  std::vector<TypeID> types(1, 0);
  SysFuncArgs none{0, types.data(), nullptr};
  ZPVar r{};
  crypto_lib(&none, &r);
  EXPECT_EQ(std::string(var_data(&r), r.len), "UNKNOWN");
  var_free(&r);
  const struct {
    SysFuncFn fn;
    int argc;
  } fns[] = {{random_bytes, 1},   {sm2_key_gen, 0},     {sm2_encrypt, 2},     {sm2_decrypt, 2},
             {sm2_sign_2, 2},     {sm2_sign_4, 4},      {sm2_verify_3, 3},    {sm2_verify_4, 4},
             {sm2_z_digest, 2},   {sm2_h_digest, 2},    {sm3_digest, 1},      {sm4_cbc_encrypt, 3},
             {sm4_cbc_decrypt, 3}, {sm4_gcm_encrypt, 4}, {sm4_gcm_decrypt, 4}};
  for (const auto &f : fns) {
    std::vector<ZPVar> args((size_t)f.argc, bin(-1));
    call(f.fn, args, &err);
    EXPECT_EQ(err, 1432);
  }
  link_openssl_ver = ver;
  link_tongsuo_ver = tver;
}

}  // namespace char_sm_test
