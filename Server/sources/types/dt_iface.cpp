// Minimal date-time service until the time type is built: the time reader
// reads "HH:MI:SS" with an optional fraction. (The format-mask check is the
// date-time formatter's, types/datetime/dt_format.cpp.)
#include "types/dt_iface.h"

#include <cstring>

#include "frame/error.h"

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
