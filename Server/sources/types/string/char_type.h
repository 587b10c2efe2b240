// The CHAR type module: the value stores, the type descriptor's operations
// and the CHAR-to-CHAR cast that fits a text to a declared length.
#pragma once

#include "types/ttype.h"

struct CharSet;

// The session's database character set (the thread's current one) and its
// client character set, as copied into the thread record for the request.
const CharSet *str_db_cset();
const CharSet *str_client_cset();
// True when two character sets share one encoding (handler table).
bool cset_same_encoding(const CharSet *a, const CharSet *b);

// Plain store: inline up to 8 bytes, else the owned buffer (len + 1, regrown
// to 2 len + 1) with one zero byte after the text.
void SetData(ZPVar *v, const void *bytes, int len);
// String store: inline when len + 2 <= 8, else the owned buffer (len + 3,
// regrown to 2 len + 5) with two zero bytes after the text.
void SetStr(ZPVar *v, const void *bytes, int len);
// Appends len bytes (nothing for len < 1) in the owned buffer, keeping 20
// spare bytes so that repeated appends grow it seldom.
void appendStr(ZPVar *v, const char *bytes, int len);

// Text to a declared length, as a cast notice: cut to n characters records
// notice 963 when str_trunc_warning is on, else raises 963.
void str_trunc_notice();

int str_cmp(const char *a, int a_len, const char *b, int b_len);
void str_output(ZPVar *v, SessionState *dbc);
void str_in(ZPVar *text, int n, ZPVar *out);
void str_out(ZPVar *text, int n, ZPVar *out);
void str_to_str(ZPVar *text, int n, ZPVar *out);
// Import of a loaded field, converted from the client's set to the database's
// (1449 for a character the database's set cannot hold).
void str_import(const char *text, int length_word, int len, int mode, ZPVar *out);
void str_modify(XString *out, const char **cursor, int len);
void str_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

// Writes a 4-byte big-endian length.
void send_len(SessionState *dbc, uint32_t len);
