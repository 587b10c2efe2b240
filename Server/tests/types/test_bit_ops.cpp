// The bit string operators, functions and aggregates run directly on value
// cells: comparison, NOT, AND/OR/XOR alignment rules, shifts (negative and
// out-of-range counts, byte boundaries), LENGTH and BIT_COUNT, and the five
// aggregates with their partial-state images. Values are built from their
// bit text by the test itself, so the layout is checked independently.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "test_raised.h"
#include "types/bits/bit_func.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace bit_ops_test {

using Opt = std::optional<std::string>;  // nullopt: NULL
const Opt kNull = std::nullopt;

// The layout of a bit text: 4-byte big-endian count, then the bits
// right-aligned in (n + 7) / 8 bytes.
std::string layout(const std::string &bits) {
  // Rounds up to whole bytes: 9 bits take 2 bytes, 1 bit takes 1 and the empty string takes none,
  // leaving just the 4-byte count.
  const size_t n = bits.size(), db = (n + 7) / 8;
  std::string v(4 + db, '\0');
  v[0] = static_cast<char>(n >> 24);
  v[1] = static_cast<char>(n >> 16);
  v[2] = static_cast<char>(n >> 8);
  v[3] = static_cast<char>(n);
  // i counts from the last bit, which lands in the lowest position of the last byte. In
  // "100000000" the single 1 has i = 8, so it goes to the byte before the last and the data reads
  // 01 00. Unused high bits of the first data byte stay zero.
  for (size_t i = 0; i < n; ++i) {
    if (bits[n - 1 - i] != '1') continue;
    v[4 + db - 1 - i / 8] = static_cast<char>(v[4 + db - 1 - i / 8] | (1 << (i % 8)));
  }
  return v;
}

