// The redo log: one endless byte stream of records addressed by a 64-bit
// position, kept in memory in 32 KiB redo buffers and written by the redo
// writer thread into REDO1.LOG and REDO2.LOG, used alternately.
//
// Every record is framed [u16 L][L bytes][u16 L] (host byte order) and starts
// with the common header XItem: u16 type, two unused bytes, the u32 seal of
// the frame (a check value over the frame's bytes and its position, see
// xframe_seal), the u64 change number of block records. A record reaches the stream
// through reg_redo_item (one record) or reg_xgroup (a group closed by begin
// and end markers); the writer makes it durable, and flush_redo_log and the
// waiting commit return only once it is.
//
// The replay operation of every record type is looked up in xredo_fn_tab,
// which the owning modules fill (txn/xlog_redo_tab.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct TransCtl;
struct Thd;
struct Buffer;

// ---- record types -------------------------------------------------------------
enum XType {
  XT_INIT_BMP_BLK = 0,
  XT_ALLOC_CHUNK = 1,
  XT_FREE_CHUNK = 2,
  XT_APPEND_CHUNK = 3,
  XT_APPEND_SPACE = 4,
  XT_CRE_GSTORE = 6,
  XT_APPEND_GSTORE = 7,
  XT_SAVE_GSTORE = 8,
  XT_SAVE_GSTORE2 = 10,
  XT_CRE_STORE = 11,
  XT_ZERO_STORE = 12,
  XT_STORE_INFO1 = 13,
  XT_STORE_INFO2 = 14,
  XT_STORE_INFO3 = 15,
  XT_STORE_LSN = 16,
  XT_BLK_COPY = 18,
  XT_HEAP_BLK = 19,
  XT_BLK_LINK0 = 20,
  XT_BLK_LINK = 21,
  XT_HEAP_INSERT = 22,
  XT_REPLACE_TUP = 24,
  XT_PART_UPDATE = 25,
  XT_HEAP_MKDEL = 26,
  XT_HEAP_UNDEL = 28,
  XT_SEQ_VAL = 29,
  XT_INIT_OV = 30,
  XT_APPEND_OV = 31,
  XT_DEL_OV = 32,
  XT_FREE_OV_BLK = 33,
  XT_BT_INIT = 40,
  XT_BT_ROOT = 41,
  XT_BT_INSERT = 42,
  XT_BT_SPLIT1 = 43,
  XT_BT_SPLIT2 = 44,
  XT_BT_DEL = 45,
  // Full-text let pages (storage/ftlet.h).
  XT_FT_INIT = 62,
  XT_FT_ROOT = 63,
  XT_FT_INSERT_TUP = 64,
  XT_FT_SPLIT1 = 65,
  XT_FT_SPLIT2 = 66,
  XT_FT_APPEND_ITEM = 67,
  XT_FT_INSERT_ITEM = 68,
  XT_FT_DEL_ITEM = 69,
  XT_BMP_INIT = 70,
  XT_BMP_ROOT = 71,
  XT_BMP_INSERT = 72,
  XT_BMP_SPLIT1 = 73,
  XT_BMP_SPLIT2 = 74,
  XT_BMP_SET_BIT = 75,
  XT_BMP_CLR_BIT = 76,
  XT_ROW_NUM = 77,
  XT_VACUUM_BLK = 78,
  XT_TRANS_BEGIN = 79,
  XT_TRANS_COMMIT = 80,
  XT_REC_ID = 82,
  XT_BLK_ENCRY = 83,
  XT_GROUP_BEGIN = 84,
  XT_GROUP_END = 85,
  XT_ALLOC_UNDO_HEAD = 86,
  XT_FREE_UNDO_HEAD = 87,
  XT_SET_UNDO_HEAD = 88,
  XT_RESET_UNDO_HEAD = 89,
  XT_APPEND_UNDO_UNIT = 90,
  XT_ALLOC_UNDO_UNIT = 91,
  XT_FREE_UNDO_UNIT = 92,
  XT_TRUNC_UNDO_UNIT = 93,
  XT_UNDO_BLK_LK = 94,
  XT_UNDO_DATA = 95,
  XT_CRE_OV_MGR_STORE = 96,
  XT_UNDO_ITEM_FIRST = 100,
  XT_UNDO_ITEM_LAST = 114,  // undo items are never replayed as redo records
  XTYPE_NUM = 114,  // redo types 0 to 113
};

// The header common to every record.
struct XItem {
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;   // the frame's seal, filled in when the record is placed
  uint64_t chg_no;  // change number (block records); not set in the others
};
static_assert(sizeof(XItem) == 16, "the record header is 16 bytes");

// The header of a record that changes one block.
struct XBlkItem {
  XItem h;          // h.chg_no: the block's change number after the change
  uint32_t store_no;
  uint16_t blk_no;  // block number within the store
  uint16_t rsv;
};
static_assert(sizeof(XBlkItem) == 24, "the block record header is 24 bytes");

