// Raising errors, the error slot, the table lookups and the client reply.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_log_util.h"

namespace {

class ErrorTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    Thd *thd = curr_thd();
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_msg[0] = 0;
    thd->parse_pos = 0;
    clear_parse_errors();
  }
  std::string error_log() { return read_file("ZPLOG/ERROR.LOG"); }
};

// Counts the rows of a log text.
int rows(const std::string &s) {
  int n = 0;
  for (size_t p = 0; (p = s.find("\x1E\r\n", p)) != std::string::npos; p += 3) n++;
  return n;
}

TEST_F(ErrorTest, RaiseFormatsRecordsLogsAndThrows) {
  try {
    zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
    FAIL() << "level 3 must throw";
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.level, 3);
    EXPECT_EQ(e.number, 305);
  }
  Thd *thd = curr_thd();
  EXPECT_EQ(thd->err_level, 3);
  EXPECT_EQ(thd->err_no, 305);
  EXPECT_EQ(thd->err_code, 19077);
  EXPECT_STREQ(thd->err_msg, "名字超长(超过128字节)");
  std::string log = error_log();
  EXPECT_EQ(rows(log), 1);
  EXPECT_NE(log.find("\x1F\tERROR   \x1F\t305\x1F\t19077\x1F\t"), std::string::npos);
}

TEST_F(ErrorTest, LevelsDecideWhatIsThrown) {
  EXPECT_NO_THROW(zp_notice(NAME_TOO_LONG, 7));
  EXPECT_EQ(curr_thd()->err_level, 1);
  EXPECT_EQ(curr_thd()->err_no, 305);
  EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过7字节)");
  EXPECT_EQ(rows(error_log()), 1) << "a notice is logged";
  try {
    zp_raise(4, 1);
    FAIL();
  } catch (ZPEx2 &e) {
    EXPECT_EQ(e.level, 4);
    EXPECT_EQ(e.number, 1);
  }
  EXPECT_THROW(zp_raise(5, 32), ZPEx2);
  EXPECT_THROW(zp_raise(2, 20001, "x"), ZPEx1);
}

TEST_F(ErrorTest, LevelZeroRethrowsTheRecordedError) {
  try {
    zp_raise(5, 33);
  } catch (ZPEx &) {
  }
  int before = rows(error_log());
  try {
    zp_raise(0, 0);
    FAIL();
  } catch (ZPEx2 &e) {
    EXPECT_EQ(e.level, 5);
    EXPECT_EQ(e.number, 33);
  }
  EXPECT_EQ(rows(error_log()), before) << "a rethrow logs nothing again";
  EXPECT_THROW(zp_raise0(), ZPEx2);
}

TEST_F(ErrorTest, UserExceptionCarriesItsOwnNumberAndText) {
  EXPECT_THROW(zp_raise(2, 20001, "text"), ZPEx1);
  Thd *thd = curr_thd();
  EXPECT_EQ(thd->err_no, 20001);
  EXPECT_EQ(thd->err_code, 20001);
  EXPECT_STREQ(thd->err_msg, "text");
  std::string long_text(400, 'a');
  EXPECT_THROW(zp_raise(2, 20002, long_text.c_str()), ZPEx1);
  EXPECT_EQ(std::strlen(thd->err_msg), 253u);
}

TEST_F(ErrorTest, RelayedRaiseDropsSpecifiersAndChecksBounds) {
  try {
    zp_raise2(3, 1289);
    FAIL();
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.number, 1289);
  }
  EXPECT_STREQ(curr_thd()->err_msg, "系统参数不允许修改");
  EXPECT_EQ(curr_thd()->err_code, 1022);
  // A number beyond this node's table is reported, not read out of bounds.
  for (int bad : {(int)ERR_INFO_NUM, 99999, -7}) {
    EXPECT_THROW(zp_raise2(3, bad), ZPEx1);
    EXPECT_EQ(curr_thd()->err_no, bad);
    EXPECT_NE(std::string(curr_thd()->err_msg).find(std::to_string(bad)), std::string::npos);
  }
  EXPECT_THROW(zp_raise(3, 100000), ZPEx1);
  EXPECT_NO_THROW(zp_raise2(1, 1289));
}

