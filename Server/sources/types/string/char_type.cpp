// The CHAR type module.
#include "types/string/char_type.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/type_table.h"
#include "types/var_obj.h"

// Keeps CHAR values in ZPVar cells and moves them between client, database and change-record form.
// Text is held in the database character set: str_import and str_restore convert into it,
// str_output converts out of it, and each skips strconv when the encodings match. SetData leaves
// storage to var_set_bytes, while SetStr and appendStr manage the owned buffer through ensure_buf.
// make_type_char ties the slot functions into the descriptor through which the type is used.
const CharSet *str_db_cset() {
  Thd *thd = curr_thd();
  return thd->work_cset ? thd->work_cset : &zp_charset_utf8_general_ci;
}

const CharSet *str_client_cset() {
  Thd *thd = curr_thd();
  return thd->sess_cset ? thd->sess_cset : str_db_cset();
}

// Sets that differ only in collation share charset_ops and count as equal, so callers can pass the
// bytes on unconverted. Two nulls match; one null does not.
bool cset_same_encoding(const CharSet *a, const CharSet *b) {
  return a == b || (a && b && a->charset_ops == b->charset_ops);
}

void send_len(SessionState *dbc, uint32_t len) {
  // Shifting fixes the byte order whatever the host uses: 258 goes out as 0, 0, 1, 2.
  unsigned char b[4] = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                        static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  dbc_send(dbc, b, 4);
}

// ---- stores -------------------------------------------------------------------

void SetData(ZPVar *v, const void *bytes, int len) {
  var_set_bytes(v, bytes, len > 0 ? static_cast<uint32_t>(len) : 0);
}

namespace {

// Makes sure the owned buffer has room for need bytes, growing it to grow
// bytes (or taking fresh bytes when there is none). The old content is kept.
void ensure_buf(ZPVar *v, uint32_t need, uint32_t fresh, uint32_t grow) {
  if (!v->buf) {
    v->buf = static_cast<char *>(mc_alloc(curr_mem(), fresh));
    v->cap = fresh;
  } else if (v->cap < need) {
    // The block is regrown in the context that owns it, not in the current one. It may move, so
    // callers must set val.ptr again afterwards.
    v->buf = static_cast<char *>(mc_realloc(mc_owner(v->buf), v->buf, grow));
    v->cap = grow;
  }
}

// Frees only an object the cell owns, and clears the flag and pointer first so the cell never
// refers to freed memory. VAR_OBJECT stays set; the callers clear it when they store the new text.
void drop_object(ZPVar *v) {
  if (v->flags2 & VAR2_OWNS_OBJ) {
    void *obj = v->val.ptr;
    v->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
    v->val.ptr = nullptr;
    if (obj) var_free_obj(static_cast<PlsObj *>(obj));
  }
}

}  // namespace

