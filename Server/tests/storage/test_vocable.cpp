// Vocabulary files on real files in a scratch "./ZVOCA": the compiled
// image byte for byte, the trie against an independent construction, the
// refusals of compiling and loading, the checks a damaged file fails, the
// registry under concurrent loads, and what a recompile changes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "test_vocable_fixture.h"

namespace vocab_test {

using vocfix::VocEnv;
using zp_test::raised;

// The compiled image of the list 'abc ab a ABC', written out by hand: three
// words A, AB, ABC and a chain of four trie nodes.
const std::string kAbcImage = std::string(
    "S\x19\0\0\0ZeptDBMS Vocable File 1.0"
    "S\x08\0\0\0Vocables"
    "S\x02\0\0\0MB"
    "\x03\0\0\0"                     // N
    "\x06\0\0\0"                     // B
    "AABABC"                         // the words
    "\x01\0\x02\0\x03\0"             // their lengths
    "S\x0a\0\0\0Jump Table"
    "\x03\0\0\0"                     // E
    "\x41\x01\0\0\x42\x02\0\0\x43\x03\0\0"  // 'A'->1, 'B'->2, 'C'->3
    "\x04\0\0\0"                     // M
    "\xff\xff\xff\xff\x01\0\0\0"     // root: -1, one entry
    "\0\0\0\0\x01\0\0\0"             // A: word 0
    "\x01\0\0\0\x01\0\0\0"           // AB: word 1
    "\x02\0\0\0\0\0\0\0",            // ABC: word 2, a leaf
    137);

std::vector<std::string> words_of(const VocableTable *t) {
  std::vector<std::string> w;
  for (int i = 0; i < t->word_num; i++) w.emplace_back(t->words[i].text, static_cast<size_t>(t->words[i].len));
  return w;
}

std::vector<std::string> dir_entries() {
  std::vector<std::string> out;
  DIR *d = opendir("./ZVOCA");
  if (!d) return out;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

class Vocable : public VocEnv {};

TEST_F(Vocable, CompiledImageIsTheDocumentedLayout) {
  put("abc.TXT", "abc ab a ABC");
  ASSERT_EQ(raised([] { compile_vocable_table("abc", false); }), 0) << curr_thd()->err_msg;
  EXPECT_EQ(get("abc.VOC"), kAbcImage);
  // Written whole through a temporary file: nothing else is left, and an
  // older, longer file of the name is replaced, not overwritten in front.
  put("abc.VOC", std::string(4000, 'x'));
  ASSERT_EQ(raised([] { compile_vocable_table("abc", false); }), 0);
  EXPECT_EQ(get("abc.VOC"), kAbcImage);
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"abc.TXT", "abc.VOC"}));

  VocableTable *t = load_vocable_table("abc");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "abc");
  EXPECT_EQ(words_of(t), (std::vector<std::string>{"A", "AB", "ABC"}));
  EXPECT_EQ(std::string(t->bytes, 8), std::string("AABABC\0\0", 8));
  ASSERT_EQ(t->node_num, 4);
  ASSERT_EQ(t->entry_num, 3);
  const int value[] = {-1, 0, 1, 2}, num[] = {1, 1, 1, 0}, first[] = {0, 1, 2, 3};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(t->nodes[i].value, value[i]) << i;
    EXPECT_EQ(t->nodes[i].num, num[i]) << i;
    EXPECT_EQ(t->nodes[i].first, first[i]) << i;
  }
  EXPECT_EQ(t->entries[0], 0x141u);
  EXPECT_EQ(t->entries[2], 0x343u);
}

// Words are folded in ASCII only, made distinct, kept up to 1,024 bytes,
// and split by NUL, space, tab, LF and CR alone.
TEST_F(Vocable, SourceWordRules) {
  const std::string e_acute = "\xc3\xa9", E_acute = "\xc3\x89";
  std::string src = "abc ABC\tAbc\r\n" + e_acute + " " + E_acute + std::string("\0", 1) + "x\x01y " +
                    std::string(1024, 'q') + " " + std::string(1025, 'r');
  VocableTable *t = voc("rules", src);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(words_of(t), (std::vector<std::string>{"ABC", std::string(1024, 'Q'), "X\x01Y", E_acute, e_acute}));
}

