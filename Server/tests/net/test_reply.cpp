// Reply messages: column headers by protocol version, the one-row results,
// output parameters and the cursor list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../types/test_lob_dbc.h"
#include "charset/charset.h"
#include "net/reply.h"
#include "sql/cursor.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"

using namespace lobtest;

namespace {

// The header of a one-row result with one column named n, protocol 302.
std::string head302(const std::string &n, int32_t type) {
  // The name goes out with a 32-bit length and no terminator, and the modifier -1 travels as
  // 0xFFFFFFFF. The closing R already opens the row, so a caller adds just the value's length and
  // bytes: head302("X", 2) + be32(1) + "T" is a whole BOOLEAN reply.
  return "A" + be32(1) + be32(static_cast<uint32_t>(n.size())) + n + be32(static_cast<uint32_t>(type)) +
         be32(0xFFFFFFFFu) + be32(0) + "R";
}

TEST(ReplyOneRow, BoolByProtocolAndResultMode) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  TestConn c;
  send_bool_var(&c.dbc, "X", true);
  EXPECT_EQ(c.out, head302("X", 2) + be32(1) + "T");

  // A fresh connection is used for each form because out collects what is sent, and a reused one
  // would still hold the earlier reply.
  TestConn r;
  r.dbc.result_char = 1;
  send_bool_var(&r.dbc, "X", false);
  EXPECT_EQ(r.out, head302("X", 30) + be32(1) + "F") << "RESULT = CHAR declares CHAR, still T or F";

  // Protocol 303 lays out the column differently: two 16-bit zeros follow the column count, the
  // name length shrinks to 16 bits, and another 16-bit zero stands between the name and the type.
  // The row part is the same as for 302, so head302 can't build this expectation but the value
  // bytes match.
  TestConn v;
  v.dbc.proto_ver = 303;
  send_bool_var(&v.dbc, "X", true);
  EXPECT_EQ(v.out, "A" + be32(1) + be16(0) + be16(0) + be16(1) + "X" + be16(0) + be32(2) + be32(0xFFFFFFFFu) +
                       be32(0) + "R" + be32(1) + "T");
}

// Each number is sent twice, once in binary and once with result_char set, where the declared type
// becomes 30 and the value its decimal text. The value 1LL << 32 needs more than 32 bits, so a
// sender that cut it to an int would show 0 instead of 4294967296.
TEST(ReplyOneRow, NumbersBinaryAndText) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  float f = 0.1f;
  double d = -2.5;
  uint32_t fb;
  uint64_t dbits;
  // The expected bytes are built from the bit patterns of the floating values, since be32 and be64
  // take integers. Converting 0.1f by value would give 0.
  std::memcpy(&fb, &f, 4);
  std::memcpy(&dbits, &d, 8);
  struct Case {
    bool text;
    std::string want;
    // A plain function pointer accepts lambdas without captures, which is why they repeat the
    // literals instead of using f and d. Changing f or d above means changing the matching lambdas
    // too.
    void (*send)(DBC *);
  } cases[] = {
      {false, head302("N", 5) + be32(4) + be32(0xFFFFFFF9u), [](DBC *c) { send_int_var(c, "N", -7); }},
      {true, head302("N", 30) + be32(2) + "-7", [](DBC *c) { send_int_var(c, "N", -7); }},
      {false, head302("N", 6) + be32(8) + be64(0x100000000ULL), [](DBC *c) { send_long_var(c, "N", 1LL << 32); }},
      {true, head302("N", 30) + be32(10) + "4294967296", [](DBC *c) { send_long_var(c, "N", 1LL << 32); }},
      {false, head302("N", 8) + be32(4) + be32(fb), [](DBC *c) { send_float_var(c, "N", 0.1f); }},
      {true, head302("N", 30) + be32(3) + "0.1", [](DBC *c) { send_float_var(c, "N", 0.1f); }},
      {false, head302("N", 9) + be32(8) + be64(dbits), [](DBC *c) { send_double_var(c, "N", -2.5); }},
      {true, head302("N", 30) + be32(4) + "-2.5", [](DBC *c) { send_double_var(c, "N", -2.5); }},
      {false, head302("N", 30) + be32(2) + "ok", [](DBC *c) { send_str_var(c, "N", "ok"); }},
      {false, head302("N", 34) + be32(3) + bytes("\0\1\2", 3), [](DBC *c) { send_lob_var(c, "N", "\0\1\2", 3); }},
  };
  for (const Case &k : cases) {
    TestConn c;
    c.dbc.result_char = k.text;
    k.send(&c.dbc);
    EXPECT_EQ(c.out, k.want) << k.want;
  }
}

