// The test client library: decoding of every reply message and value form
// from captured server bytes, the login packets, and the sqllogictest runner.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "crypto/mpi.h"
#include "crypto/turing.h"
#include "slt.h"
#include "zclient.h"

namespace {

// Builders of server bytes.
std::string be(uint64_t x, int w) {
  std::string s;
  for (int i = w - 1; i >= 0; --i) s.push_back(static_cast<char>(x >> (8 * i)));
  return s;
}
std::string i32(int32_t x) { return be(static_cast<uint32_t>(x), 4); }
std::string i16(int16_t x) { return be(static_cast<uint16_t>(x), 2); }
std::string val(const std::string &b) { return i32(static_cast<int32_t>(b.size())) + b; }
std::string hex(const char *h) {
  std::string s;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) s.push_back(static_cast<char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return s;
}
std::string name303(const std::string &n) { return i16(0) + i16(0) + i16(static_cast<int16_t>(n.size())) + n + i16(0); }

ZcConn fed(const std::string &bytes, int proto) {
  ZcConn c;
  c.proto = proto;
  c.in = bytes;
  return c;
}

TEST(ZcReply, HeaderAndRowsInBothNameForms) {
  // Protocol 303: four 16-bit names per column; 302: one 32-bit name.
  std::string body = i32(2) + "%s" + i32(5) + i32(-1) + i32(0) + "%t" + i32(30) + i32(20) + i32(1);
  std::string rows = std::string("R") + val(i32(7)) + val("ab") + "R" + val(i32(-3)) + i32(0) + "K";
  struct Case {
    int proto;
    std::string a, b;
  } cases[] = {{303, name303("ID"), name303("NAME")}, {302, val("ID"), val("NAME")}};
  for (const Case &k : cases) {
    std::string hdr = body;
    hdr.replace(hdr.find("%s"), 2, k.a);
    hdr.replace(hdr.find("%t"), 2, k.b);
    ZcConn c = fed("A" + hdr + rows, k.proto);
    ZcReply r;
    ASSERT_TRUE(zc_read_reply(&c, &r)) << k.proto << c.last_error;
    ASSERT_EQ(r.sets.size(), 1u);
    const ZcResultSet &rs = r.sets[0];
    ASSERT_EQ(rs.cols.size(), 2u);
    EXPECT_EQ(rs.cols[0].name, "ID");
    EXPECT_EQ(rs.cols[1].name, "NAME");
    EXPECT_EQ(rs.cols[1].type_id, 30);
    EXPECT_EQ(rs.cols[1].modifier, 20);
    EXPECT_EQ(rs.cols[1].flags, 1);
    ASSERT_EQ(rs.rows.size(), 2u);
    EXPECT_EQ(zc_value_text(5, rs.rows[0][0]), "7");
    EXPECT_EQ(zc_value_text(30, rs.rows[0][1]), "ab");
    EXPECT_EQ(zc_value_text(5, rs.rows[1][0]), "-3");
    EXPECT_TRUE(rs.rows[1][1].null);
    EXPECT_EQ(c.in_pos, c.in.size()) << "everything up to 'K' consumed";
  }
}

TEST(ZcReply, MessagesOtherThanResultSets) {
  std::string bytes = "W" + val(std::string("[E100] careful") + '\0') +  //
                      "U" + i32(3) + "D" + i32(0) +                        //
                      "I" + val("AAAAAAAAAAAAAAAAAAAAAA==") + i32(0) + be(42, 8) +
                      "I" + val("BBBBBBBBBBBBBBBBBBBBBB==") + i32(-1) +  // no key column: no value
                      "M" + val("hello") +                                //
                      "P" + i32(0) + i32(2) + val("T") +                  // OUT BOOLEAN true
                      "P" + i32(1) + i32(16) +                            // OUT INTERVAL DAY: header alone
                      "P" + i32(2) + i32(16) + i32(0) +                   // ... unless NULL
                      "P" + i32(3) + i32(1008) + "P" + i32(3) + i32(1008) + val(std::string("C1") + '\0') +
                      "O" + i32(7) + val("12.50") +                       //
                      "$" + i32(2) + i32(1) + std::string(1, '\0') + i32(0) + i32(5) + i32(-1) + i32(2) + "ID" +
                      i32(1) + i32(30) + i32(10) +  //
                      "E" + val(std::string("[E123 L1 C5] syntax error") + '\0') + "K";
  ZcConn c = fed(bytes, 303);
  ZcReply r;
  ASSERT_TRUE(zc_read_reply(&c, &r)) << c.last_error;
  EXPECT_EQ(r.warnings, std::vector<std::string>{"[E100] careful"});
  EXPECT_EQ(r.counts, (std::vector<int64_t>{3, 0}));
  EXPECT_EQ(r.keys.size(), 2u);
  EXPECT_EQ(r.messages, std::vector<std::string>{"hello"});
  ASSERT_EQ(r.outs.size(), 5u);
  EXPECT_EQ(zc_value_text(2, r.outs[0].value), "true");
  EXPECT_FALSE(r.outs[1].has_value);
  EXPECT_TRUE(r.outs[2].has_value && r.outs[2].value.null);
  EXPECT_EQ(r.outs[3].value.bytes, "C1");
  EXPECT_EQ(r.outs[4].letter, 'O');
  EXPECT_EQ(zc_value_text(7, r.outs[4].value), "12.50");
  ASSERT_EQ(r.prep.size(), 2u);
  EXPECT_EQ(r.prep[0].name, "");
  EXPECT_EQ(r.prep[0].type_id, 5);
  EXPECT_EQ(r.prep[1].name, "ID");
  EXPECT_EQ(r.prep[1].position, 1);
  EXPECT_EQ(r.prep[1].modifier, 10);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "[E123 L1 C5] syntax error");
  EXPECT_EQ(c.in_pos, c.in.size());
}

