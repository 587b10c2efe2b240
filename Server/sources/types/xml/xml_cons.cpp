// The constructors XMLELEMENT, XMLATTRIBUTES and XMLFOREST, which build
// markup as CHAR text, the escaping of the values they take, and XMLAGG,
// which joins such texts over the rows of a group.
//
// Values are escaped before they reach the constructors: analysis puts an
// escaping call (xml_escape_content, xml_escape_attr) around every argument
// that is not markup already (an XML value, or a call of XMLELEMENT,
// XMLFOREST, XMLAGG, XMLQUERY or EXTRACT), so data never turns into
// elements. The constructors themselves copy their texts as they come.
//
// XMLAGG keeps its state in one 32-byte value cell: NULL until a value
// arrives, then the joined text in the cell's own buffer. A partial state
// travels as 16 + L bytes: bytes 0-3 the text length L (host order), byte 4
// 0x08 when the state is not NULL but its text empty, bytes 5-15 zero, then
// the text; L = 0 with flags 0 is a NULL state.
#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "types/xml/xml_sql.h"
#include "types/zpvar.h"

namespace {

constexpr uint32_t kPartialHead = 16;
constexpr uint8_t kPartialEmpty = 0x08;

char *dup_n(const char *p, size_t n) {
  char *r = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  if (n) std::memcpy(r, p, n);
  r[n] = 0;
  return r;
}

// Appends the text of argument i to out, as xml_func_convert gives it up to
// its first NUL; nothing for NULL. A CHAR argument is read in place.
void append_arg(SysFuncArgs *args, int i, std::string *out) {
  ZPVar *v = &args->args[i];
  if (var_is_null(v)) return;
  if (args->types[i] == TID_CHAR) {
    const char *p = var_data(v);
    out->append(p, strnlen(p, v->len));
    return;
  }
  char *t = xml_func_convert(v, args->types[i]);
  if (t == nullptr) return;
  out->append(t);
  mc_free(t);
}

void set_text(ZPVar *result, const std::string &s) { SetStr(result, s.data(), static_cast<int>(s.size())); }

// Contract: the argument's text (up to its first NUL) with & < > escaped in
// content, & < " in an attribute; NULL for NULL. A text with nothing to
// escape is set as it is.
void escape_into(SysFuncArgs *args, ZPVar *result, bool attr) {
  ZPVar *v = &args->args[0];
  if (var_is_null(v)) {
    var_set_null(result);
    return;
  }
  std::string conv;
  const char *t;
  size_t n;
  if (args->types[0] == TID_CHAR) {
    t = var_data(v);
    n = strnlen(t, v->len);
  } else {
    append_arg(args, 0, &conv);
    t = conv.data();
    n = conv.size();
  }
  const char *specials = attr ? "&<\"" : "&<>";
  size_t k = 0;
  while (k < n && std::strchr(specials, t[k]) == nullptr) k++;
  if (k == n) {
    SetStr(result, t, static_cast<int>(n));
    return;
  }
  std::string r(t, k);
  for (; k < n; k++) {
    switch (t[k]) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>':
        if (attr) r += '>';
        else r += "&gt;";
        break;
      case '"':
        if (attr) r += "&quot;";
        else r += '"';
        break;
      default: r += t[k];
    }
  }
  set_text(result, r);
}

// Grows the state's buffer to hold at least need bytes and a NUL.
void state_reserve(ZPVar *s, uint32_t need, uint32_t first_cap, uint32_t later_cap) {
  if (s->buf != nullptr && s->cap >= need + 1) return;
  if (s->buf == nullptr) {
    s->buf = static_cast<char *>(mc_alloc(curr_mem(), first_cap));
    s->cap = first_cap;
  } else {
    s->buf = static_cast<char *>(mc_realloc(mc_owner(s->buf), s->buf, later_cap));
    s->cap = later_cap;
  }
}

void state_append(ZPVar *s, const char *p, size_t n) {
  if (var_is_null(s)) {
    uint32_t len = static_cast<uint32_t>(n);
    uint32_t cap = (len > 32 ? len : 32) + 1;
    state_reserve(s, len, cap, cap);
    if (n) std::memcpy(s->buf, p, n);
    s->buf[n] = 0;
    s->len = len;
  } else {
    uint32_t len = s->len + static_cast<uint32_t>(n);
    if (s->cap < len + 21) state_reserve(s, len + 20, len + 21, 2 * len + 41);
    if (n) std::memcpy(s->buf + s->len, p, n);
    s->buf[len] = 0;
    s->len = len;
  }
  s->val.ptr = s->buf;
  s->flags = VAR_NOTNULL | VAR_BYPTR;
}

}  // namespace

