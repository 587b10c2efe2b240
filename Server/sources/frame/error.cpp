// Raising and recording errors, the lookups of the error table, and the
// error reply to the client.
#include "frame/error.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/cs_handlers.h"
#include "charset/strconv.h"
#include "charset/strfmt.h"
#include "frame/cmdlog.h"
#include "frame/logfile.h"
#include "frame/name_dots.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"

// The table's texts are in err_cset, UTF-8, the character set messages are
// formatted in, so no conversion happens before formatting.
uint8_t g_ex_errno_tab[160];

namespace {

// The row's format with every conversion specifier removed: "%" and the next
// character, or "%l" and the next character.
void strip_conversions(const char *s, char out[ERR_MSG_MAX]) {
  size_t k = 0;
  while (*s && k < ERR_MSG_MAX - 1) {
    if (*s == '%') {
      s++;
      if (*s == 'l') s++;
      if (*s) s++;
      continue;
    }
    out[k++] = *s++;
  }
  out[k] = 0;
}

// An argument list that does not fit the row it is raised with is a fault of
// the raising code: a debug build stops at it, naming the row.
void args_misfit(int number, const char *sig) {
#ifndef NDEBUG
  std::fprintf(stderr, "error %d raised with arguments \"%s\" that do not fit its text\n", number, sig);
  std::abort();
#else
  (void)number;
  (void)sig;
#endif
}

// Formats the message of a table row into out (at most 254 bytes), every
// byte 1 of a name shown as its '.'. A number
// outside the table, or a row whose text has not been assigned yet, gives a
// text naming the number instead of the caller's arguments; arguments that do
// not fit the row's format give the text without its conversions.
void format_row_msg(const ErrInfo *row, int number, const char *sig, char out[ERR_MSG_MAX], va_list ap) {
  if (!row || !row->msg) {
    std::snprintf(out, ERR_MSG_MAX - 1, "错误号%d", number);
    return;
  }
  if (!row->msg[0]) {
    out[0] = 0;
    return;
  }
  if (!zp_err::args_fit(row->msg, sig)) {
    args_misfit(number, sig);
    strip_conversions(row->msg, out);
    return;
  }
  zp_vsnprintf(out, ERR_MSG_MAX - 1, row->msg, ap);
  // The lexer keeps the dot of a quoted name as byte 1 (so that the name is
  // not split there); a message shows the name as it was written.
  cata_name_to_user(out, std::strlen(out));
}

int row_code(const ErrInfo *row) { return row ? row->code : 0; }

void record(Thd *thd, int level, int number, int code, const char *msg) {
  thd->err_level = level;
  thd->err_no = number;
  thd->err_code = code;
  std::snprintf(thd->err_msg, sizeof thd->err_msg, "%.255s", msg);
}

[[noreturn]] void throw_ex(int level, int number) {
  if (level > 3) throw ZPEx2{{level, number}};
  throw ZPEx1{{level, number}};
}

// Copies a level-2 user text into out, cut at 253 bytes.
void user_text(char out[ERR_MSG_MAX], int number, const char *sig, va_list ap) {
  const char *text = "";
  if (sig[0] == 's' && !sig[1])
    text = va_arg(ap, const char *);
  else if (!(sig[0] == 'n' && !sig[1]))
    args_misfit(number, sig);
  std::snprintf(out, 254, "%s", text ? text : "");
}

// Formats the message and code of an error into msg and *code (level 2: the
// user's text and number; other levels: the row's).
void format_error(int level, int number, const char *sig, char msg[ERR_MSG_MAX], int *code, va_list ap) {
  if (level == 2) {
    user_text(msg, number, sig, ap);
    *code = number;
  } else {
    const ErrInfo *row = err_row(number);
    format_row_msg(row, number, sig, msg, ap);
    *code = row_code(row);
  }
}

// Records and logs an error; returns the thread.
Thd *record_and_log(int level, int number, const char *sig, va_list ap) {
  Thd *thd = curr_thd();
  char msg[ERR_MSG_MAX];
  int code;
  format_error(level, number, sig, msg, &code, ap);
  record(thd, level, number, code, msg);
  if (msg[0]) reg_err_log(level, number, code, msg);
  return thd;
}

}  // namespace

const ErrInfo *err_row(int number) {
  if (number < 0 || number >= ERR_INFO_NUM) return nullptr;
  return &err_info_tab[number];
}

bool err_is_muted(int number) {
  if (number < 1 || number > 1279) return false;
  return (std::atomic_ref<uint8_t>(g_ex_errno_tab[number / 8]).load(std::memory_order_relaxed) >> (number % 8)) & 1;
}

void set_err_muted(int number, bool muted) {
  if (number < 1 || number > 1279) return;
  uint8_t bit = (uint8_t)(1u << (number % 8));
  std::atomic_ref<uint8_t> byte(g_ex_errno_tab[number / 8]);
  if (muted)
    byte.fetch_or(bit);
  else
    byte.fetch_and((uint8_t)~bit);
}

