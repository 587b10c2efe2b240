// System parameters: the global variables that hold them.
#include "frame/sysvars.h"

int max_task_mem = 1024;
int max_malloc_once = 512;
int system_sga_mem = 128;
bool ena_share_sga = true;
int max_hash_mem = 32;
int block_size = 8192;