struct XTransBegin {  // type 79
  XItem h;
  int64_t begin_us;  // local time in microseconds
  uint16_t root_node;
  uint8_t rsv[6];
  uint64_t root_trans_id;
  uint64_t trans_id;
};
static_assert(sizeof(XTransBegin) == 48, "XTransBegin is 48 bytes");

struct XTransCommit {  // type 80
  XItem h;
  uint16_t root_node;
  uint8_t rsv[6];
  uint64_t root_trans_id;
  uint64_t trans_id;
};
static_assert(sizeof(XTransCommit) == 40, "XTransCommit is 40 bytes");

struct XGroupMark {  // types 84 (begin) and 85 (end)
  XItem h;
  int32_t grp_no;
  int32_t total;  // stream bytes of the grouped records (frames included)
};
static_assert(sizeof(XGroupMark) == 24, "a group marker is 24 bytes");

enum {
  XBUFF_SIZE = 32768,
  XBUFF_SHIFT = 15,
  XBUFF_MASK = 0x7FFF,
  XFRAME_OVERHEAD = 4,
  XCACHE_SIZE = 2049,   // the thread redo cache
  XCACHE_LIMIT = 2043,  // a record is parked while cache + record <= this
  XCOMMIT_FRAME = 44,
  XGROUP_FRAME = 28,
};

// The position stamp of a frame placed at pos.
inline uint32_t xpos_stamp(uint64_t pos) { return static_cast<uint32_t>(pos) + static_cast<uint32_t>(pos >> 32); }

// ---- frame seals ---------------------------------------------------------------
// A write of the stream cut by a kill or a power loss can leave a frame
// whose first page (or sector) is new and whose later ones still hold an
// older lap of the redo files, with lengths that may even agree. Each frame
// is therefore sealed: bytes 4 to 7 of its record hold the CRC-32C of its
// length and record bytes (bytes 4 to 7 left out) xor the position stamp of
// the frame. The reader takes a frame only when its seal matches; a frame
// of a log written before frames were sealed carries the bare position
// stamp, which the reader still takes (a sealed frame equals it only when
// its CRC is 0, one value in 2^32).
// CRC-32C (Castagnoli), continued from crc (0 for a fresh value); the
// portable form is the table-driven one the processor's instruction stands
// in for.
uint32_t xcrc32c(uint32_t crc, const void *data, size_t len);
uint32_t xcrc32c_portable(uint32_t crc, const void *data, size_t len);
// The CRC part of the seal of a record of len bytes (8 or more); it does
// not depend on the frame's position.
uint32_t xframe_body_crc(const void *rec, int len);
inline uint32_t xframe_seal(uint32_t body_crc, uint64_t pos) { return body_crc ^ xpos_stamp(pos); }
// The seal a record of len bytes carries in a frame placed at pos.
inline uint32_t xframe_check(uint64_t pos, const void *rec, int len) {
  return xframe_seal(xframe_body_crc(rec, len), pos);
}

// ---- replay table -----------------------------------------------------------
// A replay operation: true (non-zero) when the record was applied or does not
// apply, false when it could not be applied.
typedef int (*XRedoFn)(const void *record);
// The replay operation of each type; null for types without one, which
// roll-forward refuses (a change it skipped would be lost). Filled by the
// owning modules in txn/xlog_redo_tab.cpp.
extern XRedoFn xredo_fn_tab[XTYPE_NUM];

// ---- manager state ------------------------------------------------------------
extern volatile uint64_t xlog_put_pos;  // where the next frame goes
extern volatile uint64_t xlog_wrt_pos;  // every byte below it is durable
extern int64_t x_file_size;             // redo file size in bytes
extern int xlog_hfile[2];               // REDO1.LOG, REDO2.LOG (-1 closed)
extern volatile uint8_t xthd_state;     // bit 0 writer runs, bit 7 stop asked
extern volatile uint8_t xlog_barriar;   // set while the redo since the checkpoint is too long
extern volatile int32_t archiving_fn;   // piece being archived, -1 none
extern volatile uint64_t arch_f_pos;    // where that piece was completed
extern int32_t grp_id_gen;
// Set while the last write pass failed; cleared by a successful pass.
extern volatile bool xlog_wrt_failed;

// ---- the thread redo cache ----------------------------------------------------
// Redo registered while the thread writes an undo item is parked here (see
// cache_undo_wrt) and reaches the stream in front of the thread's next record,
// group or commit record.
enum { XCACHE_BUFF_MAX = 16 };
struct XCache {
  uint8_t undo_writing;  // set by the undo writer around one undo item
  uint16_t len;
  // The blocks changed under the parked frames: when the frames reach the
  // stream, each takes their end as its last-change position, so that it is
  // not written before them.
  uint8_t buff_num;
  Buffer *buffs[XCACHE_BUFF_MAX];
  char area[XCACHE_SIZE];
};
XCache *thd_xcache();
// Records that buf was changed under the redo at pos: its last-change
// position rises to pos; with pos 0 while frames of this thread are parked,
// the block waits for them (see XCache).
void xlog_set_buff_pos(Buffer *buf, uint64_t pos);
// Places the frames parked in the thread's cache into the stream now.
void flush_xcache();

