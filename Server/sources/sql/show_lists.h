// SHOW DATA_TYPES, SHOW METHODS and SHOW OPERATORS: the type list, the
// built-in function list and the built-in operator list as result sets.
#pragma once

struct SessionState;

// Each writes the column header and one row per entry, flushing every 200
// rows and stopping early when the client has sent '.' (cancel).
void send_datatype_info(SessionState *dbc);
void send_method_info(SessionState *dbc);
void send_operator_info(SessionState *dbc);
// Answers SHOW name when it is one of the three lists (any letter case);
// false otherwise.
bool send_show_list(SessionState *dbc, const char *name);