TEST(ZcReply, GeneratedKeyFormFollowsTheProtocol) {
  // Up to 301 the message is the letter and the text alone.
  ZcConn c = fed("I" + val("AAAA") + "K", 301);
  ZcReply r;
  ASSERT_TRUE(zc_read_reply(&c, &r)) << c.last_error;
  EXPECT_EQ(r.keys.size(), 1u);
}

TEST(ZcReply, BrokenStreamsFailWithAReason) {
  const std::string cases[] = {
      "",                                   // nothing at all
      "A" + i32(1) + name303("X"),          // header cut short
      "R" + val("x") + "K",                 // row before a header
      "E" + i32(10) + "abc",                // text cut short
      "Z",                                  // unknown message
      "A" + i32(-1) + "K",                  // negative column count
      "A" + i32(1) + name303("X") + i32(30) + i32(0) + i32(0) + "R" + be(0x80000000u, 4) + "K",  // huge length
  };
  for (const std::string &b : cases) {
    ZcConn c = fed(b, 303);
    ZcReply r;
    EXPECT_FALSE(zc_read_reply(&c, &r)) << testing::PrintToString(b);
    EXPECT_FALSE(c.last_error.empty());
  }
}

TEST(ZcValue, EveryValueFormToText) {
  struct Case {
    int32_t type;
    std::string bytes;
    const char *text;
  } cases[] = {
      {2, "T", "true"},
      {2, "F", "false"},
      {3, hex("ff"), "-1"},
      {4, hex("8000"), "-32768"},
      {5, hex("7fffffff"), "2147483647"},
      {6, hex("8000000000000000"), "-9223372036854775808"},
      {7, "-123.4500", "-123.4500"},
      {8, hex("3fc00000"), "1.5"},
      {8, hex("3dcccccd"), "0.1"},
      {9, hex("3fb999999999999a"), "0.1"},
      {10, i32(19782), "2024-02-29"},
      {10, i32(-25567), "1900-01-01"},
      {11, i32(45296789), "12:34:56.789"},
      {11, i32(0), "00:00:00"},
      // TIME WITH TIME ZONE: utc_ms and the zone, written as the local time
      // of day (wrapped into one day) followed by the zone
      {12, i32(3600000) + i16(480), "09:00:00+08:00"},
      {12, i32(-25200000) + i16(480), "01:00:00+08:00"},
      {12, i32(0) + i16(-330), "18:30:00-05:30"},
      {12, i32(90001500) + i16(0), "01:00:01.500-00:00"},
      {10, i32(-719528), "0001-01-01 BC"},  // year 0
      // DATETIME in milliseconds, DATETIME WITH TIME ZONE as a microsecond
      // instant written in its local time followed by its zone
      {13, be(1709251198123ULL, 8), "2024-02-29 23:59:58.123"},
      {13, be(static_cast<uint64_t>(-500LL), 8), "1969-12-31 23:59:59.500"},
      {13, be(static_cast<uint64_t>(-62167219200000LL), 8), "0001-01-01 00:00:00.000 BC"},
      {14, be(0, 8) + i16(-330), "1969-12-31 18:30:00.000-05:30"},
      {14, be(0, 8) + i16(480), "1970-01-01 08:00:00.000+08:00"},
      {14, be(1500, 8) + i16(0), "1970-01-01 00:00:00.001-00:00"},
      {30, "héllo", "héllo"},
      {32, "long text", "long text"},
      // the empty string travels as one zero byte, so that it differs from NULL
      {30, std::string(1, '\0'), ""},
      {32, std::string(1, '\0'), ""},
      {33, hex("00ff10"), "00FF10"},
      {34, hex("deadbeef"), "DEADBEEF"},
      {5, "ab", "ab"},              // a length that does not fit the type
      {99, hex("0001"), "0x0001"},  // unknown type, not printable
  };
  for (const Case &k : cases) {
    ZcValue v;
    v.null = false;
    v.bytes = k.bytes;
    EXPECT_EQ(zc_value_text(k.type, v), k.text) << "type " << k.type;
    // The appending form writes the same text after what is there.
    std::string out = "x|";
    zc_value_append(k.type, v, &out);
    EXPECT_EQ(out, std::string("x|") + k.text) << "type " << k.type;
  }
  EXPECT_EQ(zc_value_text(5, ZcValue{}), "NULL");
  std::string null_text;
  zc_value_append(5, ZcValue{}, &null_text);
  EXPECT_EQ(null_text, "NULL");
  // Its own DATE writer agrees with the general one on every day from
  // 2200 BC to AD 12000 (the years of four digits, and around them).
  for (int32_t d = -1523000; d <= 3664000; d += 17) {
    ZcValue v;
    v.null = false;
    v.bytes = i32(d);
    std::string out;
    zc_value_append(10, v, &out);
    ASSERT_EQ(out, zc_value_text(10, v)) << "day " << d;
  }
}

