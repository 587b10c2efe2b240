// GET LOB's locator decoding and checks, the pieces of a reply (BLOB ranges,
// CLOB ranges cut on whole characters and converted), and LOCK TABLE's
// rights and locks over catalog tables.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/tab_open.h"
#include "charset/charset.h"
#include "frame/codecs.h"
#include "net/dbc.h"
#include "parser/gram_dml.h"
#include "parser/gram_maint.h"
#include "parser/parse.h"
#include "security/auths.h"
#include "sql/exec_getlob_lock.h"
#include "storage/gstore_ops.h"
#include "storage/lob_ops.h"
#include "zp_raised.h"

namespace getlob_test {

// ---- locators -------------------------------------------------------------------------

// The Base64 texts were made with Python:
//   'B' + base64.b64encode(struct.pack('<Q', pos)).decode()
// (a CLOB's character-set number replacing the final '=').
TEST(LobLocator, DecodesAndRefuses) {
  struct Case {
    const char *text;
    bool ok;
    bool clob = false;
    uint8_t cset = 0;
    uint64_t pos = 0;
  };
  const Case cases[] = {
      {"B/ycFACMBAAA=", true, false, 0, 0x123000527FFull},  // gstore 0x123, block 5, unit 2, offset 0x7FF
      {"CEDABAAEAAMA=", true, true, 0, 0xC000000100013010ull},
      {"CEDABAAEAAMA\x12", true, true, 18, 0xC000000100013010ull},  // stored in UTF-8
      {"B//////////8=", true, false, 0, ~0ull},
      {"BAAAAAAAAAAA=", true, false, 0, 0},
      // The character-set number belongs to CLOBs and names a set 1 to 20.
      {"B/ycFACMBAAA\x12", false},
      {"C/ycFACMBAAA\x15", false},
      // Damaged Base64: a byte outside the alphabet, the URL-safe
      // alphabet, padding inside, unused low bits not 0 (a text other than
      // the one encoding of its 8 bytes).
      {"B/yc!ACMBAAA=", false},
      {"B_ycFACMBAAA=", false},
      {"B/ycFAC=BAAA=", false},
      {"B/ycFACMBAAB=", false},
      {"B/ycFACMBAA\xC3=", false},
      // Kind letter and length.
      {"X/ycFACMBAAA=", false},
      {"b/ycFACMBAAA=", false},
      {"B/ycFACMBAAA", false},
      {"B/ycFACMBAAA==", false},
      {"B/ycFACMBAAA=x", false},
      {"", false},
  };
  for (const Case &c : cases) {
    LobLocator loc{true, 9, 1};
    ASSERT_EQ(lob_locator_decode(c.text, loc), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(loc.clob, c.clob) << c.text;
    EXPECT_EQ(loc.cset_id, c.cset) << c.text;
    EXPECT_EQ(loc.pos, c.pos) << c.text;
  }
  LobLocator loc;
  EXPECT_FALSE(lob_locator_decode(nullptr, loc));
  // A text cut short inside a buffer is read no further than its zero.
  const char cut[4] = {'B', 'A', 'A', 0};
  EXPECT_FALSE(lob_locator_decode(cut, loc));
}

TEST(LobLocator, PositionChecks) {
  auto pos = [](uint64_t block, uint64_t unit, uint64_t off) {
    return uint64_t{0x123} << 32 | block << 16 | unit << 12 | off;
  };
  struct Case {
    uint64_t pos;
    int32_t bpc;
    bool ok;
  };
  const Case cases[] = {
      {pos(0, 0, 0), 1024, true},        {pos(1023, 3, 0x7FF), 1024, true},
      {pos(1024, 0, 0), 1024, false},    {pos(0xFFFF, 0, 0), 1024, false},  // beyond the chunk
      {pos(1, 4, 0), 1024, false},       {pos(1, 0xF, 0), 1024, false},     // unit above 3
      {pos(1, 0, 0x800), 1024, false},   {pos(1, 0, 0xFFF), 1024, false},   // offset above 0x7FF
      {pos(0, 0, 0), 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(lob_pos_valid(c.pos, c.bpc), c.ok) << std::hex << c.pos << " " << c.bpc;
}

// ---- pieces -----------------------------------------------------------------------------

// A large object in memory that records its reads, and the pieces sent.
struct FakeLob {
  std::string bytes;
  std::vector<std::pair<uint32_t, int>> reads;
  std::vector<std::pair<int32_t, std::string>> pieces;

  LobPieceIO io() {
    return {this,
            [](void *ctx, uint32_t off, char *buf, int len) {
              auto *f = static_cast<FakeLob *>(ctx);
              f->reads.emplace_back(off, len);
              if (off >= f->bytes.size()) return 0;
              const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(len), f->bytes.size() - off));
              std::memcpy(buf, f->bytes.data() + off, static_cast<size_t>(n));
              return n;
            },
            [](void *ctx, int32_t src, const char *data, int32_t len) {
              static_cast<FakeLob *>(ctx)->pieces.emplace_back(src, std::string(data, static_cast<size_t>(len)));
            }};
  }
  std::vector<int32_t> sources() const {
    std::vector<int32_t> v;
    for (const auto &p : pieces) v.push_back(p.first);
    return v;
  }
  std::string data() const {
    std::string s;
    for (const auto &p : pieces) s += p.second;
    return s;
  }
};

class LobPieces : public ::testing::Test {
 protected:
  void SetUp() override { init_mem_mgr(); }
  const CharSet *utf8 = &zp_charset_utf8_general_ci;
  const CharSet *gbk = &zp_charset_gbk_chinese_ci;
  // U+4E2D in UTF-8 and in GBK (Python: '中'.encode('utf-8'), .encode('gbk')).
  const std::string zh_utf8 = "\xE4\xB8\xAD";
  const std::string zh_gbk = "\xD6\xD0";

  static std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
  }
};

TEST_F(LobPieces, BlobRanges) {
  FakeLob f;
  for (int i = 0; i < 100000; i++) f.bytes.push_back(static_cast<char>(i * 7 + i / 256));
  struct Case {
    uint32_t off;
    int32_t len;
    std::vector<int32_t> pieces;
  };
  const Case cases[] = {
      {0, 100000, {65536, 34464}},
      {0, 65536, {65536}},
      {99500, 1000, {500}},  // past the end: the short piece ends the data
      {100000, 10, {}},      // at the end: no piece at all
      {200000, 10, {}},
      {5, 0, {}},
  };
  for (const Case &c : cases) {
    f.pieces.clear();
    f.reads.clear();
    lob_stream_pieces(nullptr, utf8, c.off, c.len, f.io());
    EXPECT_EQ(f.sources(), c.pieces) << c.off << "+" << c.len;
    for (const auto &p : f.pieces) EXPECT_EQ(static_cast<size_t>(p.first), p.second.size());
    const size_t have = c.off < f.bytes.size() ? std::min<size_t>(c.len, f.bytes.size() - c.off) : 0;
    EXPECT_EQ(f.data(), f.bytes.substr(std::min<size_t>(c.off, f.bytes.size()), have)) << c.off << "+" << c.len;
    for (const auto &r : f.reads) EXPECT_LE(r.second, 65536);
  }
}

TEST_F(LobPieces, WholeCharacters) {
  struct Case {
    std::string bytes;
    int whole;
  };
  const Case cases[] = {
      {"ab", 2},
      {"a" + zh_utf8, 4},
      {"a\xE4\xB8", 1},         // a character cut by the read is carried
      {"abc\xE4", 3},
      {"\xFF" "abc", 4},        // a byte no character begins with goes out
      {"ab\xFF" "cdef", 7},
      {"ab\xFF", 2},            // at the end it may still be a cut character
      {"", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lob_whole_chars(utf8, c.bytes.data(), static_cast<int>(c.bytes.size())), c.whole) << c.bytes;
}

// 100,000 bytes of three-byte characters: the first read ends one byte into
// a character (65536 = 3 * 21845 + 1), which opens the second piece; the
// range ends one byte into a character, which is not sent.
TEST_F(LobPieces, ClobCarriesCutCharacters) {
  FakeLob f;
  f.bytes = repeat(zh_utf8, 40000);
  lob_stream_pieces(utf8, utf8, 0, 100000, f.io());
  EXPECT_EQ(f.sources(), (std::vector<int32_t>{65535, 34464}));
  EXPECT_EQ(f.data(), f.bytes.substr(0, 99999));
  ASSERT_EQ(f.reads.size(), 2u);
  EXPECT_EQ(f.reads[1], (std::pair<uint32_t, int>{65536, 34464})) << "the carried byte shortens no read";

  // A range ending inside a character sends the whole ones only.
  f.pieces.clear();
  lob_stream_pieces(utf8, utf8, 3, 4, f.io());
  EXPECT_EQ(f.sources(), std::vector<int32_t>{3});
  EXPECT_EQ(f.data(), zh_utf8);
  f.pieces.clear();
  lob_stream_pieces(utf8, utf8, 0, 2, f.io());
  EXPECT_TRUE(f.pieces.empty()) << "no piece covers no byte";
}

TEST_F(LobPieces, ClobConvertsToTheClientSet) {
  FakeLob f;
  f.bytes = "ab" + repeat(zh_utf8, 30000);  // 90,002 bytes
  lob_stream_pieces(utf8, gbk, 0, 90002, f.io());
  // 65536 = 2 + 3 * 21844 + 2: two bytes of a character are carried.
  EXPECT_EQ(f.sources(), (std::vector<int32_t>{65534, 24468}));
  EXPECT_EQ(f.pieces[0].second, "ab" + repeat(zh_gbk, 21844));
  EXPECT_EQ(f.pieces[1].second, repeat(zh_gbk, 8156));
}

// Bytes that begin no character never stall the stream: a buffer of them
// goes out as it is.
TEST_F(LobPieces, ClobWithBadBytesEnds) {
  FakeLob f;
  f.bytes = std::string(70000, '\xFF') + "xyz";
  lob_stream_pieces(utf8, utf8, 0, 70003, f.io());
  EXPECT_EQ(f.data(), f.bytes);
  int64_t covered = 0;
  for (int32_t s : f.sources()) covered += s;
  EXPECT_EQ(covered, 70003);
}

// ---- rights and locks over catalog tables ---------------------------------------------------

constexpr int kUser = 101;

class LockLobTest : public analyze_test::SessionTables {
 protected:
  table_test::TabDef t_;
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    curr_thd()->user_id = 1;
    t_.name = "T";
    t_.table_id = 1001;
    t_.cols = {table_test::col("A")};
    define_table(t_);
    loaded_.emplace_back(1, 1001);
  }
  void TearDown() override {
    close_session([] { cache_rmv_db_acls(1); });
  }
  void grant(int obj, int64_t auth) {
    TransCtl *b = begin();
    Table *acls = tab("SYS_ACLS");
    Record *r = record(acls);
    set_field_i4(r, acls, "DB_ID", 1);
    set_field_i4(r, acls, "GRANTOR_ID", 1);
    set_field_i4(r, acls, "GRANTEE_ID", kUser);
    set_field_i4(r, acls, "OBJECT_ID", obj);
    set_field_i4(r, acls, "OBJECT_TYPE", OBJ_TABLE);
    set_field_i8(r, acls, "AUTHORITY", auth);
    insert_table_row(acls, r, 0);
    commit(b);
    cache_rmv_db_acls(1);
  }
  // Runs LOCK text as kUser in a transaction of its own; the error number
  // and whether T was locked then.
  std::pair<int, bool> lock_as_user(const char *text) {
    TransCtl *b = begin();
    curr_thd()->user_id = kUser;
    List *l = parse_request(&dbc, text);
    int err = zp_test::raised([&] { dml_do_lock(static_cast<LockStmt *>(lfirst(l))); });
    const bool held = using_table(1, 1001);
    curr_thd()->user_id = 1;
    commit(b);
    return {err, held};
  }
};

TEST_F(LockLobTest, LockNeedsTheModesRight) {
  using R = std::pair<int, bool>;
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN SHARE MODE"), R(ERR_NO_AUTH, false)) << "refused before locking";
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN ROW SHARE MODE"), R(ERR_NO_AUTH, false));
  grant(1001, AUTH_SELECT);
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN SHARE MODE"), R(0, true));
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN ROW SHARE MODE"), R(0, true));
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN EXCLUSIVE MODE"), R(ERR_NO_AUTH, false));
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN ROW EXCLUSIVE MODE"), R(ERR_NO_AUTH, false));
  grant(1001, AUTH_DELETE);
  EXPECT_EQ(lock_as_user("LOCK TABLE t"), R(0, true)) << "DELETE is one of the rights of EXCLUSIVE";
  EXPECT_EQ(lock_as_user("LOCK TABLE t IN ROW EXCLUSIVE MODE"), R(0, true));
  // A missing table after a locked one: 191, the first stays locked.
  EXPECT_EQ(lock_as_user("LOCK TABLE t, nosuch"), R(ERR_TAB_NO_EXIST, true));
  EXPECT_STREQ(curr_thd()->err_msg, "表或视图NOSUCH不存在");
}

// The locator's check, over LOB stores whose object key names T, a table of
// another database or nothing, and over T's heap store.
TEST_F(LockLobTest, LocatorCheckMapsTheStoreToAReadableTable) {
  TransCtl *b = begin();
  const uint32_t lob = create_gstore(uint64_t{1} << 32 | 1001, 1, 2, 0, 0);
  const uint32_t other_db = create_gstore(uint64_t{2} << 32 | 1001, 1, 2, 0, 0);
  const uint32_t no_table = create_gstore(uint64_t{1} << 32 | 4242, 1, 2, 0, 0);
  commit(b);
  auto check = [&](uint32_t gsto, int user) {
    curr_thd()->user_id = user;
    int level = 0;
    const int err = zp_test::raised([&] { lob_read_check(gsto); }, &level);
    curr_thd()->user_id = 1;
    EXPECT_TRUE(err == 0 || level == ZP_SYSEX) << level;
    return err;
  };
  b = begin();
  EXPECT_EQ(check(lob, 1), 0) << "the owner";
  EXPECT_EQ(check(lob, -1), 0) << "the system";
  EXPECT_EQ(check(lob, kUser), ERR_STO_INVALID_LOB_POS) << "no right";
  EXPECT_EQ(check(t_.gsto_no, 1), ERR_STO_INVALID_LOB_POS) << "T's heap store holds no LOB";
  EXPECT_EQ(check(other_db, 1), ERR_STO_INVALID_LOB_POS);
  EXPECT_EQ(check(no_table, 1), ERR_STO_INVALID_LOB_POS);
  EXPECT_EQ(check(lob + 100000, 1), ERR_STO_INVALID_LOB_POS) << "not in use";
  EXPECT_EQ(check(0, 1), ERR_STO_INVALID_LOB_POS);
  EXPECT_EQ(check(0xC0000000u + 77, 1), ERR_STO_INVALID_LOB_POS) << "a temporary number not in use";
  commit(b);
  grant(1001, AUTH_SELECT);
  b = begin();
  EXPECT_EQ(check(lob, kUser), 0);
  commit(b);
}

// ---- the reply over a stored large object --------------------------------------------------

// Big-endian i32, as the client reads it.
std::string be32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

class GetLobReply : public LockLobTest {
 protected:
  static std::string sent_;
  static constexpr DBCOps kCapture = {
      [](SessionState *, const void *p, int n) { sent_.append(static_cast<const char *>(p), static_cast<size_t>(n)); },
      [](SessionState *) {}};
  const DBCOps *saved_ops_ = nullptr;
  LobCtl ctl_{};
  int level_ = 0;  // of the last reply's error

