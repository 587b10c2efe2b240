// Conditions compiled into jump code, and the pending jump operands
// (write-back entries) that are patched once their targets are known.
//
// A condition never leaves a BOOLEAN on the stack: its code ends in
// conditional jumps whose target words are listed in a write-back list. A
// statement compiler patches the true exits with the address of the code to
// run when the condition holds and the false exits with the address of the
// code to run otherwise. A condition that is unknown (a NULL comparison)
// always leaves through a false exit of the whole condition, also below NOT:
// NOT (x = 1) with x NULL is unknown, as in a WHERE clause.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Compiler;
struct List;
struct Node;

// One pending jump operand. kind: 1 true exit, 0 false exit, -1 a plain
// pending jump (EXIT, CONTINUE, forward GOTO) that its owner writes
// directly. inverted: a NOT swapped the sense of the exit.
struct WriteBack {
  void *data;
  int32_t kind;
  int32_t pos;
  uint8_t inverted;
};

// The two exits of a conditional jump whose last two words are its true
// and false targets: {1, code_len - 2} and {0, code_len - 1}.
List *make_write_back_list(int code_len);
// l with a new entry appended (a null l starts a list).
List *add_write_back(List *l, void *data, int kind, int pos);
// Patch the true (false) exits of l with target; a word already patched is
// left alone, and entries of kind -1 are never touched.
void write_back_true(Compiler *c, List *l, int target);
void write_back_false(Compiler *c, List *l, int target);
// Patches one entry: a true exit with t, a false exit with f.
void write_back_cond(Compiler *c, WriteBack *w, int t, int f);
// write_back_cond over every entry of l.
void write_back_conds(Compiler *c, List *l, int t, int f);

// Emits the jump code of a condition; the list of its exits, null after a
// recorded error (then nothing usable was emitted).
List *compile_cond(Compiler *c, Node *cond);