// The same character takes three bytes in UTF-8 and two in GBK. Both length fields must therefore
// be counted after conversion: a length of 3 in front of two bytes would put the client out of
// step with the stream.
TEST(ReplyOneRow, NamesAndTextGoToTheClientSet) {
  TestConn c;
  c.dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  send_str_var(&c.dbc, "\xE4\xB8\xAD", "\xE4\xB8\xAD");
  EXPECT_EQ(c.out, head302("\xD6\xD0", 30) + be32(2) + "\xD6\xD0");
}

TEST(ReplyHeader, TypesAndModifiers) {
  TestConn c;
  // For TID_NUM the modifier 0x00260006 holds 38 in its high half and 6 in its low half. It
  // replaces both -1 and 0x270000, whose high half is 39, while 0x00100002 (16 and 2) is kept.
  // CHAR keeps its -1, so the replacement depends on the type.
  EXPECT_EQ(reply_col_modifier(TID_NUM, -1), 0x00260006);
  EXPECT_EQ(reply_col_modifier(TID_NUM, 0x270000), 0x00260006);
  EXPECT_EQ(reply_col_modifier(TID_NUM, 0x00100002), 0x00100002);
  EXPECT_EQ(reply_col_modifier(TID_CHAR, -1), -1);
  EXPECT_EQ(reply_col_type(&c.dbc, TID_OBJECT), TID_CHAR);
  EXPECT_EQ(reply_col_type(&c.dbc, TID_NTABLE), TID_CHAR);
  EXPECT_EQ(reply_col_type(&c.dbc, TID_I4), TID_I4);
  // The two 7s in the expected header are separate fields: the first is the type code of TID_NUM,
  // the second the last member set here. The -1 shows that reply_header applies the same modifier
  // rule as reply_col_modifier.
  ReplyCol col = {"C", TID_NUM, -1, 7};
  reply_header(&c.dbc, &col, 1);
  EXPECT_EQ(c.out, "A" + be32(1) + be32(1) + "C" + be32(7) + be32(0x00260006) + be32(7));
}

// A null data pointer leaves the value zeroed, which is sent as NULL. An empty string with length
// 0 still goes through var_set_bytes, so it stays distinct from NULL.
ZPParam out_param(int32_t type, const void *data, uint32_t len, int dir = 2) {
  ZPParam p{};
  p.type_id = type;
  p.direction = dir;
  if (data) var_set_bytes(&p.value, data, len);
  return p;
}

TEST(ReplyOutParams, ValueForms) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  char t = 1;
  int32_t day = 5;
  int16_t sm = -2;
  // The second parameter has direction 1 and is not sent, yet the others keep their place in the
  // array: the messages carry 0, 2, 3, 4 and 5. Length 0 on the wire means NULL, so the empty CHAR
  // goes out as one zero byte with length 1.
  ZPParam ps[6] = {out_param(TID_BOOL, &t, 1), out_param(TID_I4, &day, 4, 1), out_param(TID_CHAR, "", 0),
                   out_param(TID_D, &day, 4), out_param(TID_I2, &sm, 2), out_param(TID_R8, nullptr, 0)};
  TestConn c;
  send_qry_out_params(&c.dbc, ps, 6);
  std::string want = "P" + be32(0) + be32(2) + be32(1) + "T" +              // BOOLEAN true
                     "P" + be32(2) + be32(30) + be32(1) + bytes("\0", 1) +  // empty CHAR
                     "P" + be32(3) + be32(18) + be32(4) + be32(5) +        // INTERVAL DAY: 32 bits
                     "P" + be32(4) + be32(4) + be32(2) + be16(0xFFFE) +     // SMALLINT
                     "P" + be32(5) + be32(9) + be32(0);                     // NULL
  EXPECT_EQ(c.out, want);
}

