// The LOB store as the large-value code reads it: opening and reading a
// stored object go through lob_store_calls, which the table layer above
// is to fill when the LOB store is built; until then each call raises "not
// supported".
#pragma once

#include <cstdint>

struct Blob;
struct ZPVar;

// The control record of an open stored object.
struct LobCtl {
  int64_t lob_id;
  int64_t total_len;
};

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
// kinds directly (a null pointer gives NULL), stored objects through the
// store (length 0 gives NULL); other kinds give NULL. Returns the length.
int64_t load_lob_data(const Blob *b, ZPVar *out);
