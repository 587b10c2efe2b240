// The unit-name classifier of the date-time layer, until that layer is part
// of the build.
#include <strings.h>

#include "types/dt_iface.h"

int get_datetime_unit(char *text) {
  if (!text) return -1;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  char *p = text;
  while (*p && blank(*p)) ++p;
  char *e = p;
  for (char *q = p; *q; ++q)
    if (!blank(*q)) e = q + 1;
  *e = '\0';
  static const struct {
    const char *name;
    int code;
  } kUnits[] = {{"YEAR", 0}, {"MONTH", 2}, {"DAY", 4}, {"HOUR", 5}, {"MINUTE", 6}, {"SECOND", 7}};
  for (const auto &u : kUnits)
    if (strcasecmp(p, u.name) == 0) return u.code;
  return -1;
}
