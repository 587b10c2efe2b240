// The input side of a client session: the receive thread gathers each request
// frame whole (the '?' byte, the text and the parameter block) before a worker
// runs it, so that a slow or stalled sender never holds a worker, and the
// memory held for frames grows only with the bytes that have arrived.
#pragma once

#include <cstdint>

#include "net/dbc.h"

// What the bytes gathered so far make of the frame.
enum FrameResult {
  FRAME_MORE = 0,  // incomplete: wait for more bytes
  FRAME_DONE = 1,  // a whole frame ends at frame_end
  FRAME_IDLE = 2,  // nothing but skip bytes: the session stays idle
  FRAME_BAD = 3,   // a first byte other than '.', '>' or '?'
};

// The most memory all sessions together may hold for frames in flight
// (1 GiB). A frame that would pass it is read to its end without being kept
// and its request fails with error 569.
constexpr int64_t kFrameMemLimit = 1LL << 30;
// Input buffers double when full; near the memory limit they grow by at
// most this much at a time.
constexpr int64_t kFrameGrowStep = 1LL << 20;
// The first input buffer of a session, and the size kept between requests.
constexpr int64_t kFrameBaseCap = 16 * 1024;

// Bytes held by all sessions' input buffers now.
int64_t frame_mem_held();

// Room for a read of at least min_space bytes at in_buf + in_len (less only
// past the limit); false when the limit allows none. Past the limit the
// frame is refused and its bytes are dropped as they come.
bool frame_reserve(TcpDBC *tcp, int64_t min_space);
// Advances the frame over the bytes received since the last call.
FrameResult frame_feed(TcpDBC *tcp);
// The request has ended: bytes the client sent ahead move to the start of the
// buffer (returns true when there are any), a large buffer is given back.
bool frame_finish(TcpDBC *tcp);
// Frees the input buffer (tear-down of the connection).
void frame_free(TcpDBC *tcp);
