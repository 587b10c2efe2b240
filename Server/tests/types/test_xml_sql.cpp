// The XML type under SQL: the casts and slots of the type module, the
// constructors and their escaping calls, XMLAGG with its partial images,
// XMLCAST's conversion, the nested tables of XMLTABLE and XMLSEQUENCE, and
// XML[]. Expected texts follow the rules of the type:
// markup is copied as it is, values are escaped (& < > in content, & < "
// in attributes), XMLCAST takes the text nodes under the document element.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl_calls_saved.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/array/array.h"
#include "types/type_table.h"
#include "types/xml/xml_adapter.h"
#include "types/xml/xml_sql.h"
#include "types/zpvar.h"
#include "zp_raised.h"

namespace xml_sql_test {

using lobtest::CsetScope;
using zp_test::raised;

class XmlSql : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    testing::internal::GetCapturedStdout();
    xml_engine_init();
  }
  void SetUp() override { curr_thd()->err_no = 0; }
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

ZPVar char_cell(const std::string &s) {
  ZPVar v{};
  SetStr(&v, s.data(), static_cast<int>(s.size()));
  return v;
}

std::string text_of(const ZPVar *v) {
  if (var_is_null(v)) return "NULL";
  return std::string(var_data(v), v->len);
}

std::string xml_text(const ZPVar *v) {
  if (var_is_null(v)) return "NULL";
  ZPVar tmp{};
  size_t n = 0;
  const char *t = xml_cell_text(v, &tmp, &n);
  std::string r(t, n);
  var_free(&tmp);
  return r;
}

TEST_F(XmlSql, CharToXmlChecksTheText) {
  struct Case {
    const char *text;
    int err;
  } cases[] = {
      {"", ERR_XML_FORMAT},
      {"abc", ERR_XML_FORMAT},
      {"<a><b></a>", ERR_XML_FORMAT},
      {"<a/><b/>", ERR_XML_FORMAT},
      {"<?xml version=\"1.0\"?><a/>", 0},
      {"<p:r xmlns:p=\"u\"><p:c/></p:r>", 0},
  };
  for (const Case &c : cases) {
    ZPVar src = char_cell(c.text), out{};
    EXPECT_EQ(raised([&] { str_to_xml(&src, 0, &out); }), c.err) << c.text;
    if (c.err == 0) {
      EXPECT_EQ(xml_text(&out), c.text);
    }
    var_free(&src);
    var_free(&out);
  }
  // NULL stays NULL in each of the four casts, without a check.
  ZPVar null{}, out{};
  for (TypeConvFn fn : {str_to_xml, clob_to_xml, xml_to_char, xml_to_clob}) {
    fn(&null, 0, &out);
    EXPECT_TRUE(var_is_null(&out));
  }
}

TEST_F(XmlSql, XmlBackToCharAndClob) {
  ZPVar src = char_cell("<a>\xe4\xb8\xad</a>"), x{}, c{}, k{};
  str_to_xml(&src, 0, &x);
  xml_to_char(&x, 0, &c);
  EXPECT_EQ(text_of(&c), "<a>\xe4\xb8\xad</a>");
  xml_to_clob(&x, 0, &k);
  EXPECT_EQ(xml_text(&k), "<a>\xe4\xb8\xad</a>");
  // In a GBK session the text comes back converted (bytes from
  // str.encode('gbk')).
  {
    const CharSet *gbk = load_charset("gbk");
    ASSERT_NE(gbk, nullptr);
    CsetScope g(gbk, gbk);
    ZPVar c2{};
    xml_to_char(&x, 0, &c2);
    EXPECT_EQ(text_of(&c2), "<a>\xd6\xd0</a>");
    var_free(&c2);
  }
  for (ZPVar *v : {&src, &x, &c, &k}) var_free(v);
}

