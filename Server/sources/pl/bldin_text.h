// The text package's handlers: the words of a full-text vocabulary found
// in a text, appended as records to a nested table.
#pragma once

#include "types/ttype.h"

void bldin_tokens1(SysFuncArgs *args, ZPVar *result);
void bldin_tokens2(SysFuncArgs *args, ZPVar *result);
