// CREATE / ALTER DATABASE. See ddl_database.h.
#include "sql/ddl_database.h"

#include "frame/error.h"

void ddl_cre_db(CreatedbStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void ddl_alter_db(AlterdbStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
