// Spill files: the byte file over a chain of temporary stores and the
// records of serialised rows on top of it.
#include "storage/spill.h"

#include <cstring>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/media_err.h"
#include "storage/tablespace.h"
#include "storage/lbuff.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "types/zpvar.h"

namespace {

constexpr int64_t T = TMP_BLK_SIZE;
int64_t chunk_bytes() { return g_chunk_bytes; }

void unlink(VFile *f) {
  ThdCleanup *n = &f->link;
  if (n->prev && n->next && n->next != n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
  }
  n->prev = n->next = n;
}

void release_buf(VFile *f) {
  if (!f->cur_buf) return;
  Buffer *b = f->cur_buf;
  f->cur_buf = nullptr;
  f->cur_x = false;
  unlock_lbuff(b, 3);
}

// Moves the current store to the chunk of the position.
void sync_store(VFile *f) {
  int64_t idx = f->pos / chunk_bytes();
  if (idx == f->cur_idx) return;
  Store *s = seek_store(f->cur_sto, static_cast<int>(idx - f->cur_idx));
  if (!s) zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(f->first_sto), static_cast<int>(idx));
  f->cur_sto = s;
  f->cur_idx = idx;
}

// Locks temporary block i of the current store's chunk: the data-block
// number is that of the first data block it covers.
Buffer *lock_tblk(VFile *f, int64_t i, int mode, int flags) {
  Store *s = f->cur_sto;
  int32_t blk = static_cast<int32_t>(static_cast<int64_t>(s->chunk_no) * (chunk_bytes() / g_blk_size) +
                                     T * i / g_blk_size);
  Buffer *b = lock_space_lbuff(s->space_id, blk, mode, flags);
  if (!b) {
    report_store_error(s->sto_no, static_cast<int32_t>(i));
    zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(s->sto_no), static_cast<int>(i));
  }
  return b;
}

// Adds one store (one chunk) at the end of the chain; error 974 when no
// chunk can be had.
void grow(VFile *f) {
  try {
    append_store(f->cur_sto, -1);
  } catch (const ZPEx &e) {
    if (e.number != ERR_DISK_SPACE) throw;
    zp_raise(3, ERR_STORE_ALLOC);
  }
  f->capacity += chunk_bytes();
}

// Reads u16 record length; false when fewer than two bytes remain.
bool read_len(VFile *f, uint16_t &len) { return vf_read(f, &len, 2) == 2; }

// Reads len record bytes into out as a not-NULL value; false when the file
// ends first.
bool read_bytes(VFile *f, ZPVar *out, uint16_t len) {
  var_clear(out);
  if (len <= 8) {
    out->val.i8 = 0;
    if (vf_read(f, out->val.bytes, len) != len) return false;
    out->flags = static_cast<uint8_t>(out->flags & ~(VAR_BYPTR | VAR_OBJECT));
  } else {
    if (!out->buf) {
      out->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 1));
      out->cap = len + 1u;
    } else if (out->cap < len + 1u) {
      uint32_t cap = 2u * len + 1u;
      out->buf = static_cast<char *>(mc_realloc(mc_owner(out->buf), out->buf, cap));
      out->cap = cap;
    }
    if (vf_read(f, out->buf, len) != len) return false;
    out->buf[len] = 0;
    out->val.ptr = out->buf;
    out->flags = static_cast<uint8_t>((out->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  out->len = len;
  out->flags |= VAR_NOTNULL;
  return true;
}

int64_t write_record(VFile *f, const void *row, int len, bool twice) {
  int64_t start = f->pos;
  auto l = static_cast<uint16_t>(len);
  vf_write(f, &l, 2);
  vf_write(f, row, len);
  if (twice) vf_write(f, &l, 2);
  return start;
}

// The clean-up of the ring: a file the request left open. An error here
// would end the request handler itself; the stores are then left behind.
void destroy(void *node) {
  try {
    delete_vfile(reinterpret_cast<VFile *>(node));
  } catch (const ZPEx &e) {
    reg_sys_trace("VFILE", "spill file not dropped at request end(error %d)", static_cast<int>(e.number));
  }
}

}  // namespace

