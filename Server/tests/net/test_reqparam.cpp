// Reading the parameter block of a request: descriptions, value forms, bulk
// blocks and the refusals that end the connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../types/test_lob_dbc.h"
#include "charset/charset.h"
#include "frame/sysvars.h"
#include "net/reqparam.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"

using namespace lobtest;

namespace {

// One parameter description of the first group.
std::string desc(const std::string &name, int16_t dir, int16_t type, const std::string &data,
                 int32_t len = -99) {
  // -99 stands for "use the size of data". Passing a length explicitly lets a test announce bytes
  // that it doesn't supply.
  if (len == -99) len = static_cast<int32_t>(data.size());
  // Name length, direction and type take 16 bits each and the data length 32. An unnamed INTEGER
  // is thus 2 + 2 + 2 + 4 + 4 = 14 bytes.
  return be16(static_cast<uint16_t>(name.size())) + name + be16(static_cast<uint16_t>(dir)) +
         be16(static_cast<uint16_t>(type)) + be32(static_cast<uint32_t>(len)) + data;
}

struct Reader : TestConn {
  // Starting at -1 makes it visible that net_read_params stores both counts, even when they are 0.
  int per = -1, groups = -1;
  ZPParam *params = nullptr;
  Reader(const std::string &bytes, int proto = 302) {
    in = bytes;
    dbc.proto_ver = proto;
  }
  ZPParam *read() {
    params = net_read_params(&dbc, &per, &groups);
    return params;
  }
  // The error a read raises, its level and the thread's message.
  int fails(int *level = nullptr) { return raised([&] { read(); }, level); }
};

// The length comes from v.len and not from a terminator, so a zero byte wrongly kept at the end
// would make a comparison fail.
std::string text(const ZPVar &v) { return std::string(var_data(&v), v.len); }

template <class T>
T host(const ZPVar &v) {
  // Copying avoids any demand on the alignment of the value's bytes. The length isn't checked
  // here, so the value must hold at least sizeof(T) bytes.
  T x;
  std::memcpy(&x, var_data(&v), sizeof x);
  return x;
}

TEST(ReqParams, EmptyBlock) {
  Reader r(be32(0));
  EXPECT_EQ(r.read(), nullptr);
  EXPECT_EQ(r.per, 0);
  EXPECT_EQ(r.groups, 0);
}

TEST(ReqParams, OneGroupNamesAndValues) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  // The name and the CHAR value are sent with a trailing zero that must not survive: two bytes
  // become the name x, three become the text ab. An empty name gives a null pointer rather than an
  // empty string.
  Reader r(be32(3) + desc("", 1, TID_I4, be32(7)) + desc(bytes("x\0", 2), 2, TID_CHAR, bytes("ab\0", 3)) +
           desc("b", 1, TID_BLOB, bytes("\0", 1)));
  ZPParam *p = r.read();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.groups, 1);
  EXPECT_EQ(r.per, 3);
  EXPECT_EQ(p[0].name, nullptr);
  EXPECT_EQ(host<int32_t>(p[0].value), 7);
  EXPECT_EQ(p[0].value.len, 4u);
  EXPECT_STREQ(p[1].name, "x");
  EXPECT_EQ(p[1].direction, 2);
  EXPECT_EQ(text(p[1].value), "ab");
  const Blob *b = var_blob(&p[2].value);
  ASSERT_NE(b, nullptr) << "a BLOB holding one zero byte is an empty BLOB, not NULL";
  EXPECT_EQ(b->len, 0u);
  EXPECT_EQ(blob_kind(b), LOB_OWNED);
  // Comparing the read position with the input size shows that the reader took exactly the block;
  // leftover bytes would be taken for the next request.
  EXPECT_EQ(r.pos, r.in.size());
}