// Contract: a CHAR value's own text; any other type through its cast to
// CHAR (an XML value through the XML-to-CHAR cast); null for NULL.
char *xml_func_convert(ZPVar *value, TypeID type) {
  if (var_is_null(value)) return nullptr;
  if (type == TID_CHAR) return dup_n(var_data(value), value->len);
  ZPVar src{}, out{};
  var_copy(&src, value);
  char *r = nullptr;
  try {
    if (!convert_data(&src, type, &out, TID_CHAR, -1))
      zp_raise(ZP_ERROR, ERR_TYPE_CONVER, get_type(type) ? get_type(type)->name : "UNKNOWN", "CHAR");
    if (!var_is_null(&out)) r = dup_n(var_data(&out), out.len);
  } catch (...) {
    var_free(&src);
    var_free(&out);
    throw;
  }
  var_free(&src);
  var_free(&out);
  return r;
}

void xml_escape_content(SysFuncArgs *args, ZPVar *result) { escape_into(args, result, false); }
void xml_escape_attr(SysFuncArgs *args, ZPVar *result) { escape_into(args, result, true); }

// Contract: "<" name [attribute text] ">" contents "</" name ">"; a NULL
// content adds nothing; never NULL.
void xml_element(SysFuncArgs *args, ZPVar *result) {
  std::string r = "<";
  if (args->argc > 0) append_arg(args, 0, &r);
  const size_t name_len = r.size() - 1;
  if (args->argc > 1) append_arg(args, 1, &r);
  r += '>';
  for (int i = 2; i < args->argc; i++) append_arg(args, i, &r);
  r += "</";
  r.append(r, 1, name_len);
  r += '>';
  set_text(result, r);
}

// Contract: for each (name, value) pair ' name="value"' (empty for NULL).
void xml_attributes(SysFuncArgs *args, ZPVar *result) {
  std::string r;
  for (int i = 0; i + 1 < args->argc; i += 2) {
    r += ' ';
    append_arg(args, i, &r);
    r += "=\"";
    append_arg(args, i + 1, &r);
    r += '"';
  }
  set_text(result, r);
}

// Contract: for each (name, value) pair "<name>value</name>".
void xml_forest(SysFuncArgs *args, ZPVar *result) {
  std::string r;
  for (int i = 0; i + 1 < args->argc; i += 2) {
    r += '<';
    const size_t name_at = r.size();
    append_arg(args, i, &r);
    const size_t name_len = r.size() - name_at;
    r += '>';
    append_arg(args, i + 1, &r);
    r += "</";
    r.append(r, name_at, name_len);
    r += '>';
  }
  set_text(result, r);
}

// ---- XMLAGG ------------------------------------------------------------------------

void xmlagg_ini(void *state) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (s->buf != nullptr) mc_free(s->buf);
  std::memset(s, 0, sizeof(ZPVar));
}

// Contract: a NULL value leaves notice 964 and the state as it was; other
// values are joined in arrival order with no separator.
void xml_agg(void *state, ZPVar *value) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(value)) {
    set_error(1, ERR_AGGR_NULL_SKIP);
    return;
  }
  state_append(s, var_data(value), value->len);
}

void xmlagg_final(void *) {}

void xmlagg_concat2var(void *state, ZPVar *value) {
  ZPVar *s = static_cast<ZPVar *>(state);
  const bool null_state = var_is_null(s);
  const uint32_t n = null_state ? 0 : s->len;
  char *tmp = static_cast<char *>(mc_alloc0(curr_mem(), kPartialHead + n));
  std::memcpy(tmp, &n, 4);
  if (!null_state && n == 0) tmp[4] = static_cast<char>(kPartialEmpty);
  if (n) std::memcpy(tmp + kPartialHead, s->buf, n);
  var_set_bytes(value, tmp, kPartialHead + n);
  mc_free(tmp);
}

// Contract: a NULL partial changes nothing; otherwise its text is appended
// (a NULL state takes it), and the state is not NULL.
void xmlagg_merge(void *state, void *other) {
  if (other == nullptr) return;
  const char *h = static_cast<const char *>(other);
  uint32_t n;
  std::memcpy(&n, h, 4);
  if (n == 0 && !(static_cast<uint8_t>(h[4]) & kPartialEmpty)) return;
  state_append(static_cast<ZPVar *>(state), h + kPartialHead, n);
}

// Contract: NULL for a NULL state; otherwise a copy of the joined text.
void xmlagg_result(void *state, ZPVar *result) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(s)) {
    var_set_null(result);
    return;
  }
  SetStr(result, s->buf, static_cast<int>(s->len));
}
