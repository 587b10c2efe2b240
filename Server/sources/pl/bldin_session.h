// The session package's handlers: ending another session, its transaction,
// or a transaction by id, on this node or (through the remote calls) on
// another one.
#pragma once

#include "types/ttype.h"

void bldin_kill_trans(SysFuncArgs *args, ZPVar *result);
void bldin_kill_session(SysFuncArgs *args, ZPVar *result);
void bldin_kill_session_trans(SysFuncArgs *args, ZPVar *result);
