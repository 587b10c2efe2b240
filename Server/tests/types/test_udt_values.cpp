// Values of object, VARRAY and nested-table types: the flat form byte by
// byte (widths, empty and deleted members, nested forms, large tables,
// damaged forms), the comparison and its NULL rule in memory and stored,
// the text form, the fitting of attributes and the declaration checks of
// the object-type builder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalog/udt_cata.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pl/interp.h"
#include "pl/pl_coll_reads.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "pl/udt_build.h"
#include "pl/udt_value.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/udt_calls.h"
#include "types/udt_flat.h"
#include "pl_calls_saved.h"
#include "zp_raised.h"

namespace {

using zp_test::raised;

// The catalog as these tests see it: descriptors by id.
std::map<int, TType *> &types_by_id() {
  // Built on first use and shared by the two lookups below and the fixture, which fills it through
  // object_type and empties it in TearDown. It holds bare pointers; clearing it frees no
  // descriptor.
  static std::map<int, TType *> m;
  return m;
}
TType *fake_by_id(int32_t id, int) {
  auto it = types_by_id().find(id);
  return it != types_by_id().end() ? it->second : nullptr;
}
// Walks the map in id order, so of two equal names the lowest id wins; unnamed types are skipped.
// The other arguments are ignored.
TType *fake_by_name(int32_t, int32_t, const char *name, bool) {
  for (auto &[id, t] : types_by_id())
    if (t->name != nullptr && type_name_eq(t->name, name)) return t;
  return nullptr;
}

class UdtValues : public ::testing::Test {
 protected:
  // Order matters: the types and operators are set up first, and the calls are saved before
  // init_proc_env and the two installs, so that TearDownTestSuite brings back what stood before
  // them. Stdout is captured only to keep the start-up output out of the test log.
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    testing::internal::GetCapturedStdout();
    saved_calls() = zp_test::PlCallsSaved{};
    init_proc_env();
    // Installed here too: the environment may have been made before.
    pls_install_calls();
    pl_install_coll_reads();
  }
  static void TearDownTestSuite() { saved_calls().restore(); }
  static zp_test::PlCallsSaved &saved_calls() {
    static zp_test::PlCallsSaved saved;
    return saved;
  }
  void SetUp() override {
    // From here on type lookups by id or name made through udt_type_calls go to the map above, so
    // the tests need no stored catalog.
    saved_ = udt_type_calls;
    udt_type_calls = UdtTypeCalls{fake_by_id, fake_by_name};
    Thd *t = curr_thd();
    t->err_level = t->err_no = t->err_code = 0;
    t->sess_cset = &zp_charset_utf8_general_ci;
    saved_trunc_ = str_trunc_warning;
  }
  void TearDown() override {
    udt_type_calls = saved_;
    str_trunc_warning = saved_trunc_;
    types_by_id().clear();
  }
  // An object type of the given member types (id 2000 + n), registered.
  TObject *object_type(int id, const std::vector<std::pair<TType *, int32_t>> &members) {
    // Zeroed memory leaves the fields not set here at zero or null. type_id is the general
    // TID_OBJECT; the particular type is told by udt_id, the key under which it is registered.
    auto *o = static_cast<TObject *>(mc_alloc0(curr_mem(), sizeof(TObject)));
    o->tag = TT_TAG_OBJECT;
    o->type_id = TID_OBJECT;
    o->udt_id = id;
    o->name = mc_strdup(curr_mem(), ("T" + std::to_string(id)).c_str());
    o->member_count = static_cast<int32_t>(members.size());
    o->members = static_cast<TMember *>(mc_alloc0(curr_mem(), sizeof(TMember) * members.size()));
    for (size_t i = 0; i < members.size(); i++) {
      o->members[i].name = mc_strdup(curr_mem(), ("M" + std::to_string(i)).c_str());
      o->members[i].type = members[i].first;
      o->members[i].modifier = members[i].second;
    }
    types_by_id()[id] = o;
    return o;
  }
  UdtTypeCalls saved_{};
  bool saved_trunc_ = false;
};

