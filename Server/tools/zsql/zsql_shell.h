// zsql's interactive side: the session it works in, its output settings,
// running statements (with Ctrl-C as the protocol's cancel), the output
// formats, line editing, and the backslash commands.
#pragma once

#include <signal.h>

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "zclient.h"

// The connection of zsql: opened at the first statement, opened again
// after it was lost.
struct ZsSession {
  ZcLogin login;
  ZcConn conn;
  std::string session_id;  // the server's id of the session (ABORT SESSION), "" when unknown
  bool ensure(std::string *err);
  // Returns false when the connection failed (err says why).
  bool run(const std::string &sql, ZcReply *r, std::string *err);
};

struct ZsShell {
  ZsSession s;
  bool interactive = false;  // statements come from a terminal
  bool timing = false;       // \timing: the time of each statement
  bool expanded = false;     // \x: one line per column
  bool csv = false;          // --csv: comma-separated values
  bool quiet = false;        // -q: no "rows affected" lines, row-count footers or notices
  bool show_rowid = false;   // --show-rowid: a "new row:" line per inserted row
  bool quit = false;         // \q was given
  bool stop = false;         // a script stops: Ctrl-C during a statement of it
  int depth = 0;             // nesting of \i scripts
  int failures = 0;          // statements that failed
  // Ctrl-C handling during a statement: the interrupts seen so far and
  // how many of them belong to the running statement.
  long sigint_seen = 0;
  int cancels = 0;
};

// Count of SIGINTs received since the start (written by the handler).
extern volatile sig_atomic_t zs_sigint_count;
// Set while the terminal's line editor waits for a line. A SIGINT then also
// starts a one-second alarm, which the alarm's handler renews while the
// editor still waits: a SIGINT that lands while the editor is between two
// reads (just after echoing a key) interrupts no read, and the alarm then
// interrupts the next one, so the prompt still comes back.
extern volatile sig_atomic_t zs_at_prompt;
// Installs the SIGINT handler that counts (no restart of interrupted calls).
void zs_install_sigint();

// Runs one statement and prints its replies; a Ctrl-C meanwhile sends the
// cancel byte, a second one ABORT SESSION from another connection, a
// third gives the connection up. Returns false when it failed.
bool zs_run_sql(ZsShell *sh, const std::string &sql);
// Prints what a request brought back in the shell's format: the sets that
// hold rows (zs_run_sql prints rows as they arrive and keeps none), counts,
// output values, messages, warnings and the error; sql is the statement
// text (the caret under an error's position).
void zs_print_reply(ZsShell *sh, const ZcReply &r, const std::string &sql);
// Prints a table of texts in the shell's format (aligned, expanded or CSV)
// with a row-count footer unless quiet or CSV.
void zs_print_table(ZsShell *sh, const std::vector<std::string> &head,
                    const std::vector<std::vector<std::string>> &rows);
// Prints an error reply's text: "ERROR <code>" with line and column when it
// holds them, then the statement line and a caret under the column.
void zs_print_error(const std::string &text, const std::string &sql, FILE *to);

// Runs statements and backslash commands read from a stream (a script or
// a pipe): a statement ends with a line whose last character is a ';'
// outside quotes and comments, or a line holding only '/'; a PL block (DECLARE but for DECLARE name CURSOR
// FOR, BEGIN, CREATE [OR REPLACE] PROCEDURE, FUNCTION, PACKAGE, TRIGGER,
// TYPE) only with the '/' line.
void zs_run_stream(ZsShell *sh, std::istream &in);
// The same from the terminal with line editing and history.
void zs_run_terminal(ZsShell *sh);

// A backslash command: its name (without the backslash), its argument
// synopsis and one-line help (for \?), and what runs it with the rest of
// the line. A new command joins zs_commands with one row.
struct ZsCommand {
  const char *name;
  const char *args;
  const char *help;
  void (*run)(ZsShell *sh, const std::string &arg);
};
extern const ZsCommand zs_commands[];
extern const size_t zs_command_count;
// Runs a line starting with '\' (the backslash included).
void zs_run_command(ZsShell *sh, const std::string &line);

// \d and \d NAME.
void zs_cmd_describe(ZsShell *sh, const std::string &arg);
