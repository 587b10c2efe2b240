// MERGE execution; see exec_merge.h.
#include "sql/exec_merge.h"

#include "frame/error.h"

void do_merge_into(MergeIntoNode *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
