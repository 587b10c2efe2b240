// The JSON type under SQL: the value cell of a JSON value, the type module's
// slots, the conversions between SQL values and JSON, and the steps every
// JSON function shares (document argument, path argument, JSON result).
//
// A non-NULL JSON value is a cell holding a large-value descriptor (Blob)
// whose text is canonical compact UTF-8 JSON: every route that makes a value
// from outside text parses and prints it back, so readers may parse stored
// text without other checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/json/json_path.h"
#include "types/json/json_wrapper.h"
#include "types/ttype.h"

struct CharSet;
struct SessionState;
struct XString;

// ---- the type module (json_type.cpp) ----------------------------------------

TType *make_type_json();
void json_output(ZPVar *v, SessionState *dbc);
void json_in(ZPVar *text, int n, ZPVar *out);
void json_out(ZPVar *v, int n, ZPVar *out);
void json_import(const char *text, int length_word, int len, int mode, ZPVar *out);
void json_modify(XString *out, const char **cursor, int len);
void json_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

// The canonical UTF-8 text of len bytes of text in cs, in a new block of the
// current context; *len becomes its length. Raises 1302 and 1303.
char *is_valid_json_str(const char *text, int *len, const CharSet *cs);
// Makes cell a JSON value holding a copy of len (> 0) bytes of canonical text.
void json_str_to_json(const char *text, size_t len, ZPVar *cell);
// The text of a non-NULL JSON cell, in text form (not parsed yet).
JsonWrapper load_json_data(const ZPVar *cell);
// The bytes of a non-NULL JSON cell without a copy where the descriptor holds
// them; a stored object is loaded into tmp (freed by the caller).
void json_cell_text(const ZPVar *cell, const char **text, size_t *len, ZPVar *tmp);

// ---- lookups over stored text (json_scan.cpp) ----------------------------------

