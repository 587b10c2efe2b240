// Typed field access: the setters' cells (inline, owned buffer, NULL and the
// assigned mark, large-object descriptors, character-set conversion), the
// errors of unknown columns, and the row-write stand-in's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "test_cscan_fixture.h"
#include "catalog/systab_rows.h"
#include "parser/keywords.h"
#include "storage/srow.h"
#include "types/string/lob_desc.h"

namespace cscan_fields_test {

using cscan_test::CataEnv;

using cscan_test::error_of;
using cscan_test::Raised;

// Cases take a system table and a record of NULL cells from the fixture, write columns by name,
// and then read the raw ZPVar at the index cata_col_no gives, so the storage form is checked along
// with the value. The row-write case passes such records on to insert, delete and update inside
// one transaction. Cases that switch a session character set put it back themselves, while
// g_cata_caps is left to TearDown. The SysKeywords test runs outside the fixture and compares
// generated rows with the keyword array in a memory context of its own.
class CScanFields : public CataEnv {};

// A bit of flags2, independent of nullness: a setter given NULL sets it too.
constexpr uint8_t kAssigned = 0x02;

TEST_F(CScanFields, TextAndBinarySettersInlineUpTo8BytesElseOwnedBuffer) {
  Table *t = tab("SYS_USERS");
  Record *r = record(t);
  const int name = cata_col_no(t, "USER_NAME");
  struct Case {
    const char *text;
    bool null;
    bool by_ptr;
  } cases[] = {{"", false, false}, {nullptr, true, false}, {"12345678", false, false}, {"123456789", false, true}};
  // All cases write the same cell, so each call must also replace the state the previous one left.
  // "12345678" has to turn a NULL cell back into an inline value, and the ninth byte of
  // "123456789" moves the text out of line.
  for (const Case &c : cases) {
    set_field_str(r, t, "USER_NAME", c.text);
    const ZPVar &v = r->cols[name];
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(var_is_null(&v), c.null);
    EXPECT_EQ(v.flags2 & kAssigned, kAssigned);
    EXPECT_EQ((v.flags & VAR_BYPTR) != 0, c.by_ptr);
    // c.text is a null pointer here, which strlen below must not receive.
    if (c.null) continue;
    EXPECT_EQ(v.len, std::strlen(c.text));
    EXPECT_EQ(std::string(var_data(&v), v.len), c.text);
    if (c.by_ptr) {
      // Nine text bytes plus the terminating zero make 10; len leaves the zero out. The data
      // pointer must equal buf, which shows that the cell reads its own copy and not the caller's
      // literal.
      EXPECT_EQ(v.cap, 10u);
      EXPECT_EQ(v.val.ptr, v.buf);
      EXPECT_EQ(v.buf[9], 0);
    }
  }
  // Binary data: a length of 0 or a null pointer is NULL, also when the
  // other argument is given.
  const int pw = cata_col_no(t, "PASSWORD");
  // The zero in the middle shows that the length comes from the argument: a copy that stopped at a
  // terminator would keep one byte of three.
  const char bytes[3] = {1, 0, 2};
  set_field_data(r, t, "PASSWORD", bytes, 3);
  EXPECT_EQ(std::string(var_data(&r->cols[pw]), r->cols[pw].len), std::string(bytes, 3));
  for (auto set : {std::function<void()>([&] { set_field_data(r, t, "PASSWORD", bytes, 0); }),
                   std::function<void()>([&] { set_field_data(r, t, "PASSWORD", bytes, -1); }),
                   std::function<void()>([&] { set_field_data(r, t, "PASSWORD", nullptr, 3); })}) {
    set();
    EXPECT_TRUE(var_is_null(&r->cols[pw]));
    EXPECT_EQ(r->cols[pw].flags2 & kAssigned, kAssigned);
  }
  // Only the first byte of the string is stored, whatever follows it.
  set_field_char(r, t, "USER_NAME", "xyz");
  EXPECT_EQ(r->cols[name].len, 1u);
  EXPECT_EQ(r->cols[name].val.bytes[0], 'x');
  set_field_char(r, t, "USER_NAME", nullptr);
  EXPECT_TRUE(var_is_null(&r->cols[name]));
}

TEST_F(CScanFields, NumericSettersStoreTheirWidthInline) {
  Table *t = tab("SYS_USERS");
  Record *r = record(t);
  struct Case {
    const char *col;
    std::function<void()> set;
    uint32_t len;
    int64_t bits;  // the inline bytes as a little-endian integer
  } cases[] = {
      {"ZLS_CIDS", [&] { set_field_i8(r, t, "ZLS_CIDS", -2LL); }, 8, -2},
      {"USER_ID", [&] { set_field_i4(r, t, "USER_ID", 70000); }, 4, 70000},
      {"ZLS_PID", [&] { set_field_oid(r, t, "ZLS_PID", 1048576); }, 4, 1048576},
      {"PRIORITY", [&] { set_field_i2(r, t, "PRIORITY", -3); }, 2, 0xFFFD},
      {"IS_ROLE", [&] { set_field_bool(r, t, "IS_ROLE", 1); }, 1, 1},
      {"LOCKED", [&] { set_field_i1(r, t, "LOCKED", -1); }, 1, 0xFF},
      {"IO_QUOTA", [&] { set_field_r4(r, t, "IO_QUOTA", 1.5f); }, 4, 0x3FC00000},
      {"ZLS_CIDS", [&] { set_field_r8(r, t, "ZLS_CIDS", -2.0); }, 8, static_cast<int64_t>(0xC000000000000000ull)},
  };
  // ZLS_CIDS appears twice, since the setter called decides the bytes: -2 is stored once as an
  // integer and once as a double.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.col);
    c.set();
    const ZPVar &v = r->cols[cata_col_no(t, c.col)];
    EXPECT_FALSE(var_is_null(&v));
    EXPECT_EQ(v.flags & VAR_BYPTR, 0);
    EXPECT_EQ(v.flags2 & kAssigned, kAssigned);
    EXPECT_EQ(v.len, c.len);
    // Starting from zero keeps the unused high bytes clear, so narrow negatives are not
    // sign-extended: -3 in two bytes reads back as 0xFFFD, while the eight-byte -2 stays -2.
    int64_t bits = 0;
    std::memcpy(&bits, v.val.bytes, c.len);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST_F(CScanFields, LargeObjectSettersMakeDescriptors) {
  Table *t = tab("SYS_VIEWS");
  Record *r = record(t);
  const int def = cata_col_no(t, "DEFINE");
  ASSERT_GE(def, 0);
  const char *text = "select 1 from dual";
  set_field_clob1(r, t, "DEFINE", text);
  const ZPVar &v = r->cols[def];
  // This is the cell's own length; the 18 bytes of the text are counted in the descriptor's len.
  EXPECT_EQ(v.len, 16u);
  EXPECT_EQ(v.flags, VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT);
  EXPECT_EQ(v.flags2, VAR2_OWNS_OBJ | kAssigned);
  const auto *b = static_cast<const Blob *>(v.val.ptr);
  EXPECT_EQ(blob_kind(b), 42u);
  EXPECT_EQ(b->len, std::strlen(text));
  // The text is not copied, so it must outlive the descriptor.
  EXPECT_EQ(b->ref.ptr, text);

  // The client's character set is GBK: the descriptor owns the UTF-8 text.
  Thd *thd = curr_thd();
  // set_field_clob converts from sess_cset, whereas set_field_dbstr depends on work_cset.
  const CharSet *saved = thd->sess_cset;
  thd->sess_cset = &zp_charset_gbk_chinese_ci;
  set_field_clob(r, t, "DEFINE", "\xc4\xe3\xba\xc3");  // two characters in GBK
  thd->sess_cset = saved;
  // Fetched again because the setter has replaced the cell's descriptor; the earlier pointer is
  // not to be used after that call.
  b = static_cast<const Blob *>(r->cols[def].val.ptr);
  EXPECT_EQ(blob_kind(b), 43u);
  EXPECT_EQ(std::string(b->ref.ptr, b->len), "\xe4\xbd\xa0\xe5\xa5\xbd");
  set_field_clob(r, t, "DEFINE", nullptr);
  EXPECT_TRUE(var_is_null(&r->cols[def]));
  EXPECT_EQ(r->cols[def].flags2 & kAssigned, kAssigned);
}

TEST_F(CScanFields, DatabaseTextIsConvertedToUtf8) {
  Table *t = tab("SYS_USERS");
  Record *r = record(t);
  Thd *thd = curr_thd();
  const CharSet *saved = thd->work_cset;
  thd->work_cset = &zp_charset_gbk_chinese_ci;
  set_field_dbstr(r, t, "USER_NAME", "\xc4\xe3\xba\xc3\xd3\xc3\xbb\xa7");  // four characters in GBK
  thd->work_cset = saved;
  const ZPVar &v = r->cols[cata_col_no(t, "USER_NAME")];
  EXPECT_EQ(std::string(var_data(&v), v.len), "\xe4\xbd\xa0\xe5\xa5\xbd\xe7\x94\xa8\xe6\x88\xb7");
  // The eight GBK bytes would have fitted inline, but they become 12 in UTF-8, so the converted
  // length decides and the buffer holds 12 + 1.
  EXPECT_EQ(v.cap, 13u);
}

TEST_F(CScanFields, UnknownColumnRaises308AndLeavesTheRecord) {
  Table *t = tab("SYS_USERS");
  Record *r = record(t);
  set_field_i4(r, t, "user_id", 5);  // other letter case while names fold
  EXPECT_EQ(r->cols[1].len, 4u);
  // A raw snapshot of the record header and its cells, taken after the valid write. It covers
  // flags, lengths and pointers, but not the contents of buffers the cells point to.
  std::string before(reinterpret_cast<const char *>(r), sizeof(Record) + sizeof(ZPVar) * t->field_num);
  for (bool caps : {true, false}) {
    // With folding off, "user_name" is unknown although USER_NAME exists, so the second pass fails
    // on letter case alone.
    g_cata_caps = caps;
    const char *name = caps ? "NO_SUCH_COLUMN" : "user_name";
    Raised e = error_of([&] { set_field_str(r, t, name, "x"); });
    EXPECT_EQ(e.number, 308) << name;
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.code, 5046);
    EXPECT_EQ(std::string(curr_thd()->err_msg), std::string("查找系统表SYS_USERS字段") + name + "失败");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r), before.size()), before);
  }
}

