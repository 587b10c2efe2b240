// PURGE, FLASHBACK TABLE ... TO BEFORE DROP and CREATE SYNONYM: the DDL
// handlers over the recycle bin (catalog/recycle.h) and the synonyms
// (catalog/synonym.h). Each takes the database's DDL lock (as DROP does)
// before it looks at names.
#pragma once

struct CreateSynonymStmt;
struct RecycleFlashBackStmt;
struct RecyclePurgeStmt;

// PURGE TABLE | INDEX name, PURGE RECYCLEBIN (the session user's objects),
// PURGE DBA_RECYCLEBIN (every user's, database administrators only: 168),
// in the DDL bracket; raises on failure.
void ddl_purge_obj(RecyclePurgeStmt *stmt);
// FLASHBACK TABLE [schema.]name TO BEFORE DROP [RENAME TO new], in the DDL
// bracket: an unknown schema is 191 with the whole name.
void ddl_flashback_table(RecycleFlashBackStmt *stmt);
// CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR target, in the DDL bracket:
// 505 and 280 for the name, 168 without the right to create synonyms (of
// that kind) in the schema, then reg_synonym.
void ddl_cre_synonym(CreateSynonymStmt *stmt);
