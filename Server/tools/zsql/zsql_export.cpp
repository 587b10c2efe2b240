// zsql's \export and \dump (see zsql_export.h).
#include "zsql_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Works on a copy, so callers compare keywords in any case while the original word keeps its
// spelling for names and paths. The cast to unsigned char is needed because toupper is undefined
// for negative char values.
std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Bare words and 'quoted' texts (quotes doubled inside), the latter kept
// with a leading quote mark.
bool words_of(const std::string &s, std::vector<std::string> *out, std::string *err) {
  // Bare words come out non-empty and quoted ones hold at least the mark, so callers may look at
  // w[k][0] without a size check. Blanks and semicolons only separate words; inside quotes they
  // are text.
  size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == ';') {
      i++;
      continue;
    }
    if (ch == '\'') {
      std::string w = "'";
      for (i++;; i++) {
        if (i >= s.size()) {
          *err = "unterminated quoted text";
          return false;
        }
        if (s[i] == '\'') {
          // A doubled quote is one quote of the text: 'it''s' yields the word 'it's with its
          // leading mark. The i++ here plus the one of the loop step over both quotes.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            w += '\'';
            i++;
            continue;
          }
          i++;
          break;
        }
        w += s[i];
      }
      out->push_back(w);
      continue;
    }
    // A quote after the first character does not start a quoted text; a'b stays one bare word.
    std::string w;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ';') w += s[i++];
    out->push_back(w);
  }
  return true;
}

