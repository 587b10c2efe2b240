// The BOOLEAN type module: a one-byte truth value (1 TRUE, 0 FALSE; other
// bytes can enter through BINARY and restore and are kept as they are).
#pragma once

#include <cstdint>

#include "types/ttype.h"

// Writes a BOOLEAN result: length 1, the byte b, the rest of the value word
// zero, not NULL, held inline.
inline void bool_set(ZPVar *r, uint8_t b) {
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  r->len = 1;
  r->val.i8 = 0;
  r->val.bytes[0] = static_cast<char>(b);
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}

int bool_cmp(const char *a, int alen, const char *b, int blen);
void bool_output(ZPVar *v, SessionState *dbc);
void bool_in(ZPVar *text, int n, ZPVar *out);
void bool_out(ZPVar *v, int n, ZPVar *out);
void bool_import(const char *text, int length_word, int len, int mode, ZPVar *out);
void bool_modify(XString *out, const char **cursor, int len);
void bool_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

// SQL operators and functions.
void bool_equ_bool(SysFuncArgs *a, ZPVar *r);
void bool_ne_bool(SysFuncArgs *a, ZPVar *r);
void bool_isnull(SysFuncArgs *a, ZPVar *r);
void bool_is_true(SysFuncArgs *a, ZPVar *r);
void bool_is_false(SysFuncArgs *a, ZPVar *r);
void num_to_boolean(SysFuncArgs *a, ZPVar *r);
void str_to_boolean(SysFuncArgs *a, ZPVar *r);
void bool2str(SysFuncArgs *a, ZPVar *r);

struct RegContrib;
extern const RegContrib bool_reg_contrib;
