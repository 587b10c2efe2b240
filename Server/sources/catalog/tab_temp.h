// Session temporary tables: the look-ups over the session's list of open
// temporary tables (SessionState::temp_tables) and the check that finds a local
// temporary table in an analysed query.
#pragma once

struct Table;
struct Query;

// The session's temporary table named "table" or "schema.table" (schema
// defaulting to the current schema): 279 for three or more parts, 305 for a
// part of 128 bytes or more, 280 for an unknown schema. Null when the
// thread has no session or no such table.
Table *get_temp_table(const char *name);
// The session's temporary table with these ids; null when the thread has no
// session or no such table.
Table *get_temp_table(int db, int table_id);
// The first temporary table of the session in schema schema_id whose name
// is name (catalog name rule) and, unless temp_kind is -1, whose temporary
// kind is temp_kind; null when none.
Table *find_temp_table(int schema_id, const char *name, int temp_kind = -1);
// Appends t to the session's list (the cell from the catalog context); a
// thread without a session keeps nothing and gets false.
bool add_temp_table(Table *t);
// Takes t off the session's list; false when it was not on it.
bool remove_temp_table(Table *t);
// Closes every temporary table of session d (its stores go at once), as the
// session ends. The calling thread works for d meanwhile.
struct SessionState;
void close_session_temp_tables(SessionState *d);
// The name of the first local temporary table the analysed query reaches,
// copied into the current memory context; null when none or q is null.
char *check_local_temp_table(Query *q);
