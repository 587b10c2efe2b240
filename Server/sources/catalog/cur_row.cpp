// The thread's current-row slots: see cur_row.h.
#include "catalog/cur_row.h"

thread_local constinit CurRow zp_cur_row_slots{};
