// The bytes of the change records of one table, written out by hand from
// the record layout: insert, update (assigned columns only; nothing
// assigned), delete, with and without log_supplement, the empty and NULL
// markers, the large-object limit of max_allow_lob_len, fragments that never
// cut a length field, the receiver's item of a record, and the definition
// record without a table. Then the catalog positions: stream positions and
// the file numbers of the modify logs, database 0's rows apart from the
// others'.
#include <cstdint>
#include <cstring>
#include <string>

#include "../sql/ddl_fixture.h"
#include "catalog/schema.h"
#include "catalog/tab_insctl.h"
#include "frame/sysvars.h"
#include "services/capture/modi_catalog.h"
#include "services/capture/modi_send.h"
#include "storage/record.h"
#include "types/string/lob_desc.h"

namespace capture_records_test {

// Copies the value's in-memory bytes, so the expected records use the byte order of the machine
// running the test. There is no swap to a wire order here.
std::string u16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// The value-initialised cell leaves every other field zero. Length, not-null flag and value bytes
// are then set by hand, so the row builder sees an ordinary four-byte integer.
ZPVar int_cell(int32_t x) {
  ZPVar v{};
  v.len = 4;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, &x, 4);
  return v;
}

// Each test starts with a fresh table RT whose three columns cover a key, a short text and a large
// object. The builders below compose both the input rows and the byte strings they are expected to
// turn into.
class CaptureRecords : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the check is needed to
    // stop here as well.
    if (HasFatalFailure()) return;
    use_one_copy();
    TransCtl *b = begin();
    create_schema(1, 1, "SYSDBA", 1, false);
    commit(b);
    ddl("CREATE TABLE RT (ID INTEGER PRIMARY KEY, V VARCHAR(10), C CLOB)");
  }
  // Puts back the globals that tests change (17-byte messages, log_supplement on). It also runs
  // when an ASSERT has left a test early, so the next test still starts from these values.
  void TearDown() override {
    modi_msg_data_size = 8192 - MODI_MSG_HDR;
    log_supplement = false;
    DdlTables::TearDown();
  }
  Table *table() {
    Table *t = open("RT");
    build_modify_key(t, true);
    return t;
  }
  // A record of RT: ID, V (null: NULL), C (null: NULL).
  Record *rec(int32_t id, const char *v, Blob *c = nullptr) {
    // A cell with no value given stays as make_record left it, which the expected bytes below show
    // as NULL. An empty v is different: it gets length 0 and the not-null flag.
    Record *r = make_record(curr_mem(), 3);
    r->cols[0] = int_cell(id);
    if (v != nullptr) {
      var_set_bytes(&r->cols[1], v, static_cast<uint32_t>(std::strlen(v)));
      r->cols[1].flags |= VAR_NOTNULL;
    }
    if (c != nullptr) var_set_blob(&r->cols[2], c);
    return r;
  }
  std::string payload(ModiMsg *m) {
    uint32_t n = 0;
    char *p = modi_msg_payload(m, &n);
    return std::string(p, n);
  }
  // The start of every row record here: 16 ROWID bytes, a two-byte name length and the name, 27
  // bytes in all. The ROWID must stay equal to kRow, which the tests pass to the builder.
  static std::string head() {
    const ROWID id{0x0102030405060708ull, 9};
    return std::string(reinterpret_cast<const char *>(&id), 16) + u16(9) + "SYSDBA.RT";
  }
  static constexpr ROWID kRow{0x0102030405060708ull, 9};
};

