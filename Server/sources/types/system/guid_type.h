// The GUID type module: 16-byte identifiers, their text forms, order,
// casts and generators.
#pragma once

#include <cstdint>

#include "types/ttype.h"

// Order: bytes 0-7 as a little-endian unsigned 64-bit number, then bytes
// 8-15 likewise (byte 7 is the most significant byte). Index trees order
// GUID keys by this.
int guid_cmp(const char *a, int alen, const char *b, int blen);
void guid_output(ZPVar *v, SessionState *dbc);
void guid_import(const char *text, int modifier, int len, int mode, ZPVar *out);
void guid_modify(XString *out, const char **cursor, int len);
void guid_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

// Writes the upper-case hexadecimal text of the 16 bytes (32 digits, or 36
// characters grouped 8-4-4-4-12 when dashed); returns its length.
int guid_text(const unsigned char *guid, char *out, bool dashed);
// Parses len characters of text into 16 bytes: '-' is skipped wherever it
// stands, every other character must be a hexadecimal digit, and there must
// be exactly 32 digits (71 otherwise).
void guid_parse(const char *text, int len, unsigned char out[16]);
// Fills out with a random version-4 identifier (one getrandom call; 1409
// when the random source fails).
void create_guid_v4(unsigned char out[16]);

void guid_e_cmp(SysFuncArgs *a, ZPVar *r);
void guid_ne_cmp(SysFuncArgs *a, ZPVar *r);
void guid_upper(SysFuncArgs *a, ZPVar *r);
void guid_lower(SysFuncArgs *a, ZPVar *r);
void get_sys_guid(SysFuncArgs *a, ZPVar *r);
void get_uuid_v4(SysFuncArgs *a, ZPVar *r);
void get_sys_uuid(SysFuncArgs *a, ZPVar *r);

TType *make_type_guid();