  void SetUp() override {
    LockLobTest::SetUp();
    static std::once_flag installed;
    std::call_once(installed, [] { lob_store_install(); });
  }

  // A LOB of T holding bytes, in a LOB store whose object key names T.
  void store(const std::string &bytes) {
    TransCtl *b = begin();
    const uint32_t g = create_gstore(uint64_t{1} << 32 | 1001, 1, 2, 0, 0);
    create_lob(ctl_, g, bytes.data(), static_cast<int>(bytes.size()), 0);
    commit(b);
  }
  // The locator of the stored LOB: kind, then the Base64 of its id's 8
  // little-endian bytes.
  std::string locator(char kind, char cset = '=') const {
    unsigned char le[8];
    for (int i = 0; i < 8; i++) le[i] = static_cast<unsigned char>(static_cast<uint64_t>(ctl_.units[0]) >> (8 * i));
    char enc[16];
    base64_encode(le, 8, enc);
    std::string text = std::string(1, kind) + enc;
    text.back() = cset;
    return text;
  }
  // What GET LOB sends for the locator and range; its error in *err.
  std::string reply(const std::string &loc, int32_t off, int32_t len, int *err = nullptr) {
    sent_.clear();
    saved_ops_ = dbc.ops;
    dbc.ops = &kCapture;
    TransCtl *b = begin();
    GetLobStmt *g = make_get_lob(const_cast<char *>(loc.c_str()), off, len);
    const int e = zp_test::raised([&] { get_lob_data(g); }, &level_);
    commit(b);
    dbc.ops = saved_ops_;
    if (err) *err = e;
    EXPECT_TRUE(err != nullptr || e == 0) << "error " << e << " " << curr_thd()->err_msg;
    return sent_;
  }
  // The header of the one column, protocol below 303.
  static std::string header(const char *name, int32_t type) {
    return "A" + be32(1) + be32(static_cast<int32_t>(std::strlen(name))) + name + be32(type) + be32(-1) + be32(0);
  }
  static std::string piece(const std::string &data, int32_t src) {
    return be32(src) + be32(static_cast<int32_t>(data.size())) + data;
  }
};
std::string GetLobReply::sent_;

TEST_F(GetLobReply, BlobPieces) {
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 13 + i / 251);
  store(bytes);
  const std::string loc = locator('B');
  const std::string head = header("LOBDATA", 33) + "R";
  EXPECT_EQ(reply(loc, 0, 100000),
            head + piece(bytes.substr(0, 65536), 65536) + piece(bytes.substr(65536), 34464) + be32(0));
  EXPECT_EQ(reply(loc, 0, 0), head + be32(0)) << "LIMIT 0: the end mark alone";
  EXPECT_EQ(reply(loc, 99990, 100), head + piece(bytes.substr(99990), 10) + be32(0)) << "past the end";
  EXPECT_EQ(reply(loc, 100000, 5), head + be32(0)) << "at the end: no empty piece";
  // Protocol 303: four names with 16-bit lengths; RESULT = CHAR: type CHAR.
  dbc.proto_ver = 303;
  dbc.result_char = 1;
  const std::string h303 = "A" + be32(1) + std::string(4, '\0') + std::string("\0\7", 2) + "LOBDATA" +
                           std::string(2, '\0') + be32(30) + be32(-1) + be32(0) + "R";
  EXPECT_EQ(reply(loc, 1, 3), h303 + piece(bytes.substr(1, 3), 3) + be32(0));
  dbc.proto_ver = 0;
  dbc.result_char = 0;
}

