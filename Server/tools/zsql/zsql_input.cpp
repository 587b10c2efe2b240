// Reading zsql's input: statements and backslash commands from a stream or
// from the terminal (line editing and history through libedit), and the
// table of backslash commands.
#include <errno.h>
#include <signal.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// clang-format off
#include <editline/readline.h>
// clang-format on

#include "zsql_block.h"
#include "zsql_shell.h"

namespace {

std::string trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Statement text gathered over lines: a statement ends with a line whose
// last character (blanks aside) is a ';' outside quotes and comments (scan
// follows the text as it grows), or with a line holding only '/'; a PL
// block (zs_opens_block) ends only with the '/' line. Returns true when the
// line completed a statement (*done holds it); a command, quit or an empty
// line before any statement text is handled here.
bool feed_line(ZsShell *sh, std::string *stmt, ZsSqlScan *scan, const std::string &line, std::string *done) {
  const std::string t = trim(line);
  if (stmt->empty()) {
    if (t.empty()) return false;
    if (t[0] == '\\') {
      zs_run_command(sh, t);
      return false;
    }
    std::string word = t;
    while (!word.empty() && word.back() == ';') word.pop_back();
    if (sh->interactive && (strcasecmp(word.c_str(), "quit") == 0 || strcasecmp(word.c_str(), "exit") == 0)) {
      sh->quit = true;
      return false;
    }
  }
  if (t == "/" && scan->mode != ZsSqlScan::QUOTE && scan->mode != ZsSqlScan::DQUOTE &&
      scan->mode != ZsSqlScan::BLOCK_COMMENT) {
    if (stmt->empty()) return false;
    *done = std::move(*stmt);
    stmt->clear();
    *scan = ZsSqlScan{};
    return true;
  }
  const size_t from = stmt->size();
  if (!stmt->empty()) *stmt += '\n';
  *stmt += line;
  if (!line.empty() && line.back() == '\r') stmt->pop_back();
  scan->feed(stmt->data() + from, stmt->size() - from);
  if (!t.empty() && t.back() == ';' && scan->ends_statement() && !zs_opens_block(*stmt)) {
    *done = std::move(*stmt);
    stmt->clear();
    *scan = ZsSqlScan{};
    return true;
  }
  return false;
}

bool blank(const std::string &s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

void cmd_help(ZsShell *, const std::string &) {
  std::string out =
      "Statements end with ';' at the end of a line, or with a line holding only '/'.\n"
      "A PL block (DECLARE, BEGIN, CREATE [OR REPLACE] PROCEDURE, FUNCTION, PACKAGE,\n"
      "TRIGGER or TYPE) holds ';' of its own and ends only with the '/' line\n"
      "(DECLARE name CURSOR FOR ... and BEGIN [WORK | TRAN | TRANSACTION]; are\n"
      "statements and end with ';').\n"
      "Ctrl-C cancels the running statement (again: aborts it from another connection;\n"
      "a third time: closes the connection); at the prompt it clears the line.\n"
      "Ctrl-D, \\q, quit or exit leaves. Up and down arrows recall statements, Ctrl-R\n"
      "searches them (history in ~/.zsql_history).\n\n";
  // A command's syntax from column 2, its description from column 20; a
  // syntax that reaches column 20 has the description on the lines below.
  // Both wrap at blanks before column 80 (a wrapped syntax goes on at
  // column 6), so the help fits a terminal of 80 columns.
  const size_t col = 20, width = 79;
  // Appends text's words to *line (which holds no word yet), starting
  // further lines at column indent.
  auto wrap = [&](std::string *line, const std::string &text, size_t indent) {
    bool first = true;
    for (size_t p = 0; p < text.size();) {
      size_t end = text.find(' ', p);
      if (end == std::string::npos) end = text.size();
      const size_t n = end - p;
      if (!first && line->size() + 1 + n > width) {
        out += *line + "\n";
        line->assign(indent, ' ');
      } else if (!first) {
        *line += ' ';
      }
      first = false;
      line->append(text, p, n);
      p = text.find_first_not_of(' ', end);
      if (p == std::string::npos) break;
    }
  };
  for (size_t i = 0; i < zs_command_count; ++i) {
    const ZsCommand &c = zs_commands[i];
    const std::string syntax = std::string("\\") + c.name + (c.args[0] ? " " : "") + c.args;
    std::string line = "  ";
    wrap(&line, syntax, 6);
    if (syntax.size() + 4 > col) {
      out += line + "\n";
      line.clear();
    }
    line.resize(col, ' ');
    wrap(&line, c.help, col);
    out += line + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void cmd_quit(ZsShell *sh, const std::string &) { sh->quit = true; }

// \timing and \x: "on", "off" or nothing (switches).
bool switch_arg(const std::string &arg, bool now, bool *out) {
  if (arg.empty()) *out = !now;
  else if (strcasecmp(arg.c_str(), "on") == 0) *out = true;
  else if (strcasecmp(arg.c_str(), "off") == 0) *out = false;
  else return false;
  return true;
}

void cmd_timing(ZsShell *sh, const std::string &arg) {
  if (!switch_arg(arg, sh->timing, &sh->timing)) {
    std::fprintf(stderr, "zsql: \\timing takes on or off\n");
    return;
  }
  if (!sh->quiet) std::printf("Timing is %s.\n", sh->timing ? "on" : "off");
}

void cmd_expanded(ZsShell *sh, const std::string &arg) {
  if (!switch_arg(arg, sh->expanded, &sh->expanded)) {
    std::fprintf(stderr, "zsql: \\x takes on or off\n");
    return;
  }
  if (!sh->quiet) std::printf("Expanded display is %s.\n", sh->expanded ? "on" : "off");
}

void cmd_include(ZsShell *sh, const std::string &arg) {
  if (arg.empty()) {
    std::fprintf(stderr, "zsql: \\i needs a file name\n");
    return;
  }
  if (sh->depth >= 16) {
    std::fprintf(stderr, "zsql: \\i %s: scripts nested too deeply\n", arg.c_str());
    return;
  }
  std::ifstream f(arg, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "zsql: cannot read %s\n", arg.c_str());
    sh->failures++;
    return;
  }
  // The script runs as a file does: no quit words, a Ctrl-C stops it.
  const bool was = sh->interactive;
  sh->interactive = false;
  sh->depth++;
  zs_run_stream(sh, f);
  sh->depth--;
  sh->interactive = was;
  if (was) sh->stop = false;
}

// The history file in the user's home, "" without a home.
std::string history_path() {
  const char *home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  return std::string(home) + "/.zsql_history";
}

// Multi-byte input needs a character-set locale; without one from the
// environment, UTF-8 (the client's character set).
void set_ctype() {
  std::setlocale(LC_CTYPE, "");
  const char *cs = nl_langinfo(CODESET);
  if (cs == nullptr || strcasecmp(cs, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// \import and \load run as statements: their replies (one line per
// rejected row, the totals) print as any statement's.
void cmd_import(ZsShell *sh, const std::string &arg) { zs_run_sql(sh, "\\import " + arg); }
void cmd_load(ZsShell *sh, const std::string &arg) { zs_run_sql(sh, "\\load " + arg); }
void cmd_export(ZsShell *sh, const std::string &arg) { zs_run_sql(sh, "\\export " + arg); }
void cmd_dump(ZsShell *sh, const std::string &arg) { zs_run_sql(sh, "\\dump " + arg); }

}  // namespace

const ZsCommand zs_commands[] = {
    {"?", "", "this help", cmd_help},
    {"d", "[NAME]", "list tables and views; with NAME a table's columns, keys and indexes", zs_cmd_describe},
    {"i", "FILE", "run the statements and commands of FILE", cmd_include},
    {"timing", "[on|off]", "show the time each statement takes", cmd_timing},
    {"x", "[on|off]", "expanded rows: one line per column", cmd_expanded},
    {"import", "[APPEND|REPLACE] NAME FROM 'FILE'|- [SEP 'c'|CSV] [HEADER] [MODE n] [RESUME n]",
     "import the file's lines as rows of table NAME (one row per line; CSV by default)", cmd_import},
    {"load", "[APPEND|REPLACE] NAME FROM 'FILE'|- [SEP 'c'|CSV] [HEADER] [PARALLEL p[, i]]",
     "load the file into table NAME in pieces, parsed and stored in parallel", cmd_load},
    {"export", "NAME TO 'FILE' [BETWEEN a AND b] | DATABASE TO 'DIR'",
     "write the rows EXPORT sends as CSV (#F1 live T or deleted F, #F2 ROWPOS, the columns)", cmd_export},
    {"dump", "NAME TO 'FILE' [WHERE 'cond'] [DDL]",
     "write table NAME as INSERT statements (after its CREATE TABLE with DDL), one a line", cmd_dump},
    {"q", "", "quit", cmd_quit},
};
const size_t zs_command_count = sizeof zs_commands / sizeof zs_commands[0];

void zs_run_command(ZsShell *sh, const std::string &line) {
  std::string rest = line.substr(1);
  size_t sp = rest.find_first_of(" \t");
  std::string name = rest.substr(0, sp);
  std::string arg = sp == std::string::npos ? "" : trim(rest.substr(sp));
  while (!arg.empty() && arg.back() == ';') arg.pop_back();
  for (size_t i = 0; i < zs_command_count; ++i)
    if (name == zs_commands[i].name) {
      zs_commands[i].run(sh, arg);
      std::fflush(stdout);
      return;
    }
  std::fprintf(stderr, "zsql: unknown command \\%s (\\? lists the commands)\n", name.c_str());
  sh->failures++;
}

void zs_run_stream(ZsShell *sh, std::istream &in) {
  std::string stmt, line, done;
  ZsSqlScan scan;
  while (!sh->quit && !sh->stop && std::getline(in, line))
    if (feed_line(sh, &stmt, &scan, line, &done)) zs_run_sql(sh, done);
  if (!sh->quit && !sh->stop && !blank(stmt)) zs_run_sql(sh, stmt);
}

void zs_run_terminal(ZsShell *sh) {
  set_ctype();
  rl_readline_name = "zsql";
  rl_catch_signals = 0;  // Ctrl-C is zsql's: it ends the read with EINTR
  rl_initialize();
  using_history();
  stifle_history(2000);
  const std::string hist = history_path();
  if (!hist.empty()) read_history(hist.c_str());
  // The alarm of a Ctrl-C at the prompt (zs_at_prompt): it interrupts the
  // editor's read without restarting it, and renews itself while the editor
  // still waits.
  struct sigaction sa {};
  sa.sa_handler = [](int) {
    if (zs_at_prompt) alarm(1);
  };
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGALRM, &sa, nullptr);
  std::string stmt, done;
  ZsSqlScan scan;
  while (!sh->quit) {
    const long seen = zs_sigint_count;
    zs_at_prompt = 1;
    char *got = readline(stmt.empty() ? "zsql> " : "   -> ");
    zs_at_prompt = 0;
    alarm(0);
    if (zs_sigint_count != seen) {
      // Ctrl-C at the prompt: the line and the statement so far are dropped.
      std::free(got);
      stmt.clear();
      scan = ZsSqlScan{};
      std::fputs("\n", stdout);
      std::fflush(stdout);
      continue;
    }
    if (got == nullptr) {
      std::fputs("\n", stdout);
      break;
    }
    std::string text = got;
    std::free(got);
    // A recalled statement comes back whole, line breaks and all.
    const bool command = stmt.empty() && !trim(text).empty() && trim(text)[0] == '\\';
    size_t at = 0;
    bool ran = false;
    for (;;) {
      size_t nl = text.find('\n', at);
      if (feed_line(sh, &stmt, &scan, text.substr(at, nl == std::string::npos ? std::string::npos : nl - at),
                    &done)) {
        ran = true;
        add_history(trim(done).c_str());
        zs_run_sql(sh, done);
      }
      if (nl == std::string::npos || sh->quit) break;
      at = nl + 1;
    }
    if (command) add_history(trim(text).c_str());
    if ((ran || command) && !hist.empty()) write_history(hist.c_str());
  }
  if (!hist.empty()) write_history(hist.c_str());
}
