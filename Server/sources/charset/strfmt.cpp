// The bounded formatter, integer printers and zero-terminated string helpers.
#include "charset/strfmt.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/memctx.h"

// Formats text and integers into caller buffers and copies, fills, searches and shifts raw
// strings. Integer printing funnels into put_number, which builds digits backwards in a scratch
// array and then copies them forward. zp_vsnprintf and zp_compute_vslen both read directives
// through parse_spec, so they must keep consuming the same arguments in the same order;
// tstr_format relies on this by sizing a block with one and filling it with the other. Copying
// helpers mostly return the end of what they wrote, so calls can be chained. The only shared state
// is the pair of replaceable allocation hooks.
const char _dig_vec_upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char _dig_vec_lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";

void *zp_str_malloc_default(size_t n) {
  void *p = std::malloc(n);
  if (!p) std::exit(1);
  return p;
}

void zp_str_free_default(void *p) { std::free(p); }

// Replace both hooks together, since a block must be released by the counterpart of the allocator
// that produced it.
void *(*zp_str_malloc)(size_t n) = zp_str_malloc_default;
void (*zp_str_free)(void *p) = zp_str_free_default;

// ---- printing integers ------------------------------------------------------

namespace {

// Digits of v in radix (2..36) written backwards into the end of tmp; returns
// the first digit.
char *put_digits(uint64_t v, char *tmp_end, unsigned radix, const char *digits) {
  char *p = tmp_end;
  // The body runs before the test so that zero still yields one digit.
  do {
    *--p = digits[v % radix];
    v /= radix;
  } while (v);
  return p;
}

// The digit count is unknown until the division ends, hence the detour through tmp. Radix 2 gives
// the longest text, 64 digits, which fits its 72 bytes. The sign goes straight to dst, so dst
// needs room for sign, digits and the zero byte.
char *put_number(uint64_t mag, bool negative, char *dst, unsigned radix, const char *digits) {
  char tmp[72];
  char *p = put_digits(mag, tmp + sizeof tmp, radix, digits);
  if (negative) *dst++ = '-';
  size_t len = (size_t)(tmp + sizeof tmp - p);
  std::memcpy(dst, p, len);
  dst[len] = 0;
  return dst + len;
}

// Magnitude and sign of v: the magnitude of LONG_MIN is taken without overflow.
inline uint64_t mag_of(long long v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

char *radix_to_str(long long value, char *dst, int radix, const char *digits) {
  if (radix < 0) {
    // Checking the range before the negation also keeps INT_MIN from being negated. On either null
    // return dst is left untouched.
    if (radix < -36 || radix > -2) return nullptr;
    return put_number(mag_of(value), value < 0, dst, (unsigned)-radix, digits);
  }
  if (radix < 2 || radix > 36) return nullptr;
  // A negative value is printed as its 64-bit two's complement pattern: -1 in radix 16 gives
  // sixteen F digits, while radix -16 gives "-1".
  return put_number((uint64_t)value, false, dst, (unsigned)radix, digits);
}

}  // namespace

char *int2str(long value, char *dst, int radix, int upper_case) {
  return radix_to_str(value, dst, radix, upper_case ? _dig_vec_upper : _dig_vec_lower);
}

char *int10_to_str(long value, char *dst, int radix) {
  // Only the sign of radix matters here; the digits are decimal whatever its size.
  if (radix < 0) return put_number(mag_of(value), value < 0, dst, 10, _dig_vec_upper);
  return put_number((uint64_t)value, false, dst, 10, _dig_vec_upper);
}

char *longlong2str(long long value, char *dst, int radix) {
  return radix_to_str(value, dst, radix, _dig_vec_upper);
}

char *longlong10_to_str(long long value, char *dst, int radix) {
  if (radix < 0) return put_number(mag_of(value), value < 0, dst, 10, _dig_vec_upper);
  return put_number((uint64_t)value, false, dst, 10, _dig_vec_upper);
}

char *llstr(long long value, char *dst) {
  longlong10_to_str(value, dst, -10);
  return dst;
}

char *ip_to_str(uint32_t address, char *dst) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    dst = put_number((address >> shift) & 0xFF, false, dst, 10, _dig_vec_upper);
    if (shift) *dst++ = '.';
  }
  return dst;
}

