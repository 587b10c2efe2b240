// The text of JSON values: the compact and the pretty form, string escaping
// and the depth limit.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "types/json/json_wrapper.h"

namespace {

// The powers of ten a double holds exactly.
constexpr double pow10_exact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^n for -15 <= n <= 22, near enough for a bound.
inline double pow10_any(int n) { return n >= 0 ? pow10_exact[n] : 1.0 / pow10_exact[-n]; }

// The printer's output, staged in a block of its own and appended to the
// caller's buffer a block at a time, so that the many small pieces of a text
// are plain stores and the buffer grows a few times, geometrically. flush
// must be called before the buffer is read; on a failure the staged text is
// flushed as well, so the buffer keeps what was printed before it.
class PrintSink {
 public:
  static constexpr size_t STAGE = 4096;
  explicit PrintSink(ZPStdString *buf) : buf_(buf), p_(stage_) {}
  PrintSink(const PrintSink &) = delete;
  PrintSink &operator=(const PrintSink &) = delete;

  void put(char c) {
    if (__builtin_expect(p_ == stage_ + STAGE, 0)) flush();
    *p_++ = c;
  }
  void put(const char *s, size_t n) {
    if (__builtin_expect(n > static_cast<size_t>(stage_ + STAGE - p_), 0)) {
      flush();
      if (n > STAGE) {
        buf_->append(s, n);
        return;
      }
    }
    std::memcpy(p_, s, n);
    p_ += n;
  }
  // Room for n bytes (at most STAGE) at the returned address; done(end)
  // keeps what was written up to end.
  char *room(size_t n) {
    if (__builtin_expect(n > static_cast<size_t>(stage_ + STAGE - p_), 0)) flush();
    return p_;
  }
  void done(char *end) { p_ = end; }
  void fill(char c, size_t n) {
    while (n > 0) {
      char *r = room(std::min(n, STAGE));
      size_t k = std::min<size_t>(n, static_cast<size_t>(stage_ + STAGE - r));
      std::memset(r, c, k);
      p_ = r + k;
      n -= k;
    }
  }
  void flush() {
    size_t n = static_cast<size_t>(p_ - stage_);
    p_ = stage_;
    if (n) buf_->append(stage_, n);
  }
  ZPStdString *buf() { return buf_; }

 private:
  ZPStdString *buf_;
  char *p_;
  char stage_[STAGE];
};

void append_comma(PrintSink &out, bool pretty) {
  if (pretty)
    out.put(',');
  else
    out.put(", ", 2);
}

void newline_and_indent(PrintSink &out, size_t level) {
  out.put('\n');
  out.fill(' ', 2 * level);
}

// The bytes that end a run of plain bytes in a string literal.
struct EscapeTable {
  bool esc[256];
  constexpr EscapeTable() : esc() {
    for (int i = 0; i < 0x20; i++) esc[i] = true;
    esc['"'] = esc['\\'] = true;
  }
};
constexpr EscapeTable escape_table;

void quote_into(PrintSink &out, const char *s, size_t len) {
  out.put('"');
  const char *run = s, *e = s + len;
  for (const char *p = s; p < e; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!escape_table.esc[c]) continue;
    out.put(run, static_cast<size_t>(p - run));
    run = p + 1;
    char esc[7] = {'\\', 0};
    size_t n = 2;
    switch (c) {
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = hex[c >> 4];
        esc[5] = hex[c & 15];
        n = 6;
      }
    }
    out.put(esc, n);
  }
  out.put(run, static_cast<size_t>(e - run));
  out.put('"');
}

// Lays out the k significant digits d of a value of decimal exponent x
// (d[0] at 10^x) as "%.16g" does once its 16 digits are rounded and its
// trailing zeros dropped: plain digits for -4 <= x < 16, else one digit, a
// point and the rest, and an exponent of at least two digits.
char *lay_out_16g(char *out, bool neg, const char *d, int k, int x) {
  if (neg) *out++ = '-';
  if (x < -4 || x >= 16) {
    *out++ = d[0];
    if (k > 1) {
      *out++ = '.';
      std::memcpy(out, d + 1, static_cast<size_t>(k - 1));
      out += k - 1;
    }
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    int ax = x < 0 ? -x : x;
    if (ax >= 100) *out++ = static_cast<char>('0' + ax / 100);
    *out++ = static_cast<char>('0' + ax / 10 % 10);
    *out++ = static_cast<char>('0' + ax % 10);
    return out;
  }
  if (x < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > x; i--) *out++ = '0';
    std::memcpy(out, d, static_cast<size_t>(k));
    return out + k;
  }
  int whole = x + 1;
  if (k <= whole) {
    std::memcpy(out, d, static_cast<size_t>(k));
    out += k;
    for (int i = k; i < whole; i++) *out++ = '0';
    return out;
  }
  std::memcpy(out, d, static_cast<size_t>(whole));
  out += whole;
  *out++ = '.';
  std::memcpy(out, d + whole, static_cast<size_t>(k - whole));
  return out + (k - whole);
}

