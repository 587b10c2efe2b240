// CREATE, ALTER and DROP ZONE: the storage zones of the cluster, changed on
// the active master only.
#pragma once

#include "parser/gram_security.h"

// Each runs its statement in the DDL bracket; raises on failure.
void ddl_create_sto_zone(CreateZoneStmt *stmt);
void ddl_alter_sto_zone(AlterZoneStmt *stmt);
void ddl_drop_sto_zone(DropZoneStmt *stmt);