// ---- formatting -------------------------------------------------------------

namespace {

// The parsed prefix of one directive: flags, width, precision, "l".
struct FmtSpec {
  size_t width;
  size_t precision;  // SIZE_MAX when absent
  bool zero_pad;
  bool is_long;
};

// Reads decimal digits, saturating instead of overflowing.
const char *read_count(const char *f, size_t *out) {
  size_t v = 0;
  // Once v exceeds INT_MAX it stops growing, so it peaks at 21474836479, but the remaining digits
  // are still consumed and f ends on the first non-digit.
  for (; *f >= '0' && *f <= '9'; f++) v = v > (size_t)INT_MAX ? v : v * 10 + (size_t)(*f - '0');
  *out = v;
  return f;
}

// The list is passed by pointer so that the argument taken here is also consumed for the caller.
size_t star_count(va_list *ap) {
  int v = va_arg(*ap, int);
  return v < 0 ? (size_t)0 - (size_t)(unsigned)v : (size_t)v;
}

// Parses flags, width, precision and "l" after a "%"; returns the position of
// the conversion character (which may be the terminator).
const char *parse_spec(const char *f, FmtSpec *sp, va_list *ap) {
  sp->width = 0;
  sp->precision = SIZE_MAX;
  sp->zero_pad = false;
  sp->is_long = false;
  if (*f == '-') f++;  // no left alignment: accepted and ignored
  if (*f == '*') {
    sp->width = star_count(ap);
    f++;
  } else {
    // The zero is only noted, not skipped, because read_count can read it as a leading digit: "08"
    // gives zero padding and width 8.
    sp->zero_pad = (*f == '0');
    f = read_count(f, &sp->width);
  }
  if (*f == '.') {
    f++;
    if (*f == '*') {
      int v = va_arg(*ap, int);
      // A negative precision argument counts as no precision at all.
      sp->precision = v < 0 ? SIZE_MAX : (size_t)v;
      f++;
    } else {
      // A dot without digits gives precision 0, so "%.s" prints nothing.
      f = read_count(f, &sp->precision);
    }
  }
  if (*f == 'l') {
    sp->is_long = true;
    f++;
  }
  return f;
}

// The text of a number conversion into tmp; returns its length.
size_t number_text(char conv, const FmtSpec &sp, va_list *ap, char *tmp) {
  // With "l" the conversion character is not looked at, so this test must precede the switch. The
  // longest result is 20 characters plus the zero byte, well within the caller's 32.
  if (sp.is_long) return (size_t)(longlong10_to_str(va_arg(*ap, long long), tmp, -10) - tmp);
  switch (conv) {
    case 'd': return (size_t)(longlong10_to_str(va_arg(*ap, int), tmp, -10) - tmp);
    case 'u': return (size_t)(longlong10_to_str(va_arg(*ap, unsigned), tmp, 10) - tmp);
    default:  return (size_t)(put_number(va_arg(*ap, unsigned), false, tmp, 16, _dig_vec_lower) - tmp);
  }
}

}  // namespace

