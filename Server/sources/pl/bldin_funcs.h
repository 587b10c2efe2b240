// The table of built-in system routines: each external name ("BLDIN_...")
// with its handler. A PL routine declared with one of these external names
// runs the handler with its own arguments.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct BuildinFunc {
  const char *name;
  SysFuncFn fn;
  // The handler reads nothing but its argument cells, which it neither
  // changes nor takes over, and writes nothing but its result (no SQL, no
  // catalog, no session, user or PL state), so a call from SQL may run it
  // on the argument cells without entering the interpreter.
  bool args_only = false;
  // For some args_only rows: the same handler (the same value, NULL and
  // errors) except that a result of more than 8 bytes may point into an
  // argument's bytes instead of holding a copy. Only a caller that copies
  // such a result unless those bytes outlive it may run it: the
  // interpreter's SYS_CALL frees the argument cells before it keeps the
  // result, so PL runs fn.
  SysFuncFn lent = nullptr;
};

// The rows (153, grouped by family; a family whose handlers are not built
// yet shares one handler that raises 245), ended by a row of nulls;
// buildin_func_num counts the rows before it.
extern const BuildinFunc buildin_funcs[];
extern const int buildin_func_num;

// The handler of an external name: the whole names compare without regard
// to ASCII letter case while catalog names are upper-cased (g_cata_caps,
// cata_case_sensitive off), byte for byte otherwise (no other folding, no
// prefix match); null for an unknown or null name.
SysFuncFn get_buildin_func(const char *name);
// Whether fn is the handler of a row marked args_only.
bool bldin_args_only(SysFuncFn fn);
// The handler SQL's direct calls of fn run (StoredProc::direct_fn): the
// row's lent form when it has one, else fn itself, for a row marked
// args_only; null for any other handler.
SysFuncFn bldin_direct_fn(SysFuncFn fn);

// The handlers' text store (the value rule every handler that returns bytes
// follows, types/string/char_type.h SetData: inline up to 8 bytes, else the
// owned buffer of len + 1 bytes, regrown to 2 * len + 1, NUL after the
// text); returns the stored bytes.
const void *bldin_set_str(ZPVar *var, const void *bytes, int len);
// The current time in microseconds, shifted by the server's time zone.
int64_t get_sys_time();

// The table dump that BLDIN_DUMP_TABLE runs: installed by the services
// layer when the server starts; null (the routine raises 245) until then.
extern SysFuncFn bldin_dump_table_fn;

// The change-capture routines of the rows "BLDIN_CREATE_MODIFY_SOURCE",
// "BLDIN_DROP_MODIFY_SOURCE", "BLDIN_CREATE_SUBSCRIBER",
// "BLDIN_DROP_SUBSCRIBER", "BLDIN_SWITCH_FILE" and "BLDIN_POLL_MODIFY_DATA",
// in that order: installed by the services layer when the server starts
// (245 until then).
enum { BLDIN_CAPTURE_FN_NUM = 6 };
extern SysFuncFn bldin_capture_fns[BLDIN_CAPTURE_FN_NUM];

// The job routines of the rows "BLDIN_CREATE_JOB" to "BLDIN_DROP_JOB", in
// row order (bldin_job_names): installed by the services layer when the
// server starts; null (the routine raises 245) until then.
enum { BLDIN_JOB_FN_NUM = 35 };
extern SysFuncFn bldin_job_fns[BLDIN_JOB_FN_NUM];
extern const char *const bldin_job_names[BLDIN_JOB_FN_NUM];
