// A stand-in set of built-in descriptors for the tests of the type framework:
// every scalar type with its name, id and size, and the array types, filed
// through the type table as the type modules' builders would be.
#pragma once

#include <cstring>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace tyfix {

// These three handlers do nothing: a call through a descriptor's import, modify or restore pointer
// is valid here, but leaves the ZPVar or XString as it was.
inline void imp(const char *, int, int, int, ZPVar *) {}
inline void mod(XString *, const char **, int) {}
inline void rest(const char *, ZPVar *, int, const CharSet *) {}

struct TypeRow {
  int id;
  const char *name;
  // Goes to fixed_size as it stands; -1 marks types such as CHAR and NUMERIC, whose values have no
  // single width.
  int size;
  bool large;
  // True when install() also files an array type for the row, under 10000 + id: INTEGER, id 5,
  // gets "INTEGER[]" as 10005.
  bool arr;
};

// The ids have gaps (30 is followed by 32), so a row's position is not its type id.
inline const TypeRow kTypes[] = {
    {1, "NULL", 0, false, true}, {2, "BOOLEAN", 1, false, false},
    {3, "TINYINT", 1, false, true}, {4, "SMALLINT", 2, false, true},
    {5, "INTEGER", 4, false, true}, {6, "BIGINT", 8, false, true},
    {7, "NUMERIC", -1, false, true}, {8, "FLOAT", 4, false, true},
    {9, "DOUBLE", 8, false, true}, {10, "DATE", 4, false, true},
    {11, "TIME", 4, false, true}, {12, "TIME WITH TIME ZONE", 6, false, true},
    {13, "DATETIME", 8, false, true}, {14, "DATETIME WITH TIME ZONE", 10, false, true},
    {15, "INTERVAL YEAR", 4, false, true}, {16, "INTERVAL YEAR TO MONTH", 4, false, true},
    {17, "INTERVAL MONTH", 4, false, true}, {18, "INTERVAL DAY", 4, false, true},
    {19, "INTERVAL DAY TO HOUR", 4, false, true}, {20, "INTERVAL HOUR", 4, false, true},
    {21, "INTERVAL DAY TO MINUTE", 4, false, true}, {22, "INTERVAL HOUR TO MINUTE", 4, false, true},
    {23, "INTERVAL MINUTE", 4, false, true}, {24, "INTERVAL DAY TO SECOND", 8, false, true},
    {25, "INTERVAL HOUR TO SECOND", 8, false, true}, {26, "INTERVAL MINUTE TO SECOND", 8, false, true},
    {27, "INTERVAL SECOND", 8, false, true}, {28, "ROWVERSION", 8, false, false},
    {29, "GUID", 16, false, false}, {30, "CHAR", -1, false, true},
    {32, "CLOB", 16, true, true}, {33, "BINARY", -1, false, false},
    {34, "BLOB", 16, true, true}, {45, "ROWID", 24, false, false},
    {47, "JSON", 16, true, false}, {48, "POINT", 16, false, true},
    {49, "LSEG", 32, false, true}, {50, "LINE", 24, false, true},
    {51, "BOX", 32, false, true}, {52, "PATH", 16, true, true},
    {53, "POLYGON", 16, true, true}, {54, "CIRCLE", 24, false, true},
    {62, "BIT", -1, false, false}, {63, "VARBIT", -1, false, false},
    {64, "XML", 16, true, true}, {65, "ARRAY", 16, true, false},
};

// Descriptors live in cata_mem, so init_mem_mgr() must have run first. The memory comes zeroed,
// and fields not set below stay 0 or null.
inline TType *make(int id, const char *name, int size, bool large) {
  TType *t;
  // Array ids need the larger TArrType for its delimiter. The generic ARRAY row, id 65, is below
  // the limit and gets a plain TType.
  if (id >= 10000) {
    TArrType *a = static_cast<TArrType *>(mc_alloc0(&cata_mem.head, sizeof(TArrType)));
    a->delimiter = ',';
    t = a;
    t->base_type_id = TID_ARRAY;
  } else {
    t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
  }
  t->type_id = id;
  // The name is copied because install() passes array names in a stack buffer that ends with its
  // loop pass.
  t->name = mc_strdup(&cata_mem.head, name);
  t->fixed_size = size;
  t->is_large = large ? 1 : 0;
  t->import = imp;
  t->modify = mod;
  t->restore = rest;
  return t;
}

// Build the type table from the descriptors above and fill the cast matrix.
inline void install() {
  init_mem_mgr();
  g_cata_caps = 1;
  init_dtype_tab();  // the internal descriptors; no module builders are present
  for (const TypeRow &s : kTypes) {
    TType *t = make(s.id, s.name, s.size, s.large);
    if (s.id == TID_PATH || s.id == TID_POLYGON) t->base_type_id = TID_BLOB;
    dtype_tab_file(t);
    if (s.arr) {
      // Holds a name of up to 61 characters plus "[]" and the zero byte; the longest now,
      // "INTERVAL MINUTE TO SECOND", takes 28 bytes in all.
      char nm[64];
      std::strcpy(nm, s.name);
      std::strcat(nm, "[]");
      dtype_tab_file(make(10000 + s.id, nm, 16, true));
    }
  }
  // Read only after the loop has filed every row, so that both shortcuts point into the finished
  // table.
  SysTypeNull = sys_dtypes[TID_NULL];
  SysTypeI8 = sys_dtypes[TID_I8];
  init_converts_map();
}

// Short lookup by id for the tests; call install() first.
inline TType *T(int id) { return get_type(id); }

}  // namespace tyfix
