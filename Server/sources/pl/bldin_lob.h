// The LOB package's handlers: lengths and pieces of CLOBs and BLOBs.
#pragma once

#include "types/ttype.h"

void bldin_clob_getlength(SysFuncArgs *args, ZPVar *result);
void bldin_blob_getlength(SysFuncArgs *args, ZPVar *result);
void bldin_clob_read(SysFuncArgs *args, ZPVar *result);
void bldin_blob_read(SysFuncArgs *args, ZPVar *result);
// The CLOB trimming and searching rows, which have no routine: 245.
void bldin_clob_unbuilt(SysFuncArgs *args, ZPVar *result);
