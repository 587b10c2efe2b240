// Synonyms as DDL makes and drops them: the SYS_SYNONYMS row (target
// schema id and bare target name) with its SYS_OBJECTS row, kind 15 in the
// synonym's schema or 35 for a PUBLIC synonym, which lives in schema 0.
// Name resolution reads them through catalog/schema.h. Every change is a
// row change of the caller's transaction; the synonym cache drops the
// entry when the change is made and again when it commits.
#pragma once

// Splits a synonym name as written: "name" lies in the current schema (0 for
// PUBLIC), "schema.name" in that schema. Two dots, or a schema part with
// PUBLIC, are 505 with the name; an unknown schema 280 with its name. The
// bare name goes to *bare (a copy in the current memory context).
int synonym_schema_of(int db, const char *name, bool is_public, char **bare);

// CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR target: target is "object"
// (the current schema) or "schema.object" (280 for an unknown schema, 505
// for more dots). A name taken in the synonym's schema is 307, unless it is
// a synonym of the same kind and replace is set, which then points at the
// new target. The target need not exist yet: resolution finds nothing
// through a dangling synonym.
void reg_synonym(int db, const char *name, const char *target, bool is_public, bool replace);

// DROP [PUBLIC] SYNONYM name: 505 or 280 as synonym_schema_of; no such
// synonym 879 (878 for PUBLIC); a system synonym 1001; 168 without the
// DROP right on it.
void drop_synonym(int db, const char *name, bool is_public);

// Drops the synonyms (of any schema, private or PUBLIC) whose target is
// schema.name: their SYS_SYNONYMS and SYS_OBJECTS rows and cache entries.
void drop_synonym_of(int db, int schema, const char *name);

// Drops the synonym of that id (its rows and cache entry) without checks:
// a schema or user dropped with its objects. A synonym already gone (with
// a table it named) is no error.
void drop_synonym_by_id(int db, int syn_id);