size_t zp_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) {
  if (size == 0) return 0;
  va_list ap;
  // Work on a copy: the caller's list stays usable, and &ap has the type parse_spec expects even
  // where a va_list parameter has decayed to a pointer.
  va_copy(ap, args);
  char *to = buf;
  char *const end = buf + size - 1;  // the terminator's byte
  for (const char *f = fmt; *f; f++) {
    if (*f != '%') {
      if (to == end) break;
      *to++ = *f;
      continue;
    }
    FmtSpec sp;
    f = parse_spec(f + 1, &sp, &ap);
    char conv = *f;
    size_t room = (size_t)(end - to);
    if (conv == 0) {  // a "%" ending the format
      if (room) *to++ = '%';
      // Leaving the loop matters here, as its f++ would step past the terminator.
      break;
    }
    if (sp.is_long || conv == 'd' || conv == 'u' || conv == 'x') {
      char tmp[32];
      size_t len = number_text(conv, sp, &ap, tmp);
      // A number is never cut: if it does not fit whole, formatting ends there. Strings are
      // shortened instead.
      if (len > room) break;
      // Clamping the field to room keeps padding plus digits inside the buffer: width 10, room 6
      // and a 3-digit number give 3 padding characters.
      size_t field = sp.width < room ? sp.width : room;
      if (field > len) {
        std::memset(to, sp.zero_pad ? '0' : ' ', field - len);
        to += field - len;
      }
      std::memcpy(to, tmp, len);
      to += len;
    } else if (conv == 's') {
      const char *s = va_arg(ap, const char *);
      if (!s) s = "(null)";
      size_t lim = sp.precision < room ? sp.precision : room;
      // The scan stops at the precision or the remaining room, so "%.3s" reads at most three bytes
      // and its argument may lack a terminator.
      size_t len = zp_strnlen(s, lim);
      std::memcpy(to, s, len);
      to += len;
    } else if (conv == 'c') {
      int c = va_arg(ap, int);
      if (!room) break;
      *to++ = (char)c;
    } else if (conv == 'p' || conv == 'q') {
      char tmp[32];
      size_t len;
      if (conv == 'p') {
        void *p = va_arg(ap, void *);
        len = (size_t)std::snprintf(tmp, sizeof tmp, "%p", p);
      } else {
        uint64_t v = va_arg(ap, uint64_t);
        len = (size_t)(ip_to_str((uint32_t)v, tmp) - tmp);
      }
      // Both conversions demand 16 free bytes even when their text is shorter; with less room the
      // output ends here.
      if (room < 16 || len > room) break;
      std::memcpy(to, tmp, len);
      to += len;
    } else {  // unknown conversion: "%" and the character is dropped
      if (!room) break;
      *to++ = '%';
    }
  }
  *to = 0;
  va_end(ap);
  return (size_t)(to - buf);
}

size_t zp_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t n = zp_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

size_t zp_compute_vslen(const char *fmt, va_list args) {
  va_list ap;
  va_copy(ap, args);
  size_t n = 0;
  for (const char *f = fmt; *f; f++) {
    if (*f != '%') {
      n++;
      continue;
    }
    // Each branch below must take an argument of the same size as zp_vsnprintf does, or later "%s"
    // pointers would be read from the wrong place.
    FmtSpec sp;
    f = parse_spec(f + 1, &sp, &ap);
    char conv = *f;
    if (conv == 0) {
      n++;
      break;
    }
    // Numbers may be padded to their width, so the width counts when it is
    // larger than the widest number.
    size_t num = sp.width > 32 ? sp.width : 32;
    if (sp.is_long) {
      (void)va_arg(ap, long long);
      n += num;
    } else if (conv == 'd' || conv == 'u' || conv == 'x') {
      (void)va_arg(ap, int);
      n += num;
    } else if (conv == 'c') {
      (void)va_arg(ap, int);
      n += 2;
    } else if (conv == 'p') {
      (void)va_arg(ap, void *);
      n += 32;
    } else if (conv == 'q') {
      (void)va_arg(ap, uint64_t);
      n += 16;
    } else if (conv == 's') {
      const char *s = va_arg(ap, const char *);
      // With a precision the argument need not be terminated within reach.
      if (!s)
        n += 6;
      else
        n += sp.precision == SIZE_MAX ? std::strlen(s) : zp_strnlen(s, sp.precision);
    } else {
      n++;
    }
  }
  va_end(ap);
  return n;
}

char *tstr_format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The estimate runs on its own copy of ap, so the same list can be formatted afterwards. The
  // extra bytes cover the terminator.
  size_t n = zp_compute_vslen(fmt, ap) + 2;
  char *blk = static_cast<char *>(mc_alloc(curr_mem(), n));
  if (!blk) {
    va_end(ap);
    raise_mem_err((int)(n > INT_MAX ? INT_MAX : n));
  }
  zp_vsnprintf(blk, n, fmt, ap);
  va_end(ap);
  return blk;
}

// ---- zero-terminated string helpers -----------------------------------------

char *strmov(char *dst, const char *src) {
  while ((*dst = *src++)) dst++;
  return dst;
}

// No zero byte is written when n runs out before the end of src; the returned pointer is then dst
// + n.
char *strnmov(char *dst, const char *src, size_t n) {
  for (; n; n--, dst++)
    if (!(*dst = *src++)) return dst;
  return dst;
}

