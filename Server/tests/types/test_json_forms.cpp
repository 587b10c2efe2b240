// The JSON functions over SQL values: the order of JSON values with its
// operators, the aggregates fed by hand (accumulate, partial images,
// merges, results), JSON_VALUE with its RETURNING and ON EMPTY / ON ERROR
// rules, MEMBER OF and JSON_CONTAINS, and the modification functions.
//
// Expected texts are the canonical JSON of Python's json module (members by
// UTF-8 key length then bytes, ", " and ": ", doubles "%.16g"); the order of
// kinds is this dialect's (null, numbers, strings, objects, arrays,
// booleans), which differs from other systems' orders of JSON values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/json/json_fn.h"
#include "types/json/json_sql.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"

namespace json_forms_test {

using lobtest::CsetScope;

class JsonFormsBase : public ::testing::Test {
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

std::string text_of(const ZPVar *v) {
  if (var_is_null(v)) return "NULL";
  JsonWrapper w = load_json_data(v);
  return std::string(w.text().data(), w.text().size());
}

// A typed argument cell; the vector of them frees its cells.
struct Arg {
  TypeID type;
  ZPVar v;
};
struct Args {
  std::vector<Arg> a;
  ~Args() {
    for (Arg &x : a) var_free(&x.v);
  }
};

Arg json_arg(const std::string &text) {
  ZPVar src{}, out{};
  var_set_bytes(&src, text.data(), static_cast<uint32_t>(text.size()));
  convert_to_json(TID_CHAR, &src, &out);
  var_free(&src);
  return {TID_JSON, out};
}
Arg char_arg(const std::string &text) {
  ZPVar v{};
  var_set_bytes(&v, text.data(), static_cast<uint32_t>(text.size()));
  return {TID_CHAR, v};
}
Arg int_arg(int32_t x) {
  ZPVar v{};
  var_set_bytes(&v, &x, 4);
  return {TID_I4, v};
}
Arg null_arg(TypeID t = TID_I4) { return {t, ZPVar{}}; }

// The result of fn over args as JSON text (or the INTEGER as text), or
// "E<number>" for the error it raises.
std::string call(SysFuncFn fn, std::vector<Arg> in, bool int_result = false) {
  Args args{std::move(in)};
  std::vector<ZPVar> cells;
  std::vector<TypeID> types;
  for (Arg &x : args.a) {
    cells.push_back(x.v);
    types.push_back(x.type);
  }
  ZPVar r{};
  SysFuncArgs sa{static_cast<int>(cells.size()), types.data(), cells.data()};
  std::string out;
  try {
    fn(&sa, &r);
    if (var_is_null(&r)) {
      out = "NULL";
    } else if (int_result) {
      int32_t i;
      std::memcpy(&i, var_data(&r), 4);
      out = std::to_string(i);
    } else {
      out = text_of(&r);
    }
  } catch (const ZPEx &e) {
    out = "E" + std::to_string(e.number);
  }
  var_free(&r);
  // The handler does not own its argument cells; only what it set in them.
  for (size_t i = 0; i < cells.size(); i++) args.a[i].v = cells[i];
  return out;
}

// ---- order ------------------------------------------------------------------------------

using JsonOrder = JsonFormsBase;

TEST_F(JsonOrder, CompareSlotOrdersKindsThenValues) {
  // Ascending: null, numbers by value across kinds, strings bytewise (the
  // string 10 before 9), objects by size, arrays, booleans false first.
  const char *sorted[] = {"null", "-1", "1", "2.5", "3", "\"10\"", "\"9\"", "\"x\"", "{}", "{\"a\": 1}",
                          "{\"a\": 1, \"b\": 0}", "[]", "[1]", "[1, 2]", "[2]", "false", "true"};
  const int n = sizeof sorted / sizeof sorted[0];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      Arg a = json_arg(sorted[i]), b = json_arg(sorted[j]);
      int c = json_compare(static_cast<const char *>(a.v.val.ptr), 0, static_cast<const char *>(b.v.val.ptr), 0);
      EXPECT_EQ(c < 0, i < j) << sorted[i] << " vs " << sorted[j];
      EXPECT_EQ(c == 0, i == j) << sorted[i] << " vs " << sorted[j];
      var_free(&a.v);
      var_free(&b.v);
    }
}

TEST_F(JsonOrder, OperatorsAndNull) {
  struct Case {
    SysFuncFn op;
    const char *l, *r;
    int want;  // 1, 0 or -1 for NULL
  } cases[] = {
      {op_json_eq, "2", "2.0", 1},   {op_json_ne, "2", "2.0", 0},     {op_json_lt, "\"x\"", "[1]", 1},
      {op_json_gt, "true", "{}", 1}, {op_json_le, "[1]", "[1]", 1},   {op_json_ge, "null", "0", 0},
      {op_json_eq, "1", nullptr, -1},
  };
  for (const Case &c : cases) {
    std::vector<Arg> in{json_arg(c.l), c.r ? json_arg(c.r) : null_arg(TID_JSON)};
    Args args{std::move(in)};
    ZPVar cells[2] = {args.a[0].v, args.a[1].v};
    SysFuncArgs sa{2, nullptr, cells};
    ZPVar r{};
    c.op(&sa, &r);
    const int got = var_is_null(&r) ? -1 : var_data(&r)[0];
    EXPECT_EQ(got, c.want) << c.l << " " << (c.r ? c.r : "NULL");
    var_free(&r);
  }
}

// ---- aggregates ---------------------------------------------------------------------------

using JsonAggr = JsonFormsBase;

// One aggregate state, initialised and released like the executor's.
struct State {
  alignas(8) char s[32] = {};
  State() { json_agg_ini(s); }
  ~State() { json_agg_ini(s); }
  std::string result() {
    ZPVar r{};
    json_agg_result(s, &r);
    std::string t = text_of(&r);
    var_free(&r);  // refers to the state's value without owning it
    return t;
  }
  std::string image(uint8_t *flags = nullptr) {
    ZPVar out{};
    json_agg2var(s, &out);
    const char *p = var_data(&out);
    uint32_t n;
    std::memcpy(&n, p, 4);
    EXPECT_EQ(out.len, 16 + n);
    if (flags) *flags = static_cast<uint8_t>(p[4]);
    std::string t(p + 16, n);
    var_free(&out);
    return t;
  }
};

void feed(void (*acc)(void *, ZPVar *), State &st, Arg a) {
  acc(st.s, &a.v);
  var_free(&a.v);
}

Arg double_arg(double d) {
  ZPVar v{};
  var_set_bytes(&v, &d, 8);
  return {TID_R8, v};
}
Arg bool_arg(bool b) {
  ZPVar v{};
  char c = b ? 1 : 0;
  var_set_bytes(&v, &c, 1);
  return {TID_BOOL, v};
}
Arg num_arg(const char *text) {
  Decimal d{};
  str2numeric(text, static_cast<int>(std::strlen(text)), &d, 0);
  ZPVar v{};
  var_set_bytes(&v, &d, static_cast<uint32_t>(dec_fix_len(&d)));
  return {TID_NUM, v};
}

TEST_F(JsonAggr, ArrayaggElementsByVariant) {
  {
    State st;
    feed(json_arrrayagg_number, st, num_arg("1"));
    feed(json_arrrayagg_number, st, null_arg(TID_NUM));
    feed(json_arrrayagg_number, st, num_arg("3"));
    EXPECT_EQ(st.result(), "[1, null, 3]");
  }
  {
    State st;
    feed(json_arrrayagg_bool, st, bool_arg(true));
    feed(json_arrrayagg_bool, st, bool_arg(false));
    EXPECT_EQ(st.result(), "[true, false]");
  }
  {
    State st;
    feed(json_arrrayagg_double, st, double_arg(0.1));
    feed(json_arrrayagg_double, st, double_arg(1e100));
    EXPECT_EQ(st.result(), "[0.1, 1e+100]");
  }
  {
    State st;
    feed(json_arrrayagg_char, st, char_arg("a\"b"));
    feed(json_arrrayagg_char, st, char_arg("c"));
    EXPECT_EQ(st.result(), "[\"a\\\"b\", \"c\"]");
  }
  {
    State st;
    feed(json_arrrayagg, st, json_arg("{\"b\":1,\"a\":[2]}"));
    feed(json_arrrayagg, st, json_arg("{}"));
    EXPECT_EQ(st.result(), "[{\"a\": [2], \"b\": 1}, {}]");
  }
  EXPECT_EQ(State().result(), "NULL");
}

TEST_F(JsonAggr, ArrayaggGrowsPastManyDoublings) {
  // The text block doubles: every element must survive the moves.
  State st;
  std::string want = "[";
  for (int i = 0; i < 5000; i++) {
    feed(json_arrrayagg_number, st, num_arg(std::to_string(i).c_str()));
    want += (i ? ", " : "") + std::to_string(i);
  }
  want += "]";
  EXPECT_EQ(st.result(), want);
  EXPECT_EQ(st.image(), want);
}

TEST_F(JsonAggr, ArrayaggRefusesAnElementAtTheDepthLimit) {
  // A 100-deep element (the deepest value there is) would make a 101-deep
  // array that no reader takes; a 99-deep one makes the deepest array.
  State st;
  std::string deep = std::string(99, '[') + std::string(99, ']');
  feed(json_arrrayagg, st, json_arg(deep));
  const std::string deeper = "[" + deep + "]";
  Arg a = json_arg(deeper);
  int err = 0;
  try {
    json_arrrayagg(st.s, &a.v);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  var_free(&a.v);
  EXPECT_EQ(err, ERR_TOO_DEEP_JSON);
  EXPECT_EQ(st.result(), "[" + deep + "]");
}

// A partial image made by hand: text, and flags byte 4.
ZPVar partial(const std::string &text, uint8_t flags = 0) {
  std::string img(16, '\0');
  uint32_t n = static_cast<uint32_t>(text.size());
  std::memcpy(&img[0], &n, 4);
  img[4] = static_cast<char>(flags);
  img += text;
  ZPVar v{};
  var_set_bytes(&v, img.data(), static_cast<uint32_t>(img.size()));
  return v;
}

void merge(void (*m)(void *, void *), State &st, ZPVar img) {
  m(st.s, const_cast<char *>(var_data(&img)));
  var_free(&img);
}

TEST_F(JsonAggr, PartialImagesAndMerges) {
  {
    State st;
    merge(json_arrayagg_merge, st, partial("[1, 2]"));
    merge(json_arrayagg_merge, st, partial(""));  // a NULL partial
    merge(json_arrayagg_merge, st, partial("[3]"));
    EXPECT_EQ(st.result(), "[1, 2, 3]");
    uint8_t flags = 0xff;
    EXPECT_EQ(st.image(&flags), "[1, 2, 3]");
    EXPECT_EQ(flags, 0);
  }
  {
    // An empty, not NULL partial makes a NULL state empty; the image keeps
    // the flag; a NULL state's image is 16 zero bytes.
    State st;
    uint8_t flags = 0xff;
    EXPECT_EQ(st.image(&flags), "");
    EXPECT_EQ(flags, 0);
    merge(json_arrayagg_merge, st, partial("", 0x08));
    EXPECT_EQ(st.image(&flags), "");
    EXPECT_EQ(flags, 0x08);
  }
  {
    State st;
    merge(json_arrayagg_merge, st, partial("[]"));
    merge(json_arrayagg_merge, st, partial("[4]"));
    EXPECT_EQ(st.result(), "[4]");
  }
  {
    State st;
    feed(json_objectagg, st, json_arg("{\"k\":1}"));
    merge(json_objectagg_merge, st, partial("{\"a\": 0, \"k\": 2}"));
    EXPECT_EQ(st.result(), "{\"a\": 0, \"k\": 2}");
    EXPECT_EQ(st.image(), "{\"a\": 0, \"k\": 2}");
  }
  {
    State st;
    feed(json_max, st, json_arg("1"));
    merge(json_maxagg_merge, st, partial("[1]"));
    merge(json_maxagg_merge, st, partial("\"x\""));
    EXPECT_EQ(st.result(), "[1]");
    State mn;
    merge(json_minagg_merge, mn, partial("\"x\""));
    merge(json_minagg_merge, mn, partial("1"));
    EXPECT_EQ(mn.result(), "1");
  }
}

TEST_F(JsonAggr, ObjectaggLastRowWinsAndKeysInOrder) {
  State st;
  feed(json_objectagg, st, json_arg("{\"k\":1}"));
  EXPECT_EQ(st.result(), "{\"k\": 1}");
  feed(json_objectagg, st, json_arg("{\"k\":2}"));
  feed(json_objectagg, st, json_arg("{\"b\":null}"));
  feed(json_objectagg, st, json_arg("{\"a\":[1]}"));
  EXPECT_EQ(st.result(), "{\"a\": [1], \"b\": null, \"k\": 2}");
  // Members added after a result replace and join the ordered object.
  feed(json_objectagg, st, json_arg("{\"k\":3}"));
  feed(json_objectagg, st, json_arg("{\"aa\":0}"));
  EXPECT_EQ(st.result(), "{\"a\": [1], \"b\": null, \"k\": 3, \"aa\": 0}");
}

TEST_F(JsonAggr, ObjectaggOrdersManyKeysArrivingOutOfOrder) {
  // Keys of several lengths in a scrambled order, each twice: the second
  // value of a key wins; members sort by length, then bytes.
  State st;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; i++) keys.push_back(std::string(static_cast<size_t>(1 + i % 4), 'k') + std::to_string(i));
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 300; i++) {
      const int k = (i * 7 + 3) % 300;
      feed(json_objectagg, st, json_arg("{\"" + keys[k] + "\":" + std::to_string(round * 1000 + k) + "}"));
    }
  std::vector<int> order(300);
  for (int i = 0; i < 300; i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return keys[a].size() != keys[b].size() ? keys[a].size() < keys[b].size() : keys[a] < keys[b];
  });
  std::string want = "{";
  for (int i = 0; i < 300; i++)
    want += (i ? ", \"" : "\"") + keys[order[i]] + "\": " + std::to_string(1000 + order[i]);
  want += "}";
  EXPECT_EQ(st.result(), want);
}

