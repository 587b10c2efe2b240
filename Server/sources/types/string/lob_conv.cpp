// The conversions of BLOB and CLOB values: the casts between BLOB, CLOB,
// BINARY and CHAR, TO_BLOB, and the in, out, import, literal-text and restore
// slots of the two type descriptors.
//
// Results that hold bytes of their own use an owned descriptor; results that
// only point at the caller's bytes (import, restore) use a borrowed one. The
// descriptors made here record no character set.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast_funcs.h"
#include "types/string/binary_type.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/string/lob_type.h"

namespace {

// An owned descriptor that takes over block (len bytes, from the current
// context) without copying it.
Blob *lobconv_adopt(char *block, uint32_t len) {
  Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, LOB_OWNED);
  b->len = len;
  b->ref.ptr = block;
  return b;
}

// The bytes of the descriptor in src into out: NULL for a NULL cell, a cell
// without a descriptor or one of an unknown kind; a stored object of length 0
// gives NULL. out may be src itself.
void lobconv_load(ZPVar *src, ZPVar *out) {
  const Blob *b = var_blob(src);
  if (!b || !blob_kind_known(b)) {
    var_set_null(out);
    return;
  }
  if (out != src) {
    load_lob_data(b, out);
    return;
  }
  // Writing the result would free the descriptor being read: load aside.
  ZPVar tmp{};
  load_lob_data(b, &tmp);
  var_move(out, &tmp);
  var_free(&tmp);
}

// Makes out hold a fresh owned copy of the text or bytes in src (a CHAR or
// BINARY cell); out may be src itself.
void lobconv_copy_in(ZPVar *src, ZPVar *out) {
  if (var_is_null(src)) {
    var_set_null(out);
    return;
  }
  Blob *b = blob_new_owned(curr_mem(), var_data(src), src->len);
  var_set_blob(out, b);
}

// Byte length of the text cut to n characters of the session's database
// character set; len when nothing is to be cut.
int lobconv_cut_len(const char *p, int len, int n) {
  if (n < 1 || len <= n) return len;
  const CharSet *cs = str_db_cset();
  if (!cs->charset_ops->ismbchar) return n;
  size_t cut = cs->charset_ops->charpos(cs, p, p + len, static_cast<size_t>(n));
  if (cut == 0 || cut >= static_cast<size_t>(len)) return len;
  return static_cast<int>(cut);
}

// The length of a change-record value at *cursor (4 bytes, host order); the
// cursor moves past it. A negative length counts as none.
int lobconv_record_len(const char **cursor) {
  int32_t n;
  std::memcpy(&n, *cursor, sizeof n);
  *cursor += sizeof n;
  return n > 0 ? n : 0;
}

// Appends len bytes of p (zero bytes included) to out.
void lobconv_append(XString *out, const char *p, size_t len) {
  if (!len) return;
  char small[256];
  char *tmp = len < sizeof small ? small : static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  // The builder takes terminated texts: append zero-free runs, and write a
  // zero byte as the empty run it stands for in literal text.
  size_t i = 0;
  while (i < len) {
    const char *z = static_cast<const char *>(std::memchr(p + i, 0, len - i));
    size_t run = z ? static_cast<size_t>(z - (p + i)) : len - i;
    if (run) {
      std::memcpy(tmp, p + i, run);
      tmp[run] = 0;
      *out += tmp;
    }
    i += run + (z ? 1 : 0);
  }
  if (tmp != small) mc_free(tmp);
}

}  // namespace

// ---- text and bytes into large values ----------------------------------------------

// TO_BLOB, the CHAR-to-BLOB cast and the BLOB in slot: the text is decoded as
// HEXTORAW does (pairs from the right, a leading odd digit alone, error 93 on
// any other character) into an owned descriptor. NULL gives NULL; empty text
// an empty BLOB.
void str2blob(ZPVar *src, int, ZPVar *out) {
  if (var_is_null(src)) {
    var_set_null(out);
    return;
  }
  int len = static_cast<int>(src->len);
  uint32_t n = static_cast<uint32_t>((len + 1) / 2);
  char *block = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  hex_to_raw(var_data(src), len, block);
  block[n] = 0;
  var_set_blob(out, lobconv_adopt(block, n));
}

// The CHAR-to-CLOB cast and the CLOB in slot: the text's bytes as they are.
void str2clob(ZPVar *src, int, ZPVar *out) { lobconv_copy_in(src, out); }

