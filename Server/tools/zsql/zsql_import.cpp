// zsql's \import and \load commands (see zsql_import.h).
#include "zsql_import.h"

#include "zsql_export.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Filled by parse_cmd; statement_of turns it into the SQL text, and zsql_backslash uses the file,
// format, header and resume settings on the client side.
struct ImportCmd {
  bool load = false;
  bool replace = false;
  std::string table;
  std::string file;
  bool csv = true;  // without SEP: CSV, sent in the binary form
  char sep = ',';
  bool header = false;
  int mode = 0;  // USE MODE n; 0: none given
  long long resume = 0;
  int par_a = 0, par_b = 0;  // PARALLEL a[, b]; 0: none
  // Kept apart from par_a because PARALLEL may stand without a number, which sends the bare
  // keyword.
  bool parallel = false;
};

// The words of the command: bare words, and 'quoted' texts (quotes doubled
// inside) kept with a leading quote mark so that they are told apart.
bool split_words(const std::string &s, std::vector<std::string> *out, std::string *err) {
  size_t i = 0;
  while (i < s.size()) {
    char ch = s[i];
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == ';') {
      i++;
      continue;
    }
    // A comma is a word of its own, with or without blanks around it, so "PARALLEL 4,2" and
    // "PARALLEL 4 , 2" parse alike. Inside quotes it is text, as SEP ',' needs.
    if (ch == ',') {
      out->push_back(",");
      i++;
      continue;
    }
    if (ch == '\'') {
      std::string w = "'";
      i++;
      for (;;) {
        if (i >= s.size()) {
          *err = "unterminated quoted text";
          return false;
        }
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            // Two quotes inside the text stand for one, and i moves past both. A single quote ends
            // the text.
            w.push_back('\'');
            i += 2;
            continue;
          }
          i++;
          break;
        }
        w.push_back(s[i++]);
      }
      out->push_back(w);
      continue;
    }
    std::string w;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != ',' && s[i] != ';')
      w.push_back(s[i++]);
    out->push_back(w);
  }
  return true;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool to_num(const std::string &w, long long *v) {
  // Without this test an empty word would pass as 0, since strtoll stops at once on the
  // terminating zero.
  if (w.empty()) return false;
  char *end = nullptr;
  *v = std::strtoll(w.c_str(), &end, 10);
  // The number has to fill the whole word: "12" passes, "12x" does not. *v may have been written
  // in either case, so callers use it only after a true result.
  return *end == 0;
}

