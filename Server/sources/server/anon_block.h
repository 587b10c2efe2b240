// Anonymous PL blocks: compiled from the request text and run by the
// interpreter, for a client request or for a block run inside the server.
#pragma once

struct ProcDef;
struct Request;

// Contract: compiles the block and runs it as one command of the thread's
// transaction. A compilation that recorded errors raises 597 (the
// positioned errors go with it); a run that fails raises its error. With a
// request, the request's first parameter group is the block's host
// parameters and its output parameters are sent to the client afterwards;
// with none (a block run inside the server) the block has no parameters.
// The cursors the block opened are closed however it ends.
void run_anonymous_proc(Request *request, ProcDef *def);
