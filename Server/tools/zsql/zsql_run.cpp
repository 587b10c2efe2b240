// Running one statement from zsql (Ctrl-C as the protocol's cancel) and
// printing what comes back: result sets aligned, expanded or as CSV, counts,
// output values, messages, and errors with a caret under their position.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zsql_import.h"
#include "zsql_shell.h"

volatile sig_atomic_t zs_sigint_count = 0;
volatile sig_atomic_t zs_at_prompt = 0;

namespace {

void on_sigint(int) {
  zs_sigint_count = zs_sigint_count + 1;
  if (zs_at_prompt) alarm(1);
}

// Columns a UTF-8 text takes on a terminal: one per character, two for
// the wide characters of East Asian scripts (Hangul, CJK, full-width forms).
size_t display_width(const char *p, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      w++;
      i++;
      continue;
    }
    const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : len == 2 ? c & 0x1F : c;
    int k = 1;
    for (; k < len && i + k < n && (static_cast<unsigned char>(p[i + k]) & 0xC0) == 0x80; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(p[i + k]) & 0x3F);
    i += k;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    w += wide ? 2 : 1;
  }
  return w;
}
size_t display_width(const std::string &s) { return display_width(s.data(), s.size()); }

bool interrupted_since(long seen) { return zs_sigint_count != seen; }

// Whether a CSV field needs quotes: a separator, a quote, a line break or
// blanks at either end.
bool csv_needs_quotes(const char *p, size_t n) {
  if (n == 0) return false;
  if (p[0] == ' ' || p[n - 1] == ' ') return true;
  for (size_t i = 0; i < n; ++i) {
    const char ch = p[i];
    if (ch == ',' || ch == '"' || ch == '\n' || ch == '\r') return true;
  }
  return false;
}

void csv_field(std::string *b, const char *p, size_t n) {
  if (!csv_needs_quotes(p, n)) {
    b->append(p, n);
    return;
  }
  *b += '"';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '"') *b += '"';
    *b += p[i];
  }
  *b += '"';
}

// Prints result sets in the shell's format as their rows come: CSV and
// expanded rows at once, aligned rows once the set is complete (the
// widths need every row); texts are kept in one buffer, not per value.
struct Printer {
  ZsShell *sh;
  std::string out;  // written in large pieces
  std::vector<std::string> head;
  size_t n = 0, rows = 0;
  bool active = false;
  std::string cells;          // aligned: the texts of all cells
  std::vector<size_t> ends;   // and where each ends
  std::vector<size_t> width;  // column widths
  std::string text;           // the text of the current value
  size_t head_width = 0;      // expanded: the widest column name