template <class T>
void put_number(PrintSink &out, T v) {
  char *r = out.room(32);
  out.done(std::to_chars(r, r + 32, v).ptr);
}

// Contract: appends the text of dom at depth (the root is 0); a container
// whose depth + 1 passes the limit calls depth_handler and fails, a kind
// without a text raises 1309. Errors propagate to wrapper_to_string.
bool dom_to_string(const JsonDom *dom, PrintSink &out, bool json_quoted, bool pretty, size_t depth,
                   const JsonDepthHandler &depth_handler) {
  switch (dom->json_type()) {
    case JSON_NULL:
      out.put("null", 4);
      return false;
    case JSON_BOOLEAN:
      if (static_cast<const JsonBoolean *>(dom)->value())
        out.put("true", 4);
      else
        out.put("false", 5);
      return false;
    case JSON_INT:
      put_number(out, static_cast<const JsonInt *>(dom)->value());
      return false;
    case JSON_UINT:
      put_number(out, static_cast<const JsonUint *>(dom)->value());
      return false;
    case JSON_DOUBLE: {
      char *r = out.room(32);
      out.done(json_double_text(r, static_cast<const JsonDouble *>(dom)->value()));
      return false;
    }
    case JSON_DECIMAL: {
      const auto *d = static_cast<const JsonDecimal *>(dom);
      char txt[DEC_STR_SIZE];
      int n = numeric2str(d->value(), d->length(), txt);
      out.put(txt, static_cast<size_t>(n));
      return false;
    }
    case JSON_STRING: {
      const auto *s = static_cast<const JsonString *>(dom);
      if (json_quoted)
        quote_into(out, s->data(), s->size());
      else
        out.put(s->data(), s->size());
      return false;
    }
    case JSON_OBJECT: {
      if (depth + 1 > JSON_MAX_DEPTH) {
        depth_handler();
        return true;
      }
      const auto *o = static_cast<const JsonObject *>(dom);
      out.put('{');
      bool first = true;
      for (const auto &m : *o) {
        if (!first) append_comma(out, pretty);
        first = false;
        if (pretty) newline_and_indent(out, depth + 1);
        quote_into(out, m.key.data(), m.key.size());
        out.put(": ", 2);
        if (dom_to_string(m.value.get(), out, true, pretty, depth + 1, depth_handler)) return true;
      }
      if (pretty && o->cardinality() != 0) newline_and_indent(out, depth);
      out.put('}');
      return false;
    }
    case JSON_ARRAY: {
      if (depth + 1 > JSON_MAX_DEPTH) {
        depth_handler();
        return true;
      }
      const auto *a = static_cast<const JsonArray *>(dom);
      out.put('[');
      size_t n = a->size();
      for (size_t i = 0; i < n; i++) {
        if (pretty) newline_and_indent(out, depth + 1);
        if (dom_to_string((*a)[i], out, true, pretty, depth + 1, depth_handler)) return true;
        if (i + 1 < n)
          append_comma(out, pretty);
        else if (pretty)
          newline_and_indent(out, depth);
      }
      out.put(']');
      return false;
    }
    default: {
      char txt[32];
      std::snprintf(txt, sizeof txt, "json type(%d)", dom->json_type());
      zp_raise(ZP_ERROR, ERR_UNEXPECTED_TYPE, static_cast<const char *>(txt));
    }
  }
}

// Flushes what was printed before a failure; memory running out here too
// leaves the buffer as it is.
void flush_after_failure(PrintSink &out) {
  try {
    out.flush();
  } catch (const ZPEx &) {
  }
}

}  // namespace

