// Light-weight threads: records with stacks of their own that wait on
// counting semaphores of their own kind (LSema) or sleep for a time, and run
// on a few carrier threads (xpu_process) when they are ready.
//
// One waiting lock guards every LSema and the timer queue. A light-weight
// thread that blocks takes it, queues itself, switches away and is let go
// only by the hand-over step that runs after the switch, on whatever stack
// the carrier runs next; so nobody can wake and resume the blocked one
// before its context is saved. Because that lock is taken on one carrier and
// may be released on another, it is a spin lock, not a pthread mutex.
//
// The boot sequence starts no carrier; the facility keeps three
// thread-specific keys (idle fiber, current and last light-weight thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

#include "frame/containers.h"


enum : uint8_t {
  LWT_READY = 0,    // running or in the ready queue
  LWT_WAITING = 1,  // on a semaphore's wait list and/or in the timer queue
  LWT_ENDED = 2,
};

struct Lwt {
  XList link;   // the ready queue or a semaphore's wait list (next null: on none)
  XList tlink;  // the timer queue (next null: not in it)
  uint32_t wake_time;  // sys_clock milliseconds
  uint8_t result;      // 0 woken by the semaphore, 1 by the timer
  uint8_t state;       // LWT_*
  void (*fn)(void *);
  void *arg;
  ucontext_t ctx;
  char *stack;
  size_t stack_size;
};

struct LSema {
  int32_t count;
  XList waiters;
};

enum : size_t {
  LWT_STACK_DEFAULT = 64u << 10,
  LWT_STACK_MIN = 16u << 10,
};

// Creates the three thread keys once; safe to call again.
void init_lwt_keys();

// Empties both queues, sets up the locks and the semaphore and starts count
// carrier threads; returns how many started. Stops a running system first.
int init_lwt_system(int count);
// Lets the carriers finish what is ready, ends them and frees every record
// (also those still waiting, so a semaphore they wait on must not be used
// again until it is initialised anew). For tests and shut-down.
void stop_lwt_system();

// A new light-weight thread that will run fn(arg) on a stack of stack_size
// bytes (at least LWT_STACK_MIN), put in the ready queue; it ends when fn
// returns. Null when the system is not running. The record is freed after it
// ends, so the caller must not keep it.
Lwt *create_lwt(void (*fn)(void *), void *arg, size_t stack_size = LWT_STACK_DEFAULT);

void init_lsema(LSema *sema, int32_t value);
// Counts the semaphore up or hands it to its first waiter (result 0).
void inc_lsema(LSema *sema);
// Counts the semaphore down, waiting while it is 0: returns 0 when it was
// counted down or posted, 1 when the wait timed out (the timed form), -1 when
// it would have to wait outside a light-weight thread.
int dec_lsema(LSema *sema);
int dec_lsema(LSema *sema, uint32_t milliseconds);
// Sleeps for the time: 1 when the timer woke it, -1 outside a light-weight
// thread.
int lwt_sleep(uint32_t milliseconds);
// Wakes (result 1) every waiter whose wake-up time is at or before sys_clock.
void wakeup_expire_lwts();
// Ends the calling light-weight thread; nothing outside one.
void end_lwt();

void add_ready_queue(Lwt *lwt);
Lwt *get_ready_lwt();  // null when the queue is empty
// The calling carrier's current light-weight thread, null on other threads.
Lwt *curr_lwt();

// The carrier thread loop.
void *xpu_process(void *arg);

// Bytes the records and stacks of live light-weight threads hold.
int64_t lwt_mem_bytes();
