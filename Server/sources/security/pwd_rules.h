// The rules a new password of CREATE USER and ALTER USER ... IDENTIFIED BY
// must meet: a least length, a least number of kinds of character, not the
// user's name, and no word of the weak-password list
// weak_pass_dictionary.txt in the program's directory.
#pragma once

#include <string>

// The four kinds of character: upper-case and lower-case ASCII letters,
// digits, and every other byte (punctuation, spaces, non-ASCII text).
enum { PWD_KINDS = 4 };

struct PwdRules {
  int min_len = 0;      // least length in bytes (min_pass_len)
  int min_kinds = 0;    // least kinds of character (pass_mode)
  bool no_user = false;  // the user's name may not appear in it (pass_username_check)
  std::string list_path;  // the weak-password list; empty: none is consulted
};

// The rules the parameters set now.
PwdRules pwd_rules_in_force();
// Raises the first rule the password breaks: 1430 too short or too few
// kinds, 1428 holding the user's name, 1427 a line of the list, 1426 a list
// that exists but cannot be read.
void pwd_check_rules(const PwdRules &rules, const char *user, const char *password);