TEST_F(CScanFields, RowWritesRefuseWhatTheyCannotStore) {
  // The refused writes raise inside this transaction, and the later inserts must still succeed in
  // it.
  TransCtl *b = begin();
  // A virtual system table stores no rows.
  Table *vt = tab("SYS_KEYWORDS");
  Record *r = record(vt);
  EXPECT_EQ(error_of([&] { insert_table_row(vt, r, 0); }).number, 245);
  // A ROWID of another table's store.
  Table *users = tab("SYS_USERS");
  Record *u = record(users);
  set_field_i4(u, users, "DB_ID", 1);
  // A row position carries its store number, so this one names SYS_TABLES' store while the table
  // and record passed with it belong to SYS_USERS.
  ROWID foreign{make_row_pos(tab("SYS_TABLES")->gsto_no, 0, 0), 0};
  EXPECT_EQ(error_of([&] { delete_table_row(users, foreign, u, 0); }).number, 525);
  EXPECT_EQ(error_of([&] { update_table_row(users, foreign, u, u, false, 0); }).number, 525);
  // A large-object value goes to the row or to the column's LOB store; a
  // NULL one is fine too.
  Table *views = tab("SYS_VIEWS");
  Record *v = record(views);
  set_field_i4(v, views, "DB_ID", 1);
  set_field_clob1(v, views, "DEFINE", "select 1");
  EXPECT_EQ(row_pos_store(insert_table_row(views, v, 0).pos), views->gsto_no);
  set_field_clob1(v, views, "DEFINE", nullptr);
  // The record is reused with DB_ID still set; only DEFINE has changed to NULL.
  EXPECT_EQ(row_pos_store(insert_table_row(views, v, 0).pos), views->gsto_no);
  commit(b);
}

}  // namespace cscan_fields_test

