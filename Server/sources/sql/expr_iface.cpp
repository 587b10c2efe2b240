// Stand-ins of the expression analysers not built yet; see expr_iface.h.
#include "sql/expr_iface.h"

#include "catalog/table.h"
#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_select.h"
#include "types/registry.h"

