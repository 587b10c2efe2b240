// The change record as a message (class 64, with its continuation
// fragments), the control message (class 65), the 60-byte record header that
// heads every record of the modify-log files, and the change item the
// receiver holds. All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum : uint32_t {
  MODI_MSG_HDR = 80,  // cluster header and change-record fields before the data
  MODI_REC_HDR = 60,  // the record header of the files
  MODI_CTL_LEN = 56,  // a control message
};

// Message classes.
enum : uint8_t { MSG_MODI_DAT = 64, MSG_MODI_CTL = 65, MSG_MODI_NOTICE = 66, MSG_MODI_MARK = 67 };

// ACTION codes of the records.
enum : uint8_t {
  MODI_INSERT = 1,
  MODI_UPDATE = 2,
  MODI_DELETE = 3,
  MODI_LOB = 4,
  MODI_CREATE = 8,
  MODI_ALTER = 9,
  MODI_DROP = 10,
  MODI_SESSION_USER = 14,
  MODI_DROP_DB = 17,
  MODI_SWITCH = 18,
  MODI_FLUSH = 21,
  MODI_EOF = 127,
};

// Control kinds.
enum : uint8_t { MODI_CTL_COMMIT = 2, MODI_CTL_ROLLBACK = 5, MODI_CTL_UNDO_SP = 6, MODI_CTL_UNDO_CMD = 7, MODI_CTL_NOTICE = 14 };

// Offsets in a message.
enum : uint32_t {
  MSG_OFF_CLASS = 2,
  MSG_OFF_SRC = 6,
  MSG_OFF_LEN = 16,
  // change record
  MD_ACTION = 24,
  MD_PARTI = 25,
  MD_DB = 28,
  MD_OBJ = 32,
  MD_TRAN = 40,
  MD_SP = 48,
  MD_CMD = 52,
  MD_ROWS = 56,
  MD_TIME = 64,
  MD_LOBS = 72,
  MD_FILL = 76,
  // control
  MC_TRAN = 24,
  MC_TIME = 32,
  MC_KIND = 40,
  MC_NODE = 42,
  MC_PARTI = 44,
  MC_VALUE = 48,
};

// Offsets in the record header.
enum : uint32_t {
  RH_TRAN = 0,
  RH_ACTION = 8,
  RH_PARTI = 9,
  RH_SRC = 10,
  RH_DB = 12,
  RH_DTIME = 16,
  RH_CTIME = 24,
  RH_FNO = 32,
  RH_FPOS = 40,
  RH_OBJ = 48,
  RH_LOBS = 52,
  RH_LEN = 56,
};

template <class T>
inline T modi_rd(const char *p, size_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}
template <class T>
inline void modi_wr(char *p, size_t off, T v) {
  std::memcpy(p + off, &v, sizeof v);
}

// One message buffer of change capture: a change record's first fragment or
// a continuation, a control, or the queue marker (class 67).
struct ModiMsg {
  ModiMsg *next;   // link in the receive queue
  ModiMsg *frag;   // the record's next fragment
  void *waiter;    // class 67: the thread record (Thd) waiting for the marker
  uint32_t cap;    // bytes of buf
  uint32_t pad_;
  alignas(8) char buf[];
};

// The data a change record's message carries after its 80-byte head; tests
// make it small to force fragments.
extern uint32_t modi_msg_data_size;

// A zero-filled buffer of cap bytes; raises the memory error when there is
// no memory.
ModiMsg *modi_msg_new(uint32_t cap);
// Frees the buffer and its chain of fragments.
void modi_msg_free(ModiMsg *m);

// One change item: the record header and its data, held per transaction by
// the receiver and written by a partition's writer. ack names the commit
// that waits for the item's transaction to be on disk (null when nothing
// waits); ack_last marks the entry's last item, whose writing settles it.
struct ModiAck;
struct ModiData {
  ModiData *next;
  int32_t sp_no;
  int32_t cmd_no;
  ModiAck *ack;
  bool ack_last;
  char hdr[MODI_REC_HDR];
  char data[];  // LEN bytes
};

inline uint32_t item_len(const ModiData *d) { return modi_rd<uint32_t>(d->hdr, RH_LEN); }
inline uint8_t item_action(const ModiData *d) { return static_cast<uint8_t>(d->hdr[RH_ACTION]); }
inline uint8_t item_parti(const ModiData *d) { return static_cast<uint8_t>(d->hdr[RH_PARTI]); }
inline int32_t item_db(const ModiData *d) { return modi_rd<int32_t>(d->hdr, RH_DB); }
inline int64_t item_tran(const ModiData *d) { return modi_rd<int64_t>(d->hdr, RH_TRAN); }
inline uint16_t item_src(const ModiData *d) { return modi_rd<uint16_t>(d->hdr, RH_SRC); }

// A zero-filled item with room for len data bytes (LEN set); raises the
// memory error when there is no memory.
ModiData *modi_item_new(uint32_t len);
ModiData *modi_item_copy(const ModiData *d);
void modi_item_free(ModiData *d);

// The item of a received change record: the header fields from the first
// fragment, the data of all fragments concatenated.
ModiData *modi_item_from_msg(const ModiMsg *m);
// The item of a change record's message, which it consumes: a message of
// one fragment becomes the item in its own memory (freed with
// modi_item_free), one of several is copied and freed.
ModiData *modi_item_take_msg(ModiMsg *m);