TEST(ReqParams, EmptyCharFollowsTheSessionSetting) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  // The first value is three zero bytes, which strip down to length 0. The setting then decides
  // between an empty string and NULL, so the length alone can't tell them apart and the null flag
  // must be checked.
  std::string block = be32(2) + desc("", 1, TID_CHAR, bytes("\0\0\0", 3)) + desc("", 1, TID_CHAR, "");
  for (int on : {0, 1}) {
    Reader r(block);
    r.dbc.empty_str_as_null = static_cast<uint8_t>(on);
    ZPParam *p = r.read();
    EXPECT_EQ(var_is_null(&p[0].value), on == 1);
    EXPECT_EQ(p[0].value.len, 0u);
    EXPECT_TRUE(var_is_null(&p[1].value)) << "length 0 is NULL either way";
  }
}

TEST(ReqParams, FixedFormsToHostOrder) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  double d = 2.5, d2 = -1.0;
  uint64_t db, db2;
  std::memcpy(&db, &d, 8);
  std::memcpy(&db2, &d2, 8);
  // The four doubles fill 32 bytes and "tail" makes it 36. The doubles must be turned to host
  // order one by one, while the rest is kept as sent.
  std::string poly = be64(db) + be64(db2) + be64(db) + be64(db2) + "tail";
  // Negative 16-bit values are written as their two's complement patterns: 0xFFFE is -2 and the
  // zone 0xFFC4 is -60.
  Reader r(be32(8) + desc("", 1, TID_I2, be16(0xFFFE)) + desc("", 1, TID_I8, be64(0x0102030405060708ULL)) +
           desc("", 1, TID_R8, be64(db)) + desc("", 1, TID_TZ, be32(100) + be16(480)) +
           desc("", 1, TID_DTZ, be64(5) + be16(0xFFC4)) + desc("", 1, TID_POINT, be64(db) + be64(db2)) +
           desc("", 1, 44, "HANDLE!!") + desc("", 1, TID_POLYGON, poly));
  ZPParam *p = r.read();
  EXPECT_EQ(host<int16_t>(p[0].value), -2);
  EXPECT_EQ(host<int64_t>(p[1].value), 0x0102030405060708LL);
  EXPECT_EQ(host<double>(p[2].value), 2.5);
  EXPECT_EQ(p[3].value.len, 6u);
  EXPECT_EQ(host<int32_t>(p[3].value), 100);
  int16_t z;
  // The zone sits directly behind the time, at offset 4 in the 6-byte form and offset 8 in the
  // 10-byte form. The two parts are turned to host order separately, as swapping the value as a
  // whole would mix them.
  std::memcpy(&z, var_data(&p[3].value) + 4, 2);
  EXPECT_EQ(z, 480);
  EXPECT_EQ(p[4].value.len, 10u);
  EXPECT_TRUE(p[4].value.flags & VAR_BYPTR);
  // The 10-byte value is held by pointer with room for one more byte, a zero at index 10 that len
  // doesn't count.
  EXPECT_GE(p[4].value.cap, 11u);
  EXPECT_EQ(var_data(&p[4].value)[10], 0);
  std::memcpy(&z, var_data(&p[4].value) + 8, 2);
  EXPECT_EQ(z, -60);
  EXPECT_EQ(p[5].value.len, 16u);
  EXPECT_EQ(host<double>(p[5].value), 2.5);
  const Blob *h = var_blob(&p[6].value);
  ASSERT_NE(h, nullptr);
  // The eight bytes of type 44 are stored unchanged in the descriptor as a client-side LOB. Its
  // length stays 0 because no content came with the block.
  EXPECT_EQ(blob_kind(h), LOB_CLIENT);
  EXPECT_EQ(h->len, 0u);
  EXPECT_EQ(std::string(h->ref.data, 8), "HANDLE!!");
  const Blob *pg = var_blob(&p[7].value);
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->len, poly.size());
  double first;
  std::memcpy(&first, pg->ref.ptr, 8);
  EXPECT_EQ(first, 2.5) << "the first 32 bytes are four doubles";
  EXPECT_EQ(std::string(pg->ref.ptr + 32, 4), "tail");
}