TEST_F(ErrorTest, SetErrorRecordsWithoutLoggingOrThrowing) {
  EXPECT_NO_THROW(set_error(3, ERR_SYSVAR_ILLEGAL, "listen_port", "[1024,65535]"));
  EXPECT_STREQ(curr_thd()->err_msg, "系统参数listen_port的合法取值范围为:[1024,65535]");
  EXPECT_EQ(curr_thd()->err_code, 1021);
  EXPECT_EQ(rows(error_log()), 0);
}

TEST_F(ErrorTest, ParseErrorsKeepOnePerPositionAndText) {
  Thd *thd = curr_thd();
  thd->parse_pos = (1 << 16) | 3;
  add_parse_error(305, 128);
  add_parse_error(1421, "a");  // same position: dropped
  thd->parse_pos = (2 << 16) | 0;
  add_parse_error(305, 128);  // same text: dropped
  add_compile_error(597, "bad body");
  int n = 0;
  for (ParseErr *e = thd->parse_errs; e; e = e->next) n++;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(thd->parse_errs->code, 19077);
  EXPECT_EQ(thd->parse_errs->next->code, 19212);
  EXPECT_STREQ(thd->parse_errs->next->text, "bad body");
}

TEST_F(ErrorTest, LookupsByNameAndCode) {
  ASSERT_NE(get_sys_err_info("err_deadlock"), nullptr);
  EXPECT_EQ(get_sys_err_info("err_deadlock")->number, 32);
  EXPECT_EQ(get_sys_err_info("ERR_DATA_LEN")->number, 73);
  EXPECT_EQ(get_sys_err_info_by_code(0)->number, 0);
  EXPECT_EQ(get_sys_err_info_by_code(1022)->number, 1289);
  EXPECT_EQ(get_sys_err_info("NO_SUCH_ERROR"), nullptr);
  EXPECT_EQ(get_sys_err_info(""), nullptr);
  EXPECT_EQ(get_sys_err_info_by_code(424242), nullptr);
  ASSERT_NE(get_sys_err_info4orcl("zero_divide"), nullptr);
  EXPECT_EQ(get_sys_err_info4orcl("zero_divide")->code, 19005);
  EXPECT_EQ(get_sys_err_info4orcl("DUP_VAL_ON_INDEX")->number, 12);
}

TEST(ErrorTable, RowsAreInNumberOrderWithUniqueCodes) {
  std::set<int> codes;
  for (int i = 0; i < ERR_INFO_NUM; i++) {
    ASSERT_EQ(err_info_tab[i].number, i);
    int c = err_info_tab[i].code;
    // A syntax-error entry travels to the client with the code of the parse
    // error it belongs to; a look-up by code finds the parse error.
    if (i == ERR_EXPECT_SYMBOL) {
      EXPECT_EQ(c, err_info_tab[ERR_PARSE].code);
      continue;
    }
    // Every row a client can receive carries a code it can act on; the codes
    // of the server's own range are 30000 + the number.
    if (i != 0 && i != 1082) {
      EXPECT_NE(c, 0) << "row " << i << " has no code";
    }
    if (c >= 30000) {
      EXPECT_EQ(c, 30000 + i) << "row " << i;
    }
    if (c) {
      EXPECT_TRUE(codes.insert(c).second) << "code " << c << " twice (row " << i << ")";
    }
  }
  struct Row {
    int number;
    const char *name;
    int code;
    const char *msg;
  };
  const Row stated[] = {
      {0, "NO_ERR", 0, ""},
      {5, "ERR_DIV_ZERO", 19005, nullptr},
      {11, "", 19011, "当前命令提前中止"},
      {12, "ERR_DUP_VAL_ON_INDEX", 13001, nullptr},
      {32, "ERR_DEADLOCK", 14001, nullptr},
      {33, "ERR_LOCK_TIMEOUT", 19013, nullptr},
      {64, "ERR_MEM_ALLOC", 19016, nullptr},
      {305, "NAME_TOO_LONG", 19077, "名字超长(超过%d字节)"},
      {547, "", 19106, "语句%s未预定义"},
      {597, "", 19212, "代码编译错误"},
      {837, "", 19196, "命令长度超过最大允许长度%dM"},
      {1082, "", 0, ""},
      {1251, "ERR_WORK_MEM_EXCEED", 19240, "任务工作内存超过最大值(%dM)"},
      {1287, "ERR_SYSVAR_1020", 1020, "系统参数%s禁止在线修改"},
      {1288, "ERR_SYSVAR_ILLEGAL", 1021, "系统参数%s的合法取值范围为:%s"},
      {1289, "ERR_SYSVAR_CANNOT_MODIFY", 1022, "系统参数%s不允许修改"},
      {1421, "ERR_SYSVAR_NO_EXIST", 19274, "不存在系统参数%s"},
  };
  for (const Row &r : stated) {
    const ErrInfo &row = err_info_tab[r.number];
    EXPECT_STREQ(row.name, r.name) << r.number;
    EXPECT_EQ(row.code, r.code) << r.number;
    if (r.msg) {
      EXPECT_STREQ(row.msg, r.msg) << r.number;
    }
  }
}

