// DATE_PART and DATE_TRUNC over the date and time types.
#include "types/datetime/dt_part.h"

#include <cstring>

#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_type.h"
#include "types/datetime/dt_unit.h"

namespace dt_part_impl {

[[noreturn]] void unit_not_here(const char *word) { zp_raise(ZP_ERROR, ERR_BAD_ARG_EXPR, word); }


// Contract: the field unit of a split date and time. epoch is the value's
// seconds since 1970-01-01 00:00:00; zone the minutes east of UTC of a
// DATETIME WITH TIME ZONE, null for the types without a zone (729 for the
// zone units then). Years at and below 0 are astronomical: the reported
// year of year 0 is -1, and decades, centuries and millennia count back
// from there.
double fields_part(int unit, const char *word, const tagDateTime &tm, double epoch, const int16_t *zone) {
  const int y = tm.year;
  const int sec = tm.secs % 60;
  switch (unit) {
    case DTU_EPOCH: return epoch;
    case DTU_SECOND: return sec + tm.usec / 1000000.0;
    case DTU_MINUTE: return tm.secs % 3600 / 60;
    case DTU_HOUR: return tm.secs / 3600;
    case DTU_MILLISEC: return sec * 1000.0 + tm.usec / 1000.0;
    case DTU_MICROSEC: return sec * 1000000.0 + tm.usec;
    case DTU_DAY: return tm.day;
    case DTU_WEEK: return date2isoweek(y, tm.month, tm.day);
    case DTU_MONTH: return tm.month;
    case DTU_QUARTER: return (tm.month + 2) / 3;
    case DTU_YEAR: return y > 0 ? y : y - 1;
    case DTU_DECADE: return y >= 0 ? y / 10 : -((9 - y) / 10);
    case DTU_CENTURY: return y > 0 ? (y + 99) / 100 : -((100 - y) / 100);
    case DTU_MILLENNIUM: return y > 0 ? (y + 999) / 1000 : -((1000 - y) / 1000);
    case DTU_JULIAN: return date2j(y, tm.month, tm.day) + (tm.secs + tm.usec / 1000000.0) / 86400;
    case DTU_DOW: return tm.weekday;
    case DTU_ISODOW: return tm.weekday == 0 ? 7 : tm.weekday;
    case DTU_DOY: return date2j(y, tm.month, tm.day) - date2j(y, 1, 1) + 1;
    case DTU_ISOYEAR: {
      const int iy = date2isoyear(y, tm.month, tm.day);
      return iy > 0 ? iy : iy - 1;
    }
    case DTU_TZ:
      if (zone != nullptr) return *zone * 60;
      break;
    case DTU_TZ_HOUR:
      if (zone != nullptr) return *zone / 60;
      break;
    case DTU_TZ_MINUTE:
      if (zone != nullptr) return *zone % 60;
      break;
    default: break;
  }
  unit_not_here(word);
}

// A DATETIME (or local time) split and asked for unit.
double dt_part_of(int unit, const char *word, int64_t v, const int16_t *zone) {
  tagDateTime tm{};
  dt2tm(v, &tm);
  return fields_part(unit, word, tm, static_cast<double>(v) / 1000000.0, zone);
}

// The offset of a zone text in seconds east of UTC: the text read up to its
// first 31 bytes; 607 above 32 bytes, 155 for a text that is no zone.
int zone_text_secs(const ZPVar *text) {
  if (text->len > 32) zp_raise(ZP_ERROR, ERR_TIME_STR_LONG);
  char buf[32];
  const uint32_t n = text->len < 31 ? text->len : 31;
  std::memcpy(buf, var_data(text), n);
  buf[n] = 0;
  return timez2sec(buf);
}

}  // namespace dt_part_impl

namespace dtp = dt_part_impl;

void date_part(SysFuncArgs *a, ZPVar *r) {
  char word[32];
  int unit = 0;
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  tagDateTime tm{};
  const int32_t d = date_val(&a->args[1]);
  date2tm(d, &tm);
  dt_set_r8(r, dtp::fields_part(unit, word, tm, d * 86400.0, nullptr));
}

void timestamp_part(SysFuncArgs *a, ZPVar *r) {
  char word[32];
  int unit = 0;
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  dt_set_r8(r, dtp::dt_part_of(unit, word, dt_val(&a->args[1]), nullptr));
}

