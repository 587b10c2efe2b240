// The LOB descriptor, the BLOB and CLOB client output and the LOB functions.
#include <gtest/gtest.h>

#include <string>

#include "charset/charset.h"
#include "frame/codecs.h"
#include "frame/memctx.h"
#include "test_lob_dbc.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace {

// Checks the 16-byte LOB descriptor, the form in which BLOB and CLOB cells go to a client, and the
// LOB functions. lob_cell and stored_cell build the cells; the output tests pass them with a
// TestConn's dbc to the output slots and compare the bytes gathered in its out string. Whether the
// data or a descriptor text is sent depends on dbc.lob_ret, so tests set it before the call. The
// function tests go through Args2, which holds the arguments and the result cell.
ZPVar lob_cell(const std::string &s, uint32_t kind = LOB_OWNED) {
  ZPVar v{};
  Blob *b = kind == LOB_INLINE ? blob_new_inline(curr_mem(), s.data(), static_cast<uint32_t>(s.size()))
            : kind == LOB_BORROWED
                ? blob_new_borrowed(curr_mem(), mc_strdup(curr_mem(), s.c_str()), static_cast<uint32_t>(s.size()))
                : blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size()));
  var_set_blob(&v, b);
  return v;
}

// Makes a cell that names a stored object by its id. The tests store nothing under that id, so the
// cell suits calls that read the descriptor alone, not the value's bytes.
ZPVar stored_cell(int64_t id, uint32_t len, uint8_t cs_id) {
  ZPVar v{};
  Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, LOB_STORED);
  b->cs_id = cs_id;
  b->len = len;
  b->ref.lob_id = id;
  var_set_blob(&v, b);
  return v;
}

TEST(LobDesc, KindsAndLayout) {
  // Byte 0 holds the kind, bytes 1 and 2 stay zero, and byte 3 is the character set id: 0x12 is
  // the 18 expected below.
  unsigned char raw[16] = {0x22, 0, 0, 0x12};
  const Blob *b = reinterpret_cast<const Blob *>(raw);
  EXPECT_TRUE(blob_kind_known(b));
  EXPECT_EQ(blob_kind(b), LOB_STORED);
  EXPECT_EQ(b->cs_id, 18);
  raw[1] = 1;
  EXPECT_FALSE(blob_kind_known(b)) << "a non-zero byte 1 is no descriptor";

  Blob *in = blob_new_inline(curr_mem(), "hello", 5);
  // An in-line value starts 8 bytes into the descriptor's own block, so blob_bytes has to compute
  // that address instead of following a pointer.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in) + 8, 5), "hello");
  EXPECT_EQ(blob_bytes(in), reinterpret_cast<char *>(in) + 8);

  ZPVar v = lob_cell("abc");
  // The cell's length is the size of the descriptor, not the 3 bytes of the value. VAR2_OWNS_OBJ
  // marks the descriptor as the cell's to release.
  EXPECT_EQ(v.len, 16u);
  EXPECT_EQ(v.flags, VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT);
  EXPECT_EQ(v.flags2, VAR2_OWNS_OBJ);
  ASSERT_NE(var_blob(&v), nullptr);
  EXPECT_EQ(blob_kind(var_blob(&v)), LOB_OWNED);
}

TEST(LobDesc, CopyAndRelease) {
  std::string data = "borrowed bytes";
  ZPVar src = lob_cell(data, LOB_BORROWED), dst{};
  var_copy(&dst, &src);
  const Blob *c = var_blob(&dst);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, var_blob(&src));
  EXPECT_EQ(blob_kind(c), LOB_OWNED) << "a copy owns its bytes";
  EXPECT_EQ(std::string(blob_bytes(c), c->len), data);
  // Releasing the borrowed cell leaves the pointed bytes alone.
  const char *pointed = blob_bytes(var_blob(&src));
  // The address was read before this call because the descriptor that held it is released with the
  // cell.
  var_free(&src);
  EXPECT_EQ(std::string(pointed, data.size()), data);
  var_free(&dst);
  EXPECT_TRUE(var_is_null(&dst));
}

struct OutCase {
  const char *what;
  bool desc_mode;
  std::string expect;
};

