// Stand-in for the trust rules until the connection layer's trust module is
// built: the default trust.ini is written when the file is missing. The rules
// themselves are not read, since no login consults them yet.
#include "net/trust_iface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char trust_default[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
    "  trust everydb everyone from anywhere\r\n";
}

void load_trust_info(const char *program_dir) {
  char path[1100];
  size_t n = std::strlen(program_dir);
  bool sep = n > 0 && (program_dir[n - 1] == '/' || program_dir[n - 1] == '\\');
  std::snprintf(path, sizeof path, "%s%s../SETUP/trust.ini", program_dir, sep ? "" : "/");
  int fd = open(path, O_RDWR | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR);
  if (fd > 0) {
    close(fd);
    return;
  }
  fd = open(path, O_RDWR | O_CREAT | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR | O_CREAT, 0660);
  if (fd < 0) return;
  size_t left = sizeof trust_default - 1;
  const char *p = trust_default;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= (size_t)w;
  }
  close(fd);
}