ZPVar int_cell(int32_t x) {
  ZPVar v{};
  v.len = 4;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, &x, 4);
  return v;
}
ZPVar text_cell(const std::string &s) {
  ZPVar v{};
  var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
  return v;
}
ZPVar num_cell(const char *text) {
  Decimal d{};
  EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), 0);
  ZPVar v{};
  var_set_bytes(&v, &d, static_cast<uint32_t>(dec_fix_len(&d)));
  return v;
}
ZPVar null_cell() { return ZPVar{}; }

// An object value of the given attribute cells (copied).
PlsObj *object_of(TObject *t, std::vector<ZPVar> cells) {
  return udt_construct(t, cells.data(), static_cast<int>(cells.size()));
}
// The buffer is sized by udt_flat_len first and then filled by udt_pack, so the two must agree to
// the byte: a surplus would show as trailing zeros in the comparisons.
std::string flat_of(PlsObj *o) {
  const int n = udt_flat_len(o);
  std::string s(static_cast<size_t>(n), '\0');
  udt_pack(o, s.data(), n);
  return s;
}
std::string hex(const std::string &b) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
// Borrows the bytes of f without copying, so the string must outlive the cell; a temporary would
// leave a dangling pointer.
ZPVar flat_cell(const std::string &f) {
  ZPVar v{};
  v.len = static_cast<uint32_t>(f.size());
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  v.val.ptr = const_cast<char *>(f.data());
  return v;
}
// The cell only refers to the object here: callers free the object with free_obj and never free
// the cell.
ZPVar obj_cell(PlsObj *o) {
  ZPVar v{};
  pls_set_cell(&v, o, false);
  return v;
}
std::string text_of(PlsObj *o, TType *t) {
  ZPVar c = obj_cell(o);
  std::string s;
  udt2str(&c, t, s);
  return s;
}

// ---- the flat form ------------------------------------------------------------------------

TEST_F(UdtValues, ObjectOfTwoIntegersPacksToTheThirteenBytesAndBack) {
  TObject *t = object_type(2001, {{get_type(TID_I4), -1}, {get_type(TID_I4), -1}});
  PlsObj *o = object_of(t, {int_cell(1), int_cell(2)});
  const std::string f = flat_of(o);
  // Byte by byte: 01 holds the width of the length fields in its low four bits; 02 00 is the count
  // of attributes; 0D is the total, 13; 04 is where the second attribute starts in the data area;
  // then come the two integers, low byte first. The first attribute needs no offset, as it starts
  // at 0.
  EXPECT_EQ(hex(f), "01 02 00 0D 04 01 00 00 00 02 00 00 00");
  PlsObj *back = udt_unpack(false, f.data(), static_cast<uint32_t>(f.size()), 2001);
  EXPECT_EQ(flat_of(back), f);
  EXPECT_EQ(text_of(back, t), "[1,2]");
  free_obj(o);
  free_obj(back);
}

TEST_F(UdtValues, WidthGrowsWhenTheOneByteTotalReaches256) {
  TObject *t = object_type(2002, {{get_type(TID_CHAR), -1}});
  struct Case {
    size_t text;
    int width;
    uint32_t total;
  } cases[] = {{251, 1, 255}, {252, 2, 257}};
  // One attribute has no offset, so at width 1 the form is 1 + 2 + 1 + text. 251 characters give
  // 255, which still fits a byte; 252 would give 256, so the total grows to two bytes and the form
  // to 1 + 2 + 2 + 252 = 257.
  for (const Case &c : cases) {
    PlsObj *o = object_of(t, {text_cell(std::string(c.text, 'a'))});
    const std::string f = flat_of(o);
    EXPECT_EQ(f[0] & 0x0F, c.width) << c.text;
    EXPECT_EQ(f.size(), c.total) << c.text;
    ZPVar m{};
    get_object_field(f.data(), static_cast<uint32_t>(f.size()), 0, &m);
    EXPECT_EQ(m.len, c.text);
    free_obj(o);
  }
}

