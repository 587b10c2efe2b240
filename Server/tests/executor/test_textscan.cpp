// The scans of tables in files: TextScan over delimited text (rows cut at
// delimiters of any length, fields converted by str2var, rows that do not
// convert skipped, the external-table directory, missing files, the log
// readers' check) and HeapScan over heap-record files (records back in
// order, damaged ends, the file lock id), and their parallel run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "charset/charset.h"
#include "ej_recorder.h"
#include "executor/expr_build.h"
#include "executor/heapscan.h"
#include "executor/textscan.h"
#include "executor/vtab_rows.h"
#include "executor/workspace.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "op_env.h"
#include "storage/srow.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace textscan_test {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The text of a value cell of a column type: integers in decimal, texts as
// they are, NULL as "NULL".
std::string show(const ZPVar &v, int tid) {
  // A text cell that holds the word NULL gives the same string as a null cell, so the expected
  // rows cannot tell the two apart.
  if (var_is_null(&v)) return "NULL";
  const char *p = var_data(&v);
  // Types without a case of their own come out as their raw stored bytes, which is why the BIGINT,
  // decimal and bit string expectations below are byte strings with embedded zeros. A time prints
  // as its stored integer: 10:00:00 is 10 * 3600 * 1000 = 36000000 milliseconds.
  switch (tid) {
    case TID_I1: return std::to_string(static_cast<int>(*reinterpret_cast<const int8_t *>(p)));
    case TID_I2: return std::to_string(*reinterpret_cast<const int16_t *>(p));
    case TID_I4:
    case TID_TIME: return std::to_string(*reinterpret_cast<const int32_t *>(p));
    case TID_BOOL: return p[0] ? "true" : "false";
    default: return std::string(p, v.len);
  }
}