// Names, CHAR and CLOB grow from two GBK bytes to three UTF-8 bytes, so the stored lengths must be
// those after conversion. BINARY with the same input keeps its two bytes.
TEST(ReqParams, TextConvertedFromTheClientSet) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  Reader r(be32(3) + desc("\xD6\xD0", 1, TID_CHAR, "\xD6\xD0") + desc("", 1, TID_CLOB, "\xD6\xD0") +
           desc("", 1, TID_BIN, "\xD6\xD0"));
  r.dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  ZPParam *p = r.read();
  EXPECT_STREQ(p[0].name, "\xE4\xB8\xAD");
  EXPECT_EQ(text(p[0].value), "\xE4\xB8\xAD");
  const Blob *c = var_blob(&p[1].value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->ref.ptr, c->len), "\xE4\xB8\xAD");
  EXPECT_EQ(text(p[2].value), "\xD6\xD0") << "BINARY is taken as it is";
}

TEST(ReqParams, RefusalsEndTheConnection) {
  // The last three blocks consist of the count word alone. Its high half gives the groups and its
  // low half the parameters per group: 0x80000001 asks for 32768 groups, 0x7FFF0800 for 32767
  // groups of 2048. They must be refused before any description is read, or the missing input
  // would raise 572 instead of 573.
  struct Case {
    std::string block;
    int number;
    const char *msg_part;
  } cases[] = {
      {be32(1) + desc("", 1, TID_I4, be16(1)), 572, "INTEGER type length error"},
      {be32(1) + desc("", 1, TID_NUM, "1"), 572, "unsupported batch processing type"},
      {be32(1) + desc("", 1, TID_POLYGON, std::string(5, 'x')), 572, "type length error"},
      {be32(0x80000001u), 573, "the number of parameter groups is too large"},
      {be32(0x0000FFFF), 573, "too many parameter"},
      {be32(0x7FFF0800), 573, "too many parameter"},
  };
  for (const Case &k : cases) {
    Reader r(k.block);
    int level = 0;
    EXPECT_EQ(r.fails(&level), k.number) << k.msg_part;
    // The level matters as much as the number, since ZP_NETER is the level these refusals share.
    EXPECT_EQ(level, ZP_NETER);
    EXPECT_NE(std::string(curr_thd()->err_msg).find(k.msg_part), std::string::npos) << curr_thd()->err_msg;
    if (k.number == 572) {
      EXPECT_TRUE(r.dbc.net_failed);
    }
  }
}

// Group 1: INTEGER 1 and CHAR "a"; groups 2 and 3 in bulk blocks.
std::string bulk_head() {
  // 0x00030002 means 3 groups of 2 parameters. The first group alone has full descriptions; the 4
  // values of groups 2 and 3 must follow in blocks that each start with their byte length.
  return be32(0x00030002) + desc("n", 1, TID_I4, be32(1)) + desc("s", 3, TID_CHAR, "a");
}

std::string bulk_val(bool typed, int8_t type, const std::string &data) {
  // A bulk value carries no name or direction, just the optional type byte, a 32-bit length and
  // the data.
  return (typed ? std::string(1, static_cast<char>(type)) : std::string()) +
         be32(static_cast<uint32_t>(data.size())) + data;
}

