// CREATE [PUBLIC] DATABASE LINK as a statement.
#include "sql/ddl_dblink.h"

#include "catalog/dblink.h"
#include "frame/thd.h"
#include "parser/gram_ddl.h"
#include "sql/ddl_bracket.h"

// Reads the session's database id once inside the bracket, so that the audit step and the
// registration name the same database.
void ddl_cre_dblink(CreateLinkStmt *stmt) {
  constexpr int kAuditCreateLink = 28, kObjLink = 12, kActCreate = 10;
  run_in_ddl_bracket([&] {
    int db = curr_thd()->db_id;
    ddl_audit(kAuditCreateLink, db, 0, 0, 0, stmt->link, kObjLink, kActCreate);
    cre_db_link(db, stmt);
  });
}