// Fixture that gives each test its own directory under /tmp and its own memory context. It also
// swaps process and thread state (work_dir, vtab_upper, the session character set, the workspace
// counter), which TearDown puts back so that one test does not influence the next.
class FileScans : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_charsets();
    op_env::types_once();
    static std::once_flag once;
    // The flag is static, so the built-in methods are registered once per process, while the rest
    // of SetUp runs for every test.
    std::call_once(once, [] { init_buildin_mthds(); });
    ctx_ = create_link_mem(curr_mem(), false);
    ws_saved_ = ws_counter();
    // drain and the tests size their workspaces by this counter, so each test starts counting from
    // zero.
    set_ws_counter(0);
    char tmpl[] = "/tmp/textscan.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    fs::create_directory(home_ + "/EXTTABLES");
    std::snprintf(saved_wd_, sizeof saved_wd_, "%s", work_dir);
    // With work_dir moved here, home_/EXTTABLES becomes the directory from which the scans accept
    // external files. The old value must be saved before this line overwrites it.
    std::snprintf(work_dir, sizeof work_dir, "%s", home_.c_str());
    saved_upper_ = vtab_upper;
    saved_cset_ = curr_thd()->sess_cset;
    // Expected texts are written in UTF-8; the GBK test depends on this setting to have a
    // conversion to do.
    curr_thd()->sess_cset = &zp_charset_utf8_general_ci;
  }
  void TearDown() override {
    curr_thd()->sess_cset = saved_cset_;
    vtab_upper = saved_upper_;
    std::snprintf(work_dir, sizeof work_dir, "%s", saved_wd_);
    set_ws_counter(ws_saved_);
    // Tables, expressions and scan operators of a test are all allocated from this context, so
    // nothing built through mc() may be used after this point.
    destroy_mem_ctx(&ctx_->head);
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the test.
    fs::remove_all(home_, ec);
  }
  MemCtx *mc() { return &ctx_->head; }

  std::string put_file(const std::string &name, const std::string &bytes) {
    const std::string p = home_ + "/EXTTABLES/" + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a scan opens it. An existing file of that name is truncated, which lets the case
    // loops reuse one name. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // An external text table of the given column types over a file of
  // EXTTABLES.
  LogTable *table(const std::vector<TypeID> &types, const std::string &path, const char *row_sep = "\n",
                  const char *col_sep = "|", std::vector<int32_t> scales = {}) {
    // The memory is zeroed, so whatever is not set below stays zero or null, including is_sys and
    // file_cset, which single tests set afterwards.
    auto *t = static_cast<LogTable *>(mc_alloc0(mc(), sizeof(LogTable)));
    t->table_type = TAB_LOG;
    t->temp_type = 1;
    t->name = const_cast<char *>("T");
    t->field_num = static_cast<int32_t>(types.size());
    t->fields = static_cast<Field *>(mc_alloc0(mc(), sizeof(Field) * types.size()));
    for (size_t i = 0; i < types.size(); i++) {
      t->fields[i].type = sys_dtypes[types[i]];
      // Columns beyond the end of scales get -1: with two types and an empty list both are -1,
      // with {-1, 0} the second has scale 0.
      t->fields[i].scale = i < scales.size() ? scales[i] : -1;
    }
    // Tests that drain a HeapScan change this to 1 first.
    t->file_kind = 2;
    t->file_path = mc_strdup(mc(), path.c_str());
    // Unlike the path, the delimiters are kept as pointers and not copied, so the strings passed
    // in must outlive the table. Their lengths come from strlen, so a delimiter cannot contain a
    // zero byte.
    t->row_sep = row_sep;
    t->row_sep_len = static_cast<int32_t>(std::strlen(row_sep));
    t->col_sep = col_sep;
    t->col_sep_len = static_cast<int32_t>(std::strlen(col_sep));
    return t;
  }

  template <class Op>
  Op *scan(LogTable *t, Eval *filter = nullptr) {
    // One target per column, in column order, which lets drain pick the type of value i from field
    // i. The array has one entry more than there are columns, and that last one stays null.
    Eval **tg = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * (t->field_num + 1)));
    for (int i = 0; i < t->field_num; i++) tg[i] = make_field_val(mc(), t, i, 0, 0);
    return new (mc_alloc0(mc(), sizeof(Op))) Op(mc(), t, tg, t->field_num, filter, 1, 1);
  }

  // Every row of a scan, as texts by the table's column types.
  template <class Op>
  Rows drain(Op *op, LogTable *t) {
    // The operator was built when the argument was evaluated, so the counter is read after its
    // construction. Keep this order: the scan first, then the workspace.
    char *ws = ws_alloc(mc(), ws_counter());
    op->init(ws);
    Rows out;
    // When begin answers false no row is fetched, but stop and clean still run. A ZPEx leaves
    // drain at once, and tests that expect a refusal catch it themselves.
    if (op->begin(ws)) {
      while (op->next(ws)) {
        std::vector<std::string> r;
        // The values are turned into strings before next runs again, so the collected rows do not
        // point into the workspace.
        for (int i = 0; i < op->target_num; i++)
          r.push_back(show(op_values(op, ws)[i], t->fields[i].type->type_id));
        out.push_back(r);
      }
    }
    op->stop(ws);
    op->clean(ws);
    return out;
  }

  Rows text_rows(LogTable *t) { return drain(scan<TextScan>(t), t); }

  std::string home_;
  LinkMem *ctx_ = nullptr;
  int32_t ws_saved_ = 0;
  char saved_wd_[START_PATH_MAX];
  VtabUpper saved_upper_{};
  const CharSet *saved_cset_ = nullptr;
};

// ---- text rows ------------------------------------------------------------------

