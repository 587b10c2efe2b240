// Serialised rows: byte layout, offset width, limits, NULLs, object cells and
// the builder variants. Expected bytes are written out from the row layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl/interp.h"
#include "pl/pls_obj.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "zp_raised.h"

namespace srow_test {

using zp_test::raised;

// Cells that borrow their bytes from strings kept alive by the fixture.
class SRowTest : public ::testing::Test {
 protected:
  ZPVar bytes(const std::string &s) {
    keep_.push_back(std::make_unique<std::string>(s));
    ZPVar v{};
    v.len = static_cast<uint32_t>(s.size());
    v.flags = VAR_NOTNULL | VAR_BYPTR;
    v.val.ptr = keep_.back()->data();
    return v;
  }
  static ZPVar i4(int32_t x) {
    ZPVar v{};
    v.len = 4;
    v.flags = VAR_NOTNULL;
    std::memcpy(v.val.bytes, &x, 4);
    return v;
  }
  static std::vector<uint8_t> image(const SRow *r, int len) {
    auto *p = reinterpret_cast<const uint8_t *>(r);
    return std::vector<uint8_t>(p, p + len);
  }
  std::vector<std::unique_ptr<std::string>> keep_;
};

TEST_F(SRowTest, MixedRowLayoutAndReadBack) {
  std::vector<ZPVar> v = {i4(0x01020304), ZPVar{}, bytes("abcdefghijk")};
  int len = 0;
  SRow *r = make_srow(v.data(), 3, len);
  // n = 3: byte 0 = 3 << 6, byte 1 = 0; bitmap 0x02; one-byte slots D=15, 4, 4.
  std::vector<uint8_t> want = {0xC0, 0x00, 0x02, 15, 4, 4, 0x04, 0x03, 0x02, 0x01};
  for (char c : std::string("abcdefghijk")) want.push_back(static_cast<uint8_t>(c));
  ASSERT_EQ(len, 21);
  EXPECT_EQ(image(r, len), want);

  EXPECT_EQ(srow_col_num(r), 3);
  EXPECT_EQ(srow_len(r), 21);
  ZPVar out{};
  srow_get_var(r, 0, &out);
  EXPECT_EQ(out.len, 4u);
  EXPECT_EQ(out.flags, VAR_NOTNULL);
  EXPECT_EQ(out.val.i8, 0x01020304);
  srow_get_var(r, 1, &out);
  EXPECT_TRUE(var_is_null(&out));
  srow_get_var(r, 2, &out);
  EXPECT_EQ(out.flags, VAR_NOTNULL | VAR_BYPTR) << "longer than 8 bytes: a pointer into the row";
  EXPECT_EQ(static_cast<const char *>(out.val.ptr), reinterpret_cast<const char *>(r) + 10);
  EXPECT_EQ(std::string(var_data(&out), out.len), "abcdefghijk");
}

TEST_F(SRowTest, NullCellStillAdvancesByItsLength) {
  ZPVar nul{};  // by pointer with a null pointer: NULL, its 3 bytes stay zero
  nul.len = 3;
  nul.flags = VAR_NOTNULL | VAR_BYPTR;
  std::vector<ZPVar> v = {nul, bytes("xy")};
  int len = 0;
  SRow *r = make_srow(v.data(), 2, len);
  EXPECT_EQ(image(r, len), (std::vector<uint8_t>{0x80, 0x00, 0x01, 5, 3, 0, 0, 0, 'x', 'y'}));
}

TEST_F(SRowTest, EmptyRows) {
  int len = -1;
  SRow *r = make_srow(nullptr, 0, len);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(image(r, 2), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(count_vars_len(nullptr, 0), 0);

  ZPVar out{};
  make_srow(nullptr, 0, &out);
  EXPECT_EQ(out.len, 3u) << "the value-cell form adds a zero byte when there are no data";
  EXPECT_EQ(out.flags & (VAR_NOTNULL | VAR_BYPTR), VAR_NOTNULL);
  EXPECT_EQ(out.val.i8, 0);
}

TEST_F(SRowTest, SlotWidthSwitchesAbove255DataBytes) {
  for (int second : {55, 56}) {
    std::vector<ZPVar> v = {bytes(std::string(200, 'a')), bytes(std::string(second, 'b'))};
    int len = 0;
    SRow *r = make_srow(v.data(), 2, len);
    auto *p = reinterpret_cast<const uint8_t *>(r);
    int d = 200 + second;
    if (d == 255) {
      EXPECT_FALSE(p[0] & 0x20);
      EXPECT_EQ(len, 2 + 1 + 2 + d);
      EXPECT_EQ(p[3], 255);
      EXPECT_EQ(p[4], 200);
    } else {
      EXPECT_EQ(p[0], 0x80 | 0x20);
      EXPECT_EQ(len, 2 + 1 + 4 + d);
      EXPECT_EQ((std::vector<uint8_t>(p + 3, p + 7)), (std::vector<uint8_t>{0x01, 0x00, 0x00, 200})) << "big-endian";
      EXPECT_EQ(p[7], 'a');
    }
    int vl;
    const char *b = srow_col(r, 1, &vl);
    EXPECT_EQ(std::string(b, vl), std::string(second, 'b'));
  }
}

// The one-pass reader of the evaluator gives the column reader's bytes for
// every value that is set, and null for a NULL value and an index outside
// the row, with one-byte and two-byte slots and a count above 1023.
TEST_F(SRowTest, OnePassReaderAgreesWithTheColumnReader) {
  std::vector<std::vector<ZPVar>> rows = {
      {i4(1), ZPVar{}, bytes("abc"), bytes("")},
      {bytes(std::string(300, 'x')), ZPVar{}, i4(5), bytes("tail")},
      std::vector<ZPVar>(1100, i4(9)),
  };
  rows[2][1099] = ZPVar{};
  for (auto &cells : rows) {
    int len = 0;
    SRow *r = make_srow(cells.data(), static_cast<int>(cells.size()), len);
    const int n = srow_col_num(r);
    for (int i = -1; i <= n; i++) {
      SCOPED_TRACE("row of " + std::to_string(n) + " values, value " + std::to_string(i));
      int got_len = -1;
      const char *got = srow_col_if_set(r, i, &got_len);
      if (i < 0 || i >= n || srow_is_null(r, i)) {
        EXPECT_EQ(got, nullptr);
        continue;
      }
      int want_len = -1;
      const char *want = srow_col(r, i, &want_len);
      EXPECT_EQ(got, want);
      EXPECT_EQ(got_len, want_len);
    }
  }
}

TEST_F(SRowTest, ColumnCountLimit) {
  std::vector<ZPVar> v(2048);
  for (auto &c : v) c = i4(7);
  int len = 0;
  SRow *r = make_srow(v.data(), 2047, len);
  auto *p = reinterpret_cast<const uint8_t *>(r);
  EXPECT_EQ(p[0], 0xC0 | 0x20 | 0x10) << "count bits 1-0, wide slots, count bit 10";
  EXPECT_EQ(p[1], 0xFF);
  EXPECT_EQ(srow_col_num(r), 2047);
  int vl;
  int32_t last = 0;
  std::memcpy(&last, srow_col(r, 2046, &vl), sizeof last);  // stored values are unaligned
  EXPECT_EQ(last, 7);
  EXPECT_EQ(vl, 4);

  int level = 0;
  EXPECT_EQ(raised([&] { make_srow(v.data(), 2048, len); }, &level), 1300);
  EXPECT_EQ(level, ZP_ERROR);
  Record *rec = make_record(curr_mem(), 2048);
  EXPECT_EQ(raised([&] { make_srow(curr_mem(), rec); }), 1300);
}

TEST_F(SRowTest, RowLengthLimit) {
  // One value: H = 2 + 1 + 2, so 59994 data bytes make 59999.
  std::vector<ZPVar> v = {bytes(std::string(59994, 'z'))};
  int len = 0;
  make_srow(v.data(), 1, len);
  EXPECT_EQ(len, 59999);
  v[0] = bytes(std::string(59995, 'z'));
  int level = 0;
  EXPECT_EQ(raised([&] { make_srow(v.data(), 1, len); }, &level), 230);
  EXPECT_EQ(level, ZP_ERROR);
  ZPVar out{};
  EXPECT_EQ(raised([&] { make_srow(v.data(), 1, &out); }), 230);

  // build_srow checks the lengths it is given before it writes.
  std::vector<char> buf(8, 'q');
  EXPECT_EQ(raised([&] { build_srow(v.data(), 1, buf.data(), 5, 59995); }), 230);
  EXPECT_EQ(buf, std::vector<char>(8, 'q'));
}

TEST_F(SRowTest, NullOfValueNineSetsBitOneOfByteThree) {
  std::vector<ZPVar> v(10);
  for (int i = 0; i < 10; i++) v[i] = i4(i);
  v[9] = ZPVar{};
  int len = 0;
  SRow *r = make_srow(v.data(), 10, len);
  auto *p = reinterpret_cast<const uint8_t *>(r);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[3], 0x02);
  EXPECT_TRUE(srow_is_null(r, 9));
  EXPECT_FALSE(srow_is_null(r, 8));
}

TEST_F(SRowTest, MinimumDataLengthOfRecordAndBufferForms) {
  ZPVar one{};
  one.len = 1;
  one.flags = VAR_NOTNULL;
  one.val.bytes[0] = 'k';
  int len = 0;
  SRow *plain = make_srow(&one, 1, len);
  EXPECT_EQ(image(plain, len), (std::vector<uint8_t>{0x40, 0, 0, 1, 'k'}));

  Record *rec = make_record(curr_mem(), 1);
  rec->cols[0] = one;
  SRow *r = make_srow(curr_mem(), rec);
  EXPECT_EQ(image(r, srow_len(r)), (std::vector<uint8_t>{0x40, 0, 0, 2, 'k', 0})) << "data length at least 2";

  char buf[16];
  std::memset(buf, 0x55, sizeof buf);
  len = sizeof buf;
  SRow *in_buf = make_srow(&one, 1, buf, len);
  EXPECT_EQ(reinterpret_cast<char *>(in_buf), buf);
  EXPECT_EQ(image(in_buf, len), (std::vector<uint8_t>{0x40, 0, 0, 2, 'k', 0}));
  len = 5;  // too small: a new block
  SRow *elsewhere = make_srow(&one, 1, buf, len);
  EXPECT_NE(reinterpret_cast<char *>(elsewhere), buf);
  EXPECT_EQ(len, 6);
}

TEST_F(SRowTest, ValueCellFormIsInlineUpToEightBytes) {
  ZPVar two{};
  two.len = 2;
  two.flags = VAR_NOTNULL;
  two.val.bytes[0] = 'h';
  two.val.bytes[1] = 'i';
  ZPVar out{};
  SRow *r = make_srow(&two, 1, &out);
  EXPECT_EQ(reinterpret_cast<char *>(r), out.val.bytes);
  EXPECT_EQ(out.len, 6u);
  EXPECT_EQ(out.flags, VAR_NOTNULL);
  EXPECT_EQ(image(r, 6), (std::vector<uint8_t>{0x40, 0, 0, 2, 'h', 'i'}));

  std::vector<ZPVar> v = {bytes("0123456789")};
  r = make_srow(v.data(), 1, &out);
  ASSERT_NE(out.buf, nullptr);
  EXPECT_EQ(reinterpret_cast<char *>(r), out.buf);
  EXPECT_EQ(out.flags, VAR_NOTNULL | VAR_BYPTR);
  EXPECT_EQ(out.len, 14u);
  EXPECT_EQ(out.cap, 64u) << "a first buffer holds any short row";
  EXPECT_EQ(out.buf[14], 0);
  var_free(&out);
}

// The value-cell form reuses its buffer: every row built over the bytes a
// longer row left there reads exactly as one built in zeroed memory, at
// every length around the short-row clear's 64 bytes, with NULL cells
// (their bitmap bits and the bytes they skip) among them.
TEST_F(SRowTest, ReusedBufferRowsEqualFreshRows) {
  ZPVar out{};
  for (int n = 1; n <= 9; n++) {
    for (int width = 0; width <= 70; width += 1) {
      std::vector<ZPVar> long_row = {bytes(std::string(120, '\xEE')), bytes(std::string(90, '\x11'))};
      make_srow(long_row.data(), 2, &out);
      std::vector<ZPVar> v;
      for (int i = 0; i < n; i++) {
        if (i % 3 == 1) {
          ZPVar nul{};  // NULL that keeps 2 bytes of room
          nul.len = 2;
          nul.flags = VAR_NOTNULL | VAR_BYPTR;
          v.push_back(nul);
        } else {
          v.push_back(bytes(std::string(static_cast<size_t>(width / n + i % 2), static_cast<char>('a' + i))));
        }
      }
      int len = 0;
      SRow *fresh = make_srow(v.data(), n, len);
      SRow *r = make_srow(v.data(), n, &out);
      ASSERT_GE(out.len, static_cast<uint32_t>(len));
      EXPECT_EQ(image(r, len), image(fresh, len)) << n << " cells, " << width << " data bytes";
      for (uint32_t i = static_cast<uint32_t>(len); i < out.len; i++)
        EXPECT_EQ(reinterpret_cast<const char *>(r)[i], 0) << "byte " << i << " after the row";
    }
  }
  var_free(&out);
}

// A composite value of the procedural language: its kind leads it.
struct FakeObj {
  uint32_t kind;
  uint32_t pad;
};

// The one-pass builder of short plain rows gives the bytes of the value-cell
// form, over a buffer full of other bytes, and writes nothing past the row:
// NULLs of every kind (a length kept, a null pointer, first and last), no
// data bytes, nine cells (two bitmap bytes), 255 data bytes; rows it must
// leave to the general builder (256 data bytes, 65 cells, no cell, an object
// reference even when NULL) get -1.
TEST_F(SRowTest, PlainRowsMatchTheValueCellForm) {
  ZPVar kept{};  // NULL that keeps 3 bytes of room
  kept.len = 3;
  ZPVar nullptr_cell{};
  nullptr_cell.len = 2;
  nullptr_cell.flags = VAR_NOTNULL | VAR_BYPTR;
  ZPVar i1{}, i2{}, i8{};
  i1.len = 1, i1.flags = VAR_NOTNULL, i1.val.bytes[0] = '\x81';
  i2.len = 2, i2.flags = VAR_NOTNULL, i2.val.i8 = 0x0102;
  i8.len = 8, i8.flags = VAR_NOTNULL, i8.val.i8 = -5;
  std::vector<ZPVar> nine;
  for (int i = 0; i < 9; i++) nine.push_back(i == 8 ? kept : i % 2 ? i4(i) : bytes(std::string(i, 'q')));
  std::vector<ZPVar> many(64, i1);
  struct Case {
    const char *name;
    std::vector<ZPVar> v;
  } const cases[] = {
      {"one integer", {i4(7)}},
      {"integer and numeric bytes", {i4(-1), bytes(std::string("\x02\x7d\x00\x00\x01", 5))}},
      {"widths 1, 2, 8", {i1, i2, i8}},
      {"NULL keeping its length first", {kept, i4(3)}},
      {"NULL by a null pointer last", {bytes("abc"), nullptr_cell}},
      {"empty value", {bytes(""), i4(9)}},
      {"only NULLs without data", {ZPVar{}, ZPVar{}}},
      {"nine cells", nine},
      {"255 data bytes", {bytes(std::string(200, 'a')), bytes(std::string(55, 'b'))}},
      {"64 cells", many},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZPVar> v = c.v;
    const int n = static_cast<int>(v.size());
    int want_data = 0, data = -7;
    const int want_len = srow_cell_size_of(v.data(), n, &want_data);
    ASSERT_EQ(srow_plain_cell_size(v.data(), n, &data), want_len);
    EXPECT_EQ(data, want_data);
    ZPVar out{};
    const SRow *want = make_srow(v.data(), n, &out);
    std::vector<uint8_t> buf(static_cast<size_t>(want_len) + 16, 0xA5);
    srow_fill_plain_cell(v.data(), n, reinterpret_cast<char *>(buf.data()), data);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + want_len), image(want, want_len));
    for (size_t i = static_cast<size_t>(want_len); i < buf.size(); i++) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
    var_free(&out);
  }
  FakeObj obj{TID_OBJECT, 0};
  ZPVar null_obj{};
  null_obj.flags = VAR_OBJECT;
  null_obj.val.ptr = &obj;
  std::vector<ZPVar> many65(65, i1);
  const std::vector<ZPVar> general[] = {
      {bytes(std::string(200, 'a')), bytes(std::string(56, 'b'))}, many65, {i4(1), null_obj}};
  for (const auto &g : general) {
    std::vector<ZPVar> v = g;
    int data = -7;
    EXPECT_EQ(srow_plain_cell_size(v.data(), static_cast<int>(v.size()), &data), -1);
    EXPECT_EQ(data, -7);
  }
  int data = -7;
  EXPECT_EQ(srow_plain_cell_size(nullptr, 0, &data), -1);
}