TEST_F(JsonAggr, ObjectaggKeysOfEveryLengthAndEscapeAcrossResults) {
  // Keys short, of nine to eleven bytes and of more than sixteen sharing
  // their first sixteen, with quotes and line feeds (printed escaped) and
  // with multibyte text; the value asked for between two rounds, the
  // second round replacing some keys and adding others, a NULL value kept
  // as null. Members sort by UTF-8 length, then bytes.
  struct Key {
    std::string raw, printed;
  };
  std::vector<Key> keys;
  for (int i = 0; i < 200; i++) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: keys.push_back({std::string(static_cast<size_t>(1 + i % 4), 'k') + n, ""}); break;
      case 1: keys.push_back({"0123456789abcdef" + n, ""}); break;
      case 2: keys.push_back({"01234567" + n, ""}); break;
      case 3: keys.push_back({"q\"" + n + "\n", "q\\\"" + n + "\\n"}); break;
      default: keys.push_back({"\u00e9" + n, ""}); break;
    }
    if (keys.back().printed.empty()) keys.back().printed = keys.back().raw;
  }
  auto value = [](int round, int k) { return k == 7 ? std::string("null") : std::to_string(round * 1000 + k); };
  auto want_of = [&](std::vector<int> ks, auto val) {
    std::sort(ks.begin(), ks.end(), [&](int a, int b) {
      const std::string &x = keys[a].raw, &y = keys[b].raw;
      return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::string w = "{";
    for (size_t i = 0; i < ks.size(); i++) w += (i ? ", \"" : "\"") + keys[ks[i]].printed + "\": " + val(ks[i]);
    return w + "}";
  };
  State st;
  std::vector<int> first;
  for (int i = 0; i < 200; i++) {
    const int k = (i * 37 + 11) % 200;
    if (k % 3 == 1) continue;
    feed(json_objectagg, st, json_arg("{\"" + keys[k].printed + "\":" + value(0, k) + "}"));
    first.push_back(k);
  }
  EXPECT_EQ(st.result(), want_of(first, [&](int k) { return value(0, k); }));
  for (int i = 0; i < 200; i++) {
    const int k = (i * 53 + 5) % 200;
    if (k % 3 == 2) continue;
    feed(json_objectagg, st, json_arg("{\"" + keys[k].printed + "\":" + value(1, k) + "}"));
  }
  std::vector<int> all(200);
  for (int k = 0; k < 200; k++) all[k] = k;
  EXPECT_EQ(st.result(), want_of(all, [&](int k) { return value(k % 3 == 2 ? 0 : 1, k); }));
  EXPECT_EQ(st.image(), st.result());
}

TEST_F(JsonAggr, MaxMinAndTheNullNotice) {
  State mx, mn;
  for (const char *t : {"1", "\"x\"", "[1]"}) {
    feed(json_max, mx, json_arg(t));
    feed(json_min, mn, json_arg(t));
  }
  curr_thd()->err_no = 0;
  feed(json_max, mx, null_arg(TID_JSON));
  EXPECT_EQ(curr_thd()->err_no, ERR_AGGR_NULL_SKIP);
  EXPECT_EQ(mx.result(), "[1]");
  EXPECT_EQ(mn.result(), "1");
  // Among equal values the first stays.
  State eq;
  feed(json_max, eq, json_arg("2"));
  feed(json_max, eq, json_arg("2.0"));
  EXPECT_EQ(eq.result(), "2");
}

// ---- JSON_VALUE ------------------------------------------------------------------------------

using JsonValueFn = JsonFormsBase;

// One JSON_VALUE call: "NULL", the value as text (integers, CHAR, JSON
// text), or "E<number>".
struct JvCase {
  const char *doc;  // JSON text; a leading '#' makes it a CHAR document
  const char *path;
  TypeID ret;
  int32_t mod;
  int on_empty;  // 0 NULL, 1 ERROR, 2 DEFAULT 7
  int on_error;
  const char *want;
};

std::string run_json_value(const JvCase &c) {
  ZPVar cells[6] = {};
  TypeID doc_type = TID_JSON;
  if (c.doc[0] == '#') {
    var_set_bytes(&cells[0], c.doc + 1, static_cast<uint32_t>(std::strlen(c.doc + 1)));
    doc_type = TID_CHAR;
  } else {
    cells[0] = json_arg(c.doc).v;
  }
  var_set_bytes(&cells[1], c.path, static_cast<uint32_t>(std::strlen(c.path)));
  const int clauses[2] = {c.on_empty, c.on_error};
  for (int k = 0; k < 2; k++) {
    char flag = clauses[k] == 1 ? 1 : 0;
    var_set_bytes(&cells[2 + 2 * k], &flag, 1);
    if (clauses[k] == 2) {
      int64_t seven = 7;
      var_set_bytes(&cells[3 + 2 * k], &seven, 8);
    }
  }
  ZPVar r{};
  std::string out;
  try {
    json_value(cells, doc_type, TID_CHAR, c.ret, c.mod, &r);
    if (var_is_null(&r)) {
      out = "NULL";
    } else if (c.ret == TID_JSON) {
      out = text_of(&r);
    } else if (c.ret == TID_CHAR) {
      out = std::string(var_data(&r), r.len);
    } else if (c.ret == TID_R8) {
      double d;
      std::memcpy(&d, var_data(&r), 8);
      out = std::to_string(d);
    } else if (c.ret == TID_NUM) {
      char txt[DEC_STR_SIZE];
      numeric2str(reinterpret_cast<const Decimal *>(var_data(&r)), static_cast<int>(r.len), txt);
      out = txt;
    } else {
      int64_t v = 0;
      const uint32_t n = r.len;
      if (n == 1) v = static_cast<int8_t>(var_data(&r)[0]);
      if (n == 2) v = *reinterpret_cast<const int16_t *>(var_data(&r));
      if (n == 4) v = *reinterpret_cast<const int32_t *>(var_data(&r));
      if (n == 8) v = *reinterpret_cast<const int64_t *>(var_data(&r));
      out = std::to_string(v) + "/" + std::to_string(n);
    }
  } catch (const ZPEx &e) {
    out = "E" + std::to_string(e.number);
  }
  var_free(&r);
  for (ZPVar &x : cells) var_free(&x);
  return out;
}

TEST_F(JsonValueFn, ReturningAndClauses) {
  const int32_t num52 = num_modifier(5, 2);
  const JvCase cases[] = {
      {"{\"a\":\"12abc\"}", "$.a", TID_I4, -1, 0, 0, "12/4"},
      {"{\"a\":2.5}", "$.a", TID_I4, -1, 0, 0, "2/4"},
      {"{\"a\":3.5}", "$.a", TID_I8, -1, 0, 0, "4/8"},
      {"{\"a\":true}", "$.a", TID_I4, -1, 0, 0, "1/4"},
      {"{\"a\":\"abc\"}", "$.a", TID_I4, -1, 0, 2, "7/8"},
      {"{\"a\":\"abc\"}", "$.a", TID_I4, -1, 0, 1, "E380"},
      {"{\"a\":{}}", "$.a", TID_I4, -1, 0, 2, "7/8"},
      {"{\"a\":\"1.5x\"}", "$.a", TID_R8, -1, 0, 0, "NULL"},
      {"{\"a\":\"1.5\"}", "$.a", TID_R8, -1, 0, 0, "1.500000"},
      {"{\"a\":1234.5}", "$.a", TID_NUM, num52, 0, 1, "E380"},
      {"{\"a\":123.456}", "$.a", TID_NUM, num52, 0, 1, "123.46"},
      {"{\"a\":\"x\"}", "$.a", TID_CHAR, 512, 0, 0, "x"},
      {"{\"a\":\"x\"}", "$.a", TID_JSON, -1, 0, 0, "\"x\""},
      {"{\"a\":null}", "$.a", TID_I4, -1, 1, 1, "NULL"},
      {"{\"a\":1}", "$.b", TID_I4, -1, 2, 1, "7/8"},
      {"{\"a\":1}", "$.b", TID_I4, -1, 0, 1, "NULL"},
      {"{\"a\":1}", "$.b", TID_I4, -1, 1, 0, "E1311"},
      {"[1]", "$[*]", TID_I4, -1, 1, 1, "1/4"},
      {"[1,2]", "$[*]", TID_I4, -1, 0, 2, "7/8"},
      {"[1,2]", "$[*]", TID_I4, -1, 0, 1, "E1312"},
      {"{\"a\":1}", "$.a[", TID_I4, -1, 0, 0, "E1304"},
      {"1", "$", TID_BLOB, -1, 0, 0, "E78"},
      // The narrower integers are range-checked like a coercion.
      {"{\"a\":3000000000}", "$.a", TID_I4, -1, 0, 2, "7/8"},
      {"{\"a\":3000000000}", "$.a", TID_I4, -1, 0, 1, "E380"},
      {"{\"a\":3000000000}", "$.a", TID_I8, -1, 0, 1, "3000000000/8"},
      {"{\"a\":-129}", "$.a", TID_I1, -1, 0, 0, "NULL"},
      {"{\"a\":-128}", "$.a", TID_I1, -1, 0, 0, "-128/1"},
      {"{\"a\":40000}", "$.a", TID_I2, -1, 0, 1, "E380"},
      // A CHAR document: its conversion error is an ON ERROR case.
      {"#{\"a\":5}", "$.a", TID_I4, -1, 0, 0, "5/4"},
      {"#{bad", "$.a", TID_I4, -1, 0, 2, "7/8"},
      {"#{bad", "$.a", TID_I4, -1, 0, 1, "E1302"},
  };
  for (const JvCase &c : cases) EXPECT_EQ(run_json_value(c), c.want) << c.doc << " " << c.path << " " << c.ret;
}

TEST_F(JsonValueFn, ArgumentTypesAreChecked) {
  ZPVar cells[6] = {};
  int64_t one = 1;
  var_set_bytes(&cells[0], &one, 8);
  var_set_bytes(&cells[1], "$", 1);
  char z = 0;
  var_set_bytes(&cells[2], &z, 1);
  var_set_bytes(&cells[4], &z, 1);
  ZPVar r{};
  int err = 0;
  try {
    json_value(cells, TID_I8, TID_CHAR, TID_I4, -1, &r);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, 623);
  EXPECT_NE(std::string(curr_thd()->err_msg).find(" 1 "), std::string::npos);
  for (ZPVar &x : cells) var_free(&x);
  var_free(&r);
}

TEST_F(JsonValueFn, KeepsTheStatementsEarlierNotice) {
  // A coercion's notice is judged and dropped; the notice recorded before
  // the call is still there afterwards.
  set_error(1, ERR_AGGR_NULL_SKIP);
  EXPECT_EQ(run_json_value({"{\"a\":\"abc\"}", "$.a", TID_I4, -1, 0, 2, ""}), "7/8");
  EXPECT_EQ(curr_thd()->err_no, ERR_AGGR_NULL_SKIP);
  EXPECT_EQ(run_json_value({"{\"a\":5}", "$.a", TID_I4, -1, 0, 0, ""}), "5/4");
  EXPECT_EQ(curr_thd()->err_no, ERR_AGGR_NULL_SKIP);
}

// The integer values read straight from the stored text give what the
// general call gives, and that is the reference's: expected values from
// Python's json module reading the document and the integer coercion of
// Server/tests/sql/gen/json_forms_gen.py (7/8 is the ON EMPTY value, 8/8 the
// ON ERROR value). PostgreSQL 15's (j->>'id')::int gives the same on every
// plain integer in range, repeated keys (the last wins), escaped keys,
// white space, "5", and a key spelled inside a string or a nested object
// (NULL there, the ON EMPTY value here); it raises where this dialect
// takes 1.0 as 1, rounds a fraction (2.5 -> 2), reads a string's leading
// digits or a boolean, or takes the ON ERROR value for a number out of
// range. `fast` says whether the text route must answer
// (a plain integer within the type); on the others it must leave the cell
// alone for the general call.
TEST_F(JsonValueFn, IntegersFromTheStoredTextAgreeWithTheGeneralCall) {
  struct Case {
    const char *doc, *path;
    TypeID ret;
    bool fast;
    const char *want;
  } cases[] = {
      {"{\"id\": 12, \"name\": \"x\"}", "$.id", TID_I4, true, "12/4"},
      {"{\"id\": -7}", "$.id", TID_I4, true, "-7/4"},
      {"{\"id\": -0}", "$.id", TID_I4, true, "0/4"},
      {"{\"id\": 2147483647}", "$.id", TID_I4, true, "2147483647/4"},
      {"{\"id\": 2147483648}", "$.id", TID_I4, false, "8/8"},
      {"{\"id\": -2147483648}", "$.id", TID_I4, true, "-2147483648/4"},
      {"{\"id\": -2147483649}", "$.id", TID_I4, false, "8/8"},
      {"{\"id\": 999999999999999999}", "$.id", TID_I8, true, "999999999999999999/8"},
      {"{\"id\": 9223372036854775807}", "$.id", TID_I8, false, "9223372036854775807/8"},
      {"{\"id\": -9223372036854775808}", "$.id", TID_I8, false, "-9223372036854775808/8"},
      {"{\"id\": 9223372036854775808}", "$.id", TID_I8, false, "8/8"},
      {"{\"id\": 12345678901234567890123}", "$.id", TID_I8, false, "8/8"},
      {"{\"id\": 127}", "$.id", TID_I1, true, "127/1"},
      {"{\"id\": 128}", "$.id", TID_I1, false, "8/8"},
      {"{\"id\": -32768}", "$.id", TID_I2, true, "-32768/2"},
      {"{\"id\": 32768}", "$.id", TID_I2, false, "8/8"},
      // A whole double is stored as an integer text; other values that are
      // no plain integer go the general way.
      {"{\"id\": 1e2}", "$.id", TID_I4, true, "100/4"},
      {"{\"id\": 1.0}", "$.id", TID_I4, true, "1/4"},
      {"{\"id\": -2.5}", "$.id", TID_I4, false, "-2/4"},
      {"{\"id\": 1.5}", "$.id", TID_I4, false, "2/4"},
      {"{\"id\": \"5\"}", "$.id", TID_I4, false, "5/4"},
      {"{\"id\": \" 42abc\"}", "$.id", TID_I4, false, "42/4"},
      {"{\"id\": \"abc\"}", "$.id", TID_I4, false, "8/8"},
      {"{\"id\": true}", "$.id", TID_I4, false, "1/4"},
      {"{\"id\": null}", "$.id", TID_I4, false, "NULL"},
      {"{\"id\": [5]}", "$.id", TID_I4, false, "8/8"},
      {"{\"id\": 5}", "$", TID_I4, false, "8/8"},
      {"7", "$", TID_I4, true, "7/4"},
      // Only the document's own members count; keys by their unescaped
      // text; the last of a repeated key wins; white space as written.
      {"{\"a\": {\"id\": 5}}", "$.id", TID_I4, false, "7/8"},
      {"{\"a\": {\"id\": 5}}", "$.a.id", TID_I4, true, "5/4"},
      {"{\"id\": 1, \"id\": 2}", "$.id", TID_I4, true, "2/4"},
      {"{\"\\u0069d\": 3}", "$.id", TID_I4, true, "3/4"},
      {"{\"i\\\\d\": 4, \"id\": 5}", "$.id", TID_I4, true, "5/4"},
      {"{\"x\\\"id\": 1, \"id\": 2}", "$.id", TID_I4, true, "2/4"},
      {"{\"aa\": \"\\\"id\\\": 9\", \"id\": 6}", "$.id", TID_I4, true, "6/4"},
      {"{\"b\": [{\"id\": 9}], \"id\": 1}", "$.id", TID_I4, true, "1/4"},
      {"{ \"id\" :\t 12 , \"z\": 1}", "$.id", TID_I4, true, "12/4"},
      {"[10, 20]", "$[1]", TID_I4, true, "20/4"},
      {"10", "$[0]", TID_I4, true, "10/4"},
      {"{\"t\": [1, [2, 3]]}", "$.t[1][0]", TID_I4, true, "2/4"},
      {"[{\"id\": 1}]", "$.id", TID_I4, false, "7/8"},
      // A wildcard path, and a path the walk does not read, go the general
      // way even when they find one integer.
      {"[1]", "$[*]", TID_I4, false, "1/4"},
      {"{\"id\": 4}", "$.\"id\"", TID_I4, false, "4/4"},
  };
  auto shown = [](const ZPVar &r) {
    if (var_is_null(&r)) return std::string("NULL");
    int64_t v = 0;
    if (r.len == 1) v = static_cast<int8_t>(var_data(&r)[0]);
    if (r.len == 2) v = *reinterpret_cast<const int16_t *>(var_data(&r));
    if (r.len == 4) v = *reinterpret_cast<const int32_t *>(var_data(&r));
    if (r.len == 8) v = *reinterpret_cast<const int64_t *>(var_data(&r));
    return std::to_string(v) + "/" + std::to_string(r.len);
  };
  for (const Case &c : cases) {
    Arg doc = json_arg(c.doc);
    ZPVar path{};
    var_set_bytes(&path, c.path, static_cast<uint32_t>(std::strlen(c.path)));
    // The general call, with DEFAULT 7 ON EMPTY and DEFAULT 8 ON ERROR.
    ZPVar cells[6] = {};
    var_set_bytes(&cells[1], c.path, static_cast<uint32_t>(std::strlen(c.path)));
    const char zero = 0;
    const int64_t seven = 7, eight = 8;
    var_set_bytes(&cells[2], &zero, 1);
    var_set_bytes(&cells[3], &seven, 8);
    var_set_bytes(&cells[4], &zero, 1);
    var_set_bytes(&cells[5], &eight, 8);
    cells[0] = doc.v;  // the descriptor itself, borrowed
    ZPVar general{}, fast{};
    fast.len = 99;
    json_value(cells, TID_JSON, TID_CHAR, c.ret, -1, &general);
    cells[0] = ZPVar{};
    const bool answered = json_value_int_text(&doc.v, &path, c.ret, &fast);
    EXPECT_EQ(shown(general), c.want) << c.doc << " " << c.path;
    EXPECT_EQ(answered, c.fast) << c.doc << " " << c.path;
    if (answered)
      EXPECT_EQ(shown(fast), c.want) << c.doc << " " << c.path;
    else
      EXPECT_EQ(fast.len, 99u) << c.doc << " " << c.path;
    var_free(&general);
    var_free(&fast);
    var_free(&path);
    for (ZPVar &x : cells) var_free(&x);
    var_free(&doc.v);
  }
  // A NULL document is NULL whatever the path.
  ZPVar none{}, path{}, r{};
  var_set_bytes(&path, "$.id", 4);
  r.len = 99;
  EXPECT_TRUE(json_value_int_text(&none, &path, TID_I4, &r));
  EXPECT_TRUE(var_is_null(&r));
  var_free(&path);
  var_free(&r);
}

// ---- containment and MEMBER OF -------------------------------------------------------------

using JsonContainsFn = JsonFormsBase;

TEST_F(JsonContainsFn, Containment) {
  struct Case {
    const char *doc, *cand, *path, *want;
  } cases[] = {
      {"[1,[2]]", "2", nullptr, "1"},
      {"{\"a\":1,\"b\":[1,2],\"c\":{\"d\":3}}", "{\"b\":[2],\"c\":{}}", nullptr, "1"},
      {"{\"a\":1}", "{\"a\":2}", nullptr, "0"},
      {"{\"a\":1}", "{}", nullptr, "1"},
      {"{\"a\":[1]}", "[1]", nullptr, "0"},
      {"{\"a\":1}", "1", nullptr, "0"},
      {"[1.0]", "1", nullptr, "1"},
      {"[1]", "1.0", nullptr, "1"},
      {"[1,2]", "[2,2,1]", nullptr, "1"},
      {"[1,2]", "[]", nullptr, "1"},
      {"[1,2]", "[3]", nullptr, "0"},
      // Candidates of one length one after the other: each is its own.
      {"[1,2]", "[1]", nullptr, "1"},
      {"[1,2]", "[4]", nullptr, "0"},
      {"[true]", "[[1]]", nullptr, "0"},
      {"[[1,2],3]", "[[2]]", nullptr, "1"},
      {"[{\"a\":1,\"b\":2}]", "{\"a\":1}", nullptr, "1"},
      {"\"x\"", "\"x\"", nullptr, "1"},
      // Strings in arrays of members, as found in the stored text.
      {"{\"t\":[\"a\\\"b\",\"c\u00e9\"],\"u\":1}", "{\"t\":[\"c\u00e9\",\"a\\\"b\"]}", nullptr, "1"},
      {"{\"t\":[\"a\",\"b\"]}", "{\"t\":[\"a\",\"c\"]}", nullptr, "0"},
      {"{\"t\":[\"x\",[\"y\"]]}", "{\"t\":[\"y\"]}", nullptr, "1"},
      {"{\"t\":[\"x\",1]}", "{\"t\":\"x\"}", nullptr, "1"},
      {"{\"t\":\"x\"}", "{\"t\":[\"x\"]}", nullptr, "0"},
      {"{\"a\":[1]}", "1", "$.*", "E1306"},
      {"{\"a\":[1]}", "1", "$.b", "NULL"},
      {"{\"a\":1}", "1", "$.a[0]", "1"},
      {"{\"a\":[1,2]}", "2", "$.a", "1"},
      {"{\"a\":[1]}", "1", "$.a[", "E1304"},
  };
  for (const Case &c : cases) {
    std::vector<Arg> in{json_arg(c.doc), json_arg(c.cand)};
    if (c.path) in.push_back(char_arg(c.path));
    EXPECT_EQ(call(c.path ? json_contains3 : json_contains2, std::move(in), true), c.want)
        << c.doc << " " << c.cand << " " << (c.path ? c.path : "");
  }
  EXPECT_EQ(call(json_contains2, {json_arg("[1]"), null_arg(TID_JSON)}, true), "NULL");
  EXPECT_EQ(call(json_contains3, {json_arg("[1]"), json_arg("1"), null_arg(TID_CHAR)}, true), "NULL");
}

TEST_F(JsonContainsFn, AgreesWithAnIndependentContainment) {
  // Answers of PostgreSQL 15, SELECT (doc::jsonb @> cand::jsonb)::int, for
  // cases where its containment and this one follow the same rules: nested
  // objects, repeated elements, arrays of arrays, 1 against "1", empty
  // containers, numbers equal across forms, strings with escapes. Each case
  // runs twice: without a path (the walk over the stored text where it
  // applies) and with '$' (the tree), which must agree.
  struct Case {
    const char *doc, *cand, *want;
  } cases[] = {
      {R"({"a":1,"b":{"c":[1,2],"d":"x"}})", R"({"b":{"c":[2]}})", "1"},
      {R"({"a":1,"b":{"c":[1,2]}})", R"({"b":{"c":[3]}})", "0"},
      {R"({"a":{"b":{"c":1}}})", R"({"a":{"b":{}}})", "1"},
      {R"({"a":{"b":1}})", R"({"a":{"b":1,"c":2}})", "0"},
      {R"({"a":{"b":[{"c":1,"d":2}]}})", R"({"a":{"b":[{"c":1}]}})", "1"},
      {R"([{"a":1},{"b":2}])", R"([{"a":1,"b":2}])", "0"},
      {R"({"bb":1,"a":2})", R"({"a":2})", "1"},
      {R"({"bb":1,"a":2})", R"({"bb":2})", "0"},
      {"[1,2,2,3]", "[2,2,2]", "1"},
      {"[1,1]", "[1,2]", "0"},
      {"[[1,2],[3]]", "[[3],[1]]", "1"},
      {"[[1,2]]", "[[1,3]]", "0"},
      {"[[1,2],3]", "[[2],3]", "1"},
      {R"({"t":["a","b","a"]})", R"({"t":["a","a"]})", "1"},
      {R"({"t":["a","b"]})", R"({"t":["b","c"]})", "0"},
      {"[1]", R"(["1"])", "0"},
      {R"(["1"])", "[1]", "0"},
      {R"({"a":1})", R"({"a":"1"})", "0"},
      {R"({"a":"1"})", R"({"a":1})", "0"},
      {"1", R"("1")", "0"},
      {"[true]", "[1]", "0"},
      {"[1]", "[true]", "0"},
      {"[null]", "[null]", "1"},
      {"[null]", "[false]", "0"},
      {"[true,false]", "[false]", "1"},
      {"{}", "{}", "1"},
      {"[]", "[]", "1"},
      {"[]", "{}", "0"},
      {"{}", "[]", "0"},
      {R"({"a":1})", "{}", "1"},
      {"[1,2]", "[]", "1"},
      {R"({"a":[]})", R"({"a":[]})", "1"},
      {R"({"a":[1]})", R"({"a":[]})", "1"},
      {R"({"a":{}})", R"({"a":{}})", "1"},
      {R"({"a":[]})", R"({"a":{}})", "0"},
      {"[1.0]", "[1]", "1"},
      {"1", "1.0", "1"},
      {"[1e2]", "[100]", "1"},
      {"[1.5]", "[1.50]", "1"},
      {"[12345678901234567890]", "[12345678901234567890]", "1"},
      {"[-0.0]", "[0]", "1"},
      {R"("abc")", R"("abc")", "1"},
      {R"("abc")", R"("ab")", "0"},
      {R"(["a\"b","c"])", R"(["a\"b"])", "1"},
      {R"(["\u00e9"])", "[\"\u00e9\"]", "1"},
      {R"({"k\"q":1})", R"({"k\"q":1})", "1"},
      {R"({"t":["x","y"]})", R"({"t":["x\\y"]})", "0"},
      {R"({"t":[1,"x"],"u":2})", R"({"t":["x"],"u":2})", "1"},
      {R"({"tags":["red","cyan","blue"]})", R"({"tags":["cyan"]})", "1"},
      {R"({"tags":["red","blue"]})", R"({"tags":["cyan"]})", "0"},
      {R"({"tags":["red","cyan"]})", R"({"tags":["cyan","red","cyan"]})", "1"},
      {R"({"tags":"cyan"})", R"({"tags":["cyan"]})", "0"},
      {R"({"a":"x"})", R"({"a":"x"})", "1"},
      {R"({"a":"xy"})", R"({"a":"x"})", "0"},
      {R"({"a":"x"})", R"({"a":"xy"})", "0"},
      {R"({"a":["x",{"b":1}]})", R"({"a":["x"]})", "1"},
      // Here the two differ: a scalar or object candidate is wrapped and
      // may lie inside a nested container at any level, where PostgreSQL
      // answers 0.
      {"[1,[2]]", "2", "1"},
      {R"({"a":[1,2]})", R"({"a":1})", "1"},
      {"[{}]", "{}", "1"},
      {R"({"a":[["x"]]})", R"({"a":["x"]})", "1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(call(json_contains2, {json_arg(c.doc), json_arg(c.cand)}, true), c.want) << c.doc << " " << c.cand;
    EXPECT_EQ(call(json_contains3, {json_arg(c.doc), json_arg(c.cand), char_arg("$")}, true), c.want)
        << c.doc << " " << c.cand << " $";
  }
}

