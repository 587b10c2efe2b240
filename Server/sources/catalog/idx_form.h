// Forming an index from CREATE INDEX: the index kind from the statement's
// index type, and the key entries checked one by one (columns, function
// keys, key length, duplicate columns, the single key of R-tree and
// full-text indexes with the full-text settings).
#pragma once

#include "catalog/index.h"

struct IndexElem;
struct MemCtx;
struct Node;
struct TType;

// Fills index_type, table and the key entries of index (its ids, name, mem,
// key_num and flags set by the caller) from the CREATE INDEX statement
// stmt; R-tree and full-text indexes also get key_num 1 and full-text
// indexes their settings. Raises at the first fault, leaving the partly
// filled index to the caller.
void form_index(Table *table, Index *index, Node *stmt);
// The key entry of a function element analysed over the table's columns;
// every node and value it keeps is taken from ctx.
IdxField parse_func_idx_elem(MemCtx *ctx, Table *table, IndexElem *elem);
// The result type of a function element, analysed in the current memory
// context.
TType *get_func_idx_type(Table *table, IndexElem *elem);
