// The record of the 32-byte value cell that carries every SQL or PL value:
// its fields, flags and read accessors, so that the frame and the character
// sets can fill and read cells. What cells do (set, copy, move, free) is
// the value cell's behaviour, types/zpvar.h.
//
// Values of up to 8 bytes lie inline in `val`; longer ones lie in the cell's
// owned buffer `buf` (capacity `cap` usable bytes) followed by a zero byte, or
// are reached by pointer when someone else owns them. The cell carries no type.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
  VAR_OBJECT = 0x01,   // the value is an object reached through the pointer
  VAR_BYPTR = 0x02,    // the value bytes are reached through the pointer
  VAR_NOTNULL = 0x08,
};
enum : uint8_t {
  VAR2_OWNS_OBJ = 0x04,  // the cell owns the object it points to
};

struct ZPVar {
  uint32_t len;
  uint8_t flags;
  uint8_t pad1_[3];
  uint32_t cap;
  uint8_t flags2;
  uint8_t pad2_[3];
  union {
    int64_t i8;
    double f8;
    char bytes[8];
    void *ptr;
  } val;
  char *buf;
};
static_assert(sizeof(ZPVar) == 32, "ZPVar is 32 bytes");
static_assert(offsetof(ZPVar, len) == 0 && offsetof(ZPVar, flags) == 4 &&
                  offsetof(ZPVar, cap) == 8 && offsetof(ZPVar, flags2) == 12,
              "ZPVar layout");
static_assert(offsetof(ZPVar, val) == 16 && offsetof(ZPVar, buf) == 24, "ZPVar layout");

inline bool var_is_null(const ZPVar *v) { return !(v->flags & VAR_NOTNULL); }
// The value's bytes, inline or pointed to.
inline const char *var_data(const ZPVar *v) {
  return (v->flags & VAR_BYPTR) ? static_cast<const char *>(v->val.ptr) : v->val.bytes;
}