VFile *create_vfile(bool keep_buffer) {
  auto *f = static_cast<VFile *>(mc_alloc0(&g_mem.head, sizeof(VFile)));
  Store *s;
  try {
    // Spill-file stores belong to no gstore; the system's own stores are
    // not enciphered (encryptor 0).
    s = create_store(0, STO_TYPE_SPILL, 1, 0, 0, 0, -1);
  } catch (...) {
    mc_free(f);
    throw;
  }
  f->first_sto = s->sto_no;
  f->cur_sto = s;
  f->capacity = chunk_bytes();
  f->keep_buf = keep_buffer;
  f->link.cleanup = destroy;
  ThdCleanup *ring = &curr_thd()->cleanups;
  if (!ring->next) ring->prev = ring->next = ring;
  f->link.prev = ring;
  f->link.next = ring->next;
  ring->next->prev = &f->link;
  ring->next = &f->link;
  return f;
}

// The held block is released only while this thread still holds it: the
// error path of a request may have released every held buffer already.
void vf_detach(VFile *f) {
  release_buf(f);
  unlink(f);
}

void delete_vfile(VFile *f) {
  if (!f) return;
  unlink(f);
  if (f->cur_buf) {
    Thd *t = curr_thd();
    bool held = false;
    for (int i = 0; i < t->held_num && !held; i++) held = t->held[i].kind == 2 && t->held[i].ptr == f->cur_buf;
    if (held)
      release_buf(f);
    else
      f->cur_buf = nullptr;
  }
  uint32_t first = f->first_sto;
  mc_free(f);
  drop_stores(first);
}

void vf_release_buff(VFile *f) {
  if (f) release_buf(f);
}

int64_t vf_seek(VFile *f, int64_t offset, int whence) {
  int64_t np;
  if (whence == 0)
    np = offset;
  else if (whence == 1)
    np = f->pos + offset;
  else if (whence == 2)
    np = f->length + offset;
  else
    return f->pos;
  if (np < 0) np = 0;
  if (np > f->length) np = f->length;
  int64_t k = chunk_bytes();
  if (np / k != f->pos / k || (np % k) / T != (f->pos % k) / T) release_buf(f);
  f->pos = np;
  return np;
}

// Copies block by block: a block is read under a shared lock; a copy that
// ends inside a block keeps it, one that reaches its end releases it and
// steps on (into the next store after the chunk's last block).
int64_t vf_read(VFile *f, void *dst, int64_t n) {
  int64_t todo = f->length - f->pos;
  if (n < todo) todo = n;
  if (todo <= 0) return 0;
  auto *out = static_cast<char *>(dst);
  int64_t done = 0;
  int64_t k = chunk_bytes();
  // A held block is the one holding the position (a copy reaching its end
  // or a seek out of it lets it go): a copy that ends inside it needs no
  // store or block step.
  if (f->cur_buf) {
    const int64_t o = f->pos % k % T;
    if (o + todo < T) {
      std::memcpy(out, f->cur_buf->data + o, static_cast<size_t>(todo));
      f->pos += todo;
      if (!f->keep_buf) release_buf(f);
      return todo;
    }
  }
  while (done < todo) {
    sync_store(f);
    int64_t off = f->pos % k;
    int64_t i = off / T;
    int64_t o = off % T;
    if (!f->cur_buf) {
      f->cur_buf = lock_tblk(f, i, BUF_S, 0);
      f->cur_x = false;
    }
    int64_t c = T - o < todo - done ? T - o : todo - done;
    std::memcpy(out + done, f->cur_buf->data + o, static_cast<size_t>(c));
    done += c;
    f->pos += c;
    if (o + c == T) release_buf(f);
  }
  if (!f->keep_buf) release_buf(f);
  return done;
}

