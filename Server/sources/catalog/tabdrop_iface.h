// What dropping a table or an index asks of other modules: its trigger
// definitions (catalog/trig_cata.cpp), audits and privileges. The synonyms of a table are catalog/synonym.h, the recycle
// bin catalog/recycle.h; the table's statistics registration goes through
// catalog/statis_calls.h.
#pragma once

#include "catalog/cata_obj.h"

// Deletes the audit definitions on the object. Defined by the audit
// definitions (security/audit.cpp).
void del_obj_audits(int db, int obj_id);
// Drops the triggers of the table: their rows, dependencies, grants and
// audits (catalog/trig_cata.cpp).
void delete_trig_defines(int db, int table_id);
// Deletes the privileges granted on the object of that type, and on its
// columns for a table or view, in the caller's transaction; the privilege
// caches take it at commit. Defined by the catalog users (security/auths.cpp).
void remove_acls(int db, int obj_id, int obj_type);
