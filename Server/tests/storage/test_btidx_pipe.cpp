// The in-process pipes of the storage services: a registered routine runs
// over the buffered stream at the flush and its answer or error comes back
// through the reads; another node without a transport is a failed node.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "frame/error.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/rpc_pipe.h"

namespace btidx_pipe_test {

constexpr int kEcho = 200, kFail = 201;

// Reads u32 n and n bytes; answers u16 n + 1 then the bytes reversed.
void echo(RpcPipe *p) {
  uint32_t n;
  rpc_read(p, &n, 4);
  std::string s(n, '\0');
  rpc_read(p, s.data(), n);
  uint16_t r = static_cast<uint16_t>(n + 1);
  rpc_send(p, &r, 2);
  std::string rev(s.rbegin(), s.rend());
  rpc_send(p, rev.data(), rev.size());
}

void fail(RpcPipe *p) {
  uint8_t b;
  rpc_read(p, &b, 1);
  zp_raise(ZP_ERROR, ERR_DISK_SPACE);
}

int number_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

TEST(RpcPipeLocal, RoutineRunsOverTheBufferedStream) {
  rpc_register_service(kEcho, echo);
  rpc_register_service(kFail, fail);
  RpcPipe *p = rpc_begin(my_node_id, kEcho);
  uint32_t n = 3;
  rpc_send(p, &n, 4);
  rpc_send(p, "abc", 3);
  rpc_flush(p);
  uint16_t r = 0;
  rpc_read(p, &r, 2);
  EXPECT_EQ(r, 4);
  char out[3];
  rpc_read(p, out, 3);
  EXPECT_EQ(std::string(out, 3), "cba");
  EXPECT_NO_THROW(rpc_stop(p));

  // The routine's error arrives at the read, and the pipe is still freed.
  p = rpc_begin(my_node_id, kFail);
  rpc_send(p, "x", 1);
  rpc_flush(p);
  EXPECT_EQ(number_of([&] { rpc_read(p, &r, 2); }), 47);
  EXPECT_NO_THROW(rpc_stop(p));
  // An error nobody read is raised by the stop.
  p = rpc_begin(my_node_id, kFail);
  EXPECT_EQ(number_of([&] { rpc_stop(p); }), 1125);  // the routine read past the stream
  p = rpc_begin(my_node_id, kFail);
  rpc_send(p, "x", 1);
  EXPECT_EQ(number_of([&] { rpc_stop(p); }), 47);
  // A stream cut off short fails the routine, not the caller's process.
  p = rpc_begin(my_node_id, kEcho);
  n = 10;
  rpc_send(p, &n, 4);
  EXPECT_EQ(number_of([&] { rpc_read(p, &r, 2); }), 1125);
  rpc_abort(p);
}

// Under a reuse scope the pipes of one thread pass their request buffer
// on: each call still reads its own stream alone, after a large stream, a
// stopped one and one broken off with bytes unread.
TEST(RpcPipeLocal, AReusedRequestBufferCarriesNoBytesOver) {
  rpc_register_service(kEcho, echo);
  auto echo_call = [](const std::string &s) {
    RpcPipe *p = rpc_begin(my_node_id, kEcho);
    auto n = static_cast<uint32_t>(s.size());
    rpc_send(p, &n, 4);
    rpc_send(p, s.data(), s.size());
    uint16_t r = 0;
    rpc_read(p, &r, 2);
    std::string out(s.size(), '\0');
    rpc_read(p, out.data(), out.size());
    rpc_stop(p);
    EXPECT_EQ(r, static_cast<uint16_t>(n + 1));
    return out;
  };
  RpcReqReuse reuse;
  const std::string big(1 << 20, 'b');
  EXPECT_EQ(echo_call(big + "yz"), "zy" + big);
  RpcPipe *p = rpc_begin(my_node_id, kEcho);
  uint32_t n = 5;
  rpc_send(p, &n, 4);
  rpc_send(p, "left", 4);
  rpc_abort(p);
  EXPECT_EQ(echo_call("abc"), "cba");
  {
    RpcReqReuse inner;
    EXPECT_EQ(echo_call("de"), "ed");
  }
  // A stream cut short still fails: nothing of an earlier stream fills it.
  p = rpc_begin(my_node_id, kEcho);
  n = 3;
  rpc_send(p, &n, 4);
  uint16_t r = 0;
  EXPECT_EQ(number_of([&] { rpc_read(p, &r, 2); }), 1125);
  rpc_abort(p);
}

TEST(RpcPipeLocal, OtherNodesAndUnknownServices) {
  RpcRemoteBegin saved = rpc_remote_begin;
  rpc_remote_begin = nullptr;
  EXPECT_EQ(number_of([] { rpc_begin(my_node_id + 1, kEcho); }), 1125);
  rpc_remote_begin = saved;
  EXPECT_EQ(number_of([] { rpc_begin(my_node_id, 250); }), 245);
  // R-tree lets do not exist yet: their build service refuses.
  btidx_register_services();
  RpcPipe *p = rpc_begin(my_node_id, RPC_BUILD_RT);
  EXPECT_EQ(number_of([&] { rpc_stop(p); }), 245);
}

}  // namespace btidx_pipe_test
