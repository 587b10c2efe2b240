// The in-memory definition of one open table and its column descriptors.
//
// Only the fields that the row-image builders read are declared so far; the
// catalog cache, the loader and the other fields of the definition come with
// the table definitions. Until then callers (and tests) fill a record by hand.
#pragma once

#include <cstdint>

struct MemCtx;
struct TType;

// A column descriptor.
struct Field {
  char *name;
  char *type_name;  // TYPE_NAME, or the base type name of the column's domain
  TType *type;
  bool varying;     // VARYING
  bool not_null;    // NOT_NULL, the domain's NOT NULL, and serial columns
  bool is_serial;   // IS_SERIAL
  bool is_lob;      // copied from the type
  bool deleted;     // DELETED: the column keeps its slot and number
  int32_t scale;    // SCALE: precision << 16 | scale for NUMERIC, the length for CHAR
  int32_t stored_len;  // storage length preset for the type and scale; 0 for varying columns
};

struct Table {
  int32_t id;          // TABLE_ID
  char *name;          // TABLE_NAME
  MemCtx *mem;         // the table's own context
  int32_t table_type;  // TABLE_TYPE: 0 heap, 1 index-organised
  int32_t field_num;   // FIELD_NUM
  Field *fields;       // field_num descriptors in column order
  int32_t compress_level;  // COMPRESS_LEVEL: rows are compressed when above 0
  bool transfer;       // set while the rows move between two definitions (ALTER TABLE rebuild)
};
