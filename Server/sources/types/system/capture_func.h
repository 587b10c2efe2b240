// FLUSH_MODIFY_LOG(), the function that waits until every change-capture
// partition has forced its modify log to disk. Change capture (services
// layer) installs the call at start-up; until then the function raises
// "not supported".
#pragma once

struct SysFuncArgs;
struct ZPVar;

extern void (*flush_modify_log_call)(SysFuncArgs *args, ZPVar *result);
