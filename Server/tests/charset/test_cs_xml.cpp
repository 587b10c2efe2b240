// The character-set definition reader: the XML parser's handler calls and
// errors, and the definition callbacks that fill a CharSet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/cs_xml.h"

namespace {

// ---- the parser ---------------------------------------------------------------

// Records every handler call as "enter:path", "value:path=text", "leave:path".
struct XmlRecorder {
  std::vector<std::string> calls;
  // Counted from 0, so 1 stops at the second call; -1 never matches, because the index compared
  // with it is at least 0.
  int stop_at = -1;  // the call number whose handler returns non-zero

  static XmlRecorder *of(ZPXmlParser *p) { return static_cast<XmlRecorder *>(p->user_data); }
  // The call is stored before the number is compared, so the call that stops the parse is itself
  // in the list: stop_at 1 leaves two entries.
  int add(std::string s) {
    calls.push_back(std::move(s));
    return static_cast<int>(calls.size()) - 1 == stop_at ? 1 : 0;
  }
  static int enter(ZPXmlParser *p, const char *t, size_t n) { return of(p)->add("enter:" + std::string(t, n)); }
  static int leave(ZPXmlParser *p, const char *t, size_t n) { return of(p)->add("leave:" + std::string(t, n)); }
  // The text argument holds only the value here, so the path is taken from the parser's
  // attr..attrend range; enter and leave get the path as their argument.
  static int value(ZPXmlParser *p, const char *t, size_t n) {
    return of(p)->add("value:" + std::string(p->attr, p->attrend) + "=" + std::string(t, n));
  }
};

// Runs a whole parse in its constructor and keeps the results for the test to read. The parser
// holds the addresses of text and rec, so an object must stay where it was built.
struct XmlRun {
  std::string text;  // the parser's positions point into it
  ZPXmlParser p;
  XmlRecorder rec;
  int rc = -1;
  explicit XmlRun(std::string t, int stop_at = -1) : text(std::move(t)) {
    // Must be set before the parse below, since the handlers read it through user_data during that
    // call.
    rec.stop_at = stop_at;
    zp_xml_parser_create(&p);
    zp_xml_set_user_data(&p, &rec);
    zp_xml_set_enter_handler(&p, XmlRecorder::enter);
    zp_xml_set_value_handler(&p, XmlRecorder::value);
    zp_xml_set_leave_handler(&p, XmlRecorder::leave);
    rc = zp_xml_parse(&p, text.data(), text.size());
    // The tests read the error message, line and position from p after this call, so freeing the
    // parser has to leave those readable.
    zp_xml_parser_free(&p);
  }
};

TEST(CsXmlParse, HandlerCallsOfElementsAttributesTextAndComments) {
  // Attributes are reported like nested elements, so k of a becomes a.k. The blanks around the mid
  // comment give no value call, the text loses its outer blanks, and the unclosed tail comment
  // still ends the parse with 0.
  XmlRun r(
      "<?xml version='1.0'?>\n<!-- head -->"
      "<a k=\"1\" flag other>  <!-- mid --> <b/>  some text \n</a><!-- tail");
  ASSERT_EQ(r.rc, 0) << zp_xml_error_string(&r.p);
  const std::vector<std::string> want = {
      "enter:xml", "enter:xml.version", "value:xml.version=1.0", "leave:xml.version", "leave:xml",
      "enter:a",   "enter:a.k",         "value:a.k=1",           "leave:a.k",
      // a name followed by another name is entered and left; the second is dropped
      "enter:a.flag", "leave:a.flag", "enter:a.b", "leave:a.b", "value:a=some text", "leave:a"};
  EXPECT_EQ(r.rec.calls, want);
}

TEST(CsXmlParse, HandlerResultStopsTheParse) {
  XmlRun r("<a><b/><c/></a>", 1);  // the second call, enter:a.b
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.rec.calls.size(), 2u);
}

// lineno counts line feeds from 0. On the first line pos is the offset from the start of the text;
// on later lines it is the distance from the line feed itself, so the first character of such a
// line is at 1.
struct XmlErrCase {
  const char *text;
  const char *message;
  size_t lineno;
  size_t pos;
};