char *strmake(char *dst, const char *src, size_t n) {
  for (; n; n--, dst++)
    if (!(*dst = *src++)) return dst;
  *dst = 0;
  return dst;
}

char *strxmov(char *dst, const char *src, ...) {
  va_list ap;
  va_start(ap, src);
  for (; src; src = va_arg(ap, const char *))
    while (*src) *dst++ = *src++;
  *dst = 0;
  va_end(ap);
  return dst;
}

char *strxnmov(char *dst, size_t n, const char *src, ...) {
  va_list ap;
  va_start(ap, src);
  char *const end = dst + n;
  for (; src; src = va_arg(ap, const char *)) {
    while (*src) {
      // The test runs only when another character is waiting, so a text that exactly fills n bytes
      // also ends up without a terminator.
      if (dst == end) {
        va_end(ap);
        return dst;  // n reached: not terminated
      }
      *dst++ = *src++;
    }
  }
  va_end(ap);
  if (dst != end) *dst = 0;
  return dst;
}

// A text already n characters or longer gets no fill and is cut at n.
char *strappend(char *buf, size_t n, char c) {
  char *const end = buf + n;
  char *p = buf + zp_strnlen(buf, n);
  while (p < end) *p++ = c;
  *end = 0;
  return end;
}

char *strfill(char *buf, size_t n, char c) {
  std::memset(buf, c, n);
  buf[n] = 0;
  return buf + n;
}

char *strend(const char *s) { return const_cast<char *>(s + std::strlen(s)); }

// When c does not occur the result points at the terminator, never null.
char *strcend(const char *s, char c) {
  while (*s && *s != c) s++;
  return const_cast<char *>(s);
}

char *strcont(const char *s, const char *set) {
  for (; *s; s++)
    if (std::strchr(set, *s)) return const_cast<char *>(s);
  return nullptr;
}

// If s is shorter than t, its zero byte differs from the next character of t, so the comparison
// stops before reading past s.
int is_prefix(const char *s, const char *t) {
  while (*t)
    if (*s++ != *t++) return 0;
  return 1;
}

// Positions count from 1 so that 0 can mean not found; an empty t also gives 0.
size_t strinstr(const char *s, const char *t) {
  if (!*t) return 0;
  const char *p = std::strstr(s, t);
  return p ? (size_t)(p - s) + 1 : 0;
}

size_t r_strinstr(const char *s, size_t n, const char *t) {
  size_t tlen = std::strlen(t);
  n = zp_strnlen(s, n);
  if (!tlen || tlen > n) return 0;
  // Goes from the last possible start down to 0, the decrement happening inside the test because
  // pos is unsigned. With n 5 and tlen 2 the starts tried are 3, 2, 1, 0.
  for (size_t pos = n - tlen + 1; pos-- > 0;)
    if (std::memcmp(s + pos, t, tlen) == 0) return pos + 1;
  return 0;
}

size_t zp_strnlen(const char *s, size_t n) {
  size_t i = 0;
  while (i < n && s[i]) i++;
  return i;
}

void bmove512(void *dst, const void *src, size_t n) {
  // 513 bytes round up to 2 blocks, so 1024 bytes are read and written.
  size_t blocks = (n + 511) / 512;
  std::memcpy(dst, src, blocks * 512);
}

// Both pointers lie one past the last byte. Copying downwards allows overlap when the destination
// is the higher area.
void bmove_upp(unsigned char *dst_end, const unsigned char *src_end, size_t n) {
  while (n--) *--dst_end = *--src_end;
}

unsigned char *bchange(unsigned char *buf, size_t old_n, const unsigned char *src, size_t new_n,
                       size_t total) {
  // The tail must move before the new bytes are written, or a longer replacement would overwrite
  // it. With old_n 3, new_n 5 and total 10, seven bytes move from offset 3 to 5 and the content
  // ends at 12, so buf needs that room. total must be at least old_n, and src must not overlap the
  // bytes being replaced or shifted.
  std::memmove(buf + new_n, buf + old_n, total - old_n);
  std::memcpy(buf, src, new_n);
  return buf;
}
