// The value cell: inline and buffered values, growth of the owned buffer,
// NULL form, copies and moves.
#include <gtest/gtest.h>

#include <cstring>

#include "types/zpvar.h"

namespace {

ZPVar fresh() {
  ZPVar v;
  std::memset(&v, 0, sizeof v);
  return v;
}

TEST(ZPVar, InlineUpToEightBytesBufferedBeyond) {
  ZPVar v = fresh();
  var_set_bytes(&v, "ABCDEFGH", 8);
  EXPECT_EQ(v.len, 8u);
  EXPECT_EQ(v.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_NOTNULL);
  EXPECT_EQ(v.buf, nullptr);
  EXPECT_EQ(0, std::memcmp(v.val.bytes, "ABCDEFGH", 8));

  var_set_bytes(&v, "ABCDEFGHI", 9);
  EXPECT_EQ(v.cap, 10u);
  EXPECT_TRUE(v.flags & VAR_BYPTR);
  EXPECT_EQ(v.val.ptr, v.buf);
  EXPECT_STREQ(var_data(&v), "ABCDEFGHI");  // zero byte after the value

  var_set_bytes(&v, "0123456789abcdefghij", 20);
  EXPECT_EQ(v.cap, 41u);
  EXPECT_STREQ(var_data(&v), "0123456789abcdefghij");

  char *buf = v.buf;
  var_set_bytes(&v, "12345", 5);
  EXPECT_FALSE(v.flags & VAR_BYPTR);
  EXPECT_EQ(v.buf, buf);  // the buffer is kept for reuse
  EXPECT_EQ(v.cap, 41u);
  EXPECT_EQ(0, std::memcmp(var_data(&v), "12345", 5));

  // A value that still fits the buffer does not reallocate it.
  var_set_bytes(&v, "0123456789abcdefghijklmnopqrstuvwxyz", 36);
  EXPECT_EQ(v.buf, buf);
  var_free(&v);
}

TEST(ZPVar, NullFormAndTextSetting) {
  ZPVar v = fresh();
  var_set_text(&v, "hello world!");
  ASSERT_FALSE(var_is_null(&v));
  var_set_text(&v, nullptr);
  EXPECT_TRUE(var_is_null(&v));
  EXPECT_EQ(v.len, 0u);
  EXPECT_EQ(v.val.i8, 0);
  EXPECT_NE(v.buf, nullptr);  // NULL keeps the owned buffer
  var_set_text(&v, "");
  EXPECT_FALSE(var_is_null(&v));
  EXPECT_EQ(v.len, 0u);
  var_free(&v);
}

TEST(ZPVar, CopyAndMove) {
  ZPVar a = fresh(), b = fresh(), c = fresh();
  var_set_text(&a, "a value longer than eight");
  var_copy(&b, &a);
  EXPECT_NE(b.buf, a.buf);
  EXPECT_STREQ(var_data(&b), "a value longer than eight");

  ZPVar n = fresh();
  var_copy(&b, &n);
  EXPECT_TRUE(var_is_null(&b));

  char *abuf = a.buf;
  var_move(&c, &a);
  EXPECT_EQ(c.buf, abuf);
  EXPECT_EQ(c.val.ptr, abuf);
  EXPECT_EQ(a.buf, nullptr);
  EXPECT_EQ(a.cap, 0u);
  EXPECT_STREQ(var_data(&c), "a value longer than eight");

  var_clear(&c);
  EXPECT_TRUE(var_is_null(&c));
  EXPECT_EQ(c.buf, abuf);
  var_free(&b);
  var_free(&c);
}

}  // namespace
