// Object type display texts.
#include "catalog/cata_obj.h"

namespace {
// Index 0 serves every number outside 1 to 35. The texts are shown to users
// and matched by tools as they stand, spelling included.
const char *const kObjTypeNames[] = {
    "Unknow",
    "Database",
    "Tablespace",
    "Undo segment",
    "Shcema",
    "Table",
    "Field",
    "Storaged procedure[Function]",
    "Sequence",
    "View",
    "Index",
    "Trigger",
    "DBInfo link",
    "Replication",
    "MView",
    "Synonym",
    "User",
    "Role",
    "Package",
    "UDT",
    "Directory",
    "Cluster",
    "Job",
    "Policy",
    "User policy",
    "Table policy",
    "Audit",
    "Session",
    "View field",
    "Domain",
    "VPD",
    "Table Parits",
    "Table SubParits",
    "Index Parits",
    "Index SubParits",
    "Public Synonym",
};
static_assert(sizeof kObjTypeNames / sizeof kObjTypeNames[0] == 36, "35 object types and the unknown text");
}  // namespace

const char *obj_type_name(int32_t type) {
  if (type < 1 || type > OBJ_PUBLIC_SYNONYM) return kObjTypeNames[0];
  return kObjTypeNames[type];
}
