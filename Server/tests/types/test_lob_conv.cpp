// The BLOB and CLOB conversions: casts through the cast matrix, TO_BLOB, and
// the in, out, import, literal-text and restore slots.
//
// Reference bytes of the hexadecimal and character-set cases were computed
// with Python (bytes.fromhex after padding an odd text with a leading zero;
// str.encode('gbk') and str.encode('utf-8')).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/array/array.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/registry.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace {

// Casts text, binary and LOB cells into one another and calls the BLOB and CLOB type slots
// directly, checking bytes, descriptor kinds, ownership and errors. The suite set-up fills the
// type, conversion, operator and method tables once, before the first cast or lookup. The lc_
// helpers build source cells and turn results into strings, and lc_cast_both runs a cast both into
// a fresh cell and in place. The tests share the thread's err_no, the character sets held by
// CsetScope and the str_trunc_warning switch. lc_TruncScope sets that switch and puts the old
// value back at the end of its block, so scopes can nest.
struct lc_TruncScope {
  bool saved;
  explicit lc_TruncScope(bool v) : saved(str_trunc_warning) { str_trunc_warning = v; }
  ~lc_TruncScope() { str_trunc_warning = saved; }
};

// The tables are built once for the suite, while googletest makes a new fixture object for each
// test, so cs_ sets both character sets to UTF-8 anew. A test that needs other sets opens a
// CsetScope of its own inside.
class LobConv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes first because the type descriptors made by the calls below live in the catalog
    // context.
    init_mem_mgr();
    // Keeps whatever the set-up calls print out of the test output. The capture has to be ended by
    // GetCapturedStdout, as googletest allows one at a time.
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    testing::internal::GetCapturedStdout();
  }
  // A cut reported as a notice leaves its number in err_no, which would otherwise be seen by the
  // next test.
  void SetUp() override { curr_thd()->err_no = 0; }
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

// The length comes from the string, so zero bytes inside the value are kept. The caller releases
// the cell with var_free.
ZPVar lc_text_cell(const std::string &s) {
  ZPVar v{};
  var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
  return v;
}

// A cs_id of 0 records no character set, and such a CLOB is taken as it is.
ZPVar lc_owned_cell(const std::string &s, uint8_t cs_id = 0) {
  ZPVar v{};
  Blob *b = blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size()));
  b->cs_id = cs_id;
  var_set_blob(&v, b);
  return v;
}

// Makes a descriptor of any kind, even an unknown one, with a fixed id and no value bytes behind
// it. It serves the cases where the kind alone decides the result or the read is expected to fail.
ZPVar lc_kind_cell(uint32_t kind, uint32_t len) {
  ZPVar v{};
  Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, kind);
  b->len = len;
  b->ref.lob_id = 0x0000000300000009LL;
  var_set_blob(&v, b);
  return v;
}

// "NULL" or the bytes of a plain cell.
std::string lc_bytes_of(const ZPVar &v) {
  if (var_is_null(&v)) return "NULL";
  return std::string(var_data(&v), v.len);
}

// "NULL", "nodesc" or the bytes a descriptor cell holds.
std::string lc_lob_of(const ZPVar &v) {
  if (var_is_null(&v)) return "NULL";
  const Blob *b = var_blob(&v);
  if (!b) return "nodesc";
  // The two bytes after the kind must be zero; blob_kind_known refuses a descriptor whose byte 1
  // is not.
  EXPECT_EQ(b->kind[1] | b->kind[2], 0);
  EXPECT_EQ(b->cs_id, 0) << "made descriptors record no character set";
  return std::string(blob_bytes(b), b->len);
}

// Runs a cast into a fresh cell and in place (the source cell as the result);
// both must give the same value.
template <class Show>
std::string lc_cast_both(const ZPVar &src, TypeID from, TypeID to, int n, Show show) {
  // Both runs start from copies, so src keeps its value and the caller can cast it again.
  ZPVar a{}, s1{}, s2{};
  var_copy(&s1, &src);
  var_copy(&s2, &src);
  EXPECT_TRUE(convert_data(&s1, from, &a, to, n));
  std::string fresh = show(a);
  // With one cell as source and result, the conversion must finish reading the old value before it
  // replaces it.
  EXPECT_TRUE(convert_data(&s2, from, &s2, to, n));
  EXPECT_EQ(show(s2), fresh) << "in place";
  var_free(&a);
  var_free(&s1);
  var_free(&s2);
  return fresh;
}

