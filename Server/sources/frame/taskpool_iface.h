// The task-pool counters the thread start routine uses. The task pool owns
// them; until it exists there is one schedule group.
#pragma once

#include <pthread.h>

extern pthread_mutex_t task_spin;
extern int g_task_sched_grp;  // schedule groups in use
extern int sche_seed;         // start order of task workers
extern int creating_num;      // workers made but not yet started
