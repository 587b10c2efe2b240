// The float-array packing functions (COMPRESS_FLOATS, UNCOMPRESS_FLOATS,
// UNCOMPRESS_FLOAT); the format is described in float_pack.cpp.
#pragma once

#include "types/ttype.h"

void compress_floats(SysFuncArgs *args, ZPVar *result);
void uncompress_floats(SysFuncArgs *args, ZPVar *result);
void uncompress_float(SysFuncArgs *args, ZPVar *result);
