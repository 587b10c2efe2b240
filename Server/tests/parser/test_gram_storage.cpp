// The table storage clauses of CREATE TABLE: physical organisation, storage
// properties with their merge, and the partitioning and sub-partitioning
// clauses. Trees are compared with one-line dumps of the clause nodes only,
// read off the statement by table_clauses().
#include <string>
#include <vector>

#include "gram_fixture.h"
#include "parser/gram_build.h"
#include "parser/gram_storage.h"

// Where the statement keeps the clauses: the test-only stand-in statement
// while it exists, the table statement's own node once that is built.
#if __has_include("parser/gram/zz_stub_storage.h")
#include "parser/gram/zz_stub_storage.h"
using TabStmtView = StorageStubTab;
#else
#include "parser/gram_table.h"
using TabStmtView = CreateTabStmt;
#endif

namespace {

// All four members have the same type, and table_clauses() fills them by position, so changing
// their order here without changing it there compiles and mixes up the clauses. A null member
// means the statement has no such clause.
struct TabClauses {
  const void *physical, *partitioning, *subpartitioning, *store_props;
};

// The one function that knows the statement's layout.
TabClauses table_clauses(const void *stmt) {
  // The cast from void checks nothing. The pointer must come from table_stmt(), which has tested
  // for T_CreateTabStmt.
  auto *t = static_cast<const TabStmtView *>(stmt);
  return {t->physical, t->partitioning, t->subpartitioning, t->store_props};
}

// The result is kept in a constant so that the adding runs during static initialisation and
// ClausesMatchExpectedDumps can assert that it worked. 1208 is the code expected for an interval
// count out of range.
const bool kErrorsKnown = gram_known_errors_add({ERR_PCT_FREE, ERR_PCT_USED, 1208});

// ---- dumps of the clause nodes ------------------------------------------------------------

// Text with the bytes outside printable ASCII shown as \xNN.
std::string quoted(const char *s) {
  std::string o = "'";
  // Bytes are read as unsigned because char may be signed: 0xD6 would then be negative and print
  // as FFFFFFD6.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
    // The backslash is escaped too, as \x5C, so that a backslash in the text can't be taken for
    // the start of an escape written here.
    if (*p >= 0x20 && *p < 0x7F && *p != '\\') {
      o += static_cast<char>(*p);
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", *p);
      o += b;
    }
  }
  return o + "'";
}

// Null leaves the field out, while an empty string still prints as name='', so the dump tells a
// missing text from an empty one.
void text_field(std::string &o, const char *name, const char *v) {
  if (v) o += std::string(" ") + name + "=" + quoted(v);
}

// Zero leaves the field out, so a dump can't tell a field set to 0 from one never set.
void int_field(std::string &o, const char *name, int v) {
  if (v) o += std::string(" ") + name + "=" + std::to_string(v);
}

// name{fields}, the fields given with a leading blank each.
std::string braced(const char *name, const std::string &fields) {
  // The test for empty fields is needed: substr(1) on an empty string throws std::out_of_range. A
  // node without fields to show prints as PHYS{} or STORE{}.
  return std::string(name) + "{" + (fields.empty() ? fields : fields.substr(1)) + "}";
}

std::string dump_physi(const void *n) {
  auto p = static_cast<const PhysiProp *>(n);
  std::string o;
  if (p->external) o += " ext";
  if (p->organ_index) o += " iot";
  if (p->iot_keys) o += " keys=" + dump_names(p->iot_keys);
  text_field(o, "type", p->file_type);
  text_field(o, "dir", p->default_dir);
  text_field(o, "rec", p->record_sep);
  text_field(o, "fld", p->field_sep);
  text_field(o, "bad", p->bad_file);
  text_field(o, "disc", p->discard_file);
  text_field(o, "log", p->log_file);
  if (p->missing_value) o += " miss=" + dump_node(p->missing_value);
  text_field(o, "loc", p->location);
  return braced("PHYS", o);
}

std::string dump_store(const void *n) {
  auto s = static_cast<const StoreProp *>(n);
  std::string o;
  int_field(o, "hot", s->hotspot);
  int_field(o, "copy", s->copy_num);
  int_field(o, "free", s->pct_free);
  int_field(o, "cache", s->cache_flags);
  int_field(o, "compress", s->compress);
  int_field(o, "zone_no", s->zone_no);
  text_field(o, "zone", s->zone);
  return braced("STORE", o);
}