// ---- the error list ------------------------------------------------------------
// Every constant names the row of its number, a row's symbolic name is its
// constant's, and symbolic names are unique (but for the repeated
// ERR_DATA_LEN of row 1212, which lookups by name never reach).
TEST(ErrorList, ConstantsAndNamesMatchTheirRows) {
  struct Named {
    int constant;
    int number;
    const char *name;  // the row's symbolic name; empty for a constant of the code only
  };
  const Named named[] = {
#define ZP_ERR(number, name, code, text) {name, number, #name},
#define ZP_ERR_LOCAL(number, name, code, text) {name, number, ""},
#define ZP_ERR_ROW(number, name, code, text)
#include "frame/errors.def"
  };
  std::set<std::string> names;
  for (const Named &n : named) {
    EXPECT_EQ(n.constant, n.number);
    EXPECT_STREQ(err_info_tab[n.number].name, n.name) << n.number;
    if (n.name[0]) {
      EXPECT_EQ(get_sys_err_info(n.name), &err_info_tab[n.number]) << n.name;
    }
  }
  for (int i = 0; i < ERR_INFO_NUM; i++) {
    const char *name = err_info_tab[i].name;
    if (name[0] && i != 1212) {
      EXPECT_TRUE(names.insert(name).second) << name << " twice";
    }
  }
  EXPECT_STREQ(err_info_tab[1212].name, "ERR_DATA_LEN");
  EXPECT_EQ(get_sys_err_info("ERR_DATA_LEN"), &err_info_tab[ERR_DATA_LEN]);
  EXPECT_EQ(get_sys_err_info("ERR_PATH_EXPR_$")->number, 1317);
}

// The calls in the server's sources name their rows: no bare numbers (the
// compile-time argument check works on the constants only).
TEST(ErrorList, SourceCallsNameTheirRows) {
  namespace fs = std::filesystem;
  struct Call {
    const char *fn;
    int number_arg;  // which argument is the number, from 0
  };
  const Call calls[] = {{"zp_raise(", 1}, {"zp_notice(", 0}, {"set_error(", 1},
                        {"add_parse_error(", 0}, {"GRAM_ERR(", 1}, {"lex_fail(", 1}};
  int scanned = 0;
  for (const auto &ent : fs::recursive_directory_iterator(fs::path(ZP_SOURCE_DIR) / "Server" / "sources")) {
    std::string ext = ent.path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".yy") continue;
    std::ifstream in(ent.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const Call &c : calls) {
      size_t fl = std::strlen(c.fn);
      for (size_t p = text.find(c.fn); p != std::string::npos; p = text.find(c.fn, p + fl)) {
        if (p > 0 && (std::isalnum((unsigned char)text[p - 1]) || text[p - 1] == '_')) continue;
        // The argument the number is in: skip number_arg top-level commas.
        size_t q = p + fl;
        int depth = 0, arg = 0;
        while (q < text.size() && arg < c.number_arg) {
          char ch = text[q];
          if (ch == '(') depth++;
          if (ch == ')' && depth-- == 0) break;
          if (ch == ',' && depth == 0) arg++;
          q++;
        }
        if (arg < c.number_arg) continue;  // a declaration or a shorter call
        while (q < text.size() && std::isspace((unsigned char)text[q])) q++;
        if (q >= text.size() || !std::isdigit((unsigned char)text[q])) {
          scanned++;
          continue;
        }
        bool rethrow = text.compare(p, 12, "zp_raise(0, ") == 0;
        EXPECT_TRUE(rethrow) << ent.path().string() << ": " << text.substr(p, 48);
      }
    }
  }
  EXPECT_GT(scanned, 200) << "the scan found the calls";
}