TEST_F(CaptureRecords, InsertUpdateAndDeleteBytes) {
  TransCtl *b = begin();
  Table *t = table();
  ASSERT_EQ(t->modi_key_num, 1);
  // One key column: column number 0, type, length 4, value 7, ten bytes together.
  const std::string key = u16(0) + u16(TID_I4) + u16(4) + i32(7);
  {
    // The empty text goes out as length 1 with a single zero byte, while the NULL large object has
    // length 0 and no data. This keeps the two apart for the reader.
    ModiMsg *m = build_row_record(MODI_INSERT, t, kRow, nullptr, rec(7, ""));
    EXPECT_EQ(payload(m), head() + u16(3) + u16(TID_I4) + u16(4) + i32(7) + u16(TID_CHAR) + u16(1) +
                              std::string(1, '\0') + u16(TID_CLOB) + u16(0));
    EXPECT_EQ(static_cast<uint8_t>(m->buf[MD_ACTION]), MODI_INSERT);
    EXPECT_EQ(modi_rd<int32_t>(m->buf, MD_OBJ), t->obj_id);
    modi_msg_free(m);
  }
  {
    Record *now = rec(7, "b");
    now->cols[1].flags2 |= 0x02;  // assigned by the UPDATE
    ModiMsg *m = build_row_record(MODI_UPDATE, t, kRow, rec(7, "a"), now);
    // After the column count 3 come one key column and one assigned column, number 1 with the new
    // text "b". The closing 0xFFFF stands where the old row would be when log_supplement is off.
    EXPECT_EQ(payload(m), head() + u16(3) + u16(1) + key + u16(1) + u16(1) + u16(TID_CHAR) + u16(1) + "b" +
                              u16(0xFFFF));
    modi_msg_free(m);
    m = build_row_record(MODI_UPDATE, t, kRow, rec(7, "a"), rec(7, "a"));
    EXPECT_EQ(payload(m), head() + u16(3) + u16(1) + key + u16(0) + u16(0xFFFF)) << "nothing assigned: C = 0";
    modi_msg_free(m);
  }
  {
    ModiMsg *m = build_row_record(MODI_DELETE, t, kRow, rec(7, nullptr), nullptr);
    EXPECT_EQ(payload(m), head() + u16(1) + key + u16(0xFFFF));
    modi_msg_free(m);
    // From here on the old row replaces the 0xFFFF marker. The setting stays on for the rest of
    // the test, so the update below carries its old row too.
    log_supplement = true;
    m = build_row_record(MODI_DELETE, t, kRow, rec(7, nullptr), nullptr);
    EXPECT_EQ(payload(m), head() + u16(1) + key + u16(3) + u16(TID_I4) + u16(4) + i32(7) + u16(TID_CHAR) + u16(0) +
                              u16(TID_CLOB) + u16(0))
        << "the delete's old row has no column numbers";
    modi_msg_free(m);
    m = build_row_record(MODI_UPDATE, t, kRow, rec(7, nullptr), rec(7, nullptr));
    EXPECT_EQ(payload(m), head() + u16(3) + u16(1) + key + u16(0) + u16(3) + u16(0) + u16(TID_I4) + u16(4) + i32(7) +
                              u16(1) + u16(TID_CHAR) + u16(0) + u16(2) + u16(TID_CLOB) + u16(0))
        << "the update's old row numbers its columns";
    modi_msg_free(m);
  }
  commit(b);
}

TEST_F(CaptureRecords, LargeObjectsUpToTheLimitShipWhole) {
  // The two sizes in the loop are picked around this setting: 10 * 1048576 is 10485760, and
  // 10485756 data bytes plus their four-byte length reach exactly that. One byte more is over the
  // limit.
  ASSERT_EQ(max_allow_lob_len, 10);
  TransCtl *b = begin();
  Table *t = table();
  const std::string big(10485757, 'z');
  for (uint32_t n : {10485757u, 10485756u}) {
    Blob *lob = blob_new_borrowed(curr_mem(), big.data(), n);
    ModiMsg *m = build_row_record(MODI_INSERT, t, kRow, nullptr, rec(7, nullptr, lob));
    const std::string p = payload(m);
    const std::string fixed = head() + u16(3) + u16(TID_I4) + u16(4) + i32(7) + u16(TID_CHAR) + u16(0) + u16(TID_CLOB);
    // Fatal on purpose: substr throws when its start lies beyond the end, so the later checks need
    // the fixed part to be there.
    ASSERT_EQ(p.substr(0, fixed.size()), fixed);
    if (n == 10485757u) {
      EXPECT_EQ(p.substr(fixed.size()), u16(0)) << "over the limit: the NULL marker";
    } else {
      ASSERT_EQ(p.size(), fixed.size() + 6 + n);
      EXPECT_EQ(p.substr(fixed.size(), 6), u16(4) + i32(static_cast<int32_t>(n)));
      EXPECT_EQ(p.substr(fixed.size() + 6), big.substr(0, n));
    }
    modi_msg_free(m);
  }
  commit(b);
}

