// The text of JSON values: the compact and the pretty form, string escaping
// and the depth limit.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "types/json/json_wrapper.h"

namespace {

bool append_comma(ZPStdString *buf, bool pretty) {
  if (pretty)
    buf->push_back(',');
  else
    buf->append(", ", 2);
  return false;
}

bool newline_and_indent(ZPStdString *buf, size_t level) {
  buf->push_back('\n');
  buf->append(2 * level, ' ');
  return false;
}

bool print_string(ZPStdString *buf, bool json_quoted, const char *s, size_t len) {
  if (json_quoted) return double_quote(s, len, buf);
  buf->append(s, len);
  return false;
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

// Contract: appends the text of dom at depth (the root is 0); a container
// whose depth + 1 passes the limit calls depth_handler and fails, a kind
// without a text raises 1309. Errors propagate to wrapper_to_string.
bool dom_to_string(const JsonDom *dom, ZPStdString *buf, bool json_quoted, bool pretty, size_t depth,
                   const JsonDepthHandler &depth_handler) {
  char num[32];
  switch (dom->json_type()) {
    case JSON_NULL:
      buf->append("null", 4);
      return false;
    case JSON_BOOLEAN:
      if (static_cast<const JsonBoolean *>(dom)->value())
        buf->append("true", 4);
      else
        buf->append("false", 5);
      return false;
    case JSON_INT: {
      auto r = std::to_chars(num, num + sizeof num, static_cast<const JsonInt *>(dom)->value());
      buf->append(num, static_cast<size_t>(r.ptr - num));
      return false;
    }
    case JSON_UINT: {
      auto r = std::to_chars(num, num + sizeof num, static_cast<const JsonUint *>(dom)->value());
      buf->append(num, static_cast<size_t>(r.ptr - num));
      return false;
    }
    case JSON_DOUBLE: {
      // The text of printf's "%.16g", without printf's cost.
      auto r = std::to_chars(num, num + sizeof num, static_cast<const JsonDouble *>(dom)->value(),
                             std::chars_format::general, 16);
      buf->append(num, static_cast<size_t>(r.ptr - num));
      return false;
    }
    case JSON_DECIMAL: {
      const auto *d = static_cast<const JsonDecimal *>(dom);
      char txt[DEC_STR_SIZE];
      int n = numeric2str(d->value(), d->length(), txt);
      buf->append(txt, static_cast<size_t>(n));
      return false;
    }
    case JSON_STRING: {
      const auto *s = static_cast<const JsonString *>(dom);
      return print_string(buf, json_quoted, s->data(), s->size());
    }
    case JSON_OBJECT: {
      if (depth + 1 > JSON_MAX_DEPTH) {
        depth_handler();
        return true;
      }
      const auto *o = static_cast<const JsonObject *>(dom);
      buf->push_back('{');
      bool first = true;
      for (const auto &m : *o) {
        if (!first) append_comma(buf, pretty);
        first = false;
        if (pretty) newline_and_indent(buf, depth + 1);
        if (double_quote(m.key.data(), m.key.size(), buf)) return true;
        buf->append(": ", 2);
        if (dom_to_string(m.value.get(), buf, true, pretty, depth + 1, depth_handler)) return true;
      }
      if (pretty && o->cardinality() != 0) newline_and_indent(buf, depth);
      buf->push_back('}');
      return false;
    }
    case JSON_ARRAY: {
      if (depth + 1 > JSON_MAX_DEPTH) {
        depth_handler();
        return true;
      }
      const auto *a = static_cast<const JsonArray *>(dom);
      buf->push_back('[');
      size_t n = a->size();
      for (size_t i = 0; i < n; i++) {
        if (pretty) newline_and_indent(buf, depth + 1);
        if (dom_to_string((*a)[i], buf, true, pretty, depth + 1, depth_handler)) return true;
        if (i + 1 < n)
          append_comma(buf, pretty);
        else if (pretty)
          newline_and_indent(buf, depth);
      }
      buf->push_back(']');
      return false;
    }
    default: {
      char txt[32];
      std::snprintf(txt, sizeof txt, "json type(%d)", dom->json_type());
      zp_raise(ZP_ERROR, ERR_UNEXPECTED_TYPE, static_cast<const char *>(txt));
    }
  }
}

}  // namespace

// Contract: appends s between double quotes, escaping the bytes below 0x20,
// the double quote and the backslash; every other byte is copied as it is
// (no UTF-8 check). True when memory ran out.
bool double_quote(const char *s, size_t len, ZPStdString *buf) {
  try {
    buf->reserve(buf->size() + len + 2);
    buf->push_back('"');
    const char *run = s, *e = s + len;
    for (const char *p = s; p < e; p++) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (!escape_table.esc[c]) continue;
      buf->append(run, static_cast<size_t>(p - run));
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
      buf->append(esc, n);
    }
    buf->append(run, static_cast<size_t>(e - run));
    buf->push_back('"');
  } catch (const ZPEx &) {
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
    return dom_to_string(w.dom(), buf, json_quoted, pretty, depth, depth_handler);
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
