// The column values of a row as the table layer hands them around: a header
// with the column count, then one value cell per column. A zero-filled cell
// is NULL.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct MemCtx;

struct Record {
  int16_t col_num;
  int16_t pad1_;
  int32_t pad2_;
  ZPVar cols[];  // col_num cells
};
static_assert(sizeof(Record) == 8, "the record header is 8 bytes");

// A record of n NULL cells from ctx.
Record *make_record(MemCtx *ctx, int n);