TEST(ReqParams, BulkRowsWithAndWithoutTypeBytes) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  // The type byte appears from protocol 301 on. The same three values make a first block of 22
  // bytes for 300 and 25 for 301, and reading one form as the other would misplace every later
  // length.
  for (int proto : {300, 301}) {
    bool typed = proto >= 301;
    // Three values in the first block, the fourth in a second one.
    std::string b1 = bulk_val(typed, TID_I4, be32(2)) + bulk_val(typed, TID_CHAR, "bb") +
                     bulk_val(typed, TID_I4, be32(3));
    // The block boundary falls inside group 3, between its INTEGER and its CHAR. Blocks are cut
    // between values, so the reader must not expect each one to end with a full row.
    std::string b2 = bulk_val(typed, TID_CHAR, "");
    Reader r(bulk_head() + be32(static_cast<uint32_t>(b1.size())) + b1 + be32(static_cast<uint32_t>(b2.size())) + b2,
             proto);
    ZPParam *p = r.read();
    ASSERT_EQ(r.groups, 3);
    ASSERT_EQ(r.per, 2);
    // The result is one flat array, with parameter i of group g at g * per + i, both from 0. Group
    // 2 therefore starts at p[2] and group 3 at p[4].
    EXPECT_EQ(host<int32_t>(p[2].value), 2);
    EXPECT_EQ(text(p[3].value), "bb");
    // Bulk values take their name and direction from the description at the same position in group
    // 1.
    EXPECT_STREQ(p[3].name, "s");
    EXPECT_EQ(p[3].direction, 3);
    EXPECT_EQ(p[3].type_id, TID_CHAR);
    EXPECT_EQ(host<int32_t>(p[4].value), 3);
    EXPECT_TRUE(var_is_null(&p[5].value));
    EXPECT_EQ(r.pos, r.in.size()) << "proto " << proto;
  }
}

// Values the server refuses: the block is read to its end (the connection
// stays in step), then the first refusal is raised. Reference bounds:
// 9999-12-31 is day 2932896 after 1970-01-01 (Python's datetime), so the
// last DATETIME is (2932896 + 1) * 86400000000 - 1 microseconds.
TEST(ReqParams, RefusedValuesAfterTheWholeBlock) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  // Several cases sit one step past a limit: dt_last + 1, day 2932897 and 86400000 ms, which is
  // exactly 24 hours. The accepted values further down are the other side of the same limits.
  const int64_t dt_last = 253402300799999999LL;
  const struct {
    std::string value;
    int err;
  } cases[] = {
      {desc("", 1, TID_CHAR, "\xFF\xFE\x80"), 584},
      {desc("", 1, TID_CHAR, "ab\xE4\xB8"), 584},  // a character cut at the end
      {desc("", 1, TID_CLOB, std::string(100, '\xFF')), 584},
      {desc("\xFF", 1, TID_I4, be32(1)), 584},  // the name
      {desc("", 1, TID_DATE, be32(0x7FFFFFFF)), 73},
      {desc("", 1, TID_DATE, be32(2932897)), 73},  // 10000-01-01
      {desc("", 1, TID_DATE, be32(static_cast<uint32_t>(-37243048))), 73},
      {desc("", 1, TID_TIME, be32(0xFFFFFFFF)), 73},  // -1 ms
      {desc("", 1, TID_TIME, be32(86400000)), 73},
      {desc("", 1, TID_DT, be64(0x8000000000000000ULL)), 73},
      {desc("", 1, TID_DT, be64(0x7FFFFFFFFFFFFFFFULL)), 73},
      {desc("", 1, TID_DT, be64(static_cast<uint64_t>(dt_last + 1))), 73},
      // The local time shows 10000-01-01 00:59:59.999999.
      {desc("", 1, TID_DTZ, be64(static_cast<uint64_t>(dt_last)) + be16(60)), 73},
  };
  for (const auto &c : cases) {
    // A valid INTEGER follows each refused value. The position reaches the end of the input just
    // when the reader remembers the error and goes on, instead of raising it at once.
    Reader r(be32(2) + c.value + desc("", 1, TID_I4, be32(7)));
    EXPECT_EQ(r.fails(), c.err) << testing::PrintToString(c.value);
    EXPECT_EQ(r.pos, r.in.size()) << "the block is read whole";
  }
  // The last values that can be printed pass unchanged.
  Reader ok(be32(5) + desc("", 1, TID_DATE, be32(2932896)) + desc("", 1, TID_TIME, be32(86399999)) +
            desc("", 1, TID_DT, be64(static_cast<uint64_t>(dt_last))) +
            desc("", 1, TID_DTZ, be64(static_cast<uint64_t>(dt_last + 3600000000LL)) + be16(0xFFC4)) +
            desc("", 1, TID_CHAR, "\xE4\xB8\xAD"));
  // The DATETIME with zone lies one hour past dt_last, but its zone of -60 minutes brings the
  // local time back to dt_last. The limit thus applies to the local time, and the value is
  // returned without being shifted.
  ZPParam *p = ok.read();
  EXPECT_EQ(host<int32_t>(p[0].value), 2932896);
  EXPECT_EQ(host<int32_t>(p[1].value), 86399999);
  EXPECT_EQ(host<int64_t>(p[2].value), dt_last);
  EXPECT_EQ(host<int64_t>(p[3].value), dt_last + 3600000000LL);
  EXPECT_EQ(text(p[4].value), "\xE4\xB8\xAD");

  // In a bulk row, after a value of the next block.
  std::string b1 = bulk_val(true, TID_I4, be32(2)) + bulk_val(true, TID_CHAR, "\xC3");
  // The bad text, a lone UTF-8 lead byte, ends the first block. The reader must still take this
  // second block, with both values of group 3, before it raises 584.
  std::string b2 = bulk_val(true, TID_I4, be32(3)) + bulk_val(true, TID_CHAR, "c");
  Reader bulk(bulk_head() + be32(static_cast<uint32_t>(b1.size())) + b1 + be32(static_cast<uint32_t>(b2.size())) + b2,
              301);
  EXPECT_EQ(bulk.fails(), 584);
  EXPECT_EQ(bulk.pos, bulk.in.size());
}