// With a row hook the rows of a reply go to it one by one, after the
// header hook saw the set, and none is kept in the set.
TEST(ZcReply, RowHookTakesTheRows) {
  std::string hdr = i32(1) + name303("N") + i32(5) + i32(-1) + i32(0);
  ZcConn c = fed("A" + hdr + "R" + val(i32(4)) + "R" + i32(0) + "R" + val(i32(-8)) + "K", 303);
  struct Seen {
    int headers = 0;
    std::vector<std::string> rows;
  } seen;
  c.on_header = [](void *arg, const ZcResultSet &set) {
    static_cast<Seen *>(arg)->headers++;
    EXPECT_EQ(set.cols.at(0).name, "N");
  };
  c.on_row = [](void *arg, const ZcResultSet &set, const std::vector<ZcValue> &row) {
    static_cast<Seen *>(arg)->rows.push_back(zc_value_text(set.cols.at(0).type_id, row.at(0)));
  };
  c.on_row_arg = &seen;
  ZcReply r;
  ASSERT_TRUE(zc_read_reply(&c, &r)) << c.last_error;
  EXPECT_EQ(seen.headers, 1);
  EXPECT_EQ(seen.rows, (std::vector<std::string>{"4", "NULL", "-8"}));
  ASSERT_EQ(r.sets.size(), 1u);
  EXPECT_TRUE(r.sets[0].rows.empty());
}

