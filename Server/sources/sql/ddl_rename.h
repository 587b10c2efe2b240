// ALTER TABLE ... RENAME: a table, or one column of a table, with every
// catalog row, cached object and stored key text that holds the name kept
// in step.
#pragma once

struct RenameStmt;

// Runs the statement in the DDL bracket; raises on failure.
void ddl_rename(RenameStmt *st);
