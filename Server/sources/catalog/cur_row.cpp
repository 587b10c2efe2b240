// The thread's current-row slots: see cur_row.h.
#include "catalog/cur_row.h"

namespace {
thread_local CurRow t_cur_row{};
}  // namespace

CurRow &cur_row() { return t_cur_row; }
