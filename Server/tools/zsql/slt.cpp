/*
 * Runs sqllogictest records against a server through a caller-supplied exec callback and tallies
 * passes, failures and skips. A file's text is cut into lines held by a Reader, whose position is
 * the one cursor that the whole run shares. Runner::run reads a record's first line, applies its
 * conditions and hands the rest to statement or query, which consume their own lines before they
 * judge anything, so a failed record leaves the cursor at the next one. The hash threshold and the
 * label hashes live in the Runner and carry over from record to record within one text.
 */
#include "slt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "frame/codecs.h"

// The extern declaration in slt.h gives this const its external linkage; without it a const at
// namespace scope would be private to this source.
const char *const slt_engine_name = "zeptdb";

namespace {

std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

bool blank(const std::string &s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

// Whitespace runs become one space, so that rows written with tabs or with
// several spaces compare alike.
std::string squeeze(const std::string &s) {
  // A pending blank is written only when another character follows, so leading and trailing blanks
  // vanish as well: " a \t b " becomes "a b".
  std::string o;
  bool sp = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t') {
      sp = true;
      continue;
    }
    if (sp && !o.empty()) o.push_back(' ');
    sp = false;
    o.push_back(ch);
  }
  return o;
}

struct Reader {
  std::vector<std::string> lines;
  size_t pos = 0;
  bool done() const { return pos >= lines.size(); }
};

// Lines up to a blank line (or a "----" when stop_at_dashes).
std::vector<std::string> take_block(Reader *r, bool stop_at_dashes, bool *saw_dashes) {
  // The blank line that ends a block is left unread, so a second call at that point returns an
  // empty block; a "----" that stops the block is consumed. When stop_at_dashes is false, "----"
  // is taken as an ordinary line.
  std::vector<std::string> out;
  if (saw_dashes) *saw_dashes = false;
  while (!r->done()) {
    std::string l = trim_right(r->lines[r->pos]);
    if (blank(l)) break;
    if (stop_at_dashes && l == "----") {
      r->pos++;
      if (saw_dashes) *saw_dashes = true;
      break;
    }
    out.push_back(l);
    r->pos++;
  }
  return out;
}

