// CREATE, ALTER and DROP DOMAIN, and the two tests a domain's default value
// and CHECK condition pass before they are stored.
#pragma once

struct AlterDomainStmt;
struct CreateDomainStmt;
struct DropDomainStmt;
struct Node;
struct TType;

// The statements, each in the DDL bracket; failures are raised.
void ddl_create_domain(CreateDomainStmt *stmt);
void ddl_alter_domain(AlterDomainStmt *stmt);
void ddl_drop_domain(DropDomainStmt *stmt);

// Whether expr analyses in an empty query, holds no sub-query and casts to
// type with that length word; analysis and cast errors give false. A
// sub-query is refused because the columns of the domain plan the default
// whenever their table is loaded: it would name tables there (the table
// itself among them) that the load cannot open.
bool check_domain_def_val(TType *type, int length_word, Node *expr);
// Whether condition analyses, over one column VALUE of type, to a BOOLEAN
// expression without a sub-query (refused as for the default); analysis
// errors give false.
bool check_domain_chk_cons(int db, TType *type, Node *condition);
