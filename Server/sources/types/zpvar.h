// What the 32-byte value cell does: setting, copying, moving and freeing its
// value. The cell's record (fields, flags, var_is_null, var_data) is
// frame/zpvar_rec.h, which the frame and the character sets fill and read.
#pragma once

#include "frame/zpvar_rec.h"

void var_clear(ZPVar *v);

// Make the cell NULL: flags and length 0, value field 0; the owned buffer stays
// (an owned object is freed).
inline void var_set_null(ZPVar *v) {
  if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
  v->flags &= static_cast<uint8_t>(~(VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT));
  v->len = 0;
  v->val.i8 = 0;
}

// Set n value bytes: inline up to 8, else in the owned buffer (grown from the
// current memory context) with a zero byte after them.
void var_set_bytes(ZPVar *v, const void *p, uint32_t n);
// Set a NUL-terminated text; a null pointer gives NULL.
void var_set_text(ZPVar *v, const char *s);
// Make `dst` a copy of `src`: objects are deep-copied, bytes copied.
void var_copy(ZPVar *dst, const ZPVar *src);
// Prepare a result cell: free an owned object, zero length, flags and value;
// keep the owned buffer and its capacity.
void var_clear(ZPVar *v);
// Move `src` into `dst`: all 32 bytes; `src` gives up its buffer and object.
void var_move(ZPVar *dst, ZPVar *src);
// Free the owned buffer (and owned object) of a cell that is going away.
void var_free(ZPVar *v);