void clear_err_muted() {
  for (uint8_t &b : g_ex_errno_tab) std::atomic_ref<uint8_t>(b).store(0);
}

void zp_raise_v(int level, int number, const char *sig, ...) {
  if (level == 0) {
    Thd *thd = curr_thd();
    throw_ex(thd->err_level, thd->err_no);
  }
  if (level == ZP_NOTICE) {
    // A notice returns; raising one is a fault of the caller.
#ifndef NDEBUG
    std::fprintf(stderr, "error %d raised at level 1: a notice goes through zp_notice\n", number);
    std::abort();
#endif
    level = ZP_ERROR;
  }
  va_list ap;
  va_start(ap, sig);
  record_and_log(level, number, sig, ap);
  va_end(ap);
  throw_ex(level, number);
}

void zp_notice_v(int number, const char *sig, ...) {
  va_list ap;
  va_start(ap, sig);
  record_and_log(ZP_NOTICE, number, sig, ap);
  va_end(ap);
}

void zp_raise0() {
  Thd *thd = curr_thd();
  thd->plan_in_build = nullptr;
  thd->pl_units_loading = nullptr;
  throw_ex(thd->err_level, thd->err_no);
}

namespace {
// The text of row number without its arguments, for a number relayed from
// another node or thread; its external code.
int relayed_text(int number, char msg[ERR_MSG_MAX]) {
  const ErrInfo *row = err_row(number);
  if (!row || !row->msg)
    std::snprintf(msg, ERR_MSG_MAX, "错误号%d", number);  // a number this node's table does not hold
  else
    strip_conversions(row->msg, msg);
  return row_code(row);
}
}  // namespace

void zp_raise2(int level, int number) {
  Thd *thd = curr_thd();
  thd->plan_in_build = nullptr;
  char msg[ERR_MSG_MAX];
  const int code = relayed_text(number, msg);
  record(thd, level, number, code, msg);
  reg_err_log(level, number, code, msg);
  if (level <= 1) return;
  throw_ex(level, number);
}

void set_error2(int level, int number) {
  char msg[ERR_MSG_MAX];
  const int code = relayed_text(number, msg);
  record(curr_thd(), level, number, code, msg);
}

// Contract: records level, number, external code and formatted message in
// the thread record, without logging or throwing. A notice without arguments
// that the record already holds word for word is left as it is: recording it
// again would store the same fields, and callers such as the aggregates meet
// it once per NULL row, where formatting it each time is a per-row cost.
void set_error_v(int level, int number, const char *sig, ...) {
  Thd *thd = curr_thd();
  if (level == 1 && sig[0] == 0 && thd->err_level == 1 && thd->err_no == number) {
    const ErrInfo *row = err_row(number);
    if (row != nullptr && row->msg != nullptr && thd->err_code == row_code(row) && std::strchr(row->msg, '%') == nullptr &&
        std::strchr(row->msg, NAME_DOT) == nullptr && std::strncmp(thd->err_msg, row->msg, sizeof thd->err_msg) == 0)
      return;
  }
  char msg[ERR_MSG_MAX];
  int code;
  va_list ap;
  va_start(ap, sig);
  format_error(level, number, sig, msg, &code, ap);
  va_end(ap);
  record(thd, level, number, code, msg);
}

namespace {
ParseErr *append_parse_err(int code, const char *text) {
  Thd *thd = curr_thd();
  for (ParseErr *e = thd->parse_errs; e; e = e->next)
    if (e->pos == thd->parse_pos || std::strcmp(e->text, text) == 0) return e;
  MemCtx *arena = &thd->own_mem.head;
  ParseErr *e = static_cast<ParseErr *>(mc_alloc(arena, sizeof(ParseErr)));
  e->next = nullptr;
  e->code = code;
  e->pos = thd->parse_pos;
  e->text = mc_strdup(arena, text);
  if (thd->parse_errs_tail)
    thd->parse_errs_tail->next = e;
  else
    thd->parse_errs = e;
  thd->parse_errs_tail = e;
  return e;
}
}  // namespace

ParseErr *add_parse_error_v(int number, const char *sig, ...) {
  const ErrInfo *row = err_row(number);
  char msg[ERR_MSG_MAX];
  va_list ap;
  va_start(ap, sig);
  format_row_msg(row, number, sig, msg, ap);
  va_end(ap);
  return append_parse_err(row_code(row), msg);
}

ParseErr *add_compile_error(int number, const char *text) {
  char msg[ERR_MSG_MAX];
  std::snprintf(msg, 255, "%s", text ? text : "");
  return append_parse_err(row_code(err_row(number)), msg);
}

void clear_parse_errors() {
  Thd *thd = curr_thd();
  thd->parse_errs = thd->parse_errs_tail = nullptr;
}

