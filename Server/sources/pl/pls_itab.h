// The index-by tables (PlsITab): entries in ascending key order, looked up
// by key, with the element operations the interpreter and INTO binding use.
#pragma once

#include <cstdint>

#include "pl/pls_obj.h"

// A new entry under the key after the last (1 when empty) holding a copy of
// src.
void append_itab_with_data(PlsITab *t, ZPVar *src, bool global);
// A new entry under the key after the last holding a new empty record of n
// fields; the record.
PlsRec *itab_append_r(PlsITab *t, int n, bool global);
