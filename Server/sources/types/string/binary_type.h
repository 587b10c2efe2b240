// The BINARY type module and the byte-to-text encodings (hexadecimal, Base64,
// escape form) with their SQL functions.
#pragma once

#include "types/ttype.h"

// Sizes a result cell for n bytes (inline up to 8, else the owned buffer of
// n + 1 bytes ending in a zero byte), marks it not NULL with length n and
// returns where the bytes go.
char *var_alloc_result(ZPVar *v, uint32_t n);
// Lowers the length of a cell sized by var_alloc_result to n (n at most the
// sized length); a value of up to 8 bytes moves inline.
void var_shrink_result(ZPVar *v, uint32_t n);

// HEXTORAW decoding of L characters into (L + 1) / 2 bytes, filled from the
// end; raises 93 on a character that is not a hexadecimal digit.
void hex_to_raw(const char *text, int len, char *out);
// Two digits per byte, upper case (RAWTOHEX) or lower case (HEX_ENCODE).
void raw_to_hex(const char *bytes, int len, char *out, bool upper);
// HEX_DECODE: blanks allowed between pairs; returns the bytes written.
int hex_decode(const char *src, int len, char *dst);
int escape_encode(const char *src, int len, char *dst);
int escape_encode_len(const char *src, int len);
int escape_decode(const char *src, int len, char *dst);
int escape_decode_len(const char *src, int len);

void binary_output(ZPVar *v, SessionState *dbc);
void bin_in(ZPVar *text, int n, ZPVar *out);
void bin_out(ZPVar *v, int n, ZPVar *out);
void binary_import(const char *data, int length_word, int len, int mode, ZPVar *out);
void binary_modify(XString *out, const char **cursor, int len);
void binary_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

void hex2raw(SysFuncArgs *args, ZPVar *result);
void raw2hex(SysFuncArgs *args, ZPVar *result);
void hex_encode_func(SysFuncArgs *args, ZPVar *result);
void hex_decode_func(SysFuncArgs *args, ZPVar *result);
void base64_encode_func(SysFuncArgs *args, ZPVar *result);
void base64_decode_func(SysFuncArgs *args, ZPVar *result);
void escape_encode_func(SysFuncArgs *args, ZPVar *result);
void escape_decode_func(SysFuncArgs *args, ZPVar *result);
void encode_func(SysFuncArgs *args, ZPVar *result);
void decode_func(SysFuncArgs *args, ZPVar *result);
void binary_md5_func(SysFuncArgs *args, ZPVar *result);
void binary_md5_func_old(SysFuncArgs *args, ZPVar *result);

struct RegContrib;
extern const RegContrib binary_reg_contrib;
