// The global variables of the system parameters (the parameter table fills
// them from zept.ini at boot).
#pragma once

extern int max_task_mem;     // MiB a task's work contexts may hold; 0 no limit
extern int max_malloc_once;  // MiB one allocation from the C heap may take
extern int system_sga_mem;   // MiB of the shared block pool
extern bool ena_share_sga;   // shared pool blocks are data-block sized and shared
extern int max_hash_mem;     // MiB one hash chain may hold
extern int block_size;       // data block size in bytes