TEST_F(UdtValues, EmptyAndDeletedElements) {
  // An empty nested table is its header alone.
  PlsTab *e = make_pls_tab(-1, false, TID_I4);
  // Kind 2 and width 1 in the first byte, the element type 05 (TID_I4) in the next four, a count
  // of 0 in the last four.
  EXPECT_EQ(hex(flat_of(reinterpret_cast<PlsObj *>(e))), "21 05 00 00 00 00 00 00 00");
  free_obj(reinterpret_cast<PlsObj *>(e));
  // Deleted elements are left out; the rest are numbered densely.
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, 4, false);
  for (int i = 1; i <= 4; i++) {
    ZPVar v = int_cell(i * 10);
    set_tab_member(t, i, &v, PLS_STO_LOCAL);
  }
  del_tab_member1(t, 2);
  const std::string f = flat_of(reinterpret_cast<PlsObj *>(t));
  EXPECT_EQ(get_udt_member_count(f.data(), static_cast<uint32_t>(f.size())), 3);
  ZPVar m{};
  // Positions in a table count from 1, unlike attributes in get_object_field, which count from 0.
  // After 20 is deleted the form holds 10, 30, 40, so position 2 reads 30 and position 4, valid in
  // the source table before the delete, raises 1042.
  get_ttable_field(f.data(), static_cast<uint32_t>(f.size()), 2, &m);
  int32_t x = 0;
  std::memcpy(&x, var_data(&m), 4);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(raised([&] { get_ttable_field(f.data(), static_cast<uint32_t>(f.size()), 4, &m); }), 1042);
  free_obj(reinterpret_cast<PlsObj *>(t));
}

TEST_F(UdtValues, EmptyNestedTableHeaderAndKindByte) {
  PlsTab *e = make_pls_tab(-1, false, TID_I4);
  const std::string f = flat_of(reinterpret_cast<PlsObj *>(e));
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(static_cast<unsigned char>(f[0]) >> 4, 2);
  EXPECT_EQ(get_udt_type(f.data()), TID_NTABLE);
  free_obj(reinterpret_cast<PlsObj *>(e));
}

TEST_F(UdtValues, NestedObjectKeepsItsOwnWidthAndEmptyTextReadsNull) {
  TObject *inner = object_type(2003, {{get_type(TID_I4), -1}, {get_type(TID_CHAR), -1}});
  TObject *outer = object_type(2004, {{inner, -1}, {get_type(TID_CHAR), -1}});
  PlsObj *in = object_of(inner, {int_cell(7), text_cell("")});
  ZPVar in_cell = obj_cell(in);
  PlsObj *o = object_of(outer, {in_cell, text_cell(std::string(300, 'z'))});
  const std::string f = flat_of(o);
  EXPECT_EQ(f[0] & 0x0F, 2);  // the outer form needs 2-byte fields
  ZPVar m{};
  get_object_field(f.data(), static_cast<uint32_t>(f.size()), 0, &m);
  ASSERT_FALSE(var_is_null(&m));
  // The inner form is 1 + 2 + 1 + 1 + 4 + 0 = 9 bytes, so one-byte fields do. It is stored as a
  // whole form of its own, which is why the field read back starts with its own width.
  EXPECT_EQ(var_data(&m)[0] & 0x0F, 1);  // the nested one keeps width 1
  PlsObj *back = udt_unpack(false, f.data(), static_cast<uint32_t>(f.size()), 2004);
  EXPECT_EQ(text_of(back, outer), "[[7,]," + std::string(300, 'z') + "]");
  free_obj(o);
  free_obj(back);
  free_obj(in);
}

TEST_F(UdtValues, LargeNestedTableUnpacksWhole) {
  PlsTab *t = make_pls_tab(-1, false, TID_I4);
  tab_append(t, 2500, false);
  for (int i = 1; i <= 2500; i++) {
    ZPVar v = int_cell(i);
    set_tab_member(t, i, &v, PLS_STO_LOCAL);
  }
  const std::string f = flat_of(reinterpret_cast<PlsObj *>(t));
  // Type id 0 is enough here, since a nested table's form carries its element type; an object's
  // form does not name its type, so those calls pass the id.
  auto *back = reinterpret_cast<PlsTab *>(udt_unpack(false, f.data(), static_cast<uint32_t>(f.size()), 0));
  ASSERT_EQ(back->count, 2500);
  int32_t x = 0;
  std::memcpy(&x, var_data(pls_tab_slot(back, 2500)), 4);
  EXPECT_EQ(x, 2500);
  free_obj(reinterpret_cast<PlsObj *>(t));
  free_obj(reinterpret_cast<PlsObj *>(back));
}

