// Moving a session into another database, and the session's sealed copy of
// its login password that such a move without a password checks again.
#pragma once

#include "net/dbc.h"

// Keeps password sealed under the process key in the session (the clear
// text is never kept); a null or over-long password keeps nothing.
void sess_keep_password(DBC *d, const char *password);
// Wipes the kept password.
void sess_forget_password(DBC *d);
// Checks the login of the current session into database db_name and makes
// it the session's database: 284 when the database does not exist or is
// offline, 285 when the login check fails (the session stays where it
// was). A null user or password takes the session's user name; a null
// password takes the kept login password.
void login_database(const char *db_name, const char *user, const char *password);
// Gives the database registry the session layer's part (closing the
// sessions of a database); at boot.
void install_dbreg_net();