  explicit Printer(ZsShell *s) : sh(s) {}
  ~Printer() { flush(); }
  void flush() {
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  void more() {
    if (out.size() >= (1u << 16)) flush();
  }
  void footer(size_t k) {
    if (sh->quiet || sh->csv) return;
    out += '(';
    out += std::to_string(k);
    out += k == 1 ? " row)\n" : " rows)\n";
  }
  void begin(std::vector<std::string> h) {
    end(false);
    head = std::move(h);
    n = head.size();
    rows = 0;
    active = true;
    cells.clear();
    ends.clear();
    width.assign(n, 0);
    head_width = 0;
    for (size_t i = 0; i < n; ++i) {
      width[i] = display_width(head[i]);
      head_width = std::max(head_width, width[i]);
    }
    if (sh->csv) {
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        csv_field(&out, head[i].data(), head[i].size());
      }
      out += '\n';
    }
  }
  // One value of the current row, column i (NULL: an empty CSV field).
  void cell(size_t i, const char *p, size_t len, bool null) {
    if (sh->csv) {
      if (i) out += ',';
      if (!null) csv_field(&out, p, len);
    } else if (sh->expanded) {
      if (i == 0) {
        out += "-[ RECORD " + std::to_string(rows + 1) + " ]";
        out.append(head_width > 10 ? head_width - 10 : 4, '-');
        out += '\n';
      }
      out += head[i];
      out.append(head_width - display_width(head[i]), ' ');
      out += " | ";
      out.append(p, len);
      out += '\n';
    } else {
      cells.append(p, len);
      ends.push_back(cells.size());
      width[i] = std::max(width[i], display_width(p, len));
    }
  }
  void end_row() {
    if (sh->csv) out += '\n';
    rows++;
    more();
  }
  void row(const ZcResultSet &set, const std::vector<ZcValue> &vals) {
    for (size_t i = 0; i < n && i < vals.size(); ++i) {
      text.clear();
      zc_value_append(set.cols[i].type_id, vals[i], &text);
      cell(i, text.data(), text.size(), vals[i].null);
    }
    end_row();
  }
  // Ends the current set; after a failed statement a set without rows
  // is not shown.
  void end(bool failed) {
    if (!active) return;
    active = false;
    if (sh->csv) return flush();
    if (sh->expanded) {
      if (!(failed && rows == 0)) {
        if (rows == 0 && !sh->quiet) out += "(no rows)\n";
        else footer(rows);
      }
      return flush();
    }
    if (failed && rows == 0) return;
    auto pad_line = [&](auto &&get) {
      for (size_t i = 0; i < n; ++i) {
        size_t len = 0;
        const char *p = get(i, &len);
        if (i) out += " | ";
        out.append(p, len);
        if (i + 1 < n) out.append(width[i] - display_width(p, len), ' ');
      }
      out += '\n';
    };
    pad_line([&](size_t i, size_t *len) {
      *len = head[i].size();
      return head[i].data();
    });
    for (size_t i = 0; i < n; ++i) {
      if (i) out += "-+-";
      out.append(width[i], '-');
    }
    out += '\n';
    const long seen = zs_sigint_count;
    size_t shown = 0, at = 0;
    for (; shown < rows; ++shown) {
      if (interrupted_since(seen)) break;
      pad_line([&](size_t i, size_t *len) {
        const size_t from = at + i == 0 ? 0 : ends[at + i - 1];
        *len = ends[at + i] - from;
        return cells.data() + from;
      });
      at += n;
      more();
    }
    footer(shown);
    flush();
    if (shown < rows) std::fprintf(stderr, "(output stopped by Ctrl-C after %zu of %zu rows)\n", shown, rows);
  }
};

void on_header(void *arg, const ZcResultSet &set) {
  std::vector<std::string> head;
  for (const ZcCol &c : set.cols) head.push_back(c.name);
  static_cast<Printer *>(arg)->begin(std::move(head));
}

void on_row(void *arg, const ZcResultSet &set, const std::vector<ZcValue> &row) {
  static_cast<Printer *>(arg)->row(set, row);
}

void put_line(const std::string &s, FILE *to) {
  std::fwrite(s.data(), 1, s.size(), to);
  std::fputc('\n', to);
}

// One error entry: "[E<code> L<line> C<col>] text" or "[E<code>] text".
struct ErrEntry {
  std::string code, text;
  int line = 0, col = 0;
  bool parsed = false;
};

ErrEntry parse_entry(const std::string &s) {
  ErrEntry e;
  e.text = s;
  if (s.size() < 4 || s[0] != '[' || s[1] != 'E') return e;
  size_t close = s.find(']');
  if (close == std::string::npos) return e;
  std::string inside = s.substr(2, close - 2);
  size_t sp = inside.find(' ');
  e.code = inside.substr(0, sp);
  if (e.code.empty() || e.code.find_first_not_of("-0123456789") != std::string::npos) return e;
  if (sp != std::string::npos && std::sscanf(inside.c_str() + sp, " L%d C%d", &e.line, &e.col) != 2) return e;
  e.text = s.substr(close + 1);
  if (!e.text.empty() && e.text[0] == ' ') e.text.erase(0, 1);
  e.parsed = true;
  return e;
}

}  // namespace

void zs_install_sigint() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns and sees it
  sigaction(SIGINT, &sa, nullptr);
}

bool ZsSession::ensure(std::string *err) {
  if (conn.fd >= 0) return true;
  session_id.clear();
  // A Ctrl-C while the login waits gives it up.
  long seen = zs_sigint_count;
  conn.on_wait = [](ZcConn *, void *arg) { return zs_sigint_count == *static_cast<long *>(arg); };
  conn.on_wait_arg = &seen;
  const bool ok = zc_connect(&conn, login);
  conn.on_wait = nullptr;
  if (!ok) {
    *err = conn.last_error;
    return false;
  }
  return true;
}