// The trie of a larger list against one built independently: the nodes are
// the distinct prefixes of the words ordered by length and then bytes
// (breadth-first numbering), each with the index of the word it spells and
// its children in byte order. Some nodes have more than 15 children.
TEST_F(Vocable, TrieMatchesIndependentConstruction) {
  std::mt19937 rng(7);
  const std::string alpha = "abcdefghijklmnopqrstuvwxyz0123456789_.\x80\xe4\xb8\xad";
  std::string src;
  std::set<std::string> words;
  for (int i = 0; i < 3000; i++) {
    std::string w;
    int len = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < len; k++) w.push_back(alpha[rng() % alpha.size()]);
    src += w + (i % 3 ? " " : "\n");
    for (char &c : w)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    words.insert(w);
  }
  VocableTable *t = voc("big", src);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> sorted(words.begin(), words.end());  // unsigned byte order
  std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
  });
  EXPECT_EQ(words_of(t), sorted);

  auto by_len_then_bytes = [](const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
  };
  std::set<std::string, decltype(by_len_then_bytes)> prefixes(by_len_then_bytes);
  for (const std::string &w : sorted)
    for (size_t k = 0; k <= w.size(); k++) prefixes.insert(w.substr(0, k));
  std::map<std::string, int> number, index;
  for (const std::string &p : prefixes) number.emplace(p, static_cast<int>(number.size()));
  for (size_t i = 0; i < sorted.size(); i++) index[sorted[i]] = static_cast<int>(i);

  ASSERT_EQ(t->node_num, static_cast<int>(prefixes.size()));
  ASSERT_EQ(t->entry_num, t->node_num - 1);
  int wide = 0;
  for (const std::string &p : prefixes) {
    int n = number[p];
    std::vector<uint32_t> want;
    for (int c = 0; c < 256; c++) {
      auto it = number.find(p + static_cast<char>(c));
      if (it != number.end()) want.push_back(static_cast<uint32_t>(c) | (static_cast<uint32_t>(it->second) << 8));
    }
    const VocNode &nd = t->nodes[n];
    EXPECT_EQ(nd.value, index.count(p) ? index[p] : -1) << "prefix " << p;
    ASSERT_EQ(nd.num, static_cast<int>(want.size())) << "prefix " << p;
    EXPECT_EQ(std::vector<uint32_t>(t->entries + nd.first, t->entries + nd.first + nd.num), want) << "prefix " << p;
    if (nd.num > 15) wide++;
  }
  EXPECT_GT(wide, 0);
}

TEST_F(Vocable, CompileRefusals) {
  put("blank.TXT", std::string(" \t\r\n\0  ", 7));
  put("long.TXT", std::string(1025, 'a') + " " + std::string(2000, 'b'));
  put("empty.TXT", "");
  put("a.b.TXT", "word");  // a name with a dot is refused before this is read
  ASSERT_EQ(symlink("../outside.TXT", "./ZVOCA/lnk.TXT"), 0);
  put("../outside.TXT", "word");
  mkdir("./ZVOCA/sub.TXT", 0770);
  struct Case {
    const char *name;
    int error;
  } cases[] = {
      {"blank", ERR_VOC_NO_WORD},       {"long", ERR_VOC_NO_WORD},     {"empty", ERR_VOC_NO_WORD},
      {"nope", ERR_VOC_SRC_MISSING},    {"a.b", ERR_VOC_SRC_MISSING},  {"../ZVOCA/blank", ERR_VOC_SRC_MISSING},
      {"", ERR_VOC_SRC_MISSING},        {"lnk", ERR_VOC_SRC_MISSING},  {"sub", ERR_VOC_SRC_MISSING},
      {"x y", ERR_VOC_SRC_MISSING},
  };
  for (const Case &c : cases) {
    clear_err();
    EXPECT_EQ(raised([&] { compile_vocable_table(c.name, true); }), c.error) << c.name;
  }
  EXPECT_EQ(raised([] { compile_vocable_table(nullptr, false); }), ERR_VOC_SRC_MISSING);
  std::string n128(128, 'n'), n129(129, 'n');
  put(n129 + ".TXT", "w");
  EXPECT_EQ(raised([&] { compile_vocable_table(n129.c_str(), false); }), ERR_VOC_SRC_MISSING);
  put(n128 + ".TXT", "w");
  EXPECT_EQ(raised([&] { compile_vocable_table(n128.c_str(), false); }), 0);
  // The texts name the vocabulary twice, as the error row asks.
  clear_err();
  raised([] { compile_vocable_table("nope", false); });
  EXPECT_STREQ(curr_thd()->err_msg, "词表源文件nope.TXT或nope.UC2不存在");
  // No compiled file was written for any refusal, and nothing loaded.
  for (const char *n : {"blank", "long", "empty", "a.b", "lnk", "sub", "nope"})
    EXPECT_FALSE(exists(std::string(n) + ".VOC")) << n;
  EXPECT_EQ(voc_tab_list, nullptr);
}

