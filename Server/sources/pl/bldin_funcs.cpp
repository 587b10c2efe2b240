// The table of built-in system routines and its look-up.
#include "pl/bldin_funcs.h"

#include <strings.h>

#include <cstring>

#include "frame/error.h"
#include "frame/params.h"
#include "sql/ddl_text.h"

SysFuncFn bldin_dump_table_fn = nullptr;

namespace {

// BLDIN_DUMP_TABLE runs the services layer's dump; 245 until it is there.
void bldin_dump_table_entry(SysFuncArgs *args, ZPVar *result) {
  if (bldin_dump_table_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  bldin_dump_table_fn(args, result);
}

}  // namespace

const BuildinFunc buildin_funcs[] = {
    {"BLDIN_DUMP_TABLE", bldin_dump_table_entry},
    {"BLDIN_GET_DDL", bldin_get_ddl},
    {"BLDIN_GET_DDL_INDEX", bldin_get_ddl_index},
    {"BLDIN_GET_DDL_P3", bldin_get_ddl_p3},
};
const int buildin_func_num = static_cast<int>(sizeof buildin_funcs / sizeof buildin_funcs[0]);

SysFuncFn get_buildin_func(const char *name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < buildin_func_num; i++) {
    const char *n = buildin_funcs[i].name;
    if (g_cata_caps ? strcasecmp(n, name) == 0 : std::strcmp(n, name) == 0) return buildin_funcs[i].fn;
  }
  return nullptr;
}
