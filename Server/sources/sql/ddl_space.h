// CREATE TABLESPACE and ALTER TABLESPACE as statements.
#pragma once

struct AlterspacStmt;
struct CreatespacStmt;

// Contract: in the DDL bracket with the audit step (action 25, object kind
// 2) first; the create privilege (168); every file path passes the name
// rule (longer than four characters, ending in ".DBF" in any letter case,
// else 881); node 0 creates the tablespace here (its files, then the
// control file); a node above the cluster's node count or not in the
// cluster set-up gives 1274; another node is not supported yet (245). A
// path outside the database's mounted directories is refused by the
// storage layer (1389 for one that climbs out with "..").
void ddl_cre_space(CreatespacStmt *stmt);
// Contract: as above for one file, then the size checks when both the
// initial and the maximum size are given (initial above maximum 1224;
// initial plus a given step above maximum 1225); '+' adds the file, 'a'
// changes its attributes, on this node; another node is not supported yet
// (245); the control file is written last.
void ddl_alt_space(AlterspacStmt *stmt);
