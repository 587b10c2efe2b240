// Builders of the DDL statements' shared vocabulary: DROP, COMMENT ON and the
// value conversions of shared optional clauses.
#include "parser/gram_ddl.h"

#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_build.h"

namespace {
// "数据值超过定义范围": a value outside the range of its field.
constexpr int kErrValueRange = 380;
}  // namespace

DropStmt *make_drop(int kind, char *name) {
  DropStmt *d = new_node<DropStmt>(T_DropStmt);
  d->drop_kind = kind;
  d->name = name;
  return d;
}

CreateLinkStmt *make_create_link(char *link_type, char *target, char *user, char *password, char *using_str) {
  CreateLinkStmt *c = new_node<CreateLinkStmt>(T_CreateLinkStmt);
  c->link_type = link_type;
  c->target = target;
  c->user = user;
  c->password = password;
  c->using_str = using_str;
  return c;
}

CommentStmt *make_comment(int object_kind, char *object, char *comment) {
  CommentStmt *c = new_node<CommentStmt>(T_CommentStmt);
  c->object_kind = object_kind;
  c->object = object;
  c->comment = comment;
  return c;
}

// Each degree must fit a signed 16-bit half: a larger first number would
// spill into the second, and a second one from 32768 on would make the word
// negative, where -1 means "PARALLEL" without a degree.
int32_t parallel_pair(int32_t low, int32_t high, const TokLoc &loc) {
  constexpr int32_t kMax = 0x7FFF;
  if (low < 0 || low > kMax || high < 0 || high > kMax) {
    GRAM_ERR(loc, ERR_VALUE_RANGE);
    return 1;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | static_cast<uint32_t>(low));
}

char *int_text(int64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  char *s = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  std::memcpy(s, buf, static_cast<size_t>(n) + 1);
  return s;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // the lexer lets only hexadecimal digits through
}
}  // namespace

char *hex_terminator(char *s) {
  size_t n = std::strlen(s);
  size_t in = 0, out = 0;
  if (n % 2 == 1) s[out++] = static_cast<char>(hex_digit(s[in++]));
  for (; in < n; in += 2) s[out++] = static_cast<char>(hex_digit(s[in]) << 4 | hex_digit(s[in + 1]));
  s[out] = '\0';
  return s;
}

char *bit_terminator(char *s, const TokLoc &loc) {
  size_t n = std::strlen(s);
  for (size_t i = 0; i < n; ++i)
    if (s[i] != '0' && s[i] != '1') {
      GRAM_ERR(loc, ERR_BIT_STR);
      return s;
    }
  size_t in = 0, out = 0;
  size_t group = n % 8 ? n % 8 : 8;
  while (in < n) {
    unsigned v = 0;
    for (size_t k = 0; k < group; ++k) v = v << 1 | static_cast<unsigned>(s[in++] - '0');
    s[out++] = static_cast<char>(v);
    group = 8;
  }
  s[out] = '\0';
  return s;
}

bool end_name_matches(const char *unit, const char *end_name) {
  size_t n = std::strlen(unit), m = std::strlen(end_name);
  if (m > n) return false;
  const char *tail = unit + (n - m);
  for (size_t i = 0; i < m; ++i) {
    char a = tail[i], b = end_name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

void check_end_name(const char *unit, const char *end_name, int err, const TokLoc &loc) {
  if (end_name == nullptr || unit == nullptr || end_name_matches(unit, end_name)) return;
  GRAM_ERR(loc, err, unit, end_name);
}

Node *default_expr(Node *e) {
  if (is_a(e, T_ConstNode) && reinterpret_cast<ConstNode *>(e)->val.tag == T_Null) return nullptr;
  return e;
}
