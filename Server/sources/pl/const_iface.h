// What the constant compiler needs of the JSON, XML and array types, which
// are not built yet: the checked text of a JSON or XML literal and the
// stored bytes of an array literal.
#pragma once

#include "types/ttype.h"

struct Node;

// The serialised UTF-8 text of JSON literal text (session character set),
// its length in *out_len; raises when the text is not JSON.
const char *pl_json_const_text(const char *text, int len, int *out_len);
// The UTF-8 text of XML literal text, or null when it is not well-formed XML.
const char *pl_xml_const_text(const char *text, int len, int *out_len);
// The stored bytes of string literal lit cast to array type t, or null for a
// NULL value.
const char *pl_array_const_bytes(Node *lit, TType *t, int *out_len);