TEST(CsXmlParse, SyntaxErrorsAndWhereTheyStop) {
  // These strings must outlive the case table, which keeps only pointers into them.
  const std::string long_name(50, 'x');
  const std::string close_long = "<a></" + long_name + ">";
  // A closing name is cut to 31 bytes in the message, so the 50 letters of long_name come out as
  // 31.
  const std::string cut_msg = "'</" + std::string(31, 'x') + ">' unexpected ('</a>' wanted)";
  // A wrong closing name leaves the position on its '>', while an unexpected token leaves it just
  // past that token: in "<=a>" the '=' is at offset 1 and pos is 2.
  const XmlErrCase cases[] = {
      {"<a></b>", "'</b>' unexpected ('</a>' wanted)", 0, 6},
      // cur stops at the '>' of </c>, 9 bytes after the line feed
      {"<a>\n  <b></c>", "'</c>' unexpected ('</b>' wanted)", 1, 9},
      {"<a>\n<b>\n</b>\n</a>\n</a>", "'</a>' unexpected ('</>' wanted)", 4, 4},
      {close_long.c_str(), cut_msg.c_str(), 0, close_long.size() - 1},
      {"</>", "1: '>' unexpected (ident wanted)", 0, 3},
      {"<=a>", "3: '=' unexpected (ident or '/' wanted)", 0, 2},
      {"<a b=>", "4: '>' unexpected (ident or string wanted)", 0, 6},
      {"<a b='1' =>", "5: '=' unexpected ('>' wanted)", 0, 10},
      {"<a", "5: EOF unexpected ('>' wanted)", 0, 2},
      {"<?xml version='1.0'>", "6: '>' unexpected ('?' wanted)", 0, 20},
  };
  for (const XmlErrCase &c : cases) {
    SCOPED_TRACE(c.text);
    XmlRun r(c.text);
    EXPECT_EQ(r.rc, 1);
    EXPECT_STREQ(zp_xml_error_string(&r.p), c.message);
    EXPECT_EQ(zp_xml_error_lineno(&r.p), c.lineno);
    EXPECT_EQ(zp_xml_error_pos(&r.p), c.pos);
  }
}

TEST(CsXmlParse, PathDepthLimit) {
  // The path and its terminator fill the 128-byte buffer: 127 bytes fit.
  std::string fits = "<" + std::string(63, 'a') + "><" + std::string(63, 'b') + "/>";
  XmlRun ok(fits);
  EXPECT_EQ(ok.rc, 0) << zp_xml_error_string(&ok.p);
  ASSERT_GE(ok.rec.calls.size(), 2u);
  EXPECT_EQ(ok.rec.calls[1].size(), std::string("enter:").size() + 127);

  std::string deep;
  // Four levels of 30 letters and three dots make 123 bytes, which fit; a fifth would need 154. No
  // tag is closed, so the calls recorded are the four enters alone.
  for (int i = 0; i < 5; i++) deep += "<" + std::string(30, static_cast<char>('a' + i)) + ">";
  XmlRun r(deep);
  EXPECT_EQ(r.rc, 1);
  EXPECT_STREQ(zp_xml_error_string(&r.p), "To deep XML");
  EXPECT_EQ(r.rec.calls.size(), 4u);  // the fifth level is never entered
}

// ---- the definition callbacks ---------------------------------------------------------

// What add_collation saw, copied: the record lives only for the call.
struct SeenColl {
  std::string charset_name, collation_name, comment, tailoring;
  uint32_t number = 0, id = 0, binary_id = 0, state = 0;
  // An empty vector stands for a table pointer that was null in the record.
  std::vector<int> upper, unicode, ctype, sort;
};
// Global because the callback gets nothing but the CharSet, with no room for a user pointer.
std::vector<SeenColl> seen;
// Counted from 1, unlike stop_at above, as it is compared with the size after the new entry is
// added.
int stop_after = 0;  // non-zero: add_collation fails on that call

std::vector<int> copy_tab(const uchar *t, size_t n) { return t ? std::vector<int>(t, t + n) : std::vector<int>(); }