// CHAR to BLOB reads hexadecimal digits, while the other pairs keep the bytes. An odd digit count
// is padded in front: ABC is read as 0ABC and gives 0A BC. An empty text gives an empty LOB, not
// NULL.
TEST_F(LobConv, TextAndBytesIntoLargeValues) {
  struct Case {
    const char *what;
    TypeID from, to;
    std::string in, want;
  } cases[] = {
      {"odd digit count", TID_CHAR, TID_BLOB, "ABC", std::string("\x0A\xBC", 2)},
      {"mixed case", TID_CHAR, TID_BLOB, "1a2B3c", "\x1A\x2B\x3C"},
      {"one digit", TID_CHAR, TID_BLOB, "F", "\x0F"},
      {"empty text: empty BLOB", TID_CHAR, TID_BLOB, "", ""},
      {"long text", TID_CHAR, TID_BLOB, "00FF00FF00FF00FF00FF", std::string("\0\xFF\0\xFF\0\xFF\0\xFF\0\xFF", 10)},
      {"CLOB keeps the bytes", TID_CHAR, TID_CLOB, "it's \xE4\xB8\xAD", "it's \xE4\xB8\xAD"},
      {"empty CLOB", TID_CHAR, TID_CLOB, "", ""},
      {"BINARY to BLOB", TID_BIN, TID_BLOB, std::string("\0\x01\xFF", 3), std::string("\0\x01\xFF", 3)},
      {"BINARY to CLOB", TID_BIN, TID_CLOB, "abcdefghij", "abcdefghij"},
  };
  for (const Case &k : cases) {
    ZPVar src = lc_text_cell(k.in);
    EXPECT_EQ(lc_cast_both(src, k.from, k.to, -1, lc_lob_of), k.want) << k.what;
    var_free(&src);
    ZPVar null{};
    EXPECT_EQ(lc_cast_both(null, k.from, k.to, -1, lc_lob_of), "NULL") << k.what;
  }
}

// A temporary BINARY that owns its bytes gives that very buffer to the
// BLOB's owned descriptor and is left NULL; borrowed and inline bytes are
// copied and the source keeps them; other pairs convert as convert_data.
TEST_F(LobConv, TemporaryBinaryHandsItsBufferOver) {
  // Long enough that the cell keeps the value in a buffer of its own, which the assertion on buf
  // confirms.
  const std::string long_bytes(600, '\x5A');
  ZPVar owned = lc_text_cell(long_bytes), out{};
  const char *buf = owned.buf;
  ASSERT_NE(buf, nullptr);
  ASSERT_TRUE(convert_temp_data(&owned, TID_BIN, &out, TID_BLOB, -1));
  EXPECT_EQ(lc_lob_of(out), long_bytes);
  EXPECT_EQ(blob_kind(var_blob(&out)), LOB_OWNED);
  // The same address shows that the buffer itself moved and nothing was copied.
  EXPECT_EQ(blob_bytes(var_blob(&out)), buf);
  // The buffer handed over also holds a zero byte just past the 600 bytes of the value.
  EXPECT_EQ(blob_bytes(var_blob(&out))[long_bytes.size()], 0);
  EXPECT_TRUE(var_is_null(&owned));
  // The source must forget the buffer; otherwise the var_free calls on owned and out would release
  // it twice.
  EXPECT_EQ(owned.buf, nullptr);
  var_free(&owned);
  var_free(&out);

  ZPVar borrowed{};
  borrowed.val.ptr = const_cast<char *>(long_bytes.data());
  borrowed.len = static_cast<uint32_t>(long_bytes.size());
  // Points at long_bytes with no buffer of its own, so there is nothing to hand over.
  borrowed.flags = VAR_NOTNULL | VAR_BYPTR;
  ZPVar small = lc_text_cell("\x01\x02"), text = lc_text_cell("0A0B");
  // Bytes the temporary only points at are lent to a borrowed descriptor;
  // an inline value is copied, since the cell holding it goes away.
  for (ZPVar *src : {&borrowed, &small}) {
    const std::string before = lc_bytes_of(*src);
    ZPVar o{};
    ASSERT_TRUE(convert_temp_data(src, TID_BIN, &o, TID_BLOB, -1));
    EXPECT_EQ(lc_lob_of(o), before);
    if (src == &borrowed) {
      EXPECT_EQ(blob_kind(var_blob(&o)), LOB_BORROWED);
      // The descriptor refers to long_bytes directly, so that string has to outlive the cell.
      EXPECT_EQ(blob_bytes(var_blob(&o)), long_bytes.data());
    } else {
      EXPECT_NE(blob_bytes(var_blob(&o)), var_data(src));
    }
    EXPECT_EQ(lc_bytes_of(*src), before);
    var_free(&o);
  }
  // A cell with a buffer of its own whose value points elsewhere is copied.
  ZPVar spare = lc_text_cell(long_bytes);
  // The cell still owns a buffer, but its value is now elsewhere. A set buf is therefore not
  // enough for a hand-over: the value must also lie in it.
  spare.val.ptr = const_cast<char *>(long_bytes.data());
  ZPVar o2{};
  ASSERT_TRUE(convert_temp_data(&spare, TID_BIN, &o2, TID_BLOB, -1));
  EXPECT_EQ(lc_lob_of(o2), long_bytes);
  EXPECT_EQ(blob_kind(var_blob(&o2)), LOB_OWNED);
  EXPECT_NE(blob_bytes(var_blob(&o2)), long_bytes.data());
  var_free(&o2);
  var_free(&spare);
  ZPVar o{};
  // CHAR to BLOB has to decode digits, so there is no buffer to pass on, and the source text stays
  // as it was.
  ASSERT_TRUE(convert_temp_data(&text, TID_CHAR, &o, TID_BLOB, -1));
  EXPECT_EQ(lc_lob_of(o), "\x0A\x0B");
  EXPECT_EQ(lc_bytes_of(text), "0A0B");
  var_free(&o);
  var_free(&small);
  var_free(&text);
}