// The chain grows first while the write would reach the capacity (a write
// ending exactly at a chunk's end appends the next store before it). A
// block at or beyond the length, written from its start, is taken new and
// zero-filled rather than read.
int64_t vf_write(VFile *f, const void *src, int64_t n) {
  if (n <= 0) return 0;
  // As in vf_read: a write that ends inside the block held exclusively
  // stays in its chunk, so neither the chain nor the store moves.
  if (f->cur_buf && f->cur_x) {
    const int64_t o = f->pos % chunk_bytes() % T;
    if (o + n < T) {
      std::memcpy(f->cur_buf->data + o, src, static_cast<size_t>(n));
      f->pos += n;
      if (f->pos > f->length) f->length = f->pos;
      if (!f->keep_buf) release_buf(f);
      return n;
    }
  }
  while (f->pos + n >= f->capacity) grow(f);
  auto *in = static_cast<const char *>(src);
  int64_t done = 0;
  int64_t k = chunk_bytes();
  while (done < n) {
    sync_store(f);
    int64_t off = f->pos % k;
    int64_t i = off / T;
    int64_t o = off % T;
    if (!f->cur_buf) {
      bool fresh = f->pos >= f->length && o == 0;
      f->cur_buf = lock_tblk(f, i, BUF_X, fresh ? BUF_NEW_BLK : 0);
      f->cur_x = true;
      if (fresh) std::memset(f->cur_buf->data, 0, static_cast<size_t>(T));
    } else if (!f->cur_x) {
      chg_lbuff_lock(f->cur_buf, BUF_X);
      f->cur_x = true;
    }
    int64_t c = T - o < n - done ? T - o : n - done;
    std::memcpy(f->cur_buf->data + o, in + done, static_cast<size_t>(c));
    done += c;
    f->pos += c;
    if (f->pos > f->length) f->length = f->pos;
    if (o + c == T) release_buf(f);
  }
  if (!f->keep_buf) release_buf(f);
  return n;
}

int64_t vf_write_srow1(VFile *f, const SRow *row) { return write_record(f, row, srow_len(row), false); }
int64_t vf_write_row1(VFile *f, const Row *row) { return write_record(f, row, row_len(row), false); }
int64_t vf_write_srow(VFile *f, const SRow *row) { return write_record(f, row, srow_len(row), true); }
int64_t vf_write_row(VFile *f, const Row *row) { return write_record(f, row, row_len(row), true); }

bool vf_read_row1(VFile *f, ZPVar *out) {
  uint16_t len;
  if (!read_len(f, len) || len == 0) return false;
  return read_bytes(f, out, len);
}

bool vf_read_row(VFile *f, ZPVar *out) {
  uint16_t len, tail;
  if (!read_len(f, len) || len == 0) return false;
  if (!read_bytes(f, out, len)) return false;
  if (!read_len(f, tail) || tail != len) {
    out->flags = static_cast<uint8_t>(out->flags & ~VAR_NOTNULL);
    return false;
  }
  return true;
}

bool vf_pread_row(VFile *f, int64_t position, ZPVar *out) {
  vf_seek(f, position, 0);
  return vf_read_row1(f, out);
}

bool vf_back_read_row(VFile *f, ZPVar *out) {
  int64_t end = f->pos;
  if (end <= 4) return false;
  uint16_t len;
  vf_seek(f, end - 2, 0);
  if (!read_len(f, len) || len == 0 || end < len + 4) {
    vf_seek(f, end, 0);
    return false;
  }
  vf_seek(f, end - 2 - len, 0);
  if (!read_bytes(f, out, len)) return false;
  vf_seek(f, end - 4 - len, 0);
  return true;
}

int64_t vf_skip_row(VFile *f, int64_t position, int direction) {
  uint16_t len;
  if (direction > 0) {
    if (position >= f->length) return -1;
    vf_seek(f, position, 0);
    if (!read_len(f, len)) return -1;
    return vf_seek(f, position + len + 4, 0);
  }
  if (position <= 0) return -1;
  vf_seek(f, position - 2, 0);
  if (!read_len(f, len) || position < len + 4) return -1;
  return vf_seek(f, position - len - 4, 0);
}

int64_t vf_skip_row1(VFile *f, int64_t position, int direction) {
  if (direction <= 0 || position >= f->length) return -1;
  uint16_t len;
  vf_seek(f, position, 0);
  if (!read_len(f, len)) return -1;
  return vf_seek(f, position + len + 2, 0);
}