// Forms that do not fit their cell are refused (71), never read past.
TEST_F(UdtValues, DamagedFormsRaiseDataFormat) {
  TObject *t = object_type(2005, {{get_type(TID_I4), -1}, {get_type(TID_I4), -1}});
  PlsObj *o = object_of(t, {int_cell(1), int_cell(2)});
  const std::string good = flat_of(o);
  free_obj(o);
  auto with = [&](size_t at, char b) {
    std::string s = good;
    s[at] = b;
    return s;
  };
  const std::vector<std::string> bad = {
      good.substr(0, 12),       // shorter than L
      good + '\0',              // longer than L
      with(0, 0x03),            // width 3
      with(4, 0x40),            // offset past the data area
      with(1, 0x7F),            // count past the offsets table
      std::string("\x01", 1),   // header cut
      with(0, 0x31),            // no form's kind byte
  };
  for (const std::string &b : bad) {
    ZPVar m{};
    // Attribute 1, the second one, is asked for because its start comes from the offset byte: 0x40
    // is 64, far beyond the 8 data bytes. Two readers raise 71; udt_flat_object_member reports the
    // same damage by returning false.
    EXPECT_EQ(raised([&] { get_object_field(b.data(), static_cast<uint32_t>(b.size()), 1, &m); }), 71) << hex(b);
    EXPECT_EQ(raised([&] { udt_unpack(false, b.data(), static_cast<uint32_t>(b.size()), 2005); }), 71) << hex(b);
    const uint8_t *d = nullptr;
    uint32_t n = 0;
    EXPECT_FALSE(udt_flat_object_member(b.data(), static_cast<uint32_t>(b.size()), 1, &d, &n)) << hex(b);
  }
  // The one-attribute reader over the sound form: each attribute in place,
  // one past the count NULL.
  for (int i = 0; i < 3; i++) {
    const uint8_t *d = nullptr;
    // 99 is a length no attribute here has, so the 0 expected past the count must have been
    // written by the call.
    uint32_t n = 99;
    ASSERT_TRUE(udt_flat_object_member(good.data(), static_cast<uint32_t>(good.size()), i, &d, &n));
    if (i == 2) {
      EXPECT_EQ(n, 0u);
      continue;
    }
    ASSERT_EQ(n, 4u);
    int32_t v = 0;
    std::memcpy(&v, d, 4);
    EXPECT_EQ(v, i + 1);
  }
  // An object form whose count is not its type's attribute count.
  TObject *t3 = object_type(2006, {{get_type(TID_I4), -1}, {get_type(TID_I4), -1}, {get_type(TID_I4), -1}});
  (void)t3;
  EXPECT_EQ(raised([&] { udt_unpack(false, good.data(), static_cast<uint32_t>(good.size()), 2006); }), 71);
}

// ---- comparison and text form ------------------------------------------------------------

