// The LOB store of the table layer. The store is not part of the build yet:
// opening or reading a stored object raises "not supported" (these are the
// large-value code's store calls, types/string/lob_store.h, installed by
// install_lob_store_calls), and a new LOB store's bitmap cannot be formatted.
#pragma once

#include "types/string/lob_store.h"

struct Store;

// Installs the store's open and read as lob_store_calls; done by
// init_space_mgr and once at load time.
void install_lob_store_calls();
// Formats the allocation bitmap in the first blocks of a new local store of
// a LOB store (type 2); 0 when done.
int loblet_init_bmp(Store *store);
