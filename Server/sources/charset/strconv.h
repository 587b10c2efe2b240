// Conversion of text between two character-set records, the length helpers
// over a character set, and the time-zone text check and conversion.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;
struct MemCtx;
struct ZPVar;

// Converts src (src_len bytes; 0 or less: zero-terminated) from `from` to
// `to` into a new block of ctx. The result ends with two zero bytes that are
// not counted in *out_len (when out_len is not null). Characters that `to`
// cannot encode are dropped; bytes that do not decode are skipped.
char *strconv(MemCtx *ctx, const CharSet *from, const CharSet *to, const char *src, int src_len,
              int *out_len);
// The same into buf when it is not null and at least the result bound long,
// otherwise into a new block of the current context. When from and to are the
// same record and buf_size is not 0, the source itself is returned. A caller
// frees the result only when it is neither buf nor src.
char *strconv(const CharSet *from, const CharSet *to, const char *src, int src_len, char *buf,
              int buf_size, int *out_len);
// The same into a value cell (inline or its owned buffer), marked not NULL.
ZPVar *strconv(const CharSet *from, const CharSet *to, const char *src, int src_len, ZPVar *var);

// The buffer form under an unmangled name.
extern "C" char *strcov4c(const CharSet *from, const CharSet *to, const char *src, int src_len,
                          char *buf, int buf_size, int *out_len);

// The bytes a conversion of src_len bytes between two different records may
// need, with room for the terminating zero bytes.
size_t strconv_bound(const CharSet *from, const CharSet *to, size_t src_len);

// The code point of the first character of s (len bytes) that decodes in
// `from` but has no encoding in `to`; -1 when there is none. Bytes that do
// not decode are passed over: refusing them is the well-formedness check's.
int64_t str_first_unmapped(const CharSet *from, const CharSet *to, const char *s, size_t len);
// Raises 1449, naming the character and the set, when str_first_unmapped
// finds one: text entering a column's set must not lose characters on the
// way in, where a conversion would drop them silently.
void str_check_mapped(const CharSet *from, const CharSet *to, const char *s, size_t len);
// Raises 1449 for the code point wc, which `to` cannot hold.
[[noreturn]] void raise_char_unmapped(int64_t wc, const CharSet *to);

// Byte length of the longest well-formed prefix of s (len for single-byte sets).
int strwlen(const CharSet *cs, const char *s, int len);
// Whether all len bytes of s decode as characters of cs (the record's
// well_formed_len finds no bad or cut sequence; single-byte sets always
// do). Runs of ASCII bytes are skipped without a call where the record
// maps them to themselves, so a check of every client text stays cheap.
bool str_well_formed(const CharSet *cs, const char *s, size_t len);
// Byte length of the first n characters of s, at most len.
int strnlen(const CharSet *cs, const char *s, int len, int n);
// Copies n bytes (1 to 8) from the last down to the first; other n copy nothing.
void smemcpy(void *dst, const void *src, int n);

// 1 when text is "GMT", optional blanks, a sign, "hh:mm", optional blanks, with
// the offset between -12:59 and +14:59; 0 otherwise (also for null).
int check_timez(const char *text);
// The offset of a valid time-zone text in seconds east of Greenwich; raises
// error 155 for any other text.
int timez2sec(const char *text);
