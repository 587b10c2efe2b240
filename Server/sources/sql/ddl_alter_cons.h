// ALTER TABLE's constraint sub-commands: DROP CONSTRAINT, and ENABLE and
// DISABLE CONSTRAINT.
//
// Both handlers run inside the ALTER's DDL bracket, as the table's owner
// with the table locked by the dispatcher, and commit nothing: every
// refusal raises at error level and the bracket rolls the catalog back.
// They change the catalog (SYS_CONSTRAINTS rows, the primary and unique
// marks of SYS_INDEXES rows, a column's NOT_NULL, the table's dependency
// rows) and may drop an index; the dispatcher reloads the table afterwards.
#pragma once

struct AlterTableStmt;

// ENABLE CONSTRAINT (kind 4) and DISABLE CONSTRAINT (kind 5) of the names
// in the statement. Refusals in this order: 191, 402, 403, 168, 414 (names
// not on the table), then per constraint 1236 (ENABLE of a key whose index
// is gone) and 1237 (DISABLE of a key a foreign key refers to, without
// CASCADE). ENABLE of a constraint that was disabled checks the stored
// rows first: a key whose index holds duplicates 12, a check 366, a foreign
// key 233.
void ddl_enable_constraints(AlterTableStmt *stmt);

// DROP CONSTRAINT (kind 3) of the names in the statement. Refusals: 191,
// 402, 403, 414, then per constraint 415 (a key a foreign key refers to,
// without CASCADE) and 413 (a NOT NULL over a column of a primary or unique
// index).
void ddl_drop_constraints(AlterTableStmt *stmt);
