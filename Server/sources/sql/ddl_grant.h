// GRANT and REVOKE of object privileges, of system privileges (database
// wide or within one schema) and of column privileges.
#pragma once

#include <cstdint>

struct ChangeACLStmt;
struct ChangeAttrACLStmt;

// Run the statement in the DDL bracket; raise on failure.
void ddl_grant(ChangeACLStmt *stmt);
void ddl_field_grant(ChangeAttrACLStmt *stmt);

// Which privilege bits may be granted on which object kinds: an object
// privilege on one object, a system privilege within a schema, a
// database-wide system privilege.
enum GrantFit { GRANT_FIT_OBJECT, GRANT_FIT_SCHEMA, GRANT_FIT_SYSTEM };
// Whether every set bit of mask may be granted on object kind kind (1 to
// 35) in the fit table of fit.
bool grant_mask_fits(GrantFit fit, uint32_t mask, int kind);
// The mask ALL stands for on an object of kind kind (-1 stays for kinds
// without object privileges).
uint32_t grant_all_mask(int kind);
