// Character-set conversion and text encodings of CHAR values: CONVERT,
// TO_CHAR of CHAR and CLOB, HEX, UNHEX, CHR, CONV with the digit writer
// decimal_to_nbase, and INET_ATON. Texts are in the session's character set.
#include "types/string/char_encode.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/numeric/int_type.h"
#include "types/string/char_search.h"
#include "types/string/char_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"

namespace {

using str_text::any_null;

// A block of n bytes: the caller's stack buffer when it is large enough,
// else one from the current memory context that the destructor frees.
struct Scratch {
  char *p;
  char *heap = nullptr;
  template <size_t N>
  Scratch(char (&stack)[N], size_t n) : p(stack) {
    if (n > N) p = heap = static_cast<char *>(mc_alloc(curr_mem(), n));
  }
  ~Scratch() { mc_free(heap); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
};

// Contract: the character set a CONVERT name argument names. Exactly
// "DEFAULT" (ASCII case ignored) is the session's set; any other name must be
// known to check_charset, else 860 is raised with the name.
const CharSet *named_cset(const ZPVar *v) {
  const char *s = var_data(v);
  const uint32_t n = v->len;
  if (n == 7) {
    static const char kDefault[] = "DEFAULT";
    bool eq = true;
    for (uint32_t i = 0; i < 7 && eq; ++i) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      eq = c == kDefault[i];
    }
    if (eq) return str_db_cset();
  }
  char small[128];
  Scratch name(small, n + 1);
  std::memcpy(name.p, s, n);
  name.p[n] = 0;
  const CharSet *cs = check_charset(name.p) ? load_charset(name.p) : nullptr;
  if (!cs) zp_raise(ZP_ERROR, ERR_CHARSET_UNKNOWN, static_cast<const char *>(name.p));
  return cs;
}

// Converts the text through each set of chain in turn and finally back to
// the session's set, and stores the last text in r. The intermediate texts
// are freed as soon as the next one is made.
void convert_chain(const ZPVar *text, const CharSet *const *chain, int n, ZPVar *r) {
  const CharSet *session = str_db_cset();
  const char *cur = var_data(text);
  int len = static_cast<int>(text->len);
  const CharSet *from = session;
  char *owned = nullptr;
  for (int i = 0; i <= n; ++i) {
    const CharSet *to = i < n ? chain[i] : session;
    if (from == to) continue;
    if (len == 0) break;  // a length of 0 would read up to a zero byte
    int out_len = 0;
    char *next = strconv(curr_mem(), from, to, cur, len, &out_len);
    mc_free(owned);
    owned = next;
    cur = next;
    len = out_len;
    from = to;
  }
  SetData(r, cur, len);
  mc_free(owned);
}

}  // namespace

// ---- CONVERT and TO_CHAR --------------------------------------------------------------------

void char_convert01(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 2, r)) return;
  if (a->args[0].len == 0 || a->args[1].len == 0) return var_set_null(r);
  const CharSet *t = named_cset(&a->args[1]);
  convert_chain(&a->args[0], &t, 1, r);
}

void char_convert02(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  if (a->args[0].len == 0 || a->args[1].len == 0 || a->args[2].len == 0) return var_set_null(r);
  const CharSet *chain[2] = {named_cset(&a->args[1]), named_cset(&a->args[2])};
  convert_chain(&a->args[0], chain, 2, r);
}

void str_to_nstr(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  var_copy(r, &a->args[0]);
}

// Contract: NULL unless the argument holds a stored, in-line, borrowed or
// owned LOB descriptor; the LOB's bytes, converted from the character set
// recorded in the descriptor to the session's set when one is recorded and
// differs from it.
void clob_to_nstr(SysFuncArgs *a, ZPVar *r) {
  const Blob *b = var_blob(&a->args[0]);
  const uint32_t kind = b ? blob_kind(b) : 0;
  if (kind != LOB_STORED && kind != LOB_INLINE && kind != LOB_BORROWED && kind != LOB_OWNED)
    return var_set_null(r);
  load_lob_data(b, r);
  if (var_is_null(r) || b->cs_id == 0) return;
  const CharSet *session = str_db_cset();
  const CharSet *from = charset_by_id(b->cs_id);
  if (!from || static_cast<int32_t>(b->cs_id) == charset_id_of(session) || r->len == 0) return;
  int out_len = 0;
  char *t = strconv(curr_mem(), from, session, var_data(r), static_cast<int>(r->len), &out_len);
  SetData(r, t, out_len);
  mc_free(t);
}

// ---- HEX and UNHEX ------------------------------------------------------------------------------