bool ZsSession::run(const std::string &sql, ZcReply *r, std::string *err) {
  if (!ensure(err)) return false;
  // \import and \load stream a file after their statement.
  if (zsql_is_backslash(sql)) {
    // The columns the server describes before the stream are the
    // command's to read, not a result to print.
    auto header = conn.on_header;
    auto row = conn.on_row;
    conn.on_header = nullptr;
    conn.on_row = nullptr;
    const bool ok = zsql_backslash(&conn, sql, nullptr, r, err);
    conn.on_header = header;
    conn.on_row = row;
    r->sets.clear();
    if (ok) return true;
    zc_close(&conn);
    return false;
  }
  if (zc_query(&conn, sql, r)) return true;
  *err = conn.last_error;
  return false;
}

void zs_print_error(const std::string &text, const std::string &sql, FILE *to) {
  // Entries are separated by "\r\n\t"; the first one with a position puts
  // its caret under the statement line.
  std::vector<ErrEntry> entries;
  for (size_t at = 0;;) {
    size_t next = text.find("\r\n\t", at);
    entries.push_back(parse_entry(text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
    if (next == std::string::npos) break;
    at = next + 3;
  }
  const ErrEntry *pos = nullptr;
  for (size_t k = 0; k < entries.size(); ++k) {
    const ErrEntry &e = entries[k];
    std::string l = k ? "  " : "";
    if (!e.parsed) {
      l += e.text;
    } else {
      l += "ERROR " + e.code;
      if (e.line > 0) l += " at line " + std::to_string(e.line) + ", column " + std::to_string(e.col);
      l += ": " + e.text;
      if (e.line > 0 && pos == nullptr) pos = &e;
    }
    put_line(l, to);
  }
  if (pos == nullptr || sql.empty()) return;
  // The statement's line (1 = the first) and a caret under the column
  // (the server counts bytes from 1); tabs are kept so the caret lines up.
  size_t start = 0;
  for (int ln = 1; ln < pos->line; ++ln) {
    start = sql.find('\n', start);
    if (start == std::string::npos) return;
    ++start;
  }
  size_t end = sql.find('\n', start);
  std::string line = sql.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t col = static_cast<size_t>(pos->col > 0 ? pos->col - 1 : 0);
  if (col > line.size()) return;
  std::string caret;
  size_t run = 0;  // start of the text since the last tab
  for (size_t i = 0; i <= col; ++i) {
    if (i == col || line[i] == '\t') {
      caret.append(display_width(line.data() + run, i - run), ' ');
      if (i < col) caret += '\t';
      run = i + 1;
    }
  }
  caret += '^';
  put_line(line, to);
  put_line(caret, to);
}

void zs_print_table(ZsShell *sh, const std::vector<std::string> &head,
                    const std::vector<std::vector<std::string>> &rows) {
  Printer p(sh);
  p.begin(head);
  for (const auto &r : rows) {
    for (size_t i = 0; i < r.size() && i < head.size(); ++i) p.cell(i, r[i].data(), r[i].size(), false);
    p.end_row();
  }
  p.end(false);
}

void zs_print_reply(ZsShell *sh, const ZcReply &r, const std::string &sql) {
  // Sets whose rows were kept (the printer has not seen them).
  for (const ZcResultSet &rs : r.sets) {
    if (rs.rows.empty()) continue;
    Printer p(sh);
    on_header(&p, rs);
    for (const auto &row : rs.rows) p.row(rs, row);
    p.end(r.failed);
  }
  if (!sh->quiet)
    for (int64_t c : r.counts) std::printf("%lld row%s affected\n", static_cast<long long>(c), c == 1 ? "" : "s");
  if (sh->show_rowid)
    for (const std::string &k : r.keys) std::printf("new row: %s\n", k.c_str());
  for (const ZcOutParam &p : r.outs) {
    std::string v = p.has_value ? zc_value_text(p.type_id, p.value) : "";
    if (p.letter == 'O')
      put_line("result: " + v, stdout);
    else
      put_line("out " + std::to_string(p.index) + ": " + v, stdout);
  }
  for (const std::string &m : r.messages) put_line(m, stdout);
  std::fflush(stdout);
  for (const std::string &w : r.warnings) put_line(w, stderr);
  if (r.failed) zs_print_error(r.error, sql, stderr);
}

namespace {

// ABORT SESSION of the shell's session, sent from a connection of its own.
void abort_from_outside(ZsShell *sh) {
  if (sh->s.session_id.empty()) {
    std::fprintf(stderr, "zsql: the session's id is unknown: cannot abort it from outside\n");
    return;
  }
  ZcConn other;
  ZcLogin l = sh->s.login;
  l.timeout_s = 10;
  ZcReply r;
  if (!zc_connect(&other, l) || !zc_query(&other, "ABORT SESSION " + sh->s.session_id, &r))
    std::fprintf(stderr, "zsql: ABORT SESSION failed: %s\n", other.last_error.c_str());
  else if (r.failed)
    zs_print_error(r.error, "", stderr);
  zc_close(&other);
}

// The wait hook of a running statement: each new Ctrl-C steps up.
bool on_wait(ZcConn *c, void *arg) {
  ZsShell *sh = static_cast<ZsShell *>(arg);
  if (zs_sigint_count == sh->sigint_seen) return true;
  sh->sigint_seen = zs_sigint_count;
  ++sh->cancels;
  if (sh->cancels == 1) {
    std::fprintf(stderr, "zsql: cancelling the statement (Ctrl-C again to abort it from another connection)\n");
    if (!zc_send_cancel(c)) return false;
    return true;
  }
  if (sh->cancels == 2) {
    std::fprintf(stderr, "zsql: aborting the session's statement (Ctrl-C again to close the connection)\n");
    abort_from_outside(sh);
    return true;
  }
  return false;
}

}  // namespace

bool zs_run_sql(ZsShell *sh, const std::string &sql) {
  std::string err;
  if (!sh->s.ensure(&err)) {
    std::fprintf(stderr, "zsql: %s\n", err.c_str());
    sh->failures++;
    return false;
  }
  if (sh->interactive && sh->s.session_id.empty()) {
    // Known before a statement runs, so that a second Ctrl-C can abort it.
    ZcReply id;
    if (zc_query(&sh->s.conn, "SELECT USERENV('SID')", &id) && !id.failed && !id.sets.empty() &&
        !id.sets[0].rows.empty() && !id.sets[0].rows[0].empty())
      sh->s.session_id = zc_value_text(id.sets[0].cols[0].type_id, id.sets[0].rows[0][0]);
  }
  sh->sigint_seen = zs_sigint_count;
  sh->cancels = 0;
  sh->s.conn.on_wait = on_wait;
  sh->s.conn.on_wait_arg = sh;
  // Rows go to the printer as they arrive.
  Printer printer(sh);
  sh->s.conn.on_header = on_header;
  sh->s.conn.on_row = on_row;
  sh->s.conn.on_row_arg = &printer;
  const auto t0 = std::chrono::steady_clock::now();
  ZcReply r;
  const bool ok = sh->s.run(sql, &r, &err);
  sh->s.conn.on_wait = nullptr;
  sh->s.conn.on_header = nullptr;
  sh->s.conn.on_row = nullptr;
  printer.end(!ok || r.failed);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (sh->cancels > 0 && !sh->interactive) sh->stop = true;
  if (!ok) {
    std::fprintf(stderr, "zsql: %s\n", err.c_str());
    sh->failures++;
    if (sh->cancels > 0) std::fprintf(stderr, "zsql: the connection is closed; the next statement opens a new one\n");
    return false;
  }
  zs_print_reply(sh, r, sql);
  if (r.failed) sh->failures++;
  // A cancel that came while rows streamed ends them early without an error.
  if (sh->cancels > 0 && !r.failed) std::fprintf(stderr, "zsql: cancelled: the rows shown may be only the first ones\n");
  if (sh->timing) std::printf("Time: %.3f ms\n", ms);
  std::fflush(stdout);
  return !r.failed;
}
