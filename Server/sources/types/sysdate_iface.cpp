// Stand-in of the built-in SYSDATE; see sysdate_iface.h.
#include "types/sysdate_iface.h"

#include <cstring>

#include "types/datetime/dt_calendar.h"
#include "types/zpvar.h"

namespace {

void sysdate_now(SysFuncArgs *, ZPVar *result) {
  var_free(result);
  *result = ZPVar{};
  const int64_t now = dt_now_local_us();
  std::memcpy(result->val.bytes, &now, 8);
  result->len = 8;
  result->flags = VAR_NOTNULL;
}

}  // namespace

// Not in the function registry (id -1): SQL text cannot name it yet.
Method mtd_sysdate = {"SYSDATE", "DATETIME", 0, nullptr, sysdate_now, -1, 0, nullptr, 0};
