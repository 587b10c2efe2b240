// Services of the array module (types/array/) used by the array type
// descriptors of the scalar type modules.
#pragma once

#include <cstdint>

#include "types/ttype.h"

// How the array text reader builds the elements of one array type.
struct ArrayInMeta {
  TType *elem_type;
  int32_t elem_size;
  char delimiter;
  TypeConvFn reader;  // converts one element's text: fn(text, length word, result)
};

// Reads the text of the CHAR cell `src` as an array value into `result`.
void array_inout(ZPVar *src, const ArrayInMeta *meta, ZPVar *result);
// The compare, client-output and SQL-literal operations shared by every array
// type descriptor.
int array_compare(const char *a, int alen, const char *b, int blen);
void array_output(ZPVar *v, SessionState *session);
void modify_array(XString *out, const char **cursor, int len);