TEST(ZcLogin, LoginText) {
  ZcLogin l;
  l.user = "SYSDBA";
  l.password = "a b=c";
  l.database = "SYSTEM";
  std::string t, err;
  ASSERT_TRUE(zc_login_text(l, &t, &err));
  EXPECT_EQ(t, "LOGIN VERSION=303 DATABASE=SYSTEM USER=SYSDBA PASSWORD='a b=c' CHAR_SET=UTF8");
  l.version = 0;
  l.charset.clear();
  l.database.clear();
  l.password = "it's";  // an apostrophe inside a bare word is fine
  ASSERT_TRUE(zc_login_text(l, &t, &err));
  EXPECT_EQ(t, "LOGIN USER=SYSDBA PASSWORD=it's");
  for (const char *bad : {"it's me", "'quoted"}) {
    l.password = bad;
    EXPECT_FALSE(zc_login_text(l, &t, &err)) << bad;
    EXPECT_NE(err.find("PASSWORD"), std::string::npos);
  }
}

TEST(ZcLogin, SslLoginPacketDecipheredWithThePrivateKey) {
  uint32_t n[8], e[8], d[8];
  GenerateRSAKeys(n, e, d, 4);
  uint8_t nb[32], eb[32], db[32];
  for (int i = 0; i < 32; ++i) {
    nb[i] = static_cast<uint8_t>(n[i / 4] >> (8 * (i % 4)));
    eb[i] = static_cast<uint8_t>(e[i / 4] >> (8 * (i % 4)));
    db[i] = static_cast<uint8_t>(d[i / 4] >> (8 * (i % 4)));
  }
  ASSERT_EQ(eb[0], 1);
  ASSERT_EQ(eb[2], 1);  // 65537
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  key[31] &= 0x3F;
  std::string text = "LOGIN VERSION=303 USER=SYSDBA PASSWORD=secret-of-some-length";
  std::string pkt = zc_ssl_login_packet(key, text, eb, nb);
  ASSERT_EQ(pkt.size() % 32, 0u);
  ASSERT_GE(pkt.size(), 40u);
  std::string plain;
  for (size_t off = 0; off < pkt.size(); off += 32) {
    uint8_t out[32];
    zc_rsa_apply(out, reinterpret_cast<const uint8_t *>(pkt.data() + off), db, nb);
    if (off == 0) {
      EXPECT_EQ(std::memcmp(out, key, 32), 0);
    } else {
      EXPECT_EQ(out[30], 0);
      EXPECT_EQ(out[31], 0);
      plain.append(reinterpret_cast<char *>(out), 30);
    }
  }
  EXPECT_EQ(std::string(plain.c_str()), text);
}

