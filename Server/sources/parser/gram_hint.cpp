// Builders of the hint and text-pattern nodes.
#include "parser/gram_hint.h"

#include <cstdio>
#include <cstring>

#include "frame/memctx.h"

// Builds tagged nodes for optimizer hints and for text patterns, whose trees have operators as
// inner nodes and terms as leaves.
AssistantStmt *make_hint(int code, List *tables, List *indexes) {
  AssistantStmt *h = new_node<AssistantStmt>(T_AssistantStmt);
  h->hint = code;
  h->tables = tables;
  h->indexes = indexes;
  return h;
}

TextPattern *make_text_op(char op, Node *left, Node *right) {
  TextPattern *p = new_node<TextPattern>(T_TextPattern);
  p->op = static_cast<uint8_t>(op);
  p->left = left;
  p->right = right;
  return p;
}

// left holds a char * here but a node in make_text_op, so op must be checked before following it.
TextPattern *make_text_item(char op, char *text) {
  TextPattern *p = new_node<TextPattern>(T_TextPattern);
  p->op = static_cast<uint8_t>(op);
  p->left = text;
  return p;
}

// The longest int, -2147483648, needs 12 bytes with its NUL, so buf suffices.
char *text_item_int(int v) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  char *s = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  std::memcpy(s, buf, static_cast<size_t>(n) + 1);
  return s;
}