TEST_F(LobConv, ToBlobFunctionAndBadHex) {
  TypeID ct[1] = {TID_CHAR};
  TType *args[] = {get_type(TID_CHAR)};
  // The name and one CHAR argument must lead to to_blob itself, which the rest of the test calls
  // directly.
  Method *m = get_method("TO_BLOB", args, 1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, to_blob);

  ZPVar arg[1] = {lc_text_cell("ABC")};
  ZPVar r{};
  SysFuncArgs a{1, ct, arg};
  to_blob(&a, &r);
  EXPECT_EQ(lc_lob_of(r), std::string("\x0A\xBC", 2));
  // Each text holds something that is no hexadecimal digit: G, x or a blank. A 0x prefix and
  // spaces between digits are not skipped, and an odd length does not hide the bad digit in G.
  for (const char *bad : {"AG", "G", "0x12", "AB CD"}) {
    var_free(&arg[0]);
    arg[0] = lc_text_cell(bad);
    int level = 0;
    // raised gives the number of the error, or 0 if none was raised, and stores its level.
    EXPECT_EQ(raised([&] { to_blob(&a, &r); }, &level), 93) << bad;
    EXPECT_EQ(level, ZP_ERROR);
  }
  var_free(&arg[0]);
  var_free(&r);
}

TEST_F(LobConv, LargeValuesToBinary) {
  struct Case {
    const char *what;
    ZPVar src;
    std::string want;
  } cases[] = {
      {"bytes as they are", lc_owned_cell(std::string("\0\xFFxyz", 5)), std::string("\0\xFFxyz", 5)},
      {"empty lob: empty BINARY", lc_owned_cell(""), ""},
      {"in-line", ZPVar{}, "inline bytes"},
      {"client-held: no bytes", lc_kind_cell(LOB_CLIENT, 0), "NULL"},
  };
  // Fills the in-line case, whose cell was left empty in the table because a descriptor is
  // attached by a call.
  var_set_blob(&cases[2].src, blob_new_inline(curr_mem(), "inline bytes", 12));
  for (Case &k : cases) {
    // BLOB and CLOB share the descriptor, so the same cell can be cast as either type and must
    // give the same bytes.
    for (TypeID from : {TID_BLOB, TID_CLOB})
      EXPECT_EQ(lc_cast_both(k.src, from, TID_BIN, -1, lc_bytes_of), k.want) << k.what;
    var_free(&k.src);
  }
  ZPVar nodesc{};
  nodesc.flags = VAR_NOTNULL;
  ZPVar out{};
  // Here a missing descriptor gives NULL, although the cell itself is flagged as not NULL.
  lob2bin(&nodesc, -1, &out);
  EXPECT_TRUE(var_is_null(&out));
  // A descriptor of an unknown kind is no LOB the cell could release: the
  // cell does not own it here.
  ZPVar unknown = lc_kind_cell(0x2D, 4);
  unknown.flags2 = 0;
  // An old value in the result shows that lob2bin really sets it to NULL and does not just leave
  // it alone.
  var_set_bytes(&out, "old", 3);
  lob2bin(&unknown, -1, &out);
  EXPECT_TRUE(var_is_null(&out));

  // A stored object is read through the LOB store, whose errors pass through.
  ZPVar stored = lc_kind_cell(LOB_STORED, 10);
  // No object exists under the id in the cell, so the read fails with 245, and lob2bin must not
  // turn that into NULL.
  EXPECT_EQ(raised([&] { lob2bin(&stored, -1, &out); }), 245);
  var_free(&stored);
  var_free(&out);
}

