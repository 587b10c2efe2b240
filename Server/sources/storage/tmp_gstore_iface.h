// Stand-in of the temporary gstore manager (numbers above 0xBFFFFFFF, this
// node only). It is not built yet: no temporary gstore exists, and the
// operations that would make or change one raise "not supported".
#pragma once

#include <cstdint>

struct GStore;

// The record of temporary gstore n, or null when there is none.
GStore *get_tmp_gstore(uint32_t n);
