// CREATE / DROP / SHOW DIRECTORY. See ddl_dir.h.
#include "sql/ddl_dir.h"

#include "frame/error.h"

void ddl_cre_dir(CreateDirStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void ddl_drop_dir(DropDirStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void ddl_show_dir(ShowDirStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
