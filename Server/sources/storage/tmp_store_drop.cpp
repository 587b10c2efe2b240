// drop_tmp_store, in a file of its own: a test program that records the
// drops of read duplicates links its own definition in place of this one
// (the static library then never pulls this file in).
#include "storage/tmp_store.h"

void drop_tmp_store(uint32_t n) { free_tmp_store(n); }