void SetStr(ZPVar *v, const void *bytes, int len) {
  if (len < 0) len = 0;
  uint32_t n = static_cast<uint32_t>(len);
  drop_object(v);
  // Up to 6 bytes fit inline with two zero bytes behind them; 7 bytes already go to the buffer.
  if (n + 2 <= 8) {
    char tmp[8] = {0};
    // Going through tmp lets bytes point into the cell's own inline value and zero-fills the rest.
    if (n) std::memcpy(tmp, bytes, n);
    std::memcpy(v->val.bytes, tmp, 8);
    v->flags &= static_cast<uint8_t>(~(VAR_BYPTR | VAR_OBJECT));
  } else {
    // The source may lie in the buffer that is about to move.
    const char *src = static_cast<const char *>(bytes);
    char *tmp = nullptr;
    if (v->buf && src >= v->buf && src < v->buf + v->cap && v->cap < n + 3) {
      tmp = static_cast<char *>(mc_alloc(curr_mem(), n));
      std::memcpy(tmp, src, n);
      src = tmp;
    }
    // A first text of 10 bytes takes 13; a later one of 20 needs 23 and grows the buffer to 45.
    ensure_buf(v, n + 3, n + 3, 2 * n + 5);
    std::memmove(v->buf, src, n);
    v->buf[n] = v->buf[n + 1] = 0;
    if (tmp) mc_free(tmp);
    v->val.ptr = v->buf;
    v->flags = static_cast<uint8_t>((v->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  v->len = n;
  v->flags |= VAR_NOTNULL;
}

void appendStr(ZPVar *v, const char *bytes, int len) {
  if (len < 1) return;
  drop_object(v);
  // A null cell counts as empty, so appending turns it into a text.
  uint32_t old = var_is_null(v) ? 0 : v->len;
  uint32_t total = old + static_cast<uint32_t>(len);
  // Text already in the owned buffer stays where it is and only the tail is written.
  bool in_buf = (v->flags & VAR_BYPTR) && v->buf && v->val.ptr == v->buf;
  // Take aside what may move or be overwritten: an inline or borrowed current
  // text, and appended bytes that lie in the buffer about to be regrown.
  char *cur_copy = nullptr;
  if (!in_buf && old) {
    cur_copy = static_cast<char *>(mc_alloc(curr_mem(), old));
    std::memcpy(cur_copy, var_data(v), old);
  }
  const char *src = bytes;
  char *src_copy = nullptr;
  if (v->buf && src >= v->buf && src < v->buf + v->cap) {
    src_copy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
    std::memcpy(src_copy, src, static_cast<size_t>(len));
    src = src_copy;
  }
  // Appending 5 bytes to 10 makes total 15: a fresh buffer gets 36 bytes, a regrown one 71.
  ensure_buf(v, total + 21, total + 21, 2 * (total + 20) + 1);
  if (cur_copy) std::memcpy(v->buf, cur_copy, old);
  std::memcpy(v->buf + old, src, static_cast<size_t>(len));
  // Clearing up to cap leaves at least 21 zero bytes after the text.
  std::memset(v->buf + total, 0, v->cap - total);
  if (cur_copy) mc_free(cur_copy);
  if (src_copy) mc_free(src_copy);
  v->val.ptr = v->buf;
  v->len = total;
  v->flags = static_cast<uint8_t>((v->flags & ~VAR_OBJECT) | VAR_BYPTR | VAR_NOTNULL);
}

void str_trunc_notice() {
  if (str_trunc_warning)
    set_error(ZP_NOTICE, ERR_STR_TOO_LONG);
  else
    zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
}

// ---- slots --------------------------------------------------------------------

int str_cmp(const char *a, int a_len, const char *b, int b_len) {
  // A null pointer sorts after any text, and two nulls are equal.
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  while (a_len > 0 && a[a_len - 1] == 0) --a_len;
  while (b_len > 0 && b[b_len - 1] == 0) --b_len;
  if (a_len < 0) a_len = 0;
  if (b_len < 0) b_len = 0;
  // Trailing zero bytes are gone from both lengths by now, so they do not affect the order.
  const CharSet *cs = str_db_cset();
  return cs->collation_ops->strnncollsp(cs, reinterpret_cast<const uchar *>(a), a_len,
                                        reinterpret_cast<const uchar *>(b), b_len);
}

void str_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  if (static_cast<int32_t>(v->len) <= 0) {
    // Length 0 already means null on the wire, so an empty text is sent as length 1 with a single
    // zero byte.
    static const char empty[5] = {0, 0, 0, 1, 0};
    dbc_send(dbc, empty, 5);
    return;
  }
  const CharSet *db = str_db_cset();
  const CharSet *cl = dbc->sess_cset ? dbc->sess_cset : db;
  if (cset_same_encoding(db, cl)) {
    send_len(dbc, v->len);
    dbc_send(dbc, var_data(v), static_cast<int>(v->len));
    return;
  }
  int n = 0;
  // Conversion can change the byte count, so it must run before the length prefix is sent.
  char *conv = strconv(curr_mem(), db, cl, var_data(v), static_cast<int>(v->len), &n);
  send_len(dbc, static_cast<uint32_t>(n));
  dbc_send(dbc, conv, n);
  mc_free(conv);
}

void str_to_str(ZPVar *text, int n, ZPVar *out) {
  if (var_is_null(text)) {
    var_set_null(out);
    return;
  }
  const char *p = var_data(text);
  int len = static_cast<int>(text->len);
  if (!(text->flags & VAR_OBJECT)) {
    while (len > 0 && (p[len - 1] == 0 || p[len - 1] == ' ')) --len;
    // The trimmed length is written back to the source cell, so the input changes even when out is
    // another cell. Trailing blanks therefore do not count towards n.
    text->len = static_cast<uint32_t>(len);
  }
  // A character takes at least one byte, so a text shorter than n bytes cannot exceed n characters
  // and needs no counting. Below 1, n sets no limit.
  if (n >= 1 && len >= n && !(text->flags & VAR_OBJECT)) {
    int b = strnlen(str_db_cset(), p, len, n);
    SetData(out, p, b);
    // The cut text is stored first, so out is usable when only a notice is recorded.
    if (b < len) str_trunc_notice();
    return;
  }
  if (text->flags & VAR_OBJECT) {
    if (out == text) return;
    // The clone is made before out is freed and is marked as owned, so that drop_object can
    // release it later. Objects are neither trimmed nor cut to n.
    void *obj = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(text->val.ptr));
    var_free(out);
    out->len = text->len;
    out->val.ptr = obj;
    out->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    out->flags2 = VAR2_OWNS_OBJ;
    return;
  }
  SetData(out, p, len);
}

void str_in(ZPVar *text, int n, ZPVar *out) { str_to_str(text, n, out); }
void str_out(ZPVar *text, int n, ZPVar *out) { str_to_str(text, n, out); }

void str_import(const char *text, int, int len, int mode, ZPVar *out) {
  if (len <= 0) {
    // Mode 2 keeps an empty field as empty text; other modes make it null.
    if (mode == 2)
      SetData(out, "", 0);
    else
      var_set_null(out);
    return;
  }
  const CharSet *db = str_db_cset();
  const CharSet *cl = str_client_cset();
  if (cset_same_encoding(db, cl)) {
    // The length comes from the first zero byte, not from len, so text must be terminated.
    SetData(out, text, static_cast<int>(std::strlen(text)));
    return;
  }
  str_check_mapped(cl, db, text, static_cast<size_t>(len));
  int n = 0;
  char *conv = strconv(curr_mem(), cl, db, text, len, &n);
  SetData(out, conv, n);
  mc_free(conv);
}

namespace {

// Appends the bytes [b, e) up to the first zero byte among them.
void append_run(XString *out, const char *b, const char *e) {
  const char *z = static_cast<const char *>(std::memchr(b, 0, static_cast<size_t>(e - b)));
  if (z) e = z;
  size_t n = static_cast<size_t>(e - b);
  if (!n) return;
  char small[256];
  // Runs of up to 255 bytes fit on the stack with their terminator; longer ones use the heap.
  char *tmp = n < sizeof small ? small : static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(tmp, b, n);
  tmp[n] = 0;
  *out += tmp;
  if (tmp != small) mc_free(tmp);
}

}  // namespace

// Writes a quoted literal with inner quotes doubled: it's becomes 'it''s'. The cursor advances by
// the full len even where append_run stopped at a zero byte.
void str_modify(XString *out, const char **cursor, int len) {
  const char *p = *cursor;
  const char *end = p + (len > 0 ? len : 0);
  *out += "'";
  const char *run = p;
  for (const char *q = p; q < end; ++q) {
    if (*q == '\'') {
      append_run(out, run, q);
      *out += "''";
      run = q + 1;
    }
  }
  append_run(out, run, end);
  *out += "'";
  *cursor = end;
}

void str_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs) {
  const CharSet *db = str_db_cset();
  // Unlike str_import, a missing length gives empty text here, not null.
  if (len <= 0) {
    SetData(out, "", 0);
    return;
  }
  // Two records of one encoding hold the same bytes: converting between
  // them would only drop what does not decode.
  if (!cs || cset_same_encoding(cs, db)) {
    SetData(out, bytes, len);
    return;
  }
  int n = 0;
  char *conv = strconv(curr_mem(), cs, db, bytes, len, &n);
  SetData(out, conv, n);
  mc_free(conv);
}

TType *make_type_char() {
  MemCtx *ctx = &cata_mem.head;
  // Descriptor and name are allocated from the catalog context, and zeroed memory leaves the
  // fields not assigned below at zero.
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "CHAR");
  t->type_id = TID_CHAR;
  t->fixed_size = -1;
  t->compare = str_cmp;
  t->output = str_output;
  t->in = str_in;
  t->out = str_out;
  t->import = str_import;
  t->modify = str_modify;
  t->restore = str_restore;
  return t;
}
