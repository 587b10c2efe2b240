// The type table: filing, lookups by id and name, helpers on descriptors,
// the types.ini map and SYS_DATATYPES.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/error.h"
#include "charset/charset.h"
#include "frame/thd.h"
#include "types_fixture.h"

namespace {

// Each test gets the types filed anew by tyfix::install, so it may change a descriptor of the
// table. g_cata_caps is a global that outlives a test, so TearDown puts it back to 1 even after a
// failed ASSERT.
class TypeTable : public ::testing::Test {
 protected:
  void SetUp() override { tyfix::install(); }
  void TearDown() override { g_cata_caps = 1; }
};

// Turns a miss into 0, so found and missing names can share one table of expected ids and a null
// result is not dereferenced.
int id_of(TType *t) { return t ? t->type_id : 0; }

TEST_F(TypeTable, LookupByName) {
  struct Case {
    const char *name;
    int id;
  } cases[] = {
      {"INTEGER", 5}, {"integer", 5}, {"Integer", 5}, {"TIMESTAMP", 13}, {"Timestamp", 13},
      {"timestamp", 0}, {"TIMESTAMP WITH LOCAL TIME ZONE", 14}, {"TIMESTAMP WITH TIME ZONE", 14},
      {"TIMESTAMPS", 0}, {"ARRAY", 65}, {"INTEGER[]", 10005}, {"NOSUCH", 0},
      {"DATETIME WITH TIME ZONE", 14},
  };
  // With g_cata_caps at 1 the folding of case is not uniform: "integer" gives 5 and "Timestamp"
  // 13, while all-lowercase "timestamp" is a miss. Both zoned TIMESTAMP names share id 14, and
  // "INTEGER[]" gives 10005, the array form of id 5.
  for (const Case &c : cases) EXPECT_EQ(id_of(get_type(c.name)), c.id) << c.name;
  EXPECT_EQ(get_type(static_cast<const char *>(nullptr)), nullptr);

  TType *rec = get_type("record");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->tag, TT_TAG_OBJECT);
  TType *tab = get_type("TABLE");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->tag, TT_TAG_TABLE);
  EXPECT_EQ(static_cast<TTableType *>(tab)->elem_type->tag, TT_TAG_OBJECT);
}

TEST_F(TypeTable, CaseSensitiveCatalogNames) {
  g_cata_caps = 0;
  EXPECT_EQ(id_of(get_type("INTEGER")), 5);
  EXPECT_EQ(get_type("integer"), nullptr);
  EXPECT_EQ(get_type("RECORD"), nullptr);
  EXPECT_NE(get_type("record"), nullptr);
  EXPECT_EQ(get_type("array"), nullptr);
  EXPECT_EQ(get_sys_type("Integer"), nullptr);
}

TEST_F(TypeTable, LookupById) {
  // 0x8005 is 0x8000 + 5: the high bit is ignored and the lookup lands on id 5.
  EXPECT_EQ(id_of(get_type(0x8005)), 5);
  EXPECT_EQ(id_of(get_type(5)), 5);
  ASSERT_NE(get_type(1008), nullptr);
  EXPECT_STREQ(get_type(1008)->name, "REFCUR");
  EXPECT_EQ(get_type(1010), nullptr);
  EXPECT_EQ(get_type(-3), nullptr);
  // Array ids are 10000 plus the element's id, and need an element that exists: 10005 is found,
  // 10031 is not because id 31 is a gap. 10100 is a miss although get_sys_type knows id 100.
  EXPECT_EQ(id_of(get_type(10005)), 10005);
  EXPECT_EQ(get_type(10031), nullptr);
  EXPECT_EQ(get_type(10100), nullptr);
  EXPECT_EQ(get_sys_type(31), nullptr);
  EXPECT_EQ(get_sys_type(100), SysTypeNull);
  for (int id : {31, 35, 43, 46, 55, 61, 66, 78}) EXPECT_EQ(get_type(id), nullptr) << id;
  // Unknown catalog ids go to the user-defined type layer, which has none.
  EXPECT_EQ(get_type(5000), nullptr);
}

TEST_F(TypeTable, ArrayOfNamedType) {
  EXPECT_EQ(id_of(get_arr_type("INTEGER")), 10005);
  EXPECT_EQ(get_arr_type("INT"), nullptr);  // the map is not applied
  EXPECT_EQ(get_arr_type("BOOLEAN"), nullptr);
  EXPECT_EQ(id_of(get_arr_type("Timestamp")), 10013);
  EXPECT_EQ(id_of(get_arr_type("TIMESTAMP WITH TIME ZONE")), 10014);
  std::string huge(400, 'X');
  EXPECT_EQ(get_arr_type(huge.c_str()), nullptr);
}