// Reads the words from left to right, with i at the next unread one. The options after the file
// may come in any order, and a repeated one overrides the earlier.
bool parse_cmd(const std::string &line, ImportCmd *c, std::string *err) {
  std::vector<std::string> w;
  if (!split_words(line, &w, err)) return false;
  if (w.empty()) {
    *err = "empty command";
    return false;
  }
  const std::string verb = upper(w[0]);
  if (verb != "\\IMPORT" && verb != "\\LOAD") {
    *err = "unknown command " + w[0];
    return false;
  }
  c->load = verb == "\\LOAD";
  size_t i = 1;
  // Gives an empty string past the end, so the keyword comparisons below need no size check of
  // their own.
  auto word = [&](size_t k) { return k < w.size() ? upper(w[k]) : std::string(); };
  // APPEND is the default and changes nothing; it is only stepped over.
  if (word(i) == "APPEND") {
    i++;
  } else if (word(i) == "REPLACE") {
    c->replace = true;
    i++;
  }
  if (i >= w.size() || w[i][0] == '\'') {
    *err = "a table name is needed";
    return false;
  }
  c->table = w[i++];
  if (word(i) != "FROM" || i + 1 >= w.size()) {
    *err = "FROM 'file' (or FROM -) is needed";
    return false;
  }
  i++;
  // The mark of a quoted name is removed here, so '-' in quotes means standard input just like the
  // bare one.
  c->file = w[i][0] == '\'' ? w[i].substr(1) : w[i];
  i++;
  while (i < w.size()) {
    const std::string k = word(i++);
    long long v = 0;
    if (k == "SEP") {
      // Size 2 is the leading mark plus one character. The quote itself can be given as '''',
      // which split_words reduces to the mark and one quote.
      if (i >= w.size() || w[i][0] != '\'' || w[i].size() != 2) {
        *err = "SEP takes one character in quotes";
        return false;
      }
      c->sep = w[i++][1];
      // SEP switches to text lines and a later CSV switches back, so the last of the two decides.
      c->csv = false;
    } else if (k == "CSV") {
      c->csv = true;
    } else if (k == "HEADER") {
      // MODE and RESUME belong to \import and PARALLEL to \load. With the other verb, or without a
      // number after MODE or RESUME, the word falls through to the "unexpected" error.
      c->header = true;
    } else if (k == "MODE" && !c->load && i < w.size() && to_num(w[i], &v)) {
      c->mode = static_cast<int>(v);
      i++;
    } else if (k == "RESUME" && !c->load && i < w.size() && to_num(w[i], &v)) {
      c->resume = v;
      i++;
    } else if (k == "PARALLEL" && c->load) {
      c->parallel = true;
      // Both numbers are optional. A word that is no number is left for the next turn of the loop,
      // so "PARALLEL HEADER" works; the second number is taken only together with its comma.
      if (i < w.size() && to_num(w[i], &v)) {
        c->par_a = static_cast<int>(v);
        i++;
        if (i + 1 < w.size() && w[i] == "," && to_num(w[i + 1], &v)) {
          c->par_b = static_cast<int>(v);
          i += 2;
        }
      }
    } else {
      *err = "unexpected " + w[i - 1];
      return false;
    }
  }
  return true;
}

// Writes the separator as a hexadecimal literal, so that a quote or a tab needs no escaping in the
// statement: ',' (0x2c) becomes x'2c'.
std::string hex_byte(char ch) {
  static const char hx[] = "0123456789abcdef";
  const auto b = static_cast<unsigned char>(ch);
  return std::string("x'") + hx[b >> 4] + hx[b & 15] + "'";
}

std::string statement_of(const ImportCmd &c) {
  std::string s = c.load ? "LOAD " : "IMPORT ";
  if (c.replace) s += "REPLACE ";
  s += "TABLE " + c.table + " FROM STREAM";
  // Only the text form names its delimiters. CSV is decoded on this side by RecordReader and sent
  // as binary rows, so the separator never reaches the server.
  if (!c.csv) s += " RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY " + hex_byte(c.sep);
  if (c.mode > 0) s += " USE MODE " + std::to_string(c.mode);
  if (c.parallel) {
    // PARALLEL 4, 2 gives " PARALLEL 4, 2"; numbers that were not given stay 0 and are left out.
    s += " PARALLEL";
    if (c.par_a > 0) s += " " + std::to_string(c.par_a);
    if (c.par_b > 0) s += ", " + std::to_string(c.par_b);
  }
  return s;
}

// Reads records of the file: a text line (LF or CRLF) for SEP, an RFC 4180
// record for CSV (quoted fields may hold separators, quotes and line
// breaks). line_no is the first line of the record read.
struct RecordReader {
  // Borrowed: the stream must outlive the reader.
  std::istream *in;
  bool csv;
  char sep;
  // Counts lines of the file, not records, so a CSV record spread over three lines moves it on by
  // three.
  long long next_line = 1;

  bool get_line(std::string *l) {
    if (!std::getline(*in, *l)) return false;
    // getline has removed the LF; dropping one CR as well makes CRLF files read like LF files.
    if (!l->empty() && l->back() == '\r') l->pop_back();
    next_line++;
    return true;
  }