std::string join(const std::vector<std::string> &v, const char *sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

std::string md5_hex(const std::string &s) {
  unsigned char d[16];
  str_md5_new(s.data(), static_cast<int>(s.size()), d);
  static const char hx[] = "0123456789abcdef";
  std::string o;
  for (unsigned char c : d) {
    o.push_back(hx[c >> 4]);
    o.push_back(hx[c & 15]);
  }
  return o;
}

// Holds references to the name and the callback, so both must outlive the run.
struct Runner {
  const std::string &name;
  const SltExec &exec;
  SltStats *stats;
  FILE *out;
  int hash_threshold = 0;
  std::map<std::string, std::string> labels;  // label -> hash of its values

  void failure(size_t line, const std::string &sql, const std::string &why) {
    stats->failed++;
    std::fprintf(out, "FAIL %s:%zu: %s\n", name.c_str(), line, why.c_str());
    std::fprintf(out, "  sql: %s\n", sql.c_str());
  }

  void statement(size_t line, const std::vector<std::string> &w, Reader *r) {
    bool dashes = false;
    // Only an error record splits at "----", with the expected text after it; in a "statement ok"
    // record such a line stays part of the SQL.
    std::string sql = join(take_block(r, w.size() > 1 && w[1] == "error", &dashes), "\n");
    std::string expect_err, conn;
    if (w.size() > 2 && slt_is_conn_label(w[2])) conn = w[2];
    // The connection label takes up one word, so the expected text starts at the third word, or at
    // the fourth when there is a label. "statement error con1 no such table" runs on con1 and
    // expects "no such table"; "statement error con1" accepts any error.
    if (w.size() > (conn.empty() ? 2u : 3u) && w[1] == "error") {
      // The rest of the record's first line after "error" (and the
      // connection label), as written.
      const std::string &first = r->lines[line - 1];
      size_t p = first.find("error") + 5;
      if (!conn.empty()) p = first.find(conn, p) + conn.size();
      expect_err = trim_right(first.substr(p));
      expect_err.erase(0, expect_err.find_first_not_of(" \t"));
    } else if (w.size() > (conn.empty() ? 2u : 3u) && w[1] == "ok") {
      failure(line, sql, "unexpected words after statement ok");
      return;
    }
    if (dashes) {
      std::string more = join(take_block(r, false, nullptr), "\n");
      expect_err = expect_err.empty() ? more : expect_err + "\n" + more;
    }
    if (w.size() < 2 || (w[1] != "ok" && w[1] != "error")) {
      failure(line, sql, "statement must be followed by ok or error");
      return;
    }
    ZcReply rep;
    std::string err;
    if (!exec(conn, sql, &rep, &err)) {
      failure(line, sql, "connection failed: " + err);
      return;
    }
    if (w[1] == "ok") {
      if (rep.failed) return failure(line, sql, "expected success, got: " + rep.error);
    } else {
      if (!rep.failed) return failure(line, sql, "expected an error, the statement succeeded");
      // The expected text need only occur somewhere in the server's message, compared with case
      // and blanks as written.
      if (!expect_err.empty() && rep.error.find(expect_err) == std::string::npos)
        return failure(line, sql, "expected an error containing \"" + expect_err + "\", got: " + rep.error);
    }
    stats->passed++;
  }

  void query(size_t line, const std::vector<std::string> &w, Reader *r) {
    bool dashes = false;
    std::string sql = join(take_block(r, true, &dashes), "\n");
    // Without a "----" line the expected list stays empty, which then means either no values or,
    // with a known label, the values of an earlier query.
    std::vector<std::string> expected = dashes ? take_block(r, false, nullptr) : std::vector<std::string>{};
    if (w.size() < 2) return failure(line, sql, "query needs its column types");
    const std::string &types = w[1];
    // After the types: the sort mode and the label, in that order, and a
    // connection label anywhere among them.
    std::string conn;
    std::vector<std::string> rest;
    for (size_t i = 2; i < w.size(); ++i) {
      if (slt_is_conn_label(w[i]) && conn.empty()) conn = w[i];
      else rest.push_back(w[i]);
    }
    std::string sort = rest.size() > 0 ? rest[0] : "nosort";
    std::string label = rest.size() > 1 ? rest[1] : "";
    if (sort != "nosort" && sort != "rowsort" && sort != "valuesort")
      return failure(line, sql, "unknown sort mode " + sort);
    if (types.find_first_not_of("IRT") != std::string::npos)
      return failure(line, sql, "column types must be I, R or T: " + types);

    ZcReply rep;
    std::string err;
    if (!exec(conn, sql, &rep, &err)) return failure(line, sql, "connection failed: " + err);
    if (rep.failed) return failure(line, sql, "query failed: " + rep.error);
    if (rep.sets.empty()) return failure(line, sql, "the query returned no result set");
    // When a statement returns several result sets, only the last is compared.
    const ZcResultSet &rs = rep.sets.back();
    if (rs.cols.size() != types.size())
      return failure(line, sql,
                     "expected " + std::to_string(types.size()) + " columns, got " + std::to_string(rs.cols.size()));

    std::vector<std::vector<std::string>> rows;
    for (const auto &row : rs.rows) {
      std::vector<std::string> vals;
      // The column count check above keeps types[i] in range, since each row is read with one
      // value per column.
      for (size_t i = 0; i < row.size(); ++i) vals.push_back(slt_format_value(types[i], rs.cols[i].type_id, row[i]));
      rows.push_back(std::move(vals));
    }
    // Rows sort by their formatted text, column by column, so "10" comes before "9".
    if (sort == "rowsort") std::sort(rows.begin(), rows.end());
    std::vector<std::string> values;
    for (auto &row : rows)
      for (auto &v : row) values.push_back(v);
    if (sort == "valuesort") std::sort(values.begin(), values.end());

    std::string all;
    // The hash covers the values after sorting, each followed by a newline, so the sort mode is
    // part of what a hash or label stands for.
    for (auto &v : values) all += v + "\n";
    std::string hash = md5_hex(all);
    bool hashed = hash_threshold > 0 && static_cast<int>(values.size()) > hash_threshold;

    bool ok;
    std::string got;
    // Above the threshold only the summary line can match: with a threshold of 8, nine values need
    // the single line "9 values hashing to" and the hash. A summary line in the record asks for
    // this form at any size.
    if (hashed || (expected.size() == 1 && expected[0].find(" values hashing to ") != std::string::npos)) {
      got = std::to_string(values.size()) + " values hashing to " + hash;
      ok = expected.size() == 1 && expected[0] == got;
    } else if (!label.empty() && expected.empty() && labels.count(label)) {
      got = "the values of label " + label;
      // Passes for now; the label check below does the real comparison by hash.
      ok = true;
    } else {
      // One value per line, or one row per line.
      ok = expected == values;
      // Two rows (1,2) and (3,4) may be written as four lines or as "1 2" and "3 4". The row form
      // is not tried after valuesort, which no longer keeps rows together.
      if (!ok && sort != "valuesort" && expected.size() == rows.size()) {
        ok = true;
        for (size_t i = 0; i < rows.size() && ok; ++i) ok = squeeze(expected[i]) == squeeze(join(rows[i], " "));
      }
      got = join(values, "\n");
    }
    // The first query with a label stores its hash even if its own expected values did not match;
    // later ones must equal it.
    if (!label.empty()) {
      auto it = labels.find(label);
      if (it == labels.end()) {
        labels[label] = hash;
      } else if (it->second != hash) {
        return failure(line, sql, "values differ from the earlier query labelled " + label);
      }
    }
    if (!ok) return failure(line, sql, "expected:\n" + join(expected, "\n") + "\ngot:\n" + got);
    stats->passed++;
  }

  void run(Reader *r) {
    while (!r->done()) {
      std::string l = trim_right(r->lines[r->pos]);
      if (blank(l) || l[0] == '#') {
        r->pos++;
        continue;
      }
      // Conditions before a record.
      bool skip = false;
      std::vector<std::string> w = split_words(l);
      while ((w[0] == "skipif" || w[0] == "onlyif") && !r->done()) {
        bool named = w.size() > 1 && w[1] == slt_engine_name;
        // Skips when skipif names this engine or onlyif names another one. Conditions may be
        // stacked, and one that applies is enough to skip the record.
        if ((w[0] == "skipif") == named) skip = true;
        r->pos++;
        if (r->done()) return;
        l = trim_right(r->lines[r->pos]);
        w = split_words(l);
        if (w.empty()) return;
      }
      size_t line = ++r->pos;  // 1-based line of the record's first line
      if (w[0] == "halt") {
        if (skip) continue;
        return;
      }
      if (w[0] == "hash-threshold") {
        // A missing or non-numeric count gives 0, which turns the threshold off.
        if (!skip) hash_threshold = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
        continue;
      }
      if (skip) {
        take_block(r, false, nullptr);
        // A query's expected block follows the "----" line.
        if (!r->done() && trim_right(r->lines[r->pos]) == "----") {
          r->pos++;
          take_block(r, false, nullptr);
        }
        stats->skipped++;
        continue;
      }
      if (w[0] == "statement") {
        statement(line, w, r);
      } else if (w[0] == "query") {
        query(line, w, r);
      } else {
        // Consumes the unknown record's body so that its lines are not taken for new records.
        take_block(r, false, nullptr);
        failure(line, l, "unknown record \"" + w[0] + "\"");
      }
    }
  }
};

}  // namespace

