// ALTER TABLE's column changes. Not carried out yet: both entries refuse
// with 245 before anything changes.
#include "frame/error.h"
#include "sql/ddl_alter_cols.h"

int ddl_modify_fields(AlterTableStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void register_columns(Table *, int, List *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