// A leg of a path answered over canonical text: a member by name, a cell
// counted from the start, or the wildcard of either.
struct JsonTextLeg {
  enum Kind { MEMBER, CELL, MEMBERS, CELLS } kind;
  const char *name;
  size_t len;
  uint64_t index;
};
// The text of one value found: [begin, end).
struct JsonSpan {
  const char *begin, *end;
};
// The spans found, the first few without a block of their own.
class JsonSpans {
 public:
  void push_back(JsonSpan s) {
    if (n_ < INLINE)
      inline_[n_] = s;
    else
      more_.push_back(s);
    n_++;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const JsonSpan &operator[](size_t i) const { return i < INLINE ? inline_[i] : more_[i - INLINE]; }

 private:
  enum { INLINE = 8 };
  JsonSpan inline_[INLINE];
  size_t n_ = 0;
  ZPStdVector<JsonSpan> more_;
};
// The legs of a path text of "$" followed by ".name" (ASCII identifiers),
// "[digits]", ".*" and "[*]" only, at most max: their number, or -1 for any
// other text (which the full path reader then takes).
int json_simple_path(const char *p, size_t n, JsonTextLeg *legs, int max);
// Appends to hits the spans of the values the legs reach in canonical text,
// in the order the tree seek with wrapping finds them (cell 0 of a value
// that is no array being the value): 0, or -1 when the text holds what the
// walk does not read (a key written with escapes) and the tree must answer.
int json_text_seek(const char *text, size_t len, const JsonTextLeg *legs, int n, JsonSpans *hits);
// Where the one value of member and cell legs (no wildcard) begins in
// canonical text, found as json_text_seek finds it: 1 with *value, 0 when
// there is none, -1 for other legs (when the walk comes to one) or text the
// walk does not read. A number or literal found runs to the text's end or
// to the first byte json_scalar_end takes.
int json_text_find(const char *text, size_t len, const JsonTextLeg *legs, int n, const char **value);
// True for the bytes that end a number or a literal in JSON text:
// separators, closing brackets and white space.
bool json_scalar_end(char c);
// The value of the member key (klen bytes holding no quote or backslash) of
// the object in canonical text: 1 with its span, 0 when there is none, -1
// when the text is no object or holds what the scan does not read.
int json_text_member(const char *text, size_t len, const char *key, size_t klen, JsonSpan *value);
// The same giving only where the member's value begins.
int json_text_member_at(const char *text, size_t len, const char *key, size_t klen, const char **value);
// The spans of the elements of the array whose text begins at text and
// ends before end, when they are all scalars: 0, or -1 for no array, a
// container element or text the walk does not read.
int json_text_scalar_elements(const char *text, const char *end, JsonSpans *elems);
// The legs of a simple path text (n -1: not simple), with their names in
// the copy of the text kept beside them (texts up to MAX_TEXT bytes; a
// longer one's names point into the text given).
struct SimplePath {
  enum { MAX_LEGS = 16, MAX_TEXT = 96 };
  char text[MAX_TEXT];
  size_t len = 0;
  int n = -1;
  bool many = false;
  JsonTextLeg legs[MAX_LEGS];
};
// The simple path of the text [p, p + len), the thread's last one kept and
// answered again while the same bytes come (valid until the thread's next
// call).
const SimplePath *simple_path_of(const char *p, size_t len);
// The same for a parsed path; -1 also for legs other than those above.
int json_text_lookup(const char *text, size_t len, const JsonSeekablePath &path, JsonSpans *hits);

// ---- shared steps -------------------------------------------------------------

// The UTF-8 character set of JSON text.
const CharSet *json_utf8_cs();
// The name of a type id, for messages.
const char *json_sql_type_name(TypeID id);

// The JSON result step: the compact print of w stored in result; an empty
// print gives NULL; a print that fails raises its error.
void json_set_result(const JsonWrapper &w, ZPVar *result);
void json_set_dom_result(const JsonDom *dom, ZPVar *result);
// UTF-8 text stored as a CHAR result in the session character set.
void json_set_char_result(const char *utf8, size_t len, ZPVar *result);
// Whether [p, p + n) lies within the by-pointer value of a cell that owns
// nothing (no buffer, no object): bytes of a row or a constant, which stay
// as long as the cell's source, so that a result may point at them.
bool json_lent_by(const ZPVar *cell, const char *p, size_t n);
// The CHAR result of UTF-8 text in a UTF-8 session that json_lent_by
// allows to point at: pointed at, not copied (up to six bytes inline).
void json_set_char_lent(const char *utf8, size_t len, ZPVar *result);
// Text of the session character set as UTF-8.
ZPStdString json_text_to_utf8(const char *text, size_t len);
// The compact print of w; a failed print raises its error.
ZPStdString json_print(const JsonWrapper &w, bool quoted);

// The document step: argument i as a tree-form wrapper (owned). A non-JSON
// argument is converted to JSON first when convert is set (75 when no
// conversion exists). The argument must not be NULL.
JsonWrapper json_doc_arg(SysFuncArgs *args, int i, bool convert);
// The path step: argument i (not NULL) parsed into path. A typed argument
// (typed: the call carries argument types) is converted to CHAR first (1304
// at position 1 when it cannot be). 1304 with the offset on a syntax error;
// 1306 when wildcards are forbidden and the path can match many.
void json_path_arg(SysFuncArgs *args, int i, bool forbid_wildcards, JsonPath *path);
// Argument i converted to CHAR in a cell the caller frees; false when no
// conversion exists.
bool json_char_arg(SysFuncArgs *args, int i, ZPVar *out);
// The type id of argument i (CHAR when the call carries no types).
TypeID json_arg_type(const SysFuncArgs *args, int i);

// ---- conversions (json_conv.cpp) --------------------------------------------

// One JSON node for an SQL value of type id: NULL gives a JSON null, JSON
// text stays text, other types as the conversion table says (75 when a type
// cannot become CHAR).
JsonWrapper get_json_wrapper(TypeID id, ZPVar *cell);
// CHAR or CLOB text (or a composite) as a stored JSON value; NULL gives NULL.
void convert_to_json(TypeID id, ZPVar *src, ZPVar *result);
void udt_to_json(ZPVar *src, int len, ZPVar *result);
