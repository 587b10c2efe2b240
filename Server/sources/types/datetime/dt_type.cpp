// The value cells and the type descriptors of DATE, TIME, DATETIME and
// DATETIME WITH TIME ZONE and of their arrays.
#include "types/datetime/dt_type.h"

#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_cmp.h"
#include "types/datetime/dt_output.h"
#include "types/type_table.h"

// ---- value cells ----------------------------------------------------------------

void date_set(ZPVar *r, int32_t days) { var_set_bytes(r, &days, 4); }
void time_set(ZPVar *r, int32_t ms) { var_set_bytes(r, &ms, 4); }
void dt_set(ZPVar *r, int64_t usecs) { var_set_bytes(r, &usecs, 8); }

// Ten bytes never fit the value word: var_set_bytes puts them into the
// owned buffer (grown to 11 bytes at least, a zero byte after the value) and
// points the cell at it.
void dtz_set(ZPVar *r, int64_t instant, int16_t zone) {
  char b[DTZ_LEN];
  std::memcpy(b, &instant, 8);
  std::memcpy(b + 8, &zone, 2);
  var_set_bytes(r, b, DTZ_LEN);
}

const char *dt_session_mask() {
  Thd *thd = curr_thd();
  SessionState *conn = thd != nullptr ? thd->conn : nullptr;
  return conn != nullptr && conn->time_format[0] != 0 ? conn->time_format : nullptr;
}

// ---- descriptors ----------------------------------------------------------------

namespace {

const TypeSlots kDate = {"DATE",           TID_DATE,    4,          date_cmp,         date_output,
                         date_in,          date_out,    date_import, date_import_arr, date_modify,
                         date_restore,     date_restore_arr,        cast_str_to_date_array};
const TypeSlots kTime = {"TIME",           TID_TIME,    4,          time_cmp,         time_output,
                         time_in,          time_out,    time_import, time_import_arr, time_modify,
                         time_restore,     time_restore_arr,        cast_str_to_time_array};
const TypeSlots kDt = {"DATETIME",          TID_DT,    8,               datetime_cmp,        datetime_output,
                       dt_in,               dt_out,    datetime_import, datetime_import_arr, datetime_modify,
                       datetime_restore,    datetime_restore_arr,       cast_str_to_datet_array};
const TypeSlots kDtz = {"DATETIME WITH TIME ZONE", TID_DTZ,  DTZ_LEN,          datetimez_cmp,        datetimez_output,
                        dtz_in,                    dtz_out,  datetimez_import, datetimez_import_arr, datetimez_modify,
                        datetimez_restore,         datetimez_restore_arr,      cast_str_to_datetz_array};

}  // namespace

// The array descriptors have the element's in and out.
TType *make_type_date() { return make_scalar_desc(kDate); }
TType *make_type_date_array() { return make_array_desc(kDate, true); }
TType *make_type_time() { return make_scalar_desc(kTime); }
TType *make_type_time_array() { return make_array_desc(kTime, true); }
TType *make_type_datetime() { return make_scalar_desc(kDt); }
TType *make_type_datet_array() { return make_array_desc(kDt, true); }
TType *make_type_datetimez() { return make_scalar_desc(kDtz); }
TType *make_type_datetz_array() { return make_array_desc(kDtz, true); }