// Contract: the text of printf's "%.16g" of v. A value that is a short
// decimal t / 10^j (t an integer of at most 16 digits below 2^53, j at most
// 15), as most numbers of JSON texts are, is that decimal in "%g"'s layout
// when it lies closer to v than half a step of 16 digits at v's decade
// (the decimal's own, but for a power of ten that v lies just below):
// v rounded to 16 digits is then t / 10^j padded with zeros, which "%g"
// drops. The distance is v * 10^j - t, made exactly by one fused
// multiply-add, and compared with a margin. Any other value (and 0, which
// keeps its sign, infinities and NaN) takes the C++ library's 16-digit
// conversion.
char *json_double_text(char *out, double v) {
  double a = std::fabs(v);
  if (a >= 1e-5 && a < 1e15) {
    for (int j = 0; j <= 15; j++) {
      // The integer nearest a * 10^j (or one next to it): whichever it is,
      // the exact distance below decides.
      double y = a * pow10_exact[j];
      if (y >= 9007199254740992.0) break;
      double t = static_cast<double>(static_cast<int64_t>(y + 0.5));
      double r = std::fma(a, pow10_exact[j], -t);
      if (t == 0 || std::fabs(r) > 1e-3) continue;
      // The decimal's digits and exponent; v's decade is the decimal's, as
      // the decimal is within a 16-digit half step of v.
      char dig[24];
      char *de = std::to_chars(dig, dig + sizeof dig, static_cast<uint64_t>(t)).ptr;
      int k = static_cast<int>(de - dig);
      int x = k - 1 - j;
      if (k > 16 || x < -5 || x > 15) break;
      // Half a step of 16 digits at 10^x, in units of 10^-j: 0.5 * 10^(x-15+j).
      int sh = x - 15 + j;
      if (sh < -15 || std::fabs(r) >= 0.49 * pow10_any(sh)) break;
      while (k > 1 && dig[k - 1] == '0') k--;
      // A power of ten with v just below it is in the decade below, where
      // the step is ten times finer.
      if (k == 1 && dig[0] == '1' && r < 0) break;
      return lay_out_16g(out, v < 0, dig, k, x);
    }
  }
  return std::to_chars(out, out + 32, v, std::chars_format::general, 16).ptr;
}

// Contract: appends s between double quotes, escaping the bytes below 0x20,
// the double quote and the backslash; every other byte is copied as it is
// (no UTF-8 check). True when memory ran out.
bool double_quote(const char *s, size_t len, ZPStdString *buf) {
  PrintSink out(buf);
  try {
    buf->reserve(buf->size() + len + 2);
    quote_into(out, s, len);
    out.flush();
  } catch (const ZPEx &) {
    flush_after_failure(out);
    return true;
  }
  return false;
}

// Contract: appends the text of w at depth. Any error raised inside (the
// depth handler's, 1309, a text-form wrapper's 1308, the memory error) is
// caught and answered with true; it stays recorded in the thread's error
// slot for the caller to raise.
bool wrapper_to_string(const JsonWrapper &w, ZPStdString *buf, bool json_quoted, bool pretty,
                       size_t depth, const JsonDepthHandler &depth_handler) {
  try {
    int kind = w.type();
    if (kind == JSON_ERROR) {
      char txt[32];
      std::snprintf(txt, sizeof txt, "json type(%d)", kind);
      zp_raise(ZP_ERROR, ERR_UNEXPECTED_TYPE, static_cast<const char *>(txt));
    }
    // The compact text of a whole parsed document is about as long as the
    // text it was read from: the buffer is sized for it once, instead of
    // growing by doubling (each step a new block, a copy and fresh pages).
    if (!pretty && depth == 0) {
      size_t est = json_doc_print_size(w.dom());
      if (est > PrintSink::STAGE) buf->reserve(buf->size() + est);
    }
    PrintSink out(buf);
    try {
      bool failed = dom_to_string(w.dom(), out, json_quoted, pretty, depth, depth_handler);
      out.flush();
      return failed;
    } catch (const ZPEx &) {
      flush_after_failure(out);
      throw;
    }
  } catch (const ZPEx &) {
    return true;
  }
}

bool JsonWrapper::to_string(ZPStdString *buf, bool json_quoted, const JsonDepthHandler &depth_handler) const {
  return wrapper_to_string(*this, buf, json_quoted, false, 0, depth_handler);
}

bool JsonWrapper::to_pretty_string(ZPStdString *buf, const JsonDepthHandler &depth_handler) const {
  return wrapper_to_string(*this, buf, true, true, 0, depth_handler);
}
