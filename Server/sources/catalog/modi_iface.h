// The change-capture send of a DDL statement about an object whose
// modifications are registered, and of the row changes of such a table.
// The server has no change capture yet: without an installed sender the
// sends raise "not supported".
#pragma once

#include "storage/heap_change.h"

// The sender of DDL change records, installed by change capture at start-up;
// it receives the statement text masked. Null while there is none.
typedef void (*ModiDdlSendFn)(int action, int db, int schema, int obj_type, int obj_id, const char *sql,
                              const char *extra, bool flag);
extern ModiDdlSendFn modi_ddl_send_fn;

// Ships a DDL change record: action 9 owner change, 10 table dropped, 12
// DROP INDEX; sql the statement text, extra its details. The text goes to
// the sender with its secret literals masked (mask_secrets, as the logs
// write it); without a sender the call raises "not supported" rather than
// drop the record.
void modi_send_ddl(int action, int db, int schema, int obj_type, int obj_id, const char *sql, const char *extra,
                   bool flag);

struct Record;
struct Table;
// The change-capture records of a row change of a table whose modifications
// are registered.
void modi_send_insert(Table *t, ROWID rowid, Record *rec);
void modi_send_update(Table *t, ROWID rowid, Record *old, Record *rec);
void modi_send_delete(Table *t, ROWID rowid, Record *old);