// Every text is a format of the conversions the formatter knows (%s, %d and
// their width, precision and "l" forms); no stray "%".
TEST(ErrorList, EveryTextIsAFormatThatParses) {
  for (int i = 0; i < ERR_INFO_NUM; i++) {
    const char *f = err_info_tab[i].msg;
    if (!f) continue;
    char kinds[32];
    EXPECT_GE(zp_err::fmt_kinds(f, kinds, sizeof kinds), 0) << i;
    for (const char *p = std::strchr(f, '%'); p; p = std::strchr(p + 1, '%')) {
      size_t k = 1;
      while (p[k] == '-' || p[k] == '.' || p[k] == '*' || (p[k] >= '0' && p[k] <= '9')) k++;
      if (p[k] == 'l') k++;
      EXPECT_NE(std::strchr("sdux", p[k] ? p[k] : 'X'), nullptr) << "row " << i << ": " << f;
      p += k;
    }
  }
}

// The checks behind the compile-time argument check of the raising calls.
static_assert(zp_err::args_fit("a%sb%d", zp_err::sig<const char *, int>));
static_assert(zp_err::args_fit("%s", zp_err::sig<char *>));
static_assert(zp_err::args_fit("%s", zp_err::sig<std::nullptr_t>));
static_assert(zp_err::args_fit("%ld", zp_err::sig<int64_t>));
static_assert(zp_err::args_fit("%*d", zp_err::sig<int, int>));
static_assert(zp_err::args_fit("plain", zp_err::sig<>));
static_assert(zp_err::args_fit(nullptr, zp_err::sig<const char *>), "a row without a text reads nothing");
static_assert(!zp_err::args_fit("plain", zp_err::sig<const char *>), "an extra argument");
static_assert(!zp_err::args_fit("%s%s", zp_err::sig<const char *>), "a missing argument");
static_assert(!zp_err::args_fit("%s", zp_err::sig<int>), "a number for a text");
static_assert(!zp_err::args_fit("%d", zp_err::sig<const char *>), "a text for a number");
static_assert(!zp_err::args_fit("%d", zp_err::sig<int64_t>), "64 bits for 32");
static_assert(!zp_err::args_fit("%ld", zp_err::sig<int>), "32 bits for 64");
static_assert(!zp_err::args_fit("%d", zp_err::sig<double>));

// A number known only at run time is checked when raised: a debug build stops,
// a release build records the row's text without its conversions instead of
// reading arguments that are not there.
TEST_F(ErrorTest, RuntimeNumberWithArgumentsThatDoNotFit) {
  int number = NAME_TOO_LONG;  // "名字超长(超过%d字节)"
#ifdef NDEBUG
  EXPECT_THROW(zp_raise(ZP_ERROR, number, "text"), ZPEx1);
  EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过字节)");
  EXPECT_THROW(zp_raise(ZP_ERROR, number), ZPEx1);
  EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过字节)");
  zp_notice(number, "text");
  EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过字节)");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(zp_raise(ZP_ERROR, number, "text"), "error 305 raised with arguments");
#endif
  EXPECT_THROW(zp_raise(ZP_ERROR, number, 5), ZPEx1);
  EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过5字节)");
}

// zp_raise never returns: a level-1 call is a fault of the caller, which a
// debug build stops at and a release build raises as an ordinary error.
TEST_F(ErrorTest, LevelOneRaiseIsLoud) {
  int level = ZP_NOTICE;
#ifdef NDEBUG
  try {
    zp_raise(level, NAME_TOO_LONG, 3);
    FAIL() << "zp_raise returned";
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.level, ZP_ERROR);
    EXPECT_EQ(e.number, 305);
  }
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(zp_raise(level, NAME_TOO_LONG, 3), "a notice goes through zp_notice");
#endif
}

