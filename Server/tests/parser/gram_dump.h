// A compact one-line dump of raw expression and query trees, for comparing
// parse results with expected texts in the grammar tests.
#pragma once

#include <string>

#include "parser/gram_nodes.h"

std::string dump_node(const void *n);
std::string dump_list(const List *l);