// ---- registering ----------------------------------------------------------------
// Creates the locks, the semaphore, the lists, the copy buffer and the pool
// of xlog_buff_mem MiB of redo buffers.
void init_redo_mgr();
// Gives the pool back (tests and tools; the log must be closed).
void close_redo_mgr();
// Appends one record of len bytes (8 to 65535; it is sealed in place) and
// returns the position of its frame; 0 when the record was parked in the
// thread's cache, dropped, or redo writing is off. Error 245 when the log is
// not open.
uint64_t reg_redo_item(void *item, int len);
// Appends num records as one group [begin][records][end]; their lengths come
// from their types (get_xsize). Returns the position of the begin marker, or
// 0 when the writer is not running or redo writing is off. A type that may
// not be grouped is refused before anything is written.
uint64_t reg_xgroup(void *const *items, int num);
// The length of a record placed in a group, by its type; 0 (after an
// XLOG_REG event) for a type that may not be grouped.
int get_xsize(const void *item);
// Appends the commit record of the control block; with wait, returns only
// once it is durable (a failed redo write raises an error instead). With
// registered, *registered is set once the record is in the stream: an error
// raised after that leaves the commit's outcome open (a later write may
// still make the record durable), one raised before it fails the commit.
void xlog_reg_trans_commit(TransCtl *ctl, bool wait, bool *registered = nullptr);
// The same for explicit fields (the block's fields are passed by the caller
// that owns them).
void xlog_reg_commit(uint16_t root_node, uint64_t root_trans_id, uint64_t trans_id, bool wait);
// The commit record of a proxy transaction; with notify the writer calls
// on_rtrans_commited(ctl) once the record is durable. Never waits.
void xlog_reg_rtrans_commit(TransCtl *ctl, bool notify);
// Returns once every byte up to pos (0: everything registered so far) is
// durable. Raises an error when the writer is not running or failed to
// write or sync that part of the stream.
void flush_redo_log(uint64_t pos);
// When redo is being written (the writer runs, writing is not off), makes
// the stream durable up to the position end (a frame boundary), or with end
// 0 everything registered so far, the thread's parked frames included;
// returns at once otherwise or when that part is durable already. Raises
// what flush_redo_log raises.
void flush_redo_log_if_written(uint64_t end = 0);
// The position up to which the redo stream holds everything the calling
// thread registered (none of it parked), or 0 when frames are parked or redo
// is not written.
uint64_t redo_thread_put_end();
// Asks the redo writer for a pass, without waiting for it, when the stream
// is not durable up to the position end (0: nothing to ask).
void redo_write_soon(uint64_t end);
// Marks the stream as durable through the frame that starts at pos, with no
// writer (storage tests run without redo files).
void set_redo_written_pos(uint64_t pos);

// ---- redo buffers ------------------------------------------------------------
struct XWaiter;
struct XBuff {
  XBuff *next;   // LRU list, write chain or free list
  XBuff *prev;   // LRU list
  XBuff *hnext;  // hash chain
  XWaiter *load_head;  // threads waiting for its load
  XWaiter *load_tail;
  uint64_t no;     // buffer number
  int32_t pin;
  int32_t state;   // 0 being loaded, 1 in the LRU list, 2 pinned and valid
  char *data;
  uint8_t hashed;
};
// A fresh buffer for the stream tail (the caller holds the register lock).
XBuff *new_xbuff(uint64_t no);
// The buffer holding that part of the stream, loaded when needed.
XBuff *pin_xbuff(uint64_t no);
void unpin_xbuff(XBuff *buf);
// Write a frame around the record, or bytes as they are, at pos (register
// lock held).
void put_xdata(uint64_t pos, const void *item, int len);
void put_xdata0(uint64_t pos, const void *bytes, int len);

// ---- files, writer and archiver ---------------------------------------------
// New database: creates REDO1.LOG and REDO2.LOG of def_redo_file_size MiB,
// positions 0, starts the writer.
void create_redo_log();
// Existing database: opens both files, puts the positions at pos, starts
// the writer.
void open_redo_log(uint64_t pos);
// Moves the put and write positions to pos (after roll-forward).
void set_curr_xpos(uint64_t pos);
// Copies n bytes of the stream: dir > 0 forward from pos (pos += n), else the
// n bytes before pos (pos -= n).
void read_xbytes(int dir, int n, uint64_t &pos, void *out);
// Reloads every cached buffer from pos on.
void repin_xbuff(uint64_t pos);
// Resizes both files to mib MiB and takes a forced checkpoint, since the
// stream before the current position is no longer where the new size maps it.
void set_redo_size(int mib);
// The resizing alone, for a caller that has made the stream before the
// current position unneeded itself; false when the size is already mib MiB.
bool resize_redo_files(int mib);
// Stops the writer, records a clean close and closes the files.
void close_redo_log();

void xlog_wrt_daem(Thd *self);
void xlog_arch_daem(Thd *self);

// Path of REDO<n>.LOG in the redo directory (n 1 or 2), in the current
// memory context; null when the redo directory is not mounted.
char *build_redo_path(int n);