TEST_F(LobConv, BlobTextForm) {
  ZPVar out{};
  ZPVar v = lc_owned_cell(std::string("\x00\xFF", 2));
  // Two bytes give the four digits 00FF. The lengths 1 and 3 are both too short for them, yet the
  // text stays whole, unlike that of a CLOB.
  for (int n : {-1, 1, 3}) {
    blob_out(&v, n, &out);
    EXPECT_EQ(lc_bytes_of(out), "00FF") << "never cut, target length " << n;
  }
  ZPVar big = lc_owned_cell(std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00", 9));
  blob_out(&big, -1, &out);
  EXPECT_EQ(lc_bytes_of(out), "0123456789ABCDEF00");
  // Afterwards big holds plain text and no descriptor, which is why it is read with lc_bytes_of.
  blob_out(&big, -1, &big);
  EXPECT_EQ(lc_bytes_of(big), "0123456789ABCDEF00") << "in place";

  ZPVar empty = lc_owned_cell("");
  blob_out(&empty, -1, &out);
  EXPECT_EQ(lc_bytes_of(out), "");
  ZPVar client = lc_kind_cell(LOB_CLIENT, 0), null{};
  blob_out(&client, -1, &out);
  EXPECT_EQ(lc_bytes_of(out), "NULL");
  blob_out(&null, -1, &out);
  EXPECT_EQ(lc_bytes_of(out), "NULL");

  // The in slot reads the text form back.
  ZPVar t = lc_text_cell("0123456789ABCDEF00"), back{};
  // blob_in decodes the 18 digits to the 9 bytes blob_out started from, the final zero byte
  // included.
  blob_in(&t, -1, &back);
  EXPECT_EQ(lc_lob_of(back), std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00", 9));
  for (ZPVar *c : {&out, &v, &big, &empty, &client, &t, &back}) var_free(c);
}

// The text is first converted from its recorded set to the database set and then cut to n. In
// UTF-8 n counts characters: zh has 8 bytes but fits in 4. In latin1 n counts bytes, so 3 keeps
// just the first character. GBK text cut to 1 becomes 6 bytes of UTF-8, of which the first 3 stay.
TEST_F(LobConv, ClobToCharCutsAndConverts) {
  const std::string zh = "\xE4\xB8\xAD\xE6\x96\x87" "ab";  // two 3-byte characters, then ab
  struct Case {
    const char *what;
    const CharSet *db;
    std::string clob;
    uint8_t cs_id;
    int n;
    std::string want;
    bool cut;
  } cases[] = {
      {"cut to 3", &zp_charset_utf8_general_ci, "abcdef", 0, 3, "abc", true},
      {"fits exactly", &zp_charset_utf8_general_ci, "abc", 0, 3, "abc", false},
      {"no length", &zp_charset_utf8_general_ci, "abcdef", 0, -1, "abcdef", false},
      {"characters counted", &zp_charset_utf8_general_ci, zh, 0, 2, "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"4 characters fit in 8 bytes", &zp_charset_utf8_general_ci, zh, 0, 4, zh, false},
      {"single-byte set counts bytes", &zp_charset_latin1, zh, 0, 3, "\xE4\xB8\xAD", true},
      {"recorded GBK converted", &zp_charset_utf8_general_ci, "\xD6\xD0\xCE\xC4", 7, -1, "\xE4\xB8\xAD\xE6\x96\x87",
       false},
      {"converted, then cut", &zp_charset_utf8_general_ci, "\xD6\xD0\xCE\xC4", 7, 1, "\xE4\xB8\xAD", true},
      {"recorded set is the database set", &zp_charset_gbk_chinese_ci, "\xD6\xD0\xCE\xC4", 7, -1,
       "\xD6\xD0\xCE\xC4", false},
      {"none recorded: as it is", &zp_charset_utf8_general_ci, "\xD6\xD0", 0, -1, "\xD6\xD0", false},
  };
  ASSERT_EQ(charset_by_id(7), &zp_charset_gbk_chinese_ci);
  for (const Case &k : cases) {
    CsetScope cs(k.db, k.db);
    // With the switch on, a cut is a notice: the call returns the shortened text and leaves 963 in
    // err_no.
    lc_TruncScope on(true);
    // The number of an earlier cut would otherwise make the next case that fits look cut.
    curr_thd()->err_no = 0;
    ZPVar src = lc_owned_cell(k.clob, k.cs_id);
    EXPECT_EQ(lc_cast_both(src, TID_CLOB, TID_CHAR, k.n, lc_bytes_of), k.want) << k.what;
    EXPECT_EQ(curr_thd()->err_no, k.cut ? 963 : 0) << k.what;
    if (k.cut) {
      EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE) << k.what;
    }
    ZPVar out{};
    // The out slot must give the same text as the cast, still with the switch on.
    clob_out(&src, k.n, &out);
    EXPECT_EQ(lc_bytes_of(out), k.want) << "out slot: " << k.what;

    // With the switch off, the same cut is raised as an error. This scope ends before the outer
    // one, so the switch goes back to true and then to its value before the case.
    lc_TruncScope off(false);
    int level = 0;
    EXPECT_EQ(raised([&] { clob2str(&src, k.n, &out); }, &level), k.cut ? 963 : 0) << k.what;
    if (k.cut) {
      EXPECT_EQ(level, ZP_ERROR);
    }
    var_free(&out);
    var_free(&src);
  }
  ZPVar null{}, out{};
  clob2str(&null, 3, &out);
  EXPECT_TRUE(var_is_null(&out));
}

// A change record: the value's length in host order, then its bytes.
std::string lc_change_record(const std::string &v) {
  int32_t n = static_cast<int32_t>(v.size());
  std::string r(reinterpret_cast<const char *>(&n), 4);
  // The trailing NEXT marks where the value ends. It shows where the cursor stops, and would turn
  // up in the literal if too much were read.
  return r + v + "NEXT";
}

// A modify function reads one record at the cursor, appends its value as an SQL literal and moves
// the cursor on. BLOB bytes become digits inside HEXTORAW. CLOB text is quoted with each inner
// quote doubled, so two quotes become four, six with the outer pair.
TEST_F(LobConv, LiteralTextOfChangeRecords) {
  struct Case {
    TypeModifyFn fn;
    std::string value, want;
  } cases[] = {
      {blob_modify, "\x01\xAB", "HEXTORAW('01AB')"},
      {blob_modify, "", "HEXTORAW('')"},
      {blob_modify, std::string(300, '\x5A'), ""},
      {clob_modify, "it's", "'it''s'"},
      {clob_modify, "''", "''''''"},
      {clob_modify, "", "''"},
      {clob_modify, "\xE4\xB8\xAD", "'\xE4\xB8\xAD'"},
  };
  std::string hex300;
  for (int i = 0; i < 300; ++i) hex300 += "5A";
  // The 300 bytes must give all 600 digits; the expected text is built here because it is too long
  // for the table.
  cases[2].want = "HEXTORAW('" + hex300 + "')";
  for (const Case &k : cases) {
    std::string rec = lc_change_record(k.value);
    const char *cursor = rec.data();
    XString out;
    // Text already in the buffer must survive, as the function appends to it.
    out += "x=";
    k.fn(&out, &cursor, 0);
    char *s = out.tostr();
    EXPECT_EQ(std::string(s), "x=" + k.want);
    mc_free(s);
    // The cursor has moved by 4 bytes of length plus the value, also when the value is empty.
    EXPECT_EQ(std::string(cursor, 4), "NEXT") << "the cursor is past the value";
  }
}

TEST_F(LobConv, ImportPointsIntoTheField) {
  char field[] = "\xD6\xD0\xCE\xC4";
  ZPVar out{};
  blob_import(field, 0, 4, 0, &out);
  const Blob *b = var_blob(&out);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(blob_kind(b), LOB_BORROWED);
  // The cell refers to the caller's field, which must stay in place while the cell is used.
  EXPECT_EQ(b->ref.ptr, field) << "no copy";
  EXPECT_EQ(b->len, 4u);
  // A field of length 0 or less imports as NULL, while casting an empty text gives an empty LOB.
  for (int len : {0, -1}) {
    blob_import(field, 0, len, 0, &out);
    EXPECT_TRUE(var_is_null(&out));
    clob_import(field, 0, len, 0, &out);
    EXPECT_TRUE(var_is_null(&out));
  }

  {
    // The two sets are different objects with one encoding, so the encoding decides, not the
    // identity of the set.
    CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_bin);
    clob_import(field, 0, 4, 0, &out);
    b = var_blob(&out);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(blob_kind(b), LOB_BORROWED) << "one encoding: no copy";
    EXPECT_EQ(b->ref.ptr, field);
  }
  {
    CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci);
    clob_import(field, 0, 4, 0, &out);
    b = var_blob(&out);
    ASSERT_NE(b, nullptr);
    // Converting needs new space, so the descriptor owns the result: 4 bytes of GBK become 6 of
    // UTF-8.
    EXPECT_EQ(blob_kind(b), LOB_OWNED);
    EXPECT_EQ(lc_lob_of(out), "\xE4\xB8\xAD\xE6\x96\x87") << "the converted byte count";
    // The conversion stops at the field's first zero byte and never reads
    // past its length.
    char padded[] = {'\xD6', '\xD0', 0, '\xCE', '\xC4'};
    // Length 5 reaches past the zero at index 2, so the zero ends the text. Length 2 stops just
    // before it, so there the length is the limit. Both give one character.
    clob_import(padded, 0, 5, 0, &out);
    EXPECT_EQ(lc_lob_of(out), "\xE4\xB8\xAD");
    clob_import(padded, 0, 2, 0, &out);
    EXPECT_EQ(lc_lob_of(out), "\xE4\xB8\xAD");
  }
  var_free(&out);
}

