// The change-capture send of a DDL statement about an object whose
// modifications are registered. Stand-in until change capture exists.
#pragma once

// Ships a DDL change record: action 9 owner change, 10 table dropped, 12
// DROP INDEX; sql the statement text, extra its details.
void modi_send_ddl(int action, int db, int schema, int obj_type, int obj_id, const char *sql, const char *extra,
                   bool flag);
