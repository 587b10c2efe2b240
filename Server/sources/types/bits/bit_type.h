// The BIT and VARBIT type modules: compare, client output, import, literal
// text, restore, the text helpers shared with the casts, and the casts'
// helpers for fitting a value to a bit length.
#pragma once

#include <cstdint>

#include "types/bits/bit_value.h"
#include "types/ttype.h"

int bit_cmp(const char *a, int alen, const char *b, int blen);
void bit_output(ZPVar *v, SessionState *dbc);
void bit_in(ZPVar *text, int n, ZPVar *out);
void bit_out(ZPVar *v, int n, ZPVar *out);
void bit_import(const char *text, int modifier, int len, int mode, ZPVar *out);
void bit_modify(XString *out, const char **cursor, int len);
void bit_restore(const char *src, ZPVar *out, int len, const CharSet *cs);

// Writes the "0"/"1" text of the value at v (count field first): n
// characters, first bit first. No terminator.
void bit_write_text(const char *v, char *out);
// Raises 1368 unless every one of the len characters is "0" or "1".
void bit_check_text(const char *text, uint64_t len);
// Sizes out for an n-bit value with all bits clear and returns the value's
// bytes (count field first).
char *bit_alloc_value(ZPVar *out, uint64_t n);
// Writes the n-bit value holding the first min(m, n) bits of the m-bit data
// src, followed by zero bits when n > m, into dst (n-bit data, zeroed).
void bit_fit_data(const unsigned char *src, uint64_t m, unsigned char *dst, uint64_t n);
