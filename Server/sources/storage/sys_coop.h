// The mirror master's side of the global-store operations its peer master
// registers: the queue of registered operations (sys_op_que), the handlers
// of the registration calls and the redo record of an append.
//
// A master that changes the records of a group in several steps registers
// the operation with its mirror first (RFC 1 to 6, 88, 95, 100, 105) and
// unregisters it when done; the mirror applies some kinds at once, saves the
// let splits' records at unregistration and empties the queue when its peer
// is lost.
#pragma once

#include <cstdint>

struct GStore;

// Boot: initialises sys_op_spin and empties the queue.
void init_sys_cooperation();