// Type, number and keys are printed even when zero or null, so a hash clause built without keys
// reads PARTI{type=3 num=4 keys=[]}. The interval, hash names and items show only when set.
std::string dump_parti(const void *n) {
  auto p = static_cast<const PartiProp *>(n);
  std::string o = "PARTI{type=" + std::to_string(p->parti_type) + " num=" + std::to_string(p->parti_num);
  o += " keys=" + dump_names(p->keys);
  if (p->interval) {
    char b[16];
    // Hex keeps the unit in the top byte readable: INTERVAL 0 DAY, stored as 3 << 24, shows as
    // 0x03000000. The text takes 10 characters and its terminator, which fits the buffer.
    snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(p->interval));
    o += std::string(" ivl=") + b;
  }
  if (p->hash_names) o += " hash=" + dump_names(p->hash_names);
  if (p->items) o += " items=" + dump_list(p->items);
  return o + "}";
}

// A dash marks a missing name or value list, so each item keeps two places and an item with
// neither reads ITEM(- -).
std::string dump_item(const void *n) {
  auto i = static_cast<const PartiItem *>(n);
  return std::string("ITEM(") + (i->name ? i->name : "-") + " " +
         (i->values ? dump_list(i->values) : std::string("-")) + ")";
}

const bool kDumpsRegistered = gram_dump_register(T_PhysiProp, dump_physi) &&
                              gram_dump_register(T_StoreProp, dump_store) &&
                              gram_dump_register(T_PartiProp, dump_parti) &&
                              gram_dump_register(T_PartiItem, dump_item);

class StorageGramTest : public GramTest {
 protected:
  // The statement of a text that parsed without errors, or null.
  const void *table_stmt(const std::string &sql) {
    int rc = 0;
    List *l = parse(sql, &rc);
    // The length is tested before lfirst() so that an empty list is not read. Errors recorded by
    // the grammar do not give null here: callers look at parse_errs themselves, and
    // ErrorsPointAtTheirClauseAndKeepTheNode needs the node together with its error.
    if (rc != 0 || length(l) != 1 || !is_a(lfirst(l), T_CreateTabStmt)) return nullptr;
    return lfirst(l);
  }

  // The dump of a statement's storage clauses: the organisation always, the
  // others when present.
  std::string clauses(const std::string &sql) {
    const void *stmt = table_stmt(sql);
    // Failures are returned as text and not asserted, so a mismatch in the table of expected dumps
    // shows the parser's message beside the wanted dump.
    if (stmt == nullptr) return "<parse failed: " + error_texts() + ">";
    if (curr_thd()->parse_errs) return "<errors: " + error_texts() + ">";
    TabClauses c = table_clauses(stmt);
    std::string o = c.physical ? dump_node(c.physical) : "<no organisation>";
    if (c.partitioning) o += " part=" + dump_node(c.partitioning);
    if (c.subpartitioning) o += " sub=" + dump_node(c.subpartitioning);
    if (c.store_props) o += " store=" + dump_node(c.store_props);
    return o;
  }
};

TEST_F(StorageGramTest, ClausesMatchExpectedDumps) {
  // Both registrations happened before any test ran, so a failed one is reported here, ahead of
  // the dump mismatches it would cause.
  ASSERT_TRUE(kErrorsKnown && kDumpsRegistered);
  // The callback replaces the dump of the whole statement by clauses(), so the expected texts
  // don't depend on the columns or other parts of the table.
  expect_trees("gram_storage.txt", 40, [this](const std::string &s) { return clauses(s); });
}

TEST_F(StorageGramTest, CorpusParsesCleanly) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/gram_storage_corpus.sql");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_NE(table_stmt(line), nullptr) << line << "\n" << error_texts();
    // A separate check, since table_stmt() also returns a node for a statement that recorded a
    // range error.
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << line << "\n" << error_texts();
    ++n;
  }
  // If the file can't be opened, the loop ends at once with n at 0, and this is the check that
  // fails.
  EXPECT_GE(n, 10);
}

