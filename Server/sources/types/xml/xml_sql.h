// The XML type under SQL: the type module's slots, the casts, the value
// cell helpers and the built-in functions. A non-NULL XML value is a cell
// holding a large-value descriptor whose text is one well-formed UTF-8
// document: every route that makes a value from outside text checks it.
#pragma once

#include <cstddef>

#include "types/ttype.h"

struct CharSet;
struct SessionState;
struct XString;
struct XmlFault;

// ---- the type module (xml_type.cpp) ---------------------------------------------

TType *make_type_xml();
void xml_output(ZPVar *v, SessionState *dbc);
void xml_in(ZPVar *text, int n, ZPVar *out);
void xml_out(ZPVar *v, int n, ZPVar *out);
void xml_import(const char *text, int length_word, int len, int mode, ZPVar *out);
void xml_modify(XString *out, const char **cursor, int len);
void xml_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);
void xmltype(SysFuncArgs *args, ZPVar *result);

const CharSet *xml_utf8_cs();
// Makes out an XML value of the UTF-8 text (len bytes), which must be a
// well-formed document (1364 otherwise); the text is copied.
void xml_from_utf8(const char *text, size_t len, ZPVar *out);
// The whole text of a non-NULL XML (or CLOB) cell, not terminated:
// the cell's own bytes or a stored object loaded into tmp (freed by the
// caller with var_free); *len is its length.
const char *xml_cell_text(const ZPVar *cell, ZPVar *tmp, size_t *len);
// Text of len bytes from the session character set to UTF-8 (a new block of
// the current context when it converts, else text itself).
const char *xml_db_to_utf8(const char *text, size_t len, size_t *out_len);
// Makes result a CHAR value of UTF-8 text converted to the session set.
void xml_set_char_result(const char *utf8, size_t len, ZPVar *result);
// Raises the server error an adapter fault stands for (nothing for code 0).
void xml_raise_fault(const XmlFault &f);

// ---- query functions (xml_query.cpp) --------------------------------------------

void xml_exists(SysFuncArgs *args, ZPVar *result);
void xml_extract(SysFuncArgs *args, ZPVar *result);
void xml_extractvalue(SysFuncArgs *args, ZPVar *result);
void xml_query(SysFuncArgs *args, ZPVar *result);
void xml_table(SysFuncArgs *args, ZPVar *result);
void xml_sequence(SysFuncArgs *args, ZPVar *result);

// ---- constructors and XMLAGG (xml_cons.cpp) ---------------------------------------

void xml_element(SysFuncArgs *args, ZPVar *result);
void xml_attributes(SysFuncArgs *args, ZPVar *result);
void xml_forest(SysFuncArgs *args, ZPVar *result);
// The escaped text of a value used as element content (& < >) or as an
// attribute value (& < "): the handlers of the two internal escaping calls
// that analysis puts around constructor arguments that are not markup.
void xml_escape_content(SysFuncArgs *args, ZPVar *result);
void xml_escape_attr(SysFuncArgs *args, ZPVar *result);
// The text of an argument (a NUL-terminated copy in the current context),
// null for NULL.
char *xml_func_convert(ZPVar *value, TypeID type);
void xmlagg_ini(void *state);
void xml_agg(void *state, ZPVar *value);
void xmlagg_final(void *state);
void xmlagg_concat2var(void *state, ZPVar *value);
void xmlagg_merge(void *state, void *other);
void xmlagg_result(void *state, ZPVar *result);

// ---- XMLCAST (xml_cast.cpp) -------------------------------------------------------

// The text content of the XML value's document element converted to the
// target type (75 when CHAR has no conversion to it); NULL gives NULL.
void xmlcast_value(const ZPVar *xml, TypeID to, int modifier, ZPVar *out);
