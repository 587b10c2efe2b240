// The policy package's handlers: adding and dropping row-level security
// policies (catalog/vpd.h).
#pragma once

#include "types/ttype.h"

void bldin_add_policy(SysFuncArgs *args, ZPVar *result);
void bldin_drop_policy(SysFuncArgs *args, ZPVar *result);
// ENABLE_POLICY, which has no routine: 245.
void bldin_enable_policy(SysFuncArgs *args, ZPVar *result);