// ---- lookups ----------------------------------------------------------------
namespace {
bool name_eq(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}
const ErrInfo *find_name(const ErrInfo *tab, int n, const char *name) {
  if (!name || !name[0]) return nullptr;
  for (int i = 0; i < n; i++)
    if (tab[i].name[0] && name_eq(tab[i].name, name)) return &tab[i];
  return nullptr;
}
}  // namespace

const ErrInfo *get_sys_err_info(const char *name) { return find_name(err_info_tab, ERR_INFO_NUM, name); }

const ErrInfo *get_sys_err_info4orcl(const char *name) {
  return find_name(err_info_tab4orcl, ERR_INFO4ORCL_NUM, name);
}

const ErrInfo *get_sys_err_info_by_code(int code) {
  // Rows without an assigned code carry 0, so code 0 only finds row 0.
  if (code == 0) return &err_info_tab[0];
  for (int i = 0; i < ERR_INFO_NUM; i++)
    if (err_info_tab[i].code == code) return &err_info_tab[i];
  return nullptr;
}

// ---- the error reply --------------------------------------------------------
void send_err_info(SessionState *dbc) {
  Thd *thd = curr_thd();
  if (thd->err_level == 1 && !send_warning) return;
  size_t cap = 320;
  for (ParseErr *e = thd->parse_errs; e; e = e->next) cap += std::strlen(e->text) + 32;
  if (thd->parse_errs) cap += std::strlen(thd->err_msg) + 32;
  char stack_buf[320];
  char *text = thd->parse_errs ? static_cast<char *>(mc_alloc(curr_mem(), cap)) : stack_buf;
  size_t len;
  int pos = thd->parse_pos;
  if (pos)
    len = (size_t)std::snprintf(text, cap, "[E%d L%d C%d] %s", thd->err_code, zp_pos_line(pos) + 1,
                                zp_pos_col(pos) + 1, thd->err_msg);
  else
    len = (size_t)std::snprintf(text, cap, "[E%d] %s", thd->err_code, thd->err_msg);
  if (len >= cap) len = cap - 1;
  for (ParseErr *e = thd->parse_errs; e; e = e->next) {
    int n;
    if (e->pos)
      n = std::snprintf(text + len, cap - len, "\r\n\t[E%d L%d C%d] %s", e->code, zp_pos_line(e->pos) + 1,
                        zp_pos_col(e->pos) + 1, e->text);
    else
      n = std::snprintf(text + len, cap - len, "\r\n\t[E%d] %s", e->code, e->text);
    len += (size_t)n;
    if (len >= cap) len = cap - 1;
  }
  // A message may quote a secret of its statement (a key given to a call
  // it cannot resolve): the reply hides it as the error log does. When the
  // masking fails, only the code goes out.
  const CharSet *to = dbc->sess_cset;
  const bool utf8 = to == nullptr || to->charset_ops == &zp_charset_utf8_handler;
  char *masked = nullptr;
  const int code = thd->err_code;
  const int level = thd->err_level;
  try {
    const char *stmt = thd->stmt_text;
    int stmt_len = stmt != nullptr ? (int)std::strlen(stmt) : 0;
    char *stmt8 = nullptr;
    if (stmt_len > 0 && !utf8) {
      int n = 0;
      stmt8 = strconv(curr_mem(), to, &zp_charset_utf8_general_ci, stmt, stmt_len, &n);
      stmt = stmt8;
      stmt_len = n;
    }
    int mlen = (int)len;
    const char *m = mask_secrets_quoting(curr_mem(), text, (int)len, stmt, stmt_len, &mlen);
    if (stmt8) mc_free(stmt8);
    if (m != text) {
      masked = const_cast<char *>(m);
      len = (size_t)mlen;
    }
  } catch (ZPEx &) {
    len = (size_t)std::snprintf(text, cap, "[E%d]", code);
    if (len >= cap) len = cap - 1;
  }
  const char *plain = masked != nullptr ? masked : text;
  // The text is UTF-8; a session in another character set gets it converted.
  char *sent = const_cast<char *>(plain);
  if (!utf8) {
    int out = 0;
    sent = strconv(&zp_charset_utf8_general_ci, to, plain, (int)len, nullptr, 0, &out);
    len = (size_t)out;
  }
  char head[5];
  head[0] = level == 1 ? 'W' : 'E';
  uint32_t l = (uint32_t)len + 1;
  head[1] = (char)(l >> 24);
  head[2] = (char)(l >> 16);
  head[3] = (char)(l >> 8);
  head[4] = (char)l;
  dbc_send(dbc, head, 5);
  dbc_send(dbc, sent, (int)len);
  dbc_send(dbc, "", 1);
  dbc_flush(dbc);
  if (sent != plain) mc_free(sent);
  if (masked != nullptr) mc_free(masked);
  if (text != stack_buf) mc_free(text);
}
