// Conversions into DATE, TIME, DATETIME and DATETIME WITH TIME ZONE: from
// text (also the descriptors' text-input operations), between the four
// types, from BINARY and from text to their arrays. The functions are the
// cast matrix's (types/cast_funcs.h); str2time is declared with the other
// date-time services in types/dt_iface.h, the descriptors' date_in, time_in,
// dt_in and dtz_in in types/datetime/dt_type.h.
#pragma once

#include <cstdint>

#include "types/cast_funcs.h"

// Longest source text each text cast accepts (blanks included); a longer
// text raises 607.
constexpr int DATE_TEXT_MAX = 40;
constexpr int DT_TEXT_MAX = 40;
constexpr int DTZ_TEXT_MAX = 48;
constexpr int TIME_TEXT_MAX = 32;

// The UTC instant and zone of the local time `local` (microseconds) read
// in the server's zone: the zone in minutes east of UTC into *zone.
int64_t dt_local_to_server_instant(int64_t local, int16_t *zone);
