// Stand-in for the buffer pool's side of sharing memory with the shared block
// pool, until the buffer pool exists: no buffer group can give a block up.
#include <cstddef>

// Takes the memory of one buffer (one data block) out of the buffer pool for
// the shared block pool; null when no buffer group can give one up.
void *shrink_buff_mem() { return nullptr; }
