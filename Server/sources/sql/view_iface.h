// Stand-in of the open view record and of opening a view by name, until the
// schema objects (views) exist. The record carries what the analysis reads.
#pragma once

#include "catalog/view.h"

// Opens view name of database db under an object lock: raises "not
// supported" (245), views are not built yet.
View *open_view(int db, const char *name, LockT mode, int lock_wait);
