// Stand-ins of the audit definitions and records, until they exist.
#pragma once

// The audit mode of action for (db, user, obj_id): 0 when no audit
// definition of the database names the object (0: the statement kind);
// with one, 245 (the definitions are not read yet).
int find_audit_def(int db, int user, int obj_id, int action);
// Registers an audit record: 245 (never reached while no mode is found).
void audit_reg(int action, int db, int obj1, int obj2, const char *name, int obj_kind, int operation, int mode);
