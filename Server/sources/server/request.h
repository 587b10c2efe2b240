// The client-request task: reads one request from a connection, logs it,
// runs its statements and always ends the reply with 'K'.
#pragma once

struct DBC;
struct Request;
struct ProcDef;
struct Thd;

// Runs one request; never throws.
void request_handler(DBC *dbc);
// The task-pool entry of kind 1.
void request_task(void *dbc);
// The end of every request: unlinks each entry of the thread's clean-up
// ring and calls its clean-up (open spill files are deleted there).
void run_cleanups(Thd *t);
// Registers request_task as the handler of client-request tasks.
void init_request_handler();