// Null strings are stored as "", so the tests cannot tell a missing name from an empty one.
int record_coll(CharSet *cs) {
  SeenColl s;
  s.charset_name = cs->charset_name ? cs->charset_name : "";
  s.collation_name = cs->collation_name ? cs->collation_name : "";
  s.comment = cs->comment ? cs->comment : "";
  s.tailoring = cs->tailoring ? cs->tailoring : "";
  s.number = cs->number;
  s.id = cs->id;
  s.binary_id = cs->binary_id;
  s.state = cs->state;
  s.upper = copy_tab(cs->to_upper, 256);
  s.ctype = copy_tab(cs->ctype, 257);
  s.sort = copy_tab(cs->sort_order, 256);
  // Copied apart from copy_tab, which takes uchar elements; these hold values such as 0x20AC.
  if (cs->to_unicode) s.unicode.assign(cs->to_unicode, cs->to_unicode + 256);
  seen.push_back(s);
  return stop_after != 0 && static_cast<int>(seen.size()) == stop_after ? 1 : 0;
}

// Clears seen but leaves stop_after alone, so a test that sets it has to put it back to 0.
int parse_def(const std::string &text) {
  seen.clear();
  return zp_parse_charset_xml(text.data(), text.size(), record_coll);
}

// n hexadecimal values 1, 2, ... (mod 256), blank-separated.
std::string hex_list(int n, int mod = 256) {
  std::string s;
  char b[16];
  for (int i = 1; i <= n; i++) {
    // The values wrap at mod: the 255th is FF, the 256th 00 and the 300th 2C.
    snprintf(b, sizeof b, "%02X ", i % mod);
    s += b;
  }
  return s;
}

TEST(CsXmlDefinition, TheExampleCallsAddCollationOnce) {
  ASSERT_EQ(parse_def("<charsets>\n"
                      "  <charset name=\"x\">\n"
                      "    <!-- one collation -->\n"
                      "    <collation name=\"x_bin\" id=\"5\">\n"
                      "      <flag>binary</flag>\n"
                      "    </collation>\n"
                      "  </charset>\n"
                      "</charsets>\n"),
            0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].charset_name, "x");
  EXPECT_EQ(seen[0].collation_name, "x_bin");
  // The id attribute of a collation lands in number; the id field is filled from the charset's
  // primary-id.
  EXPECT_EQ(seen[0].number, 5u);
  EXPECT_EQ(seen[0].state, 0x10u);
}

