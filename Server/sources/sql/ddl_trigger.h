// CREATE [OR REPLACE] TRIGGER (statement node CreateTrigStmt) on tables
// and (INSTEAD OF) on views,
// DROP TRIGGER and ALTER TRIGGER ENABLE / DISABLE. The trigger is compiled
// once before anything is stored, as its owner in its schema, and the
// creating user must hold the rights on every object its body uses; the
// catalog keeps the statement text, from which the trigger is compiled
// again when its table is loaded. Everything runs inside the DDL bracket.
#pragma once

struct AuthChk;
struct CreateTrigStmt;

// Contract: the catalog lock of the database; the WHEN text; the target
// kind (DATABASE 245, anything but TABLE_OR_VIEW 484); the name (343 for
// three parts, 280 for an unknown schema); an existing trigger (1001 for a
// system one; OR REPLACE replaces it, IF NOT EXISTS ends with notice 203,
// else 203); WHEN on a statement trigger 1281; the target: a view (INSTEAD
// OF with WHEN 1282, a system view 1005, BEFORE or AFTER 1006 / 1007),
// no table 191, in the recycle bin 1318, INSTEAD OF on a table 1243, in use
// by the transaction 1115, opened exclusive within 2 s, a system or
// temporary table 1004; the rights (168); the compile (483 for a WHEN that
// does not compile, 597 for the body) and the creator's rights on the
// objects the body uses (927 / 926); a replaced trigger dropped; a new id
// under its exclusive lock; the rows and dependencies; the trigger
// attached to the cached table or view.
void ddl_cre_trig(CreateTrigStmt *stmt);

// Contract: true when user passes every check of the tree: an AND node
// ('9') both parts, an OR node (':') either; a leaf by sys_check_auth with
// the leaf's kind as action. A failed leaf records 927 (level 3) with the
// object's kind and qualified name when the object still exists, without
// throwing; an error of level above 1 recorded earlier is cleared before
// each node.
bool check_trig_auth(int user, int db, const AuthChk *tree);

// Contract: ALTER TRIGGER name RECOMPILE: 204 for an unknown trigger; the
// alter right on it (26) or on its table (24), else 168; the table's
// exclusive lock within ddl_timeout (874); the stored text compiled again
// (its compile error raised, nothing changed); then VALID true, the
// dependency rows made anew and the cached table's copy replaced.
void recompile_trigger(int db, const char *name);