TEST_F(TypeTable, InternalDescriptors) {
  ASSERT_NE(SysTypeStream, nullptr);
  EXPECT_EQ(sys_dtypes[44], SysTypeStream);
  EXPECT_STREQ(SysTypeStream->name, "");
  const char bytes[] = "abcdef";
  const char *cur = bytes;
  // For this type modify moves the caller's cursor: it gets the address of cur and steps it 4
  // bytes forward, without needing the null first argument.
  SysTypeStream->modify(nullptr, &cur, 4);
  EXPECT_EQ(cur, bytes + 4);
  ASSERT_NE(SysTypeSibling, nullptr);
  EXPECT_EQ(SysTypeSibling->import, nullptr);
  EXPECT_NE(SysTypeSibling->modify, nullptr);

  XVector<DatatypeRow> rows;
  sys_datatypes_rows_maker(rows);
  bool stream = false;
  for (int i = 0; i < rows.count; ++i)
    if (const DatatypeRow &r = rows[i]; r.type_id == 44) stream = r.name[0] == 0 && r.is_sys;
  EXPECT_TRUE(stream);
  EXPECT_EQ(rows[0].type_id, 1);
  rows.clear();
}

TEST_F(TypeTable, FilingChecksOperations) {
  struct Case {
    int missing;
    int err;
  } cases[] = {{0, 1390}, {1, 1395}, {2, 1399}};
  for (const Case &c : cases) {
    // A new descriptor per round, so exactly one operation is null each time and the error number
    // tells which: 1390 import, 1395 modify, 1399 restore.
    TType *t = tyfix::make(11, "TIME", 4, false);
    if (c.missing == 0) t->import = nullptr;
    if (c.missing == 1) t->modify = nullptr;
    if (c.missing == 2) t->restore = nullptr;
    try {
      dtype_tab_file(t);
      // Reached only if filing did not throw; without it such a round would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.err;
    } catch (const ZPEx1 &e) {
      EXPECT_EQ(e.number, c.err);
      EXPECT_EQ(e.level, 3);
    }
  }
}

TEST_F(TypeTable, SameType) {
  // The general ARRAY, id 65, matches 10005 and 10006 alike, on either side of the call.
  EXPECT_TRUE(is_same_type(get_type(10005), get_type(65)));
  EXPECT_TRUE(is_same_type(get_type(65), get_type(10006)));
  EXPECT_FALSE(is_same_type(get_type(5), get_type(6)));
  EXPECT_TRUE(is_same_type(get_type(5), get_type(5)));
  EXPECT_FALSE(is_same_type(nullptr, get_type(5)));

  MemCtx *ctx = curr_mem();
  TVarrayType *a = static_cast<TVarrayType *>(mc_alloc0(ctx, sizeof(TVarrayType)));
  a->type_id = TID_VARRAY;
  a->elem_type = get_type(5);
  a->max_count = 10;
  TVarrayType *b = static_cast<TVarrayType *>(clone_type(ctx, a));
  ASSERT_NE(b, a);
  EXPECT_TRUE(is_same_type(a, b));
  // Limit and element type are varied one at a time; the limit goes back to 10 before the element
  // type changes, so each inequality has a single cause.
  b->max_count = 11;
  EXPECT_FALSE(is_same_type(a, b));
  b->max_count = 10;
  b->elem_type = get_type(6);
  EXPECT_FALSE(is_same_type(a, b));
}

TEST_F(TypeTable, CloneType) {
  MemCtx *ctx = curr_mem();
  TType *i4 = get_type(5);
  TType *c = clone_type(ctx, i4);
  ASSERT_NE(c, i4);
  EXPECT_NE(c->name, i4->name);
  EXPECT_STREQ(c->name, "INTEGER");
  EXPECT_EQ(c->import, i4->import);
  // A type marked shared is returned as it is, not copied. The mark sits on the table's own
  // descriptor, so it is taken off again at once.
  i4->shared = 1;
  EXPECT_EQ(clone_type(ctx, i4), i4);
  i4->shared = 0;
  TType *arr = get_type(10005);
  EXPECT_EQ(clone_type(ctx, arr), arr);

  TRecordType *r = static_cast<TRecordType *>(mc_alloc0(ctx, sizeof(TRecordType)));
  r->type_id = TID_RECORD;
  r->member_count = 2;
  r->members = static_cast<TMember *>(mc_alloc0(ctx, 2 * sizeof(TMember)));
  r->members[0] = TMember{mc_strdup(ctx, "A"), 1, 0, get_type(5), -1, nullptr};
  r->members[1] = TMember{mc_strdup(ctx, "B"), 0, 2, get_type(30), 10, nullptr};
  // r is built with a type_id but no tag; the clone must carry TT_TAG_RECORD all the same.
  TRecordType *rc = static_cast<TRecordType *>(clone_type(ctx, r));
  EXPECT_EQ(rc->tag, TT_TAG_RECORD);
  ASSERT_EQ(rc->member_count, 2);
  EXPECT_NE(rc->members, r->members);
  EXPECT_STREQ(rc->members[1].name, "B");
  EXPECT_EQ(rc->members[1].modifier, 10);
  EXPECT_TRUE(is_same_type(r, rc));
  // Works only because the member array was copied: with a shared array r would change too and the
  // two would still compare equal. flag1 goes from 1 to 0 and counts in the comparison.
  rc->members[0].flag1 = 0;
  EXPECT_FALSE(is_same_type(r, rc));
}

