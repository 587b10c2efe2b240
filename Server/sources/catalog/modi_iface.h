// The change-capture send of a DDL statement about an object whose
// modifications are registered. Stand-in until change capture exists.
#pragma once

#include "storage/heap_change.h"

// Ships a DDL change record: action 9 owner change, 10 table dropped, 12
// DROP INDEX; sql the statement text, extra its details.
void modi_send_ddl(int action, int db, int schema, int obj_type, int obj_id, const char *sql, const char *extra,
                   bool flag);

struct Record;
struct Table;
// The change-capture records of a row change of a table whose modifications
// are registered.
void modi_send_insert(Table *t, ROWID rowid, Record *rec);
void modi_send_update(Table *t, ROWID rowid, Record *old, Record *rec);
void modi_send_delete(Table *t, ROWID rowid, Record *old);
