// The SQL text of a change record: the statement that repeats the change
// and, with supplemental logging, the one that undoes it, built from the
// record's data and the table definition valid at its position; the
// literal text of one value (bin2str); and both texts sent as two client
// values.
#pragma once

#include <cstdint>
#include <string>

struct ModiTable;
struct SessionState;
struct XString;

// Appends the SQL literal of the value of type tid whose n bytes stand at
// *cursor (n = 0: "null") and moves *cursor past it; end bounds the bytes
// that may be read. A large-object value (n = 4) carries its own 32-bit
// count; false when the bytes run past end (nothing appended).
bool bin2str(XString *out, int32_t tid, const char **cursor, int n, const char *end);

// Appends name as an SQL identifier: as it stands when it is plain
// (letters, digits, _, $ and #, not starting with a digit), else in double
// quotes with inner double quotes doubled.
void modi_append_ident(XString *out, const char *name, size_t n);

// The two texts of a record. tab is the definition at the record's
// position (null: none); supplement is log_supplement; user the polling
// session's user name (ACTION 14). An absent undo text is empty.
void modi_sql_texts(const ModiTable *tab, int action, const char *data, uint32_t len, bool supplement,
                    const char *user, std::string *sql, std::string *undo);

// Sends the two texts as two values: a 32-bit big-endian length and the
// text in the client's character set.
void send_modi_sql(SessionState *dbc, const ModiTable *tab, int action, const char *data, uint32_t len);