TEST_F(LobConv, RestoreConvertsOnlyAnotherEncoding) {
  char data[] = "\xD6\xD0\xCE\xC4";
  ZPVar out{};
  // A BLOB has no character set, so the GBK argument changes nothing and the cell points at data
  // itself.
  blob_restore(data, &out, 4, &zp_charset_gbk_chinese_ci);
  EXPECT_EQ(var_blob(&out)->ref.ptr, data);
  EXPECT_EQ(lc_lob_of(out), data);

  struct Case {
    const char *what;
    const CharSet *cs;
    int len;
    bool borrowed;
    std::string want;
  } cases[] = {
      {"another set: converted", &zp_charset_gbk_chinese_ci, 4, false, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"the database set", &zp_charset_utf8_general_ci, 4, true, data},
      {"same encoding", &zp_charset_utf8_bin, 4, true, data},
      {"empty", &zp_charset_gbk_chinese_ci, 0, true, ""},
  };
  // An empty value is restored as a descriptor of length 0, where the import slot would give NULL.
  // It is borrowed even under another set, as there is nothing to convert.
  for (const Case &k : cases) {
    clob_restore(data, &out, k.len, k.cs);
    const Blob *b = var_blob(&out);
    ASSERT_NE(b, nullptr) << k.what;
    EXPECT_EQ(blob_kind(b), k.borrowed ? LOB_BORROWED : LOB_OWNED) << k.what;
    EXPECT_EQ(lc_lob_of(out), k.want) << k.what;
  }
  var_free(&out);
}

