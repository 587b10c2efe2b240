// The mirror master's side of the global-store operations its peer master
// registers: the queue of registered operations (sys_op_que), the handlers
// of the registration calls and the redo record of an append.
//
// A master that changes the records of a group in several steps registers
// the operation with its mirror first (RFC 1 to 6, 88, 95, 100, 105) and
// unregisters it when done; the mirror applies some kinds at once, saves the
// let splits' records at unregistration and empties the queue when its peer
// is lost. The handlers take the calls' arguments as decoded by the remote
// call layer and answer nothing (an empty success reply).
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/gstore.h"

// Kinds of a queued operation.
enum {
  SYS_OP_APPEND = 1,
  SYS_OP_DROP = 2,
  SYS_OP_TRUNC = 3,
  SYS_OP_MODIFY = 4,
  SYS_OP_SPLIT_BTLET = 5,
  SYS_OP_SPLIT_BMPLET = 6,
  SYS_OP_SPLIT_FTLET = 7,
  SYS_OP_SPLIT_RTLET = 8,
};

// One queued operation (catalog memory).
struct SysOper {
  SysOper *next, *prev;
  int32_t kind;
  uint32_t key;
  // Append: chain head, old tail, new gstore; drop: the second record's
  // number (in gno[0]) and object key; truncate: the gstore (gno[0]).
  uint32_t gno[3];
  uint64_t obj_key;
  // Splits: the four integers of the split.
  int32_t split_args[4];
  // Modify: img[0]; splits: the split gstore and the new one.
  GStore img[2];
  // Splits: a copy of the let descriptor.
  char *let;
  int32_t let_len;
};

// Boot: initialises sys_op_spin and empties the queue.
void init_sys_cooperation();

// RFC 1: the four records of an append (free-list anchor of the group,
// chain head, old tail, new gstore), logged as redo 7 and saved when this
// node's free chain is in step or the sender lives; then queued.
void on_reg_append_gstore(uint32_t key, const GStore &anchor, const GStore &head, const GStore &tail,
                          const GStore &nw);
// RFC 2: the two records of a drop, logged as redo 10 and saved; queued.
void on_reg_drop_gstore(uint32_t key, const GStore &first, const GStore &second);
// RFC 3: the record is logged as redo 8 and saved; queued.
void on_reg_trunc_gstore(uint32_t key, const GStore &rec);
// RFC 4: the image is queued; nothing is written.
void on_reg_modify_gstore(uint32_t key, const GStore &rec);
// RFC 5: replaces the image of the oldest queued modification with key.
void on_rereg_modify_gstore(uint32_t key, const GStore &rec);
// RFC 88, 95, 105, 100: a let split (four integers, the split gstore's
// number, the let descriptor of let_len bytes received, the split and the
// new record); queued with both images and a copy of the descriptor. The
// full-text kind also saves both records at once.
void on_reg_split_btlet(uint32_t key, const int32_t args[4], uint32_t split_gno, const char *let, size_t let_len,
                        const GStore &first, const GStore &second);
void on_reg_split_bmplet(uint32_t key, const int32_t args[4], uint32_t split_gno, const char *let, size_t let_len,
                         const GStore &first, const GStore &second);
void on_reg_split_ftlet(uint32_t key, const int32_t args[4], uint32_t split_gno, const char *let, size_t let_len,
                        const GStore &first, const GStore &second);
void on_reg_split_rtlet(uint32_t key, const int32_t args[4], uint32_t split_gno, const char *let, size_t let_len,
                        const GStore &first, const GStore &second);
// RFC 6: ends the oldest queued operation with key; a let split saves both
// images first. An unknown key changes nothing.
void on_unreg_sys_oper(uint32_t key);
// Empties the queue (the peer master was lost).
void cleanup_sys_operations();

// Writes redo type 7 with the four records; its redo position.
uint64_t xlog_reg_append_gstore(const GStore &anchor, const GStore &head, const GStore &tail, const GStore &nw);

// Inspection (tests, views): the number of queued operations, and a copy
// of the oldest one with key (let pointer cleared); false when none.
int sys_op_count();
bool get_sys_oper(uint32_t key, SysOper &out);
