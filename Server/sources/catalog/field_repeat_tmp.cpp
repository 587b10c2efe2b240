// Temporary body of the repetition rates the automatic analysis derives for
// each reported table, until the column statistics module lands: raises
// "not supported" (245).
#include "catalog/tab_stats.h"
#include "frame/error.h"

void compute_field_repeat(Table *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
