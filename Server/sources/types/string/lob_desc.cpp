// The large-object descriptor: making, reaching, copying and releasing.
#include "types/string/lob_desc.h"

#include <cstring>

#include "frame/memctx.h"

// Makes, copies and releases LOB descriptors, whose kind decides who owns the bytes and so what
// must be freed. The constructors start from zeroed memory, so the character-set id is 0 until a
// caller sets it, as blob_clone does. A descriptor handed to var_set_blob belongs to the cell from
// then on. blob_free and blob_clone both branch on the kind, so a new kind has to be considered in
// each.
bool blob_kind_known(const Blob *b) {
  switch (blob_kind(b)) {
    case LOB_STORED: case LOB_INLINE: case LOB_BORROWED: case LOB_OWNED: case LOB_CLIENT:
      return true;
    default:
      return false;
  }
}

Blob *var_blob(const ZPVar *v) {
  if (!v || var_is_null(v)) return nullptr;
  if (!(v->flags & (VAR_OBJECT | VAR_BYPTR))) return nullptr;
  return static_cast<Blob *>(v->val.ptr);
}

Blob *blob_new_owned(MemCtx *ctx, const void *data, uint32_t len, uint32_t extra) {
  Blob *b = static_cast<Blob *>(mc_alloc0(ctx, sizeof(Blob)));
  blob_set_kind(b, LOB_OWNED);
  // This block is not zeroed: with null data the first len bytes stay unset for the caller to
  // fill. For len 5 and extra 1 it has 6 bytes, and byte 5 is zero.
  char *blk = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(len) + extra));
  if (len && data) std::memcpy(blk, data, len);
  if (extra) std::memset(blk + len, 0, extra);
  b->len = len;
  b->ref.ptr = blk;
  return b;
}

Blob *blob_new_borrowed(MemCtx *ctx, const void *data, uint32_t len) {
  Blob *b = static_cast<Blob *>(mc_alloc0(ctx, sizeof(Blob)));
  blob_set_kind(b, LOB_BORROWED);
  b->len = len;
  b->ref.ptr = const_cast<char *>(static_cast<const char *>(data));
  return b;
}

Blob *blob_new_inline(MemCtx *ctx, const void *data, uint32_t len) {
  size_t n = 8 + static_cast<size_t>(len);
  // Three bytes would need 11, which is raised to 16 so that code copying or reading a whole Blob
  // stays inside the allocation; 20 bytes take 28.
  if (n < sizeof(Blob)) n = sizeof(Blob);
  Blob *b = static_cast<Blob *>(mc_alloc0(ctx, n));
  blob_set_kind(b, LOB_INLINE);
  b->len = len;
  if (len) std::memcpy(b->ref.data, data, len);
  return b;
}

void var_set_blob(ZPVar *v, Blob *b) {
  // Must precede the new pointer, or the object owned so far could no longer be reached; b must
  // therefore not be that object.
  var_clear(v);
  v->len = sizeof(Blob);
  v->val.ptr = b;
  v->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  v->flags2 = VAR2_OWNS_OBJ;
}

void blob_free(Blob *b) {
  if (!b) return;
  switch (blob_kind(b)) {
    case LOB_OWNED:
      // The block goes first because its address is read from the descriptor.
      mc_free(b->ref.ptr);
      mc_free(b);
      break;
    case LOB_STORED: case LOB_INLINE: case LOB_BORROWED:
      mc_free(b);
      break;
    default:  // client-held: left to its memory context
      break;
  }
}

Blob *blob_clone(MemCtx *ctx, const Blob *b) {
  switch (blob_kind(b)) {
    case LOB_OWNED: case LOB_BORROWED: {
      // A borrowed value turns into an owned one, so the clone does not depend on the lifetime of
      // the source bytes. A null pointer gives length 0.
      Blob *c = blob_new_owned(ctx, b->ref.ptr, b->ref.ptr ? b->len : 0);
      c->cs_id = b->cs_id;
      return c;
    }
    case LOB_INLINE: {
      Blob *c = blob_new_inline(ctx, b->ref.data, b->len);
      c->cs_id = b->cs_id;
      return c;
    }
    default: {
      // Only the id or handle is duplicated here, so both descriptors refer to the same object.
      Blob *c = static_cast<Blob *>(mc_alloc(ctx, sizeof(Blob)));
      std::memcpy(c, b, sizeof(Blob));
      return c;
    }
  }
}
