// The text forms of the thirteen INTERVAL types: one parser and one
// formatter per type, both driven by one table of field layouts.
//
// Parsers take a NUL-terminated text and the length word of the target type
// (its leading precision L and fractional-second precision F, see
// iv_type.h); they make one pass without allocating and raise 609 for a
// character left over or a field beyond its limit, 380 for a leading field of
// more than L digits (and, for most types, a digit left over).
//
// Formatters write the NUL-terminated text into a caller's buffer of at least
// IV_TEXT_CAP bytes and return its length. A negative value is "-" and the
// text of its magnitude.
#pragma once

#include <cstdint>

#include "types/interval/iv_type.h"

// Room for the text of any stored value (the longest in range has 24 bytes).
constexpr int IV_TEXT_CAP = 64;

// The generic entry points: kind k's parser and formatter.
int64_t iv_parse(IvKind k, const char *text, int32_t word);
int iv_format(IvKind k, int64_t value, char *buf);

int32_t str2tly(const char *text, int32_t word);
int32_t str2tlym(const char *text, int32_t word);
int32_t str2tlmon(const char *text, int32_t word);
int32_t str2tld(const char *text, int32_t word);
int32_t str2tldh(const char *text, int32_t word);
int32_t str2tlh(const char *text, int32_t word);
int32_t str2tldm(const char *text, int32_t word);
int32_t str2tlhm(const char *text, int32_t word);
int32_t str2tlmi(const char *text, int32_t word);
int64_t str2tlds(const char *text, int32_t word);
int64_t str2tlhs(const char *text, int32_t word);
int64_t str2tlms(const char *text, int32_t word);
int64_t str2tls(const char *text, int32_t word);

// The single-field types (YEAR, MONTH, DAY, HOUR, MINUTE) have no formatter
// of their own: their text is the decimal integer (iv_format).
int tlym2str(int32_t value, char *buf);
int tldh2str(int32_t value, char *buf);
int tldm2str(int32_t value, char *buf);
int tlhm2str(int32_t value, char *buf);
int tlds2str(int64_t value, char *buf);
int tlhs2str(int64_t value, char *buf);
int tlms2str(int64_t value, char *buf);
int tls2str(int64_t value, char *buf);
