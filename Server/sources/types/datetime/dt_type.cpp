// The value cells and the type descriptors of DATE, TIME, DATETIME and
// DATETIME WITH TIME ZONE and of their arrays.
#include "types/datetime/dt_type.h"

#include <cstdio>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/array_iface.h"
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

struct DtOps {
  const char *name;
  int32_t id;
  int32_t size;
  TypeCompareFn compare;
  TypeOutputFn output;
  TypeConvFn in, out;
  TypeImportFn import, import_arr;
  TypeModifyFn modify;
  TypeRestoreFn restore, restore_arr;
  TypeConvFn cast_from_text;
};

const DtOps kDate = {"DATE",           TID_DATE,    4,          date_cmp,         date_output,
                     date_in,          date_out,    date_import, date_import_arr, date_modify,
                     date_restore,     date_restore_arr,        cast_str_to_date_array};
const DtOps kTime = {"TIME",           TID_TIME,    4,          time_cmp,         time_output,
                     time_in,          time_out,    time_import, time_import_arr, time_modify,
                     time_restore,     time_restore_arr,        cast_str_to_time_array};
const DtOps kDt = {"DATETIME",          TID_DT,    8,               datetime_cmp,        datetime_output,
                   dt_in,               dt_out,    datetime_import, datetime_import_arr, datetime_modify,
                   datetime_restore,    datetime_restore_arr,       cast_str_to_datet_array};
const DtOps kDtz = {"DATETIME WITH TIME ZONE", TID_DTZ,  DTZ_LEN,          datetimez_cmp,        datetimez_output,
                    dtz_in,                    dtz_out,  datetimez_import, datetimez_import_arr, datetimez_modify,
                    datetimez_restore,         datetimez_restore_arr,      cast_str_to_datetz_array};

TType *make_scalar(const DtOps &o) {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, o.name);
  t->type_id = o.id;
  t->fixed_size = o.size;
  t->compare = o.compare;
  t->output = o.output;
  t->in = o.in;
  t->out = o.out;
  t->import = o.import;
  t->modify = o.modify;
  t->restore = o.restore;
  return t;
}

// An array descriptor: the element's in and out, the shared array compare,
// output and literal text, the module's own import and restore.
TType *make_array(const DtOps &o) {
  MemCtx *ctx = &cata_mem.head;
  TArrType *t = static_cast<TArrType *>(mc_alloc0(ctx, sizeof(TArrType)));
  char name[40];
  std::snprintf(name, sizeof name, "%s[]", o.name);
  t->name = mc_strdup(ctx, name);
  t->base_type_id = TID_ARRAY;
  t->type_id = TID_ARR_BASE + o.id;
  t->fixed_size = 16;
  t->is_large = 1;
  t->delimiter = ',';
  t->compare = array_compare;
  t->output = array_output;
  t->modify = modify_array;
  t->in = o.in;
  t->out = o.out;
  t->import = o.import_arr;
  t->restore = o.restore_arr;
  t->cast_from_text = o.cast_from_text;
  return t;
}

}  // namespace

TType *make_type_date() { return make_scalar(kDate); }
TType *make_type_date_array() { return make_array(kDate); }
TType *make_type_time() { return make_scalar(kTime); }
TType *make_type_time_array() { return make_array(kTime); }
TType *make_type_datetime() { return make_scalar(kDt); }
TType *make_type_datet_array() { return make_array(kDt); }
TType *make_type_datetimez() { return make_scalar(kDtz); }
TType *make_type_datetz_array() { return make_array(kDtz); }