// The receive path over a real socket: a mode-1 stream is deciphered with
// one keystream across every read.
TEST(ZcConn, EncipheredRepliesOverASocket) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  TuringCtx server_tx{};
  turing_stream_init(&server_tx, key, 32);
  std::string body;
  for (int i = 0; i < 500; ++i) body += "R" + val(std::to_string(i));
  std::string bytes = "A" + i32(1) + name303("N") + i32(30) + i32(0) + i32(0) + body + "K";
  std::string wire = bytes;
  turing_stream_xor(&server_tx, reinterpret_cast<uint8_t *>(wire.data()), wire.size());
  ASSERT_EQ(write(sv[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  ZcConn c;
  c.fd = sv[0];
  c.proto = 303;
  c.rx = new TuringCtx();
  turing_stream_init(c.rx, key, 32);
  ZcReply r;
  ASSERT_TRUE(zc_read_reply(&c, &r)) << c.last_error;
  ASSERT_EQ(r.sets.size(), 1u);
  ASSERT_EQ(r.sets[0].rows.size(), 500u);
  EXPECT_EQ(r.sets[0].rows[499][0].bytes, "499");
  close(sv[1]);
  ZcReply r2;
  EXPECT_FALSE(zc_read_reply(&c, &r2));
  EXPECT_EQ(c.last_error, "connection closed by the server");
  zc_close(&c);
}

// A reply far longer than one receive streams through a buffer of a few
// receive sizes: consumed bytes are dropped as it goes, never a byte not yet
// read (rows cut at every chunk boundary, the next reply sent at once).
TEST(ZcConn, LongReplyStreamsThroughABoundedBuffer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  constexpr int kRows = 40000;
  std::string bytes = "A" + i32(2) + name303("N") + i32(30) + i32(0) + i32(0) + name303("M") + i32(5) + i32(0) + i32(0);
  for (int i = 0; i < kRows; ++i) bytes += "R" + val("row " + std::to_string(i)) + val(i32(i));
  bytes += "K";
  bytes += "A" + i32(1) + name303("X") + i32(5) + i32(0) + i32(0) + "R" + val(i32(-9)) + "K";
  std::thread writer([&] {
    // Chunks of an odd size, so that rows and lengths are cut everywhere.
    for (size_t off = 0; off < bytes.size(); off += 999) {
      const size_t n = std::min<size_t>(999, bytes.size() - off);
      if (write(sv[1], bytes.data() + off, n) != static_cast<ssize_t>(n)) break;
    }
  });
  ZcConn c;
  c.fd = sv[0];
  c.proto = 303;
  ZcReply r;
  const bool ok = zc_read_reply(&c, &r);
  ZcReply r2;
  const bool ok2 = ok && zc_read_reply(&c, &r2);
  writer.join();
  close(sv[1]);
  ASSERT_TRUE(ok) << c.last_error;
  ASSERT_TRUE(ok2) << c.last_error;
  ASSERT_EQ(r.sets.size(), 1u);
  ASSERT_EQ(r.sets[0].rows.size(), static_cast<size_t>(kRows));
  for (int i : {0, 1, 4095, 20000, kRows - 1}) {
    EXPECT_EQ(r.sets[0].rows[i][0].bytes, "row " + std::to_string(i));
    EXPECT_EQ(zc_value_text(5, r.sets[0].rows[i][1]), std::to_string(i));
  }
  EXPECT_LT(c.in.capacity(), bytes.size() / 4) << "the buffer did not grow with the reply";
  ASSERT_EQ(r2.sets.size(), 1u);
  ASSERT_EQ(r2.sets[0].rows.size(), 1u);
  EXPECT_EQ(zc_value_text(5, r2.sets[0].rows[0][0]), "-9");
  zc_close(&c);
}

// ---- the sqllogictest runner, on canned replies ----

ZcReply rows_reply(const std::vector<std::vector<const char *>> &rows, int32_t type = 30) {
  ZcReply r;
  r.sets.emplace_back();
  size_t ncol = rows.empty() ? 1 : rows[0].size();
  r.sets[0].cols.resize(ncol);
  for (auto &c : r.sets[0].cols) c.type_id = type;
  for (auto &row : rows) {
    std::vector<ZcValue> vs;
    for (const char *v : row) {
      ZcValue x;
      x.null = v == nullptr;
      if (v) x.bytes = v;
      vs.push_back(x);
    }
    r.sets[0].rows.push_back(vs);
  }
  return r;
}

struct Canned {
  std::map<std::string, ZcReply> replies;
  std::vector<std::string> ran;
  std::vector<std::string> conns;  // the session of each statement ("" the default)
  SltExec exec() {
    return [this](const std::string &conn, const std::string &sql, ZcReply *r, std::string *err) {
      ran.push_back(sql);
      conns.push_back(conn);
      auto it = replies.find(sql);
      if (it == replies.end()) {
        *err = "connection closed by the server";
        return false;
      }
      *r = it->second;
      return true;
    };
  }
};

SltStats run_slt(Canned *c, const std::string &text, std::string *log = nullptr) {
  SltStats st;
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  slt_run_text("t.test", text, c->exec(), &st, out);
  std::fclose(out);
  if (log) *log = std::string(buf, len);
  std::free(buf);
  return st;
}

TEST(Slt, StatementRecords) {
  Canned c;
  ZcReply err;
  err.failed = true;
  err.error = "[E500 L1 C7] syntax error";
  c.replies["BAD"] = err;
  c.replies["GOOD"] = ZcReply{};
  c.replies["MULTI\nLINE"] = ZcReply{};
  std::string log;
  SltStats st = run_slt(&c,
                        "statement ok\nGOOD\n\n"
                        "statement ok\nMULTI\nLINE\n\n"
                        "statement error\nBAD\n\n"
                        "statement error L1 C7]\nBAD\n\n"
                        "statement error\nBAD\n----\nsyntax error\n\n"
                        // failures:
                        "statement ok\nBAD\n\n"
                        "statement error\nGOOD\n\n"
                        "statement error L2\nBAD\n\n"
                        "statement ok\nLOST\n\n"
                        "bogus\nGOOD\n",
                        &log);
  EXPECT_EQ(st.passed, 5) << log;
  EXPECT_EQ(st.failed, 5) << log;
  EXPECT_NE(log.find("FAIL t.test:19:"), std::string::npos) << log;  // the "statement ok / BAD" record
  EXPECT_NE(log.find("connection failed"), std::string::npos);
  EXPECT_NE(log.find("unknown record \"bogus\""), std::string::npos);
}

TEST(Slt, QueryRecordsSortingAndFormatting) {
  Canned c;
  c.replies["Q"] = rows_reply({{"b", "2"}, {"a", nullptr}, {"", "10"}});
  ZcReply nums = rows_reply({{"3.14159", "7"}});
  c.replies["N"] = nums;
  std::string log;
  SltStats st = run_slt(&c,
                        "query TI nosort\nQ\n----\nb\n2\na\nNULL\n(empty)\n10\n\n"
                        "query TI rowsort\nQ\n----\n(empty)\n10\na\nNULL\nb\n2\n\n"
                        "query TI rowsort\nQ\n----\n(empty)  10\na\tNULL\nb 2\n\n"  // a row per line
                        "query TI valuesort\nQ\n----\n(empty)\n10\n2\nNULL\na\nb\n\n"
                        "query RI\nN\n----\n3.142\n7\n\n"
                        "hash-threshold 2\n\n"
                        "query TI nosort\nQ\n----\n6 values hashing to 2a8c1a8b2a7d2d2cd5f26a4e3bf7e2f5\n\n"
                        // failures:
                        "query T\nQ\n----\nb\n\n"         // wrong column count
                        "query TI nosort\nN\n----\nx\n\n"  // wrong values
                        ,
                        &log);
  EXPECT_EQ(st.passed, 5) << log;
  EXPECT_EQ(st.failed, 3) << log;  // the hash line above is deliberately wrong
  EXPECT_NE(log.find("6 values hashing to "), std::string::npos) << log;
  EXPECT_NE(log.find("expected 1 columns, got 2"), std::string::npos) << log;
}

TEST(Slt, HashOfValuesIsTheMd5OfTheLines) {
  Canned c;
  c.replies["Q"] = rows_reply({{"1"}, {"2"}});
  // md5("1\n2\n"), computed independently.
  std::string log;
  SltStats st = run_slt(&c, "hash-threshold 1\nquery T\nQ\n----\n2 values hashing to 6ddb4095eb719e2a9f0a3f95677d24e0\n",
                        &log);
  EXPECT_EQ(st.failed, 0) << log;
}

TEST(Slt, ConditionsLabelsAndHalt) {
  Canned c;
  c.replies["A"] = rows_reply({{"x"}});
  c.replies["B"] = rows_reply({{"y"}});
  std::string log;
  SltStats st = run_slt(&c,
                        "skipif zeptdb\nstatement ok\nNEVER\n\n"
                        "onlyif otherdb\nquery T\nNEVER\n----\nz\n\n"
                        "onlyif zeptdb\nquery T nosort L1\nA\n----\nx\n\n"
                        "query T nosort L1\nA\n\n"  // same label, no values written: the earlier ones
                        "query T nosort L1\nB\n----\ny\n\n"  // same label, other values: a failure
                        "halt\n\n"
                        "statement ok\nNEVER\n",
                        &log);
  EXPECT_EQ(st.skipped, 2);
  EXPECT_EQ(st.passed, 2) << log;
  EXPECT_EQ(st.failed, 1) << log;
  for (const std::string &s : c.ran) EXPECT_NE(s, "NEVER");
}

}  // namespace

// ---- login over TCP against a minimal server thread ----

namespace {

struct MiniServer {
  int lfd = -1, port = 0;
  std::thread th;
  std::string login_text;  // what the server deciphered
  std::string request;     // the statement text of the first request
  std::string answer;      // bytes sent after the login packet

  void start(bool ssl) {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    listen(lfd, 1);
    th = std::thread([this, ssl] { serve(ssl); });
  }
  static bool rd(int fd, char *p, size_t n) {
    while (n) {
      ssize_t k = recv(fd, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  void serve(bool ssl) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    char buf[1024];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    TuringCtx rx{}, tx{};
    bool mode1 = false;
    if (ssl && n == 5 && std::string(buf, 5) == "~ssl~") {
      uint32_t nn[8], e[8], d[8];
      GenerateRSAKeys(nn, e, d, 4);
      uint8_t out[64], db[32];
      for (int i = 0; i < 32; ++i) {
        out[i] = static_cast<uint8_t>(e[i / 4] >> (8 * (i % 4)));
        out[32 + i] = static_cast<uint8_t>(nn[i / 4] >> (8 * (i % 4)));
        db[i] = static_cast<uint8_t>(d[i / 4] >> (8 * (i % 4)));
      }
      send(fd, out, 64, MSG_NOSIGNAL);
      n = recv(fd, buf, sizeof buf, 0);
      std::string text;
      uint8_t key[32];
      for (ssize_t off = 0; off + 32 <= n; off += 32) {
        uint8_t blk[32];
        zc_rsa_apply(blk, reinterpret_cast<uint8_t *>(buf + off), db, out + 32);
        if (off == 0)
          std::memcpy(key, blk, 32);
        else
          text.append(reinterpret_cast<char *>(blk), 30);
      }
      login_text = text.c_str();
      turing_stream_init(&rx, key, 32);
      turing_stream_init(&tx, key, 32);
      mode1 = true;
    } else if (n > 0) {
      login_text.assign(buf, static_cast<size_t>(n));
    }
    if (answer.empty()) {  // the server hangs up without a word
      close(fd);
      return;
    }
    std::string a = answer;
    if (mode1) turing_stream_xor(&tx, reinterpret_cast<uint8_t *>(a.data()), a.size());
    send(fd, a.data(), a.size(), MSG_NOSIGNAL);
    // One request: '?', length, text and its extra byte, parameter count.
    char hdr[5];
    if (rd(fd, hdr, 5)) {
      if (mode1) turing_stream_xor(&rx, reinterpret_cast<uint8_t *>(hdr), 5);
      uint32_t len = uint32_t(uint8_t(hdr[1])) << 24 | uint32_t(uint8_t(hdr[2])) << 16 |
                     uint32_t(uint8_t(hdr[3])) << 8 | uint8_t(hdr[4]);
      std::string rest(len + 5, '\0');
      if (hdr[0] == '?' && len < 1000 && rd(fd, rest.data(), rest.size())) {
        if (mode1) turing_stream_xor(&rx, reinterpret_cast<uint8_t *>(rest.data()), rest.size());
        request = rest.substr(0, len);
        std::string rep = "M" + val("hi") + "K";
        if (mode1) turing_stream_xor(&tx, reinterpret_cast<uint8_t *>(rep.data()), rep.size());
        send(fd, rep.data(), rep.size(), MSG_NOSIGNAL);
      }
    }
    close(fd);
  }
  ~MiniServer() {
    if (th.joinable()) th.join();
    if (lfd >= 0) close(lfd);
  }
};

// Connection labels pick the session of a record; the rest of the record's
// header keeps its meaning (expected error text, sort mode, query label).
TEST(Slt, ConnectionLabelsPickTheSession) {
  Canned c;
  ZcReply ok;
  ZcReply err;
  err.failed = true;
  err.error = "[E500 L1 C7] syntax error";
  c.replies["S1"] = ok;
  c.replies["BAD"] = err;
  c.replies["Q"] = rows_reply({{"b"}, {"a"}});
  std::string log;
  SltStats st = run_slt(&c,
                        "statement ok con1\nS1\n\n"
                        "statement error con2 syntax error\nBAD\n\n"
                        "statement error con12\nBAD\n\n"
                        "statement ok\nS1\n\n"
                        "query T con2 rowsort\nQ\n----\na\nb\n\n"
                        "query T rowsort con1 lab\nQ\n----\na\nb\n\n"
                        "query T rowsort lab con3\nQ\n----\n\n"
                        "statement error con1 other text\nBAD\n\n"
                        "statement ok con1 extra\nS1\n",
                        &log);
  EXPECT_EQ(c.conns, (std::vector<std::string>{"con1", "con2", "con12", "", "con2", "con1", "con3", "con1"}));
  EXPECT_EQ(st.passed, 7) << log;
  EXPECT_EQ(st.failed, 2) << log;
  EXPECT_NE(log.find("t.test:29: expected an error containing \"other text\""), std::string::npos) << log;
  EXPECT_NE(log.find("t.test:32: unexpected words after statement ok"), std::string::npos) << log;
  EXPECT_TRUE(slt_is_conn_label("con0"));
  for (const char *w : {"con", "conx", "con1a", "Con1", "nosort"}) EXPECT_FALSE(slt_is_conn_label(w)) << w;
}

}  // namespace

TEST(ZcConnect, LoginAnswersInPlainAndSslModes) {
  struct Case {
    ZcMode mode;
    int version;
    std::string answer;
    bool ok;
    const char *error;
  } cases[] = {
      {ZC_PLAIN, 303, "N" + i32(0) + "K", true, ""},
      {ZC_PLAIN, 0, "K", true, ""},
      {ZC_PLAIN, 999, "F" + val("Unsupported protocol"), false, "Unsupported protocol"},
      {ZC_PLAIN, 303, "F" + val("Illegal user."), false, "Illegal user."},
      {ZC_PLAIN, 303, "", false, "connection closed by the server"},
      {ZC_SSL, 303, "N" + i32(0) + "K", true, ""},
      {ZC_SSL, 302, "F" + val("Illegal user."), false, "Illegal user."},
  };
  for (const Case &k : cases) {
    MiniServer srv;
    srv.answer = k.answer;
    srv.start(k.mode == ZC_SSL);
    ZcLogin l;
    l.port = srv.port;
    l.user = "SYSDBA";
    l.password = "pw with space";
    l.version = k.version;
    l.mode = k.mode;
    l.timeout_s = 10;
    ZcConn c;
    bool ok = zc_connect(&c, l);
    EXPECT_EQ(ok, k.ok) << k.answer << " " << c.last_error;
    std::string expect_text = std::string("LOGIN") + (k.version ? " VERSION=" + std::to_string(k.version) : "") +
                              " USER=SYSDBA PASSWORD='pw with space' CHAR_SET=UTF8";
    if (ok) {
      ZcReply r;
      ASSERT_TRUE(zc_query(&c, "SELECT 1", &r)) << c.last_error;
      EXPECT_EQ(r.messages, std::vector<std::string>{"hi"});
      EXPECT_EQ(c.proto, k.version ? k.version : 100);
    } else {
      EXPECT_NE(c.last_error.find(k.error), std::string::npos) << c.last_error;
      EXPECT_EQ(c.fd, -1);
    }
    zc_close(&c);
    srv.th.join();
    EXPECT_EQ(srv.login_text, expect_text);
    if (ok) {
      EXPECT_EQ(srv.request, "SELECT 1");
    }
  }
}
