/* Reference results of the regular-expression functions, computed with the
   8-bit PCRE library itself (libpcre3 8.x) on UTF-8 texts.

   Build and run from the repository root:
     cc -O1 -o /tmp/gen_regex_cases scripts/gen/gen_regex_cases.c $(pkg-config --cflags --libs libpcre)
     /tmp/gen_regex_cases > Server/tests/types/data/regex_cases.txt

   Each output line is a call and its result, fields separated by tabs:
     NAME  ARGS...  RESULT
   A text field escapes a backslash as \\, a tab as \t and a line feed as \n;
   \N is NULL; an INTEGER argument is written as #n. RESULT is a text, \N,
   true or false, #n, or En for error n.

   The matching rules written here are those of the functions: options from
   the match letters (an empty or NULL text is case-insensitive, the default
   while cata_case_sensitive is off), UTF-8 mode, positions counted in UTF-8
   characters, the step and recursion limits on every match, one character
   forward after an empty match in REGEXP_COUNT and REGEXP_REPLACE. */
#include <pcre.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NUL ((const char *)0)
#define OVN 90

typedef struct {
  const char *name;
  int argc;
  const char *a[6]; /* texts; an INTEGER argument is "#n" */
} Case;

static const Case cases[] = {
    {"REGEXP_LIKE", 2, {"ABC", "abc"}},
    {"REGEXP_LIKE", 3, {"ABC", "abc", ""}},
    {"REGEXP_LIKE", 3, {"ABC", "abc", "ic"}},
    {"REGEXP_LIKE", 3, {"ABC", "abc", "ci"}},
    {"REGEXP_LIKE", 3, {"a", "a", "q"}},
    {"REGEXP_LIKE", 3, {"a", "a", "I"}},
    {"REGEXP_LIKE", 2, {"a", "("}},
    {"REGEXP_LIKE", 2, {NUL, "a"}},
    {"REGEXP_LIKE", 2, {"a", NUL}},
    {"REGEXP_LIKE", 2, {"a\nb", "a.b"}},
    {"REGEXP_LIKE", 3, {"a\nb", "a.b", "n"}},
    {"REGEXP_LIKE", 3, {"x\ny", "^y$", "c"}},
    {"REGEXP_LIKE", 3, {"x\ny", "^y$", "m"}},
    {"REGEXP_LIKE", 3, {"ab", "a b", "x"}},
    {"REGEXP_LIKE", 2, {"\xE4\xB8\xAD\xE6\x96\x87", "^..$"}},
    {"REGEXP_LIKE", 2, {"", "^$"}},
    {"REGEXP_COUNT", 2, {"aaa", "a"}},
    {"REGEXP_COUNT", 2, {"abc", "x*"}},
    {"REGEXP_COUNT", 2, {"", "a"}},
    {"REGEXP_COUNT", 2, {"abc", ""}},
    {"REGEXP_COUNT", 3, {"abc", "a", "#0"}},
    {"REGEXP_COUNT", 3, {"abc", "a", "#9"}},
    {"REGEXP_COUNT", 3, {"abc", "a", NUL}},
    {"REGEXP_COUNT", 3, {"abcabc", "b", "#3"}},
    {"REGEXP_COUNT", 4, {"abAB", "b", "#1", "c"}},
    {"REGEXP_COUNT", 4, {"abAB", "b", "#1", NUL}},
    {"REGEXP_COUNT", 2, {"\xE4\xB8\xAD\xE6\x96\x87", "x*"}},
    {"REGEXP_COUNT", 3, {"\xE4\xB8\xAD\xE6\x96\x87" "a", "a", "#3"}},
    {"REGEXP_COUNT", 2, {"aaaa", "aa"}},
    {"REGEXP_INSTR", 4, {"abcabc", "b", "#1", "#2"}},
    {"REGEXP_INSTR", 2, {"abc", "x"}},
    {"REGEXP_INSTR", 3, {"abc", "b", "#-3"}},
    {"REGEXP_INSTR", 2, {"ABC", "b"}},
    {"REGEXP_INSTR", 5, {"ABC", "b", "#1", "#1", "c"}},
    {"REGEXP_INSTR", 2, {"\xE4\xB8\xAD\xE6\x96\x87" "b", "b"}},
    {"REGEXP_INSTR", 4, {"abc", "x*", "#2", "#5"}},
    {"REGEXP_INSTR", 4, {"abc", "b", NUL, NUL}},
    {"REGEXP_INSTR", 3, {"abc", "c", "#4"}},
    {"REGEXP_INSTR", 4, {"abcabc", "b", "#1", "#3"}},
    {"REGEXP_INSTR", 2, {NUL, "b"}},
    {"REGEXP_SUBSTR", 2, {"abc", "x*"}},
    {"REGEXP_SUBSTR", 4, {"a1b22", "[0-9]+", "#1", "#2"}},
    {"REGEXP_SUBSTR", 4, {"abc", "b", "#1", "#2"}},
    {"REGEXP_SUBSTR", 3, {"\xE4\xB8\xAD\xE6\x96\x87" "b", ".", "#2"}},
    {"REGEXP_SUBSTR", 5, {"Hello World", "w\\w+", "#1", "#1", "i"}},
    {"REGEXP_SUBSTR", 5, {"a1b22c333", "[a-z][0-9]+", "#3", "#2", NUL}},
    {"REGEXP_SUBSTR", 2, {"abc", "("}},
    {"REGEXP_REPLACE", 2, {"aaa", "a"}},
    {"REGEXP_REPLACE", 5, {"abcabc", "b", "X", "#1", "#2"}},
    {"REGEXP_REPLACE", 4, {"abcabc", "b", "X", "#3"}},
    {"REGEXP_REPLACE", 4, {"abc", "b", "X", "#0"}},
    {"REGEXP_REPLACE", 4, {"abc", "b", "X", NUL}},
    {"REGEXP_REPLACE", 5, {"abc", "b", "X", "#1", "#-1"}},
    {"REGEXP_REPLACE", 5, {"abc", "b", "X", "#1", NUL}},
    {"REGEXP_REPLACE", 3, {"", "b", "X"}},
    {"REGEXP_REPLACE", 3, {"abc", "b", NUL}},
    {"REGEXP_REPLACE", 3, {"abc", NUL, "X"}},
    {"REGEXP_REPLACE", 3, {"John Smith", "(\\w+) (\\w+)", "\\2, \\1"}},
    {"REGEXP_REPLACE", 3, {"ab", "b", "\\\\"}},
    {"REGEXP_REPLACE", 3, {"ab", "b", "\\n"}},
    {"REGEXP_REPLACE", 3, {"ab", "(a)(b)", "[\\3]"}},
    {"REGEXP_REPLACE", 3, {"a1b2", "[0-9]", "<\\0>"}},
    {"REGEXP_REPLACE", 3, {"ab", "b", "x\\"}},
    {"REGEXP_REPLACE", 3, {"abc", "x*", "-"}},
    {"REGEXP_REPLACE", 3, {"abc", "b*", "-"}},
    {"REGEXP_REPLACE", 3, {"aaa", "a(b)?", "X\\1"}},
    {"REGEXP_REPLACE", 3, {"A", "a", "x"}},
    {"REGEXP_REPLACE", 6, {"A", "a", "x", "#1", "#0", ""}},
    {"REGEXP_REPLACE", 6, {"aXbX", "x", "-", "#1", "#0", "i"}},
    {"REGEXP_REPLACE", 3, {"a\nb", "a.b", "x"}},
    {"REGEXP_REPLACE", 3, {"\xE4\xB8\xAD\xE6\x96\x87", "x*", "-"}},
    {"REGEXP_REPLACE", 5, {"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD", "\xE4\xB8\xAD", "z", "#2", "#1"}},
    {"REGEXP_REPLACE", 3, {"abc", "z", "X"}},
};

