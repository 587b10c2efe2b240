// The JSON type under SQL: the type module's slots (import, literal text,
// restore), the casts out of JSON with their notices, the conversions of SQL
// values into documents, and schema validation with its report.
//
// Expected texts follow Python's json module (canonical text: keys by UTF-8
// length then bytes, ", " and ": ", doubles "%.16g"); the GBK bytes come
// from str.encode('gbk'); the pointer texts from RFC 6901 section 6.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/json/json_fn.h"
#include "types/json/json_schema.h"
#include "types/json/json_sql.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace json_sql_test {

using lobtest::CsetScope;
using zp_test::raised;

class JsonSqlBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    testing::internal::GetCapturedStdout();
  }
  void SetUp() override { curr_thd()->err_no = 0; }
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

// The text of a JSON cell, "NULL" for SQL NULL.
std::string text_of(const ZPVar *v) {
  if (var_is_null(v)) return "NULL";
  JsonWrapper w = load_json_data(v);
  return std::string(w.text().data(), w.text().size());
}

// A JSON cell holding the canonical form of text.
ZPVar json_cell(const std::string &text) {
  ZPVar src{}, out{};
  var_set_bytes(&src, text.data(), static_cast<uint32_t>(text.size()));
  convert_to_json(TID_CHAR, &src, &out);
  var_free(&src);
  return out;
}

std::string char_of(const ZPVar *v) { return var_is_null(v) ? "NULL" : std::string(var_data(v), v->len); }

// ---- the type module --------------------------------------------------------------

using JsonTypeModule = JsonSqlBase;

TEST_F(JsonTypeModule, ImportStoresCanonicalText) {
  struct Case {
    const char *text;
    int len;
    const char *want;  // or the error number as text
  } cases[] = {
      {"{ \"b\":1 , \"a\":2 }", -1, "{\"a\": 2, \"b\": 1}"},
      {"null", -1, "null"},
      {"[1,\"x\"] ", -1, "[1, \"x\"]"},
      {"anything", 0, "NULL"},
      {"{\"a\":}", -1, "1302"},
      {"[1] x", -1, "1302"},
  };
  for (const Case &c : cases) {
    ZPVar out{};
    int len = c.len < 0 ? static_cast<int>(std::strlen(c.text)) : c.len;
    int err = raised([&] { json_import(c.text, 0, len, 0, &out); });
    EXPECT_EQ(err ? std::to_string(err) : text_of(&out), c.want) << c.text;
    var_free(&out);
  }
  ZPVar out{};
  EXPECT_EQ(raised([&] { json_import("{\"a\":}", 0, 6, 0, &out); }), ERR_INVALID_JSON);
  EXPECT_STREQ(curr_thd()->err_msg, "无效的JSON文本:\"Invalid value.\" ,位于位置5处");
  std::string deep = std::string(101, '[') + std::string(101, ']');
  EXPECT_EQ(raised([&] { json_import(deep.data(), 0, static_cast<int>(deep.size()), 0, &out); }), ERR_TOO_DEEP_JSON);
  std::string ok100 = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(raised([&] { json_import(ok100.data(), 0, static_cast<int>(ok100.size()), 0, &out); }), 0);
  var_free(&out);
}

// A client in GBK: the text is converted and stored as UTF-8, read by its
// length (the buffer goes on past it, without a terminator).
TEST_F(JsonTypeModule, ImportConvertsClientTextByLength) {
  CsetScope gbk(&zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci);
  const char buf[] = {'[', '"', '\xD6', '\xD0', '"', ']', '\xD6', '\xD0', 'x', 'x'};
  ZPVar out{};
  json_import(buf, 0, 6, 0, &out);
  EXPECT_EQ(text_of(&out), "[\"\xE4\xB8\xAD\"]");
  var_free(&out);
}