TEST_F(CaptureRecords, FragmentsNeverCutALengthField) {
  TransCtl *b = begin();
  Table *t = table();
  // Built at the normal message size, as the reference that the fragmented record must equal once
  // joined.
  ModiMsg *whole = build_row_record(MODI_INSERT, t, kRow, nullptr, rec(7, "abcdefghij"));
  const std::string all = payload(whole);
  // 17 data bytes a message: the ROWID fits, its 2-byte name length does
  // not, so it opens the second fragment.
  modi_msg_data_size = 17;
  ModiMsg *m = build_row_record(MODI_INSERT, t, kRow, nullptr, rec(7, "abcdefghij"));
  EXPECT_EQ(payload(m), all);
  ASSERT_NE(m->frag, nullptr);
  EXPECT_EQ(modi_rd<uint32_t>(m->buf, MSG_OFF_LEN), MODI_MSG_HDR + 16);
  int n = 0;
  for (ModiMsg *f = m; f != nullptr; f = f->frag, n++) {
    const uint32_t len = modi_rd<uint32_t>(f->buf, MSG_OFF_LEN);
    EXPECT_LE(len, MODI_MSG_HDR + 17);
    EXPECT_EQ(std::memcmp(f->buf + MD_ACTION, m->buf + MD_ACTION, MD_FILL - MD_ACTION), 0);
    // Only the last fragment carries its own data length in MD_FILL; a 0 there means that more
    // fragments follow.
    EXPECT_EQ(modi_rd<uint32_t>(f->buf, MD_FILL), f->frag == nullptr ? len - MODI_MSG_HDR : 0u);
  }
  // The record is 27 bytes of head and 28 of columns, 55 in all. Three messages of 17 hold only
  // 51, so at least four are needed.
  EXPECT_GT(n, 3);
  modi_msg_free(whole);
  modi_msg_free(m);
  commit(b);
}

// The receiver's item of a record in one message (built in the message's
// own memory) and in fragments: the same header, numbers and data as a copy.
TEST_F(CaptureRecords, TheReceivedItemHoldsTheRecord) {
  TransCtl *b = begin();
  Table *t = table();
  for (uint32_t data_size : {8192u - MODI_MSG_HDR, 17u}) {
    modi_msg_data_size = data_size;
    ModiMsg *m = build_row_record(MODI_INSERT, t, kRow, nullptr, rec(7, "abcdefghij"));
    ASSERT_EQ(m->frag != nullptr, data_size == 17u);
    // These fields are written into the first message only, after the build, and both kinds of
    // item must still report them.
    m->buf[MD_PARTI] = 5;
    modi_wr<int32_t>(m->buf, MD_SP, 3);
    modi_wr<int32_t>(m->buf, MD_CMD, 11);
    const std::string data = payload(m);
    // The copy has to be made first, since modi_item_take_msg takes over the message. That is why
    // m is not freed here, only the two items.
    ModiData *copy = modi_item_from_msg(m);
    ModiData *d = modi_item_take_msg(m);
    EXPECT_EQ(std::string(d->hdr, MODI_REC_HDR), std::string(copy->hdr, MODI_REC_HDR)) << data_size;
    EXPECT_EQ(item_len(d), data.size());
    EXPECT_EQ(std::string(d->data, item_len(d)), data);
    EXPECT_EQ(item_parti(d), 5);
    EXPECT_EQ(item_tran(d), static_cast<int64_t>(b->trans_id));
    EXPECT_EQ(modi_rd<int64_t>(d->hdr, RH_CTIME), 0);
    EXPECT_EQ(d->sp_no, 3);
    EXPECT_EQ(d->cmd_no, 11);
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ(d->ack, nullptr);
    modi_item_free(copy);
    modi_item_free(d);
  }
  commit(b);
}

