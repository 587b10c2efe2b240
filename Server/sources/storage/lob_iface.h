// The LOB store of the table layer. The store is not part of the build yet:
// the large-value code's store calls (types/string/lob_store.h) keep their
// defaults, which raise "not supported", until it installs its open and
// read; and a new LOB store's bitmap cannot be formatted.
#pragma once

#include "types/string/lob_store.h"

struct Store;

// Formats the allocation bitmap in the first blocks of a new local store of
// a LOB store (type 2); 0 when done.
int loblet_init_bmp(Store *store);
