// The LOB store of the table layer as large-value code uses it. The store is
// not part of the build yet: opening or reading a stored object raises "not
// supported"; the in-memory descriptor kinds are served here.
#pragma once

#include <cstdint>

struct Blob;
struct Store;
struct ZPVar;

// The control record of an open stored object.
struct LobCtl {
  int64_t lob_id;
  int64_t total_len;
};

// Fills the control record of the stored object lob_id.
void open_lob(LobCtl *ctl, int64_t lob_id, int flag);
// Copies min(len, total length - off) bytes from off; returns the count.
int64_t read_lob(LobCtl *ctl, int64_t off, void *dst, int64_t len);
// Puts the bytes of a descriptor into the cell: in-line, borrowed and owned
// kinds directly (a null pointer gives NULL), stored objects through the
// store (length 0 gives NULL); other kinds give NULL. Returns the length.
int64_t load_lob_data(const Blob *b, ZPVar *out);
// Formats the allocation bitmap in the first blocks of a new local store of
// a LOB store (type 2); 0 when done.
int loblet_init_bmp(Store *store);