TEST_F(JsonTypeModule, LiteralDoublesQuotesAndLeavesTheRecord) {
  const std::string text = "{\"a\": \"it's\"}";
  std::string rec(4, '\0');
  int32_t n = static_cast<int32_t>(text.size());
  std::memcpy(rec.data(), &n, 4);
  rec += text;  // the text ends the record: nothing after it may be written
  const std::string before = rec;
  XString out;
  const char *cursor = rec.data();
  json_modify(&out, &cursor, 0);
  char *s = out.tostr();
  EXPECT_STREQ(s, "'{\"a\": \"it''s\"}'");
  mc_free(s);
  EXPECT_EQ(cursor, rec.data() + 4 + text.size());
  EXPECT_EQ(rec, before);
}

TEST_F(JsonTypeModule, RestoreKeepsTheBytes) {
  const char bytes[] = "[1,2]";
  ZPVar out{};
  json_restore(bytes, &out, 5, nullptr);
  EXPECT_EQ(text_of(&out), "[1,2]");
  EXPECT_EQ(blob_kind(var_blob(&out)), LOB_BORROWED);
  var_free(&out);
}

// ---- casts out of JSON --------------------------------------------------------------

using JsonCasts = JsonSqlBase;

TEST_F(JsonCasts, ToBigint) {
  struct Case {
    const char *json;
    int64_t want;
    int raised_no;  // error raised
    int notice_no;  // notice recorded
  } cases[] = {
      {"\"12abc\"", 12, 0, 0},
      {"\"abc\"", 0, 0, ERR_DATA_FORMAT},
      {"\" -5\"", -5, 0, 0},
      {"1e30", 0, ERR_DATA_LEN, 0},
      {"true", 1, 0, 0},
      {"{\"a\":1}", 0, 0, ERR_DATA_FORMAT},
      {"18446744073709551615", 0, ERR_DATA_LEN, 0},
      {"9223372036854775807", INT64_MAX, 0, 0},
      {"-2.5", -2, 0, 0},
  };
  for (const Case &c : cases) {
    ZPVar j = json_cell(c.json), out{};
    curr_thd()->err_no = 0;
    int err = raised([&] { json_to_i8(&j, 0, &out); });
    EXPECT_EQ(err, c.raised_no) << c.json;
    if (!err) {
      int64_t v;
      std::memcpy(&v, var_data(&out), 8);
      EXPECT_EQ(v, c.want) << c.json;
      EXPECT_EQ(curr_thd()->err_no, c.notice_no) << c.json;
    }
    var_free(&j);
    var_free(&out);
  }
}

TEST_F(JsonCasts, ToNumericClampsWithNotice) {
  struct Case {
    const char *json;
    const char *want;
    int notice_no;
  } cases[] = {
      {"12345.678", "999.99", ERR_DATA_LEN},
      {"-12345.678", "-999.99", ERR_DATA_LEN},
      {"\"1.25\"", "1.25", 0},
      {"[1]", "0", ERR_DATA_FORMAT},
  };
  for (const Case &c : cases) {
    ZPVar j = json_cell(c.json), out{};
    curr_thd()->err_no = 0;
    json_to_num(&j, num_modifier(5, 2), &out);
    char txt[DEC_STR_SIZE];
    int n = numeric2str(reinterpret_cast<const Decimal *>(var_data(&out)), static_cast<int>(out.len), txt);
    EXPECT_EQ(std::string(txt, static_cast<size_t>(n)), c.want) << c.json;
    EXPECT_EQ(curr_thd()->err_no, c.notice_no) << c.json;
    var_free(&j);
    var_free(&out);
  }
}

TEST_F(JsonCasts, ToCharCutsAtTheLength) {
  ZPVar j = json_cell("[\"abcdefgh\"]"), out{};  // 12 characters
  bool saved = str_trunc_warning;
  str_trunc_warning = false;
  EXPECT_EQ(raised([&] { json_to_str(&j, 10, &out); }), ERR_STR_TOO_LONG);
  str_trunc_warning = true;
  curr_thd()->err_no = 0;
  json_to_str(&j, 10, &out);
  EXPECT_EQ(char_of(&out), "[\"abcdefgh");
  EXPECT_EQ(curr_thd()->err_no, ERR_STR_TOO_LONG);
  json_to_str(&j, 12, &out);
  EXPECT_EQ(char_of(&out), "[\"abcdefgh\"]");
  str_trunc_warning = saved;
  var_free(&j);
  var_free(&out);
}