  // One record; fields for CSV, the line itself (in fields[0]) for SEP.
  bool next(std::vector<std::string> *fields, std::vector<bool> *quoted, long long *line_no, std::string *err) {
    // Returns false both at the end of the input and on a broken record; only the latter sets err,
    // and callers tell them apart by that.
    fields->clear();
    quoted->clear();
    std::string l;
    *line_no = next_line;
    if (!get_line(&l)) return false;
    if (!csv) {
      // The line is not split here, and quoted stays empty in this form.
      fields->push_back(l);
      return true;
    }
    std::string f;
    // q remembers that the current field was quoted at all, in_q that the position is inside the
    // quotes right now.
    bool q = false, in_q = false;
    size_t i = 0;
    for (;;) {
      if (i >= l.size()) {
        if (in_q) {
          // The line ended inside quotes, so the break belongs to the field: it is kept as LF and
          // reading goes on with the next line. A blank line inside the quotes adds one more LF
          // the same way.
          f.push_back('\n');
          if (!get_line(&l)) {
            *err = "a quoted field is not closed";
            return false;
          }
          i = 0;
          continue;
        }
        // The last field has no comma after it and is stored here. So "a,b," has three fields, the
        // last one empty, and a blank line is a record with one empty field.
        fields->push_back(f);
        quoted->push_back(q);
        return true;
      }
      char ch = l[i];
      if (in_q) {
        if (ch == '"') {
          // Inside quotes a doubled quote is one quote character: "a""b" gives a"b. A single one
          // closes the quoted part.
          if (i + 1 < l.size() && l[i + 1] == '"') {
            f.push_back('"');
            i += 2;
            continue;
          }
          in_q = false;
          i++;
          continue;
        }
        f.push_back(ch);
        i++;
        continue;
      }
      // Quotes open a quoted part only at the start of a field; in a"b the quote is an ordinary
      // character.
      if (ch == '"' && f.empty() && !q) {
        in_q = q = true;
        i++;
        continue;
      }
      if (ch == ',') {
        fields->push_back(f);
        quoted->push_back(q);
        f.clear();
        q = false;
        i++;
        continue;
      }
      f.push_back(ch);
      i++;
    }
  }
};

// High byte first, whatever the byte order of the machine: 300 is sent as 01 2c.
void put_u16(std::string *s, uint32_t v) {
  s->push_back(static_cast<char>(v >> 8));
  s->push_back(static_cast<char>(v));
}
void put_u32(std::string *s, uint32_t v) {
  for (int k = 3; k >= 0; k--) s->push_back(static_cast<char>(v >> (8 * k)));
}

// The binary form of a CSV record for a table of m input columns. A
// record with another field count goes out as the bare flag header, which
// the server rejects as malformed (1160) by its row number.
void binary_row(const std::vector<std::string> &f, size_t m, std::string *row) {
  row->clear();
  // Two flag bits per column, four columns to a byte, rounded up: 5 columns take 2 bytes. Column i
  // uses the bits from 2 * (i % 4) of byte i / 4, so the fifth one (i = 4) has the lowest two bits
  // of the second byte.
  const size_t hdr = (m + 3) / 4;
  row->assign(hdr, '\0');
  if (f.size() != m) return;
  for (size_t i = 0; i < m; i++) {
    const std::string &v = f[i];
    // Flag 1 marks a null, and neither length nor bytes follow for it.
    if (v.empty()) {
      (*row)[i / 4] = static_cast<char>((*row)[i / 4] | (1 << (2 * (i % 4))));
      continue;
    }
    // Flag 2 announces a four-byte length. Up to 65535 bytes the flag stays 0 and two bytes are
    // enough.
    if (v.size() > 65535) {
      (*row)[i / 4] = static_cast<char>((*row)[i / 4] | (2 << (2 * (i % 4))));
      put_u32(row, static_cast<uint32_t>(v.size()));
    } else {
      put_u16(row, static_cast<uint32_t>(v.size()));
    }
    *row += v;
  }
}