TEST_F(UdtValues, EqualityAndItsNullRuleInMemoryAndStored) {
  TObject *t = object_type(2010, {{get_type(TID_I4), -1}, {get_type(TID_I4), -1}});
  // A NULL does not settle the result alone: (1, NULL) against (1, 2) is unequal, but (1, NULL)
  // against itself and (NULL, NULL) against (1, 2) are unknown.
  struct Case {
    std::vector<ZPVar> a, b;
    int want;  // 0 equal, 1 unequal, -2 unknown
  } cases[] = {
      {{int_cell(1), int_cell(2)}, {int_cell(1), int_cell(2)}, 0},
      {{int_cell(1), int_cell(2)}, {int_cell(1), int_cell(3)}, 1},
      {{int_cell(1), null_cell()}, {int_cell(1), null_cell()}, -2},
      {{int_cell(1), null_cell()}, {int_cell(1), int_cell(2)}, 1},
      {{null_cell(), null_cell()}, {null_cell(), null_cell()}, -2},
      {{null_cell(), null_cell()}, {int_cell(1), int_cell(2)}, -2},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    PlsObj *a = object_of(t, cases[i].a), *b = object_of(t, cases[i].b);
    const std::string fa = flat_of(a), fb = flat_of(b);
    ZPVar ma = obj_cell(a), mb = obj_cell(b), sa = flat_cell(fa), sb = flat_cell(fb);
    // Folds any unequal result to 1, so the checks do not depend on its sign, but lets -2 through,
    // which would otherwise pass as unequal.
    auto norm = [](int r) { return r == 0 || r == -2 ? r : 1; };
    EXPECT_EQ(norm(udt_compare(&ma, &mb, t)), cases[i].want) << "memory " << i;
    EXPECT_EQ(norm(udt_compare(&sa, &sb, t)), cases[i].want) << "stored " << i;
    EXPECT_EQ(norm(udt_compare(&ma, &sb, t)), cases[i].want) << "mixed " << i;
    free_obj(a);
    free_obj(b);
  }
}

TEST_F(UdtValues, OperatorsOnlyBetweenOneType) {
  TObject *t = object_type(2011, {{get_type(TID_I4), -1}});
  // Same attributes as 2011 under another id: types are matched by identity, not by shape, so no
  // operator is found.
  TObject *u = object_type(2012, {{get_type(TID_I4), -1}});
  EXPECT_NE(get_udt_operator("=", t, t), nullptr);
  EXPECT_NE(get_udt_operator("<>", t, t), nullptr);
  EXPECT_EQ(get_udt_operator("<", t, t), nullptr);
  EXPECT_EQ(get_udt_operator("=", t, u), nullptr);
}

TEST_F(UdtValues, TextForm) {
  TObject *t = object_type(2013, {{get_type(TID_I4), -1}, {get_type(TID_CHAR), -1}, {get_type(TID_I4), -1}});
  PlsObj *o = object_of(t, {int_cell(1), null_cell(), int_cell(3)});
  EXPECT_EQ(text_of(o, t), "[1,,3]");
  free_obj(o);
  PlsVarray *v = make_pls_varray(5, false, TID_I4);
  EXPECT_EQ(text_of(reinterpret_cast<PlsObj *>(v), nullptr), "[]");
  free_obj(reinterpret_cast<PlsObj *>(v));
}

// ---- fitting -------------------------------------------------------------------------------

TEST_F(UdtValues, AttributesFitTheirDeclaredTypes) {
  ZPVar v = text_cell("ab   ");
  // Blanks beyond the declared length are dropped without an error. Losing a real character
  // depends on str_trunc_warning: false raises 963, true cuts "abc" to "ab".
  check_udt_member(&v, TID_CHAR, 2);
  EXPECT_EQ(std::string(var_data(&v), v.len), "ab");
  str_trunc_warning = false;
  ZPVar w = text_cell("abc");
  EXPECT_EQ(raised([&] { check_udt_member(&w, TID_CHAR, 2); }), 963);
  str_trunc_warning = true;
  ZPVar w2 = text_cell("abc");
  EXPECT_EQ(raised([&] { check_udt_member(&w2, TID_CHAR, 2); }), 0);
  EXPECT_EQ(std::string(var_data(&w2), w2.len), "ab");
  // Precision 5 and scale 2 leave 3 digits before the point. 1.005 is rounded at the third decimal
  // to 1.01, while 12345.6 has 5 digits there and raises 73.
  const int32_t word = num_modifier(5, 2);
  ZPVar n = num_cell("1.005");
  check_udt_member(&n, TID_NUM, word);
  ZPVar text{};
  ASSERT_TRUE(convert_data(&n, TID_NUM, &text, TID_CHAR, -1));
  EXPECT_EQ(std::string(var_data(&text), strnlen(var_data(&text), text.len)), "1.01");
  ZPVar big = num_cell("12345.6");
  EXPECT_EQ(raised([&] { check_udt_member(&big, TID_NUM, word); }), 73);
  var_free(&v);
  var_free(&w);
  var_free(&w2);
  var_free(&n);
  var_free(&text);
  var_free(&big);
}