// Makes an SQL literal by doubling the quotes inside, the reverse of what words_of undid, so a
// text taken from the command reaches the server as the user meant it.
std::string sql_text(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Only ASCII digits pass: no sign, no blank, and an empty word fails. zsql_export relies on this
// because it puts the two BETWEEN words into the statement without quotes.
bool digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Appends the CSV field of one value's text: quoted when it holds a comma,
// a quote or a line break, has a blank at either end or is empty (so that
// it differs from NULL); quotes doubled.
void csv_append(std::string *out, const std::string &t) {
  // The emptiness test must come first, since front() and back() need at least one character. An
  // empty text therefore ends up as "", and a,"b" as "a,""b""".
  bool plain = !t.empty() && t.front() != ' ' && t.back() != ' ';
  for (size_t i = 0; plain && i < t.size(); i++) {
    const char c = t[i];
    plain = c != ',' && c != '"' && c != '\r' && c != '\n';
  }
  if (plain) {
    *out += t;
    return;
  }
  *out += '"';
  for (char c : t) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

// One value's CSV field appended; text is a buffer the caller reuses.
void csv_value(std::string *out, int32_t type_id, const ZcValue &v, std::string *text) {
  // A null adds nothing, which leaves an empty field between the commas.
  if (v.null) return;
  if (type_id == 2 && v.bytes.size() == 1) {
    // The flag column and any BOOLEAN keep their one-letter form.
    *out += v.bytes;
    return;
  }
  // zc_value_append adds to the buffer, so the text of the value before has to be cleared first.
  text->clear();
  zc_value_append(type_id, v, text);
  csv_append(out, *text);
}

// One output file: written as path.part, renamed to path by finish.
struct OutFile {
  // A file goes through open_part, then rows, then finish. fd is -1 before a successful open and
  // again after finish, and the other methods use it to tell whether a part exists that must be
  // closed or removed.
  std::string path, part;
  int fd = -1;
  std::string buf;
  long long rows = 0;
  // Set by the first failed write and not reset; from then on flush writes nothing and finish
  // refuses to rename.
  bool failed = false;

  bool open_part(std::string *why) {
    part = path + ".part";
    for (int attempt = 0; attempt < 2; attempt++) {
      // O_EXCL makes sure the part is a new file of this run, and O_NOFOLLOW keeps a symbolic link
      // of that name from being opened.
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
      if (fd >= 0) return true;
      // A part left by an earlier run that did not end.
      if (errno != EEXIST || unlink(part.c_str()) != 0) break;
    }
    *why = "cannot create " + part + ": " + std::strerror(errno);
    return false;
  }
  void flush() {
    size_t off = 0;
    // write may take fewer bytes than asked, so off moves on by what was taken until the buffer is
    // out. An interrupted call is simply repeated.
    while (!failed && off < buf.size()) {
      ssize_t n = ::write(fd, buf.data() + off, buf.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) failed = true;
      else off += static_cast<size_t>(n);
    }
    // Cleared after a failure too, so the rows that still arrive do not pile up in memory.
    buf.clear();
  }
  void add(const std::string &s) {
    buf += s;
    // Writes are gathered up to 65536 bytes; the remainder goes out with the flush in finish.
    if (buf.size() >= (1 << 16)) flush();
  }
  // Keeps the file under its name when ok, removes the part otherwise.
  bool finish(bool ok, std::string *why) {
    // Nothing was opened, or finish has run already: there is no part to rename or remove.
    if (fd < 0) return ok;
    flush();
    ok = ok && !failed;
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    ::close(fd);
    fd = -1;
    // rename replaces an existing file of that name in one step, so a reader sees the old content
    // or the whole new one.
    if (ok && rename(part.c_str(), path.c_str()) == 0) return true;
    if (ok) *why = "cannot rename " + part + ": " + std::strerror(errno);
    else if (failed && why->empty()) *why = "cannot write " + part + ": " + std::strerror(errno);
    unlink(part.c_str());
    return false;
  }
  // Covers a run abandoned before finish: the part is removed, and the file at path is left as it
  // was.
  ~OutFile() {
    if (fd >= 0) {
      ::close(fd);
      unlink(part.c_str());
    }
  }
};

// A name of the header as users see it: the byte 1 that stands for a dot
// inside a quoted name on the wire (so that "schema.table.column" splits
// only at its real dots) shows as the dot.
std::string shown_name(std::string s) {
  for (char &c : s)
    if (c == '\x01') c = '.';
  return s;
}

// The column name of a header name "schema.table.column", as shown.
std::string col_of(const std::string &name) {
  // Splits at the last dot while a dot inside a quoted name is still byte 1; turning it into a dot
  // first would cut such a name in the middle.
  const size_t dot = name.rfind('.');
  return shown_name(dot == std::string::npos ? name : name.substr(dot + 1));
}

// The state of one command while its reply streams in: header opens a file per result set and row
// appends to the last one opened. The object owns the OutFile pointers and frees them in its
// destructor.
struct ExportRun {
  bool database = false;
  bool dump = false;
  std::string target;  // file, or directory of \export DATABASE
  std::vector<OutFile *> files;
  std::set<std::string> names;
  // The first local failure. Once it is set, header and row ignore what still arrives, and
  // zsql_export finishes the files as failed.
  std::string why;  // a local failure
  std::string text;  // the text of the current value

  ~ExportRun() {
    for (OutFile *f : files) delete f;
  }
  OutFile *current() { return files.empty() ? nullptr : files.back(); }

  void header(const ZcResultSet &set) {
    if (!why.empty()) return;
    if (!database && !files.empty()) {
      why = "the request sent more than one result set";
      return;
    }
    std::string path = target;
    if (database) {
      const std::string name = zsql_export_file_name(set.cols.size() > 2 ? set.cols[2].name : "");
      // Different tables can map to one name after the replacements of zsql_export_file_name, and
      // the later file would then replace the earlier one.
      if (!names.insert(name).second) {
        why = "two result sets name the file " + name;
        return;
      }
      path = target + "/" + name;
    }
    auto *f = new OutFile;
    f->path = path;
    // Stored before it is opened, so that the destructor frees it even when open_part fails.
    files.push_back(f);
    if (!f->open_part(&why)) return;
    // A dump holds plain statement text, so it gets no line of column names.
    if (dump) return;
    std::string line;
    for (size_t i = 0; i < set.cols.size(); i++) {
      if (i) line += ',';
      ZcValue v;
      // csv_value writes nothing for a null, so the name has to be marked as a value. Type 30 is
      // also what row uses for a value without a column.
      v.null = false;
      v.bytes = i < 2 ? set.cols[i].name : col_of(set.cols[i].name);
      line += zsql_csv_field(30, v);
    }
    f->add(line + "\r\n");
  }
  void row(const ZcResultSet &set, const std::vector<ZcValue> &values) {
    OutFile *f = current();
    if (!why.empty() || f == nullptr || f->fd < 0) return;
    f->rows++;
    if (dump) {
      // Only the first column is used, and a null counts as an empty line. A line break is added
      // only where the text lacks one, so "x" and "x\n" both give one line.
      std::string line = values.empty() || values[0].null ? "" : values[0].bytes;
      if (line.empty() || line.back() != '\n') line += '\n';
      f->add(line);
      return;
    }
    // Fields go straight into the file's buffer rather than through add, which saves building each
    // line apart; the flush limit is the same.
    std::string &b = f->buf;
    for (size_t i = 0; i < values.size(); i++) {
      if (i) b += ',';
      csv_value(&b, i < set.cols.size() ? set.cols[i].type_id : 30, values[i], &text);
    }
    b += "\r\n";
    if (b.size() >= (1 << 16)) f->flush();
  }
};

}  // namespace

bool zsql_is_export(const std::string &text) {
  // The verb ends at a blank or a semicolon, so "\dump;" is recognised while "\dumpx" is not.
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return false;
  size_t b = text.find_first_of(" \t\r\n;", a);
  const std::string verb = upper(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
  return verb == "\\EXPORT" || verb == "\\DUMP";
}

std::string zsql_csv_field(int32_t type_id, const ZcValue &v) {
  std::string out, text;
  csv_value(&out, type_id, v, &text);
  return out;
}

std::string zsql_export_file_name(const std::string &col_name) {
  const size_t dot = col_name.rfind('.');
  // The dots of quoted names are restored before control bytes are replaced; otherwise byte 1
  // would become '_'. The column is cut at the last dot: "s.t.c" gives "s.t.csv".
  std::string base = shown_name(dot == std::string::npos ? col_name : col_name.substr(0, dot));
  for (char &c : base)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (base.empty()) base = "_";
  return base + ".csv";
}

// Parses the command, builds the statement, then lets the connection's callbacks feed an
// ExportRun. Command errors, local failures and refused statements are all reported in out with a
// true return.
bool zsql_export(ZcConn *conn, const std::string &text, ZcReply *out, std::string *err) {
  *out = ZcReply{};
  std::vector<std::string> w;
  std::string perr;
  auto usage = [&](const std::string &why) {
    out->failed = true;
    out->error = "zsql: " + why +
                 "\n  \\export NAME TO 'file' [BETWEEN a AND b]\n  \\export DATABASE TO 'dir'\n"
                 "  \\dump NAME TO 'file' [WHERE 'cond'] [DDL]";
    return true;
  };
  if (!words_of(text, &w, &perr)) return usage(perr);
  ExportRun run;
  run.dump = upper(w[0]) == "\\DUMP";
  // The file word must be longer than its leading mark, which rules out ''.
  if (w.size() < 4 || w[1][0] == '\'' || upper(w[2]) != "TO" || w[3][0] != '\'' || w[3].size() < 2)
    return usage("NAME TO 'file' is needed");
  const std::string name = w[1];
  run.target = w[3].substr(1);
  std::string sql;
  size_t i = 4;
  if (run.dump) {
    std::string cond = "NULL";
    bool ddl = false;
    while (i < w.size()) {
      const std::string k = upper(w[i++]);
      if (k == "WHERE" && i < w.size() && w[i][0] == '\'') {
        // The condition is unquoted by words_of and quoted again here: 'a = ''x''' is the
        // condition a = 'x' and travels as the literal 'a = ''x'''.
        cond = sql_text(w[i++].substr(1));
      } else if (k == "DDL") {
        ddl = true;
      } else {
        return usage("unexpected " + w[i - 1]);
      }
    }
    sql = "CALL ZP_EXPORT.DUMP_TABLE(" + sql_text(name) + ", " + cond + ", NULL, TRUE, " + (ddl ? "TRUE" : "FALSE") +
          ")";
  } else {
    run.database = upper(name) == "DATABASE";
    sql = run.database ? "EXPORT DATABASE" : "EXPORT TABLE " + name;
    if (i < w.size()) {
      // The range has to be exactly the last four words, so anything after it is refused as well.
      if (run.database || w.size() != i + 4 || upper(w[i]) != "BETWEEN" || !digits(w[i + 1]) ||
          upper(w[i + 2]) != "AND" || !digits(w[i + 3]))
        return usage("BETWEEN a AND b takes two whole numbers");
      sql += " TRANSACTION BETWEEN " + w[i + 1] + " AND " + w[i + 3];
    }
    // A directory that exists already is fine. mkdir makes one level only, so the parent must be
    // there.
    if (run.database && mkdir(run.target.c_str(), 0750) != 0 && errno != EEXIST) {
      out->failed = true;
      out->error = "zsql: cannot make the directory " + run.target + ": " + std::strerror(errno);
      return true;
    }
  }

  // The callbacks are borrowed for this one request. They must be put back right after it, because
  // on_row_arg points at the local run.
  auto header = conn->on_header;
  auto row = conn->on_row;
  void *arg = conn->on_row_arg;
  conn->on_header = [](void *a, const ZcResultSet &s) { static_cast<ExportRun *>(a)->header(s); };
  conn->on_row = [](void *a, const ZcResultSet &s, const std::vector<ZcValue> &r) {
    static_cast<ExportRun *>(a)->row(s, r);
  };
  conn->on_row_arg = &run;
  ZcReply reply;
  const bool sent = zc_query(conn, sql, &reply);
  conn->on_header = header;
  conn->on_row = row;
  conn->on_row_arg = arg;
  bool ok = sent && !reply.failed && run.why.empty();
  // Runs even when the request failed, since finish(false) is what closes and removes the parts.
  for (OutFile *f : run.files) {
    if (f->finish(ok, &run.why))
      out->messages.push_back(std::to_string(f->rows) + " rows written to " + f->path);
    else
      ok = false;
  }
  if (!sent) {
    *err = conn->last_error;
    return false;
  }
  out->warnings = reply.warnings;
  if (reply.failed) {
    out->failed = true;
    out->error = reply.error;
    out->messages.clear();
  } else if (!run.why.empty()) {
    out->failed = true;
    out->error = "zsql: " + run.why;
    out->messages.clear();
  } else if (run.files.empty() && !run.database) {
    // No header arrived, so no file was made. For a whole database this is accepted, as it may
    // have no tables to send.
    out->failed = true;
    out->error = "zsql: the request sent no result set";
  }
  return true;
}