TEST_F(TypeTable, PresetLength) {
  // The modifier packs two numbers, the first in the upper 16 bits: 38 << 16 | 2 holds 38 and 2. A
  // first number of 10 needs 6 bytes; 38, 39 and the open -1 all take 17.
  EXPECT_EQ(get_preset_dlen(get_type(7), 10 << 16), 6);
  EXPECT_EQ(get_preset_dlen(get_type(7), -1), 17);
  EXPECT_EQ(get_preset_dlen(get_type(7), 39 << 16), 17);
  EXPECT_EQ(get_preset_dlen(get_type(7), 38 << 16 | 2), 17);
  EXPECT_EQ(get_preset_dlen(get_type(62), 9), 6);
  EXPECT_EQ(get_preset_dlen(get_type(63), 100), 4);
  EXPECT_EQ(get_preset_dlen(get_type(5), -1), 4);
  EXPECT_EQ(get_preset_dlen(get_type(33), 20), 0);
  // A fixed CHAR stores its characters at the widest of the database's set
  // (UTF-8: 3 bytes), whatever the set of the session that creates or loads
  // the table; without one, at 4 bytes.
  Thd *thd = curr_thd();
  const CharSet *saved = thd->sess_cset, *saved_work = thd->work_cset;
  thd->work_cset = &zp_charset_utf8_general_ci;
  const CharSet *sessions[] = {nullptr, &zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci};
  for (const CharSet *s : sessions) {
    thd->sess_cset = s;
    EXPECT_EQ(get_preset_dlen(get_type(30), 0), 3);
    EXPECT_EQ(get_preset_dlen(get_type(30), 10), 30);
  }
  thd->work_cset = nullptr;
  EXPECT_EQ(get_preset_dlen(get_type(30), 10), 40);
  // The thread state is shared with other tests. The checks above are EXPECTs, which do not leave
  // the test, so a failed one still gets here.
  thd->sess_cset = saved;
  thd->work_cset = saved_work;
}

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(TypeMap, DefaultFileWrittenAndRead) {
  init_mem_mgr();
  char tmpl[] = "/tmp/zp_typemap_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  std::string bin = root + "/bin", setup = root + "/SETUP";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(setup.c_str(), 0755), 0);

  load_type_maps(bin.c_str());
  std::string ini = bin + "/../SETUP/types.ini";
  EXPECT_EQ(slurp(ini), std::string(types_ini_default));
  EXPECT_EQ(slurp(ini).substr(0, 19), "BOOL      BOOLEAN\r\n");
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  // Masking the write bits of group and others makes the check hold for umasks 002, 022 and 027:
  // 0660 and 0640 both reduce to 0640.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0640u & ~0022u);  // 0660 under the umask

  EXPECT_STREQ(xlateSqlType("int"), "INTEGER");
  EXPECT_STREQ(xlateSqlType("XMLTYPE"), "XML");
  EXPECT_STREQ(xlateSqlType("binary_integer"), "INTEGER");
  EXPECT_STREQ(xlateSqlType("INTEGER"), "INTEGER");

  // A lone last alias is dropped; the old map is replaced.
  {
    std::ofstream f(ini, std::ios::binary | std::ios::trunc);
    f << "  INT\tINTEGER\r\n BIGX";
  }
  load_type_maps(nullptr);
  EXPECT_STREQ(xlateSqlType("INT"), "INTEGER");
  EXPECT_STREQ(xlateSqlType("BIGX"), "BIGX");
  // A name without an entry comes back unchanged; BOOL was in the default file, so this shows that
  // its old entry is gone.
  EXPECT_STREQ(xlateSqlType("BOOL"), "BOOL");

  // No directory to create the file in: the map is empty.
  std::string gone = root + "/nowhere/bin";
  load_type_maps(gone.c_str());
  EXPECT_STREQ(xlateSqlType("INT"), "INT");

  std::string cmd = "rm -rf " + root;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(TypeMap, ReadTextCutsLongWords) {
  char path[] = "/tmp/zp_readtext_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "\r\n\t first " + std::string(300, 'w') + "\nlast";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  lseek(fd, 0, SEEK_SET);
  EXPECT_STREQ(read_text(fd), "first");
  // The word is cut to 255 characters and the remaining 45 are consumed, since the next call gives
  // "last" and not more w's.
  EXPECT_EQ(std::string(read_text(fd)), std::string(255, 'w'));
  EXPECT_STREQ(read_text(fd), "last");
  EXPECT_EQ(read_text(fd), nullptr);
  close(fd);
  unlink(path);
}

}  // namespace