// ---- the object-type builder ----------------------------------------------------------------

// Type names as the type table knows them without the installation's type
// map (INTEGER, not INT).
int build_error(const char *spec, TObject **out = nullptr) {
  // Parsing runs inside raised too, so an error thrown there also comes back as a number. 0 means
  // the type was built, and only then is *out written.
  return raised([&] {
    List *l = parse_str(spec, 0, PARSE_STR_STMTS);
    TObject *o = make_udt_obj(curr_mem(), 1, 1, 1, 3000, "X", spec, static_cast<Node *>(lfirst(l)));
    if (out != nullptr) *out = o;
  });
}

TEST_F(UdtValues, BuilderChecksTheDeclaration) {
  // Gives the UNDER cases a base to find through fake_by_name; its member M0 is what the method m0
  // collides with (355).
  object_type(2020, {{get_type(TID_I4), -1}});  // T2020 with member M0
  struct Case {
    const char *spec;
    int err;
  } cases[] = {
      {"CREATE TYPE x AS OBJECT (MEMBER FUNCTION f RETURN INTEGER)", 1265},
      {"CREATE TYPE x AS OBJECT (b BLOB)", 345},
      {"CREATE TYPE x AS OBJECT (a INTEGER, a INTEGER)", 344},
      {"CREATE TYPE x UNDER nosuch (a INTEGER)", 354},
      {"CREATE TYPE x UNDER t2020 (a INTEGER, MEMBER FUNCTION m0 RETURN INTEGER)", 355},
      {"CREATE TYPE x AS OBJECT (a INTEGER, MEMBER FUNCTION f(p INTEGER) RETURN INTEGER, MEMBER FUNCTION f(q INTEGER) RETURN INTEGER)",
       356},
      {"CREATE TYPE x AS OBJECT (a INTEGER, MEMBER FUNCTION f(p INTEGER) RETURN INTEGER, MEMBER FUNCTION f(q VARCHAR) RETURN INTEGER)",
       0},
      {"CREATE TYPE x AS OBJECT (a INTEGER, CONSTRUCTOR FUNCTION x(p INTEGER) RETURN INTEGER)", 347},
      {"CREATE TYPE x AS OBJECT (a INTEGER, MEMBER FUNCTION f(p nosuch) RETURN INTEGER)", 346},
      {"CREATE TYPE x AS OBJECT (a INTEGER DEFAULT 1 + 2)", 357},
  };
  // Methods are told apart by parameter types, not names: f(p INTEGER) and f(q INTEGER) clash with
  // 356, f(q VARCHAR) is accepted. A type with methods but no attribute raises 1265.
  for (const Case &c : cases) EXPECT_EQ(build_error(c.spec), c.err) << c.spec;
  TObject *sub = nullptr;
  ASSERT_EQ(build_error("CREATE TYPE x UNDER t2020 (a INTEGER)", &sub), 0);
  // The inherited M0 comes first and the type's own attribute after it, 1 + 1 = 2.
  ASSERT_EQ(sub->member_count, 2);
  EXPECT_STREQ(sub->members[0].name, "M0");
  EXPECT_EQ(sub->base_type_id, TID_OBJECT);
  // The VARRAY builder refuses a large object as element with 345, the number a BLOB attribute
  // gets; a limit of 0 raises 1265, and an unknown element type of a nested table 358.
  EXPECT_EQ(raised([] { make_udt_varray(curr_mem(), 1, 1, 1, 3001, "V", "CLOB", 3, -1); }), 345);
  EXPECT_EQ(raised([] { make_udt_varray(curr_mem(), 1, 1, 1, 3001, "V", "INTEGER", 0, -1); }), 1265);
  EXPECT_EQ(raised([] { make_udt_tab(curr_mem(), 1, 1, 1, 3002, "N", "NOSUCH", -1); }), 358);
}

}  // namespace
