// The value checks and normalisation of the cells of a row before it is
// stored: strings trimmed and cut to their declared length, fixed strings
// padded, NUMERIC brought to its column's scale, bit strings to their
// declared length, size limits of long values.
#pragma once

struct Table;
struct ZPVar;

// Normalises the non-NULL cell v of column col of t in place, or raises:
// 1213 for a string longer than its column (a level-1 warning and the value
// cut when str_trunc_warning is on) or a varying string or binary value
// over 59999 bytes, 1212 for a NUMERIC that cannot take the column's scale
// or exceeds its precision and for a varying bit string over 60000 bits.
// insert: the insert rules (a NUMERIC in its shortest form, a fixed string
// of at least its storage length cut to it); otherwise the update rules (a
// NUMERIC at the column's storage length).
void normalise_value(Table *t, int col, ZPVar *v, bool insert);
// Pads the value of v with 0 bytes up to len bytes (v's own buffer).
void pad_value(ZPVar *v, int len);