// BINARY to BLOB or CLOB: the bytes as they are.
void bin2lob(ZPVar *src, int, ZPVar *out) { lobconv_copy_in(src, out); }

bool bin2lob_adopt(ZPVar *src, ZPVar *out) {
  if (src == out || var_is_null(src) || !(src->flags & VAR_BYPTR) || (src->flags & VAR_OBJECT) ||
      (src->flags2 & VAR2_OWNS_OBJ) || src->buf == nullptr || src->val.ptr != src->buf || src->cap < src->len + 1)
    return false;
  char *block = src->buf;
  block[src->len] = 0;
  Blob *b = lobconv_adopt(block, src->len);
  src->buf = nullptr;
  src->cap = 0;
  var_set_null(src);
  var_set_blob(out, b);
  return true;
}

bool bin2lob_borrow(ZPVar *src, ZPVar *out) {
  if (src == out || var_is_null(src) || (src->flags & (VAR_BYPTR | VAR_OBJECT)) != VAR_BYPTR ||
      (src->flags2 & VAR2_OWNS_OBJ) || src->buf != nullptr)
    return false;
  var_set_blob(out, blob_new_borrowed(curr_mem(), src->val.ptr, src->len));
  return true;
}

// ---- large values out ---------------------------------------------------------------

// BLOB or CLOB to BINARY: the stored bytes, with no character-set conversion.
void lob2bin(ZPVar *src, int, ZPVar *out) { lobconv_load(src, out); }

// The BLOB out slot: two upper-case hexadecimal digits per byte, never cut
// (the target length is not used). NULL, no descriptor, an unknown kind or a
// stored object of length 0 gives NULL.
void blob2str(ZPVar *src, int, ZPVar *out) {
  ZPVar raw{};
  lobconv_load(src, &raw);
  if (var_is_null(&raw)) {
    var_free(&raw);
    var_set_null(out);
    return;
  }
  size_t n = raw.len;
  char *text = static_cast<char *>(mc_alloc(curr_mem(), 2 * n + 1));
  raw_to_hex(var_data(&raw), static_cast<int>(n), text, true);
  var_free(&raw);
  var_set_bytes(out, text, static_cast<uint32_t>(2 * n));
  mc_free(text);
}

// The CLOB-to-CHAR cast and the CLOB out slot. The text is converted into the
// session's database character set when its descriptor records one of another
// encoding (a descriptor that records none is taken as it is);
// then, for n >= 1, it is cut to n characters (bytes in a single-byte set),
// which records warning 963 under str_trunc_warning and raises error 963
// otherwise.
void clob2str(ZPVar *src, int n, ZPVar *out) {
  const Blob *b = var_blob(src);
  uint8_t cs_id = b ? b->cs_id : 0;
  lobconv_load(src, out);
  if (var_is_null(out)) return;
  const CharSet *db = str_db_cset();
  const CharSet *from = cs_id > 0 ? charset_by_id(cs_id) : nullptr;
  if (from && !cset_same_encoding(from, db) && out->len > 0) {
    int conv_len = 0;
    char *conv = strconv(curr_mem(), from, db, var_data(out), static_cast<int>(out->len), &conv_len);
    var_set_bytes(out, conv, static_cast<uint32_t>(conv_len));
    mc_free(conv);
  }
  int len = static_cast<int>(out->len);
  int cut = lobconv_cut_len(var_data(out), len, n);
  if (cut >= len) return;
  var_shrink_result(out, static_cast<uint32_t>(cut));
  str_trunc_notice();
}

// ---- slots ----------------------------------------------------------------------------

void blob_in(ZPVar *text, int n, ZPVar *out) { str2blob(text, n, out); }
void blob_out(ZPVar *v, int, ZPVar *out) { blob2str(v, -1, out); }
void clob_in(ZPVar *text, int n, ZPVar *out) { str2clob(text, n, out); }
void clob_out(ZPVar *v, int n, ZPVar *out) { clob2str(v, n, out); }

// Import: the field's bytes as they are, pointed at in the import buffer.
void blob_import(const char *text, int, int len, int, ZPVar *out) {
  if (len <= 0) {
    var_set_null(out);
    return;
  }
  var_set_blob(out, blob_new_borrowed(curr_mem(), text, static_cast<uint32_t>(len)));
}

