// Printing trees as SQL text: raw grammar trees, analysed expressions and
// type names, written so that the text parses back to the same tree.
#pragma once

#include <cstdint>

struct Node;
struct XString;
struct ZPVar;
struct ExprConst;
struct Scan;
template <class T> struct XVector;

// A sub-query met by the verbose printer: the root operator of its plan and
// the name it was printed under ("SublkExpr_" and a number).
struct VerbScan {
  Scan *plan;
  char name[24];
  int32_t kind;  // always 1
};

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

// The verbose printer of plan conditions (EXPLAIN VERBOSE): as node2str, but
// a sub-query is printed as "SublkExpr_" and the counter's value (then
// counter + 1) and recorded in scans; analysed nodes print in more detail.
void verb_node2str(Node *node, XString &text, XVector<VerbScan> &scans, int &counter);
// verb_node2str into one block of the current memory context, as strof.
char *verb_strof(Node *node, XVector<VerbScan> &scans, int &counter);
