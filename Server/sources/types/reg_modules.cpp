// The type modules' contributions to the function, operator and aggregate
// registries, in registry order. Each type module adds its RegContrib here
// when it becomes part of the build (TINYINT first, then SMALLINT, INTEGER,
// BIGINT, NUMERIC, FLOAT, DOUBLE and the modules of the other types).
#include "types/registry.h"

const RegContrib *const reg_contribs[] = {nullptr};
const int reg_contrib_num = 0;