namespace cscan_fields_test {

// SYS_KEYWORDS: one row per keyword-table entry, in order, with its name and
// reserved flag.
TEST(SysKeywords, OneRowPerKeywordInTableOrder) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
  XVector<SRow *> rows;
  sys_keywords(&ctx->head, rows);
  ASSERT_EQ(rows.count, KEYWORD_NUM);
  int reserved = 0;
  for (int i = 0; i < rows.count; i++) {
    ZPVar v[2] = {};
    // Checked before unpacking, because v has room for just two cells.
    ASSERT_EQ(srow_col_num(rows[i]), 2);
    srow2vars(rows[i], v);
    EXPECT_EQ(std::string(var_data(&v[0]), v[0].len), ScanKeywords[i].name) << i;
    ASSERT_EQ(v[1].len, 1u);
    EXPECT_EQ(v[1].val.bytes[0], ScanKeywords[i].reserved ? 1 : 0) << ScanKeywords[i].name;
    reserved += v[1].val.bytes[0];
    // Rows must belong to the context passed in, since destroying it is what releases them.
    EXPECT_EQ(mc_owner(rows[i]), &ctx->head);
  }
  // Both kinds of keyword must occur, otherwise a constant flag could pass the loop.
  EXPECT_GT(reserved, 0);
  EXPECT_LT(reserved, KEYWORD_NUM);
  // The vector is emptied first, as its row pointers dangle once the context is destroyed.
  rows.clear();
  destroy_mem_ctx(&ctx->head);
}

}  // namespace cscan_fields_test