TEST_F(JsonCasts, QuoteUnquoteAndFloatNodes) {
  ZPVar args[1] = {}, out{};
  SysFuncArgs a{1, nullptr, args};
  var_set_bytes(&args[0], "a\tb\"c", 5);
  json_quote(&a, &out);
  EXPECT_EQ(char_of(&out), "\"a\\tb\\\"c\"");
  var_free(&args[0]);
  args[0] = json_cell("\"a\\nb\"");
  json_unquote(&a, &out);
  EXPECT_EQ(char_of(&out), "a\nb");
  var_free(&args[0]);

  ZPVar f{};
  float fv = 0.1f;
  var_set_bytes(&f, &fv, 4);
  JsonWrapper w = get_json_wrapper(TID_R4, &f);
  EXPECT_EQ(std::string(json_print(w, true).c_str()), "0.1000000014901161");
  var_free(&f);
  var_free(&out);
}

// ---- schema validation ---------------------------------------------------------------

using JsonSchema = JsonSqlBase;

// "valid" or the report's three strings, or the error number.
std::string validate(const std::string &schema, const std::string &doc) {
  bool valid = false;
  JsonSchemaValidationReport r;
  int err = raised([&] {
    is_valid_json_schema(doc.data(), doc.size(), schema.data(), schema.size(), "JSON_SCHEMA_VALID", &valid, &r);
  });
  if (err) return std::to_string(err);
  if (valid) return "valid";
  return std::string(r.schema_location.c_str()) + " " + r.schema_failed_keyword.c_str() + " " +
         r.document_location.c_str();
}

TEST_F(JsonSchema, ReportsWhereAndWhy) {
  struct Case {
    const char *schema, *doc, *want;
  } cases[] = {
      {"{\"type\":\"object\"}", "1", "# type #"},
      {"{}", "[1,{}]", "valid"},
      {"{\"properties\":{\"a\":{\"type\":\"string\"}}}", "{\"a\":1}", "#/properties/a type #/a"},
      {"{\"properties\":{\"x~y/z w\":{\"maximum\":1}}}", "{\"x~y/z w\":2}",
       "#/properties/x~0y~1z%20w maximum #/x~0y~1z%20w"},
      {"{\"items\":{\"type\":\"integer\"}}", "[1,\"x\"]", "#/items type #/1"},
      {"{\"required\":[\"a\"]}", "{\"b\":1}", "# required #"},
      {"[]", "1", "1313"},
      {"{\"type\":", "1", "1313"},
      {"\xEF\xBB\xBF{\"type\":\"object\"}", "1", "# type #"},
      // Text that is not one JSON value is an error, not a pass.
      {"{\"type\":\"array\"}", "[1] x", "1302"},
      {"{\"type\":\"object\"}", "\xEF\xBB\xBF{}", "1302"},
  };
  for (const Case &c : cases) EXPECT_EQ(validate(c.schema, c.doc), c.want) << c.schema << " / " << c.doc;

  JsonSchemaValidationReport r;
  r.schema_location = "#";
  r.schema_failed_keyword = "type";
  r.document_location = "#";
  EXPECT_STREQ(r.human_readable_reason().c_str(),
               "The JSON document location '#' failed requirement 'type' at JSON Schema location '#'");
}

// A reference to another document ends the call; the document is never
// fetched: a listener on the named port sees no connection.
TEST_F(JsonSchema, RemoteReferenceIsRefusedUnfetched) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t al = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string schema = "{\"$ref\":\"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/s.json\"}";
  EXPECT_EQ(validate(schema, "1"), "1308");
  EXPECT_STREQ(curr_thd()->err_msg, "暂未支持的操作：references in JSON Schema");
  EXPECT_EQ(validate("{\"properties\":{\"a\":{\"$ref\":\"s.json#/x\"}}}", "{}"), "1308");
  // A reference inside the schema is resolved there; the failure is reported
  // at the referenced sub-schema.
  EXPECT_EQ(validate("{\"definitions\":{\"d\":{\"type\":\"string\"}},\"$ref\":\"#/definitions/d\"}", "1"),
            "#/definitions/d type #");
  EXPECT_LT(accept(fd, nullptr, nullptr), 0);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  close(fd);
}

}  // namespace json_sql_test