// A locator refused by its text, its store or the session's right sends
// nothing: the error (level 7) is the whole answer.
TEST_F(GetLobReply, RefusedLocatorSendsNothing) {
  store("abc");
  const std::string texts[] = {"B!!!!!!!!!!!=", "BAAAAAAAAAAA=", "C/ycFACMBAAA\x12", locator('B')};
  for (const std::string &text : texts) {
    if (text == texts[3]) curr_thd()->user_id = kUser;  // no SELECT on T
    int err = 0;
    EXPECT_EQ(reply(text, 0, 10, &err), "") << text;
    EXPECT_EQ(err, ERR_STO_INVALID_LOB_POS) << text;
    EXPECT_EQ(level_, ZP_SYSEX) << text;
  }
  curr_thd()->user_id = 1;
}

// U+4E2D is E4 B8 AD in UTF-8 and D6 D0 in GBK (Python: '中'.encode(...)).
TEST_F(GetLobReply, ClobPieces) {
  store("\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD");
  const std::string head = header("CLOBDATA", 30) + "R";
  // Stored in the session's database set (UTF-8 here); the range ends
  // inside the third character, which is not sent.
  EXPECT_EQ(reply(locator('C'), 0, 8), head + piece("\xE4\xB8\xAD\xE4\xB8\xAD", 6) + be32(0));
  // Named in the locator (18: utf8_general_ci) and sent to a GBK client.
  dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  EXPECT_EQ(reply(locator('C', '\x12'), 3, 100), "A" + be32(1) + be32(8) + "CLOBDATA" + be32(30) + be32(-1) + be32(0) +
                                                     "R" + piece("\xD6\xD0\xD6\xD0", 6) + be32(0));
  dbc.sess_cset = &zp_charset_utf8_general_ci;
}

}  // namespace getlob_test
