// The BIT and VARBIT modules: value layout, compare order, slots and casts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "test_lob_dbc.h"
#include "types/bits/bit_type.h"
#include "types/cast_funcs.h"
#include "types/type_table.h"

using namespace lobtest;

namespace bits_test {

std::string hx(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string o;
  // The unsigned type keeps bytes from 80 up from giving a negative table index.
  for (unsigned char c : s) {
    if (!o.empty()) o += ' ';
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

// The value of a 0/1 text, built independently of the module: count, then
// the bits right-aligned.
std::string bits(const std::string &t) {
  // Rounds up to whole bytes: 3 bits take one data byte, 9 bits two, and the empty string none.
  const size_t n = t.size(), db = (n + 7) / 8;
  std::string v = be32(static_cast<uint32_t>(n)) + std::string(db, '\0');
  // i runs from the first bit, so n - 1 - i is the distance from the end. For "101010101" the
  // first bit has distance 8 and falls alone into the first data byte: 01 55.
  for (size_t i = 0; i < n; ++i)
    if (t[i] == '1') v[4 + db - 1 - (n - 1 - i) / 8] |= static_cast<char>(1 << ((n - 1 - i) % 8));
  return v;
}

ZPVar cell(const std::string &b) {
  ZPVar v{};
  var_set_bytes(&v, b.data(), static_cast<uint32_t>(b.size()));
  return v;
}
// NULL is shown as the word "NULL", which keeps it apart from an empty value.
std::string val(const ZPVar &v) { return var_is_null(&v) ? "NULL" : std::string(var_data(&v), v.len); }

// Runs a cast on bytes (nullptr: NULL) and returns the result's bytes.
std::string cast(TypeConvFn fn, const std::string *src, int n) {
  ZPVar s{}, d{};
  if (src) s = cell(*src);
  fn(&s, n, &d);
  // The bytes are copied out before the cells are freed, since a longer result may live in the
  // cell's buffer.
  std::string r = val(d);
  var_free(&s);
  var_free(&d);
  return r;
}
std::string cast(TypeConvFn fn, const std::string &src, int n) { return cast(fn, &src, n); }
int cast_error(TypeConvFn fn, const std::string &src, int n) {
  return raised([&] { cast(fn, src, n); });
}

// Puts a session with the given compatibility mode on the current thread for the length of a
// scope. The destructor puts the former one back, also when an assertion leaves the test early.
struct ModeSession {
  SessionState dbc{};
  SessionState *saved;
  explicit ModeSession(int mode) {
    dbc.compat_mode = static_cast<uint8_t>(mode);
    saved = curr_thd()->conn;
    curr_thd()->conn = &dbc;
  }
  ~ModeSession() { curr_thd()->conn = saved; }
};

TEST(BitValue, LayoutInlineAndOwned) {
  EXPECT_EQ(hx(bits("101")), "00 00 00 03 05");
  EXPECT_EQ(hx(bits("101010101")), "00 00 00 09 01 55");
  ZPVar v{};
  // The third argument is the text length. Three bits make 5 bytes, which stay inside the cell; 33
  // bits make 4 + 5 = 9, which go to a buffer, as the flag shows.
  bit_import("101", 0, 3, 0, &v);
  EXPECT_EQ(hx(val(v)), "00 00 00 03 05");
  EXPECT_FALSE(v.flags & VAR_BYPTR);
  std::string t33(33, '1');
  bit_import(t33.data(), 0, 33, 0, &v);
  EXPECT_EQ(v.len, 9u);
  EXPECT_TRUE(v.flags & VAR_BYPTR);
  EXPECT_EQ(val(v), bits(t33));
  var_free(&v);
}

TEST(BitValue, CheckOfOutsideValues) {
  struct Case {
    std::string bytes;
    // The count must match the byte length exactly and unused high bits must be zero. Byte 80
    // passes with a count of 8, where no bit is unused, while 0D fails with a count of 3. The
    // count FFFFFFFF is a trap for 32-bit arithmetic, in which adding 7 wraps around to 6.
    bool ok;
  } cases[] = {
      {bits(""), true},
      {bits("101"), true},
      {bits("101010101"), true},
      {std::string("\0\0\0", 3), false},               // no full count
      {be32(3), false},                                // count without its byte
      {be32(3) + std::string("\x05\0", 2), false},     // one byte too many
      {be32(3) + "\x0D", false},                       // padding bit set
      {be32(0xFFFFFFFFu) + "\x01", false},             // count claims far more
      {be32(8) + "\x80", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(bit_value_ok(c.bytes.data(), c.bytes.size()), c.ok) << hx(c.bytes);
    ZPVar out{};
    // bit_restore must agree with bit_value_ok on each case, refusing with error 71 and otherwise
    // keeping the bytes unchanged.
    int err = raised([&] { bit_restore(c.bytes.data(), &out, static_cast<int>(c.bytes.size()), nullptr); });
    EXPECT_EQ(err, c.ok ? 0 : 71) << hx(c.bytes);
    if (c.ok) {
      EXPECT_EQ(val(out), c.bytes);
    }
    var_free(&out);
  }
}

// Only the sign of a comparison is tested, not its size.
int sign(int x) { return (x > 0) - (x < 0); }
int cmp(const std::string *a, const std::string *b) {
  return sign(bit_cmp(a ? a->data() : nullptr, a ? static_cast<int>(a->size()) : 0, b ? b->data() : nullptr,
                      b ? static_cast<int>(b->size()) : 0));
}

TEST(BitValue, CompareOrder) {
  // Ascending, NULL last; every pair must compare by position.
  std::vector<std::string> order = {bits(""),          bits("0"),        bits("00"),        bits("1"),
                                    bits("01"),        bits("001"),      bits("000000001"), bits("10"),
                                    bits("11111111"),  bits("100000000"), bits("1000000000000000001")};
  // Each pair is compared in both directions, and each value with itself. The list is ordered by
  // numeric value, then by bit count, so nine bits with value 1 come before "10", value 2.
  for (size_t i = 0; i < order.size(); ++i) {
    for (size_t j = 0; j < order.size(); ++j)
      EXPECT_EQ(cmp(&order[i], &order[j]), sign(static_cast<int>(i) - static_cast<int>(j)))
          << hx(order[i]) << " vs " << hx(order[j]);
    EXPECT_EQ(cmp(&order[i], nullptr), -1);
    EXPECT_EQ(cmp(nullptr, &order[i]), 1);
  }
  EXPECT_EQ(cmp(nullptr, nullptr), 0);
}

TEST(BitSlots, ClientOutputBothForms) {
  struct Case {
    const std::string *value;  // nullptr: NULL
    bool text;
    std::string sent;
  };
  std::string b101 = bits("101"), empty = bits("");
  // The binary form sends the stored bytes behind their length, 5 for "101"; the text form sends
  // the digits. An empty value as text goes out as one zero byte, since length 0 already stands
  // for NULL.
  Case cases[] = {
      {&b101, false, be32(5) + b101},
      {&b101, true, be32(3) + "101"},
      {nullptr, false, be32(0)},
      {nullptr, true, be32(0)},
      {&empty, false, be32(4) + empty},
      {&empty, true, be32(1) + std::string(1, '\0')},
  };
  for (const Case &c : cases) {
    TestConn conn;
    // This session field selects between the two forms.
    conn.dbc.result_char = c.text ? 1 : 0;
    ZPVar v{};
    if (c.value) v = cell(*c.value);
    bit_output(&v, &conn.dbc);
    EXPECT_EQ(hx(conn.out), hx(c.sent));
    var_free(&v);
  }
}

TEST(BitSlots, ImportAndLiteralText) {
  ZPVar v{};
  bit_import("", 0, 0, 0, &v);
  // Importing an empty text gives NULL, whereas bit_restore accepts a stored value with count 0 as
  // an empty string.
  EXPECT_TRUE(var_is_null(&v));
  bit_import("0101", 5, 4, 0, &v);
  // The result has the 4 bits of the text; the 5 passed as second argument does not widen it.
  EXPECT_EQ(hx(val(v)), "00 00 00 04 05");
  EXPECT_EQ(raised([&] { bit_import("01 01", 0, 5, 0, &v); }), 1368);
  var_free(&v);

  for (const char *t : {"101010101", "", "1", "10000000"}) {
    std::string stored = bits(t);
    XString out;
    const char *cur = stored.data();
    bit_modify(&out, &cur, static_cast<int>(stored.size()));
    char *s = out.tostr();
    EXPECT_EQ(std::string(s), std::string("b'") + t + "'");
    // The cursor must end behind the whole value, count included, as the next stored value would
    // start there.
    EXPECT_EQ(cur, stored.data() + stored.size());
    // The text from tostr belongs to the caller and is released here.
    mc_free(s);
  }
  // A stored value whose count claims more bytes than it has is refused.
  std::string bad = be32(40) + "\x01";
  // 40 bits would need 5 data bytes and only one follows, so reading by the count would run past
  // the end.
  XString out;
  const char *cur = bad.data();
  EXPECT_EQ(raised([&] { bit_modify(&out, &cur, static_cast<int>(bad.size())); }), 71);
}

TEST(BitSlots, Descriptors) {
  init_mem_mgr();  // descriptors live in the catalog context
  TType *b = make_type_bit(), *vb = make_type_varbit();
  EXPECT_STREQ(b->name, "BIT");
  EXPECT_STREQ(vb->name, "VARBIT");
  EXPECT_EQ(b->type_id, TID_BIT);
  EXPECT_EQ(vb->type_id, TID_VARBIT);
  EXPECT_EQ(b->compare, bit_cmp);
  EXPECT_EQ(vb->compare, bit_cmp);
  EXPECT_EQ(b->in, bit_in);
  EXPECT_EQ(b->out, bit_out);
  // Only BIT fills the in and out slots; for VARBIT they are null, so callers must test them
  // first.
  EXPECT_EQ(vb->in, nullptr);
  EXPECT_EQ(vb->out, nullptr);
  EXPECT_EQ(vb->restore, bit_restore);
}

TEST(BitCast, BetweenBitTypes) {
  struct Case {
    TypeConvFn fn;
    const char *src;
    int n;
    // BIT is fitted to exactly n bits at its end: "101" to 5 gives 10100, "10110" to 3 gives 101.
    // VARBIT is only ever cut, so "101" to 8 stays as it is. A length of -1 means no limit, while
    // 0 really gives an empty value.
    std::string want;
  } cases[] = {
      {bit_to_bit, "101", 5, bits("10100")},
      {bit_to_bit, "10110", 3, bits("101")},
      {bit_to_bit, "101", 3, bits("101")},
      {bit_to_bit, "101", -1, bits("101")},
      {bit_to_bit, "101", 0, bits("")},
      {bit_to_bit, "111111111", 17, bits("11111111100000000")},
      {bit_to_bit, "1010101010101010101", 9, bits("101010101")},
      {varbit_to_bit, "1", 12, bits("100000000000")},
      {varbit_to_varbit, "10110", 3, bits("101")},
      {varbit_to_varbit, "101", 8, bits("101")},
      {bit_to_varbit, "101", -1, bits("101")},
      {bit_to_varbit, "11110000111100001111", 4, bits("1111")},
  };
  for (const Case &c : cases) EXPECT_EQ(hx(cast(c.fn, bits(c.src), c.n)), hx(c.want)) << c.src << " " << c.n;
  // The cell may be its own destination, as the table layer fits in place.
  ZPVar v = cell(bits("10110"));
  // Source and destination are the same cell, and the value grows from one data byte to two: 16
  // becomes 01 60. The source must be read before it is overwritten.
  bit_to_bit(&v, 9, &v);
  EXPECT_EQ(hx(val(v)), hx(bits("101100000")));
  var_free(&v);
}

TEST(BitCast, ToCharAndBinary) {
  struct Case {
    TypeConvFn fn;
    std::string src;
    int n;
    // Text is filled with blanks and cut at the end. The binary form drops the count and keeps
    // just the data bytes, with zero bytes added after them; 12 34 cut to one byte leaves 12.
    std::string want;
  } cases[] = {
      {bit_to_char, bits("101"), 5, "101  "},
      {bit_to_char, bits("101"), 2, "10"},
      {varbit_to_char, bits("101"), -1, "101"},
      {bit_to_char, bits(""), -1, ""},
      {bit_to_bin, bits("101"), -1, "\x05"},
      {bit_to_bin, bits("101"), 3, std::string("\x05\0\0", 3)},
      {varbit_to_bin, be32(16) + "\x12\x34", 1, "\x12"},
  };
  for (const Case &c : cases) EXPECT_EQ(hx(cast(c.fn, c.src, c.n)), hx(c.want)) << hx(c.src) << " " << c.n;
}

TEST(BitCast, FromBinaryAndText) {
  struct Case {
    TypeConvFn fn;
    std::string src;
    int n;
    std::string want;  // empty: the error below
    int error;
  } cases[] = {
      {bin_to_bit, "\xFF", 8, be32(8) + "\xFF", 0},
      {bin_to_bit, "\xFF", 12, be32(12) + std::string("\0\xFF", 2), 0},
      {bin_to_bit, "\xFF", -1, be32(8) + "\xFF", 0},
      {bin_to_bit, "\xFF", 4, "", 963},
      {bin_to_varbit, "\xFF", -1, be32(8) + "\xFF", 0},
      {bin_to_varbit, "\xFF\x01", 15, "", 963},
      {str_to_bit, "101", 5, bits("10100"), 0},
      {str_to_bit, "10110", 3, bits("101"), 0},
      {str_to_bit, "", 2, bits("00"), 0},
      {str_to_bit, "10a", 3, "", 1368},
      {str_to_bit, "1010a", 2, "", 1368},
      {str_to_varbit, "10110", 3, bits("101"), 0},
      {str_to_varbit, "101", -1, bits("101"), 0},
      {str_to_varbit, "101", 8, bits("101"), 0},
      {str_to_varbit, "1 1", -1, "", 1368},
      {str_to_varbit, std::string(60001, '1'), -1, "", 963},
      {str_to_varbit, std::string(60001, 'x'), 5, "", 963},  // length before characters
  };
  for (const Case &c : cases) {
    if (c.error) {
      EXPECT_EQ(cast_error(c.fn, c.src, c.n), c.error) << c.src.substr(0, 20) << " " << c.n;
    } else {
      EXPECT_EQ(hx(cast(c.fn, c.src, c.n)), hx(c.want)) << c.src << " " << c.n;
    }
  }
  // One character beyond 60000: str_to_bit cuts it off, so the final 1 is lost, while
  // str_to_varbit above refuses a text of that length.
  std::string text = std::string(60000, '0') + "1";
  std::string r = cast(str_to_bit, text, -1);
  EXPECT_EQ(r, bits(std::string(60000, '0')));
}

TEST(BitCast, MysqlModeReadsBytes) {
  ModeSession s(2);
  struct Case {
    TypeConvFn fn;
    std::string src;
    int n;
    std::string want;
    int error;
  } cases[] = {
      {str_to_bit, "A", 8, bits("01000001"), 0},
      {str_to_bit, "A", 6, "", 963},
      {str_to_bit, "A", 7, bits("1000001"), 0},
      {str_to_bit, std::string("\0\0\x01", 3), 4, bits("0001"), 0},
      {str_to_bit, "", 3, bits("000"), 0},
      {str_to_varbit, std::string("\0\x01", 2), -1, bits("1"), 0},
      {str_to_varbit, std::string("\0\0", 2), -1, bits(""), 0},
      {str_to_varbit, "AB", 15, bits("100000101000010"), 0},
      {str_to_varbit, "AB", 14, "", 963},
      {bit_to_char, bits("01000001"), -1, "A", 0},
      {bit_to_char, bits("0100000101000010"), 1, "A", 0},
  };
  for (const Case &c : cases) {
    if (c.error) {
      EXPECT_EQ(cast_error(c.fn, c.src, c.n), c.error) << hx(c.src) << " " << c.n;
    } else {
      EXPECT_EQ(hx(cast(c.fn, c.src, c.n)), hx(c.want)) << hx(c.src) << " " << c.n;
    }
  }
}

TEST(BitCast, NullGivesNullInBothModes) {
  TypeConvFn all[] = {bin_to_bit,    bin_to_varbit, str_to_bit,    str_to_varbit,
                      bit_to_bit,    bit_to_varbit, bit_to_char,   bit_to_bin,
                      varbit_to_bit, varbit_to_varbit, varbit_to_char, varbit_to_bin};
  for (int mode : {0, 2}) {
    ModeSession s(mode);
    // A length of 5 is passed so that a cast which padded before testing for NULL would return
    // blanks or zeros and be noticed.
    for (TypeConvFn fn : all) EXPECT_EQ(cast(fn, nullptr, 5), "NULL");
  }
}

}  // namespace bits_test
