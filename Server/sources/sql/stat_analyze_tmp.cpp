// Temporary bodies of the analyses the automatic analysis runs, until the
// ANALYZE module lands: each raises "not supported" (245).
#include "frame/error.h"
#include "sql/stat_analyze.h"

void auto_analyze_table(int, int, int, int, bool, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void fast_analyze_indexes(int, int, int, int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
