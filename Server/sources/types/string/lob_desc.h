// The 16-byte large-object descriptor that carries BLOB, CLOB, JSON, XML and
// array values, and the value cell that points to it.
//
// Bytes 0-2 hold the kind as a little-endian 24-bit number (only the kinds
// below occur, so bytes 1 and 2 are zero), byte 3 the character-set id of a
// CLOB (0: not recorded), bytes 4-7 the length and bytes 8-15 the reference.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct MemCtx;

enum : uint32_t {
  LOB_STORED = 0x22,    // reference: the 64-bit id of an object in the LOB store
  LOB_INLINE = 0x28,    // the bytes follow at offset 8
  LOB_BORROWED = 0x2A,  // reference: bytes owned by someone else
  LOB_OWNED = 0x2B,     // reference: a block of the descriptor's own
  LOB_CLIENT = 0x2C,    // reference: the client's 8-byte handle; length 0
};

// Packed: a descriptor stored in a row, and the value cells that point at
// it inside a row image or a sort or hash row, lie at any address.
struct __attribute__((packed)) Blob {
  uint8_t kind[3];
  uint8_t cs_id;
  uint32_t len;
  union __attribute__((packed)) {
    int64_t lob_id;
    char *ptr;
    char data[8];  // in-line bytes start here and run for len
  } ref;
};
static_assert(sizeof(Blob) == 16 && alignof(Blob) == 1, "a LOB descriptor is 16 bytes at any address");

inline uint32_t blob_kind(const Blob *b) {
  return static_cast<uint32_t>(b->kind[0]) | static_cast<uint32_t>(b->kind[1]) << 8 |
         static_cast<uint32_t>(b->kind[2]) << 16;
}
inline void blob_set_kind(Blob *b, uint32_t kind) {
  b->kind[0] = static_cast<uint8_t>(kind);
  b->kind[1] = b->kind[2] = 0;
}
// True when the 24-bit kind is one of the five kinds.
bool blob_kind_known(const Blob *b);

// The descriptor of a non-NULL cell, or null when the cell is NULL or holds
// no descriptor (neither flag 0x01 nor 0x02, or a null address).
Blob *var_blob(const ZPVar *v);
// The bytes of an in-line, borrowed or owned descriptor; null for the stored
// and client-held kinds (and for a null pointer).
inline const char *blob_bytes(const Blob *b) {
  if (!b) return nullptr;
  switch (blob_kind(b)) {
    case LOB_INLINE: return b->ref.data;
    case LOB_BORROWED: case LOB_OWNED: return b->ref.ptr;
    default: return nullptr;
  }
}

// A fresh owned descriptor from ctx holding a copy of len bytes in a block of
// len + extra bytes (the copy is followed by zero bytes when extra > 0).
Blob *blob_new_owned(MemCtx *ctx, const void *data, uint32_t len, uint32_t extra = 1);
// A borrowed descriptor pointing at data.
Blob *blob_new_borrowed(MemCtx *ctx, const void *data, uint32_t len);
// An in-line descriptor of 8 + len bytes holding a copy of data.
Blob *blob_new_inline(MemCtx *ctx, const void *data, uint32_t len);

// Makes the cell hold the descriptor: length 16, flags not-NULL, by-pointer
// and object, object flag 0x04 (the cell releases the descriptor). What the
// cell owned before is released first; its owned buffer stays.
void var_set_blob(ZPVar *v, Blob *b);

// The object release of a descriptor: an owned descriptor frees its block and
// then itself; stored, in-line and borrowed descriptors free only themselves;
// client-held descriptors are left to their memory context.
void blob_free(Blob *b);
// A deep copy in the current memory context: an owned or borrowed descriptor
// becomes an owned one with a copy of the bytes; the others copy the record.
Blob *blob_clone(MemCtx *ctx, const Blob *b);