// Sends a NULL, an empty value, three bytes, and a cell that is not NULL yet has no descriptor.
// Data mode cannot tell NULL from empty, as both are length 0; descriptor mode can, since the
// letter b makes the empty value 1 byte long.
TEST(LobOutput, BlobDataAndDescriptorModes) {
  ZPVar empty = lob_cell(""), xyz = lob_cell("xyz", LOB_INLINE), null{};
  ZPVar nodesc{};
  nodesc.flags = VAR_NOTNULL;
  for (bool desc : {false, true}) {
    TestConn c;
    c.dbc.lob_ret = desc;
    blob_output(&null, &c.dbc);
    blob_output(&empty, &c.dbc);
    blob_output(&xyz, &c.dbc);
    blob_output(&nodesc, &c.dbc);
    // The length counts the letter: xyz goes out as 4 and bxyz in descriptor mode, but as 3 and
    // xyz in data mode. The cell without a descriptor gives one zero byte, after the letter if
    // there is one.
    std::string want = desc ? be32(0) + be32(1) + "b" + be32(4) + "bxyz" + be32(2) + bytes("b\0", 2)
                            : be32(0) + be32(0) + be32(3) + "xyz" + be32(1) + bytes("\0", 1);
    EXPECT_EQ(c.out, want) << (desc ? "descriptor mode" : "data mode");
  }
}

TEST(LobOutput, StoredDescriptorText) {
  int64_t id = 0x0000000500000007LL;
  char b64[16];
  base64_encode(&id, 8, b64);
  // Eight bytes encode to 11 significant base64 characters and one padding character.
  ASSERT_EQ(std::string(b64).size(), 12u);
  TestConn c;
  c.dbc.lob_ret = 1;
  ZPVar blob = stored_cell(id, 1234, 0);
  blob_output(&blob, &c.dbc);
  // The letter, 12 characters, a space and the decimal length make 1 + 12 + 5 = 18 bytes.
  std::string text = std::string("B") + b64 + " 1234";
  EXPECT_EQ(c.out, be32(static_cast<uint32_t>(text.size())) + text);

  c.out.clear();
  ZPVar clob = stored_cell(id, 99, 18);
  clob_output(&clob, &c.dbc);
  // A CLOB puts its character set id, 18 or 0x12, in place of the padding character, so the text
  // is 1 + 11 + 1 + 3 = 16 bytes long.
  std::string ctext = std::string("C") + std::string(b64, 11) + "\x12" + " 99";
  EXPECT_EQ(c.out, be32(static_cast<uint32_t>(ctext.size())) + ctext);
}

TEST(LobOutput, ClobEmptyAndConverted) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  ZPVar empty = lob_cell("");
  TestConn c;
  clob_output(&empty, &c.dbc);
  c.dbc.lob_ret = 1;
  clob_output(&empty, &c.dbc);
  // An empty CLOB is sent as one zero byte, where an empty BLOB in data mode has length 0.
  EXPECT_EQ(c.out, be32(1) + bytes("\0", 1) + be32(2) + bytes("c\0", 2));

  // Recorded in GBK, sent to a UTF-8 client: the converted length (+1 with
  // the letter in descriptor mode).
  ZPVar g = lob_cell("\xD6\xD0");
  var_blob(&g)->cs_id = 7;  // gbk_chinese_ci
  ASSERT_EQ(charset_by_id(7), &zp_charset_gbk_chinese_ci);
  TestConn d;
  d.dbc.sess_cset = &zp_charset_utf8_general_ci;
  clob_output(&g, &d.dbc);
  d.dbc.lob_ret = 1;
  clob_output(&g, &d.dbc);
  EXPECT_EQ(d.out, be32(3) + "\xE4\xB8\xAD" + be32(4) + "c\xE4\xB8\xAD");
}

// Two argument cells, NULL until set, and the result of the last call. run returns a reference to
// r, which the next run overwrites, so a result must be read before the next call.
struct Args2 {
  ZPVar a[2]{};
  TypeID t[2] = {TID_BLOB, TID_BLOB};
  ZPVar r{};
  ZPVar &run(SysFuncFn fn) {
    SysFuncArgs sa{2, t, a};
    fn(&sa, &r);
    return r;
  }
};

// Copies the first four bytes of the cell as an integer in host order. It does not test for NULL,
// so the result must hold a value.
int32_t lob_int4(const ZPVar &v) {
  int32_t x;
  std::memcpy(&x, var_data(&v), 4);
  return x;
}

