// Raising errors by number.
//
// zp_raise(level, number, args...) records the error in the calling thread's
// error slot and, for levels 2 and above, throws ZPEx1 (levels 2 and 3) or
// ZPEx2 (above 3). Level 1 returns to the caller; level 0 rethrows the error
// recorded in the slot.
#pragma once

#include <cstdint>

enum ZPErrLevel {
  ZP_NOTICE = 1,
  ZP_USEREX = 2,
  ZP_ERROR = 3,
  ZP_ABORT = 4,
  ZP_DLOCK = 5,
  ZP_SYSEX = 7,
  ZP_NETER = 8,
  ZP_MEMER = 9,
};

struct ZPEx {
  int32_t level;
  int32_t number;
};
struct ZPEx1 : ZPEx {};
struct ZPEx2 : ZPEx {};
static_assert(sizeof(ZPEx1) == 8 && sizeof(ZPEx2) == 8, "the thrown object is 8 bytes");

void zp_raise(int level, int number, ...);

// Error numbers used across the server (rows of the error table).
enum ZPErrNo {
  NO_ERR = 0,
  ERR_FPE = 4,
  ERR_DIV_ZERO = 5,
  ERR_MEM_ALLOC = 64,
  ERR_MEM_FREE = 65,
  ERR_DATA_FORMAT = 71,
  ERR_DATA_LEN = 73,
  ERR_TYPE_CONVER = 75,
  ERR_MALLOC_ONCE = 569,
  ERR_WORK_MEM_EXCEED = 1251,
  ERR_BASE64_DEC_ERROR = 1334,
  ERR_MEM_NO_PARENT = 1442,
};