void vc2hex(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  static const char kDigits[] = "0123456789ABCDEF";
  const ZPVar *s = &a->args[0];
  const size_t n = s->len;
  // A value's length is a 32-bit int: a longer result is refused.
  if (2 * n > 0x7FFFFFFF) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
  char small[256];
  Scratch out(small, 2 * n);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(var_data(s));
  for (size_t i = 0; i < n; ++i) {
    out.p[2 * i] = kDigits[p[i] >> 4];
    out.p[2 * i + 1] = kDigits[p[i] & 15];
  }
  SetData(r, out.p, static_cast<int>(2 * n));
}

namespace {

// Each byte's value as the high half (digit x 16) and as the low half of a
// byte; 256 marks a byte that is not a hexadecimal digit.
struct HexTabs {
  uint16_t hi[256], lo[256];
  constexpr HexTabs() : hi(), lo() {
    for (int c = 0; c < 256; ++c) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      hi[c] = static_cast<uint16_t>(d < 0 ? 256 : d * 16);
      lo[c] = static_cast<uint16_t>(d < 0 ? 256 : d);
    }
  }
};
constexpr HexTabs kHex;

}  // namespace

void hex2char(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const ZPVar *s = &a->args[0];
  const size_t n = s->len;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(var_data(s));
  // Zeroed: the compiler cannot see that only the bytes written are read.
  char small[256] = {};
  Scratch out(small, (n + 1) / 2);
  size_t i = 0, k = 0;
  unsigned bad = 0;
  if (n & 1) {
    bad |= kHex.lo[p[0]];
    out.p[k++] = static_cast<char>(kHex.lo[p[0]]);
    i = 1;
  }
  for (; i < n; i += 2) {
    unsigned v = kHex.hi[p[i]] | kHex.lo[p[i + 1]];
    bad |= v;
    out.p[k++] = static_cast<char>(v);
  }
  // Every valid half is below 256, so bit 8 is set only by an invalid byte.
  if (bad & 256) return var_set_null(r);
  SetData(r, out.p, static_cast<int>(k));
}

// ---- CHR --------------------------------------------------------------------------------------

void int_to_char(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const int64_t v = ix_get(&a->args[0], 8);
  if (v < 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  char t[8];
  int n = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(v >> shift);
    if (n || c || shift == 0) t[n++] = c;
  }
  if (n > 1) {
    const CharSet *cs = str_db_cset();
    if (cs->charset_ops->numchars(cs, t, t + n) != 1) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
  SetData(r, t, n);
}

// ---- CONV -------------------------------------------------------------------------------------

int decimal_to_nbase(char *out, long long value, signed char base) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned long long u = static_cast<unsigned long long>(value);
  unsigned b = static_cast<unsigned>(base);
  int n = 0;
  if (base < 0) {
    b = static_cast<unsigned>(-base);
    if (value < 0) {
      out[n++] = '-';
      u = 0ULL - u;
    }
  }
  char t[64];
  int k = 0;
  do {
    t[k++] = kDigits[u % b];
    u /= b;
  } while (u);
  while (k) out[n++] = t[--k];
  return n;
}

void nbase_to_nbase(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 3, r)) return;
  const ZPVar *s = &a->args[0];
  const int from = static_cast<signed char>(ix_get(&a->args[1], 1));
  const int to = static_cast<signed char>(ix_get(&a->args[2], 1));
  auto bad_base = [](int b) { return (b >= -1 && b <= 1) || b > 36 || b < -36; };
  if (s->len == 0 || bad_base(from) || bad_base(to)) return var_set_null(r);
  const CharSet *cs = str_db_cset();
  char *end = nullptr;
  int err = 0;
  long long v;
  if (from < 0)
    v = cs->charset_ops->strntoll(cs, var_data(s), s->len, -from, &end, &err);
  else
    v = static_cast<long long>(
        cs->charset_ops->strntoull(cs, var_data(s), s->len, from, &end, &err));
  if (err) v = 0;
  char t[65];
  SetData(r, t, decimal_to_nbase(t, v, static_cast<signed char>(to)));
}

// ---- INET_ATON --------------------------------------------------------------------------------

// Contract: the parts between dots, each made of its bytes as decimal digits
// (byte - '0', unchecked), combined as a base-256 number, the first part
// highest. A space gives NULL; a fourth dot, or a part that leaves 0 to 255
// (checked as each byte is added, so no part can overflow), raises 71.
void inet4_aton(SysFuncArgs *a, ZPVar *r) {
  if (any_null(a, 1, r)) return;
  const ZPVar *s = &a->args[0];
  if (s->len == 0) return var_set_null(r);
  const char *p = var_data(s), *e = p + s->len;
  int64_t result = 0, part = 0;
  int dots = 0;
  for (; p < e && *p; ++p) {
    const char c = *p;
    if (c == ' ') return var_set_null(r);
    if (c == '.') {
      if (++dots > 3) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      result = result * 256 + part;
      part = 0;
      continue;
    }
    part = part * 10 + (static_cast<unsigned char>(c) - '0');
    if (part > 255 || part < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
  ix_set_int(r, result * 256 + part, 8);
}
