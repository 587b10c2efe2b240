// Constants of a PL unit: the constant area and the constant instructions.
//
// An entry of the area is a 4-byte length L, L bytes of data and two zero
// bytes; every entry starts at a multiple of 4, and its offset (of the
// length word) is the operand of the instruction that reads it. Values of
// up to 8 bytes (booleans, integers, FLOAT, DOUBLE, 64-bit values) travel
// inside the instruction words instead.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Compiler;
struct Decimal;
struct Node;

// Appends entries; each returns the entry's offset.
int32_t make_const_num(Compiler *c, const Decimal *d, int len);
int32_t make_const_str(Compiler *c, const char *text);
int32_t make_const_str(Compiler *c, const char *bytes, int len);
// As make_const_str; a len below 1 is replaced by strlen.
int32_t make_const_utfstr(Compiler *c, const char *text, int len);
int32_t make_const_bit(Compiler *c, const unsigned char *bytes, int len);

// Writes literal node lit (a constant node) in its own type; the type of the
// pushed value (length -1 unless the literal gives one); an empty DType
// and no code for a literal without a constant form.
DType compile_const(Compiler *c, Node *lit);
// Writes -lit (an integer, decimal or string literal negated) in the type
// the negated constant has.
DType compile_neg_const(Compiler *c, Node *lit);
// Writes literal node lit directly as a value of target, so that no
// conversion runs later. A literal that does not fit records its error
// (71, 73, 303, 723, 724) and the compilation goes on; malformed literals
// raise from the literal reader.
void compile_const_as(Compiler *c, Node *lit, DType target);