// Import of a CLOB field: pointed at in the import buffer when the client and
// database character sets share one encoding; otherwise the text up to its
// first zero byte (within len) converted into an owned block (1449 for a
// character the database's set cannot hold).
void clob_import(const char *text, int, int len, int, ZPVar *out) {
  if (len <= 0) {
    var_set_null(out);
    return;
  }
  const CharSet *db = str_db_cset();
  const CharSet *cl = str_client_cset();
  if (cset_same_encoding(cl, db)) {
    var_set_blob(out, blob_new_borrowed(curr_mem(), text, static_cast<uint32_t>(len)));
    return;
  }
  const char *z = static_cast<const char *>(std::memchr(text, 0, static_cast<size_t>(len)));
  int src_len = z ? static_cast<int>(z - text) : len;
  if (src_len == 0) {
    var_set_blob(out, blob_new_owned(curr_mem(), nullptr, 0));
    return;
  }
  str_check_mapped(cl, db, text, static_cast<size_t>(src_len));
  int conv_len = 0;
  char *conv = strconv(curr_mem(), cl, db, text, src_len, &conv_len);
  var_set_blob(out, lobconv_adopt(conv, static_cast<uint32_t>(conv_len)));
}

// Literal text of a change-record value (4-byte host-order length, then the
// bytes): HEXTORAW('...') with two upper-case digits per byte.
void blob_modify(XString *out, const char **cursor, int) {
  int len = lobconv_record_len(cursor);
  size_t n = static_cast<size_t>(len);
  char *text = static_cast<char *>(mc_alloc(curr_mem(), 2 * n + 13));
  std::memcpy(text, "HEXTORAW('", 10);
  raw_to_hex(*cursor, len, text + 10, true);
  std::memcpy(text + 10 + 2 * n, "')", 3);
  *out += text;
  mc_free(text);
  *cursor += len;
}

// Literal text of a change-record CLOB: quoted, every quote doubled, not
// converted.
void clob_modify(XString *out, const char **cursor, int) {
  int len = lobconv_record_len(cursor);
  const char *p = *cursor;
  const char *end = p + len;
  *out += "'";
  const char *run = p;
  for (const char *q = p; q < end; ++q) {
    if (*q == '\'') {
      lobconv_append(out, run, static_cast<size_t>(q - run));
      *out += "''";
      run = q + 1;
    }
  }
  lobconv_append(out, run, static_cast<size_t>(end - run));
  *out += "'";
  *cursor = end;
}

void text_modify_to_db(XString *out, const char **cursor, const CharSet *from) {
  int32_t n;
  std::memcpy(&n, *cursor, sizeof n);
  *cursor += sizeof n;
  if (n < 0) n = 0;
  const char *p = *cursor;
  size_t quotes = 0;
  for (int32_t i = 0; i < n; i++)
    if (p[i] == '\'') quotes++;
  size_t esc_len = static_cast<size_t>(n) + quotes;
  char *esc = static_cast<char *>(mc_alloc(curr_mem(), esc_len + 1));
  size_t k = 0;
  for (int32_t i = 0; i < n; i++) {
    if (p[i] == '\'') esc[k++] = '\'';
    esc[k++] = p[i];
  }
  esc[k] = 0;
  const CharSet *db = str_db_cset();
  char *text = esc;
  if (k > 0 && !cset_same_encoding(db, from)) {
    int m = 0;
    text = strconv(curr_mem(), from, db, esc, static_cast<int>(k), &m);
  }
  *out += "'";
  *out += text;
  *out += "'";
  if (text != esc) mc_free(text);
  mc_free(esc);
  *cursor = p + n;
}

// Restore: the bytes pointed at in the restore buffer.
void blob_restore(const char *bytes, ZPVar *out, int len, const CharSet *) {
  uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
  var_set_blob(out, blob_new_borrowed(curr_mem(), bytes, n));
}

// Restore of a CLOB written in character set cs: converted into an owned block
// when cs is another encoding than the session's database character set,
// otherwise pointed at in the restore buffer.
void clob_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs) {
  uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
  const CharSet *db = str_db_cset();
  if (n == 0 || !cs || cset_same_encoding(cs, db)) {
    var_set_blob(out, blob_new_borrowed(curr_mem(), bytes, n));
    return;
  }
  int conv_len = 0;
  char *conv = strconv(curr_mem(), cs, db, bytes, len, &conv_len);
  var_set_blob(out, lobconv_adopt(conv, static_cast<uint32_t>(conv_len)));
}
