// The '.' inside a quoted identifier: the lexer stores it as the byte
// NAME_DOT (so that a stored name list such as schema.table, read back
// without the lexer, is split only at its real dots). Catalog rows, stored
// texts and indexes keep that byte; whatever a user sees shows the '.', and
// a single name a user gives as a value is turned back into the stored form
// before it is looked up.
#pragma once

#include <cstddef>
#include <string>

struct MemCtx;

inline constexpr char NAME_DOT = '\x01';

// Whether the n bytes at s hold a stored dot.
bool name_has_dot(const char *s, size_t n);
// In place: every stored dot of the n bytes at s becomes '.'.
void cata_name_to_user(char *s, size_t n);
// A name (NUL-terminated) as a user sees it: name itself when it holds no
// stored dot, else a copy in ctx with the dots shown. Null stays null.
const char *cata_name_shown(MemCtx *ctx, const char *name);
// The same as a standard string.
std::string cata_name_shown(const char *name, size_t n);
// In place: a stored clause text (key lists, conditions, defaults) as users
// see it: every stored dot inside a double-quoted name becomes '.'; string
// literals and everything outside quotes stay as stored.
void cata_text_to_user(char *s, size_t n);
// In place: every '.' of the n bytes at s becomes the stored dot. For one
// name given as a value (never a dotted list: its dots separate names).
void cata_name_from_user(char *s, size_t n);
