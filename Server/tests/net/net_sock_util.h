// Loopback socket helpers of the server tests: a free port, a connected
// client socket and bounded reads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "test_ports.h"
#include "zp_test_util.h"

// The initial SYSDBA password of the servers the tests start.
inline constexpr char kPassword[] = "Secret#42pw";

// A loopback port nothing listens on at the time of the call.
inline int free_port() { return zp_test_ports::pick(); }

// A client socket bound to a loopback source address and connected to the
// port, with send and receive time-outs; -1 when it cannot connect. The
// source port is chosen at connect time, not at bind: a port chosen at bind
// never reuses one still in TIME_WAIT, so tests that open thousands of
// connections (in parallel runs too) would run out of local ports.
inline int connect_from(int port, const char *src = "127.0.0.1", int timeout_s = test_ms(5000) / 1000) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, src, &me.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) {
    close(s);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval tv{timeout_s, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return s;
}

// A client socket connected to the port over the IPv6 loopback ::1, with
// the same time-outs; -1 when it cannot connect (no IPv6 on the host).
inline int connect_ipv6_loopback(int port, int timeout_s = test_ms(5000) / 1000) {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons((uint16_t)port);
  a.sin6_addr = in6addr_loopback;
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval tv{timeout_s, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return s;
}

// Reads exactly n bytes (fewer on EOF or when nothing comes for wait_ms).
inline std::string read_n(int s, size_t n, int wait_ms = test_ms(5000)) {
  std::string out;
  char b[4096];
  while (out.size() < n) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) break;
    ssize_t r = recv(s, b, std::min(sizeof b, n - out.size()), 0);
    if (r <= 0) break;
    out.append(b, (size_t)r);
  }
  return out;
}
