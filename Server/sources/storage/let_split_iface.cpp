// The let splits of full-text lets live in ftidx_list.cpp, those of R-tree
// lets in rtidx.cpp: see let_split_iface.h.
#include "storage/let_split_iface.h"
