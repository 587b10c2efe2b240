// The GUID and ROWVERSION type modules: text forms, order, casts, client
// output, change-log literals, generators, DBTS and the registry records.
// Expected GUID bytes, texts and orders were computed with Python's uuid
// module (order: bytes 0-7, then 8-15, each read as a little-endian number).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "short_char_cast.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/registry.h"
#include "types/system/guid_type.h"
#include "types/system/rowver_type.h"
#include "types/system/sys_ids.h"
#include "types/type_table.h"

using namespace lobtest;

// Named inside: a unity batch puts other test files' helpers beside these.
namespace {
namespace guid_rowver_test {

// Builds the string from pointer and length, so zero bytes inside a GUID survive; a C-string copy
// would stop at the first one.
std::string val(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// A cell holds bytes and a length but no type, so the same helper makes CHAR, BINARY and GUID
// arguments. An empty string gives a cell that is not NULL: GuidTextForms expects error 71 for it,
// where a NULL cell gives NULL.
ZPVar text_cell(const std::string &s) {
  ZPVar v{};
  var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
  return v;
}

ZPVar rv(uint64_t x) {
  ZPVar v{};
  rowver_set(&v, x);
  return v;
}

// A zero-initialised cell is NULL; the tests also rely on this wherever they declare a cell with
// {} and pass it as an argument.
const ZPVar kNull{};

// Runs fn over the given cells; "T", "F" or "N" (NULL).
std::string run(SysFuncFn fn, std::initializer_list<ZPVar> in) {
  // Room for three cells, the most a BETWEEN call needs; a longer list would write past the array.
  // The count passed on is the number of cells given, so the same helper serves ISNULL, the
  // comparisons and BETWEEN.
  ZPVar args[3] = {};
  TypeID types[3] = {TID_ROWVER, TID_ROWVER, TID_ROWVER};
  int n = 0;
  for (const ZPVar &v : in) args[n++] = v;
  SysFuncArgs a{n, types, args};
  ZPVar r{};
  fn(&a, &r);
  if (var_is_null(&r)) return "N";
  EXPECT_EQ(r.len, 1u);
  return r.val.bytes[0] ? "T" : "F";
}

// A null pointer means a call with no arguments, as the generators need. A pointer to a NULL cell
// is a call with one argument that is NULL.
std::string text_result(SysFuncFn fn, const ZPVar *arg) {
  ZPVar args[1] = {};
  if (arg) args[0] = *arg;
  TypeID types[1] = {TID_GUID};
  SysFuncArgs a{arg ? 1 : 0, types, args};
  ZPVar r{};
  fn(&a, &r);
  return var_is_null(&r) ? "<NULL>" : val(r);
}

// Goes through str2guid, so tests that build their GUIDs here depend on that cast; GuidTextForms
// checks it against literal bytes.
std::string guid_of(const std::string &text) {
  ZPVar src = text_cell(text), r{};
  str2guid(&src, 0, &r);
  EXPECT_EQ(r.len, 16u);
  return val(r);
}

// The trans_id hook takes no arguments, so a test hands it the value to return through this
// global.
uint64_t g_fake_tid = 0;
uint64_t fake_trans_id() { return g_fake_tid; }
// Fills in A0 to AF, each byte different and rising, so a swapped or misplaced byte shows up in
// the printed text.
void fake_alloc_guid(uint8_t out[16]) {
  for (int i = 0; i < 16; i++) out[i] = static_cast<uint8_t>(0xA0 + i);
}

class GuidRowver : public ::testing::Test {
 protected:
  // Runs once, before the first test of the fixture. The tests look up types, casts, operators and
  // methods in the tables filled here.
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
  }
  // Dbts and Generators put fakes into the global sys_id_calls. Saving it before each test and
  // restoring it in TearDown, which also runs after a failed ASSERT, keeps the fakes out of later
  // tests; NotInstalledRaises needs the hooks unset.
  void SetUp() override { saved_ = sys_id_calls; }
  void TearDown() override { sys_id_calls = saved_; }
  SysIdCalls saved_{};
};

// ---- ROWVERSION ---------------------------------------------------------------

TEST_F(GuidRowver, RowverDescriptor) {
  TType *t = get_type(TID_ROWVER);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "ROWVERSION");
  EXPECT_EQ(t->fixed_size, 8);
  EXPECT_EQ(t->compare, nullptr) << "no compare: sort and index keys are refused (237)";
  EXPECT_EQ(get_type("ROWVERSION"), t);
  // ROWVERSION has no array type, so the lookup gives a null pointer.
  EXPECT_EQ(get_type(TID_ARR_BASE + TID_ROWVER), nullptr);
}

TEST_F(GuidRowver, RowverBetweenAndOperators) {
  const uint64_t top = 1ull << 63;
  // The first digit of the name governs the upper bound and the second the lower bound; 1 includes
  // the bound. So BETWEEN01 accepts 5 in 5..10 but refuses 10, and BETWEEN10 does the reverse. The
  // rows with 2^63 check that the bounds are compared unsigned: read as signed, that value would
  // fall below 1.
  struct Case {
    SysFuncFn fn;
    uint64_t v, lo, hi;
    const char *want;
  } cases[] = {
      {rowvar_between00, 5, 5, 10, "F"},   {rowvar_between01, 5, 5, 10, "T"},
      {rowvar_between10, 10, 5, 10, "T"},  {rowvar_between11, 10, 5, 10, "T"},
      {rowvar_between01, 10, 5, 10, "F"},  {rowvar_between10, 5, 5, 10, "F"},
      {rowvar_between00, 7, 5, 10, "T"},   {rowvar_between11, top, 1, ~0ull, "T"},
      {rowvar_between00, top, 1, 2, "F"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.fn, {rv(c.v), rv(c.lo), rv(c.hi)}), c.want) << c.v << " " << c.lo;
  // A NULL in any of the three places makes the result NULL. In the second and third call the
  // bound that is present holds strictly, so the missing one is what leaves the answer open.
  for (SysFuncFn f : {rowvar_between00, rowvar_between01, rowvar_between10, rowvar_between11}) {
    EXPECT_EQ(run(f, {kNull, rv(1), rv(2)}), "N");
    EXPECT_EQ(run(f, {rv(1), kNull, rv(2)}), "N");
    EXPECT_EQ(run(f, {rv(1), rv(0), kNull}), "N");
  }
  // Unsigned order: 2^63 is above 1.
  EXPECT_EQ(run(rowver_g_cmp, {rv(top), rv(1)}), "T");
  EXPECT_EQ(run(rowver_l_cmp, {rv(top), rv(1)}), "F");
  EXPECT_EQ(run(rowver_ge_cmp, {rv(3), rv(3)}), "T");
  EXPECT_EQ(run(rowver_le_cmp, {rv(4), rv(3)}), "F");
  EXPECT_EQ(run(rowver_e_cmp, {rv(~0ull), rv(~0ull)}), "T");
  EXPECT_EQ(run(rowver_ne_cmp, {rv(~0ull), rv(~0ull)}), "F");
  for (SysFuncFn f : {rowver_e_cmp, rowver_ne_cmp, rowver_g_cmp, rowver_ge_cmp, rowver_l_cmp, rowver_le_cmp}) {
    EXPECT_EQ(run(f, {kNull, rv(1)}), "N");
    EXPECT_EQ(run(f, {rv(1), kNull}), "N");
  }
  // ISNULL answers true or false, never NULL, for these cells, and version 0 counts as a value.
  EXPECT_EQ(run(rowver_isnull, {kNull}), "T");
  EXPECT_EQ(run(rowver_isnull, {rv(0)}), "F");
}

TEST_F(GuidRowver, RowverRegistry) {
  TType *t = get_type(TID_ROWVER);
  TType *const one[1] = {t};
  TType *const three[3] = {t, t, t};
  struct {
    const char *name;
    int n;
    SysFuncFn fn;
  } fns[] = {{"BETWEEN00", 3, rowvar_between00}, {"BETWEEN01", 3, rowvar_between01},
             {"BETWEEN10", 3, rowvar_between10}, {"BETWEEN11", 3, rowvar_between11},
             {"ISNULL", 1, rowver_isnull}};
  // The registry must lead to the same functions that the test above calls directly.
  for (const auto &f : fns) {
    Method *m = get_method(f.name, f.n == 1 ? one : three, f.n, true);
    ASSERT_NE(m, nullptr) << f.name;
    EXPECT_EQ(m->func, f.fn) << f.name;
  }
  Method *d = get_method("DBTS", nullptr, 0, true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, &mtd_dbts);
  EXPECT_TRUE(d->options & MTHD_NO_PREEVAL) << "DBTS is never folded";
  Operator *gt = get_operator(">", t, t);
  ASSERT_NE(gt, nullptr);
  EXPECT_EQ(gt->func, rowver_g_cmp);
  // The negator gives the opposite answer for the same operands: not (a > b) is a <= b. The
  // commutator gives the same answer with the operands swapped: a > b is b < a.
  EXPECT_EQ(gt->negator->func, rowver_le_cmp);
  EXPECT_EQ(gt->commutator->func, rowver_l_cmp);
}

TEST_F(GuidRowver, RowverOutputAndSlots) {
  TestConn c;
  ZPVar all = rv(~0ull);
  rowver_output(&all, &c.dbc);
  // Client output is a four-byte big-endian length followed by the digits, unsigned: 2^64 - 1
  // takes 20 digits.
  EXPECT_EQ(c.out, be32(20) + "18446744073709551615");
  c.out.clear();
  ZPVar zero = rv(0);
  rowver_output(&zero, &c.dbc);
  EXPECT_EQ(c.out, be32(1) + "0");
  c.out.clear();
  ZPVar n{};
  rowver_output(&n, &c.dbc);
  // NULL is sent as length 0 with no data after it, which differs from the value 0, sent as length
  // 1 and the digit.
  EXPECT_EQ(c.out, std::string(4, '\0'));

  XString text;
  const char *cur = all.val.bytes;
  // The change-log literal is signed, unlike the client output: eight FF bytes become -1. The call
  // also moves the cursor past the 8 bytes it read, so the next column can follow.
  rowver_modify(&text, &cur, 8);
  EXPECT_STREQ(text.tostr(), "-1");
  EXPECT_EQ(cur, all.val.bytes + 8);

  // The cell starts as 7, so a NULL afterwards proves that the call cleared it. Neither import nor
  // restore keeps the version it is given.
  ZPVar out = rv(7);
  rowver_import("123", 0, 3, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
  out = rv(7);
  rowver_restore(all.val.bytes, &out, 8, nullptr);
  EXPECT_TRUE(var_is_null(&out));
}

TEST_F(GuidRowver, Dbts) {
  SysFuncArgs none{0, nullptr, nullptr};
  ZPVar r{};
  sys_id_calls.trans_id = fake_trans_id;
  // The top bit is set, so the result cell holds a negative i8 with the same 64 bits.
  g_fake_tid = 0x8000000000000001ull;
  get_dbts(&none, &r);
  ASSERT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(r.val.i8, static_cast<int64_t>(0x8000000000000001ull));
  // Transaction id 0 stands for no transaction. The result cell still holds the previous id, so
  // the call has to reset it to NULL.
  g_fake_tid = 0;
  get_dbts(&none, &r);
  EXPECT_TRUE(var_is_null(&r)) << "no transaction";
}

// Does not use the fixture, since it needs no tables, only hooks that nobody has set.
TEST(GuidRowverCalls, NotInstalledRaises) {
  SysFuncArgs none{0, nullptr, nullptr};
  ZPVar r{};
  EXPECT_EQ(raised([&] { get_dbts(&none, &r); }), 245);
  EXPECT_EQ(raised([&] { get_sys_uuid(&none, &r); }), 245);
}

// ---- GUID ---------------------------------------------------------------------

TEST_F(GuidRowver, GuidDescriptor) {
  TType *t = get_type(TID_GUID);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "GUID");
  EXPECT_EQ(t->fixed_size, 16);
  EXPECT_EQ(t->compare, guid_cmp);
  EXPECT_EQ(get_type("GUID"), t);
}

TEST_F(GuidRowver, GuidTextForms) {
  // The length 16 is needed because the first byte is zero; without it the string would be empty.
  const std::string bytes("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  EXPECT_EQ(guid_of("00112233-4455-6677-8899-AABBCCDDEEFF"), bytes);
  EXPECT_EQ(guid_of("00112233445566778899aabbccddeeff"), bytes);
  EXPECT_EQ(guid_of("0-0112233445566778899AABBCCDDEEF-F--"), bytes) << "dashes anywhere in 36 characters";
  // Refused texts: 36 characters without dashes (a 33rd digit), fewer than
  // 32 digits, another character, a wrong length.
  for (const char *bad : {"00112233445566778899AABBCCDDEEFF0011", "0011223344556677-8899AABBCCDDEEF",
                          "00112233-4455-6677-8899-AABBCCDDEEFG", "00112233445566778899AABBCCDDEEF",
                          "00112233 4455 6677 8899 AABBCCDDEEFF", ""}) {
    ZPVar src = text_cell(bad), r{};
    EXPECT_EQ(raised([&] { str2guid(&src, 0, &r); }), 71) << bad;
  }
  ZPVar n{}, r{};
  str2guid(&n, 0, &r);
  EXPECT_TRUE(var_is_null(&r));

  // BINARY: exactly 16 bytes.
  ZPVar b16 = text_cell(bytes), b15 = text_cell(bytes.substr(0, 15));
  bin_to_guid(&b16, 0, &r);
  EXPECT_EQ(val(r), bytes);
  EXPECT_EQ(raised([&] { bin_to_guid(&b15, 0, &r); }), 71);

  // To CHAR: 32 upper-case digits; UPPER and LOWER.
  ZPVar g = text_cell(bytes), s{};
  // Length 0 sets no limit, and 40 neither pads nor cuts: both give 32 digits. GuidCastToShortChar
  // covers a limit below 32, where 10 keeps the first ten digits.
  guid2str(&g, 0, &s);
  EXPECT_EQ(val(s), "00112233445566778899AABBCCDDEEFF");
  guid2str(&g, 40, &s);
  EXPECT_EQ(val(s), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(text_result(guid_upper, &g), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(text_result(guid_lower, &g), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(text_result(guid_lower, &kNull), "<NULL>");
  // Holds 36 characters and the closing zero, which the returned length does not count.
  char dashed[40];
  EXPECT_EQ(guid_text(reinterpret_cast<const unsigned char *>(bytes.data()), dashed, true), 36);
  EXPECT_STREQ(dashed, "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST_F(GuidRowver, GuidCastToShortChar) {
  ZPVar g = text_cell(guid_of("00112233445566778899AABBCCDDEEFF"));
  expect_short_char_cast(guid2str, &g, 10, "0011223344");
  // The cast registry reaches the three casts.
  EXPECT_EQ(convert_func(TID_CHAR, TID_GUID), str2guid);
  EXPECT_EQ(convert_func(TID_BIN, TID_GUID), bin_to_guid);
  EXPECT_EQ(convert_func(TID_GUID, TID_CHAR), guid2str);
}

// The bytes 0-7 decide first, and the last byte of each half weighs most. Byte 8 = 01 gives 1,
// byte 8 = FF gives 255 and byte 15 = 01 gives 2^56, all with a first half of 0. Byte 0 = FF makes
// the first half 255, so it sorts after those three.
TEST_F(GuidRowver, GuidOrder) {
  // Sorted by Python's key (little-endian bytes 0-7, then 8-15).
  const char *sorted[] = {"00000000-0000-0000-0100-000000000000", "00000000-0000-0000-FF00-000000000000",
                          "00000000-0000-0000-0000-000000000001", "FF000000-0000-0000-0000-000000000000",
                          "00000000-0000-0001-0000-000000000000", "00112233-4455-6677-8899-AABBCCDDEEFF"};
  const int n = sizeof sorted / sizeof sorted[0];
  // Compares each pair both ways round and each GUID with itself; the result must be exactly -1, 0
  // or 1.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      std::string a = guid_of(sorted[i]), b = guid_of(sorted[j]);
      int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(guid_cmp(a.data(), 16, b.data(), 16), want) << sorted[i] << " vs " << sorted[j];
    }
  std::string a = guid_of(sorted[0]);
  // A null pointer with length 0 stands for NULL: equal to another NULL and sorted after a value.
  EXPECT_EQ(guid_cmp(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(guid_cmp(nullptr, 0, a.data(), 16), 1);
  EXPECT_EQ(guid_cmp(a.data(), 16, nullptr, 0), -1);
}

TEST_F(GuidRowver, GuidOperatorsAndResolution) {
  TType *g = get_type(TID_GUID), *c = get_type(TID_CHAR);
  Operator *eq = get_operator("=", g, g);
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(eq->func, guid_e_cmp);
  EXPECT_EQ(eq->negator->func, guid_ne_cmp);
  ZPVar x = text_cell(guid_of("00112233445566778899AABBCCDDEEFF"));
  // Differs from x in the last byte alone, so a comparison that stopped early would call them
  // equal.
  ZPVar y = text_cell(guid_of("00112233445566778899AABBCCDDEEFE"));
  ZPVar args[2] = {x, y};
  TypeID types[2] = {TID_GUID, TID_GUID};
  SysFuncArgs a{2, types, args};
  ZPVar r{};
  guid_e_cmp(&a, &r);
  EXPECT_EQ(r.val.bytes[0], 0);
  guid_ne_cmp(&a, &r);
  EXPECT_EQ(r.val.bytes[0], 1);
  args[1] = kNull;
  guid_ne_cmp(&a, &r);
  EXPECT_TRUE(var_is_null(&r));

  // UPPER and LOWER of a CHAR stay the CHAR functions.
  TType *const ca[1] = {c}, *const ga[1] = {g};
  for (const char *name : {"UPPER", "LOWER"}) {
    Method *mc = get_method(name, ca, 1, true), *mg = get_method(name, ga, 1, true);
    ASSERT_NE(mc, nullptr);
    ASSERT_NE(mg, nullptr);
    EXPECT_NE(mc->func, mg->func) << name;
    EXPECT_EQ(mg->func, std::strcmp(name, "UPPER") == 0 ? guid_upper : guid_lower);
    ZPVar ab = text_cell("ab");
    ZPVar cargs[1] = {ab};
    TypeID ct[1] = {TID_CHAR};
    SysFuncArgs sa{1, ct, cargs};
    mc->func(&sa, &r);
    EXPECT_EQ(val(r), std::strcmp(name, "UPPER") == 0 ? "AB" : "ab");
    // An untyped NULL argument stays with the CHAR function (no ambiguity).
    TType *const na[1] = {get_type(TID_NULL)};
    // Checks that the lookup raises nothing, then that it chose the CHAR method.
    Method *mn = nullptr;
    EXPECT_EQ(raised([&] { mn = get_method(name, na, 1, false); }), 0) << name;
    EXPECT_EQ(mn, mc) << name;
  }
  for (const char *name : {"SYS_GUID", "NEWID", "GEN_RANDOM_UUID", "UUID", "SYS_UUID"}) {
    Method *m = get_method(name, nullptr, 0, true);
    ASSERT_NE(m, nullptr) << name;
    // Folding would compute one GUID in advance and reuse it where each call should give a new
    // one.
    EXPECT_TRUE(m->options & MTHD_NO_PREEVAL) << name << " is never folded";
  }
}

TEST_F(GuidRowver, GuidOutputAndSlots) {
  const std::string bytes = guid_of("00112233-4455-6677-8899-AABBCCDDEEFF");
  TestConn c;
  ZPVar g = text_cell(bytes);
  guid_output(&g, &c.dbc);
  EXPECT_EQ(c.out, be32(32) + "00112233445566778899AABBCCDDEEFF");
  c.out.clear();
  guid_output(const_cast<ZPVar *>(&kNull), &c.dbc);
  EXPECT_EQ(c.out, std::string(4, '\0'));

  XString text;
  const char *cur = bytes.data();
  guid_modify(&text, &cur, 16);
  // The change-log literal is quoted and has no dashes.
  EXPECT_STREQ(text.tostr(), "'00112233445566778899AABBCCDDEEFF'");
  EXPECT_EQ(cur, bytes.data() + 16);

  ZPVar out{};
  guid_import("00112233-4455-6677-8899-AABBCCDDEEFF", 0, 36, 0, &out);
  EXPECT_EQ(val(out), bytes);
  // Import turns an empty text into NULL, whereas the cast str2guid raises 71 for it.
  guid_import("", 0, 0, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
  EXPECT_EQ(raised([&] { guid_import("0011", 0, 4, 0, &out); }), 71) << "short import text";
  // Restore takes the 16 raw bytes as they are, unlike the ROWVERSION restore, which gives NULL.
  guid_restore(bytes.data(), &out, 16, nullptr);
  EXPECT_EQ(val(out), bytes);
}

TEST_F(GuidRowver, Generators) {
  std::set<std::string> seen;
  SysFuncArgs none{0, nullptr, nullptr};
  ZPVar r{};
  for (int i = 0; i < 10000; i++) {
    get_sys_guid(&none, &r);
    ASSERT_EQ(r.len, 16u);
    const auto *b = reinterpret_cast<const unsigned char *>(var_data(&r));
    // The high half of byte 6 is the version. The high half of byte 8 runs from 8 to B because its
    // top two bits are fixed at 10.
    ASSERT_EQ(b[6] >> 4, 4) << "version 4";
    ASSERT_GE(b[8] >> 4, 8);
    ASSERT_LE(b[8] >> 4, 0xB);
    seen.insert(val(r));
  }
  EXPECT_EQ(seen.size(), 10000u);
  {
    std::string t = text_result(get_uuid_v4, nullptr);
    // An ASSERT, because the checks below index into the text. Position 14 is the first digit of
    // byte 6 and position 19 the first digit of byte 8, counting the dashes.
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[8], '-');
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos);
    for (char ch : t) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << t;
  }
  // UUID and SYS_UUID: the allocator's bytes as dashed text.
  sys_id_calls.alloc_guid = fake_alloc_guid;
  EXPECT_EQ(text_result(get_sys_uuid, nullptr), "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
}

}  // namespace guid_rowver_test
}  // namespace