bool slt_is_conn_label(const std::string &word) {
  return word.size() > 3 && word.compare(0, 3, "con") == 0 &&
         word.find_first_not_of("0123456789", 3) == std::string::npos;
}

std::string slt_format_value(char letter, int32_t type_id, const ZcValue &v) {
  if (v.null) return "NULL";
  std::string t = zc_value_text(type_id, v);
  if (letter == 'I' || letter == 'R') {
    char *end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (end && end != t.c_str() && *end == '\0') {
      char b[64];
      if (letter == 'I') {
        // Whole numbers are parsed as integers because a double loses digits above 2^53. Text such
        // as "2.7" or "1e3" leaves a rest and falls back to the double, cut toward zero: 2 and
        // 1000.
        long long x = std::strtoll(t.c_str(), &end, 10);
        if (*end != '\0') x = static_cast<long long>(d);
        std::snprintf(b, sizeof b, "%lld", x);
      } else {
        std::snprintf(b, sizeof b, "%.3f", d);
      }
      return b;
    }
    // Text that is not entirely a number, such as "true", is compared as it stands.
    return t;
  }
  if (t.empty()) return "(empty)";
  // Control characters, newlines among them, become '@' so that a value always fits on one
  // expected line.
  for (char &ch : t)
    if (static_cast<unsigned char>(ch) < 0x20) ch = '@';
  return t;
}

void slt_run_text(const std::string &name, const std::string &text, const SltExec &exec, SltStats *stats,
                  FILE *out) {
  Reader r;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) r.lines.push_back(l);
  Runner run{name, exec, stats, out, 0, {}};
  run.run(&r);
}

void slt_run_file(const std::string &path, const SltExec &exec, SltStats *stats, FILE *out) {
  // Binary mode passes the bytes on unchanged; carriage returns are trimmed later, line by line.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    stats->failed++;
    std::fprintf(out, "FAIL %s: cannot read the file\n", path.c_str());
    return;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  slt_run_text(path, ss.str(), exec, stats, out);
}
