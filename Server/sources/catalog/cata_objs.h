// Opened schema objects, tables being opened, temporary-table descriptors and
// synonyms in the catalog cache. The cache never owns these records: the
// code that opens an object allocates it, and the code that closes or drops
// it takes it out (the removals return it) and frees it.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

struct Table;

// The shared descriptor of a global temporary table on this node.
struct TempTabDesc : ZPDBObj {
  MemCtx *mem;        // holds the name
  int32_t temp_type;  // TEMP_TYPE
};

// A synonym as read from SYS_SYNONYMS.
struct SynonymRec : ZPDBObj {
  int32_t targ_schema_id;
  char *targ_name;
};

// Opened objects: name key "T3|db|schema|name", id key "T03|db|??|id".
void cache_add_obj(int db, int schema, const char *name, ZPDBObj *obj);
ZPDBObj *cache_get_obj(int db, int schema, const char *name);
ZPDBObj *cache_get_obj(int db, int obj_id);
bool cache_get_obj_info(int db, int schema, const char *name, ObjInfo &info);
bool cache_get_obj_info(int db, int obj_id, ObjInfo &info);
void cache_adj_obj(int db, int schema, const char *old_name, const char *new_name);
void cache_adj_obj(int db, int schema, const char *name, int new_schema);
void cache_set_obj_dropped(int db, int obj_id, bool flag);
void cache_set_obj_dropped(int db, int schema, const char *name, bool flag);
ZPDBObj *cache_remove_obj(int db, int schema, const char *name);
ZPDBObj *cache_remove_obj(int db, int obj_id);

// Tables being opened: "T0C|db|??|id".
void cache_add_opening_tab(int db, int schema, const char *name, Table *table);
Table *cache_get_opening_tab(int db, int table_id);
void cache_remove_opening_tab(int db, int table_id);

// Temporary-table descriptors: "T0B|db|??|id".
void cache_add_temp_tab(int db, int schema, const char *name, TempTabDesc *desc);
TempTabDesc *cache_get_temp_tab(int db, int table_id);
void cache_adj_temp_tab(int db, int table_id, const char *new_name);
TempTabDesc *cache_remove_temp_tab(int db, int table_id);

// Synonyms: "TA|db|schema|name" and "T0A|db|??|id".
void cache_add_synonym(int db, int schema, const char *name, SynonymRec *syn);
char *cache_get_synonym(int db, int schema, const char *name, int &targ_schema);
SynonymRec *cache_remove_synonym(int db, int schema, const char *name);
SynonymRec *cache_remove_synonym(int db, int syn_id);