std::string hex(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string o;
  // The unsigned type matters: a negative char shifted right would index before the digit table.
  for (unsigned char c : s) {
    if (!o.empty()) o += ' ';
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

void put(ZPVar *v, const std::string &bytes) {
  var_set_bytes(v, bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The flag is set by hand so that the cell counts as non-null, also for the shortest value.
  v->flags |= VAR_NOTNULL;
}
ZPVar bits_cell(const Opt &b) {
  ZPVar v{};
  if (b) put(&v, layout(*b));
  return v;
}
// The integer is stored as its 4 raw bytes in host order, as LengthAndCount reads its results
// back.
ZPVar int_cell(int32_t x) {
  ZPVar v{};
  var_set_bytes(&v, &x, 4);
  v.flags |= VAR_NOTNULL;
  return v;
}
// The value as hex bytes, or "NULL".
std::string shown(const ZPVar &v) { return var_is_null(&v) ? "NULL" : hex(std::string(var_data(&v), v.len)); }
// Goes through the same hex form as shown, so a mismatch prints both values byte by byte.
std::string want(const Opt &b) { return b ? hex(layout(*b)) : "NULL"; }

// Calls a two-argument operator on fresh cells and frees them.
std::string call2(SysFuncFn fn, ZPVar a, ZPVar b) {
  // The cells come in by value, but any buffer they point to is released below. A caller must
  // therefore neither free nor reuse the cells it passed.
  ZPVar args[2] = {a, b}, r{};
  // The type list is null, so functions run this way must work from the cells alone.
  SysFuncArgs sa{2, nullptr, args};
  fn(&sa, &r);
  // A bit value has at least its 4 count bytes, so a one-byte result can only be a comparison's
  // truth value; it is shown as "0" or "1".
  std::string s = var_is_null(&r) ? "NULL" : (r.len == 1 ? std::to_string(r.val.bytes[0]) : shown(r));
  var_free(&args[0]);
  var_free(&args[1]);
  var_free(&r);
  return s;
}

class BitOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_mem_mgr(); }
  // Aggregates leave a code in err_no when they skip a NULL, and tests compare it exactly, so each
  // test starts from 0.
  void SetUp() override { curr_thd()->err_no = 0; }
};

TEST_F(BitOps, ComparisonOrder) {
  struct Case {
    Opt a, b;
    int sign;  // 2: NULL
  };
  // The order is by numeric value first and by bit count on a tie. "100000000" is 256 and beats
  // "11111111", 255; "1" beats nine zeros although it is shorter; "01" and "1" are both 1, so the
  // longer one is greater.
  const std::vector<Case> cases = {
      {"1", "01", -1},          {"01", "001", -1},       {"01", "10", -1},         {"", "0", -1},
      {"000000001", "1", 1},    {"100000000", "11111111", 1}, {"", "", 0},         {"101", "101", 0},
      {"01", "1", 1},           {"0000000000000001", "1", 1}, {"1", "000000000", 1}, {"11", "000000001", 1},
      {kNull, "1", 2},          {"1", kNull, 2},
  };
  for (const Case &k : cases) {
    const std::string tag = (k.a ? *k.a : "NULL") + " vs " + (k.b ? *k.b : "NULL");
    // Sign 2 overrides the truth value: the conditions below are still evaluated with it, but the
    // expected text is "NULL" for all six operators.
    auto rel = [&](bool t) { return k.sign == 2 ? std::string("NULL") : std::to_string(t ? 1 : 0); };
    EXPECT_EQ(call2(bit_e_cmp, bits_cell(k.a), bits_cell(k.b)), rel(k.sign == 0)) << tag;
    EXPECT_EQ(call2(bit_ne_cmp, bits_cell(k.a), bits_cell(k.b)), rel(k.sign != 0)) << tag;
    EXPECT_EQ(call2(bit_l_cmp, bits_cell(k.a), bits_cell(k.b)), rel(k.sign < 0)) << tag;
    EXPECT_EQ(call2(bit_g_cmp, bits_cell(k.a), bits_cell(k.b)), rel(k.sign > 0)) << tag;
    EXPECT_EQ(call2(bit_le_cmp, bits_cell(k.a), bits_cell(k.b)), rel(k.sign <= 0)) << tag;
    EXPECT_EQ(call2(bit_ge_cmp, bits_cell(k.a), bits_cell(k.b)), rel(k.sign >= 0)) << tag;
  }
}

TEST_F(BitOps, AndOrXorAlignment) {
  struct Case {
    SysFuncFn fn;
    Opt a, b, r;
  };
  // 33 bits need 5 data bytes, 9 bytes in all, which is long enough to be kept in a buffer and not
  // inside the cell.
  const std::string b33 = "1" + std::string(31, '0') + "1";
  // With equal byte counts "101" and "11" meet as 101 and 011. With different ones the shorter
  // keeps its bits in front: "11" becomes 11 and 31 zeros, and XOR with b33 (a 1 at each end)
  // clears the first bit, leaves the second set and keeps the last.
  const std::vector<Case> cases = {
      {zp_bit_type_and, "1100", "1010", "1000"},
      {zp_bit_type_or, "1100", "1010", "1110"},
      {zp_bit_type_xor, "1100", "1010", "0110"},
      // Same byte count: aligned at the last bit, the longer bit count.
      {zp_bit_type_and, "101", "11", "001"},
      {zp_bit_type_or, "101", "11", "111"},
      // Different byte counts: the shorter one widened with zeros after it.
      {zp_bit_type_or, "1", "000000001", "100000001"},
      {zp_bit_type_or, "000000001", "1", "100000001"},
      {zp_bit_type_xor, "11", b33, "01" + std::string(30, '0') + "1"},
      {zp_bit_type_and, "", "1111111111", "0000000000"},
      {zp_bit_type_or, "", "", ""},
      {zp_bit_type_and, kNull, "1", kNull},
      {zp_bit_type_or, "1", kNull, kNull},
  };
  for (const Case &k : cases)
    EXPECT_EQ(call2(k.fn, bits_cell(k.a), bits_cell(k.b)), want(k.r))
        << (k.a ? *k.a : "NULL") << " op " << (k.b ? *k.b : "NULL");
  // The byte form of the example: B'1' | 00 00 00 09 00 01.
  ZPVar x = bits_cell("1"), y{};
  // The length 6 is given because the bytes contain zeros.
  put(&y, std::string("\0\0\0\x09\0\x01", 6));
  EXPECT_EQ(call2(zp_bit_type_or, x, y), "00 00 00 09 01 01");
}

// The result cell may be one of the operands (inline or in its buffer).
TEST_F(BitOps, ResultInOperandCell) {
  struct Case {
    std::string a, b, or_ab, not_or;
  };
  // The second case has 40 bits, so 9 bytes in a buffer; the first fits inline. Both storage forms
  // must cope with the result overwriting an operand.
  const std::string z38(38, '0'), o38(38, '1');
  const std::vector<Case> cases = {
      {"1100", "0011", "1111", "0000"},
      {"1" + z38 + "0", "0" + z38 + "1", "1" + z38 + "1", "0" + o38 + "0"},
  };
  for (const Case &k : cases) {
    ZPVar args[2] = {bits_cell(k.a), bits_cell(k.b)};
    SysFuncArgs sa{2, nullptr, args};
    // The result goes into the first operand, so an operator that cleared or resized the result
    // before reading its inputs would fail here.
    zp_bit_type_or(&sa, &args[0]);
    EXPECT_EQ(shown(args[0]), want(k.or_ab)) << k.a;
    // NOT then reads the OR result from that same cell: 1100 | 0011 = 1111, which becomes 0000.
    zp_bit_type_not(&sa, &args[0]);
    EXPECT_EQ(shown(args[0]), want(k.not_or)) << k.a;
    ZPVar sh[2] = {bits_cell(k.a), int_cell(1)};
    zp_bit_type_right_shift(sh, &sh[0]);
    // A right shift by one puts a zero in front and drops the last bit, so the bit count stays the
    // same.
    EXPECT_EQ(shown(sh[0]), want("0" + k.a.substr(0, k.a.size() - 1))) << k.a;
    for (ZPVar *v : {&args[0], &args[1], &sh[0], &sh[1]}) var_free(v);
  }
}

TEST_F(BitOps, Not) {
  // Only counted bits may flip. The data byte of "101" goes from 05 to 02; flipping the whole byte
  // would give FA and set padding bits. For nine bits, 01 00 becomes 00 FF.
  const std::vector<std::pair<Opt, Opt>> cases = {
      {"101", "010"}, {"11111111", "00000000"}, {"", ""}, {"0", "1"}, {"100000000", "011111111"}, {kNull, kNull},
  };
  for (const auto &[in, out] : cases) {
    ZPVar a[1] = {bits_cell(in)}, r{};
    SysFuncArgs sa{1, nullptr, a};
    zp_bit_type_not(&sa, &r);
    EXPECT_EQ(shown(r), want(out)) << (in ? *in : "NULL");
    var_free(&a[0]);
    var_free(&r);
  }
}

TEST_F(BitOps, Shifts) {
  struct Case {
    bool left;
    Opt v;
    int32_t c;
    Opt r;
  };
  const std::string b33 = "1" + std::string(31, '0') + "1";
  // The bit count is kept and zeros move in. A negative count shifts the other way: left by -1 is
  // right by 1, 1011 to 0101. Counts at or past the length give all zeros. INT32_MIN is listed
  // because its negation does not fit in 32 bits. Shifts by 9 and 17 combine whole bytes with one
  // extra bit: b33 >> 9 moves the first 1 to index 9 and loses the last one.
  const std::vector<Case> cases = {
      {true, "1011", 1, "0110"},
      {false, "1011", 1, "0101"},
      {true, "1011", -1, "0101"},
      {false, "1011", -3, "1000"},
      {true, "1011", 0, "1011"},
      {true, "1011", 4, "0000"},
      {false, "1011", 100, "0000"},
      {true, "1011", INT32_MIN, "0000"},
      {false, "1011", INT32_MIN, "0000"},
      {true, "1000000001", 1, "0000000010"},  // the first bit lost across the byte
      {false, "1000000001", 1, "0100000000"},
      {true, b33, 1, std::string(31, '0') + "10"},
      {false, b33, 9, std::string(9, '0') + "1" + std::string(23, '0')},
      {true, b33, 17, std::string(15, '0') + "1" + std::string(17, '0')},
      {true, "", 1, ""},
      {true, kNull, 1, kNull},
  };
  for (const Case &k : cases) {
    // These shift functions take the bare array of two cells, not a SysFuncArgs as the other
    // operators do.
    ZPVar ops[2] = {bits_cell(k.v), int_cell(k.c)}, r{};
    (k.left ? zp_bit_type_left_shift : zp_bit_type_right_shift)(ops, &r);
    EXPECT_EQ(shown(r), want(k.r)) << (k.v ? *k.v : "NULL") << (k.left ? " << " : " >> ") << k.c;
    for (ZPVar *v : {&ops[0], &ops[1], &r}) var_free(v);
  }
  // The value is present and only the count is NULL; the result must still be NULL.
  ZPVar ops[2] = {bits_cell("1"), ZPVar{}}, r{};
  zp_bit_type_left_shift(ops, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_free(&ops[0]);
}

TEST_F(BitOps, LengthAndCount) {
  struct Case {
    Opt v;
    int len, count;
  };
  // LENGTH counts all bits including leading zeros, so "000000001" has length 9 but a single set
  // bit. The 40-bit value makes the count run over five data bytes.
  const std::vector<Case> cases = {{"1011", 4, 3}, {"", 0, 0}, {std::string(40, '1'), 40, 40}, {"000000001", 9, 1}};
  for (const Case &k : cases) {
    ZPVar a[1] = {bits_cell(k.v)}, r{};
    SysFuncArgs sa{1, nullptr, a};
    bit_length(&sa, &r);
    EXPECT_EQ(r.len, 4u);
    int32_t x;
    // Copying the bytes avoids assuming that the cell's data is aligned for an integer.
    std::memcpy(&x, var_data(&r), 4);
    EXPECT_EQ(x, k.len) << *k.v;
    bit_count(&sa, &r);
    std::memcpy(&x, var_data(&r), 4);
    EXPECT_EQ(x, k.count) << *k.v;
    var_free(&a[0]);
    var_free(&r);
  }
  ZPVar a[1] = {ZPVar{}}, r{};
  SysFuncArgs sa{1, nullptr, a};
  bit_length(&sa, &r);
  EXPECT_TRUE(var_is_null(&r));
  bit_count(&sa, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// ---- aggregates ---------------------------------------------------------------------

struct AggFns {
  const char *name;
  // The order of use is ini, then acc per row or mrg per partial image, then fin and res; img
  // exports the state in between.
  void (*ini)(void *);
  void (*acc)(void *, ZPVar *);
  void (*fin)(void *);
  void (*img)(void *, ZPVar *);
  void (*mrg)(void *, void *);
  void (*res)(void *, ZPVar *);
};
const AggFns kAnd{"BIT_AND", agg_bit_and_ini, agg_bit_and_impl, agg_bit_and_final,
                  agg_bit_and2var, agg_bit_and_merge, agg_bit_and_result};
const AggFns kOr{"BIT_OR", agg_bit_or_ini, agg_bit_or_impl, agg_bit_or_final,
                 agg_bit_or2var, agg_bit_or_merge, agg_bit_or_result};
const AggFns kXor{"BIT_XOR", agg_bit_xor_ini, agg_bit_xor_impl, agg_bit_xor_final,
                  agg_bit_xor2var, agg_bit_xor_merge, agg_bit_xor_result};
const AggFns kMin{"MIN", bit_min_ini, bit_min, bit_min_final, bit_min2var, bit_min_merge, bit_min_result};
const AggFns kMax{"MAX", bit_max_ini, bit_max, bit_max_final, bit_max2var, bit_max_merge, bit_max_result};

struct State {
  // The cell is zeroed before ini first sees it. The same ini also serves as teardown, run by the
  // destructor on a state that has been used.
  ZPVar s{};
  // Kept as a reference, so the table must outlive the state; the ones used here are constants at
  // namespace scope.
  const AggFns &f;
  explicit State(const AggFns &fns) : f(fns) { f.ini(&s); }
  ~State() { f.ini(&s); }
  // A copied cell would share its buffer with the original, and both destructors would then act on
  // it.
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  void add(const Opt &b) {
    ZPVar x = bits_cell(b);
    f.acc(&s, &x);
    // The input is freed straight after the call, so the aggregate has to hold its own copy of
    // whatever it keeps.
    var_free(&x);
  }
  std::string result() {
    // The final step must leave the state usable: PartialImagesAndMerges asks for a result, merges
    // more and asks again.
    f.fin(&s);
    ZPVar out{};
    f.res(&s, &out);
    std::string r = shown(out);
    var_free(&out);
    return r;
  }
  std::string image() {
    ZPVar out{};
    f.img(&s, &out);
    std::string r(var_data(&out), out.len);
    var_free(&out);
    return r;
  }
};

TEST_F(BitOps, Aggregates) {
  struct Case {
    const AggFns *f;
    std::vector<Opt> in;
    Opt r;
  };
  const std::string long1 = std::string(20, '1') + "0101", long2 = std::string(24, '0');
  // MIN and MAX follow the comparison order, so "1" is below "01" and the empty string is below
  // both. In the last case 40 and 36 ones share a byte count and align at the end: the first XOR
  // leaves 1111 and 36 zeros, the second turns that into 0000 and 36 ones.
  const std::vector<Case> cases = {
      {&kMin, {"1", kNull, "01"}, "1"},
      {&kMax, {"1", kNull, "01"}, "01"},
      {&kMin, {"10", "", "01"}, ""},
      {&kAnd, {"1100", "1010", "1111"}, "1000"},
      {&kOr, {"1100", "1010", kNull}, "1110"},
      {&kXor, {"1100", "1010", "0110"}, "0000"},
      {&kOr, {"1", "000000001"}, "100000001"},  // widened as the operator widens
      {&kXor, {long1, long2, long1}, long2},
      {&kMax, {long2, long1, "1"}, long1},
      // Combined in place: the longer bit count stays, inline or in the buffer.
      {&kOr, {"1", "10"}, "11"},
      {&kAnd, {"11", "1"}, "01"},
      {&kOr, {"1" + std::string(39, '0'), std::string(39, '0') + "1", kNull}, "1" + std::string(38, '0') + "1"},
      {&kXor, {std::string(40, '1'), std::string(36, '1'), std::string(40, '1')}, "0000" + std::string(36, '1')},
  };
  for (const Case &k : cases) {
    State st(*k.f);
    // Cleared for each case, or the code left by a case with a NULL would show up in the next one.
    curr_thd()->err_no = 0;
    bool had_null = false;
    for (const Opt &v : k.in) {
      had_null = had_null || !v;
      st.add(v);
    }
    EXPECT_EQ(st.result(), want(k.r)) << k.f->name;
    // Checked both ways: a skipped NULL must leave the code, and input without NULL must leave
    // none.
    EXPECT_EQ(curr_thd()->err_no, had_null ? static_cast<int>(ERR_AGGR_NULL_SKIP) : 0) << k.f->name;
  }
  for (const AggFns *f : {&kAnd, &kOr, &kXor, &kMin, &kMax}) {
    // No input at all and only NULL input must both end as NULL.
    State none(*f), nulls(*f);
    nulls.add(kNull);
    EXPECT_EQ(none.result(), "NULL") << f->name;
    EXPECT_EQ(nulls.result(), "NULL") << f->name;
  }
}

TEST_F(BitOps, PartialImagesAndMerges) {
  State st(kOr);
  st.add("101");
  const std::string img = st.image();
  // The image is 16 bytes that begin with the value's length, 5, followed by the value itself:
  // count 3 and data byte 05. That makes 21 bytes.
  EXPECT_EQ(hex(img), "05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 05");
  State empty(kOr);
  // A state without a value gives 16 zero bytes and nothing after them, so a length of 0 means
  // NULL.
  EXPECT_EQ(empty.image(), std::string(16, '\0'));
  State zero_len(kOr);
  zero_len.add("");
  // The empty string is a 4-byte value, not the zero-length form.
  EXPECT_EQ(hex(zero_len.image()), "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

  // A NULL image changes nothing; a value image combines as accumulate does.
  std::string null_img(16, '\0');
  st.f.mrg(&st.s, null_img.data());
  EXPECT_EQ(st.result(), want("101"));
  std::string other;
  {
    // The state is gone before its image is merged, so the image may not depend on memory the
    // state owned.
    State o(kOr);
    o.add("010");
    other = o.image();
  }
  st.f.mrg(&st.s, other.data());
  // 101 | 010 = 111; the NULL image merged before it had no effect.
  EXPECT_EQ(st.result(), want("111"));
  State fresh(kMin);
  // The image came from BIT_OR and is merged into MIN: the aggregates share one image form, and an
  // empty state takes over the value as it is.
  fresh.f.mrg(&fresh.s, const_cast<char *>(img.data()));
  EXPECT_EQ(fresh.result(), want("101"));
  EXPECT_EQ(curr_thd()->err_no, 0);

  // An image whose value is not sound is refused before it is read.
  for (std::string bad : {img.substr(0, 20), img}) {
    // The full image gets data byte 0D, binary 1101, whose fourth bit lies outside the 3 counted
    // ones. The 20-byte one ends after the count, so its length is lowered to 4 to agree and only
    // the missing data byte is wrong.
    if (bad.size() == 21) bad[20] = '\x0D';  // a set padding bit
    else bad[0] = 4;                          // count claims 3 bits in 0 data bytes
    EXPECT_EQ(zp_test::raised([&] { st.f.mrg(&st.s, bad.data()); }), ERR_DATA_FORMAT) << hex(bad);
  }
  // The refused images must have left the state as it was.
  EXPECT_EQ(st.result(), want("111"));
}

// ---- registry records ----------------------------------------------------------------

class BitRegistry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    // Output is captured during registration so that RecordsResolve can require it to be empty; a
    // message printed by any init step makes that test fail.
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    console_ = testing::internal::GetCapturedStdout();
  }
  static std::string console_;
};
std::string BitRegistry::console_;

// The bit records resolve, and the integer operators keep theirs.
TEST_F(BitRegistry, RecordsResolve) {
  EXPECT_EQ(console_, "");
  TType *vb = get_sys_type("VARBIT"), *in = get_sys_type("INTEGER");
  // The case table below stores these pointers, so a failed lookup has to stop the test here.
  ASSERT_TRUE(vb && in);
  struct Case {
    const char *sym;
    TType *l, *r;
    SysFuncFn fn;
    const char *ret;
  };
  // "~" is a prefix operator and is looked up with a null left type. The shifts are registered
  // through the _op functions, which have the common function signature.
  const std::vector<Case> cases = {
      {"=", vb, vb, bit_e_cmp, "BOOLEAN"},           {">=", vb, vb, bit_ge_cmp, "BOOLEAN"},
      {"&", vb, vb, zp_bit_type_and, "VARBIT"},      {"^", vb, vb, zp_bit_type_xor, "VARBIT"},
      {"~", nullptr, vb, zp_bit_type_not, "VARBIT"}, {"<<", vb, in, bit_left_shift_op, "VARBIT"},
      {">>", vb, in, bit_right_shift_op, "VARBIT"},
  };
  for (const Case &k : cases) {
    Operator *o = get_operator(k.sym, k.l, k.r);
    ASSERT_NE(o, nullptr) << k.sym;
    EXPECT_EQ(o->func, k.fn) << k.sym;
    EXPECT_STREQ(o->ret_type_name, k.ret) << k.sym;
    // Not each operator has a negator, but where there is one, the link must lead back to the same
    // record.
    if (o->negator) {
      EXPECT_EQ(o->negator->negator, o) << k.sym;
    }
  }
  for (const char *sym : {"&", "|", "^", "<<", ">>"}) {
    Operator *o = get_operator(sym, in, in);
    ASSERT_NE(o, nullptr) << sym;
    // A lookup with two integers must not land on the bit string record of the same symbol.
    EXPECT_STRNE(o->ret_type_name, "VARBIT") << sym;
  }
  Operator *inot = get_operator("~", nullptr, in);
  ASSERT_NE(inot, nullptr);
  EXPECT_NE(inot->func, zp_bit_type_not);
  for (const char *t : {"BIT", "VARBIT"})
    for (const char *a : {"BIT_AND", "BIT_OR", "BIT_XOR", "MIN", "MAX"}) {
      Aggre *g = get_aggregate(a, get_sys_type(t));
      ASSERT_NE(g, nullptr) << a << " " << t;
      // The result type follows the argument: BIT stays BIT and is not widened to VARBIT.
      EXPECT_STREQ(g->ret_type, t) << a;
      EXPECT_EQ(g->state_size, 32) << a;
    }
}

}  // namespace bit_ops_test