// The LOB value is sent in the same frame as a plain one: parameter number, type 34, the total
// length 2, then the content.
TEST(ReplyOutParams, LobsGoThroughTheirOutput) {
  ZPParam p{};
  p.type_id = TID_BLOB;
  p.direction = 2;
  var_set_blob(&p.value, blob_new_owned(curr_mem(), "xy", 2));
  TestConn c;
  send_qry_out_params(&c.dbc, &p, 1);
  EXPECT_EQ(c.out, "P" + be32(0) + be32(34) + be32(2) + "xy");
}

TEST(ReplyOutParams, CursorIdMode) {
  Cursor cur{};
  cur.name = const_cast<char *>("C1");
  ZPParam ps[2] = {};
  ps[0].type_id = ps[1].type_id = TID_REFCUR;
  ps[0].direction = ps[1].direction = 2;
  // The pointer and flags are set by hand to make a non-null cursor value. The second parameter
  // keeps zero flags and is sent with length 0.
  ps[0].value.val.ptr = &cur;
  ps[0].value.flags = VAR_NOTNULL | VAR_BYPTR;
  TestConn c;
  c.dbc.return_cursor_id = 1;
  c.dbc.cursors = &cur;
  send_qry_out_params(&c.dbc, ps, 2);
  // Each cursor parameter yields two P messages with the same number and type: the first stops
  // after the type, the second adds the length and the name. The length 3 for C1 counts its
  // terminating zero.
  std::string want = "P" + be32(0) + be32(1008) + "P" + be32(0) + be32(1008) + be32(3) + bytes("C1\0", 3) +
                     "P" + be32(1) + be32(1008) + "P" + be32(1) + be32(1008) + be32(0);
  EXPECT_EQ(c.out, want);
  // A value naming a cursor the session no longer lists (closed since) is
  // sent as no cursor rather than read.
  TestConn gone;
  // The cursor object is still alive here and the parameter is unchanged. What differs is that
  // this connection's cursor list doesn't hold it, so membership in the list decides whether the
  // name is sent.
  gone.dbc.return_cursor_id = 1;
  send_qry_out_params(&gone.dbc, ps, 1);
  EXPECT_EQ(gone.out, "P" + be32(0) + be32(1008) + "P" + be32(0) + be32(1008) + be32(0));
}

TEST(ReplyCursors, OneRowPerCursor) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  Cursor b{};
  b.name = const_cast<char *>("B");
  b.kind = 2;
  Cursor a{};
  // The rows follow the next links from the list head, so A comes before B although b is declared
  // first.
  a.next = &b;
  a.name = const_cast<char *>("A");
  a.kind = 1;
  a.for_update = a.opened = true;
  TestConn c;
  c.dbc.cursors = &a;
  send_cursors_info(&c.dbc);
  auto col = [](const std::string &n, int32_t type, int32_t mod) {
    return be32(static_cast<uint32_t>(n.size())) + n + be32(static_cast<uint32_t>(type)) +
           be32(static_cast<uint32_t>(mod)) + be32(0);
  };
  // One header of four columns serves both rows, and each row starts with its own R. The A after
  // the first R and length 1 is the cursor's name, not the start of another header. Cursor b never
  // sets its two flags, hence F and F.
  std::string want = "A" + be32(4) + col("CURSOR_NAME", 30, 128) + col("CURSOR_TYPE", 5, -1) +
                     col("FOR_UPDATE", 2, -1) + col("IS_OPENED", 2, -1) + "R" + be32(1) + "A" + be32(4) +
                     be32(1) + be32(1) + "T" + be32(1) + "T" + "R" + be32(1) + "B" + be32(4) + be32(2) +
                     be32(1) + "F" + be32(1) + "F";
  EXPECT_EQ(c.out, want);
}

}  // namespace
