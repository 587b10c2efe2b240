// The LOB package's handlers (see bldin_lob.h).
#include "pl/bldin_lob.h"

#include <algorithm>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"
#include "storage/lob_ops.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"

namespace {

// Empties the caller's buffer variable and answers FALSE.
void read_nothing(ZPVar *buf, ZPVar *r) {
  if (buf != nullptr) var_clear(buf);
  bldin_out_bool(r, false);
}

// Contract (LOB, amount, offset from 1, buffer reference): FALSE unless the
// LOB, amount and offset are given, the buffer is a reference and the LOB
// holds a descriptor; an amount of 0 or less, or nothing left at the
// offset, empties the buffer and answers FALSE. Otherwise the piece goes
// into the buffer variable and the answer is TRUE. CLOB offsets and amounts
// count characters of the session character set, for stored and in-memory
// CLOBs alike (a stored one is loaded first); BLOB ones count bytes.
void lob_read(SysFuncArgs *a, ZPVar *r, bool chars) {
  if (a->argc < 4 || bldin_null(a, 0) || bldin_null(a, 1) || bldin_null(a, 2)) return read_nothing(nullptr, r);
  ZPVar *ref = &a->args[3];
  if ((ref->flags & (0x04 | VAR_NOTNULL)) != (0x04 | VAR_NOTNULL) || ref->val.ptr == nullptr)
    return read_nothing(nullptr, r);
  ZPVar *buf = static_cast<ZPVar *>(ref->val.ptr);
  ZPVar *lob = bldin_arg(a, 0);
  Blob *b = var_blob(lob);
  if (b == nullptr) return read_nothing(nullptr, r);
  const int64_t amount = bldin_i4(a, 1);
  if (amount <= 0) return read_nothing(buf, r);
  int64_t off = static_cast<int64_t>(bldin_i4(a, 2)) - 1;
  if (off < 0) off = 0;
  if (!chars && blob_kind(b) == LOB_STORED) {
    // The room reserved is what the LOB holds from the offset, not what
    // the caller asks for.
    const int64_t id = b->ref.lob_id;
    const int64_t n = std::min<int64_t>(amount, static_cast<int64_t>(b->len) - off);
    if (n <= 0) return read_nothing(buf, r);
    uint8_t *out = bldin_out_reserve(buf, static_cast<uint32_t>(n));
    const int got = read_lob(id, static_cast<uint32_t>(off), reinterpret_cast<char *>(out), static_cast<int>(n));
    if (got <= 0) return read_nothing(buf, r);
    bldin_out_done(buf, out, static_cast<uint32_t>(got));
    bldin_out_bool(r, true);
    return;
  }
  const char *data = LobDPtr(lob);
  b = var_blob(lob);
  const int64_t total = (data != nullptr && b != nullptr) ? b->len : 0;
  int64_t n = amount;
  if (chars && total > 0) {
    const Thd *t = curr_thd();
    const CharSet *cs = t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci;
    if (cs->charset_ops != nullptr && cs->charset_ops->ismbchar != nullptr) {
      const char *e = data + total;
      off = static_cast<int64_t>(cs->charset_ops->charpos(cs, data, e, static_cast<size_t>(off)));
      n = off >= total ? 0
                       : static_cast<int64_t>(cs->charset_ops->charpos(cs, data + off, e, static_cast<size_t>(n)));
    }
  }
  n = std::min(n, total - off);
  if (n <= 0) return read_nothing(buf, r);
  bldin_out_bytes(buf, data + off, static_cast<uint32_t>(n));
  bldin_out_bool(r, true);
}

}  // namespace

void bldin_clob_getlength(SysFuncArgs *a, ZPVar *r) { clob_len(a, r); }

void bldin_blob_getlength(SysFuncArgs *a, ZPVar *r) {
  const Blob *b = bldin_null(a, 0) ? nullptr : var_blob(bldin_arg(a, 0));
  if (b == nullptr) {
    var_clear(r);
    return;
  }
  bldin_out_i4(r, static_cast<int32_t>(b->len));
}

void bldin_clob_read(SysFuncArgs *a, ZPVar *r) { lob_read(a, r, true); }
void bldin_blob_read(SysFuncArgs *a, ZPVar *r) { lob_read(a, r, false); }

void bldin_clob_unbuilt(SysFuncArgs *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
