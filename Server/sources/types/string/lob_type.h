// The BLOB and CLOB type modules: descriptors, the client output in data and
// descriptor mode, and the SQL functions and operators on large values.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Blob;

void blob_output(ZPVar *v, SessionState *dbc);
void clob_output(ZPVar *v, SessionState *dbc);
// Writes a character large value; a descriptor that records no character set
// is taken to be in cs.
void char_lob_output(ZPVar *v, SessionState *dbc, const CharSet *cs);

// The conversions, import, literal text and restore of BLOB and CLOB (the
// casts str2blob, str2clob, bin2lob, lob2bin and clob2str: types/cast_funcs.h).
// The BLOB text form: two upper-case hexadecimal digits per byte.
void blob2str(ZPVar *v, int n, ZPVar *out);
void blob_in(ZPVar *text, int n, ZPVar *out);
void blob_out(ZPVar *v, int n, ZPVar *out);
void blob_import(const char *text, int length_word, int len, int mode, ZPVar *out);
void blob_modify(XString *out, const char **cursor, int len);
void blob_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);
void clob_in(ZPVar *text, int n, ZPVar *out);
void clob_out(ZPVar *v, int n, ZPVar *out);
void clob_import(const char *text, int length_word, int len, int mode, ZPVar *out);
void clob_modify(XString *out, const char **cursor, int len);
void clob_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);
// Literal text of a change-record value whose bytes are text in character set
// from (4-byte host-order length, then the bytes): in apostrophes, each
// apostrophe doubled, converted to the database character set; the cursor
// moves past the text. The document types (JSON, XML) use it.
void text_modify_to_db(XString *out, const char **cursor, const CharSet *from);
// The import and restore slots of BLOB[] and CLOB[], which need the array
// module's reader and layout: "not supported" until it is built.
void blob_import_arr(const char *text, int length_word, int len, int mode, ZPVar *out);
void clob_import_arr(const char *text, int length_word, int len, int mode, ZPVar *out);
void blob_restore_arr(const char *bytes, ZPVar *out, int len, const CharSet *cs);
void clob_restore_array(const char *bytes, ZPVar *out, int len, const CharSet *cs);

// Equality order of two large values: 1 when the lengths differ, else the
// byte-wise comparison (unsigned bytes) of their contents.
int lob_cmp(const Blob *a, const Blob *b);

void lob_length(SysFuncArgs *args, ZPVar *result);
void clob_len(SysFuncArgs *args, ZPVar *result);
void clob_blen(SysFuncArgs *args, ZPVar *result);
void lob_compare(SysFuncArgs *args, ZPVar *result);
void create_empty_lob(SysFuncArgs *args, ZPVar *result);
void to_blob(SysFuncArgs *args, ZPVar *result);
void blob_isnull(SysFuncArgs *args, ZPVar *result);
void lob_equ(SysFuncArgs *args, ZPVar *result);
void lob_ne(SysFuncArgs *args, ZPVar *result);
void clob_contain_str(SysFuncArgs *args, ZPVar *result);

// A stored object a client names by its descriptor (GET LOB) is read by
// the statement layer, which checks the right to read it there
// (sql/exec_getlob_lock.h).

struct RegContrib;
extern const RegContrib lob_reg_contrib;
