// Raising errors: records the error in the thread's error slot and throws.
// The error table and the log rows are added by the error manager.
#include "frame/error.h"

#include <cstdarg>
#include <cstdio>

#include "frame/thd.h"

void zp_raise(int level, int number, ...) {
  Thd *thd = curr_thd();
  if (level == 0) {
    if (thd->err_level > 3) throw ZPEx2{{thd->err_level, thd->err_no}};
    throw ZPEx1{{thd->err_level, thd->err_no}};
  }
  thd->err_level = level;
  thd->err_no = number;
  thd->err_code = 0;
  std::snprintf(thd->err_msg, sizeof thd->err_msg, "error %d", number);
  if (level == 1) return;
  if (level <= 3) throw ZPEx1{{level, number}};
  throw ZPEx2{{level, number}};
}
