// Task-pool counters until the task pool is built.
#include "frame/taskpool_iface.h"

pthread_mutex_t task_spin = PTHREAD_MUTEX_INITIALIZER;
int g_task_sched_grp = 1;
int sche_seed = 0;
int creating_num = 0;