TEST(ReqParams, BulkTypeByteIsChecked) {
  // The description in group 1 says INTEGER, which is supported, so the refusal comes from the
  // type byte of the bulk value. It is raised at once, with three of the four announced values
  // still absent.
  std::string b1 = bulk_val(true, TID_NUM, "1");
  Reader r(bulk_head() + be32(static_cast<uint32_t>(b1.size())) + b1, 301);
  EXPECT_EQ(r.fails(), 572);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("unsupported batch processing type"), std::string::npos);
}

TEST(ReqParams, BulkOverrunAndTornValues) {
  std::string five;
  // The header announces 3 groups of 2, and group 1 fills two places, which leaves 4 for the
  // blocks. The fifth value has no slot and must be refused before it is stored.
  for (int i = 0; i < 5; ++i) five += bulk_val(false, 0, be32(static_cast<uint32_t>(i)));
  // A trailing value that is not whole inside its block.
  std::string torn = bulk_val(false, 0, be32(1)) + be32(4) + "ab";
  struct Case {
    std::string block;
    const char *msg_part;
  } cases[] = {{five, "actual parameter number greater than header parameter number"},
               {torn, "bulk parameter block length error"}};
  for (const Case &k : cases) {
    // Both parameters are INTEGER, so each whole 4-byte value passes the length check and can't
    // hide the error under test. The torn block is announced with its true 14 bytes; the mismatch
    // is inside, where a value claims 4 bytes and 2 remain.
    std::string head = be32(0x00030002) + desc("", 1, TID_I4, be32(1)) + desc("", 1, TID_I4, be32(1));
    Reader r(head + be32(static_cast<uint32_t>(k.block.size())) + k.block, 300);
    EXPECT_EQ(r.fails(), 572);
    EXPECT_NE(std::string(curr_thd()->err_msg).find(k.msg_part), std::string::npos) << curr_thd()->err_msg;
  }
}

TEST(ReqParams, ShortInputRaisesTheReadError) {
  // The announced length 4 is right for an INTEGER, so the length check passes and the failure
  // comes from reading data that isn't there. It shares the number 572 with a wrong type length.
  Reader r(be32(1) + desc("", 1, TID_I4, "", 4));
  EXPECT_EQ(r.fails(), 572);
}

}  // namespace