// ---- the client reply --------------------------------------------------------
struct Capture {
  std::string out;
  int flushes = 0;
};
void cap_send(SessionState *dbc, const void *data, int len) {
  static_cast<Capture *>(dbc->user_data)->out.append(static_cast<const char *>(data), (size_t)len);
}
void cap_flush(SessionState *dbc) { static_cast<Capture *>(dbc->user_data)->flushes++; }
const DBCOps cap_ops = {cap_send, cap_flush};

// The text of one reply after its kind byte and length, checking the length.
std::string reply_text(const std::string &out, char kind) {
  EXPECT_GE(out.size(), 6u);
  EXPECT_EQ(out[0], kind);
  uint32_t len = (uint32_t)(unsigned char)out[1] << 24 | (uint32_t)(unsigned char)out[2] << 16 |
                 (uint32_t)(unsigned char)out[3] << 8 | (uint32_t)(unsigned char)out[4];
  EXPECT_EQ(len, out.size() - 5);
  EXPECT_EQ(out.back(), '\0');
  return out.substr(5, out.size() - 6);
}

TEST_F(ErrorTest, SendErrInfoBracketFormWithPosition) {
  Capture cap;
  SessionState dbc{};
  dbc.ops = &cap_ops;
  dbc.user_data = &cap;
  Thd *thd = curr_thd();
  thd->err_level = 3;
  thd->err_code = 19262;
  std::strcpy(thd->err_msg, "msg");
  thd->parse_pos = (0 << 16) | 4;
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'E'), "[E19262 L1 C5] msg");
  EXPECT_EQ(cap.flushes, 1);

  cap.out.clear();
  thd->parse_pos = 0;
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'E'), "[E19262] msg");

  // the text's first byte is a position too; lines past 32767 keep their number
  cap.out.clear();
  thd->parse_pos = ZP_POS_ORIGIN;
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'E'), "[E19262 L1 C1] msg");
  cap.out.clear();
  thd->parse_pos = static_cast<int32_t>((40000u << 16) | 2);
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'E'), "[E19262 L40001 C3] msg");
}

TEST_F(ErrorTest, SendErrInfoAppendsCollectedErrors) {
  Capture cap;
  SessionState dbc{};
  dbc.ops = &cap_ops;
  dbc.user_data = &cap;
  Thd *thd = curr_thd();
  thd->parse_pos = (2 << 16) | 6;
  add_compile_error(597, "first");
  thd->parse_pos = 0;
  add_compile_error(90, "second");
  thd->err_level = 3;
  thd->err_code = 19212;
  std::strcpy(thd->err_msg, "代码编译错误");
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'E'),
            "[E19212] 代码编译错误\r\n\t[E19212 L3 C7] first\r\n\t[E19132] second");
}

TEST_F(ErrorTest, SendErrInfoConvertsToTheSessionCharacterSet) {
  Capture cap;
  SessionState dbc{};
  dbc.ops = &cap_ops;
  dbc.user_data = &cap;
  dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  Thd *thd = curr_thd();
  thd->err_level = 3;
  thd->err_code = 19077;
  std::strcpy(thd->err_msg, "名字");
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'E'), "[E19077] \xC3\xFB\xD7\xD6");
}

TEST_F(ErrorTest, WarningsGoOutOnlyWithSendWarning) {
  Capture cap;
  SessionState dbc{};
  dbc.ops = &cap_ops;
  dbc.user_data = &cap;
  bool saved = send_warning;
  zp_notice(NAME_TOO_LONG, 10);
  send_warning = false;
  send_err_info(&dbc);
  EXPECT_TRUE(cap.out.empty());
  send_warning = true;
  send_err_info(&dbc);
  EXPECT_EQ(reply_text(cap.out, 'W'), "[E19077] 名字超长(超过10字节)");
  send_warning = saved;
}

}  // namespace
