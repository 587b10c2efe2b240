// The executor's operator base: see scan.h.
#include "executor/scan.h"

#include "frame/error.h"

namespace {
thread_local int32_t t_ws_counter = 0;
thread_local CurRow t_cur_row{};
}  // namespace

int32_t ws_counter() { return t_ws_counter; }
void set_ws_counter(int32_t n) { t_ws_counter = n; }
int32_t ws_reserve(int32_t n) {
  int32_t off = t_ws_counter;
  t_ws_counter += (n + 7) & ~7;
  return off;
}

CurRow &cur_row() { return t_cur_row; }

void Scan::pause(char *) {}
bool Scan::marked(char *) { return false; }
void Scan::mark(char *) {}
const char *Scan::label() const { return ""; }
void Scan::rewind(char *) { zp_raise(3, ERR_NO_SUPPORT); }
bool Scan::is_tab_scan() const { return false; }
int Scan::run(char *) { zp_raise(3, ERR_NO_SUPPORT); }
bool Scan::get_matched(char *) { return false; }
