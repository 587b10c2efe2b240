// The BLOB and CLOB type modules: descriptors and client output.
#include "types/string/lob_type.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/type_table.h"

namespace {

// Sends BLOB and CLOB values to the client and builds the type records that carry these output
// routines along with the other conversion slots. Each value goes out as a length followed by
// exactly that many bytes. The session's lob_ret selects the form: when it is non-zero, a stored
// object is sent as a short descriptor text and other values get a leading letter; otherwise the
// bare contents are sent. CLOB text is also converted to the session character set when that
// differs.
constexpr uint32_t LOB_PIECE = 65536;

// The descriptor text of a stored object: letter, Base64 of the 8 id bytes
// in memory order, a blank and the length in decimal.
void send_stored_desc(SessionState *dbc, const Blob *b, char letter) {
  char text[48];
  text[0] = letter;
  base64_encode(&b->ref.lob_id, 8, text + 1);
  // Eight bytes encode to 12 Base64 characters at positions 1 to 12, the last being the padding
  // sign. That position can carry the character-set id without losing any of the object id.
  if (letter == 'C' && b->cs_id > 0) text[12] = static_cast<char>(b->cs_id);
  // For length 500 this appends a blank and three digits, so n is 4 and 17 bytes are sent; the
  // final zero is not.
  int n = std::snprintf(text + 13, sizeof text - 13, " %u", b->len);
  send_len(dbc, static_cast<uint32_t>(13 + n));
  dbc_send(dbc, text, 13 + n);
}

void send_stored_data(SessionState *dbc, const Blob *b) {
  uint32_t want = b->len;
  if (want == 0) {
    send_len(dbc, 0);
    return;
  }
  LobCtl ctl{};
  open_lob(&ctl, b->ref.lob_id, 0);
  // A stored object that has shrunk since the descriptor was made is sent as
  // it is now: the length sent is what can be read.
  if (ctl.len < want) want = ctl.len;
  send_len(dbc, want);
  if (!want) return;
  // Bounds the buffer: 100000 bytes are sent as 65536 and then 34464.
  uint32_t piece = want < LOB_PIECE ? want : LOB_PIECE;
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), piece));
  uint32_t sent = 0;
  while (sent < want) {
    uint32_t n = want - sent < piece ? want - sent : piece;
    int64_t got = read_lob(&ctl, sent, buf, n);
    if (got < static_cast<int64_t>(n)) {
      // The object shrank while it was read: fill up to the length announced.
      if (got < 0) got = 0;
      std::memset(buf + got, 0, n - static_cast<uint32_t>(got));
    }
    dbc_send(dbc, buf, static_cast<int>(n));
    sent += n;
  }
  mc_free(buf);
}

}  // namespace

void blob_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  const Blob *b = var_blob(v);
  bool desc_mode = dbc->lob_ret != 0;
  if (!b) {
    if (desc_mode) {
      // The two bytes are the letter and the zero that ends the literal.
      send_len(dbc, 2);
      dbc_send(dbc, "b", 2);
    } else {
      send_len(dbc, 1);
      dbc_send(dbc, "", 1);
    }
    return;
  }
  uint32_t kind = blob_kind(b);
  if (kind == LOB_STORED) {
    if (desc_mode)
      send_stored_desc(dbc, b, 'B');
    else
      send_stored_data(dbc, b);
    return;
  }
  const char *p = blob_bytes(b);
  // Client-held and unknown kinds have no bytes to reach here, so only a zero length is sent.
  if (kind != LOB_INLINE && kind != LOB_BORROWED && kind != LOB_OWNED) {
    send_len(dbc, 0);
    return;
  }
  uint32_t len = p ? b->len : 0;
  if (desc_mode) {
    // The letter counts towards the length: 5 bytes of data are announced as 6.
    send_len(dbc, len + 1);
    dbc_send(dbc, "b", 1);
  } else {
    send_len(dbc, len);
  }
  if (len) dbc_send(dbc, p, static_cast<int>(len));
}

// The character set is a parameter: cs is what the bytes are taken to be in when the descriptor
// records no usable id.
void char_lob_output(ZPVar *v, SessionState *dbc, const CharSet *cs) {
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  const Blob *b = var_blob(v);
  bool desc_mode = dbc->lob_ret != 0;
  if (!b || b->len == 0) {
    if (desc_mode) {
      send_len(dbc, 2);
      dbc_send(dbc, "c", 2);
    } else {
      send_len(dbc, 1);
      dbc_send(dbc, "", 1);
    }
    return;
  }
  uint32_t kind = blob_kind(b);
  if (kind == LOB_STORED && desc_mode) {
    send_stored_desc(dbc, b, 'C');
    return;
  }
  const char *p = nullptr;
  int len = 0;
  // Holds the text of a stored object until it has been sent; the paths that never fill it can
  // still call var_free.
  ZPVar loaded{};
  if (kind == LOB_STORED) {
    load_lob_data(b, &loaded);
    p = var_is_null(&loaded) ? nullptr : var_data(&loaded);
    len = static_cast<int>(loaded.len);
  } else if (kind == LOB_INLINE || kind == LOB_BORROWED || kind == LOB_OWNED) {
    p = blob_bytes(b);
    len = p ? static_cast<int>(b->len) : 0;
  } else {
    send_len(dbc, 0);
    return;
  }
  if (!p) {
    send_len(dbc, 0);
    var_free(&loaded);
    return;
  }
  const CharSet *from = b->cs_id > 0 && charset_by_id(b->cs_id) ? charset_by_id(b->cs_id) : cs;
  // Without a session character set the two are the same and the bytes go out unconverted.
  const CharSet *to = dbc->sess_cset ? dbc->sess_cset : from;
  char *conv = nullptr;
  if (from != to && len > 0) {
    // Updates len to the converted size, so the length may be sent only after this.
    conv = strconv(curr_mem(), from, to, p, len, &len);
    p = conv;
  }
  if (desc_mode) {
    send_len(dbc, static_cast<uint32_t>(len) + 1);
    dbc_send(dbc, "c", 1);
  } else {
    send_len(dbc, static_cast<uint32_t>(len));
  }
  if (len) dbc_send(dbc, p, len);
  // conv is tested rather than p, because p may point at the descriptor's own bytes or into
  // loaded.
  if (conv) mc_free(conv);
  var_free(&loaded);
}

void clob_output(ZPVar *v, SessionState *dbc) { char_lob_output(v, dbc, str_db_cset()); }

namespace {

// Allocated from the catalog context and zeroed, so slots the callers do not set stay null. The
// fixed size of 16 is that of a descriptor, not of the value.
TType *make_lob_type(const char *name, int32_t id) {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, name);
  t->type_id = id;
  t->fixed_size = 16;
  t->is_large = 1;
  return t;
}

}  // namespace

TType *make_type_blob() {
  TType *t = make_lob_type("BLOB", TID_BLOB);
  t->output = blob_output;
  t->in = blob_in;
  t->out = blob_out;
  t->import = blob_import;
  t->modify = blob_modify;
  t->restore = blob_restore;
  return t;
}

TType *make_type_clob() {
  TType *t = make_lob_type("CLOB", TID_CLOB);
  t->output = clob_output;
  t->in = clob_in;
  t->out = clob_out;
  t->import = clob_import;
  t->modify = clob_modify;
  t->restore = clob_restore;
  return t;
}
