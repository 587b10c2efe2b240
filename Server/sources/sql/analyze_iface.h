// The automatic statistics analysis as the parameter module sees it.
#pragma once

extern int g_auto_analyze_ms;  // daily run time, milliseconds of the day
// Sets the daily time of the automatic analysis; raises 608 on bad text.
void alter_analyze_time(const char *text);
