// DROP of every object kind, and ALTER TRIGGER ENABLE / DISABLE.
#pragma once

struct DropStmt;
struct EnableStmt;

// Runs one DROP statement in the DDL bracket: the kind's cluster-wide lock,
// the audit step, then the drop operation of the subsystem that owns the
// kind (DROP DATABASE is carried out here). Tablespaces, contexts and
// unknown kinds are refused (245) before the bracket begins.
void ddl_drop_obj(DropStmt *stmt);
// ALTER TRIGGER name ENABLE | DISABLE, in the DDL bracket.
void ddl_enable(EnableStmt *stmt);