static int int_of(const char *s) { return atoi(s + 1); }

static void put_text(const char *p, int n) {
  for (int i = 0; i < n; i++) {
    if (p[i] == '\\') fputs("\\\\", stdout);
    else if (p[i] == '\t') fputs("\\t", stdout);
    else if (p[i] == '\n') fputs("\\n", stdout);
    else putchar(p[i]);
  }
}

/* Options of a match text; -1 for a letter outside c, i, m, n, x. */
static int options_of(const char *m) {
  if (!m || !*m) return PCRE_CASELESS;
  int o = 0;
  for (; *m; m++) {
    switch (*m) {
      case 'c': o &= ~PCRE_CASELESS; break;
      case 'i': o |= PCRE_CASELESS; break;
      case 'm': o |= PCRE_MULTILINE; break;
      case 'n': o |= PCRE_DOTALL; break;
      case 'x': o |= PCRE_EXTENDED; break;
      default: return -1;
    }
  }
  return o;
}

static pcre *re;
static pcre_extra ex;
static const char *subj;
static int slen;

static int run(int start, int *ov) {
  if (start > slen) return PCRE_ERROR_NOMATCH;
  return pcre_exec(re, &ex, subj, slen, start, 0, ov, OVN);
}

static int ulen(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

static int offset_of(int pos) {
  int off = 0;
  for (int k = 1; k < pos; k++) {
    if (off >= slen) return slen + 1;
    off += ulen((unsigned char)subj[off]);
  }
  return off;
}

static int step(int off) { return off >= slen ? slen + 1 : off + ulen((unsigned char)subj[off]); }

static int chars_before(int off) {
  int n = 0;
  for (int i = 0; i < off; i++) n += ((unsigned char)subj[i] & 0xC0) != 0x80;
  return n;
}

/* Prints the result of one case. */
static void eval(const Case *c) {
  const char *const *a = c->a;
  int ov[OVN];
  const char *f = c->name + 7; /* after "REGEXP_" */
  int opt, pos = 1, occ = 1;
  const char *match = NUL;
  if (!strcmp(f, "LIKE")) {
    if (!a[0] || !a[1]) return (void)fputs("\\N", stdout);
    opt = c->argc == 3 ? options_of(a[2]) : 0;
  } else if (!strcmp(f, "COUNT")) {
    if (!a[0] || !*a[0] || !a[1] || !*a[1] || (c->argc > 2 && !a[2])) return (void)fputs("\\N", stdout);
    if (c->argc > 2) pos = int_of(a[2]);
    if (pos < 1) return (void)fputs("E702", stdout);
    match = c->argc > 3 ? a[3] : NUL;
    opt = options_of(match);
  } else if (!strcmp(f, "REPLACE")) {
    if (c->argc > 3 && (!a[3] || int_of(a[3]) < 1)) return (void)fputs("E578", stdout);
    if (c->argc > 4 && (!a[4] || int_of(a[4]) < 0)) return (void)fputs("E578", stdout);
    if (!a[0] || !*a[0] || !a[1] || (c->argc > 2 && !a[2])) return (void)fputs("\\N", stdout);
    pos = c->argc > 3 ? int_of(a[3]) : 1;
    occ = c->argc > 4 ? int_of(a[4]) : 0;
    opt = c->argc > 5 && a[5] ? options_of(a[5]) : PCRE_DOTALL;
  } else { /* INSTR, SUBSTR */
    if (!a[0] || !a[1]) return (void)fputs("\\N", stdout);
    if (c->argc > 2 && a[2] && int_of(a[2]) > 1) pos = int_of(a[2]);
    if (c->argc > 3 && a[3] && int_of(a[3]) > 1) occ = int_of(a[3]);
    match = c->argc > 4 ? a[4] : NUL;
    opt = options_of(match);
  }
  if (opt < 0) return (void)fputs("E578", stdout);
  const char *err;
  int eoff;
  re = pcre_compile(a[1], opt | PCRE_UTF8, &err, &eoff, NULL);
  if (!re) return (void)fputs("E1075", stdout);
  memset(&ex, 0, sizeof ex);
  ex.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  ex.match_limit = 10000000;
  ex.match_limit_recursion = 10000;
  subj = a[0];
  slen = (int)strlen(a[0]);
  int start = offset_of(pos), rc;
  if (!strcmp(f, "LIKE")) {
    rc = run(0, ov);
    fputs(rc == PCRE_ERROR_RECURSIONLIMIT ? "E1436" : rc >= 0 ? "true" : "false", stdout);
  } else if (!strcmp(f, "COUNT")) {
    int n = 0;
    while (start <= slen && (rc = run(start, ov)) >= 0) {
      n++;
      start = ov[1] > ov[0] ? ov[1] : step(ov[1]);
    }
    printf("#%d", n);
  } else if (!strcmp(f, "INSTR")) {
    int found = -1, k;
    for (k = 0; k < occ; k++) {
      if (run(start, ov) < 1) break;
      found = ov[0];
      start = ov[1];
    }
    printf("#%d", k < occ ? 0 : chars_before(found) + 1);
  } else if (!strcmp(f, "SUBSTR")) {
    for (int k = 1;; k++) {
      if (run(start, ov) < 1 || ov[0] == ov[1]) {
        fputs("\\N", stdout);
        break;
      }
      if (k == occ) {
        put_text(subj + ov[0], ov[1] - ov[0]);
        break;
      }
      start = ov[1];
    }
  } else { /* REPLACE: the pieces are printed as they are found */
    const char *rep = c->argc > 2 ? a[2] : "";
    int copied = 0, n = 0;
    while (start <= slen && (rc = run(start, ov)) >= 1) {
      n++;
      if (occ == 0 || occ == n) {
        put_text(subj + copied, ov[0] - copied);
        for (const char *p = rep; *p; p++) {
          if (*p == '\\' && p[1] >= '1' && p[1] <= '9') {
            int g = p[1] - '0';
            if (g < rc && ov[2 * g] >= 0) put_text(subj + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
            p++;
          } else if (*p == '\\' && p[1] == '\\') {
            put_text(p, 1);
            p++;
          } else {
            put_text(p, 1);
          }
        }
        copied = ov[1];
      }
      start = ov[1] > ov[0] ? ov[1] : step(ov[1]);
    }
    put_text(subj + copied, slen - copied);
  }
  pcre_free(re);
}

int main(void) {
  puts("# generated by scripts/gen/gen_regex_cases.c over libpcre 8.x; do not edit");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const Case *c = &cases[i];
    fputs(c->name, stdout);
    for (int j = 0; j < c->argc; j++) {
      putchar('\t');
      if (!c->a[j]) fputs("\\N", stdout);
      else put_text(c->a[j], (int)strlen(c->a[j]));
    }
    putchar('\t');
    eval(c);
    putchar('\n');
  }
  return 0;
}
