// The daily time of the automatic statistics analysis. The analysis manager
// does not exist yet; the time is kept for it.
#include "sql/analyze_iface.h"

#include "frame/params.h"
#include "types/dt_iface.h"

int g_auto_analyze_ms = 2 * 3600 * 1000;

void alter_analyze_time(const char *text) { g_auto_analyze_ms = str2time(text, 0); }

void install_analyze_param_call() { param_calls.set_analyze_time = alter_analyze_time; }

namespace {
[[maybe_unused]] const bool installed = (install_analyze_param_call(), true);
}  // namespace