// The target's final link is replaced, never written through.
TEST_F(Vocable, CompileReplacesALinkedTarget) {
  put("../victim", "keep");
  ASSERT_EQ(symlink("../victim", "./ZVOCA/t.VOC"), 0);
  put("t.TXT", "abc ab a ABC");
  ASSERT_EQ(raised([] { compile_vocable_table("t", false); }), 0);
  EXPECT_EQ(get("../victim"), "keep");
  struct stat st;
  ASSERT_EQ(lstat("./ZVOCA/t.VOC", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(get("t.VOC"), kAbcImage);
}

// Every damaged image records 1065 with the path and registers nothing.
TEST_F(Vocable, DamagedFilesAreRefused) {
  auto with = [](size_t off, const std::string &bytes) {
    std::string s = kAbcImage;
    s.replace(off, bytes.size(), bytes);
    return s;
  };
  std::string head26 = std::string("S\x1a\0\0\0", 5) + "ZeptDBMS Vocable File 1.0 " + kAbcImage.substr(30);
  struct Case {
    const char *what;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"header only", kAbcImage.substr(0, 30)},
      {"cut in the words", kAbcImage.substr(0, 60)},
      {"cut in the entries", kAbcImage.substr(0, 100)},
      {"cut in the last node", kAbcImage.substr(0, 136)},
      {"26-byte header", head26},
      {"other header text", with(5, "ZeptDBMS Vocable File 1.1")},
      {"no header tag", with(0, "s")},
      {"E is not M - 1", with(85, std::string("\x02", 1))},
      {"child number M", with(98, std::string("\x04", 1))},
      {"value N", with(129, std::string("\x03", 1))},
      {"lengths do not sum to B", with(68, std::string("\x04", 1))},
      {"entry counts do not sum to E", with(133, std::string("\x01", 1))},
      {"a node its own child", with(94, std::string("\x01", 1))},
      {"huge N", with(50, std::string("\xff\xff\xff\x7f", 4))},
      {"huge item length", with(31, std::string("\xff\xff\xff\x7f", 4))},
  };
  for (const Case &c : cases) {
    put("bad.VOC", c.image);
    clear_err();
    EXPECT_EQ(load_vocable_table("bad"), nullptr) << c.what;
    EXPECT_EQ(curr_thd()->err_no, ERR_VOC_FORMAT) << c.what;
    EXPECT_STREQ(curr_thd()->err_msg, "词表文件./ZVOCA/bad.VOC格式错误") << c.what;
    EXPECT_EQ(voc_tab_list, nullptr) << c.what;
  }
  // The sound image under the same name then loads.
  put("bad.VOC", kAbcImage);
  EXPECT_NE(load_vocable_table("bad"), nullptr);
}

TEST_F(Vocable, LoadWithoutTheMiddleTags) {
  // Without "Vocables", "MB" and "Jump Table" the next bytes are numbers.
  std::string img = kAbcImage.substr(0, 30) + kAbcImage.substr(50, 20) + kAbcImage.substr(85);
  put("notag.VOC", img);
  VocableTable *t = load_vocable_table("notag");
  ASSERT_NE(t, nullptr) << curr_thd()->err_msg;
  EXPECT_EQ(words_of(t), (std::vector<std::string>{"A", "AB", "ABC"}));
  EXPECT_EQ(t->node_num, 4);
  EXPECT_EQ(t->nodes[3].value, 2);
}

TEST_F(Vocable, LoadRefusalsAndNames) {
  // No name: no vocabulary and no error (an index split by grams).
  EXPECT_EQ(load_vocable_table(nullptr), nullptr);
  EXPECT_EQ(load_vocable_table(""), nullptr);
  EXPECT_EQ(curr_thd()->err_no, 0);

  EXPECT_EQ(load_vocable_table("nope"), nullptr);
  EXPECT_EQ(curr_thd()->err_no, ERR_VOC_MISSING);
  EXPECT_EQ(curr_thd()->err_code, 5229);
  EXPECT_STREQ(curr_thd()->err_msg, "词表文件./ZVOCA/nope.VOC不存在");

  // Names that would leave the directory or follow a link are refused.
  put("../up.VOC", kAbcImage);
  put("a.b.VOC", kAbcImage);
  ASSERT_EQ(symlink("../up.VOC", "./ZVOCA/lnk.VOC"), 0);
  for (const char *n : {"../up", "a.b", "lnk", "a/b", "x\xe4"}) {
    clear_err();
    EXPECT_EQ(load_vocable_table(n), nullptr) << n;
    EXPECT_EQ(curr_thd()->err_no, ERR_VOC_MISSING) << n;
  }
  EXPECT_EQ(voc_tab_list, nullptr);

  // Names compare without ASCII case: one table, and one lock key.
  put("Zoo$1.VOC", kAbcImage);
  VocableTable *t = load_vocable_table("Zoo$1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(load_vocable_table("ZOO$1"), t);
  EXPECT_EQ(length(voc_tab_list), 1);
  EXPECT_EQ(voc_lock_key("zoo$1"), voc_lock_key("ZOO$1"));
  EXPECT_EQ(voc_lock_key(""), 0x9000000000000000ull);
  EXPECT_EQ(voc_lock_key("zoo") >> 56, 0x90u);
  unload_vocable_table(t);
  EXPECT_EQ(voc_tab_list, nullptr);
}

// Every way out of a load gives the name's lock back: another transaction
// takes it at once afterwards.
TEST_F(Vocable, LoadReleasesItsLock) {
  put("ok.VOC", kAbcImage);
  put("bad.VOC", kAbcImage.substr(0, 90));
  for (const char *n : {"ok", "bad", "nope"}) {
    load_vocable_table(n);
    uint64_t key = voc_lock_key(n);
    int got = -1;
    std::thread other([&] {
      Thd *t = curr_thd();
      if (!t->curr_trans) thd_take_trans(t);
      got = sto_lock(key, LOCK_X, 0);
      if (got == LOCK_GRANTED) sto_unlock(key, LOCK_X);
      free_trans_locks(t->curr_trans);
    });
    other.join();
    EXPECT_EQ(got, LOCK_GRANTED) << n;
  }
}

// Sessions loading one name at once load it once.
TEST_F(Vocable, ConcurrentLoadsLeaveOneTable) {
  std::string src;
  for (int i = 0; i < 20000; i++) src += "w" + std::to_string(i * 7919) + " ";
  put("zoo.TXT", src);
  ASSERT_EQ(raised([] { compile_vocable_table("zoo", false); }), 0);
  constexpr int kThreads = 8;
  std::vector<VocableTable *> got(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> th;
  for (int i = 0; i < kThreads; i++)
    th.emplace_back([&, i] {
      Thd *t = curr_thd();
      if (!t->curr_trans) thd_take_trans(t);
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      got[i] = load_vocable_table("zoo");
      if (!got[i]) ADD_FAILURE() << t->err_no << " " << t->err_msg;
      free_trans_locks(t->curr_trans);
    });
  for (auto &x : th) x.join();
  ASSERT_NE(got[0], nullptr);
  for (VocableTable *t : got) EXPECT_EQ(t, got[0]);
  EXPECT_EQ(length(voc_tab_list), 1);
  EXPECT_EQ(got[0]->word_num, 20000);
}

// A recompile rewrites the file; the loaded table keeps its words until it
// is unloaded, and a load after that reads the new file.
TEST_F(Vocable, RecompileKeepsTheLoadedWords) {
  VocableTable *t = voc("zoo", "cat dog");
  ASSERT_NE(t, nullptr);
  put("zoo.TXT", "emu");
  ASSERT_EQ(raised([] { compile_vocable_table("zoo", true); }), 0);
  EXPECT_EQ(load_vocable_table("zoo"), t);
  EXPECT_EQ(words_of(t), (std::vector<std::string>{"CAT", "DOG"}));
  unload_vocable_table(t);
  VocableTable *t2 = load_vocable_table("zoo");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(words_of(t2), (std::vector<std::string>{"EMU"}));
}

TEST_F(Vocable, DirectoryIsMadeWithItsParents) {
  const char *saved = g_voc_dir;
  g_voc_dir = "./a/b/c/";
  EXPECT_TRUE(voc_make_dir());
  struct stat st;
  EXPECT_TRUE(stat("./a/b/c", &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(voc_make_dir());
  g_voc_dir = "./ZVOCA/abc.TXT/x";
  put("abc.TXT", "w");
  EXPECT_FALSE(voc_make_dir());
  g_voc_dir = saved;
}

}  // namespace vocab_test
