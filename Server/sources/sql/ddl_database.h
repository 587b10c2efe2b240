// CREATE DATABASE and ALTER DATABASE.
#pragma once

#include "parser/gram_objects.h"

// Runs CREATE DATABASE in the DDL bracket; raises on failure.
void ddl_cre_db(CreatedbStmt *stmt);
// Runs ALTER DATABASE in the DDL bracket; raises on failure.
void ddl_alter_db(AlterdbStmt *stmt);
