// The session utilities (see bldin_util.h).
#include "pl/bldin_util.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"
#include "pl/bldin_funcs.h"
#include "pl/interp.h"

// The clock value is divided by 10000 to give hundredths of a second, and the remainder is
// dropped: 1234567 becomes 123.
void bldin_get_time(SysFuncArgs *, ZPVar *r) { bldin_out_i8(r, get_sys_time() / 10000); }

void bldin_format_error_backtrace(SysFuncArgs *, ZPVar *r) {
  const Thd *t = curr_thd();
  // With no error level set, r is left exactly as the caller passed it in.
  if (t->err_level < 1) return;
  // Inside a PL handler the taken error's position is the interpreter's.
  const int32_t pos = t->parse_pos != 0 ? t->parse_pos : thd_exec(const_cast<Thd *>(t))->handled_pos;
  // Position 0 stands for no position and falls through to the message text.
  if (pos != 0) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "ERR-%05d: Line %d Column %d", t->err_code, zp_pos_line(pos) + 1,
                                zp_pos_col(pos) + 1);
    bldin_out_bytes(r, text, static_cast<uint32_t>(n));
    return;
  }
  // The scan is bounded by the array's size, so a message that fills it needs no terminator.
  const size_t len = strnlen(t->err_msg, sizeof t->err_msg);
  if (len == 0) {
    static const char kNormal[] = "System running normally.";
    bldin_out_bytes(r, kNormal, sizeof kNormal - 1);
    return;
  }
  const CharSet *to = t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci;
  int n = 0;
  char *s = strconv(curr_mem(), &zp_charset_utf8_general_ci, to, t->err_msg, static_cast<int>(len), &n);
  bldin_out_bytes(r, s, static_cast<uint32_t>(n));
  mc_free(s);
}
