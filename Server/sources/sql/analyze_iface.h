// The automatic statistics analysis as the parameter module sees it.
#pragma once

extern int g_auto_analyze_ms;  // daily run time, milliseconds of the day
// Sets the daily time of the automatic analysis; raises 608 on bad text.
void alter_analyze_time(const char *text);
// Installs alter_analyze_time as the parameter table's setter of
// analyze_time (param_calls, frame/params.h); done by the server before it
// loads the parameters and once at load time.
void install_analyze_param_call();