TEST_F(CaptureRecords, DefinitionRecords) {
  TransCtl *b = begin();
  ModiMsg *m = build_ddl_record(MODI_SWITCH, 1, 0, 0, "CALL X", nullptr);
  // Text length and text, then a descriptor of 8 bytes: the number 1 and a zero object id. With no
  // table there is no schema prefix and no column list.
  EXPECT_EQ(payload(m), i32(6) + "CALL X" + u16(8) + i32(1) + i32(0));
  modi_msg_free(m);
  Table *t = table();
  m = build_ddl_record(MODI_CREATE, 1, t->schema_id, t->obj_id, "load meta", t);
  const std::string prefix = "SET SCHEMA TO SYSDBA;";
  // The descriptor is three ids, the table name, the column count, then number and name of each
  // column: 12 + 4 + 2 + 6 + 5 + 5 = 34 bytes. Column types are not part of it.
  const std::string desc = i32(1) + i32(t->schema_id) + i32(t->obj_id) + u16(2) + "RT" + u16(3) + u16(0) + u16(2) +
                           "ID" + u16(1) + u16(1) + "V" + u16(2) + u16(1) + "C";
  // The text length covers the prefix as well: 21 + 9 = 30.
  EXPECT_EQ(payload(m), i32(static_cast<int32_t>(prefix.size() + 9)) + prefix + "load meta" +
                            u16(static_cast<uint16_t>(desc.size())) + desc);
  modi_msg_free(m);
  commit(b);
}

TEST_F(CaptureRecords, StreamPositionsAndLogFileNumbers) {
  TransCtl *b = begin();
  // Starts at a value other than 0, so the check shows that a missing position resets the offset
  // and does not just leave it alone.
  int64_t off = 99;
  EXPECT_EQ(get_stream_pos(41, 2, &off), -1);
  EXPECT_EQ(off, 0);
  set_stream_pos(41, 2, 3, 4096);
  EXPECT_EQ(get_stream_pos(41, 2, &off), 3);
  EXPECT_EQ(off, 4096);
  EXPECT_EQ(get_stream_pos(41, 1, &off), -1);
  set_modify_log_max_fn(1, 2, 5);
  EXPECT_EQ(get_modify_log_max_fn(1, 2), 0) << "the first call makes the row with 0";
  set_modify_log_max_fn(1, 2, 5);
  EXPECT_EQ(get_modify_log_max_fn(1, 2), 5);
  // Database 0's log of the same partition is a row of its own.
  EXPECT_EQ(get_modify_log_max_fn(0, 2), 0);
  // The first call only creates the row, whatever number it is given; the second one stores the 8.
  set_modify_log_max_fn(0, 2, 0);
  set_modify_log_max_fn(0, 2, 8);
  EXPECT_EQ(get_modify_log_max_fn(0, 2), 8);
  EXPECT_EQ(get_modify_log_max_fn(1, 2), 5);
  set_modify_log_min_fn(1, 3, 4);
  EXPECT_EQ(get_modify_log_min_fn(1, 3), 0) << "no row is made for a minimum";
  // Removes database 1's log row and also the stream position, although that was set without
  // naming a database. Database 0's row keeps its 8.
  drop_all_modify_rows(1);
  EXPECT_EQ(get_modify_log_max_fn(1, 2), 0);
  EXPECT_EQ(get_stream_pos(41, 2, &off), -1);
  EXPECT_EQ(get_modify_log_max_fn(0, 2), 8);
  commit(b);
}

}  // namespace capture_records_test
