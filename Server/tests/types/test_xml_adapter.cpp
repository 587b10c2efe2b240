// The XML engine adapter and its path language: the committed cases of
// data/xml_cases.txt (scripts/gen/gen_xml_cases.py: xmllint's XPath 1.0
// answers where the two versions agree, XPath 2.0 meanings otherwise), the
// failures and what they report, the table functions' cells, the text
// content of zp_cast, and parses that must never reach outside the text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "types/xml/xml_adapter.h"

namespace xml_adapter_test {

// The fixture holds no state of its own: documents, faults and results are locals of each test, so
// tests can run alone or in any order once the engine is set up.
class XmlAdapter : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of the suite, also when a filter selects a
  // single test.
  static void SetUpTestSuite() { xml_engine_init(); }
};

// Undoes the escapes that let a document with line breaks or tabs sit in one tab-separated line. A
// backslash followed by n or t becomes the control character; before any other character it is
// dropped and that character kept. A lone backslash at the end stays as it is.
std::string unescape(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      r += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Must run before unescape, so that an escaped tab inside a field does not split it. Empty fields
// are kept: n tabs give n + 1 fields, and an empty line gives one empty field.
std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

// The answer of an adapter call as text: "\\N" for its null answer.
std::string answer(char *r, int n) {
  if (r == nullptr) return "\\N";
  // The length comes from n, not from a NUL, and the bytes are copied before the buffer is freed.
  // Extract, xquery and extractvalue results are released with free, whereas zp_cast results need
  // delete[].
  std::string s(r, static_cast<size_t>(n));
  std::free(r);
  return s;
}

// Runs zp_extract and takes over its buffer through answer. f may be left out where the reason of
// a failure does not matter.
std::string extract(const std::string &doc, const char *path, XmlFault *f = nullptr) {
  int n = -1;
  char *r = zp_extract(doc.data(), static_cast<int>(doc.size()), path, &n, f);
  return answer(r, n);
}

// Each line is a kind, an escaped document and the rest: W has the expected verdict as third
// field, while the other kinds have a path and then the expected answer.
TEST_F(XmlAdapter, CommittedCases) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/xml_cases.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split_tabs(line);
    ASSERT_GE(f.size(), 3u) << line;
    std::string doc = unescape(f[1]);
    cases++;
    if (f[0] == "W") {
      EXPECT_EQ(is_vaild_xmlstr(doc.data(), static_cast<int>(doc.size())), f[2] == "1") << doc;
      continue;
    }
    ASSERT_EQ(f.size(), 4u) << line;
    std::string path = unescape(f[2]);
    // The null marker is compared before unescaping, since unescape would turn it into a plain N.
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // loop body.
    const std::string &want = f[3] == "\\N" ? f[3] : unescape(f[3]);
    XmlFault fault;
    if (f[0] == "E") {
      EXPECT_EQ(extract(doc, path.c_str(), &fault), want) << doc << " | " << path << " | " << fault.msg;
      int n = -1;
      // For E cases zp_xquery must agree with zp_extract, here also without a fault to report
      // into.
      char *r = zp_xquery(doc.data(), static_cast<int>(doc.size()), path.c_str(), &n, nullptr);
      EXPECT_EQ(answer(r, n), want) << path;
    } else if (f[0] == "V") {
      int n = -1;
      char *r = zp_extractvalue(doc.data(), static_cast<int>(doc.size()), path.c_str(), &n, &fault);
      EXPECT_EQ(answer(r, n), want) << doc << " | " << path << " | " << fault.msg;
    } else {
      EXPECT_EQ(isNodeExists(doc.data(), static_cast<int>(doc.size()), path.c_str(), &fault), std::atoi(want.c_str()))
          << doc << " | " << path << " | " << fault.msg;
    }
    // Holds for null answers too: a committed case may select nothing, but it may not fail.
    EXPECT_EQ(fault.code, 0) << path << ": " << fault.msg;
  }
  // Without this floor an empty or cut-off data file would pass with hardly a case run.
  EXPECT_GT(cases, 100);
}

