// The BINARY type module and its encodings.
#include <gtest/gtest.h>

#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "test_lob_dbc.h"
#include "types/cast_funcs.h"
#include "types/string/binary_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace {

// The length is passed explicitly, so zero bytes inside a value survive the copy.
std::string val(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// Calls a function of one or two arguments given as byte strings; a null
// pointer stands for a NULL argument.
struct Call {
  ZPVar args[2]{};
  // Both types are handed over on each call: the first argument is binary, the second is text such
  // as a format name.
  TypeID types[2] = {TID_BIN, TID_CHAR};
  ZPVar result{};
  // The size comes from the string, so a pointer to an empty string makes a zero-length value,
  // which is distinct from the NULL that a null pointer leaves.
  Call(const std::string *a, const std::string *b = nullptr) {
    if (a) var_set_bytes(&args[0], a->data(), static_cast<uint32_t>(a->size()));
    if (b) var_set_bytes(&args[1], b->data(), static_cast<uint32_t>(b->size()));
  }
  // Returns a reference to the member, so the Call must outlive its use; call1 and call2 copy the
  // bytes out before theirs is destroyed.
  ZPVar &run(SysFuncFn fn) {
    // The count is 2 even for a function of one argument; the second cell is then simply NULL.
    SysFuncArgs sa{2, types, args};
    fn(&sa, &result);
    return result;
  }
};

std::string call1(SysFuncFn fn, const std::string &a) {
  Call c(&a);
  return val(c.run(fn));
}

std::string call2(SysFuncFn fn, const std::string &a, const std::string &b) {
  Call c(&a, &b);
  return val(c.run(fn));
}

int error_of(SysFuncFn fn, const std::string &a, const std::string *b = nullptr) {
  return raised([&] {
    Call c(&a, b);
    c.run(fn);
  });
}

TEST(BinaryHex, HexToRawAndBack) {
  // An odd number of digits is read as if a zero stood in front: "ABC" becomes 0A BC. The 18
  // digits further down give 9 bytes.
  EXPECT_EQ(call1(hex2raw, "ABC"), std::string("\x0A\xBC", 2));
  EXPECT_EQ(call1(hex2raw, "0aBc"), std::string("\x0A\xBC", 2));
  EXPECT_EQ(call1(hex2raw, "123456789ABCDEF012"), std::string("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x12", 9));
  std::string empty;
  Call e(&empty);
  // Empty input must give an empty value and not NULL, so both the null state and the length are
  // checked.
  EXPECT_FALSE(var_is_null(&e.run(hex2raw)));
  EXPECT_EQ(e.result.len, 0u);
  EXPECT_EQ(error_of(hex2raw, "0g"), ERR_HEX_STR);
  EXPECT_EQ(call1(raw2hex, std::string("\x0A\xBC", 2)), "0ABC");
  // Same bytes, different letter case: raw2hex writes capitals, hex_encode_func small letters.
  EXPECT_EQ(call1(hex_encode_func, std::string("\x0A\xBC", 2)), "0abc");
}

TEST(BinaryHex, HexDecode) {
  // White space is skipped between digit pairs, but not inside one: "0 a" below is an error.
  EXPECT_EQ(call1(hex_decode_func, " 0a bc "), std::string("\x0A\xBC", 2));
  EXPECT_EQ(call1(hex_decode_func, "\t\r\n"), "");
  EXPECT_EQ(error_of(hex_decode_func, "0 a"), ERR_HEX_INT);
  EXPECT_EQ(error_of(hex_decode_func, "zz"), ERR_HEX_INT);
  // The literal is split because "\x800" would be read as one hex escape. The byte 0x80 is
  // negative where char is signed, and must be refused like any other non-digit.
  EXPECT_EQ(error_of(hex_decode_func, "\x80" "0"), ERR_HEX_INT);
  // Unlike hex2raw, this decoder refuses an odd digit count, with an error of its own.
  EXPECT_EQ(error_of(hex_decode_func, "abc"), ERR_HEX_ODD_DIG_ERROR);
}

TEST(BinaryEscape, EncodeDecode) {
  // The explicit 4 is needed because the first byte is zero and would end a C string.
  std::string raw("\x00\x41\x5C\xFF", 4);
  // After C unescaping this reads \000, A, \\, \377, which is 4 + 1 + 2 + 4 = 11 characters.
  std::string text = "\\000A\\\\\\377";
  ASSERT_EQ(text.size(), 11u);
  EXPECT_EQ(call1(escape_encode_func, raw), text);
  EXPECT_EQ(call1(escape_decode_func, text), raw);
  EXPECT_EQ(call1(escape_encode_func, "\x01\n"), "\x01\n") << "control characters are copied";
  // In order: a lone backslash, octal 400 (256, too large for a byte), only two octal digits, and
  // a backslash before a character that starts no escape.
  for (const char *bad : {"\\", "\\400", "\\12", "a\\x"})
    EXPECT_EQ(error_of(escape_decode_func, bad), ERR_INVALID_INPUT_SYNTAX) << bad;
}

TEST(BinaryBase64, LineBreaksEvery57Bytes) {
  // 57 bytes are 19 groups of 3, so 76 characters and a line break: 77. With 58 bytes a last group
  // of one byte adds 4 characters ending in "==": 81. 56 bytes also fill 76 characters, with one
  // "=", but get no line break.
  std::string b57(57, 'a'), b58(58, 'a'), b56(56, 'a');
  std::string e57 = call1(base64_encode_func, b57);
  EXPECT_EQ(e57.size(), 77u);
  EXPECT_EQ(e57.back(), '\n');
  std::string e58 = call1(base64_encode_func, b58);
  EXPECT_EQ(e58.size(), 81u);
  EXPECT_EQ(e58[76], '\n');
  EXPECT_EQ(e58.substr(79), "==");
  std::string e56 = call1(base64_encode_func, b56);
  EXPECT_EQ(e56.size(), 76u);
  EXPECT_EQ(e56.back(), '=');
  EXPECT_EQ(call1(base64_decode_func, e58), b58);
  EXPECT_EQ(call1(base64_decode_func, "YWJj"), "abc");
  // In order: padding too early in the group, a character outside the alphabet, and a group of
  // three characters.
  for (const char *bad : {"Y=jj", "YW!j", "YWJ"})
    EXPECT_EQ(error_of(base64_decode_func, bad), ERR_BASE64_DEC_ERROR) << bad;
}

TEST(BinaryPg, FormatChoice) {
  std::string x("\x0A\xBC", 2);
  EXPECT_EQ(call2(encode_func, x, "hex"), call1(hex_encode_func, x));
  // The format name is matched without regard to case.
  EXPECT_EQ(call2(encode_func, x, "BaSe64"), call1(base64_encode_func, x));
  EXPECT_EQ(call2(encode_func, x, "escape"), call1(escape_encode_func, x));
  EXPECT_EQ(call2(decode_func, "0abc", "HEX"), x);
  // "hexx" shows that a name which merely begins with a known format is not accepted; an empty
  // name has its own error.
  std::string empty, b32 = "base32", hexx = "hexx";
  EXPECT_EQ(error_of(encode_func, x, &empty), ERR_ENCODE_TYPE_EMPTY);
  EXPECT_EQ(error_of(encode_func, x, &b32), ERR_UNSUPPORTED_OP);
  EXPECT_EQ(error_of(decode_func, x, &hexx), ERR_UNSUPPORTED_OP);
}

TEST(BinaryMd5, NewAndOld) {
  std::string d = call1(binary_md5_func, "");
  // This is the well-known MD5 digest of the empty message, so the new function is standard MD5.
  // The old one also gives 16 bytes, but different ones.
  EXPECT_EQ(call1(raw2hex, d), "D41D8CD98F00B204E9800998ECF8427E");
  std::string old = call1(binary_md5_func_old, "");
  EXPECT_EQ(old.size(), 16u);
  EXPECT_NE(old, d);
}

TEST(BinaryFuncs, NullArgumentGivesNull) {
  std::string x = "ab";
  for (SysFuncFn fn : {hex2raw, raw2hex, hex_encode_func, hex_decode_func, base64_encode_func,
                       base64_decode_func, escape_encode_func, escape_decode_func, binary_md5_func,
                       binary_md5_func_old}) {
    Call c(nullptr);
    // The result starts out filled, so a function that returns without touching it fails the
    // check.
    var_set_bytes(&c.result, "zz", 2);
    EXPECT_TRUE(var_is_null(&c.run(fn)));
  }
  // Here only the format name is NULL, and that alone must make the result NULL.
  Call c(&x, nullptr);
  EXPECT_TRUE(var_is_null(&c.run(encode_func)));
}

TEST(BinarySlots, OutputImportRestoreModify) {
  TestConn c;
  ZPVar v{};
  binary_output(&v, &c.dbc);
  // A restored length of 0 gives an empty value, whereas binary_import below turns length 0 into
  // NULL.
  binary_restore("", &v, 0, nullptr);
  EXPECT_FALSE(var_is_null(&v));
  binary_output(&v, &c.dbc);
  var_set_bytes(&v, "ab", 2);
  binary_output(&v, &c.dbc);
  // The three outputs add up in c.out: NULL, the empty value, then "ab". The first two look alike
  // on the wire.
  EXPECT_EQ(c.out, be32(0) + be32(0) + be32(2) + "ab") << "an empty BINARY goes out as length 0";

  binary_import("x", -1, 0, 1, &v);
  EXPECT_TRUE(var_is_null(&v));
  binary_import("0A", -1, 2, 1, &v);
  EXPECT_EQ(val(v), "0A") << "import copies, it does not decode";

  XString out;
  const char stored[] = "\xDE\xAD";
  const char *cur = stored;
  // The cursor must move past the two stored bytes, because the caller goes on reading from there.
  binary_modify(&out, &cur, 2);
  EXPECT_STREQ(out.tostr(), "HEXTORAW('DEAD')");
  EXPECT_EQ(cur, stored + 2);

  ZPVar text{}, res{};
  var_set_bytes(&text, "ff", 2);
  // The same text goes through both slots: bin_out yields NULL, while bin_in decodes the hex
  // digits "ff" to the single byte FF.
  bin_out(&text, -1, &res);
  EXPECT_TRUE(var_is_null(&res));
  bin_in(&text, -1, &res);
  EXPECT_EQ(val(res), "\xFF");
}

TEST(BinaryType, Descriptor) {
  init_mem_mgr();  // descriptors live in the catalog context
  TType *t = make_type_binary();
  EXPECT_STREQ(t->name, "BINARY");
  EXPECT_EQ(t->type_id, TID_BIN);
  // BINARY has no compare slot, so code that uses the descriptor has to test for null before
  // calling it.
  EXPECT_EQ(t->compare, nullptr);
  EXPECT_EQ(t->output, binary_output);
  EXPECT_EQ(t->in, bin_in);
  EXPECT_EQ(t->out, bin_out);
  EXPECT_NE(t->import, nullptr);
  EXPECT_NE(t->modify, nullptr);
  EXPECT_NE(t->restore, nullptr);
}

}  // namespace
