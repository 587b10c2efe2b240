// Stream rows into records: the text form over (INT, VARCHAR, INT) with
// ',' (fields, empty and NULL words, a bad number, a count mismatch in
// each error mode, a dropped column), and the binary form (the flag
// header's NULL and long-length bits, a length past the row or above the
// large-object limit). The row bytes are as received afterwards.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../sql/ddl_fixture.h"
#include "frame/sysvars.h"
#include "services/stream_record.h"
#include "storage/record.h"
#include "zp_raised.h"

namespace stream_record_test {

using zp_test::raised;

class StreamRecord : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    saved_mode_ = stream_import_error;
    ddl("CREATE TABLE sr_t (a INTEGER, b VARCHAR(20), c INTEGER)");
    b_ = begin();
    t_ = open("SR_T");
    rec_ = make_record(curr_mem(), t_->field_num);
  }
  void TearDown() override {
    stream_import_error = saved_mode_;
    commit(b_);
    DdlTables::TearDown();
  }
  // Runs text2record over a copy of row (a spare byte behind it); the
  // result, and in err the error number (0 none). The copy must come back
  // unchanged.
  bool run(const std::string &row, char sep, int &err) {
    std::vector<char> buf(row.begin(), row.end());
    buf.push_back('\x7f');
    bool ok = false;
    err = raised([&] { ok = text2record(t_, buf.data(), static_cast<int>(row.size()), sep, rec_); });
    EXPECT_EQ(std::string(buf.data(), row.size()), row);
    EXPECT_EQ(buf.back(), '\x7f');
    return ok;
  }
  bool null_at(int i) { return var_is_null(&rec_->cols[i]); }
  int32_t int_at(int i) {
    int32_t v = 0;
    std::memcpy(&v, var_data(&rec_->cols[i]), 4);
    return v;
  }
  std::string text_at(int i) { return std::string(var_data(&rec_->cols[i]), rec_->cols[i].len); }

  TransCtl *b_ = nullptr;
  Table *t_ = nullptr;
  Record *rec_ = nullptr;
  int saved_mode_ = 0;
};

TEST_F(StreamRecord, TextFields) {
  int err = 0;
  ASSERT_TRUE(run("1,a,2,", ',', err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(int_at(0), 1);
  EXPECT_EQ(text_at(1), "a");
  EXPECT_EQ(int_at(2), 2);

  ASSERT_TRUE(run("1,,2,", ',', err));
  EXPECT_EQ(int_at(0), 1);
  EXPECT_TRUE(null_at(1));
  EXPECT_EQ(int_at(2), 2);

  // The NULL word in any case is NULL; a longer word is a value.
  ASSERT_TRUE(run("null,NULL,Null,", ',', err));
  EXPECT_TRUE(null_at(0) && null_at(1) && null_at(2));
  ASSERT_TRUE(run("3,NULLX,4,", ',', err));
  EXPECT_EQ(text_at(1), "NULLX");

  // The cells of a former row are emptied first.
  ASSERT_TRUE(run("7,xyz,8,", ',', err));
  ASSERT_TRUE(run(",,,", ',', err) || err == 0);
  EXPECT_TRUE(null_at(0) && null_at(1) && null_at(2));

  // A field the type cannot take raises the type's error.
  run("NULLX,a,2,", ',', err);
  EXPECT_EQ(err, ERR_DATA_FORMAT);
}

TEST_F(StreamRecord, TextCountMismatchByErrorMode) {
  // Too few fields, too many, and a last field without its separator.
  for (const char *row : {"1,a,", "1,a,2,3,", "1,a,2"}) {
    SCOPED_TRACE(row);
    int err = 0;
    stream_import_error = 0;
    EXPECT_FALSE(run(row, ',', err));
    EXPECT_EQ(err, ERR_STREAM_FORMAT);
    stream_import_error = 2;
    EXPECT_FALSE(run(row, ',', err));
    EXPECT_EQ(err, 0);
  }
  // Mode 1 traces the row.
  stream_import_error = 1;
  int err = 0;
  EXPECT_FALSE(run("1,a,", ',', err));
  EXPECT_EQ(err, 0);
  std::ifstream in("ZPLOG/TRACE.LOG", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("error data: 1,a,"), std::string::npos);
}

TEST_F(StreamRecord, DroppedColumnTakesNoField) {
  t_->fields[1].deleted = true;
  int err = 0;
  EXPECT_TRUE(run("5,6,", ',', err));
  EXPECT_EQ(int_at(0), 5);
  EXPECT_TRUE(null_at(1));
  EXPECT_EQ(int_at(2), 6);
  stream_import_error = 0;
  EXPECT_FALSE(run("5,6,7,", ',', err));
  EXPECT_EQ(err, ERR_STREAM_FORMAT);
  // Binary: two input columns, one flag byte.
  std::string row("\x00\x00\x01" "9\x00\x01" "8", 7);
  EXPECT_TRUE(run(row, 0, err));
  EXPECT_EQ(int_at(0), 9);
  EXPECT_EQ(int_at(2), 8);
  t_->fields[1].deleted = false;
}

std::string be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
                     static_cast<char>(v & 0xff)};
}

TEST_F(StreamRecord, BinaryFlags) {
  int err = 0;
  // 0x01: A NULL, B with a 2-byte length, C with a 2-byte length.
  std::string r1 = std::string("\x01", 1) + be16(2) + "hi" + be16(2) + "42";
  ASSERT_TRUE(run(r1, 0, err)) << err;
  EXPECT_TRUE(null_at(0));
  EXPECT_EQ(text_at(1), "hi");
  EXPECT_EQ(int_at(2), 42);
  // 0x02: A with a 4-byte length, B with a 2-byte one; C NULL by flag.
  std::string r2 = std::string("\x12", 1) + be32(1) + "7" + be16(3) + "abc";
  ASSERT_TRUE(run(r2, 0, err)) << err;
  EXPECT_EQ(int_at(0), 7);
  EXPECT_EQ(text_at(1), "abc");
  EXPECT_TRUE(null_at(2));
  // Length 0 and the NULL word give NULL.
  std::string r3 = std::string("\x00", 1) + be16(0) + be16(4) + "nULl" + be16(1) + "3";
  ASSERT_TRUE(run(r3, 0, err)) << err;
  EXPECT_TRUE(null_at(0) && null_at(1));
  EXPECT_EQ(int_at(2), 3);
}

TEST_F(StreamRecord, BinaryLengthPastTheRow) {
  stream_import_error = 2;  // not a count mismatch: raised in every mode
  int err = 0;
  const std::vector<std::string> bad = {
      std::string(""),                                               // no flag header
      std::string("\x10", 1) + be16(2) + "12" + be16(3) + "ab",      // B runs past the end
      std::string("\x10", 1) + be16(2) + "12" + std::string("\x00", 1),  // B's length cut
      std::string("\x12", 1) + be32(0x7fffffff) + "7",               // above the limit
      std::string("\x12", 1) + be32(0xffffffffu) + "7",              // negative as i32
  };
  for (const std::string &row : bad) {
    EXPECT_FALSE(run(row, 0, err));
    EXPECT_EQ(err, ERR_STREAM_FORMAT);
  }
}

}  // namespace stream_record_test