TEST_F(StorageGramTest, RangeErrorsAreRecorded) {
  const std::string t = "CREATE TABLE T (A INT) ";
  // The accepted counts run from 1 to 16777215, the largest 24-bit number; 0 and 16777216 on
  // either side give 1208.
  const std::string range = "PARTITION BY RANGE (A) INTERVAL ";
  const std::string items = " PARTITIONS ((10))";
  struct Case {
    // PCTUSED n is kept as a free share of 100 - n, so its range of 10 to 100 mirrors the 0 to 90
    // of PCTFREE: PCTUSED 9 would mean 91 free. The case with both clauses out of range expects
    // both errors, in the order of the text.
    std::string sql;
    std::vector<int> errs;
  } cases[] = {
      {t + "PCTFREE 0", {}},
      {t + "PCTFREE 90", {}},
      {t + "PCTFREE 91", {ERR_PCT_FREE}},
      {t + "PCTFREE 100", {ERR_PCT_FREE}},
      {t + "PCTFREE 2147483647", {ERR_PCT_FREE}},
      {t + "PCTUSED 100", {}},
      {t + "PCTUSED 10", {}},
      {t + "PCTUSED 9", {ERR_PCT_USED}},
      {t + "PCTUSED 0", {ERR_PCT_USED}},
      {t + "PCTUSED 101", {ERR_PCT_USED}},
      {t + "PCTUSED 2147483647", {ERR_PCT_USED}},
      {t + "PCTFREE 95 CACHE PCTUSED 5", {ERR_PCT_FREE, ERR_PCT_USED}},
      {t + range + "1 YEAR" + items, {}},
      {t + range + "16777215 HOUR" + items, {}},
      {t + range + "0 DAY" + items, {1208}},
      {t + range + "16777216 MONTH" + items, {1208}},
      {t + range + "2147483647 YEAR" + items, {1208}},
  };
  for (auto &c : cases) EXPECT_EQ(errors_of(c.sql), c.errs) << c.sql;
}

TEST_F(StorageGramTest, ErrorsPointAtTheirClauseAndKeepTheNode) {
  const void *stmt = table_stmt("CREATE TABLE T (A INT)\n  CACHE PCTUSED 5");
  ASSERT_NE(stmt, nullptr);
  ParseErr *e = curr_thd()->parse_errs;
  ASSERT_NE(e, nullptr);
  // Line and column count from 0, with the line in the upper 16 bits. On the second line two
  // blanks, CACHE and one more blank take columns 0 to 7.
  EXPECT_EQ(e->pos, (1 << 16) | 8);  // line 1, column 8: the PCTUSED clause
  // The refused value is stored all the same: PCTUSED 5 becomes free=95, merged into one node with
  // the CACHE before it.
  EXPECT_EQ(dump_node(table_clauses(stmt).store_props), "STORE{free=95 cache=2}");

  stmt = table_stmt("CREATE TABLE T (A INT) PARTITION BY RANGE (A)\n INTERVAL 0 DAY PARTITIONS ((1))");
  ASSERT_NE(stmt, nullptr);
  e = curr_thd()->parse_errs;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pos, (1 << 16) | 1);
  // The count of 0 is refused but the node keeps it: unit 3 for DAY in the top byte and nothing
  // below.
  EXPECT_EQ(static_cast<const PartiProp *>(table_clauses(stmt).partitioning)->interval, 3 << 24);
}

TEST_F(StorageGramTest, SyntaxErrors) {
  const std::string t = "CREATE TABLE T (A INT) ";
  // Some tails hold clauses in an order the grammar doesn't take, such as ORGANIZATION after
  // PCTFREE or SUBPARTITION BY ahead of PARTITION BY. Others repeat a clause or leave a list
  // empty.
  for (std::string tail : {
           "PCTFREE -1",
           "ZONE BY",
           "ORGANIZATION EXTERNAL (TYPE csv)",
           "ORGANIZATION EXTERNAL (ACCESS PARAMETERS (FIELDS TERMINATED BY ',') LOCATION 'x')",
           "ORGANIZATION EXTERNAL (ACCESS PARAMETERS (RECORDS DELIMITED BY ';' FIELDS TERMINATED BY ','))",
           "PARTITION BY RANGE (A) PARTITIONS ()",
           "PARTITION BY RANGE (A) PARTITIONS ((OTHERVALUES))",
           "PARTITION BY LIST (A) PARTITIONS ((MAXVALUES))",
           "PARTITION BY LIST (A) PARTITIONS (P1 VALUES LESS THAN (1))",
           "PARTITION BY HASH (A) INTERVAL 1 DAY PARTITIONS 4",
           "PARTITION BY RANGE (A) INTERVAL 1 WEEK PARTITIONS ((1))",
           "PARTITION BY HASH (A) PARTITIONS -2",
           "SUBPARTITION BY HASH (A) SUBPARTITIONS 2 PARTITION BY HASH (A) PARTITIONS 2",
           "SUBPARTITION BY RANGE (A) INTERVAL 1 DAY SUBPARTITIONS ((1))",
           "PARTITION BY HASH (A) PARTITIONS 2 PARTITION BY HASH (A) PARTITIONS 2",
           "PCTFREE 10 ORGANIZATION HEAP",
           "ORGANIZATION INDEX ()",
           "ORGANIZATION INDEX (A,)",
           "ORGANIZATION INDEX (A) (B)",
           "ORGANIZATION INDEX ORGANIZATION HEAP",
           "ORGANIZATION INDEX EXTERNAL (LOCATION 'x')",
       }) {
    parse(t + tail);
    auto errs = error_codes();
    ASSERT_FALSE(errs.empty()) << tail;
    // Only the first code is compared, so errors recorded after it while the parser recovers don't
    // matter.
    EXPECT_EQ(errs[0], 1009) << tail;
  }
}

