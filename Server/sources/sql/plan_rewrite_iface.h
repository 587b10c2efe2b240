// Stand-in of the index-key selectivity until the index keys of access
// paths exist: a fixed answer.
#pragma once

#include "parser/nodes.h"

// Selectivity of an index key-bound set (BKey or BKeyComb): not supported
// yet (245).
double compute_ikey_select_rate(Node *key);
