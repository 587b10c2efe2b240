// The LOB store as the large-value code reads it: opening and reading a
// stored object go through lob_store_calls, which the LOB store fills at
// start-up (lob_store_install, storage/lob_ops.h); before that each call
// raises "not supported".
#pragma once

#include <cstdint>

struct Blob;
struct ZPVar;

// The control record of a stored object (120 bytes, kept in the data area
// of its first unit); an open object is the caller's copy of it.
struct LobCtl {
  uint64_t undo_pos;     // undo item of the previous version, all ones for none
  uint8_t saver[6];      // transaction that last saved it, 48 bits big-endian
  uint8_t lock_no[3];    // low 24 bits of the last writer that had to wait, big-endian
  uint8_t rsv1[3];
  uint32_t len;          // length in bytes
  int32_t unit_num;      // units allocated to the object
  uint32_t rsv2;
  int64_t units[8];      // unit addresses of positions 0 to 7; units[0] is the id
  int64_t idx[3];        // single-, two- and three-level index units, 0 while not needed
};
static_assert(sizeof(LobCtl) == 120, "the control record is 120 bytes");

// open: fills the control record of the stored object lob_id; read: copies
// min(len, total length - off) bytes from off and returns the count.
struct LobStoreCalls {
  void (*open)(LobCtl *ctl, int64_t lob_id, int flag);
  int64_t (*read)(LobCtl *ctl, int64_t off, void *dst, int64_t len);
};
extern LobStoreCalls lob_store_calls;

inline void open_lob(LobCtl *ctl, int64_t lob_id, int flag) { lob_store_calls.open(ctl, lob_id, flag); }
inline int64_t read_lob(LobCtl *ctl, int64_t off, void *dst, int64_t len) {
  return lob_store_calls.read(ctl, off, dst, len);
}

// Puts the bytes of a descriptor into the cell: in-line, borrowed and owned
// kinds directly (a null pointer gives NULL), stored objects opened as a
// reader and read whole through the store (length 0 gives NULL); other
// kinds give NULL. Returns the length.
int64_t load_lob_data(const Blob *b, ZPVar *out);