std::string member_of(Arg value, const std::string &array) {
  ZPVar cells[3] = {};
  cells[0] = json_arg(array).v;
  cells[1] = value.v;
  int32_t t = value.type;
  var_set_bytes(&cells[2], &t, 4);
  ZPVar r{};
  json_member_of(cells, &r);
  std::string out = var_is_null(&r) ? "NULL" : std::to_string(*reinterpret_cast<const int32_t *>(var_data(&r)));
  var_free(&r);
  for (ZPVar &x : cells) var_free(&x);
  return out;
}

TEST_F(JsonContainsFn, MemberOf) {
  EXPECT_EQ(member_of(int_arg(2), "[1,2]"), "1");
  EXPECT_EQ(member_of(int_arg(3), "[1,2]"), "0");
  EXPECT_EQ(member_of(int_arg(3), "[]"), "0");
  EXPECT_EQ(member_of(char_arg("[1]"), "[[1]]"), "0");  // a CHAR value is a JSON string
  EXPECT_EQ(member_of(json_arg("[1]"), "[[1]]"), "1");
  EXPECT_EQ(member_of(char_arg("a"), "[\"a\"]"), "1");
  EXPECT_EQ(member_of(int_arg(5), "5"), "1");  // a scalar document equals the value
  EXPECT_EQ(member_of(null_arg(), "[1]"), "NULL");
}

