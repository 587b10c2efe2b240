// Options for the servers that the boot tests start: the smallest memory
// pools the parameters allow (the pools are allocated, and the data pool
// touched, at boot) and a listening port of their own, so that servers of
// tests running side by side do not meet.
#pragma once

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A TCP port that was free a moment ago (the kernel's pick for port 0).
inline int boot_test_free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The --start-ini option of a test server.
inline std::string boot_test_ini() {
  std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32";
  // The smallest data and redo files (the database is made at the first start).
  ini += ",def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32";
  int port = boot_test_free_port();
  if (port >= 1024) ini += ",listen_port=" + std::to_string(port);
  return ini;
}