// Failures give the empty answer and say why: 91 with the reason and its
// byte offset, 245 outside the subset, 1364 for a document.
TEST_F(XmlAdapter, FailuresAreReported) {
  const std::string doc = "<a><b>1</b><b>2</b><c>x</c></a>";
  struct Case {
    const char *path;
    int code;
    const char *in_msg;
  } cases[] = {
      {"/a/", 91, "offset 3"},
      {"/a/b[", 91, "offset 5"},
      {"'a' + 1", 91, "offset 0"},
      {"/a/c + 1", 91, "not a number"},
      {"string(/a/b)", 91, "more than one"},
      {"/a/b eq 1", 91, "more than one"},
      {"/q:a", 91, "prefix q"},
      {"nosuch(1)", 91, "unknown function"},
      {"1 div 0", 91, "division by zero"},
      {"$x", 91, "undeclared variable"},
      {"for $i in /a/b return $i", 245, "FLWOR"},
      {"let $i := 1 return $i", 245, "FLWOR"},
      {"<x/>", 245, "constructor"},
      {"element x {1}", 245, "constructor"},
      {"doc('file:///etc/passwd')", 245, "doc"},
      {"collection()", 245, "collection"},
      {"unparsed-text('/etc/passwd')", 245, "unparsed-text"},
  };
  for (const Case &c : cases) {
    XmlFault f;
    EXPECT_EQ(extract(doc, c.path, &f), "\\N") << c.path;
    EXPECT_EQ(f.code, c.code) << c.path << ": " << f.msg;
    EXPECT_NE(f.msg.find(c.in_msg), std::string::npos) << c.path << ": " << f.msg;
    // A second, fresh fault, so the code checked below can only come from isNodeExists and not
    // from the extract before it.
    XmlFault g;
    EXPECT_EQ(isNodeExists(doc.data(), static_cast<int>(doc.size()), c.path, &g), 0) << c.path;
    EXPECT_EQ(g.code, c.code) << c.path;
  }
  // Selecting nothing is no failure.
  XmlFault f;
  EXPECT_EQ(extract(doc, "/a/zz", &f), "\\N");
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(extract("<a><b></a>", "/a", &f), "\\N");
  EXPECT_EQ(f.code, 1364);
}

// Takes ownership of the list and frees each text and node, so it must only get lists returned by
// the adapter. The column lists in the test below live on the stack and must not be passed here.
std::vector<std::string> cells(SeqList *l) {
  std::vector<std::string> r;
  while (l != nullptr) {
    r.push_back(l->text == nullptr ? "\\N" : std::string(l->text, static_cast<size_t>(l->len)));
    // A null text and a length of 0 must go together: an empty value may not arrive as a non-null
    // text of length 0.
    EXPECT_EQ(l->text == nullptr, l->len == 0);
    // The link is read before the node is freed.
    SeqList *n = l->next;
    std::free(l->text);
    std::free(l);
    l = n;
  }
  return r;
}

TEST_F(XmlAdapter, TableAndSequenceCells) {
  const std::string doc = "<r><i><x>1</x></i><i/></r>";
  SeqList c2{0, const_cast<char *>(""), nullptr};
  SeqList c1{0, const_cast<char *>("x"), &c2};
  XmlFault f;
  // Cells come flattened row by row, in column order. The first item gives "1" for x and "1" for
  // the empty path, which takes the item's own text; the empty second item gives two nulls. Column
  // by column the order would be 1, null, 1, null.
  EXPECT_EQ(cells(zp_table(doc.data(), static_cast<int>(doc.size()), "/r/i", &c1, &f)),
            (std::vector<std::string>{"1", "1", "\\N", "\\N"}));
  EXPECT_EQ(f.code, 0);
  // A column selecting two nodes ends the table after the rows made before.
  const std::string two = "<r><i><x>1</x></i><i><x>2</x><x>3</x></i><i><x>4</x></i></r>";
  SeqList cx{0, const_cast<char *>("x"), nullptr};
  // Row 1 yields "1", row 2 fails because x selects both 2 and 3, and row 3 with its 4 is never
  // delivered.
  EXPECT_EQ(cells(zp_table(two.data(), static_cast<int>(two.size()), "/r/i", &cx, &f)), (std::vector<std::string>{"1"}));
  EXPECT_EQ(f.code, 91);
  EXPECT_NE(f.msg.find("more than one"), std::string::npos) << f.msg;
  EXPECT_TRUE(cells(zp_table(doc.data(), static_cast<int>(doc.size()), "/r/[", &cx, &f)).empty());
  EXPECT_EQ(f.code, 91);

  const std::string seq = "<ZEPT><a>1</a>t<b x=\"&amp;\"/></ZEPT>";
  // The star selects elements only, so the text t between them is left out. Items come back as
  // markup, with &amp; still escaped.
  EXPECT_EQ(cells(zp_sequence(seq.data(), static_cast<int>(seq.size()), "/ZEPT/*", &f)),
            (std::vector<std::string>{"<a>1</a>", "<b x=\"&amp;\"/>"}));
  EXPECT_EQ(zp_sequence(seq.data(), static_cast<int>(seq.size()), "/ZEPT/q", &f), nullptr);
  // The same fault held 91 a few calls earlier, so a successful call clears what an earlier one
  // left.
  EXPECT_EQ(f.code, 0);
}

TEST_F(XmlAdapter, CastTakesTextNodesOnly) {
  XmlFault f;
  // Text of nested elements is joined in document order, while the CDATA section, the comment and
  // the processing instruction add nothing.
  char *r = zp_cast("<a>x<b>y</b>z<![CDATA[q]]><!--c--><?p i?></a>", 0, &f);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "xyz");
  delete[] r;
  r = zp_cast("<a k=\"v\"/>", 0, &f);
  ASSERT_NE(r, nullptr);
  // An element without text gives an empty string, which keeps null for failures.
  EXPECT_STREQ(r, "");
  delete[] r;
  // Text that does not parse is answered, not thrown.
  EXPECT_EQ(zp_cast("<a>", 0, &f), nullptr);
  EXPECT_EQ(f.code, 1364);
}

