// Argument reads and result writes shared by the built-in handlers of the
// RAW, cryptography, LOB, session, policy, statistics and administration
// families: arguments by position (a reference argument read through), the
// fixed-width reads of the value field, and the result rule (inline up to
// 8 bytes, else the owned buffer of n + 1 bytes, regrown to 2n + 1).
#pragma once

#include <cstdint>
#include <cstring>

#include "types/ttype.h"
#include "types/zpvar.h"

// Argument i (from 0) of the block; a reference (PL OUT and IN OUT cells,
// flag 0x04) is read through to the cell it names.
inline ZPVar *bldin_arg(SysFuncArgs *a, int i) {
  ZPVar *v = &a->args[i];
  return (v->flags & 0x04) ? static_cast<ZPVar *>(v->val.ptr) : v;
}
inline bool bldin_null(SysFuncArgs *a, int i) { return i >= a->argc || var_is_null(bldin_arg(a, i)); }
inline int32_t bldin_i4(SysFuncArgs *a, int i) {
  int32_t x;
  std::memcpy(&x, bldin_arg(a, i)->val.bytes, 4);
  return x;
}
inline int64_t bldin_i8(SysFuncArgs *a, int i) { return bldin_arg(a, i)->val.i8; }
inline bool bldin_bool(SysFuncArgs *a, int i) { return bldin_arg(a, i)->val.bytes[0] != 0; }
inline const uint8_t *bldin_bytes(SysFuncArgs *a, int i) {
  return reinterpret_cast<const uint8_t *>(var_data(bldin_arg(a, i)));
}
inline uint32_t bldin_len(SysFuncArgs *a, int i) { return bldin_arg(a, i)->len; }

// Room for n result bytes: the inline value field for n <= 8, else the
// owned buffer (grown by the result rule). An object the cell owns is freed
// first. Finish with bldin_out_done.
uint8_t *bldin_out_reserve(ZPVar *r, uint32_t n);
// Sets the result to the n bytes written at p (from bldin_out_reserve, n at
// most the reserved count): moved inline when n <= 8, else kept in the
// buffer with a zero byte after them; not NULL.
void bldin_out_done(ZPVar *r, const uint8_t *p, uint32_t n);
// Copies n bytes into the result by the same rule.
void bldin_out_bytes(ZPVar *r, const void *p, uint32_t n);
// The n bytes at p as the result without copying them: inline (copied) up
// to 8 bytes, else by pointer to p, the result's owned buffer kept but not
// used; not NULL. Only for the lent forms of handlers (bldin_funcs.h),
// whose callers copy such a result unless p outlives it.
void bldin_out_view(ZPVar *r, const uint8_t *p, uint32_t n);
// Fixed-width results, inline and not NULL.
void bldin_out_i4(ZPVar *r, int32_t x);
void bldin_out_i8(ZPVar *r, int64_t x);
void bldin_out_bool(ZPVar *r, bool b);
void bldin_out_f8(ZPVar *r, double x);
void bldin_out_f4(ZPVar *r, float x);

// A text argument as a NUL-terminated UTF-8 copy in the current memory
// context (converted from the session character set): for names of catalog
// objects, paths and vocabularies. Null for a NULL argument.
char *bldin_utf8_arg(SysFuncArgs *a, int i);

// The user the calling session works as (its current user): the rights of
// the package routine's owner, which the routine runs with, do not count.
// A thread without a session gives its own user.
int32_t bldin_session_user();
// Contract: the administrator's checks of the session, kill and
// administration families: database 1 (188), then user 1 (168).
void bldin_need_sysdba();
