// Stored row images: heap rows from bare values and for a table, LZ4
// compression (checked against liblz4 itself), index-organised rows and hash
// rows.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "zp_raised.h"

namespace row_image_test {

using zp_test::raised;

// Copies the bytes out, so the result still holds the old content after the row or buffer it came
// from changes.
std::vector<uint8_t> bytes_of(const void *p, int n) {
  auto *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

// The number sits in the variable's own bytes, so VAR_BYPTR stays clear. Resetting the whole
// variable first also drops a pointer left by an earlier set_bytes, which owned nothing.
void set_i4(ZPVar *v, int32_t x) {
  *v = ZPVar{};
  v->len = 4;
  v->flags = VAR_NOTNULL;
  std::memcpy(v->val.bytes, &x, 4);
}

// Borrows the bytes of s (which the caller keeps alive).
void set_bytes(ZPVar *v, const std::string &s) = delete;
// Takes a non-const reference, and the deleted const overload turns a temporary argument into a
// compile error instead of a dangling pointer. The length comes from size(), so zero bytes inside
// the value count.
void set_bytes(ZPVar *v, std::string &s) {
  *v = ZPVar{};
  v->len = static_cast<uint32_t>(s.size());
  v->flags = VAR_NOTNULL | VAR_BYPTR;
  v->val.ptr = const_cast<char *>(s.data());
}

// A table built by hand: one column per entry.
struct ColDef {
  const char *name;
  int32_t tid;
  bool varying, not_null, serial, deleted;
  // The expected preset length of a fixed column is stored_len. The cases pass 0 where the column
  // is varying or an object.
  int32_t scale, stored_len;
};

// Owns the types, fields and table that a test row is built against. The Table points into the two
// vectors, so a pointer from table() describes the latest call and its contents change with the
// next one.
class TableRows : public ::testing::Test {
 protected:
  Table *table(std::initializer_list<ColDef> cols) {
    // Both vectors get their final size before the loop takes addresses into them, since growing
    // them later would leave f.type and tab_.fields dangling. resize keeps elements from an
    // earlier call, which is why each type is reset below.
    types_.resize(cols.size());
    fields_.assign(cols.size(), Field{});
    int i = 0;
    for (const ColDef &c : cols) {
      types_[i] = TType{};
      types_[i].type_id = c.tid;
      Field &f = fields_[i];
      f.name = const_cast<char *>(c.name);
      f.type = &types_[i];
      f.varying = c.varying;
      f.not_null = c.not_null;
      f.is_serial = c.serial;
      f.deleted = c.deleted;
      f.scale = c.scale;
      f.stored_len = c.stored_len;
      i++;
    }
    // Also clears flags a test has set on the previous table, such as transfer, so they don't leak
    // into the next case.
    tab_ = Table{};
    tab_.name = const_cast<char *>("T1");
    tab_.field_num = static_cast<int32_t>(cols.size());
    tab_.fields = fields_.data();
    return &tab_;
  }
  std::vector<TType> types_;
  std::vector<Field> fields_;
  Table tab_{};
};

// 26 is 18 header bytes, 2 for the column count, 1 bitmap byte, 1 slot and 4 data bytes. A count
// of one is stored as 0x40 0x00; the two-column rows below start with 0x80. The integer follows
// low byte first.
TEST(HeapRow, OneIntegerIs26Bytes) {
  Record *rec = make_record(curr_mem(), 1);
  set_i4(&rec->cols[0], 0x0A0B0C0D);
  Row *row = make_heap_row(curr_mem(), rec, false);
  ASSERT_EQ(row_len(row), 26);
  std::vector<uint8_t> want(8, 0xFF);
  want.resize(18, 0x00);
  for (uint8_t b : {0x40, 0x00, 0x00, 0x04, 0x0D, 0x0C, 0x0B, 0x0A}) want.push_back(b);
  want.resize(34, 0x00);  // 8 spare zero bytes
  EXPECT_EQ(bytes_of(row, 34), want);
  EXPECT_FALSE(row_is_compressed(row));
}

// Pins the largest row from both sides: 59976 data bytes give 18 + 2 + 1 + 2 + 59976 = 59999 and
// build, while one byte more makes 60000 and raises 230. The slot takes two bytes here because the
// data is longer than 255.
TEST(HeapRow, LimitsCountTheEighteenHeaderBytes) {
  // One value: 18 + 2 + 1 + 2 + D <= 59999.
  std::string big(59976, 'x');
  Record *rec = make_record(curr_mem(), 1);
  set_bytes(&rec->cols[0], big);
  EXPECT_EQ(row_len(make_heap_row(curr_mem(), rec, false)), 59999);
  std::string bigger(59977, 'x');
  set_bytes(&rec->cols[0], bigger);
  int level = 0;
  EXPECT_EQ(raised([&] { make_heap_row(curr_mem(), rec, false); }, &level), 230);
  EXPECT_EQ(level, ZP_ERROR);
  // All 2048 columns are left unset, so the row would be far below the length limit; it is the
  // number of columns that gets refused, with its own error code.
  Record *wide = make_record(curr_mem(), 2048);
  EXPECT_EQ(raised([&] { make_heap_row(curr_mem(), wide, false); }), 1300);
}

// Each case builds a one-column row and checks how many data bytes the column takes. A fixed
// column is padded or reserved up to stored_len, but CHAR, unlike NUMERIC, is not cut when the
// value is longer.
TEST_F(TableRows, FixedLengthColumnsTakeTheirPresetLength) {
  struct Case {
    ColDef col;
    std::string value;  // empty: NULL
    int data_len;
  } cases[] = {
      {{"C", TID_CHAR, false, false, false, false, 10, 10}, "ab", 10},
      {{"C", TID_CHAR, true, false, false, false, 10, 0}, "ab", 2},
      {{"C", TID_CHAR, false, false, false, false, 0, 10}, "ab", 2},     // no positive scale
      {{"C", TID_CHAR, false, false, false, false, 3, 3}, "abcde", 5},   // longer than preset
      {{"B", TID_BIT, false, false, false, false, 16, 2}, "\x01", 2},
      {{"V", TID_VARBIT, false, false, false, false, 16, 4}, "\x01", 4},
      {{"S", TID_CHAR + 100, false, false, false, false, 10, 10}, "ab", 2},  // other types
      {{"N", TID_NUM, false, false, false, false, (10 << 16) | 2, 9}, "\x02\x01\x02", 9},
      {{"N", TID_NUM, false, false, false, false, (10 << 16) | 2, 2}, "\x02\x01\x02", 2},  // cut to the preset
      {{"N", TID_NUM, false, false, false, false, (10 << 16) | 2, 9}, "", 9},   // NULL reserves
      {{"C", TID_CHAR, true, false, false, false, 10, 0}, "", 0},               // varying NULL: nothing
      {{"D", TID_CHAR, false, false, false, true, 10, 10}, "ab", 0},            // deleted: NULL, nothing
  };
  for (Case c : cases) {
    SCOPED_TRACE(std::string(c.col.name) + " '" + c.value + "'");
    Table *t = table({c.col});
    Record *rec = make_record(curr_mem(), 1);
    // An empty value leaves the cell as make_record made it, which is read as NULL. A non-empty
    // one is borrowed from c, so c has to live until the row is built.
    if (!c.value.empty()) set_bytes(&rec->cols[0], c.value);
    Row *row = make_heap_row(curr_mem(), t, rec, false);
    SRow *s = row_srow(row);
    EXPECT_EQ(srow_data_len(s), c.data_len);
    EXPECT_EQ(srow_is_null(s, 0), c.value.empty() || c.col.deleted);
    int vl;
    const char *b = srow_col(s, 0, &vl);
    // Expected bytes are the value cut to data_len and then zero-filled: "ab" in a CHAR(10)
    // becomes "ab" and eight zeros, and the three NUMERIC bytes with a preset of 2 lose their last
    // one.
    std::string want = c.col.deleted ? "" : c.value.substr(0, c.data_len);
    want.resize(static_cast<size_t>(c.data_len), '\0');
    EXPECT_EQ(std::string(b, vl), want);
    EXPECT_EQ(row_len(row), 18 + 2 + 1 + 1 + c.data_len);
  }
}

// Slots hold the end offset of each column and are stored last column first. Here column 0 ends at
// 10 and column 1 at 14, so the integer is found at data offset 10 although "ab" fills just two
// bytes.
TEST_F(TableRows, ColumnsAfterAFixedOneStartAfterItsPreset) {
  Table *t = table({{"C", TID_CHAR, false, false, false, false, 10, 10}, {"I", TID_I4, false, false, false, false, 0, 4}});
  Record *rec = make_record(curr_mem(), 2);
  std::string ab = "ab";
  set_bytes(&rec->cols[0], ab);
  set_i4(&rec->cols[1], 5);
  Row *row = make_heap_row(curr_mem(), t, rec, false);
  // 18 header bytes, count 2, bitmap, slots 14 and 10, then the data.
  std::vector<uint8_t> want = {0x80, 0, 0, 14, 10, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(bytes_of(row_bytes(row) + 18, 19), want);
}

// The two passes set either not_null or is_serial, never both, so each flag alone has to refuse a
// NULL.
TEST_F(TableRows, NullInNotNullColumnRaises134NamingTheColumn) {
  for (bool serial : {false, true}) {
    Table *t = table({{"ID", TID_I4, false, false, false, false, 0, 4},
                      {"AMOUNT", TID_I4, false, !serial, serial, false, 0, 4}});
    Record *rec = make_record(curr_mem(), 2);
    set_i4(&rec->cols[0], 1);
    int level = 0;
    EXPECT_EQ(raised([&] { make_heap_row(curr_mem(), t, rec, false); }, &level), 134);
    EXPECT_EQ(level, ZP_ERROR);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("AMOUNT"), std::string::npos) << curr_thd()->err_msg;

    t->transfer = true;  // the rows are being moved by a rebuild
    Row *row = make_heap_row(curr_mem(), t, rec, false);
    EXPECT_TRUE(srow_is_null(row_srow(row), 1));
    // Four bytes for ID and four reserved for the NULL AMOUNT.
    EXPECT_EQ(srow_data_len(row_srow(row)), 8) << "the NULL reserves its preset length";
  }
}

// The column is not_null and the cell ends up NULL, yet building the row must not raise 134 as it
// does for plain values.
TEST_F(TableRows, ObjectCellsSkipTheNullCheck) {
  Table *t = table({{"L", TID_BLOB, false, true, false, false, 0, 0}});
  Record *rec = make_record(curr_mem(), 1);
  rec->cols[0].flags = VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL;  // null object pointer: NULL
  Row *row = make_heap_row(curr_mem(), t, rec, false);
  EXPECT_TRUE(srow_is_null(row_srow(row), 0));
}

// Rows of up to 64 columns are sized and filled from one decision per
// column, wider ones column rule by column rule: both follow the same
// rules. Five kinds of column repeat across the row: a fixed CHAR(10)
// holding "ab", an INT, a NUMERIC of preset length 9 holding three bytes,
// a NULL in a nullable fixed INT (its 4 bytes reserved) and a VARCHAR.
TEST_F(TableRows, WideAndNarrowRowsFollowTheColumnRules) {
  const ColDef kinds[] = {{"C", TID_CHAR, false, false, false, false, 10, 10},
                          {"I", TID_I4, false, false, false, false, 0, 4},
                          {"N", TID_NUM, false, false, false, false, (10 << 16) | 2, 9},
                          {"J", TID_I4, false, false, false, false, 0, 4},
                          {"V", TID_CHAR, true, false, false, false, 20, 0}};
  // Stored bytes per kind, in the order of kinds. The NULL in J still counts 4, and V counts the
  // three bytes of "xyz".
  const int kind_len[] = {10, 4, 9, 4, 3};
  std::string ab = "ab", num = std::string("\x02\x01\x02", 3), xyz = "xyz";
  // 64 is the widest row handled by the one-decision path and 66 takes the other. The bitmap also
  // grows from 8 to 9 bytes between them.
  for (int n : {64, 66}) {
    SCOPED_TRACE(n);
    std::vector<ColDef> defs;
    for (int i = 0; i < n; i++) defs.push_back(kinds[i % 5]);
    // The fixture's vectors are filled directly because table() takes an initializer_list, which
    // can't be made from a list built at run time.
    types_.assign(defs.size(), TType{});
    fields_.assign(defs.size(), Field{});
    for (int i = 0; i < n; i++) {
      types_[i].type_id = defs[i].tid;
      fields_[i].name = const_cast<char *>(defs[i].name);
      fields_[i].type = &types_[i];
      fields_[i].varying = defs[i].varying;
      fields_[i].scale = defs[i].scale;
      fields_[i].stored_len = defs[i].stored_len;
    }
    tab_ = Table{};
    tab_.field_num = n;
    tab_.fields = fields_.data();
    Record *rec = make_record(curr_mem(), n);
    int data_len = 0;
    for (int i = 0; i < n; i++) {
      // The totals are 387 bytes for 64 columns (twelve groups of 30 plus 27) and 400 for 66, both
      // above 255, so the two-byte slots expected below apply. The row lengths come to 543 and
      // 561.
      data_len += kind_len[i % 5];
      switch (i % 5) {
        case 0: set_bytes(&rec->cols[i], ab); break;
        case 1: set_i4(&rec->cols[i], 1000 + i); break;
        case 2: set_bytes(&rec->cols[i], num); break;
        case 3: break;
        case 4: set_bytes(&rec->cols[i], xyz); break;
      }
    }
    Row *row = make_heap_row(curr_mem(), &tab_, rec, false);
    SRow *s = row_srow(row);
    ASSERT_EQ(srow_data_len(s), data_len);
    // Two-byte slots (data above 255 bytes): 2 + bitmap + 2 per column.
    EXPECT_EQ(row_len(row), 18 + 2 + (n + 7) / 8 + 2 * n + data_len);
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(i);
      int vl;
      const char *b = srow_col(s, i, &vl);
      EXPECT_EQ(srow_is_null(s, i), i % 5 == 3);
      std::string want;
      switch (i % 5) {
        case 0: want = std::string("ab") + std::string(8, '\0'); break;
        case 1: {
          const int32_t x = 1000 + i;
          want.assign(reinterpret_cast<const char *>(&x), 4);
          break;
        }
        case 2: want = num + std::string(6, '\0'); break;
        case 3: want = std::string(4, '\0'); break;
        case 4: want = xyz; break;
      }
      EXPECT_EQ(std::string(b, vl), want);
    }
    const char *end = row_bytes(row) + row_len(row);
    EXPECT_EQ(std::string(end, 8), std::string(8, '\0')) << "the spare bytes stay zero";
  }
}

// ---- compression -----------------------------------------------------------------

// Bytes 20.. of a heap row of one value of 977 bytes (a 1000-byte image):
// bitmap 0, slot 0 = 977 big-endian, then the value: k pseudo-random bytes
// and zeros.
std::string value_bytes(int k) {
  std::string v(977, '\0');
  // A fixed seed makes the bytes the same for a given k on every run, which k_for_block relies on:
  // the k it finds must give the same block when the row is built. Unsigned overflow wraps by
  // definition.
  uint32_t x = 12345;
  for (int i = 0; i < k; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<char>(x >> 16);
  }
  return v;
}

// The k whose tail of a 1000-byte row compresses to exactly c bytes by
// liblz4, or -1.
int k_for_block(int c) {
  // Room for the worst case, so a compression can't fail for lack of space and be mistaken for a
  // size.
  std::vector<char> dst(LZ4_compressBound(980));
  for (int k = 0; k <= 977; k++) {
    // The explicit length of 3 keeps the leading zero byte, at which a plain C string would end.
    // 0x03D1 is 977.
    std::string tail = std::string("\x00\x03\xD1", 3) + value_bytes(k);
    // Returns the smallest matching k. Some sizes may not occur for any k, so callers assert that
    // the result is not negative.
    if (LZ4_compress_default(tail.data(), dst.data(), 980, static_cast<int>(dst.size())) == c) return k;
  }
  return -1;
}

// Taking value by copy gives set_bytes the named, non-const string it needs, and callers can pass
// temporaries. The finished row holds the bytes itself and outlives the copy.
Row *row_of(std::string value, bool compress) {
  Record *rec = make_record(curr_mem(), 1);
  set_bytes(&rec->cols[0], value);
  return make_heap_row(curr_mem(), rec, compress);
}

// With a 700-byte block, (700 + 8) / 980 is about 0.72, so the compressed form is kept. Its length
// is 18 header bytes, 2 count bytes, 8 block header bytes and the block: 728.
TEST(RowCompress, KeptWhenTheBlockIsBelowEightyPercent) {
  int k = k_for_block(700);
  ASSERT_GE(k, 0);
  std::string value = value_bytes(k);
  Row *plain = row_of(value, false);
  ASSERT_EQ(row_len(plain), 1000);
  std::vector<uint8_t> original = bytes_of(plain, 1000);

  Row *row = row_of(value, true);
  ASSERT_TRUE(row_is_compressed(row));
  const uint8_t *p = row_ubytes(row);
  EXPECT_EQ(bytes_of(p, 18), std::vector<uint8_t>(original.begin(), original.begin() + 18));
  // Bit 0x08 of the first count byte marks a compressed row; the count itself is unchanged.
  EXPECT_EQ(p[18], original[18] | 0x08);
  EXPECT_EQ(p[19], original[19]);
  // Block header: compressed length 700 and expanded length 980, both high byte first, then four
  // zero bytes.
  EXPECT_EQ(bytes_of(p + 20, 8), (std::vector<uint8_t>{700 >> 8, 700 & 0xFF, 980 >> 8, 980 & 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(row_len(row), 728);
  EXPECT_EQ(bytes_of(p + 728, 8), std::vector<uint8_t>(8, 0));

  std::vector<char> back(980);
  // liblz4 expands the block directly, so a mistake shared by the row compressor and
  // row_decompress would still show.
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(p) + 28, back.data(), 700, 980), 980);
  EXPECT_EQ(bytes_of(back.data(), 980), std::vector<uint8_t>(original.begin() + 20, original.end()));

  ZPVar out{};
  row_decompress(row, &out);
  ASSERT_EQ(out.flags & VAR_BYPTR, VAR_BYPTR);
  ASSERT_EQ(static_cast<char *>(out.val.ptr), out.buf);
  // 1000 bytes of image plus the terminating zero checked below.
  EXPECT_GE(out.cap, 1001u);
  EXPECT_EQ(bytes_of(out.buf, 1000), original);
  EXPECT_EQ(out.buf[18] & 0x08, 0);
  EXPECT_EQ(out.buf[1000], 0);

  // The body alone expands to the serialised row.
  ZPVar body{};
  // The SRow overload starts after the 18 header bytes, so its result is 982 bytes long.
  row_decompress(reinterpret_cast<SRow *>(row_bytes(row) + 18), &body);
  EXPECT_EQ(bytes_of(body.buf, 982), std::vector<uint8_t>(original.begin() + 18, original.end()));
  var_free(&out);
  var_free(&body);
}

TEST(RowCompress, ThresholdIsEightyPercentInSinglePrecision) {
  // (C + 8) / 980: 790 -> 0.814 plain; 776 -> exactly 0.8, plain; 775 kept.
  for (int c : {790, 776, 775}) {
    SCOPED_TRACE(c);
    int k = k_for_block(c);
    ASSERT_GE(k, 0);
    Row *row = row_of(value_bytes(k), true);
    // The comparison is strict: a ratio equal to 0.8 leaves the row plain. With 775 the stored
    // length is 28 + 775 = 803.
    EXPECT_EQ(row_is_compressed(row), c == 775);
    EXPECT_EQ(row_len(row), c == 775 ? 28 + c : 1000);
  }
}

TEST(RowCompress, ExpandsIntoTheBufferThatHoldsTheRow) {
  Row *row = row_of(std::string(500, 'r'), true);
  ASSERT_TRUE(row_is_compressed(row));
  std::vector<uint8_t> want = bytes_of(row_of(std::string(500, 'r'), false), 18 + 2 + 1 + 2 + 500);
  // The compressed image copied into the cell's own buffer, expanded there:
  // once in a buffer too small for the result, once in one large enough.
  for (uint32_t first : {0u, 2000u}) {
    SCOPED_TRACE(first);
    ZPVar v{};
    // Grows the cell's buffer beforehand, so the compressed image and its 523-byte expansion both
    // fit without a new allocation.
    if (first) var_set_bytes(&v, std::string(first, 'f').data(), first);
    var_set_bytes(&v, row, static_cast<uint32_t>(row_len(row)));
    ASSERT_EQ(v.flags & VAR_BYPTR, VAR_BYPTR);
    if (first) {
      ASSERT_GE(v.cap, want.size() + 1);
    }
    // Source and destination are the same buffer here. The compressed bytes must stay readable
    // until they are expanded, both when the buffer is replaced by a larger one and when the
    // output would overwrite them.
    row_decompress(reinterpret_cast<Row *>(v.buf), &v);
    EXPECT_EQ(static_cast<char *>(v.val.ptr), v.buf);
    EXPECT_EQ(bytes_of(v.buf, static_cast<int>(want.size())), want);
    var_free(&v);
  }
}

TEST(RowCompress, DamagedBlockRaises) {
  Row *row = row_of(std::string(500, 'r'), true);
  ASSERT_TRUE(row_is_compressed(row));
  // Byte 23 is the low byte of the expanded length, 503 (0x01F7) for this row, so adding one gives
  // 504 without a carry. The block still yields 503 bytes, and the mismatch must raise.
  row_bytes(row)[23] = static_cast<char>(row_bytes(row)[23] + 1);  // L one more than the block holds
  ZPVar out{};
  int level = 0;
  EXPECT_EQ(raised([&] { row_decompress(row, &out); }, &level), 14);
  EXPECT_EQ(level, ZP_SYSEX);
  var_free(&out);
}

TEST(RowCompress, ShortSerialisedRowExpandsInline) {
  // A compressed body whose expansion is 2 + 5 bytes fits the inline bytes.
  const char five[] = "hello";
  std::vector<char> body(10 + LZ4_compressBound(5));
  body[0] = static_cast<char>(0x40 | 0x08);
  int c = LZ4_compress_default(five, body.data() + 10, 5, LZ4_compressBound(5));
  // In a bare body the two lengths sit at offsets 2 and 4, 18 less than in a full row. Both values
  // are below 256, so their high bytes are zero.
  body[2] = 0;
  body[3] = static_cast<char>(c);
  body[4] = 0;
  body[5] = 5;
  ZPVar out{};
  row_decompress(reinterpret_cast<SRow *>(body.data()), &out);
  // The result lies in the variable itself, with no buffer to free.
  EXPECT_EQ(out.flags & VAR_BYPTR, 0);
  EXPECT_EQ(bytes_of(out.val.bytes, 7), (std::vector<uint8_t>{0x40, 0, 'h', 'e', 'l', 'l', 'o'}));
}

// ---- index-organised and hash rows ------------------------------------------------

TEST(IotRow, LayoutAndLimit) {
  Record *rec = make_record(curr_mem(), 1);
  set_i4(&rec->cols[0], 9);
  BRow *row = make_iot_row(curr_mem(), rec);
  std::vector<uint8_t> want(6, 0);
  want.resize(14, 0xFF);
  want.resize(24, 0);
  for (uint8_t b : {0x40, 0, 0, 4, 9, 0, 0, 0}) want.push_back(b);
  want.resize(40, 0);
  EXPECT_EQ(bytes_of(row, 40), want);
  EXPECT_EQ(brow_len(row), 32);
  EXPECT_EQ(brow_rec_id(row), 0);

  // An SRow of 59975 bytes builds (one value: 5 header bytes), 59976 not.
  std::string big(59970, 'b');
  set_bytes(&rec->cols[0], big);
  EXPECT_EQ(brow_len(make_iot_row(curr_mem(), rec)), 59999);
  std::string bigger(59971, 'b');
  set_bytes(&rec->cols[0], bigger);
  EXPECT_EQ(raised([&] { make_iot_row(curr_mem(), rec); }), 230);
}

// make_iot_row merges the old row into the update record before it serialises it, so upd itself
// changes. Its long values then point into the old row, which has to outlive them.
TEST(IotRow, UpdateKeepsTheColumnsItDoesNotAssign) {
  std::string long_old = "a value longer than eight", short_old = "old", short_new = "new!";
  Record *rec = make_record(curr_mem(), 3);
  set_i4(&rec->cols[0], 1);
  set_bytes(&rec->cols[1], short_old);
  set_bytes(&rec->cols[2], long_old);
  BRow *old = make_iot_row(curr_mem(), rec);

  Record *upd = make_record(curr_mem(), 3);
  set_bytes(&upd->cols[1], short_new);
  // Marks the column as assigned. Without this bit the new value would give way to the stored one.
  upd->cols[1].flags2 = 0x02;
  BRow *row = make_iot_row(curr_mem(), old, upd);
  SRow *s = brow_srow(row);
  int vl;
  int32_t v0 = 0;
  std::memcpy(&v0, srow_col(s, 0, &vl), sizeof v0);  // stored values are unaligned
  EXPECT_EQ(v0, 1);
  const char *b = srow_col(s, 1, &vl);
  EXPECT_EQ(std::string(b, vl), "new!");
  b = srow_col(s, 2, &vl);
  EXPECT_EQ(std::string(b, vl), long_old);
  EXPECT_EQ(upd->cols[2].flags, VAR_NOTNULL | VAR_BYPTR) << "a long old value is borrowed from the old row";

  // A column assigned NULL stays NULL.
  Record *to_null = make_record(curr_mem(), 3);
  // Columns 0 and 1 are both empty in this record; the bit alone tells "set to NULL" from "not
  // mentioned", so column 1 takes its old value.
  to_null->cols[0].flags2 = 0x02;
  s = brow_srow(make_iot_row(curr_mem(), old, to_null));
  EXPECT_TRUE(srow_is_null(s, 0));
  EXPECT_FALSE(srow_is_null(s, 1));
}

TEST(HashRowImage, SerialisedRowAfterTheLinkAndHash) {
  Record *rec = make_record(curr_mem(), 2);
  set_i4(&rec->cols[0], 3);
  HashRow *h = make_hash_row(curr_mem(), rec);
  EXPECT_EQ(h->next, nullptr);
  EXPECT_EQ(h->hash, 0u);
  // The serialised row starts after 8 bytes of link and 4 of hash. Bitmap 0x02 marks column 1 as
  // NULL, and both slots are 4 because, with no table to give a preset length, the NULL takes no
  // data bytes.
  EXPECT_EQ(bytes_of(reinterpret_cast<char *>(h) + 12, 9), (std::vector<uint8_t>{0x80, 0, 0x02, 4, 4, 3, 0, 0, 0}));
}

TEST(HashRowImage, SharedAreaGivesNullWhenExhausted) {
  // These settings are global to the process, so they are put back at the end for the tests that
  // follow.
  int saved_hash = max_hash_mem;
  bool saved_share = ena_share_sga;
  ena_share_sga = false;
  max_hash_mem = 0;  // no block may be taken
  init_sga_mgr(64);
  SGACtl area;
  init_sga_ctl(&area);
  Record *rec = make_record(curr_mem(), 1);
  set_i4(&rec->cols[0], 3);
  EXPECT_EQ(make_hash_row(area, rec), nullptr);
  // The new limit is set before the manager and the area are initialised again, in the same order
  // as above, so that a block can now be taken.
  max_hash_mem = 32;
  init_sga_mgr(64);
  init_sga_ctl(&area);
  HashRow *h = make_hash_row(area, rec);
  ASSERT_NE(h, nullptr);
  // 2 count bytes, 1 bitmap byte, 1 slot and 4 data bytes.
  EXPECT_EQ(srow_len(hash_row_srow(h)), 8);
  free_sga_mems(&area);
  max_hash_mem = saved_hash;
  ena_share_sga = saved_share;
}

}  // namespace row_image_test