// The array slots read array text (hex for BLOB items) and copy a stored
// record; a damaged record is refused (71).
TEST_F(LobConv, ArraySlotsReadTextAndCopyRecords) {
  ZPVar out{};
  char text[] = "{AB,CD}";
  blob_import_arr(text, 0, 7, 0, &out);
  const Blob *b = var_blob(&out);
  ASSERT_NE(b, nullptr);
  // 16 + 8 header and dims, two items of 4 + 1 bytes.
  EXPECT_EQ(arr_rd32(blob_bytes(b)), 34);
  ZPVar copy{};
  blob_restore_arr(blob_bytes(b), &copy, 34, &zp_charset_gbk_chinese_ci);
  ASSERT_NE(var_blob(&copy), nullptr);
  EXPECT_EQ(std::memcmp(blob_bytes(var_blob(&copy)), blob_bytes(b), 34), 0);
  // An array record is copied into a block of its own, while blob_restore points at the data it is
  // given. The bytes match although another character set is passed.
  EXPECT_NE(blob_bytes(var_blob(&copy)), blob_bytes(b));
  // The array text itself is passed as if it were a stored record; its 7 bytes do not form one.
  EXPECT_EQ(raised([&] { clob_restore_array(text, &out, 7, &zp_charset_gbk_chinese_ci); }), 71);
  clob_import_arr(text, 0, 7, 0, &out);
  ASSERT_NE(var_blob(&out), nullptr);
  var_free(&copy);
  var_free(&out);
}

}  // namespace