// A document 300,000 elements deep: every walk keeps its own stack (an
// 8 MB thread stack would not hold a recursive one).
TEST_F(XmlAdapter, DeepDocumentIsAnswered) {
  const int depth = 300000;
  std::string doc;
  // Each level takes 7 bytes, 3 for the start tag and 4 for the end tag, so the text is 2,100,001
  // bytes long with the v.
  doc.reserve(static_cast<size_t>(depth) * 7 + 8);
  for (int i = 0; i < depth; i++) doc += "<e>";
  doc += "v";
  for (int i = 0; i < depth; i++) doc += "</e>";
  ASSERT_TRUE(is_vaild_xmlstr(doc.data(), static_cast<int>(doc.size())));
  XmlFault f;
  int n = 0;
  char *v = zp_extractvalue(doc.data(), static_cast<int>(doc.size()), "/e", &n, &f);
  EXPECT_EQ(answer(v, n), "v") << f.msg;
  // The count has to come back as plain digits, not in exponent form.
  EXPECT_EQ(extract(doc, "count(//e)", &f), "300000") << f.msg;
  std::string all = extract(doc, "/e", &f);
  EXPECT_EQ(all.size(), doc.size());
  char *r = zp_cast(doc.c_str(), 0, &f);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "v");
  delete[] r;
}

// A temporary file holding a marker and a listener on the loopback: no
// parse reads the one or connects to the other, and each is refused.
TEST_F(XmlAdapter, NoOutsideAccess) {
  char path[] = "/tmp/zp_xml_marker_XXXXXX";
  // mkstemp writes the final name into path, which therefore has to be a writable array.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char marker[] = "MARKER-4f1c";
  ASSERT_EQ(write(fd, marker, sizeof marker - 1), static_cast<ssize_t>(sizeof marker - 1));
  close(fd);

  int ls = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ls, 0);
  // The zeroed port lets the kernel pick a free one; getsockname reads it back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  socklen_t al = sizeof addr;
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &al), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  const std::string file = std::string("file://") + path;

  // Order matters: the first five declare external entities and are checked by index further down.
  // The last two, an external DTD and an XInclude, are only checked for the marker and for
  // connections.
  const std::vector<std::string> docs = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + std::string(path) + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + file + "\"> %p;]><a/>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a/>",
      "<!DOCTYPE a SYSTEM \"" + url + "\"><a>&x;</a>",
      "<?xml version=\"1.0\"?><a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + file +
          "\" parse=\"text\"/></a>",
  };
  for (const std::string &d : docs) {
    XmlFault f;
    std::string got = extract(d, "string(/a)", &f);
    EXPECT_EQ(got.find("MARKER"), std::string::npos) << d;
    char *r = zp_cast(d.c_str(), 0, &f);
    if (r != nullptr) {
      EXPECT_EQ(std::string(r).find("MARKER"), std::string::npos) << d;
      delete[] r;
    }
  }
  // The entity forms are refused outright.
  for (size_t i = 0; i < 5; i++) EXPECT_FALSE(is_vaild_xmlstr(docs[i].data(), static_cast<int>(docs[i].size()))) << docs[i];
  // The kernel completes connections into the listen backlog without an accept, so an attempt by
  // any parse above would make the socket readable. A result of 0 means the 200 ms passed without
  // one.
  pollfd p{ls, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "a parse connected to the listener";
  close(ls);
  unlink(path);
}

// Entity expansion is bounded: the nested-entity bomb is refused.
TEST_F(XmlAdapter, EntityExpansionIsBounded) {
  std::string d = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
  // Each level repeats the one before ten times, so e6 would expand to 10 * 10^6 = 10,000,000
  // characters from a document of a few hundred bytes.
  for (int i = 1; i <= 6; i++) {
    d += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; k++) d += "&e" + std::to_string(i - 1) + ";";
    d += "\">";
  }
  d += "]><a>&e6;</a>";
  EXPECT_FALSE(is_vaild_xmlstr(d.data(), static_cast<int>(d.size())));
  // A few internal entities are fine.
  const std::string ok = "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;&e;</a>";
  EXPECT_EQ(extract(ok, "string(/a)"), "vv");
}

// The text is read as UTF-8 whatever the declaration says.
TEST_F(XmlAdapter, ReadsUtf8Always) {
  const std::string d = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe4\xb8\xad</a>";
  EXPECT_EQ(extract(d, "string(/a)"), "\xe4\xb8\xad");
  // The three bytes are one character in UTF-8; read as ISO-8859-1 they would count as 3.
  EXPECT_EQ(extract(d, "string-length(/a)"), "1");
}

}  // namespace xml_adapter_test
