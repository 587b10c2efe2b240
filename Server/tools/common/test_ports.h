// Listening ports for servers that tests start side by side.
//
// The kernel's pick for port 0 comes from the ephemeral range, the same range
// it gives the local end of every outgoing connection: a test that opens
// thousands of client connections can take the port another test's server
// is about to bind, and the server then fails to start. Ports here come from
// below the ephemeral range instead, and each pick is claimed by an advisory
// lock on a file named after it, held for the life of the test process (the
// descriptor is close-on-exec, so the servers it starts do not inherit it),
// so two test processes running at once never pick the same port.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zp_test_ports {

// True when a listening socket could bind 127.0.0.1:port now.
inline bool bindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A port in [20000, 32000) that no other test process holds and that is
// free now; -1 when none is found.
inline int pick() {
  const char *dir = "/tmp/zp-test-ports";
  mkdir(dir, 01777);
  static unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u;
  for (int tries = 0; tries < 4000; tries++) {
    seed = seed * 1103515245u + 12345u;
    int port = 20000 + static_cast<int>((seed >> 8) % 12000u);
    std::string lock = std::string(dir) + "/" + std::to_string(port);
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
      close(fd);
      continue;
    }
    return port;  // the lock stays held until the process ends
  }
  return -1;
}

}  // namespace zp_test_ports
