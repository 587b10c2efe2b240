// Minimal date-time services until the date and time types are built: the
// format check knows the elements of the default masks, the time reader reads
// "HH:MI:SS" with an optional fraction.
#include "types/dt_iface.h"

#include <cstring>
#include <strings.h>

#include "frame/error.h"

bool check_dt_fmt(const char *format) {
  static const char *const elems[] = {"YYYY", "HH24", "HH12", "YY", "MM", "DD", "HH", "MI", "SS", "FF"};
  if (!format || !*format) return false;
  const char *p = format;
  while (*p) {
    bool hit = false;
    for (const char *e : elems) {
      size_t n = std::strlen(e);
      if (strncasecmp(p, e, n) == 0) {
        p += n;
        hit = true;
        break;
      }
    }
    if (hit) continue;
    if (std::strchr(" -/:.,", *p)) {
      p++;
      continue;
    }
    return false;
  }
  return true;
}

int str2time(const char *text, int) {
  int f[3] = {0, 0, 0};
  const char *p = text;
  for (int i = 0; i < 3; i++) {
    if (!p || *p < '0' || *p > '9') zp_raise(3, ERR_TIME_CONST, text ? text : "");
    int v = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) v = v * 10 + (*p++ - '0'), digits++;
    f[i] = v;
    if (i < 2) {
      if (*p != ':') zp_raise(3, ERR_TIME_CONST, text);
      p++;
    }
  }
  int ms = 0;
  if (*p == '.') {
    p++;
    int scale = 100;
    while (*p >= '0' && *p <= '9') {
      ms += (*p++ - '0') * scale;
      scale /= 10;
    }
  }
  if (*p || f[0] > 23 || f[1] > 59 || f[2] > 59) zp_raise(3, ERR_TIME_CONST, text);
  return ((f[0] * 60 + f[1]) * 60 + f[2]) * 1000 + ms;
}
