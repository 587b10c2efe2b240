// The include direction of the server's areas. Server/sources/layers.txt
// lists the areas from the bottom up; a file may include headers of its own
// area and of the areas before it. An include of a later area fails here
// unless the table's allow-list names it with its reason; an allow entry that
// no include uses any more fails too, so the list only shrinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct AllowRule {
  std::string from;  // an area, or a file path under sources/
  std::string to;    // a header path, or an area followed by '/'
  int line;
  bool used = false;
};

struct LayerTable {
  std::vector<std::string> order;
  std::vector<AllowRule> allow;
  std::vector<std::string> errors;
};

// Reads "order a b c" and "allow FROM TO -- reason" lines; '#' starts a
// comment line. An allow line without a reason is an error.
LayerTable read_table(std::istream &in) {
  LayerTable t;
  std::string line;
  for (int n = 1; std::getline(in, line); n++) {
    std::istringstream ws(line);
    std::string word;
    if (!(ws >> word) || word[0] == '#') continue;
    if (word == "order") {
      while (ws >> word) t.order.push_back(word);
    } else if (word == "allow") {
      AllowRule r{};
      std::string dash, reason;
      ws >> r.from >> r.to >> dash;
      std::getline(ws, reason);
      r.line = n;
      if (r.to.empty() || dash != "--" || reason.find_first_not_of(' ') == std::string::npos)
        t.errors.push_back("layers.txt:" + std::to_string(n) + ": allow needs FROM TO -- reason");
      else
        t.allow.push_back(r);
    } else {
      t.errors.push_back("layers.txt:" + std::to_string(n) + ": unknown line");
    }
  }
  return t;
}

bool is_source(const fs::path &p) {
  static const std::set<std::string> exts = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".y", ".yy", ".yh"};
  return exts.count(p.extension().string()) != 0;
}

// The name of a quoted include the line begins with (blanks, "#", blanks,
// "include", blanks, then a non-empty name in double quotes).
bool quoted_include(const std::string &line, std::string *name) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n'; };
  size_t p = 0;
  while (p < line.size() && blank(line[p])) p++;
  if (p >= line.size() || line[p++] != '#') return false;
  while (p < line.size() && blank(line[p])) p++;
  if (line.compare(p, 7, "include") != 0) return false;
  p += 7;
  while (p < line.size() && blank(line[p])) p++;
  if (p >= line.size() || line[p++] != '"') return false;
  size_t e = line.find('"', p);
  if (e == std::string::npos || e == p) return false;
  *name = line.substr(p, e - p);
  return true;
}

bool rule_matches(const AllowRule &r, const std::string &file, const std::string &area, const std::string &inc) {
  bool from_ok = r.from == area || r.from == file;
  bool to_ok = r.to.back() == '/' ? inc.compare(0, r.to.size(), r.to) == 0 : inc == r.to;
  return from_ok && to_ok;
}

// Checks every include of every source file under root against the table;
// returns one line per include that goes up without an allow entry, per
// unused allow entry and per area missing from the order.
std::vector<std::string> check_tree(const fs::path &root, LayerTable &t) {
  std::vector<std::string> out = t.errors;
  std::map<std::string, int> rank;
  for (size_t i = 0; i < t.order.size(); i++) rank[t.order[i]] = (int)i;
  for (const auto &e : fs::directory_iterator(root))
    if (e.is_directory() && !rank.count(e.path().filename().string()))
      out.push_back("area " + e.path().filename().string() + " is not in the order of layers.txt");

  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && is_source(e.path())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto &p : files) {
    std::string file = fs::relative(p, root).generic_string();
    std::string area = file.substr(0, file.find('/'));
    if (!rank.count(area)) continue;
    std::ifstream in(p);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
      std::string inc;
      if (!quoted_include(line, &inc)) continue;
      size_t slash = inc.find('/');
      if (slash == std::string::npos) continue;  // a header beside the file
      auto to = rank.find(inc.substr(0, slash));
      if (to == rank.end() || to->second <= rank[area]) continue;
      bool allowed = false;
      for (auto &r : t.allow)
        if (rule_matches(r, file, area, inc)) allowed = r.used = true;
      if (!allowed) out.push_back(file + ":" + std::to_string(n) + ": " + area + " includes " + inc);
    }
  }
  for (const auto &r : t.allow)
    if (!r.used)
      out.push_back("layers.txt:" + std::to_string(r.line) + ": allow " + r.from + " " + r.to +
                    " is used by no include; remove it");
  return out;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += x + "\n";
  return s;
}

const fs::path sources_dir = fs::path(ZP_SOURCE_DIR) / "Server" / "sources";

}  // namespace

TEST(Layering, NoIncludeGoesUpTheOrderOfAreas) {
  std::ifstream in(sources_dir / "layers.txt");
  ASSERT_TRUE(in) << "no layers.txt in " << sources_dir;
  LayerTable t = read_table(in);
  ASSERT_FALSE(t.order.empty());
  std::vector<std::string> errs = check_tree(sources_dir, t);
  EXPECT_TRUE(errs.empty()) << joined(errs);
}

// Each area's README says what it may include in a line "May include: a, b"
// (or "nothing"); the line must name exactly the areas below it in the order.
TEST(Layering, EachAreaReadmeNamesTheAreasBelowIt) {
  std::ifstream in(sources_dir / "layers.txt");
  ASSERT_TRUE(in);
  LayerTable t = read_table(in);
  std::string below;
  for (const auto &area : t.order) {
    std::ifstream rd(sources_dir / area / "README.md");
    ASSERT_TRUE(rd) << area << "/README.md is missing";
    std::string line, found;
    while (std::getline(rd, line))
      if (line.rfind("May include: ", 0) == 0) found = line.substr(13);
    while (!found.empty() && (found.back() == '.' || found.back() == ' ')) found.pop_back();
    EXPECT_EQ(found, below.empty() ? "nothing" : below) << area << "/README.md";
    below += (below.empty() ? "" : ", ") + area;
  }
}

// The checker itself, on a small tree: an upward include is found, an allow
// entry covers it, and an entry nothing uses is reported.
TEST(Layering, CheckerFindsUpwardIncludesAndStaleAllowEntries) {
  fs::path root = fs::temp_directory_path() / ("zp_layering_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "low");
  fs::create_directories(root / "high");
  std::ofstream(root / "low" / "a.cpp") << "#include \"low/a.h\"\n  # include \"high/b.h\"\n#include <high/c.h>\n";
  std::ofstream(root / "high" / "b.cpp") << "#include \"low/a.h\"\n#include \"b.h\"\n";

  struct Case {
    const char *table;
    std::vector<std::string> expect;
  } cases[] = {
      {"order low high\n", {"low/a.cpp:2: low includes high/b.h"}},
      {"order low high\nallow low high/ -- test\n", {}},
      {"order low high\nallow low/a.cpp high/b.h -- test\nallow low high/x.h -- test\n",
       {"layers.txt:3: allow low high/x.h is used by no include; remove it"}},
      {"order low\n", {"area high is not in the order of layers.txt"}},
      {"order low high\nallow low high/\n", {"layers.txt:2: allow needs FROM TO -- reason", "low/a.cpp:2: low includes high/b.h"}},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.table);
    LayerTable t = read_table(in);
    EXPECT_EQ(check_tree(root, t), c.expect) << c.table;
  }
  fs::remove_all(root);
}