namespace json_sql_test {

// The lookup over stored text gives what the seek over the tree gives, for
// every path it answers (the hits' texts in seek order); it declines keys
// written with escapes, cells counted from the end and ranges, and the
// simple path reader declines every text the full reader might read
// otherwise.
TEST_F(JsonCasts, TextLookupAgreesWithTheSeek) {
  const char *docs[] = {
      "{\"a\": 1, \"b\": [1, {\"c\": \"x\\\"y\"}, [2, 3]], \"aa\": {\"b\": null}, \"s\\\\t\": 2}",
      "[{\"k\": [\"}\", \"]\", \"\\\\\"]}, 5, true, {\"k\": {\"z\": [\"q\"]}}]",
      "{\"k\": {\"a\": [1, 2], \"b\": {\"a\": 3}}, \"x\": [[1, [2]], {}]}",
      // Strings and containers longer than eight bytes with quotes, escapes
      // and brackets at every offset, and multibyte text.
      "{\"a\": \"0123456789abcdef\\\"{[]}\\\\\", \"b\": [\"a long text without any bracket at all.....\", "
      "\"\u00e9\u4e2d\u6587\u5b57\u7b26\u4e32\", \"x\\\\\", \"\\\\\\\"\"], \"c\": {\"d\": [[[\"]]]\"]], {}], "
      "\"e\": \"12345678\"}, \"f\": 7, \"g\": \"1234567\\\\\", \"h\": {\"i\": \"}\"}}",
      "\"top\"",
      "{}",
      "[]",
      // A key written with an escape whose text spells another key.
      "{\"\\n\": 1, \"n\": {\"\\n\": 2}}",
      // A nested key ending in an escaped quote before the name: the name
      // with its quotes and colon stands inside that key's string.
      "{\"a\": {\"x\\\"kk\": 1, \"kk\": 0}, \"kk\": 2}",
      "{\"\": 1, \"a\": {\"\": 2}}",
  };
  // Blocks of sixteen and thirty-two bytes meet quotes, escapes and
  // brackets at every offset: the same tricky members behind a string of 0
  // to 65 bytes.
  std::vector<std::string> all(docs, docs + sizeof docs / sizeof docs[0]);
  for (int pad = 0; pad < 66; pad++) {
    const std::string x(static_cast<size_t>(pad), 'x');
    all.push_back("{\"a\": \"" + x + "\", \"b\": [\"" + x + "\\\"]}\", {\"c\": \"}{[\"}, [[\"" + x +
                  "\\\\\"]], \"\\\\\"], \"k\": {\"a\": [\"" + x + "\", {\"z\": \"]\"}], \"b\": {\"a\": \"" + x +
                  "\\\\\"}}, \"x\": [[\"" + x + "\"], {}]}");
    all.push_back("[[\"" + x + "\"], {\"k\": [\"" + x + "]\", {\"z\": [\"q\"]}]}, \"" + x + "\", {\"k\": 1}]");
  }
  const char *paths[] = {"$",        "$.a",       "$.b",        "$.b[1].c", "$.b[2][1]", "$.b[3]",     "$.aa.b",
                         "$.a[0]",   "$.a[1]",    "$.zz",       "$[0].k[2]", "$[1]",     "$[0][0]",    "$.\"s\\\\t\"",
                         "$[last]",  "$.b[1].c[0]", "$[0].k[1]", "$.aa.b.c", "$[*]",     "$[*].k",     "$.*",
                         "$.k.*",    "$.k.*.a",   "$.x[*][*]",  "$[*].k.*", "$.*[0]",   "$[*][0]",    "$.b[*].c",
                         "$[1 to 2]", "$**.a",   "$.f",       "$.c.e",      "$.h.i",    "$.g",       "$.c.d[0][0]",
                         "$.\"\\\\n\"", "$.n.\"\\\\n\""};
  int answered = 0;
  for (const std::string &ds : all) {
    const char *d = ds.c_str();
    ZPVar j = json_cell(d);
    const char *text;
    size_t len;
    ZPVar tmp{};
    json_cell_text(&j, &text, &len, &tmp);
    for (const char *p : paths) {
      JsonPath path;
      size_t bad = 0;
      ASSERT_FALSE(parse_path(std::strlen(p), p, &path, &bad, json_depth_error_handler)) << p;
      JsonWrapper w = load_json_data(&j);
      w.to_dom();
      ZPStdVector<JsonWrapper> hits;
      ASSERT_FALSE(w.seek(path, path.leg_count(), &hits, true, false));
      std::string want;
      for (auto &h : hits) want += std::string(json_print(h, true).c_str()) + "|";
      JsonSpans spans;
      if (json_text_lookup(text, len, path, &spans) < 0) continue;
      answered++;
      std::string got;
      for (size_t k = 0; k < spans.size(); k++) got += std::string(spans[k].begin, spans[k].end) + "|";
      EXPECT_EQ(got, want) << d << " " << p;
      // The simple reader, where it reads the text, makes the same legs.
      JsonTextLeg legs[16];
      int n = json_simple_path(p, std::strlen(p), legs, 16);
      if (n >= 0) {
        JsonSpans again;
        ASSERT_EQ(json_text_seek(text, len, legs, n, &again), 0) << p;
        EXPECT_EQ(again.size(), spans.size()) << p;
        // Without wildcards the one-value walk finds where that value
        // begins, or that there is none.
        bool wild = false;
        for (int k = 0; k < n; k++)
          wild = wild || legs[k].kind == JsonTextLeg::MEMBERS || legs[k].kind == JsonTextLeg::CELLS;
        const char *at = nullptr;
        const int found = json_text_find(text, len, legs, n, &at);
        if (wild) {
          // Declined once the walk meets a wildcard; none found before it.
          EXPECT_TRUE(found == -1 || (found == 0 && spans.empty())) << d << " " << p;
        } else {
          ASSERT_EQ(found, spans.empty() ? 0 : 1) << d << " " << p;
          if (found == 1) {
            EXPECT_EQ(at, spans[0].begin) << d << " " << p;
          }
        }
      }
    }
    // The member lookup over the text finds what the tree's object holds
    // under each name, and declines what is no object.
    JsonWrapper w = load_json_data(&j);
    const JsonDom *root = w.to_dom();
    for (const char *key : {"a", "b", "c", "k", "x", "kk", "n", "zz", "aa", "f", "h", ""}) {
      JsonSpan span{};
      const int r = json_text_member(text, len, key, std::strlen(key), &span);
      if (root->json_type() != JSON_OBJECT) {
        EXPECT_EQ(r, -1) << d << " " << key;
        continue;
      }
      const JsonDom *v = static_cast<const JsonObject *>(root)->get(ZPStdString(key));
      const std::string want = v ? std::string(json_print(JsonWrapper(const_cast<JsonDom *>(v), true), true).c_str()) : "-";
      EXPECT_EQ(r == 1 ? std::string(span.begin, span.end) : r == 0 ? "-" : "?", want) << d << " " << key;
    }
    var_free(&tmp);
    var_free(&j);
  }
  EXPECT_GT(answered, 2000);
  // Texts the simple reader leaves to the full one.
  JsonTextLeg legs[4];
  for (const char *p : {"$ .a", "$.\"a\"", "$[01]", "$[last]", "$.a b", "$.é", "$[1 to 2]", "$**.a", "a", "$[", "$.1a",
                        "$[0][0][0][0][0]"})
    EXPECT_EQ(json_simple_path(p, std::strlen(p), legs, 4), -1) << p;
}

}  // namespace json_sql_test