TEST_F(SRowTest, ObjectCells) {
  const char data[] = "0123456789";
  // In-memory large value of 10 bytes: 40 0 0 0, the length, the bytes.
  ZPVar lob{};
  var_set_blob(&lob, blob_new_borrowed(curr_mem(), data, 10));
  // A character large value whose descriptor records its character set is
  // still an in-memory value, not an unknown composite.
  Blob *cb = blob_new_owned(curr_mem(), data, 10);
  cb->cs_id = 3;
  ZPVar clob{};
  var_set_blob(&clob, cb);
  // Index-by table: stored as NULL without bytes.
  FakeObj ibt{1006, 0};
  ZPVar idx{};
  idx.len = 24;
  idx.flags = 0x0b;
  idx.val.ptr = &ibt;

  std::vector<ZPVar> v = {lob, idx, clob};
  EXPECT_EQ(count_obj_len(&v[0]), 18);
  EXPECT_EQ(count_obj_len(&v[1]), 0);
  EXPECT_EQ(count_vars_len(v.data(), 3), 36);
  int len = 0;
  SRow *r = make_srow(v.data(), 3, len);
  EXPECT_EQ(len, 2 + 1 + 3 + 36);
  std::vector<uint8_t> lobimg = {40, 0, 0, 0, 10, 0, 0, 0};
  lobimg.insert(lobimg.end(), data, data + 10);
  int vl;
  const char *b = srow_col(r, 0, &vl);
  EXPECT_EQ(std::vector<uint8_t>(b, b + vl), lobimg);
  EXPECT_TRUE(srow_is_null(r, 1));
  srow_col(r, 1, &vl);
  EXPECT_EQ(vl, 0);
  b = srow_col(r, 2, &vl);
  EXPECT_EQ(std::vector<uint8_t>(b, b + vl), lobimg);

  // A stored large value is copied as its descriptor.
  Blob stored{};
  blob_set_kind(&stored, LOB_STORED);
  stored.len = 99;
  stored.ref.lob_id = 0x1122334455667788;
  ZPVar st{};
  st.len = 16;
  st.flags = 0x0b;
  st.val.ptr = &stored;
  r = make_srow(&st, 1, len);
  b = srow_col(r, 0, &vl);
  ASSERT_EQ(vl, 16);
  EXPECT_EQ(std::memcmp(b, &stored, 16), 0);
  var_free(&lob);
  var_free(&clob);
}

// A nested table cell is stored as its flat form (the empty table: kind
// byte 0x21, element type, count 0) and the cell then holds those bytes.
TEST_F(SRowTest, NestedTableCellsStoreTheirFlatForm) {
  init_proc_env();
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  ZPVar v{};
  pls_set_cell(&v, reinterpret_cast<PlsObj *>(t), false);
  int len = 0;
  SRow *r = make_srow(&v, 1, len);
  int vl = 0;
  const char *b = srow_col(r, 0, &vl);
  const std::vector<uint8_t> want = {0x21, TID_I4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(b, b + vl), want);
  EXPECT_EQ(v.flags & VAR_OBJECT, 0) << "the cell holds the flat form";
  var_free(&v);
}

}  // namespace srow_test
