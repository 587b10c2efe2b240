// The built-in job routines (BLDIN_CREATE_JOB ... BLDIN_DROP_JOB) and the
// start-up of the job scheduler's parts.
#pragma once

// Installs the 35 handlers in the routine table's job rows, the remote
// calls of the queue, DROP DATABASE's disabling of jobs, and sets up the
// queue (init_job_scheduler).
void init_job_services();
