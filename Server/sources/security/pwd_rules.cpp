// The password rules (see the header).
#include "security/pwd_rules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/process.h"
#include "frame/sysvars.h"

namespace pwd_rules_impl {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(const char *a, size_t alen, const char *b, size_t blen) {
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool holds_folded(const char *text, const char *part) {
  const size_t n = std::strlen(text), m = std::strlen(part);
  if (m == 0 || m > n) return false;
  for (size_t i = 0; i + m <= n; i++)
    if (same_folded(text + i, m, part, m)) return true;
  return false;
}

// How many bytes of each kind the text holds.
struct KindCounts {
  int upper = 0, lower = 0, digit = 0, other = 0;
  int kinds() const { return (upper > 0) + (lower > 0) + (digit > 0) + (other > 0); }
};

KindCounts count_kinds(const char *p) {
  KindCounts k;
  for (; *p; p++) {
    const char c = *p;
    if (c >= 'A' && c <= 'Z') k.upper++;
    else if (c >= 'a' && c <= 'z') k.lower++;
    else if (c >= '0' && c <= '9') k.digit++;
    else k.other++;
  }
  return k;
}

// Contract: true when a line of the list at path equals the password, ASCII
// letter case ignored; a line ends at LF, a CR before it is dropped, and a
// UTF-8 byte-order mark opening the file is no part of the first line. A
// missing file is an empty list; one that cannot be opened or read raises
// 1426.
bool in_list(const std::string &path, const char *password) {
  FILE *f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    if (errno == ENOENT) return false;
    zp_raise(ZP_ERROR, ERR_READ_DICTIONARY_FILE);
  }
  const size_t plen = std::strlen(password);
  char *line = nullptr;
  size_t cap = 0;
  bool first = true, found = false;
  ssize_t n;
  while (!found && (n = getline(&line, &cap, f)) >= 0) {
    const char *s = line;
    size_t len = static_cast<size_t>(n);
    if (first && len >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) s += 3, len -= 3;
    first = false;
    if (len > 0 && s[len - 1] == '\n') len--;
    if (len > 0 && s[len - 1] == '\r') len--;
    found = len > 0 && same_folded(s, len, password, plen);
  }
  const bool failed = !found && std::ferror(f);
  std::free(line);
  std::fclose(f);
  if (failed) zp_raise(ZP_ERROR, ERR_READ_DICTIONARY_FILE);
  return found;
}

}  // namespace pwd_rules_impl

PwdRules pwd_rules_in_force() {
  PwdRules r;
  r.min_len = min_pass_len;
  r.min_kinds = pass_mode;
  r.min_digits = min_pass_number;
  r.min_mixed = min_pass_mixed_case;
  r.min_special = min_pass_special_char;
  r.no_user = pass_username_check;
  if (weak_pass_dictionary) r.list_path = std::string(install_dir) + "/weak_pass_dictionary.txt";
  return r;
}

// Contract: the checks in this order, each raising at the first failure:
// length below min_len, fewer than min_kinds kinds, fewer than min_digits
// digits, fewer than min_mixed upper-case or fewer than min_mixed
// lower-case letters, or fewer than min_special bytes of the other kind
// (1430, with the length and kinds figures); the user's name inside it, letter case ignored, when no_user
// (1428); a line of the list (1427; 1426 when the list cannot be read).
// No message holds the password.
void pwd_check_rules(const PwdRules &rules, const char *user, const char *password) {
  using namespace pwd_rules_impl;
  if (password == nullptr) return;
  const int kinds = rules.min_kinds > PWD_KINDS ? PWD_KINDS : rules.min_kinds;
  const KindCounts k = count_kinds(password);
  if (static_cast<long>(std::strlen(password)) < rules.min_len || k.kinds() < kinds || k.digit < rules.min_digits ||
      k.upper < rules.min_mixed || k.lower < rules.min_mixed || k.other < rules.min_special)
    zp_raise(ZP_ERROR, ERR_PASS_COMPLEXITY, rules.min_len, kinds);
  if (rules.no_user && user != nullptr && holds_folded(password, user)) zp_raise(ZP_ERROR, ERR_PASS_USERNAME_CHECK);
  if (!rules.list_path.empty() && in_list(rules.list_path, password)) zp_raise(ZP_ERROR, ERR_MACTH_DICTIONARY_FILE);
}
