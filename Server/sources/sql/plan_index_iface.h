// Stand-ins of the index paths until index-scan planning exists: no index
// path and no index join is ever offered, so every table is read
// sequentially and every equality join is a hash join.
#pragma once

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Path;
struct PathTabScan;

// The best index path of a base table: none.
PathTabScan *path_idx_scan(Query *q, RTable *rel);
// The index join probing the table of probed, driven by driving: none.
Path *make_idx_join_path(Query *q, Path *probed, Path *driving, List *conds, List *probed_keys, List *driving_keys,
                         List *outputs, int jt);
