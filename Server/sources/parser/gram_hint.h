// Nodes of the two small languages the server feeds through the parser on
// its own: optimizer hint items (from hint comments) and full-text search
// patterns.
#pragma once

#include <cstdint>

#include "parser/nodes.h"

// One optimizer hint (no location words).
struct AssistantStmt {
  NodeTag tag;
  int32_t hint;     // HINT_* code
  List *tables;     // table names of FULL, INDEX, NOINDEX, INDEX_JOIN, USE_HASH
  List *indexes;    // index name of INDEX and NOINDEX
};

enum {
  HINT_ALL_ROWS = 1,
  HINT_FIRST_ROWS = 2,
  HINT_CHOOSE = 3,
  HINT_RULE = 4,
  HINT_RESULT_CACHE = 5,
  HINT_FULL = 6,
  HINT_INDEX = 7,
  HINT_NOINDEX = 8,
  HINT_INDEX_JOIN = 9,
  HINT_INDEX_ASC = 10,
  HINT_INDEX_DESC = 11,
  HINT_INDEX_FSS = 12,
  HINT_USE_HASH = 13,
  HINT_CACHE = 14,
  HINT_NOCACHE = 15,
  HINT_PARALLEL = 16,
  HINT_APPEND = 17,
  HINT_NOAPPEND = 18,
  HINT_ORDERD = 19,
};

// One node of a full-text search pattern (no location words). op is '&'
// (AND; also written ','), '|' (OR), '^' (AND NOT; also written '-'), '['
// (a term written in brackets) or 't' (a plain term); for '[' and 't' left
// is the term's text (char *) and right is null.
struct TextPattern {
  NodeTag tag;
  uint8_t op;
  void *left;
  Node *right;
};

AssistantStmt *make_hint(int code, List *tables, List *indexes);
TextPattern *make_text_op(char op, Node *left, Node *right);
TextPattern *make_text_item(char op, char *text);
// The decimal text of an integer term, in the current memory context.
char *text_item_int(int v);