TEST_F(XmlSql, SlotsImportLiteralRestore) {
  ZPVar out{};
  xml_import("<a/>", 0, 0, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
  EXPECT_EQ(raised([&] { xml_import("abc", 0, 3, 0, &out); }), ERR_XML_FORMAT);
  xml_import("<a/>", 0, 4, 0, &out);
  EXPECT_EQ(xml_text(&out), "<a/>");
  var_free(&out);

  const std::string text = "<a b='it''s'>it's</a>";
  std::string rec(4, '\0');
  int32_t n = static_cast<int32_t>(text.size());
  std::memcpy(rec.data(), &n, 4);
  rec += text;
  XString lit;
  const char *cursor = rec.data();
  xml_modify(&lit, &cursor, 0);
  char *s = lit.tostr();
  EXPECT_STREQ(s, "'<a b=''it''''s''>it''s</a>'");
  mc_free(s);
  EXPECT_EQ(cursor, rec.data() + rec.size());

  const char bytes[] = "<r>1</r>";
  ZPVar r{};
  xml_restore(bytes, &r, 8, nullptr);
  EXPECT_EQ(xml_text(&r), "<r>1</r>");
  EXPECT_EQ(blob_bytes(var_blob(&r)), bytes);
  var_free(&r);
}

// A handler call over argument cells with their type ids.
std::string call(SysFuncFn fn, std::vector<ZPVar> args, std::vector<TypeID> types) {
  SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
  ZPVar r{};
  fn(&a, &r);
  std::string s = text_of(&r);
  var_free(&r);
  for (ZPVar &v : args) var_free(&v);
  return s;
}

ZPVar int_cell(int32_t x) {
  ZPVar v{};
  var_set_bytes(&v, &x, 4);
  return v;
}

TEST_F(XmlSql, Constructors) {
  EXPECT_EQ(call(xml_element, {char_cell("E")}, {TID_CHAR}), "<E></E>");
  std::string attrs = call(xml_attributes, {char_cell("a"), int_cell(1)}, {TID_CHAR, TID_I4});
  EXPECT_EQ(attrs, " a=\"1\"");
  EXPECT_EQ(call(xml_element, {char_cell("E"), char_cell(attrs), int_cell(2)}, {TID_CHAR, TID_CHAR, TID_I4}),
            "<E a=\"1\">2</E>");
  EXPECT_EQ(call(xml_attributes, {char_cell("a"), ZPVar{}}, {TID_CHAR, TID_CHAR}), " a=\"\"");
  EXPECT_EQ(call(xml_forest, {char_cell("b"), ZPVar{}}, {TID_CHAR, TID_CHAR}), "<b></b>");
  EXPECT_EQ(call(xml_element, {char_cell("E"), ZPVar{}, ZPVar{}}, {TID_CHAR, TID_CHAR, TID_CHAR}), "<E></E>");
  // An XML value is content through its CHAR text.
  ZPVar src = char_cell("<i>1</i>"), x{};
  str_to_xml(&src, 0, &x);
  var_free(&src);
  EXPECT_EQ(call(xml_element, {char_cell("E"), ZPVar{}, x}, {TID_CHAR, TID_CHAR, TID_XML}), "<E><i>1</i></E>");
  // The escaping calls analysis puts around values that are not markup.
  EXPECT_EQ(call(xml_escape_content, {char_cell("a<b&c>\"d")}, {TID_CHAR}), "a&lt;b&amp;c&gt;\"d");
  EXPECT_EQ(call(xml_escape_attr, {char_cell("a<b&c>\"d")}, {TID_CHAR}), "a&lt;b&amp;c>&quot;d");
  EXPECT_EQ(call(xml_escape_content, {ZPVar{}}, {TID_CHAR}), "NULL");
}

// Names and values reach the texts whatever their form: CHAR read in place
// up to a NUL, other types through their CHAR text, names repeated in the
// end tag also when the text grows past its first buffer.
TEST_F(XmlSql, ConstructorArgumentForms) {
  const std::string lname(300, 'n'), lval(5000, 'v');
  const std::string nul_text("ab\0cd", 5);
  struct Case {
    SysFuncFn fn;
    std::vector<ZPVar> args;
    std::vector<TypeID> types;
    std::string want;
  } cases[] = {
      {xml_forest, {char_cell("a"), int_cell(-2147483647 - 1), char_cell("bb"), int_cell(7)},
       {TID_CHAR, TID_I4, TID_CHAR, TID_I4}, "<a>-2147483648</a><bb>7</bb>"},
      {xml_forest, {char_cell(lname), char_cell(lval)}, {TID_CHAR, TID_CHAR},
       "<" + lname + ">" + lval + "</" + lname + ">"},
      {xml_element, {char_cell(lname), ZPVar{}, char_cell(lval)}, {TID_CHAR, TID_CHAR, TID_CHAR},
       "<" + lname + ">" + lval + "</" + lname + ">"},
      {xml_element, {char_cell("e"), char_cell(nul_text)}, {TID_CHAR, TID_CHAR}, "<eab></e>"},
      {xml_attributes, {char_cell("k"), int_cell(12), char_cell("m"), char_cell("x")},
       {TID_CHAR, TID_I4, TID_CHAR, TID_CHAR}, " k=\"12\" m=\"x\""},
      {xml_escape_content, {int_cell(-5)}, {TID_I4}, "-5"},
      {xml_escape_content, {char_cell("plain text")}, {TID_CHAR}, "plain text"},
      {xml_escape_content, {char_cell("<x>&")}, {TID_CHAR}, "&lt;x&gt;&amp;"},
      {xml_escape_content, {char_cell(nul_text)}, {TID_CHAR}, "ab"},
      {xml_escape_attr, {char_cell("q\"")}, {TID_CHAR}, "q&quot;"},
      {xml_escape_attr, {char_cell("")}, {TID_CHAR}, ""},
  };
  for (Case &c : cases) {
    const std::string want = c.want;
    EXPECT_EQ(call(c.fn, std::move(c.args), c.types), want);
  }
}

struct Agg {
  ZPVar s{};
  Agg() { xmlagg_ini(&s); }
  ~Agg() { xmlagg_ini(&s); }
  void add(const char *t) {
    if (t == nullptr) {
      ZPVar n{};
      xml_agg(&s, &n);
      return;
    }
    ZPVar v = char_cell(t);
    xml_agg(&s, &v);
    var_free(&v);
  }
  std::string result() {
    xmlagg_final(&s);
    ZPVar r{};
    xmlagg_result(&s, &r);
    std::string t = text_of(&r);
    var_free(&r);
    return t;
  }
  std::string partial() {
    ZPVar p{};
    xmlagg_concat2var(&s, &p);
    std::string t(var_data(&p), p.len);
    var_free(&p);
    return t;
  }
};

TEST_F(XmlSql, XmlAggJoinsAndMerges) {
  {
    Agg a;
    a.add("<i>1</i>");
    a.add(nullptr);
    a.add("<i>2</i>");
    std::string big(100, 'x');
    a.add(big.c_str());
    EXPECT_EQ(a.result(), "<i>1</i><i>2</i>" + big);
  }
  {
    curr_thd()->err_no = 0;
    Agg a;
    a.add(nullptr);
    a.add(nullptr);
    EXPECT_EQ(a.result(), "NULL");
    EXPECT_EQ(curr_thd()->err_no, ERR_AGGR_NULL_SKIP);
  }
  // Partial images: an empty but not NULL text merges into a NULL state as
  // an empty text; a NULL partial changes nothing.
  Agg empty_text;
  empty_text.add("");
  std::string p_empty = empty_text.partial();
  Agg null_state;
  std::string p_null = null_state.partial();
  Agg into;
  xmlagg_merge(&into.s, p_null.data());
  EXPECT_EQ(into.result(), "NULL");
  xmlagg_merge(&into.s, p_empty.data());
  EXPECT_EQ(into.result(), "");
  Agg two;
  two.add("<a/>");
  std::string p_two = two.partial();
  xmlagg_merge(&into.s, p_two.data());
  xmlagg_merge(&into.s, p_two.data());
  EXPECT_EQ(into.result(), "<a/><a/>");
}

TEST_F(XmlSql, CastTakesTheTextContent) {
  auto cast = [](const char *doc, TypeID to, int mod, ZPVar *out) {
    ZPVar src = char_cell(doc), x{};
    str_to_xml(&src, 0, &x);
    var_free(&src);
    xmlcast_value(&x, to, mod, out);
    var_free(&x);
  };
  ZPVar r{};
  cast("<a>12</a>", TID_I4, -1, &r);
  int32_t v = 0;
  std::memcpy(&v, var_data(&r), 4);
  EXPECT_EQ(v, 12);
  var_free(&r);
  cast("<a>x<b>y</b>z<![CDATA[q]]><!--c--></a>", TID_CHAR, -1, &r);
  EXPECT_EQ(text_of(&r), "xyz");
  var_free(&r);
  EXPECT_EQ(raised([&] { cast("<a>xyz</a>", TID_CHAR, 1, &r); }), ERR_STR_TOO_LONG);
  var_free(&r);
  EXPECT_NE(raised([&] { cast("<a>x</a>", TID_I4, -1, &r); }), 0);
  var_free(&r);
  ZPVar null{};
  xmlcast_value(&null, TID_I4, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  // A stored text that does not parse (not made through the checks) is an
  // error, never a crash.
  ZPVar bad{};
  var_set_blob(&bad, blob_new_owned(curr_mem(), "<a>", 3));
  EXPECT_EQ(raised([&] { xmlcast_value(&bad, TID_CHAR, -1, &r); }), ERR_XML_FORMAT);
  var_free(&bad);
  var_free(&r);
}

// ---- XMLTABLE and XMLSEQUENCE: nested tables of objects -----------------------------

class XmlTab : public XmlSql {
 protected:
  void SetUp() override {
    XmlSql::SetUp();
    pls_install_calls();  // the makers of the nested tables, and their free
  }
  void TearDown() override { saved_calls_.restore(); }
  const zp_test::PlCallsSaved saved_calls_;

  // The handler's table as rows of cells ("\\N" for a NULL member), and the
  // attribute types of the first row.
  static std::vector<std::vector<std::string>> rows(SysFuncFn fn, std::vector<ZPVar> args,
                                                    std::vector<TypeID> types, std::vector<int> *attr_types = nullptr) {
    SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
    ZPVar r{};
    std::vector<std::vector<std::string>> out;
    try {
      fn(&a, &r);
    } catch (...) {
      var_free(&r);
      for (ZPVar &v : args) var_free(&v);
      throw;
    }
    for (ZPVar &v : args) var_free(&v);
    EXPECT_EQ(r.flags, VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT);
    EXPECT_TRUE(r.flags2 & VAR2_OWNS_OBJ);
    PlsTab *t = reinterpret_cast<PlsTab *>(var_pls_obj(&r));
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return out;
    EXPECT_EQ(t->kind, PLS_NTABLE);
    EXPECT_EQ(t->elem_type, PLS_OBJECT);
    for (int32_t i = 1; i <= t->last; i++) {
      const PlsObject *o = reinterpret_cast<const PlsObject *>(var_pls_obj(nth_tab_member(t, i)));
      EXPECT_EQ(pls_kind(o), PLS_OBJECT);
      std::vector<std::string> row;
      for (int k = 0; k < o->count; k++) row.push_back(var_is_null(o->attrs[k]) ? "\\N" : text_of(o->attrs[k]));
      if (attr_types != nullptr && i == 1) attr_types->assign(o->attr_types, o->attr_types + o->count);
      out.push_back(row);
    }
    var_free(&r);
    return out;
  }
  // XMLTABLE's arguments: the count constant, the row path, the document
  // and the column paths.
  static std::vector<std::vector<std::string>> table(const char *row, const char *doc,
                                                     std::vector<const char *> cols) {
    std::vector<ZPVar> a{int_cell(static_cast<int32_t>(cols.size()) + 2), row ? char_cell(row) : ZPVar{},
                         doc ? char_cell(doc) : ZPVar{}};
    std::vector<TypeID> t{TID_I4, TID_CHAR, TID_CHAR};
    for (const char *c : cols) {
      a.push_back(char_cell(c));
      t.push_back(TID_CHAR);
    }
    return rows(xml_table, a, t);
  }
  using Rows = std::vector<std::vector<std::string>>;
};

TEST_F(XmlTab, TableGivesAnObjectPerRowItem) {
  // Expected rows: xmllint --xpath over each /r/i item ('x', and string()
  // of the item for the empty path); an item without a value is NULL.
  EXPECT_EQ(table("/r/i", "<r><i><x>1</x></i><i/></r>", {"x", ""}), (Rows{{"1", "1"}, {"\\N", "\\N"}}));
  EXPECT_EQ(table("/r/i", "<r><i k=\"a\"><x>&lt;</x></i><i k=\"b\"/></r>", {"@k", "x"}),
            (Rows{{"a", "<"}, {"b", "\\N"}}));
  // Nothing to read: no row items, a NULL document or row path.
  EXPECT_TRUE(table("/r/zz", "<r><i/></r>", {"x"}).empty());
  EXPECT_TRUE(table("/r/i", nullptr, {"x"}).empty());
  EXPECT_TRUE(table(nullptr, "<r><i/></r>", {"x"}).empty());
}

TEST_F(XmlTab, TableFailuresRaise) {
  // A column path selecting two nodes, a row path that does not parse, a
  // document that does not parse: errors, not a short table.
  EXPECT_EQ(raised([&] { table("/r/i", "<r><i><x>1</x><x>2</x></i></r>", {"x"}); }), ERR_PARSE_INFO);
  EXPECT_EQ(raised([&] { table("/r/[", "<r><i/></r>", {"x"}); }), ERR_PARSE_INFO);
  EXPECT_EQ(raised([&] { table("/r/i", "<r><i>", {"x"}); }), ERR_XML_FORMAT);
}

TEST_F(XmlTab, SequenceGivesACharMemberPerTopElement) {
  std::vector<int> types;
  EXPECT_EQ(rows(xml_sequence, {char_cell("<a>1</a>t<b x=\"&amp;\"/>")}, {TID_CHAR}, &types),
            (Rows{{"<a>1</a>"}, {"<b x=\"&amp;\"/>"}}));
  EXPECT_EQ(types, std::vector<int>{TID_CHAR});
  EXPECT_TRUE(rows(xml_sequence, {char_cell("text only")}, {TID_CHAR}).empty());
  SysFuncArgs a{1, nullptr, nullptr};
  ZPVar null{}, r{};
  TypeID t = TID_CHAR;
  a.types = &t;
  a.args = &null;
  xml_sequence(&a, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// ---- XML[] --------------------------------------------------------------------------

TEST_F(XmlSql, XmlArrayCastImportRestore) {
  TType *t = get_type(TID_ARR_BASE + TID_XML);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "XML[]");
  EXPECT_EQ(t->base_type_id, TID_ARRAY);
  // Text form as PostgreSQL 15 prints xml[] (SELECT ARRAY['<a>1</a>'::xml,
  // '<b x="1"/>'::xml]).
  const std::string text = "{<a>1</a>,\"<b x=\\\"1\\\"/>\",NULL}";
  ZPVar src = char_cell(text), arr{};
  cast_str_to_xml_array(&src, -1, &arr);
  const char *rec = arr_of(&arr);
  ASSERT_NE(rec, nullptr);
  int32_t n = 0;
  char *back = arr_record_text(rec, &n);
  EXPECT_EQ(std::string(back, static_cast<size_t>(n)), text);
  mc_free(back);
  // Restore gives the array back from its dumped record.
  ZPVar restored{};
  t->restore(rec, &restored, arr_total(rec), nullptr);
  const char *rec2 = arr_of(&restored);
  ASSERT_NE(rec2, nullptr);
  // (XML elements have no order: the records are compared byte for byte.)
  auto same = [](const char *x, const char *y) {
    return arr_total(x) == arr_total(y) && std::memcmp(x, y, static_cast<size_t>(arr_total(x))) == 0;
  };
  EXPECT_TRUE(same(rec, rec2));
  EXPECT_NE(rec, rec2);
  var_free(&restored);
  // Import: a length of 0 is NULL, otherwise the text form.
  ZPVar imp{};
  t->import(text.data(), 0, 0, 0, &imp);
  EXPECT_TRUE(var_is_null(&imp));
  t->import(text.data(), 0, static_cast<int>(text.size()), 0, &imp);
  EXPECT_TRUE(same(arr_of(&imp), rec));
  var_free(&imp);
  // Every element is checked; an empty text is NULL.
  ZPVar bad = char_cell("{<a>,<b/>}"), empty = char_cell(""), r{};
  EXPECT_EQ(raised([&] { cast_str_to_xml_array(&bad, -1, &r); }), ERR_XML_FORMAT);
  cast_str_to_xml_array(&empty, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  for (ZPVar *v : {&src, &arr, &bad, &empty, &r}) var_free(v);
}

}  // namespace xml_sql_test
