// Raw nodes of the table storage clauses: the physical organisation (heap or
// an external file with its access parameters), the storage properties and
// the range, list and hash partitioning clauses. None of them carries the
// location words; every node is zeroed on allocation, so a field a production
// does not name stays zero or null.
#pragma once

#include <cstdint>

#include "parser/lexer.h"
#include "parser/nodes.h"

// ORGANIZATION HEAP / INDEX / EXTERNAL: always present in a CREATE TABLE.
struct PhysiProp {
  NodeTag tag;
  uint8_t external;      // 1 for ORGANIZATION EXTERNAL
  uint8_t organ_index;   // 1 for ORGANIZATION INDEX
  List *iot_keys;        // ORGANIZATION INDEX (columns): the key column names, or null
  char *file_type;       // TYPE name
  char *default_dir;     // DEFAULT DIR name or text
  char *record_sep;      // RECORDS DELIMITED BY bytes
  char *field_sep;       // FIELDS TERMINATED BY bytes
  char *bad_file;        // BADFILE text
  char *discard_file;    // DISCORDFILE text
  char *location;        // LOCATION text
  char *log_file;        // LOGFILE text
  Node *missing_value;   // MISSING FIELD VALUES ARE expression
};

// cache_flags bits.
enum {
  STORE_CACHE = 2,
  STORE_NOCACHE = 4,
  STORE_CACHE_READS = 8,
  STORE_LOGGING = 16,
  STORE_NOLOGGING = 32,
};
// zone_no of ZONE BY LOCAL.
enum { STORE_ZONE_LOCAL = -1 };

// Storage properties; a storage clause of several properties is merged into
// one node.
struct StoreProp {
  NodeTag tag;
  int32_t hotspot;      // HOTSPOT n
  int32_t copy_num;     // COPY NUMBER n
  int32_t pct_free;     // PCTFREE n, or 100 - PCTUSED n
  int32_t cache_flags;  // STORE_CACHE ... STORE_NOLOGGING, or-ed
  int32_t compress;     // 1 COMPRESS, 0 NOCOMPRESS
  int32_t zone_no;      // ZONE BY n; STORE_ZONE_LOCAL for ZONE BY LOCAL
  char *zone;           // ZONE BY name
};

#ifndef ZP_PARTI_KINDS
#define ZP_PARTI_KINDS
enum : int { PARTI_NONE = 0, PARTI_RANGE = 1, PARTI_LIST = 2, PARTI_HASH = 3 };
#endif
// Units of an automatic interval, kept in bits 24 to 26 above the step.
enum { PARTI_IVL_YEAR = 1, PARTI_IVL_MONTH = 2, PARTI_IVL_DAY = 3, PARTI_IVL_HOUR = 4 };
enum { PARTI_IVL_SHIFT = 24, PARTI_IVL_STEP_MAX = 16777215 };

// A partitioning or sub-partitioning clause.
struct PartiProp {
  NodeTag tag;
  int32_t parti_type;  // PARTI_RANGE, PARTI_LIST or PARTI_HASH
  int32_t parti_num;   // HASH n, or the number of names or items
  List *keys;          // key column names
  List *hash_names;    // HASH partition names
  List *items;         // PartiItem list (RANGE and LIST)
  int32_t interval;    // unit << 24 | step; 0 none
};

// One range or list partition.
struct PartiItem {
  NodeTag tag;
  char *name;    // partition name, or null
  List *values;  // bounds or values; null for MAXVALUES / OTHERVALUES
};

// ---- builders of the grammar actions ---------------------------------------------

PhysiProp *physi_heap();
// ORGANIZATION INDEX, with the key column names of its list or null.
PhysiProp *physi_index(List *keys);
// ORGANIZATION EXTERNAL with LOCATION only; the text and the DEFAULT DIR
// text arrive already converted.
PhysiProp *physi_external(char *file_type, char *default_dir, char *location);

// One storage property. The percentage makers check their range and record
// the error against loc; the node is built either way.
StoreProp *store_pct_free(int n, const TokLoc &loc);
StoreProp *store_pct_used(int n, const TokLoc &loc);
StoreProp *store_hotspot(int n);
StoreProp *store_cache(int flag);
StoreProp *store_compress(int on);
StoreProp *store_copy_num(int n);
StoreProp *store_zone(char *name, int no);
// Folds a further property into the properties so far; the ignored
// properties (null) are skipped, and a clause that starts with them takes
// the first real property as its merged node.
StoreProp *store_merge(StoreProp *so_far, StoreProp *item);

// The automatic interval word of INTERVAL n unit; a step outside 1 to
// 16777215 records error 1208 against loc.
int32_t parti_interval(int n, int unit, const TokLoc &loc);
// A clause with a partition list (RANGE, LIST) or hash names: parti_num is
// the length of the list.
PartiProp *parti_items(int type, List *keys, List *items, int32_t interval);
PartiProp *parti_hash_num(List *keys, int n);
PartiProp *parti_hash_names(List *keys, List *names);
PartiItem *parti_item(char *name, List *values);
