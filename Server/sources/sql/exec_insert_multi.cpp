// Multi-table INSERT and INSERT through views; see exec_insert_multi.h.
#include "sql/exec_insert_multi.h"

#include "frame/error.h"

void do_insert_multi_tab(InsertMultiTabNode *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void insert_one_table(InsertNode *, char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void do_insert_view(InsertNode *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void do_bulk_insert_view(InsertNode *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
