// Printing trees as SQL text: raw grammar trees, analysed expressions and
// type names, written so that the text parses back to the same tree.
#pragma once

struct Node;
struct XString;
struct ZPVar;
struct ExprConst;

// Appends the SQL text of node (nothing for null) to text.
void node2str(Node *node, XString &text);
// The SQL text of node as one block of the current memory context, followed
// by two NUL bytes.
char *strof(Node *node);
// The double-quoted form of a name into buf (3 * strlen(name) + 3 bytes):
// a quote doubles, a dot closes one quoted part and opens the next.
char *std_name(const char *name, char *buf);
// The text of a type definition (nothing for a null name).
void append_type_define(XString &text, const char *type_name, int type_mod);
// An interval constant of a single-field interval type.
void interval_to_str(XString &text, ZPVar *value, ExprConst *expr);
