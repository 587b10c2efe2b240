// The SQL literal text of one value of a built-in type, as the table dump
// writes it into INSERT statements: text that the parser, reading it back
// into a column of the value's type, turns into the same value. The text is
// UTF-8 whatever the session's character set.
#pragma once

#include <cstddef>

#include "types/ttype.h"

struct XString;

// Appends to out the literal of the non-NULL value v read as type (the
// caller writes NULL itself for a NULL cell). Numbers are bare digits,
// texts and times are quoted with quotes doubled and zero bytes dropped,
// BINARY is HEXTORAW('hex'), BLOB TO_BLOB('hex'), a GUID its 32 hex
// digits first byte first, non-finite floats
// 'nan', 'inf' and '-inf'. A type without a literal form of its own (BIT,
// VARBIT, JSON, XML, arrays, geometric and object types) is written as
// its output text quoted, which its input reads back. Returns false, with
// nothing appended, for a type that has neither (the caller raises).
bool bin2utf8str(XString &out, TypeID type, ZPVar *v);

// Appends the n bytes of text as a quoted literal: a single quote doubled,
// a zero byte dropped, every other byte as it is.
void sql_quote_append(XString &out, const char *text, size_t n);
