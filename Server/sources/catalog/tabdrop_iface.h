// What dropping a table or an index asks of modules not built yet: the
// synonyms of a table, its trigger definitions and
// privileges, and the recycle bin. Stand-ins until those modules exist:
// the removals delete the catalog rows they own (nothing of theirs is
// cached yet), and moving a table into the recycle bin is not supported
// (245). The table's statistics registration goes through
// catalog/statis_calls.h.
#pragma once

#include "catalog/cata_obj.h"

// Deletes the synonyms whose target is schema.name (SYS_SYNONYMS rows of
// target schema and name) and takes them out of the synonym cache.
void drop_synonym_of(int db, int schema, const char *name);
// Deletes the audit definitions on the object. Defined by the audit
// definitions (security/audit.cpp).
void del_obj_audits(int db, int obj_id);
// Deletes the trigger definitions of the table with their registry rows.
void delete_trig_defines(int db, int table_id);
// Deletes the privileges granted on the object of that type, and on its
// columns for a table or view, in the caller's transaction; the privilege
// caches take it at commit. Defined by the catalog users (security/auths.cpp).
void remove_acls(int db, int obj_id, int obj_type);
// Moves a table into the recycle bin instead of dropping it: raises 245.
void recycle_table(int db, ObjInfo &info);