TEST(LobFuncs, CompareEqualityAndIsNull) {
  Args2 x;
  x.a[0] = lob_cell("abc");
  x.a[1] = lob_cell("abcd", LOB_INLINE);
  EXPECT_EQ(lob_int4(x.run(lob_compare)), 1);
  std::swap(x.a[0], x.a[1]);
  EXPECT_EQ(lob_int4(x.run(lob_compare)), 1) << "different lengths give 1 whichever is longer";
  // The kinds differ here on purpose: the bytes are compared, wherever each descriptor keeps them.
  x.a[0] = lob_cell("abcd", LOB_BORROWED);
  x.a[1] = lob_cell("abcd", LOB_INLINE);
  EXPECT_EQ(lob_int4(x.run(lob_compare)), 0);
  EXPECT_EQ(x.run(lob_equ).val.bytes[0], 1);
  EXPECT_EQ(x.run(lob_ne).val.bytes[0], 0);
  x.a[1] = lob_cell("abce");
  EXPECT_LT(lob_int4(x.run(lob_compare)), 0);
  EXPECT_EQ(x.run(lob_equ).val.bytes[0], 0);

  Args2 n;
  EXPECT_TRUE(var_is_null(&n.run(lob_equ))) << "= of two NULLs is NULL";
  EXPECT_TRUE(var_is_null(&n.run(lob_compare)));
  // blob_isnull answers a NULL argument with 1, while the comparisons above answer with NULL. An
  // empty LOB is a value, so it gives 0.
  EXPECT_EQ(n.run(blob_isnull).val.bytes[0], 1);
  n.a[0] = lob_cell("");
  EXPECT_EQ(n.run(blob_isnull).val.bytes[0], 0);
}

TEST(LobFuncs, LengthsAndEmptyLob) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  Args2 x;
  // Two 3-byte characters and an a: 3 characters, 7 bytes. The literal is split because the a
  // would otherwise be read as another digit of the \x87 escape.
  x.a[0] = lob_cell("\xE4\xB8\xAD\xE6\x96\x87" "a");
  EXPECT_EQ(lob_int4(x.run(clob_len)), 3);
  EXPECT_EQ(lob_int4(x.run(clob_blen)), 7);
  EXPECT_EQ(lob_int4(x.run(lob_length)), 7);

  Args2 e;
  e.run(create_empty_lob);
  const Blob *b = var_blob(&e.r);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(blob_kind(b), LOB_OWNED);
  EXPECT_EQ(b->len, 0u);
  // An empty LOB still points at something; its emptiness shows in len.
  EXPECT_NE(b->ref.ptr, nullptr);
  Args2 l;
  l.a[0] = e.r;
  EXPECT_EQ(lob_int4(l.run(clob_len)), 0);
  ZPVar nodesc{};
  nodesc.flags = VAR_NOTNULL;
  l.a[0] = nodesc;
  // A missing descriptor counts as length 0, but a NULL cell gives NULL.
  EXPECT_EQ(lob_int4(l.run(lob_length)), 0);
  Args2 n;
  EXPECT_TRUE(var_is_null(&n.run(lob_length)));
}

TEST(LobFuncs, ContainsUsesWildcards) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  struct Case {
    const char *clob, *text;
    bool want;
  } cases[] = {{"abc", "a_c", true}, {"abc", "b", true}, {"abc", "x", false}, {"a%c", "%", true}};
  // The text is looked for anywhere in the CLOB, so b matches abc without wildcards, and the
  // underscore in a_c stands for one character.
  for (const Case &k : cases) {
    Args2 x;
    x.a[0] = lob_cell(k.clob);
    var_set_bytes(&x.a[1], k.text, static_cast<uint32_t>(std::strlen(k.text)));
    EXPECT_EQ(x.run(clob_contain_str).val.bytes[0], k.want ? 1 : 0) << k.clob << " / " << k.text;
  }
  Args2 n;
  var_set_bytes(&n.a[1], "a", 1);
  EXPECT_TRUE(var_is_null(&n.run(clob_contain_str)));
}

TEST(LobType, Descriptors) {
  init_mem_mgr();  // descriptors live in the catalog context
  TType *b = make_type_blob(), *c = make_type_clob();
  EXPECT_STREQ(b->name, "BLOB");
  EXPECT_EQ(b->type_id, TID_BLOB);
  EXPECT_EQ(c->type_id, TID_CLOB);
  for (TType *t : {b, c}) {
    // The fixed size is that of the descriptor, however long the value is.
    EXPECT_EQ(t->fixed_size, 16);
    EXPECT_EQ(t->is_large, 1);
    EXPECT_EQ(t->compare, nullptr);
    EXPECT_NE(t->import, nullptr);
    EXPECT_NE(t->modify, nullptr);
    EXPECT_NE(t->restore, nullptr);
  }
  EXPECT_EQ(b->output, blob_output);
  EXPECT_EQ(c->output, clob_output);
}

}  // namespace