// The fields, epoch included, are those of the local time.
void timestamptz_part(SysFuncArgs *a, ZPVar *r) {
  char word[32];
  int unit = 0;
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  const DtzVal v = dtz_val(&a->args[1]);
  const int64_t local = v.instant + static_cast<int64_t>(v.zone) * DT_USECS_PER_MIN;
  dt_set_r8(r, dtp::dt_part_of(unit, word, local, &v.zone));
}

void time_part(SysFuncArgs *a, ZPVar *r) {
  char word[32];
  int unit = 0;
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  const int32_t t = time_val(&a->args[1]);
  double v = 0;
  switch (unit) {
    case DTU_EPOCH: v = t / 1000.0; break;
    case DTU_SECOND: v = t % 60000 / 1000.0; break;
    case DTU_MINUTE: v = t / 60000 - 60 * (t / 3600000); break;
    case DTU_HOUR: v = t / 3600000; break;
    case DTU_MILLISEC: v = t % 60000; break;
    case DTU_MICROSEC: v = t % 60000 * 1000.0; break;
    default: dtp::unit_not_here(word);
  }
  dt_set_r8(r, v);
}

// The DATETIME is cut by the shared body of the zoned form with no zone at
// all; the 10-byte value that body writes into the result cell is then
// replaced by its instant (the cell keeps its buffer for the next row).
void timestamp_trunc(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return var_set_null(r);
  timestamptz_trunc_common(a->args, r, 0, 0);
  if (var_is_null(r)) return;
  dt_set(r, dtz_val(r).instant);
}

void timestamptz_trunc(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return var_set_null(r);
  const int def = timez2sec(def_timezone);
  timestamptz_trunc_common(a->args, r, def, def);
}

void timestamptz_trunc_zone(SysFuncArgs *a, ZPVar *r) {
  const ZPVar &zone = a->args[2];
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1]) || var_is_null(&zone) || zone.len == 0)
    return var_set_null(r);
  const int d = dtp::zone_text_secs(&zone);
  timestamptz_trunc_common(a->args, r, timez2sec(def_timezone), -d);
}

namespace dt_part_impl {
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_date{"DATE", nullptr, nullptr, 0, nullptr};
MthdParam p_dt{"DATETIME", nullptr, nullptr, 0, nullptr};
MthdParam p_dtz{"DATETIME WITH TIME ZONE", nullptr, nullptr, 0, nullptr};
MthdParam p_dtz_zone{"DATETIME WITH TIME ZONE", &p_char, nullptr, 0, nullptr};
MthdParam p_time{"TIME", nullptr, nullptr, 0, nullptr};
MthdParam p_unit_date{"CHAR", &p_date, nullptr, 0, nullptr};
MthdParam p_unit_dt{"CHAR", &p_dt, nullptr, 0, nullptr};
MthdParam p_unit_dtz{"CHAR", &p_dtz, nullptr, 0, nullptr};
MthdParam p_unit_dtz_zone{"CHAR", &p_dtz_zone, nullptr, 0, nullptr};
MthdParam p_unit_time{"CHAR", &p_time, nullptr, 0, nullptr};
}  // namespace dt_part_impl

#define DT_PART_FN(name, ret, n, params, fn) \
  Method { name, ret, n, params, fn, 0, 0, nullptr, 0 }
Method mtd_date_part = DT_PART_FN("DATE_PART", "DOUBLE", 2, &dtp::p_unit_date, date_part);
Method mtd_timestamp_part = DT_PART_FN("DATE_PART", "DOUBLE", 2, &dtp::p_unit_dt, timestamp_part);
Method mtd_timestamptz_part = DT_PART_FN("DATE_PART", "DOUBLE", 2, &dtp::p_unit_dtz, timestamptz_part);
Method mtd_time_part = DT_PART_FN("DATE_PART", "DOUBLE", 2, &dtp::p_unit_time, time_part);
Method mtd_timestamp_trunc = DT_PART_FN("DATE_TRUNC", "DATETIME", 2, &dtp::p_unit_dt, timestamp_trunc);
Method mtd_timestamptz_trunc =
    DT_PART_FN("DATE_TRUNC", "DATETIME WITH TIME ZONE", 2, &dtp::p_unit_dtz, timestamptz_trunc);
Method mtd_timestamptz_trunc_zone =
    DT_PART_FN("DATE_TRUNC", "DATETIME WITH TIME ZONE", 3, &dtp::p_unit_dtz_zone, timestamptz_trunc_zone);
#undef DT_PART_FN