// ---- modification functions ------------------------------------------------------------------

using JsonModifyFn = JsonFormsBase;

TEST_F(JsonModifyFn, PathsApplyInOrder) {
  struct Case {
    SysFuncFn fn;
    std::vector<Arg> (*args)();
    std::string want;
  };
  const Case cases[] = {
      {json_remove, [] { return std::vector<Arg>{json_arg("[1,2,3]"), char_arg("$[0]"), char_arg("$[0]")}; }, "[3]"},
      {json_remove, [] { return std::vector<Arg>{json_arg("[1,2,3]"), char_arg("$[last]")}; }, "[1, 2]"},
      {json_remove, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.b"), char_arg("$[5]")}; },
       "{\"a\": 1}"},
      {json_remove, [] { return std::vector<Arg>{json_arg("[1,2,3]"), char_arg("$[9]")}; }, "[1, 2, 3]"},
      {json_remove, [] { return std::vector<Arg>{json_arg("[1]"), char_arg("$")}; }, "E1317"},
      {json_remove, [] { return std::vector<Arg>{json_arg("[1]"), char_arg("$[*]")}; }, "E1306"},
      {json_remove, [] { return std::vector<Arg>{json_arg("[1]"), char_arg("$[0]"), null_arg(TID_CHAR)}; }, "NULL"},
      {json_remove, [] { return std::vector<Arg>{json_arg("[1]")}; }, "E604"},
      {json_array_insert, [] { return std::vector<Arg>{json_arg("[1,2]"), char_arg("$[0]"), int_arg(9)}; },
       "[9, 1, 2]"},
      {json_array_insert, [] { return std::vector<Arg>{json_arg("[1,2]"), char_arg("$[5]"), int_arg(9)}; },
       "[1, 2, 9]"},
      {json_array_insert, [] { return std::vector<Arg>{json_arg("[1,2]"), char_arg("$[last]"), int_arg(9)}; },
       "[1, 9, 2]"},
      {json_array_insert, [] { return std::vector<Arg>{json_arg("[1,2]"), char_arg("$.a"), int_arg(9)}; }, "E1307"},
      {json_array_insert, [] { return std::vector<Arg>{json_arg("[1,2]"), char_arg("$"), int_arg(9)}; }, "E1307"},
      {json_array_insert, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.a[0]"), int_arg(9)}; },
       "{\"a\": 1}"},
      {json_array_append, [] { return std::vector<Arg>{json_arg("1"), char_arg("$"), int_arg(2)}; }, "[1, 2]"},
      {json_array_append, [] { return std::vector<Arg>{json_arg("{\"a\":[1]}"), char_arg("$.a"), int_arg(2)}; },
       "{\"a\": [1, 2]}"},
      {json_array_append, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.a[0]"), int_arg(2)}; },
       "{\"a\": [1, 2]}"},
      {json_array_append, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.b"), int_arg(2)}; },
       "{\"a\": 1}"},
      {json_set, [] { return std::vector<Arg>{json_arg("1"), char_arg("$[0]"), int_arg(9)}; }, "9"},
      {json_insert, [] { return std::vector<Arg>{json_arg("1"), char_arg("$[0]"), int_arg(9)}; }, "1"},
      {json_set, [] { return std::vector<Arg>{json_arg("1"), char_arg("$[1]"), int_arg(2)}; }, "[1, 2]"},
      {json_set, [] { return std::vector<Arg>{json_arg("1"), char_arg("$[last-1]"), int_arg(2)}; }, "[2, 1]"},
      {json_set, [] { return std::vector<Arg>{json_arg("{}"), char_arg("$.a.b"), int_arg(1)}; }, "{}"},
      {json_set, [] { return std::vector<Arg>{json_arg("{\"b\":0}"), char_arg("$.a"), int_arg(1)}; },
       "{\"a\": 1, \"b\": 0}"},
      {json_set, [] { return std::vector<Arg>{json_arg("[1,2]"), char_arg("$[5]"), int_arg(3)}; }, "[1, 2, 3]"},
      {json_set, [] { return std::vector<Arg>{json_arg("{\"a\":{\"x\":1}}"), char_arg("$.a.x"), int_arg(2)}; },
       "{\"a\": {\"x\": 2}}"},
      {json_set, [] { return std::vector<Arg>{json_arg("[1]"), char_arg("$"), int_arg(7)}; }, "7"},
      {json_replace, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.b"), int_arg(2)}; },
       "{\"a\": 1}"},
      {json_replace, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.a"), int_arg(2)}; },
       "{\"a\": 2}"},
      {json_insert, [] { return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.a"), int_arg(2)}; },
       "{\"a\": 1}"},
      {json_set, [] { return std::vector<Arg>{json_arg("{}"), char_arg("$.a"), null_arg()}; }, "{\"a\": null}"},
      {json_set, [] { return std::vector<Arg>{json_arg("{}"), char_arg("$.a"), int_arg(1), char_arg("$.b")}; },
       "E604"},
      {json_set,
       [] {
         return std::vector<Arg>{json_arg("{}"), char_arg("$.a"), int_arg(1), null_arg(TID_CHAR), int_arg(2)};
       },
       "NULL"},
      {json_set, [] { return std::vector<Arg>{json_arg("{}"), char_arg("$.*"), int_arg(1)}; }, "E1306"},
      // A member found in the stored text: its value's text is replaced.
      {json_set,
       [] {
         return std::vector<Arg>{json_arg("{\"a\":1,\"b\":2,\"c\":3}"), char_arg("$.b"), json_arg("{\"x\":[1]}")};
       },
       "{\"a\": 1, \"b\": {\"x\": [1]}, \"c\": 3}"},
      {json_set,
       [] {
         return std::vector<Arg>{json_arg("{\"a\":{\"b\":1}}"), char_arg("$.a.b"),
                                 json_arg(std::string(99, '[') + std::string(99, ']'))};
       },
       "E1303"},
      {json_set,
       [] {
         return std::vector<Arg>{json_arg("{\"a\":1}"), char_arg("$.a"),
                                 json_arg(std::string(99, '[') + std::string(99, ']'))};
       },
       "{\"a\": " + std::string(99, '[') + std::string(99, ']') + "}"},
      // Later pairs work on the result of earlier ones.
      {json_set,
       [] {
         return std::vector<Arg>{json_arg("{}"), char_arg("$.a"), json_arg("[]"), char_arg("$.a[0]"), int_arg(5)};
       },
       "{\"a\": [5]}"},
  };
  for (const Case &c : cases) EXPECT_EQ(call(c.fn, c.args()), c.want);
}

TEST_F(JsonModifyFn, StoredArgumentIsNotChanged) {
  Arg doc = json_arg("{\"a\":[1]}");
  std::vector<Arg> in{doc, char_arg("$.a[0]"), int_arg(2)};
  in[0].v.flags2 = 0;  // the call below borrows the document
  EXPECT_EQ(call(json_set, in), "{\"a\": [2]}");
  EXPECT_EQ(text_of(&doc.v), "{\"a\": [1]}");
  var_free(&doc.v);
}

}  // namespace json_forms_test
