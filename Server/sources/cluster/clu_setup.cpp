// Loading of the cluster set-up; only the single-node fallback is built.
#include "cluster/clu_setup.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"

namespace {
// Decides at boot whether the process runs as a single node, by testing for cluster.ini.
// load_cluster_setups gets the path from cluster_setup_path, which builds it in this one shared
// string, then either sets up the single node or exits.
std::string cfg_path;

// Local time in microseconds: seconds plus the configured time-zone offset.
int64_t local_time_us() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
}
}  // namespace

const char *cluster_setup_path(const char *install_dir) {
  if (install_dir && *install_dir)
    cfg_path = std::string(install_dir) + "/../SETUP/cluster.ini";
  else
    cfg_path = "../SETUP/cluster.ini";
  // The pointer leads into cfg_path, so it holds only until the next call rebuilds the string.
  return cfg_path.c_str();
}

void load_cluster_setups(const char *install_dir) {
  const char *path = cluster_setup_path(install_dir);
  struct stat st{};
  if (stat(path, &st) != 0) {
    std::fputs(get_xmsg("Open file cluster.ini failed.\r\n", false), stdout);
    std::fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Open file cluster.ini failed,start in singleton mode.");
    // The remainder fits the 8-bit parameter: a max_parallel of 300 is passed as 44.
    clu_setup_single_node(static_cast<uint8_t>(max_parallel % 256), local_time_us());
    return;
  }
  reg_sys_event("SYS_START", "SYSTEM", "", "cluster.ini(%s): multi-node set-up is not supported", path);
  sys_exit(3);
}
