// CREATE, DROP and SHOW DIRECTORY over the mount table's database paths.
#pragma once

#include "parser/gram_objects.h"

// Runs CREATE DIRECTORY in the DDL bracket; raises on failure.
void ddl_cre_dir(CreateDirStmt *stmt);
// Runs DROP DIRECTORY in the DDL bracket; raises on failure.
void ddl_drop_dir(DropDirStmt *stmt);
// Sends the directory listing to the session's connection; raises on failure.
void ddl_show_dir(ShowDirStmt *stmt);
