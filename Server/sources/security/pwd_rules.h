// The rules a new password of CREATE USER and ALTER USER ... IDENTIFIED BY
// must meet: a least length, a least number of kinds of character, least
// counts of digits, of upper-case and of lower-case letters and of other
// characters, not the user's name, and no word of the weak-password list
// weak_pass_dictionary.txt in the program's directory.
#pragma once

#include <string>

// The four kinds of character: upper-case and lower-case ASCII letters,
// digits, and every other byte (punctuation, spaces, non-ASCII text).
enum { PWD_KINDS = 4 };

struct PwdRules {
  int min_len = 0;      // least length in bytes (min_pass_len)
  int min_kinds = 0;    // least kinds of character (pass_mode)
  int min_digits = 0;   // least number of digits (min_pass_number)
  int min_mixed = 0;    // least number of upper-case and, apart, of lower-case letters (min_pass_mixed_case)
  int min_special = 0;  // least number of bytes of the other kind (min_pass_special_char)
  bool no_user = false;  // the user's name may not appear in it (pass_username_check)
  std::string list_path;  // the weak-password list; empty: none is consulted
};

// The rules the parameters set now.
PwdRules pwd_rules_in_force();
// Raises the first rule the password breaks: 1430 too short, too few kinds
// or too few characters of a counted kind, 1428 holding the user's name, 1427 a line of the list, 1426 a list
// that exists but cannot be read.
void pwd_check_rules(const PwdRules &rules, const char *user, const char *password);
