// The change-capture sends of the catalog and the DDL handlers: a definition
// record about an object whose modifications are registered, and the row
// changes of such a table. Change capture (an upper layer) installs the
// senders at start-up; without them the sends raise "not supported".
#pragma once

#include "storage/heap_change.h"

struct Record;
struct Table;

// The sender of definition records; it receives the statement text masked.
// Null while there is none.
typedef void (*ModiDdlSendFn)(int action, int db, int schema, int obj_type, int obj_id, const char *sql,
                              Table *table, bool force);
extern ModiDdlSendFn modi_ddl_send_fn;

// The senders of row records, installed with modi_ddl_send_fn.
struct ModiRowSendCalls {
  void (*insert)(Table *t, ROWID rowid, Record *rec);
  void (*update)(Table *t, ROWID rowid, Record *old, Record *rec);
  void (*del)(Table *t, ROWID rowid, Record *old);
};
extern ModiRowSendCalls modi_row_send_calls;

// Ships a definition record (ACTION 8 to 21, see the change-capture area):
// sql the statement text, table the table whose description goes with it
// (CREATE TABLE, ALTER TABLE of columns, RENAME) or null; force ships it
// though neither the database nor the schema is registered (the caller knows
// the object is captured). The text goes to the sender with its secret
// literals masked (mask_secrets, as the logs write it), so that no password
// reaches the modify logs; without a sender the call raises "not supported"
// rather than drop the record.
void modi_send_ddl(int action, int db, int schema, int obj_type, int obj_id, const char *sql, Table *table,
                   bool force);

// The change-capture records of a row change of a table whose modifications
// are registered (called after the row is changed).
void modi_send_insert(Table *t, ROWID rowid, Record *rec);
void modi_send_update(Table *t, ROWID rowid, Record *old, Record *rec);
void modi_send_delete(Table *t, ROWID rowid, Record *old);
