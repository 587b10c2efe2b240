// A compact one-line dump of raw expression and query trees, for comparing
// parse results with expected texts in the grammar tests.
#pragma once

#include <string>

#include "parser/gram_nodes.h"

std::string dump_node(const void *n);
std::string dump_list(const List *l);
// A text, or "<null>".
std::string str_or(const char *s);
// A list of name strings as "[a,b]" (a null element shows as '-').
std::string dump_names(const List *l);

// Dumps of further node kinds live in files of their statement families,
// each registering its tags from a static initialiser:
//   static const bool reg = gram_dump_register(T_InsertStmt, dump_insert);
using GramDumpFn = std::string (*)(const void *);
bool gram_dump_register(int tag, GramDumpFn fn);
