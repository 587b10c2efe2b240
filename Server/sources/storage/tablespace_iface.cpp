// Stand-in of the tablespace table (see the header): no tablespace yet.
#include "storage/tablespace_iface.h"

Tablespace **all_spaces = nullptr;
int all_space_num = 0;
