// The label-security policy statements (CREATE POLICY, ALTER POLICY, ALTER
// USER ... POLICY, ALTER TABLE ... POLICY), AUDIT and NOAUDIT, and the
// table rebuild that gives a table its label column. Each statement runs in
// the DDL bracket behind the security officer's privilege (policies) or the
// auditor's (audit definitions); the services are security/policy.h's and
// security/audit.h's.
#pragma once

#include "parser/gram_security.h"

struct Table;

void ddl_cre_policy(CreatePolicyStmt *stmt);
void ddl_alt_policy(AlterPolicyStmt *stmt);
void ddl_set_user_policy(AlterUserPolicyStmt *stmt);
void ddl_set_tab_policy(AlterTabPolicyStmt *stmt);
void ddl_audit(AuditStmt *stmt);

// Rebuilds the open table t with a label column (BIGINT, nullable, default
// label: the label number's text) at col_no and the policy recorded in its
// SYS_TABLES row; every row is kept and takes the default. Closes t. A
// failure leaves the new stores to the statement's rollback; the old ones
// are dropped only when the statement commits.
void rebld_tab_data_policy(Table *t, const char *column, int col_no, const char *label, int pid, int option);
