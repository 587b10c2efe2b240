// CREATE [PUBLIC] DATABASE LINK as a statement.
#pragma once

struct CreateLinkStmt;

// The statement in the DDL bracket: the audit step (action 28, links are
// object class 12) before the privilege check, then the registration of the
// link in the session's database. An error leaves no row.
void ddl_cre_dblink(CreateLinkStmt *stmt);