// Texts converted to UTF-8 come back from the session's character set; the
// LOCATION of the ACCESS PARAMETERS form stays as scanned.
TEST_F(StorageGramTest, FileTextsAreConvertedFromTheSessionCharset) {
  Thd *thd = curr_thd();
  const CharSet *saved = thd->work_cset;
  thd->work_cset = &zp_charset_gbk_chinese_ci;
  const std::string zhong = "\xE4\xB8\xAD";    // U+4E2D in UTF-8
  const std::string zhong_gbk = "\xD6\xD0";    // the same in GBK
  const void *s1 = table_stmt("CREATE TABLE T (A INT) ORGANIZATION EXTERNAL (DEFAULT DIR '" + zhong +
                              "' LOCATION '" + zhong + "')");
  const void *s2 = table_stmt(
      "CREATE TABLE T (A INT) ORGANIZATION EXTERNAL (ACCESS PARAMETERS (RECORDS DELIMITED BY ';' "
      "FIELDS TERMINATED BY ',' BADFILE '" + zhong + "' DISCORDFILE '" + zhong + "' LOGFILE '" + zhong +
      "') LOCATION '" + zhong + "')");
  // Restored before the ASSERTs, because a failing ASSERT returns from the test and would leave
  // the thread in GBK for the tests after it.
  thd->work_cset = saved;
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  auto p1 = static_cast<const PhysiProp *>(table_clauses(s1).physical);
  EXPECT_EQ(std::string(p1->default_dir), zhong);
  EXPECT_EQ(std::string(p1->location), zhong);
  auto p2 = static_cast<const PhysiProp *>(table_clauses(s2).physical);
  EXPECT_EQ(std::string(p2->bad_file), zhong);
  EXPECT_EQ(std::string(p2->discard_file), zhong);
  EXPECT_EQ(std::string(p2->log_file), zhong);
  // This field holds the two GBK bytes, while the converted ones above hold the three UTF-8 bytes
  // of the same character.
  EXPECT_EQ(std::string(p2->location), zhong_gbk);
}

// The clause nodes carry no location words: giving them a span must not
// overwrite their fields.
TEST_F(StorageGramTest, ClauseNodesTakeNoLocation) {
  // Four different non-zero values, so a location written over a field would show up as one of
  // them in the dump.
  const TokLoc loc{11, 12, 13, 14};
  // The fields are given values of their own because a zero would be left out of the dump, and the
  // expected text could not show that they survived.
  StoreProp *s = store_hotspot(5);
  s->copy_num = 6;
  s->pct_free = 7;
  at(s, loc);
  EXPECT_EQ(dump_node(s), "STORE{hot=5 copy=6 free=7}");
  PartiProp *p = parti_hash_num(nullptr, 4);
  at(p, loc);
  EXPECT_EQ(dump_node(p), "PARTI{type=3 num=4 keys=[]}");
  PartiItem *i = at(parti_item(nullptr, nullptr), loc);
  EXPECT_EQ(dump_node(i), "ITEM(- -)");
  PhysiProp *ph = at(physi_heap(), loc);
  EXPECT_EQ(dump_node(ph), "PHYS{}");
}

}  // namespace
