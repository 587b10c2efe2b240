// The client-request task: reads one request from a connection, logs it,
// runs its statements and always ends the reply with 'K'.
#pragma once

struct DBC;
struct Request;
struct ProcDef;

// Runs one request; never throws.
void request_handler(DBC *dbc);
// The task-pool entry of kind 1.
void request_task(void *dbc);
// Registers request_task as the handler of client-request tasks.
void init_request_handler();