// "... (row N)" at the end of a warning: N, and the message without it.
long long row_of(std::string *msg) {
  // The last match is used, because the message itself may contain such a text. "bad date (row
  // 12)" returns 12 and leaves "bad date"; a message without the suffix stays whole and gives 0.
  const size_t p = msg->rfind(" (row ");
  if (p == std::string::npos || msg->back() != ')') return 0;
  // 6 is the length of " (row "; strtoll stops at the closing bracket.
  long long n = std::strtoll(msg->c_str() + p + 6, nullptr, 10);
  msg->erase(p);
  return n;
}

}  // namespace

const char *zsql_import_help() {
  return "  \\import [APPEND|REPLACE] name FROM 'file' [SEP 'c' | CSV] [HEADER] [MODE n] [RESUME n]\n"
         "                 IMPORT the file's lines (LF or CRLF), one row each\n"
         "  \\load [APPEND|REPLACE] name FROM 'file' [SEP 'c' | CSV] [HEADER] [PARALLEL p[, i]]\n"
         "                 LOAD the file's lines in pieces of at most 1 MiB\n"
         "                 SEP 'c': fields end at c, no quoting; CSV (the default): RFC 4180\n"
         "                 quoting, so separators, quotes and line breaks stay in a field;\n"
         "                 an empty field or NULL (any case) is NULL; FROM - reads standard\n"
         "                 input; RESUME n skips the lines import number n already sent;\n"
         "                 each rejected line is printed as file:LINE: [E...] message\n";
}

bool zsql_is_backslash(const std::string &text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string::npos && text[i] == '\\';
}

