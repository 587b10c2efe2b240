// The task-pool counters the thread start routine uses; the task pool
// (frame/taskpool.h) defines them.
#pragma once

#include "frame/taskpool.h"
