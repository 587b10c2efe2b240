// Stand-in of the temporary gstore manager (see the header).
#include "storage/tmp_gstore_iface.h"

GStore *get_tmp_gstore(uint32_t) { return nullptr; }
