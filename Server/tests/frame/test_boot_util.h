// Options for the servers that the boot tests start: the smallest memory
// pools the parameters allow (the pools are allocated, and the data pool
// touched, at boot) and a listening port of their own, so that servers of
// tests running side by side do not meet.
#pragma once

#include <string>

#include "test_ports.h"

// A TCP port for a test server (see test_ports.h).
inline int boot_test_free_port() { return zp_test_ports::pick(); }

// The --start-ini option of a test server.
inline std::string boot_test_ini() {
  std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32";
  // The smallest data and redo files (the database is made at the first start).
  // One-MiB chunks: a new database creates the system tables' stores.
  ini += ",def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32";
  ini += ",size_per_chunk=1";
  int port = boot_test_free_port();
  if (port >= 1024) ini += ",listen_port=" + std::to_string(port);
  return ini;
}
