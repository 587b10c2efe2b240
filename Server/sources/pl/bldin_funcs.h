// The table of built-in system routines: each external name ("BLDIN_...")
// with its handler. A PL routine declared with one of these external names
// runs the handler with its own arguments.
#pragma once

#include "types/ttype.h"

struct BuildinFunc {
  const char *name;
  SysFuncFn fn;
};

// The entries, in name order.
extern const BuildinFunc buildin_funcs[];
extern const int buildin_func_num;

// The handler of an external name: names compare without regard to ASCII
// letter case while catalog names are upper-cased (g_cata_caps), byte for
// byte otherwise; null for an unknown or null name.
SysFuncFn get_buildin_func(const char *name);

// The table dump that BLDIN_DUMP_TABLE runs: installed by the services
// layer when the server starts; null (the routine raises 245) until then.
extern SysFuncFn bldin_dump_table_fn;