bool zsql_backslash(ZcConn *conn, const std::string &text, std::istream *stdin_stream, ZcReply *out,
                    std::string *err) {
  // The export commands have their own parser and reply handling, so they branch off before
  // anything is parsed here.
  if (zsql_is_export(text)) return zsql_export(conn, text, out, err);
  *out = ZcReply{};
  ImportCmd c;
  std::string perr;
  // text must hold a non-blank character, which zsql_is_backslash has established for its callers;
  // otherwise substr would throw.
  const std::string line = text.substr(text.find_first_not_of(" \t\r\n"));
  if (!parse_cmd(line, &c, &perr)) {
    out->failed = true;
    out->error = "zsql: " + perr + "\n" + zsql_import_help();
    return true;
  }
  std::unique_ptr<std::ifstream> file;
  // A caller may pass its own stream to stand for standard input; null means std::cin.
  std::istream *in = stdin_stream != nullptr ? stdin_stream : &std::cin;
  const std::string name = c.file == "-" ? "-" : c.file;
  if (c.file != "-") {
    // Binary mode leaves the bytes as they are, since get_line deals with CRLF itself. The pointer
    // lives to the end of the function, as the callbacks read from the file until the stream is
    // done.
    file = std::make_unique<std::ifstream>(c.file, std::ios::binary);
    if (!*file) {
      out->failed = true;
      out->error = "zsql: cannot read " + c.file;
      return true;
    }
    in = file.get();
  }
  size_t m = 0;
  if (c.csv) {
    // The binary form needs the number of input columns.
    ZcReply probe;
    // The false condition brings the column list without any rows.
    if (!zc_query(conn, "SELECT * FROM " + c.table + " WHERE 1 = 0", &probe)) {
      *err = conn->last_error;
      return false;
    }
    // A refused probe, for example for an unknown table, is handed back as the command's own reply
    // before any data is read.
    if (probe.failed || probe.sets.empty()) {
      *out = probe;
      return true;
    }
    m = probe.sets[0].cols.size();
  }
  RecordReader rr{in, c.csv, c.sep};
  std::vector<std::string> fields;
  std::vector<bool> quoted;
  long long line_no = 0;
  std::string rerr;
  bool read_failed = false;
  // The header is consumed before the first row and does not count towards the RESUME position,
  // but its lines do count in next_line, so reported line numbers still fit the file.
  if (c.header) rr.next(&fields, &quoted, &line_no, &rerr);
  std::vector<long long> lines;  // the first line of each row sent, by row number - 1
  long long sent = 0, rejected = 0, skip = 0;
  // The source of rows for both commands: reads a record, passes over those already sent, and
  // encodes the rest for the chosen form.
  auto next_record = [&](std::string *row) -> bool {
    for (;;) {
      if (!rr.next(&fields, &quoted, &line_no, &rerr)) {
        if (!rerr.empty()) read_failed = true;
        return false;
      }
      // Counts records rather than lines. Skipped ones are neither encoded nor entered in lines.
      if (skip > 0) {
        skip--;
        continue;
      }
      if (c.csv) {
        binary_row(fields, m, row);
      } else {
        *row = fields[0];
        // Each field has to end with the separator, the last one included: with ';' the line a;b
        // is sent as a;b; while a;b; stays as it is.
        if (row->empty() || row->back() != c.sep) row->push_back(c.sep);
      }
      // Pushed exactly once per row handed out, which keeps lines[n - 1] the place of row n.
      lines.push_back(line_no);
      sent++;
      return true;
    }
  };
  ZcStreamCalls calls;
  // The position arrives while the stream call is running, so next_record sees the new skip
  // through the shared variable.
  calls.on_position = [&](int64_t pos) { skip = pos; };
  calls.on_warning = [&](const std::string &message, const std::string &) {
    std::string msg = message;
    const long long n = row_of(&msg);
    rejected++;
    const long long l = n >= 1 && n <= static_cast<long long>(lines.size()) ? lines[static_cast<size_t>(n - 1)] : 0;
    out->messages.push_back(name + ":" + std::to_string(l) + ": " + msg);
  };
  ZcReply reply;
  bool ok;
  if (c.load) {
    constexpr size_t kPiece = 1 << 20;
    // A row cannot be put back into the reader, so one that no longer fits waits here for the next
    // call. Both variables live outside the lambda to survive between pieces.
    std::string pending;  // a row read but not yet placed in a piece
    bool have_pending = false;
    ok = zc_load_stream(
        conn, statement_of(c), 0,
        [&](std::string *piece, int32_t *rows) {
          piece->clear();
          *rows = 0;
          std::string row;
          for (;;) {
            if (have_pending) {
              row.swap(pending);
              have_pending = false;
            } else if (!next_record(&row)) {
              break;
            }
            // The 4 is the length prefix of the row. The test applies only once the piece has a
            // row, so a row above 1 MiB still goes out, alone in its piece, and the loop cannot
            // stall on it.
            if (*rows > 0 && piece->size() + 4 + row.size() > kPiece) {
              pending.swap(row);
              have_pending = true;
              break;
            }
            // Rows stand one after another in the piece, so each is preceded by its length.
            put_u32(piece, static_cast<uint32_t>(row.size()));
            *piece += row;
            (*rows)++;
          }
          // A piece without rows means the input is used up, and false reports that.
          return *rows > 0;
        },
        calls, &reply);
  } else {
    // Here rows are fetched one at a time, and the RESUME number goes along so that the import can
    // be continued.
    ok = zc_import_stream(conn, statement_of(c), c.resume, next_record, calls, &reply);
  }
  if (!ok) {
    *err = conn->last_error;
    return false;
  }
  // Keeps the server's verdict apart from out->failed, which a read error below may also set. The
  // closing count is thus still printed when only the reading broke off.
  const bool failed = reply.failed;
  out->failed = failed;
  out->error = reply.error;
  for (const std::string &w : reply.warnings) out->warnings.push_back(w);
  out->sets = reply.sets;
  if (read_failed) {
    // Rows before the broken record may have been sent already; line_no names the line where that
    // record starts, not where the input ended.
    out->failed = true;
    out->error = "zsql: " + name + ":" + std::to_string(line_no) + ": " + rerr;
  }
  if (!failed)
    out->messages.push_back(std::to_string(sent) + " rows received, " + std::to_string(rejected) + " rejected");
  return true;
}