TEST(CsXmlDefinition, FieldsTablesAndCollationsOfACharset) {
  std::string def =
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<charsets max-id='99'>\n"
      "<charset name='cs1'>\n"
      "  <family>Western</family><description>The first one</description>\n"
      "  <primary-id>7</primary-id><binary-id>8</binary-id>\n"
      "  <ctype><map>" + hex_list(300) + "</map></ctype>\n"
      "  <upper><map>\n" + hex_list(300) + "\n</map></upper>\n"
      "  <unicode><map>0041 FFFF 20AC</map></unicode>\n"
      "  <collation name='cs1_general' id='9'>\n"
      "    <flag>primary</flag><flag>compiled</flag>\n"
      "    <map>" + hex_list(3) + "</map>\n"
      "    <rules><reset>a</reset><p>b</p><s>c</s><t>d</t></rules>\n"
      "  </collation>\n"
      "  <collation name='cs1_other' id='10'/>\n"
      "</charset>\n"
      "<charset name='cs2'><collation name='cs2_bin' id='11'><flag>binary</flag></collation></charset>\n"
      "</charsets>";
  // Records arrive in document order, and the self-closing cs1_other is delivered like the others.
  ASSERT_EQ(parse_def(def), 0);
  ASSERT_EQ(seen.size(), 3u);

  const SeenColl &a = seen[0];
  EXPECT_EQ(a.charset_name, "cs1");
  EXPECT_EQ(a.comment, "The first one");
  EXPECT_EQ(a.id, 7u);
  EXPECT_EQ(a.binary_id, 8u);
  EXPECT_EQ(a.number, 9u);
  // The two flags are combined in one word; 0x10, the bit of the binary flag, is not among them.
  EXPECT_EQ(a.state, 0x21u);
  EXPECT_EQ(a.tailoring, " & a < b << c <<< d");
  // 300 values: the class table keeps 257, the case table 256
  ASSERT_EQ(a.ctype.size(), 257u);
  // Entry 255 is 0 and entry 256 is 1, so the values past the 257th did not wrap round and
  // overwrite the start.
  for (int i = 0; i < 257; i++) ASSERT_EQ(a.ctype[i], (i + 1) % 256) << i;
  ASSERT_EQ(a.upper.size(), 256u);
  for (int i = 0; i < 256; i++) ASSERT_EQ(a.upper[i], (i + 1) % 256) << i;
  ASSERT_EQ(a.sort.size(), 256u);
  // A map shorter than its table leaves the rest zero, here from the fourth entry on.
  EXPECT_EQ((std::vector<int>(a.sort.begin(), a.sort.begin() + 4)), (std::vector<int>{1, 2, 3, 0}));
  ASSERT_EQ(a.unicode.size(), 256u);
  EXPECT_EQ((std::vector<int>(a.unicode.begin(), a.unicode.begin() + 4)),
            (std::vector<int>{0x41, 0xFFFF, 0x20AC, 0}));

  // A second collation of the same charset keeps the charset's fields but
  // starts without the first one's name, flags, order and rules.
  const SeenColl &b = seen[1];
  EXPECT_EQ(b.charset_name, "cs1");
  EXPECT_EQ(b.collation_name, "cs1_other");
  EXPECT_EQ(b.number, 10u);
  EXPECT_EQ(b.state, 0u);
  EXPECT_EQ(b.tailoring, "");
  EXPECT_TRUE(b.sort.empty());
  EXPECT_EQ(b.upper.size(), 256u);

  // A new charset starts from a cleared record.
  const SeenColl &c = seen[2];
  EXPECT_EQ(c.charset_name, "cs2");
  EXPECT_EQ(c.comment, "");
  EXPECT_EQ(c.id, 0u);
  EXPECT_TRUE(c.upper.empty());
  EXPECT_EQ(c.state, 0x10u);
}

TEST(CsXmlDefinition, LongValuesAreCutToTheirBuffers) {
  std::string rules;
  // Each rule repeats its own letter, so the result shows which rules were kept.
  for (int i = 0; i < 20; i++) rules += "<p>" + std::string(20, static_cast<char>('a' + i)) + "</p>";
  // Values that are too long do not fail the parse: it returns 0 and the excess is dropped.
  ASSERT_EQ(parse_def("<charsets><charset name='" + std::string(40, 'n') + "'>"
                      "<description>" + std::string(100, 'd') + "</description>"
                      "<collation name='" + std::string(40, 'c') + "' id='1'>"
                      "<rules>" + rules + "</rules></collation></charset></charsets>"),
            0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].charset_name, std::string(31, 'n'));
  EXPECT_EQ(seen[0].collation_name, std::string(31, 'c'));
  EXPECT_EQ(seen[0].comment, std::string(63, 'd'));
  // Each rule is " < " and at most 15 bytes of its value (18 bytes); seven
  // fit in 127 bytes, the eighth would not.
  std::string want;
  // Seven rules take 7 * 18 = 126 bytes; an eighth would make 144.
  for (int i = 0; i < 7; i++) want += " < " + std::string(15, static_cast<char>('a' + i));
  EXPECT_EQ(seen[0].tailoring, want);
}

TEST(CsXmlDefinition, ErrorsAndAFailingAddCollationStopTheParse) {
  // The collation is still open when the charset closes. Nothing was recorded, so entering a
  // collation does not deliver it yet.
  EXPECT_EQ(parse_def("<charsets><charset name='x'><collation name='y'></charset>"), 1);
  EXPECT_TRUE(seen.empty());

  stop_after = 1;
  EXPECT_EQ(parse_def("<charsets><charset name='x'><collation name='a'/><collation name='b'/>"
                      "</charset></charsets>"),
            1);
  // The checks before this line must be EXPECT, which carries on after a failure; an ASSERT would
  // return early and leave the setting on for later tests.
  stop_after = 0;
  // The first collation was recorded before its call failed, and the second was never delivered.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