TEST_F(FileScans, RowsAndFieldsAreCutAtTheirDelimiters) {
  const std::vector<TypeID> two = {TID_CHAR, TID_CHAR}, three = {TID_CHAR, TID_CHAR, TID_CHAR};
  // In "1|aaab2|xaab" the third a breaks a match of "aa"; the match must keep its last a and go
  // on, so b completes the delimiter and the first row is "1|a". Missing fields read as NULL and
  // surplus ones are dropped. A row without a field delimiter is a valid value only in a
  // one-column table, where an empty row reads as NULL.
  struct Case {
    const char *what;
    std::string bytes;
    const char *row_sep;
    std::vector<TypeID> types;
    Rows want;
  } cases[] = {
      // A failed partial match falls back without losing the overlap.
      {"delimiter aab", "1|aaab2|xaab", "aab", two, {{"1", "a"}, {"2", "x"}}},
      {"byte-order mark", "\xEF\xBB\xBF" "1|a\n2|b\n", "\n", two, {{"1", "a"}, {"2", "b"}}},
      {"last line without delimiter", "1|a\n2|b", "\n", two, {{"1", "a"}}},
      {"fewer, more and empty fields", "a|b\na|b|c|d\na||c\n", "\n", three,
       {{"a", "b", "NULL"}, {"a", "b", "c"}, {"a", "NULL", "c"}}},
      // A row without a field delimiter is skipped, the rows after it read.
      {"row without field delimiter", "1|a\n\nplain\n2|b\n", "\n", two, {{"1", "a"}, {"2", "b"}}},
      {"one-column table", "alpha\n\nbeta|x\n", "\n", {TID_CHAR}, {{"alpha"}, {"NULL"}, {"beta"}}},
      {"delimiter of 40 bytes", "1|a" + std::string(39, '#') + "$2|b" + std::string(39, '#') + "$",
       "#######################################$", two, {{"1", "a"}, {"2", "b"}}},
      {"empty file", "", "\n", two, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogTable *t = table(c.types, put_file("f.txt", c.bytes), c.row_sep);
    EXPECT_EQ(text_rows(t), c.want);
  }
}

// Worked entry: for "abab" and m = 3 the prefix "aba" has the border "a", so the shift is 3 - 1 =
// 2. Entry 0 is 0, as nothing has matched yet.
TEST_F(FileScans, DelimiterShiftTable) {
  // Entry m is m minus the longest proper border of the first m bytes.
  struct Case {
    const char *d;
    std::vector<int32_t> want;
  } cases[] = {
      {"aab", {0, 1, 1}},
      {"abab", {0, 1, 2, 2}},
      {"aaaa", {0, 1, 1, 1}},
      {"abcab", {0, 1, 2, 3, 3}},
  };
  for (const Case &c : cases) {
    std::vector<int32_t> got(c.want.size());
    // The size of want is passed as the delimiter length, so each list needs exactly one entry per
    // delimiter byte.
    text_delim_shifts(c.d, static_cast<int>(c.want.size()), got.data());
    EXPECT_EQ(got, c.want) << c.d;
  }
}

TEST_F(FileScans, RowsWhoseFieldsDoNotConvertAreSkipped) {
  // In each case the first row must fail and the second must survive, which shows that the scan
  // goes on after a failure. An empty field is not a failure: "2|" gives a NULL decimal. The
  // BIGINT case has twenty digits, more than 64 bits can hold.
  struct Case {
    TypeID type;
    int32_t scale;
    std::string bytes;
    Rows want;
  } cases[] = {
      {TID_TIME, 0, "1|25:00:00\n2|10:00:00\n", {{"2", "36000000"}}},
      {TID_NUM, -1, "1|abc\n2|\n", {{"2", "NULL"}}},
      {TID_BIT, -1, "1|102\n2|101\n", {{"2", std::string("\0\0\0\3\5", 5)}}},
      {TID_I8, -1, "1|99999999999999999999\n2|7\n", {{"2", std::string("\7\0\0\0\0\0\0\0", 8)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    LogTable *t = table({TID_I4, c.type}, put_file("f.txt", c.bytes), "\n", "|", {-1, c.scale});
    EXPECT_EQ(text_rows(t), c.want);
    EXPECT_EQ(curr_thd()->err_no, 0) << "a skipped row leaves no error behind";
  }
}

TEST_F(FileScans, FilterPicksRowsAndAFailingTargetStopsTheScan) {
  LogTable *t = table({TID_I4, TID_CHAR}, put_file("f.txt", "1|a\n2|b\n3|c\n"));
  Operator *eq = get_operator("=", sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
  ASSERT_NE(eq, nullptr);
  ZPVar two{};
  int32_t v = 2;
  var_set_bytes(&two, &v, 4);
  // The condition is column 0 = 2, so of the ids 1, 2 and 3 only the second row passes.
  Eval *cond = make_oper_node(mc(), eq, make_field_val(mc(), t, 0, 0, 0), make_const_node(mc(), &two, TID_I4), nullptr);
  EXPECT_EQ(drain(scan<TextScan>(t, cond), t), (Rows{{"2", "b"}}));
  // The column record is not left as the thread's current values.
  EXPECT_EQ(curr_thd()->cur_values, nullptr);
}

// ---- str2var --------------------------------------------------------------------

TEST_F(FileScans, Str2VarConvertsByColumnType) {
  // Narrow integers wrap: 300 - 256 = 44 and 70000 - 65536 = 4464, while an INTEGER stops at
  // 2147483647. Trailing blanks are cut from CHAR, but a text of blanks keeps one. A bit string is
  // stored as a four-byte digit count, high byte first, then the bits aligned right: 111100001 has
  // 9 digits and the value 0x01E1.
  struct Case {
    TypeID type;
    int32_t mod;
    std::string text;
    std::string want;  // show() of the result
  } cases[] = {
      {TID_BOOL, -1, "t", "true"},
      {TID_BOOL, -1, "TRUE", "true"},
      {TID_BOOL, -1, "True", "true"},
      {TID_BOOL, -1, "yes", "false"},
      {TID_BOOL, -1, "", "NULL"},
      {TID_I1, -1, "300", "44"},
      {TID_I2, -1, "70000", "4464"},
      {TID_I4, -1, "12abc", "12"},
      {TID_I4, -1, "x", "0"},
      {TID_I4, -1, "99999999999", "2147483647"},
      {TID_CHAR, -1, "ab  ", "ab"},
      {TID_CHAR, -1, "   ", " "},
      {TID_BIN, -1, "xy", "xy"},
      {TID_BIT, -1, "101", std::string("\0\0\0\3\5", 5)},
      {TID_BIT, -1, "111100001", std::string("\0\0\0\x09\x01\xE1", 6)},
      {TID_I8, -1, "-42", std::string("\xD6\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
      {TID_NUM, -1, "0", std::string("\0\0", 2)},
      {TID_NUM, -1, "-0", std::string("\0\0", 2)},
      {TID_NUM, dec_word(5, 2), "-1.5", std::string("\x82\x96", 2)},
      {TID_GUID, -1, "abc", "NULL"},
  };
  for (const Case &c : cases) {
    // The byte after the end pointer is a "!" and not a zero, so a conversion that reads past its
    // end shows up: "101!" would no longer be a valid bit string.
    std::string buf = c.text + "!";
    ZPVar out{};
    str2var(c.type, c.mod, buf.data(), buf.data() + c.text.size(), nullptr, &out, nullptr);
    EXPECT_EQ(show(out, c.type), c.want) << c.type << " '" << c.text << "'";
    var_free(&out);
  }
}

TEST_F(FileScans, Str2VarRefusals) {
  // The strictness depends on the type: "abc" is refused for BIGINT, whereas INTEGER takes "x" as
  // 0 in the test above. A decimal of precision 3 has no room for the five digits of 12345.
  struct Case {
    TypeID type;
    int32_t mod;
    const char *text;
    int err;
  } cases[] = {
      {TID_BIT, -1, "102", ERR_BIT_STR},
      {TID_I8, -1, "abc", ERR_DATA_LEN},
      {TID_NUM, -1, "abc", ERR_DATA_LEN},
      {TID_NUM, dec_word(3, 0), "12345", ERR_DATA_LEN},
      {TID_TIME, 0, "25:00:00", ERR_TIME_CONST},
  };
  for (const Case &c : cases) {
    std::string buf = c.text;
    ZPVar out{};
    // Stays 0 when nothing is thrown, so a text that is wrongly accepted fails the comparison too.
    int got = 0;
    try {
      str2var(c.type, c.mod, buf.data(), buf.data() + buf.size(), nullptr, &out, nullptr);
    } catch (const ZPEx &x) {
      got = x.number;
    }
    EXPECT_EQ(got, c.err) << c.type << " '" << c.text << "'";
    var_free(&out);
    // A raised error stays recorded in the thread, so it is cleared by hand before the next case.
    // TextScan does this itself for the rows it skips.
    curr_thd()->err_level = curr_thd()->err_no = curr_thd()->err_code = 0;
  }
}

TEST_F(FileScans, TextOfAGbkFileIsConvertedForAUtf8Session) {
  // "中文" in GBK, read by a UTF-8 session.
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  LogTable *t = table({TID_I4, TID_CHAR}, put_file("g.txt", "1|" + gbk + "\n"));
  // Without a file character set the bytes are not marked as GBK. Here two characters of two bytes
  // each become two of three bytes each.
  t->file_cset = &zp_charset_gbk_chinese_ci;
  EXPECT_EQ(text_rows(t), (Rows{{"1", "\xE4\xB8\xAD\xE6\x96\x87"}}));
}

// ---- files ----------------------------------------------------------------------

TEST_F(FileScans, ExternalFilesOpenOnlyInsideTheirDirectory) {
  const std::string outside = home_ + "/secret.txt";
  // The file holds a valid row, so a refusal can only come from where it lies, not from its
  // content.
  std::ofstream(outside) << "1|x\n";
  ASSERT_EQ(symlink(outside.c_str(), (home_ + "/EXTTABLES/link.txt").c_str()), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none exists here; a scan
  // that opened it that way would hang the test.
  ASSERT_EQ(mkfifo((home_ + "/EXTTABLES/fifo").c_str(), 0600), 0);
  for (const std::string &p : {home_ + "/EXTTABLES/none.txt", home_ + "/EXTTABLES/link.txt",
                               home_ + "/EXTTABLES/fifo", home_ + "/EXTTABLES", outside,
                               home_ + "/EXTTABLES/../secret.txt"}) {
    LogTable *t = table({TID_I4, TID_CHAR}, p);
    int got = 0;
    try {
      text_rows(t);
    } catch (const ZPEx &x) {
      got = x.number;
    }
    EXPECT_EQ(got, ERR_OPEN_FILE) << p;
    // The same table and path now go through HeapScan, which has to refuse each of them with the
    // same error.
    t->file_kind = 1;
    got = 0;
    try {
      drain(scan<HeapScan>(t), t);
    } catch (const ZPEx &x) {
      got = x.number;
    }
    EXPECT_EQ(got, ERR_OPEN_FILE) << p;
  }
  curr_thd()->err_level = curr_thd()->err_no = curr_thd()->err_code = 0;
}

TEST_F(FileScans, LogTablesNeedAnAdministratorAndMayNotBeWrittenYet) {
  // The file does not exist. For an external table that is ERR_OPEN_FILE, but a system log that
  // has not been written yet reads as empty once the reader check passes.
  LogTable *t = table({TID_I4, TID_CHAR}, home_ + "/ZPLOG/NONE.LOG");
  t->is_sys = true;
  int got = 0;
  try {
    text_rows(t);
  } catch (const ZPEx &x) {
    got = x.number;
  }
  EXPECT_EQ(got, ERR_NO_AUTH) << "no reader check installed: nobody reads";
  curr_thd()->err_level = curr_thd()->err_no = curr_thd()->err_code = 0;
  // A static can be used by the lambda without a capture. The separate assignment resets it when
  // the test is repeated in one process.
  static int checks = 0;
  checks = 0;
  vtab_upper.check_admin = [] { checks++; };
  EXPECT_EQ(text_rows(t), Rows{});
  EXPECT_EQ(checks, 1);
  // The twins' local rows go through the same reader.
  t->file_path = mc_strdup(mc(), put_file("log.txt", "1|a\n2|b\n").c_str());
  XVector<SRow *> rows;
  make_text_rows(mc(), t, rows);
  EXPECT_EQ(rows.count, 2);
  // Two rows were read but the count rose by only one: the check runs once per read, not once per
  // row.
  EXPECT_EQ(checks, 2);
}

// ---- heap-record files ----------------------------------------------------------

// The frame of one record: length, the row image of an INTEGER and a text
// (null for NULL), length.
std::string frame(int32_t n, const char *s) {
  // The zeroed cells start as NULL, so a null s simply leaves the second one untouched.
  ZPVar v[2] = {};
  var_set_bytes(&v[0], &n, 4);
  if (s != nullptr) var_set_bytes(&v[1], s, static_cast<uint32_t>(std::strlen(s)));
  int len = 0;
  SRow *r = make_srow(v, 2, len);
  // The length takes two bytes in host order and counts the image alone, not the two length fields
  // around it.
  const auto l = static_cast<uint16_t>(len);
  std::string out(reinterpret_cast<const char *>(&l), 2);
  out.append(reinterpret_cast<const char *>(r), static_cast<size_t>(len));
  out.append(reinterpret_cast<const char *>(&l), 2);
  mc_free(r);
  var_free(&v[0]);
  var_free(&v[1]);
  return out;
}

TEST_F(FileScans, HeapScanReadsRecordsUpToTheDataEnd) {
  const std::string recs = frame(1, "one") + frame(2, nullptr) + frame(3, "a longer text than eight bytes");
  const Rows all = {{"1", "one"}, {"2", "NULL"}, {"3", "a longer text than eight bytes"}};
  std::string bad_tail = frame(4, "four");
  // Flips one bit in the trailing length only. On a little-endian host this is its high byte, so
  // the two lengths differ by 256.
  bad_tail[bad_tail.size() - 1] ^= 1;
  // An image whose second value starts beyond its data (byte 4 of a narrow
  // image of two values is the offset slot of value 1).
  std::string bad_slot = frame(4, "four");
  // The 2 steps over the leading length, so byte 6 of the frame changes. An offset of 127 lies far
  // beyond this short image.
  bad_slot[2 + 4] = static_cast<char>(0x7F);
  // A damaged record ends the scan instead of being skipped as in TextScan: the intact record 5
  // after the bad offset or the zero length is not returned. The records before the damage are
  // still delivered.
  struct Case {
    const char *what;
    std::string bytes;
    Rows want;
  } cases[] = {
      {"every record", recs, all},
      {"a cut last record", recs + frame(4, "four").substr(0, 7), all},
      {"a trailing length that differs", recs + bad_tail, all},
      {"offsets beyond the record", recs + bad_slot + frame(5, "five"), all},
      {"a zero length ends the data", recs + std::string(2, '\0') + frame(5, "five"), all},
      {"first length 0", std::string(2, '\0') + recs, {}},
      {"empty file", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogTable *t = table({TID_I4, TID_CHAR}, put_file("r.dat", c.bytes));
    t->file_kind = 1;
    EXPECT_EQ(drain(scan<HeapScan>(t), t), c.want);
  }
  // begin answers true even when no record follows.
  LogTable *t = table({TID_I4, TID_CHAR}, put_file("z.dat", std::string(2, '\0')));
  t->file_kind = 1;
  // The calls are made by hand because drain returns an empty result both when begin answers false
  // and when the first next does.
  HeapScan *op = scan<HeapScan>(t);
  char *ws = ws_alloc(mc(), ws_counter());
  op->init(ws);
  EXPECT_TRUE(op->begin(ws));
  EXPECT_FALSE(op->next(ws));
  op->stop(ws);
  op->clean(ws);
}

// Letter case does not change the id. The hash sits below a fixed prefix, so an empty path gives
// the prefix alone.
TEST_F(FileScans, FileLockIds) {
  EXPECT_EQ(file_lock_id("/a/B.dat"), file_lock_id("/a/b.dat"));
  EXPECT_NE(file_lock_id("/a/b.dat"), file_lock_id("/a/c.dat"));
  EXPECT_EQ(file_lock_id(""), 0x9000000000000000ULL);
  // h = (('A' * 37) ^ 'B') = 2405 ^ 66 = 2343.
  EXPECT_EQ(file_lock_id("ab"), 0x9000000000000000ULL | 2343u);
}

// ---- parallel run -----------------------------------------------------------------

TEST_F(FileScans, ParallelRunCreatesOneLocalWorker) {
  LogTable *t = table({TID_I4, TID_CHAR}, put_file("f.txt", "1|a\n"));
  TextScan *ts = scan<TextScan>(t);
  HeapScan *hs = scan<HeapScan>(t);
  char *ws = ws_alloc(mc(), ws_counter());
  // The recorder has to exist before run is called, since the checks read the creation calls from
  // it. No row is scanned in this test.
  ej_mock::EjRecorder rec;
  XVector<EjeNode> start, producers;
  PE pes[2] = {{1, 0}, {1, 1}};
  // Two PEs are offered, but each run reports one worker.
  EXPECT_EQ(ts->run(ws, 7, 2, pes, 9, PE{1, 0}, 1, 0, nullptr, start, &producers), 1);
  EXPECT_EQ(hs->run(ws, 7, 2, pes, 9, PE{1, 0}, 1, 0, nullptr, start, &producers), 1);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].call, "rfc_cre_textscan_ej");
  EXPECT_EQ(rec.calls[0].ptr("table"), t);
  EXPECT_EQ(rec.calls[0].ptr("sess_cset"), curr_thd()->sess_cset);
  EXPECT_EQ(rec.calls[1].call, "rfc_cre_heapscan_ej");
  // Both runs append to the same two lists, one node each.
  EXPECT_EQ(start.count, 2);
  EXPECT_EQ(producers.count, 2);
}

}  // namespace textscan_test
