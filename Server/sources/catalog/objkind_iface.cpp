// Stand-ins of close and drop of the object kinds not built yet: each
// refuses with 245 rather than leave an object half closed or dropped.
#include "catalog/objkind_iface.h"

#include "frame/error.h"

